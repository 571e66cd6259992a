// Adapter control requests to the local daemon.
#include <arpa/inet.h>
#include <string.h>

#include "hb_client.h"
#include "hb_frame.h"
#include "hb_hash.h"

namespace {

// Checks adapter requests against the shared configuration table, sends them to the daemon with
// hb_send and, where an answer is awaited, turns the reply's status into an error number. Requests
// that act on an adapter of this node pass through send_local, and those with an answer then call
// await_status. Reports about an adapter use report_adapter, which does not ask who owns it. Since
// cfg is a reference to the global table, hb_init must succeed before the checks read it.
const Hb_Configuration_Internal& cfg = global_config_tbl;

Hb_Rc fail(int e) {
  set_hb_errno(e);
  return Hb_Failure;
}

// With 8 nodes of 4 adapters n is 32, so 0 to 31 pass. The n > 0 test refuses everything on an
// empty table and keeps a negative product from becoming a huge unsigned bound.
bool in_range(Hb_Adapter_Number a) {
  const int n = cfg.Hb_max_nodes * cfg.Hb_adapters_per_node;
  return n > 0 && a < static_cast<uint32_t>(n);
}

bool configured(Hb_Adapter_Number a) {
  return cfg.adap_hash != nullptr && Hash_search(a, cfg.adap_hash) != nullptr;
}

// Node 2 with 4 adapters per node owns 8 to 11. The 64-bit type keeps the products from
// overflowing.
bool local(Hb_Adapter_Number a) {
  const int64_t A = cfg.Hb_adapters_per_node, me = cfg.local_node_number;
  return me * A <= static_cast<int64_t>(a) && static_cast<int64_t>(a) < (me + 1) * A;
}

// The local adapter check, then the request with the adapter's network and,
// for the long form, the 32-bit value at offset 4.
Hb_Rc send_local(Hb_Client_Request kind, Hb_Adapter_Number a, bool longForm, uint32_t value) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (!in_range(a)) return fail(4);
  // The order decides the error: on node 2, an unconfigured adapter 9 gives 7, while adapter 12,
  // configured on node 3, passes here and gets 4 from the next check.
  if (!configured(a)) return fail(7);
  if (!local(a)) return fail(4);
  // Zeroed so that bytes 2 and 3, between the network number and the value, go out as zeros. The
  // short form sends the first two bytes only, so its value never leaves.
  char body[8] = {};
  const Hb_Network_Number net = hb_get_adap_entry(a)->Hb_network;
  memcpy(body, &net, sizeof net);
  memcpy(body + 4, &value, sizeof value);
  return hb_send(kind, body, longForm ? 8 : 2);
}

// Pairs a daemon status with the error number reported to the caller.
struct StatusCode {
  int32_t status, error;
};

// Awaits the reply and maps its status; 0 is success, a status not listed 10.
template <size_t N>
Hb_Rc await_status(Hb_Client_Reply kind, const struct timeval* limit, const StatusCode (&map)[N],
                   void* payload = nullptr, size_t payloadSize = 0) {
  client_packet* p = nullptr;
  int length = 0;
  if (hb_get_reply_from_server_len(kind, p, &length, limit) != Hb_Success) return Hb_Failure;
  const int32_t status = p->value;
  int error = 10;
  // Success is decided before the table is searched, so a map needs no entry for 0. On any failure
  // the payload buffer stays untouched.
  if (status == HB_REQUEST_SUCCESSFUL) {
    error = 0;
    if (payload != nullptr) {
      // The payload must be inside the frame.
      if (!hb_frame_holds(length, HB_REPLY_HEADER, 1, payloadSize)) error = 10;
      else memcpy(payload, reinterpret_cast<char*>(p) + HB_REPLY_HEADER, payloadSize);
    }
  } else {
    for (const StatusCode& m : map)
      if (m.status == status) error = m.error;
  }
  // The packet belongs to this function once the read succeeds, so every path after that must
  // reach this line.
  delete[] reinterpret_cast<char*>(p);
  return error == 0 ? Hb_Success : fail(error);
}

// Shared by unconfigure and swap. Statuses 5 and 6 are not listed, so here they end as 10, whereas
// hb_configure_adapter maps them to 50 and 51.
const StatusCode kConfigStatus[] = {{1, 8}, {3, 3}, {4, 7}};

// A report about any configured adapter; its number travels in the length.
Hb_Rc report_adapter(Hb_Client_Request kind, Hb_Adapter_Number a) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (!in_range(a)) return fail(4);
  if (!configured(a)) return fail(7);
  return hb_send(kind, nullptr, static_cast<int>(a));
}

Hb_Rc send_word(Hb_Client_Request kind, uint32_t word) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  return hb_send(kind, &word, sizeof word);
}

}  // namespace

// This and the next three return once the request is sent; success says nothing about the daemon
// having carried it out.
Hb_Rc hb_enable_adapter(Hb_Adapter_Number a) { return send_local(HB_ENABLE_ADAPTER, a, false, 0); }
Hb_Rc hb_disable_adapter(Hb_Adapter_Number a) { return send_local(HB_DISABLE_ADAPTER, a, false, 0); }
Hb_Rc hb_ifconfig_down(Hb_Adapter_Number a) { return send_local(HB_IFCONFIG_DOWN, a, false, 0); }
Hb_Rc hb_ifconfig_up(Hb_Adapter_Number a) { return send_local(HB_IFCONFIG_UP, a, false, 0); }

Hb_Rc hb_configure_adapter(Hb_Adapter_Number a, Hb_IP_address4 address) {
  if (send_local(HB_CONFIGURE_ADAPTER, a, true, address) != Hb_Success) return Hb_Failure;
  static const StatusCode map[] = {{1, 8}, {3, 3}, {4, 7}, {5, 50}, {6, 51}};
  return await_status(HB_CONFIG_ADAPTER, &reply_from_server_deftimeout, map);
}

Hb_Rc hb_unconfigure_adapter(Hb_Adapter_Number a) {
  if (send_local(HB_UNCONFIGURE_ADAPTER, a, false, 0) != Hb_Success) return Hb_Failure;
  return await_status(HB_CONFIG_ADAPTER, &reply_from_server_deftimeout, kConfigStatus);
}

Hb_Rc hb_swap_adapters(Hb_Adapter_Number a, Hb_IP_address4 address) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  Hb_IP_address6 mapped{};
  // Builds the IPv4-mapped IPv6 form, ::ffff:a.b.c.d, which the address lookup takes; the marker
  // word must be in network byte order.
  mapped.u.v4.filler[2] = htonl(0x0000FFFFu);
  mapped.u.v4.v4_in_v6_ipv4 = address;
  Hb_Adapter_Number holder = 0;
  if (hb_get_adapter_number_by_address(mapped, &holder) != Hb_Success) return fail(7);
  if (!configured(holder)) return fail(7);
  // The present holder must also be on this node. This is settled before send_local checks the
  // target a, so a refusal here sends nothing.
  if (!local(holder)) return fail(4);
  if (send_local(HB_SWAP_ADAPTERS, a, true, address) != Hb_Success) return Hb_Failure;
  return await_status(HB_CONFIG_ADAPTER, &reply_from_server_deftimeout, kConfigStatus);
}

Hb_Rc hb_adapter_grace(Hb_Adapter_Number a, int seconds) {
  // The seconds travel as their 32-bit pattern, so -1 goes out as 0xFFFFFFFF.
  if (send_local(HB_ADAPTER_GRACE_REQ, a, true, static_cast<uint32_t>(seconds)) != Hb_Success)
    return Hb_Failure;
  static const StatusCode map[] = {{1, 8}, {7, 52}, {8, 55}, {9, 56}};
  return await_status(HB_ADAPTER_GRACE, nullptr, map);
}

Hb_Rc hb_get_adapter_state(Hb_Adapter_Number a, Hb_Adapter_state_t* state) {
  if (state == nullptr) return fail(4);
  if (send_local(HB_GET_ADAPTER_STATE, a, false, 0) != Hb_Success) return Hb_Failure;
  static const StatusCode map[] = {{1, 8}, {4, 7}};
  // The reply lands in a local word first, so *state changes only on success.
  int32_t word = 0;
  if (await_status(HB_ADAPTER_STATE, &reply_from_server_deftimeout, map, &word, sizeof word) !=
      Hb_Success)
    return Hb_Failure;
  memcpy(state, &word, sizeof word);
  return Hb_Success;
}

Hb_Rc hb_adapter_may_be_down(Hb_Adapter_Number a) {
  return report_adapter(HB_ADAPTER_MAY_BE_DOWN, a);
}
Hb_Rc hb_adapter_is_down(Hb_Adapter_Number a) { return report_adapter(HB_ADAPTER_IS_DOWN, a); }

Hb_Rc hb_simulate_death(int seconds) {
  return send_word(HB_SIMULATE_DEATH, static_cast<uint32_t>(seconds));
}

Hb_Rc hb_discard_stale_messages(Hb_Boolean flag) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  // Only Hb_True turns discarding on; any other flag value sends the opposite request.
  return hb_send(flag == Hb_True ? HB_DISCARD_STALE_MESSAGES : HB_DONT_DISCARD_STALE_MESSAGES,
                 nullptr, 0);
}

Hb_Rc hb_client_heartbeat(Hb_Seq_Num sequence) { return send_word(HB_CLIENT_HEARTBEAT, sequence); }

Hb_Rc hb_nim_manual_start_control(Hb_nim_manctrl control, const char* interface_name) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (control != HB_NIM_MANCTRL_ENABLE && control != HB_NIM_MANCTRL_DISABLED) return fail(4);
  const Hb_Client_Request kind = control == HB_NIM_MANCTRL_ENABLE
                                     ? HB_ENABLE_MANUAL_CONTROL_NIMS
                                     : HB_DISABLE_MANUAL_CONTROL_NIMS;
  // A null name and an empty one are the same request: no body, length 0. Otherwise the name is
  // sent without its terminating zero.
  const size_t n = interface_name != nullptr ? strlen(interface_name) : 0;
  // A name that does not fit a request is refused by hb_send (4).
  if (n > HB_REQUEST_BODY_MAX) return fail(4);
  return hb_send(kind, n > 0 ? interface_name : nullptr, static_cast<int>(n));
}
