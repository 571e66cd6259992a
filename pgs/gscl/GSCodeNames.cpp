// Code texts.
#include "GSCodeNames.h"

#include <stdio.h>

namespace kelvo_gscl {

namespace {

// Turns numeric codes into texts for trace lines. Codes that run from 0 without gaps sit in arrays
// read by position; sparse codes and flag combinations sit in value/text tables that are searched.
// Both kinds of lookup give null for a value they do not hold, and the public function then
// supplies its own fallback, either a fixed word or the number formatted into a per-thread buffer.
// The tables are constant and the buffers belong to one thread, so no lock is needed.
struct Name {
  int value;
  const char* text;
};

// Compares whole values and never splits flags: 0x18 has its own row in kSummaryNames, but 0x30
// has none and gives null. Null means unknown, which differs from the empty text that some tables
// hold for 0.
template <size_t N>
const char* lookup(const Name (&table)[N], int v) {
  for (const Name& n : table)
    if (n.value == v) return n.text;
  return nullptr;
}

// One buffer per function and thread for the texts of unknown values.
template <int Tag>
const char* formatted(const char* fmt, int v) {
  // Tag gives each calling function its own buffer. With one shared buffer, a trace line printing
  // both an unknown notification type and an unknown request type would show the same text twice.
  thread_local char buf[48];
  snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The position is the code, so entries must not be reordered and a new code goes at the end. There
// are 23 entries: 6 gives HA_GS_NOT_A_MEMBER, and 23 falls through to "rc_code[23]".
const char* const kRcNames[] = {
    "HA_GS_OK", "HA_GS_NOT_OK", "HA_GS_EXISTS", "HA_GS_NO_INIT", "HA_GS_NAME_TOO_LONG",
    "HA_GS_NO_MEMORY", "HA_GS_NOT_A_MEMBER", "HA_GS_BAD_CLIENT_TOKEN", "HA_GS_BAD_MEMBER_TOKEN",
    "HA_GS_BAD_PARAMETER", "HA_GS_UNKNOWN_GROUP", "HA_GS_INVALID_GROUP",
    "HA_GS_NO_SOURCE_GROUP_PROVIDER", "HA_GS_BAD_GROUP_ATTRIBUTES", "HA_GS_WRONG_OLD_STATE",
    "HA_GS_DUPLICATE_INSTANCE_NUMBER", "HA_GS_COLLIDE", "HA_GS_SOCK_CREATE_FAILED",
    "HA_GS_SOCK_INIT_FAILED", "HA_GS_CONNECT_FAILED", "HA_GS_VOTE_NOT_EXPECTED",
    "HA_GS_NOT_SUPPORTED", "HA_GS_INVALID_SOURCE_GROUP"};

const char* const kNotificationNames[] = {
    "HA_GS_RESPONSIVENESS_NOTIFICATION", "HA_GS_QUERY_NOTIFICATION",
    "HA_GS_DELAYED_ERROR_NOTIFICATION", "HA_GS_N_PHASE_NOTIFICATION",
    "HA_GS_APPROVED_NOTIFICATION", "HA_GS_REJECTED_NOTIFICATION",
    "HA_GS_ANNOUNCEMENT_NOTIFICATION", "HA_GS_SUBSCRIPTION_NOTIFICATION",
    "HA_GS_MERGE_NOTIFICATION"};

// Also read by position, from 0 for HA_GS_RESPONSIVENESS to 11 for HA_GS_GROUP_ATTRIBUTE_CHANGE.
const char* const kRequestNames[] = {
    "HA_GS_RESPONSIVENESS", "HA_GS_JOIN", "HA_GS_FAILURE_LEAVE", "HA_GS_LEAVE", "HA_GS_EXPEL",
    "HA_GS_STATE_VALUE_CHANGE", "HA_GS_PROVIDER_MESSAGE", "HA_GS_CAST_OUT",
    "HA_GS_SOURCE_STATE_REFLECTION", "HA_GS_MERGE", "HA_GS_SUBSCRIPTION",
    "HA_GS_GROUP_ATTRIBUTE_CHANGE"};

// Single bits first, then the combinations that have a text; 0x38 is 8, 0x10 and 0x20 together. A
// combination without a row is traced as a hex number.
const Name kSummaryNames[] = {
    {0, ""},
    {1, "HA_GS_EXPLICIT_APPROVE"},
    {2, "HA_GS_EXPLICIT_REJECT"},
    {4, "HA_GS_DEFAULT_APPROVE"},
    {8, "HA_GS_DEFAULT_REJECT"},
    {0x10, "HA_GS_TIME_LIMIT_EXCEEDED"},
    {0x20, "HA_GS_PROVIDER_FAILED"},
    {0x40, "HA_GS_RESPONSIVENESS_NO_RESPONSE"},
    {0x80, "HA_GS_RESPONSIVENESS_RESPONSE"},
    {0x100, "HA_GS_GROUP_DISSOLVED"},
    {0x200, "HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY"},
    {0x18, "HA_GS_DEFAULT_REJECT|HA_GS_TIME_LIMIT_EXCEEDED"},
    {0x28, "HA_GS_DEFAULT_REJECT|HA_GS_PROVIDER_FAILED"},
    {0x108, "HA_GS_DEFAULT_REJECT|HA_GS_DISSOLVED"},
    {0x208, "HA_GS_DEFAULT_REJECT|HA_GS_DIED_HORRIBLY"},
    {0x38, "HA_GS_DEFAULT_REJECT|HA_GS_TIME_LIMIT_EXCEEDED|HA_GS_PROVIDER_FAILED"},
    {0x14, "HA_GS_DEFAULT_APPROVE|HA_GS_TIME_LIMIT_EXCEEDED"},
    {0x24, "HA_GS_DEFAULT_APPROVE|HA_GS_PROVIDER_FAILED"},
    {0x104, "HA_GS_DEFAULT_APPROVE|HA_GS_DISSOLVED"},
    {0x204, "HA_GS_DEFAULT_APPROVE|HA_GS_DIED_HORRIBLY"},
};

// Some names cover several bits: 6 is 2 and 4, 14 adds 8, and 15 adds 1. A lone 8 has no row and
// comes out as "subscribe_ctrl[0x8]".
const Name kSubscribeCtrlNames[] = {
    {0, ""},
    {1, "HA_GS_SUBSCRIBE_STATE"},
    {2, "HA_GS_SUBSCRIBE_DELTA_JOINS"},
    {3, "HA_GS_SUBSCRIBE_STATE|_DELTA_JOINS"},
    {4, "HA_GS_SUBSCRIBE_DELTA_LEAVES"},
    {5, "HA_GS_SUBSCRIBE_STATE|_DELTA_LEAVES"},
    {6, "HA_GS_SUBSCRIBE_DELTAS_ONLY"},
    {7, "HA_GS_SUBSCRIBE_STATE|_DELTAS_ONLY"},
    {14, "HA_GS_SUBSCRIBE_ALL_MEMBERSHIP"},
    {15, "HA_GS_SUBSCRIBE_STATE_AND_MEMBERSHIP"},
    {16, "HA_GS_SUBSCRIBE_ADAPTER_INFO"},
    {22, "HA_GS_SUBSCRIBE_DELTAS_ONLY|_ADAPTER_INFO"},
    {30, "HA_GS_SUBSCRIBE_ALL_MEMBERSHIP|_ADAPTER_INFO"},
    {64, "HA_GS_SUBSCRIBE_SPECIAL_DATA"},
};

// The values are distinct, so the order of rows does not affect the result. 0xe (2, 4 and 8) is
// listed while 0xf is not, and gives "subscription_type[0xf]".
const Name kSubscriptionTypeNames[] = {
    {0, ""},
    {1, "HA_GS_SUBSCRIPTION_STATE"},
    {2, "HA_GS_SUBSCRIPTION_DELTA_JOIN"},
    {4, "HA_GS_SUBSCRIPTION_DELTA_LEAVE"},
    {8, "HA_GS_SUBSCRIPTION_MEMBERSHIP"},
    {0x40, "HA_GS_SUBSCRIPTION_SPECIAL_DATA"},
    {0x80, "HA_GS_SUBSCRIPTION_DISSOLVED"},
    {0x100, "HA_GS_SUBSCRIPTION_GS_HAS_DIED"},
    {3, "HA_GS_SUBSCRIPTION_STATE|_DELTA_JOIN"},
    {5, "HA_GS_SUBSCRIPTION_STATE|_DELTA_LEAVE"},
    {9, "HA_GS_SUBSCRIPTION_STATE|_MEMBERSHIP"},
    {0x41, "HA_GS_SUBSCRIPTION_STATE|_SPECIAL_DATA"},
    {0x48, "HA_GS_SUBSCRIPTION_MEMBERSHIP|_SPECIAL_DATA"},
    {0x42, "HA_GS_SUBSCRIPTION_DELTA_JOIN|_SPECIAL_DATA"},
    {0x44, "HA_GS_SUBSCRIPTION_DELTA_LEAVE|_SPECIAL_DATA"},
    {0x49, "HA_GS_SUBSCRIPTION_MEMBERSHIP|_STATE|_SPECIAL_DATA"},
    {7, "HA_GS_SUBSCRIPTION_STATE|_DELTA_JOIN|_DELTA_LEAVE"},
    {0xb, "HA_GS_SUBSCRIPTION_STATE|_DELTA_JOIN|_MEMBERSHIP"},
    {0x43, "HA_GS_SUBSCRIPTION_STATE|_DELTA_JOIN|_SPECIAL_DATA"},
    {6, "HA_GS_SUBSCRIPTION_DELTA_JOIN|_DELTA_LEAVE"},
    {0xa, "HA_GS_SUBSCRIPTION_DELTA_JOIN|_MEMBERSHIP"},
    {0xe, "HA_GS_SUBSCRIPTION_DELTA_JOIN|_DELTA_LEAVE|_MEMBERSHIP"},
};

const Name kClientStateNames[] = {
    {0, "GS_IAM_IDLE"},        {1, "GS_IAM_JOINING"},    {2, "GS_IAM_JOINED"},
    {3, "GS_IAM_SUBSCRIBING"}, {4, "GS_IAM_SUBSCRIBED"},
};

// Negative values and the jump to 99 rule out an array read by position.
const Name kWaitForNames[] = {
    {0, "GS_PROTOCOL_NOT_REQUESTED"}, {1, "GS_NOTIFICATION_PENDING"},
    {2, "GS_NOTIFICATION_RECEIVED"},  {3, "GS_WAITFOR_NOT_A_MEMBER"},
    {99, "GS_WAITFOR_NOT_SUPPORTED"}, {-1, "GS_WAITFOR_ERROR"},
    {-2, "GS_WAITFOR_EPERM"},         {-3, "GS_WAITFOR_EINVAL"},
    {-4, "GS_WAITFOR_EDEADLK"},       {-5, "GS_WAITFOR_EFAULT"},
};

template <size_t N>
const char* indexed(const char* const (&table)[N], int v) {
  // N is deduced from the array, so the upper bound follows the table when entries are added.
  return (v >= 0 && static_cast<size_t>(v) < N) ? table[v] : nullptr;
}

}  // namespace

const char* gscl_rc_name(int rc) {
  const char* t = indexed(kRcNames, rc);
  return t != nullptr ? t : formatted<0>("rc_code[%d]", rc);
}

const char* gscl_num_phase_name(int v) {
  return v == 1 ? "HA_GS_1_PHASE" : v == 2 ? "HA_GS_N_PHASE" : "UNKNOWN_PHASE";
}

const char* gscl_vote_value_name(int v) {
  static const char* const names[] = {"HA_GS_NULL_VOTE", "HA_GS_VOTE_APPROVE",
                                      "HA_GS_VOTE_CONTINUE", "HA_GS_VOTE_REJECT"};
  const char* t = indexed(names, v);
  // The fixed fallback needs no buffer but drops the number.
  return t != nullptr ? t : "UNKNWON_VOTE";
}

const char* gscl_notification_type_name(int v) {
  // -1 stands for no notification at all. It is tested first because indexed() would reject it and
  // the trace would read "notification-type[-1]".
  if (v == -1) return "empty-notification";
  const char* t = indexed(kNotificationNames, v);
  return t != nullptr ? t : formatted<1>("notification-type[%d]", v);
}

const char* gscl_request_type_name(int v) {
  if (v == -1) return "empty-request";
  const char* t = indexed(kRequestNames, v);
  return t != nullptr ? t : formatted<2>("request-type[%d]", v);
}

const char* gscl_summary_code_name(int v) {
  const char* t = lookup(kSummaryNames, v);
  return t != nullptr ? t : formatted<3>("summary-code[0x%x]", v);
}
// Shares the buffer of gscl_summary_code_name, so for unknown values a call of either overwrites
// the text returned by the other on that thread.
const char* gscl_summary_code_names(int v) { return gscl_summary_code_name(v); }
const char* gscl_summary_a_code_name(int v) { return gscl_summary_code_name(v); }

const char* gscl_subscription_ctrl_name(int v) {
  const char* t = lookup(kSubscribeCtrlNames, v);
  return t != nullptr ? t : formatted<4>("subscribe_ctrl[0x%x]", v);
}

const char* gscl_subscription_type_name(int v) {
  const char* t = lookup(kSubscriptionTypeNames, v);
  return t != nullptr ? t : formatted<5>("subscription_type[0x%x]", v);
}
const char* gscl_subscription_type_names(int v) { return gscl_subscription_type_name(v); }
const char* gscl_subscription_a_type_name(int v) { return gscl_subscription_type_name(v); }

const char* gscl_GSClientTypeName(int v) {
  // 0, the value a client's cached type has before it is asked, also gives the last text.
  return v == 1 ? "GS_PROVIDER" : v == 2 ? "GS_SUBSCRIBER" : "GS_UNKNCLIENT";
}

const char* gscl_GSClientStateName(int v) {
  const char* t = lookup(kClientStateNames, v);
  return t != nullptr ? t : formatted<6>("client-state[%d]", v);
}

const char* gscl_GSWaitForRCName(int v) {
  const char* t = lookup(kWaitForNames, v);
  return t != nullptr ? t : formatted<7>("WaitForRC[%d]", v);
}

}  // namespace kelvo_gscl
