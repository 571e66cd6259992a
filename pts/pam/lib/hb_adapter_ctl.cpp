// Adapter control requests and their replies.
#include "hb_adapter_ctl.h"

#include <string.h>

namespace {

// Sends a local adapter request: the adapter must be configured and belong
// to this node; the body names its network (short form), followed in the
// long form by two bytes of padding and a 32-bit value.
Hb_Rc send_local(Hb_Client_Request kind, Hb_Adapter_Number adapter, bool longForm, uint32_t value) {
  // The table is read only after hb_init has succeeded.
  if (hb_init() != Hb_Success) return Hb_Failure;
  const Hb_Configuration_Internal& cfg = global_config_tbl;
  const int64_t per = cfg.Hb_adapters_per_node;
  // The product is taken in 64 bits. For 8 nodes of 4 adapters the bound is 32, and with a zero
  // node count it is 0, so even adapter 0 gets 4.
  if (int64_t(adapter) >= int64_t(cfg.Hb_max_nodes) * per) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  const Hb_Adapter* entry = hb_get_adap_entry(adapter);
  // An unconfigured adapter is recognised by the address of the shared HB_INVALID_ADAP entry, not
  // by its contents, so the lookup's result must be compared before its network is used.
  if (entry == &HB_INVALID_ADAP) {
    set_hb_errno(7);
    return Hb_Failure;
  }
  const int64_t node = cfg.local_node_number;
  // Node 2 with 4 adapters per node accepts 8 to 11; adapter 12 belongs to node 3 and gets 4.
  if (int64_t(adapter) < node * per || int64_t(adapter) >= (node + 1) * per) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  unsigned char body[8] = {};
  memcpy(body, &entry->Hb_network, sizeof entry->Hb_network);
  if (longForm) memcpy(body + 4, &value, sizeof value);
  return hb_send(kind, body, longForm ? 8 : 2);
}

// One row of a reply table: the daemon's status and the error number it becomes.
struct StatusMap {
  int32_t status;
  int error;
};

// Awaits the reply of that kind; its status is mapped through the table (any
// other status gives 10). With payload, the first four payload bytes.
Hb_Rc await_reply(Hb_Client_Reply kind, const struct timeval* timeout, const StatusMap* map, size_t n,
                  void* payload = nullptr) {
  client_packet* packet = nullptr;
  int length = 0;
  if (hb_get_reply_from_server_len(kind, packet, &length, timeout) != Hb_Success) return Hb_Failure;
  // Taken before the packet is freed; the mapping below works on this copy.
  const int32_t status = packet->value;
  Hb_Rc rc = Hb_Success;
  if (status != HB_REQUEST_SUCCESSFUL) {
    // Stands unless a row matches. HB_TRY_AGAIN is in none of the tables, so it comes out as 10.
    int error = 10;
    for (size_t k = 0; k < n; ++k)
      if (map[k].status == status) error = map[k].error;
    set_hb_errno(error);
    rc = Hb_Failure;
  } else if (payload != nullptr) {
    // A reply that reports success but ends right after its header fails with 10 and leaves
    // payload unwritten. The length is counted from HB_REPLY_HEADER, so message must start at that
    // offset for the check to cover the copy.
    if (length < HB_REPLY_HEADER + 4) {  // the payload lies beyond the frame
      set_hb_errno(10);
      rc = Hb_Failure;
    } else {
      memcpy(payload, packet->message, 4);
    }
  }
  // Reached on success and failure alike; an early return added above would leak the packet.
  delete[] reinterpret_cast<char*>(packet);
  return rc;
}

const StatusMap kConfigure[] = {{HB_NO_SUCH_NETWORK, 8}, {HB_ADAPTER_ENABLED, 3}, {HB_ADAPTER_NOT_CONFIG, 7},
                                {HB_INVALID_SERVICE_ADDRESS, 50}, {HB_SAME_ADDRESS, 51}};
// Also used by swap. Without the two address rows of kConfigure, those statuses end as 10 here.
const StatusMap kUnconfigure[] = {{HB_NO_SUCH_NETWORK, 8}, {HB_ADAPTER_ENABLED, 3}, {HB_ADAPTER_NOT_CONFIG, 7}};
const StatusMap kGrace[] = {{HB_NO_SUCH_NETWORK, 8}, {HB_NOT_SUPPORTED, 52}, {HB_GRACE_FAILED, 55},
                            {HB_GRACE_TIME_OUT, 56}};
const StatusMap kState[] = {{HB_NO_SUCH_NETWORK, 8}, {HB_ADAPTER_NOT_CONFIG, 7}};

// Takes the row count from the array type, so a table can grow without its callers changing, and a
// plain pointer does not compile.
template <size_t N>
constexpr size_t count(const StatusMap (&)[N]) {
  return N;
}

}  // namespace

extern "C" {

// Like disable below, this waits for no reply: success means only that the request was sent.
Hb_Rc hb_enable_adapter(Hb_Adapter_Number adapter) { return send_local(HB_ENABLE_ADAPTER, adapter, false, 0); }

Hb_Rc hb_disable_adapter(Hb_Adapter_Number adapter) { return send_local(HB_DISABLE_ADAPTER, adapter, false, 0); }

Hb_Rc hb_configure_adapter(Hb_Adapter_Number adapter, Hb_IP_address4 address) {
  if (send_local(HB_CONFIGURE_ADAPTER, adapter, true, address) != Hb_Success) return Hb_Failure;
  return await_reply(HB_CONFIG_ADAPTER, &reply_from_server_deftimeout, kConfigure, count(kConfigure));
}

Hb_Rc hb_unconfigure_adapter(Hb_Adapter_Number adapter) {
  if (send_local(HB_UNCONFIGURE_ADAPTER, adapter, false, 0) != Hb_Success) return Hb_Failure;
  return await_reply(HB_CONFIG_ADAPTER, &reply_from_server_deftimeout, kUnconfigure, count(kUnconfigure));
}

// The reply has the same kind as those of configure and unconfigure, so the kind alone does not
// tell which request it answers.
Hb_Rc hb_swap_adapters(Hb_Adapter_Number adapter, Hb_IP_address4 address) {
  if (send_local(HB_SWAP_ADAPTERS, adapter, true, address) != Hb_Success) return Hb_Failure;
  return await_reply(HB_CONFIG_ADAPTER, &reply_from_server_deftimeout, kUnconfigure, count(kUnconfigure));
}

Hb_Rc hb_adapter_grace(Hb_Adapter_Number adapter, int seconds) {
  if (send_local(HB_ADAPTER_GRACE_REQ, adapter, true, static_cast<uint32_t>(seconds)) != Hb_Success)
    return Hb_Failure;
  // Passes no time limit, where the other waits in this code pass reply_from_server_deftimeout.
  return await_reply(HB_ADAPTER_GRACE, nullptr, kGrace, count(kGrace));
}

Hb_Rc hb_get_adapter_state(Hb_Adapter_Number adapter, Hb_Adapter_state_t* state) {
  // Checked before sending, so no reply is requested that could not be stored.
  if (state == nullptr) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  if (send_local(HB_GET_ADAPTER_STATE, adapter, false, 0) != Hb_Success) return Hb_Failure;
  // Receives the reply first, so a failed request leaves *state as it was.
  int32_t value = 0;
  if (await_reply(HB_ADAPTER_STATE, &reply_from_server_deftimeout, kState, count(kState), &value) != Hb_Success)
    return Hb_Failure;
  *state = static_cast<Hb_Adapter_state_t>(value);
  return Hb_Success;
}

Hb_Rc hb_nim_manual_start_control(Hb_nim_manctrl control, const char* name) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (control != HB_NIM_MANCTRL_ENABLE && control != HB_NIM_MANCTRL_DISABLED) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  const Hb_Client_Request kind =
      control == HB_NIM_MANCTRL_ENABLE ? HB_ENABLE_MANUAL_CONTROL_NIMS : HB_DISABLE_MANUAL_CONTROL_NIMS;
  // The scan stops one byte past the limit, enough to tell a name that is too long from one that
  // just fits, which is accepted.
  const size_t len = name != nullptr ? strnlen(name, HB_REQUEST_BODY_MAX + 1) : 0;
  if (len > HB_REQUEST_BODY_MAX) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  return hb_send(kind, len != 0 ? name : nullptr, static_cast<int>(len));
}

}  // extern "C"
