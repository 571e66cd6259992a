// Framed IPC over one TCP connection or listening socket. Every event text
// travels in a frame: a 36-byte big-endian header ("<START>>", reserved word,
// 0, 0, message type, 0, total length, bytes sent with the header) followed
// by the payload. A server answers with bare control texts ("SHUTDOWN",
// "SUSPEND", "CONNECTED") that the sender matches by prefix. A handle marked
// secure reads and writes through the security toolkit. One thread uses a
// handle at a time.
#pragma once

#include <cstdint>
#include <string>

#include "lumq_net.h"

namespace lumq {

// Error codes stored through the error arguments.
enum IpcError {
  kIpcInvalidHandle = 29,
  kIpcAddrInUse = 31,
  kIpcNoMemory = 32,
  kIpcSocketFailure = 38,
  kIpcNoBuffers = 61,
  kIpcTooManySockets = 66,
  kIpcClosed = 67,
  kIpcWouldBlock = 68,
  kIpcCorrupted = 73,
  kIpcNotWritable = -7,
  kIpcStopSend = -86,
};
constexpr int kIpcStartupFailed = static_cast<int>(0x80004005u);  // E_FAIL

// Answers of get_peer_response_timed.
enum PeerResponse {
  kPeerNone = 0,
  kPeerShutdown = 1,
  kPeerSuspend = 3,
  kPeerConnected = 5,
  kPeerInvalid = 86,
  kPeerUnknown = 99,
};

constexpr size_t kFrameHeader = 36;
constexpr uint32_t kIpcClosedFlag = 0x4;
constexpr size_t kPeerAddrSize = 128;

struct IpcMessage;

struct IpcHandle {
  int fd = -1;
  int fd_secondary = -1;  // IPv6 listener of a dual-stack server
  int kind = 0;           // 1 server and accepted connections, 0 outgoing
  unsigned char peer[kPeerAddrSize] = {};
  socklen_t peer_len = 0;
  int recv_depth = 0;
  int shutdown_mode = 2;
  int secure = 0;
  int env_owner = 0;
  void* env = nullptr;  // toolkit environment
  void* soc = nullptr;  // toolkit secure socket
  uint16_t bound_port = 0;
  uint32_t flags = 0;
  int last_error = 0;
  int server_flag = 0;
  // Longest frame payload accepted (0: no limit); a longer one closes the channel.
  uint32_t frame_limit = 0;
  // Names the server's certificate must carry (outgoing secure connections).
  std::string peer_name;
  std::string peer_alt_name;
  IpcMessage* msg = nullptr;  // frame being received
};

// Starts the socket library (once per process); 0 or E_FAIL.
int ipc_startup();
// Largest single read.
size_t ipc_max_read();

IpcHandle* eipc_new(int* err);
void eipc_free(IpcHandle* h);
// The frame limit from the configured event and packet maxima (0: none).
void eipc_set_frame_limit(IpcHandle* h, uint32_t event_max, uint32_t packet_max);
// Bytes allocated for the payload of the frame being received.
size_t eipc_frame_buffered(const IpcHandle* h);

int _imp_eipc_new_fd(IpcHandle* h, int mode, int family, int* err);
void _imp_eipc_shutdown(IpcHandle* h);
void winsock_safe_close(int fd);
int ipc_nrx_get_sockopts(IpcHandle* h, int* err);

// A new outgoing connection to the address with the port (network order).
IpcHandle* eipc_connect(const sockaddr* sa, socklen_t len, uint16_t port, int* err);
// As eipc_connect; with timeout_ms above 0 waits that long for "CONNECTED"
// (0: without limit). Null when no connection.
IpcHandle* create_remote_client(const sockaddr* sa, socklen_t len, uint16_t port, int* err,
                                int timeout_ms);

// Sends one frame (nothing for a length below 1). 0 or -1.
int eipc_send_msg(IpcHandle* h, const char* data, int len, uint32_t type, uint32_t word8, int* err);
// As eipc_send_msg unless the peer already asked to stop: -86.
int eipc_send(IpcHandle* h, const char* data, int len, uint32_t type, uint32_t word8, int* err);
// Receives one frame; the caller owns *data (malloc'd, null for an empty one).
int eipc_recv(IpcHandle* h, char** data, uint32_t* len, uint32_t* type, uint32_t* word8, int* err);
// One step of receiving (68: call again).
int eipc_recv_msg(IpcHandle* h, char** data, uint32_t* len, uint32_t* type, uint32_t* word8, int* err);

// The peer's control answer within the timeout (null: no limit).
int get_peer_response_timed(IpcHandle* h, const timeval* timeout, int* err);
// Writes a bare control text once the socket is writable within 0.1 s. 0 or -1.
int eipc_send_control(IpcHandle* h, const char* text, int len, int* err);

// Server side. A listening handle on the port (0: one the system picks) for
// IPv4 and IPv6 (the IPv6 socket as secondary); null on failure.
IpcHandle* eipc_create_remote_server(int port, int backlog, int* err);
int eipc_remote_server_init(IpcHandle* h, int port, int backlog, int* err);
int eipc_bind(IpcHandle* h, int fd, const sockaddr* sa, socklen_t len, int backlog, int* err);
// The bound port (host order) of a server handle. 0 or -1.
int eipc_query(IpcHandle* h, int* port, int* err);
// One connection accepted within timeout_ms; null when none.
IpcHandle* __imp_eipc_timed_accept_fd(IpcHandle* server, int timeout_ms, int* err);
// Polls of a handle's sockets: 1 ready, 0 timeout, -1 error (null: no limit).
int __check_read(IpcHandle* h, const timeval* timeout);
int __check_write(IpcHandle* h, const timeval* timeout);

// Process-wide poller of registered sockets (which: 0 read, 1 exception;
// registering only ever concerns reading). Thread-safe.
// Starts the poller once: 0, or -1 when the socket library does not start.
int eipc_input_init();
// Clears the started flag and empties the registered list.
void eipc_input_init_close();
// Registers / unregisters the handle's socket for reading. 0 or -1.
int eipc_set_input(IpcHandle* h, int which);
int eipc_clear_input(IpcHandle* h, int which);
// Waits for the registered sockets (null: no limit); with none registered it
// sleeps for the timeout and gives 0. Above 0 ready, 0 timeout, -1 error.
int eipc_poll_input(const timeval* timeout);
// Whether the last poll found the handle's socket in the read (0) or the
// exception (1) set; the socket is taken out of that set. An excepted socket
// with nothing left to read marks the handle closed and gives -1.
int eipc_check_input(IpcHandle* h, int which);

// ICMP echo to the address: above 0 answered, 0 no answer, -1 failure.
int eipc_ping(const sockaddr* sa, socklen_t len, int seconds);

// Error text of a socket library error (per thread).
const char* ipc_error_text(int code);

}  // namespace lumq
