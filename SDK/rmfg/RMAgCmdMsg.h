// The aggregate command message: the whole data of one send-message
// protocol with request code 64. All integers are 32-bit in the sender's
// byte order: op, numTargets, numTargets entries of {handle, numSupporters},
// then the supporter handles of target 0, of target 1, and so on.
//
// A receiver checks the counts against the length (in the sender's order)
// before it swaps or reads anything else: RMAgCheckCmd, then
// RMAgByteSwapCmd, then RMAgForEachTarget.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qz_cu_ext.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

enum : uint32_t { kRMAgCmdOnline = 1, kRMAgCmdOffline = 2, kRMAgCmdOfflineFailed = 3, kRMAgCmdReset = 4 };

struct CmdMsgTarget {
  qz_resource_handle_t targetRH;
  uint32_t numSupporters;
};

struct CmdMsg {
  uint32_t op;  // never 0
  uint32_t numTargets;
  CmdMsgTarget targets[1];
};

static_assert(sizeof(qz_resource_handle_t) == 20);
static_assert(sizeof(CmdMsgTarget) == 24 && offsetof(CmdMsgTarget, numSupporters) == 20);
static_assert(offsetof(CmdMsg, numTargets) == 4 && offsetof(CmdMsg, targets) == 8);

constexpr uint32_t kRMAgCmdFixed = 8;

// The bytes of a command: 8 + 24 per target + 20 per supporter.
QZ_RMFG_EXPORT uint64_t RMAgCmdSize(uint32_t numTargets, uint64_t numSupporters);

// Builds a command in host order into a new malloc'd block (the caller
// frees it) and sets *pLength. counts[i] entries of supporters belong to
// target i (counts null: none); null supporter entries are left out.
// RMOperError "malloc" on allocation failure or a size past 32 bits.
QZ_RMFG_EXPORT CmdMsg* RMAgBuildCmd(uint32_t op, uint32_t numTargets, const qz_resource_handle_t* const* targets,
                                    const uint32_t* counts, const qz_resource_handle_t* const* supporters,
                                    uint32_t* pLength);

// True when the sender's counts fit in length bytes: 8 + 24 per target +
// 20 per supporter of all targets at most length.
QZ_RMFG_EXPORT bool RMAgCheckCmd(const void* pCmd, uint32_t length);
// Swaps a command of length bytes to host order in place. False (nothing
// changed) when its counts do not fit; op 0 is left as it is.
QZ_RMFG_EXPORT bool RMAgByteSwapCmd(void* pCmd, uint32_t length);
// Swaps one handle: each 16-bit half of the header, each word of the id.
QZ_RMFG_EXPORT void RMAgSwapRH(void* pRH);

// Calls fn(token, index, target entry, its supporters, their count) for each
// target of a native command; false when the counts do not fit.
using RMAgTargetFn = void (*)(void* token, uint32_t index, const CmdMsgTarget* target,
                              const qz_resource_handle_t* supporters, uint32_t count);
QZ_RMFG_EXPORT bool RMAgForEachTarget(const void* pCmd, uint32_t length, RMAgTargetFn fn, void* token);

}  // namespace RMF_NS
