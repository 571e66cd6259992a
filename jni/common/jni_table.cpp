#include "common/jni_table.h"

#include <errno.h>
#include <stdlib.h>

namespace jnibridge {

intptr_t parseTableAddress(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return 0;
  return static_cast<intptr_t>(v);
}

bool setTableFromJava(JNIEnv* env, jstring text, intptr_t* table) {
  if (text == nullptr) return false;
  UtfChars chars(env, text);
  *table = parseTableAddress(chars.get());
  return true;
}

void throwNew(JNIEnv* env, const char* className, const char* message) {
  jclass c = env->FindClass(className);
  if (c == nullptr) {
    env->ExceptionClear();
    c = env->FindClass("java/lang/Exception");
    if (c == nullptr) return;
  }
  env->ThrowNew(c, message);
  env->DeleteLocalRef(c);
}

}  // namespace jnibridge
