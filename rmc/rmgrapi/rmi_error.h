// Error reporting inside the library. Every internal routine takes an error
// context that says how a failure is reported: not at all, as the calling
// thread's error, packaged for the caller, or packaged and delivered to the
// RM as an asynchronous error.
#pragma once

#include <stdint.h>

#include "rm_api.h"

#define RMI_MSG_CAT "qz_rm.cat"
#define RMI_MSG_SET 1

typedef struct rmi_error_context {
  uint32_t mode;             // RMI_MODE_*; the bit RMI_MODE_QUIET added to 0 keeps a routine quiet
  uint32_t report_specific;  // 1: codes are reported as they are
  uint32_t reserved;
  cu_error_t* packaged;      // mode 2: the error made for the caller
} rmi_error_context_t;

enum {
  RMI_MODE_NONE = 0,
  RMI_MODE_THREAD = 1,
  RMI_MODE_PACKAGE = 2,
  RMI_MODE_ASYNC = 3,
  RMI_MODE_QUIET = 0x1000
};

// The contexts of the entry points and of the library's own threads.
#define RMI_API_CONTEXT {RMI_MODE_THREAD, 1, 0, nullptr}
#define RMI_THREAD_CONTEXT {RMI_MODE_ASYNC, 0, 0, nullptr}

// Where a code comes from.
enum { RMI_SRC_LIBRARY = 0, RMI_SRC_POOL = 1, RMI_SRC_VALUES = 2 };

// Flags of rmi_set_error_condition.
enum { RMI_ERR_INTERNAL_ONLY = 0x1, RMI_ERR_WARNING = 0x2 };

// Message numbers of the codes the library raises (index into
// cu_mesgtbl_qz_rm_set).
int rmi_msg_num_of(int32_t code);

// Reports code (mapped by source kind) through the context with the message
// and its arguments; returns the mapped code, never 0 for a failure.
int rmi_set_error_condition(int sourceKind, rmi_error_context_t* pCtx, int flags, const char* pFile,
                            const char* pVersion, int line, const char* pQvdr, int32_t code,
                            int32_t msgNum, ...);
void rmi_get_api_error_info(int sourceKind, int32_t* pCode, int32_t* pMsgNum);

// Fills the common error table and rmi_ECMDGRP; run once.
void __rmi_init_common_error_table(void);
// The error every command of a group answers when an earlier one failed.
extern cu_error_t rmi_ECMDGRP;

#define RMI_VERSION "1.1"

// Shorthands: a library error with its message, and an internal error.
#define RMI_ERR(ctx, code, ...)                                                                \
  rmi_set_error_condition(RMI_SRC_LIBRARY, (ctx), 0, __FILE__, RMI_VERSION, __LINE__, nullptr, \
                          (code), rmi_msg_num_of(code), ##__VA_ARGS__)
#define RMI_INTERNAL(ctx)                                                                       \
  rmi_set_error_condition(RMI_SRC_LIBRARY, (ctx), RMI_ERR_INTERNAL_ONLY, __FILE__, RMI_VERSION, \
                          __LINE__, nullptr, RM_E_INTERNAL, 28)
#define RMI_POOL_ERR(ctx, result)                                                            \
  rmi_set_error_condition(RMI_SRC_POOL, (ctx), 0, __FILE__, RMI_VERSION, __LINE__, nullptr, \
                          (result), 0)
