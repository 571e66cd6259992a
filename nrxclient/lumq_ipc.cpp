#include "lumq_ipc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "byte_order.h"
#include "lumq_addr.h"
#include "lumq_brx.h"
#include "lumq_diag.h"
#include "lumq_net.h"

namespace lumq {

struct IpcMessage {
  unsigned char header[kFrameHeader];
  size_t header_have = 0;
  bool parsed = false;
  bool control = false;
  uint32_t word8 = 0;
  uint32_t type = 0;
  uint32_t total = 0;
  char* payload = nullptr;
  uint32_t cap = 0;  // bytes allocated for the payload so far
  uint32_t have = 0;
};

namespace {

constexpr const char* kComp = "ed_ipc";
using namespace diag;

constexpr char kStart[] = "<START>>";
constexpr char kControl[] = "<CNTL>>>";
constexpr size_t kAnswerMax = 128;

std::once_flag g_start_once;
int g_start_rc = 0;
size_t g_max_read = 16000;

void free_msg(IpcHandle* h) {
  if (h->msg == nullptr) return;
  free(h->msg->payload);
  delete h->msg;
  h->msg = nullptr;
}

void mark_closed(IpcHandle* h, int err) {
  h->flags |= kIpcClosedFlag;
  h->last_error = err;
}

// Writes all bytes, plain or through the toolkit. 0, or -1 with 38.
int write_all(IpcHandle* h, const char* data, size_t len, int* err) {
  size_t done = 0;
  if (h->secure) {
    LUMQ_LOG(kComp, kTr2, "send %d bytes over ssl channel", static_cast<int>(len));
    while (done < len) {
      int written = 0;
      int rc = ed_brx_secure_soc_write(h, data + done, static_cast<int>(len - done), &written);
      LUMQ_LOG(kComp, kTr2, "send rv %d, length_written %d", rc, written);
      if (rc == kBrxWouldBlock) continue;
      if (rc != 0) {
        *err = kIpcSocketFailure;
        return -1;
      }
      done += static_cast<size_t>(written);
    }
    return 0;
  }
  while (done < len) {
    ssize_t n = send(h->fd, data + done, len - done, kSendNoSignal);
    if (n < 0) {
      if (sock_errno() == EINTR) continue;
      *err = kIpcSocketFailure;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Reads exactly len bytes of a plain handle (one toolkit read when secure).
// Returns the bytes read, or -1 with the error.
long read_exact(IpcHandle* h, char* buf, size_t len, int* err) {
  if (h->secure) {
    // Toolkit reads end at record boundaries, and bytes the toolkit holds
    // never wake a poll: read on until the count is complete.
    size_t done = 0;
    while (done < len) {
      LUMQ_LOG(kComp, kTr2, "do_ssl_receive recv fd %d", h->fd);
      int got = 0;
      int rc = ed_brx_secure_soc_read(h, buf + done, static_cast<int>(len - done), &got);
      if (rc == kBrxWouldBlock) continue;
      if (rc != 0 || got <= 0) {
        LUMQ_LOG(kComp, kWng, "recv socket returned %d", rc);
        mark_closed(h, kIpcClosed);
        if (done > 0) return static_cast<long>(done);
        *err = kIpcClosed;
        return -1;
      }
      done += static_cast<size_t>(got);
    }
    return static_cast<long>(done);
  }
  size_t done = 0;
  while (done < len) {
    size_t want = len - done < g_max_read ? len - done : g_max_read;
    ssize_t n = recv(h->fd, buf + done, want, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      mark_closed(h, kIpcClosed);
      if (done > 0) return static_cast<long>(done);
      *err = kIpcClosed;
      return -1;
    }
    int e = sock_errno();
    if (e == EINTR || e == EWOULDBLOCK || e == EAGAIN) {
      if (done > 0) return static_cast<long>(done);
      LUMQ_LOG(kComp, kTr2, "E_WOULD_BLOCK");
      *err = kIpcWouldBlock;
      return -1;
    }
    int code = e == ECONNRESET ? kIpcClosed : kIpcSocketFailure;
    mark_closed(h, code);
    if (done > 0) {
      *err = 0;
      return static_cast<long>(done);
    }
    *err = code;
    return -1;
  }
  return static_cast<long>(done);
}

// The first payload allocation, doubled as the bytes arrive.
constexpr uint32_t kFirstChunk = 64 * 1024;
// Lengths are handed on as 32-bit signed numbers.
constexpr uint32_t kFrameMax = 0x7FFFFFFF;

// Makes room for more of the payload; false with 32 when memory runs out.
bool grow_payload(IpcMessage* m, int* err) {
  uint32_t want = m->cap == 0 ? kFirstChunk : m->cap > m->total / 2 ? m->total : 2 * m->cap;
  if (want > m->total) want = m->total;
  char* p = static_cast<char*>(realloc(m->payload, want));
  if (p == nullptr) {
    *err = kIpcNoMemory;
    return false;
  }
  m->payload = p;
  m->cap = want;
  return true;
}

// Parses a complete header into the message record; 0, or -1 with 73 or 32.
int parse_header(IpcHandle* h, int* err) {
  IpcMessage* m = h->msg;
  if (memcmp(m->header, kStart, 8) != 0 && memcmp(m->header, kControl, 8) != 0) {
    fputs("Corrupted IPC message received\n", stderr);
    mark_closed(h, kIpcCorrupted);
    *err = kIpcCorrupted;
    return -1;
  }
  m->control = memcmp(m->header, kControl, 8) == 0;
  m->word8 = plat::loadBe32(m->header + 8);
  m->type = plat::loadBe32(m->header + 20);
  m->total = plat::loadBe32(m->header + 28);
  if (h->frame_limit != 0 && m->total > h->frame_limit) {
    LUMQ_LOG(kComp, kErr, "frame of %u bytes passes the limit of %u bytes, closing the channel",
             m->total, h->frame_limit);
    mark_closed(h, kIpcCorrupted);
    *err = kIpcCorrupted;
    return -1;
  }
  if (m->total > kFrameMax) {
    LUMQ_LOG(kComp, kErr, "frame of %u bytes passes the limit of %u bytes, closing the channel", m->total,
             static_cast<unsigned>(kFrameMax));
    mark_closed(h, kIpcCorrupted);
    *err = kIpcCorrupted;
    return -1;
  }
  // The payload buffer grows as bytes arrive, so a declared length alone
  // never costs more memory than the peer has sent.
  if (m->total > 0 && !grow_payload(m, err)) return -1;
  m->parsed = true;
  m->have = 0;
  return 0;
}

// Socket readable (events POLLIN) or writable within ms (-1: no limit).
int wait_fd(int fd, short events, int ms) {
  pollfd p = poll_entry(fd, events);
  for (;;) {
    int rc = sock_poll(&p, 1, ms);
    if (rc < 0 && sock_errno() == EINTR) continue;
    return rc;
  }
}

void drain(int fd, const char* fmt) {
  for (;;) {
    unsigned long pending = 0;
    if (ioctlsocket(fd, FIONREAD, &pending) != 0 || pending == 0) return;
    char buf[512];
    ssize_t n = recv(fd, buf, pending < sizeof buf ? pending : sizeof buf, kRecvNoWait);
    if (n <= 0) return;
    LUMQ_LOG(kComp, kWng, fmt, static_cast<int>(n), static_cast<unsigned>(fd));
  }
}

}  // namespace

int ipc_startup() {
  std::call_once(g_start_once, [] {
    WSADATA data;
    int rc = WSAStartup(WSA_MAKEWORD(1, 1), &data);
    if (rc != 0) {
      LUMQ_LOG(kComp, kWng, "WSAStartup failed %s", ipc_error_text(rc));
      g_start_rc = kIpcStartupFailed;
      return;
    }
    // Winsock 2 leaves the datagram size 0; the largest read stays then.
    if (data.iMaxUdpDg > 0 && data.iMaxUdpDg < 16000) g_max_read = data.iMaxUdpDg;
  });
  return g_start_rc;
}

size_t ipc_max_read() {
  ipc_startup();
  return g_max_read;
}

const char* ipc_error_text(int code) {
  static thread_local char buf[128];
  int err = code > 10000 ? sock_errno_of(code) : code;
  if (err != 0 && code <= 10000 + 200)
    snprintf(buf, sizeof buf, "%s", strerror(err));
  else
    snprintf(buf, sizeof buf, "Error %ld", static_cast<long>(code));
  return buf;
}

IpcHandle* eipc_new(int* err) {
  auto* h = new (std::nothrow) IpcHandle;
  if (h == nullptr && err) *err = kIpcNoMemory;
  return h;
}

void eipc_free(IpcHandle* h) {
  if (h == nullptr) return;
  ed_brx_close(h);
  if (h->fd >= 0) winsock_safe_close(h->fd);
  if (h->fd_secondary >= 0) winsock_safe_close(h->fd_secondary);
  free_msg(h);
  delete h;
}

size_t eipc_frame_buffered(const IpcHandle* h) {
  return h != nullptr && h->msg != nullptr ? h->msg->cap : 0;
}

void eipc_set_frame_limit(IpcHandle* h, uint32_t event_max, uint32_t packet_max) {
  h->frame_limit = event_max > packet_max ? event_max : packet_max;
}

int _imp_eipc_new_fd(IpcHandle* h, int mode, int family, int* err) {
  if (h == nullptr || (mode != 0 && mode != 1)) {
    *err = kIpcInvalidHandle;
    return -1;
  }
  if (ipc_startup() != 0) {
    *err = kIpcStartupFailed;
    return -1;
  }
  bool secondary = h->fd >= 0;
  LUMQ_LOG(kComp, kTr2, secondary ? "creating fd_secondary_stack for domain %d" : "creating fd for domain %d",
           family);
  // Not inherited by child processes.
  int fd = sock_open(family, SOCK_STREAM, 0);
  if (fd < 0) {
    int e = sock_errno();
    if (e == EMFILE || e == ENFILE) {
      LUMQ_LOG(kComp, kErr, "create_fd: EMFILE");
      *err = kIpcTooManySockets;
    } else if (e == ENOBUFS || e == ENOMEM) {
      LUMQ_LOG(kComp, kErr, "create_fd: ENOSPC");
      *err = kIpcNoBuffers;
    } else {
      LUMQ_LOG(kComp, kErr, "system call open %d", e);
      *err = kIpcSocketFailure;
    }
    LUMQ_LOG(kComp, kErr, "Windows Sockets error %d: Couldn't create socket.", sock_wsa_of(e));
    return -1;
  }
  (secondary ? h->fd_secondary : h->fd) = fd;
  return 0;
}

int ipc_nrx_get_sockopts(IpcHandle* h, int* err) {
  if (h == nullptr) {
    LUMQ_LOG(kComp, kErr, "eipc_handle is NULL");
    if (err) *err = kIpcInvalidHandle;
    return -1;
  }
  for (int fd : {h->fd, h->fd_secondary}) {
    if (fd < 0) continue;
    int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
      LUMQ_LOG(kComp, kWng, "eipc_set_sockopts failed, fd=%d", fd);
      if (err) *err = kIpcSocketFailure;
      return -1;
    }
    int flag = 0;
    socklen_t len = sizeof flag;
    int rc = getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&flag), &len);
    if (rc != 0 || flag == 0) {
      LUMQ_LOG(kComp, kWng, "ipc_nrx_get_sockopts() failed: can't set TCP_NODELAY");
      LUMQ_LOG(kComp, kWng, "ipc_nrx_get_sockopts() (rc = %d, flag = %d, errno = %d", rc, flag, sock_errno());
      if (err) *err = kIpcSocketFailure;
      return -1;
    }
    LUMQ_LOG(kComp, kTr2, "\tNagle algorithm disabled");
  }
  return 0;
}

void _imp_eipc_shutdown(IpcHandle* h) {
  if (h == nullptr || h->fd < 0) return;
  drain(h->fd, "discarding %d bytes from %x");
  int rc = shutdown(h->fd, h->shutdown_mode);
  LUMQ_LOG(kComp, kTr2, "_imp_eipc_shutdown fd %ld  option %ld rc=%d", static_cast<long>(h->fd),
           static_cast<long>(h->shutdown_mode), rc);
  if (rc != 0)
    LUMQ_LOG(kComp, kErr, "_imp_eipc_shutdown shutdown errcode  %ld  fd %d  option %ld rc=%d",
             static_cast<long>(WSAGetLastError()), h->fd, static_cast<long>(h->shutdown_mode), rc);
}

void winsock_safe_close(int fd) {
  if (fd < 0) return;
  drain(fd, "winsock_safe_close: discarding %d bytes from socket %x");
  LUMQ_LOG(kComp, kTr2, "shutdown socket");
  shutdown(fd, SD_BOTH);
  LUMQ_LOG(kComp, kTr2, "close socket");
  closesocket(fd);
}

IpcHandle* eipc_connect(const sockaddr* sa, socklen_t len, uint16_t port, int* err) {
  IpcHandle* h = eipc_new(err);
  if (h == nullptr) return nullptr;
  // Unsigned: Winsock's socklen_t is signed.
  bool too_long = static_cast<size_t>(len) > kPeerAddrSize;
  if (too_long || _imp_eipc_new_fd(h, 0, sa->sa_family, err) != 0) {
    if (too_long) *err = kIpcInvalidHandle;
    eipc_free(h);
    return nullptr;
  }
  const protoent* tcp = getprotobyname("tcp");
  int on = 1;
  setsockopt(h->fd, tcp ? tcp->p_proto : IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  memcpy(h->peer, sa, len);
  h->peer_len = len;
  ipc_nrx_sock_set_addr(reinterpret_cast<sockaddr*>(h->peer), len, port);
  int rc, e;
  do {
    rc = connect(h->fd, reinterpret_cast<sockaddr*>(h->peer), len);
    e = rc != 0 ? sock_errno() : 0;
  } while (e == EINTR);
  if (rc != 0) {
    *err = e == ECONNREFUSED ? kIpcClosed : kIpcSocketFailure;
    eipc_free(h);
    return nullptr;
  }
  return h;
}

IpcHandle* create_remote_client(const sockaddr* sa, socklen_t len, uint16_t port, int* err,
                                int timeout_ms) {
  IpcHandle* h = eipc_connect(sa, len, port, err);
  if (h == nullptr || timeout_ms < 0) return h;
  if (timeout_ms == 0) {
    LUMQ_LOG(kComp, kTr2, "wait for connection response..indefinitely");
    for (;;) {
      timeval half{0, 500000};
      int answer = get_peer_response_timed(h, &half, err);
      if (answer == kPeerConnected) {
        LUMQ_LOG(kComp, kTr2, "received 'connected' response");
        return h;
      }
      if (answer == kPeerUnknown) break;  // the connection broke
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  } else {
    int remaining = timeout_ms, pause = 100, last_s = -1;
    while (remaining > 0) {
      timeval half{0, 500000};
      int answer = get_peer_response_timed(h, &half, err);
      remaining -= 500;
      if (answer == kPeerConnected) {
        LUMQ_LOG(kComp, kTr2, "received 'connected' response");
        return h;
      }
      if (answer == kPeerUnknown) break;  // the connection broke
      if (answer != kPeerNone) continue;
      int s = remaining / 1000 + 1;
      if (s != last_s && s % 3 == 0)
        LUMQ_LOG(kComp, kTr2, "waiting for connection response..nearly %d %s remaining", s,
                 s == 1 ? "second" : "seconds");
      last_s = s;
      if (remaining < pause) {
        pause = remaining > 0 ? remaining : 0;
        LUMQ_LOG(kComp, kTr2, "finishing wait for connection");
      }
      remaining -= pause;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  }
  LUMQ_LOG(kComp, kTr2, "connection timed out");
  LUMQ_LOG(kComp, kWng, "connection could not be established");
  _imp_eipc_shutdown(h);
  eipc_free(h);
  *err = kIpcClosed;
  return nullptr;
}

int eipc_send_msg(IpcHandle* h, const char* data, int len, uint32_t type, uint32_t word8, int* err) {
  if (h == nullptr || h->fd < 0) {
    *err = kIpcInvalidHandle;
    return -1;
  }
  if (len < 1) return 0;
  unsigned char first[kFrameHeader + 4] = {};
  memcpy(first, kStart, 8);
  plat::storeBe32(first + 8, word8);
  plat::storeBe32(first + 20, type);
  plat::storeBe32(first + 28, static_cast<uint32_t>(len));
  uint32_t with_header = len < 4 ? static_cast<uint32_t>(len) : 4;
  plat::storeBe32(first + 32, with_header);
  memcpy(first + kFrameHeader, data, with_header);
  if (write_all(h, reinterpret_cast<char*>(first), kFrameHeader + with_header, err) != 0) return -1;
  if (static_cast<uint32_t>(len) > with_header) {
    LUMQ_LOG(kComp, kTr2, "Send the rest");
    if (write_all(h, data + with_header, static_cast<size_t>(len) - with_header, err) != 0) return -1;
  }
  return 0;
}

int eipc_send(IpcHandle* h, const char* data, int len, uint32_t type, uint32_t word8, int* err) {
  timeval now{0, 0};
  int answer = get_peer_response_timed(h, &now, err);
  if (answer == kPeerShutdown) {
    LUMQ_LOG(kComp, kWng, "eipc_send: cannot send - peer has requested STOP SEND");
    return kIpcStopSend;
  }
  return eipc_send_msg(h, data, len, type, word8, err);
}

int eipc_recv_msg(IpcHandle* h, char** data, uint32_t* len, uint32_t* type, uint32_t* word8, int* err) {
  if (h == nullptr || h->fd < 0) {
    *err = kIpcInvalidHandle;
    return -1;
  }
  *err = 0;
  if (h->msg == nullptr || !h->msg->parsed) {
    if (h->msg == nullptr) LUMQ_LOG(kComp, kTr2, "receiving header");
    else LUMQ_LOG(kComp, kWng, "Get rest of header");
    size_t have = h->msg ? h->msg->header_have : 0;
    unsigned char buf[kFrameHeader];
    long n = read_exact(h, reinterpret_cast<char*>(buf), kFrameHeader - have, err);
    if (n <= 0) {
      if (h->msg == nullptr) LUMQ_LOG(kComp, kTr2, "No HEADER");
      if (*err == 0) *err = kIpcClosed;
      if (*err != kIpcWouldBlock) free_msg(h);
      return -1;
    }
    if (h->msg == nullptr) h->msg = new IpcMessage;
    memcpy(h->msg->header + have, buf, static_cast<size_t>(n));
    h->msg->header_have = have + static_cast<size_t>(n);
    if (h->msg->header_have < kFrameHeader) {
      *err = kIpcWouldBlock;
      return -1;
    }
    if (parse_header(h, err) != 0) {
      free_msg(h);
      return -1;
    }
  }
  IpcMessage* m = h->msg;
  while (m->have < m->total) {
    LUMQ_LOG(kComp, kTr2, "receiving data %d bytes", static_cast<int>(m->total - m->have));
    if (m->have == m->cap && !grow_payload(m, err)) {
      free_msg(h);
      return -1;
    }
    uint32_t want = m->cap - m->have;
    long n = read_exact(h, m->payload + m->have, want, err);
    if (n <= 0) {
      if (*err == 0) *err = kIpcClosed;
      if (*err != kIpcWouldBlock) free_msg(h);
      return -1;
    }
    m->have += static_cast<uint32_t>(n);
    if (static_cast<uint32_t>(n) < want) {
      *err = kIpcWouldBlock;
      return -1;
    }
  }
  if (m->control) {
    free_msg(h);
    *err = kIpcCorrupted;
    return -1;
  }
  *data = m->payload;
  *len = m->total;
  *type = m->type;
  *word8 = m->word8;
  m->payload = nullptr;
  free_msg(h);
  return 0;
}

int eipc_recv(IpcHandle* h, char** data, uint32_t* len, uint32_t* type, uint32_t* word8, int* err) {
  if (h == nullptr) {
    *err = kIpcInvalidHandle;
    return -1;
  }
  *data = nullptr;
  ++h->recv_depth;
  int rc;
  do {
    rc = eipc_recv_msg(h, data, len, type, word8, err);
  } while (rc != 0 && *err == kIpcWouldBlock && h->msg != nullptr && !h->msg->parsed);
  --h->recv_depth;
  return rc;
}

int get_peer_response_timed(IpcHandle* h, const timeval* timeout, int* err) {
  if (h == nullptr || h->fd < 0) {
    *err = kIpcInvalidHandle;
    return kPeerUnknown;
  }
  int ms = timeout == nullptr ? -1
                              : static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  char text[kAnswerMax + 1];
  long n;
  for (;;) {
    int rc = wait_fd(h->fd, POLLIN, ms);
    if (rc < 0) {
      *err = kIpcSocketFailure;
      return kPeerUnknown;
    }
    if (rc == 0) return kPeerNone;
    // The answer is read as it arrives: a bare 8- or 9-byte text never waits
    // for a full block.
    if (!h->secure) {
      do {
        n = recv(h->fd, text, kAnswerMax, 0);
      } while (n < 0 && sock_errno() == EINTR);
      break;
    }
    int got = 0;
    int brc = ed_brx_secure_soc_read(h, text, kAnswerMax, &got);
    if (brc != kBrxWouldBlock) {
      n = brc == 0 && got > 0 ? got : -1;
      break;
    }
    // Only handshake records arrived: wait on for the rest of the time.
    if (ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return kPeerNone;
      ms = static_cast<int>(left.count());
    }
  }
  if (n <= 0) {
    mark_closed(h, kIpcClosed);
    *err = kIpcClosed;
    LUMQ_LOG(kComp, kTr2, "PEER_RESPONSE_UNKNOWN");
    return kPeerUnknown;
  }
  text[n] = '\0';
  size_t len = static_cast<size_t>(n);
  auto starts = [&](const char* word) {
    size_t w = strlen(word);
    return len >= w && memcmp(text, word, w) == 0;
  };
  if (starts("SHUTDOWN")) {
    LUMQ_LOG(kComp, kTr2, "PEER_RESPONSE_SHUTDOWN");
    return kPeerShutdown;
  }
  if (starts("SUSPEND")) {
    LUMQ_LOG(kComp, kTr2, "PEER_RESPONSE_INVALID");
    return kPeerSuspend;
  }
  if (starts("CONNECTED")) {
    LUMQ_LOG(kComp, kTr2, "PEER_RESPONSE_CONNECTED");
    return kPeerConnected;
  }
  for (size_t i = 0; i < len; ++i)
    if (text[i] == '\0') text[i] = ' ';
  LUMQ_LOG(kComp, kErr, "Invalid data received: %s", text);
  LUMQ_LOG(kComp, kTr2, "PEER_RESPONSE_INVALID");
  return kPeerInvalid;
}

int eipc_send_control(IpcHandle* h, const char* text, int len, int* err) {
  if (h == nullptr || h->fd < 0) {
    *err = kIpcInvalidHandle;
    return -1;
  }
  if (wait_fd(h->fd, POLLOUT, 100) <= 0) {
    LUMQ_LOG(kComp, kWng, "simple send not writable fd %d", h->fd);
    *err = kIpcNotWritable;
    return -1;
  }
  int rc = write_all(h, text, static_cast<size_t>(len), err);
  LUMQ_LOG(kComp, kTr2, "peer ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int so_error = 0;
  socklen_t sl = sizeof so_error;
  getsockopt(h->fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &sl);
  LUMQ_LOG(kComp, kTr2, "SO_ERROR %d", so_error);
  return rc == 0 ? 0 : -1;
}

}  // namespace lumq
