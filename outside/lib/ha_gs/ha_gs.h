/* Group services API (libha_gs_r.so): the records, codes and the 24 routines
 * a group services client binds by name. Layouts are native (LP64): every
 * enumeration is 32 bits, pointers are 64 bits, and a record's size is its
 * sizeof (gs_sizeof_group_attributes carries sizeof(ha_gs_group_attributes_t)).
 * Callbacks run only inside ha_gs_dispatch, each given a notification that is
 * valid for the duration of the call. */
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps the symbol visible to clients that look it up by name, even when the library is built with
   hidden visibility as the default. */
#define HA_GS_EXPORT __attribute__((visibility("default")))

/* Identifies one provider or subscriber within the process. The engine counts tokens up from 1 and
   uses -1 in a client record that has none yet. */
typedef int ha_gs_token_t;
typedef int ha_gs_descriptor_t;
/* Holds 0 to 65535; a larger value is cut to 16 bits on assignment, so 65536 silently becomes 0. */
typedef unsigned short ha_gs_time_limit_t;
typedef char* ha_gs_group_name_t;

/* HA_GS_OK and HA_GS_OK_SO_FAR are the same value, so a caller cannot tell them apart and a switch
   may name only one. The numbers are part of the binary interface: add new codes at the end rather
   than renumbering. */
typedef enum {
  HA_GS_OK = 0, HA_GS_OK_SO_FAR = 0, HA_GS_NOT_OK = 1, HA_GS_EXISTS = 2, HA_GS_NO_INIT = 3,
  HA_GS_NAME_TOO_LONG = 4, HA_GS_NO_MEMORY = 5, HA_GS_NOT_A_MEMBER = 6, HA_GS_BAD_CLIENT_TOKEN = 7,
  HA_GS_BAD_MEMBER_TOKEN = 8, HA_GS_BAD_PARAMETER = 9, HA_GS_UNKNOWN_GROUP = 10,
  HA_GS_INVALID_GROUP = 11, HA_GS_NO_SOURCE_GROUP_PROVIDER = 12, HA_GS_BAD_GROUP_ATTRIBUTES = 13,
  HA_GS_WRONG_OLD_STATE = 14, HA_GS_DUPLICATE_INSTANCE_NUMBER = 15, HA_GS_COLLIDE = 16,
  HA_GS_SOCK_CREATE_FAILED = 17, HA_GS_SOCK_INIT_FAILED = 18, HA_GS_CONNECT_FAILED = 19,
  HA_GS_VOTE_NOT_EXPECTED = 20, HA_GS_NOT_SUPPORTED = 21, HA_GS_INVALID_SOURCE_GROUP = 22,
  HA_GS_UNKNOWN_PROVIDER = 23, HA_GS_INVALID_DEACTIVATE_PHASE = 24,
  HA_GS_PROVIDER_APPEARS_TWICE = 25, HA_GS_BACKLEVEL_PROVIDERS = 26, HA_GS_NULL_ADAPTER_INFO = 27,
  HA_GS_ADAPTER_INFO_NOT_FOUND = 28, HA_GS_ADAPTER_INFO_NOT_SENT = 29,
  HA_GS_NOT_ADAPTER_GROUP = 30, HA_GS_VOTE_VALUE_NOT_ALLOWED = 31,
  HA_GS_BAD_INPUT_IP_FORMAT = 32, HA_GS_NO_IPV4_ADDRESS_FOR_THE_ID = 33
} ha_gs_rc_t;

/* Bits to be combined: HA_GS_BATCH_BOTH is 1 + 2, and HA_GS_COLLECT_ALL_RESULT is 8 + 16 + 32 =
   56. Test single bits with a mask, since a field may hold batching and collecting bits together. */
typedef enum {
  HA_GS_NO_BATCHING = 0, HA_GS_BATCH_JOINS = 1, HA_GS_BATCH_LEAVES = 2, HA_GS_BATCH_BOTH = 3,
  HA_GS_DEACTIVATE_ON_FAILURE = 4, HA_GS_COLLECT_VOTE_RESULT = 8, HA_GS_COLLECT_MSG_RESULT = 16,
  HA_GS_COLLECT_STATEVALUE_RESULT = 32, HA_GS_COLLECT_ALL_RESULT = 56
} ha_gs_batch_ctrl_t;

typedef enum { HA_GS_1_PHASE = 1, HA_GS_N_PHASE = 2 } ha_gs_num_phases_t;

/* The FIRST and LAST names are range bounds that repeat 0 and 4, not further choices; move LAST if
   a value is added. */
typedef enum {
  HA_GS_DISSOLVE_MERGE = 0, HA_GS_LARGER_MERGE = 1, HA_GS_SMALLER_MERGE = 2,
  HA_GS_DONTCARE_MERGE = 3, HA_GS_ANYORDER_MERGE = 4,
  HA_GS_FIRST_MERGE_CTRL = 0, HA_GS_LAST_MERGE_CTRL = 4
} ha_gs_merge_ctrl_t;

/* The two switching votes are the plain votes plus 128: 129 is 128 + 1 (approve) and 130 is 128 +
   2 (continue). Comparing with HA_GS_VOTE_APPROVE alone therefore misses 129. */
typedef enum {
  HA_GS_NULL_VOTE = 0, HA_GS_VOTE_APPROVE = 1, HA_GS_VOTE_CONTINUE = 2, HA_GS_VOTE_REJECT = 3,
  HA_GS_VOTE_APPROVE_AND_SWITCH_ALPHA_OMEGA = 129, HA_GS_VOTE_CONTINUE_AND_SWITCH_ALPHA_OMEGA = 130
} ha_gs_vote_value_t;

/* Option bits, although the type is an enumeration. In C++ an OR of two of them is an integer and
   needs a cast back to this type. */
typedef enum {
  HA_GS_SOCKET_NO_SIGNAL = 0, HA_GS_SOCKET_SIGNAL = 1, HA_GS_ENABLE_ADAPTER_INFO = 2,
  HA_GS_ENABLE_DOMAIN_EVENT = 0x1000, HA_GS_ENABLE_IPV6 = 0x2000,
  HA_GS_IMMEDIATE_DOMAIN_CONTROL = 0x10000000
} ha_gs_socket_ctrl_t;

typedef enum { HA_GS_NON_BLOCKING = 0, HA_GS_BLOCKING = 1 } ha_gs_dispatch_flag_t;

/* Each notification record starts with a field of this type, so code given an untyped pointer can
   read the first 32 bits and then choose the record to cast to. */
typedef enum {
  HA_GS_RESPONSIVENESS_NOTIFICATION = 0, HA_GS_QUERY_NOTIFICATION = 1,
  HA_GS_DELAYED_ERROR_NOTIFICATION = 2, HA_GS_N_PHASE_NOTIFICATION = 3,
  HA_GS_APPROVED_NOTIFICATION = 4, HA_GS_REJECTED_NOTIFICATION = 5,
  HA_GS_ANNOUNCEMENT_NOTIFICATION = 6, HA_GS_SUBSCRIPTION_NOTIFICATION = 7,
  HA_GS_MERGE_NOTIFICATION = 8, HA_GS_DOMAIN_NOTIFICATION = 9,
  HA_GS_RESERVED_NOTIFICATION_99 = 99, HA_GS_RESERVED_NOTIFICATION_103 = 103
} ha_gs_notification_type_t;

/* HA_GS_MAX_REQUEST repeats the value of the last ordinary request, 11, so a table indexed by
   request needs 12 entries. HA_GS_INTERNAL_REQUEST is 99 and falls outside such a table; check the
   range before indexing. */
typedef enum {
  HA_GS_RESPONSIVENESS = 0, HA_GS_JOIN = 1, HA_GS_FAILURE_LEAVE = 2, HA_GS_LEAVE = 3,
  HA_GS_EXPEL = 4, HA_GS_STATE_VALUE_CHANGE = 5, HA_GS_PROVIDER_MESSAGE = 6, HA_GS_CAST_OUT = 7,
  HA_GS_SOURCE_STATE_REFLECTION = 8, HA_GS_MERGE = 9, HA_GS_SUBSCRIPTION = 10,
  HA_GS_GROUP_ATTRIBUTE_CHANGE = 11, HA_GS_MAX_REQUEST = 11, HA_GS_INTERNAL_REQUEST = 99
} ha_gs_request_t;

/* The low values name the checking method and the high bits add options to it. Ping checking with
   an announcement is 1 + 0x1000000 = 0x1000001, so mask off the options before comparing with
   HA_GS_PING_RESPONSIVENESS. */
typedef enum {
  HA_GS_NO_RESPONSIVENESS = 0, HA_GS_PING_RESPONSIVENESS = 1, HA_GS_COUNTER_RESPONSIVENESS = 2,
  HA_GS_KEEP_CHECK_RESPONSIVENESS = 0x10000, HA_GS_ANNOUNCEMENT_WHEN_SLOW = 0x1000000,
  HA_GS_EXEC_SCRIPT_WHEN_SLOW = 0x2000000, HA_GS_DAEMON_MUST_DIE_WHEN_SLOW = 0x4000000,
  HA_GS_CLOSE_CLIENT_SOCKET = 0x8000000, HA_GS_KILL_CLIENT_WHEN_SLOW = 0x10000000
} ha_gs_responsiveness_type_t;

/* A bit mask, because one protocol can change several things. An updated membership with an
   updated state value is 0x20 + 0x80 = 0xa0, which equals no single enumerator; test it with a
   mask, not a switch. */
typedef enum {
  HA_GS_NO_CHANGE = 0, HA_GS_PROPOSED_MEMBERSHIP = 1, HA_GS_ONGOING_MEMBERSHIP = 2,
  HA_GS_PROPOSED_STATE_VALUE = 4, HA_GS_ONGOING_STATE_VALUE = 8,
  HA_GS_UPDATED_PROVIDER_MESSAGE = 0x10, HA_GS_UPDATED_MEMBERSHIP = 0x20,
  HA_GS_REJECTED_MEMBERSHIP = 0x40, HA_GS_UPDATED_STATE_VALUE = 0x80,
  HA_GS_REFLECTED_SOURCE_STATE_VALUE = 0x100, HA_GS_EXPEL_INFORMATION = 0x200,
  HA_GS_PROPOSED_GROUP_ATTRIBUTES = 0x400, HA_GS_ONGOING_GROUP_ATTRIBUTES = 0x800,
  HA_GS_UPDATED_GROUP_ATTRIBUTES = 0x1000, HA_GS_REJECTED_GROUP_ATTRIBUTES = 0x2000,
  HA_GS_CURRENT_STATE_VALUE = 0x4000, HA_GS_MERGE_GROUP_INFO = 0x10000,
  HA_GS_MERGE_ALPHA_OMEGA_SWITCHED = 0x20000
} ha_gs_updates_t;

/* Separate bits, so one summary can carry an outcome and its cause: a default approval after a
   time limit would be 4 + 0x10 = 0x14. The MIN and MAX names repeat the lowest and highest bit and
   must follow any new code. */
typedef enum {
  HA_GS_EXPLICIT_APPROVE = 1, HA_GS_EXPLICIT_REJECT = 2, HA_GS_DEFAULT_APPROVE = 4,
  HA_GS_DEFAULT_REJECT = 8, HA_GS_TIME_LIMIT_EXCEEDED = 0x10, HA_GS_PROVIDER_FAILED = 0x20,
  HA_GS_RESPONSIVENESS_NO_RESPONSE = 0x40, HA_GS_RESPONSIVENESS_RESPONSE = 0x80,
  HA_GS_GROUP_DISSOLVED = 0x100, HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY = 0x200,
  HA_GS_DEACTIVATE_UNSUCCESSFUL = 0x400, HA_GS_DEACTIVATE_TIME_LIMIT_EXCEEDED = 0x800,
  HA_GS_GROUP_ATTRIBUTES_CHANGED = 0x1000,
  HA_GS_MIN_SUMMARY_CODE = 1, HA_GS_MAX_SUMMARY_CODE = 0x1000
} ha_gs_summary_code_t;

/* The answer of the responsiveness callback. The engine counts a process as slow when a ping is
   not answered with HA_GS_CALLBACK_OK within the time limit, so a late answer and
   HA_GS_CALLBACK_NOT_OK both lead there. */
typedef enum { HA_GS_CALLBACK_NOT_OK = 0, HA_GS_CALLBACK_OK = 1 } ha_gs_callback_rc_t;

/* Bit values rather than a sequence: the next free one after 0x40 is 0x80, not 0x41. */
typedef enum {
  HA_GS_FAILURE_NONE = 0, HA_GS_VOLUNTARY_LEAVE = 1, HA_GS_PROVIDER_FAILURE = 2,
  HA_GS_HOST_FAILURE = 4, HA_GS_PROVIDER_EXPELLED = 8, HA_GS_SOURCE_PROVIDER_LEAVE = 0x10,
  HA_GS_PROVIDER_SAID_GOODBYE = 0x20, HA_GS_NETWORK_SUNDERED = 0x40
} ha_gs_leave_reasons_t;

typedef enum { HA_GS_QUERY_ALL = 0, HA_GS_QUERY_GROUP = 1 } ha_gs_query_type_t;

/* The combined names are sums of the single bits: DELTAS_ONLY is 2 + 4 = 6, ALL_MEMBERSHIP adds 8
   for 14, and STATE_AND_MEMBERSHIP adds 1 for 15. */
typedef enum {
  HA_GS_SUBSCRIBE_STATE = 1, HA_GS_SUBSCRIBE_DELTA_JOINS = 2, HA_GS_SUBSCRIBE_DELTA_LEAVES = 4,
  HA_GS_SUBSCRIBE_DELTAS_ONLY = 6, HA_GS_SUBSCRIBE_MEMBERSHIP = 8,
  HA_GS_SUBSCRIBE_ALL_MEMBERSHIP = 14, HA_GS_SUBSCRIBE_STATE_AND_MEMBERSHIP = 15,
  HA_GS_SUBSCRIBE_ADAPTER_INFO = 16, HA_GS_SUBSCRIBE_SPECIAL_DATA = 64,
  HA_GS_SUBSCRIBE_PERSISTENCE = 512
} ha_gs_subscription_ctrl_t;

/* Bits 1, 2, 4, 8, 64 and 512 have the same values as in ha_gs_subscription_ctrl_t. The values 128
   and 256 exist only here, so a subscriber can be told of them without having a control bit to ask
   for them. */
typedef enum {
  HA_GS_SUBSCRIPTION_STATE = 1, HA_GS_SUBSCRIPTION_DELTA_JOIN = 2,
  HA_GS_SUBSCRIPTION_DELTA_LEAVE = 4, HA_GS_SUBSCRIPTION_MEMBERSHIP = 8,
  HA_GS_SUBSCRIPTION_SPECIAL_DATA = 64, HA_GS_SUBSCRIPTION_DISSOLVED = 128,
  HA_GS_SUBSCRIPTION_GS_HAS_DIED = 256, HA_GS_SUBSCRIPTION_PERSISTENT = 512
} ha_gs_subscription_type_t;

typedef enum {
  HA_GS_ADAPTER_DEATH_ARRAY = 1, HA_GS_CURRENT_ADAPTER_ALIAS_ARRAY = 2,
  HA_GS_CHANGING_ADAPTER_ALIAS_ARRAY = 4
} ha_gs_subscription_special_type_t;

typedef enum { HA_GS_ADAPTER_DEAD = 1, HA_GS_ADAPTER_REMOVED = 2 } ha_gs_adapter_death_t;

typedef enum {
  HA_GS_DOMAIN_DISCOVER = 1, HA_GS_DOMAIN_MERGE = 2, HA_GS_DOMAIN_VERSION = 3,
  HA_GS_DOMAIN_NODE_CONFIG = 4
} ha_gs_domain_event_type_t;

/* A provider: instance number in the low half, node number in the high half. */
typedef union {
  /* The whole identifier, used for comparing and copying. On a little-endian machine node 3 with
     instance 5 reads as 3 * 65536 + 5 = 196613. Both halves are signed shorts, so a node number
     above 32767 would read back negative. */
  int gs_provider_id;
  struct {
    short _gs_instance_number;
    short _gs_node_number;
  } _gs_provider_info;
} ha_gs_provider_t;

/* The length rules, not a terminator: the bytes may include zeros, so string functions must not be
   used on them. Copying the record copies only the pointer. */
typedef struct { int gs_length; char* gs_state; } ha_gs_state_value_t;
typedef struct { int gs_length; char* gs_message; } ha_gs_provider_message_t;
typedef struct { short gs_version; ha_gs_state_value_t gs_group_state_value; } ha_gs_group_state_t;
/* To keep a membership after the callback, copy the gs_count providers as well; a copy of this
   record alone still points into the notification. */
typedef struct { unsigned int gs_count; ha_gs_provider_t* gs_providers; } ha_gs_membership_t;

/* With LP64 alignment the record takes 56 bytes: three shorts, padding to 8, five enumerations to
   28, two time limits to 32, two pointers to 48, then the last enumeration and padding. Inserting
   or reordering a field moves the later ones for clients already built. */
typedef struct {
  short gs_version;
  short gs_sizeof_group_attributes; /* sizeof(ha_gs_group_attributes_t) */
  short gs_client_version;
  ha_gs_batch_ctrl_t gs_batch_control;
  ha_gs_num_phases_t gs_num_phases;
  ha_gs_num_phases_t gs_source_reflection_num_phases;
  ha_gs_vote_value_t gs_group_default_vote;
  ha_gs_merge_ctrl_t gs_merge_control;
  ha_gs_time_limit_t gs_time_limit;
  ha_gs_time_limit_t gs_source_reflection_time_limit;
  ha_gs_group_name_t gs_group_name;
  ha_gs_group_name_t gs_source_group_name;
  ha_gs_vote_value_t gs_merge_default_vote;
} ha_gs_group_attributes_t;

/* Phases count from 1. These are shorts, unlike the 32-bit ha_gs_num_phases_t of the requests, so
   the two fields named gs_num_phases are not interchangeable in memory. */
typedef struct { unsigned short gs_num_phases; unsigned short gs_phase_number; } ha_gs_phase_info_t;
typedef struct { unsigned int gs_voluntary_or_failure; unsigned int gs_voluntary_leave_code; } ha_gs_leave_info_t;
typedef struct { unsigned int gs_count; ha_gs_leave_info_t* gs_leave_codes; } ha_gs_leave_array_t;
/* Here the flag comes with its length, whereas ha_gs_expel_request_t passes gs_deactivate_flag as
   a bare pointer. */
typedef struct { int gs_deactivate_phase; int gs_expel_flag_length; char* gs_expel_flag; } ha_gs_expel_info_t;

typedef struct {
  ha_gs_membership_t* gs_alpha_providers;
  ha_gs_membership_t* gs_omega_providers;
  ha_gs_group_state_t gs_alpha_group_state;
  ha_gs_group_state_t gs_omega_group_state;
} ha_gs_merge_info_t;

typedef struct {
  ha_gs_provider_t gs_voter;
  ha_gs_vote_value_t gs_vote_value;
  ha_gs_summary_code_t gs_summary_code;
  ha_gs_leave_reasons_t gs_leave_code;
  ha_gs_state_value_t* gs_proposed_state_value;
  ha_gs_provider_message_t* gs_provider_message;
} ha_gs_vote_result_t;

/* An array of pointers, unlike the membership arrays, which hold their elements directly: the
   voter of entry i is gs_vote_results[i]->gs_voter. */
typedef struct { unsigned int gs_count; ha_gs_vote_result_t** gs_vote_results; } ha_gs_vote_result_array_t;

/* Four 32-bit items are followed by twelve pointers, 16 + 96 = 112 bytes. The same record serves
   the n-phase, approved, rejected and merge notifications, so a change here reaches all four. */
typedef struct {
  ha_gs_phase_info_t gs_phase_info;
  ha_gs_provider_t gs_proposed_by;
  ha_gs_updates_t gs_whats_changed;
  ha_gs_membership_t* gs_current_providers;
  ha_gs_membership_t* gs_changing_providers;
  ha_gs_leave_array_t* gs_leave_info;
  ha_gs_expel_info_t* gs_expel_info;
  ha_gs_state_value_t* gs_current_state_value;
  ha_gs_state_value_t* gs_proposed_state_value;
  ha_gs_state_value_t* gs_source_state_value;
  ha_gs_provider_message_t* gs_provider_message;
  ha_gs_group_attributes_t* gs_new_group_attributes;
  ha_gs_merge_info_t* gs_merge_info;
  ha_gs_vote_result_array_t* gs_current_vote_results;
  ha_gs_vote_result_array_t* gs_changing_vote_results;
} ha_gs_proposal_t;

/* The time limit puts gs_proposal at offset 24 here, but at 16 in the approved and rejected
   records. Those two share one layout; this one must not be read through either of them. */
typedef struct { ha_gs_notification_type_t gs_notification_type; ha_gs_token_t gs_provider_token;
  ha_gs_request_t gs_protocol_type; ha_gs_summary_code_t gs_summary_code;
  ha_gs_time_limit_t gs_time_limit; ha_gs_proposal_t* gs_proposal; } ha_gs_n_phase_notification_t;
typedef struct { ha_gs_notification_type_t gs_notification_type; ha_gs_token_t gs_provider_token;
  ha_gs_request_t gs_protocol_type; ha_gs_summary_code_t gs_summary_code;
  ha_gs_proposal_t* gs_proposal; } ha_gs_approved_notification_t;
typedef struct { ha_gs_notification_type_t gs_notification_type; ha_gs_token_t gs_provider_token;
  ha_gs_request_t gs_protocol_type; ha_gs_summary_code_t gs_summary_code;
  ha_gs_proposal_t* gs_proposal; } ha_gs_rejected_notification_t;
/* There is no protocol type in this record, so the summary code sits at offset 8 instead of 12.
   Code shared with the protocol notifications must not read it through their types. */
typedef struct { ha_gs_notification_type_t gs_notification_type; ha_gs_token_t gs_provider_token;
  ha_gs_summary_code_t gs_summary_code; ha_gs_membership_t* gs_announcement; } ha_gs_announcement_notification_t;
typedef struct { ha_gs_notification_type_t gs_notification_type; ha_gs_token_t gs_provider_token;
  ha_gs_request_t gs_protocol_type; ha_gs_proposal_t* gs_proposal; ha_gs_merge_ctrl_t gs_merge_control;
  ha_gs_group_state_t* gs_alpha_group_state; ha_gs_group_state_t* gs_omega_group_state; } ha_gs_merge_notification_t;

typedef struct { int gs_length; unsigned int gs_flag; char* gs_special_data; } ha_gs_special_data_t;

/* An IPv6 address, or an IPv4 address mapped into one. */
typedef union {
  struct in6_addr ip6;
  struct { uint32_t filler[3]; struct in_addr ip4x; } ipv4_in_6;
} ha_gs_ip_addr;

typedef struct { unsigned int gs_count; ha_gs_ip_addr* gs_ip_members; } ha_gs_adapter_ip_membership_t;

/* Only the three leading enumerations and the token are held directly; the rest are pointers into
   the notification. gs_reason_flags has no count beside it, unlike the membership records. */
typedef struct {
  ha_gs_notification_type_t gs_notification_type;
  ha_gs_token_t gs_subscriber_token;
  ha_gs_subscription_type_t gs_subscription_type;
  ha_gs_state_value_t* gs_state_value;
  ha_gs_membership_t* gs_full_membership;
  ha_gs_membership_t* gs_changing_membership;
  ha_gs_special_data_t* gs_subscription_special_data;
  ha_gs_adapter_ip_membership_t* gs_full_ip_membership;
  ha_gs_adapter_ip_membership_t* gs_changing_ip_membership;
  ha_gs_adapter_death_t* gs_reason_flags;
  ha_gs_merge_info_t* gs_merge_info;
} ha_gs_subscription_notification_t;

typedef struct {
  ha_gs_num_phases_t gs_num_phases; ha_gs_time_limit_t gs_time_limit; ha_gs_state_value_t gs_new_state;
} ha_gs_state_change_request_t;
typedef struct {
  ha_gs_num_phases_t gs_num_phases; ha_gs_time_limit_t gs_time_limit; ha_gs_provider_message_t gs_message;
} ha_gs_message_request_t;
typedef struct {
  ha_gs_num_phases_t gs_num_phases; ha_gs_time_limit_t gs_time_limit; unsigned int gs_leave_code;
} ha_gs_leave_request_t;
/* The membership is embedded by value, so the caller fills in its count and pointer here, while
   the providers themselves stay in the caller's array. */
typedef struct {
  ha_gs_num_phases_t gs_num_phases; ha_gs_time_limit_t gs_time_limit; ha_gs_membership_t gs_expel_list;
  int gs_deactivate_phase; char* gs_deactivate_flag;
} ha_gs_expel_request_t;

typedef void (*ha_gs_n_phase_callback_t)(const ha_gs_n_phase_notification_t*);
typedef void (*ha_gs_approved_callback_t)(const ha_gs_approved_notification_t*);
typedef void (*ha_gs_rejected_callback_t)(const ha_gs_rejected_notification_t*);
typedef void (*ha_gs_announcement_callback_t)(const ha_gs_announcement_notification_t*);
typedef void (*ha_gs_merge_callback_t)(const ha_gs_merge_notification_t*);
typedef void (*ha_gs_subscription_callback_t)(const ha_gs_subscription_notification_t*);

typedef struct {
  ha_gs_subscription_ctrl_t gs_subscription_control;
  ha_gs_group_name_t gs_subscription_group;
  ha_gs_subscription_callback_t gs_subscription_callback;
} ha_gs_subscribe_request_t;
/* The routines take the request as const, but that protects only these two pointers; the
   attributes and the membership they point to stay writable. */
typedef struct {
  ha_gs_num_phases_t gs_num_phases; ha_gs_time_limit_t gs_time_limit;
  ha_gs_group_attributes_t* gs_group_attributes; ha_gs_membership_t* gs_backlevel_providers;
} ha_gs_attribute_change_request_t;
/* The engine's client record holds one of these by value. Such a copy keeps the callbacks usable,
   but gs_group_attributes and gs_provider_local_name still point to the caller's storage and are
   good only as long as that storage is. */
typedef struct {
  ha_gs_group_attributes_t* gs_group_attributes;
  short gs_provider_instance;
  char* gs_provider_local_name;
  ha_gs_n_phase_callback_t gs_n_phase_protocol_callback;
  ha_gs_approved_callback_t gs_protocol_approved_callback;
  ha_gs_rejected_callback_t gs_protocol_rejected_callback;
  ha_gs_announcement_callback_t gs_announcement_callback;
  ha_gs_merge_callback_t gs_merge_callback;
} ha_gs_join_request_t;

/* The union has no tag: the routine that is called decides which member is read, so filling the
   wrong member is not detected. Its size is that of the join request, 64 bytes on LP64, even for a
   leave request that uses 12. */
typedef struct {
  union {
    ha_gs_join_request_t _gs_join_request;
    ha_gs_state_change_request_t _gs_state_change_request;
    ha_gs_message_request_t _gs_message_request;
    ha_gs_leave_request_t _gs_leave_request;
    ha_gs_expel_request_t _gs_expel_request;
    ha_gs_subscribe_request_t _gs_subscribe_request;
    ha_gs_attribute_change_request_t _gs_attribute_change_request;
  } _gs_protocol_info;
} ha_gs_proposal_info_t;

typedef struct {
  ha_gs_notification_type_t gs_notification_type; ha_gs_token_t gs_request_token;
  ha_gs_request_t gs_protocol_type; ha_gs_rc_t gs_delayed_return_code;
  ha_gs_proposal_info_t* gs_failing_request; ha_gs_group_attributes_t* old_group_attributes;
} ha_gs_delayed_error_notification_t;

/* The counter fields are a bare address and a length, so whatever they point to must stay valid
   for as long as the setting is in use. */
typedef struct {
  ha_gs_responsiveness_type_t gs_responsiveness_type;
  unsigned int gs_responsiveness_interval;
  ha_gs_time_limit_t gs_responsiveness_response_time_limit;
  void* gs_counter_location;
  unsigned int gs_counter_length;
} ha_gs_responsiveness_t;

typedef struct {
  ha_gs_notification_type_t gs_notification_type;
  ha_gs_responsiveness_t gs_responsiveness_information;
} ha_gs_responsiveness_notification_t;

/* Each element is 16 bytes, the size of the pointer pair, even when it holds only a group name. An
   array of these therefore cannot be walked as an array of char pointers. */
typedef union {
  ha_gs_group_name_t gs_groups;
  struct { ha_gs_state_value_t* _gs_info_state; ha_gs_membership_t* _gs_info_providers; } _gs_info;
} ha_gs_group_info_t;

typedef struct {
  ha_gs_query_type_t gs_query_type; ha_gs_rc_t gs_query_return_code;
  int gs_number_of_groups; ha_gs_group_info_t* gs_group_info;
} ha_gs_query_info_t;

typedef struct {
  ha_gs_notification_type_t gs_notification_type;
  unsigned int gs_number_of_queries;
  ha_gs_query_info_t* gs_query_info;
} ha_gs_query_notification_t;

typedef struct { unsigned int node_number; unsigned int instance_id; unsigned int size; } ha_gs_domain_spec_t;

typedef struct {
  struct { unsigned short version, release, modlevel, fixlevel; } vrmf;
  unsigned int quick_version;
} ha_gs_kelvo_version_t;

typedef struct { int node_number; unsigned int node_epoch; uint64_t node_id; } ha_gs_node_spec_t;
typedef struct { unsigned int gs_count; ha_gs_node_spec_t* gs_nodes; } ha_gs_node_membership_t;
typedef struct { ha_gs_domain_spec_t gs_domain; ha_gs_ip_addr ip_addr; unsigned int instance_id; } ha_gs_domain_discover_info_t;
typedef struct { ha_gs_domain_spec_t gs_domain; ha_gs_domain_spec_t other_domain;
  ha_gs_node_membership_t* gs_domain_members; ha_gs_node_membership_t* other_domain_members; } ha_gs_domain_merge_info_t;
typedef struct { ha_gs_node_membership_t* current; ha_gs_node_membership_t* added;
  ha_gs_node_membership_t* removed; } ha_gs_domain_membership_info_t;

/* Look at domain_event_type before touching info, since the union does not say which member was
   filled. The merge member is the largest at 40 bytes, which makes the record 48 bytes. */
typedef struct {
  ha_gs_notification_type_t notification_type;
  ha_gs_domain_event_type_t domain_event_type;
  union {
    ha_gs_domain_discover_info_t discover;
    ha_gs_domain_merge_info_t merge;
    ha_gs_kelvo_version_t vers;
    ha_gs_domain_membership_info_t nodes;
  } info;
} ha_gs_domain_control_notification_t;

/* Lengths in bytes. The engine starts with 4096 for messages, 4096 for state values and 64 for
   group names, and setLimits can replace them, so clients should ask rather than assume these
   numbers. */
typedef struct { int max_provider_message_length; int max_state_value_length; int max_group_name_length; } ha_gs_limits;

/* The strings are held by pointer, so copying this record does not copy the names. */
typedef struct {
  ha_gs_ip_addr ip_addr;
  short node_number;
  char* interface_name;
  ha_gs_provider_t gs_member_id;
  char* gs_group_name;
  char* hb_network_name;
  char* hb_network_type;
  void* __reserved_1__;
  void* __reserved_2__;
} ha_gs_adapter_info;

/* The client's digest of a notification, handed to its waiters. */
typedef struct {
  /* All six fields are plain 32-bit values with no pointers, so the digest stays valid after the
     callback has returned and the notification is gone. */
  ha_gs_notification_type_t gs_notification_type;
  ha_gs_request_t gs_protocol_type;
  ha_gs_updates_t gs_whats_changed;
  ha_gs_summary_code_t gs_summary_code;
  ha_gs_subscription_type_t gs_subscription_type;
  ha_gs_rc_t gs_delayed_return_code;
} ha_gs_notification_summary_t;

/* The only callback type here that returns a value; the answer is what decides whether the ping
   counts as met. */
typedef ha_gs_callback_rc_t (*ha_gs_responsiveness_callback_t)(const ha_gs_responsiveness_notification_t*);
typedef void (*ha_gs_delayed_error_callback_t)(const ha_gs_delayed_error_notification_t*);
typedef void (*ha_gs_query_callback_t)(const ha_gs_query_notification_t*);
typedef void (*ha_gs_domain_control_callback_t)(const ha_gs_domain_control_notification_t*);

/* The 24 routines, in the order of the client's routine table. ha_gs_setup
 * takes after its count: ha_gs_descriptor_t*, ha_gs_socket_ctrl_t,
 * const ha_gs_responsiveness_t*, const char* deactivate path, then the
 * responsiveness, delayed-error and query callbacks and, when the count is
 * 8, the domain-control callback. */
HA_GS_EXPORT ha_gs_rc_t ha_gs_setup(unsigned int version, int count, ...);
HA_GS_EXPORT ha_gs_rc_t ha_gs_get_node_number(int* node);
HA_GS_EXPORT ha_gs_rc_t ha_gs_get_limits(ha_gs_limits* limits);
HA_GS_EXPORT ha_gs_rc_t ha_gs_get_adapter_info(ha_gs_adapter_info* info);
HA_GS_EXPORT ha_gs_rc_t ha_gs_get_adapter_info_by_addr(const ha_gs_ip_addr* addr, ha_gs_adapter_info* info);
HA_GS_EXPORT ha_gs_rc_t ha_gs_get_adapter_info_by_id(ha_gs_token_t subscriber, const ha_gs_provider_t* who, ha_gs_adapter_info* info);
HA_GS_EXPORT ha_gs_rc_t ha_gs_get_ipaddr_by_id(ha_gs_token_t subscriber, const ha_gs_provider_t* who, ha_gs_ip_addr* addr);
/* Queued notifications run on the thread that calls this, so a client that never calls it receives
   no callbacks at all, and its responsiveness pings go unanswered. */
HA_GS_EXPORT ha_gs_rc_t ha_gs_dispatch(ha_gs_dispatch_flag_t flag);
/* The token is an output, needed for every later call on the membership. The join is itself a
   protocol that the group votes on, so having a token does not yet mean being a member. */
HA_GS_EXPORT ha_gs_rc_t ha_gs_join(ha_gs_token_t* token, const ha_gs_proposal_info_t* pi);
HA_GS_EXPORT ha_gs_rc_t ha_gs_change_state_value(ha_gs_token_t token, const ha_gs_proposal_info_t* pi);
HA_GS_EXPORT ha_gs_rc_t ha_gs_send_message(ha_gs_token_t token, const ha_gs_proposal_info_t* pi);
HA_GS_EXPORT ha_gs_rc_t ha_gs_leave(ha_gs_token_t token, const ha_gs_proposal_info_t* pi);
HA_GS_EXPORT ha_gs_rc_t ha_gs_expel(ha_gs_token_t token, const ha_gs_proposal_info_t* pi);
HA_GS_EXPORT ha_gs_rc_t ha_gs_change_attributes(ha_gs_token_t token, const ha_gs_proposal_info_t* pi);
HA_GS_EXPORT ha_gs_rc_t ha_gs_goodbye(ha_gs_token_t token);
/* With three voters, two approvals and one continue start another phase, while a single reject
   ends the protocol at once. The state value and message are proposals for that next phase, and
   the first ones proposed win. default_vote stands in for this voter if a later vote is missing. */
HA_GS_EXPORT ha_gs_rc_t ha_gs_vote(ha_gs_token_t token, ha_gs_vote_value_t vote, const ha_gs_state_value_t* value,
                      const ha_gs_provider_message_t* message, ha_gs_vote_value_t default_vote);
HA_GS_EXPORT ha_gs_rc_t ha_gs_quit(void);
HA_GS_EXPORT ha_gs_rc_t ha_gs_subscribe(ha_gs_token_t* token, const ha_gs_proposal_info_t* pi);
HA_GS_EXPORT ha_gs_rc_t ha_gs_unsubscribe(ha_gs_token_t token);
HA_GS_EXPORT ha_gs_rc_t ha_gs_get_qvdr_id(char* id);
HA_GS_EXPORT ha_gs_rc_t ha_gs_change_responsiveness(const ha_gs_responsiveness_t* resp);
HA_GS_EXPORT ha_gs_rc_t ha_gs_dissolve_domain(const ha_gs_domain_spec_t* domain);
HA_GS_EXPORT ha_gs_rc_t ha_gs_get_kelvo_active_version(ha_gs_kelvo_version_t* version);
HA_GS_EXPORT ha_gs_rc_t ha_gs_get_kelvo_installed_version(ha_gs_kelvo_version_t* version);

#ifdef __cplusplus
}
#endif
