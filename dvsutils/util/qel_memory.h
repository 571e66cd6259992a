// Memory wrappers of libengcodec and its single fatal-error path.
//
// qel_malloc returns zero-filled blocks; every other wrapper is the platform's
// call unchanged. qel_free releases blocks from any of them. memory_problem
// appends one catalog message to the recovery daemon's log and aborts; callers
// rely on it never returning.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "util/qel_export.h"

QEL_C_BEGIN

// A new block of size bytes, all zero; null when the platform has no memory.
QEL_EXPORT void* qel_malloc(size_t size);
// Releases a block (null is ignored).
QEL_EXPORT void qel_free(void* block);
// The platform's reallocation.
QEL_EXPORT void* qel_realloc(void* block, size_t size);
QEL_EXPORT void* qel_memset(void* dest, int byte, size_t count);
QEL_EXPORT void* qel_memcpy(void* dest, const void* src, size_t count);
QEL_EXPORT void* qel_memmove(void* dest, const void* src, size_t count);

// Reasons of memory_problem.
enum {
  QEL_MP_NO_MEMORY = 1,        // an allocation failed
  QEL_MP_INVALID_PARAMETER = 2,
  QEL_MP_POOL_OUT_OF_BOUND = 3,
  QEL_MP_POOL_BROKEN = 4,
  QEL_MP_POOL_NOT_FOUND = 5,
  QEL_MP_POOL_DISRUPTED = 6
};

// Writes the report for reason (1 to 6) and ends the process abnormally.
[[noreturn]] QEL_EXPORT void memory_problem(int32_t reason);

QEL_C_END

#ifdef __cplusplus
namespace qel {
// Log file of the memory-problem report; tests point it elsewhere.
extern const char* g_memoryProblemLogPath;
// The default path of that log.
inline constexpr const char* kMemoryProblemLogPath = "/var/qz/Vantor.ZovazodiRU.log";

// Allocation that never returns null: ends the process with reason 1 instead.
void* mallocOrDie(size_t size);
void* reallocOrDie(void* block, size_t size);
char* strdupOrDie(const char* text);
// Readies a block that is about to be written whole (a buffer's new room):
// every page of it made in one call, since a page taken one fault at a time
// costs several times more, and with fHugePages huge pages for the 2 MiB
// spans inside it. Huge pages only for a block that is never reallocated:
// the advice splits its mapping, which then cannot be moved without a copy.
// Nothing for a block under 64 KiB or where the kernel lacks the advice;
// the contents and errno are unchanged.
void prepareToWrite(void* block, size_t size, bool fHugePages);
}  // namespace qel
#endif
