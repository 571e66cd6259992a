// One Java virtual machine per test program, made on first use with the
// bridges' classes and libraries and the program's system properties, and
// helpers that run a Java check (a static method answering null when every
// check holds, else the failed check's text).
#pragma once

#include <gtest/gtest.h>
#include <jni.h>
#include <stdarg.h>

#include <string>
#include <vector>

namespace jnitest {

// The environment of the process's machine; options are read on the first
// call only ("-D..." texts).
inline JNIEnv* jvm(const std::vector<std::string>& options = {}) {
  static JNIEnv* env = nullptr;
  if (env != nullptr) return env;
  std::vector<std::string> texts = {std::string("-Djava.class.path=") + JNI_CLASS_DIR,
                                    std::string("-Djava.library.path=") + JNI_LIBRARY_DIR, "-Xrs", "-Xcheck:jni"};
  texts.insert(texts.end(), options.begin(), options.end());
  std::vector<JavaVMOption> opts;
  for (std::string& t : texts) opts.push_back({t.data(), nullptr});
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = static_cast<jint>(opts.size());
  args.options = opts.data();
  JavaVM* vm = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) env = nullptr;
  return env;
}

// Calls the static method of the class (slash form) with the signature,
// which must answer a String; "" when it answers null, the text otherwise,
// or the pending exception's description.
inline std::string check(JNIEnv* env, const char* cls, const char* method, const char* sig, ...) {
  jclass c = env->FindClass(cls);
  if (c == nullptr) {
    env->ExceptionDescribe();
    return std::string("no class ") + cls;
  }
  jmethodID m = env->GetStaticMethodID(c, method, sig);
  if (m == nullptr) {
    env->ExceptionDescribe();
    return std::string("no method ") + method;
  }
  va_list ap;
  va_start(ap, sig);
  auto r = static_cast<jstring>(env->CallStaticObjectMethodV(c, m, ap));
  va_end(ap);
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    return std::string("exception in ") + method;
  }
  std::string out;
  if (r != nullptr) {
    const char* t = env->GetStringUTFChars(r, nullptr);
    out = t;
    env->ReleaseStringUTFChars(r, t);
    env->DeleteLocalRef(r);
  }
  env->DeleteLocalRef(c);
  return out;
}

inline jbyteArray bytes(JNIEnv* env, const std::vector<char>& v) {
  jbyteArray a = env->NewByteArray(static_cast<jsize>(v.size()));
  env->SetByteArrayRegion(a, 0, static_cast<jsize>(v.size()), reinterpret_cast<const jbyte*>(v.data()));
  return a;
}

}  // namespace jnitest
