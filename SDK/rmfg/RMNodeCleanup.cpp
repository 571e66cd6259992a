// Which rows the removed-node clean-up deletes or changes.
#include "RMNodeCleanup.h"

#include <algorithm>

#include "RMNodeTable.h"

namespace RMF_NS {

// No session notice has reached this object yet, so itsCurrent starts from whether the table is
// registered.
RMNodeTableCleanupNodes::RMNodeTableCleanupNodes(RMNodeTable* pTable, kelvo_rmf::RMSession* pSession)
    : pItsTable(pTable), pItsSession(pSession), itsCurrent(pTable->isRegistered()) {
  pItsSession->regSessionChanges(this);
}

RMNodeTableCleanupNodes::~RMNodeTableCleanupNodes() { pItsSession->unregSessionChanges(this); }

// The lookup gives -1 for an unknown id, so a node with number 0 still counts as held.
bool RMNodeTableCleanupNodes::holdsNodeId(uint64_t nodeId) { return pItsTable->getNodeNumber(nodeId) >= 0; }

// The table registers again and reads itself again in its own notice,
// which ran before this one.
void RMNodeTableCleanupNodes::sessionEstablished(kelvo_rmf::RMSession*) { itsCurrent = pItsTable->isRegistered(); }

void RMNodeTableCleanupNodes::sessionLost(kelvo_rmf::RMSession*) { itsCurrent = false; }

// With id 7 given, a fixed resource on node 7 is deleted and a list of 5 and 7 shrinks to 5.
// pNodes may be null when ids are given.
RMCleanupResult decideNodeCleanup(const uint64_t* pNodeIds, uint32_t count, const std::vector<RMCleanupRow>& rows,
                                  RMCleanupNodes* pNodes, std::vector<RMCleanupAction>* pActions) {
  const bool given = count > 0 && pNodeIds != nullptr;
  if (!given && (pNodes == nullptr || !pNodes->isCurrent())) return RMCleanupResult::deferred;
  auto removed = [&](uint64_t id) {
    if (given) return std::find(pNodeIds, pNodeIds + count, id) != pNodeIds + count;
    return !pNodes->holdsNodeId(id);
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const RMCleanupRow& r = rows[i];
    if (r.fixed && removed(r.nodeId)) {
      pActions->push_back({RMCleanupAction::deleteResource, i, {}});
      // A deleted row gets no list change as well, so a row yields at most one action.
      continue;
    }
    if (!r.hasNodeIds) continue;
    std::vector<uint64_t> kept;
    for (uint64_t id : r.nodeIds)
      if (!removed(id)) kept.push_back(id);
    // Ids are only dropped and keep their order, so a differing size is enough to show a change.
    // The new list may be empty.
    if (kept.size() != r.nodeIds.size()) pActions->push_back({RMCleanupAction::changeNodeIds, i, std::move(kept)});
  }
  return RMCleanupResult::decided;
}

}  // namespace RMF_NS
