// RMNodeTable: the peer nodes as the monitoring daemon knows them, one
// entry per "Vantor.PeerNode" resource (number, 64-bit id, names, quorum
// flag, handle). Loaded with a query at construction, then kept current by
// the events of a registration on the class ("ConfigChanged != 0");
// listeners hear of added, removed and changed nodes. Every attribute value
// of an answer or event is checked for its data type and elements before it
// is read: a resource with one the table cannot read is left out of a load,
// and such an event is ignored, each with error 0x18005 in the trace.
//
// The table lock (recursive) guards the entries and both counts; the event
// handler releases it before calling listeners and hands them only storage
// it owns until the last listener returned. A returned name points into
// the table: it stays valid until that node's names change or the node
// goes; hold lock() around the lookup and its use to keep it longer.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "RMACCallbacks.h"
#include "RMACResponses.h"
#include "RMSession.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMRmcpGbl;

// A node's names: one block holding the count, the pointers, then the
// strings.
struct NodeNameList {
  uint32_t count;
  char** pNames;
};

struct RMNodeTable_s {
  uint32_t nodeNumber;  // (uint32_t)-1: unknown
  NodeNameList* pNodeNames;
  uint64_t nodeId;  // 0: unknown
  qz_resource_handle_t rh;
  uint32_t quorumNode;
};

// Bits of RMNodeTableChange::whatChanged.
enum : uint32_t {
  RMNT_ID_CHANGED = 0x1,
  RMNT_NUMBER_CHANGED = 0x2,
  RMNT_NAMES_CHANGED = 0x4,
  RMNT_QUORUM_REPORTED = 0x8,
  RMNT_STALE = 0x10,  // the event's error number was 0x40004
};

struct RMNodeTableChange {
  uint32_t whatChanged;
  uint32_t reserved;
  uint32_t nodeNamesCount;
  char** ppNodeNames;
  uint32_t oldNodeNamesCount;
  char** ppOldNodeNames;
  uint32_t nodeNumber;
  uint32_t oldNodeNumber;
  uint64_t* pNodeID;
  uint64_t* pOldNodeID;
};

#if RMF_VERSION >= 3
class QZ_RMFG_EXPORT RMNodeTableNotify {
 public:
  virtual void nodesAdded(uint64_t* pNodeIds, uint32_t count) = 0;
  virtual void nodesRemoved(uint64_t* pNodeIds, uint32_t count) = 0;
  virtual void nodesChanged(RMNodeTableChange*, uint32_t) {}
  virtual ~RMNodeTableNotify() = default;
};
#else
// Versions 1 and 2: changes reach only listeners that are RMNodeTableNotify2.
class QZ_RMFG_EXPORT RMNodeTableNotify {
 public:
  virtual void nodesAdded(uint64_t* pNodeIds, uint32_t count) = 0;
  virtual void nodesRemoved(uint64_t* pNodeIds, uint32_t count) = 0;
  virtual ~RMNodeTableNotify() = default;
};
class QZ_RMFG_EXPORT RMNodeTableNotify2 : public RMNodeTableNotify {
 public:
  virtual void nodesChanged(RMNodeTableChange*, uint32_t) {}
};
#endif

struct RMNodeTableData {
  RMRmcpGbl* pItsRmcp;
  pthread_mutex_t itsMutex;
  RMNodeTable_s* pItsNodeTable;
  uint32_t itsNodeCount;
  uint32_t itsMaxNodes;
  uint32_t itsQuorumNodeCount;
  RMNodeTableNotify** pItsNodeNotifyList;
  uint32_t itsNumNodeNotify;
  uint32_t itsMaxNodeNotify;
  mc_registration_id_t itsRegistrationId;
  uint32_t itsFlags;  // 0x1: the event registration is active; 0x2: the session was lost
};

// The load of the table.
class QZ_RMFG_EXPORT RMNodeTableResponse : public RMACQueryResourcesResponseV1 {
 public:
  RMNodeTableResponse(uint32_t* pNodeCount, uint32_t* pNodeCountMax, RMNodeTable_s** ppNodeTable,
                      uint32_t* pQuorumNodeCount, cu_error_t** ppError);
  int processResponse() override;
  uint32_t getErrnum() const { return itsErrnum; }

 private:
  uint32_t* pItsNodeCount;
  uint32_t* pItsNodeCountMax;
  uint32_t* pItsQuorumNodeCount;
  RMNodeTable_s** ppItsNodeTable;
  cu_error_t** ppItsError;
  uint32_t itsErrnum = 0;
};

class QZ_RMFG_EXPORT RMNodeTableRegResponse : public RMACRegistrationResponseV1 {
 public:
  RMNodeTableRegResponse(cu_error_t** ppError, mc_registration_id_t* pId) : ppItsError(ppError), pItsId(pId) {}
  int processResponse() override;

 private:
  cu_error_t** ppItsError;
  mc_registration_id_t* pItsId;
};

class QZ_RMFG_EXPORT RMNodeTableUnregResponse : public RMACUnregEventResponseV1 {
 public:
  explicit RMNodeTableUnregResponse(cu_error_t** ppError) : ppItsError(ppError) {}
  int processResponse() override;

 private:
  cu_error_t** ppItsError;
};

class QZ_RMFG_EXPORT RMNodeTable : public RMACEventCallbackV1, public kelvo_rmf::RMSessionNotify {
 public:
  // Loads the table through the control point's session and registers for
  // its changes. Throws on failure; request codes 11 and 3 and answer
  // numbers 0x40008 and 0x4000D end the process with exit code 1.
  explicit RMNodeTable(RMRmcpGbl* pRmcp);
  ~RMNodeTable() override;

  RMRmcpGbl* getRmcp() { return pItsData->pItsRmcp; }
  void lock() { pthread_mutex_lock(&pItsData->itsMutex); }
  void unlock() { pthread_mutex_unlock(&pItsData->itsMutex); }

  void regNodeTableChanges(RMNodeTableNotify* pNotify);
  void unregNodeTableChanges(RMNodeTableNotify* pNotify);

  void sessionEstablished(kelvo_rmf::RMSession* pSession) override;
  void sessionLost(kelvo_rmf::RMSession* pSession) override;
  void unregister();

  int handleCallback(RMACResponseBaseV1* theResponse) override;

  uint32_t getNumNodes();
  uint32_t getNumQuorumNodes();
  bool isQuorumNode(uint64_t nodeId);
  bool isQuorumNode(int nodeNumber);
  int getNodeNumber(uint64_t nodeId);
  int getNodeNumber(const char* pName);
  uint64_t getNodeId(int nodeNumber);
  uint64_t getNodeId(const char* pName);
  char* getNodeName(int nodeNumber);
  char* getNodeName(uint64_t nodeId);
  int getNodeNumberAtIndex(uint32_t index);
  uint64_t getNodeIdAtIndex(uint32_t index);
  char* getNodeNameAtIndex(uint32_t index);

  // Entries' capacity (for tests and status).
  uint32_t getCapacity();
  bool isRegistered();

 private:
  // Queries the whole table into the record; throws as the constructor.
  void load(kelvo_rmf::RMSession* pSession);
  // One query of the whole table; atStart: the codes that end the process
  // do so.
  void queryTable(kelvo_rmf::RMSession* pSession, RMNodeTable_s** ppTable, uint32_t* pCount, uint32_t* pMax,
                  uint32_t* pQuorum, bool atStart);
  // After the session came back: the table read again, the differences
  // reported to the listeners (removed, added, changed).
  void reloadAfterReconnect(kelvo_rmf::RMSession* pSession);
  void freeEntries();
  RMNodeTableData* pItsData;
};

// A copy of a string array without its null elements; null for null.
// Throws RMOperError naming "malloc".
QZ_RMFG_EXPORT NodeNameList* RMCopyNodeNames(const ct_array_t* pNames);

}  // namespace RMF_NS
