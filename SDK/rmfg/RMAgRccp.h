// RMAgRccp: the class control point of a class whose resources form
// aggregates. An aggregate is a resource whose handle is bound to no node;
// its constituents are fixed resources of the same class, one per node,
// each holding the aggregate's handle. Every node keeps a control point for
// every resource of the class.
//
// The class adds the constituent enumeration behind every aggregate
// operation (enumCons over enumConsParms), the class-wide accounting of
// local critical resources and its reports to the peer domain, the node
// that handles class-level changes (the update group's leader), the
// reactions to peers leaving and joining the group, and the offline and
// reset of an aggregate's local constituents.
//
// Lock order: a resource's internal mutex, then the class's internal mutex.
#pragma once

#include <cstdint>

#include "errors/RMErrors.h"
#include "control/RMRccp.h"
#include "qz_cu_types.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace kelvo_rmf {
struct RMClassDef;
}

namespace RMF_NS {

class RMAgRcp;
class RMAgVerUpd;
class RMRmcpGbl;

// Operational states of the resource monitoring and control daemon.
enum rmc_opstate_t : uint32_t {
  RMC_OPSTATE_UNKNOWN = 0,
  RMC_OPSTATE_ONLINE = 1,
  RMC_OPSTATE_OFFLINE = 2,
  RMC_OPSTATE_FAILED_OFFLINE = 3,
  RMC_OPSTATE_STUCK_ONLINE = 4,
  RMC_OPSTATE_PENDING_ONLINE = 5,
  RMC_OPSTATE_PENDING_OFFLINE = 6,
  RMC_OPSTATE_MIXED = 7,
};

// Codes of the class's reports to the peer domain.
enum : uint32_t { RMAG_CRIT_NONE_ACTIVE = 0, RMAG_CRIT_REQ_START = 1, RMAG_CRIT_ACTIVE = 2 };

// No event state learned for a constituent yet.
constexpr uint8_t RMAG_NO_EVENT_STATE = 0xFF;

// What the aggregate classes ask of their update group (the class's update
// object answers; RMAgVerUpd does).
class QZ_RMFG_EXPORT RMAgGroup {
 public:
  virtual ~RMAgGroup() = default;
  // 1 when the node number is a member of the update group.
  virtual uint32_t agIsMember(uint32_t nodeNumber) = 0;
  virtual bool agIsInHostMembership(int nodeNumber) = 0;
  // The leader's node id, 0 when there is none.
  virtual uint64_t agGroupLeaderNodeId() = 0;
  // Sends an aggregate command and waits for its end: counts[i] (a 32-bit
  // value) supporters belong to target i (counts null: all supporters to
  // the only target); null entries are left out. The error (null: done on
  // every member) is the caller's.
  virtual void agSendCmd(uint32_t op, uint32_t numTargets, qz_value_t* pTargets, qz_value_t* pCounts,
                         qz_value_t* pSupporters, uint32_t numSupporters, cu_error_t** ppError) = 0;
};

struct RcpList {
  uint16_t numRcps;
  uint16_t maxRcps;
  RMAgRcp* pRcps[1];  // maxRcps
};

struct RHList {
  uint16_t numRHs;
  uint16_t maxRHs;
  qz_value_t rhs[1];  // maxRHs; ptr_rsrc_handle points at a constituent's handle
};

struct enumConsParms {
  int op;  // 1..9
  const qz_resource_handle_t* pAggregateRH;
  union {
    struct {
      uint16_t opStateCounts[9];
    } accumState;
    struct {
      uint64_t nodeId;
      RMAgRcp* pResultRcp;
    } findByNodeId;
    struct {
      RcpList* pRcpList;
    } allRcps;
    struct {
      uint64_t nodeId;
      RcpList* pRcpList;
    } allRcpsByNodeId;
    struct {
      const qz_resource_handle_t* pExcludeRH;
      uint32_t result;
    } checkOnline;
    struct {
      uint32_t numberOfIds;
      uint64_t* pNodeIds;
      RHList* pRHList;
    } matchingRHs;
    struct {
      RMRmcpGbl* pRmcp;
      RMAgGroup* pAgVerUpd;
      uint32_t numRemaining;
    } checkAgDone;
    struct {
      qz_value_t* pSupporters;
      uint32_t numSupporters;
      RMAgRcp* pResultRcp;
    } findBySupporter;
  } u;
};

// Enumeration operations.
enum : int {
  RMAG_ENUM_CLEAR_EVENT_STATE = 1,
  RMAG_ENUM_ACCUM_STATE = 2,
  RMAG_ENUM_FIND_BY_NODE = 3,
  RMAG_ENUM_ALL = 4,
  RMAG_ENUM_CHECK_ONLINE = 5,
  RMAG_ENUM_MATCHING_RHS = 6,
  RMAG_ENUM_CHECK_DONE = 7,
  RMAG_ENUM_FIND_BY_SUPPORTER = 8,
  RMAG_ENUM_ALL_BY_NODE = 9,
};

struct scanResourceParms {
  uint64_t localNodeId;
  int32_t numNodes;
  uint64_t* pNodeIds;
};

struct RMAgRccpData {
  int16_t itsOpStateId;   // dynamic "OpState", -1 when none
  int16_t itsCritRsrcId;  // persistent "ProtectionMode", -1 when none
  uint8_t itsCritRsrcNotified;
  int32_t itsCritRsrcCount;  // never below 0
  int bFirstNotification;
};

class QZ_RMFG_EXPORT RMAgRccp : public RMRccp {
 public:
  // Builds the RMRccp base with the same arguments; with both "OpState"
  // and "ProtectionMode" defined it reports once that no critical resource
  // is active (a failure of that report is ignored).
  RMAgRccp(kelvo_rmf::RMClassDef* pClassDef, RMRmcp* pRmcp, unsigned int flags);
  // The same for a class whose id is known, without the RM API (no tables,
  // no update object, no monitor): for processes that have no RM API
  // session, such as test beds. Registered with pRmcp.
  RMAgRccp(RMRmcp* pRmcp, kelvo_rmf::RMClassDef* pClassDef, uint16_t classId);
  ~RMAgRccp() override;

  int getOpStateId() const { return pItsData->itsOpStateId; }
  int getCritRsrcId() const { return pItsData->itsCritRsrcId; }
  RMAgRccpData* getAgData() { return pItsData; }
  // The class's update group (its update object), or null.
  RMAgGroup* getAgGroup();

  // 1 when a constituent of the aggregate other than pExclude is active.
  int isAnyConsOnline(const qz_resource_handle_t* pAggregate, const qz_resource_handle_t* pExclude);
  // Queue the operation (2, 3) or a reset on every local constituent of the
  // aggregate; errors of single constituents go to the list.
  void offlineAllCons(const qz_resource_handle_t* pAggregate, int op, kelvo_rmf::RMErrorList* pErrors, int wait);
  void resetAllCons(const qz_resource_handle_t* pAggregate, kelvo_rmf::RMErrorList* pErrors, int wait);

  uint64_t getTargetNodeId(RMClassOps op) override;

  // Reactions to members joining and leaving the update group.
  void moveNonLocalResources(int* pNodeNumbers, int count);
  void updNonLocalResourceState(int* pNodeNumbers, int count);

  // Asks the peer domain to start a critical resource: 0 = granted.
  uint32_t reqStartCritRsrc();
  // Accounts one local critical resource's change of state.
  void critRsrcChangedState(rmc_opstate_t oldState, rmc_opstate_t newState);

  // Runs the enumeration of pParms (op and aggregate set) over the class.
  void enumerateCons(enumConsParms* pParms);
  // The enumeration callback (token: enumConsParms*): 1 go on, 0 stop.
  static int enumCons(void* pToken, RMRcp* pRcp, int last);

 private:
  void init(kelvo_rmf::RMClassDef* pClassDef);
  void informCrit(uint32_t code);
  uint64_t* nodeIdsOf(int* pNodeNumbers, int count, const char* routine);
  RMAgRccpData* pItsData;
};

}  // namespace RMF_NS
