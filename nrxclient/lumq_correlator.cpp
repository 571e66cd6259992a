/*
 * Runs a Java virtual machine inside the process through JNI and exchanges event text with a Java
 * correlator object. start_jvm must succeed before init_state_correlator, whose record
 * correlate_event reads from the handle's correlator field and delete_state_correlator frees.
 * Events go out through correlate_event and come back through process_native, which rebuilds the
 * handle pointer from its bytes and calls the handle's event manager. g_mutex guards the machine,
 * its library and the path flag, while calls on the correlator object run without it. The handle
 * code gets its entry points from the kOps table, installed during static initialisation.
 */
#include "lumq_correlator.h"

#ifdef _WIN32
#define JNIEXPORT __declspec(dllexport)
#endif
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "lumq_config.h"
#include "lumq_diag.h"
#include "lumq_handle.h"
#include "lumq_util.h"
#include "win32.h"

namespace lumq {
namespace {

constexpr const char* kComp = "ed_sc";
using namespace diag;

constexpr const char* kClass = "com/morvane/lumq/event_delivery/correlator/EDStateCorrelator";
// These JNI descriptors must agree exactly with the Java declarations, or GetStaticMethodID finds
// nothing: "[B" is a byte array, "Z" a boolean, and what follows the bracket is the return type.
constexpr const char* kCreateSig =
    "([BLjava/lang/String;)Lcom/morvane/lumq/event_delivery/correlator/EDStateCorrelator;";
constexpr const char* kCorrelateSig = "(Ljava/lang/Object;Ljava/lang/String;)Z";
constexpr const char* kDeleteSig = "(Ljava/lang/Object;)Ljava/lang/String;";
// The JDK's virtual machine library, and what separates the entries of the
// search path (the ";" that join_path puts in, and the platform's own).
#ifdef _WIN32
constexpr const char* kJvmLibrary = "jvm.dll";
constexpr const char* kJvmPathSeparators = ";";
#else
constexpr const char* kJvmLibrary = "libjvm.so";
constexpr const char* kJvmPathSeparators = ";:";
#endif

struct JvmRecord {
  // Belongs to the thread that created the machine and is valid there only, so the other functions
  // start from vm and ask env_for.
  JNIEnv* env = nullptr;
  JavaVM* vm = nullptr;
  int users = 0;
};

// What one handle needs for its Java calls. The references are global because local ones end with
// the native call or the thread's detachment, while events may arrive later and on other threads.
struct CorrelatorRecord {
  JavaVM* vm = nullptr;
  jclass cls = nullptr;     // global reference
  jobject object = nullptr;  // global reference
  // Null until the first event, when correlate_event looks it up.
  jmethodID correlate = nullptr;
};

// Held for the whole of start_jvm, so two handles starting together cannot both create a machine;
// JNI allows one per process.
std::mutex g_mutex;
JvmRecord* g_jvm = nullptr;
HMODULE g_jvm_lib = nullptr;
bool g_path_set = false;

// The calling thread's environment, attaching the thread when it is new to
// the virtual machine (attached is set then).
JNIEnv* env_for(JavaVM* vm, bool& attached) {
  attached = false;
  JNIEnv* env = nullptr;
  jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
  if (rc == JNI_EDETACHED) {
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return nullptr;
    attached = true;
  } else if (rc != JNI_OK) {
    return nullptr;
  }
  return env;
}

// Gives a block a valid environment and detaches at its end, but only if it attached the thread
// itself. Detaching a thread that was attached before would take the environment away from the
// code further up its stack.
struct EnvScope {
  explicit EnvScope(JavaVM* v) : vm(v), env(env_for(v, attached)) {}
  ~EnvScope() {
    if (attached) vm->DetachCurrentThread();
  }
  JavaVM* vm;
  // Must stay declared before env: members are initialised in declaration order, and env_for
  // writes this flag while env is being set. The other way round, the initialiser would reset it
  // to false and the thread would stay attached.
  bool attached = false;
  JNIEnv* env;
};

// Loads the virtual machine library from the absolute directories of the path.
HMODULE load_jvm(const std::string& path) {
  size_t start = 0;
  std::string last = "not found";
  while (start <= path.size()) {
    // With both separators, "/opt/jdk/lib;/usr/bin:/bin" gives three directories. On Windows a
    // colon belongs to the drive letter and cannot separate entries.
    size_t sep = path.find_first_of(kJvmPathSeparators, start);
    std::string dir = path.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (is_absolute_dir(dir)) {
      std::string file = dir + kDirSeparator + kJvmLibrary;
      // A library that exists but does not load does not end the search; the next directory is
      // tried.
      if (access(file.c_str(), F_OK) == 0)
        if (HMODULE m = LoadLibraryA(file.c_str())) return m;
    }
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return nullptr;
}

jboolean JNICALL process_native(JNIEnv* env, jclass, jbyteArray handle, jstring event);

// Adapts the functions to the return codes of the table: a started machine gives 0 instead of 1,
// and an event that is not accepted gives -1 instead of 0. The length argument is ignored because
// the text is read up to its NUL.
const CorrelatorOps kOps = {
    [](AgentHandle* h) { return start_jvm(h) == 1 ? 0 : 1; },
    [](AgentHandle* h) { return init_state_correlator(h); },
    [](AgentHandle* h, const char* text, int32_t) { return correlate_event(h, text) ? 1 : -1; },
    [](AgentHandle* h, void* rec) { delete_state_correlator(h, rec); },
};

}  // namespace

std::string join_path(const char* prepend, const char* middle, const char* append) {
  std::string out;
  for (const char* part : {prepend, middle, append}) {
    // Null and empty parts add no separator: "a", null and "c" give "a;c".
    if (part == nullptr || *part == '\0') continue;
    if (!out.empty()) out += ";";
    out += part;
  }
  return out;
}

// Works in steps that each remember their success, so a call after a failure resumes at the step
// that failed. Only the first handle's JVMPATH keys take effect, and only the class path keys of
// the handle that gets the machine created.
int start_jvm(AgentHandle* h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  LUMQ_LOG(kComp, kTr1, "Initializing JVM...");
  if (!g_path_set) {
    // Once per process: later handles would add the same parts again.
    std::string path = join_path(h->config.keys.get("PREPEND_JVMPATH"), getenv("PATH"),
                                 h->config.keys.get("APPEND_JVMPATH"));
    LUMQ_LOG(kComp, kTr1, "Setting %s: %s", "PATH", path.c_str());
    LUMQ_LOG(kComp, kTr1, "Setting PATH Environment");
    set_env("PATH", path.c_str());
    g_path_set = true;
  }
  if (g_jvm_lib == nullptr) {
    // Read from the environment again, so a retry after a failed load searches the PATH as it is
    // then.
    const char* p = getenv("PATH");
    g_jvm_lib = load_jvm(p ? p : "");
    if (g_jvm_lib == nullptr) {
      LUMQ_LOG(kComp, kWng, "Unable to load %s", kJvmLibrary);
      fprintf(stderr, "Unable to load %s\n", kJvmLibrary);
      fprintf(stderr, "Error: %d - %s\n", 2, "the library is not in an absolute directory of the path");
      return 0;
    }
  }
  if (g_jvm == nullptr) {
    std::string cp = join_path(h->config.keys.get("PREPEND_CLASSPATH"), getenv("CLASSPATH"),
                               h->config.keys.get("APPEND_CLASSPATH"));
    // The class path separator of this platform.
    for (char& c : cp)
      if (c == ';') c = kPathListSeparator;
    std::string option = "-Djava.class.path=" + cp;
    LUMQ_LOG(kComp, kTr1, "Setting CP PARM  : %s", option.c_str());
    LUMQ_LOG(kComp, kTr1, "Setting JVM Environment");
    using CreateFn = jint (*)(JavaVM**, void**, void*);
    auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(g_jvm_lib, "JNI_CreateJavaVM")));
    if (create == nullptr) {
      LUMQ_LOG(kComp, kWng, "Can't find create Java VM");
      return 0;
    }
    JavaVMOption options[2];
    // Reduces the machine's own use of operating system signals, leaving them to the host process.
    options[0].optionString = const_cast<char*>("-Xrs");
    // Points into the string above, which therefore has to live until the create call returns.
    options[1].optionString = option.data();
    JavaVMInitArgs args{};
    args.version = 0x10002;
    args.nOptions = 2;
    args.options = options;
    // An option the machine does not know makes the creation fail instead of being skipped.
    args.ignoreUnrecognized = JNI_FALSE;
    LUMQ_LOG(kComp, kTr1, "Creating JVM");
    auto* rec = new JvmRecord;
    if (create(&rec->vm, reinterpret_cast<void**>(&rec->env), &args) != JNI_OK) {
      LUMQ_LOG(kComp, kWng, "Can't create Java VM");
      delete rec;
      return 0;
    }
    LUMQ_LOG(kComp, kTr1, "Recording initialized JVM.");
    // Published only after creation succeeded; on failure g_jvm stays null and a later handle can
    // try again.
    g_jvm = rec;
  } else {
    LUMQ_LOG(kComp, kTr1, "JVM already created");
  }
  ++g_jvm->users;
  return 1;
}

// Creates the Java object for the handle and returns a record that the caller owns until
// delete_state_correlator. Every failure returns null, with the pending Java exception cleared
// where one can be left.
void* init_state_correlator(AgentHandle* h) {
  JavaVM* vm;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_jvm == nullptr) {
      LUMQ_LOG(kComp, kWng, "attempt to initialize state_correlator, yet a JVM has not been created");
      return nullptr;
    }
    // Copied out so that the lock is released before Java code runs, which may take long or call
    // back into this process.
    vm = g_jvm->vm;
  }
  EnvScope scope(vm);
  JNIEnv* env = scope.env;
  if (env == nullptr) return nullptr;
  LUMQ_LOG(kComp, kTr1, "FindClass: %s", kClass);
  jclass local = env->FindClass(kClass);
  if (local == nullptr) {
    env->ExceptionClear();
    LUMQ_LOG(kComp, kWng, "Can't locate the %s class to initialize.", kClass);
    return nullptr;
  }
  LUMQ_LOG(kComp, kTr1, "Registering native methods.");
  JNINativeMethod native{const_cast<char*>("processNonCorrelatedEvent"),
                         const_cast<char*>("([BLjava/lang/String;)Z"), reinterpret_cast<void*>(process_native)};
  // A failed registration does not stop the set-up; only the exception is cleared, since further
  // JNI calls must not run with one pending.
  if (env->RegisterNatives(local, &native, 1) != 0) env->ExceptionClear();
  LUMQ_LOG(kComp, kTr1, "Getting create_method: %s", "createStateCorrelator");
  jmethodID create = env->GetStaticMethodID(local, "createStateCorrelator", kCreateSig);
  if (create == nullptr) {
    env->ExceptionClear();
    LUMQ_LOG(kComp, kWng, "Can't locate the %s method.", "createStateCorrelator");
    env->DeleteLocalRef(local);
    return nullptr;
  }
  std::string text;
  const KeyList& keys = h->config.keys;
  // Each pair becomes one line with a leading blank, such as " FilterMode=IN", in the order of the
  // key list; repeated keys are all passed on.
  for (size_t i = 0; i < keys.size(); ++i) text += " " + keys.at(i).first + "=" + keys.at(i).second + "\n";
  LUMQ_LOG(kComp, kTr1, "porting arguments");
  jstring config = env->NewStringUTF(text.c_str());
  // The whole address of the handle, in the machine's byte order.
  jbyteArray array = env->NewByteArray(sizeof h);
  // process_native turns these bytes back into the pointer, so the handle must stay at this
  // address for as long as the Java object can call back.
  env->SetByteArrayRegion(array, 0, sizeof h, reinterpret_cast<const jbyte*>(&h));
  LUMQ_LOG(kComp, kTr1, "Calling create_method: %s", "createStateCorrelator");
  jobject object = env->CallStaticObjectMethod(local, create, array, config);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    object = nullptr;
  }
  env->DeleteLocalRef(config);
  env->DeleteLocalRef(array);
  if (object == nullptr) {
    LUMQ_LOG(kComp, kWng, "Can't create state correlator.");
    env->DeleteLocalRef(local);
    return nullptr;
  }
  auto* rec = new CorrelatorRecord;
  rec->vm = vm;
  rec->cls = static_cast<jclass>(env->NewGlobalRef(local));
  rec->object = env->NewGlobalRef(object);
  env->DeleteLocalRef(object);
  env->DeleteLocalRef(local);
  return rec;
}

// Returns 1 only when Java answered true; a missing record, a failed lookup and a thrown exception
// all give 0, just like the answer false.
int correlate_event(AgentHandle* h, const char* text) {
  auto* rec = static_cast<CorrelatorRecord*>(h->correlator);
  if (rec == nullptr || rec->cls == nullptr) {
    LUMQ_LOG(kComp, kWng, "attempt to correlate_event, but state correlator was not initialized");
    return 0;
  }
  EnvScope scope(rec->vm);
  JNIEnv* env = scope.env;
  if (env == nullptr) return 0;
  if (rec->correlate == nullptr) {
    LUMQ_LOG(kComp, kTr1, "Getting correlate_method: %s", "correlateCEvent");
    // The method ID stays valid while the class is loaded, which the global reference in rec->cls
    // ensures.
    rec->correlate = env->GetStaticMethodID(rec->cls, "correlateCEvent", kCorrelateSig);
    if (rec->correlate == nullptr) {
      env->ExceptionClear();
      LUMQ_LOG(kComp, kTr1, "Can't locate the correlateCEvent method.");
      return 0;
    }
  }
  jstring event = env->NewStringUTF(text);
  LUMQ_LOG(kComp, kTr1, "Calling correlate_method: %s", "correlateCEvent");
  jboolean ok = env->CallStaticBooleanMethod(rec->cls, rec->correlate, rec->object, event);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    // The returned value means nothing once the call has thrown.
    ok = JNI_FALSE;
  }
  env->DeleteLocalRef(event);
  return ok ? 1 : 0;
}

// Frees the record on every path, also when Java offers no delete method or the thread cannot be
// attached. The pointer must not be used afterwards.
int delete_state_correlator(AgentHandle*, void* record) {
  auto* rec = static_cast<CorrelatorRecord*>(record);
  if (rec == nullptr || rec->cls == nullptr) {
    LUMQ_LOG(kComp, kWng, "attempt to delete_state_correlator, but state correlator was not initialized");
    delete rec;
    return 0;
  }
  EnvScope scope(rec->vm);
  if (JNIEnv* env = scope.env) {
    LUMQ_LOG(kComp, kTr1, "Getting delete_method: %s", "deleteStateCorrelator");
    jmethodID del = env->GetStaticMethodID(rec->cls, "deleteStateCorrelator", kDeleteSig);
    if (del != nullptr) {
      LUMQ_LOG(kComp, kTr1, "Calling delete_method: %s", "deleteStateCorrelator");
      jobject result = env->CallStaticObjectMethod(rec->cls, del, rec->object);
      if (result) env->DeleteLocalRef(result);
    }
    // One clear covers both a failed lookup and a throwing call, so no exception stays pending on
    // the thread.
    env->ExceptionClear();
    env->DeleteGlobalRef(rec->object);
    env->DeleteGlobalRef(rec->cls);
  }
  delete rec;
  return 0;
}

void install_state_correlator() { set_correlator_ops(&kOps); }

namespace {

// The way back from Java: the byte array must be exactly as long as a pointer, 8 bytes on a 64-bit
// machine, before it is copied over h.
jboolean JNICALL process_native(JNIEnv* env, jclass, jbyteArray handle, jstring event) {
  LUMQ_LOG(kComp, kTr1, "_processNonCorrelatedEvent");
  AgentHandle* h = nullptr;
  if (handle == nullptr || event == nullptr || env->GetArrayLength(handle) != static_cast<jsize>(sizeof h))
    return JNI_FALSE;
  env->GetByteArrayRegion(handle, 0, sizeof h, reinterpret_cast<jbyte*>(&h));
  if (h == nullptr || h->event_manager == nullptr || h->event_manager->process == nullptr) return JNI_FALSE;
  const char* chars = env->GetStringUTFChars(event, nullptr);
  if (chars == nullptr) return JNI_FALSE;
  LUMQ_LOG(kComp, kTr1, "state_correlator sending nonCorrelatedEvent");
  LUMQ_LOG(kComp, kTr1, "Process and Release");
  int rc = h->event_manager->process(h, chars, static_cast<int32_t>(strlen(chars)));
  // The characters are valid only up to this release, so process must be finished with the text
  // when it returns.
  env->ReleaseStringUTFChars(event, chars);
  return rc > 0 ? JNI_TRUE : JNI_FALSE;
}

// Installed from the start.
const bool kInstalled = (install_state_correlator(), true);

}  // namespace

}  // namespace lumq

// The virtual machine finds this function by its name, built from package, class and method; "_1"
// is the JNI spelling of the underscore in event_delivery.
extern "C" JNIEXPORT jboolean JNICALL
Java_com_morvane_lumq_event_1delivery_correlator_EDStateCorrelator_processNonCorrelatedEvent(
    JNIEnv* env, jclass cls, jbyteArray handle, jstring event) {
  // No exception may cross into the virtual machine.
  try {
    return lumq::process_native(env, cls, handle, event);
  } catch (const std::bad_alloc&) {
    lumq::out_of_memory();
  } catch (...) {
    return JNI_FALSE;
  }
}
