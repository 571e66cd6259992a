// McApi: class queries and class set, the definition queries of a resource
// class, defining and undefining resources, the integrity check.
#include <string>

#include "mc/mc_build.h"

using namespace mcjava;

namespace {

const char kPkg[] = "com/vantor/kelvo/mcjava/";
const char kErr[] = "Lcom/vantor/kelvo/mcjava/McErrNum;";
const char kQz[] = "Lcom/vantor/kelvo/util/QzDataType;";

std::string cls(const char* name) { return std::string(kPkg) + name; }

// Owns converted structured data for the length of a call.
struct CStructured {
  ct_structured_data_t* sd = nullptr;
  ~CStructured() { freeStructured(sd); }
};

jobject classQueryRsp(JNIEnv* env, const mc_class_query_rsp_t& r) {
  const char* fn = "classQueryRsp";
  jobject err = createMcErrNum(env, r.mc_error);
  jobjectArray at = env->ExceptionCheck() ? nullptr : attributes(env, r.mc_attrs, r.mc_attr_count);
  if (env->ExceptionCheck()) return nullptr;
  std::string sig = std::string("(") + kErr + "Ljava/lang/String;Ljava/lang/String;[Lcom/vantor/kelvo/mcjava/McAttribute;)V";
  return construct(env, cls("McClassQueryRsp").c_str(), sig.c_str(), fn, err, text(env, r.mc_class_name),
                   text(env, r.mc_node_name), at);
}

jobjectArray classQuery(JNIEnv* env, int slot, jlong session, jstring className, jobjectArray names,
                        jobjectArray nodes, jlong token, const char* method, const char* operation) {
  if (!haveTables(env) || asyncRefused(token, method, operation)) return nullptr;
  jnibridge::UtfChars c(env, className);
  CStrings n(env, names), o(env, nodes);
  mc_class_query_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_class_query_p_bp_1)>(slot)(low32(session), &rsp, &count, c.get(), n.data(), n.count(),
                                                          o.data(), o.count());
  return respondArray(env, rc, rsp, count, cls("McClassQueryRsp").c_str(), method,
                      [&](const mc_class_query_rsp_t& r) { return classQueryRsp(env, r); });
}

jobject errorAttrs(JNIEnv* env, const mc_error_attr_t* a, uint32_t n) {
  return objects(env, cls("McErrorAttr").c_str(), "errorAttrs", a != nullptr ? n : 0, [&](uint32_t i) -> jobject {
    jobject err = createMcErrNum(env, a[i].mc_error);
    if (err == nullptr) return nullptr;
    return construct(env, cls("McErrorAttr").c_str(), "(Lcom/vantor/kelvo/mcjava/McErrNum;Ljava/lang/String;)V",
                     "errorAttrs", err, text(env, a[i].mc_at_name));
  });
}

// The definition queries taking (options, class, properties, names).
template <typename R, typename Build>
jobjectArray definitions(JNIEnv* env, int slot, jlong session, jint options, jstring className, jint properties,
                         jobjectArray names, jlong token, const char* method, const char* operation,
                         const char* element, Build build) {
  if (!haveTables(env) || asyncRefused(token, method, operation)) return nullptr;
  jnibridge::UtfChars c(env, className);
  CStrings n(env, names);
  R* rsp = nullptr;
  uint32_t count = 0;
  using Slot = int (*)(mc_sess_hndl_t, R**, uint32_t*, int32_t, const char*, int32_t, const char**, uint32_t);
  int rc = mcSlot<Slot>(slot)(low32(session), &rsp, &count, options, c.get(), properties, n.data(), n.count());
  return respondArray(env, rc, rsp, count, cls(element).c_str(), method, [&](const R& r) -> jobject {
    jobject err = createMcErrNum(env, r.mc_error);
    return err != nullptr ? build(r, err) : nullptr;
  });
}

}  // namespace

extern "C" {

#define MC_FN(name) JNI_BRIDGE_EXPORT JNICALL Java_com_vantor_kelvo_mcjava_McApi_##name

jobjectArray MC_FN(JNIclassQueryP)(JNIEnv* env, jclass, jlong session, jstring className, jobjectArray names,
                                   jobjectArray nodes, jlong token) {
  return classQuery(env, MC_SLOT_CLASS_QUERY_P, session, className, names, nodes, token, "JNIclassQueryP",
                    "mc_class_query_p_ac");
}

jobjectArray MC_FN(JNIclassQueryD)(JNIEnv* env, jclass, jlong session, jstring className, jobjectArray names,
                                   jobjectArray nodes, jlong token) {
  return classQuery(env, MC_SLOT_CLASS_QUERY_D, session, className, names, nodes, token, "JNIclassQueryD",
                    "mc_class_query_d_ac");
}

jobjectArray MC_FN(JNIqueryDefResourceClass)(JNIEnv* env, jclass, jlong session, jint options, jstring className,
                                             jlong token) {
  const char* method = "JNIqueryDefResourceClass";
  if (!haveTables(env) || asyncRefused(token, method, "mc_qdef_resource_class_ac")) return nullptr;
  jnibridge::UtfChars c(env, className);
  mc_qdef_rsrc_class_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_qdef_resource_class_bp_1)>(MC_SLOT_QDEF_RESOURCE_CLASS)(low32(session), &rsp, &count,
                                                                                     options, c.get());
  return respondArray(env, rc, rsp, count, cls("McQdefRsrcClassRsp").c_str(), method,
                      [&](const mc_qdef_rsrc_class_rsp_t& r) -> jobject {
                        jobject err = createMcErrNum(env, r.mc_error);
                        uint32_t nm = r.mc_rsrc_mgrs != nullptr && r.mc_rsrc_mgr_count > 0
                                          ? static_cast<uint32_t>(r.mc_rsrc_mgr_count)
                                          : 0;
                        jobjectArray mgrs = err == nullptr ? nullptr
                                          : objects(env, cls("McRsrcMgr").c_str(), method, nm, [&](uint32_t i) {
                                              const mc_rsrc_mgr_t& g = r.mc_rsrc_mgrs[i];
                                              return construct(env, cls("McRsrcMgr").c_str(), "(Ljava/lang/String;II)V",
                                                               method, text(env, g.mc_mgr_name), g.mc_first_key,
                                                               g.mc_second_key);
                                            });
                        if (mgrs == nullptr) return nullptr;
                        std::string sig = std::string("(") + kErr +
                                          "ILjava/lang/String;SLjava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                                          "IIIIIII[Lcom/vantor/kelvo/mcjava/McRsrcMgr;)V";
                        return construct(env, cls("McQdefRsrcClassRsp").c_str(), sig.c_str(), method, err,
                                         r.mc_class_id, text(env, r.mc_class_name), static_cast<jshort>(r.mc_class_version),
                                         text(env, r.mc_display_name), text(env, r.mc_description),
                                         text(env, r.mc_locator), r.mc_class_properties, r.mc_display_properties,
                                         r.mc_p_attr_count, r.mc_d_attr_count, r.mc_action_count,
                                         r.mc_error_inject_count, r.mc_rsrc_mgr_count, mgrs);
                      });
}

jobjectArray MC_FN(JNIqueryDefPAttribute)(JNIEnv* env, jclass, jlong session, jint options, jstring className,
                                          jint properties, jobjectArray names, jlong token) {
  const char* method = "JNIqueryDefPAttribute";
  return definitions<mc_qdef_p_attr_rsp_t>(
      env, MC_SLOT_QDEF_P_ATTRIBUTE, session, options, className, properties, names, token, method,
      "mc_qdef_p_attribute_ac", "McQdefPAttrRsp", [&](const mc_qdef_p_attr_rsp_t& r, jobject err) -> jobject {
        // An attribute the class lacks has no value to convert.
        jobject v = r.mc_error.mc_errnum == 0 ? value(env, r.mc_at_dtype, r.mc_default_value) : nullptr;
        if (env->ExceptionCheck()) return nullptr;
        std::string sig = std::string("(") + kErr +
                          "ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;III" + kQz + "[I)V";
        return construct(env, cls("McQdefPAttrRsp").c_str(), sig.c_str(), method, err, r.mc_at_id,
                         text(env, r.mc_at_name), text(env, r.mc_display_name), text(env, r.mc_group_name),
                         text(env, r.mc_description), r.mc_properties, r.mc_at_dtype, r.mc_group_id, v,
                         intArray(env, r.mc_varieties, r.mc_variety_count));
      });
}

jobjectArray MC_FN(JNIqueryDefDAttribute)(JNIEnv* env, jclass, jlong session, jint options, jstring className,
                                          jint properties, jobjectArray names, jlong token) {
  const char* method = "JNIqueryDefDAttribute";
  return definitions<mc_qdef_d_attr_rsp_t>(
      env, MC_SLOT_QDEF_D_ATTRIBUTE, session, options, className, properties, names, token, method,
      "mc_qdef_d_attribute_ac", "McQdefDAttrRsp", [&](const mc_qdef_d_attr_rsp_t& r, jobject err) -> jobject {
        jobject init = nullptr, min = nullptr, max = nullptr;
        if (r.mc_error.mc_errnum == 0) {
          init = value(env, r.mc_at_dtype, r.mc_init_value);
          min = env->ExceptionCheck() ? nullptr : value(env, r.mc_at_dtype, r.mc_min_value);
          max = env->ExceptionCheck() ? nullptr : value(env, r.mc_at_dtype, r.mc_max_value);
        }
        if (env->ExceptionCheck()) return nullptr;
        std::string sig = std::string("(") + kErr +
                          "ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIII[I" + kQz +
                          kQz + kQz + "Ljava/lang/String;Ljava/lang/String;)V";
        return construct(env, cls("McQdefDAttrRsp").c_str(), sig.c_str(), method, err, r.mc_at_id,
                         text(env, r.mc_at_name), text(env, r.mc_display_name), text(env, r.mc_group_name),
                         text(env, r.mc_description), r.mc_properties, r.mc_at_dtype, r.mc_variable_type,
                         r.mc_group_id, intArray(env, r.mc_varieties, r.mc_variety_count), init, min, max,
                         text(env, r.mc_expression), text(env, r.mc_rearm_expression));
      });
}

jobjectArray MC_FN(JNIqueryDefSbs)(JNIEnv* env, jclass, jlong session, jint options, jstring className,
                                   jint properties, jobjectArray names, jlong token) {
  const char* method = "JNIqueryDefSbs";
  return definitions<mc_qdef_sbs_rsp_t>(
      env, MC_SLOT_QDEF_SBS, session, options, className, properties, names, token, method, "mc_qdef_sbs_ac",
      "McQdefSbsRsp", [&](const mc_qdef_sbs_rsp_t& r, jobject err) -> jobject {
        uint32_t n = r.mc_fields != nullptr ? r.mc_field_count : 0;
        jobjectArray fields = objects(env, cls("McSbsField").c_str(), method, n, [&](uint32_t i) -> jobject {
          const mc_sbs_field_def_t& f = r.mc_fields[i];
          jobject d = value(env, f.mc_field_dtype, f.mc_default_value);
          jobject x = env->ExceptionCheck() ? nullptr : value(env, f.mc_field_dtype, f.mc_max_value);
          if (env->ExceptionCheck()) return nullptr;
          std::string sig = std::string("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I") + kQz + kQz + "B)V";
          return construct(env, cls("McSbsField").c_str(), sig.c_str(), method, text(env, f.mc_field_name),
                           text(env, f.mc_display_name), text(env, f.mc_description), f.mc_field_dtype, d, x,
                           static_cast<jbyte>(f.mc_properties));
        });
        if (fields == nullptr) return nullptr;
        std::string sig = std::string("(") + kErr + "[Lcom/vantor/kelvo/mcjava/McSbsField;I)V";
        return construct(env, cls("McQdefSbsRsp").c_str(), sig.c_str(), method, err, fields,
                         static_cast<jint>(r.mc_field_count));
      });
}

jobjectArray MC_FN(JNIqueryDefSd)(JNIEnv* env, jclass, jlong session, jint options, jstring className,
                                  jint properties, jobjectArray names, jlong token) {
  const char* method = "JNIqueryDefSd";
  return definitions<mc_qdef_sd_rsp_t>(
      env, MC_SLOT_QDEF_SD, session, options, className, properties, names, token, method, "mc_qdef_sd_ac",
      "McQdefSdRsp", [&](const mc_qdef_sd_rsp_t& r, jobject err) -> jobject {
        uint32_t n = r.mc_elements != nullptr ? r.mc_element_count : 0;
        jobjectArray elements = objects(env, cls("McSdElement").c_str(), method, n, [&](uint32_t i) {
          const mc_sd_element_def_t& e = r.mc_elements[i];
          return construct(env, cls("McSdElement").c_str(),
                           "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;II)V", method,
                           text(env, e.mc_element_name), text(env, e.mc_display_name), text(env, e.mc_description),
                           e.mc_element_dtype, e.mc_element_id);
        });
        if (elements == nullptr) return nullptr;
        std::string sig = std::string("(") + kErr + "[Lcom/vantor/kelvo/mcjava/McSdElement;IILjava/lang/String;I)V";
        return construct(env, cls("McQdefSdRsp").c_str(), sig.c_str(), method, err, elements,
                         static_cast<jint>(r.mc_element_count), r.mc_sd_usage, text(env, r.mc_at_name), r.mc_at_id);
      });
}

jobjectArray MC_FN(JNIqueryDefValidValues)(JNIEnv* env, jclass, jlong session, jint options, jstring className,
                                           jint properties, jobjectArray names, jlong token) {
  const char* method = "JNIqueryDefValidValues";
  return definitions<mc_qdef_valid_values_rsp_t>(
      env, MC_SLOT_QDEF_VALID_VALUES, session, options, className, properties, names, token, method,
      "mc_qdef_valid_values_ac", "McQdefValidValsRsp", [&](const mc_qdef_valid_values_rsp_t& r, jobject err) -> jobject {
        uint32_t n = r.mc_values != nullptr ? r.mc_value_count : 0;
        jobjectArray values = objects(env, cls("McValidValue").c_str(), method, n, [&](uint32_t i) -> jobject {
          const mc_valid_value_t& v = r.mc_values[i];
          jobject lo = value(env, v.mc_value_dtype, v.mc_value);
          jobject hi = env->ExceptionCheck() ? nullptr : value(env, v.mc_value_dtype, v.mc_upper_value);
          if (env->ExceptionCheck()) return nullptr;
          std::string sig = std::string("(") + kQz + kQz + "Ljava/lang/String;II)V";
          return construct(env, cls("McValidValue").c_str(), sig.c_str(), method, lo, hi, text(env, v.mc_label),
                           v.mc_options, v.mc_value_dtype);
        });
        if (values == nullptr) return nullptr;
        std::string sig = std::string("(") + kErr + "[Lcom/vantor/kelvo/mcjava/McValidValue;IIILjava/lang/String;I)V";
        return construct(env, cls("McQdefValidValsRsp").c_str(), sig.c_str(), method, err, values,
                         static_cast<jint>(r.mc_value_count), r.mc_at_dtype, r.mc_properties, text(env, r.mc_at_name),
                         r.mc_at_id);
      });
}

jobjectArray MC_FN(JNIqueryDefActions)(JNIEnv* env, jclass, jlong session, jint options, jstring className,
                                       jint properties, jobjectArray names, jlong token) {
  const char* method = "JNIqueryDefActions";
  return definitions<mc_qdef_actions_rsp_t>(
      env, MC_SLOT_QDEF_ACTIONS, session, options, className, properties, names, token, method,
      "mc_qdef_actions_ac", "McQdefActionsRsp", [&](const mc_qdef_actions_rsp_t& r, jobject err) -> jobject {
        uint32_t n = r.mc_actions != nullptr ? r.mc_action_count : 0;
        jobjectArray actions = objects(env, cls("McAction").c_str(), method, n, [&](uint32_t i) {
          const mc_action_def_t& a = r.mc_actions[i];
          return construct(env, cls("McAction").c_str(),
                           "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I[III)V", method,
                           a.mc_action_id, text(env, a.mc_action_name), text(env, a.mc_display_name),
                           text(env, a.mc_description), text(env, a.mc_confirm_prompt), a.mc_properties,
                           intArray(env, a.mc_varieties, a.mc_variety_count), a.mc_timeout, a.mc_permissions);
        });
        if (actions == nullptr) return nullptr;
        std::string sig = std::string("(") + kErr + "[Lcom/vantor/kelvo/mcjava/McAction;S)V";
        return construct(env, cls("McQdefActionsRsp").c_str(), sig.c_str(), method, err, actions,
                         static_cast<jshort>(r.mc_action_count));
      });
}

jobjectArray MC_FN(JNIqueryDefErrInject)(JNIEnv* env, jclass, jlong session, jint options, jstring className,
                                         jlong token) {
  const char* method = "JNIqueryDefErrInject";
  if (!haveTables(env) || asyncRefused(token, method, "mc_qdef_err_inject_ac")) return nullptr;
  jnibridge::UtfChars c(env, className);
  mc_qdef_err_inject_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_qdef_err_inject_bp_1)>(MC_SLOT_QDEF_ERR_INJECT)(low32(session), &rsp, &count, options,
                                                                             c.get());
  return respondArray(env, rc, rsp, count, cls("McQdefErrInjectRsp").c_str(), method,
                      [&](const mc_qdef_err_inject_rsp_t& r) -> jobject {
                        jobject err = createMcErrNum(env, r.mc_error);
                        uint32_t n = err != nullptr && r.mc_errors != nullptr ? r.mc_error_count : 0;
                        jobjectArray errors = err == nullptr ? nullptr
                                            : objects(env, cls("McErrorInjection").c_str(), method, n, [&](uint32_t i) {
                                                const mc_error_injection_def_t& e = r.mc_errors[i];
                                                return construct(env, cls("McErrorInjection").c_str(),
                                                                 "(ILjava/lang/String;Ljava/lang/String;"
                                                                 "Ljava/lang/String;I[II)V",
                                                                 method, e.mc_error_id, text(env, e.mc_error_name),
                                                                 text(env, e.mc_display_name),
                                                                 text(env, e.mc_description), e.mc_properties,
                                                                 intArray(env, e.mc_varieties, e.mc_variety_count),
                                                                 e.mc_permissions);
                                              });
                        if (errors == nullptr) return nullptr;
                        std::string sig = std::string("(") + kErr + "[Lcom/vantor/kelvo/mcjava/McErrorInjection;S)V";
                        return construct(env, cls("McQdefErrInjectRsp").c_str(), sig.c_str(), method, err, errors,
                                         static_cast<jshort>(r.mc_error_count));
                      });
}

// The array's element class is McQdefDepsRsp; it holds McQdefRsrcDepsRsp objects.
jobjectArray MC_FN(JNIqueryDefDependencies)(JNIEnv* env, jclass, jlong session, jstring className, jlong token) {
  const char* method = "JNIqueryDefDependencies";
  if (!haveTables(env) || asyncRefused(token, method, "mc_qdef_dependencies_ac")) return nullptr;
  jnibridge::UtfChars c(env, className);
  mc_qdef_rsrc_deps_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_qdef_dependencies_bp_1)>(MC_SLOT_QDEF_DEPENDENCIES)(low32(session), &rsp, &count,
                                                                                 c.get());
  return respondArray(env, rc, rsp, count, cls("McQdefDepsRsp").c_str(), method,
                      [&](const mc_qdef_rsrc_deps_rsp_t& r) -> jobject {
                        jobject err = createMcErrNum(env, r.mc_error);
                        if (err == nullptr) return nullptr;
                        std::string sig = std::string("(") + kErr + "[SS)V";
                        return construct(env, cls("McQdefRsrcDepsRsp").c_str(), sig.c_str(), method, err,
                                         shortArray(env, r.mc_class_ids, r.mc_class_count),
                                         static_cast<jshort>(r.mc_class_count));
                      });
}

jobject MC_FN(JNIdefineResource)(JNIEnv* env, jclass, jlong session, jstring className, jobjectArray attrs,
                                 jobject options, jlong token) {
  const char* method = "JNIdefineResource";
  if (!haveTables(env) || asyncRefused(token, method, "mc_define_resource_ac")) return nullptr;
  jnibridge::UtfChars c(env, className);
  CAttributes a(env, attrs);
  if (!a.ok()) return nullptr;
  CStructured sd;
  if (!structuredFromJava(env, options, &sd.sd)) return nullptr;
  mc_define_rsrc_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_define_resource_bp_1)>(MC_SLOT_DEFINE_RESOURCE)(low32(session), &rsp, c.get(), a.data(),
                                                                             a.count(), sd.sd);
  return respondOne(env, rc, rsp, [&](const mc_define_rsrc_rsp_t& r) -> jobject {
    jobject err = createMcErrNum(env, r.mc_error);
    if (err == nullptr) return nullptr;
    std::string sig = std::string("(") + kErr + "Ljava/lang/String;Lcom/vantor/kelvo/util/QzRsrcHandle;)V";
    return construct(env, cls("McDefRsrcRsp").c_str(), sig.c_str(), method, err, text(env, r.mc_class_name),
                     newHandle(env, r.mc_rsrc_hndl));
  });
}

jobject MC_FN(JNIundefineResource)(JNIEnv* env, jclass, jlong session, jobject handle, jobject options, jlong token) {
  const char* method = "JNIundefineResource";
  if (!haveTables(env) || asyncRefused(token, method, "mc_undefine_resource_ac")) return nullptr;
  ct_resource_handle_t h = handleFromJava(env, handle);
  if (env->ExceptionCheck()) return nullptr;
  CStructured sd;
  if (!structuredFromJava(env, options, &sd.sd)) return nullptr;
  mc_undefine_rsrc_rsp_t* rsp = nullptr;
  int rc = mcSlot<decltype(&mc_undefine_resource_bp_1)>(MC_SLOT_UNDEFINE_RESOURCE)(low32(session), &rsp, h, sd.sd);
  return respondOne(env, rc, rsp, [&](const mc_undefine_rsrc_rsp_t& r) -> jobject {
    jobject err = createMcErrNum(env, r.mc_error);
    if (err == nullptr) return nullptr;
    std::string sig = std::string("(") + kErr + "Ljava/lang/String;Lcom/vantor/kelvo/util/QzRsrcHandle;)V";
    return construct(env, cls("McUndefRsrcRsp").c_str(), sig.c_str(), method, err, text(env, r.mc_class_name),
                     newHandle(env, r.mc_rsrc_hndl));
  });
}

jobjectArray MC_FN(JNIdoIntegrityCheck)(JNIEnv* env, jclass, jlong session, jint mode, jint options,
                                        jstring className, jlong token) {
  const char* method = "JNIdoIntegrityCheck";
  if (!haveTables(env) || asyncRefused(token, method, "mc_do_integrity_check_ac")) return nullptr;
  jnibridge::UtfChars c(env, className);
  mc_integrity_check_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_do_integrity_check_bp_1)>(MC_SLOT_DO_INTEGRITY_CHECK)(low32(session), &rsp, &count,
                                                                                   mode, options, c.get());
  return respondArray(env, rc, rsp, count, cls("McIntegrityChkRsp").c_str(), method,
                      [&](const mc_integrity_check_rsp_t& r) -> jobject {
                        jobject err = createMcErrNum(env, r.mc_error);
                        if (err == nullptr) return nullptr;
                        std::string sig = std::string("(") + kErr + "Ljava/lang/String;II)V";
                        return construct(env, cls("McIntegrityChkRsp").c_str(), sig.c_str(), method, err,
                                         text(env, r.mc_class_name), r.mc_checked, r.mc_repaired);
                      });
}

jobjectArray MC_FN(JNIclassSet)(JNIEnv* env, jclass, jlong session, jstring className, jobjectArray nodes,
                                jobjectArray attrs, jlong token) {
  const char* method = "JNIclassSet";
  if (!haveTables(env) || asyncRefused(token, method, "mc_class_set_ac")) return nullptr;
  jnibridge::UtfChars c(env, className);
  CStrings n(env, nodes);
  CAttributes a(env, attrs);
  if (!a.ok()) return nullptr;
  mc_class_set_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = mcSlot<decltype(&mc_class_set_bp_1)>(MC_SLOT_CLASS_SET)(low32(session), &rsp, &count, c.get(), n.data(),
                                                                  n.count(), a.data(), a.count());
  return respondArray(env, rc, rsp, count, cls("McClassSetRsp").c_str(), method,
                      [&](const mc_class_set_rsp_t& r) -> jobject {
                        jobject err = createMcErrNum(env, r.mc_error);
                        jobject failed = err != nullptr ? errorAttrs(env, r.mc_err_attrs, r.mc_err_attr_count) : nullptr;
                        if (failed == nullptr) return nullptr;
                        std::string sig = std::string("(") + kErr +
                                          "Ljava/lang/String;Ljava/lang/String;[Lcom/vantor/kelvo/mcjava/McErrorAttr;)V";
                        return construct(env, cls("McClassSetRsp").c_str(), sig.c_str(), method, err,
                                         text(env, r.mc_class_name), text(env, r.mc_node_name), failed);
                      });
}

}  // extern "C"
