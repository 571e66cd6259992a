// UtilApi: the process locale, the calling thread's cluster error, and
// resource handle and identifier conversions, all through cu_api_tb.
#include <jni.h>
#include <locale.h>
#include <stdlib.h>

#include "common/jni_table.h"
#include "qz_cu_api.h"

namespace {

intptr_t g_cuTable = 0;

enum Slot { kGetError = 2, kRelError = 3, kGetErrmsg = 4, kRelErrmsg = 5, kGetClassId = 7, kGetIdExt = 9,
            kAreSame = 10, kIdFromString = 11, kIdToString = 12 };

template <typename F>
F slot(Slot k) {
  auto* t = reinterpret_cast<cu_api_tb*>(g_cuTable);
  return t != nullptr ? reinterpret_cast<F>(t->slot[k]) : nullptr;
}

// The first five ints of the array as a handle; a null array gives a zero
// handle, a shorter one leaves the missing words 0.
ct_resource_handle_t handleOf(JNIEnv* env, jintArray a) {
  ct_resource_handle_t h{};
  if (a == nullptr) return h;
  jint words[5] = {};
  jsize n = env->GetArrayLength(a);
  env->GetIntArrayRegion(a, 0, n < 5 ? n : 5, words);
  h.ct_header = static_cast<uint32_t>(words[0]);
  for (int i = 0; i < 4; ++i) h.ct_rsrc_id.ct_id[i] = static_cast<uint32_t>(words[i + 1]);
  return h;
}

jintArray idArray(JNIEnv* env, const ct_resource_id_t& id) {
  jintArray out = env->NewIntArray(4);
  if (out == nullptr) return nullptr;
  jint words[4];
  for (int i = 0; i < 4; ++i) words[i] = static_cast<jint>(id.ct_id[i]);
  env->SetIntArrayRegion(out, 0, 4, words);
  return out;
}

}  // namespace

extern "C" {

#define UTIL_FN(name) JNI_BRIDGE_EXPORT JNICALL Java_com_vantor_kelvo_util_UtilApi_##name

void UTIL_FN(JNIsetFunctionTablePtr)(JNIEnv* env, jclass, jstring text) {
  jnibridge::setTableFromJava(env, text, &g_cuTable);
}

jstring UTIL_FN(JNIsetLocale)(JNIEnv* env, jclass, jstring name) {
  jnibridge::UtfChars chars(env, name);
  return jnibridge::newString(env, setlocale(LC_ALL, chars.get()));
}

jobject UTIL_FN(JNIgetErrorData)(JNIEnv* env, jclass, jlong) {
  if (g_cuTable == 0) return nullptr;
  cu_error_t* err = nullptr;
  slot<int (*)(cu_error_t**)>(kGetError)(&err);
  if (err == nullptr) return nullptr;
  char* msg = nullptr;
  slot<int (*)(const cu_error_t*, char**)>(kGetErrmsg)(err, &msg);
  jobject out = nullptr;
  jclass cls = env->FindClass("com/vantor/kelvo/util/CuErrorData");
  jmethodID ctor = cls != nullptr ? env->GetMethodID(cls, "<init>", "(ILjava/lang/String;Ljava/lang/String;)V") : nullptr;
  if (cls == nullptr || ctor == nullptr) {
    env->ExceptionClear();
    jclass ex = env->FindClass("java/lang/Exception");
    jmethodID exCtor = ex != nullptr ? env->GetMethodID(ex, "<init>", "(Ljava/lang/String;)V") : nullptr;
    if (exCtor != nullptr) {
      jstring text = env->NewStringUTF(cls == nullptr ? "Null class error" : "Null method ID error");
      env->DeleteLocalRef(env->NewObject(ex, exCtor, text));  // made, not thrown
      env->DeleteLocalRef(text);
    }
  } else {
    jstring qvdr = jnibridge::newString(env, err->cu_qvdr_id);
    jstring text = jnibridge::newString(env, msg);
    out = env->NewObject(cls, ctor, static_cast<jint>(err->cu_error_id), qvdr, text);
  }
  if (msg != nullptr) slot<void (*)(char*)>(kRelErrmsg)(msg);
  slot<void (*)(cu_error_t*)>(kRelError)(err);
  return out;
}

void UTIL_FN(JNIfreeErrorData)(JNIEnv*, jclass, jlong error) {
  if (g_cuTable == 0) return;
  slot<void (*)(cu_error_t*)>(kRelError)(jnibridge::fromJava<cu_error_t>(error));
}

jboolean UTIL_FN(JNIcuRsrcsAreSame)(JNIEnv* env, jclass, jintArray a, jintArray b) {
  if (g_cuTable == 0) return JNI_FALSE;
  using F = int (*)(ct_resource_handle_t, ct_resource_handle_t);
  return slot<F>(kAreSame)(handleOf(env, a), handleOf(env, b)) == 1 ? JNI_TRUE : JNI_FALSE;
}

jintArray UTIL_FN(JNIcuGetRsrcIdExt)(JNIEnv* env, jclass, jintArray handle) {
  ct_resource_id_t id{};
  if (g_cuTable != 0) slot<int (*)(ct_resource_handle_t, ct_resource_id_t*)>(kGetIdExt)(handleOf(env, handle), &id);
  return idArray(env, id);
}

jint UTIL_FN(JNIGetRsrcClassId)(JNIEnv* env, jclass, jintArray handle) {
  if (g_cuTable == 0) return 0;
  return static_cast<jint>(slot<uint16_t (*)(ct_resource_handle_t)>(kGetClassId)(handleOf(env, handle)));
}

jstring UTIL_FN(JNIRsrcIdToString)(JNIEnv* env, jclass, jintArray idWords) {
  ct_resource_id_t id{};
  if (idWords != nullptr) {
    jint words[4] = {};
    jsize n = env->GetArrayLength(idWords);
    env->GetIntArrayRegion(idWords, 0, n < 4 ? n : 4, words);
    for (int i = 0; i < 4; ++i) id.ct_id[i] = static_cast<uint32_t>(words[i]);
  }
  char text[CU_RSRC_ID_STRING_SIZE] = {};
  if (g_cuTable != 0) slot<int (*)(ct_resource_id_t, char*)>(kIdToString)(id, text);
  text[CU_RSRC_ID_STRING_SIZE - 1] = '\0';
  return env->NewStringUTF(text);
}

jintArray UTIL_FN(JNIRsrcIdFromString)(JNIEnv* env, jclass, jstring text) {
  ct_resource_id_t id{};
  {
    jnibridge::UtfChars chars(env, text);
    if (g_cuTable != 0) slot<int (*)(const char*, ct_resource_id_t*)>(kIdFromString)(chars.get(), &id);
  }
  return idArray(env, id);
}

void UTIL_FN(JNIFreeCPointer)(JNIEnv*, jclass, jlong address) { free(jnibridge::fromJava<void>(address)); }

void UTIL_FN(JNIcleanup)(JNIEnv*, jclass) {}

}  // extern "C"
