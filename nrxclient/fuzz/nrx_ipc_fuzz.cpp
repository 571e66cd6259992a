// libFuzzer target: bytes a peer sends on an event client connection. The
// first byte picks the reader: even, framed messages as the receiver reads
// them (the frame limit from the next two bytes), each payload split into
// events and walked against the filters; odd, a server's control answer as
// a sender reads it before and after a send.
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lumq_event.h"
#include "lumq_ipc.h"
#include "nrx_fuzz_support.h"

namespace {

using namespace lumq;

// A handle over one end of a socket pair whose other end has sent the bytes
// and closed for writing.
IpcHandle* connection(const uint8_t* data, size_t size, int& peer) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  int buf = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  while (size > 0) {
    ssize_t n = write(sv[1], data, size);
    if (n <= 0) abort();
    data += n;
    size -= static_cast<size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);
  IpcHandle* h = eipc_new(nullptr);
  h->fd = sv[0];
  h->kind = 1;
  peer = sv[1];
  return h;
}

void frames(const uint8_t* data, size_t size) {
  if (size < 2) return;
  uint32_t limit = (uint32_t{data[0]} << 8 | data[1]) * 16u;
  int peer = -1;
  IpcHandle* h = connection(data + 2, size - 2, peer);
  eipc_set_frame_limit(h, limit, 0);
  for (int i = 0; i < 256; ++i) {
    char* payload = nullptr;
    uint32_t len = 0, type = 0, word8 = 0;
    int err = 0;
    if (eipc_recv(h, &payload, &len, &type, &word8, &err) != 0) {
      free(payload);
      if (err != kIpcWouldBlock || (h->flags & kIpcClosedFlag)) break;
      continue;
    }
    if (type == 0 && len > 0) {
      std::string events = evmsg_evaluate_received(payload, len);
      nrxfuzz::walk_events(nrxfuzz::sample_filters(), events.data(), events.size());
    }
    free(payload);
  }
  eipc_free(h);
  close(peer);
}

void answers(const uint8_t* data, size_t size) {
  int peer = -1;
  IpcHandle* h = connection(data, size, peer);
  timeval none{0, 0};
  int err = 0;
  get_peer_response_timed(h, &none, &err);
  // A send reads the answer first and is refused after "SHUTDOWN".
  eipc_send(h, "\x03" "A;END\n\x01", 8, 0, 0, &err);
  get_peer_response_timed(h, &none, &err);
  eipc_free(h);
  close(peer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    frames(data + 1, size - 1);
  else
    answers(data + 1, size - 1);
  return 0;
}
