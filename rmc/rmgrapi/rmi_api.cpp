// The library state, the one-time initialisation and the life-cycle entry
// points.
#include "rmi_api.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_shm.h"
#include "rmi_trace.h"

rmi_api_state_t rmi_API;
rmi_one_time_status_t rmi_one_time_init_status;

namespace {

pthread_once_t __rmi_pt_init_once = PTHREAD_ONCE_INIT;

enum {
  kTrInitIn = 100, kTrInitOut, kTrQuiesceIn, kTrQuiesceOut, kTrTermIn, kTrTermOut,
  kTrIdleStartIn, kTrIdleStartOut, kTrIdleStopIn, kTrIdleStopOut, kTrThreadsIn, kTrThreadsOut,
  kTrStartServerIn = 114, kTrStartServerOut,
  kTrBadState = 120, kTrXmitSuspend, kTrXmitResume, kTrXmitResumeEnd, kTrXmitWait, kTrXmitGo
};

uint64_t word(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

void __rmi_init_once(void) {
  rmi_trace_register_component();
  memset(static_cast<void*>(&rmi_API), 0, sizeof rmi_API);
  __rmi_init_common_error_table();
  pthread_mutex_init(&rmi_API.mutex, nullptr);
  pthread_mutex_init(&rmi_API.sched_mutex, nullptr);
  pthread_cond_init(&rmi_API.sched_cond, nullptr);
  pthread_mutex_init(&rmi_API.dispatch_mutex, nullptr);
  pthread_cond_init(&rmi_API.dispatch_cond, nullptr);
  pthread_mutex_init(&rmi_API.xmit_mutex, nullptr);
  pthread_cond_init(&rmi_API.xmit_cond, nullptr);
  rmi_init_work_pool();
  rmi_init_session();
  rmi_API.server_socket = -1;
  rmi_API.dispatch_fd = -1;
  rmi_API.lock.fd = -1;
  rmi_API.lock.index = 0xFFFF;
  rmi_API.value_converter = 1;
  int rc = __rmi_init_shmseg_ctrl();
  if (rc != 0) rmi_one_time_init_status = {rc, __LINE__, __FILE__};
}

void rmi_init_api_data(rmi_rmcp_t* pRmcp, rmi_cdb_t* pCdb, const cu_cluster_info_t* pCluster,
                       const rmi_rm_lock_t* pLock) {
  rmi_API.rmcp = pRmcp;
  rmi_API.cdb = pCdb;
  rmi_API.cluster = *pCluster;
  rmi_API.lock = *pLock;
  rmi_API.dispatcher_count = 0;
  rmi_API.rmc_idle_time = 0;
  rmi_API.init_flags = 0;
  rmi_API.api_switches = 0;
  rmi_API.server_socket = -1;
  rmi_API.dispatch_fd = -1;
  rmi_API.server_state = 0;
  rmi_API.sched_started = 0;
  rmi_API.dispatch_quiesced = 0;
}

void rmi_cleanup_api_data(void) {
  rmi_error_context_t quiet = {RMI_MODE_QUIET, 0, 0, nullptr};
  memset(rmi_API.cluster.cu_cluster_ID, 0, sizeof rmi_API.cluster.cu_cluster_ID);
  memset(rmi_API.cluster.cu_cluster_name, 0, sizeof rmi_API.cluster.cu_cluster_name);
  rmi_API.lock.index = 0xFFFF;
  // The cells of the attribute states are cleared before the objects go.
  rmi_detach_shmseg();
  rmi_rmcp_t* rm = rmi_API.rmcp;
  rmi_API.rmcp = nullptr;
  rmi_destroy_rmcp(rm);
  rmi_free_cdb(&rmi_API.cdb);
  rmi_API.server_socket = -1;
  rmi_API.server_state = 0;
  rmi_API.sched_started = 0;
  rmi_API.dispatcher_count = 0;
  pthread_mutex_lock(&rmi_API.sched_mutex);
  rmi_free_queue_of_work_items(&rmi_API.new_work, &quiet);
  rmi_free_queue_of_work_items(&rmi_API.completed_work, &quiet);
  rmi_free_queue_of_work_items(&rmi_API.pending_actions, &quiet);
  rmi_API.sched_quiesce = 0;
  rmi_API.sched_idle_time = 0;
  pthread_mutex_unlock(&rmi_API.sched_mutex);
  pthread_mutex_lock(&rmi_API.dispatch_mutex);
  rmi_free_queue_of_work_items(&rmi_API.dispatch_queue, &quiet);
  rmi_API.dispatch_quiesced = 0;
  pthread_mutex_unlock(&rmi_API.dispatch_mutex);
  rmi_purge_work_pool();
  rmi_API.rmc_idle_time = 0;
  rmi_API.init_flags = 0;
  rmi_API.api_switches = 0;
  rmi_release_RM_lock(&rmi_API.lock);
}

// Policy from the environment: 1 and 0 (also text that is no number) decide,
// any other number leaves the flags' choice.
int schedPolicy(uint32_t flags) {
  int policy = (flags & RM_INIT_INTERLEAVE) != 0 ? 1 : 0;
  const char* env = getenv("RMGRAPI_SCHED_POLICY");
  if (env != nullptr) {
    long v = strtol(env, nullptr, 10);
    if (v == 1) policy = 1;
    else if (v == 0) policy = 0;
  }
  return policy;
}

int entryState(rmi_error_context_t* pCtx, int state) {
  if (state == RMI_STATE_UNINIT) return RMI_ERR(pCtx, RM_E_NOT_INITIALIZED);
  if (state == RMI_STATE_QUIESCED) return RMI_ERR(pCtx, RM_E_QUIESCED);
  return 0;
}

int checkToken(rmi_error_context_t* pCtx, rm_lib_token_t token) {
  auto* rm = static_cast<rmi_rmcp_t*>(token);
  if (rm == nullptr || rm != rmi_API.rmcp || rm->base.kind != RMI_KIND_RMCP)
    return RMI_ERR(pCtx, RM_E_INVALID_TOKEN);
  return 0;
}

}  // namespace

void rmi_api_once(void) { pthread_once(&__rmi_pt_init_once, __rmi_init_once); }

int rmi_init_check(rmi_error_context_t* pCtx) {
  if (rmi_one_time_init_status.code == 0) return 0;
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, rmi_one_time_init_status.file, RMI_VERSION,
                                 rmi_one_time_init_status.line, nullptr, RM_E_INTERNAL, 28);
}

rmi_rmcp_t* rmi_api_rmcp(void) { return rmi_API.rmcp; }

extern "C" int rm_init(const char* pRMName, uint32_t rmId, rm_object_handle_t hRM,
                       const rm_RMCP_methods_t* pMethods, uint32_t flags, rm_lib_token_t* pToken) {
  rmi_api_once();
  uint64_t args[6] = {word(pRMName), rmId, word(hRM), word(pMethods), flags, word(pToken)};
  rmi_trace_api(kTrInitIn, 6, args);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc != 0) return RMI_API_RETURN(kTrInitOut, rc);
  if (geteuid() != 0) return RMI_API_RETURN(kTrInitOut, RMI_ERR(&ctx, RM_E_NO_AUTHORITY));
  if (pRMName == nullptr || pRMName[0] == '\0')
    return RMI_API_RETURN(kTrInitOut, RMI_ERR(&ctx, RM_E_RM_NOT_FOUND, ""));
  if (pMethods == nullptr || pToken == nullptr)
    return RMI_API_RETURN(kTrInitOut, RMI_ERR(&ctx, RM_E_INVALID_PARAMETER));
  if (cu_utf8_is_assumed_1() == 0) return RMI_API_RETURN(kTrInitOut, RMI_INTERNAL(&ctx));
  cu_cluster_info_t cluster;
  rc = cu_get_cluster_info_1(&cluster);
  if (rc != 0) return RMI_API_RETURN(kTrInitOut, rc);

  rmi_cdb_t* cdb = nullptr;
  rc = rmi_load_cdefs(&cdb, pRMName, rmId, nullptr, &ctx);
  if (rc != 0) return RMI_API_RETURN(kTrInitOut, rc);
  rmi_rmcp_t* rmcp = nullptr;
  rc = rmi_create_rmcp(&rmcp, hRM, pMethods, cdb, rmId, &ctx);
  if (rc != 0) {
    rmi_free_cdb(&cdb);
    return RMI_API_RETURN(kTrInitOut, rc);
  }
  uint32_t classes = 0;
  for (uint32_t id = 0; id < cdb->class_table_size; ++id) {
    if (cdb->class_table[id] == nullptr) continue;
    ++classes;
    rmi_rccp_t* rccp = nullptr;
    rc = rmi_create_rccp(&rccp, rmcp, cdb, id, &ctx);
    if (rc != 0) {
      rmi_destroy_rmcp(rmcp);
      rmi_free_cdb(&cdb);
      return RMI_API_RETURN(kTrInitOut, rc);
    }
  }
  rmcp->class_count = classes;

  pthread_mutex_lock(&rmi_API.mutex);
  auto fail = [&](int code, bool lockTaken) {
    if (lockTaken) rmi_release_RM_lock(&rmi_API.lock);
    rmi_API.rmcp = nullptr;
    rmi_API.cdb = nullptr;
    pthread_mutex_unlock(&rmi_API.mutex);
    rmi_destroy_rmcp(rmcp);
    rmi_free_cdb(&cdb);
    return RMI_API_RETURN(kTrInitOut, code);
  };
  if (rmi_API.state != RMI_STATE_UNINIT) {
    rc = RMI_ERR(&ctx, RM_E_ALREADY_INITIALIZED);
    pthread_mutex_unlock(&rmi_API.mutex);
    rmi_destroy_rmcp(rmcp);
    rmi_free_cdb(&cdb);
    return RMI_API_RETURN(kTrInitOut, rc);
  }
  rmi_rm_lock_t lock;
  rc = rmi_obtain_RM_lock(cdb, &cluster, &lock, &ctx);
  if (rc != 0) return fail(rc, false);
  rmi_init_api_data(rmcp, cdb, &cluster, &lock);
  rmi_API.sched_policy = schedPolicy(flags);
  rmi_API.init_flags = uint16_t(flags & 3);
  rc = rmi_start_scheduler(&ctx);
  if (rc != 0) return fail(rc, true);
  rmi_API.state = RMI_STATE_ACTIVE;
  pthread_mutex_unlock(&rmi_API.mutex);
  *pToken = rmcp;
  return RMI_API_RETURN(kTrInitOut, 0);
}

extern "C" int rm_quiesce(rm_lib_token_t token) {
  rmi_api_once();
  uint64_t arg = word(token);
  rmi_trace_api(kTrQuiesceIn, 1, &arg);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc != 0) return RMI_API_RETURN(kTrQuiesceOut, rc);
  pthread_mutex_lock(&rmi_API.mutex);
  int state = rmi_API.state;
  if (state == RMI_STATE_ACTIVE) rmi_API.state = RMI_STATE_QUIESCING;
  pthread_mutex_unlock(&rmi_API.mutex);
  if (state == RMI_STATE_ACTIVE) {
    rmi_cancel_and_join_server();
    rmi_stop_session();
    rmi_sched_quiesce();
  }
  else if (state != RMI_STATE_QUIESCING) rc = entryState(&ctx, state);
  return RMI_API_RETURN(kTrQuiesceOut, rc);
}

extern "C" int rm_term(rm_lib_token_t token) {
  rmi_api_once();
  uint64_t arg = word(token);
  rmi_trace_api(kTrTermIn, 1, &arg);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc != 0) return RMI_API_RETURN(kTrTermOut, rc);
  pthread_mutex_lock(&rmi_API.mutex);
  bool quiesced = rmi_API.state == RMI_STATE_QUIESCED;
  pthread_mutex_unlock(&rmi_API.mutex);
  if (quiesced) {
    // The socket and the session go before the state they use.
    rmi_cancel_and_join_server();
    rmi_stop_session();
  }
  pthread_mutex_lock(&rmi_API.mutex);
  switch (rmi_API.state) {
    case RMI_STATE_QUIESCED:
      rmi_cleanup_api_data();
      rmi_API.state = RMI_STATE_UNINIT;
      break;
    case RMI_STATE_ACTIVE:
    case RMI_STATE_QUIESCING:
      rc = RMI_ERR(&ctx, RM_E_QUIESCE_NOT_COMPLETE);
      break;
    case RMI_STATE_UNINIT:
      rc = RMI_ERR(&ctx, RM_E_NOT_INITIALIZED);
      break;
    default: {
      int32_t v = rmi_API.state;
      rmi_trace_values(RMI_TC_ERRORS, kTrBadState, 1, &v);
      rc = RMI_INTERNAL(&ctx);
      break;
    }
  }
  pthread_mutex_unlock(&rmi_API.mutex);
  return RMI_API_RETURN(kTrTermOut, rc);
}

namespace {

int idleTimer(rm_lib_token_t token, bool start, uint32_t in, uint32_t out) {
  rmi_api_once();
  uint64_t arg = word(token);
  rmi_trace_api(in, 1, &arg);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc != 0) return RMI_API_RETURN(out, rc);
  pthread_mutex_lock(&rmi_API.mutex);
  rc = checkToken(&ctx, token);
  if (rc == 0) rc = entryState(&ctx, rmi_API.state);
  if (rc == 0) {
    bool started = (rmi_API.api_switches & 1) != 0;
    if (start && !started) {
      rmi_API.api_switches |= 1;
      rmi_sched_set_idle_time(rmi_API.rmc_idle_time);
    } else if (!start && started) {
      rmi_API.api_switches &= uint16_t(~1u);
      rmi_sched_set_idle_time(0);
    }
  }
  pthread_mutex_unlock(&rmi_API.mutex);
  return RMI_API_RETURN(out, rc);
}

}  // namespace

extern "C" int rm_start_idle_timer(rm_lib_token_t token) {
  return idleTimer(token, true, kTrIdleStartIn, kTrIdleStartOut);
}

extern "C" int rm_stop_idle_timer(rm_lib_token_t token) {
  return idleTimer(token, false, kTrIdleStopIn, kTrIdleStopOut);
}

extern "C" int rm_query_threads(pthread_t* pIds, uint32_t* pCount) {
  rmi_api_once();
  uint64_t args[2] = {word(pIds), word(pCount)};
  rmi_trace_api(kTrThreadsIn, 2, args);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc != 0) return RMI_API_RETURN(kTrThreadsOut, rc);
  if (pIds == nullptr || pCount == nullptr || *pCount == 0)
    return RMI_API_RETURN(kTrThreadsOut, RMI_ERR(&ctx, RM_E_INVALID_PARAMETER));
  uint32_t cap = *pCount, n = 0;
  pthread_mutex_lock(&rmi_API.mutex);
  if (n < cap && rmi_API.server_state == 1) pIds[n++] = rmi_API.server_thread;
  if (n < cap && rmi_API.sched_started != 0) pIds[n++] = rmi_API.sched_thread;
  pthread_mutex_unlock(&rmi_API.mutex);
  *pCount = n;
  return RMI_API_RETURN(kTrThreadsOut, 0);
}

void rmi_suspend_xmit(void) {
  pthread_mutex_lock(&rmi_API.xmit_mutex);
  if (rmi_API.xmit_suspended == 0) {
    rmi_trace_string(RMI_TC_PROTOCOL, kTrXmitSuspend, "suspend");
    rmi_API.xmit_suspended = 1;
  }
  pthread_mutex_unlock(&rmi_API.xmit_mutex);
}

void rmi_resume_xmit(int byNotification) {
  pthread_mutex_lock(&rmi_API.xmit_mutex);
  bool resumed = rmi_API.xmit_suspended != 0;
  if (resumed) {
    rmi_trace_string(RMI_TC_PROTOCOL, byNotification != 0 ? kTrXmitResume : kTrXmitResumeEnd, "resume");
    rmi_API.xmit_suspended = 0;
    pthread_cond_broadcast(&rmi_API.xmit_cond);
  }
  pthread_mutex_unlock(&rmi_API.xmit_mutex);
  // The session writer holds its queue while suspended; the transmit mutex
  // is taken alone, so it is woken after.
  if (resumed) {
    rmi_session_t* s = rmi_get_session();
    pthread_mutex_lock(&s->mutex);
    pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->mutex);
  }
}

void rmi_wait_for_xmit_enabled(void) {
  pthread_mutex_lock(&rmi_API.xmit_mutex);
  if (rmi_API.xmit_suspended != 0) {
    rmi_trace_string(RMI_TC_PROTOCOL, kTrXmitWait, "wait");
    while (rmi_API.xmit_suspended != 0) pthread_cond_wait(&rmi_API.xmit_cond, &rmi_API.xmit_mutex);
    rmi_trace_string(RMI_TC_PROTOCOL, kTrXmitGo, "go");
  }
  pthread_mutex_unlock(&rmi_API.xmit_mutex);
}


extern "C" int rm_start_server(rm_lib_token_t token) {
  rmi_api_once();
  uint64_t arg = word(token);
  rmi_trace_api(kTrStartServerIn, 1, &arg);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc != 0) return RMI_API_RETURN(kTrStartServerOut, rc);
  pthread_mutex_lock(&rmi_API.mutex);
  int state = rmi_API.state;
  pthread_mutex_unlock(&rmi_API.mutex);
  if (state == RMI_STATE_ACTIVE) rc = rmi_start_server(&ctx);
  else if (state != RMI_STATE_QUIESCING) rc = entryState(&ctx, state);
  return RMI_API_RETURN(kTrStartServerOut, rc);
}
