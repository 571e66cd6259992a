#include "util/qel_memory.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "util/qel_catalog.h"

// Stream of the memory-problem report, held until the process ends.
FILE* my_trace = nullptr;

namespace qel {
const char* g_memoryProblemLogPath = kMemoryProblemLogPath;

void* mallocOrDie(size_t size) {
  void* p = qel_malloc(size);
  if (p == nullptr && size != 0) memory_problem(QEL_MP_NO_MEMORY);
  return p;
}

void* reallocOrDie(void* block, size_t size) {
  void* p = realloc(block, size);
  if (p == nullptr && size != 0) memory_problem(QEL_MP_NO_MEMORY);
  return p;
}

char* strdupOrDie(const char* text) {
  char* p = strdup(text);
  if (p == nullptr) memory_problem(QEL_MP_NO_MEMORY);
  return p;
}
}  // namespace qel

extern "C" {

void* qel_malloc(size_t size) {
  void* p = malloc(size);
  // GCC folds malloc + memset into calloc, whose glibc path clears pages
  // malloc's fast path hands out recycled: the opaque pointer keeps the two.
  asm volatile("" : "+r"(p) : : "memory");
  if (p != nullptr && size != 0) memset(p, 0, size);
  return p;
}

void qel_free(void* block) { free(block); }
void* qel_realloc(void* block, size_t size) { return realloc(block, size); }
void* qel_memset(void* dest, int byte, size_t count) { return memset(dest, byte, count); }
void* qel_memcpy(void* dest, const void* src, size_t count) { return memcpy(dest, src, count); }
void* qel_memmove(void* dest, const void* src, size_t count) { return memmove(dest, src, count); }

void memory_problem(int32_t reason) {
  struct Report {
    int32_t msgId;
    const char* text;
  };
  static const Report kReports[] = {
      {1001, "Could not get memory\n"},
      {1002, "Invalid parameter\n"},
      {1008, "Pool : free list entry out of bound\n"},
      {1009, "Pool : free list entry broken\n"},
      {1010, "Pool : entry not found in free list\n"},
      {1011, "Pool : free list entry disrupted\n"},
  };
  // No caller passes another reason; treat one as an invalid parameter.
  const Report& r = (reason >= 1 && reason <= 6) ? kReports[reason - 1] : kReports[1];

  // Append without following a symbolic link planted at the log's name.
  my_trace = nullptr;
  int fd = open(qel::g_memoryProblemLogPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                0644);
  if (fd >= 0) {
    my_trace = fdopen(fd, "a");
    if (my_trace == nullptr) close(fd);
  }
  if (my_trace == nullptr) my_trace = stderr;

  // The catalog text is written as text: it is never a format.
  fputs(qel_catgets(qel_catalog, 1, r.msgId, r.text), my_trace);
  if (my_trace != stderr) {
    fclose(my_trace);
  } else {
    fflush(stderr);
  }
  abort();
}

}  // extern "C"
