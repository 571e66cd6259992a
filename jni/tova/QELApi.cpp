// QELApi: the codec table's setter and the process's queued events.
#include <jni.h>

#include "common/jni_table.h"
#include "tova/tova_table.h"

namespace tovajava {

intptr_t g_qelTable = 0;

namespace {
bool g_codecReady = false;
}

bool ensureCodec() {
  if (table() == nullptr) return false;
  if (!g_codecReady) {
    slot<int (*)(void)>(kInit)();
    g_codecReady = true;
  }
  return true;
}

}  // namespace tovajava

using namespace tovajava;

extern "C" {

JNI_BRIDGE_EXPORT void JNICALL Java_com_vantor_tova_rmcsv_dvs_QELApi_JNIsetFunctionTablePtr(JNIEnv* env, jclass,
                                                                                            jstring text) {
  jnibridge::setTableFromJava(env, text, &g_qelTable);
}

JNI_BRIDGE_EXPORT jstring JNICALL Java_com_vantor_tova_rmcsv_dvs_QELApi_JNIgetEvent(JNIEnv* env, jclass) {
  auto getEvent = slot<qel_event_callback>(kEventCallback);
  if (getEvent == nullptr) return nullptr;
  return jnibridge::newString(env, getEvent());
}

}  // extern "C"
