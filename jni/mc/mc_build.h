// Builders of Java results from the client's records: objects by
// constructor signature, object arrays whose elements are built in local
// frames of their own, and the response frames shared by the methods
// (return code first, then the result, then the client's memory freed
// through slot 5).
#pragma once

#include "mc/mc_bridge.h"

namespace mcjava {

// A new object of the class (slash form); null, with an exception pending,
// when the class, its constructor or the construction fails.
template <typename... A>
jobject construct(JNIEnv* env, const char* cls, const char* sig, const char* fn, A... args) {
  jclass c = findClass(env, cls, fn);
  if (c == nullptr) return nullptr;
  jmethodID ctor = findMethod(env, c, cls, "<init>", sig, fn);
  jobject o = ctor != nullptr ? env->NewObject(c, ctor, args...) : nullptr;
  env->DeleteLocalRef(c);
  return o;
}

// A Java array of the class whose element i is build(i); null with an
// exception pending when one fails.
template <typename Build>
jobjectArray objects(JNIEnv* env, const char* cls, const char* fn, uint32_t n, Build build) {
  jclass c = findClass(env, cls, fn);
  if (c == nullptr) return nullptr;
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(n), c, nullptr);
  env->DeleteLocalRef(c);
  for (uint32_t i = 0; out != nullptr && i < n; ++i) {
    if (env->PushLocalFrame(32) != 0) return nullptr;
    jobject o = build(i);
    if (env->ExceptionCheck()) {
      env->PopLocalFrame(nullptr);
      env->DeleteLocalRef(out);
      return nullptr;
    }
    o = env->PopLocalFrame(o);
    env->SetObjectArrayElement(out, static_cast<jsize>(i), o);
    if (o != nullptr) env->DeleteLocalRef(o);
  }
  return out;
}

inline void freeResponse(void* rsp) {
  if (rsp != nullptr) mcSlot<void (*)(void*)>(MC_SLOT_FREE_RESPONSE)(rsp);
}

// A call answering one response record.
template <typename R, typename Build>
jobject respondOne(JNIEnv* env, int rc, R* rsp, Build build) {
  if (rc != 0) {
    checkReturnCode(env, rc);
    return nullptr;
  }
  jobject out = rsp != nullptr ? build(*rsp) : nullptr;
  freeResponse(rsp);
  return out;
}

// A call answering an array of response records, as a Java array of the
// element class (the client's array is freed also when it has no element).
template <typename R, typename Build>
jobjectArray respondArray(JNIEnv* env, int rc, R* rsp, uint32_t count, const char* cls, const char* fn, Build build) {
  if (rc != 0) {
    checkReturnCode(env, rc);
    return nullptr;
  }
  jobjectArray out = objects(env, cls, fn, rsp != nullptr ? count : 0, [&](uint32_t i) { return build(rsp[i]); });
  freeResponse(rsp);
  return out;
}

// A call answering an array Java keeps: a McCArrayHolder of its address and
// element count.
jobject arrayHolder(JNIEnv* env, int rc, void* array, uint32_t count, const char* fn);

jintArray intArray(JNIEnv* env, const int32_t* v, uint32_t n);
jshortArray shortArray(JNIEnv* env, const int16_t* v, uint32_t n);
jstring text(JNIEnv* env, const char* t);

// A QzStructuredData argument as the client's structured data (null for a
// null object); false with a CuException pending when it cannot be
// converted. Freed with freeStructured.
bool structuredFromJava(JNIEnv* env, jobject sd, ct_structured_data_t** out);

// The Java value of a typed value whose type sits in the record beside it.
inline jobject value(JNIEnv* env, int32_t type, const ct_value_t& v) { return dataValue(env, type, v); }

}  // namespace mcjava
