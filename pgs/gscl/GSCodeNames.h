// Texts of the group services codes for traces. Known values give the
// enumerator's name; others a formatted text valid until the calling
// thread's next call of the same function.
#pragma once

#include "GSLock.h"

namespace kelvo_gscl {
GSCL_EXPORT const char* gscl_rc_name(int rc);
GSCL_EXPORT const char* gscl_num_phase_name(int v);
GSCL_EXPORT const char* gscl_vote_value_name(int v);
GSCL_EXPORT const char* gscl_notification_type_name(int v);
GSCL_EXPORT const char* gscl_request_type_name(int v);
GSCL_EXPORT const char* gscl_summary_code_name(int v);
GSCL_EXPORT const char* gscl_summary_code_names(int v);
GSCL_EXPORT const char* gscl_summary_a_code_name(int v);
GSCL_EXPORT const char* gscl_subscription_ctrl_name(int v);
GSCL_EXPORT const char* gscl_subscription_type_name(int v);
GSCL_EXPORT const char* gscl_subscription_type_names(int v);
GSCL_EXPORT const char* gscl_subscription_a_type_name(int v);
GSCL_EXPORT const char* gscl_GSClientTypeName(int v);
GSCL_EXPORT const char* gscl_GSClientStateName(int v);
GSCL_EXPORT const char* gscl_GSWaitForRCName(int v);
}  // namespace kelvo_gscl
