// Membership queries on a group decoded from an event. They read only the
// caller's group and the configuration's limits.
#include <string.h>

#include "hb_client.h"

namespace {

// Adapter numbers of the configuration, never beyond the group's list.
uint32_t adapter_numbers() {
  int n = global_config_tbl.Hb_max_nodes * global_config_tbl.Hb_adapters_per_node;
  // Without this, a negative product would turn into a huge unsigned limit in the cast below.
  if (n < 0) n = 0;
  return static_cast<uint32_t>(n < HB_MAX_ADAPTER_NUMBERS ? n : HB_MAX_ADAPTER_NUMBERS);
}

// Clamped to 0 through HB_MAX_NODES, so it can bound an index into Hb_node_list.
int node_numbers() {
  int n = global_config_tbl.Hb_max_nodes;
  return n < 0 ? 0 : n < HB_MAX_NODES ? n : HB_MAX_NODES;
}

// Returns false so that a check can be written as condition || fail(code), setting the error
// number only when the condition does not hold.
bool fail(int e) {
  set_hb_errno(e);
  return false;
}

// The default for b is a non-null literal, so a call with one argument tests just that pointer.
bool present(const void* a, const void* b = "") { return (a != nullptr && b != nullptr) || fail(4); }

bool adapter_group(const Hb_Group* g) { return g->Hb_group_type == Hb_Adapter_Group || fail(5); }
bool node_group(const Hb_Group* g) { return g->Hb_group_type == Hb_Node_Group || fail(5); }
bool new_group_event(const Hb_Group* g) { return g->Hb_events == Hb_New_Group_Event || fail(3); }

const Hb_Adapter_Membership_Grp& adapters(const Hb_Group* g) {
  return g->Hb_membership_grp_union.Hb_adapter_membership_grp;
}

// Finds the first member at or after start and stores the position behind it in the cursor. With
// members 3 and 7, the first call returns 3 and sets the cursor to 4; the next returns 7 and sets
// 8; the one after fails with 1 and leaves 8, so repeating it fails again.
Hb_Rc adapter_step(Hb_Group* g, Hb_Adapter_Identifier* id, int start) {
  // The order matters: present() must pass before adapter_group() reads through g.
  if (hb_init() != Hb_Success || !present(g, id) || !adapter_group(g)) return Hb_Failure;
  const uint32_t end = adapter_numbers();
  for (uint32_t a = start < 0 ? 0 : static_cast<uint32_t>(start); a < end; ++a) {
    const Hb_Incarnation e = adapters(g).Hb_adapter_list[a];
    // Must come before the flag test, since the non-member value also has the removed bit set.
    if (e == 0xFFFFFFFFu) continue;
    id->Hb_adapter_number = a;
    // The stored word combines flag and incarnation: 0x08000005 gives Hb_True here and incarnation
    // 5 below.
    id->Hb_died_because_removed = (e & HB_DIED_BECAUSE_REMOVED) != 0 ? Hb_True : Hb_False;
    id->Hb_incarnation = e & ~static_cast<uint32_t>(HB_DIED_BECAUSE_REMOVED);
    g->Hb_cursor = static_cast<Hb_Cursor>(a + 1);
    return Hb_Success;
  }
  set_hb_errno(1);
  return Hb_Failure;
}

// The node counterpart of adapter_step, with the same cursor rule. At the end it also stores -1 in
// the caller's node number.
Hb_Rc node_step(Hb_Group* g, Hb_Node_Number* node, int start) {
  if (hb_init() != Hb_Success || !present(g, node) || !node_group(g)) return Hb_Failure;
  const int end = node_numbers();
  for (int n = start < 0 ? 0 : start; n < end; ++n) {
    if (g->Hb_membership_grp_union.Hb_node_membership_grp.Hb_node_list[n] != Hb_True) continue;
    *node = static_cast<Hb_Node_Number>(n);
    g->Hb_cursor = n + 1;
    return Hb_Success;
  }
  *node = -1;
  set_hb_errno(1);
  return Hb_Failure;
}

}  // namespace

Hb_Rc hb_get_group_id(Hb_Group* g, Hb_Group_Identifier* id) {
  // A new group event is required because the decoder fills leader and incarnation with 0xFFFFFFFF
  // for death and join events.
  if (hb_init() != Hb_Success || !present(g, id) || !adapter_group(g) || !new_group_event(g))
    return Hb_Failure;
  id->Hb_adapter_number = adapters(g).Hb_group_leader;
  id->Hb_incarnation = adapters(g).Hb_group_incarnation;
  return Hb_Success;
}

Hb_Rc hb_get_group_leader_id(Hb_Group* g, Hb_Adapter_Identifier* id) {
  if (hb_init() != Hb_Success || !present(g, id) || !adapter_group(g) || !new_group_event(g))
    return Hb_Failure;
  // The leader number comes from the packet header and is not range-checked during decoding, so it
  // is tested before it indexes the list.
  const Hb_Adapter_Number leader = adapters(g).Hb_group_leader;
  id->Hb_adapter_number = leader;
  // A leader the list cannot hold is no member.
  id->Hb_incarnation = leader < HB_MAX_ADAPTER_NUMBERS ? adapters(g).Hb_adapter_list[leader]
                                                       : 0xFFFFFFFFu;
  return Hb_Success;
}

Hb_Rc hb_get_group_status(Hb_Group* g, Hb_Group_Status* status) {
  // No group type is required, as the decoders set a status for adapter and node groups alike.
  if (hb_init() != Hb_Success || !present(g, status) || !new_group_event(g)) return Hb_Failure;
  *status = g->Hb_group_status;
  return Hb_Success;
}

Hb_Rc hb_get_adapter_id(Hb_Group* g, Hb_Adapter_Number a, Hb_Adapter_Identifier* id) {
  if (hb_init() != Hb_Success || !present(g, id)) return Hb_Failure;
  // Tested ahead of the group type, so a number out of range gives 4 even on a node group.
  if (a >= adapter_numbers()) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  if (!adapter_group(g)) return Hb_Failure;
  const Hb_Incarnation e = adapters(g).Hb_adapter_list[a];
  // A valid number that is not a member gives 7, distinct from the 4 for a number out of range.
  if (e == 0xFFFFFFFFu) {
    set_hb_errno(7);
    return Hb_Failure;
  }
  id->Hb_adapter_number = a;
  id->Hb_incarnation = e;
  return Hb_Success;
}

// Does not call hb_init(), so it works on a decoded group without a connection. Hb_False is also
// the result on errors; for an adapter that is merely absent, the error number is not set.
Hb_Boolean hb_is_adapter_in_group(Hb_Group* g, Hb_Adapter_Number a) {
  if (!present(g)) return Hb_False;
  if (a >= adapter_numbers()) {
    set_hb_errno(4);
    return Hb_False;
  }
  if (!adapter_group(g)) return Hb_False;
  return adapters(g).Hb_adapter_list[a] != 0xFFFFFFFFu ? Hb_True : Hb_False;
}

Hb_Boolean hb_is_node_in_group(Hb_Group* g, int node) {
  if (!present(g)) return Hb_False;
  const int16_t n = static_cast<int16_t>(node);
  if (n < 0 || n >= node_numbers()) {
    set_hb_errno(4);
    return Hb_False;
  }
  if (!node_group(g)) return Hb_False;
  return g->Hb_membership_grp_union.Hb_node_membership_grp.Hb_node_list[n] == Hb_True ? Hb_True
                                                                                     : Hb_False;
}

Hb_Rc hb_get_first_adapter(Hb_Group* g, Hb_Adapter_Identifier* id) { return adapter_step(g, id, 0); }

Hb_Rc hb_get_next_adapter(Hb_Group* g, Hb_Adapter_Identifier* id) {
  // A null group passes 0 instead of being dereferenced here, and adapter_step then reports it.
  // The decoders do not reset the cursor, so begin each new event with hb_get_first_adapter.
  return adapter_step(g, id, g != nullptr ? g->Hb_cursor : 0);
}

Hb_Rc hb_get_first_node(Hb_Group* g, Hb_Node_Number* node) { return node_step(g, node, 0); }

Hb_Rc hb_get_next_node(Hb_Group* g, Hb_Node_Number* node) {
  return node_step(g, node, g != nullptr ? g->Hb_cursor : 0);
}

Hb_Rc hb_has_adapter_died_because_removed(Hb_Adapter_Identifier* id) {
  if (hb_init() != Hb_Success || !present(id)) return Hb_Failure;
  return static_cast<Hb_Rc>(id->Hb_died_because_removed == Hb_True ? 1 : 0);
}

Hb_Incarnation hb_adapter_incarnation(Hb_Adapter_Identifier* id) {
  // The result for a null identifier equals the non-member value; error number 4 is set as well.
  if (!present(id)) return 0xFFFFFFFFu;
  return id->Hb_incarnation;
}

Hb_Rc hb_get_QVDR_id(Hb_Group* g, Hb_QVDR_Id* id) {
  if (hb_init() != Hb_Success || !present(g, id)) return Hb_Failure;
  const Hb_Events e = g->Hb_events;
  // The event kind alone is not enough: adapter death and join events do not fill in the
  // identifier, and hb_get_event_message has cleared it, so they end here with 3.
  if ((e != Hb_Death_Event && e != Hb_Join_Event && e != Hb_QVDR_Event) ||
      g->Hb_qvdr_id[0] == '\0') {
    set_hb_errno(3);
    return Hb_Failure;
  }
  memcpy(*id, g->Hb_qvdr_id, sizeof(Hb_QVDR_Id));
  return Hb_Success;
}

Hb_Rc hb_get_different_instance_sender(Hb_Group* g, Hb_Diff_Instance_Info* info) {
  if (hb_init() != Hb_Success || !present(g, info)) return Hb_Failure;
  // Both fields are tested because some events change Hb_events without changing the type, and the
  // type tells which union member was last written.
  if (g->Hb_events != Hb_Diff_Instance_Event || g->Hb_group_type != Hb_Diff_Instance_Type) {
    set_hb_errno(3);
    return Hb_Failure;
  }
  *info = g->Hb_membership_grp_union.diff_instance_info;
  return Hb_Success;
}
