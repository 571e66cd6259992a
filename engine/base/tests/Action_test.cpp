/*
 * Checks the values a new Action starts with, that deleting one leaves the objects it points to
 * alive, and that its constructor and destructor can be looked up by name in the built shared
 * library.
 */
#include "base/Action.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

ResBase* someResource() {
  // Only the address matters: being static, it is non-null and the same on every call, so the test
  // can compare it. It is never used as a real ResBase.
  static char object;
  return reinterpret_cast<ResBase*>(&object);
}

TEST(Action, NewRecordHasTheInitialValues) {
  Action a(ACT_SEND_ONLINE, someResource());
  EXPECT_EQ(a.requestedAction, ACT_SEND_ONLINE);
  EXPECT_EQ(a.target, someResource());
  EXPECT_EQ(a.targetHndl.header, 0u);
  for (uint32_t w : a.targetHndl.id) EXPECT_EQ(w, 0u);
  EXPECT_FALSE(a.parm.b);
  EXPECT_EQ(a.parm.l, 0);  // the whole parameter word is clear
  EXPECT_EQ(a.error, 0u);
  EXPECT_EQ(static_cast<int>(a.reject_state), 127);
  EXPECT_TRUE(a.supporters.empty());
  EXPECT_EQ(a.automation_state_length, 7);
  EXPECT_EQ(a.automation_states, nullptr);
  EXPECT_TRUE(a.actConstituent.empty());
  EXPECT_TRUE(a.activeRequest.empty());
}

TEST(Action, DestroyingLeavesWhatItDoesNotOwn) {
  std::unique_ptr<int32_t[]> states(new int32_t[7]{1, 2, 3, 4, 5, 6, 7});
  std::unique_ptr<int> supporter(new int(42));
  auto* a = new Action(ACT_SEND_CLEANUP_RESET, nullptr);
  a->automation_states = states.get();
  a->supporters.push_back(supporter.get());
  // The same pointer goes in twice, so a destructor that deleted the list's entries would free it
  // twice as well as too early.
  a->supporters.push_back(supporter.get());
  a->actConstituent = "node1:constituent-with-a-long-name-beyond-small-strings";
  a->activeRequest = "Online request";
  delete a;
  // Both are still alive (ASan reports a use after free otherwise).
  EXPECT_EQ(states[6], 7);
  EXPECT_EQ(*supporter, 42);
}

// The host reaches the record through libzandu's dynamic symbols.
TEST(Action, ExportedByTheSharedLibrary) {
  void* lib = dlopen(QEL_LIBZANDU_PATH, RTLD_NOW | RTLD_LOCAL);
  // Must stop the test here: with glibc a null handle means the default search scope, and dlsym
  // could then find the symbols outside the library.
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* symbol : {
           "_ZN6ActionC1E7ActTypeP7ResBase",  // Action::Action(ActType, ResBase*)
           "_ZN6ActionD1Ev",                   // Action::~Action()
           "_ZN15QelNotificationC1ElPKcS1_S1_S1_S1_S1_S1_S1_S1_",
           "_ZN15QelNotification4sendEv",
       }) {
    // These are mangled names, which encode the parameter types, so changing a signature makes the
    // lookup fail even if the method keeps its name.
    EXPECT_NE(dlsym(lib, symbol), nullptr) << symbol;
  }
  dlclose(lib);
}

}  // namespace
