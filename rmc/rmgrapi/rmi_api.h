// The process-wide state of the library and its life cycle: the one-time
// initialisation every entry point runs first, rm_init, rm_quiesce and
// rm_term. State: 0 uninitialised, 1 active, 2 quiescing, 3 quiesced.
#pragma once

#include <pthread.h>
#include <atomic>
#include <stdint.h>

#include "rmi_cdb.h"
#include "rmi_objects.h"
#include "rmi_work.h"

enum { RMI_STATE_UNINIT = 0, RMI_STATE_ACTIVE = 1, RMI_STATE_QUIESCING = 2, RMI_STATE_QUIESCED = 3 };

typedef struct rmi_rm_lock {
  int held;
  int fd;          // -1 when none
  uint16_t index;  // all ones when none, 0 once held
} rmi_rm_lock_t;

typedef struct rmi_api_state {
  int value_converter;    // non-zero once the one-time initialisation made the value converter
  pthread_mutex_t mutex;  // the state, token, server fields, dispatcher count, idle-timer flag
  std::atomic<int> state;  // written under mutex; read without it by the async-error path and polls
  uint16_t init_flags;    // low two bits of rm_init's flags
  uint16_t api_switches;  // bit 0: the idle timer is started
  cu_cluster_info_t cluster;
  rmi_rm_lock_t lock;
  rmi_cdb_t* cdb;
  rmi_rmcp_t* rmcp;       // its address is the library token
  int server_socket;
  pthread_t server_thread;
  int server_state;       // 0 none, 1 running, 2 cancel requested
  pthread_t sched_thread;
  int sched_started;
  int sched_policy;       // 0 ordered, 1 interleaving
  int dispatcher_count;
  int dispatch_fd;
  uint32_t rmc_idle_time;
  pthread_mutex_t xmit_mutex;
  pthread_cond_t xmit_cond;
  std::atomic<int> xmit_suspended;  // written under xmit_mutex; the session writer reads it under its own
  // Scheduler queues with their mutex and condition.
  pthread_mutex_t sched_mutex;
  pthread_cond_t sched_cond;
  int sched_quiesce;      // a quiesce was asked for
  uint32_t sched_idle_time;
  rmi_work_queue_t new_work;
  rmi_work_queue_t completed_work;
  rmi_work_queue_t pending_actions;
  // Work ready for the callback threads.
  pthread_mutex_t dispatch_mutex;
  pthread_cond_t dispatch_cond;
  rmi_work_queue_t dispatch_queue;
  int dispatch_quiesced;
} rmi_api_state_t;

extern rmi_api_state_t rmi_API;

// Where the first failing one-time step left its code (0: none).
typedef struct rmi_one_time_status {
  int code;
  int line;
  const char* file;
} rmi_one_time_status_t;
extern rmi_one_time_status_t rmi_one_time_init_status;

// Runs the one-time initialisation once per process.
void rmi_api_once(void);
// 2610-906 when the one-time initialisation failed.
int rmi_init_check(rmi_error_context_t* pCtx);
rmi_rmcp_t* rmi_api_rmcp(void);

int rmi_obtain_RM_lock(const rmi_cdb_t* pCdb, const cu_cluster_info_t* pCluster, rmi_rm_lock_t* pLock,
                       rmi_error_context_t* pCtx);
void rmi_release_RM_lock(rmi_rm_lock_t* pLock);
// Pause between tries of a lock held elsewhere (125 ms).
extern unsigned rmi_lock_retry_usec;

void rmi_suspend_xmit(void);
void rmi_resume_xmit(int byNotification);
void rmi_wait_for_xmit_enabled(void);
