// Notifications to the RMC daemon. Packets are built with the packet
// routines and handed to a session with rmi_xmit_pkt, which owns them from
// then on; the announcement goes on a short connection of its own.
#include "rmi_notify.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "rmi_api.h"
#include "rmi_objects.h"
#include "rmi_pkt.h"
#include "rmi_rsp.h"
#include "rmi_session.h"
#include "rmi_shm.h"
#include "rmi_trace.h"

// Milliseconds that rmi_send_rmgr_id_notification allows for the connect; read at each call, so a
// change affects the next announcement.
unsigned rmi_announce_connect_msec = 1000;

namespace {

enum : int32_t {
  kInvalidAttrId = 0x10006,
  kInvalidDataType = 0x10014,
  kInvalidHandle = 0x1000017,
  kNotMonitored = 0x1000018,
  kNotNotifying = 0x1000019
};
enum { kTrAnnounce = 720, kTrAnnounceQueued = 451 };
// Announcement: message header, then the packet at offset 24.
enum { kMsgHeader = 24, kSunPathLimit = 104 };

// Milliseconds from start until now on the monotonic clock.
long msecSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return long(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Connects the non-blocking socket within msec milliseconds: 0, or the
// error number of the failure (ETIMEDOUT when the time ran out). A daemon
// whose listen backlog is full, being hung or restarting before it accepts,
// must not hold the announcing thread: a UNIX-domain connect then fails
// with EAGAIN at once and is tried again every 10 ms until the time is up.
int boundedConnect(int fd, const sockaddr* addr, socklen_t addrLen, unsigned msec) {
  // The clock starts once, before the first try, so retries and waits all draw on the same budget.
  // Even with msec 0 one connect is attempted.
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (connect(fd, addr, addrLen) == 0) return 0;
    int e = errno;
    if (e == EINTR) continue;
    long left = long(msec) - msecSince(start);
    // The connect goes on in the kernel. Calling connect again would not give its result, so the
    // code waits for the socket to become writable instead.
    if (e == EINPROGRESS || e == EALREADY) {
      for (;;) {
        if (left <= 0) return ETIMEDOUT;
        pollfd p = {fd, POLLOUT, 0};
        int r = poll(&p, 1, int(left));
        if (r > 0) {
          // Being writable only says that the connect has finished. SO_ERROR says how: 0 for
          // connected, else the error number that is returned.
          int err = 0;
          socklen_t len = sizeof err;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
          return err;
        }
        if (r < 0 && errno != EINTR) return errno;
        // Recomputed after an interrupted or expired poll, so signals cannot stretch the wait
        // beyond msec.
        left = long(msec) - msecSince(start);
      }
    }
    if (e != EAGAIN) return e;
    if (left <= 0) return ETIMEDOUT;
    // A poll without descriptors is just a sleep. It is cut to the time left: with 3 ms remaining
    // it sleeps 3 ms, and one last connect follows before ETIMEDOUT.
    poll(nullptr, 0, int(left < 10 ? left : 10));
  }
}

// These store values in host byte order. memcpy is used because a position in a packet need not be
// aligned for the type, and a plain pointer store would require that.
void wr32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }
void wr16(unsigned char* p, uint16_t v) { memcpy(p, &v, 2); }
void wr64(unsigned char* p, uint64_t v) { memcpy(p, &v, 8); }

// A failed check, recorded as internal only: on a library thread's context
// it becomes 2610-906.
int checkFailed(rmi_error_context_t* pCtx, int32_t code, int line) {
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, RMI_ERR_INTERNAL_ONLY, __FILE__, RMI_VERSION, line, nullptr,
                                 code, rmi_msg_num_of(code));
}
// A macro, so that __LINE__ is the line of the check that failed and not one inside checkFailed.
#define CHECK_FAILED(ctx, code) checkFailed((ctx), (code), __LINE__)

// Reports a failed system call. The caller passes errno as err, taken before any cleanup call can
// overwrite it.
int sysError(rmi_error_context_t* pCtx, const char* call, int err, int line) {
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, line, nullptr, RM_E_SYSCALL, 39,
                                 call, err, strerror(err));
}

// The object a token names when its kind is one of those allowed, and its
// RM handle is h.
int checkToken(rm_lib_token_t token, rm_object_handle_t h, bool classOnly, rmi_base_object_t** ppObject,
               rmi_error_context_t* pCtx) {
  // The token is the object pointer itself, so its kind is looked at before anything else is
  // believed. classOnly restricts it to RMI_KIND_RCCP; otherwise RMI_KIND_RCP passes too. On
  // failure *ppObject stays null.
  auto* o = static_cast<rmi_base_object_t*>(token);
  *ppObject = nullptr;
  if (o == nullptr) return CHECK_FAILED(pCtx, RM_E_INVALID_TOKEN);
  bool kindOk = o->kind == RMI_KIND_RCCP || (!classOnly && o->kind == RMI_KIND_RCP);
  if (!kindOk) return CHECK_FAILED(pCtx, RM_E_INVALID_TOKEN);
  if (o->rm_handle != h) return CHECK_FAILED(pCtx, kInvalidHandle);
  *ppObject = o;
  return 0;
}

// The binding can change in another thread, hence the acquire load. Notifiers call this once and
// keep the result, so that the session whose bit is tested is also the one the packet goes to.
// Null means that no session is bound.
rmi_session_t* boundSession(const rmi_base_object_t* o) {
  return static_cast<rmi_session_t*>(__atomic_load_n(&o->bound_session, __ATOMIC_ACQUIRE));
}

// A null handle is written as zeros, so the field has defined contents in either case.
void putHandle(unsigned char* at, const qz_resource_handle_t* h) {
  if (h != nullptr) memcpy(at, h, sizeof *h);
  else memset(at, 0, sizeof(qz_resource_handle_t));
}

// Sends a notification that has no fields beyond what rmi_init_notification_pkt writes. Without a
// bound session there is nobody to tell, and that counts as success.
int sendSimple(rmi_base_object_t* o, uint16_t code, rmi_error_context_t* pCtx) {
  rmi_session_t* s = boundSession(o);
  if (s == nullptr) return 0;
  rmi_pkt_buffers_t b;
  int rc = rmi_init_notification_pkt(&b, o, code, 0, pCtx);
  if (rc != 0) return rc;
  return rmi_xmit_pkt(&b, s, pCtx);
}

int sendHandles(rmi_base_object_t* o, qz_resource_handle_t* const* ppHandles, uint32_t count, uint16_t code,
                rmi_error_context_t* pCtx) {
  rmi_session_t* s = boundSession(o);
  if (s == nullptr) return 0;
  if (count > 0 && ppHandles == nullptr) return CHECK_FAILED(pCtx, RM_E_INVALID_PARAMETER);
  // All handles are checked before the packet exists, so a null one costs no cleanup and no
  // partial list is sent.
  for (uint32_t i = 0; i < count; ++i)
    if (ppHandles[i] == nullptr) return CHECK_FAILED(pCtx, RM_E_INVALID_PARAMETER);
  rmi_pkt_buffers_t b;
  int rc = rmi_init_notification_pkt(&b, o, code, count, pCtx);
  if (rc != 0) return rc;
  wr32(b.fixed + 24, count);
  // Handles follow the count at a stride of 20 bytes: the first at offset 28, the second at 48,
  // the third at 68.
  for (uint32_t i = 0; i < count; ++i) putHandle(b.fixed + 28 + 20 * size_t(i), ppHandles[i]);
  return rmi_xmit_pkt(&b, s, pCtx);
}

// The handle takes offsets 24 to 43 and the value starts at 48, which keeps it on an 8-byte
// boundary within the packet.
int sendHandleAndValue(rmi_base_object_t* o, const qz_resource_handle_t* pHandle, uint64_t value, uint16_t code,
                       rmi_error_context_t* pCtx) {
  rmi_session_t* s = boundSession(o);
  if (s == nullptr) return 0;
  rmi_pkt_buffers_t b;
  int rc = rmi_init_notification_pkt(&b, o, code, 0, pCtx);
  if (rc != 0) return rc;
  putHandle(b.fixed + 24, pHandle);
  wr64(b.fixed + 48, value);
  return rmi_xmit_pkt(&b, s, pCtx);
}

// Finishes a notification of attribute values: sent when values were
// appended and nothing failed, else freed.
int finishValues(rmi_pkt_buffers_t* b, uint32_t appended, int rc, rmi_session_t* s, rmi_error_context_t* pCtx) {
  // The dynamic path creates its packet only when a value has to be sent, so there may be nothing
  // to send or free here.
  if (b->fixed == nullptr) return rc;
  // One bad value discards the whole notification, including values appended before it. When
  // nothing was appended and nothing failed, rc is 0 and the caller sees success.
  if (rc != 0 || appended == 0) {
    rmi_free_pkt_buffers(b);
    return rc;
  }
  wr32(b->fixed + 32, appended);
  return rmi_xmit_pkt(b, s, pCtx);
}

}  // namespace

// Checks each value against the object's attribute table and sends those the bound session wants
// to be notified of. Processing stops at the first value that fails a check, and finishValues then
// drops the packet.
int rmi_NotifyPersistentAttrsModified(rm_object_handle_t h, rm_lib_token_t token, const rm_attribute_value_t* pValues,
                                      uint32_t count, rmi_error_context_t* pCtx) {
  rmi_base_object_t* o = nullptr;
  int rc = checkToken(token, h, false, &o, pCtx);
  if (rc != 0) return rc;
  rmi_session_t* s = boundSession(o);
  if (s == nullptr) return 0;
  if (count > 0 && pValues == nullptr) return CHECK_FAILED(pCtx, RM_E_INVALID_PARAMETER);
  rmi_pkt_buffers_t b;
  // The packet gets room for count entries, the most that can be needed; fewer are used when some
  // values are not for this session.
  rc = rmi_init_notification_pkt(&b, o, 0x2004, count, pCtx);
  if (rc != 0) return rc;
  uint32_t appended = 0;
  for (uint32_t i = 0; i < count && rc == 0; ++i) {
    const rm_attribute_value_t& v = pValues[i];
    // The id is used as an index into pattrs, so it has to be in range before the table is
    // touched.
    if (v.rm_attribute_id < 0 || v.rm_attribute_id >= int32_t(o->pattr_count)) {
      rc = CHECK_FAILED(pCtx, kInvalidAttrId);
      break;
    }
    const rmi_pattr_state_t& a = o->pattrs[v.rm_attribute_id];
    // A single load serves both tests below: 0 means no session wants the attribute, which is an
    // error, while a mask without this session's bit only skips the value.
    uint8_t notifying = __atomic_load_n(&a.notifying, __ATOMIC_RELAXED);
    if (v.rm_data_type != a.data_type) rc = CHECK_FAILED(pCtx, kInvalidDataType);
    else if (notifying == 0) rc = CHECK_FAILED(pCtx, kNotNotifying);
    else if ((notifying & s->session_bit) != 0) {
      // Entries are indexed by appended and not by i, which leaves no gaps. If the second of three
      // values is skipped, the first and third land at offsets 40 and 56 and the count becomes 2.
      rc = rmi_copy_attr_value_to_pkt(&b, &v, b.fixed + 40 + 16 * size_t(appended), pCtx);
      if (rc == 0) ++appended;
    }
  }
  return finishValues(&b, appended, rc, s, pCtx);
}

// Counter and quantity values go to their shared memory cells and are put in a packet only when a
// report was asked for; values of other types are sent to the bound session if it monitors them. A
// failure ends the loop, but cells already stored keep their new values.
int rmi_NotifyDynamicAttrsModified(rm_object_handle_t h, rm_lib_token_t token, const rm_attribute_value_t* pValues,
                                   uint32_t count, rmi_error_context_t* pCtx) {
  rmi_base_object_t* o = nullptr;
  int rc = checkToken(token, h, false, &o, pCtx);
  if (rc != 0) return rc;
  rmi_session_t* s = boundSession(o);
  if (s == nullptr || count == 0) return 0;
  if (pValues == nullptr) return CHECK_FAILED(pCtx, RM_E_INVALID_PARAMETER);
  // Zeroed because finishValues tells from b.fixed whether a packet was ever started.
  rmi_pkt_buffers_t b{};
  uint32_t appended = 0;
  bool report = false;
  // Cell addresses stay valid while the read side is held.
  pthread_rwlock_rdlock(&rmi_shmseg.cells);
  for (uint32_t i = 0; i < count && rc == 0; ++i) {
    const rm_attribute_value_t& v = pValues[i];
    if (v.rm_attribute_id < 0 || v.rm_attribute_id >= int32_t(o->dattr_count)) {
      rc = CHECK_FAILED(pCtx, kInvalidAttrId);
      break;
    }
    rmi_dattr_state_t& a = o->dattrs[v.rm_attribute_id];
    uint8_t monitoring = __atomic_load_n(&a.monitoring, __ATOMIC_RELAXED);
    if (monitoring == 0) {
      rc = CHECK_FAILED(pCtx, kNotMonitored);
      break;
    }
    if (v.rm_data_type != a.data_type) {
      rc = CHECK_FAILED(pCtx, kInvalidDataType);
      break;
    }
    // Tests and clears the mark in one atomic step, so a request is taken once and other bits of
    // pending are left alone.
    if ((__atomic_fetch_and(&a.pending, uint8_t(~RMI_DATTR_REPORT_MARK), __ATOMIC_RELAXED) & RMI_DATTR_REPORT_MARK) != 0)
      report = true;
    // The cell is stored before the session bit is tested, so it is kept current even when only
    // another session monitors the attribute.
    if (a.var_type == RMC_COUNTER || a.var_type == RMC_QUANTITY) {
      rmi_store_shm_cell(&a, &v);
      if (!report) continue;
    }
    if ((monitoring & s->session_bit) == 0) continue;
    if (b.fixed == nullptr) {
      // The packet starts at the first value to be sent, so nothing has been appended yet and
      // count - i entries are enough. With five values and the first one sent at i = 2, room for
      // three is made.
      rc = rmi_init_notification_pkt(&b, o, 0x2005, count - i, pCtx);
      if (rc != 0) break;
    }
    rc = rmi_copy_attr_value_to_pkt(&b, &v, b.fixed + 40 + 16 * size_t(appended), pCtx);
    if (rc == 0) ++appended;
  }
  // Released before finishValues, so the packet is handed over without holding up a thread that
  // wants the write side.
  pthread_rwlock_unlock(&rmi_shmseg.cells);
  return finishValues(&b, appended, rc, s, pCtx);
}

// Tells the bound session which of its match sets changed. Changes whose match set is out of
// range, belongs to another session or is not in state 3 are skipped without an error, since a set
// may have gone away since the caller noted the change.
int rmi_NotifyMatchSetsChanged(rm_object_handle_t h, rm_lib_token_t token, const qz_resource_handle_t* pHandle,
                               const rm_match_set_change_t* pChanges, uint32_t count, rmi_error_context_t* pCtx) {
  rmi_base_object_t* o = nullptr;
  int rc = checkToken(token, h, true, &o, pCtx);
  if (rc != 0) return rc;
  rmi_session_t* s = boundSession(o);
  if (s == nullptr) return 0;
  if (count > 0 && pChanges == nullptr) return CHECK_FAILED(pCtx, RM_E_INVALID_PARAMETER);
  // Valid only because checkToken was called with classOnly true, which lets no kind but
  // RMI_KIND_RCCP through.
  auto* c = reinterpret_cast<rmi_rccp_t*>(o);
  rmi_pkt_buffers_t b;
  rc = rmi_init_notification_pkt(&b, o, 0x2008, count, pCtx);
  if (rc != 0) return rc;
  putHandle(b.fixed + 24, pHandle);
  uint32_t appended = 0;
  // The lock keeps the match set table and its entries steady while they are read. It is released
  // before the packet is sent or freed.
  pthread_mutex_lock(&c->lock);
  for (uint32_t i = 0; i < count; ++i) {
    // Only the low 32 bits of the id select the table slot; the entry sent carries the full id
    // stored in that slot.
    uint32_t index = uint32_t(pChanges[i].rm_match_set_id);
    if (c->match_sets == nullptr || index >= c->match_set_capacity) continue;
    const rmi_match_set_t& m = c->match_sets[index];
    if (m.session != s || m.state != 3) continue;
    unsigned char* e = b.fixed + 56 + 16 * size_t(appended++);
    // Each entry is 16 bytes: id at 0, change type at 8 and a zero word at 12. The second entry
    // therefore starts at offset 72.
    wr64(e, m.id);
    wr32(e + 8, uint32_t(pChanges[i].rm_change_type));
    wr32(e + 12, 0);
  }
  pthread_mutex_unlock(&c->lock);
  if (appended == 0) {
    rmi_free_pkt_buffers(&b);
    return 0;
  }
  wr32(b.fixed + 44, appended);
  return rmi_xmit_pkt(&b, s, pCtx);
}

// Accepts class tokens only; the handle array and each handle in it must be non-null, which
// sendHandles checks once a session is bound.
int rmi_NotifyResourcesUndefined(rm_object_handle_t h, rm_lib_token_t token, qz_resource_handle_t* const* ppHandles,
                                 uint32_t count, rmi_error_context_t* pCtx) {
  rmi_base_object_t* o = nullptr;
  int rc = checkToken(token, h, true, &o, pCtx);
  if (rc != 0) return rc;
  return sendHandles(o, ppHandles, count, 0x2003, pCtx);
}

// pHandle may be null and is then sent as zeros. The node id travels as the 64-bit value after it.
int rmi_NotifyResourceMoved(rm_object_handle_t h, rm_lib_token_t token, const qz_resource_handle_t* pHandle,
                            uint64_t nodeId, rmi_error_context_t* pCtx) {
  rmi_base_object_t* o = nullptr;
  int rc = checkToken(token, h, true, &o, pCtx);
  if (rc != 0) return rc;
  return sendHandleAndValue(o, pHandle, nodeId, 0x200a, pCtx);
}

int rmi_NotifyNewCoordinator(rm_object_handle_t h, rm_lib_token_t token, rmi_error_context_t* pCtx) {
  rmi_base_object_t* o = nullptr;
  int rc = checkToken(token, h, true, &o, pCtx);
  if (rc != 0) return rc;
  return sendSimple(o, 0x2006, pCtx);
}

// Sends data with a list of node ids through the bound session. Unlike the notifications above,
// having no session is an error here, because the caller's message would be lost unnoticed.
int rmi_SendMessage(rm_object_handle_t h, rm_lib_token_t token, uint32_t word, const uint64_t* pNodeIds,
                    uint32_t count, const void* pData, uint32_t length, rmi_error_context_t* pCtx) {
  rmi_base_object_t* o = nullptr;
  int rc = checkToken(token, h, true, &o, pCtx);
  if (rc != 0) return rc;
  rmi_session_t* s = boundSession(o);
  if (s == nullptr) return CHECK_FAILED(pCtx, RM_E_NOT_CONNECTED);
  if (count > 0 && pNodeIds == nullptr) return CHECK_FAILED(pCtx, RM_E_INVALID_PARAMETER);
  rmi_pkt_buffers_t b;
  rc = rmi_init_notification_pkt(&b, o, 0x2007, count, pCtx);
  if (rc != 0) return rc;
  // Node ids are 8 bytes each from offset 48, past the fixed words at 24, 28 and 40 that are
  // filled next.
  for (uint32_t i = 0; i < count; ++i) wr64(b.fixed + 48 + 8 * size_t(i), pNodeIds[i]);
  wr32(b.fixed + 24, word);
  wr32(b.fixed + 28, count);
  // A length without data is not refused: the offset field gets RMI_PKT_NONE. With length 0 it
  // gets 0 and no error area is allocated.
  if (length != 0 && pData == nullptr) {
    wr32(b.fixed + 40, RMI_PKT_NONE);
  } else {
    // The data is the packet's error area; its offset becomes a packet
    // offset when the packet is prepared.
    if (length != 0) {
      b.error = static_cast<unsigned char*>(malloc(length));
      if (b.error == nullptr) {
        rmi_free_pkt_buffers(&b);
        RMI_TRACE_NOMEM(length);
        return RMI_ERR(pCtx, RM_E_NOMEM);
      }
      // The data is copied, so the caller's buffer is not needed after the call. The copy belongs
      // to the packet and goes with it.
      memcpy(b.error, pData, length);
      b.error_size = b.error_used = length;
    }
    wr32(b.fixed + 40, 0);
  }
  return rmi_xmit_pkt(&b, s, pCtx);
}

int rmi_SendRMCMessage(rm_object_handle_t h, rm_lib_token_t token, int32_t a, int32_t b, const void* pData,
                       uint32_t length, rmi_error_context_t* pCtx) {
  auto* rm = static_cast<rmi_rmcp_t*>(token);
  // The pointer is compared with the library's own control point before kind is read, so a wrong
  // token is never dereferenced.
  if (rm == nullptr || rm != rmi_api_rmcp() || rm->base.kind != RMI_KIND_RMCP)
    return CHECK_FAILED(pCtx, RM_E_INVALID_TOKEN);
  if (rm->base.rm_handle != h) return CHECK_FAILED(pCtx, kInvalidHandle);
  if (__atomic_load_n(&rm->conn_status, __ATOMIC_ACQUIRE) == RM_RMC_DISCONNECTED)
    return CHECK_FAILED(pCtx, RM_E_NOT_CONNECTED);
  // A null pData makes the length 0, whatever the caller passed, so the size word and the bytes
  // copied always agree.
  uint32_t n = pData != nullptr ? length : 0;
  rmi_pkt_buffers_t p;
  int rc = rmi_init_notification_pkt(&p, rm, 0x200b, n, pCtx);
  if (rc != 0) return rc;
  wr32(p.fixed + 24, uint32_t(a));
  wr32(p.fixed + 28, uint32_t(b));
  wr32(p.fixed + 32, n);
  // Here the data lies inside the fixed part, right after the three words, and not in the error
  // area as in rmi_SendMessage.
  if (n > 0) memcpy(p.fixed + 36, pData, n);
  return rmi_xmit_pkt(&p, rmi_get_session(), pCtx);
}

// The session is given by the caller and the packet names no object, so no binding is consulted.
int rmi_send_shmseg_id_notification(rmi_session_t* pSession, rmi_error_context_t* pCtx) {
  rmi_pkt_buffers_t b;
  int rc = rmi_init_notification_pkt(&b, nullptr, 0x2002, 0, pCtx);
  if (rc != 0) return rc;
  wr32(b.fixed + 24, uint32_t(rmi_query_shmseg_id()));
  return rmi_xmit_pkt(&b, pSession, pCtx);
}

// Returns nothing: a failure is only seen through pCtx.
void rmi_send_shmseg_exhausted_notification(rmi_error_context_t* pCtx) {
  rmi_pkt_buffers_t b;
  if (rmi_init_notification_pkt(&b, nullptr, 0x2009, 0, pCtx) != 0) return;
  rmi_xmit_pkt(&b, rmi_get_session(), pCtx);
}

void rmi_send_RM_idle_notification(rmi_error_context_t* pCtx) {
  rmi_rmcp_t* rm = rmi_api_rmcp();
  if (rm == nullptr) return;
  // The RM control point is bound to every session: without a recorded
  // one, the library's identified session.
  rmi_session_t* s = boundSession(&rm->base);
  // The fallback needs both the session's bit in bound_sessions and client id 1; otherwise s stays
  // null and no notification is sent.
  if (s == nullptr && (rm->base.bound_sessions & rmi_get_session()->session_bit) != 0 &&
      rmi_get_session_client_id(0, rmi_get_session()) == 1)
    s = rmi_get_session();
  if (s == nullptr) return;
  rmi_pkt_buffers_t b;
  if (rmi_init_notification_pkt(&b, rm, 0x200c, 0, pCtx) == 0) rmi_xmit_pkt(&b, s, pCtx);
}

// The caller learns only the return code. It is also 0 when nobody was listening, which
// rmi_announce_rm's outcome argument tells apart.
int rmi_send_rmgr_id_notification(const char* pPath, rmi_error_context_t* pCtx) {
  return rmi_announce_rm(pPath, rmi_announce_connect_msec, nullptr, pCtx);
}

// Builds the announcement and its socket path under the API mutex, then connects and writes
// without it, so a slow daemon does not block other users of the mutex.
int rmi_announce_rm(const char* pPath, unsigned msec, rmi_announce_outcome_t* pOutcome,
                    rmi_error_context_t* pCtx) {
  // Set to failed before anything can go wrong, so early returns need not touch it. It also stays
  // so when nobody listens, although the return code is then 0.
  if (pOutcome != nullptr) *pOutcome = RMI_ANNOUNCE_FAILED;
  pthread_mutex_lock(&rmi_API.mutex);
  const char* name = rmi_API.cdb != nullptr ? rmi_API.cdb->rm_name : nullptr;
  rmi_rmcp_t* rm = rmi_API.rmcp;
  size_t n = name != nullptr ? strlen(name) : 0;
  // 24 bytes of header, 36 of packet fields, the name and its terminating zero. A name of 5
  // characters gives 66 in total and a packet length of 42.
  size_t total = 61 + n;
  // m is null either because the name or control point is missing or because calloc failed; the
  // branch below tells these apart after unlocking. calloc also zeroes the fields that are not
  // set.
  auto* m = name != nullptr && rm != nullptr ? static_cast<unsigned char*>(calloc(1, total)) : nullptr;
  if (m == nullptr) {
    pthread_mutex_unlock(&rmi_API.mutex);
    if (name == nullptr || rm == nullptr) return RMI_INTERNAL(pCtx);
    RMI_TRACE_NOMEM(total);
    return RMI_ERR(pCtx, RM_E_NOMEM);
  }
  wr32(m, uint32_t(total));
  m[4] = 1;  // version
  m[5] = 2;  // architecture properties
  m[6] = 2;  // protocol type
  wr32(m + 8, 1);
  wr32(m + 16, kMsgHeader);
  unsigned char* p = m + kMsgHeader;
  // The length fills the low 24 bits and the packet type the top 8, so both fit in one word.
  wr32(p, uint32_t(37 + n) | uint32_t(RMI_PKT_NOTIFICATION) << 24);
  wr16(p + 4, 0x2001);
  wr16(p + 26, rmi_API.lock.index);
  wr16(p + 28, uint16_t(rm->rm_id));
  wr32(p + 32, uint32_t(n + 1));
  memcpy(p + 36, name, n + 1);
  size_t clusterLen = strnlen(rmi_API.cluster.cu_cluster_ID, sizeof rmi_API.cluster.cu_cluster_ID);
  // The path is formatted with the RM name as its only argument.
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::string_view path(pPath);
  size_t mark = path.find("%s");
  // Only the first %s is replaced, and by plain joining: any other percent sign in the path stays
  // as it is. A path without the mark is used unchanged.
  std::string formatted = mark == std::string_view::npos
                              ? std::string(path)
                              : std::string(path.substr(0, mark)) + name + std::string(path.substr(mark + 2));
  // Worked out here because the name and cluster id may be read only under the mutex; the failure
  // is reported later, once it is released.
  bool fits = strlen(pPath) + clusterLen + n <= size_t(kSunPathLimit) + 1 && formatted.size() < sizeof addr.sun_path;
  pthread_mutex_unlock(&rmi_API.mutex);

  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    int rc = sysError(pCtx, "socket", errno, __LINE__);
    free(m);
    return rc;
  }
  int rc = rmi_set_fd_cloexec(fd, pCtx);
  if (rc == 0 && !fits) rc = RMI_INTERNAL(pCtx);
  if (rc != 0) {
    rmi_close_unix_domain_socket(fd);
    free(m);
    return rc;
  }
  // No terminator is copied: addr was zeroed, and fits guarantees that at least one zero byte
  // remains in sun_path.
  memcpy(addr.sun_path, formatted.data(), formatted.size());
  // The 2 stands for the sun_family field before the path; the terminating zero is not counted.
  socklen_t addrLen = socklen_t(formatted.size() + 2);
  rmi_trace_string(RMI_TC_COMMPATH, kTrAnnounce, addr.sun_path);
  // Non-blocking from the start, so that the connect is bounded as well.
  int on = 1;
  if (ioctl(fd, FIONBIO, &on) != 0) {
    rc = sysError(pCtx, "ioctl", errno, __LINE__);
    rmi_close_unix_domain_socket(fd);
    free(m);
    return rc;
  }
  int e = boundedConnect(fd, reinterpret_cast<sockaddr*>(&addr), addrLen, msec);
  if (e != 0) {
    rmi_close_unix_domain_socket(fd);
    free(m);
    // Nobody listening: the daemon finds the RM's socket when it starts.
    if (e == ENOENT || e == ECONNREFUSED || e == EADDRNOTAVAIL) return 0;
    // Lets a caller tell a daemon that is there but does not accept from other failures. Both
    // still return the connect error.
    if (e == ETIMEDOUT && pOutcome != nullptr) *pOutcome = RMI_ANNOUNCE_TIMED_OUT;
    return sysError(pCtx, "connect", e, __LINE__);
  }
  if (pOutcome != nullptr) *pOutcome = RMI_ANNOUNCE_CONNECTED;
  if (rmi_trace_on(RMI_TC_PROTOCOL)) rmi_trace_string(RMI_TC_PROTOCOL, kTrAnnounceQueued, "queued");
  size_t at = 0;
  while (at < total) {
    // A send that never raises SIGPIPE when the daemon has gone.
    ssize_t w = send(fd, m + at, total - at, MSG_NOSIGNAL);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w <= 0) {
      if (w < 0 && errno != EPIPE) sysError(pCtx, "write", errno, __LINE__);
      break;
    }
    // send may take only part of the buffer, so the next round continues behind the bytes already
    // accepted.
    at += size_t(w);
  }
  rmi_close_unix_domain_socket(fd);
  free(m);
  return 0;
}
