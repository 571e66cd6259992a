// The decision of the removed-node clean-up: which resources of a class's
// resource table go, and which "NodeIDs" lists shrink, when nodes left the
// domain. Reading the table and recording the updates is the update
// group's; this holds only what to do with the rows it read.
//
// With the removed ids given, rows are judged by those ids alone. Without
// them, a node counts as removed when the node table does not hold it, and
// that is trusted only when the table was read after the session last came
// back: a table kept across a lost session may lack nodes added meanwhile,
// and deleting their fixed resources would lose configuration. Until then
// the clean-up is deferred and its caller retries (a bounded number of
// times).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RMSession.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

// One row as the clean-up reads it.
struct RMCleanupRow {
  bool fixed = false;    // the resource handle names a fixed resource
  uint64_t nodeId = 0;   // the node of a fixed resource
  bool hasNodeIds = false;
  std::vector<uint64_t> nodeIds;  // "NodeIDs", when the class has it
};

struct RMCleanupAction {
  enum Kind { deleteResource, changeNodeIds } kind;
  size_t row;
  std::vector<uint64_t> nodeIds;  // the shortened list, for changeNodeIds
};

// The node table as the clean-up without ids consults it.
class QZ_RMFG_EXPORT RMCleanupNodes {
 public:
  virtual ~RMCleanupNodes() = default;
  virtual bool holdsNodeId(uint64_t nodeId) = 0;
  // True when the table was read after the session last came back (or the
  // session was never lost since the first read).
  virtual bool isCurrent() = 0;
};

class RMNodeTable;

// RMCleanupNodes over the peer node table. It listens to the session
// after the table does (made after the table), so a returning session
// reaches it once the table has registered again and read itself again;
// it is current from then until the session is next lost.
class QZ_RMFG_EXPORT RMNodeTableCleanupNodes : public RMCleanupNodes, public kelvo_rmf::RMSessionNotify {
 public:
  RMNodeTableCleanupNodes(RMNodeTable* pTable, kelvo_rmf::RMSession* pSession);
  ~RMNodeTableCleanupNodes() override;
  RMNodeTableCleanupNodes(const RMNodeTableCleanupNodes&) = delete;
  RMNodeTableCleanupNodes& operator=(const RMNodeTableCleanupNodes&) = delete;

  bool holdsNodeId(uint64_t nodeId) override;
  bool isCurrent() override { return itsCurrent.load(); }
  void sessionEstablished(kelvo_rmf::RMSession* pSession) override;
  void sessionLost(kelvo_rmf::RMSession* pSession) override;

 private:
  RMNodeTable* pItsTable;
  kelvo_rmf::RMSession* pItsSession;
  std::atomic<bool> itsCurrent;
};

enum class RMCleanupResult { decided, deferred };

// Appends the actions for the rows to *pActions. Ids given (count > 0):
// those nodes are the removed ones. None given: the nodes the table does
// not hold, and deferred with no actions while the table is not current.
QZ_RMFG_EXPORT RMCleanupResult decideNodeCleanup(const uint64_t* pNodeIds, uint32_t count,
                                                 const std::vector<RMCleanupRow>& rows, RMCleanupNodes* pNodes,
                                                 std::vector<RMCleanupAction>* pActions);

}  // namespace RMF_NS
