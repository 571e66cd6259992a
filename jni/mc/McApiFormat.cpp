// McApi.JNIformatMessage: a message text with the values of a structured
// data object put in, by the cluster utilities' cu_fmt_msg_1.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mc/mc_bridge.h"

using namespace mcjava;

namespace {

// The elements of a QzStructuredData as message values; false (with a
// CuException pending) for a type no message value has.
bool messageValues(JNIEnv* env, jobject sd, std::vector<cu_arg_t>* out) {
  if (sd == nullptr) return true;
  jclass c = env->GetObjectClass(sd);
  jmethodID get = findMethod(env, c, "com/vantor/kelvo/util/QzStructuredData", "getData",
                             "()[Lcom/vantor/kelvo/util/QzDataType;", "JNIformatMessage");
  env->DeleteLocalRef(c);
  if (get == nullptr) return false;
  auto elements = static_cast<jobjectArray>(env->CallObjectMethod(sd, get));
  if (elements == nullptr || env->ExceptionCheck()) return !env->ExceptionCheck();
  jsize n = env->GetArrayLength(elements);
  bool ok = true;
  for (jsize i = 0; i < n && ok; ++i) {
    jobject v = env->GetObjectArrayElement(elements, i);
    int32_t type = CT_NONE;
    ct_value_t value{};
    ok = javaValue(env, v, &type, &value);
    if (v != nullptr) env->DeleteLocalRef(v);
    if (!ok) break;
    cu_arg_t arg{};
    switch (type) {
      case CT_INT32: arg.cu_arg_type = CU_ARG_INT32; arg.cu_arg_value.cu_int32 = value.val_int32; break;
      case CT_UINT32: arg.cu_arg_type = CU_ARG_UINT32; arg.cu_arg_value.cu_uint32 = value.val_uint32; break;
      case CT_INT64: arg.cu_arg_type = CU_ARG_INT64; arg.cu_arg_value.cu_int64 = value.val_int64; break;
      case CT_UINT64: arg.cu_arg_type = CU_ARG_UINT64; arg.cu_arg_value.cu_uint64 = value.val_uint64; break;
      case CT_FLOAT32: arg.cu_arg_type = CU_ARG_DOUBLE; arg.cu_arg_value.cu_double = value.val_float32; break;
      case CT_FLOAT64: arg.cu_arg_type = CU_ARG_DOUBLE; arg.cu_arg_value.cu_double = value.val_float64; break;
      case CT_CHAR_PTR:
        arg.cu_arg_type = CU_ARG_CHAR_STR;
        arg.cu_arg_value.cu_str = value.ptr_char != nullptr ? value.ptr_char : strdup("");
        value.ptr_char = nullptr;  // now the argument's
        break;
      default:
        throwCuException(env, 0, 0, "Error creating qz_data_type");
        ok = false;
    }
    freeValue(type, &value);
    if (ok) out->push_back(arg);
  }
  env->DeleteLocalRef(elements);
  return ok;
}

}  // namespace

extern "C" {

JNI_BRIDGE_EXPORT jstring JNICALL Java_com_vantor_kelvo_mcjava_McApi_JNIformatMessage(JNIEnv* env, jclass, jstring text,
                                                                                     jobject values) {
  if (g_cuTable == 0) return nullptr;
  std::vector<cu_arg_t> args;
  bool ok = messageValues(env, values, &args);
  jstring out = nullptr;
  if (ok) {
    jnibridge::UtfChars t(env, text);
    char* msg = nullptr;
    cuSlot<int (*)(const char*, uint32_t, const cu_arg_t*, char**)>(6)(t.get(), static_cast<uint32_t>(args.size()),
                                                                     args.empty() ? nullptr : args.data(), &msg);
    out = jnibridge::newString(env, msg);
    if (msg != nullptr) cuSlot<void (*)(char*)>(5)(msg);
  }
  for (cu_arg_t& a : args)
    if (a.cu_arg_type == CU_ARG_CHAR_STR) free(a.cu_arg_value.cu_str);
  return out;
}

}  // extern "C"
