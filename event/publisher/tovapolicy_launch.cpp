// startJVM: the table options, the virtual machine's options, its creation
// through the library of the configured Java home, and the call of the main
// class's static method.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "PubModule.h"
#include "decoder/qel_apitb.h"
#include "publisher_trace.h"
#include "qz_cu_api.h"
#include "qz_mc.h"
#include "tovapolicy.h"
#include "win32.h"

extern "C" {

// The library is not unloaded again, so the returned address stays usable for the rest of the
// process. Null covers both a library that cannot be loaded and a name it does not have.
void* loadFunction(const char* library, const char* name) {
  HMODULE lib = LoadLibraryA(library);
  if (lib == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(lib, name));
}

// startJVMWith hands this to qelTableOption as its event source; it has no event to give and
// answers null.
const char* PublisherThread_getEvent(void) { return nullptr; }

}  // extern "C"

namespace tovapolicy {

namespace {

void trace(const std::string& text) { publisher_trace(text.c_str()); }

typedef jint (*CreateJavaVM)(JavaVM**, void**, void*);

}  // namespace

// Built on the first call and shared from then on. The values are positional and must follow the
// order of the fields of Services.
const Services& defaultServices() {
  static const Services s = {getCUFunctionTablePtrOption, getMCFunctionTablePtrOption, getQELFunctionTablePtrOption,
                             loadFunction, kPublisherConf};
  return s;
}

int startJVM(const char* mainClass, const char* mainMethod, int argc, char** argv) {
  return startJVMWith(defaultServices(), mainClass, mainMethod, argc, argv);
}

// Returns 1 when a step fails, the machine's own code when its creation fails, the result of
// main_int, or 0 after a main that throws nothing. The outside calls made through s can be
// replaced by passing another Services.
int startJVMWith(const Services& s, const char* mainClass, const char* mainMethod, int argc, char** argv) {
  trace("startJVM(start)");
  char cu[kTableOptionSize], mc[kTableOptionSize], qel[kTableOptionSize];
  if (s.cuTableOption("com.vantor.kelvo.cuapi.ptr", cu) == nullptr) {
    trace("Failed get cu RMCAPI global function table ptr as string - exit\n");
    return 1;
  }
  if (s.mcTableOption("com.vantor.kelvo.mcapi.ptr", mc) == nullptr) {
    trace("Failed get mc RMCAPI global function table ptr as string - exit\n");
    return 1;
  }
  if (s.qelTableOption("com.vantor.tova.qelapi.ptr", qel, PublisherThread_getEvent) == nullptr) {
    trace("Failed get QELAPI global function table ptr as string - exit\n");
    return 1;
  }
  const Platform& p = hostPlatform();
  std::string root = interixRoot(p, getenv("WINDIR"));
  trace("WINDIR\\SUA\\: " + root);
  // The text stays allocated for the life of the process.
  static std::unique_ptr<char[]> s_javaHome;
  // s_javaHome owns the text that was read, and a second call frees the text of the first.
  // javaHome below takes its own copy.
  s_javaHome.reset(PubModule::readFileParam(s.configFile, "java-home"));
  const char* home = s_javaHome.get();
  std::string javaHome;
  if (home == nullptr) {
    javaHome = p.defaultJavaHome;
    trace("SEVERE: JAVA-HOME not read from WyxPublisher.conf");
  } else {
    javaHome = home;
    trace(std::string("Read JAVA-HOME: ") + home);
  }
  // The mc table comes before the cu table here, the reverse of the order in which they were
  // fetched. Both are plain text, so a swap would compile unnoticed.
  Options o = composeOptions(p, root, javaHome, mainClass, mc, cu, qel);
  trace("java.library.path: " + o.libraryPath);
  trace(std::string("Java main class : ") + mainClass);
  trace("classpath       : " + o.classPath);
  trace("JVM path        : " + o.jvmPath);
  trace("Interix root    : " + root);
  trace("java_security_auth_login_config : " + o.loginConfig);
  trace("com_vantor_wyx_adapter_configFile : " + o.adapterConfig);
  trace("com_vantor_wyx_adapter_configSSL : " + o.adapterSsl);
  trace("vemo_propertyFileDir : " + o.propertyDir);
  trace("vemo_propertyFileName : " + o.propertyFile);
  trace("policy_xsd_dir : " + o.schemaDir);
  trace("suaPath : " + o.suaPath);

  JavaVMOption options[16] = {};
  // Each optionString points into the strings of o.all, so o must stay alive and unchanged until
  // create has returned. The 14 strings listed by composeOptions fit the 16 slots.
  for (int i = 0; i < kOptionCount; ++i) options[i].optionString = o.all[static_cast<size_t>(i)].data();
  JavaVMInitArgs args{};
  args.version = 0x10004;
  args.nOptions = kOptionCount;
  args.options = options;
  // An option the machine does not know makes the creation fail instead of being skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  // The machine's library is found at run time from the configured home, so the program does not
  // link against it.
  auto create = reinterpret_cast<CreateJavaVM>(s.loadFunction(o.jvmPath.c_str(), "JNI_CreateJavaVM"));
  if (create == nullptr) {
    trace("Cannot find pointer to function JNI_CreateJavaVM - exit");
    return 1;
  }
  trace("Create JVM and JNIEnv");
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jint rc = create(&vm, reinterpret_cast<void**>(&env), &args);
  if (rc != 0) {
    trace("Failed creating JVM - exit");
    return rc;
  }
  trace("Loaded JVM successfully");
  // No Java code is on the stack yet, so the class is looked up through the class path given in
  // the options. JNI wants the name with slashes, not dots.
  jclass cls = env->FindClass(mainClass);
  if (cls == nullptr) {
    trace(std::string("Exit - cannot find Java main class : ") + mainClass);
    if (env->ExceptionCheck()) env->ExceptionClear();
    return 1;
  }
  // isInt selects both the signature here and the kind of call below; the two must agree.
  bool isInt = strcmp(mainMethod, "main_int") == 0;
  jmethodID method = nullptr;
  if (strcmp(mainMethod, "main") == 0) {
    method = env->GetStaticMethodID(cls, "main", "([Ljava/lang/String;)V");
  } else if (isInt) {
    method = env->GetStaticMethodID(cls, "main_int", "([Ljava/lang/String;)I");
  } else {
    // method stays null, so the next check ends the launch with 1.
    trace("Unknown main method - exit");
  }
  if (method == nullptr) {
    trace("Cannot find method main() - exit");
    if (env->ExceptionCheck()) env->ExceptionClear();
    return 1;
  }
  jclass stringClass = env->FindClass("java/lang/String");
  // argv[0], the program's name, is left out: with argc 3, n is 2 and argv[1] and argv[2] land at
  // indexes 0 and 1.
  jsize n = argc > 0 ? argc - 1 : 0;
  jobjectArray jargs = stringClass != nullptr ? env->NewObjectArray(n, stringClass, nullptr) : nullptr;
  for (jsize i = 1; jargs != nullptr && i <= n; ++i) {
    jstring a = env->NewStringUTF(argv[i]);
    env->SetObjectArrayElement(jargs, i - 1, a);
    // Released in each round, as no return to Java code would drop these references while the loop
    // runs.
    env->DeleteLocalRef(a);
  }
  int result = 0;
  // Java code must not be called while an exception from building the array is pending.
  if (jargs != nullptr && !env->ExceptionCheck()) {
    if (isInt) {
      trace("startJVM() call JVM with main_int");
      result = env->CallStaticIntMethod(cls, method, jargs);
    } else {
      trace("startJVM() call JVM with main");
      env->CallStaticVoidMethod(cls, method, jargs);
    }
  }
  // One of the few JNI calls allowed while an exception is pending, so it may come before the
  // check below.
  if (jargs != nullptr) env->DeleteLocalRef(jargs);
  trace("startJVM(end)");
  // An exception outweighs result: a main_int that throws gives 1. ExceptionDescribe prints the
  // exception and clears it.
  if (env->ExceptionOccurred() != nullptr || jargs == nullptr) {
    env->ExceptionDescribe();
    return 1;
  }
  // The machine is not destroyed: it ends with the process.
  return result;
}

}  // namespace tovapolicy
