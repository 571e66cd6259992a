// The server socket, the session with the RMC daemon and its reader and
// writer threads, and the framing of messages on the stream.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/uio.h>

#include "rm_api.h"
#include "rmi_error.h"
#include "rmi_pkt.h"

#define RMI_MSG_EYECATCHER 0x73726566u  // "sref"
#define RMI_SOCKET_DIR "/var/qz/IW/soc/mc"
// Room for an RM socket path with its terminating zero: the portable size of
// a UNIX-domain address, less than Linux allows.
#define RMI_SOCKET_PATH_MAX 104
#define RMI_RMSRV_PATH "/var/qz/IW/soc/mc/rmsrv"

enum { RMI_MSG_HEADER = 16, RMI_MSG_MAX_VECTORS = 15 };
// The largest message the reader takes: one packet of the largest length
// with its header, and room for more packets of ordinary size.
enum : uint32_t { RMI_MSG_MAX_LENGTH = 64u << 20 };
enum { RMI_CONN_FREE = 0x1, RMI_CONN_CONNECTED = 0x2 };

// A received message behind its prefix; freed with its last work item.
typedef struct rmi_msg_buffer {
  uint32_t eyecatcher;
  uint32_t refs;           // work items made from it
  unsigned char* message;  // 16-byte aligned, right after the prefix
  uint32_t length;
} rmi_msg_buffer_t;

typedef struct rmi_xmit_element {
  void* piece[3];
  uint32_t length[3];
  struct rmi_xmit_element* older;
  struct rmi_xmit_element* newer;
} rmi_xmit_element_t;

typedef struct rmi_xmit_queue {
  rmi_xmit_element_t* head;  // newest
  rmi_xmit_element_t* tail;  // oldest
  uint32_t count;
} rmi_xmit_queue_t;

typedef struct rmi_session {
  uint8_t session_bit;
  int cleanup_phase;
  int work_in_flight;
  uint16_t refusal_flags;
  pthread_mutex_t mutex;
  pthread_cond_t cond;        // wakes the writer
  pthread_cond_t ended_cond;  // a session thread ended
  uint16_t conn_flags;
  uint16_t thread_count;
  uint16_t client_id;
  int socket;
  pthread_t reader;
  int reader_running;  // 0 ended, 1 running, 2 cancel requested
  pthread_t writer;
  int writer_running;
  int no_invite;       // set while quiescing: no announcement after the session
  int end_reporting;   // the last thread ended and is telling the scheduler
  mp_pool_t xmit_pool;
  rmi_xmit_queue_t xmit_queue;
  uint32_t sessions_served;  // sessions that ended (for tests and traces)
} rmi_session_t;

rmi_session_t* rmi_get_session(void);
void rmi_init_session(void);

int rmi_start_server(rmi_error_context_t* pCtx);
void rmi_cancel_and_join_server(void);
// Cancels the session threads and waits until both ended and the scheduler
// has heard of the end; no announcement follows.
void rmi_stop_session(void);
void rmi_close_unix_domain_socket(int fd);
int rmi_set_fd_cloexec(int fd, rmi_error_context_t* pCtx);
// Announces the RM to the daemon; an announcement the daemon did not take
// in time is tried again from the scheduler's timer.
void rmi_invite_clients(void);
// One such retry, without waiting: 1 when it did not connect (the daemon
// did not take it, refused it or had no socket); 0 once delivered, or when
// no announcement is wanted any more (the RM stops, its server is down, or
// the daemon has connected meanwhile).
int rmi_retry_invite_clients(void);
// The announcement's path formatted for the RM, or 2610-906 when it does
// not fit a socket address.
int rmi_format_socket_path(char* pOut, size_t size, const char* pName, unsigned index, rmi_error_context_t* pCtx);

// Moves the packet's pieces into a transmit element of a connected session;
// *pQueued tells whether it took them.
int rmi_queue_pkt_to_session_for_write(rmi_session_t* pSession, rmi_pkt_buffers_t* pPkt, int* pQueued,
                                       rmi_error_context_t* pCtx);
// The same with the session mutex held by the caller.
int rmi_queue_pkt_locked(rmi_session_t* pSession, rmi_pkt_buffers_t* pPkt, int* pQueued, rmi_error_context_t* pCtx);
// Prepares, waits while transmission is suspended, and queues; frees what
// the session did not take.
int rmi_xmit_pkt(rmi_pkt_buffers_t* pPkt, rmi_session_t* pSession, rmi_error_context_t* pCtx);
uint16_t rmi_get_session_client_id(int lockHeld, rmi_session_t* pSession);

// Writes total bytes of the vectors (advanced in place), resuming after
// short writes. 0, -1 for a peer gone, or an error code.
int rmi_writev(int fd, uint64_t total, struct iovec* pVec, int count, rmi_error_context_t* pCtx);
// Test hook: called with each writev's vector count (null: none).
extern void (*rmi_writev_hook)(int vectors);

void rmi_release_msg_buffer(rmi_msg_buffer_t* pMsg);
