// Events from the daemon: waiting for one and decoding it into the caller's
// group. Every payload is read only as far as its frame reaches; a packet
// too short for what its kind announces is refused with 10.
#include <string.h>

#include "hb_client.h"
#include "hb_frame.h"

// Replaced as a whole by each accepted node heartbeat packet in hb_get_node_event.
Hb_client_hb_info_t client_hb_info;

namespace {

// A view into the packet, not a copy: it is valid only until the packet is deleted, and the caller
// must first know that a whole header was received.
const client_packet* header_of(const char* packet) {
  return reinterpret_cast<const client_packet*>(packet);
}

// The header's subscription name, cut to 31 characters and terminated.
void copy_name(char* name, const char* packet) {
  const client_packet* h = header_of(packet);
  // Stopping one byte short of the field leaves room for the terminator even when the sender
  // filled it completely. The caller's buffer must hold as many bytes as the field.
  size_t n = strnlen(h->subscription_name, sizeof h->subscription_name - 1);
  memcpy(name, h->subscription_name, n);
  name[n] = '\0';
}

// Takes over the packet, so a caller must return at once and not use header pointers again. A null
// packet is fine, as delete[] ignores it.
Hb_Rc refuse(char* packet) {
  delete[] packet;
  set_hb_errno(10);
  return Hb_Failure;
}

int adapter_numbers() {
  int n = global_config_tbl.Hb_max_nodes * global_config_tbl.Hb_adapters_per_node;
  // The cap keeps indexes inside Hb_adapter_list: 129 nodes of 48 adapters give exactly 6192,
  // while 200 of 48 would give 9600 and are cut to 6192.
  return n < HB_MAX_ADAPTER_NUMBERS ? n : HB_MAX_ADAPTER_NUMBERS;
}

}  // namespace

Hb_Rc hb_get_client_hb_info(Hb_client_hb_info_t* info) {
  if (info == nullptr) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  *info = client_hb_info;
  return Hb_Success;
}

Hb_Rc hb_get_adapter_event(Hb_Events* events, char* name, Hb_Group* group, char* packet,
                           int length) {
  // Besides the header, the four-byte word that starts the payload must be present before it is
  // read.
  if (packet == nullptr || !hb_frame_holds(length, HB_REPLY_HEADER, 1, 4)) return refuse(packet);
  const client_packet* h = header_of(packet);
  int32_t kind = h->kind;
  if (kind != HB_ADAPTER_DEATH && kind != HB_ADAPTER_JOIN && kind != HB_ADAPTER_NEW_GROUP)
    return refuse(packet);
  const char* pl = packet + HB_REPLY_HEADER;
  const int32_t lastId = hb_frame_i32(pl);
  // The word is the index of the last pair, not a count: -1 means no pairs, and 2 means three
  // pairs taking 24 bytes after the word. Bounding it first also keeps the addition below from
  // overflowing.
  if (lastId < -1 || lastId >= HB_MAX_EVENT_PAIRS) return refuse(packet);
  const int pairs = lastId + 1;
  if (!hb_frame_holds(length, HB_REPLY_HEADER + 4, pairs, 8)) return refuse(packet);
  const uint32_t limit = static_cast<uint32_t>(adapter_numbers());
  // All adapter numbers are checked before the group is written, so a refused packet leaves the
  // membership unchanged. The unsigned comparison also catches negative numbers, which become very
  // large.
  for (int i = 0; i < pairs; ++i)
    if (static_cast<uint32_t>(hb_frame_i32(pl + 4 + 8 * i)) >= limit) return refuse(packet);

  Hb_Adapter_Membership_Grp& m = group->Hb_membership_grp_union.Hb_adapter_membership_grp;
  // Clears members left from an earlier event; the pairs then fill in only those present.
  for (uint32_t a = 0; a < limit; ++a) m.Hb_adapter_list[a] = 0xFFFFFFFFu;
  for (int i = 0; i < pairs; ++i) {
    uint32_t a = static_cast<uint32_t>(hb_frame_i32(pl + 4 + 8 * i));
    // A pair is an adapter number followed by its incarnation: pair 1 has them at payload offsets
    // 12 and 16. If a number occurs twice, the later pair wins.
    m.Hb_adapter_list[a] = static_cast<uint32_t>(hb_frame_i32(pl + 8 + 8 * i));
  }
  group->Hb_group_type = Hb_Adapter_Group;
  m.Hb_num_adapters = pairs;
  if (kind == HB_ADAPTER_NEW_GROUP) {
    m.Hb_group_leader = h->leader_id.a;
    m.Hb_group_incarnation = h->group_id.b;
    // Any status other than Hb_Group_Unstable is read as stable, so the group holds one of these
    // two values whatever the frame says.
    group->Hb_group_status = h->group_status == Hb_Group_Unstable ? Hb_Group_Unstable
                                                                  : Hb_Group_Stable;
    *events = Hb_New_Group_Event;
  } else {
    // Death and join events get no leader or group incarnation here; the queries for those accept
    // only a new group event.
    m.Hb_group_leader = 0xFFFFFFFFu;
    m.Hb_group_incarnation = 0xFFFFFFFFu;
    group->Hb_group_status = Hb_Group_Unstable;
    *events = kind == HB_ADAPTER_DEATH ? Hb_Death_Event : Hb_Join_Event;
  }
  group->Hb_events = *events;
  // The name is read from the packet, so it has to be copied before the release.
  copy_name(name, packet);
  delete[] packet;
  return Hb_Success;
}

Hb_Rc hb_get_node_event(Hb_Events* events, char* name, Hb_Group* group, char* packet, int length) {
  if (packet == nullptr || !hb_frame_holds(length, HB_REPLY_HEADER, 0, 1)) return refuse(packet);
  const client_packet* h = header_of(packet);
  const int32_t kind = h->kind;
  const char* pl = packet + HB_REPLY_HEADER;
  // A heartbeat updates client_hb_info and the event code but leaves the group's type and
  // membership alone.
  if (kind == HB_NODE_HEARTBEAT) {
    if (!hb_frame_holds(length, HB_REPLY_HEADER, 1, sizeof(Hb_client_hb_info_t)))
      return refuse(packet);
    Hb_client_hb_info_t info;
    // Copied to a local first, so that the flag is reduced to Hb_True or Hb_False before the
    // shared record changes.
    memcpy(&info, pl, sizeof info);
    info.client_hb_is_enabled = info.client_hb_is_enabled == Hb_True ? Hb_True : Hb_False;
    client_hb_info = info;
    *events = Hb_Node_Heartbeat_Event;
  } else {
    if (kind != HB_NODE_DEATH && kind != HB_NODE_JOIN && kind != HB_NODE_NEW_GROUP)
      return refuse(packet);
    const int nodes = global_config_tbl.Hb_max_nodes;
    // A configured count above HB_MAX_NODES would run past Hb_node_list; a negative one is turned
    // down by hb_frame_holds.
    if (nodes > HB_MAX_NODES || !hb_frame_holds(length, HB_REPLY_HEADER, nodes, 4))
      return refuse(packet);
    Hb_Node_Membership_Grp& m = group->Hb_membership_grp_union.Hb_node_membership_grp;
    m.Hb_num_nodes = 0;
    for (int n = 0; n < nodes; ++n) {
      // The payload has one word per node, and only Hb_True marks a member: the words Hb_True,
      // Hb_False, Hb_True give Hb_num_nodes 2 with nodes 0 and 2 set.
      const bool member = hb_frame_i32(pl + 4 * n) == Hb_True;
      m.Hb_node_list[n] = member ? Hb_True : Hb_False;
      if (member) ++m.Hb_num_nodes;
    }
    group->Hb_group_type = Hb_Node_Group;
    if (kind == HB_NODE_NEW_GROUP) {
      group->Hb_group_status = h->group_status == Hb_Group_Unstable ? Hb_Group_Unstable
                                                                    : Hb_Group_Stable;
      *events = Hb_New_Group_Event;
    } else {
      group->Hb_group_status = Hb_Group_Unstable;
      memcpy(group->Hb_qvdr_id, h->qvdr_id, sizeof group->Hb_qvdr_id);
      *events = kind == HB_NODE_DEATH ? Hb_Death_Event : Hb_Join_Event;
    }
  }
  group->Hb_events = *events;
  copy_name(name, packet);
  delete[] packet;
  return Hb_Success;
}

namespace {

// Decodes one event packet of at least a header's length and releases it.
Hb_Rc decode_event(Hb_Events* events, char* name, Hb_Group* group, char* packet, int length) {
  const client_packet* h = header_of(packet);
  // Each path must release the packet exactly once. The adapter and node decoders do so themselves
  // and are returned directly; the cases that break reach the delete[] at the end.
  switch (h->kind) {
    case HB_ADAPTER_DEATH:
    case HB_ADAPTER_JOIN:
    case HB_ADAPTER_NEW_GROUP:
      return hb_get_adapter_event(events, name, group, packet, length);
    case HB_NODE_DEATH:
    case HB_NODE_JOIN:
    case HB_NODE_NEW_GROUP:
    case HB_NODE_HEARTBEAT:
      return hb_get_node_event(events, name, group, packet, length);
    case HB_CONFIGURATION_UPDATE:
      // A configuration that does not fit its frame leaves the table in force.
      if (hb_get_adapter_network(packet, length) != Hb_Success) {
        delete[] packet;
        return Hb_Failure;
      }
      // Runs only once the new configuration has been accepted.
      hb_init_global_node_tbl();
      *events = Hb_Config_Event;
      strcpy(name, "Hb_Config_Group");
      break;
    case HB_QVDR_ID:
      *events = Hb_QVDR_Event;
      strcpy(name, "Hb_QVDR_Group");
      group->Hb_events = Hb_QVDR_Event;
      memcpy(group->Hb_qvdr_id, h->qvdr_id, sizeof group->Hb_qvdr_id);
      break;
    case HB_DIFF_INSTANCE_NUM:
      if (!hb_frame_holds(length, HB_REPLY_HEADER, 1, sizeof(Hb_Diff_Instance_Info)))
        return refuse(packet);
      *events = Hb_Diff_Instance_Event;
      copy_name(name, packet);
      memcpy(&group->Hb_membership_grp_union.diff_instance_info, packet + HB_REPLY_HEADER,
             sizeof(Hb_Diff_Instance_Info));
      group->Hb_events = Hb_Diff_Instance_Event;
      // The type has to match the union member just written; adapter and node queries then refuse
      // the group with 5.
      group->Hb_group_type = Hb_Diff_Instance_Type;
      break;
    default:
      return refuse(packet);
  }
  delete[] packet;
  return Hb_Success;
}

}  // namespace

Hb_Rc hb_get_event_message(const struct timeval* timeout, Hb_Events* events, char* name,
                           Hb_Group* group, Hb_Seq_Num* seqnum) {
  // Checked before receiving, so a bad call does not consume an event.
  if (events == nullptr || name == nullptr || group == nullptr || seqnum == nullptr) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  char* packet = nullptr;
  int length = 0;
  if (hb_receive_packet(packet, &length, timeout) != Hb_Success) return Hb_Failure;
  // The sequence number and the kind are read from the header next, so it must be complete.
  if (!hb_frame_holds(length, 0, 1, HB_REPLY_HEADER)) return refuse(packet);
  // A refused packet leaves the identifier and the sequence number as they were.
  Hb_QVDR_Id kept;
  memcpy(kept, group->Hb_qvdr_id, sizeof kept);
  const Hb_Seq_Num keptSeq = *seqnum;
  // Cleared so that an event carrying no identifier does not show the one from an earlier event.
  memset(group->Hb_qvdr_id, 0, sizeof group->Hb_qvdr_id);
  *seqnum = header_of(packet)->notification_sequence_no;
  const Hb_Rc rc = decode_event(events, name, group, packet, length);
  if (rc != Hb_Success) {
    memcpy(group->Hb_qvdr_id, kept, sizeof kept);
    *seqnum = keptSeq;
  }
  return rc;
}
