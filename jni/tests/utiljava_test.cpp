// libutiljava in a Java virtual machine: Java reads the thread's cluster
// error, converts handles and identifiers and sets the locale, all through
// the cluster utilities' table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "jvm_fixture.h"
#include "qz_cu_api.h"

namespace {

class UtilBridge : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char option[64];
    ASSERT_NE(getCUFunctionTablePtrOption("com.vantor.kelvo.cuapi.ptr", option), nullptr);
    env = jnitest::jvm({option});
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(run("setup", "()Ljava/lang/String;"), "");
  }
  template <typename... A>
  static std::string run(const char* method, const char* sig, A... args) {
    return jnitest::check(env, "bridgetest/UtilChecks", method, sig, args...);
  }
  static JNIEnv* env;
};
JNIEnv* UtilBridge::env = nullptr;

TEST_F(UtilBridge, Locale) { EXPECT_EQ(run("locale", "()Ljava/lang/String;"), ""); }

TEST_F(UtilBridge, TheThreadsErrorReachesJavaAndTheCopyIsReleased) {
  cu_set_error_1(77, "qvdr-1", nullptr, 0, 0, "disk %1$s failed", "sda");
  long live = cu_test_live_errors();
  const char* sig = "(ILjava/lang/String;Ljava/lang/String;)Ljava/lang/String;";
  jstring qvdr = env->NewStringUTF("qvdr-1"), msg = env->NewStringUTF("disk sda failed");
  EXPECT_EQ(run("errorData", sig, 77, qvdr, msg), "");
  EXPECT_EQ(cu_test_live_errors(), live);
  cu_reset_error_1();
  jstring empty = env->NewStringUTF("");
  EXPECT_EQ(run("errorData", sig, 0, nullptr, empty), "");

  // An error object Java holds is released on its request.
  live = cu_test_live_errors();
  cu_error_t* held = nullptr;
  ASSERT_EQ(cu_get_error_1(&held), CU_OK);
  EXPECT_EQ(cu_test_live_errors(), live + 1);
  EXPECT_EQ(run("freeError", "(J)Ljava/lang/String;", static_cast<jlong>(reinterpret_cast<intptr_t>(held))), "");
  EXPECT_EQ(cu_test_live_errors(), live);
}

TEST_F(UtilBridge, HandlesAndIdentifiers) { EXPECT_EQ(run("handles", "()Ljava/lang/String;"), ""); }

TEST_F(UtilBridge, NativeMemoryIsFreedOnJavasRequest) {
  void* p = malloc(100);
  EXPECT_EQ(run("freePointer", "(J)Ljava/lang/String;", static_cast<jlong>(reinterpret_cast<intptr_t>(p))), "");
}

}  // namespace
