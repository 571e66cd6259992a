// The client's records as Java objects, lookups and failures.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "mc/mc_bridge.h"

namespace mcjava {

intptr_t g_mcTable = 0;
intptr_t g_cuTable = 0;
bool g_debug = false;

namespace {

const char kErrNumSig[] = "(ILjava/lang/String;Ljava/lang/String;[Lcom/vantor/kelvo/util/CuErrorArg;)V";

jobject newBoxed(JNIEnv* env, const char* cls, const char* sig, const char* fn, jvalue v) {
  jclass c = findClass(env, cls, fn);
  if (c == nullptr) return nullptr;
  jmethodID ctor = findMethod(env, c, cls, "<init>", sig, fn);
  jobject o = ctor != nullptr ? env->NewObjectA(c, ctor, &v) : nullptr;
  env->DeleteLocalRef(c);
  return o;
}

}  // namespace

void throwCuException(JNIEnv* env, int32_t code, jlong error, const char* text) {
  jclass c = env->FindClass("com/vantor/kelvo/util/CuException");
  if (c == nullptr) {
    env->ExceptionClear();
    jnibridge::throwNew(env, "java/lang/Exception", "NULL CuException class error in Error Handler");
    return;
  }
  jmethodID ctor = env->GetMethodID(c, "<init>", "(IJLjava/lang/String;)V");
  if (ctor == nullptr) {
    env->ExceptionClear();
    jnibridge::throwNew(env, "java/lang/Exception", "NULL constructor method id error in Error Handler");
    return;
  }
  jstring t = jnibridge::newString(env, text);
  auto e = static_cast<jthrowable>(env->NewObject(c, ctor, code, error, t));
  if (e != nullptr) env->Throw(e);
}

jclass findClass(JNIEnv* env, const char* name, const char* function) {
  jclass c = env->FindClass(name);
  if (c != nullptr) return c;
  printf("JNI NULL class error occured in function %s\n", function);
  printf("The class name was   %s\n", name);
  printf("JNIEnv variable = %p\n", static_cast<void*>(env));
  env->ExceptionClear();
  throwCuException(env, 0, 0, "JNI null class error occurred");
  return nullptr;
}

jmethodID findMethod(JNIEnv* env, jclass cls, const char* className, const char* name, const char* sig,
                     const char* function, bool isStatic) {
  jmethodID m = isStatic ? env->GetStaticMethodID(cls, name, sig) : env->GetMethodID(cls, name, sig);
  if (m != nullptr) return m;
  printf("JNI NULL method id error in function %s\n", function);
  printf("The class name, method name and signature was:\n");
  printf(" %s  %s  %s\n", className, name, sig);
  printf("JNIEnv variable = %p\n", static_cast<void*>(env));
  env->ExceptionClear();
  throwCuException(env, 0, 0, "JNI null class error occurred");
  return nullptr;
}

bool asyncRefused(jlong token, const char* method, const char* operation) {
  if (token == 0) return false;
  if (g_debug) printf("ws-%s %s() not supported!\n", method, operation);
  return true;
}

bool haveTables(JNIEnv* env) { return g_mcTable != 0 && g_cuTable != 0; }

void checkReturnCode(JNIEnv* env, int rc) {
  if (rc == 0) return;
  if (g_cuTable == 0) return;
  cu_error_t* err = nullptr;
  cuSlot<int (*)(cu_error_t**)>(2)(&err);
  if (g_debug) {
    printf("Return Code Error %d\n", rc);
    char* msg = nullptr;
    if (err != nullptr) cuSlot<int (*)(const cu_error_t*, char**)>(4)(err, &msg);
    printf("%s\n", msg != nullptr ? msg : "");
    if (msg != nullptr) cuSlot<void (*)(char*)>(5)(msg);
  }
  if (err == nullptr) return;
  jclass c = findClass(env, "com/vantor/kelvo/mcjava/McERmc", "checkReturnCode");
  jmethodID ctor = c != nullptr ? findMethod(env, c, "com/vantor/kelvo/mcjava/McERmc", "<init>", "(IJ)V",
                                             "checkReturnCode")
                                : nullptr;
  if (ctor == nullptr) {
    cuSlot<void (*)(cu_error_t*)>(3)(err);
    return;
  }
  // The error object goes to Java, which releases it through UtilApi.
  auto e = static_cast<jthrowable>(env->NewObject(c, ctor, rc, jnibridge::toJava(err)));
  if (e != nullptr) env->Throw(e);
}

jobject newHandle(JNIEnv* env, const ct_resource_handle_t& h) {
  jclass c = findClass(env, "com/vantor/kelvo/util/QzRsrcHandle", "newHandle");
  if (c == nullptr) return nullptr;
  jmethodID ctor = findMethod(env, c, "com/vantor/kelvo/util/QzRsrcHandle", "<init>", "(IIIII)V", "newHandle");
  jobject o = nullptr;
  if (ctor != nullptr)
    o = env->NewObject(c, ctor, static_cast<jint>(h.ct_header), static_cast<jint>(h.ct_rsrc_id.ct_id[0]),
                       static_cast<jint>(h.ct_rsrc_id.ct_id[1]), static_cast<jint>(h.ct_rsrc_id.ct_id[2]),
                       static_cast<jint>(h.ct_rsrc_id.ct_id[3]));
  env->DeleteLocalRef(c);
  return o;
}

ct_resource_handle_t handleFromJava(JNIEnv* env, jobject handle) {
  ct_resource_handle_t h{};
  if (handle == nullptr) return h;
  jclass c = env->GetObjectClass(handle);
  jmethodID get = findMethod(env, c, "com/vantor/kelvo/util/QzRsrcHandle", "getData", "()[I", "handleFromJava");
  env->DeleteLocalRef(c);
  if (get == nullptr) return h;
  auto words = static_cast<jintArray>(env->CallObjectMethod(handle, get));
  if (words == nullptr || env->ExceptionCheck()) return h;
  jint w[5] = {};
  jsize n = env->GetArrayLength(words);
  env->GetIntArrayRegion(words, 0, n < 5 ? n : 5, w);
  env->DeleteLocalRef(words);
  h.ct_header = static_cast<uint32_t>(w[0]);
  for (int i = 0; i < 4; ++i) h.ct_rsrc_id.ct_id[i] = static_cast<uint32_t>(w[i + 1]);
  return h;
}

jobject createMcErrNum(JNIEnv* env, const mc_errnum_t& e) {
  const char* fn = "createMcErrNum";
  jobjectArray args = nullptr;
  if (e.mc_arg_count > 0 && e.mc_args != nullptr) {
    jclass argClass = findClass(env, "com/vantor/kelvo/util/CuErrorArg", fn);
    if (argClass == nullptr) return nullptr;
    jmethodID argCtor = findMethod(env, argClass, "com/vantor/kelvo/util/CuErrorArg", "<init>", "(ILjava/lang/Object;)V", fn);
    if (argCtor == nullptr) return nullptr;
    args = env->NewObjectArray(static_cast<jsize>(e.mc_arg_count), argClass, nullptr);
    for (uint32_t i = 0; args != nullptr && i < e.mc_arg_count; ++i) {
      const mc_error_arg_t& a = e.mc_args[i];
      jvalue v;
      jobject value = nullptr;
      switch (a.mc_arg_type) {
        case MC_ARG_INT: v.i = a.mc_arg_value.mc_int; value = newBoxed(env, "java/lang/Integer", "(I)V", fn, v); break;
        case MC_ARG_LONG: v.j = a.mc_arg_value.mc_long; value = newBoxed(env, "java/lang/Long", "(J)V", fn, v); break;
        case MC_ARG_LONG_LONG:
          v.j = static_cast<jlong>(a.mc_arg_value.mc_long_long);
          value = newBoxed(env, "java/lang/Long", "(J)V", fn, v);
          break;
        case MC_ARG_DOUBLE: v.d = a.mc_arg_value.mc_double; value = newBoxed(env, "java/lang/Double", "(D)V", fn, v); break;
        case MC_ARG_TEXT: value = jnibridge::newString(env, a.mc_arg_value.mc_text); break;
        case MC_ARG_PTR:
          v.j = jnibridge::toJava(a.mc_arg_value.mc_ptr);
          value = newBoxed(env, "com/vantor/kelvo/util/QzPointer", "(J)V", fn, v);
          break;
        default: {
          jclass c = findClass(env, "com/vantor/kelvo/util/CuException", fn);
          jmethodID ctor = c != nullptr ? findMethod(env, c, "com/vantor/kelvo/util/CuException", "<init>", "(IJ)V", fn) : nullptr;
          if (ctor != nullptr) {
            auto ex = static_cast<jthrowable>(env->NewObject(c, ctor, 0, static_cast<jlong>(0)));
            if (ex != nullptr) env->Throw(ex);
          }
          return nullptr;
        }
      }
      if (env->ExceptionCheck()) return nullptr;
      jobject arg = env->NewObject(argClass, argCtor, a.mc_arg_type, value);
      env->SetObjectArrayElement(args, static_cast<jsize>(i), arg);
      env->DeleteLocalRef(arg);
      if (value != nullptr) env->DeleteLocalRef(value);
    }
    env->DeleteLocalRef(argClass);
  }
  jclass c = findClass(env, "com/vantor/kelvo/mcjava/McErrNum", fn);
  if (c == nullptr) return nullptr;
  jmethodID ctor = findMethod(env, c, "com/vantor/kelvo/mcjava/McErrNum", "<init>", kErrNumSig, fn);
  if (ctor == nullptr) return nullptr;
  jstring qvdr = jnibridge::newString(env, e.mc_qvdr_id);
  jstring msg = jnibridge::newString(env, e.mc_error_msg);
  jobject o = env->NewObject(c, ctor, e.mc_errnum, qvdr, msg, args);
  env->DeleteLocalRef(c);
  return o;
}

namespace {
jbyteArray byteArray(JNIEnv* env, const unsigned char* data, uint32_t n);
}  // namespace

jobject dataValue(JNIEnv* env, int32_t type, const ct_value_t& v) {
  const char* fn = "dataValue";
  jvalue j;
  switch (type) {
    case CT_NONE: {
      jclass c = findClass(env, "com/vantor/kelvo/util/QzNone", fn);
      jmethodID ctor = c != nullptr ? findMethod(env, c, "com/vantor/kelvo/util/QzNone", "<init>", "()V", fn) : nullptr;
      return ctor != nullptr ? env->NewObject(c, ctor) : nullptr;
    }
    case CT_INT32: j.i = v.val_int32; return newBoxed(env, "com/vantor/kelvo/util/QzInt32", "(I)V", fn, j);
    case CT_UINT32: j.i = static_cast<jint>(v.val_uint32); return newBoxed(env, "com/vantor/kelvo/util/QzUint32", "(I)V", fn, j);
    case CT_INT64: j.j = v.val_int64; return newBoxed(env, "com/vantor/kelvo/util/QzInt64", "(J)V", fn, j);
    case CT_UINT64: j.j = static_cast<jlong>(v.val_uint64); return newBoxed(env, "com/vantor/kelvo/util/QzUint64", "(J)V", fn, j);
    case CT_FLOAT32: j.f = v.val_float32; return newBoxed(env, "com/vantor/kelvo/util/QzFloat32", "(F)V", fn, j);
    case CT_FLOAT64: j.d = v.val_float64; return newBoxed(env, "com/vantor/kelvo/util/QzFloat64", "(D)V", fn, j);
    case CT_CHAR_PTR: {
      jstring s = jnibridge::newString(env, v.ptr_char);
      j.l = s;
      jobject o = newBoxed(env, "com/vantor/kelvo/util/QzString", "(Ljava/lang/String;)V", fn, j);
      if (s != nullptr) env->DeleteLocalRef(s);
      return o;
    }
    case CT_BINARY_PTR: {
      jbyteArray b = byteArray(env, v.ptr_binary != nullptr ? v.ptr_binary->data : nullptr,
                               v.ptr_binary != nullptr ? v.ptr_binary->length : 0);
      if (b == nullptr) return nullptr;
      j.l = b;
      jobject o = newBoxed(env, "com/vantor/kelvo/util/QzBinary", "([B)V", fn, j);
      env->DeleteLocalRef(b);
      return o;
    }
    case CT_RSRC_HANDLE_PTR: {
      ct_resource_handle_t none{};
      return newHandle(env, v.ptr_rsrc_handle != nullptr ? *v.ptr_rsrc_handle : none);
    }
    case CT_SD_PTR: return structuredData(env, v.ptr_sd);
    case CT_SBS_PTR: return structuredByteString(env, v.ptr_sbs);
    case CT_INT32_ARRAY:
    case CT_UINT32_ARRAY:
    case CT_INT64_ARRAY:
    case CT_UINT64_ARRAY:
    case CT_FLOAT32_ARRAY:
    case CT_FLOAT64_ARRAY: return numericArray(env, type, v.ptr_array);
    case CT_CHAR_PTR_ARRAY:
    case CT_BINARY_PTR_ARRAY:
    case CT_RSRC_HANDLE_PTR_ARRAY:
    case CT_SD_PTR_ARRAY: return objectArray(env, type, v.ptr_array);
    default:
      throwCuException(env, 0, 0, "Error creating QzDataType");
      return nullptr;
  }
}

namespace {

jbyteArray byteArray(JNIEnv* env, const unsigned char* data, uint32_t n) {
  if (data == nullptr) n = 0;
  jbyteArray b = env->NewByteArray(static_cast<jsize>(n));
  if (b != nullptr && n > 0) env->SetByteArrayRegion(b, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(data));
  return b;
}

// Values as a Java array of QzDataType, one converted element each; null with
// an exception pending when one fails.
template <typename Get>
jobjectArray qzValues(JNIEnv* env, uint32_t n, Get get) {
  jclass c = findClass(env, "com/vantor/kelvo/util/QzDataType", "dataValue");
  if (c == nullptr) return nullptr;
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(n), c, nullptr);
  env->DeleteLocalRef(c);
  for (uint32_t i = 0; out != nullptr && i < n; ++i) {
    int32_t type = CT_NONE;
    const ct_value_t* value = get(i, &type);
    jobject o = dataValue(env, type, *value);
    if (env->ExceptionCheck()) {
      env->DeleteLocalRef(out);
      return nullptr;
    }
    env->SetObjectArrayElement(out, static_cast<jsize>(i), o);
    if (o != nullptr) env->DeleteLocalRef(o);
  }
  return out;
}

}  // namespace

jobject structuredData(JNIEnv* env, const ct_structured_data_t* sd) {
  uint32_t n = sd != nullptr && sd->elements != nullptr ? sd->element_count : 0;
  jobjectArray elements = qzValues(env, n, [&](uint32_t i, int32_t* type) {
    *type = sd->elements[i].data_type;
    return &sd->elements[i].value;
  });
  if (elements == nullptr) return nullptr;
  jvalue j;
  j.l = elements;
  jobject o = newBoxed(env, "com/vantor/kelvo/util/QzStructuredData", "([Lcom/vantor/kelvo/util/QzDataType;)V",
                       "dataValue", j);
  env->DeleteLocalRef(elements);
  return o;
}

jobject structuredByteString(JNIEnv* env, const ct_sbs_t* sbs) {
  const char* fn = "dataValue";
  const char* name = "com/vantor/kelvo/util/QzSbsField";
  jclass c = findClass(env, name, fn);
  jmethodID ctor = c != nullptr ? findMethod(env, c, name, "<init>", "(III[B)V", fn) : nullptr;
  if (ctor == nullptr) return nullptr;
  uint32_t n = sbs != nullptr && sbs->fields != nullptr ? sbs->field_count : 0;
  jobjectArray fields = env->NewObjectArray(static_cast<jsize>(n), c, nullptr);
  for (uint32_t i = 0; fields != nullptr && i < n; ++i) {
    const ct_sbs_field_t& f = sbs->fields[i];
    jbyteArray b = byteArray(env, f.data, f.length);
    if (b == nullptr) return nullptr;
    jobject o = env->NewObject(c, ctor, f.data_type, f.serial_number, static_cast<jint>(f.data != nullptr ? f.length : 0), b);
    env->DeleteLocalRef(b);
    if (o == nullptr) return nullptr;
    env->SetObjectArrayElement(fields, static_cast<jsize>(i), o);
    env->DeleteLocalRef(o);
  }
  env->DeleteLocalRef(c);
  if (fields == nullptr) return nullptr;
  jvalue j;
  j.l = fields;
  jobject o = newBoxed(env, "com/vantor/kelvo/util/QzStructuredByteString", "([Lcom/vantor/kelvo/util/QzSbsField;)V",
                       fn, j);
  env->DeleteLocalRef(fields);
  return o;
}

jobject numericArray(JNIEnv* env, int32_t type, const ct_array_t* a) {
  const char* fn = "dataValue";
  uint32_t n = a != nullptr && a->elements != nullptr ? a->element_count : 0;
  auto len = static_cast<jsize>(n);
  jarray values = nullptr;
  const char* cls = nullptr;
  const char* sig = nullptr;
  switch (type) {
    case CT_INT32_ARRAY:
    case CT_UINT32_ARRAY: {
      std::vector<jint> v(n);
      for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<jint>(a->elements[i].val_int32);
      jintArray x = env->NewIntArray(len);
      if (x != nullptr) env->SetIntArrayRegion(x, 0, len, v.data());
      values = x;
      cls = type == CT_INT32_ARRAY ? "com/vantor/kelvo/util/QzInt32Array" : "com/vantor/kelvo/util/QzUint32Array";
      sig = "([I)V";
      break;
    }
    case CT_INT64_ARRAY:
    case CT_UINT64_ARRAY: {
      std::vector<jlong> v(n);
      for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<jlong>(a->elements[i].val_int64);
      jlongArray x = env->NewLongArray(len);
      if (x != nullptr) env->SetLongArrayRegion(x, 0, len, v.data());
      values = x;
      cls = type == CT_INT64_ARRAY ? "com/vantor/kelvo/util/QzInt64Array" : "com/vantor/kelvo/util/QzUint64Array";
      sig = "([J)V";
      break;
    }
    case CT_FLOAT32_ARRAY: {
      std::vector<jfloat> v(n);
      for (uint32_t i = 0; i < n; ++i) v[i] = a->elements[i].val_float32;
      jfloatArray x = env->NewFloatArray(len);
      if (x != nullptr) env->SetFloatArrayRegion(x, 0, len, v.data());
      values = x;
      cls = "com/vantor/kelvo/util/QzFloat32Array";
      sig = "([F)V";
      break;
    }
    default: {
      std::vector<jdouble> v(n);
      for (uint32_t i = 0; i < n; ++i) v[i] = a->elements[i].val_float64;
      jdoubleArray x = env->NewDoubleArray(len);
      if (x != nullptr) env->SetDoubleArrayRegion(x, 0, len, v.data());
      values = x;
      cls = "com/vantor/kelvo/util/QzFloat64Array";
      sig = "([D)V";
    }
  }
  if (values == nullptr) return nullptr;
  jvalue j;
  j.l = values;
  jobject o = newBoxed(env, cls, sig, fn, j);
  env->DeleteLocalRef(values);
  return o;
}

jobject objectArray(JNIEnv* env, int32_t type, const ct_array_t* a) {
  int32_t element = type == CT_CHAR_PTR_ARRAY     ? CT_CHAR_PTR
                    : type == CT_BINARY_PTR_ARRAY ? CT_BINARY_PTR
                    : type == CT_RSRC_HANDLE_PTR_ARRAY ? CT_RSRC_HANDLE_PTR
                                                       : CT_SD_PTR;
  uint32_t n = a != nullptr && a->elements != nullptr ? a->element_count : 0;
  jobjectArray elements = qzValues(env, n, [&](uint32_t i, int32_t* t) {
    *t = element;
    return &a->elements[i];
  });
  if (elements == nullptr) return nullptr;
  const char* fn = "dataValue";
  const char* name = "com/vantor/kelvo/util/QzArray";
  jclass c = findClass(env, name, fn);
  jmethodID ctor = c != nullptr ? findMethod(env, c, name, "<init>", "(I[Lcom/vantor/kelvo/util/QzDataType;)V", fn) : nullptr;
  jobject o = ctor != nullptr ? env->NewObject(c, ctor, element, elements) : nullptr;
  env->DeleteLocalRef(elements);
  if (c != nullptr) env->DeleteLocalRef(c);
  return o;
}

jobjectArray attributes(JNIEnv* env, const mc_attribute_t* a, uint32_t n) {
  const char* fn = "attributes";
  const char* name = "com/vantor/kelvo/mcjava/McAttribute";
  jclass c = findClass(env, name, fn);
  if (c == nullptr) return nullptr;
  jmethodID ctor = findMethod(env, c, name, "<init>", "(Ljava/lang/String;ILcom/vantor/kelvo/util/QzDataType;)V", fn);
  if (ctor == nullptr) return nullptr;
  if (a == nullptr) n = 0;
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(n), c, nullptr);
  for (uint32_t i = 0; out != nullptr && i < n; ++i) {
    jobject value = dataValue(env, a[i].mc_at_dtype, a[i].mc_at_value);
    if (env->ExceptionCheck()) return nullptr;
    jstring at = jnibridge::newString(env, a[i].mc_at_name);
    jobject o = env->NewObject(c, ctor, at, a[i].mc_at_dtype, value);
    env->SetObjectArrayElement(out, static_cast<jsize>(i), o);
    env->DeleteLocalRef(o);
    if (at != nullptr) env->DeleteLocalRef(at);
    if (value != nullptr) env->DeleteLocalRef(value);
  }
  env->DeleteLocalRef(c);
  return out;
}

jobject queryRsp(JNIEnv* env, const mc_query_rsp_t& r) {
  const char* fn = "queryRsp";
  const char* name = "com/vantor/kelvo/mcjava/McQueryRsp";
  jobject err = createMcErrNum(env, r.mc_error);
  if (env->ExceptionCheck()) return nullptr;
  jobject h = newHandle(env, r.mc_rsrc_hndl);
  jobjectArray at = attributes(env, r.mc_attrs, r.mc_attr_count);
  if (env->ExceptionCheck()) return nullptr;
  jclass c = findClass(env, name, fn);
  jmethodID ctor = c != nullptr ? findMethod(env, c, name, "<init>",
                                             "(Lcom/vantor/kelvo/mcjava/McErrNum;Lcom/vantor/kelvo/util/QzRsrcHandle;"
                                             "[Lcom/vantor/kelvo/mcjava/McAttribute;)V", fn)
                                : nullptr;
  return ctor != nullptr ? env->NewObject(c, ctor, err, h, at) : nullptr;
}

jobject enumRsp(JNIEnv* env, const mc_enumerate_rsp_t& r) {
  const char* fn = "enumRsp";
  const char* name = "com/vantor/kelvo/mcjava/McEnumResourcesRsp";
  jobject err = createMcErrNum(env, r.mc_error);
  if (env->ExceptionCheck()) return nullptr;
  jclass hc = findClass(env, "com/vantor/kelvo/util/QzRsrcHandle", fn);
  if (hc == nullptr) return nullptr;
  uint32_t n = r.mc_rsrc_hndls != nullptr ? r.mc_count : 0;
  jobjectArray handles = env->NewObjectArray(static_cast<jsize>(n), hc, nullptr);
  for (uint32_t i = 0; handles != nullptr && i < n; ++i) {
    jobject h = newHandle(env, r.mc_rsrc_hndls[i]);
    env->SetObjectArrayElement(handles, static_cast<jsize>(i), h);
    env->DeleteLocalRef(h);
  }
  jstring cls = jnibridge::newString(env, r.mc_class_name);
  jclass c = findClass(env, name, fn);
  jmethodID ctor = c != nullptr ? findMethod(env, c, name, "<init>",
                                             "(Lcom/vantor/kelvo/mcjava/McErrNum;Ljava/lang/String;"
                                             "[Lcom/vantor/kelvo/util/QzRsrcHandle;)V", fn)
                                : nullptr;
  return ctor != nullptr ? env->NewObject(c, ctor, err, cls, handles) : nullptr;
}

jobject mcEvent(JNIEnv* env, const mc_event_t& e) {
  const char* fn = "JNIcreateMcEvent";
  const char* name = "com/vantor/kelvo/mcjava/McEvent";
  jobject err = createMcErrNum(env, e.mc_error);
  if (env->ExceptionCheck()) return nullptr;
  jobject h = newHandle(env, e.mc_rsrc_hndl);
  jobjectArray at = attributes(env, e.mc_attrs, e.mc_attr_count);
  if (env->ExceptionCheck()) return nullptr;
  jstring node = jnibridge::newString(env, e.mc_node_name);
  jclass c = findClass(env, name, fn);
  jmethodID ctor = c != nullptr ? findMethod(env, c, name, "<init>",
                                             "(Lcom/vantor/kelvo/mcjava/McErrNum;IIJLcom/vantor/kelvo/util/QzRsrcHandle;"
                                             "[Lcom/vantor/kelvo/mcjava/McAttribute;ILjava/lang/String;)V", fn)
                                : nullptr;
  if (ctor == nullptr) return nullptr;
  return env->NewObject(c, ctor, err, static_cast<jint>(e.mc_event_flags), static_cast<jint>(e.mc_reg_id),
                        static_cast<jlong>(e.mc_timestamp), h, at, static_cast<jint>(e.mc_attr_count), node);
}

jobject mcClassEvent(JNIEnv* env, const mc_class_event_t& e) {
  const char* fn = "JNIcreateMcClassEvent";
  const char* name = "com/vantor/kelvo/mcjava/McClassEvent";
  jobject err = createMcErrNum(env, e.mc_error);
  if (env->ExceptionCheck()) return nullptr;
  jobjectArray at = attributes(env, e.mc_attrs, e.mc_attr_count);
  if (env->ExceptionCheck()) return nullptr;
  jstring cls = jnibridge::newString(env, e.mc_class_name);
  jstring node = jnibridge::newString(env, e.mc_node_name);
  jclass c = findClass(env, name, fn);
  jmethodID ctor = c != nullptr ? findMethod(env, c, name, "<init>",
                                             "(Lcom/vantor/kelvo/mcjava/McErrNum;IIJLjava/lang/String;Ljava/lang/String;"
                                             "[Lcom/vantor/kelvo/mcjava/McAttribute;I)V", fn)
                                : nullptr;
  if (ctor == nullptr) return nullptr;
  return env->NewObject(c, ctor, err, static_cast<jint>(e.mc_event_flags), static_cast<jint>(e.mc_reg_id),
                        static_cast<jlong>(e.mc_timestamp), cls, node, at, static_cast<jint>(e.mc_attr_count));
}

CAttributes::CAttributes(JNIEnv* env, jobjectArray a) {
  const char* fn = "CAttributes";
  const char* cls = "com/vantor/kelvo/mcjava/McAttribute";
  jsize n = a != nullptr ? env->GetArrayLength(a) : 0;
  if (n == 0) return;
  jclass c = findClass(env, cls, fn);
  jmethodID getName = c != nullptr ? findMethod(env, c, cls, "getName", "()Ljava/lang/String;", fn) : nullptr;
  jmethodID getValue = getName != nullptr ? findMethod(env, c, cls, "getValue", "()Lcom/vantor/kelvo/util/QzDataType;", fn)
                                          : nullptr;
  if (getValue == nullptr) {
    iv_ok = false;
    return;
  }
  for (jsize i = 0; i < n && iv_ok; ++i) {
    jobject at = env->GetObjectArrayElement(a, i);
    mc_attribute_t m{};
    auto name = at != nullptr ? static_cast<jstring>(env->CallObjectMethod(at, getName)) : nullptr;
    if (name != nullptr && !env->ExceptionCheck()) {
      const char* t = env->GetStringUTFChars(name, nullptr);
      m.mc_at_name = t != nullptr ? strdup(t) : nullptr;
      if (t != nullptr) env->ReleaseStringUTFChars(name, t);
      env->DeleteLocalRef(name);
    }
    jobject value = at != nullptr && !env->ExceptionCheck() ? env->CallObjectMethod(at, getValue) : nullptr;
    iv_ok = !env->ExceptionCheck() && javaValue(env, value, &m.mc_at_dtype, &m.mc_at_value);
    iv_attrs.push_back(m);
    if (value != nullptr) env->DeleteLocalRef(value);
    if (at != nullptr) env->DeleteLocalRef(at);
  }
}

CAttributes::~CAttributes() {
  for (mc_attribute_t& m : iv_attrs) {
    free(m.mc_at_name);
    freeValue(m.mc_at_dtype, &m.mc_at_value);
  }
}

namespace {

int32_t elementTypeOf(int32_t arrayType) {
  switch (arrayType) {
    case CT_INT32_ARRAY: return CT_INT32;
    case CT_UINT32_ARRAY: return CT_UINT32;
    case CT_INT64_ARRAY: return CT_INT64;
    case CT_UINT64_ARRAY: return CT_UINT64;
    case CT_FLOAT32_ARRAY: return CT_FLOAT32;
    case CT_FLOAT64_ARRAY: return CT_FLOAT64;
    case CT_CHAR_PTR_ARRAY: return CT_CHAR_PTR;
    case CT_BINARY_PTR_ARRAY: return CT_BINARY_PTR;
    case CT_RSRC_HANDLE_PTR_ARRAY: return CT_RSRC_HANDLE_PTR;
    case CT_SD_PTR_ARRAY: return CT_SD_PTR;
    default: return CT_NONE;
  }
}

}  // namespace

void freeStructured(ct_structured_data_t* sd) {
  if (sd == nullptr) return;
  for (uint32_t i = 0; i < sd->element_count; ++i) freeValue(sd->elements[i].data_type, &sd->elements[i].value);
  free(sd->elements);
  free(sd);
}

void freeValue(int32_t type, ct_value_t* v) {
  switch (type) {
    case CT_CHAR_PTR: free(v->ptr_char); break;
    case CT_RSRC_HANDLE_PTR: delete v->ptr_rsrc_handle; break;
    case CT_BINARY_PTR:
      if (v->ptr_binary != nullptr) free(v->ptr_binary->data);
      free(v->ptr_binary);
      break;
    case CT_SD_PTR: freeStructured(v->ptr_sd); break;
    case CT_SBS_PTR:
      if (v->ptr_sbs != nullptr) {
        for (uint32_t i = 0; i < v->ptr_sbs->field_count; ++i) free(v->ptr_sbs->fields[i].data);
        free(v->ptr_sbs->fields);
      }
      free(v->ptr_sbs);
      break;
    default:
      if (type >= CT_INT32_ARRAY && type <= CT_SD_PTR_ARRAY && v->ptr_array != nullptr) {
        for (uint32_t i = 0; i < v->ptr_array->element_count; ++i)
          freeValue(elementTypeOf(type), &v->ptr_array->elements[i]);
        free(v->ptr_array->elements);
        free(v->ptr_array);
      }
  }
  *v = ct_value_t{};
}

namespace {

// Java bytes as malloc'ed bytes (never null) and their count.
unsigned char* bytesFromJava(JNIEnv* env, jbyteArray b, uint32_t* n) {
  jsize len = b != nullptr ? env->GetArrayLength(b) : 0;
  auto* out = static_cast<unsigned char*>(malloc(static_cast<size_t>(len) + 1));
  if (len > 0) env->GetByteArrayRegion(b, 0, len, reinterpret_cast<jbyte*>(out));
  *n = static_cast<uint32_t>(len);
  return out;
}

ct_array_t* newArray(uint32_t n) {
  auto* a = static_cast<ct_array_t*>(calloc(1, sizeof(ct_array_t)));
  a->elements = static_cast<ct_value_t*>(calloc(static_cast<size_t>(n) + 1, sizeof(ct_value_t)));
  return a;
}

// A QzDataType[] as converted values, one per element; the element types
// go to types. False with an exception pending when one fails (the values
// converted so far are freed).
bool javaValues(JNIEnv* env, jobjectArray a, std::vector<int32_t>* types, std::vector<ct_value_t>* values) {
  jsize n = a != nullptr ? env->GetArrayLength(a) : 0;
  for (jsize i = 0; i < n; ++i) {
    jobject e = env->GetObjectArrayElement(a, i);
    int32_t t = CT_NONE;
    ct_value_t v{};
    bool ok = javaValue(env, e, &t, &v);
    if (e != nullptr) env->DeleteLocalRef(e);
    if (!ok) {
      for (size_t k = 0; k < values->size(); ++k) freeValue((*types)[k], &(*values)[k]);
      types->clear();
      values->clear();
      return false;
    }
    types->push_back(t);
    values->push_back(v);
  }
  return true;
}

}  // namespace

bool javaValue(JNIEnv* env, jobject value, int32_t* type, ct_value_t* out) {
  *out = ct_value_t{};
  *type = CT_NONE;
  if (value == nullptr) return true;
  jclass c = env->GetObjectClass(value);
  jmethodID getType = env->GetMethodID(c, "getType", "()I");
  if (getType == nullptr) {
    env->ExceptionClear();
    throwCuException(env, 0, 0, "Error creating qz_data_type");
    return false;
  }
  jint t = env->CallIntMethod(value, getType);
  if (env->ExceptionCheck()) return false;
  auto method = [&](const char* name, const char* sig) {
    jmethodID m = env->GetMethodID(c, name, sig);
    if (m == nullptr) {
      env->ExceptionClear();
      throwCuException(env, 0, 0, "Error creating qz_data_type");
    }
    return m;
  };
  jmethodID m = nullptr;
  switch (t) {
    case CT_NONE: break;
    case CT_INT32: if ((m = method("getData", "()I"))) out->val_int32 = env->CallIntMethod(value, m); break;
    case CT_UINT32: if ((m = method("getJniData", "()I"))) out->val_uint32 = static_cast<uint32_t>(env->CallIntMethod(value, m)); break;
    case CT_INT64: if ((m = method("getData", "()J"))) out->val_int64 = env->CallLongMethod(value, m); break;
    case CT_UINT64: if ((m = method("getJniData", "()J"))) out->val_uint64 = static_cast<uint64_t>(env->CallLongMethod(value, m)); break;
    case CT_FLOAT32: if ((m = method("getData", "()F"))) out->val_float32 = env->CallFloatMethod(value, m); break;
    case CT_FLOAT64: if ((m = method("getData", "()D"))) out->val_float64 = env->CallDoubleMethod(value, m); break;
    case CT_CHAR_PTR:
      if ((m = method("getData", "()Ljava/lang/String;"))) {
        auto s = static_cast<jstring>(env->CallObjectMethod(value, m));
        if (s != nullptr && !env->ExceptionCheck()) {
          const char* text = env->GetStringUTFChars(s, nullptr);
          out->ptr_char = text != nullptr ? strdup(text) : nullptr;
          if (text != nullptr) env->ReleaseStringUTFChars(s, text);
          env->DeleteLocalRef(s);
        }
      }
      break;
    case CT_RSRC_HANDLE_PTR:
      out->ptr_rsrc_handle = new ct_resource_handle_t(handleFromJava(env, value));
      break;
    case CT_BINARY_PTR:
      if ((m = method("getData", "()[B"))) {
        auto b = static_cast<jbyteArray>(env->CallObjectMethod(value, m));
        if (env->ExceptionCheck()) break;
        out->ptr_binary = static_cast<ct_binary_t*>(calloc(1, sizeof(ct_binary_t)));
        out->ptr_binary->data = bytesFromJava(env, b, &out->ptr_binary->length);
        if (b != nullptr) env->DeleteLocalRef(b);
      }
      break;
    case CT_SD_PTR:
    case CT_CHAR_PTR_ARRAY:
    case CT_BINARY_PTR_ARRAY:
    case CT_RSRC_HANDLE_PTR_ARRAY:
    case CT_SD_PTR_ARRAY:
      if ((m = method("getData", "()[Lcom/vantor/kelvo/util/QzDataType;"))) {
        auto a = static_cast<jobjectArray>(env->CallObjectMethod(value, m));
        if (env->ExceptionCheck()) break;
        std::vector<int32_t> types;
        std::vector<ct_value_t> values;
        bool ok = javaValues(env, a, &types, &values);
        if (a != nullptr) env->DeleteLocalRef(a);
        if (!ok) break;
        auto n = static_cast<uint32_t>(values.size());
        if (t == CT_SD_PTR) {
          out->ptr_sd = static_cast<ct_structured_data_t*>(calloc(1, sizeof(ct_structured_data_t)));
          out->ptr_sd->elements = static_cast<ct_sd_element_t*>(calloc(static_cast<size_t>(n) + 1, sizeof(ct_sd_element_t)));
          out->ptr_sd->element_count = n;
          for (uint32_t i = 0; i < n; ++i) out->ptr_sd->elements[i] = ct_sd_element_t{types[i], values[i]};
          break;
        }
        // Every element of an array has the array's element type.
        bool same = true;
        for (int32_t et : types) same = same && et == elementTypeOf(t);
        if (!same) {
          for (uint32_t i = 0; i < n; ++i) freeValue(types[i], &values[i]);
          throwCuException(env, 0, 0, "Error creating qz_data_type");
          break;
        }
        out->ptr_array = newArray(n);
        out->ptr_array->element_count = n;
        std::copy(values.begin(), values.end(), out->ptr_array->elements);
      }
      break;
    case CT_SBS_PTR: {
      jmethodID count = method("getArrayLength", "()I");
      jmethodID total = count != nullptr ? method("getTotalFieldLength", "()I") : nullptr;
      jmethodID len = total != nullptr ? method("getFieldLength", "(I)I") : nullptr;
      jmethodID dtype = len != nullptr ? method("getFieldDataType", "(I)I") : nullptr;
      jmethodID serial = dtype != nullptr ? method("getFieldSerialNumber", "(I)I") : nullptr;
      jmethodID data = serial != nullptr ? method("getData", "(I)[B") : nullptr;
      if (data == nullptr) break;
      jint n = env->CallIntMethod(value, count);
      if (env->ExceptionCheck() || n < 0) break;
      out->ptr_sbs = static_cast<ct_sbs_t*>(calloc(1, sizeof(ct_sbs_t)));
      out->ptr_sbs->fields = static_cast<ct_sbs_field_t*>(calloc(static_cast<size_t>(n) + 1, sizeof(ct_sbs_field_t)));
      // Each call checked before the next: a getter's exception ends the conversion.
      auto field = [&](jmethodID get, jint i, jint* v) {
        *v = env->CallIntMethod(value, get, i);
        return !env->ExceptionCheck();
      };
      out->ptr_sbs->total_length = static_cast<uint32_t>(env->CallIntMethod(value, total));
      for (jint i = 0; i < n && !env->ExceptionCheck(); ++i) {
        ct_sbs_field_t& f = out->ptr_sbs->fields[i];
        jint declared = 0;
        if (!field(dtype, i, &f.data_type) || !field(serial, i, &f.serial_number) || !field(len, i, &declared)) break;
        auto b = static_cast<jbyteArray>(env->CallObjectMethod(value, data, i));
        if (env->ExceptionCheck()) break;
        f.data = bytesFromJava(env, b, &f.length);
        // The field holds no more than its bytes.
        if (declared >= 0 && static_cast<uint32_t>(declared) < f.length) f.length = static_cast<uint32_t>(declared);
        if (b != nullptr) env->DeleteLocalRef(b);
        out->ptr_sbs->field_count = static_cast<uint32_t>(i) + 1;
      }
      break;
    }
    case CT_INT32_ARRAY:
    case CT_UINT32_ARRAY:
    case CT_INT64_ARRAY:
    case CT_UINT64_ARRAY:
    case CT_FLOAT32_ARRAY:
    case CT_FLOAT64_ARRAY: {
      const char* sig = t <= CT_UINT32_ARRAY ? "()[I" : t <= CT_UINT64_ARRAY ? "()[J" : t == CT_FLOAT32_ARRAY ? "()[F" : "()[D";
      if (!(m = method("getJniData", sig))) break;
      auto a = static_cast<jarray>(env->CallObjectMethod(value, m));
      if (env->ExceptionCheck()) break;
      jsize n = a != nullptr ? env->GetArrayLength(a) : 0;
      out->ptr_array = newArray(static_cast<uint32_t>(n));
      out->ptr_array->element_count = static_cast<uint32_t>(n);
      ct_value_t* e = out->ptr_array->elements;
      for (jsize i = 0; i < n; ++i) {
        if (t <= CT_UINT32_ARRAY) {
          jint x;
          env->GetIntArrayRegion(static_cast<jintArray>(a), i, 1, &x);
          e[i].val_int32 = x;
        } else if (t <= CT_UINT64_ARRAY) {
          jlong x;
          env->GetLongArrayRegion(static_cast<jlongArray>(a), i, 1, &x);
          e[i].val_int64 = x;
        } else if (t == CT_FLOAT32_ARRAY) {
          env->GetFloatArrayRegion(static_cast<jfloatArray>(a), i, 1, &e[i].val_float32);
        } else {
          env->GetDoubleArrayRegion(static_cast<jdoubleArray>(a), i, 1, &e[i].val_float64);
        }
      }
      if (a != nullptr) env->DeleteLocalRef(a);
      break;
    }
    default:
      env->DeleteLocalRef(c);
      throwCuException(env, 0, 0, "Error creating qz_data_type");
      return false;
  }
  env->DeleteLocalRef(c);
  if (env->ExceptionCheck()) {
    freeValue(t, out);
    return false;
  }
  *type = t;
  return true;
}

CStrings::CStrings(JNIEnv* env, jobjectArray a) : iv_env(env) {
  jsize n = a != nullptr ? env->GetArrayLength(a) : 0;
  for (jsize i = 0; i < n; ++i) {
    auto s = static_cast<jstring>(env->GetObjectArrayElement(a, i));
    iv_strings.push_back(s);
    iv_texts.push_back(s != nullptr ? env->GetStringUTFChars(s, nullptr) : nullptr);
  }
}

CStrings::~CStrings() {
  for (size_t i = 0; i < iv_strings.size(); ++i) {
    if (iv_strings[i] == nullptr) continue;
    if (iv_texts[i] != nullptr) iv_env->ReleaseStringUTFChars(iv_strings[i], iv_texts[i]);
    iv_env->DeleteLocalRef(iv_strings[i]);
  }
}

}  // namespace mcjava

#include "mc/mc_build.h"

namespace mcjava {

jobject arrayHolder(JNIEnv* env, int rc, void* array, uint32_t count, const char* fn) {
  if (rc != 0) {
    checkReturnCode(env, rc);
    return nullptr;
  }
  return construct(env, "com/vantor/kelvo/mcjava/McCArrayHolder", "(JI)V", fn, jnibridge::toJava(array),
                   static_cast<jint>(count));
}

jintArray intArray(JNIEnv* env, const int32_t* v, uint32_t n) {
  if (v == nullptr) n = 0;
  jintArray a = env->NewIntArray(static_cast<jsize>(n));
  if (a != nullptr && n > 0) env->SetIntArrayRegion(a, 0, static_cast<jsize>(n), reinterpret_cast<const jint*>(v));
  return a;
}

jshortArray shortArray(JNIEnv* env, const int16_t* v, uint32_t n) {
  if (v == nullptr) n = 0;
  jshortArray a = env->NewShortArray(static_cast<jsize>(n));
  if (a != nullptr && n > 0) env->SetShortArrayRegion(a, 0, static_cast<jsize>(n), reinterpret_cast<const jshort*>(v));
  return a;
}

jstring text(JNIEnv* env, const char* t) { return jnibridge::newString(env, t); }

bool structuredFromJava(JNIEnv* env, jobject sd, ct_structured_data_t** out) {
  *out = nullptr;
  if (sd == nullptr) return true;
  int32_t type = CT_NONE;
  ct_value_t v{};
  if (!javaValue(env, sd, &type, &v)) return false;
  if (type != CT_SD_PTR) {
    freeValue(type, &v);
    throwCuException(env, 0, 0, "Error creating qz_data_type");
    return false;
  }
  *out = v.ptr_sd;
  return true;
}

}  // namespace mcjava
