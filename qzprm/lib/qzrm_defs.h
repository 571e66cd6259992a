// Common definitions of reliable messaging: export marker and the
// process-wide error number.
#pragma once

#include <stdint.h>

#define QZ_PRM_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Reason of the last failure: an errno below 1000 or a PRM_E* number.
// Never cleared by a successful call.
QZ_PRM_EXPORT extern int32_t PrmErrno;

#ifdef __cplusplus
}
#endif
