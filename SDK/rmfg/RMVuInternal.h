// Helpers shared by the update group's protocol sources.
#pragma once

#include <cstdint>

#include "CException.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "runtime/RMTime.h"
#include "RMVerUpdGbl.h"

namespace RMF_NS {

using namespace kelvo_rmf;
using kelvo_base::CErrorException;

namespace rmvu {

// Catalog numbers of the framework messages used here.
constexpr uint32_t kMsgInternal = 45;  // 2645-044
constexpr uint32_t kMsgNoQuorum = 70;  // 2645-069
// The error that tags every node's error with the node.
constexpr uint32_t kErrNodeTagged = 0x18027;
constexpr uint32_t kNoInitiator = 0xFFFFFFFFu;

// The native message and state values of a proposal (each null when absent
// or malformed).
struct Decoded {
  RMvuMsgHdr* msg = nullptr;
  RMvuGrpState* cur = nullptr;
  RMvuGrpState* prop = nullptr;
};
Decoded decode(const ha_gs_proposal_t* p);

// The node id of a node number (this node's own id for its own number);
// 0 when unknown.
uint64_t lookupId(RMVerUpdGbl* g, int nodeNumber);
// The locale of a message, null for none.
const char* localeOf(const RMvuMsgHdr* pMsg);
// The node number of a provider.
inline int nodeOf(const ha_gs_provider_t& p) { return p._gs_provider_info._gs_node_number; }
// Inside a catch block: the caught exception as an error tagged with this
// node's name (or number), rendered in the locale (null: none).
cu_error_t* taggedCurrentError(RMVerUpdGbl* g, const char* locale);
// In error accumulation: records the provider of an error message and says
// whether its error is new in the running protocol. Every node sends its
// error message once; a transport that shows the last message again in a
// later phase does not make it new.
bool firstErrorRound(RMVerGblData& d, const RMvuMsgHdr* pMsg);
inline uint32_t countOf(const ha_gs_membership_t* m) { return m != nullptr ? m->gs_count : 0; }

}  // namespace rmvu
}  // namespace RMF_NS
