// The framework's message set: catalog "qz_rmf.cat", set 1, messages
// 2645-000 to 2645-070 as catalog numbers 1 to 71, and the map from the
// framework's error ids to their catalog numbers.
#pragma once

#include <cstdint>

#include "qz_rmf_export.h"

#define RMF_CATALOG "qz_rmf.cat"
#define RMF_MSG_SET 1
#define RMF_MSG_COUNT 72  // index 0 is reserved

// Framework error ids named by the runtime, each after the message it
// selects.
#define RMF_ERR_OPER_FAILED 0x18001      // 2645-000 and kin
#define RMF_ERR_ATTR_REPEATED 0x18004    // 2645-038 attribute appears more than once
#define RMF_ERR_ATTR_WRONG_TYPE 0x18005  // 2645-039 value of the wrong data type
#define RMF_ERR_ATTR_REQUIRED 0x18006    // 2645-040 attribute must be specified
#define RMF_ERR_NAME_NOT_UNIQUE 0x18024  // 2645-041 Name value not unique
#define RMF_ERR_NAME_INVALID 0x18025     // 2645-042 Name value not valid
#define RMF_ERR_OTHER_ATTR_FAILED 0x18026  // 2645-043 not set due to another attribute's error
#define RMF_ERR_RMC_RESPONSE 0x18028     // 2645-045 error code and message from RMC
#define RMF_ERR_TYPE_INCOMPATIBLE 0x18029  // 2645-046 resource type not compatible with the class
#define RMF_ERR_NODEIDS_INVALID 0x1802a  // 2645-047 NodeIDs missing or not valid
#define RMF_ERR_NO_MATCH 0x18034         // 2645-067 no resources match the selection
#define RMF_ERR_FIRST 0x18001
#define RMF_ERR_LAST 0x18034
#define RMF_ERR_COMMON_FIRST 0x10000
#define RMF_ERR_COMMON_LAST 0x18000
#define RMF_ERR_WARNING 0x18100
#define RMF_ERR_INTERNAL 0x1000007

extern "C" {
// Default texts by catalog number; outside 1..71 use cu_badid_qz_rmf_set.
QZ_RMF_EXPORT extern const char* const cu_mesgtbl_qz_rmf_set[RMF_MSG_COUNT];
QZ_RMF_EXPORT extern const char cu_badid_qz_rmf_set[];
}

namespace kelvo_rmf {

// The default text of catalog number msgNum, or the bad-id text.
QZ_RMF_EXPORT const char* RMMsgDefault(uint32_t msgNum);
// The catalog number mapped to a framework error id, 0 when none.
QZ_RMF_EXPORT int find_msgnum(int errorId);

}  // namespace kelvo_rmf
