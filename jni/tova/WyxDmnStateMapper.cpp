// WyxDmnStateMapper: automation states to common states through slots 31 to
// 33; numbers are written in hexadecimal, and a state without a mapping
// gives an array of nulls.
#include <jni.h>
#include <stdio.h>

#include "common/jni_table.h"
#include "tova/tova_table.h"

using namespace tovajava;

namespace {

// A String array of n elements: (number, name) for each status when ok,
// else all null.
jobjectArray statusArray(JNIEnv* env, const qel_state_status_t* st, int pairs, bool ok) {
  jclass str = env->FindClass("java/lang/String");
  if (str == nullptr) return nullptr;
  jobjectArray out = env->NewObjectArray(2 * pairs, str, nullptr);
  for (int i = 0; ok && out != nullptr && i < pairs; ++i) {
    char num[16];
    snprintf(num, sizeof num, "%x", static_cast<unsigned>(st[i].num));
    jstring n = env->NewStringUTF(num);
    env->SetObjectArrayElement(out, 2 * i, n);
    env->DeleteLocalRef(n);
    jstring s = jnibridge::newString(env, st[i].string);
    env->SetObjectArrayElement(out, 2 * i + 1, s);
    if (s != nullptr) env->DeleteLocalRef(s);
  }
  env->DeleteLocalRef(str);
  return out;
}

}  // namespace

extern "C" {

#define STATE_FN(name) JNI_BRIDGE_EXPORT JNICALL Java_com_vantor_wyx_utils_WyxDmnStateMapper_##name

jobjectArray STATE_FN(nativeGetCommonObservedOperationalStates)(JNIEnv* env, jobject, jint observed, jint desired,
                                                                jint automation, jint compound, jint controllable,
                                                                jlong) {
  qel_state_status_t st[2] = {};
  using F = int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t, qel_state_status_t*, qel_state_status_t*);
  bool ok = table() != nullptr &&
            slot<F>(kStateObservedOperational)(observed, desired, automation, compound, controllable, &st[0], &st[1]) == 0;
  return statusArray(env, st, 2, ok);
}

jobjectArray STATE_FN(nativeGetCommonCompoundState)(JNIEnv* env, jobject, jint operational, jlong) {
  qel_state_status_t in{operational, nullptr}, out{};
  using F = int32_t (*)(const qel_state_status_t*, qel_state_status_t*);
  bool ok = table() != nullptr && slot<F>(kStateCompound)(&in, &out) == 0;
  return statusArray(env, &out, 1, ok);
}

jobjectArray STATE_FN(nativeGetCommonDesiredState)(JNIEnv* env, jobject, jint desired, jint controllable, jlong) {
  qel_state_status_t out{};
  using F = int32_t (*)(int32_t, int32_t, qel_state_status_t*);
  bool ok = table() != nullptr && slot<F>(kStateDesired)(desired, controllable, &out) == 0;
  return statusArray(env, &out, 1, ok);
}

}  // extern "C"
