// McApi: setting a resource's attributes from Java values.
#include "mc/mc_bridge.h"

using namespace mcjava;

namespace {

jobjectArray errorAttributes(JNIEnv* env, const mc_error_attr_t* a, uint32_t n) {
  const char* fn = "JNIsetHandle";
  const char* cls = "com/vantor/kelvo/mcjava/McErrorAttr";
  jclass c = findClass(env, cls, fn);
  jmethodID ctor = c != nullptr ? findMethod(env, c, cls, "<init>", "(Lcom/vantor/kelvo/mcjava/McErrNum;Ljava/lang/String;)V", fn)
                                : nullptr;
  if (ctor == nullptr) return nullptr;
  if (a == nullptr) n = 0;
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(n), c, nullptr);
  for (uint32_t i = 0; out != nullptr && i < n; ++i) {
    jobject err = createMcErrNum(env, a[i].mc_error);
    if (env->ExceptionCheck()) return nullptr;
    jstring name = jnibridge::newString(env, a[i].mc_at_name);
    jobject o = env->NewObject(c, ctor, err, name);
    env->SetObjectArrayElement(out, static_cast<jsize>(i), o);
    env->DeleteLocalRef(o);
    if (name != nullptr) env->DeleteLocalRef(name);
    if (err != nullptr) env->DeleteLocalRef(err);
  }
  return out;
}

}  // namespace

extern "C" {

JNI_BRIDGE_EXPORT jobject JNICALL Java_com_vantor_kelvo_mcjava_McApi_JNIsetHandle(JNIEnv* env, jclass, jlong session,
                                                                                 jobject handle, jobjectArray attributes,
                                                                                 jlong token) {
  if (!haveTables(env) || asyncRefused(token, "JNIsetHandle", "mc_set_handle_ac")) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  CAttributes attrs(env, attributes);
  if (!attrs.ok()) return nullptr;
  mc_set_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_set_handle_bp_1)>(MC_SLOT_SET_HANDLE)(low32(session), &rsp, h, attrs.data(), attrs.count());
  if (rc != 0) {
    checkReturnCode(env, rc);
    return nullptr;
  }
  jobject out = nullptr;
  if (rsp != nullptr) {
    const char* cls = "com/vantor/kelvo/mcjava/McSetRsp";
    jobject err = createMcErrNum(env, rsp->mc_error);
    jobject hj = env->ExceptionCheck() ? nullptr : newHandle(env, rsp->mc_rsrc_hndl);
    jobjectArray errs = env->ExceptionCheck() ? nullptr : errorAttributes(env, rsp->mc_err_attrs, rsp->mc_err_attr_count);
    jclass c = env->ExceptionCheck() ? nullptr : findClass(env, cls, "JNIsetHandle");
    jmethodID ctor = c != nullptr ? findMethod(env, c, cls, "<init>",
                                               "(Lcom/vantor/kelvo/mcjava/McErrNum;Lcom/vantor/kelvo/util/QzRsrcHandle;"
                                               "[Lcom/vantor/kelvo/mcjava/McErrorAttr;)V", "JNIsetHandle")
                                  : nullptr;
    if (ctor != nullptr) out = env->NewObject(c, ctor, err, hj, errs);
    mcSlot<void (*)(void*)>(MC_SLOT_FREE_RESPONSE)(rsp);
  }
  return out;
}

}  // extern "C"
