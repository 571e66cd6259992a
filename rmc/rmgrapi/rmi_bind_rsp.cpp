// Answers that change the library's records as well as the packet: binding
// and unbinding of classes and resources per session, the monitoring and
// notification answers for one attribute (each clears the attribute's
// pending request), and the completion of match-set monitoring.
#include <cstring>

#include "rmi_objects.h"
#include "rmi_response.h"
#include "rmi_rsp.h"
#include "rmi_session.h"
#include "rmi_shm.h"

namespace {

#define RMI_ARG_ERR(ctx, code)                                                                          \
  rmi_set_error_condition(RMI_SRC_LIBRARY, (ctx), RMI_ERR_INTERNAL_ONLY, __FILE__, RMI_VERSION, __LINE__, \
                          nullptr, (code), rmi_msg_num_of(code))

uint8_t sessionBit(const rmi_work_item_t* w) {
  const auto* s = static_cast<const rmi_session_t*>(w->session);
  return s != nullptr ? s->session_bit : 0;
}

const cu_error_t* given(const cu_error_t* e) { return rmi_error_given(e) ? e : nullptr; }

// A refused bind: the session's request is no longer pending, and an error
// fails the rest of the group.
void bindRefused(rmi_base_object_t* o, rmi_work_item_t* w, const cu_error_t* e) {
  o->pending_sessions &= uint8_t(~sessionBit(w));
  if (rmi_error_given(e)) w->flags |= RMI_WI_GROUP_FAILED;
}

// A token of the expected kind and with this session's request pending.
template <typename T>
int checkToken(rmi_work_item_t* w, rm_lib_token_t token, uint32_t kind, T** pObject, rmi_error_context_t* pCtx) {
  auto* o = static_cast<rmi_base_object_t*>(token);
  if (o == nullptr || o->kind != kind) return RMI_ARG_ERR(pCtx, RM_E_INVALID_TOKEN);
  if ((o->pending_sessions & sessionBit(w)) == 0) return RMI_ARG_ERR(pCtx, RM_E_NOT_REQUESTED);
  *pObject = reinterpret_cast<T*>(o);
  return 0;
}

rmi_base_object_t* targetOf(rmi_work_item_t* w) { return static_cast<rmi_base_object_t*>(w->target_object); }

// The monitoring option of a start or stop command (0xFFF off a command).
uint16_t monitorOption(const rmi_work_item_t* w) {
  if (w->kind != RMI_WI_COMMAND_GROUP || w->u.msg.command == nullptr) return 0xFFF;
  uint16_t v;
  memcpy(&v, static_cast<const unsigned char*>(w->u.msg.command) + 8, 2);
  return v;
}

rmi_dattr_state_t* dattr(rmi_work_item_t* w, int32_t id) {
  rmi_base_object_t* o = targetOf(w);
  return o != nullptr && id >= 0 && id < int32_t(o->dattr_count) ? &o->dattrs[id] : nullptr;
}
rmi_pattr_state_t* pattr(rmi_work_item_t* w, int32_t id) {
  rmi_base_object_t* o = targetOf(w);
  return o != nullptr && id >= 0 && id < int32_t(o->pattr_count) ? &o->pattrs[id] : nullptr;
}

}  // namespace

int rmi_BindRCCPResponse(rmi_work_item_t* w, rm_lib_token_t token, rm_object_handle_t object,
                         const rm_RCCP_methods_t* pClass, const rm_RCP_methods_t* pRsrc, rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = nullptr;
  int rc = checkToken(w, token, RMI_KIND_RCCP, &c, pCtx);
  if (rc != 0) return rc;
  if (c->base.bound_sessions == 0) {
    rc = rmi_copy_methods_to_rccp(c, pClass, pRsrc, pCtx);
    if (rc != 0) return rc;
    c->base.rm_handle = object;
  }
  rmi_bind_object_to_session(&c->base, w->session, sessionBit(w));
  return rmi_copy_data_to_simple_class_id_rsp_pkt(&w->packet, c->class_id, nullptr, pCtx);
}

int rmi_BindRCCPErrorResponse(rmi_work_item_t* w, rm_lib_token_t token, const cu_error_t* e,
                              rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = nullptr;
  int rc = checkToken(w, token, RMI_KIND_RCCP, &c, pCtx);
  if (rc != 0) return rc;
  bindRefused(&c->base, w, e);
  return rmi_copy_data_to_simple_class_id_rsp_pkt(&w->packet, c->class_id, given(e), pCtx);
}

int rmi_UnbindRCCPResponse(rmi_work_item_t* w, rm_lib_token_t token, const cu_error_t* e,
                           rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = nullptr;
  int rc = checkToken(w, token, RMI_KIND_RCCP, &c, pCtx);
  if (rc != 0) return rc;
  rc = rmi_copy_data_to_simple_class_id_rsp_pkt(&w->packet, c->class_id, given(e), pCtx);
  rmi_unbind_object_from_session(&c->base, w->session, sessionBit(w));
  if (c->base.bound_sessions == 0) c->base.rm_handle = nullptr;
  return rc;
}

int rmi_BindRCPResponse(rmi_work_item_t* w, rm_lib_token_t token, rm_object_handle_t object,
                        rmi_error_context_t* pCtx) {
  rmi_rcp_t* r = nullptr;
  int rc = checkToken(w, token, RMI_KIND_RCP, &r, pCtx);
  if (rc != 0) return rc;
  if (r->base.bound_sessions == 0) r->base.rm_handle = object;
  rmi_bind_object_to_session(&r->base, w->session, sessionBit(w));
  uint16_t classId = r->rccp != nullptr ? r->rccp->class_id : 0;
  return rmi_copy_data_to_bind_rcp_rsp_pkt(&w->packet, r->handle, r->daemon_value, classId, r->token, nullptr,
                                           pCtx);
}

int rmi_BindRCPErrorResponse(rmi_work_item_t* w, rm_lib_token_t token, const cu_error_t* e,
                             rmi_error_context_t* pCtx) {
  rmi_rcp_t* r = nullptr;
  int rc = checkToken(w, token, RMI_KIND_RCP, &r, pCtx);
  if (rc != 0) return rc;
  bindRefused(&r->base, w, e);
  rmi_rccp_t* c = r->rccp;
  rc = rmi_copy_data_to_bind_rcp_rsp_pkt(&w->packet, r->handle, r->daemon_value, c != nullptr ? c->class_id : 0, 0,
                                         given(e), pCtx);
  if (r->base.bound_sessions == 0) {
    r->base.rm_handle = nullptr;
    if (c != nullptr) pthread_mutex_lock(&c->lock);
    rmi_destroy_rcp(r);
    if (c != nullptr) pthread_mutex_unlock(&c->lock);
  }
  return rc;
}

int rmi_UnbindRCPResponse(rmi_work_item_t* w, rm_lib_token_t token, const cu_error_t* e,
                          rmi_error_context_t* pCtx) {
  auto* r = static_cast<rmi_rcp_t*>(token);
  if (r == nullptr || r->base.kind != RMI_KIND_RCP) return RMI_ARG_ERR(pCtx, RM_E_INVALID_TOKEN);
  rmi_rccp_t* c = r->rccp;
  if (c != nullptr) pthread_mutex_lock(&c->lock);
  if ((r->base.pending_sessions & sessionBit(w)) == 0) {
    if (c != nullptr) pthread_mutex_unlock(&c->lock);
    return RMI_ARG_ERR(pCtx, RM_E_NOT_REQUESTED);
  }
  int rc = rmi_copy_data_to_unbind_rcp_rsp_pkt(&w->packet, r->token, given(e), pCtx);
  rmi_unbind_object_from_session(&r->base, w->session, sessionBit(w));
  if (r->base.bound_sessions == 0) {
    r->base.rm_handle = nullptr;
    rmi_destroy_rcp(r);
  }
  if (c != nullptr) pthread_mutex_unlock(&c->lock);
  return rc;
}

int rmi_start_monitoring_attrs_rsp(rmi_work_item_t* w, const rm_attribute_value_t* v, const cu_error_t* warning,
                                   rmi_error_context_t* pCtx) {
  if (v == nullptr) return RMI_ARG_ERR(pCtx, RM_E_INVALID_PARAMETER);
  rmi_dattr_state_t* a = dattr(w, v->rm_attribute_id);
  if (a == nullptr) return RMI_ARG_ERR(pCtx, RM_E_INVALID_ATTR_ID);
  if (v->rm_data_type != a->data_type && !(warning != nullptr && v->rm_data_type == 0))
    return RMI_ARG_ERR(pCtx, RM_E_DATA_TYPE);
  uint8_t bit = sessionBit(w);
  if ((a->pending & bit) == 0) return RMI_ARG_ERR(pCtx, RM_E_NOT_REQUESTED);
  a->pending &= uint8_t(~bit);
  uint32_t cell = RMI_PKT_NONE;
  int started = rmi_start_monitor_dyn_attr(targetOf(w), w->session, v, &cell, monitorOption(w), pCtx);
  if (started == 0) ++w->registrations;
  if (warning != nullptr) a->pending |= 0x8;
  int rc = rmi_copy_data_to_monitor_rsp_pkt(&w->packet, v, cell, warning, pCtx);
  return rc != 0 ? rc : started;
}

int rmi_start_monitoring_attrs_error_rsp(rmi_work_item_t* w, int32_t id, const cu_error_t* e,
                                         rmi_error_context_t* pCtx) {
  if (rmi_dattr_state_t* a = dattr(w, id)) {
    if ((a->pending & sessionBit(w)) == 0) return RMI_ARG_ERR(pCtx, RM_E_NOT_REQUESTED);
    a->pending &= uint8_t(~sessionBit(w));
  }
  return rmi_copy_error_to_monitor_rsp_pkt(&w->packet, id, given(e), pCtx);
}

int rmi_stop_monitoring_attrs_rsp(rmi_work_item_t* w, int32_t id, const cu_error_t* e, rmi_error_context_t* pCtx) {
  rmi_dattr_state_t* a = dattr(w, id);
  if (a == nullptr && !rmi_error_given(e)) return RMI_ARG_ERR(pCtx, RM_E_INVALID_ATTR_ID);
  if (a != nullptr) {
    uint8_t bit = sessionBit(w);
    if ((a->pending & bit) == 0) return RMI_ARG_ERR(pCtx, RM_E_NOT_REQUESTED);
    a->pending &= uint8_t(~bit);
    if (!rmi_error_given(e)) {
      rmi_stop_monitor_dyn_attr(targetOf(w), a, w->session,
                                w->kind == RMI_WI_COMMAND_GROUP ? monitorOption(w) : uint16_t(RMI_MONITOR_SESSION_END), pCtx);
      ++w->registrations;
    }
  }
  return rmi_copy_data_to_attr_id_rsp_pkt(&w->packet, id, given(e), pCtx);
}

int rmi_enable_pers_attr_notfication_response(rmi_work_item_t* w, const rm_attribute_value_t* v,
                                              rmi_error_context_t* pCtx) {
  if (v == nullptr) return RMI_ARG_ERR(pCtx, RM_E_INVALID_PARAMETER);
  rmi_pattr_state_t* a = pattr(w, v->rm_attribute_id);
  if (a == nullptr) return RMI_ARG_ERR(pCtx, RM_E_INVALID_ATTR_ID);
  uint8_t bit = sessionBit(w);
  if ((a->pending & bit) == 0) return RMI_ARG_ERR(pCtx, RM_E_NOT_REQUESTED);
  a->pending &= uint8_t(~bit);
  a->notifying |= bit;
  ++w->registrations;
  return rmi_copy_data_to_attr_value_rsp_pkt(&w->packet, v, pCtx);
}

int rmi_enable_pers_attr_notfication_error_rsp(rmi_work_item_t* w, int32_t id, const cu_error_t* e,
                                               rmi_error_context_t* pCtx) {
  if (rmi_pattr_state_t* a = pattr(w, id)) {
    if ((a->pending & sessionBit(w)) == 0) return RMI_ARG_ERR(pCtx, RM_E_NOT_REQUESTED);
    a->pending &= uint8_t(~sessionBit(w));
  }
  return rmi_copy_error_to_attr_value_rsp_pkt(&w->packet, id, given(e), pCtx);
}

int rmi_disable_pers_attr_notfication_rsp(rmi_work_item_t* w, int32_t id, const cu_error_t* e,
                                          rmi_error_context_t* pCtx) {
  rmi_pattr_state_t* a = pattr(w, id);
  if (a == nullptr && !rmi_error_given(e)) return RMI_ARG_ERR(pCtx, RM_E_INVALID_ATTR_ID);
  if (a != nullptr) {
    uint8_t bit = sessionBit(w);
    if ((a->pending & bit) == 0) return RMI_ARG_ERR(pCtx, RM_E_NOT_REQUESTED);
    a->pending &= uint8_t(~bit);
    if (!rmi_error_given(e)) {
      a->notifying &= uint8_t(~bit);
      ++w->registrations;
    }
  }
  return rmi_copy_data_to_attr_id_rsp_pkt(&w->packet, id, given(e), pCtx);
}

void rmi_complete_start_monitor_match_set(rmi_work_item_t* w, int failed) {
  rmi_base_object_t* o = targetOf(w);
  if (o == nullptr || o->kind != RMI_KIND_RCCP) return;
  auto* c = reinterpret_cast<rmi_rccp_t*>(o);
  pthread_mutex_lock(&c->lock);
  uint32_t i = w->match_set_index;
  if (i < c->match_set_capacity && c->match_sets[i].state == 1) {
    if (failed == 0) {
      c->match_sets[i].state = 3;
      ++w->registrations;
    } else {
      memset(&c->match_sets[i], 0, sizeof c->match_sets[i]);
      if (c->match_sets_used > 0) --c->match_sets_used;
    }
  }
  pthread_mutex_unlock(&c->lock);
}

void rmi_complete_stop_monitor_match_set(rmi_work_item_t* w) {
  rmi_base_object_t* o = targetOf(w);
  if (o == nullptr || o->kind != RMI_KIND_RCCP) return;
  auto* c = reinterpret_cast<rmi_rccp_t*>(o);
  pthread_mutex_lock(&c->lock);
  uint32_t i = w->match_set_index;
  if (i < c->match_set_capacity && c->match_sets[i].state == 2) {
    memset(&c->match_sets[i], 0, sizeof c->match_sets[i]);
    if (c->match_sets_used > 0) --c->match_sets_used;
    ++w->registrations;
  }
  pthread_mutex_unlock(&c->lock);
}
