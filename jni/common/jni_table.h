// The handover of a native function table to a Java bridge: the launcher
// writes the table's address as a signed decimal number into a system
// property, Java hands the text to the bridge's setter, and the bridge keeps
// the address in a process-wide variable. Addresses cross whole: a Java long
// and the parsed text hold all 64 bits.
#pragma once

#include <jni.h>
#include <stdint.h>

#define JNI_BRIDGE_EXPORT __attribute__((visibility("default")))

namespace jnibridge {

// The address a property text denotes: a signed decimal number read whole
// (strtoll, base 10); 0 for a text that is not a number or lies outside the
// range of a long.
intptr_t parseTableAddress(const char* text);

// The setter's step: a null Java string leaves *table as it is; otherwise
// *table becomes the address of the string's text (0 when it is no number).
// Returns whether the string was present.
bool setTableFromJava(JNIEnv* env, jstring text, intptr_t* table);

// Native objects held by Java as longs: the whole address, and back.
inline jlong toJava(const void* p) { return static_cast<jlong>(reinterpret_cast<intptr_t>(p)); }
template <typename T>
T* fromJava(jlong h) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(h));
}

// Java strings as C texts for the length of a call; a null string gives a
// null text.
class UtfChars {
 public:
  UtfChars(JNIEnv* env, jstring s) : iv_env(env), iv_s(s), iv_text(s != nullptr ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
  ~UtfChars() {
    if (iv_text != nullptr) iv_env->ReleaseStringUTFChars(iv_s, iv_text);
  }
  UtfChars(const UtfChars&) = delete;
  UtfChars& operator=(const UtfChars&) = delete;
  const char* get() const { return iv_text; }

 private:
  JNIEnv* iv_env;
  jstring iv_s;
  const char* iv_text;
};

// A native text as a Java string; null stays null.
inline jstring newString(JNIEnv* env, const char* text) { return text != nullptr ? env->NewStringUTF(text) : nullptr; }

// Throws a new exception of the named class with the message (falls back to
// java/lang/Exception when the class is missing).
void throwNew(JNIEnv* env, const char* className, const char* message);

}  // namespace jnibridge
