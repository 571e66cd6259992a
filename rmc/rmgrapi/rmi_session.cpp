// The server socket, the announcement to the RMC daemon, the session with
// its reader and writer threads, and message framing.
//
// Threads are stopped without asynchronous cancellation: a session thread
// is told to end by shutting the connection down (the reader's read returns
// the end of the stream, the writer's send fails) and by waking the writer;
// the server thread by its wake-up pipe. Each thread then runs its clean-up,
// which frees what it holds and ends the session.
#include "rmi_session.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rmi_api.h"
#include "rmi_notify.h"
#include "rmi_response.h"
#include "rmi_rsp.h"
#include "rmi_sched.h"
#include "rmi_shm.h"
#include "rmi_spin.h"
#include "rmi_trace.h"
#include "rmi_work.h"

// rmi_writev calls this once with the message's vector count before its first send, not once per
// partial send; null turns it off.
void (*rmi_writev_hook)(int vectors) = nullptr;

namespace {

// The one session record, reused by successive connections: RMI_CONN_FREE in conn_flags means that
// the next connection may take it.
rmi_session_t g_session;
// Moves whenever a packet is queued for the writer (under the session mutex).
std::atomic<uint32_t> g_writerHint{0};
// rmi_start_server makes the pipe and rmi_cancel_and_join_server closes it after the join; -1
// means that there is none.
int g_wake[2] = {-1, -1};  // written to stop the server thread
// Set on the session reader: it is the only thread that reads a resume, so
// it never waits while transmission is suspended; the writer holds what it
// queues until the resume.
thread_local bool t_sessionReader = false;
// Every other sender waits for the resume before it queues, so holds at
// most one packet in the queue; the reader answers identifications without
// waiting, and while one answer is still queued a later identification's
// answer takes its place. Under the session mutex; null once the writer
// took the queue.
rmi_xmit_element_t* g_heldAnswer = nullptr;
// The element the calling thread queued last.
thread_local rmi_xmit_element_t* t_lastQueued = nullptr;

// Trace record numbers. The unnamed values run on from 400, so kTrShm is 414; a name put in the
// middle would renumber those behind it.
enum {
  kTrServerStart = 400, kTrServerEnd, kTrSocket, kTrListen, kTrAccept, kTrBusy, kTrPeerRefused, kTrClose,
  kTrRead, kTrWrite, kTrFraming, kTrDropped, kTrSessionEnd, kTrInvite, kTrShm,
  kTrQueued = 451, kTrQueuedMore = 452, kTrSend = 453, kTrMessage = 454, kTrBadKind = 460
};

// These helpers copy with memcpy, so the field needs no alignment; values are in the host's byte
// order.
uint32_t rd32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint16_t rd16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
void wr32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }
void wr16(unsigned char* p, uint16_t v) { memcpy(p, &v, 2); }

// Callers that clean up before they report save errno first, since the close may change it. The
// line is the caller's, so that the record points at the call that failed.
int sysError(rmi_error_context_t* pCtx, const char* call, int err, int line) {
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, line, nullptr, RM_E_SYSCALL, 39,
                                 call, err, "");
}

struct NoCancel {
  int old;
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old); }
  ~NoCancel() { pthread_setcancelstate(old, nullptr); }
};

// The pieces are heap blocks the element owns, absent ones being null; the element itself goes
// back to the pool. The caller holds the session mutex.
void freeElement(rmi_session_t* s, rmi_xmit_element_t* e) {
  for (void* p : e->piece) free(p);
  mp_free_block(&s->xmit_pool, e);
}

void freeQueue(rmi_session_t* s, rmi_xmit_queue_t* q) {
  // The tail is the oldest element, so the walk goes along newer, and the link is read before the
  // element is freed.
  while (rmi_xmit_element_t* e = q->tail) {
    q->tail = e->newer;
    freeElement(s, e);
  }
  q->head = q->tail = nullptr;
  q->count = 0;
  // The held answer was an element of this queue, so the pointer would dangle.
  if (q == &s->xmit_queue) g_heldAnswer = nullptr;
}

// With the session mutex held: takes the element out of the queue and
// frees it.
void dropQueued(rmi_session_t* s, rmi_xmit_queue_t* q, rmi_xmit_element_t* e) {
  // An element without an older neighbour is the tail and one without a newer neighbour is the
  // head. For a queue of one, both ends become null.
  if (e->older != nullptr) e->older->newer = e->newer;
  else q->tail = e->newer;
  if (e->newer != nullptr) e->newer->older = e->older;
  else q->head = e->older;
  --q->count;
  freeElement(s, e);
}

// With the session mutex held: asks the running session threads to end.
void stopThreads(rmi_session_t* s) {
  // A running flag is 1 while the thread works, 2 once it is asked to end and 0 when it has ended.
  // Only the step from 1 to 2 counts here, so a repeated call does not shut the socket down again.
  bool any = false;
  if (s->reader_running == 1) {
    s->reader_running = 2;
    any = true;
  }
  if (s->writer_running == 1) {
    s->writer_running = 2;
    any = true;
  }
  // The connection is shut down, not closed: the session threads still use the descriptor number,
  // and after a close another open could be given the same one. endThread closes it when the last
  // thread leaves.
  if (any && s->socket >= 0) shutdown(s->socket, SHUT_RDWR);
  pthread_cond_broadcast(&s->cond);
}

// With the session mutex held: the calling session thread ends. True when
// it was the last one; the session is closed and reset then, and the end is
// to be reported (afterSession).
bool endThread(rmi_session_t* s, bool reader) {
  // Either thread's end brings the other down. If the reader sees the end of the stream, its flag
  // goes to 0, the writer's from 1 to 2 and the count from 2 to 1; the writer then wakes, takes
  // the count to 0 and closes the session.
  if (reader) s->reader_running = 0;
  else s->writer_running = 0;
  stopThreads(s);
  if (s->thread_count > 0) --s->thread_count;
  if (s->thread_count != 0) return false;
  // The disconnection notice is queued before the scheduler hears of the
  // end, so the clean-up waits until the RM has had it.
  rmi_rmcp_t* rm = rmi_API.rmcp;
  // Only a peer that identified itself as client 1 and was marked connected gives a disconnection
  // notice; a connection that ended before its identification gives none.
  if (s->client_id == 1 && rm != nullptr &&
      __atomic_load_n(&rm->conn_status, __ATOMIC_ACQUIRE) == RM_RMC_CONNECTED) {
    rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
    rmi_update_rmcp_conn_status(rm, s, RM_RMC_DISCONNECTED, &ctx);
  }
  if ((s->conn_flags & RMI_CONN_CONNECTED) != 0) rmi_close_unix_domain_socket(s->socket);
  s->socket = -1;
  // Packets still queued are dropped here; they do not carry over to the next connection.
  freeQueue(s, &s->xmit_queue);
  s->client_id = 0;
  s->reader_running = s->writer_running = 0;
  s->conn_flags = RMI_CONN_FREE;
  ++s->sessions_served;
  rmi_trace_string(RMI_TC_COMMPATH, kTrSessionEnd, "session ended");
  // Set under the same hold of the mutex in which the thread count became 0. Otherwise
  // rmi_stop_session could find no threads and return before afterSession has told the scheduler.
  s->end_reporting = 1;
  pthread_cond_broadcast(&s->ended_cond);
  return true;
}

// The scheduler runs the session's clean-up, also while quiescing, and
// announces the RM again afterwards; only without a scheduler is it
// announced here. rmi_stop_session waits until the end is reported.
void afterSession(rmi_session_t* s, bool last) {
  if (!last) return;
  // The API mutex and the session mutex are taken one after the other, not nested, and both are
  // free when the scheduler or the daemon is called. The caller must therefore have released the
  // session mutex.
  pthread_mutex_lock(&rmi_API.mutex);
  bool scheduled = rmi_API.sched_started != 0;
  pthread_mutex_unlock(&rmi_API.mutex);
  pthread_mutex_lock(&s->mutex);
  bool invite = s->no_invite == 0;
  pthread_mutex_unlock(&s->mutex);
  if (scheduled)
    rmi_inform_scheduler_client_session_ended(0, s);
  else if (invite)
    rmi_invite_clients();
  pthread_mutex_lock(&s->mutex);
  s->end_reporting = 0;
  pthread_cond_broadcast(&s->ended_cond);
  pthread_mutex_unlock(&s->mutex);
}

// Reads exactly n bytes: 1 done, 0 end of stream, -1 failure (errno).
int readFull(int fd, unsigned char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // The end of the stream in the middle of the n bytes also gives 0; the bytes already read are
    // of no use to the caller then.
    if (r <= 0) return r == 0 ? 0 : -1;
    int32_t counts[2] = {int32_t(n - got), int32_t(r)};
    rmi_trace_values(RMI_TC_COMMPATH, kTrRead, 2, counts);
    got += size_t(r);
  }
  return 1;
}

rmi_msg_buffer_t* newMessage(uint32_t length) {
  // The message starts 16 bytes into a block aligned to 16, so it is itself aligned to 16, and a
  // packet at an offset that is a multiple of 8 is aligned to 8. freeMessage must step back the
  // same 16 bytes to get the block's address.
  void* raw = nullptr;
  if (posix_memalign(&raw, 16, 16 + size_t(length)) != 0) return nullptr;
  memset(raw, 0, 16 + size_t(length));
  auto* m = static_cast<rmi_msg_buffer_t*>(malloc(sizeof(rmi_msg_buffer_t)));
  if (m == nullptr) {
    free(raw);
    return nullptr;
  }
  m->eyecatcher = RMI_MSG_EYECATCHER;
  // With no references yet, the reader owns the buffer and frees it with freeMessage; once newItem
  // has counted an item, the items own it together.
  m->refs = 0;
  m->message = static_cast<unsigned char*>(raw) + 16;
  m->length = length;
  return m;
}

void freeMessage(rmi_msg_buffer_t* m) {
  if (m == nullptr) return;
  free(m->message - 16);
  m->eyecatcher = 0;
  free(m);
}

void framingFault(const char* what, uint32_t value) {
  // This only traces the fault. The session ends because the caller returns kEndSession or leaves
  // its read loop.
  int32_t v = int32_t(value);
  rmi_trace_values(RMI_TC_ERRORS, kTrFraming, 1, &v);
  rmi_trace_string(RMI_TC_ERRORS, kTrFraming, what);
}

// Inline notifications: identification, shared memory, transmission.
void inlineNotification(rmi_session_t* s, uint32_t kind, const unsigned char* p, uint32_t len,
                        rmi_error_context_t* pCtx) {
  // The reader handles these kinds at once, in packet order, and makes no work item of them.
  // Nothing is returned, so a fault here does not make processMessage drop the rest of the
  // message.
  switch (kind) {
    case 3: {
      // The two 16-bit fields read below are at 24 and 26, so the packet must reach byte 28.
      if (len < 28) {
        RMI_INTERNAL(pCtx);
        return;
      }
      uint16_t id = rd16(p + 24), idle = rd16(p + 26);
      pthread_mutex_lock(&s->mutex);
      if (s->client_id != 0 && s->client_id != id) RMI_INTERNAL(pCtx);
      bool daemon = id == 1;
      if (daemon) {
        cu_flush_cached_constant_1("__ActivePeerDomain");
        s->client_id = id;
        if (rmi_API.rmcp != nullptr) rmi_update_rmcp_conn_status(rmi_API.rmcp, s, RM_RMC_CONNECTED, pCtx);
      } else {
        RMI_INTERNAL(pCtx);
      }
      pthread_mutex_unlock(&s->mutex);
      if (daemon) {
        // The session mutex was released first, so that the two mutexes are not nested here
        // either.
        pthread_mutex_lock(&rmi_API.mutex);
        rmi_API.rmc_idle_time = idle;
        if ((rmi_API.api_switches & 1) != 0) rmi_sched_set_idle_time(idle);
        pthread_mutex_unlock(&rmi_API.mutex);
        pthread_mutex_lock(&s->mutex);
        // Identifications that arrive while transmission is suspended thus leave one answer in the
        // queue: the first queues A and holds it, the second takes A out and queues B. Without
        // this the queue would grow with each one, since the reader does not wait.
        if (g_heldAnswer != nullptr) {
          dropQueued(s, &s->xmit_queue, g_heldAnswer);
          g_heldAnswer = nullptr;
          rmi_trace_string(RMI_TC_PROTOCOL, kTrDropped, "earlier answer replaced");
        }
        pthread_mutex_unlock(&s->mutex);
        // Cleared first, so that a value found after the call is an element which this call
        // queued, and not one from an earlier packet.
        t_lastQueued = nullptr;
        rmi_send_shmseg_id_notification(s, pCtx);
        pthread_mutex_lock(&s->mutex);
        // The element is remembered only while transmission is suspended, when the writer leaves
        // the queue alone. Otherwise the writer may already have sent and freed it, and the
        // pointer would be stale.
        if (t_lastQueued != nullptr && rmi_API.xmit_suspended.load() != 0) g_heldAnswer = t_lastQueued;
        pthread_mutex_unlock(&s->mutex);
      }
      return;
    }
    case 4:
      rmi_trace_string(RMI_TC_PROTOCOL, kTrShm, "attach shared memory");
      if (len < 28) {
        RMI_INTERNAL(pCtx);
        return;
      }
      rmi_attach_shmseg(int(rd32(p + 24)), pCtx);
      return;
    case 41: rmi_suspend_xmit(); return;
    case 42: return;
    case 43: rmi_resume_xmit(1); return;
    default: {
      int32_t v = int32_t(kind);
      rmi_trace_values(RMI_TC_ERRORS, RMI_TR_UNEXPECTED, 1, &v);
      RMI_INTERNAL(pCtx);
      return;
    }
  }
}

// This must agree with the cases of inlineNotification: a kind missing here would become a work
// item, and a kind without a case there would end in its default.
bool isInline(uint32_t kind) { return kind == 3 || kind == 4 || (kind >= 41 && kind <= 43); }

int newItem(rmi_work_queue_t* q, rmi_session_t* s, rmi_msg_buffer_t* m, uint32_t origin, uint32_t kind,
            unsigned char* pkt, unsigned char* cmd, uint32_t index, const unsigned char* target, uint32_t groupFlags,
            rmi_error_context_t* pCtx) {
  // The reference is counted and the item queued only after the allocation succeeded, so on
  // failure both the queue and the message are as before. The message's count thus equals the
  // number of items that point into it.
  rmi_work_item_t* w = nullptr;
  int rc = rmi_alloc_work_item(&w, pCtx);
  if (rc != 0) return rc;
  w->eyecatcher = RMI_WORK_EYECATCHER;
  w->session = s;
  w->request_kind = kind;
  w->kind = origin;
  if (target != nullptr) memcpy(w->target, target, sizeof w->target);
  if ((groupFlags & 1) != 0) w->flags |= RMI_WI_NO_INTERLEAVE;
  if ((groupFlags & 2) != 0) w->flags |= RMI_WI_STOP_ON_FAILURE;
  if ((groupFlags & 4) != 0) w->flags |= RMI_WI_BATCH;
  w->u.msg.message = m;
  w->u.msg.packet = pkt;
  w->u.msg.command = cmd;
  w->u.msg.command_index = index;
  // Relaxed order is enough: the items are still in the reader's own queue, and no other thread
  // sees the message yet.
  __atomic_add_fetch(&m->refs, 1, __ATOMIC_RELAXED);
  rmi_queue_push(q, w);
  return 0;
}

int commandGroup(rmi_session_t* s, rmi_msg_buffer_t* m, unsigned char* g, uint32_t len, rmi_work_queue_t* q,
                 rmi_error_context_t* pCtx) {
  // This must come first: the counts, tables and command pointers below are used only once the
  // group has been accepted. When a later step fails, items already made stay in the queue, and
  // processMessage frees them.
  int rc = rmi_resolve_command_group(g, len, pCtx);
  if (rc != 0) return rc;
  uint32_t flags = rd32(g + 12), targets = rd32(g + 16), commands = rd32(g + 20);
  int batch = (flags & 4) != 0;
  if (commands == 0) return RMI_INTERNAL(pCtx);
  uint32_t first = 0;
  for (uint32_t j = 0; j < commands; ++j) {
    unsigned char* c = rmi_group_field(g, 56 + 8 * j);
    uint16_t code = rd16(c + 4);
    // The code's top four bits must be 4, as in 0x4012; other codes give kind 0 and refuse the
    // group. In a batch, every command must also have the first one's kind.
    uint32_t kind = (code & 0xF000) == 0x4000 ? rmi_pkt_to_proc_type(code, batch) : 0;
    if (kind == 0 || (batch && j > 0 && kind != first)) return RMI_INTERNAL(pCtx);
    if (j == 0) first = kind;
    // The kind is stored in the command itself, where the loop over the targets reads it again.
    wr16(c + 6, uint16_t(kind));
    // A command that cannot be read is answered on its own; the group goes on.
    rmi_error_context_t quiet = {RMI_MODE_NONE, 1, 0, nullptr};
    if (rmi_resolve_client_command_pkt(c, rmi_group_command_length(g, len, c), &quiet) != 0)
      c[3] = RMI_CMD_UNREADABLE;
  }
  unsigned char* t = rmi_group_field(g, 48);
  if (targets == 0) return RMI_INTERNAL(pCtx);
  // Only define, undefine and set-attribute commands form a batch.
  if (batch && (first < 38 || first > 40)) return RMI_INTERNAL(pCtx);
  if (!batch) {
    // Outside a batch each target entry becomes one item and names its command by index. With two
    // commands and three entries of index 0, 0 and 1, the first command gets two items and the
    // second gets one.
    for (uint32_t i = 0; i < targets; ++i) {
      const unsigned char* e = t + 16 * size_t(i);
      uint16_t index = rd16(e + 2);
      if (index >= commands) return RMI_INTERNAL(pCtx);
      unsigned char* c = rmi_group_field(g, 56 + 8 * index);
      rc = newItem(q, s, m, RMI_WI_COMMAND_GROUP, rd16(c + 6), g, c, index, e, flags, pCtx);
      if (rc != 0) return rc;
    }
    return 0;
  }
  // A batch is one request; every entry names the first entry's class.
  bool setAttrs = first == 40;
  // Set-attribute entries have the class in the upper half of the word at 12, the others in the
  // lower half of the word at 8. A word of 0x00050002 at 12 gives class 5; the same word at 8
  // gives class 2.
  auto classOf = [&](const unsigned char* e) { return setAttrs ? rd32(e + 12) >> 16 : rd32(e + 8) & 0xFFFF; };
  for (uint32_t i = 1; i < targets; ++i)
    if (classOf(t + 16 * size_t(i)) != classOf(t)) return RMI_INTERNAL(pCtx);
  unsigned char target[16];
  memcpy(target, t, 16);
  // The set-attribute batch acts on the class as a whole, so its target is built anew with just
  // the target type and the class number; the other kinds keep a copy of the first entry.
  if (setAttrs) {
    memset(target, 0, sizeof target);
    wr16(target, RMI_TARGET_CLASS);
    wr32(target + 8, classOf(t));
  }
  return newItem(q, s, m, RMI_WI_COMMAND_GROUP, first, g, rmi_group_field(g, 56), rd16(t + 2), target, flags, pCtx);
}

enum { kKeepSession = 0, kEndSession = 1 };

// Checks the message's framing (a fault ends the session), then makes work
// items of its packets; a failure drops the message, traced, and the
// session goes on.
int processMessage(rmi_session_t* s, rmi_msg_buffer_t* m) {
  unsigned char* msg = m->message;
  uint32_t len = m->length;
  uint32_t n = rd32(msg + 8);
  // Computed in 64 bits: for n = 0x20000000, 8 * n would wrap to 0 in 32 bits and the oversized
  // table would pass the check.
  uint64_t head = RMI_MSG_HEADER + 8 * uint64_t(n);
  if (n == 0 || head > len) {
    framingFault("packet table", n);
    freeMessage(m);
    return kEndSession;
  }
  // All offsets are checked before any packet is handled, so a bad entry late in the table ends
  // the session before earlier packets have had an effect.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t off = rd32(msg + 16 + 8 * i);
    // The packet's length word is read only if it lies inside the message; otherwise plen is 0 and
    // fails the minimum below. In a message of 64 bytes, a packet of 16 bytes at offset 56 would
    // end at 72 and is refused.
    uint32_t plen = off != RMI_PKT_NONE && uint64_t(off) + 8 <= len ? rmi_pkt_length(rd32(msg + off)) : 0;
    if (off == RMI_PKT_NONE || off < head || (off & 7) != 0 || plen < RMI_PKT_HEADER_SIZE ||
        uint64_t(off) + plen > len) {
      framingFault("packet offset", off);
      freeMessage(m);
      return kEndSession;
    }
  }
  rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
  // Items are gathered here and reach the scheduler only when all packets were accepted, so a
  // message is scheduled whole or not at all. Inline notifications have already taken effect by
  // then and are not undone.
  rmi_work_queue_t items;
  rmi_queue_init(&items);
  int rc = 0;
  for (uint32_t i = 0; i < n && rc == 0; ++i) {
    unsigned char* p = msg + rd32(msg + 16 + 8 * i);
    uint32_t plen = rmi_pkt_length(rd32(p));
    int32_t rec = int32_t(plen);
    rmi_trace_values(RMI_TC_PROTOCOL, kTrMessage, 1, &rec);
    switch (rmi_pkt_class(rd32(p))) {
      case RMI_PKT_NOTIFICATION: {
        uint32_t kind = rmi_pkt_to_proc_type(rd16(p + 4), 0);
        if ((rd16(p + 4) & 0xF000) != 0x1000 || kind == 0) {
          rc = RMI_INTERNAL(&ctx);
        } else if (isInline(kind)) {
          inlineNotification(s, kind, p, plen, &ctx);
        } else {
          rc = rmi_resolve_client_notification_pkt(p, plen, &ctx);
          // The target is the 16 bytes from offset 8, so the packet must reach byte 24.
          if (rc == 0 && plen < 24) rc = RMI_INTERNAL(&ctx);
          if (rc == 0) rc = newItem(&items, s, m, RMI_WI_NOTIFICATION, kind, p, nullptr, 0, p + 8, 0, &ctx);
        }
        break;
      }
      case RMI_PKT_COMMAND_GROUP:
        rc = commandGroup(s, m, p, plen, &items, &ctx);
        break;
      default: {
        int32_t v = int32_t(rmi_pkt_class(rd32(p)));
        rmi_trace_values(RMI_TC_ERRORS, RMI_TR_UNEXPECTED, 1, &v);
        rc = RMI_INTERNAL(&ctx);
        break;
      }
    }
  }
  // Work is taken only from a peer that has identified itself. An identification earlier in the
  // same message counts, because it was handled inline in the loop above.
  if (rc == 0 && items.count > 0 && rmi_get_session_client_id(0, s) == 0) rc = RMI_INTERNAL(&ctx);
  // Without items nobody holds a reference, so the buffer is freed directly, whether or not a
  // packet failed. With items it belongs to them: once the last is handed over, another thread may
  // release it, and m must not be touched any more.
  if (items.count == 0) {
    freeMessage(m);
  } else if (rc == 0) {
    while (rmi_work_item_t* w = rmi_queue_pop(&items)) rmi_sched_add_work(w);
  } else {
    rmi_trace_string(RMI_TC_PROTOCOL, kTrDropped, "message dropped");
    rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
    rmi_free_queue_of_work_items(&items, &quiet);  // the message goes with the last
  }
  return kKeepSession;
}

struct ReaderState {
  rmi_session_t* s;
  // The message being read, so that the clean-up can free it if the stream ends halfway; null at
  // other times.
  rmi_msg_buffer_t* partial;
};

void readerCleanup(void* arg) {
  auto* st = static_cast<ReaderState*>(arg);
  freeMessage(st->partial);
  st->partial = nullptr;
  // Senders may be waiting for a resume, and with its only reader gone none would arrive. This
  // lets them go on.
  rmi_resume_xmit(0);
  pthread_mutex_lock(&st->s->mutex);
  bool last = endThread(st->s, true);
  pthread_mutex_unlock(&st->s->mutex);
  afterSession(st->s, last);
}

// Reads and drops n bytes; false when the stream ended.
bool drop(int fd, uint64_t n) {
  // A small fixed buffer, since this runs just after an allocation has failed.
  unsigned char buf[4096];
  while (n > 0) {
    size_t k = n < sizeof buf ? size_t(n) : sizeof buf;
    if (readFull(fd, buf, k) != 1) return false;
    n -= k;
  }
  return true;
}

// Looks for the next message a short while before the reader blocks in
// read: a daemon that answers within the spin costs no sleep and wake-up.
void spinUntilReadable(int fd) {
  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (unsigned i = 1;; ++i) {
    struct pollfd p = {fd, POLLIN, 0};
    // A hang-up or a poll error also ends the spin; the read that follows then reports it.
    if (poll(&p, 1, 0) != 0) return;
    rmi_cpu_relax();
    // The clock is read and the processor yielded on every sixteenth round, which keeps the other
    // rounds cheap.
    if ((i & 15) == 0) {
      sched_yield();
      timespec t;
      clock_gettime(CLOCK_MONOTONIC, &t);
      if ((t.tv_sec - t0.tv_sec) * 1000000000LL + (t.tv_nsec - t0.tv_nsec) >= kRmiSpinNs) return;
    }
  }
}

void* sessionReader(void* arg) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  ReaderState st{static_cast<rmi_session_t*>(arg), nullptr};
  t_sessionReader = true;
  rmi_trace_string(RMI_TC_THREAD, kTrServerStart, "session reader");
  // acceptConnection holds this mutex until it has counted the thread and set its running flag, so
  // the reader gets no further before that is done.
  pthread_mutex_lock(&st.s->mutex);
  int fd = st.s->socket;
  pthread_mutex_unlock(&st.s->mutex);
  rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
  for (;;) {
    unsigned char word[4];
    spinUntilReadable(fd);
    int r = readFull(fd, word, 4);
    if (r != 1) {
      // A connection reset by the peer counts as an ordinary end and is not reported as an error.
      if (r < 0 && errno != ECONNRESET) sysError(&ctx, "read", errno, __LINE__);
      break;
    }
    // The length includes this word itself, so length - 4 bytes follow. A message of the bare word
    // has nothing more to read and is skipped.
    uint32_t length = rd32(word);
    if (length == 4) continue;
    // The least is a header with one table entry. The upper limit also bounds what a peer can make
    // the reader allocate.
    if (length < RMI_MSG_HEADER + 8 || length > RMI_MSG_MAX_LENGTH) {
      framingFault("message length", length);
      break;
    }
    st.partial = newMessage(length);
    if (st.partial == nullptr) {
      RMI_TRACE_NOMEM(length);
      rmi_set_error_condition(RMI_SRC_LIBRARY, &ctx, 0, __FILE__, RMI_VERSION, __LINE__, nullptr, RM_E_NOMEM, 2);
      // The body must still be read off the stream, or its bytes would be taken for the next
      // message's length.
      if (!drop(fd, length - 4)) break;
      continue;
    }
    memcpy(st.partial->message, word, 4);
    r = readFull(fd, st.partial->message + 4, length - 4);
    if (r != 1) {
      if (r < 0 && errno != ECONNRESET) sysError(&ctx, "read", errno, __LINE__);
      break;
    }
    // Ownership passes to processMessage, which frees the message or leaves it to its items on
    // every path. The pointer is cleared first, or the clean-up could free it a second time.
    rmi_msg_buffer_t* m = st.partial;
    st.partial = nullptr;
    if (processMessage(st.s, m) == kEndSession) break;
  }
  readerCleanup(&st);
  return nullptr;
}

struct WriterState {
  rmi_session_t* s;
  rmi_xmit_queue_t own;
  // Tells the clean-up whether the loop was left with the session mutex held: it is when the
  // writer was asked to end, and not when a write failed.
  bool locked;
};

void writerCleanup(void* arg) {
  auto* st = static_cast<WriterState*>(arg);
  if (!st->locked) pthread_mutex_lock(&st->s->mutex);
  freeQueue(st->s, &st->own);
  bool last = endThread(st->s, false);
  pthread_mutex_unlock(&st->s->mutex);
  st->locked = false;
  afterSession(st->s, last);
}

// Writes the queue in messages of at most 15 vectors, oldest first.
int writeQueue(WriterState* st, int fd, rmi_error_context_t* pCtx) {
  rmi_session_t* s = st->s;
  while (st->own.tail != nullptr) {
    unsigned char header[RMI_MSG_HEADER + 8 * (RMI_MSG_MAX_VECTORS - 1)] = {};
    struct iovec v[RMI_MSG_MAX_VECTORS];
    rmi_xmit_element_t* taken[RMI_MSG_MAX_VECTORS];
    // Vector 0 is kept for the header, which can be filled in only when the packets of this
    // message are known.
    int vectors = 1, packets = 0;
    while (rmi_xmit_element_t* e = st->own.tail) {
      int pieces = 0;
      for (int k = 0; k < 3; ++k)
        if (e->piece[k] != nullptr && e->length[k] != 0) ++pieces;
      // A packet is not split between messages. With 13 vectors in use and three pieces to add,
      // the sum is 16, above the limit of 15, so the packet stays at the tail and opens the next
      // message.
      if (vectors + pieces > RMI_MSG_MAX_VECTORS) break;
      st->own.tail = e->newer;
      if (st->own.tail == nullptr) st->own.head = nullptr;
      --st->own.count;
      taken[packets++] = e;
      for (int k = 0; k < 3; ++k)
        if (e->piece[k] != nullptr && e->length[k] != 0) v[vectors++] = {e->piece[k], e->length[k]};
    }
    uint32_t headLen = RMI_MSG_HEADER + 8 * uint32_t(packets);
    uint64_t total = headLen;
    // Each table entry is the offset of its packet from the start of the message. With two packets
    // of 40 and 24 bytes behind a 16-byte header, the table ends at 32, the offsets are 32 and 72,
    // and the total is 96.
    for (int i = 0, at = 1; i < packets; ++i) {
      wr32(header + 16 + 8 * i, uint32_t(total));
      for (int k = 0; k < 3; ++k)
        if (taken[i]->piece[k] != nullptr && taken[i]->length[k] != 0) total += v[at++].iov_len;
    }
    wr32(header, uint32_t(total));
    header[4] = 1;
    header[5] = 2;
    header[6] = 2;
    wr32(header + 8, uint32_t(packets));
    v[0] = {header, headLen};
    int32_t rec[3] = {packets, fd, int32_t(total)};
    rmi_trace_values(RMI_TC_PROTOCOL, kTrSend, 3, rec);
    int rc = rmi_writev(fd, total, v, vectors, pCtx);
    // The element pool takes no lock of its own: senders allocate from it
    // under the session mutex.
    pthread_mutex_lock(&s->mutex);
    // The elements taken are freed even if the write failed; those still in own are left to
    // writerCleanup.
    for (int i = 0; i < packets; ++i) freeElement(s, taken[i]);
    pthread_mutex_unlock(&s->mutex);
    if (rc != 0) return rc;
  }
  return 0;
}

void* sessionWriter(void* arg) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  WriterState st{static_cast<rmi_session_t*>(arg), {}, false};
  rmi_trace_string(RMI_TC_THREAD, kTrServerStart, "session writer");
  rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
  for (;;) {
    pthread_mutex_lock(&st.s->mutex);
    st.locked = true;
    // Nothing leaves while the daemon has suspended transmission.
    bool spun = false;
    while ((st.s->xmit_queue.count == 0 || rmi_API.xmit_suspended.load() != 0) && st.s->writer_running == 1) {
      // The writer spins at most once per batch, and not while suspended, when new packets could
      // not be sent anyway. The conditions are tested again afterwards, before it sleeps.
      if (!spun && rmi_API.xmit_suspended.load() == 0) {
        spun = true;
        rmi_spin_unlocked(&st.s->mutex, g_writerHint);
        continue;
      }
      pthread_cond_wait(&st.s->cond, &st.s->mutex);
    }
    if (st.s->writer_running != 1) break;
    // The writer takes the whole queue in one step, so that it can send without the mutex while
    // senders fill a new one.
    st.own = st.s->xmit_queue;
    st.s->xmit_queue = rmi_xmit_queue_t{};
    g_heldAnswer = nullptr;
    int fd = st.s->socket;
    st.locked = false;
    pthread_mutex_unlock(&st.s->mutex);
    if (writeQueue(&st, fd, &ctx) != 0) break;
  }
  writerCleanup(&st);
  return nullptr;
}

// Accepts root and processes with this process's effective user; if the credentials cannot be
// read, the peer is refused.
bool peerAllowed(int fd) {
  struct ucred cred {};
  socklen_t n = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) != 0) return false;
  return cred.uid == 0 || cred.uid == geteuid();
}

// 0 to go on serving; non-zero stops the server.
int acceptConnection(int listenFd, rmi_error_context_t* pCtx) {
  int fd = accept(listenFd, nullptr, nullptr);
  if (fd < 0) {
    // These errors concern a single attempt and not the listening socket, so the server goes on.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return 0;
    return sysError(pCtx, "accept", errno, __LINE__);
  }
  int rc = rmi_set_fd_cloexec(fd, pCtx);
  if (rc != 0) {
    rmi_close_unix_domain_socket(fd);
    return rc;
  }
  int32_t v = fd;
  rmi_trace_values(RMI_TC_COMMPATH, kTrAccept, 1, &v);
  if (!peerAllowed(fd)) {
    rmi_trace_values(RMI_TC_ERRORS, kTrPeerRefused, 1, &v);
    rmi_close_unix_domain_socket(fd);
    return 0;
  }
  rmi_session_t* s = &g_session;
  pthread_mutex_lock(&s->mutex);
  // There is one session at a time: a further connection is closed at once, and the running
  // session is not disturbed.
  if ((s->conn_flags & RMI_CONN_FREE) == 0) {
    rmi_trace_values(RMI_TC_COMMPATH, kTrBusy, 1, &v);
    rmi_close_unix_domain_socket(fd);
    pthread_mutex_unlock(&s->mutex);
    return 0;
  }
  pthread_attr_t attr;
  int e = pthread_attr_init(&attr);
  // Nobody joins the session threads; rmi_stop_session waits for thread_count to reach 0 instead.
  if (e == 0) e = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (e != 0) {
    rmi_close_unix_domain_socket(fd);
    pthread_mutex_unlock(&s->mutex);
    return sysError(pCtx, "pthread_attr_setdetachstate", e, __LINE__);
  }
  s->client_id = 0;
  s->socket = fd;
  s->conn_flags = RMI_CONN_CONNECTED;
  // The mutex stays held over both creations. A new thread blocks on its first lock until it has
  // been counted, so it cannot run endThread with a count that leaves it out.
  e = pthread_create(&s->writer, &attr, sessionWriter, s);
  if (e == 0) {
    ++s->thread_count;
    s->writer_running = 1;
    e = pthread_create(&s->reader, &attr, sessionReader, s);
    if (e == 0) {
      ++s->thread_count;
      s->reader_running = 1;
    } else {
      // The writer already runs and is the only thread counted. Told to end, it closes the socket
      // and resets the session as the last thread, so the descriptor must not be closed here.
      s->writer_running = 2;
      pthread_cond_broadcast(&s->cond);
    }
  } else {
    // No thread exists to clean up, so the session is set free again here.
    rmi_close_unix_domain_socket(fd);
    s->socket = -1;
    s->conn_flags = RMI_CONN_FREE;
  }
  pthread_attr_destroy(&attr);
  pthread_mutex_unlock(&s->mutex);
  return e == 0 ? 0 : sysError(pCtx, "pthread_create", e, __LINE__);
}

void* serverMain(void*) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  rmi_trace_string(RMI_TC_THREAD, kTrServerStart, "server");
  rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
  pthread_mutex_lock(&rmi_API.mutex);
  int fd = rmi_API.server_socket;
  pthread_mutex_unlock(&rmi_API.mutex);
  for (;;) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      sysError(&ctx, "poll", errno, __LINE__);
      break;
    }
    // The wake-up is looked at before the listening socket, so a stop request wins over a
    // connection that arrives together with it.
    if (p[1].revents != 0) break;
    if ((p[0].revents & POLLIN) != 0 && acceptConnection(fd, &ctx) != 0) break;
  }
  pthread_mutex_lock(&rmi_API.mutex);
  // A stop and a failure both end here, so after the loop no listening socket is left and the
  // state allows a new start. A session in progress is not touched.
  if (rmi_API.server_socket >= 0) rmi_close_unix_domain_socket(rmi_API.server_socket);
  rmi_API.server_socket = -1;
  rmi_API.server_state = 0;
  pthread_mutex_unlock(&rmi_API.mutex);
  rmi_trace_string(RMI_TC_THREAD, kTrServerEnd, "server");
  return nullptr;
}

int createServerSocket(rmi_error_context_t* pCtx) {
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  static_assert(RMI_SOCKET_PATH_MAX <= sizeof addr.sun_path, "socket path room");
  int rc = rmi_format_socket_path(addr.sun_path, RMI_SOCKET_PATH_MAX, rmi_API.cdb->rm_name, rmi_API.lock.index, pCtx);
  if (rc != 0) return rc;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return sysError(pCtx, "socket", errno, __LINE__);
  rc = rmi_set_fd_cloexec(fd, pCtx);
  if (rc != 0) {
    rmi_close_unix_domain_socket(fd);
    return rc;
  }
  int32_t v = fd;
  rmi_trace_values(RMI_TC_COMMPATH, kTrSocket, 1, &v);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    // A socket file left at this path makes bind fail even if nobody listens on it. It is removed
    // and bind is tried once more; a second failure is reported.
    if (err == EADDRINUSE) {
      NoCancel nc;
      unlink(addr.sun_path);
      err = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    }
    if (err != 0) {
      rmi_close_unix_domain_socket(fd);
      return sysError(pCtx, "bind", err, __LINE__);
    }
  }
  chmod(addr.sun_path, 0660);
  if (listen(fd, 4) != 0) {
    int err = errno;
    rmi_close_unix_domain_socket(fd);
    return sysError(pCtx, "listen", err, __LINE__);
  }
  rmi_trace_string(RMI_TC_COMMPATH, kTrListen, addr.sun_path);
  // Published only when the socket listens; the failures above close the descriptor themselves.
  // The caller holds the API mutex.
  rmi_API.server_socket = fd;
  return 0;
}

}  // namespace

rmi_session_t* rmi_get_session(void) { return &g_session; }

void rmi_init_session(void) {
  // This wipes the mutex, the conditions and the pool as well, so it must run before any other use
  // of the session and not while one is active.
  memset(&g_session, 0, sizeof g_session);
  g_session.session_bit = 1;
  pthread_mutex_init(&g_session.mutex, nullptr);
  pthread_cond_init(&g_session.cond, nullptr);
  pthread_cond_init(&g_session.ended_cond, nullptr);
  g_session.conn_flags = RMI_CONN_FREE;
  // Zero is a valid descriptor, so the wiped record needs -1 to say that there is no socket.
  g_session.socket = -1;
  mp_init_pool(&g_session.xmit_pool, sizeof(rmi_xmit_element_t), 64, 0);
}

int rmi_format_socket_path(char* pOut, size_t size, const char* pName, unsigned index, rmi_error_context_t* pCtx) {
  int n = snprintf(pOut, size, RMI_SOCKET_DIR "/RM%s.%u", pName, index);
  // A path that does not fit is an error and is not used cut short, as it would name another
  // socket. Name X with index 2 ends in /RMX.2.
  if (n < 0 || size_t(n) >= size) return RMI_INTERNAL(pCtx);
  return 0;
}

int rmi_start_server(rmi_error_context_t* pCtx) {
  pthread_mutex_lock(&rmi_API.mutex);
  // A second start of a running server does nothing and does not announce the RM again.
  if (rmi_API.server_socket >= 0 && rmi_API.server_state == 1) {
    pthread_mutex_unlock(&rmi_API.mutex);
    return 0;
  }
  int rc = 0;
  // A socket left by a start that failed later, at the pipe or the thread, is used again.
  if (rmi_API.server_socket < 0) rc = createServerSocket(pCtx);
  if (rc == 0 && rmi_API.server_state == 0 && g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC) != 0)
    rc = sysError(pCtx, "pipe", errno, __LINE__);
  if (rc == 0 && rmi_API.server_state == 0) {
    int e = pthread_create(&rmi_API.server_thread, nullptr, serverMain, nullptr);
    if (e != 0) rc = sysError(pCtx, "pthread_create", e, __LINE__);
    else rmi_API.server_state = 1;
  }
  pthread_mutex_unlock(&rmi_API.mutex);
  if (rc != 0) return rc;
  pthread_mutex_lock(&g_session.mutex);
  // Undoes the mark set by rmi_stop_session, so that the RM is announced again when a session
  // ends. The announcement comes last, when the socket already listens and the daemon can connect.
  g_session.no_invite = 0;
  pthread_mutex_unlock(&g_session.mutex);
  rmi_invite_clients();
  return 0;
}

void rmi_cancel_and_join_server(void) {
  pthread_mutex_lock(&rmi_API.mutex);
  bool join = false;
  pthread_t t{};
  if (rmi_API.server_state == 1) {
    char c = 1;
    (void)!write(g_wake[1], &c, 1);
    rmi_API.server_state = 2;
    t = rmi_API.server_thread;
    join = true;
  } else if (rmi_API.server_state == 0 && rmi_API.server_socket >= 0) {
    // The socket was made but its thread never started, so there is nothing to join.
    rmi_close_unix_domain_socket(rmi_API.server_socket);
    rmi_API.server_socket = -1;
  }
  pthread_mutex_unlock(&rmi_API.mutex);
  // Joined without the API mutex, because the server thread takes that mutex on its way out and
  // the two would wait for each other. The pipe is closed only after the join, as the thread polls
  // it until then.
  if (join) pthread_join(t, nullptr);
  pthread_mutex_lock(&rmi_API.mutex);
  if (join) {
    close(g_wake[0]);
    close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
  }
  if (rmi_API.server_socket >= 0) rmi_close_unix_domain_socket(rmi_API.server_socket);
  rmi_API.server_socket = -1;
  rmi_API.server_state = 0;
  pthread_mutex_unlock(&rmi_API.mutex);
}

void rmi_stop_session(void) {
  rmi_session_t* s = &g_session;
  pthread_mutex_lock(&s->mutex);
  // Set before the threads are told to end, so that afterSession finds it and does not announce
  // the RM again.
  s->no_invite = 1;
  stopThreads(s);
  pthread_mutex_unlock(&s->mutex);
  // Senders waiting for a resume that will not come go on (their session
  // is gone, so they queue nothing).
  rmi_resume_xmit(0);
  // Waits for the threads and also for the report of the end. A session thread must not call this:
  // it is itself counted and would wait for its own end.
  pthread_mutex_lock(&s->mutex);
  while (s->thread_count > 0 || s->end_reporting != 0) pthread_cond_wait(&s->ended_cond, &s->mutex);
  freeQueue(s, &s->xmit_queue);
  pthread_mutex_unlock(&s->mutex);
}

void rmi_close_unix_domain_socket(int fd) {
  if (fd < 0) return;
  NoCancel nc;
  // Linux releases the descriptor even when close reports EINTR.
  close(fd);
  int32_t v = fd;
  rmi_trace_values(RMI_TC_COMMPATH, kTrClose, 1, &v);
}

int rmi_set_fd_cloexec(int fd, rmi_error_context_t* pCtx) {
  NoCancel nc;
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return sysError(pCtx, "fcntl", errno, __LINE__);
  return 0;
}

void rmi_invite_clients(void) {
  NoCancel nc;
  rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
  rmi_trace_string(RMI_TC_COMMPATH, kTrInvite, RMI_RMSRV_PATH);
  rmi_announce_outcome_t outcome;
  rmi_announce_rm(RMI_RMSRV_PATH, rmi_announce_connect_msec, &outcome, &ctx);
  // A daemon that did not take the connection (hung, or its backlog full
  // while it restarts) hears of the RM from the scheduler's timer.
  if (outcome == RMI_ANNOUNCE_TIMED_OUT) rmi_sched_retry_announcement();
}

int rmi_retry_invite_clients(void) {
  NoCancel nc;
  rmi_session_t* s = &g_session;
  pthread_mutex_lock(&s->mutex);
  // Retrying makes sense only while no session is connected, the session was not stopped, the RM
  // is active and the server runs. Otherwise 0 tells the caller to stop; non-zero asks for another
  // attempt.
  bool wanted = s->no_invite == 0 && (s->conn_flags & RMI_CONN_FREE) != 0;
  pthread_mutex_unlock(&s->mutex);
  pthread_mutex_lock(&rmi_API.mutex);
  wanted = wanted && rmi_API.state == RMI_STATE_ACTIVE && rmi_API.server_state == 1;
  pthread_mutex_unlock(&rmi_API.mutex);
  if (!wanted) return 0;
  // Reported once, by the announcement that first timed out. A daemon that
  // restarts meanwhile refuses the connection or has no socket for a while:
  // every attempt that did not connect is tried again.
  rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
  rmi_announce_outcome_t outcome;
  rmi_announce_rm(RMI_RMSRV_PATH, 0, &outcome, &quiet);
  return outcome != RMI_ANNOUNCE_CONNECTED;
}

namespace {

// With the session mutex held: queues without waking the writer.
int queuePkt(rmi_session_t* s, rmi_pkt_buffers_t* pPkt, int* pQueued, rmi_error_context_t* pCtx) {
  *pQueued = 0;
  // Without a connection this succeeds but leaves *pQueued at 0, and the packet's buffers stay
  // with the caller.
  if ((s->conn_flags & RMI_CONN_CONNECTED) == 0) return 0;
  int result = MP_OK;
  auto* e = static_cast<rmi_xmit_element_t*>(mp_alloc_block(&s->xmit_pool, nullptr, &result));
  if (e == nullptr) return RMI_POOL_ERR(pCtx, result);
  memset(e, 0, sizeof *e);
  rmi_trace_string(RMI_TC_PROTOCOL, s->xmit_queue.count == 0 ? kTrQueued : kTrQueuedMore, "queued");
  // Each piece taken over is cleared in the packet, so that rmi_free_pkt_buffers does not free
  // what the writer will still send. An error or value buffer with nothing used stays behind and
  // is freed there.
  e->piece[0] = pPkt->fixed;
  e->length[0] = pPkt->fixed_length;
  pPkt->fixed = nullptr;
  if (pPkt->error != nullptr && pPkt->error_used != 0) {
    e->piece[1] = pPkt->error;
    e->length[1] = pPkt->error_used;
    pPkt->error = nullptr;
  }
  if (pPkt->value != nullptr && pPkt->value_used != 0) {
    e->piece[2] = pPkt->value;
    e->length[2] = pPkt->value_used;
    pPkt->value = nullptr;
  }
  // New elements go in at the head and the writer takes from the tail, so packets leave in the
  // order in which they were queued.
  e->older = s->xmit_queue.head;
  if (s->xmit_queue.head != nullptr) s->xmit_queue.head->newer = e;
  s->xmit_queue.head = e;
  if (s->xmit_queue.tail == nullptr) s->xmit_queue.tail = e;
  ++s->xmit_queue.count;
  *pQueued = 1;
  t_lastQueued = e;
  g_writerHint.fetch_add(1, std::memory_order_release);
  return 0;
}

}  // namespace

int rmi_queue_pkt_locked(rmi_session_t* s, rmi_pkt_buffers_t* pPkt, int* pQueued, rmi_error_context_t* pCtx) {
  int rc = queuePkt(s, pPkt, pQueued, pCtx);
  if (*pQueued != 0) pthread_cond_signal(&s->cond);
  return rc;
}

int rmi_queue_pkt_to_session_for_write(rmi_session_t* s, rmi_pkt_buffers_t* pPkt, int* pQueued,
                                       rmi_error_context_t* pCtx) {
  pthread_mutex_lock(&s->mutex);
  int rc = queuePkt(s, pPkt, pQueued, pCtx);
  pthread_mutex_unlock(&s->mutex);
  // The writer is woken after the unlock so that it does not block on the
  // mutex; the session record lives as long as the process.
  if (*pQueued != 0) pthread_cond_signal(&s->cond);
  return rc;
}

int rmi_xmit_pkt(rmi_pkt_buffers_t* pPkt, rmi_session_t* pSession, rmi_error_context_t* pCtx) {
  // Without a fixed part there is nothing to send. Past this point the packet's buffers are used
  // up, whether it was queued, refused or failed.
  if (pPkt->fixed == nullptr) return 0;
  int rc = rmi_prepare_pkt_for_xmit(pPkt, pCtx);
  int queued = 0;
  if (rc == 0) {
    // The wait comes before the session mutex is taken, so a suspended sender does not keep others
    // from it.
    if (!t_sessionReader) rmi_wait_for_xmit_enabled();
    rc = rmi_queue_pkt_to_session_for_write(pSession, pPkt, &queued, pCtx);
  }
  rmi_free_pkt_buffers(pPkt);
  return rc;
}

uint16_t rmi_get_session_client_id(int lockHeld, rmi_session_t* s) {
  // A caller that holds the mutex must say so, since locking it a second time would block the
  // thread on itself.
  if (lockHeld != 0) return s->client_id;
  pthread_mutex_lock(&s->mutex);
  uint16_t id = s->client_id;
  pthread_mutex_unlock(&s->mutex);
  return id;
}

// The total must be the sum of the vectors' lengths, as the loop ends by it. The vectors are
// changed along the way and cannot be used again.
int rmi_writev(int fd, uint64_t total, struct iovec* v, int count, rmi_error_context_t* pCtx) {
  if (rmi_writev_hook != nullptr) rmi_writev_hook(count);
  while (total > 0) {
    struct msghdr mh {};
    mh.msg_iov = v;
    mh.msg_iovlen = size_t(count);
    // A gathering write that never raises SIGPIPE when the peer is gone.
    ssize_t n = sendmsg(fd, &mh, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A peer that has gone is an ordinary end: the caller gets -1 and no error is recorded.
    if (n == 0 || (n < 0 && (errno == EPIPE || errno == ECONNRESET))) return -1;
    if (n < 0) return sysError(pCtx, "writev", errno, __LINE__);
    int32_t rec[2] = {int32_t(total), int32_t(n)};
    rmi_trace_values(RMI_TC_COMMPATH, kTrWrite, 2, rec);
    total -= uint64_t(n);
    size_t left = size_t(n);
    // Steps over the vectors sent in full, then moves the start of the one sent in part. With
    // vectors of 24 and 40 bytes and 30 sent, the first is dropped and the second goes on 6 bytes
    // further with 34 left.
    while (count > 0 && left >= v->iov_len) {
      left -= v->iov_len;
      ++v;
      --count;
    }
    if (count > 0) {
      v->iov_base = static_cast<unsigned char*>(v->iov_base) + left;
      v->iov_len -= left;
    }
  }
  return 0;
}

void rmi_release_msg_buffer(rmi_msg_buffer_t* m) {
  if (m == nullptr || m->eyecatcher != RMI_MSG_EYECATCHER) return;
  // Items of one message may finish on different threads. The acquire-release order makes their
  // use of the message complete before the thread that drops the last reference frees it.
  if (__atomic_sub_fetch(&m->refs, 1, __ATOMIC_ACQ_REL) == 0) freeMessage(m);
}
