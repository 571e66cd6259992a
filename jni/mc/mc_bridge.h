// libmcjava's shared state and helpers: the client table and cu_api_tb set
// by Java, the debug switch, typed slot calls, the registry of dispatching
// threads, and the conversions of the client's records into Java objects.
#pragma once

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
// The composite values: QzStructuredData, QzStructuredByteString, the
// numeric arrays (QzInt32Array ... QzFloat64Array) and QzArray with the
// element type of an array of texts, bytes, handles or structured data.
jobject structuredData(JNIEnv* env, const ct_structured_data_t* sd);
jobject structuredByteString(JNIEnv* env, const ct_sbs_t* sbs);
jobject numericArray(JNIEnv* env, int32_t type, const ct_array_t* a);
jobject objectArray(JNIEnv* env, int32_t type, const ct_array_t* a);
jobjectArray attributes(JNIEnv* env, const mc_attribute_t* a, uint32_t n);
jobject queryRsp(JNIEnv* env, const mc_query_rsp_t& r);
jobject enumRsp(JNIEnv* env, const mc_enumerate_rsp_t& r);
jobject mcEvent(JNIEnv* env, const mc_event_t& e);
jobject mcClassEvent(JNIEnv* env, const mc_class_event_t& e);

// A Java value (QzDataType) as the client's typed value, read by its
// getType; a code outside the table throws CuException "Error creating
// qz_data_type" and answers false. freeValue releases what it built.
bool javaValue(JNIEnv* env, jobject value, int32_t* type, ct_value_t* out);
void freeValue(int32_t type, ct_value_t* v);
void freeStructured(ct_structured_data_t* sd);

// A McAttribute array as the client's attributes for the length of a call:
// names and values converted by the value's getType (a code outside the
// table throws CuException "Error creating qz_data_type"); everything built
// is freed with the object.
class CAttributes {
 public:
  CAttributes(JNIEnv* env, jobjectArray a);
  ~CAttributes();
  CAttributes(const CAttributes&) = delete;
  CAttributes& operator=(const CAttributes&) = delete;
  const mc_attribute_t* data() const { return iv_attrs.empty() ? nullptr : iv_attrs.data(); }
  uint32_t count() const { return static_cast<uint32_t>(iv_attrs.size()); }
  bool ok() const { return iv_ok; }

 private:
  std::vector<mc_attribute_t> iv_attrs;
  bool iv_ok = true;
};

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
void classEventCallback(mc_sess_hndl_t session, const mc_class_event_t* event, void* arg);
void completionCallback(mc_cmdgrp_hndl_t group, void* arg, int32_t rc);

}  // namespace mcjava
