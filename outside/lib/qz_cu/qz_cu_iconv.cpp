// Code-set converters over iconv, and thread stack sizing.
#include <iconv.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qz_cu.h"

namespace {
// Atomic because the calls that update these two take no lock.
std::atomic<size_t> g_lastStackRequest{0};
std::atomic<unsigned> g_singleThreadedCalls{0};

iconv_t handleOf(cu_iconv_t* p) { return static_cast<iconv_t>(p->cui_private); }
}  // namespace

extern "C" {

int cu_iconv_open_1(const char* pCodeSet, int flags, cu_iconv_t** ppIconv) {
  if (ppIconv == nullptr) return CU_EINVAL_ARG;
  *ppIconv = nullptr;
  if (pCodeSet == nullptr || (flags != 1 && flags != 2)) return CU_EINVAL_ARG;
  // Flag 1 converts from UTF-8 into pCodeSet, flag 2 from pCodeSet into UTF-8; iconv_open takes
  // the target first.
  iconv_t cd = flags == 1 ? iconv_open(pCodeSet, "UTF-8") : iconv_open("UTF-8", pCodeSet);
  if (cd == reinterpret_cast<iconv_t>(-1)) return CU_ICONV_NOCONV;
  auto* p = static_cast<cu_iconv_t*>(calloc(1, sizeof(cu_iconv_t)));
  if (p == nullptr) {
    iconv_close(cd);
    return CU_ENOMEM;
  }
  // One input byte becomes at most four output bytes: UTF-8 needs up to
  // three for a character of a single-byte code set and four for any
  // character; UTF-32 needs four for a one-byte UTF-8 character.
  p->cui_nominal_multiplier = 4;
  p->cui_private = cd;
  *ppIconv = p;
  return CU_OK;
}

// The caller's pointers and counts advance even when the result is not CU_OK. After CU_ICONV_FULL
// it can go on with a new output buffer, after CU_ICONV_PARTIAL with the rest of the cut
// character.
uint32_t cu_iconv_buf_1(cu_iconv_t* pIconv, uint32_t flags, const char** ppIn, size_t* pInLeft,
                        char** ppOut, size_t* pOutLeft) {
  if (pIconv == nullptr || ppIn == nullptr || pInLeft == nullptr || ppOut == nullptr ||
      pOutLeft == nullptr)
    return CU_EINVAL_ARG;
  char* in = const_cast<char*>(*ppIn);
  size_t rc = iconv(handleOf(pIconv), &in, pInLeft, ppOut, pOutLeft);
  // Saved at once, before another call can change errno.
  int err = errno;
  *ppIn = in;
  // Other results count irreversibly converted characters, which still is success.
  if (rc != size_t(-1)) return CU_OK;
  switch (err) {
    case EINVAL: return CU_ICONV_PARTIAL;
    case E2BIG: return CU_ICONV_FULL;
    default: return CU_ICONV_ILLEGAL;
  }
}

uint32_t cu_iconv_str_1(cu_iconv_t* pIconv, uint32_t flags, const char* pIn, size_t inSize,
                        char** ppOut, size_t* pOutSize) {
  if (ppOut == nullptr) return CU_EINVAL_ARG;
  *ppOut = nullptr;
  if (pIconv == nullptr || pIn == nullptr) return CU_EINVAL_ARG;
  // Size 0 means that pIn ends at its null byte.
  if (inSize == 0) inSize = strlen(pIn);
  // Ten input bytes give 44 bytes of room, plus one for the terminator. The 4 spare bytes can hold
  // output not tied to a character, such as a byte order mark.
  size_t cap = inSize * pIconv->cui_nominal_multiplier + 4;
  auto* out = static_cast<char*>(malloc(cap + 1));
  if (out == nullptr) return CU_ENOMEM;
  // Puts the descriptor back into its initial state, since an earlier conversion may have stopped
  // midway.
  iconv(handleOf(pIconv), nullptr, nullptr, nullptr, nullptr);
  const char* in = pIn;
  size_t inLeft = inSize;
  char* o = out;
  size_t outLeft = cap;
  uint32_t rc = cu_iconv_buf_1(pIconv, flags, &in, &inLeft, &o, &outLeft);
  if (rc == CU_OK) {
    // Flush any shift state.
    if (iconv(handleOf(pIconv), nullptr, nullptr, &o, &outLeft) == size_t(-1)) rc = CU_ICONV_FULL;
  }
  // Any failure, a character cut off at the end included, discards the whole output; *ppOut stays
  // null.
  if (rc != CU_OK) {
    free(out);
    return rc;
  }
  *o = '\0';
  // The size leaves out the terminating byte. The buffer comes from malloc and passes to the
  // caller.
  if (pOutSize != nullptr) *pOutSize = size_t(o - out);
  *ppOut = out;
  return CU_OK;
}

void cu_iconv_close_1(cu_iconv_t* pIconv) {
  if (pIconv == nullptr) return;
  iconv_close(handleOf(pIconv));
  free(pIconv);
}

// Only counts the call; conversions are not affected.
void cu_force_iconv_single_threaded_1(void) { ++g_singleThreadedCalls; }

size_t cu_pick_thread_stacksize_1(size_t wanted) {
  g_lastStackRequest = wanted;
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Raises the request to the system minimum, then rounds up to whole pages. With 4096-byte pages
  // and a minimum of 16384, a request of 20000 gives 20480.
  size_t size = wanted < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : wanted;
  return (size + page - 1) / page * page;
}

size_t cu_test_last_stacksize_request(void) { return g_lastStackRequest.load(); }
unsigned cu_test_force_single_threaded_calls(void) { return g_singleThreadedCalls.load(); }

}  // extern "C"
