// The host finds the engine library's interface in libzandu.so by plain
// names: every function has C linkage, and the library loads with every
// symbol resolved.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "temp_dir.h"

namespace {

// The current directory, the given one while the object lives: the loaded
// library writes its history file there.
class WorkingDirectory {
 public:
  // The initializer list saves the current directory before the body changes it; the other way
  // round, the destructor would "restore" the new path. If the directory cannot be entered,
  // current_path throws, no object comes into being and the process stays where it was.
  explicit WorkingDirectory(const std::string& path) : iv_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  // A destructor is noexcept by default, so a throw from here would end the whole test process.
  // The error_code overload lets a failed restore pass silently.
  ~WorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(iv_previous, ec);
  }
  // A copy would change the directory back when it dies, even while the first object is still in
  // use.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path iv_previous;
};

TEST(ExportsTest, EveryInterfaceFunctionIsFoundByItsPlainName) {
  // RTLD_NOW resolves the library's symbols during the load, so an undefined function makes dlopen
  // return null here instead of failing at its first call. RTLD_LOCAL keeps the names out of the
  // global scope.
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
    // A function with C++ linkage would be exported under a mangled name, and the plain name would
    // give null. EXPECT lets the loop go on, so one run reports every name that is not found.
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  dlclose(lib);
}

// The whole life of an engine object through the loaded library alone.
TEST(ExportsTest, TheLoadedLibraryRunsAnEngine) {
  qel::testsupport::TempDir dir("qelexports");
  // Declared after dir and so destroyed before it: the process has left the directory by the time
  // dir goes away.
  WorkingDirectory cwd(dir.path);
  void* lib = dlopen(QEL_LIBZANDU_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // The casts below are unchecked, so these hand-written types must agree with the exported
  // signatures.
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
  // The engine's code lives in the library, so the engine must go before dlclose may unmap it.
  pDelete(e);
  dlclose(lib);
}

}  // namespace
