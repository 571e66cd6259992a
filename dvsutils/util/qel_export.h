// Linkage and visibility of the functions that libengcodec exports.
#pragma once

#define QEL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define QEL_C_BEGIN extern "C" {
#define QEL_C_END }
#else
#define QEL_C_BEGIN
#define QEL_C_END
#endif
