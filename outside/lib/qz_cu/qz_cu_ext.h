// Further calls of the cluster utilities stand-in: the argument-list and
// array forms of the error calls, cluster identity, the node id, the UTF-8
// mode of the process and resource identifiers with their 20-byte handles.
//
// Outside a cluster the identity is the "IW" domain: cluster id and name
// "IW", node number 0.
#pragma once

#include <time.h>

#include "qz_cu.h"
#include "qz_cu_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Like cu_set_error_1 with an argument list.
QZ_CU_EXPORT int cu_vset_error_1(int32_t error_id, const char* qvdr_id, const char* msg_cat,
                                 int32_t msg_set, int32_t msg_num, const char* msg_default,
                                 va_list pArg);
// Makes a copy of pError the calling thread's current error: 0, or
// CU_EINVAL_ARG / CU_ENOMEM with the current error unchanged.
QZ_CU_EXPORT int cu_pset_error_1(const cu_error_t* pError);
// Clears the calling thread's error.
QZ_CU_EXPORT void cu_set_no_error_1(void);
// A new error object from an array of argument values (deep copies).
// Returns the error id, or -1 when the object cannot be made.
QZ_CU_EXPORT int cu_apkg_error_1(cu_error_t** ppError, int32_t error_id, const char* qvdr_id,
                                 const char* msg_cat, int32_t msg_set, int32_t msg_num,
                                 const char* msg_default, uint32_t arg_cnt, const cu_arg_t* pArgs);

typedef struct cu_cluster_info {
  char cu_cluster_ID[64];
  char cu_cluster_name[64];
  uint32_t cu_node_number;
} cu_cluster_info_t;

// Fills the record; on failure the error is recorded for the thread.
QZ_CU_EXPORT int cu_get_cluster_info_1(cu_cluster_info_t* pInfo);
// The 64-bit id of this node: QZ_CU_NODE_ID (hex) when set, else the first
// 16 hex digits of /etc/machine-id, else a fixed value.
QZ_CU_EXPORT int cu_get_node_id_1(uint64_t* pNodeId);
// Forgets a cached constant; the stand-in caches none but counts the calls.
QZ_CU_EXPORT int cu_flush_cached_constant_1(const char* pName);

// The process treats text as UTF-8 once cu_assume_utf8_1 (qz_cu_api.h) was called.
QZ_CU_EXPORT int cu_utf8_is_assumed_1(void);
QZ_CU_EXPORT void cu_do_not_modify_utf8_1(void);
QZ_CU_EXPORT void cu_prepare_locale_1(void);

// A resource id is four words: the node id (two words) and a 64-bit serial
// taken from CLOCK_REALTIME in microseconds when the generator starts, one
// higher per id.
typedef struct qz_resource_id {
  uint32_t qz_id[4];
} qz_resource_id_t;

// A resource handle travels as 20 bytes: a header (class id in bits 0-15,
// the 16-bit value in bits 16-31) and the resource id, whose first word
// carries the kind in its top four bits.
typedef struct qz_resource_handle {
  uint32_t qz_header;
  qz_resource_id_t qz_id;
} qz_resource_handle_t;

QZ_CU_EXPORT int cu_gen_rsrc_ids_init_1(void);
// Fills count ids. The icid form puts a hash of the cluster id in the
// first word in place of the node id's high word.
QZ_CU_EXPORT int cu_gen_rsrc_ids_1(qz_resource_id_t* pIds, uint32_t count);
QZ_CU_EXPORT int cu_gen_rsrc_ids_with_icid_1(qz_resource_id_t* pIds, uint32_t count);
// Kind 0 to 15; CU_EINVAL_ARG otherwise.
QZ_CU_EXPORT int cu_gen_resource_handle_ext_1(qz_resource_handle_t* pHandle, uint32_t w0, uint32_t w1,
                                              uint32_t w2, uint32_t w3, uint16_t class_id,
                                              uint16_t value, uint32_t kind);

// Hooks for tests: a cluster identity in place of "IW" (null restores it),
// a result the next cu_get_cluster_info_1 fails with (0: none), the UTF-8
// mode, and the number of cu_flush_cached_constant_1 calls.
QZ_CU_EXPORT void cu_test_set_cluster_info(const cu_cluster_info_t* pInfo);
QZ_CU_EXPORT void cu_test_fail_cluster_info(int result);
QZ_CU_EXPORT void cu_test_set_utf8_assumed(int assumed);
QZ_CU_EXPORT unsigned cu_test_flush_calls(void);

// The installed cluster software level.
typedef struct cu_vrmf {
  uint16_t version;
  uint16_t release;
  uint16_t modlevel;
  uint16_t fixlevel;
} cu_vrmf_t;
// which 0: the level this node runs (QZ_CU_VRMF "v.r.m.f" when set, else
// 2.3.0.10); other values: null.
QZ_CU_EXPORT const cu_vrmf_t* cu_get_version_1(int which);
// The time of day, seconds and nanoseconds of the system clock.
QZ_CU_EXPORT int cu_get_current_time_1(struct timespec* pNow);
// Tests: replaces the level that cu_get_version_1 reports; null restores it.
QZ_CU_EXPORT void cu_test_set_version(const cu_vrmf_t* pLevel);

// A cycle counter and its conversion into seconds and nanoseconds. The
// stand-in counts CLOCK_MONOTONIC nanoseconds, so its speed is 1000000000
// counts a second.
typedef struct cu_timeinfo {
  uint64_t cu_procspeed;  // counts a second
} cu_timeinfo_t;
// The counter's speed: 0, or CU_EINVAL_ARG for null.
QZ_CU_EXPORT int cu_get_procspeed_1(cu_timeinfo_t* pInfo);
// The counter now (monotonic).
QZ_CU_EXPORT void cu_get_ctr_1(uint64_t* pCtr);
// A count as seconds and nanoseconds at the speed in pInfo: 0, or
// CU_EINVAL_ARG for null pointers or a speed of 0.
QZ_CU_EXPORT int cu_cvt_time_1(uint64_t ctr, const cu_timeinfo_t* pInfo, struct timespec* pTime);
// Tests: the speed cu_get_procspeed_1 reports (0 restores the counter's
// own), and the number of cu_get_procspeed_1 calls.
QZ_CU_EXPORT void cu_test_set_procspeed(uint64_t speed);
QZ_CU_EXPORT unsigned cu_test_procspeed_calls(void);

#ifdef __cplusplus
}
#endif
