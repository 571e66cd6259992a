// Cluster utilities stand-in: per-thread error objects, error packaging and
// message rendering, code-set converters and thread stack sizing.
//
// Error objects are owned by whoever receives them and released once with
// cu_rel_error_1. The calling thread's current error is never null: without
// a recorded error it reads as error id 0 with an empty text.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define QZ_CU_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef enum cu_arg_type {
  CU_ARG_INT32 = 1,
  CU_ARG_UINT32,
  CU_ARG_INT64,
  CU_ARG_UINT64,
  CU_ARG_DOUBLE,
  CU_ARG_CHAR,
  CU_ARG_CHAR_STR,
  CU_ARG_PTR
} cu_arg_type_t;

typedef struct cu_arg {
  cu_arg_type_t cu_arg_type;
  union {
    int32_t cu_int32;
    uint32_t cu_uint32;
    int64_t cu_int64;
    uint64_t cu_uint64;
    double cu_double;
    char* cu_str;  // owned by the error object
    const void* cu_ptr;
  } cu_arg_value;
} cu_arg_t;

typedef struct cu_error {
  int32_t cu_error_id;
  char* cu_qvdr_id;
  char* cu_msg_cat;
  int32_t cu_msg_set;
  int32_t cu_msg_num;
  char* cu_msg_default;
  uint32_t cu_arg_cnt;
  cu_arg_t* cu_args;
} cu_error_t;

// Results of the error and converter calls.
enum {
  CU_OK = 0,
  CU_ENOMEM = 12,
  CU_EINVAL_ARG = 16,   // bad argument or a default text the values cannot fill
  CU_ICONV_PARTIAL = 20, // input ends inside a character; the tail is left unconsumed
  CU_ICONV_ILLEGAL = 21, // input holds a byte sequence invalid in its code set
  CU_ICONV_FULL = 22,    // the output has no room for the next character
  CU_ICONV_NOCONV = 23   // no converter between these code sets
};

// A new copy of the calling thread's current error (never null).
QZ_CU_EXPORT int cu_get_error_1(cu_error_t** ppError);
// An independent duplicate of pError, or null (and CU_ENOMEM) on failure.
QZ_CU_EXPORT int cu_dup_error_1(const cu_error_t* pError, cu_error_t** ppDup);
// Releases an error object; null is ignored.
QZ_CU_EXPORT void cu_rel_error_1(cu_error_t* pError);
// A new error object whose values are read by the conversions of msg_default:
// "%n$s" and friends (d i u x X o c s p f e g, with h l ll z j t lengths), or
// plain conversions numbered in order. Indexes 1..N must all appear, each
// with one type.
QZ_CU_EXPORT int cu_pkg_error_1(cu_error_t** ppError, int32_t error_id, const char* qvdr_id,
                                const char* msg_cat, int32_t msg_set, int32_t msg_num,
                                const char* msg_default, ...);
QZ_CU_EXPORT int cu_vpkg_error_1(cu_error_t** ppError, int32_t error_id, const char* qvdr_id,
                                 const char* msg_cat, int32_t msg_set, int32_t msg_num,
                                 const char* msg_default, va_list pArg);
// Makes a packaged error the calling thread's current error; the call
// returns the given error id. cu_reset_error_1 clears it to error id 0.
QZ_CU_EXPORT int cu_set_error_1(int32_t error_id, const char* qvdr_id, const char* msg_cat,
                                int32_t msg_set, int32_t msg_num, const char* msg_default, ...);
QZ_CU_EXPORT void cu_reset_error_1(void);
// The error's message as newly allocated text (free()): the catalog's text
// for its set and number when the catalog opens and that text has the same
// conversions as the default, else the default, with the values put in.
// The message is cut to at most CU_MAX_MESSAGE_BYTES bytes (at a character
// boundary of UTF-8 text).
#define CU_MAX_MESSAGE_BYTES 16384
QZ_CU_EXPORT int cu_get_error_message_1(const cu_error_t* pError, char** ppText);

// Code-set converters. Flag 1: from UTF-8 to the named code set; flag 2:
// from the named code set to UTF-8.
typedef struct cu_iconv {
  uint16_t cui_nominal_multiplier;  // output bytes one input byte can become
  void* cui_private;
} cu_iconv_t;

QZ_CU_EXPORT int cu_iconv_open_1(const char* pCodeSet, int flags, cu_iconv_t** ppIconv);
// Converts as much of the input as fits, advancing *ppIn and *ppOut and
// lowering both counts. 0: all input converted; CU_ICONV_PARTIAL: the input
// ends inside a character, whose bytes are left unconsumed.
QZ_CU_EXPORT uint32_t cu_iconv_buf_1(cu_iconv_t* pIconv, uint32_t flags, const char** ppIn,
                                     size_t* pInLeft, char** ppOut, size_t* pOutLeft);
// Converts a whole string into newly allocated text (free()). An input size
// of 0 means the input is NUL-terminated; pOutSize, when not null, receives
// the converted length.
QZ_CU_EXPORT uint32_t cu_iconv_str_1(cu_iconv_t* pIconv, uint32_t flags, const char* pIn,
                                     size_t inSize, char** ppOut, size_t* pOutSize);
QZ_CU_EXPORT void cu_iconv_close_1(cu_iconv_t* pIconv);
// Called before creating a child process; the converters keep no state
// shared between threads, so this only counts the calls.
QZ_CU_EXPORT void cu_force_iconv_single_threaded_1(void);

// The stack size to use for a thread that wants `wanted` bytes: at least
// PTHREAD_STACK_MIN, a whole number of pages.
QZ_CU_EXPORT size_t cu_pick_thread_stacksize_1(size_t wanted);

// Hooks for tests: the last size asked of cu_pick_thread_stacksize_1, the
// number of cu_force_iconv_single_threaded_1 calls, and the number of error
// objects currently alive.
QZ_CU_EXPORT size_t cu_test_last_stacksize_request(void);
QZ_CU_EXPORT unsigned cu_test_force_single_threaded_calls(void);
QZ_CU_EXPORT long cu_test_live_errors(void);

#ifdef __cplusplus
}
#endif
