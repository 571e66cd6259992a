// Work items from the work item pool, work queues and argument buffers.
#include "rmi_work.h"

#include "rmi_response.h"

#include "rmi_session.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "rmi_objects.h"
#include "rmi_rsp.h"
#include "rmi_trace.h"

namespace {

mp_pool_t g_workPool;
pthread_mutex_t g_workPoolMutex = PTHREAD_MUTEX_INITIALIZER;

static_assert(sizeof(rmi_work_item_t) <= 0xFFFF, "a pool block size is 16 bits");

void releaseByKind(rmi_arg_buffer_t* b) {
  switch (b->kind) {
    case RMI_ARG_ASYNC_ERROR:
      cu_rel_error_1(static_cast<cu_error_t*>(b->word5));
      break;
    case RMI_ARG_ERROR:
      cu_rel_error_1(static_cast<cu_error_t*>(b->ptr));
      break;
    default:
      if (b->kind >= RMI_ARG_BIND_RCCP && b->kind <= RMI_ARG_BATCH_SET_ATTRS)
        free(b->ptr);
      else
        RMI_TRACE_UNEXPECTED(b->kind);
      break;
  }
}

}  // namespace

size_t rmi_arg_element_size(int kind) {
  switch (kind) {
    case RMI_ARG_BIND_RCCP: return sizeof(rm_bind_RCCP_data_t);
    case RMI_ARG_BIND_RCP: return sizeof(rm_bind_RCP_data_t);
    case RMI_ARG_UNBIND_TOKENS: return sizeof(rm_object_handle_t);
    case RMI_ARG_ATTR_IDS: return sizeof(int32_t);
    case RMI_ARG_MONITORING: return sizeof(rm_monitoring_data_t);
    case RMI_ARG_CLASS_IDS: return sizeof(uint16_t);
    case RMI_ARG_RSRC_TOKENS: return sizeof(rm_object_handle_t);
    case RMI_ARG_BATCH_DEFINE: return sizeof(rm_batch_define_rsrc_data_t);
    case RMI_ARG_BATCH_UNDEFINE: return sizeof(rm_batch_undefine_rsrc_data_t);
    case RMI_ARG_BATCH_SET_ATTRS: return sizeof(rm_batch_set_attr_values_data_t);
    default: return 0;
  }
}

void rmi_init_work_pool(void) {
  mp_init_pool(&g_workPool, uint16_t(sizeof(rmi_work_item_t)), RMI_WORK_POOL_CHUNK, -1);
}

void rmi_destroy_work_pool(void) {
  mp_purge(&g_workPool);
  pthread_mutex_destroy(&g_workPoolMutex);
}

void rmi_purge_work_pool(void) {
  pthread_mutex_lock(&g_workPoolMutex);
  mp_purge(&g_workPool);
  pthread_mutex_unlock(&g_workPoolMutex);
}

int rmi_work_pool_stat(mp_stats_t* pStats) {
  pthread_mutex_lock(&g_workPoolMutex);
  int rc = mp_stat(&g_workPool, pStats);
  pthread_mutex_unlock(&g_workPoolMutex);
  return rc;
}

int rmi_alloc_work_item(rmi_work_item_t** ppItem, rmi_error_context_t* pCtx) {
  *ppItem = nullptr;
  int result = MP_OK;
  pthread_mutex_lock(&g_workPoolMutex);
  void* b = mp_alloc_block(&g_workPool, nullptr, &result);
  pthread_mutex_unlock(&g_workPoolMutex);
  if (b == nullptr) return RMI_POOL_ERR(pCtx, result);
  memset(b, 0, sizeof(rmi_work_item_t));
  *ppItem = static_cast<rmi_work_item_t*>(b);
  return 0;
}

int rmi_alloc_queue_of_work_items(rmi_work_queue_t* pQueue, uint32_t count, rmi_error_context_t* pCtx) {
  rmi_work_queue_t got;
  rmi_queue_init(&got);
  int result = MP_OK;
  pthread_mutex_lock(&g_workPoolMutex);
  for (uint32_t i = 0; i < count; ++i) {
    void* b = mp_alloc_block(&g_workPool, nullptr, &result);
    if (b == nullptr) {
      while (rmi_work_item_t* w = rmi_queue_pop(&got)) mp_free_block(&g_workPool, w);
      pthread_mutex_unlock(&g_workPoolMutex);
      return RMI_POOL_ERR(pCtx, result);
    }
    memset(b, 0, sizeof(rmi_work_item_t));
    rmi_queue_push(&got, static_cast<rmi_work_item_t*>(b));
  }
  pthread_mutex_unlock(&g_workPoolMutex);
  rmi_queue_append(pQueue, &got);
  pQueue->cursor = nullptr;
  return 0;
}

void rmi_free_work_item_resources(rmi_work_item_t* pItem) {
  if (pItem->kind == RMI_WI_INTERNAL) rmi_free_arg_buffer(&pItem->u.arg_c);
  else if (pItem->kind == RMI_WI_NOTIFICATION || pItem->kind == RMI_WI_COMMAND_GROUP)
    rmi_release_msg_buffer(static_cast<rmi_msg_buffer_t*>(pItem->u.msg.message));
  rmi_free_response(pItem);
  rmi_free_pkt_buffers(&pItem->packet);
  rmi_free_arg_buffer(&pItem->arg_a);
  rmi_free_arg_buffer(&pItem->arg_b);
}

int rmi_free_work_item(rmi_work_item_t* pItem, rmi_error_context_t* pCtx) {
  if (pItem == nullptr) return 0;
  rmi_free_work_item_resources(pItem);
  pthread_mutex_lock(&g_workPoolMutex);
  int rc = mp_free_block(&g_workPool, pItem);
  pthread_mutex_unlock(&g_workPoolMutex);
  return rc == MP_OK ? 0 : RMI_INTERNAL(pCtx);
}

int rmi_free_queue_of_work_items(rmi_work_queue_t* pQueue, rmi_error_context_t* pCtx) {
  int failed = MP_OK;
  while (rmi_work_item_t* w = rmi_queue_pop(pQueue)) {
    rmi_free_work_item_resources(w);
    pthread_mutex_lock(&g_workPoolMutex);
    int rc = mp_free_block(&g_workPool, w);
    pthread_mutex_unlock(&g_workPoolMutex);
    if (rc != MP_OK) failed = rc;
  }
  return failed == MP_OK ? 0 : RMI_INTERNAL(pCtx);
}

void rmi_init_internal_work_item(rmi_work_item_t* pItem, void* pSession, void* pTarget,
                                 uint32_t requestKind) {
  pItem->eyecatcher = RMI_WORK_EYECATCHER;
  pItem->session = pSession;
  pItem->target_object = pTarget;
  pItem->request_kind = requestKind;
  pItem->kind = RMI_WI_INTERNAL;
  memset(pItem->target, 0, sizeof pItem->target);
  uint16_t type = RMI_TARGET_NONE;
  if (pTarget != nullptr) {
    uint32_t kind = static_cast<rmi_base_object_t*>(pTarget)->kind;
    if (kind == RMI_KIND_RCP) {
      auto* r = static_cast<rmi_rcp_t*>(pTarget);
      type = RMI_TARGET_RESOURCE;
      uint32_t w8 = r->token & 0xFFFFFF;
      uint32_t w12 = uint32_t(r->rccp->class_id) << 16;
      memcpy(pItem->target + 8, &w8, 4);
      memcpy(pItem->target + 12, &w12, 4);
    } else if (kind == RMI_KIND_RCCP) {
      type = RMI_TARGET_CLASS;
      uint16_t id = static_cast<rmi_rccp_t*>(pTarget)->class_id;
      memcpy(pItem->target + 8, &id, 2);
    } else {
      type = RMI_TARGET_RM;
    }
  }
  memcpy(pItem->target, &type, 2);
}

void rmi_queue_init(rmi_work_queue_t* pQueue) { memset(pQueue, 0, sizeof *pQueue); }

void rmi_queue_push(rmi_work_queue_t* pQueue, rmi_work_item_t* pItem) {
  pItem->older = pQueue->head;
  pItem->newer = nullptr;
  if (pQueue->head != nullptr) pQueue->head->newer = pItem;
  pQueue->head = pItem;
  if (pQueue->tail == nullptr) pQueue->tail = pItem;
  ++pQueue->count;
}

rmi_work_item_t* rmi_queue_pop(rmi_work_queue_t* pQueue) {
  rmi_work_item_t* w = pQueue->tail;
  if (w == nullptr) return nullptr;
  pQueue->tail = w->newer;
  if (pQueue->tail != nullptr) pQueue->tail->older = nullptr;
  else pQueue->head = nullptr;
  if (pQueue->cursor == w) pQueue->cursor = nullptr;
  w->older = w->newer = nullptr;
  --pQueue->count;
  return w;
}

void rmi_queue_append(rmi_work_queue_t* pA, rmi_work_queue_t* pB) {
  if (pB->tail == nullptr) return;
  if (pA->head == nullptr) {
    pA->tail = pB->tail;
  } else {
    pA->head->newer = pB->tail;
    pB->tail->older = pA->head;
  }
  pA->head = pB->head;
  pA->count += pB->count;
  rmi_queue_init(pB);
}

int rmi_alloc_arg_buffer(rmi_arg_buffer_t* pBuf, int kind, uint32_t count, rmi_error_context_t* pCtx) {
  size_t element = rmi_arg_element_size(kind);
  if (element == 0) {
    RMI_TRACE_UNEXPECTED(kind);
    return RMI_INTERNAL(pCtx);
  }
  size_t size = element * count;
  if (size > UINT32_MAX) return RMI_INTERNAL(pCtx);
  bool inUse = (pBuf->flags & RMI_ARGF_IN_USE) != 0;
  bool keep = inUse && pBuf->size >= size &&
              (pBuf->flags & (RMI_ARGF_REUSABLE | RMI_ARGF_OWNED)) == (RMI_ARGF_REUSABLE | RMI_ARGF_OWNED);
  if (inUse && !keep) {
    // The old buffer is released only once the new one exists.
    void* fresh = calloc(1, size > 0 ? size : 1);
    if (fresh == nullptr) {
      RMI_TRACE_NOMEM(size);
      return RMI_ERR(pCtx, RM_E_NOMEM);
    }
    rmi_free_arg_buffer(pBuf);
    pBuf->ptr = fresh;
    pBuf->size = uint32_t(size);
  } else if (!inUse) {
    void* fresh = calloc(1, size > 0 ? size : 1);
    if (fresh == nullptr) {
      RMI_TRACE_NOMEM(size);
      return RMI_ERR(pCtx, RM_E_NOMEM);
    }
    pBuf->ptr = fresh;
    pBuf->size = uint32_t(size);
  } else {
    memset(pBuf->ptr, 0, pBuf->size);
  }
  pBuf->flags = RMI_ARGF_IN_USE | RMI_ARGF_REUSABLE | RMI_ARGF_OWNED;
  pBuf->kind = uint8_t(kind);
  return 0;
}

void rmi_store_arg_buffer(rmi_arg_buffer_t* pBuf, int kind, void* ptr, intptr_t, int storeFlags) {
  rmi_free_arg_buffer(pBuf);
  pBuf->kind = uint8_t(kind);
  pBuf->ptr = ptr;
  pBuf->flags = uint8_t(RMI_ARGF_IN_USE | (storeFlags & (RMI_ARGF_REUSABLE | RMI_ARGF_OWNED)));
}

void rmi_free_arg_buffer(rmi_arg_buffer_t* pBuf) {
  if ((pBuf->flags & (RMI_ARGF_IN_USE | RMI_ARGF_OWNED)) == (RMI_ARGF_IN_USE | RMI_ARGF_OWNED))
    releaseByKind(pBuf);
  memset(pBuf, 0, sizeof *pBuf);
}

int rmi_init_next_work_task(rmi_work_item_t* pItem, int* pDone, rmi_error_context_t* pCtx) {
  *pDone = 1;
  if (pItem->kind != RMI_WI_COMMAND_GROUP ||
      (pItem->flags & (RMI_WI_BATCH | RMI_WI_REDIRECTED | RMI_WI_NO_ANSWER)) != 0)
    return 0;
  const unsigned char* g = static_cast<const unsigned char*>(pItem->u.msg.packet);
  uint32_t index = ++pItem->u.msg.command_index;
  pItem->registrations = 0;
  uint32_t commands = 0;
  memcpy(&commands, g + 20, 4);
  if (index >= commands) return 0;
  unsigned char* c = rmi_group_field(g, 56 + 8 * index);
  uint16_t kind = 0, targetType = 0;
  memcpy(&kind, c + 6, 2);
  memcpy(&targetType, pItem->target, 2);
  pItem->u.msg.command = c;
  pItem->request_kind = kind;
  if (targetType > RMI_TARGET_RESOURCE || kind >= RMI_REQUEST_KINDS ||
      (rmi_request_rule_row(targetType)[kind] & RMI_RULE_ALLOWED) == 0)
    return RMI_INTERNAL(pCtx);
  *pDone = 0;
  return 0;
}
