// McApi methods whose result is a Java array of response objects, built
// element by element from the client's array, which is then freed through
// slot 5 (also when it has no element).
#include <stdio.h>

#include <vector>

#include "mc/mc_bridge.h"

using namespace mcjava;

namespace {

template <typename R, typename Build>
jobjectArray responseArray(JNIEnv* env, int rc, R* rsp, uint32_t count, const char* className, const char* function,
                           Build build) {
  if (rc != 0) {
    checkReturnCode(env, rc);
    return nullptr;
  }
  jobjectArray out = nullptr;
  jclass c = findClass(env, className, function);
  if (c != nullptr) out = env->NewObjectArray(static_cast<jsize>(rsp != nullptr ? count : 0), c, nullptr);
  for (uint32_t i = 0; out != nullptr && rsp != nullptr && i < count; ++i) {
    jobject o = build(rsp[i]);
    if (env->ExceptionCheck()) {
      out = nullptr;
      break;
    }
    env->SetObjectArrayElement(out, static_cast<jsize>(i), o);
    env->DeleteLocalRef(o);
  }
  if (rsp != nullptr) mcSlot<void (*)(void*)>(MC_SLOT_FREE_RESPONSE)(rsp);
  return out;
}

jobject newResponse(JNIEnv* env, const char* cls, const char* sig, const mc_errnum_t& e, jobject field) {
  jobject err = createMcErrNum(env, e);
  if (env->ExceptionCheck()) return nullptr;
  jclass c = findClass(env, cls, "response");
  jmethodID ctor = c != nullptr ? findMethod(env, c, cls, "<init>", sig, "response") : nullptr;
  jobject o = ctor != nullptr ? env->NewObject(c, ctor, err, field) : nullptr;
  if (field != nullptr) env->DeleteLocalRef(field);
  if (err != nullptr) env->DeleteLocalRef(err);
  return o;
}

}  // namespace

extern "C" {

#define MC_FN(name) JNI_BRIDGE_EXPORT JNICALL Java_com_vantor_kelvo_mcjava_McApi_##name

jobjectArray MC_FN(JNIrefreshConfig)(JNIEnv* env, jclass, jlong session, jstring cls, jlong token) {
  if (!haveTables(env) || asyncRefused(token, "JNIrefreshConfig", "mc_refresh_config_ac")) return nullptr;
  jnibridge::UtfChars c(env, cls);
  mc_class_name_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_refresh_config_bp_1)>(MC_SLOT_REFRESH_CONFIG)(low32(session), &rsp, &count, c.get());
  return responseArray(env, rc, rsp, count, "com/vantor/kelvo/mcjava/McClassNameRsp", "JNIrefreshConfig",
                       [&](const mc_class_name_rsp_t& r) {
                         return newResponse(env, "com/vantor/kelvo/mcjava/McClassNameRsp",
                                            "(Lcom/vantor/kelvo/mcjava/McErrNum;Ljava/lang/String;)V", r.mc_error,
                                            jnibridge::newString(env, r.mc_class_name));
                       });
}

jobjectArray MC_FN(JNIvalidateRsrcHandle)(JNIEnv* env, jclass, jlong session, jobjectArray handles, jlong token) {
  if (!haveTables(env) || asyncRefused(token, "JNIvalidateRsrcHandle", "mc_validate_rsrc_hndl_ac")) return nullptr;
  std::vector<ct_resource_handle_t> hs;
  jsize n = handles != nullptr ? env->GetArrayLength(handles) : 0;
  for (jsize i = 0; i < n; ++i) {
    jobject h = env->GetObjectArrayElement(handles, i);
    hs.push_back(handleFromJava(env, h));
    if (h != nullptr) env->DeleteLocalRef(h);
    if (env->ExceptionCheck()) return nullptr;
  }
  mc_rsrc_hndl_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_validate_rsrc_hndl_bp_1)>(MC_SLOT_VALIDATE_RSRC_HANDLE)(
      low32(session), &rsp, &count, hs.empty() ? nullptr : hs.data(), static_cast<uint32_t>(hs.size()));
  return responseArray(env, rc, rsp, count, "com/vantor/kelvo/mcjava/McRsrcHndlRsp", "JNIvalidateRsrcHandle",
                       [&](const mc_rsrc_hndl_rsp_t& r) {
                         return newResponse(env, "com/vantor/kelvo/mcjava/McRsrcHndlRsp",
                                            "(Lcom/vantor/kelvo/mcjava/McErrNum;Lcom/vantor/kelvo/util/QzRsrcHandle;)V",
                                            r.mc_error, newHandle(env, r.mc_rsrc_hndl));
                       });
}

}  // extern "C"
