#include "util/qel_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#if defined(__linux__)
#include <sys/mman.h>
#endif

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

void prepareToWrite(void* block, size_t size, bool fHugePages) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // Below this a call saves too few faults to pay for itself.
  constexpr size_t kLeast = size_t{64} << 10;
  static const uintptr_t kPage = [] {
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<uintptr_t>(n) : uintptr_t{4096};
  }();
  // A kernel without the advice is asked once.
  static std::atomic<bool> s_fUnsupported{false};
  if (block == nullptr || size < kLeast || s_fUnsupported.load(std::memory_order_relaxed)) return;
  const int nErrno = errno;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block), end = begin + size;
#ifdef MADV_HUGEPAGE
  const uintptr_t hugeBegin = (begin + kHuge - 1) & ~(kHuge - 1), hugeEnd = end & ~(kHuge - 1);
  if (fHugePages && hugeBegin < hugeEnd)
    madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
#endif
  // Only whole pages inside the block: the pages it shares with its
  // neighbours are present already or left to their first write.
  const uintptr_t pageBegin = (begin + kPage - 1) & ~(kPage - 1), pageEnd = end & ~(kPage - 1);
  if (pageBegin < pageEnd &&
      madvise(reinterpret_cast<void*>(pageBegin), pageEnd - pageBegin, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
    s_fUnsupported.store(true, std::memory_order_relaxed);
  errno = nErrno;
#else
  (void)block;
  (void)size;
  (void)fHugePages;
#endif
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
