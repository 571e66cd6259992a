// Work items, their queues and argument buffers. A work item is a block of
// the work item pool, zeroed when taken; its size is the native size of the
// record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rmi_error.h"
#include "rmi_pkt.h"

#define RMI_WORK_EYECATCHER 0x776f726bu  // "work"

// Flags of a work item.
enum {
  RMI_WI_EXCLUSIVE = 0x1,
  RMI_WI_NO_INTERLEAVE = 0x2,
  RMI_WI_STOP_ON_FAILURE = 0x4,
  RMI_WI_GROUP_FAILED = 0x8,
  RMI_WI_ANSWER_ON_SESSION = 0x10,
  RMI_WI_NO_ANSWER = 0x20,
  RMI_WI_ANSWER_EXPECTED = 0x40,
  RMI_WI_REDIRECTED = 0x80,
  RMI_WI_BATCH = 0x100
};

// Origins of a work item.
enum { RMI_WI_INTERNAL = 1, RMI_WI_NOTIFICATION = 2, RMI_WI_COMMAND_GROUP = 3 };

// Argument buffer kinds.
enum {
  RMI_ARG_ASYNC_ERROR = 1,
  RMI_ARG_ERROR = 4,
  RMI_ARG_BIND_RCCP = 5,
  RMI_ARG_BIND_RCP = 6,
  RMI_ARG_UNBIND_TOKENS = 7,
  RMI_ARG_ATTR_IDS = 8,
  RMI_ARG_MONITORING = 9,
  RMI_ARG_CLASS_IDS = 10,
  RMI_ARG_RSRC_TOKENS = 11,
  RMI_ARG_BATCH_DEFINE = 12,
  RMI_ARG_BATCH_UNDEFINE = 13,
  RMI_ARG_BATCH_SET_ATTRS = 14
};
// Argument buffer flags.
enum { RMI_ARGF_IN_USE = 0x1, RMI_ARGF_REUSABLE = 0x2, RMI_ARGF_OWNED = 0x4 };

// Native sizes: the element records hold pointers.
size_t rmi_arg_element_size(int kind);

typedef struct rmi_arg_buffer {
  uint8_t kind;
  uint8_t flags;
  uint32_t size;  // bytes
  void* ptr;      // kind 1: the level
  intptr_t word4; // kind 1: the error code
  void* word5;    // kind 1: the error object
} rmi_arg_buffer_t;


struct rmi_work_item;

typedef struct rmi_work_queue {
  struct rmi_work_item* head;  // newest
  struct rmi_work_item* tail;  // oldest
  struct rmi_work_item* cursor;
  uint32_t count;
} rmi_work_queue_t;

// Room for the largest response object.
enum { RMI_RESPONSE_AREA_WORDS = 16 };

typedef struct rmi_work_item {
  uint32_t eyecatcher;
  uint16_t completion;  // bit 0 the method returned, bit 1 the response is complete
  uint16_t flags;
  uint32_t sequence;
  uint32_t request_kind;
  uint32_t registrations;
  void* session;
  unsigned char target[16];
  void* target_object;
  struct rmi_work_item* waiting_link;
  struct rmi_work_item* older;
  struct rmi_work_item* newer;
  uint32_t security_length;
  void* security;
  uint32_t response_kind;
  void* response_area[RMI_RESPONSE_AREA_WORDS];
  rmi_pkt_buffers_t packet;
  uint32_t outstanding_batch;
  rmi_arg_buffer_t arg_a;
  rmi_arg_buffer_t arg_b;  // internal asynchronous error: the error
  uint32_t kind;           // RMI_WI_*
  union {
    struct {
      void* message;
      void* packet;
      void* command;
      uint32_t command_index;
    } msg;                 // notifications and command groups
    rmi_arg_buffer_t arg_c;  // internal items
  } u;
  rm_sec_buffer_t client_security;  // handed out by GetClientSecurityInfo
  uint32_t match_set_index;         // start and stop of match-set monitoring
} rmi_work_item_t;

// Blocks per chunk of the work item pool.
enum { RMI_WORK_POOL_CHUNK = 64 };

void rmi_init_work_pool(void);
void rmi_destroy_work_pool(void);
void rmi_purge_work_pool(void);
int rmi_alloc_work_item(rmi_work_item_t** ppItem, rmi_error_context_t* pCtx);
int rmi_alloc_queue_of_work_items(rmi_work_queue_t* pQueue, uint32_t count, rmi_error_context_t* pCtx);
int rmi_free_work_item(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_free_queue_of_work_items(rmi_work_queue_t* pQueue, rmi_error_context_t* pCtx);
void rmi_free_work_item_resources(rmi_work_item_t* pItem);
void rmi_init_internal_work_item(rmi_work_item_t* pItem, void* pSession, void* pTarget,
                                 uint32_t requestKind);
// Moves a command group item on to its next command (*pDone 0), or leaves
// *pDone 1 when it has none or the next one is not allowed for its target.
int rmi_init_next_work_task(rmi_work_item_t* pItem, int* pDone, rmi_error_context_t* pCtx);
// The pool's statistics (for tests and traces).
int rmi_work_pool_stat(mp_stats_t* pStats);

// Queues: items are added at the head and taken from the tail.
void rmi_queue_init(rmi_work_queue_t* pQueue);
void rmi_queue_push(rmi_work_queue_t* pQueue, rmi_work_item_t* pItem);
rmi_work_item_t* rmi_queue_pop(rmi_work_queue_t* pQueue);
// Puts all of b's items after all of a's; b is left empty.
void rmi_queue_append(rmi_work_queue_t* pA, rmi_work_queue_t* pB);

int rmi_alloc_arg_buffer(rmi_arg_buffer_t* pBuf, int kind, uint32_t count, rmi_error_context_t* pCtx);
void rmi_store_arg_buffer(rmi_arg_buffer_t* pBuf, int kind, void* ptr, intptr_t ignored, int storeFlags);
void rmi_free_arg_buffer(rmi_arg_buffer_t* pBuf);
