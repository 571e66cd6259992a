// The private record of RMRmcp and its registry entries.
#pragma once

#include <pthread.h>

#include "control/RMRmcp.h"

namespace RMF_NS {

struct RccpList {
  RccpList* pNext;
  RMRccp* pRccp;
};

struct VerObjList {
  VerObjList* pNext;
  RMVerUpd* pVerObj;
};

struct TreeList {
  TreeList* pNext;
  kelvo_rmf::RMTree* pTree;
  uint32_t useCount;
  qz_resource_handle_t rh;  // not used by the framework
};

struct RMRmcpData {
  rm_lib_token_t itsLibToken;
  int itsRMapiServerStarted;
  rm_RMCP_methods_t itsRmcpMethods;   // the library's defaults
  rm_RMCP_methods_t itsStubOverrides; // only ConnectionChanged is used
  pthread_mutex_t itsGblMutex;
  pthread_mutex_t itsIntMutex;
  char* pItsName;
  int itsVersion;
  RccpList* pItsFirstRccp;
  VerObjList* pItsFirstVerObj;
  TreeList* pItsTrees;
  kelvo_rmf::RMTree* pItsTree;
  RMClassList* pItsClassList;
  uint32_t itsNumClasses;
  cu_cluster_info_t itsClusterInfo;
  uint64_t itsNodeId;
  RMRunnable* pItsRunnables[RMRMCP_MAX_THREADS];
};

// Deletes every registered tree, whatever its use count, and frees the
// entries.
void closeAllTrees(RMRmcpData* d);

}  // namespace RMF_NS
