// The socket transport (types "SOCKET" and "SSL"), sender role: targets from
// the application's location, the transport's channels or the legacy server
// lists; a connection search per put with reachability check, port-mapper
// query, clear-to-send check and re-resolution; one frame per event.
// Connectionless delivery opens a connection for each event; connection
// oriented delivery keeps it and returns to the first target when it can.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lumq_target.h"
#include "lumq_transport.h"

namespace lumq { struct AgentHandle; }

namespace lumq {

struct IpcHandle;
struct ReceiverState;

// The local transport handle of one transport info.
struct SocketLocal {
  std::string current_channel;
  int open = 0;
  int initialised = 0;
  int use_port_mapper = 0;
  std::vector<std::unique_ptr<Target>> targets;
  int delivery = 0;  // 1 connection oriented, 0 connectionless
  IpcHandle* ipch = nullptr;
  int current = -1;
  long ev_count = 0;
  TransportInfo* info = nullptr;
  int respect_rtss = 1;
  int remember_port = 1;
  int timeout_cts = -1;  // milliseconds; -1 no wait, 0 without limit
  int secure = 0;
  std::shared_ptr<ReceiverState> rx;  // receiver role only; shared with its accept threads
};

const TransportOps* socket_transport_ops();
// Installs the socket operations for "SOCKET" and "SSL".
void install_socket_transports();

// Receiver role (lumq_receiver.cpp): its keys (read with the socket
// configuration, before the report); then the pool and the receiver
// records (0 or 2).
// Longest frame payload a receiver accepts from senders configured like its
// handle (EventMaxSize, MaxPacketSize); 0 sets no limit.
uint32_t receiver_frame_limit(uint32_t event_max, uint32_t packet_max);
void receiver_configure(SocketLocal* l, AgentHandle* h);
int receiver_init(SocketLocal* l, AgentHandle* h);
int receiver_open(SocketLocal* l);
int receiver_receive(SocketLocal* l, Message* m);
int receiver_control(SocketLocal* l, int status);
void receiver_close(SocketLocal* l);
void receiver_destroy(SocketLocal* l);
// How long close (or destroy) waits for each accept thread to end, 10 s
// unless a test sets it.
void receiver_set_thread_wait(std::chrono::milliseconds wait);
// True once every accept thread of the process has ended (within wait),
// those that outlived the wait for them included.
bool receiver_threads_ended(std::chrono::milliseconds wait);
// The receiver's lines of the transport report.
std::string receiver_report(const SocketLocal& l);

// TestMode receive: one event from the handle's test input, the text up to
// the next 0x01 (at most the event size limit - 2 bytes) and a 0x01; the
// length, or 0 when nothing was read.
int test_receive(AgentHandle* h, Message* m);

// The transport report (at most 12288 bytes).
std::string socket_transport_report(const SocketLocal& l);

}  // namespace lumq
