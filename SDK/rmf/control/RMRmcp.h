// RMRmcp: the RM control point, one per resource manager process.
//
// It owns the process's RM API instance (rm_init to rm_term), puts the
// framework's stubs into the RM control point method table, owns up to 256
// callback threads that dispatch requests, and keeps the registries of class
// control points, versioned update objects and open cluster registry trees,
// with the node's cluster identity. An RM derives its own control point and
// overrides the virtual operations it needs.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace kelvo_rmf {
class RMTree;  // one registry tree class for every interface version
}

namespace RMF_NS {

class RMRccp;
class RMVerUpd;
class RMRunnable;
class RMDaemon;
class RMBindRCCPResponse;
class RMUnbindRCCPResponse;
struct RMRmcpData;

// One class the RM serves.
struct RMClassList {
  const char* pClassName;
  void (*pDataInit)(const char* pClassName, class RMRmcp* pRmcp);        // may be null
  RMRccp* (*pRccpInit)(const char* pClassName, class RMRmcp* pRmcp);
};

// Constructor flags.
enum : int {
  RMRMCP_NO_CLUSTER_TREE = 1,  // do not open the cluster tree
  RMRMCP_DEFER_RMAPI = 2,      // the RM calls initRMapi itself
};

enum { RMRMCP_MAX_THREADS = 256 };

class QZ_RMF_EXPORT RMRmcp {
 public:
  // Throws RMOperError naming the failed call (routine "RMRmcp::RMRmcp").
  RMRmcp(const char* pRMName, int version, RMClassList* pClassList, uint32_t numClasses,
         int flags);
  // Not virtual: delete through the most derived type. Ends the RM API
  // instance first, then takes the registries' mutex.
  ~RMRmcp();
  RMRmcp(const RMRmcp&) = delete;
  RMRmcp& operator=(const RMRmcp&) = delete;

  // Virtual operations, in slot order; the stubs call them.
  virtual void connectionChanged(rm_conn_changed_t state);
  virtual kelvo_rmf::RMTree* getTree();
  // A class the class list does not cover; the default sets *ppError to
  // the common error 0x10009 and returns null.
  virtual RMRccp* createRCCP(const char* pClassName, cu_error_t** ppError);
  virtual void bindRCCP(RMBindRCCPResponse* pResponse, rm_bind_RCCP_data_t* pData,
                        uint32_t count);
  virtual void unbindRCCP(RMUnbindRCCPResponse* pResponse, RMRccp** ppRccps, uint32_t count);
  virtual void asyncError(rm_async_error_level_t level, int code, cu_error_t* pError);
#if RMF_VERSION >= 2
  virtual void RMCMessageReceived(int32_t a, int32_t b, void* pData, uint32_t length);
#endif

  // The RM API instance.
  void initRMapi();
  void initRMapi(uint32_t flags);
  // Only its ConnectionChanged slot is used; call before initRMapi.
  void setInterface(const rm_RMCP_methods_t* pMethods);
  void start(pthread_t* pThreadId);
  // Starts the server if needed and occupies a thread slot; without an
  // RMRunnable one is created and started. Throws RMTooManyThreads.
  void startCallbackThread(pthread_t* pThreadId, RMRunnable* pRunnable);
  int termRMapi();
  // seconds < 0: wait without limit; 0: one rm_term; n: about n seconds.
  int termRMapiWithTimeout(int seconds);
  int startIdleTimer();
  int stopIdleTimer();

  // The RM API's library slots; results unchanged.
  int dispatchRequests(rm_dispatch_opts_t option);
  int getDescriptor(int* pFd);
  int freeDescriptor(int fd);
  int getResourceClassId(const char* pClassName, uint16_t* pClassId);
  int getResourceClassName(uint16_t classId, char* pBuffer, uint32_t size);
#if RMF_VERSION >= 2
  int sendRMCMessage(int32_t a, int32_t b, void* pData, uint32_t length);
#endif

  // Registries, under the internal mutex (recursive: callbacks may re-enter).
  void addRccp(RMRccp* pRccp);
  void removeRccp(RMRccp* pRccp);
  RMRccp* findRccpById(uint16_t classId);
  RMRccp* findRccpByName(const char* pClassName);
  void enumerateRccps(int (*pCallback)(void* pArg, RMRccp* pRccp, int last), void* pArg);
  void addVerObj(RMVerUpd* pVerObj);
  void removeVerObj(RMVerUpd* pVerObj);
  void delAllVerObj();
  RMVerUpd* findVerObjByClass(const char* pClassName, const char* pClusterName);
  // Opens (or shares) the registry tree of a cluster id or a path. Throws
  // RMOperError for a path past 512 bytes or more than 40 links.
  kelvo_rmf::RMTree* openClusterTree(const char* pName);
  void closeClusterTree(kelvo_rmf::RMTree* pTree);
  // The tree path for a name: "/var/qz/<name>" with its symbolic links
  // followed, then "/registry/local_tree"; a name beginning with "/" is
  // taken as it is. Throws RMOperError as openClusterTree does.
  static void resolveClusterTreePath(const char* pName, char* pPath512);

  // Identity and locking.
  const char* getResourceManagerName();
  const char* getClusterId();
  const char* getClusterName();
  int getNodeNumber();
  uint64_t getNodeId();
  void initClusterInfo();
  int lock();
  int trylock();
  int unlock();
  RMDaemon* getRMDaemon();
  void setTree(kelvo_rmf::RMTree* pTree);
  static void makeResourceHandles(uint16_t classId, uint16_t nodeNumber, uint32_t flag,
                                  uint32_t count, qz_resource_handle_t* pHandles);

  // The callback thread in a slot, null when free (for tests and status).
  RMRunnable* getCallbackThread(uint32_t slot);
  // The library token, 0 while no RM API instance exists.
  rm_lib_token_t getLibToken();

 protected:
  void cleanup();

 private:
  void cleanupCallbackThreads();
  RMRmcpData* pItsData;
};

// The process's RM control point: set last in construction, cleared first
// in destruction.
QZ_RMF_EXPORT extern RMRmcp* pRMRmcp;

}  // namespace RMF_NS
