// McApi: the tables, the debug switch, sessions, dispatch, command groups
// and clean-up.
#include <stdio.h>

#include <vector>

#include "mc/mc_bridge.h"

using namespace mcjava;

extern "C" {

#define MC_FN(name) JNI_BRIDGE_EXPORT JNICALL Java_com_vantor_kelvo_mcjava_McApi_##name

void MC_FN(JNIsetFunctionTablePtrs)(JNIEnv* env, jclass, jstring mcTable, jstring cuTable) {
  if (mcTable != nullptr && g_debug) {
    jnibridge::UtfChars t(env, mcTable);
    printf("JNI Java_com_vantor_kelvo_mcjava_McApi_JNIsetFunctionTablePtr() calls setMCFunctionTablePtr(%s)...\n",
           t.get() != nullptr ? t.get() : "");
  }
  jnibridge::setTableFromJava(env, mcTable, &g_mcTable);
  if (cuTable != nullptr && g_debug) {
    jnibridge::UtfChars t(env, cuTable);
    printf("JNI Java_com_vantor_kelvo_mcjava_McApi_JNIsetFunctionTablePtr() calls setCUFunctionTablePtr(%s)...\n",
           t.get() != nullptr ? t.get() : "");
  }
  jnibridge::setTableFromJava(env, cuTable, &g_cuTable);
  if (g_debug) printf("JNI Java_com_vantor_kelvo_mcjava_McApi_JNIsetFunctionTablePtr() done\n");
}

void MC_FN(JNIsetDebug)(JNIEnv*, jclass) { g_debug = true; }
void MC_FN(JNIresetDebug)(JNIEnv*, jclass) { g_debug = false; }

jlong MC_FN(JNIstartSession)(JNIEnv* env, jclass, jobjectArray contacts, jint options) {
  if (!haveTables(env)) return 0;
  cuSlot<int (*)(void)>(0)();
  cuSlot<int (*)(void)>(1)();
  std::vector<mc_contact_t> points;
  std::vector<std::pair<jstring, const char*>> hosts;
  auto release = [&] {
    for (auto& [s, t] : hosts) {
      if (t != nullptr) env->ReleaseStringUTFChars(s, t);
      env->DeleteLocalRef(s);
    }
  };
  jsize n = contacts != nullptr ? env->GetArrayLength(contacts) : 0;
  for (jsize i = 0; i < n; ++i) {
    jobject cp = env->GetObjectArrayElement(contacts, i);
    jclass c = cp != nullptr ? env->GetObjectClass(cp) : nullptr;
    jmethodID getType = c != nullptr ? env->GetMethodID(c, "getType", "()I") : nullptr;
    if (getType == nullptr) {
      env->ExceptionClear();
      release();
      throwCuException(env, 0, 0, c == nullptr ? "Improper contact point class" : "Improper contact point method");
      return 0;
    }
    mc_contact_t p{env->CallIntMethod(cp, getType), 0, nullptr};
    if (env->ExceptionCheck()) {
      release();
      return 0;
    }
    if (p.mc_type == 0) {
      jmethodID getPort = env->GetMethodID(c, "getPort", "()I");
      jmethodID getName = getPort != nullptr ? env->GetMethodID(c, "getName", "()Ljava/lang/String;") : nullptr;
      if (getName == nullptr) {
        env->ExceptionClear();
        release();
        throwCuException(env, 0, 0, "Improper contact point method");
        return 0;
      }
      p.mc_port = env->CallIntMethod(cp, getPort);
      auto name = env->ExceptionCheck() ? nullptr : static_cast<jstring>(env->CallObjectMethod(cp, getName));
      if (env->ExceptionCheck()) {
        release();
        return 0;
      }
      if (name != nullptr) {
        const char* t = env->GetStringUTFChars(name, nullptr);
        hosts.emplace_back(name, t);
        p.mc_host = const_cast<char*>(t);
      }
    } else if (p.mc_type != 1 && p.mc_type != 2) {
      release();
      throwCuException(env, 0, 0, "Improper contact point type");
      return 0;
    }
    points.push_back(p);
    env->DeleteLocalRef(c);
    env->DeleteLocalRef(cp);
  }
  mc_sess_hndl_t session = 0;
  int rc = mcSlot<decltype(&mc_start_session_1)>(MC_SLOT_START_SESSION)(points.empty() ? nullptr : points.data(),
                                                                      static_cast<uint32_t>(points.size()), options,
                                                                      &session);
  release();
  if (rc != 0) {
    checkReturnCode(env, rc);
    return 0;
  }
  return signExtended(session);
}

void MC_FN(JNIendSession)(JNIEnv* env, jclass, jlong session) {
  if (!haveTables(env)) return;
  checkReturnCode(env, mcSlot<decltype(&mc_end_session_1)>(MC_SLOT_END_SESSION)(low32(session)));
}

jint MC_FN(JNIsessionStatus)(JNIEnv* env, jclass, jlong session) {
  if (!haveTables(env)) return 0;
  int32_t status = 0;
  int rc = mcSlot<decltype(&mc_session_status_1)>(MC_SLOT_SESSION_STATUS)(low32(session), &status);
  checkReturnCode(env, rc);
  return rc == 0 ? status : 0;
}

jint MC_FN(JNIgetDescriptor)(JNIEnv* env, jclass, jlong session) {
  if (!haveTables(env)) return -1;
  int32_t fd = -1;
  int rc = mcSlot<decltype(&mc_get_descriptor_1)>(MC_SLOT_GET_DESCRIPTOR)(low32(session), &fd);
  checkReturnCode(env, rc);
  return rc == 0 ? fd : -1;
}

void MC_FN(JNIfreeDescriptor)(JNIEnv* env, jclass, jlong session, jint fd) {
  if (!haveTables(env)) return;
  checkReturnCode(env, mcSlot<decltype(&mc_free_descriptor_1)>(MC_SLOT_FREE_DESCRIPTOR)(low32(session), fd));
}

void MC_FN(JNIdispatch)(JNIEnv* env, jclass, jlong session, jint flags) {
  if (!haveTables(env)) return;
  const char* fn = "JNIdispatch";
  const char* name = "com/vantor/kelvo/mcjava/McCallback";
  jclass c = findClass(env, name, fn);
  if (c == nullptr) return;
  jmethodID notify = findMethod(env, c, name, "notifyConsumer", "(JJJI)V", fn, true);
  if (notify == nullptr) return;
  bool registered = registerDispatcher(env, low32(session), c, notify);
  int rc = mcSlot<decltype(&mc_dispatch_1)>(MC_SLOT_DISPATCH)(low32(session), flags);
  if (registered) unregisterDispatcher(low32(session));
  env->DeleteLocalRef(c);
  if (rc != MC_ENOEVENT && !env->ExceptionCheck()) checkReturnCode(env, rc);
}

jlong MC_FN(JNIstartCommandGroup)(JNIEnv* env, jclass, jlong session, jint options) {
  if (!haveTables(env)) return 0;
  mc_cmdgrp_hndl_t group = 0;
  int rc = mcSlot<decltype(&mc_start_cmdgrp_1)>(MC_SLOT_START_CMDGRP)(low32(session), options, &group);
  checkReturnCode(env, rc);
  return rc == 0 ? signExtended(group) : 0;
}

void MC_FN(JNIcancelCommandGroup)(JNIEnv* env, jclass, jlong group) {
  if (!haveTables(env)) return;
  mc_cmdgrp_hndl_t g = low32(group);
  checkReturnCode(env, mcSlot<decltype(&mc_cancel_cmdgrp_1)>(MC_SLOT_CANCEL_CMDGRP)(&g));
}

void MC_FN(JNIsendCommandGroup)(JNIEnv* env, jclass, jlong group, jlong token) {
  if (!haveTables(env)) return;
  void* arg = reinterpret_cast<void*>(static_cast<intptr_t>(token));
  checkReturnCode(env, mcSlot<decltype(&mc_send_cmdgrp_1)>(MC_SLOT_SEND_CMDGRP)(low32(group), completionCallback, arg));
}

void MC_FN(JNIsendCommandGroupWait)(JNIEnv* env, jclass, jlong group) {
  if (!haveTables(env)) return;
  checkReturnCode(env, mcSlot<decltype(&mc_send_cmdgrp_wait_1)>(MC_SLOT_SEND_CMDGRP_WAIT)(low32(group)));
}

void MC_FN(JNIcleanup)(JNIEnv* env, jclass, jlong session) {
  if (!removeSession(env, low32(session)) && g_debug) printf("Cannot find the session\n");
}

}  // extern "C"
