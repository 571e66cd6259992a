// McApi: event registrations, enumeration and queries, response arrays held
// by Java, and McCallback's event conversion. Only the blocking forms are
// served: a non-zero callback token answers as return code 1 and null.
#include <stdio.h>

#include "mc/mc_bridge.h"

using namespace mcjava;

namespace {

// Builds one response object from a record the client allocated and frees
// the record through slot 5.
template <typename R, typename Build>
jobject single(JNIEnv* env, int rc, R* rsp, Build build) {
  if (rc != 0) {
    checkReturnCode(env, rc);
    return nullptr;
  }
  jobject out = rsp != nullptr ? build(*rsp) : nullptr;
  if (rsp != nullptr) mcSlot<void (*)(void*)>(MC_SLOT_FREE_RESPONSE)(rsp);
  return out;
}

jobject regLike(JNIEnv* env, const char* cls, const char* sig, const mc_errnum_t& e, jlong id, const jint* extra) {
  jobject err = createMcErrNum(env, e);
  if (env->ExceptionCheck()) return nullptr;
  jclass c = findClass(env, cls, "response");
  jmethodID ctor = c != nullptr ? findMethod(env, c, cls, "<init>", sig, "response") : nullptr;
  if (ctor == nullptr) return nullptr;
  return extra != nullptr ? env->NewObject(c, ctor, err, id, *extra) : env->NewObject(c, ctor, err, id);
}

jobject holder(JNIEnv* env, int rc, void* array, uint32_t count) {
  if (rc != 0) {
    checkReturnCode(env, rc);
    return nullptr;
  }
  const char* name = "com/vantor/kelvo/mcjava/McCArrayHolder";
  jclass c = findClass(env, name, "holder");
  jmethodID ctor = c != nullptr ? findMethod(env, c, name, "<init>", "(JI)V", "holder") : nullptr;
  return ctor != nullptr ? env->NewObject(c, ctor, jnibridge::toJava(array), static_cast<jint>(count)) : nullptr;
}

jobject querySelect(JNIEnv* env, int slot, jlong session, jstring cls, jstring select, jobjectArray names, jlong token,
                    const char* method, const char* operation) {
  if (!haveTables(env) || asyncRefused(token, method, operation)) return nullptr;
  jnibridge::UtfChars c(env, cls), s(env, select);
  CStrings n(env, names);
  mc_query_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_query_p_select_bp_1)>(slot)(low32(session), &rsp, &count, c.get(), s.get(), n.data(),
                                                           n.count());
  return holder(env, rc, rsp, count);
}

jobject queryHandle(JNIEnv* env, int slot, jlong session, jobject handle, jobjectArray names, jlong token,
                    const char* method, const char* operation) {
  if (!haveTables(env) || asyncRefused(token, method, operation)) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  CStrings n(env, names);
  mc_query_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_query_p_handle_bp_1)>(slot)(low32(session), &rsp, h, n.data(), n.count());
  return single(env, rc, rsp, [&](const mc_query_rsp_t& r) { return queryRsp(env, r); });
}

}  // namespace

extern "C" {

#define MC_FN(name) JNI_BRIDGE_EXPORT JNICALL Java_com_vantor_kelvo_mcjava_McApi_##name

jobject MC_FN(JNIregEventSelect)(JNIEnv* env, jclass, jlong session, jint flags, jstring cls, jstring select,
                                 jobjectArray names, jstring expression, jstring rearm, jint options, jlong token) {
  if (!haveTables(env) || asyncRefused(token, "JNIregEventSelect", "mc_reg_event_select_ac")) return nullptr;
  jnibridge::UtfChars c(env, cls), s(env, select), e(env, expression), r(env, rearm);
  CStrings n(env, names);
  mc_reg_rsp_t* rsp = nullptr;
  // The registration's events reach Java with its options word as their token.
  void* arg = reinterpret_cast<void*>(static_cast<intptr_t>(options));
  int rc = mcSlot<decltype(&mc_reg_event_select_bp_1)>(MC_SLOT_REG_EVENT_SELECT)(
      low32(session), &rsp, flags, c.get(), s.get(), n.data(), n.count(), e.get(), r.get(), options, eventCallback, arg);
  return single(env, rc, rsp, [&](const mc_reg_rsp_t& x) {
    return regLike(env, "com/vantor/kelvo/mcjava/McRegRsp", "(Lcom/vantor/kelvo/mcjava/McErrNum;J)V", x.mc_error,
                   static_cast<jlong>(x.mc_reg_id), nullptr);
  });
}

jobject MC_FN(JNIqueryEvent)(JNIEnv* env, jclass, jlong session, jlong id, jlong token) {
  if (!haveTables(env) || asyncRefused(token, "JNIqueryEvent", "mc_query_event_ac")) return nullptr;
  mc_query_event_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_query_event_bp_1)>(MC_SLOT_QUERY_EVENT)(low32(session), &rsp,
                                                                     static_cast<mc_reg_id_t>(id));
  return single(env, rc, rsp, [&](const mc_query_event_rsp_t& x) {
    jint pending = x.mc_events_pending;
    return regLike(env, "com/vantor/kelvo/mcjava/McQueryEventRsp", "(Lcom/vantor/kelvo/mcjava/McErrNum;JI)V",
                   x.mc_error, static_cast<jlong>(x.mc_reg_id), &pending);
  });
}

jobject MC_FN(JNIunregEvent)(JNIEnv* env, jclass, jlong session, jlong id, jlong token) {
  if (!haveTables(env) || asyncRefused(token, "JNIunregEvent", "mc_unreg_event_ac")) return nullptr;
  mc_unreg_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_unreg_event_bp_1)>(MC_SLOT_UNREG_EVENT)(low32(session), &rsp,
                                                                     static_cast<mc_reg_id_t>(id));
  return single(env, rc, rsp, [&](const mc_unreg_rsp_t& x) {
    return regLike(env, "com/vantor/kelvo/mcjava/McUnregRsp", "(Lcom/vantor/kelvo/mcjava/McErrNum;J)V", x.mc_error,
                   static_cast<jlong>(x.mc_reg_id), nullptr);
  });
}

jobject MC_FN(JNIenumResources)(JNIEnv* env, jclass, jlong session, jstring cls, jstring select, jlong token) {
  if (!haveTables(env) || asyncRefused(token, "JNIenumResources", "mc_enumerate_resources_ac")) return nullptr;
  jnibridge::UtfChars c(env, cls), s(env, select);
  mc_enumerate_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_enumerate_resources_bp_1)>(MC_SLOT_ENUMERATE_RESOURCES)(low32(session), &rsp, &count,
                                                                                     c.get(), s.get());
  return holder(env, rc, rsp, count);
}

jobject MC_FN(JNIqueryPSelect)(JNIEnv* env, jclass, jlong session, jstring cls, jstring select, jobjectArray names,
                               jlong token) {
  return querySelect(env, MC_SLOT_QUERY_P_SELECT, session, cls, select, names, token, "JNIqueryPSelect",
                     "mc_query_p_select_ac");
}

jobject MC_FN(JNIqueryDSelect)(JNIEnv* env, jclass, jlong session, jstring cls, jstring select, jobjectArray names,
                               jlong token) {
  return querySelect(env, MC_SLOT_QUERY_D_SELECT, session, cls, select, names, token, "JNIqueryDSelect",
                     "mc_query_d_select_ac");
}

jobject MC_FN(JNIqueryPHandle)(JNIEnv* env, jclass, jlong session, jobject handle, jobjectArray names, jlong token) {
  return queryHandle(env, MC_SLOT_QUERY_P_HANDLE, session, handle, names, token, "JNIqueryPHandle",
                     "mc_query_p_handle_ac");
}

jobject MC_FN(JNIqueryDHandle)(JNIEnv* env, jclass, jlong session, jobject handle, jobjectArray names, jlong token) {
  return queryHandle(env, MC_SLOT_QUERY_D_HANDLE, session, handle, names, token, "JNIqueryDHandle",
                     "mc_query_d_handle_ac");
}

// Element i of a response array: the stride is the client's record size.
jobject MC_FN(JNIgetEnumResourcesRsp)(JNIEnv* env, jclass, jlong array, jint index) {
  if (array == 0 || index < 0) return nullptr;
  return enumRsp(env, jnibridge::fromJava<mc_enumerate_rsp_t>(array)[index]);
}

jobject MC_FN(JNIgetQueryRsp)(JNIEnv* env, jclass, jlong array, jint index) {
  if (array == 0 || index < 0) return nullptr;
  return queryRsp(env, jnibridge::fromJava<mc_query_rsp_t>(array)[index]);
}

void MC_FN(JNIfreeResponse)(JNIEnv*, jclass, jlong response) {
  if (g_mcTable == 0) return;
  mcSlot<void (*)(void*)>(MC_SLOT_FREE_RESPONSE)(jnibridge::fromJava<void>(response));
}

JNI_BRIDGE_EXPORT jobject JNICALL Java_com_vantor_kelvo_mcjava_McCallback_JNIcreateMcEvent(JNIEnv* env, jclass,
                                                                                          jlong event) {
  if (event == 0 || g_mcTable == 0) return nullptr;
  auto* e = jnibridge::fromJava<mc_event_t>(event);
  jobject out = mcEvent(env, *e);
  mcSlot<void (*)(void*)>(MC_SLOT_FREE_RESPONSE)(e);
  return out;
}

}  // extern "C"
