// Response objects: initialisation for a command, the routines behind the
// slots (recording one element into the packet under construction),
// completion, partial sends and redirect. A work item that does not reply
// has no packet: its routines record and send nothing, yet completion is
// still reported to the scheduler.
#include "rmi_response.h"

#include <cstdlib>
#include <cstring>

#include "rmi_rsp.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_trace.h"

namespace {

enum { kTrInitBadCommand = 320, kTrBatchNoMemory = 321 };
// Response packet flags.
enum { kLastPacket = 0x1, kRedirect = 0x2, kBatchRedirect = 0x4 };
// Caller errors: a context that reports no specific codes makes them 2610-906.
#define RMI_ARG_ERR(ctx, code)                                                                          \
  rmi_set_error_condition(RMI_SRC_LIBRARY, (ctx), RMI_ERR_INTERNAL_ONLY, __FILE__, RMI_VERSION, __LINE__, \
                          nullptr, (code), rmi_msg_num_of(code))

// Packet fields are copied out byte by byte because their offsets need not suit the alignment of
// the type. Values are taken in the host's byte order. The 16-bit pair below works the same way.
uint32_t rd32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void wr16(unsigned char* p, uint16_t v) { memcpy(p, &v, 2); }
uint16_t rd16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Null for an item that is not a command group, whose message fields must not be read. The
// initialisers take null as a count of 0 and start no packet.
const unsigned char* commandOf(const rmi_work_item_t* w) {
  return w->kind == RMI_WI_COMMAND_GROUP ? static_cast<const unsigned char*>(w->u.msg.command) : nullptr;
}
const unsigned char* groupOf(const rmi_work_item_t* w) {
  return w->kind == RMI_WI_COMMAND_GROUP ? static_cast<const unsigned char*>(w->u.msg.packet) : nullptr;
}
// The group holds its command offsets from byte 56, 8 bytes apart, so command 2 is found through
// the field at 72. The caller keeps j below the command count at byte 20.
const unsigned char* groupCommand(const unsigned char* g, uint32_t j) { return rmi_group_field(g, 56 + 8 * j); }
// A null command is not unreadable; it means that the item carries no command at all.
bool unreadable(const unsigned char* c) { return c != nullptr && c[3] == RMI_CMD_UNREADABLE; }

// A count of the command (1 for an unreadable one, whose fields are not read).
uint32_t countAt(const unsigned char* c, uint32_t at) { return unreadable(c) ? 1 : rd32(c + at); }

// The object area is cleared first, so an unknown kind leaves every slot null. Word 0 of each
// object is its work item, which the final send sets back to null; a template must fit in
// RMI_RSP_OBJECT_WORDS words.
void copyTemplate(void* dest, rmi_work_item_t* w, uint32_t kind) {
  size_t size = 0;
  const void* t = rmi_rsp_template(kind, &size);
  memset(dest, 0, sizeof(void*) * RMI_RSP_OBJECT_WORDS);
  if (t != nullptr) memcpy(dest, t, size);
  static_cast<void**>(dest)[0] = w;
}

int startPacket(rmi_work_item_t* w, rmi_pkt_buffers_t* b, const unsigned char* target, uint64_t size,
                uint32_t capacity, rmi_error_context_t* pCtx) {
  // The size is compared as 64 bits before it is narrowed. A count of 0x10000000 at 16 bytes an
  // entry makes 0x100000038, which would narrow to 0x38 and pass for an empty response.
  if (size > RMI_PKT_MAX_LENGTH) return RMI_INTERNAL(pCtx);
  return rmi_init_response_pkt(b, groupOf(w), commandOf(w), w->u.msg.command_index, target, uint32_t(size),
                               capacity, pCtx);
}

// Steps 1 to 3 of every initialisation outside a batch.
int initPlain(rmi_work_item_t* w, uint32_t kind, uint64_t size, uint32_t capacity, rmi_error_context_t* pCtx) {
  // The kind is stored even when nothing will be sent, since the completion and error routines
  // choose the packet layout by it.
  w->response_kind = kind;
  copyTemplate(w->response_area, w, kind);
  // This also runs for each new part after a partial send, so the packet of the previous part is
  // released before another is started.
  rmi_free_pkt_buffers(&w->packet);
  // An item that does not reply still has its object by now, so the RM can call the slots as
  // usual; it only lacks a packet.
  if (!rmi_item_replies(w) || commandOf(w) == nullptr) return 0;
  return startPacket(w, &w->packet, w->target, size, capacity, pCtx);
}

int noMemory(rmi_error_context_t* pCtx, size_t size) {
  int32_t v = int32_t(size);
  rmi_trace_values(RMI_TC_ERRORS, kTrBatchNoMemory, 1, &v);
  return RMI_ERR(pCtx, RM_E_NOMEM);
}

// The element array of a batch of n elements.
int allocElements(rmi_work_item_t* w, uint32_t n, rmi_error_context_t* pCtx) {
  // At least one element is allocated, so a batch of 0 has a non-null array and null means only
  // that memory ran out. The zeroed packets let rmi_free_response walk all elements even when
  // initialisation stopped halfway.
  auto* e = static_cast<rmi_batch_element_t*>(calloc(n == 0 ? 1 : n, sizeof(rmi_batch_element_t)));
  if (e == nullptr) return noMemory(pCtx, size_t(n) * sizeof(rmi_batch_element_t));
  // In a batch the response area holds no object but the array pointer in word 0 and the element
  // count in word 1. rmi_batch_elements reads them back.
  w->response_area[0] = e;
  w->response_area[1] = reinterpret_cast<void*>(uintptr_t(n));
  w->outstanding_batch = n;
  return 0;
}

// Batch define and undefine: one element a command of the group.
int initBatchByCommand(rmi_work_item_t* w, uint32_t kind, rmi_error_context_t* pCtx) {
  w->response_kind = kind;
  // Clearing the area first makes rmi_batch_elements report no elements if the item does not reply
  // or the allocation fails.
  memset(w->response_area, 0, sizeof w->response_area);
  if (!rmi_item_replies(w)) return 0;
  const unsigned char* g = groupOf(w);
  uint32_t n = rd32(g + 20);
  int rc = allocElements(w, n, pCtx);
  if (rc != 0) return rc;
  uint32_t first = w->u.msg.command_index;
  rmi_batch_element_t* e = rmi_batch_elements(w, &n);
  for (uint32_t i = 0; i < n; ++i) {
    copyTemplate(e[i].object, w, kind);
    // Element i answers command first + i, with room for a single entry. The size is that of a
    // plain one-handle response: 0x38 + 32 * 1 = 0x58.
    rc = rmi_init_response_pkt(&e[i].packet, g, commandOf(w), first + i, w->target, 0x58, 1, pCtx);
    if (rc != 0) break;
  }
  w->u.msg.command_index = first;
  return rc;
}

// Batch set attribute values: one element a target of the group.
int initBatchByTarget(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  w->response_kind = RMI_RSP_ATTR_ID;
  memset(w->response_area, 0, sizeof w->response_area);
  if (!rmi_item_replies(w)) return 0;
  const unsigned char* g = groupOf(w);
  // Here the elements follow the target count at byte 16, not the command count at byte 20,
  // because several targets can share one command's values.
  uint32_t n = rd32(g + 16), commands = rd32(g + 20);
  const unsigned char* t = rmi_group_field(g, 48);
  int rc = allocElements(w, n, pCtx);
  if (rc != 0) return rc;
  rmi_batch_element_t* e = rmi_batch_elements(w, &n);
  for (uint32_t i = 0; i < n && rc == 0; ++i) {
    copyTemplate(e[i].object, w, RMI_RSP_ATTR_ID);
    const unsigned char* ti = t + 16 * size_t(i);
    // Each 16-byte target record holds at byte 2 the index of its command. It is checked against
    // the command count before it is used to find the command, as it comes from the packet.
    uint32_t j = rd16(ti + 2);
    if (j >= commands) return RMI_INTERNAL(pCtx);
    const unsigned char* c = groupCommand(g, j);
    // The packet has 16 bytes for each value of the target's command. A command with 3 values
    // gives 0x38 + 48 = 104 bytes and room for 3 entries.
    uint64_t values = countAt(c, 16);
    rc = rmi_init_response_pkt(&e[i].packet, g, c, j, ti, uint32_t(0x38 + 16 * values), uint32_t(values), pCtx);
  }
  return rc;
}

void markFailed(rmi_work_item_t* w, const cu_error_t* e) {
  // The flag is only ever set here, so a later element that succeeds does not hide an earlier
  // failure.
  if (rmi_error_given(e)) w->flags |= RMI_WI_GROUP_FAILED;
}

// A batch request: one item, one response element a command.
bool isBatch(const rmi_work_item_t* w) {
  // Both tests are needed: the flag alone does not make the response area an element array, and
  // every routine that reads the area as one relies on this answer.
  return (w->flags & RMI_WI_BATCH) != 0 && w->request_kind >= 38 && w->request_kind <= 40;
}

// The response kind's own initialisation (for SendResponse).
rmi_response_builder_t builderOf(const rmi_work_item_t* w) {
  // The bound is checked before the table is indexed. Null also comes back for kinds that have no
  // response, so callers test for it.
  return w->request_kind < RMI_REQUEST_KINDS ? rmi_response_builders[w->request_kind] : nullptr;
}

}  // namespace

// Outside a batch only the item's own command counts. In a batch that command is tried first, then
// every command of the group until a marked one is found.
int rmi_command_unreadable(const rmi_work_item_t* w) {
  if (unreadable(commandOf(w))) return 1;
  if (!isBatch(w) || groupOf(w) == nullptr) return 0;
  // A batch is one request: any of its commands makes it unreadable.
  const unsigned char* g = groupOf(w);
  for (uint32_t j = 0, n = rd32(g + 20); j < n; ++j)
    if (unreadable(groupCommand(g, j))) return 1;
  return 0;
}

// Both flags matter: redirecting a later batch element clears the first, and failing to build an
// error for an unreadable command sets the second. After either, sends transmit nothing but
// completion still goes on.
int rmi_item_replies(const rmi_work_item_t* w) {
  return (w->flags & RMI_WI_ANSWER_ON_SESSION) != 0 && (w->flags & RMI_WI_NO_ANSWER) == 0;
}

// Callers may loop on the count without testing the pointer, since the count is 0 whenever the
// pointer is null. That covers non-batch items and batches that do not reply.
rmi_batch_element_t* rmi_batch_elements(const rmi_work_item_t* w, uint32_t* pCount) {
  if (!isBatch(w) || w->response_area[0] == nullptr) {
    *pCount = 0;
    return nullptr;
  }
  *pCount = uint32_t(uintptr_t(w->response_area[1]));
  return static_cast<rmi_batch_element_t*>(w->response_area[0]);
}

// Null means an index past the last element, which includes every index of a batch that does not
// reply. The final send tests for this before it clears the object.
void* rmi_response_object(rmi_work_item_t* w, uint32_t index) {
  if (!isBatch(w)) return w->response_area;
  uint32_t n = 0;
  rmi_batch_element_t* e = rmi_batch_elements(w, &n);
  return index < n ? e[index].object : nullptr;
}

rmi_pkt_buffers_t* rmi_response_packet(rmi_work_item_t* w, uint32_t index) {
  if (!isBatch(w)) return &w->packet;
  uint32_t n = 0;
  rmi_batch_element_t* e = rmi_batch_elements(w, &n);
  static thread_local rmi_pkt_buffers_t none;
  if (index >= n) {
    memset(&none, 0, sizeof none);
    return &none;
  }
  return &e[index].packet;
}

void rmi_free_response(rmi_work_item_t* w) {
  uint32_t n = 0;
  rmi_batch_element_t* e = rmi_batch_elements(w, &n);
  for (uint32_t i = 0; i < n; ++i) rmi_free_pkt_buffers(&e[i].packet);
  free(e);
  // Only a batch keeps pointers in these two words; elsewhere they are part of the response
  // object. Clearing them makes a second call find no elements and free nothing.
  if (isBatch(w)) {
    w->response_area[0] = nullptr;
    w->response_area[1] = nullptr;
  }
}

// Initialisation by response kind.

// A response of one entry of perEntry bytes for each of the count the
// command holds at countOffset.
static int initPerEntry(rmi_work_item_t* w, uint32_t kind, uint32_t countOffset, uint64_t perEntry,
                        rmi_error_context_t* pCtx) {
  const unsigned char* c = commandOf(w);
  // The count is widened to 64 bits so the product below cannot wrap. An unreadable command counts
  // as 1, which leaves room for its one error entry.
  uint64_t n = c != nullptr ? countAt(c, countOffset) : 0;
  return initPlain(w, kind, 0x38 + perEntry * n, uint32_t(n), pCtx);
}

int rmi_init_validate_handles_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return initPerEntry(w, RMI_RSP_VALIDATE, 8, 32, pCtx);
}

int rmi_init_bind_rccp_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return initPerEntry(w, RMI_RSP_BIND_RCCP, 8, 16, pCtx);
}

int rmi_init_unbind_rccp_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return initPerEntry(w, RMI_RSP_UNBIND_RCCP, 8, 16, pCtx);
}

// The command does not tell how many resources will be found, so the packet starts at a fixed size
// and capacity instead of one taken from a count.
int rmi_init_enum_rsrcs_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return initPlain(w, RMI_RSP_ENUM, 0x35C, 40, pCtx);
}

int rmi_init_bind_rcp_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return initPerEntry(w, RMI_RSP_BIND_RCP, 8, 48, pCtx);
}

int rmi_init_unbind_rcp_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return initPerEntry(w, RMI_RSP_UNBIND_RCP, 8, 16, pCtx);
}

int rmi_init_define_rsrc_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  if (isBatch(w)) return initBatchByCommand(w, RMI_RSP_DEFINE, pCtx);
  return initPlain(w, RMI_RSP_DEFINE, 0x58, 1, pCtx);
}

int rmi_init_undefine_rsrcs_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  if (isBatch(w)) return initBatchByCommand(w, RMI_RSP_UNDEFINE, pCtx);
  // The count for this command is at byte 32, not at byte 8 as for the other responses with one
  // entry per item.
  return initPerEntry(w, RMI_RSP_UNDEFINE, 32, 32, pCtx);
}

int rmi_init_simple_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return initPlain(w, RMI_RSP_SIMPLE, 0x38, 0, pCtx);
}

int rmi_init_integrity_ck_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return initPlain(w, RMI_RSP_INTEGRITY, 0xD8, 10, pCtx);
}

int rmi_init_action_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return initPlain(w, RMI_RSP_ACTION, 0x180, 10, pCtx);
}

// The request kind decides where the count is and how wide an entry is: 24 bytes, or 32 when
// monitoring starts. Starting to monitor 2 attributes gives 0x40 + 32 * 2 = 128 bytes. Any other
// kind is traced and refused before the object is touched.
int rmi_init_attribute_value_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  const unsigned char* c = commandOf(w);
  uint64_t n = 0, size = 24;
  switch (w->request_kind) {
    case RMI_REQ_GET_ATTRS: case 30: n = c != nullptr ? countAt(c, 8) : 0; break;
    case RMI_REQ_START_MONITOR_ATTRS: n = c != nullptr ? countAt(c, 12) : 0; size = 32; break;
    default: {
      int32_t v = int32_t(w->request_kind);
      rmi_trace_values(RMI_TC_ERRORS, kTrInitBadCommand, 1, &v);
      return RMI_INTERNAL(pCtx);
    }
  }
  return initPlain(w, RMI_RSP_ATTR_VALUE, 0x40 + size * n, uint32_t(n), pCtx);
}

// One response kind serves several requests, each with its count at its own offset: 16, 8 or 12.
// Setting 3 attributes gives 0x38 + 16 * 3 = 104 bytes. The batch form leaves early, as it needs
// one packet for each target.
int rmi_init_attribute_id_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  const unsigned char* c = commandOf(w);
  uint64_t n = 0;
  switch (w->request_kind) {
    case RMI_REQ_SET_ATTRS: n = c != nullptr ? countAt(c, 16) : 0; break;
    case 31: n = c != nullptr ? countAt(c, 8) : 0; break;
    case RMI_REQ_STOP_MONITOR_ATTRS: n = c != nullptr ? countAt(c, 12) : 0; break;
    case 40: return initBatchByTarget(w, pCtx);
    default: {
      int32_t v = int32_t(w->request_kind);
      rmi_trace_values(RMI_TC_ERRORS, kTrInitBadCommand, 1, &v);
      return RMI_INTERNAL(pCtx);
    }
  }
  return initPlain(w, RMI_RSP_ATTR_ID, 0x38 + 16 * n, uint32_t(n), pCtx);
}

int rmi_init_get_control_log_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return initPerEntry(w, RMI_RSP_CONTROL_LOG, 8, 24, pCtx);
}

int rmi_init_get_acl_rsp(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return initPlain(w, RMI_RSP_GET_ACL, 0x50, 0, pCtx);
}

// The table is indexed by request kind and filled by position, so an entry added or dropped in the
// middle shifts every later kind. Kinds 0 to 6, 37 and 41 to 43 have no builder.
const rmi_response_builder_t rmi_response_builders[RMI_REQUEST_KINDS] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    rmi_init_validate_handles_rsp,  // 7
    rmi_init_bind_rccp_rsp, rmi_init_unbind_rccp_rsp, rmi_init_enum_rsrcs_rsp, rmi_init_enum_rsrcs_rsp,
    rmi_init_bind_rcp_rsp, rmi_init_unbind_rcp_rsp, rmi_init_define_rsrc_rsp, rmi_init_undefine_rsrcs_rsp,
    rmi_init_simple_rsp,  // 16
    rmi_init_integrity_ck_rsp, rmi_init_action_rsp, rmi_init_attribute_value_rsp, rmi_init_attribute_id_rsp,
    rmi_init_simple_rsp, rmi_init_simple_rsp, rmi_init_simple_rsp,  // 21-23
    rmi_init_get_control_log_rsp, rmi_init_get_acl_rsp, rmi_init_simple_rsp, rmi_init_get_acl_rsp,
    rmi_init_simple_rsp, rmi_init_simple_rsp,  // 28, 29
    rmi_init_attribute_value_rsp, rmi_init_attribute_id_rsp, rmi_init_attribute_value_rsp,
    rmi_init_attribute_id_rsp,  // 30-33
    rmi_init_simple_rsp, rmi_init_enum_rsrcs_rsp, rmi_init_simple_rsp,  // 34-36
    nullptr,  // 37
    rmi_init_define_rsrc_rsp, rmi_init_undefine_rsrcs_rsp, rmi_init_attribute_id_rsp,  // 38-40
    nullptr, nullptr, nullptr};

// Sending and completion.

int rmi_send_work_rsp(rmi_work_item_t* w, uint32_t index, int final, rmi_error_context_t* pCtx) {
  int rc = 0;
  if (rmi_item_replies(w)) {
    rmi_pkt_buffers_t* b = rmi_response_packet(w, index);
    // The last-packet mark goes into the header just before sending, and only if a packet was
    // started. It is added to the flags already there, so a redirect mark set by the caller
    // survives.
    if (final && b->fixed != nullptr) {
      uint16_t flags = rd16(b->fixed + 6);
      wr16(b->fixed + 6, uint16_t(flags | kLastPacket));
    }
    rc = rmi_xmit_pkt(b, static_cast<rmi_session_t*>(w->session), pCtx);
  }
  if (final) {
    // The object is given up: a later call on it is refused, never run.
    auto* object = static_cast<void**>(rmi_response_object(w, index));
    if (object != nullptr) object[0] = nullptr;
    // Completion is reported even if the send failed, because the scheduler waits for it either
    // way. The send's error is the one returned; a refused completion shows only when sending went
    // well.
    if (rmi_dispatched_work_response_completed(w) != 0 && rc == 0) rc = RMI_ARG_ERR(pCtx, RM_E_INVALID_RSPOBJ);
  }
  return rc;
}

int rmi_ResponseComplete(rmi_work_item_t* w, uint32_t index, rmi_error_context_t* pCtx) {
  // Once one element of a batch has been redirected, the others can no longer be completed
  // normally and must be redirected too.
  if (isBatch(w) && (w->flags & RMI_WI_REDIRECTED) != 0) return RMI_ARG_ERR(pCtx, RM_E_INVALID_RSP_METHOD);
  uint32_t k = w->request_kind;
  if (k == RMI_REQ_ENUM_RSRCS || k == RMI_REQ_ENUM_SELECT_RSRCS || k == RMI_REQ_START_MONITOR_MATCH_SET) {
    rmi_pkt_buffers_t* b = rmi_response_packet(w, index);
    // Bit 0 tells that data has been recorded; rmi_SendResponse tests the same bit. An enumeration
    // that found nothing gets an entry with neither handle nor error, so that the client still
    // receives an answer. If that fails, the item is not completed.
    if ((b->flags & 1) == 0) {
      int rc = rmi_copy_data_to_enum_rsrc_rsp_pkt(b, nullptr, nullptr, pCtx);
      if (rc != 0) return rc;
    }
    // The match set is settled before the final send, which gives up the object and reports the
    // item as done.
    if (k == RMI_REQ_START_MONITOR_MATCH_SET) rmi_complete_start_monitor_match_set(w, 0);
  }
  return rmi_send_work_rsp(w, index, 1, pCtx);
}

int rmi_ResponseCompleteError(rmi_work_item_t* w, const cu_error_t* e, rmi_error_context_t* pCtx) {
  // Only enumerations record the error here. Other kinds go straight to the final send with
  // whatever their own routines have recorded.
  if (w->response_kind == RMI_RSP_ENUM) {
    markFailed(w, e);
    int rc = rmi_copy_data_to_enum_rsrc_rsp_pkt(&w->packet, nullptr, rmi_error_given(e) ? e : nullptr, pCtx);
    if (rc != 0) return rc;
    if (w->request_kind == RMI_REQ_START_MONITOR_MATCH_SET) rmi_complete_start_monitor_match_set(w, 1);
  }
  return rmi_send_work_rsp(w, 0, 1, pCtx);
}

int rmi_SendResponse(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  // A part without recorded data is refused, and the packet stays as it is for later elements.
  if ((w->packet.flags & 1) == 0) return RMI_ARG_ERR(pCtx, RM_E_NO_RESPONSE_DATA);
  // With final at 0 the packet is not marked as the last, the object stays with the RM and the
  // scheduler is told nothing.
  int rc = rmi_send_work_rsp(w, 0, 0, pCtx);
  rmi_response_builder_t b = builderOf(w);
  // Running the kind's builder again frees the packet just sent and prepares an empty one for the
  // next part. After a failed send this is skipped, so the recorded data stays in place.
  if (rc == 0 && b != nullptr) rc = b(w, pCtx);
  return rc;
}

int rmi_RedirectResponse(rmi_work_item_t* w, uint32_t index, uint64_t node, rmi_error_context_t* pCtx) {
  uint32_t k = w->request_kind;
  if (k == 31 || k == RMI_REQ_STOP_MONITOR_ATTRS || k == RMI_REQ_STOP_MONITOR_MATCH_SET)
    return RMI_ARG_ERR(pCtx, RM_E_INVALID_RSP_METHOD);
  rmi_pkt_buffers_t* b = &w->packet;
  uint16_t flag = kRedirect;
  if (isBatch(w)) {
    uint32_t n = 0;
    rmi_batch_element_t* e = rmi_batch_elements(w, &n);
    bool redirected = (w->flags & RMI_WI_REDIRECTED) != 0;
    // The first redirect is accepted only while every element is still outstanding. With 3
    // elements of which 1 is answered, 2 < 3 refuses it; after a first redirect the flag lets the
    // remaining elements through although the number has dropped.
    if (!redirected && n > 0 && w->outstanding_batch < n) return RMI_ARG_ERR(pCtx, RM_E_INVALID_RSP_METHOD);
    // The redirect of the whole batch travels in the packet of element 0. Any other index gives up
    // the reply, so its final send below only reports completion.
    if (index != 0) w->flags &= uint16_t(~RMI_WI_ANSWER_ON_SESSION);
    b = n > 0 ? &e[0].packet : nullptr;
    flag = kBatchRedirect;
  }
  if (b != nullptr && b->fixed != nullptr && rmi_item_replies(w)) {
    // The flag and the 8-byte node at byte 40 are written into the fixed header before the final
    // send, which adds the last-packet flag. A plain redirect thus goes out with 0x2 | 0x1 = 0x3
    // added.
    wr16(b->fixed + 6, uint16_t(rd16(b->fixed + 6) | flag));
    memcpy(b->fixed + 40, &node, 8);
  }
  w->flags |= RMI_WI_REDIRECTED;
  return rmi_send_work_rsp(w, index, 1, pCtx);
}

// Recording.

int rmi_ValidateResourceHandlesResponse(rmi_work_item_t* w, const qz_resource_handle_t* h, const cu_error_t* e,
                                        rmi_error_context_t* pCtx) {
  // This only records; the RM calls it once for each handle and then ends with
  // rmi_ResponseComplete. An error object with id 0 is passed on as null, meaning success.
  markFailed(w, e);
  return rmi_copy_data_to_simple_rsrc_hndl_rsp_pkt(&w->packet, h, rmi_error_given(e) ? e : nullptr, pCtx);
}

int rmi_UndefineResourcesResponse(rmi_work_item_t* w, uint32_t index, const qz_resource_handle_t* h,
                                  const cu_error_t* e, rmi_error_context_t* pCtx) {
  markFailed(w, e);
  return rmi_copy_data_to_simple_rsrc_hndl_rsp_pkt(rmi_response_packet(w, index), h,
                                                   rmi_error_given(e) ? e : nullptr, pCtx);
}

int rmi_DefineResourceResponse(rmi_work_item_t* w, uint32_t index, const qz_resource_handle_t* h,
                               const cu_error_t* e, rmi_error_context_t* pCtx) {
  markFailed(w, e);
  // This call both records and completes. The quiet context keeps a recording failure from being
  // reported, and the final send runs regardless, so the item does not stay outstanding.
  // rmi_UndefineResourcesResponse instead returns the recording result and leaves completion to a
  // later call.
  rmi_error_context_t quiet = {RMI_MODE_NONE, 1, 0, nullptr};
  rmi_copy_data_to_simple_rsrc_hndl_rsp_pkt(rmi_response_packet(w, index), h, rmi_error_given(e) ? e : nullptr,
                                            &quiet);
  return rmi_send_work_rsp(w, index, 1, pCtx);
}

int rmi_EnumerateResourcesResponse(rmi_work_item_t* w, const qz_resource_handle_t* h, rmi_error_context_t* pCtx) {
  // A null handle is refused because the packet routine takes it as an entry without a resource,
  // which the completion routines use for empty and failed enumerations.
  if (h == nullptr) return RMI_ARG_ERR(pCtx, RM_E_INVALID_PARAMETER);
  return rmi_copy_data_to_enum_rsrc_rsp_pkt(&w->packet, h, nullptr, pCtx);
}

int rmi_SimpleResponse(rmi_work_item_t* w, const cu_error_t* e, rmi_error_context_t* pCtx) {
  markFailed(w, e);
  rmi_error_context_t quiet = {RMI_MODE_NONE, 1, 0, nullptr};
  rmi_copy_data_to_simple_rsp_pkt(&w->packet, rmi_error_given(e) ? e : nullptr, &quiet);
  // The library's match set record is ended before the final send reports the item as complete.
  if (w->request_kind == RMI_REQ_STOP_MONITOR_MATCH_SET) rmi_complete_stop_monitor_match_set(w);
  return rmi_send_work_rsp(w, 0, 1, pCtx);
}

int rmi_GetAclResponse(rmi_work_item_t* w, const qz_binary_t* acl, const cu_error_t* e, rmi_error_context_t* pCtx) {
  qz_value_t v{};
  v.ptr_binary = const_cast<qz_binary_t*>(acl);
  int rc = rmi_copy_data_to_simple_value_rsp_pkt(&w->packet, QZ_BINARY_PTR, acl != nullptr ? &v : nullptr,
                                                 rmi_error_given(e) ? e : nullptr, pCtx);
  // If recording fails, the item is neither marked failed nor completed, so the object is still
  // valid for another answer.
  if (rc != 0) return rc;
  markFailed(w, e);
  return rmi_send_work_rsp(w, 0, 1, pCtx);
}

int rmi_ActionResponse(rmi_work_item_t* w, int32_t value, qz_structured_data_t* out, rmi_error_context_t* pCtx) {
  return rmi_copy_data_to_action_rsp_pkt(&w->packet, value, out, nullptr, pCtx);
}

int rmi_ActionErrorResponse(rmi_work_item_t* w, int32_t value, const cu_error_t* e, rmi_error_context_t* pCtx) {
  markFailed(w, e);
  return rmi_copy_data_to_action_rsp_pkt(&w->packet, value, nullptr, rmi_error_given(e) ? e : nullptr, pCtx);
}

int rmi_IntegrityCheckResponse(rmi_work_item_t* w, const cu_error_t* e, uint32_t first, uint32_t second,
                               rmi_error_context_t* pCtx) {
  return rmi_copy_data_to_integrity_ck_rsp_pkt(&w->packet, first, second, rmi_error_given(e) ? e : nullptr, pCtx);
}

int rmi_GetControlLogResponse(rmi_work_item_t* w, const rm_control_log_entry_t* entry, rmi_error_context_t* pCtx) {
  // A null entry is accepted and adds nothing, unlike the null handle in an enumeration.
  if (entry == nullptr) return 0;
  return rmi_copy_data_to_get_control_log_rsp_pkt(&w->packet, entry, pCtx);
}

int rmi_AttributeValueResponse(rmi_work_item_t* w, const rm_attribute_value_t* v, rmi_error_context_t* pCtx) {
  // These two kinds go to routines that also update the library's monitoring records, and they
  // judge a null value themselves. The null check below is for the plain requests.
  if (w->request_kind == 30) return rmi_enable_pers_attr_notfication_response(w, v, pCtx);
  if (w->request_kind == RMI_REQ_START_MONITOR_ATTRS) return rmi_start_monitoring_attrs_rsp(w, v, nullptr, pCtx);
  if (v == nullptr) return RMI_ARG_ERR(pCtx, RM_E_INVALID_PARAMETER);
  return rmi_copy_data_to_attr_value_rsp_pkt(&w->packet, v, pCtx);
}

int rmi_AttributeValueWarningResponse(rmi_work_item_t* w, const rm_attribute_value_t* v, const cu_error_t* e,
                                      rmi_error_context_t* pCtx) {
  // A warning can be recorded for a get request only with this one attribute id, and then takes
  // the form of an error entry. The group is not marked failed, since a warning is not a failure.
  if (w->request_kind == RMI_REQ_GET_ATTRS && v != nullptr && v->rm_attribute_id == 0x7FFFFFFE)
    return rmi_copy_error_to_attr_value_rsp_pkt(&w->packet, v->rm_attribute_id, rmi_error_given(e) ? e : nullptr,
                                                pCtx);
  if (w->request_kind == RMI_REQ_START_MONITOR_ATTRS) return rmi_start_monitoring_attrs_rsp(w, v, e, pCtx);
  return RMI_ARG_ERR(pCtx, RM_E_INVALID_RSP_METHOD);
}

int rmi_AttributeValueErrorResponse(rmi_work_item_t* w, int32_t id, const cu_error_t* e, rmi_error_context_t* pCtx) {
  markFailed(w, e);
  // As with values, requests that change what is monitored go through their own routines; the
  // others write an error entry straight into the packet.
  if (w->request_kind == 30) return rmi_enable_pers_attr_notfication_error_rsp(w, id, e, pCtx);
  if (w->request_kind == RMI_REQ_START_MONITOR_ATTRS) return rmi_start_monitoring_attrs_error_rsp(w, id, e, pCtx);
  return rmi_copy_error_to_attr_value_rsp_pkt(&w->packet, id, rmi_error_given(e) ? e : nullptr, pCtx);
}

int rmi_AttributeIdResponse(rmi_work_item_t* w, uint32_t index, int32_t id, const cu_error_t* e,
                            rmi_error_context_t* pCtx) {
  markFailed(w, e);
  if (w->request_kind == 31) return rmi_disable_pers_attr_notfication_rsp(w, id, e, pCtx);
  if (w->request_kind == RMI_REQ_STOP_MONITOR_ATTRS) return rmi_stop_monitoring_attrs_rsp(w, id, e, pCtx);
  // Only this path uses the index, because setting attributes is the one request here that has a
  // batch form.
  return rmi_copy_data_to_attr_id_rsp_pkt(rmi_response_packet(w, index), id, rmi_error_given(e) ? e : nullptr,
                                          pCtx);
}

// Client information.

int rmi_GetClientLocale(rmi_work_item_t* w, rm_get_locale_type_t type, int number, char** ppResult,
                        rmi_error_context_t* pCtx) {
  // The cast turns a negative type into a large number, so one comparison refuses both ends of the
  // range: -1 becomes 4294967295.
  if (uint32_t(type) > RM_LANGINFO_ITEM || ppResult == nullptr) return RMI_ARG_ERR(pCtx, RM_E_INVALID_PARAMETER);
  *ppResult = nullptr;
  const unsigned char* g = groupOf(w);
  const unsigned char* loc = g != nullptr ? rmi_group_field(g, 40) : nullptr;
  // A client that sent no locale is not an error: the call returns 0 with a null result, so
  // callers must test the pointer as well as the code.
  if (loc == nullptr) return 0;
  const auto* info = reinterpret_cast<const qz_pmsg_locale_info_t*>(loc);
  qz_pmsg_locale_t l{};
  int rc = qz_pmsg_get_locale_1(info, rd32(loc), &l);
  if (rc != 0)
    return rmi_set_error_condition(RMI_SRC_VALUES, pCtx, 0, __FILE__, RMI_VERSION, __LINE__, nullptr, rc, 0);
  const char* text = nullptr;
  if (type == RM_LANGINFO_ITEM) {
    text = qz_pmsg_get_langinfo_1(&l);
  } else {
    const char* const byCategory[] = {l.lc_collate, l.lc_ctype, l.lc_messages, l.lc_monetary, l.lc_numeric,
                                      l.lc_time};
    // The number selects a name by its place in the list above, so 2 gives lc_messages. A number
    // outside 0 to 5 leaves the result null, still with return code 0.
    if (number >= 0 && number < 6) text = byCategory[number];
  }
  *ppResult = const_cast<char*>(text);
  return 0;
}

int rmi_GetClientSecurityInfo(rmi_work_item_t* w, rm_sec_buffer_t** ppResult, rmi_error_context_t* pCtx) {
  if (ppResult == nullptr) return RMI_ARG_ERR(pCtx, RM_E_INVALID_PARAMETER);
  // The buffer is emptied first, so a client without security data yields length 0 and a null
  // value rather than what an earlier call left.
  w->client_security.length = 0;
  w->client_security.value = nullptr;
  const unsigned char* g = groupOf(w);
  if (g != nullptr && rmi_group_field(g, 32) != nullptr) {
    // The value points into the group packet and the buffer itself lies in the work item, so the
    // result must not be freed by the caller or used after either is gone.
    w->client_security.length = rd32(g + 24);
    w->client_security.value = rmi_group_field(g, 32);
  }
  *ppResult = &w->client_security;
  return 0;
}

namespace {

// One element carrying the error, in the layout of the response kind.
int recordError(rmi_work_item_t* w, rmi_pkt_buffers_t* b, const cu_error_t* e, rmi_error_context_t* pCtx) {
  // An unreadable command offers no ids or handles to echo, so the entries carry null, 0 or -1 in
  // their place beside the error. A kind without a layout records nothing and returns 0.
  switch (w->response_kind) {
    case RMI_RSP_BIND_RCCP: case RMI_RSP_UNBIND_RCCP:
      return rmi_copy_data_to_simple_class_id_rsp_pkt(b, 0, e, pCtx);
    case RMI_RSP_BIND_RCP: return rmi_copy_data_to_bind_rcp_rsp_pkt(b, nullptr, 0, 0, 0, e, pCtx);
    case RMI_RSP_UNBIND_RCP: return rmi_copy_data_to_unbind_rcp_rsp_pkt(b, 0, e, pCtx);
    case RMI_RSP_ENUM: return rmi_copy_data_to_enum_rsrc_rsp_pkt(b, nullptr, e, pCtx);
    case RMI_RSP_VALIDATE: case RMI_RSP_DEFINE: case RMI_RSP_UNDEFINE:
      return rmi_copy_data_to_simple_rsrc_hndl_rsp_pkt(b, nullptr, e, pCtx);
    case RMI_RSP_SIMPLE: return rmi_copy_data_to_simple_rsp_pkt(b, e, pCtx);
    case RMI_RSP_GET_ACL: return rmi_copy_data_to_simple_value_rsp_pkt(b, 0, nullptr, e, pCtx);
    case RMI_RSP_INTEGRITY: return rmi_copy_data_to_integrity_ck_rsp_pkt(b, 0, 0, e, pCtx);
    case RMI_RSP_ATTR_VALUE:
      // Start-monitoring entries are 32 bytes wide and not 24, so they need their own routine
      // although the response kind is the same.
      if (w->request_kind == RMI_REQ_START_MONITOR_ATTRS) return rmi_copy_error_to_monitor_rsp_pkt(b, -1, e, pCtx);
      return rmi_copy_error_to_attr_value_rsp_pkt(b, -1, e, pCtx);
    case RMI_RSP_ATTR_ID: return rmi_copy_data_to_attr_id_rsp_pkt(b, -1, e, pCtx);
    case RMI_RSP_ACTION: return rmi_copy_data_to_action_rsp_pkt(b, 0, nullptr, e, pCtx);
    case RMI_RSP_CONTROL_LOG: {
      rm_control_log_entry_t entry{};
      // This layout has no separate error argument; the error travels inside the log entry. The
      // copy shares its strings with e, which must therefore outlive the call.
      entry.rm_error_block = *e;
      return rmi_copy_data_to_get_control_log_rsp_pkt(b, &entry, pCtx);
    }
    default: return 0;
  }
}

}  // namespace

// The command's answer is built without the RM: one packaged error is recorded in every response
// element, and each element is then sent and completed.
void rmi_answer_unreadable_command(rmi_work_item_t* w) {
  // The package mode makes the error come back as an object that can be written into packets,
  // instead of only being set for this thread.
  rmi_error_context_t pkg = {RMI_MODE_PACKAGE, 1, 0, nullptr};
  RMI_INTERNAL(&pkg);
  cu_error_t* e = pkg.packaged;
  rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
  w->flags |= RMI_WI_GROUP_FAILED;
  uint32_t n = 1;
  if (isBatch(w)) rmi_batch_elements(w, &n);
  // A batch that does not reply has no elements, but one round is still needed so that completion
  // reaches the scheduler.
  if (n == 0) n = 1;
  // Without an error object there is nothing to put in the answer. The flag stops the sends, while
  // the loop still completes each element.
  if (e == nullptr) w->flags |= RMI_WI_NO_ANSWER;
  for (uint32_t i = 0; i < n; ++i) {
    if (e != nullptr) recordError(w, rmi_response_packet(w, i), e, &ctx);
    rmi_send_work_rsp(w, i, 1, &ctx);
  }
  // The object is released only after the loop, because every element records the same one.
  cu_rel_error_1(e);
}

// The strings still belong to the common record; the casts only fit the field types. The caller
// must neither modify nor free them, nor release the result as if it were a packaged error.
cu_error_t rmi_common_error(int32_t code) {
  const rm_common_error_t* r = rm_get_common_error(code);
  cu_error_t e{};
  e.cu_error_id = r->rm_error_id;
  e.cu_msg_cat = const_cast<char*>(r->rm_msg_cat);
  e.cu_msg_set = r->rm_msg_set;
  e.cu_msg_num = r->rm_msg_num;
  e.cu_msg_default = const_cast<char*>(r->rm_msg_default);
  e.cu_qvdr_id = const_cast<char*>("");
  return e;
}
