// Control point objects, their attribute states, the resource tables of the
// classes and the copies of the method tables.
#include "rmi_objects.h"
#include "rmi_session.h"

#include <cstdlib>
#include <cstring>

#include "rmi_api.h"
#include "rmi_sched.h"
#include "rmi_trace.h"

// Builds a three-level tree: the RM object owns a table of classes indexed by class id, and each
// class owns a table of resources indexed by token. The RM object comes first, then its classes,
// then resources; rmi_find_obj_from_target walks the tables to resolve a packet target, and
// destruction takes an object's children before the object. Method tables are copied in with their
// bind/unbind and start/stop pairs checked, and their flags become bits in per-object rule rows.
// Binding and connection changes update session bits and counts, and status changes reach the RM
// as queued work items. A class's lock guards its resource table and its connection count.
uint32_t rmi_token_limit = RMI_TOKEN_LIMIT;

namespace {

enum { kTrCreate = 70, kTrDestroy = 71, kTrBadTarget = 72 };

// Traces the failed size and sets the error condition in one step. The caller passes its own
// __LINE__, so both records name the allocation that failed and not this helper.
int noMemory(rmi_error_context_t* pCtx, size_t size, int line) {
  rmi_trace_location(RMI_TC_ERRORS, RMI_TR_NOMEM, __FILE__, line, int64_t(size), true);
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, line, nullptr,
                                 RM_E_NOMEM, 2);
}

// Allocates one zeroed state per attribute and fills in the types from the class definition;
// classAttrs picks the class's own attributes over those of its resources. With no definition the
// object keeps null arrays and zero counts.
int create_object_attrs(rmi_base_object_t* obj, const rsrc_class_t* cdef, bool classAttrs,
                        rmi_error_context_t* pCtx) {
  if (cdef == nullptr) return 0;
  uint16_t nd = classAttrs ? cdef->rc_num_dattrsC : cdef->rc_num_dattrs;
  uint16_t np = classAttrs ? cdef->rc_num_pattrsC : cdef->rc_num_pattrs;
  const unsigned char* da = classAttrs ? cdef->u_rc_dattrsC : cdef->u_rc_dattrs;
  const unsigned char* pa = classAttrs ? cdef->u_rc_pattrsC : cdef->u_rc_pattrs;
  // A count of zero allocates nothing, because calloc of zero bytes may return null and would look
  // like a failure.
  if (nd > 0) {
    obj->dattrs = static_cast<rmi_dattr_state_t*>(calloc(nd, sizeof(rmi_dattr_state_t)));
    if (obj->dattrs == nullptr) return noMemory(pCtx, nd * sizeof(rmi_dattr_state_t), __LINE__);
    for (uint16_t i = 0; i < nd; ++i) {
      obj->dattrs[i].data_type = uint8_t(rmi_dattr_data_type(da, i));
      obj->dattrs[i].var_type = uint8_t(rmi_dattr_var_type(da, i));
    }
  }
  if (np > 0) {
    obj->pattrs = static_cast<rmi_pattr_state_t*>(calloc(np, sizeof(rmi_pattr_state_t)));
    if (obj->pattrs == nullptr) {
      // The dynamic states are already attached to the object, so they are released here. The
      // caller then frees only the object itself.
      free(obj->dattrs);
      obj->dattrs = nullptr;
      return noMemory(pCtx, np * sizeof(rmi_pattr_state_t), __LINE__);
    }
    for (uint16_t i = 0; i < np; ++i) obj->pattrs[i].data_type = uint8_t(rmi_pattr_data_type(pa, i));
  }
  // The counts are set last, so a failed call leaves them at zero and they do not describe arrays
  // that are missing.
  obj->dattr_count = nd;
  obj->pattr_count = np;
  return 0;
}

// Expects zeroed memory: it sets only the kind, the RM's handle and the session, and leaves the
// other fields as calloc made them.
int init_base_object(rmi_base_object_t* obj, uint32_t kind, rm_object_handle_t h, const rsrc_class_t* cdef,
                     bool classAttrs, rmi_error_context_t* pCtx) {
  obj->kind = kind;
  obj->rm_handle = h;
  obj->bound_session = nullptr;
  return create_object_attrs(obj, cdef, classAttrs, pCtx);
}

// Zeroing the common part clears the kind word, which is what the destroy routines test before
// they touch an object.
void destroy_base_object(rmi_base_object_t* obj) {
  free(obj->dattrs);
  free(obj->pattrs);
  memset(obj, 0, sizeof *obj);
}

// Both halves of a pair are the library's or both the RM's.
template <typename F, typename G>
bool pairMatched(F a, F defA, G b, G defB) {
  // If the RM supplies Bind but leaves Unbind at the default, this compares false with true and
  // the pair is refused. Two defaults or two RM routines pass.
  return (a == defA) == (b == defB);
}

// Only adds a bit to the rule: whether the request is allowed at all still comes from the copied
// row.
void markNoInterleave(uint8_t* rules, int kind, rm_method_flags_t flags) {
  if ((flags & rm_no_interleave) != 0) rules[kind] |= RMI_RULE_NO_INTERLEAVE;
}

}  // namespace

// Makes the root object with an empty class table; the classes are added later by rmi_create_rccp.
// *ppResult stays null unless everything succeeded.
int rmi_create_rmcp(rmi_rmcp_t** ppResult, rm_object_handle_t hRM, const rm_RMCP_methods_t* pMethods,
                    const rmi_cdb_t* pCdb, uint32_t rmId, rmi_error_context_t* pCtx) {
  *ppResult = nullptr;
  const rm_RMCP_methods_t* m = pMethods != nullptr ? pMethods : &rmi_default_RMCP_methods;
  const rm_RMCP_methods_t& d = rmi_default_RMCP_methods;
  // Checked before anything is allocated, so a refused table needs no cleanup.
  if (!pairMatched(m->BindRCCP, d.BindRCCP, m->UnbindRCCP, d.UnbindRCCP))
    return RMI_ERR(pCtx, RM_E_PAIR_NOT_MATCHED);
  // Without a class database the table has no slots, and rmi_create_rccp then refuses every class
  // id.
  uint32_t slots = pCdb != nullptr ? pCdb->class_table_size : 0;
  rmi_rccp_t** table = nullptr;
  if (slots > 0) {
    table = static_cast<rmi_rccp_t**>(calloc(slots, sizeof(rmi_rccp_t*)));
    if (table == nullptr) return noMemory(pCtx, slots * sizeof(rmi_rccp_t*), __LINE__);
  }
  auto* p = static_cast<rmi_rmcp_t*>(calloc(1, sizeof(rmi_rmcp_t)));
  if (p == nullptr) {
    free(table);
    return noMemory(pCtx, sizeof(rmi_rmcp_t), __LINE__);
  }
  // The result can be ignored: with a null class definition there are no attributes to allocate,
  // so this cannot fail.
  init_base_object(&p->base, RMI_KIND_RMCP, hRM, nullptr, false, pCtx);
  // All eight session bits are set, so the RM object counts as bound to every session without a
  // bind request.
  p->base.bound_sessions = 0xff;
  p->rm_id = rmId;
  p->conn_status = RM_RMC_DISCONNECTED;
  p->class_table = table;
  p->class_table_size = slots;
  p->methods = *m;
  // The row is copied so that the marks added below change this object's rules and not the shared
  // row.
  memcpy(p->rules, rmi_request_rule_row(RMI_TARGET_RM), RMI_REQUEST_KINDS);
  markNoInterleave(p->rules, RMI_REQ_BIND_RCCP, m->BindRCCPFlags);
  markNoInterleave(p->rules, RMI_REQ_UNBIND_RCCP, m->UnbindRCCPFlags);
  markNoInterleave(p->rules, RMI_REQ_ASYNC_ERROR, m->AsyncErrorFlags);
  if (rmi_trace_on(RMI_TC_OBJECT)) rmi_trace_string(RMI_TC_OBJECT, kTrCreate, "rmcp");
  *ppResult = p;
  return 0;
}

// Destroys the classes, and through them their resources, before the RM object. A null pointer or
// an object of another kind is ignored.
void rmi_destroy_rmcp(rmi_rmcp_t* pRmcp) {
  if (pRmcp == nullptr || pRmcp->base.kind != RMI_KIND_RMCP) return;
  for (uint32_t i = 0; i < pRmcp->class_table_size; ++i) {
    rmi_rccp_t* c = pRmcp->class_table[i];
    // The slot is emptied first, so the table does not hold a pointer to a class that is being
    // freed.
    pRmcp->class_table[i] = nullptr;
    if (c != nullptr) rmi_destroy_rccp(c);
  }
  free(pRmcp->class_table);
  destroy_base_object(&pRmcp->base);
  rmi_trace_string(RMI_TC_OBJECT, kTrDestroy, "rmcp");
  free(pRmcp);
}

// Creates the object of one class and enters it in the RM's table. Its method tables stay zeroed
// until rmi_copy_methods_to_rccp fills them, which has to happen before a method is called through
// them.
int rmi_create_rccp(rmi_rccp_t** ppResult, rmi_rmcp_t* pRmcp, const rmi_cdb_t* pCdb, uint32_t classId,
                    rmi_error_context_t* pCtx) {
  *ppResult = nullptr;
  const rsrc_class_t* cdef = rmi_cdb_class(pCdb, classId);
  // The id must both fit the table, which was sized when the RM object was made, and have a
  // definition in the database given now.
  if (classId >= pRmcp->class_table_size || cdef == nullptr) return RMI_ERR(pCtx, RM_E_INVALID_CLASS_ID);
  // A class has at most one object: asking again returns the existing one with success, so the
  // caller must not assume that it is new.
  if (pRmcp->class_table[classId] != nullptr) {
    *ppResult = pRmcp->class_table[classId];
    return 0;
  }
  auto* c = static_cast<rmi_rccp_t*>(calloc(1, sizeof(rmi_rccp_t)));
  if (c == nullptr) return noMemory(pCtx, sizeof(rmi_rccp_t), __LINE__);
  c->class_id = uint16_t(classId);
  c->cdef = cdef;
  memcpy(c->rules, rmi_request_rule_row(RMI_TARGET_CLASS), RMI_REQUEST_KINDS);
  // Resources have no rule row of their own; the class keeps one for all of them.
  memcpy(c->rsrc_rules, rmi_request_rule_row(RMI_TARGET_RESOURCE), RMI_REQUEST_KINDS);
  int rc = init_base_object(&c->base, RMI_KIND_RCCP, nullptr, cdef, true, pCtx);
  // The lock is not initialized yet and the object is not in the table, so freeing the memory is
  // the whole cleanup.
  if (rc != 0) {
    free(c);
    return rc;
  }
  pthread_mutex_init(&c->lock, nullptr);
  // Entered in the table only once complete, so a lookup does not find a half-built class.
  pRmcp->class_table[classId] = c;
  *ppResult = c;
  return 0;
}

void rmi_destroy_rccp(rmi_rccp_t* pRccp) {
  if (pRccp == nullptr || pRccp->base.kind != RMI_KIND_RCCP) return;
  rmi_rmcp_t* rm = rmi_api_rmcp();
  // The slot is cleared only if it still holds this very object. When rmi_destroy_rmcp is the
  // caller the slot is empty already and this does nothing.
  if (rm != nullptr && pRccp->class_id < rm->class_table_size && rm->class_table[pRccp->class_id] == pRccp)
    rm->class_table[pRccp->class_id] = nullptr;
  // Resources go before the table and the common part, because rmi_destroy_rcp reaches back into
  // the class to clear its slot and lower the count.
  for (uint32_t i = 0; i < pRccp->rsrc_capacity; ++i)
    if (pRccp->rsrc_table[i] != nullptr) rmi_destroy_rcp(pRccp->rsrc_table[i]);
  free(pRccp->rsrc_table);
  free(pRccp->match_sets);
  pthread_mutex_destroy(&pRccp->lock);
  destroy_base_object(&pRccp->base);
  free(pRccp);
}

// Finds or makes a free slot in the class's table and puts a new resource there; the slot's index
// is its token. A nonzero lockHeld means that the caller already holds the class's lock, which is
// then neither taken nor released here.
int rmi_create_rcp(rmi_rcp_t** ppResult, int lockHeld, rmi_rccp_t* pRccp, rmi_error_context_t* pCtx) {
  *ppResult = nullptr;
  if (lockHeld == 0) pthread_mutex_lock(&pRccp->lock);
  int rc = 0;
  auto unlock = [&] {
    if (lockHeld == 0) pthread_mutex_unlock(&pRccp->lock);
  };
  if (pRccp->rsrc_count >= rmi_token_limit) {
    // Every token that fits in 24 bits is taken.
    unlock();
    return RMI_ERR(pCtx, RM_E_TOO_MANY_RESOURCES);
  }
  // Grows only when every slot is taken: capacity goes 0, 128, 256 and so on, cut off at the
  // limit. With the limit lowered to 100, the first table has 100 slots.
  if (pRccp->rsrc_count == pRccp->rsrc_capacity) {
    uint32_t grown = pRccp->rsrc_capacity + RMI_RSRC_TABLE_STEP;
    if (grown > rmi_token_limit) grown = rmi_token_limit;
    // A new zeroed table makes the added slots null, which is how a free slot is recognized.
    auto* t = static_cast<rmi_rcp_t**>(calloc(grown, sizeof(rmi_rcp_t*)));
    if (t == nullptr) {
      unlock();
      return noMemory(pCtx, grown * sizeof(rmi_rcp_t*), __LINE__);
    }
    if (pRccp->rsrc_capacity > 0) memcpy(t, pRccp->rsrc_table, pRccp->rsrc_capacity * sizeof(rmi_rcp_t*));
    free(pRccp->rsrc_table);
    pRccp->rsrc_table = t;
    // All old slots are in use, so the first free one is the first added: growing from 128 to 256
    // makes token 128 next.
    pRccp->next_free = int32_t(pRccp->rsrc_capacity);
    pRccp->rsrc_capacity = grown;
  }
  int32_t token = -1;
  // The hint usually gives the slot at once. It can point at a taken slot or past the end, and
  // then the table is searched from the start.
  if (pRccp->next_free >= 0 && uint32_t(pRccp->next_free) < pRccp->rsrc_capacity &&
      pRccp->rsrc_table[pRccp->next_free] == nullptr) {
    token = pRccp->next_free;
  } else {
    for (uint32_t i = 0; i < pRccp->rsrc_capacity; ++i)
      if (pRccp->rsrc_table[i] == nullptr) {
        token = int32_t(i);
        break;
      }
  }
  // The count was below the capacity, so a free slot had to exist; finding none means that the
  // count and the table disagree.
  if (token < 0) {
    unlock();
    return RMI_INTERNAL(pCtx);
  }
  auto* r = static_cast<rmi_rcp_t*>(calloc(1, sizeof(rmi_rcp_t)));
  if (r == nullptr) {
    unlock();
    return noMemory(pCtx, sizeof(rmi_rcp_t), __LINE__);
  }
  r->rccp = pRccp;
  r->token = uint32_t(token);
  // Points into the class instead of copying, so all resources of a class share one method table,
  // and it is valid only while the class exists.
  r->methods = &pRccp->rsrc_methods;
  rc = init_base_object(&r->base, RMI_KIND_RCP, nullptr, pRccp->cdef, false, pCtx);
  if (rc != 0) {
    free(r);
    unlock();
    return rc;
  }
  // Slot, count and hint change together under the lock, after the last step that can fail, so an
  // error leaves no trace of the new resource in them.
  pRccp->rsrc_table[token] = r;
  ++pRccp->rsrc_count;
  pRccp->next_free = token + 1;
  unlock();
  *ppResult = r;
  return 0;
}

// Removes the resource from its class and frees it. It takes no lock, so the caller must keep
// other threads away from the class's table.
void rmi_destroy_rcp(rmi_rcp_t* pRcp) {
  if (pRcp == nullptr || pRcp->base.kind != RMI_KIND_RCP) return;
  rmi_rccp_t* c = pRcp->rccp;
  // The slot and the count are touched only if the table really holds this resource under its
  // token.
  if (c != nullptr && pRcp->token < c->rsrc_capacity && c->rsrc_table[pRcp->token] == pRcp) {
    c->rsrc_table[pRcp->token] = nullptr;
    --c->rsrc_count;
    // The hint only moves down here: with the hint at 9, freeing token 5 makes it 5, and freeing
    // token 7 afterwards leaves it at 5.
    if (int32_t(pRcp->token) < c->next_free) c->next_free = int32_t(pRcp->token);
  }
  destroy_base_object(&pRcp->base);
  free(pRcp);
}

// Returns null for a token beyond the table or a free slot. The lock covers the lookup only and
// does not keep the returned resource alive.
rmi_rcp_t* rmi_find_rcp_by_token(int lockHeld, rmi_rccp_t* pRccp, uint32_t token) {
  if (lockHeld == 0) pthread_mutex_lock(&pRccp->lock);
  rmi_rcp_t* r = token < pRccp->rsrc_capacity ? pRccp->rsrc_table[token] : nullptr;
  if (lockHeld == 0) pthread_mutex_unlock(&pRccp->lock);
  return r;
}

// *pNotFound separates the two meanings of a null result: 0 when the target names no object or
// there is no RM object, 1 when it names something that does not exist or has an unknown type.
void* rmi_find_obj_from_target(rmi_rmcp_t* pRmcp, const unsigned char* pTarget, int* pNotFound) {
  *pNotFound = 0;
  uint16_t type;
  memcpy(&type, pTarget, 2);
  auto classAt = [&](uint32_t id) -> rmi_rccp_t* {
    return pRmcp != nullptr && id < pRmcp->class_table_size ? pRmcp->class_table[id] : nullptr;
  };
  switch (type) {
    case RMI_TARGET_NONE:
      return nullptr;
    case RMI_TARGET_RM:
      return pRmcp;
    case RMI_TARGET_CLASS: {
      uint16_t id;
      memcpy(&id, pTarget + 8, 2);
      rmi_rccp_t* c = classAt(id);
      if (c == nullptr) *pNotFound = 1;
      return c;
    }
    case RMI_TARGET_RESOURCE: {
      uint32_t w8, w12;
      memcpy(&w8, pTarget + 8, 4);
      memcpy(&w12, pTarget + 12, 4);
      // The class id is the upper half of the word at 12 and the token the low 24 bits of the word
      // at 8. Words 0x00000007 and 0x00120000 name token 7 of class 0x12.
      rmi_rccp_t* c = classAt(w12 >> 16);
      rmi_rcp_t* r = c != nullptr ? rmi_find_rcp_by_token(0, c, w8 & 0xFFFFFF) : nullptr;
      if (r == nullptr) *pNotFound = 1;
      return r;
    }
    default: {
      int32_t v = type;
      rmi_trace_values(RMI_TC_ERRORS, kTrBadTarget, 1, &v);
      *pNotFound = 1;
      return nullptr;
    }
  }
}

// Every pair is checked before the first copy, so a mismatch leaves the class's tables and rules
// untouched.
int rmi_copy_methods_to_rccp(rmi_rccp_t* pRccp, const rm_RCCP_methods_t* pClass,
                             const rm_RCP_methods_t* pRsrc, rmi_error_context_t* pCtx) {
  const rm_RCCP_methods_t& dc = rmi_default_RCCP_methods;
  const rm_RCP_methods_t& dr = rmi_default_RCP_methods;
  const rm_RCCP_methods_t* c = pClass != nullptr ? pClass : &dc;
  const rm_RCP_methods_t* r = pRsrc != nullptr ? pRsrc : &dr;
  bool ok = pairMatched(c->BindRCP, dc.BindRCP, c->UnbindRCP, dc.UnbindRCP) &&
            pairMatched(c->StartMonitoringMatchSet, dc.StartMonitoringMatchSet, c->StopMonitoringMatchSet,
                        dc.StopMonitoringMatchSet) &&
            pairMatched(c->StartMonitoringClassAttrs, dc.StartMonitoringClassAttrs,
                        c->StopMonitoringClassAttrs, dc.StopMonitoringClassAttrs) &&
            pairMatched(c->EnablePersClassAttrsNotification, dc.EnablePersClassAttrsNotification,
                        c->DisablePersClassAttrsNotification, dc.DisablePersClassAttrsNotification) &&
            pairMatched(r->StartMonitoringResourceAttrs, dr.StartMonitoringResourceAttrs,
                        r->StopMonitoringResourceAttrs, dr.StopMonitoringResourceAttrs) &&
            pairMatched(r->EnablePersResourceAttrsNotification, dr.EnablePersResourceAttrsNotification,
                        r->DisablePersResourceAttrsNotification, dr.DisablePersResourceAttrsNotification);
  if (!ok) return RMI_ERR(pCtx, RM_E_PAIR_NOT_MATCHED);
  pRccp->methods = *c;
  pRccp->rsrc_methods = *r;
  uint8_t* cr = pRccp->rules;
  markNoInterleave(cr, RMI_REQ_BIND_RCP, c->BindRCPFlags);
  markNoInterleave(cr, RMI_REQ_UNBIND_RCP, c->UnbindRCPFlags);
  markNoInterleave(cr, RMI_REQ_ENUM_RSRCS, c->EnumerateResourcesFlags);
  markNoInterleave(cr, RMI_REQ_ENUM_SELECT_RSRCS, c->EnumerateSelectResourcesFlags);
  markNoInterleave(cr, RMI_REQ_START_MONITOR_MATCH_SET, c->StartMonitoringMatchSetFlags);
  markNoInterleave(cr, RMI_REQ_STOP_MONITOR_MATCH_SET, c->StopMonitoringMatchSetFlags);
  markNoInterleave(cr, RMI_REQ_VALIDATE_HANDLES, c->ValidateResourceHandlesFlags);
  markNoInterleave(cr, RMI_REQ_DEFINE_RSRC, c->DefineResourceFlags);
  markNoInterleave(cr, RMI_REQ_UNDEFINE_RSRCS, c->UndefineResourcesFlags);
  markNoInterleave(cr, RMI_REQ_REFRESH_CONFIG, c->RefreshConfigFlags);
  markNoInterleave(cr, RMI_REQ_INTEGRITY_CHECK, c->PerformIntegrityChecksFlags);
  markNoInterleave(cr, RMI_REQ_GET_ATTRS, c->GetClassAttributeValuesFlags);
  markNoInterleave(cr, RMI_REQ_SET_ATTRS, c->SetClassAttributeValuesFlags);
  markNoInterleave(cr, RMI_REQ_START_MONITOR_ATTRS, c->StartMonitoringClassAttrsFlags);
  markNoInterleave(cr, RMI_REQ_STOP_MONITOR_ATTRS, c->StopMonitoringClassAttrsFlags);
  markNoInterleave(cr, RMI_REQ_MESSAGE_RECEIVED, c->MessageReceivedFlags);
  markNoInterleave(cr, RMI_REQ_SEND_MESSAGE_ERROR, c->SendMessageErrorFlags);
  // The same request kind has separate rules for the two targets: a flag on reading class
  // attributes marks the class row, one on reading resource attributes marks this row.
  uint8_t* rr = pRccp->rsrc_rules;
  markNoInterleave(rr, RMI_REQ_GET_ATTRS, r->GetAttributeValuesFlags);
  markNoInterleave(rr, RMI_REQ_SET_ATTRS, r->SetAttributeValuesFlags);
  markNoInterleave(rr, RMI_REQ_INVOKE_ACTION, r->InvokeActionFlags);
  markNoInterleave(rr, RMI_REQ_START_MONITOR_ATTRS, r->StartMonitoringResourceAttrsFlags);
  markNoInterleave(rr, RMI_REQ_STOP_MONITOR_ATTRS, r->StopMonitoringResourceAttrsFlags);
  markNoInterleave(rr, RMI_REQ_ONLINE, r->OnlineFlags);
  markNoInterleave(rr, RMI_REQ_OFFLINE, r->OfflineFlags);
  markNoInterleave(rr, RMI_REQ_GET_CONTROL_LOG, r->GetControlLogFlags);
  return 0;
}

// Queues one work item for a real change and ignores a status that is already in force. The
// allocation comes first because it is the only step that can fail.
int rmi_update_rmcp_conn_status(rmi_rmcp_t* pRmcp, void* pSession, uint32_t status,
                                rmi_error_context_t* pCtx) {
  if (status == __atomic_load_n(&pRmcp->conn_status, __ATOMIC_ACQUIRE)) return 0;
  rmi_work_item_t* w = nullptr;
  int rc = rmi_alloc_work_item(&w, pCtx);
  if (rc != 0) return rc;
  // Only the connected status keeps the session; any other clears it, so the RM object does not
  // point at a session that has gone.
  pRmcp->base.bound_session = status == RM_RMC_CONNECTED ? pSession : nullptr;
  rmi_init_internal_work_item(w, pSession, pRmcp, RMI_REQ_CONNECTION_CHANGED);
  // The status travels in the third argument buffer, which owns nothing.
  w->u.arg_c.ptr = reinterpret_cast<void*>(uintptr_t(status));
  rmi_sched_add_work(w);
  __atomic_store_n(&pRmcp->conn_status, status, __ATOMIC_RELEASE);
  return 0;
}

int rmi_update_rccp_conn_status(rmi_rccp_t* pRccp, void* pSession, uint32_t status, int* pScheduled,
                                rmi_error_context_t* pCtx) {
  if (pScheduled != nullptr) *pScheduled = 0;
  auto* s = static_cast<rmi_session_t*>(pSession);
  // Only daemon sessions are counted; at the session's end its client id is
  // gone already, so a disconnection goes by the counted bit alone.
  if (s == nullptr || s != rmi_get_session() || (status == RM_RMC_CONNECTED && rmi_get_session_client_id(0, s) != 1))
    return 0;
  uint8_t bit = s->session_bit;
  pthread_mutex_lock(&pRccp->lock);
  bool counted = (pRccp->counted_sessions & bit) != 0;
  bool report = false;
  // The session's bit makes this idempotent: a session already counted is not counted again, and
  // one never counted cannot lower the count.
  if (status == RM_RMC_CONNECTED && !counted) {
    pRccp->counted_sessions |= bit;
    // Reports only the step from 0 to 1. With two sessions, the first to connect is reported and
    // the second is not; on the way down only the step from 1 to 0 is.
    report = pRccp->conn_count++ == 0;
  } else if (status == RM_RMC_DISCONNECTED && counted) {
    pRccp->counted_sessions &= uint8_t(~bit);
    if (pRccp->conn_count > 0) --pRccp->conn_count;
    report = pRccp->conn_count == 0;
  }
  // The lock is released before a work item is allocated and queued, so neither happens while the
  // class is locked.
  pthread_mutex_unlock(&pRccp->lock);
  if (!report) return 0;
  rmi_work_item_t* w = nullptr;
  int rc = rmi_alloc_work_item(&w, pCtx);
  if (rc != 0) return rc;
  rmi_init_internal_work_item(w, pSession, pRccp, RMI_REQ_CONNECTION_CHANGED);
  w->u.arg_c.ptr = reinterpret_cast<void*>(uintptr_t(status));
  rmi_sched_add_work(w);
  if (pScheduled != nullptr) *pScheduled = 1;
  return 0;
}

// Settles a bind: the session's bit moves from pending to bound. For a class it also counts the
// connection, which may queue a report to the RM.
void rmi_bind_object_to_session(rmi_base_object_t* pObject, void* pSession, uint8_t sessionBit) {
  pObject->bound_sessions |= sessionBit;
  pObject->bound_session = pSession;
  pObject->pending_sessions &= uint8_t(~sessionBit);
  if (pObject->kind == RMI_KIND_RCCP) {
    rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
    // The cast works because the common part is the first member of the class object. A failed
    // report is not passed on, and the binding stands.
    rmi_update_rccp_conn_status(reinterpret_cast<rmi_rccp_t*>(pObject), pSession, RM_RMC_CONNECTED, nullptr, &ctx);
  }
}

// Clears the session's bits but leaves a class's connection count alone; that goes through
// rmi_update_rccp_conn_status.
void rmi_unbind_object_from_session(rmi_base_object_t* pObject, void* pSession, uint8_t sessionBit) {
  pObject->bound_sessions &= uint8_t(~sessionBit);
  pObject->pending_sessions &= uint8_t(~sessionBit);
  // Another session may have been bound later and be the current one, so the pointer is cleared
  // only if it is this session's.
  if (pObject->bound_session == pSession) pObject->bound_session = nullptr;
}

namespace {

// The common body of the three public calls below: it traces the entry, copies the default table
// out, and returns through the API exit. A null pointer gives an invalid-parameter error.
template <typename T>
int getDefault(uint32_t entry, uint32_t exit, T* pOut, const T& def) {
  rmi_api_once();
  uint64_t arg = uint64_t(reinterpret_cast<uintptr_t>(pOut));
  rmi_trace_api(entry, 1, &arg);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = 0;
  if (pOut == nullptr)
    rc = RMI_ERR(&ctx, RM_E_INVALID_PARAMETER);
  else
    *pOut = def;
  return RMI_API_RETURN(exit, rc);
}

}  // namespace

// The RM can take this copy and replace single slots. Those it leaves alone keep the default
// pointers, which pairMatched compares to tell the library's routines from the RM's.
extern "C" int rm_get_default_RMCP_methods(rm_RMCP_methods_t* pMethods) {
  return getDefault(130, 131, pMethods, rmi_default_RMCP_methods);
}

// The object type is accepted but ignored: every class gets the same defaults.
extern "C" int rm_get_default_RCCP_methods(rm_object_type_t, rm_RCCP_methods_t* pMethods) {
  return getDefault(132, 133, pMethods, rmi_default_RCCP_methods);
}

extern "C" int rm_get_default_RCP_methods(rm_object_type_t, rm_RCP_methods_t* pMethods) {
  return getDefault(134, 135, pMethods, rmi_default_RCP_methods);
}
