// The clean-up of an ended session: internal work items that ask the RM's
// own methods to undo what the session had asked (connection, match sets,
// notification, monitoring, resource and class bindings), run through the
// normal request path. Each step examines one class at a time under its
// lock, takes the items it may need from the pool beforehand, and hands its
// whole list to the scheduler only once every lock is released; a failure
// gives everything back and schedules nothing.
#include "rmi_cleanup.h"

#include <cstdlib>
#include <cstring>

#include "rmi_api.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_work.h"

namespace {

struct Step {
  rmi_work_queue_t spare;  // taken beforehand, not yet filled
  rmi_work_queue_t list;   // filled, to be scheduled
  int rc = 0;
  Step() {
    rmi_queue_init(&spare);
    rmi_queue_init(&list);
  }
  // Gives back the spare items; schedules the list or, after a failure,
  // gives it back too. The number scheduled.
  uint32_t finish(rmi_error_context_t* pCtx) {
    rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
    rmi_free_queue_of_work_items(&spare, &quiet);
    uint32_t n = list.count;
    if (rc != 0 || n == 0) {
      rmi_free_queue_of_work_items(&list, &quiet);
      return 0;
    }
    (void)pCtx;
    rmi_schedule_work_items(&list);
    return n;
  }
};

rmi_rccp_t* classAt(rmi_rmcp_t* rm, uint32_t i) {
  return rm->class_table != nullptr ? rm->class_table[i] : nullptr;
}

// An item aimed at pTarget carrying the ids in u.arg_c; false when its
// argument buffer could not be had (the item goes back to the spares).
template <typename T>
bool fill(Step& st, rmi_session_t* s, void* pTarget, uint32_t kind, int argKind, const T* ids, uint32_t n,
          rmi_error_context_t* pCtx) {
  rmi_work_item_t* w = rmi_queue_pop(&st.spare);
  if (w == nullptr) return true;
  rmi_init_internal_work_item(w, s, pTarget, kind);
  int rc = rmi_alloc_arg_buffer(&w->u.arg_c, argKind, n, pCtx);
  if (rc != 0) {
    st.rc = rc;
    rmi_queue_push(&st.spare, w);
    return false;
  }
  memcpy(w->u.arg_c.ptr, ids, sizeof(T) * n);
  rmi_queue_push(&st.list, w);
  return true;
}

// Steps 3 and 4: the attributes of every object of the session whose
// notification (persistent) or monitoring (dynamic) set holds its bit.
template <typename Pick>
uint32_t attributeStep(rmi_session_t* s, uint32_t kind, Pick pick, rmi_error_context_t* pCtx) {
  rmi_rmcp_t* rm = rmi_API.rmcp;
  Step st;
  uint8_t bit = s->session_bit;
  int32_t* ids = nullptr;
  uint32_t idRoom = 0;
  auto collect = [&](rmi_base_object_t* o) -> bool {
    uint32_t n = 0, count = 0;
    const uint8_t* sets = pick(o, &count, &n);
    if (count > idRoom) {
      auto* grown = static_cast<int32_t*>(realloc(ids, sizeof(int32_t) * count));
      if (grown == nullptr) {
        st.rc = RMI_ERR(pCtx, RM_E_NOMEM);
        return false;
      }
      ids = grown;
      idRoom = count;
    }
    uint32_t listed = 0;
    for (uint32_t id = 0; id < count; ++id)
      if ((sets[id * n] & bit) != 0) ids[listed++] = int32_t(id);
    return listed == 0 || fill(st, s, o, kind, RMI_ARG_ATTR_IDS, ids, listed, pCtx);
  };
  for (uint32_t i = 0; rm != nullptr && i < rm->class_table_size && st.rc == 0; ++i) {
    rmi_rccp_t* c = classAt(rm, i);
    if (c == nullptr) continue;
    pthread_mutex_lock(&c->lock);
    st.rc = rmi_alloc_queue_of_work_items(&st.spare, c->rsrc_count + 1, pCtx);
    if (st.rc == 0 && (c->base.bound_sessions & bit) != 0) collect(&c->base);
    for (uint32_t t = 0; st.rc == 0 && t < c->rsrc_capacity; ++t) {
      rmi_rcp_t* r = c->rsrc_table[t];
      if (r != nullptr && (r->base.bound_sessions & bit) != 0) collect(&r->base);
    }
    rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
    rmi_free_queue_of_work_items(&st.spare, &quiet);
    pthread_mutex_unlock(&c->lock);
  }
  free(ids);
  return st.finish(pCtx);
}

uint32_t connectionStep(rmi_session_t* s, rmi_error_context_t* pCtx) {
  rmi_rmcp_t* rm = rmi_API.rmcp;
  uint32_t n = 0;
  for (uint32_t i = 0; rm != nullptr && i < rm->class_table_size; ++i) {
    rmi_rccp_t* c = classAt(rm, i);
    int scheduled = 0;
    if (c != nullptr) rmi_update_rccp_conn_status(c, s, RM_RMC_DISCONNECTED, &scheduled, pCtx);
    n += uint32_t(scheduled);
  }
  return n;
}

uint32_t matchSetStep(rmi_session_t* s, rmi_error_context_t* pCtx) {
  rmi_rmcp_t* rm = rmi_API.rmcp;
  Step st;
  for (uint32_t i = 0; rm != nullptr && i < rm->class_table_size && st.rc == 0; ++i) {
    rmi_rccp_t* c = classAt(rm, i);
    if (c == nullptr) continue;
    pthread_mutex_lock(&c->lock);
    if (c->match_sets_used > 0) {
      st.rc = rmi_alloc_queue_of_work_items(&st.spare, c->match_sets_used, pCtx);
      for (uint32_t j = 0; st.rc == 0 && j < c->match_set_capacity; ++j) {
        const rmi_match_set_t& m = c->match_sets[j];
        if (m.session != s || m.state != 3) continue;
        uint32_t index = j;
        if (!fill(st, s, c, 36, RMI_ARG_ATTR_IDS, &index, 1, pCtx)) break;
      }
      rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
      rmi_free_queue_of_work_items(&st.spare, &quiet);
    }
    pthread_mutex_unlock(&c->lock);
  }
  return st.finish(pCtx);
}

uint32_t unbindResourcesStep(rmi_session_t* s, rmi_error_context_t* pCtx) {
  rmi_rmcp_t* rm = rmi_API.rmcp;
  Step st;
  if (rm == nullptr) return 0;
  st.rc = rmi_alloc_queue_of_work_items(&st.spare, rm->class_count, pCtx);
  uint8_t bit = s->session_bit;
  for (uint32_t i = 0; st.rc == 0 && i < rm->class_table_size; ++i) {
    rmi_rccp_t* c = classAt(rm, i);
    if (c == nullptr) continue;
    pthread_mutex_lock(&c->lock);
    rmi_rcp_t** bound = static_cast<rmi_rcp_t**>(calloc(c->rsrc_count + 1, sizeof(rmi_rcp_t*)));
    uint32_t n = 0;
    if (bound == nullptr) st.rc = RMI_ERR(pCtx, RM_E_NOMEM);
    for (uint32_t t = 0; bound != nullptr && t < c->rsrc_capacity && n < c->rsrc_count; ++t) {
      rmi_rcp_t* r = c->rsrc_table[t];
      if (r != nullptr && (r->base.bound_sessions & bit) != 0) bound[n++] = r;
    }
    if (n > 0) fill(st, s, c, 13, RMI_ARG_RSRC_TOKENS, bound, n, pCtx);
    free(bound);
    pthread_mutex_unlock(&c->lock);
  }
  return st.finish(pCtx);
}

uint32_t unbindClassesStep(rmi_session_t* s, rmi_error_context_t* pCtx) {
  rmi_rmcp_t* rm = rmi_API.rmcp;
  if (rm == nullptr) return 0;
  Step st;
  st.rc = rmi_alloc_queue_of_work_items(&st.spare, 1, pCtx);
  uint16_t* classes = static_cast<uint16_t*>(calloc(rm->class_table_size + 1, sizeof(uint16_t)));
  if (st.rc == 0 && classes == nullptr) st.rc = RMI_ERR(pCtx, RM_E_NOMEM);
  uint32_t n = 0;
  for (uint32_t i = 0; st.rc == 0 && i < rm->class_table_size; ++i) {
    rmi_rccp_t* c = classAt(rm, i);
    if (c != nullptr && (c->base.bound_sessions & s->session_bit) != 0) classes[n++] = c->class_id;
  }
  if (st.rc == 0 && n > 0) fill(st, s, rm, 9, RMI_ARG_CLASS_IDS, classes, n, pCtx);
  free(classes);
  return st.finish(pCtx);
}

}  // namespace

uint32_t rmi_run_cleanup_step(int phase, rmi_session_t* s, rmi_error_context_t* pCtx) {
  switch (phase) {
    case 2: return connectionStep(s, pCtx);
    case 3: return matchSetStep(s, pCtx);
    case 4:
      return attributeStep(
          s, 31,
          [](rmi_base_object_t* o, uint32_t* pCount, uint32_t* pStride) {
            *pCount = o->pattr_count;
            *pStride = sizeof(rmi_pattr_state_t);
            return o->pattrs != nullptr ? &o->pattrs[0].notifying : nullptr;
          },
          pCtx);
    case 5:
      return attributeStep(
          s, 33,
          [](rmi_base_object_t* o, uint32_t* pCount, uint32_t* pStride) {
            *pCount = o->dattr_count;
            *pStride = sizeof(rmi_dattr_state_t);
            return o->dattrs != nullptr ? &o->dattrs[0].monitoring : nullptr;
          },
          pCtx);
    case 6: return unbindResourcesStep(s, pCtx);
    case 7: return unbindClassesStep(s, pCtx);
    default: return 0;
  }
}
