// The launcher's option texts on both platform rows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tovapolicy.h"

namespace {

using namespace tovapolicy;

// An empty part in the middle is kept but one after a final separator is not: "a;;b" gives three
// parts and "a;b;" gives two.
std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, c);) out.push_back(part);
  return out;
}

TEST(TovaPolicyOptionsTest, WindowsRow) {
  std::string root = interixRoot(kWindows, "C:\\WINDOWS");
  EXPECT_EQ(root, "C:\\WINDOWS\\SUA\\");
  std::string home = kWindows.defaultJavaHome;
  // The three table texts differ in letter and number, so a swap of client, utilities and codec
  // would show in the final order, where they belong at indexes 1, 2 and 4.
  Options o = composeOptions(kWindows, root, home, kPolicyMainClass, "-Dm=1", "-Dc=2", "-Dq=3");
  EXPECT_EQ(o.jvmPath, "C:\\PROGRA~1\\Vantor\\Tova\\jre\\jre\\bin\\classic\\jvm.dll");
  // The root already ends in a separator, so the parts follow it directly. The ".." step is kept
  // unresolved and leads from SUA back to system32 below WINDIR; the last entry is the Java home's
  // own bin.
  EXPECT_EQ(o.libraryPath,
            "-Djava.library.path=C:\\WINDOWS\\SUA\\opt\\Vantor\\tovr\\tova\\lib;C:\\WINDOWS\\SUA\\..\\system32;"
            "C:\\WINDOWS\\SUA\\.;C:\\WINDOWS\\SUA\\common;C:\\PROGRA~1\\Vantor\\Tova\\jre\\jre\\bin");
  // sizeof counts the terminating null, so one less is the length of the prefix, and what remains
  // is the bare path list.
  std::vector<std::string> cp = split(o.classPath.substr(sizeof "-Djava.class.path=" - 1), ';');
  ASSERT_EQ(cp.size(), 21u);
  EXPECT_EQ(cp[0], "C:\\WINDOWS\\SUA\\usr\\sbin\\kelvo\\codebase");
  EXPECT_EQ(cp[1].rfind("C:\\WINDOWS\\SUA\\usr\\sbin\\kelvo\\codebase\\", 0), 0u);
  EXPECT_EQ(cp[2], "C:\\WINDOWS\\SUA\\opt\\Vantor\\tovr\\tova\\lib\\wyxadapter.jar");
  EXPECT_EQ(cp[16], "C:\\WINDOWS\\SUA\\opt\\Vantor\\tovr\\tova\\lib\\tovapolicy.jar");
  EXPECT_EQ(cp[20], "C:\\WINDOWS\\SUA\\opt\\Vantor\\tovr\\tova\\lib\\ssh.jar");
  EXPECT_EQ(o.loginConfig,
            "-Djava.security.auth.login.config=C:\\WINDOWS\\SUA\\etc\\opt\\Vantor\\tovr\\tova\\cfg\\tova.adapter.jaas.properties");
  EXPECT_EQ(o.adapterSsl,
            "-Dcom.vantor.wyx.adapter.configSSL=C:\\WINDOWS\\SUA\\etc\\opt\\Vantor\\tovr\\tova\\cfg\\tova.adapter.ssl.properties");
  EXPECT_EQ(o.propertyDir, "-Dvemo.propertyFileDir=C:\\WINDOWS\\SUA\\etc\\opt\\Vantor\\tovr\\tova\\cfg");
  EXPECT_EQ(o.schemaDir, "-Dpolicy.xsd.dir=C:\\WINDOWS\\SUA\\opt\\Vantor\\tovr\\tova\\lib");
  EXPECT_EQ(o.suaPath, "-Dcom.vantor.tova.suapath=C:\\WINDOWS\\SUA\\");
  // The fields are compared in the order in which the machine receives them. jvmPath is absent
  // because it names the library to load and is not an option. Index 9 holds the policy loader's
  // own property file, as the main class is kPolicyMainClass.
  std::vector<std::string> expected = {o.classPath,    "-Dm=1",          "-Dc=2",        o.libraryPath,
                                       "-Dq=3",        o.loginConfig,    o.adapterConfig, o.adapterSsl,
                                       o.propertyDir,  "-Dvemo.propertyFileName=tovapolicy.vemo.properties",
                                       o.schemaDir,    o.suaPath,        "-Xint",        "-Dcom.vantor.tova.ispublisher=true"};
  EXPECT_EQ(o.all, expected);
}

TEST(TovaPolicyOptionsTest, LinuxRow) {
  EXPECT_EQ(interixRoot(kLinux, "/srv/win"), "/srv/win/SUA/");
  // Without WINDIR the Linux root is "/", so the paths composed from it stay absolute.
  EXPECT_EQ(interixRoot(kLinux, nullptr), "/");
  Options o = composeOptions(kLinux, "/r/", "/jdk", "other/Main", "-Dm=1", "-Dc=2", "-Dq=3");
  EXPECT_EQ(o.jvmPath, "/jdk/lib/server/libjvm.so");
  // A Java home with a trailing separator must give the same path as one without, with no doubled
  // slash.
  EXPECT_EQ(jvmLibraryPath(kLinux, "/jdk/"), "/jdk/lib/server/libjvm.so");
  EXPECT_EQ(o.libraryPath, "-Djava.library.path=/r/opt/Vantor/tovr/tova/lib:/r/../system32:/r/.:/r/common:/jdk/bin");
  std::vector<std::string> cp = split(o.classPath.substr(sizeof "-Djava.class.path=" - 1), ':');
  ASSERT_EQ(cp.size(), 21u);
  EXPECT_EQ(cp[0], "/r/usr/sbin/kelvo/codebase");
  EXPECT_EQ(cp[20], "/r/opt/Vantor/tovr/tova/lib/ssh.jar");
  // Another main class gets the adapter's logging properties.
  EXPECT_EQ(o.propertyFile, "-Dvemo.propertyFileName=tova.adapter.vemo.properties");
}

TEST(TovaPolicyOptionsTest, LongRootsAndHomesAreComposedInFull) {
  // The root is 3002 characters long and the home below 5001, so a fixed buffer of a usual path
  // size would cut the texts.
  std::string root = "/" + std::string(3000, 'r') + "/";
  std::string home = "/" + std::string(5000, 'h');
  Options o = composeOptions(kLinux, root, home, kPolicyMainClass, "-Dm=1", "-Dc=2", "-Dq=3");
  EXPECT_EQ(o.jvmPath, home + "/lib/server/libjvm.so");
  // The 4 is the length of "/bin": the last home.size() + 4 characters must be the complete final
  // entry, which shows that the end of the text was not lost.
  EXPECT_EQ(o.libraryPath.substr(o.libraryPath.size() - home.size() - 4), home + "/bin");
  EXPECT_EQ(split(o.classPath, ':').size(), 21u);
  EXPECT_EQ(o.suaPath, "-Dcom.vantor.tova.suapath=" + root);
}

}  // namespace
