// McApi: actions and class actions (response arrays Java reads element by
// element), constraints, the control operations (online, offline, reset),
// constraint advisories, the control log and error injection.
#include <string>
#include <vector>

#include "mc/mc_build.h"

using namespace mcjava;

namespace {

const char kErr[] = "Lcom/vantor/kelvo/mcjava/McErrNum;";
const char kHandle[] = "Lcom/vantor/kelvo/util/QzRsrcHandle;";
const char kHndlRsp[] = "com/vantor/kelvo/mcjava/McRsrcHndlRsp";

struct CStructured {
  ct_structured_data_t* sd = nullptr;
  ~CStructured() { freeStructured(sd); }
};

jobjectArray structuredArray(JNIEnv* env, const ct_structured_data_t* sd, uint32_t n, const char* fn) {
  return objects(env, "com/vantor/kelvo/util/QzStructuredData", fn, sd != nullptr ? n : 0,
                 [&](uint32_t i) { return structuredData(env, &sd[i]); });
}

jobject actionRsp(JNIEnv* env, const mc_action_rsp_t& r) {
  const char* fn = "JNIgetActionRsp";
  jobject err = createMcErrNum(env, r.mc_error);
  jobjectArray results = err != nullptr ? structuredArray(env, r.mc_data, r.mc_data_count, fn) : nullptr;
  if (results == nullptr) return nullptr;
  std::string sig = std::string("(") + kErr + kHandle + "[Lcom/vantor/kelvo/util/QzStructuredData;)V";
  return construct(env, "com/vantor/kelvo/mcjava/McActionRsp", sig.c_str(), fn, err, newHandle(env, r.mc_rsrc_hndl),
                   results);
}

jobject classActionRsp(JNIEnv* env, const mc_class_action_rsp_t& r) {
  const char* fn = "JNIgetClassActionRsp";
  jobject err = createMcErrNum(env, r.mc_error);
  jobjectArray results = err != nullptr ? structuredArray(env, r.mc_data, r.mc_data_count, fn) : nullptr;
  if (results == nullptr) return nullptr;
  std::string sig = std::string("(") + kErr +
                    "Ljava/lang/String;Ljava/lang/String;[Lcom/vantor/kelvo/util/QzStructuredData;Ljava/lang/String;)V";
  return construct(env, "com/vantor/kelvo/mcjava/McClassActionRsp", sig.c_str(), fn, err, text(env, r.mc_class_name),
                   text(env, r.mc_action_name), results, text(env, r.mc_node_name));
}

jobject handleRsp(JNIEnv* env, int rc, mc_rsrc_hndl_rsp_t* rsp, const char* fn) {
  return respondOne(env, rc, rsp, [&](const mc_rsrc_hndl_rsp_t& r) -> jobject {
    jobject err = createMcErrNum(env, r.mc_error);
    if (err == nullptr) return nullptr;
    std::string sig = std::string("(") + kErr + kHandle + ")V";
    return construct(env, kHndlRsp, sig.c_str(), fn, err, newHandle(env, r.mc_rsrc_hndl));
  });
}

// A RmcConstraint as the client's constraint; its members are kept in
// members for the length of the call.
bool constraintFromJava(JNIEnv* env, jobject c, mc_constraint_t* out, std::vector<ct_resource_handle_t>* members,
                        const char* fn) {
  *out = mc_constraint_t{};
  if (c == nullptr) {
    throwCuException(env, 0, 0, "Error creating qz_data_type");
    return false;
  }
  const char* name = "com/vantor/kelvo/mcjava/RmcConstraint";
  jclass k = findClass(env, name, fn);
  if (k == nullptr) return false;
  jfieldID type = env->GetFieldID(k, "type", "I");
  jfieldID options = type != nullptr ? env->GetFieldID(k, "options", "I") : nullptr;
  jfieldID target = options != nullptr ? env->GetFieldID(k, "target", kHandle) : nullptr;
  jfieldID priority = target != nullptr ? env->GetFieldID(k, "priority", "I") : nullptr;
  jfieldID list = priority != nullptr ? env->GetFieldID(k, "members", "[Lcom/vantor/kelvo/util/QzRsrcHandle;") : nullptr;
  env->DeleteLocalRef(k);
  if (list == nullptr) {
    env->ExceptionClear();
    throwCuException(env, 0, 0, "JNI null class error occurred");
    return false;
  }
  out->mc_type = env->GetIntField(c, type);
  out->mc_options = env->GetIntField(c, options);
  out->mc_priority = env->GetIntField(c, priority);
  jobject t = env->GetObjectField(c, target);
  out->mc_target = handleFromJava(env, t);
  if (t != nullptr) env->DeleteLocalRef(t);
  auto a = static_cast<jobjectArray>(env->GetObjectField(c, list));
  jsize n = a != nullptr ? env->GetArrayLength(a) : 0;
  for (jsize i = 0; i < n && !env->ExceptionCheck(); ++i) {
    jobject h = env->GetObjectArrayElement(a, i);
    members->push_back(handleFromJava(env, h));
    if (h != nullptr) env->DeleteLocalRef(h);
  }
  if (a != nullptr) env->DeleteLocalRef(a);
  out->mc_member_count = static_cast<uint32_t>(members->size());
  out->mc_members = members->empty() ? nullptr : members->data();
  return !env->ExceptionCheck();
}

jobject constraintCall(JNIEnv* env, int slot, jlong session, jobject handle, jobject constraint, jlong token,
                       const char* method, const char* operation) {
  if (!haveTables(env) || asyncRefused(token, method, operation)) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  mc_constraint_t c;
  std::vector<ct_resource_handle_t> members;
  if (!constraintFromJava(env, constraint, &c, &members, method)) return nullptr;
  mc_rsrc_hndl_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_define_constraint_bp_1)>(slot)(low32(session), &rsp, h, &c);
  return handleRsp(env, rc, rsp, method);
}

}  // namespace

extern "C" {

#define MC_FN(name) JNI_BRIDGE_EXPORT JNICALL Java_com_vantor_kelvo_mcjava_McApi_##name

jobject MC_FN(JNIinvokeAction)(JNIEnv* env, jclass, jlong session, jobject handle, jstring action, jobject input,
                               jlong token) {
  const char* method = "JNIinvokeAction";
  if (!haveTables(env) || asyncRefused(token, method, "mc_invoke_action_ac")) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  jnibridge::UtfChars a(env, action);
  CStructured sd;
  if (!structuredFromJava(env, input, &sd.sd)) return nullptr;
  mc_action_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_invoke_action_bp_1)>(MC_SLOT_INVOKE_ACTION)(low32(session), &rsp, &count, h, a.get(),
                                                                         sd.sd);
  return arrayHolder(env, rc, rsp, count, method);
}

jobject MC_FN(JNIinvokeClassAction)(JNIEnv* env, jclass, jlong session, jstring className, jstring action,
                                    jobjectArray nodes, jint options, jobject input, jlong token) {
  const char* method = "JNIinvokeClassAction";
  if (!haveTables(env) || asyncRefused(token, method, "mc_invoke_class_action_ac")) return nullptr;
  jnibridge::UtfChars c(env, className), a(env, action);
  CStrings n(env, nodes);
  CStructured sd;
  if (!structuredFromJava(env, input, &sd.sd)) return nullptr;
  mc_class_action_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_invoke_class_action_bp_1)>(MC_SLOT_INVOKE_CLASS_ACTION)(
      low32(session), &rsp, &count, c.get(), a.get(), n.data(), n.count(), options, sd.sd);
  return arrayHolder(env, rc, rsp, count, method);
}

// Element i of an action response array, at the stride of the client's record.
jobject MC_FN(JNIgetActionRsp)(JNIEnv* env, jclass, jlong array, jint index) {
  if (array == 0 || index < 0) return nullptr;
  return actionRsp(env, jnibridge::fromJava<mc_action_rsp_t>(array)[index]);
}

jobject MC_FN(JNIgetClassActionRsp)(JNIEnv* env, jclass, jlong array, jint index) {
  if (array == 0 || index < 0) return nullptr;
  return classActionRsp(env, jnibridge::fromJava<mc_class_action_rsp_t>(array)[index]);
}

jobject MC_FN(JNIenumConstraints)(JNIEnv* env, jclass, jlong session, jobject handle, jlong token) {
  const char* method = "JNIenumConstraints";
  if (!haveTables(env) || asyncRefused(token, method, "mc_enum_constraints_ac")) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  mc_constraint_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_enum_constraints_bp_1)>(MC_SLOT_ENUM_CONSTRAINTS)(low32(session), &rsp, h);
  return respondOne(env, rc, rsp, [&](const mc_constraint_rsp_t& r) -> jobject {
    jobject err = createMcErrNum(env, r.mc_error);
    uint32_t n = err != nullptr && r.mc_constraints != nullptr ? r.mc_constraint_count : 0;
    jobjectArray list = err == nullptr ? nullptr
                      : objects(env, "com/vantor/kelvo/mcjava/RmcConstraint", method, n, [&](uint32_t i) -> jobject {
                          const mc_constraint_t& c = r.mc_constraints[i];
                          uint32_t m = c.mc_members != nullptr ? c.mc_member_count : 0;
                          jobjectArray members = objects(env, "com/vantor/kelvo/util/QzRsrcHandle", method, m,
                                                         [&](uint32_t k) { return newHandle(env, c.mc_members[k]); });
                          if (members == nullptr) return nullptr;
                          std::string sig = std::string("(I") + kHandle + "I" + kHandle + "II[" + kHandle + ")V";
                          return construct(env, "com/vantor/kelvo/mcjava/RmcConstraint", sig.c_str(), method, c.mc_type,
                                           newHandle(env, c.mc_source), c.mc_options, newHandle(env, c.mc_target),
                                           c.mc_priority, static_cast<jint>(c.mc_member_count), members);
                        });
    if (list == nullptr) return nullptr;
    std::string sig = std::string("(") + kErr + kHandle + "[Lcom/vantor/kelvo/mcjava/RmcConstraint;)V";
    return construct(env, "com/vantor/kelvo/mcjava/McConstraintRsp", sig.c_str(), method, err,
                     newHandle(env, r.mc_rsrc_hndl), list);
  });
}

jobject MC_FN(JNIdefineConstraint)(JNIEnv* env, jclass, jlong session, jobject handle, jobject constraint, jlong token) {
  return constraintCall(env, MC_SLOT_DEFINE_CONSTRAINT, session, handle, constraint, token, "JNIdefineConstraint",
                        "mc_define_constraint_ac");
}

jobject MC_FN(JNIundefineConstraint)(JNIEnv* env, jclass, jlong session, jobject handle, jobject constraint,
                                     jlong token) {
  return constraintCall(env, MC_SLOT_UNDEFINE_CONSTRAINT, session, handle, constraint, token, "JNIundefineConstraint",
                        "mc_undefine_constraint_ac");
}

jobject MC_FN(JNIonline)(JNIEnv* env, jclass, jlong session, jobject handle, jobjectArray nodes, jobject options,
                         jlong token) {
  const char* method = "JNIonline";
  if (!haveTables(env) || asyncRefused(token, method, "mc_online_ac")) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  CStrings n(env, nodes);
  CStructured sd;
  if (!structuredFromJava(env, options, &sd.sd)) return nullptr;
  mc_rsrc_hndl_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_online_bp_1)>(MC_SLOT_ONLINE)(low32(session), &rsp, h, n.data(), n.count(), sd.sd);
  return handleRsp(env, rc, rsp, method);
}

jobject MC_FN(JNIoffline)(JNIEnv* env, jclass, jlong session, jint flags, jobject handle, jobject options,
                          jlong token) {
  const char* method = "JNIoffline";
  if (!haveTables(env) || asyncRefused(token, method, "mc_offline_ac")) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  CStructured sd;
  if (!structuredFromJava(env, options, &sd.sd)) return nullptr;
  mc_rsrc_hndl_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_offline_bp_1)>(MC_SLOT_OFFLINE)(low32(session), &rsp, flags, h, sd.sd);
  return handleRsp(env, rc, rsp, method);
}

jobject MC_FN(JNIreset)(JNIEnv* env, jclass, jlong session, jobject handle, jobject options, jlong token) {
  const char* method = "JNIreset";
  if (!haveTables(env) || asyncRefused(token, method, "mc_reset_ac")) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  CStructured sd;
  if (!structuredFromJava(env, options, &sd.sd)) return nullptr;
  mc_rsrc_hndl_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_reset_bp_1)>(MC_SLOT_RESET)(low32(session), &rsp, h, sd.sd);
  return handleRsp(env, rc, rsp, method);
}

jobject MC_FN(JNIconstraintAdvisory)(JNIEnv* env, jclass, jlong session, jobject handle, jstring advice, jlong token) {
  const char* method = "JNIconstraintAdvisory";
  if (!haveTables(env) || asyncRefused(token, method, "mc_constraint_advisory_ac")) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  jnibridge::UtfChars a(env, advice);
  mc_rsrc_hndl_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_constraint_advisory_bp_1)>(MC_SLOT_CONSTRAINT_ADVISORY)(low32(session), &rsp, h, a.get());
  return handleRsp(env, rc, rsp, method);
}

jobject MC_FN(JNIgetControlLog)(JNIEnv* env, jclass, jlong session, jobject handle, jlong token) {
  const char* method = "JNIgetControlLog";
  if (!haveTables(env) || asyncRefused(token, method, "mc_get_control_log_ac")) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  mc_control_log_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_get_control_log_bp_1)>(MC_SLOT_GET_CONTROL_LOG)(low32(session), &rsp, h);
  return respondOne(env, rc, rsp, [&](const mc_control_log_rsp_t& r) -> jobject {
    jobject err = createMcErrNum(env, r.mc_error);
    uint32_t n = err != nullptr && r.mc_entries != nullptr ? r.mc_entry_count : 0;
    jobjectArray entries = err == nullptr ? nullptr
                         : objects(env, "com/vantor/kelvo/mcjava/McControlLogEntry", method, n, [&](uint32_t i) -> jobject {
                             const mc_control_log_entry_t& e = r.mc_entries[i];
                             jobject ee = createMcErrNum(env, e.mc_error);
                             if (ee == nullptr) return nullptr;
                             std::string sig = std::string("(") + kErr + "IJ)V";
                             return construct(env, "com/vantor/kelvo/mcjava/McControlLogEntry", sig.c_str(), method, ee,
                                              e.mc_operation, static_cast<jlong>(e.mc_time));
                           });
    if (entries == nullptr) return nullptr;
    std::string sig = std::string("(") + kErr + kHandle + "[Lcom/vantor/kelvo/mcjava/McControlLogEntry;)V";
    return construct(env, "com/vantor/kelvo/mcjava/McControlLogRsp", sig.c_str(), method, err,
                     newHandle(env, r.mc_rsrc_hndl), entries);
  });
}

jobject MC_FN(JNIinjectError)(JNIEnv* env, jclass, jlong session, jobject handle, jstring name, jobject options,
                              jlong token) {
  const char* method = "JNIinjectError";
  if (!haveTables(env) || asyncRefused(token, method, "mc_inject_error_ac")) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  jnibridge::UtfChars n(env, name);
  CStructured sd;
  if (!structuredFromJava(env, options, &sd.sd)) return nullptr;
  mc_rsrc_hndl_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_inject_error_bp_1)>(MC_SLOT_INJECT_ERROR)(low32(session), &rsp, h, n.get(), sd.sd);
  return handleRsp(env, rc, rsp, method);
}

}  // extern "C"
