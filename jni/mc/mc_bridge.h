// libmcjava's shared state and helpers: the client table and cu_api_tb set
// by Java, the debug switch, typed slot calls, the registry of dispatching
// threads, and the conversions of the client's records into Java objects.
#ifndef JNI_MC_MC_BRIDGE_H
#define JNI_MC_MC_BRIDGE_H

#include <jni.h>
#include <stdint.h>

#include <vector>

#include "common/jni_table.h"
#include "qz_cu_api.h"
#include "qz_mc.h"

namespace mcjava {

extern intptr_t g_mcTable;
extern intptr_t g_cuTable;
extern bool g_debug;

template <typename F>
F mcSlot(int k) {
  auto* t = reinterpret_cast<mc_api_tb*>(g_mcTable);
  return t != nullptr ? reinterpret_cast<F>(t->slot[k]) : nullptr;
}
template <typename F>
F cuSlot(int k) {
  auto* t = reinterpret_cast<cu_api_tb*>(g_cuTable);
  return t != nullptr ? reinterpret_cast<F>(t->slot[k]) : nullptr;
}

// The session or command-group handle in a Java long's low half, and back
// (sign-extended).
inline uint32_t low32(jlong v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }
inline jlong signExtended(uint32_t v) { return static_cast<jlong>(static_cast<int32_t>(v)); }

// Class and method lookups that print the failure, clear what is pending
// and throw a CuException (or java/lang/Exception without that class).
jclass findClass(JNIEnv* env, const char* name, const char* function);
jmethodID findMethod(JNIEnv* env, jclass cls, const char* className, const char* name, const char* sig,
                     const char* function, bool isStatic = false);
// Throws CuException(code, error, text).
void throwCuException(JNIEnv* env, int32_t code, jlong error, const char* text);

// The asynchronous form of a method (a non-zero callback token) is not
// served: true, after the method's debug line.
bool asyncRefused(jlong token, const char* method, const char* operation);
// A non-zero return code throws McERmc with the thread's cluster error.
void checkReturnCode(JNIEnv* env, int rc);
// Without a table nothing can be called: the method answers as for rc 1.
bool haveTables(JNIEnv* env);

jobject newHandle(JNIEnv* env, const ct_resource_handle_t& h);
ct_resource_handle_t handleFromJava(JNIEnv* env, jobject qzRsrcHandle);
jobject createMcErrNum(JNIEnv* env, const mc_errnum_t& e);
jobject dataValue(JNIEnv* env, int32_t type, const ct_value_t& v);
jobjectArray attributes(JNIEnv* env, const mc_attribute_t* a, uint32_t n);
jobject queryRsp(JNIEnv* env, const mc_query_rsp_t& r);
jobject enumRsp(JNIEnv* env, const mc_enumerate_rsp_t& r);
jobject mcEvent(JNIEnv* env, const mc_event_t& e);

// A Java String array as C texts for the length of a call.
class CStrings {
 public:
  CStrings(JNIEnv* env, jobjectArray a);
  ~CStrings();
  CStrings(const CStrings&) = delete;
  CStrings& operator=(const CStrings&) = delete;
  const char** data() { return iv_texts.empty() ? nullptr : iv_texts.data(); }
  uint32_t count() const { return static_cast<uint32_t>(iv_texts.size()); }

 private:
  JNIEnv* iv_env;
  std::vector<jstring> iv_strings;
  std::vector<const char*> iv_texts;
};

// The registry of threads inside JNIdispatch.
bool registerDispatcher(JNIEnv* env, uint32_t session, jclass callbackClass, jmethodID notify);
void unregisterDispatcher(uint32_t session);
// Removes every entry of the session; false when there was none.
bool removeSession(JNIEnv* env, uint32_t session);
void eventCallback(mc_sess_hndl_t session, const mc_event_t* event, void* arg);
void completionCallback(mc_cmdgrp_hndl_t group, void* arg, int32_t rc);

}  // namespace mcjava

#endif
