// Control point objects: one for the RM, one per served class and one per
// bound resource. Each starts with the common part; its kind word is checked
// before use and cleared when the object is destroyed. The RM and the
// classes keep copies of the RM's method tables.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "rmi_cdb.h"
#include "rmi_error.h"

#define RMI_KIND_RMCP 0x726d6370u  // "rmcp"
#define RMI_KIND_RCCP 0x72636370u  // "rccp"
#define RMI_KIND_RCP 0x72637020u   // "rcp "

enum { RMI_REQUEST_KINDS = 44 };
// Bits of a request rule.
enum { RMI_RULE_ALLOWED = 0x1, RMI_RULE_NO_INTERLEAVE = 0x2 };
// Target object types of the rules and of a packet target.
enum { RMI_TARGET_NONE = 0, RMI_TARGET_RM = 1, RMI_TARGET_CLASS = 2, RMI_TARGET_RESOURCE = 3 };

// The rules of one target object type, indexed by request kind.
const uint8_t* rmi_request_rule_row(int targetType);

// Request kinds that a flag word can mark as not interleaved.
enum {
  RMI_REQ_ASYNC_ERROR = 1,
  RMI_REQ_CONNECTION_CHANGED = 2,
  RMI_REQ_MESSAGE_RECEIVED = 5,
  RMI_REQ_SEND_MESSAGE_ERROR = 6,
  RMI_REQ_VALIDATE_HANDLES = 7,
  RMI_REQ_BIND_RCCP = 8,
  RMI_REQ_UNBIND_RCCP = 9,
  RMI_REQ_ENUM_RSRCS = 10,
  RMI_REQ_ENUM_SELECT_RSRCS = 11,
  RMI_REQ_BIND_RCP = 12,
  RMI_REQ_UNBIND_RCP = 13,
  RMI_REQ_DEFINE_RSRC = 14,
  RMI_REQ_UNDEFINE_RSRCS = 15,
  RMI_REQ_REFRESH_CONFIG = 16,
  RMI_REQ_INTEGRITY_CHECK = 17,
  RMI_REQ_INVOKE_ACTION = 18,
  RMI_REQ_GET_ATTRS = 19,
  RMI_REQ_SET_ATTRS = 20,
  RMI_REQ_ONLINE = 21,
  RMI_REQ_OFFLINE = 22,
  RMI_REQ_GET_CONTROL_LOG = 24,
  RMI_REQ_START_MONITOR_ATTRS = 32,
  RMI_REQ_STOP_MONITOR_ATTRS = 33,
  RMI_REQ_START_MONITOR_MATCH_SET = 35,
  RMI_REQ_STOP_MONITOR_MATCH_SET = 36
};

struct rmi_work_item;

typedef struct rmi_dattr_state {
  uint8_t data_type;
  uint8_t var_type;
  uint8_t pending;     // sessions with a pending request
  uint8_t monitoring;  // sessions monitoring it
  void* cell;          // its shared-memory cell
} rmi_dattr_state_t;

typedef struct rmi_pattr_state {
  uint8_t data_type;
  uint8_t zero;
  uint8_t pending;
  uint8_t notifying;  // sessions that enabled change notification
} rmi_pattr_state_t;

typedef struct rmi_base_object {
  uint32_t kind;
  rm_object_handle_t rm_handle;
  void* bound_session;
  uint16_t dattr_count;
  uint16_t pattr_count;
  rmi_dattr_state_t* dattrs;
  rmi_pattr_state_t* pattrs;
  uint8_t bound_sessions;   // one bit a session
  uint8_t pending_sessions; // bind or unbind outstanding
  uint8_t exclusive_running;
  uint32_t running_count;
  struct rmi_work_item* waiting;       // by sequence number, oldest first
  struct rmi_work_item* waiting_last;  // its newest item (null when none waits)
} rmi_base_object_t;

struct rmi_rccp;

typedef struct rmi_rmcp {
  rmi_base_object_t base;
  uint32_t rm_id;
  uint32_t conn_status;
  uint8_t rules[RMI_REQUEST_KINDS];
  rm_RMCP_methods_t methods;
  uint32_t class_count;
  struct rmi_rccp** class_table;
  uint32_t class_table_size;
} rmi_rmcp_t;

typedef struct rmi_match_set {
  uint32_t state;  // 0 free, 1 start requested, 2 stop requested, 3 active
  void* session;
  uint64_t id;
} rmi_match_set_t;

struct rmi_rcp;

typedef struct rmi_rccp {
  rmi_base_object_t base;
  const rsrc_class_t* cdef;
  uint16_t class_id;
  uint8_t rules[RMI_REQUEST_KINDS];
  rm_RCCP_methods_t methods;
  uint8_t rsrc_rules[RMI_REQUEST_KINDS];
  rm_RCP_methods_t rsrc_methods;
  pthread_mutex_t lock;  // guards the resource and match-set tables and the connection count
  uint32_t conn_count;
  uint8_t counted_sessions;  // sessions counted in conn_count
  rmi_match_set_t* match_sets;
  uint32_t match_set_capacity;
  uint32_t match_sets_used;
  uint32_t rsrc_count;
  int32_t next_free;  // lowest token that may be free
  struct rmi_rcp** rsrc_table;
  uint32_t rsrc_capacity;
} rmi_rccp_t;

typedef struct rmi_rcp {
  rmi_base_object_t base;
  uint32_t daemon_value;
  qz_resource_handle_t* handle;
  uint32_t token;
  rmi_rccp_t* rccp;
  rm_RCP_methods_t* methods;
  qz_resource_handle_t handle_copy;  // the daemon's handle, kept past the bind command
} rmi_rcp_t;

// A token travels in 24 bits: a class holds at most this many resources.
#define RMI_TOKEN_LIMIT (uint32_t(1) << 24)
#define RMI_RSRC_TABLE_STEP 128u
// The limit in force; tests lower it.
extern uint32_t rmi_token_limit;

int rmi_create_rmcp(rmi_rmcp_t** ppResult, rm_object_handle_t hRM, const rm_RMCP_methods_t* pMethods,
                    const rmi_cdb_t* pCdb, uint32_t rmId, rmi_error_context_t* pCtx);
void rmi_destroy_rmcp(rmi_rmcp_t* pRmcp);
int rmi_create_rccp(rmi_rccp_t** ppResult, rmi_rmcp_t* pRmcp, const rmi_cdb_t* pCdb, uint32_t classId,
                    rmi_error_context_t* pCtx);
void rmi_destroy_rccp(rmi_rccp_t* pRccp);
int rmi_create_rcp(rmi_rcp_t** ppResult, int lockHeld, rmi_rccp_t* pRccp, rmi_error_context_t* pCtx);
void rmi_destroy_rcp(rmi_rcp_t* pRcp);
rmi_rcp_t* rmi_find_rcp_by_token(int lockHeld, rmi_rccp_t* pRccp, uint32_t token);
// The object a 16-byte packet target names under the RM control point.
void* rmi_find_obj_from_target(rmi_rmcp_t* pRmcp, const unsigned char* pTarget, int* pNotFound);
// Checks the matched pairs and copies both tables (null: the defaults).
int rmi_copy_methods_to_rccp(rmi_rccp_t* pRccp, const rm_RCCP_methods_t* pClass,
                             const rm_RCP_methods_t* pRsrc, rmi_error_context_t* pCtx);
// Reports a change of the connection status to the RM through an internal
// connection-changed work item; a failed allocation leaves the status as it was.
int rmi_update_rmcp_conn_status(rmi_rmcp_t* pRmcp, void* pSession, uint32_t status,
                                rmi_error_context_t* pCtx);
// Counts a daemon session (client id 1) connected to or gone from a class;
// the first connection and the last disconnection reach the RM through an
// internal connection-changed item. *pScheduled (when given) tells whether
// one was queued.
int rmi_update_rccp_conn_status(rmi_rccp_t* pRccp, void* pSession, uint32_t status, int* pScheduled,
                                rmi_error_context_t* pCtx);
void rmi_bind_object_to_session(rmi_base_object_t* pObject, void* pSession, uint8_t sessionBit);
void rmi_unbind_object_from_session(rmi_base_object_t* pObject, void* pSession, uint8_t sessionBit);

// The library's default tables.
extern const rm_RMCP_methods_t rmi_default_RMCP_methods;
extern const rm_RCCP_methods_t rmi_default_RCCP_methods;
extern const rm_RCP_methods_t rmi_default_RCP_methods;
