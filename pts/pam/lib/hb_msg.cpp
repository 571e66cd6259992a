// Requests to the daemon and the replies awaited for them.
#include <string.h>

#include <memory>

#include "hb_client.h"
#include "hb_csock.h"
#include "hb_frame.h"

extern Hb_Csock* client_socket;
extern Hb_Select* client_select;
extern int client_pid;

// Wraps the body in a request packet and sends only the header and the used part of the body: a
// length of 5 puts 76 + 5 = 81 bytes on the socket. Bad lengths are refused before the socket is
// looked at.
Hb_Rc hb_send(Hb_Client_Request msg_type, const void* body, int msg_len) {
  if (msg_len < 0 || msg_len > HB_REQUEST_BODY_MAX) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  if (client_socket == nullptr) {
    set_hb_errno(16);
    return Hb_Failure;
  }
  auto pkt = std::make_unique<packet_t>();
  memset(pkt.get(), 0, sizeof *pkt);
  pkt->kind = msg_type;
  pkt->origin.client.pid = client_pid;
  pkt->len = msg_len;
  // A null body with a positive length is allowed; the zeros from the memset go out in its place.
  if (body != nullptr && msg_len > 0) memcpy(pkt->message, body, static_cast<size_t>(msg_len));
  if (client_socket->send(pkt.get(), HB_REQUEST_HEADER + msg_len) == Hb_Success) return Hb_Success;
  switch (client_socket->Error()) {
    case Hb_Csock::kFault: set_hb_errno(18); break;
    case Hb_Csock::kAgain: set_hb_errno(19); break;
    case Hb_Csock::kIntr: set_hb_errno(20); break;
    case Hb_Csock::kIo: set_hb_errno(21); break;
    case Hb_Csock::kEof: set_hb_errno(16); break;
    default: set_hb_errno(22); break;
  }
  return Hb_Failure;
}

// With a timeout, waits for the socket to become readable before receiving; with null it goes
// straight to the receive. On success the block belongs to the caller, who releases it with
// delete[] as a char array.
Hb_Rc hb_receive_packet(char*& block, int* length, const struct timeval* timeout) {
  block = nullptr;
  if (client_socket == nullptr || client_select == nullptr) {
    set_hb_errno(16);
    return Hb_Failure;
  }
  int fd = client_socket->socket();
  if (timeout != nullptr) {
    for (;;) {
      // The sets and the timeout are prepared again on each pass, so a wait cut short by a signal
      // restarts with the full timeout.
      client_select->rd_zero();
      client_select->wr_zero();
      client_select->ex_zero();
      client_select->rd_set(fd);
      client_select->timeout(*timeout);
      if (client_select->wait() == Hb_Success) break;
      if (client_select->Error() != Hb_Select::kIntr) {
        set_hb_errno(12);
        return Hb_Failure;
      }
    }
    // The wait ended without the socket being readable: error 2 reports the timeout.
    if (!client_select->rd_isset(fd)) {
      set_hb_errno(2);
      return Hb_Failure;
    }
  }
  int n = 0;
  if (client_socket->receive(block, n) != Hb_Success) {
    block = nullptr;
    set_hb_errno(client_socket->eof() ? 16 : 12);
    return Hb_Failure;
  }
  *length = n;
  return Hb_Success;
}

// Takes one packet and accepts it only if its kind is the one asked for. A packet of another kind
// is discarded with error 10, not kept for a later call.
Hb_Rc hb_get_reply_from_server_len(Hb_Client_Reply msg_type, client_packet*& packet, int* length,
                                   const struct timeval* timeout) {
  packet = nullptr;
  char* block = nullptr;
  int n = 0;
  if (hb_receive_packet(block, &n, timeout) != Hb_Success) return Hb_Failure;
  // A packet shorter than its header cannot be read as one.
  int32_t kind = -1;
  if (hb_frame_holds(n, 0, 1, HB_REPLY_HEADER)) memcpy(&kind, block, sizeof kind);
  if (kind != msg_type) {
    delete[] block;
    set_hb_errno(10);
    return Hb_Failure;
  }
  // The packet is the received block itself, so it must be released as a char array. The length
  // written next counts the header too and lets the caller check the payload's bounds.
  packet = reinterpret_cast<client_packet*>(block);
  if (length != nullptr) *length = n;
  return Hb_Success;
}

Hb_Rc hb_get_reply_from_server(Hb_Client_Reply msg_type, client_packet*& packet,
                               const struct timeval* timeout) {
  return hb_get_reply_from_server_len(msg_type, packet, nullptr, timeout);
}

namespace {

// Error 4 means the number is outside the configured range, error 9 that it is in range but has no
// node in the table.
Hb_Rc report_node(Hb_Client_Request kind, int node) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  int16_t n = static_cast<int16_t>(node);
  if (n < 0 || n >= global_config_tbl.Hb_max_nodes) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  if (!global_node_tbl[n]) {
    set_hb_errno(9);
    return Hb_Failure;
  }
  // The node number stands in the length; the frame carries as many zeros.
  return hb_send(kind, nullptr, n);
}

}  // namespace

Hb_Rc hb_node_may_be_down(int node) { return report_node(HB_NODE_MAY_BE_DOWN, node); }
Hb_Rc hb_node_is_down(int node) { return report_node(HB_NODE_IS_DOWN, node); }
