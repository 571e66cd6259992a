// Typed keys: generation, marshalling and release.
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include <atomic>

#include "byte_order.h"
#include "qz_sec.h"

namespace {

std::atomic<unsigned> g_seedCalls{0};
// Three 32-bit words: type, version and length.
constexpr size_t kHead = 12;

bool fillRandom(unsigned char* p, size_t n) {
  // getrandom may deliver fewer bytes than asked, so the loop continues after what has arrived. No
  // progress or an error ends it with false.
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The stand-in's schedule: the key bytes followed by their complement.
void* makeSchedule(const unsigned char* value, int32_t length) {
  if (length <= 0) return nullptr;
  // Twice the key length: a byte 0x0f at i has its complement 0xf0 at length + i.
  auto* s = static_cast<unsigned char*>(malloc(2 * static_cast<size_t>(length)));
  if (s == nullptr) return nullptr;
  for (int32_t i = 0; i < length; ++i) {
    s[i] = value[i];
    s[length + i] = static_cast<unsigned char>(~value[i]);
  }
  return s;
}

}  // namespace

extern "C" {

// The zero for other codes, the RSA types among them, is what sec_generate_sym_key2 turns into
// SEC_E_BADKEYTYPE.
int32_t sec_sym_key_length(uint32_t type) {
  switch (type) {
    case SEC_C_KEYTYPE_DES_CBC:
    case SEC_C_KEYTYPE_DES_MD5:
      return 8;
    case SEC_C_KEYTYPE_3DES_MD5:
      return 24;
    case SEC_C_KEYTYPE_AES256_MD5:
      return 32;
    case SEC_C_KEYTYPE_AES128_MD5:
      return 16;
    default:
      return 0;
  }
}

int sec_generate_sym_key2(uint32_t type, sec_key_t pKey) {
  if (pKey == nullptr) return SEC_E_BADARG;
  int32_t len = sec_sym_key_length(type);
  if (len == 0) return SEC_E_BADKEYTYPE;
  auto* v = static_cast<unsigned char*>(malloc(static_cast<size_t>(len)));
  if (v == nullptr) return SEC_E_NOMEM;
  if (!fillRandom(v, static_cast<size_t>(len))) {
    free(v);
    return SEC_E_NOMEM;
  }
  // The schedule is a separate allocation, so a failure here must free the key bytes. The output
  // is written only once both exist.
  void* sched = makeSchedule(v, len);
  if (sched == nullptr) {
    free(v);
    return SEC_E_NOMEM;
  }
  *pKey = sec_key_desc{type, 1, len, v, sched};
  return SEC_S_OK;
}

int sec_marshal_typed_key(const sec_key_desc* pKey, sec_buffer_t pOut) {
  // The upper limit keeps header plus key within the signed 32-bit length of the buffer. A null
  // value is accepted only with length 0.
  if (pKey == nullptr || pOut == nullptr || pKey->length < 0 ||
      (pKey->length > 0 && pKey->value == nullptr) || pKey->length > INT32_MAX - static_cast<int32_t>(kHead))
    return SEC_E_BADARG;
  // A 32-byte key marshals to 44 bytes.
  size_t total = kHead + static_cast<size_t>(pKey->length);
  auto* b = static_cast<unsigned char*>(malloc(total));
  if (b == nullptr) return SEC_E_NOMEM;
  plat::storeBe32(b, pKey->type);
  plat::storeBe32(b + 4, static_cast<uint32_t>(pKey->version));
  plat::storeBe32(b + 8, static_cast<uint32_t>(pKey->length));
  if (pKey->length > 0) memcpy(b + kHead, pKey->value, static_cast<size_t>(pKey->length));
  pOut->length = static_cast<int32_t>(total);
  pOut->value = b;
  return SEC_S_OK;
}

int sec_unmarshal_typed_key(const sec_buffer_desc* pIn, sec_key_t pKey) {
  if (pIn == nullptr || pKey == nullptr || pIn->length < 0 || (pIn->length > 0 && pIn->value == nullptr))
    return SEC_E_BADARG;
  *pKey = sec_key_desc{};
  // The output was cleared just before, so this and later failures leave an empty key. Its former
  // contents are not freed; the caller releases an old key first. This check also keeps the
  // subtraction below from wrapping.
  if (static_cast<size_t>(pIn->length) < kHead) return SEC_E_BADFORM;
  const unsigned char* p = pIn->value;
  uint32_t len = plat::loadBe32(p + 8);
  // A negative length reads as a value above INT32_MAX. Otherwise the rest must match exactly:
  // with a length word of 16 only a 28-byte form passes, not 27 or 29.
  if (len > INT32_MAX || static_cast<size_t>(pIn->length) - kHead != len) return SEC_E_BADFORM;
  sec_key_desc k{plat::loadBe32(p), static_cast<int32_t>(plat::loadBe32(p + 4)), static_cast<int32_t>(len),
                 nullptr, nullptr};
  // A key of length 0 is valid and keeps a null value and schedule.
  if (len > 0) {
    k.value = static_cast<unsigned char*>(malloc(len));
    if (k.value == nullptr) return SEC_E_NOMEM;
    memcpy(k.value, p + kHead, len);
    k.schedule = makeSchedule(k.value, k.length);
    if (k.schedule == nullptr) {
      free(k.value);
      return SEC_E_NOMEM;
    }
  }
  *pKey = k;
  return SEC_S_OK;
}

// Frees both allocations and clears the descriptor, so releasing the same one again does nothing.
// The descriptor itself stays the caller's.
void sec_release_typed_key(sec_key_t pKey) {
  if (pKey == nullptr) return;
  free(pKey->value);
  free(pKey->schedule);
  *pKey = sec_key_desc{};
}

void sec_release_buffer(sec_buffer_t pBuf) {
  if (pBuf == nullptr) return;
  // Resetting the pointer afterwards makes a repeated release harmless.
  free(pBuf->value);
  pBuf->value = nullptr;
  pBuf->length = 0;
}

int sec_doz_seed_prng(void) {
  ++g_seedCalls;
  return 0;
}

unsigned sec_test_seed_calls(void) { return g_seedCalls.load(); }

}  // extern "C"
