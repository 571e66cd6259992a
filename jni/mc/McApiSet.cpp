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

jobject setRsp(JNIEnv* env, const mc_set_rsp_t& r) {
  const char* cls = "com/vantor/kelvo/mcjava/McSetRsp";
  jobject err = createMcErrNum(env, r.mc_error);
  jobject hj = env->ExceptionCheck() ? nullptr : newHandle(env, r.mc_rsrc_hndl);
  jobjectArray errs = env->ExceptionCheck() ? nullptr : errorAttributes(env, r.mc_err_attrs, r.mc_err_attr_count);
  jclass c = env->ExceptionCheck() ? nullptr : findClass(env, cls, "setRsp");
  jmethodID ctor = c != nullptr ? findMethod(env, c, cls, "<init>",
                                             "(Lcom/vantor/kelvo/mcjava/McErrNum;Lcom/vantor/kelvo/util/QzRsrcHandle;"
                                             "[Lcom/vantor/kelvo/mcjava/McErrorAttr;)V", "setRsp")
                                : nullptr;
  return ctor != nullptr ? env->NewObject(c, ctor, err, hj, errs) : nullptr;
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
  jobject out = rsp != nullptr ? setRsp(env, *rsp) : nullptr;
  if (rsp != nullptr) mcSlot<void (*)(void*)>(MC_SLOT_FREE_RESPONSE)(rsp);
  return out;
}

JNI_BRIDGE_EXPORT jobject JNICALL Java_com_vantor_kelvo_mcjava_McApi_JNIsetSelect(JNIEnv* env, jclass, jlong session,
                                                                                 jstring cls, jstring select,
                                                                                 jobjectArray attributes, jlong token) {
  if (!haveTables(env) || asyncRefused(token, "JNIsetSelect", "mc_set_select_ac")) return nullptr;
  jnibridge::UtfChars c(env, cls), s(env, select);
  CAttributes attrs(env, attributes);
  if (!attrs.ok()) return nullptr;
  mc_set_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_set_select_bp_1)>(MC_SLOT_SET_SELECT)(low32(session), &rsp, &count, c.get(), s.get(),
                                                                    attrs.data(), attrs.count());
  if (rc != 0) {
    checkReturnCode(env, rc);
    return nullptr;
  }
  const char* name = "com/vantor/kelvo/mcjava/McCArrayHolder";
  jclass h = findClass(env, name, "JNIsetSelect");
  jmethodID ctor = h != nullptr ? findMethod(env, h, name, "<init>", "(JI)V", "JNIsetSelect") : nullptr;
  return ctor != nullptr ? env->NewObject(h, ctor, jnibridge::toJava(rsp), static_cast<jint>(count)) : nullptr;
}

// Element i of a set response array, at the stride of the client's record.
JNI_BRIDGE_EXPORT jobject JNICALL Java_com_vantor_kelvo_mcjava_McApi_JNIgetSetRsp(JNIEnv* env, jclass, jlong array,
                                                                                 jint index) {
  if (array == 0 || index < 0) return nullptr;
  return setRsp(env, jnibridge::fromJava<mc_set_rsp_t>(array)[index]);
}

}  // extern "C"
