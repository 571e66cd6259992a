// tovapolicy: the policy loader launcher. It sets up the publisher trace,
// the first-failure environment and the recovery daemon's catalog, takes the
// addresses of the three native function tables as option texts, composes
// the Java virtual machine's options, loads the machine's library from the
// configured Java home and calls a static method of the main class.
//
// Paths follow a platform row: the Windows row (the Interix root below
// WINDIR, "\" and ";", "\bin\classic\jvm.dll") or the Linux row ("/", ":",
// "lib/server/libjvm.so"). The program is built with the row of its target.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace tovapolicy {

struct Platform {
  const char* name;
  char separator;               // between path components
  const char* pathListSeparator;  // between entries of a path list
  const char* jvmLibrary;       // the machine's library below the Java home
  const char* defaultJavaHome;  // when the configuration has no java-home
  const char* rootBelowWindir;  // the Interix root's part after WINDIR
  const char* rootWithoutWindir;  // the Interix root when WINDIR is not set
};

extern const Platform kWindows;
extern const Platform kLinux;
// The row this program is built with.
const Platform& hostPlatform();

constexpr const char* kPolicyMainClass = "com/vantor/tova/policy/XMLPolicyLoadController";
constexpr const char* kPublisherConf = "/etc/opt/Vantor/tovr/tova/cfg/WyxPublisher.conf";
constexpr const char* kTraceFileName = "tovapolicywin.trace";
constexpr int kTableOptionSize = 64;
constexpr int kOptionCount = 14;

// The Interix root for a WINDIR value (null: not set).
std::string interixRoot(const Platform& p, const char* windir);
// The machine's library below a Java home.
std::string jvmLibraryPath(const Platform& p, const std::string& javaHome);

// The texts the launcher traces and hands to the machine.
struct Options {
  std::string jvmPath;
  std::string libraryPath;
  std::string classPath;
  std::string loginConfig;
  std::string adapterConfig;
  std::string adapterSsl;
  std::string propertyDir;
  std::string propertyFile;
  std::string schemaDir;
  std::string suaPath;
  // The 14 options in the machine's order.
  std::vector<std::string> all;
};

// Composes every option in full; tables are the three "-D<name>=<address>"
// texts (client, utilities, codec).
Options composeOptions(const Platform& p, const std::string& root, const std::string& javaHome,
                       const std::string& mainClass, const std::string& mcTable, const std::string& cuTable,
                       const std::string& qelTable);

// What startJVM reaches outside itself; tests put their own in.
struct Services {
  char* (*cuTableOption)(const char* name, char* buffer);
  char* (*mcTableOption)(const char* name, char* buffer);
  char* (*qelTableOption)(const char* name, char* buffer, const char* (*getEvent)(void));
  void* (*loadFunction)(const char* library, const char* name);
  const char* configFile;
};
const Services& defaultServices();

int startJVM(const char* mainClass, const char* mainMethod, int argc, char** argv);
int startJVMWith(const Services& s, const char* mainClass, const char* mainMethod, int argc, char** argv);
// The program: trace, first-failure environment, catalog, then startJVM.
int policyMain(int argc, char** argv);

}  // namespace tovapolicy

extern "C" {
// The library's export, or null when the library or the export is missing.
void* loadFunction(const char* library, const char* name);
// The codec table's event callback: this process delivers no events.
const char* PublisherThread_getEvent(void);
}
