// WyxDmnEncoder: TVS command text to an instruction data vector through slot
// 30 of the codec's table. Only a complete encoding (qel_encodeBuffer
// answering 1) yields bytes; the streams and the trace handler are freed on
// every path.
#include <jni.h>

#include "common/jni_table.h"
#include "tova/tova_table.h"

using namespace tovajava;

namespace {
const char kEncodeFailed[] = "Native encode buffer method returned empty or invalid size buffer.";
}

extern "C" {

JNI_BRIDGE_EXPORT jbyteArray JNICALL Java_com_vantor_tova_rmcsv_dvs_WyxDmnEncoder_nativeEncodeTVS(JNIEnv* env, jobject,
                                                                                                 jstring text, jlong) {
  env->EnsureLocalCapacity(100);
  if (text == nullptr || !ensureCodec()) {
    jnibridge::throwNew(env, "java/lang/Exception", kEncodeFailed);
    return nullptr;
  }
  InputStream* is;
  {
    jnibridge::UtfChars chars(env, text);
    jsize len = env->GetStringUTFLength(text);
    is = chars.get() != nullptr ? allocateStream(chars.get(), len) : nullptr;
  }
  qel_trace_handler* handler = createTraceHandler();
  CompleteStream* cs =
      slot<CompleteStream* (*)(const char*, qel_trace_handler*)>(kNewInstructionStream)(nullptr, handler);
  jbyteArray out = nullptr;
  if (is != nullptr && cs != nullptr) {
    cs->procedure_name = "MAIN";
    int rc = slot<int (*)(CompleteStream*, InputStream*, int, const char*)>(kEncodeBuffer)(cs, is, 1, " ");
    long size = cs->os != nullptr ? static_cast<long>(cs->os->input - cs->os->start) : 0;
    if (rc == 1 && size > 0) {
      out = env->NewByteArray(static_cast<jsize>(size));
      if (out != nullptr)
        env->SetByteArrayRegion(out, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(cs->os->start));
    }
  }
  if (cs != nullptr) deleteCStream(cs);
  if (is != nullptr) deleteStream(is);
  deleteTraceHandler(handler);
  if (out == nullptr && !env->ExceptionCheck()) jnibridge::throwNew(env, "java/lang/Exception", kEncodeFailed);
  return out;
}

}  // extern "C"
