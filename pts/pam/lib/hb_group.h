// Events from the topology daemon, the caller's decoded group and its
// membership queries, and the subscription groups that ask for events.
#pragma once

#include <stddef.h>
#include <sys/time.h>

#include "hb_packet.h"
#include "hb_types.h"

extern "C" {
#pragma GCC visibility push(default)

// Event bits, one per event.
enum {
  Hb_Death_Event = 0x001,
  Hb_Join_Event = 0x002,
  Hb_New_Group_Event = 0x004,
  Hb_QVDR_Event = 0x008,
  Hb_Config_Event = 0x080,
  Hb_Diff_Instance_Event = 0x100,
  Hb_Node_Heartbeat_Event = 0x200
};
// The events a subscription may ask for.
enum { HB_SUBSCRIBABLE_EVENTS = 0x307 };

// Adapter numbers stay below 129 nodes of 48 adapters.
enum { HB_MAX_ADAPTER_NUMBERS = 6192, HB_MAX_EVENT_PAIRS = 1800 };
// Bit 27 of a member's incarnation: the adapter died because it was removed.
enum { HB_DIED_BECAUSE_REMOVED = 0x08000000 };

typedef enum { Hb_Node_Group = 0, Hb_Adapter_Group = 1, Hb_Diff_Instance_Type = 2 } Hb_Group_Type;

typedef char Hb_QVDR_Id[43];

typedef struct {
  Hb_Adapter_Number Hb_adapter_number;
  Hb_Incarnation Hb_incarnation;
  Hb_Boolean Hb_died_because_removed;
} Hb_Adapter_Identifier;
typedef Hb_Adapter_Identifier Hb_Group_Identifier;

typedef struct {
  Hb_IP_address6 addr;
  Hb_Config_Instance machinesInst;
} Hb_Diff_Instance_Info;

typedef struct {
  int Hb_num_adapters;
  Hb_Adapter_Number Hb_group_leader;
  Hb_Incarnation Hb_group_incarnation;
  Hb_Incarnation Hb_adapter_list[HB_MAX_ADAPTER_NUMBERS];  // 0xFFFFFFFF: not a member
} Hb_Adapter_Membership_Grp;

typedef struct {
  int Hb_num_nodes;
  Hb_Boolean Hb_node_list[HB_MAX_NODES];
} Hb_Node_Membership_Grp;

typedef struct {
  Hb_Group_Type Hb_group_type;
  Hb_Cursor Hb_cursor;
  Hb_Events Hb_events;
  Hb_Group_Status Hb_group_status;
  Hb_QVDR_Id Hb_qvdr_id;
  union {
    Hb_Adapter_Membership_Grp Hb_adapter_membership_grp;
    Hb_Node_Membership_Grp Hb_node_membership_grp;
    Hb_Diff_Instance_Info diff_instance_info;
  } Hb_membership_grp_union;
} Hb_Group;

// Node heartbeat information: seconds and microseconds as 32-bit words, as
// the daemon sends them.
typedef struct {
  Hb_timeval32 client_hb_thresh;
  Hb_Boolean client_hb_is_enabled;
  int32_t client_hb_daemon_pid;
} Hb_client_hb_info_t;

// The last node heartbeat information received (all zero before any).
extern Hb_client_hb_info_t client_hb_info;
// Copies client_hb_info; does not connect.
Hb_Rc hb_get_client_hb_info(Hb_client_hb_info_t* info);

// Waits (no limit when timeout is null) for the next event and decodes it
// into group. Needs a connection; every pointer is required (else 4).
Hb_Rc hb_get_event_message(const struct timeval* timeout, Hb_Events* events, char* name,
                           Hb_Group* group, Hb_Seq_Num* seqnum);
// Decoders of one event packet of length bytes; both release the packet.
Hb_Rc hb_get_adapter_event(Hb_Events* events, char* name, Hb_Group* group, char* packet,
                           int length);
Hb_Rc hb_get_node_event(Hb_Events* events, char* name, Hb_Group* group, char* packet, int length);

// Membership queries on a decoded group.
Hb_Rc hb_get_group_id(Hb_Group* g, Hb_Group_Identifier* id);
Hb_Rc hb_get_group_leader_id(Hb_Group* g, Hb_Adapter_Identifier* id);
Hb_Rc hb_get_group_status(Hb_Group* g, Hb_Group_Status* status);
Hb_Rc hb_get_adapter_id(Hb_Group* g, Hb_Adapter_Number a, Hb_Adapter_Identifier* id);
Hb_Boolean hb_is_adapter_in_group(Hb_Group* g, Hb_Adapter_Number a);
Hb_Boolean hb_is_node_in_group(Hb_Group* g, int node);
Hb_Rc hb_get_first_adapter(Hb_Group* g, Hb_Adapter_Identifier* id);
Hb_Rc hb_get_next_adapter(Hb_Group* g, Hb_Adapter_Identifier* id);
Hb_Rc hb_get_first_node(Hb_Group* g, Hb_Node_Number* node);
Hb_Rc hb_get_next_node(Hb_Group* g, Hb_Node_Number* node);
// The identifier's flag, 0 or 1, in the result; Hb_Failure when not connected.
Hb_Rc hb_has_adapter_died_because_removed(Hb_Adapter_Identifier* id);
Hb_Incarnation hb_adapter_incarnation(Hb_Adapter_Identifier* id);
Hb_Rc hb_get_QVDR_id(Hb_Group* g, Hb_QVDR_Id* id);
Hb_Rc hb_get_different_instance_sender(Hb_Group* g, Hb_Diff_Instance_Info* info);

// Subscription groups: sent whole as the body of a subscribe request.
typedef enum {
  Hb_Node_Subscription = 0,
  Hb_All_Nodes_Subscription = 1,
  Hb_Adapter_Subscription = 2,
  Hb_All_Adapters_Subscription = 3,
  Hb_Empty_Subscription = 4,
  Hb_Network_Subscription = 5,
  Hb_Diff_Inst_Num_Subscription = 6
} Hb_Subscription_Type;

enum { HB_SUBSCRIPTION_BITMAP = 774, HB_SUBSCRIPTION_NODE_BYTES = 17 };

// Bit k: byte k / 8, mask 0x80 >> (k % 8).
typedef struct {
  int32_t Hb_num_adapters;
  unsigned char Hb_adapter_list[HB_SUBSCRIPTION_BITMAP];
} Hb_Adapter_Subscription_Grp;

typedef struct {
  int32_t Hb_num_nodes;
  unsigned char Hb_node_list[HB_SUBSCRIPTION_NODE_BYTES];
} Hb_Node_Subscription_Grp;

typedef struct {
  Hb_Subscription_Type Hb_subscription_type;
  Hb_Cursor Hb_cursor;
  Hb_Events Hb_events;
  Hb_Name Hb_name;
  union {
    Hb_Adapter_Subscription_Grp Hb_adapter_subscription_grp;
    Hb_Node_Subscription_Grp Hb_node_subscription_grp;
  } Hb_subscription_grp_union;
} Hb_Subscription_Group;

Hb_Rc hb_empty_subscription_group(Hb_Subscription_Group* g);
Hb_Rc hb_add_all_adapters_to_subscription_group(Hb_Subscription_Group* g);
Hb_Rc hb_add_all_nodes_to_subscription_group(Hb_Subscription_Group* g);
Hb_Rc hb_add_adapter_to_subscription_group(Hb_Subscription_Group* g, Hb_Adapter_Number a);
Hb_Rc hb_remove_adapter_from_subscription_group(Hb_Subscription_Group* g, Hb_Adapter_Number a);
Hb_Rc hb_add_network_to_subscription_group(Hb_Subscription_Group* g, int network);
Hb_Rc hb_remove_network_from_subscription_group(Hb_Subscription_Group* g, int network);
Hb_Rc hb_add_node_to_subscription_group(Hb_Subscription_Group* g, int node);
Hb_Rc hb_remove_node_from_subscription_group(Hb_Subscription_Group* g, int node);
// transaction: 1 add, 0 remove.
Hb_Rc hb_change_adapter_subscription_group(Hb_Subscription_Group* g, Hb_Adapter_Number a,
                                           int transaction);
Hb_Rc hb_change_network_in_subscription_group(Hb_Subscription_Group* g, int network,
                                              int transaction);
Hb_Rc hb_change_node_subscription_group(Hb_Subscription_Group* g, int node, int transaction);
Hb_Rc hb_get_first_subscription_adapter(Hb_Subscription_Group* g, Hb_Adapter_Number* a);
Hb_Rc hb_get_next_subscription_adapter(Hb_Subscription_Group* g, Hb_Adapter_Number* a);
Hb_Rc hb_get_first_subscription_node(Hb_Subscription_Group* g, Hb_Node_Number* n);
Hb_Rc hb_get_next_subscription_node(Hb_Subscription_Group* g, Hb_Node_Number* n);
Hb_Rc hb_subscribe(const char* name, Hb_Subscription_Group* g, Hb_Events events);
Hb_Rc hb_unsubscribe(const char* name);

#pragma GCC visibility pop
}  // extern "C"

static_assert(sizeof(Hb_Diff_Instance_Info) == 20);
static_assert(sizeof(Hb_client_hb_info_t) == 16);
static_assert(sizeof(Hb_Subscription_Group) == 824 &&
              offsetof(Hb_Subscription_Group, Hb_subscription_grp_union) == 44 &&
              offsetof(Hb_Subscription_Group,
                       Hb_subscription_grp_union.Hb_adapter_subscription_grp.Hb_adapter_list) == 48);
