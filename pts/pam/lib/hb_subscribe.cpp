// Subscription groups: the adapters or nodes a program wants events about,
// filled from the configuration and sent whole to subscribe.
#include <string.h>

#include "hb_client.h"
#include "hb_hash.h"

namespace {

const Hb_Configuration_Internal& cfg = global_config_tbl;

// Node groups use this adapter member of the union as well, so the bitmap and count helpers serve
// both kinds of group.
unsigned char* bitmap(Hb_Subscription_Group* g) {
  return g->Hb_subscription_grp_union.Hb_adapter_subscription_grp.Hb_adapter_list;
}
int32_t& count(Hb_Subscription_Group* g) {
  return g->Hb_subscription_grp_union.Hb_adapter_subscription_grp.Hb_num_adapters;
}

// Bits are numbered from the top of each byte: k = 10 is in byte 1 under mask 0x80 >> 2 = 0x20.
bool bit(const unsigned char* map, uint32_t k) { return (map[k / 8] & (0x80u >> (k % 8))) != 0; }

// Sets or clears bit k, counting the bits that change.
void change_bit(Hb_Subscription_Group* g, uint32_t k, bool add) {
  unsigned char* map = bitmap(g);
  const unsigned char mask = static_cast<unsigned char>(0x80u >> (k % 8));
  // Leaving early when the bit already has the wanted state keeps the count equal to the bits set,
  // so adding a member twice counts it once.
  if (add == bit(map, k)) return;
  if (add) {
    map[k / 8] |= mask;
    ++count(g);
  } else {
    map[k / 8] &= static_cast<unsigned char>(~mask);
    --count(g);
  }
}

// One past the highest adapter number in use, capped at HB_MAX_ADAPTER_NUMBERS; a negative product
// counts as zero.
uint32_t adapter_numbers() {
  int n = cfg.Hb_max_nodes * cfg.Hb_adapters_per_node;
  if (n < 0) n = 0;
  return static_cast<uint32_t>(n < HB_MAX_ADAPTER_NUMBERS ? n : HB_MAX_ADAPTER_NUMBERS);
}

int node_numbers() {
  const int n = cfg.Hb_max_nodes;
  return n < 0 ? 0 : n < HB_MAX_NODES ? n : HB_MAX_NODES;
}

Hb_Rc fail(int e) {
  set_hb_errno(e);
  return Hb_Failure;
}

// The lookup yields the stored item, so an adapter counts as known only if its item is not null.
bool in_hash(uint32_t a) { return cfg.adap_hash != nullptr && Hash_search(a, cfg.adap_hash); }

// Turns an empty group into the given type with nothing in it.
void start(Hb_Subscription_Group* g, Hb_Subscription_Type type, size_t bytes) {
  memset(bitmap(g), 0, bytes);
  count(g) = 0;
  g->Hb_subscription_type = type;
}

// The subscription name, at most 31 characters, NUL-filled.
void copy_name(char* field, const char* name) {
  memset(field, 0, sizeof(Hb_Name));
  memcpy(field, name, strnlen(name, sizeof(Hb_Name) - 1));
}

// Finds the first set bit from start on and leaves the cursor just past it. With bits 3 and 10
// set, the first call gives 3 and cursor 4, the next gives 10 and cursor 11, and a third fails
// with error 1. That failure does not move the cursor, so repeating the call fails in the same
// way.
Hb_Rc iterate(Hb_Subscription_Group* g, Hb_Subscription_Type type, int start, int end,
              int* found) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (g->Hb_subscription_type != type) return fail(11);
  for (int k = start < 0 ? 0 : start; k < end; ++k) {
    if (bit(bitmap(g), static_cast<uint32_t>(k))) {
      *found = k;
      g->Hb_cursor = k + 1;
      return Hb_Success;
    }
  }
  *found = -1;
  return fail(1);
}

Hb_Rc adapter_iteration(Hb_Subscription_Group* g, Hb_Adapter_Number* a, bool first) {
  if (g == nullptr || a == nullptr) return fail(4);
  int k = -1;
  Hb_Rc rc = iterate(g, Hb_Adapter_Subscription, first ? 0 : g->Hb_cursor,
                     static_cast<int>(adapter_numbers()), &k);
  if (rc == Hb_Success) *a = static_cast<Hb_Adapter_Number>(k);
  else if (hb_get_errno() == 1) *a = 0xFFFFFFFFu;
  return rc;
}

Hb_Rc node_iteration(Hb_Subscription_Group* g, Hb_Node_Number* n, bool first) {
  if (g == nullptr || n == nullptr) return fail(4);
  int k = -1;
  Hb_Rc rc = iterate(g, Hb_Node_Subscription, first ? 0 : g->Hb_cursor, node_numbers(), &k);
  // At the end of the list k is -1, and that is what the caller receives along with the failure.
  if (rc == Hb_Success || hb_get_errno() == 1) *n = static_cast<Hb_Node_Number>(k);
  return rc;
}

}  // namespace

// Only the type is set; the old bitmap and count stay until the first change clears them through
// start. The change calls read the type, so a new group must pass through here or through one of
// the add-all calls first.
Hb_Rc hb_empty_subscription_group(Hb_Subscription_Group* g) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (g == nullptr) return fail(4);
  g->Hb_subscription_type = Hb_Empty_Subscription;
  return Hb_Success;
}

// Replaces whatever the group held, whatever its type was.
Hb_Rc hb_add_all_adapters_to_subscription_group(Hb_Subscription_Group* g) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (g == nullptr) return fail(4);
  start(g, Hb_Adapter_Subscription, HB_SUBSCRIPTION_BITMAP);
  for (int i = 0; i < cfg.Hb_num_adapters; ++i) {
    const uint32_t a = cfg.Hb_global_adapter_list[i].Hb_adapter_num;
    bitmap(g)[a / 8] |= static_cast<unsigned char>(0x80u >> (a % 8));
  }
  // The bits were set directly, without change_bit, so the count is filled in here. Being equal to
  // the configured number, it lets hb_subscribe send the group as all adapters.
  count(g) = cfg.Hb_num_adapters;
  return Hb_Success;
}

Hb_Rc hb_add_all_nodes_to_subscription_group(Hb_Subscription_Group* g) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (g == nullptr) return fail(4);
  start(g, Hb_Node_Subscription, HB_SUBSCRIPTION_NODE_BYTES);
  // Node numbers may have gaps; only those present in the node table get a bit.
  for (int n = 0; n < node_numbers(); ++n)
    if (global_node_tbl[n]) bitmap(g)[n / 8] |= static_cast<unsigned char>(0x80u >> (n % 8));
  count(g) = global_num_nodes;
  return Hb_Success;
}

// A transaction of 1 adds the adapter and any other value removes it. The number must be in range
// (else error 4) and in the configuration's hash (else error 7) before the group is touched.
Hb_Rc hb_change_adapter_subscription_group(Hb_Subscription_Group* g, Hb_Adapter_Number a,
                                           int transaction) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (g == nullptr || a >= adapter_numbers()) return fail(4);
  if (!in_hash(a)) return fail(7);
  const bool add = transaction == 1;
  switch (g->Hb_subscription_type) {
    case Hb_Empty_Subscription:
      start(g, Hb_Adapter_Subscription, HB_SUBSCRIPTION_BITMAP);
      // Removing from an empty group succeeds, but leaves it an adapter group with no members.
      if (!add) return Hb_Success;
      break;
    case Hb_Adapter_Subscription:
    case Hb_Network_Subscription:
    case Hb_All_Nodes_Subscription:
    case Hb_All_Adapters_Subscription:
    case Hb_Diff_Inst_Num_Subscription:
      break;
    default:
      // A node group ends up here: its bitmap numbers nodes, so an adapter bit would be misread.
      return fail(11);
  }
  change_bit(g, a, add);
  return Hb_Success;
}

Hb_Rc hb_change_network_in_subscription_group(Hb_Subscription_Group* g, int network,
                                              int transaction) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  const int16_t net = static_cast<int16_t>(network);
  if (g == nullptr || net < 0 || net >= cfg.Hb_adapters_per_node || net >= HB_MAX_NETWORKS)
    return fail(4);
  // A network slot with an empty name is treated as not configured and fails with error 8.
  if (cfg.Hb_global_network_list[net].Hb_network_name[0] == '\0') return fail(8);
  const bool add = transaction == 1;
  switch (g->Hb_subscription_type) {
    case Hb_Empty_Subscription:
      start(g, Hb_Network_Subscription, HB_SUBSCRIPTION_BITMAP);
      if (!add) return Hb_Success;
      break;
    case Hb_All_Nodes_Subscription:
    case Hb_All_Adapters_Subscription:
    case Hb_Diff_Inst_Num_Subscription:
      break;
    default:
      return fail(11);
  }
  // A network is stored as its adapters, not as a number of its own. Going through change_bit
  // keeps the count right when some of them are already in the wanted state.
  for (int i = 0; i < cfg.Hb_num_adapters; ++i)
    if (cfg.Hb_global_adapter_list[i].Hb_network == net)
      change_bit(g, cfg.Hb_global_adapter_list[i].Hb_adapter_num, add);
  return Hb_Success;
}

// Follows the same steps as the adapter change, with the node table as the test of existence. An
// adapter group is refused with error 11.
Hb_Rc hb_change_node_subscription_group(Hb_Subscription_Group* g, int node, int transaction) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  const int16_t n = static_cast<int16_t>(node);
  if (g == nullptr || n < 0 || n >= node_numbers()) return fail(4);
  if (!global_node_tbl[n]) return fail(9);
  const bool add = transaction == 1;
  switch (g->Hb_subscription_type) {
    case Hb_Empty_Subscription:
      start(g, Hb_Node_Subscription, HB_SUBSCRIPTION_NODE_BYTES);
      if (!add) return Hb_Success;
      break;
    case Hb_Node_Subscription:
    case Hb_Network_Subscription:
    case Hb_All_Nodes_Subscription:
    case Hb_All_Adapters_Subscription:
    case Hb_Diff_Inst_Num_Subscription:
      break;
    default:
      return fail(11);
  }
  change_bit(g, static_cast<uint32_t>(n), add);
  return Hb_Success;
}

Hb_Rc hb_add_adapter_to_subscription_group(Hb_Subscription_Group* g, Hb_Adapter_Number a) {
  return hb_change_adapter_subscription_group(g, a, 1);
}
Hb_Rc hb_remove_adapter_from_subscription_group(Hb_Subscription_Group* g, Hb_Adapter_Number a) {
  return hb_change_adapter_subscription_group(g, a, 0);
}
Hb_Rc hb_add_network_to_subscription_group(Hb_Subscription_Group* g, int network) {
  return hb_change_network_in_subscription_group(g, network, 1);
}
Hb_Rc hb_remove_network_from_subscription_group(Hb_Subscription_Group* g, int network) {
  return hb_change_network_in_subscription_group(g, network, 0);
}
Hb_Rc hb_add_node_to_subscription_group(Hb_Subscription_Group* g, int node) {
  return hb_change_node_subscription_group(g, node, 1);
}
Hb_Rc hb_remove_node_from_subscription_group(Hb_Subscription_Group* g, int node) {
  return hb_change_node_subscription_group(g, node, 0);
}

// Starts from bit 0 and sets the cursor that hb_get_next_subscription_adapter continues from. The
// cursor is kept in the group, so two walks over one group disturb each other.
Hb_Rc hb_get_first_subscription_adapter(Hb_Subscription_Group* g, Hb_Adapter_Number* a) {
  return adapter_iteration(g, a, true);
}
Hb_Rc hb_get_next_subscription_adapter(Hb_Subscription_Group* g, Hb_Adapter_Number* a) {
  return adapter_iteration(g, a, false);
}
Hb_Rc hb_get_first_subscription_node(Hb_Subscription_Group* g, Hb_Node_Number* n) {
  return node_iteration(g, n, true);
}
Hb_Rc hb_get_next_subscription_node(Hb_Subscription_Group* g, Hb_Node_Number* n) {
  return node_iteration(g, n, false);
}

// Sends the whole group under the given name. The name and events stay written in the group after
// the call, whether or not the send succeeds.
Hb_Rc hb_subscribe(const char* name, Hb_Subscription_Group* g, Hb_Events events) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (name == nullptr || g == nullptr) return fail(4);
  // At least one event is needed, and a single bit outside the subscribable ones refuses the whole
  // request.
  if (events == 0 || (events & ~HB_SUBSCRIBABLE_EVENTS) != 0) return fail(4);
  // When this is the sole event, the group's type is replaced before it is saved in kept, so the
  // change outlasts the call and even an empty group passes the next check.
  if (events == Hb_Diff_Instance_Event) g->Hb_subscription_type = Hb_Diff_Inst_Num_Subscription;
  const Hb_Subscription_Type kept = g->Hb_subscription_type;
  if (kept == Hb_Empty_Subscription) return fail(11);
  // A group that covers the full configuration is sent under the matching "all" type: with 6
  // configured adapters, a count of 6 does it and 5 does not.
  if (kept == Hb_Adapter_Subscription && count(g) == cfg.Hb_num_adapters)
    g->Hb_subscription_type = Hb_All_Adapters_Subscription;
  else if (kept == Hb_Node_Subscription && count(g) == global_num_nodes)
    g->Hb_subscription_type = Hb_All_Nodes_Subscription;
  copy_name(g->Hb_name, name);
  g->Hb_events = events;
  const Hb_Rc rc = hb_send(HB_SUBSCRIBE, g, static_cast<int>(sizeof *g));
  // The original type comes back even after a failed send, so the group can still be iterated and
  // changed as before.
  g->Hb_subscription_type = kept;
  return rc;
}

Hb_Rc hb_unsubscribe(const char* name) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (name == nullptr) return fail(4);
  Hb_Name field;
  copy_name(field, name);
  // Only the used part of the name and its terminator are sent: "abc" makes a body of 4 bytes.
  return hb_send(HB_UNSUBSCRIBE, field, static_cast<int>(strlen(field)) + 1);
}
