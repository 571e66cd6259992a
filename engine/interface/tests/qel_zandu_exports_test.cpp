// The host finds the engine library's interface in libzandu.so by plain
// names: every function has C linkage, and the library loads with every
// symbol resolved.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(ExportsTest, EveryInterfaceFunctionIsFoundByItsPlainName) {
  void* lib = dlopen(QEL_LIBZANDU_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {
           "new_Qel_ZANDU", "delete_Qel_ZANDU", "QELinsExecuteWorkitem", "QELinsStartWorkitem",
           "QELinsEndWorkitem", "QELgetAgentQueue", "QELinsSetClusterName", "QELinsUpdateConfiguration",
           "QELinsCompleteConfiguration", "QELinsCreateResource", "QELinsDeleteResource", "QELinsCreateGroup",
           "QELinsAddGroupMember", "QELinsAddRelationship", "QELinsRemoveRelationship", "QELinsLinkToAgent",
           "QELinsLinkToTrigger", "QELinsClearResourceSelection", "QELinsAddByName", "QELinsRemoveByName",
           "QELinsAddByRelationship", "QELinsFilterByVariableValues", "QELinsClearAgentSelection",
           "QELinsSelectAgent", "QELdefineSoftwareAgent", "QELinsAddRequest", "QELinsRemoveRequest",
           "QELinsEvaluate", "new_Qel_Lock", "delete_Qel_Lock", "QelLockObtain", "QelLockRelease",
           "AgentQueueHasMoreOrders", "AgentQueueDequeue", "delete_AgentOrder", "delete_AgentQueue", "getOrderId",
           "getOrderRole", "getOrderName", "find_inAgentOrder", "QELsetGroupPolicy", "QELsetGroupMemberPolicy",
           "QELsimulationInitLoad", "QELsimulationLoad", "QELsimulationRestore",
           "QELsimulationPersistencyCompletion", "QELsimulationRecordSnapshot", "QELsetCodeLevel", "QELsetTraceLevel",
           "QELnewBinderImplementation", "QELbinderSolveSeconds", "QELgetLastBinderResults", "QELgetLastBinderLog", "QELresetLoopProtection",
           "QELsetSuspendResetLoopProtection", "QELsaveBindLoopProtectionData", "QELrestoreBindLoopProtectionData",
           "QELforEachGlobalHistoryMsg", "QELforEachSelectedResource", "QELgetConfigPointerValue",
           "QELRequestGetType", "QELRequestGetSource", "QELRequestGetOrderId", "QELRequestGetPriority",
           "QELRequestIsLocked", "QELVoteGetType", "QELVoteGetSource", "QELVoteGetOwnerResource", "QELVoteGetOrderId",
           "QELVoteGetPriority", "QELVoteIsWinning", "QELfindResource", "QelResourceGetName", "QELResourceSetVar",
           "QELResourceSetVarInt", "QELResourceGetVarInt", "QELResourceGetVarStr", "QELResourceRecordVariableHistory",
           "QELResourceForEachRelationshipPartner", "QELResourceForEachVariable", "QELforEachRequest",
           "QELforEachVote", "QELResourceForEachHistoryMsg", "QELforEachResourceHistoryMsg",
       }) {
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  dlclose(lib);
}

// The whole life of an engine object through the loaded library alone.
TEST(ExportsTest, TheLoadedLibraryRunsAnEngine) {
  void* lib = dlopen(QEL_LIBZANDU_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  typedef void* (*New)();
  typedef void (*Delete)(void*);
  typedef int (*End)(void*, char**, unsigned int*);
  auto pNew = reinterpret_cast<New>(dlsym(lib, "new_Qel_ZANDU"));
  auto pDelete = reinterpret_cast<Delete>(dlsym(lib, "delete_Qel_ZANDU"));
  auto pEnd = reinterpret_cast<End>(dlsym(lib, "QELinsEndWorkitem"));
  ASSERT_TRUE(pNew != nullptr && pDelete != nullptr && pEnd != nullptr);
  void* e = pNew();
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(0, pEnd(e, nullptr, nullptr));
  pDelete(e);
  dlclose(lib);
}

}  // namespace
