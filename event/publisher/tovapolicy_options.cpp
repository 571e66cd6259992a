// The launcher's platform rows and the options of the virtual machine.
#include <stdio.h>

#include "tovapolicy.h"

namespace tovapolicy {

// The library path starts with a separator in this row but not in kLinux; jvmLibraryPath copes
// with both.
const Platform kWindows = {"windows", '\\', ";", "\\bin\\classic\\jvm.dll", "C:\\PROGRA~1\\Vantor\\Tova\\jre\\jre",
                           "\\SUA\\", "\\SUA\\"};
const Platform kLinux = {"linux", '/', ":", "lib/server/libjvm.so", "/usr/lib/jvm/default-java", "/SUA/", "/"};

const Platform& hostPlatform() {
#ifdef _WIN32
  return kWindows;
#else
  return kLinux;
#endif
}

namespace {

// The product's relative directories and archives, written with "/".
const char kLibDir[] = "opt/Vantor/tovr/tova/lib";
const char kCodeBase[] = "usr/sbin/kelvo/codebase";
const char kConfDir[] = "etc/opt/Vantor/tovr/tova/cfg";
const char kMcApiJar[] = "rmcapi.jar";
// The order is the order on the class path, where the first archive holding a class wins.
const char* const kJars[] = {"wyxadapter.jar", "wyxmsgs.jar", "wyxmsgs_lang.jar", "wyxsdk.jar", "wyxutils.jar",
                             "wyxplugin.jar", "evd.jar", "log.jar", "vemo.jar", "jqvdr.jar",
                             "morvanecommondir.jar", "tovarmc.jar", "tovafla.jar", "tovamsgs.jar", "tovapolicy.jar",
                             "wyxpolldr.jar", "remoteaccess.jar", "jlanclient.jar", "ssh.jar"};

// A relative path in the row's separators.
std::string rel(const Platform& p, const std::string& path) {
  // One character replaces one character, so the length stays the same; with kLinux the path comes
  // back unchanged.
  std::string out = path;
  for (char& c : out)
    if (c == '/') c = p.separator;
  return out;
}

}  // namespace

// With kWindows, "C:\WINDOWS" gives "C:\WINDOWS\SUA\". The root ends in a separator in both rows,
// and composeOptions relies on it when it appends directories directly.
std::string interixRoot(const Platform& p, const char* windir) {
  if (windir == nullptr) return p.rootWithoutWindir;
  return std::string(windir) + p.rootBelowWindir;
}

// Joins the two with exactly one separator where they meet. With kLinux, "/opt/jre" and
// "/opt/jre/" both give "/opt/jre/lib/server/libjvm.so"; with kWindows the separator leading the
// library path serves, and a trailing one in the home drops it.
std::string jvmLibraryPath(const Platform& p, const std::string& javaHome) {
  std::string lib = p.jvmLibrary;
  bool lead = !lib.empty() && lib[0] == p.separator;
  bool trail = !javaHome.empty() && javaHome.back() == p.separator;
  if (!lead && !trail) return javaHome + p.separator + lib;
  if (lead && trail) return javaHome + lib.substr(1);
  return javaHome + lib;
}

Options composeOptions(const Platform& p, const std::string& root, const std::string& javaHome,
                       const std::string& mainClass, const std::string& mcTable, const std::string& cuTable,
                       const std::string& qelTable) {
  Options o;
  const std::string sep(1, p.separator), list = p.pathListSeparator;
  const std::string libDir = rel(p, kLibDir), codeBase = rel(p, kCodeBase), confDir = rel(p, kConfDir);
  o.jvmPath = jvmLibraryPath(p, javaHome);
  // With kLinux and root "/" the list is /opt/Vantor/tovr/tova/lib, /../system32, /., /common and
  // the bin directory of the Java home, joined by ":".
  o.libraryPath = "-Djava.library.path=" + root + libDir + list + root + ".." + sep + "system32" + list + root + "." +
                  list + root + "common" + list + javaHome + sep + "bin";
  // The code base directory and its own archive come first, ahead of the archives from libDir.
  o.classPath = "-Djava.class.path=" + root + codeBase + list + root + codeBase + sep + kMcApiJar;
  for (const char* jar : kJars) o.classPath += list + root + libDir + sep + jar;
  o.loginConfig = "-Djava.security.auth.login.config=" + root + confDir + sep + "tova.adapter.jaas.properties";
  o.adapterConfig = "-Dcom.vantor.wyx.adapter.configFile=" + root + confDir + sep + "tova.adapter.properties";
  o.adapterSsl = "-Dcom.vantor.wyx.adapter.configSSL=" + root + confDir + sep + "tova.adapter.ssl.properties";
  o.propertyDir = "-Dvemo.propertyFileDir=" + root + confDir;
  // mainClass is a std::string, so this compares the text and not the pointers.
  o.propertyFile = mainClass == kPolicyMainClass ? "-Dvemo.propertyFileName=tovapolicy.vemo.properties"
                                                 : "-Dvemo.propertyFileName=tova.adapter.vemo.properties";
  o.schemaDir = "-Dpolicy.xsd.dir=" + root + libDir;
  o.suaPath = "-Dcom.vantor.tova.suapath=" + root;
  // startJVMWith passes the first kOptionCount of these by index, so a new entry must go together
  // with that count. The table options arrive as complete option strings and are used as they are.
  // -Xint makes the machine interpret all code without compiling it.
  o.all = {o.classPath,    mcTable,        cuTable,       o.libraryPath, qelTable,
           o.loginConfig,  o.adapterConfig, o.adapterSsl, o.propertyDir, o.propertyFile,
           o.schemaDir,    o.suaPath,      "-Xint",       "-Dcom.vantor.tova.ispublisher=true"};
  return o;
}

}  // namespace tovapolicy
