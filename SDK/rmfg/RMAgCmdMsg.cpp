/*
 * Builds, checks, byte-swaps and walks a command block: a fixed head, an array of target entries
 * and one packed run of supporter handles. The block does not store where a target's handles
 * start; that follows from the counts of the targets before it, so the counts are measured against
 * the length before any handle is reached. A received block must be in host order before it is
 * walked, because the walk reads its counts natively.
 */
#include "RMAgCmdMsg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "errors/RMExceptions.h"
#include "RMvuMessages.h"
#include "byte_order.h"

namespace RMF_NS {

namespace {

constexpr uint32_t kTarget = sizeof(CmdMsgTarget);
constexpr uint32_t kHandle = sizeof(qz_resource_handle_t);

using plat::load32;
using plat::swapAt32;

// Whether the sender's order differs from the host's: a small op sits in
// the first byte on a little-endian sender.
bool foreign(const char* p) {
  // An op of 1 arrives as bytes 1 0 0 0 from a little-endian sender and 0 0 0 1 from a big-endian
  // one. The test holds for ops 1 to 255.
  const bool senderLittle = p[0] != 0;
  return senderLittle == RMvuHostIsBigEndian();
}

// The number of supporters of all targets, or -1 when the counts do not
// fit in length bytes.
int64_t supporters(const char* p, uint32_t length, bool swap) {
  if (length < kRMAgCmdFixed) return -1;
  const uint32_t nt = load32(p + 4, swap);
  uint64_t size = kRMAgCmdFixed + uint64_t(kTarget) * nt;
  if (size > length) return -1;
  uint64_t total = 0;
  for (uint32_t i = 0; i < nt; ++i) {
    total += load32(p + kRMAgCmdFixed + uint64_t(kTarget) * i + 20, swap);
    // Testing in every round, in 64 bits, keeps the sum from overflowing. Two targets with counts
    // 2 and 1 need 8 + 48 + 60 = 116 bytes.
    if (size + total * kHandle > length) return -1;
  }
  return int64_t(total);
}

}  // namespace

uint64_t RMAgCmdSize(uint32_t numTargets, uint64_t numSupporters) {
  return kRMAgCmdFixed + uint64_t(kTarget) * numTargets + uint64_t(kHandle) * numSupporters;
}

CmdMsg* RMAgBuildCmd(uint32_t op, uint32_t numTargets, const qz_resource_handle_t* const* targets,
                     const uint32_t* counts, const qz_resource_handle_t* const* supporters,
                     uint32_t* pLength) {
  uint64_t given = 0;
  if (counts != nullptr)
    for (uint32_t i = 0; i < numTargets; ++i) given += counts[i];
  uint64_t present = 0;
  // Null entries are discounted before sizing: 2 targets with 3 entries, one of them null, take 8
  // + 48 + 40 = 96 bytes.
  for (uint64_t k = 0; k < given; ++k)
    if (supporters[k] != nullptr) ++present;
  const uint64_t size = RMAgCmdSize(numTargets, present);
  if (size > UINT32_MAX) throw kelvo_rmf::RMOperError("RMAgVerUpd::sendCmd", __LINE__, __FILE__, "malloc", ENOMEM);
  auto* cmd = static_cast<CmdMsg*>(malloc(size_t(size)));
  if (cmd == nullptr) throw kelvo_rmf::RMOperError("RMAgVerUpd::sendCmd", __LINE__, __FILE__, "malloc", errno);
  cmd->op = op;
  cmd->numTargets = numTargets;
  auto* out = reinterpret_cast<qz_resource_handle_t*>(reinterpret_cast<char*>(cmd) + kRMAgCmdFixed +
                                                       size_t(kTarget) * numTargets);
  uint64_t k = 0;
  for (uint32_t i = 0; i < numTargets; ++i) {
    CmdMsgTarget& t = cmd->targets[i];
    memcpy(&t.targetRH, targets[i], kHandle);
    t.numSupporters = 0;
    const uint32_t n = counts != nullptr ? counts[i] : 0;
    // k also steps over null entries while out moves only on a copy, so the next target still
    // starts at its own entries.
    for (uint32_t j = 0; j < n; ++j, ++k) {
      if (supporters[k] == nullptr) continue;
      memcpy(out++, supporters[k], kHandle);
      ++t.numSupporters;
    }
  }
  *pLength = uint32_t(size);
  return cmd;
}

bool RMAgCheckCmd(const void* pCmd, uint32_t length) {
  if (pCmd == nullptr || length < kRMAgCmdFixed) return false;
  const char* p = static_cast<const char*>(pCmd);
  return supporters(p, length, foreign(p)) >= 0;
}

void RMAgSwapRH(void* pRH) {
  char* p = static_cast<char*>(pRH);
  plat::swapAt16(p);
  plat::swapAt16(p + 2);
  for (int w = 0; w < 4; ++w) swapAt32(p + 4 + 4 * w);
}

bool RMAgByteSwapCmd(void* pCmd, uint32_t length) {
  if (pCmd == nullptr || length < kRMAgCmdFixed) return false;
  char* p = static_cast<char*>(pCmd);
  // Zero reads the same in both orders, so the sender's order cannot be told; the counts are not
  // checked on this path.
  if (load32(p, false) == 0) return true;
  if (!foreign(p)) return RMAgCheckCmd(pCmd, length);
  const int64_t total = supporters(p, length, true);
  if (total < 0) return false;
  // Read before the swaps below, which change this word in place.
  const uint32_t nt = load32(p + 4, true);
  swapAt32(p);
  swapAt32(p + 4);
  for (uint32_t i = 0; i < nt; ++i) {
    char* t = p + kRMAgCmdFixed + size_t(kTarget) * i;
    RMAgSwapRH(t);
    swapAt32(t + 20);
  }
  char* h = p + kRMAgCmdFixed + size_t(kTarget) * nt;
  for (int64_t k = 0; k < total; ++k) RMAgSwapRH(h + kHandle * k);
  return true;
}

bool RMAgForEachTarget(const void* pCmd, uint32_t length, RMAgTargetFn fn, void* token) {
  if (pCmd == nullptr || length < kRMAgCmdFixed) return false;
  const char* p = static_cast<const char*>(pCmd);
  if (supporters(p, length, false) < 0) return false;
  const auto* cmd = static_cast<const CmdMsg*>(pCmd);
  const auto* h = reinterpret_cast<const qz_resource_handle_t*>(p + kRMAgCmdFixed + size_t(kTarget) * cmd->numTargets);
  for (uint32_t i = 0; i < cmd->numTargets; ++i) {
    const CmdMsgTarget* t = &cmd->targets[i];
    fn(token, i, t, h, t->numSupporters);
    // Counts of 2, 0 and 1 give the targets handles starting at index 0, 2 and 2.
    h += t->numSupporters;
  }
  return true;
}

}  // namespace RMF_NS
