// The framework's message set: catalog "qz_rmf.cat", set 1, messages
// 2645-000 to 2645-070 as catalog numbers 1 to 71, and the map from the
// framework's error ids to their catalog numbers.
#pragma once

#include <cstdint>

#include "qz_rmf_export.h"

#define RMF_CATALOG "qz_rmf.cat"
#define RMF_MSG_SET 1
#define RMF_MSG_COUNT 72  // index 0 is reserved

// Framework error ids named by the runtime.
#define RMF_ERR_OPER_FAILED 0x18001      // 2645-000 and kin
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
