// startJVM's order and failures with the outside services replaced: the
// table options, the Java home, the machine's library and its creation.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tovapolicy.h"

namespace {

using namespace tovapolicy;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The fakes record into globals because Services holds plain function pointers, which cannot carry
// state of their own; SetUp clears the three containers before each test.
std::vector<std::string> g_calls;
std::string g_library;
std::vector<std::string> g_options;
// A negative code makes creation fail, so startJVM does not go on to use the machine and
// environment pointers, which fakeCreate leaves unset.
jint g_createResult = -3;

char* goodOption(const char* name, char* buffer) {
  g_calls.push_back(name);
  // The address is 2 to the power of 47, 15 digits long. With a 26-character name such as
  // com.vantor.kelvo.cuapi.ptr the text takes 2 + 26 + 1 + 15 = 44 characters, within
  // kTableOptionSize.
  snprintf(buffer, kTableOptionSize, "-D%s=%li", name, 140737488355328L);
  return buffer;
}
char* failingOption(const char* name, char*) {
  g_calls.push_back(name);
  return nullptr;
}
char* goodQel(const char* name, char* buffer, const char* (*getEvent)(void)) {
  // Calls the callback that startJVM passed in, so a successful codec request also proves that it
  // delivers no event.
  EXPECT_EQ(getEvent(), nullptr);
  return goodOption(name, buffer);
}
char* failingQel(const char* name, char* buffer, const char* (*)(void)) { return failingOption(name, buffer); }

jint fakeCreate(JavaVM**, void**, void* a) {
  auto* args = static_cast<JavaVMInitArgs*>(a);
  // 0x10004 is JNI_VERSION_1_4. With ignoreUnrecognized false, a real machine refuses to start on
  // an option it does not know.
  EXPECT_EQ(args->version, 0x10004);
  EXPECT_EQ(args->ignoreUnrecognized, JNI_FALSE);
  g_options.clear();
  // The texts are copied because the argument block is only certain to be valid during this call.
  for (jint i = 0; i < args->nOptions; ++i) g_options.push_back(args->options[i].optionString);
  return g_createResult;
}
void* fakeLoad(const char* library, const char*) {
  g_library = library;
  return reinterpret_cast<void*>(fakeCreate);
}
void* missingLoad(const char* library, const char*) {
  g_library = library;
  return nullptr;
}

class Launch : public testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_library.clear();
    g_options.clear();
    // Fixes the Interix root at /srv/win/SUA/, whatever WINDIR the test run inherited.
    setenv("WINDIR", "/srv/win", 1);
    char name[] = "/tmp/tovaconfXXXXXX";
    // mkstemp leaves an empty file, so a test that skips writeConf still has a readable
    // configuration, just one without java-home.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    conf = name;
  }
  void TearDown() override { unlink(conf.c_str()); }
  void writeConf(const std::string& text) {
    FILE* f = fopen(conf.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
  }
  int start(const Services& s, const char* method = "main", const char* mainClass = kPolicyMainClass) {
    // startJVMWith reports its steps on standard output; the capture has to be closed before
    // returning so that the next start can open a new one.
    CaptureStdout();
    int rc = startJVMWith(s, mainClass, method, 0, nullptr);
    out = GetCapturedStdout();
    return rc;
  }
  std::string conf, out;
};

TEST_F(Launch, WithoutTheUtilitiesTableNothingElseIsAsked) {
  Services s{failingOption, goodOption, goodQel, fakeLoad, nullptr};
  s.configFile = conf.c_str();
  EXPECT_EQ(start(s), 1);
  // A single recorded call proves that the client and codec tables were not asked for after the
  // first failure.
  EXPECT_EQ(g_calls, std::vector<std::string>{"com.vantor.kelvo.cuapi.ptr"});
  EXPECT_TRUE(g_library.empty());  // no virtual machine
  EXPECT_NE(out.find("Failed get cu RMCAPI global function table ptr as string - exit"), std::string::npos);
  // Now the first two tables succeed and the codec table fails, which must also end the launch
  // before any library is loaded.
  s = Services{goodOption, goodOption, failingQel, fakeLoad, conf.c_str()};
  EXPECT_EQ(start(s), 1);
  EXPECT_NE(out.find("Failed get QELAPI global function table ptr as string - exit"), std::string::npos);
  EXPECT_TRUE(g_library.empty());
}

TEST_F(Launch, AMissingJavaHomeFallsBackToTheDefault) {
  // The comment mentions java-home and the other line is an unrelated key; neither may be taken
  // for the setting.
  writeConf("# no java-home here\nother = 1\n");
  Services s{goodOption, goodOption, goodQel, missingLoad, conf.c_str()};
  EXPECT_EQ(start(s), 1);
  EXPECT_EQ(g_library, std::string(kLinux.defaultJavaHome) + "/lib/server/libjvm.so");
  EXPECT_NE(out.find("SEVERE: JAVA-HOME not read from WyxPublisher.conf"), std::string::npos);
  EXPECT_NE(out.find("Cannot find pointer to function JNI_CreateJavaVM - exit"), std::string::npos);
}

TEST_F(Launch, TheCreationCodeIsReturnedAndTheOptionsAreInOrder) {
  writeConf("java-home = /opt/jdk\n");
  Services s{goodOption, goodOption, goodQel, fakeLoad, conf.c_str()};
  g_createResult = -3;
  // The main class differs from kPolicyMainClass, which selects the adapter's property file seen
  // at index 9, and fakeCreate's -3 must come back unchanged.
  EXPECT_EQ(start(s, "main", "other/Main"), -3);
  EXPECT_EQ(g_library, "/opt/jdk/lib/server/libjvm.so");
  EXPECT_NE(out.find("Read JAVA-HOME: /opt/jdk"), std::string::npos);
  EXPECT_NE(out.find("Failed creating JVM - exit"), std::string::npos);
  ASSERT_EQ(g_options.size(), 14u);
  // rfind with position 0 can match only at the start, so a result of 0 means that the option
  // begins with this text.
  EXPECT_EQ(g_options[0].rfind("-Djava.class.path=/srv/win/SUA/usr/sbin/kelvo/codebase:", 0), 0u);
  EXPECT_EQ(g_options[1], "-Dcom.vantor.kelvo.mcapi.ptr=140737488355328");
  EXPECT_EQ(g_options[2], "-Dcom.vantor.kelvo.cuapi.ptr=140737488355328");
  EXPECT_EQ(g_options[3].rfind("-Djava.library.path=/srv/win/SUA/opt/Vantor/tovr/tova/lib:", 0), 0u);
  EXPECT_EQ(g_options[4], "-Dcom.vantor.tova.qelapi.ptr=140737488355328");
  EXPECT_EQ(g_options[9], "-Dvemo.propertyFileName=tova.adapter.vemo.properties");
  EXPECT_EQ(g_options[12], "-Xint");
  // The trace names each step in order.
  size_t a = out.find("startJVM(start)"), b = out.find("WINDIR\\SUA\\: /srv/win/SUA/"),
         c = out.find("JVM path        : /opt/jdk/lib/server/libjvm.so"), d = out.find("Create JVM and JNIEnv");
  // A missing text gives npos, the largest size_t, so a missing a, b or c already breaks one of
  // the comparisons; only d needs a check of its own.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_NE(d, std::string::npos);
}

TEST(LoadFunctionTest, FindsExportsOfLoadableLibraries) {
  // The three lookups cover an export that exists, a loadable library without the export, and a
  // library that cannot be loaded.
  EXPECT_NE(loadFunction("libc.so.6", "strlen"), nullptr);
  EXPECT_EQ(loadFunction("libc.so.6", "JNI_CreateJavaVM"), nullptr);
  EXPECT_EQ(loadFunction("/nonexistent/libjvm.so", "JNI_CreateJavaVM"), nullptr);
  EXPECT_EQ(PublisherThread_getEvent(), nullptr);
}

}  // namespace
