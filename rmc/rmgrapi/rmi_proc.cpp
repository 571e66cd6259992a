// Running a dispatched work item: the response object of its kind (a
// command that could not be read is answered with 2610-906 at once), then
// the kind's routine, then the method's completion. The notification routines
// read only fields and data that lie inside the received packet.
#include "rmi_proc.h"

#include <cstring>

#include "rmi_api.h"
#include "rmi_response.h"
#include "rmi_sched.h"
#include "rmi_trace.h"

rmi_request_routine_t rmi_request_routines[RMI_REQUEST_KINDS];

namespace {

enum { kTrMethodIn = 62, kTrMethodOut = 63, kTrNoRoutine = 307 };

uint32_t rd32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

const unsigned char* packetOf(const rmi_work_item_t* w, uint32_t* pLength) {
  const auto* p = static_cast<const unsigned char*>(w->u.msg.packet);
  *pLength = p != nullptr ? rmi_pkt_length(rd32(p)) : 0;
  return p;
}

// The data of a notification: its length word at lengthAt, the bytes at
// dataAt; both inside the packet, else 2610-906.
int dataOf(const unsigned char* p, uint32_t length, uint32_t lengthAt, uint32_t dataAt, void** ppData,
           uint32_t* pSize, rmi_error_context_t* pCtx) {
  if (length < lengthAt + 4 || length < dataAt) return RMI_INTERNAL(pCtx);
  uint32_t n = rd32(p + lengthAt);
  if (n > length - dataAt) return RMI_INTERNAL(pCtx);
  *pSize = n;
  *ppData = n == 0 ? nullptr : const_cast<unsigned char*>(p + dataAt);
  return 0;
}

void methodIn(const char* slot) { rmi_trace_string(RMI_TC_METHOD, kTrMethodIn, slot); }
void methodOut(const char* slot) { rmi_trace_string(RMI_TC_METHOD, kTrMethodOut, slot); }

rmi_rccp_t* classOf(rmi_work_item_t* w) {
  auto* o = static_cast<rmi_base_object_t*>(w->target_object);
  return o != nullptr && o->kind == RMI_KIND_RCCP ? reinterpret_cast<rmi_rccp_t*>(o) : nullptr;
}

}  // namespace

int rmi_proc_async_error(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_rmcp_t* rm = rmi_API.rmcp;
  if (rm == nullptr) return RMI_INTERNAL(pCtx);
  if (w->kind == RMI_WI_NOTIFICATION) {
    uint32_t length = 0;
    const unsigned char* p = packetOf(w, &length);
    if (length < 36) return RMI_INTERNAL(pCtx);
    cu_error_t* e = nullptr;
    int rc = rmi_package_client_error(p, length, rd32(p + 32), &e, pCtx);
    if (rc != 0) return rc;
    // Kept with the work item until it is freed.
    rmi_store_arg_buffer(&w->arg_b, RMI_ARG_ASYNC_ERROR, reinterpret_cast<void*>(intptr_t(rd32(p + 24))), 0,
                         RMI_ARGF_OWNED);
    w->arg_b.word4 = e != nullptr ? e->cu_error_id : 0;
    w->arg_b.word5 = e;
  }
  methodIn("AsyncError");
  rm->methods.AsyncError(rm->base.rm_handle, rm_async_error_level_t(intptr_t(w->arg_b.ptr)),
                         int32_t(w->arg_b.word4), static_cast<cu_error_t*>(w->arg_b.word5));
  methodOut("AsyncError");
  return 0;
}

int rmi_proc_connection_changed(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  auto* o = static_cast<rmi_base_object_t*>(w->target_object);
  if (o == nullptr) return RMI_INTERNAL(pCtx);
  auto status = w->kind == RMI_WI_INTERNAL ? rm_conn_changed_t(uintptr_t(w->u.arg_c.ptr)) : RM_RMC_RECOVERY_COMPLETE;
  methodIn("ConnectionChanged");
  if (o->kind == RMI_KIND_RMCP)
    reinterpret_cast<rmi_rmcp_t*>(o)->methods.ConnectionChanged(o->rm_handle, status);
  else if (o->kind == RMI_KIND_RCCP)
    reinterpret_cast<rmi_rccp_t*>(o)->methods.ConnectionChanged(o->rm_handle, status);
  methodOut("ConnectionChanged");
  return 0;
}

int rmi_proc_message_received(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = classOf(w);
  uint32_t length = 0, size = 0;
  const unsigned char* p = packetOf(w, &length);
  void* data = nullptr;
  if (c == nullptr || p == nullptr) return RMI_INTERNAL(pCtx);
  int rc = dataOf(p, length, 40, 44, &data, &size, pCtx);
  if (rc != 0) return rc;
  methodIn("MessageReceived");
  c->methods.MessageReceived(c->base.rm_handle, rd32(p + 32), rd32(p + 36), data, size);
  methodOut("MessageReceived");
  return 0;
}

int rmi_proc_send_message_error(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = classOf(w);
  uint32_t length = 0, size = 0;
  const unsigned char* p = packetOf(w, &length);
  void* data = nullptr;
  if (c == nullptr || p == nullptr) return RMI_INTERNAL(pCtx);
  int rc = dataOf(p, length, 40, 48, &data, &size, pCtx);
  cu_error_t* e = nullptr;
  if (rc == 0) rc = rmi_package_client_error(p, length, rd32(p + 32), &e, pCtx);
  if (rc != 0) return rc;
  rmi_store_arg_buffer(&w->arg_b, RMI_ARG_ASYNC_ERROR, nullptr, 0, RMI_ARGF_OWNED);
  w->arg_b.word5 = e;
  methodIn("SendMessageError");
  c->methods.SendMessageError(c->base.rm_handle, rd32(p + 24), data, size, e);
  methodOut("SendMessageError");
  return 0;
}

int rmi_proc_rmc_msg_received(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_rmcp_t* rm = rmi_API.rmcp;
  uint32_t length = 0, size = 0;
  const unsigned char* p = packetOf(w, &length);
  void* data = nullptr;
  if (rm == nullptr || p == nullptr) return RMI_INTERNAL(pCtx);
  int rc = dataOf(p, length, 32, 36, &data, &size, pCtx);
  if (rc != 0) return rc;
  methodIn("RMCMessageReceived");
  rm->methods.RMCMessageReceived(rm->base.rm_handle, int32_t(rd32(p + 24)), int32_t(rd32(p + 28)), data, size);
  methodOut("RMCMessageReceived");
  return 0;
}

namespace {

struct Routines {
  Routines() {
    rmi_request_routines[RMI_REQ_ASYNC_ERROR] = rmi_proc_async_error;
    rmi_request_routines[RMI_REQ_CONNECTION_CHANGED] = rmi_proc_connection_changed;
    rmi_request_routines[RMI_REQ_MESSAGE_RECEIVED] = rmi_proc_message_received;
    rmi_request_routines[RMI_REQ_SEND_MESSAGE_ERROR] = rmi_proc_send_message_error;
    rmi_request_routines[RMI_REQ_RMC_MSG_RECEIVED] = rmi_proc_rmc_msg_received;
    rmi_register_request_routines();
  }
};
const Routines g_routines;

}  // namespace

namespace {

// Whether the item's target object is of a type its request kind may aim at.
bool targetAllowed(const rmi_work_item_t* w) {
  auto* o = static_cast<const rmi_base_object_t*>(w->target_object);
  int type = RMI_TARGET_NONE;
  if (o != nullptr && o->kind == RMI_KIND_RMCP) type = RMI_TARGET_RM;
  else if (o != nullptr && o->kind == RMI_KIND_RCCP) type = RMI_TARGET_CLASS;
  else if (o != nullptr && o->kind == RMI_KIND_RCP) type = RMI_TARGET_RESOURCE;
  return (rmi_request_rule_row(type)[w->request_kind] & RMI_RULE_ALLOWED) != 0;
}

}  // namespace

void rmi_dispatch_work_item(rmi_work_item_t* w) {
  w->flags &= uint16_t(~RMI_WI_ANSWER_EXPECTED);
  if (w->kind == RMI_WI_COMMAND_GROUP) w->flags |= RMI_WI_ANSWER_ON_SESSION;
  rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
  bool kindKnown = w->request_kind < RMI_REQUEST_KINDS;
  rmi_request_routine_t r = kindKnown ? rmi_request_routines[w->request_kind] : nullptr;
  rmi_response_builder_t b = kindKnown ? rmi_response_builders[w->request_kind] : nullptr;
  if (b != nullptr) {
    if (b(w, &ctx) != 0) {
      // Nothing is sent for the command and its routine does not run.
      w->flags |= RMI_WI_NO_ANSWER;
      r = nullptr;
    } else {
      w->flags |= RMI_WI_ANSWER_EXPECTED;
      // A command aimed at an object its kind does not serve is answered
      // as unreadable; its routine would find no object of its type.
      if (rmi_command_unreadable(w) != 0 || !targetAllowed(w)) {
        rmi_answer_unreadable_command(w);
        r = nullptr;
      }
    }
  }
  if (r != nullptr) {
    r(w, &ctx);
  } else if (b == nullptr) {
    int32_t v = int32_t(w->request_kind);
    rmi_trace_values(RMI_TC_WORK, kTrNoRoutine, 1, &v);
  }
  rmi_dispatched_work_method_completed(w);
}
