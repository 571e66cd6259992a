// The client's records as Java objects, lookups and failures.
#include <stdio.h>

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
    case CT_RSRC_HANDLE_PTR: {
      ct_resource_handle_t none{};
      return newHandle(env, v.ptr_rsrc_handle != nullptr ? *v.ptr_rsrc_handle : none);
    }
    default:
      throwCuException(env, 0, 0, "Error creating QzDataType");
      return nullptr;
  }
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
