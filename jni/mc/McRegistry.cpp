// The registry of threads inside JNIdispatch, and the callbacks the client
// calls on those threads: events go to McCallback.notifyConsumer, command
// group completions to McCallback.JNICompleteCB.
#include <pthread.h>
#include <stdio.h>

#include <mutex>

#include "mc/mc_bridge.h"

namespace mcjava {

namespace {

struct EnvItem {
  JNIEnv* env;
  uint32_t session;
  jclass callbackClass;  // global reference
  jmethodID notify;
  pthread_t thread;
};

constexpr int kMaxEntries = 100;
std::mutex g_lock;
EnvItem g_items[kMaxEntries];
int g_count = 0;

// The entry of the calling thread, copied out under the lock.
bool findEnvItem(EnvItem* out) {
  std::lock_guard<std::mutex> g(g_lock);
  pthread_t self = pthread_self();
  for (int i = 0; i < g_count; ++i)
    if (pthread_equal(g_items[i].thread, self)) {
      *out = g_items[i];
      return true;
    }
  return false;
}

void removeAt(JNIEnv* env, int i) {
  env->DeleteGlobalRef(g_items[i].callbackClass);
  g_items[i] = g_items[--g_count];
}

}  // namespace

bool registerDispatcher(JNIEnv* env, uint32_t session, jclass callbackClass, jmethodID notify) {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_count == kMaxEntries) {
    if (g_debug) printf("Environment is full\n");
    return false;
  }
  g_items[g_count++] = EnvItem{env, session, static_cast<jclass>(env->NewGlobalRef(callbackClass)), notify,
                               pthread_self()};
  return true;
}

void unregisterDispatcher(uint32_t session) {
  std::lock_guard<std::mutex> g(g_lock);
  pthread_t self = pthread_self();
  for (int i = g_count - 1; i >= 0; --i)
    if (pthread_equal(g_items[i].thread, self) && g_items[i].session == session) {
      removeAt(g_items[i].env, i);
      return;
    }
}

bool removeSession(JNIEnv* env, uint32_t session) {
  std::lock_guard<std::mutex> g(g_lock);
  bool any = false;
  for (int i = g_count - 1; i >= 0; --i)
    if (g_items[i].session == session) {
      removeAt(env, i);
      any = true;
    }
  return any;
}

void eventCallback(mc_sess_hndl_t session, const mc_event_t* event, void* arg) {
  EnvItem item;
  if (!findEnvItem(&item)) {
    printf("Cannot find the java environment variable\n");
    // Nobody will receive it: release it here.
    if (g_mcTable != 0) mcSlot<void (*)(void*)>(MC_SLOT_FREE_RESPONSE)(const_cast<mc_event_t*>(event));
    return;
  }
  item.env->CallStaticVoidMethod(item.callbackClass, item.notify, signExtended(session), jnibridge::toJava(event),
                                 static_cast<jlong>(reinterpret_cast<intptr_t>(arg)), static_cast<jint>(0));
  // A consumer's exception does not stop the dispatch of the others.
  if (item.env->ExceptionCheck()) {
    item.env->ExceptionDescribe();
    item.env->ExceptionClear();
  }
}

void completionCallback(mc_cmdgrp_hndl_t group, void* arg, int32_t rc) {
  EnvItem item;
  if (!findEnvItem(&item)) {
    printf("Cannot find the java environment variable\n");
    return;
  }
  JNIEnv* env = item.env;
  jobject ex = nullptr;
  if (rc != 0) {
    if (g_debug && g_cuTable != 0) {
      printf("Return Code Error %d\n", rc);
      cu_error_t* err = nullptr;
      cuSlot<int (*)(cu_error_t**)>(2)(&err);
      char* msg = nullptr;
      if (err != nullptr) cuSlot<int (*)(const cu_error_t*, char**)>(4)(err, &msg);
      printf("%s\n", msg != nullptr ? msg : "");
      if (msg != nullptr) cuSlot<void (*)(char*)>(5)(msg);
      if (err != nullptr) cuSlot<void (*)(cu_error_t*)>(3)(err);
    }
    jclass c = env->FindClass("com/vantor/kelvo/util/CuException");
    jmethodID ctor = c != nullptr ? env->GetMethodID(c, "<init>", "(IJLjava/lang/String;)V") : nullptr;
    if (ctor != nullptr) {
      jstring t = env->NewStringUTF("CuException in McCompleteCB callback function");
      ex = env->NewObject(c, ctor, rc, static_cast<jlong>(0), t);
    }
    env->ExceptionClear();
  }
  jmethodID cb = env->GetStaticMethodID(item.callbackClass, "JNICompleteCB", "(JLcom/vantor/kelvo/util/CuException;J)V");
  if (cb == nullptr) {
    env->ExceptionClear();
    return;
  }
  env->CallStaticVoidMethod(item.callbackClass, cb, signExtended(group), ex,
                            static_cast<jlong>(reinterpret_cast<intptr_t>(arg)));
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

}  // namespace mcjava
