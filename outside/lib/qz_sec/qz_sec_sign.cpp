// Signatures: HMAC-SHA-256 keyed with the key's value over the message (or
// the concatenated buffers), cut to the length asked for.
#include <stdlib.h>
#include <string.h>

#include "FyraHmac.h"
#include "FyraObject.h"
#include "qz_sec.h"

namespace {

constexpr int32_t kMacLength = 32;

bool usableKey(const sec_key_desc* key) {
  return key != nullptr && key->length > 0 && key->value != nullptr;
}

bool usableBuffer(const sec_buffer_desc& b) { return b.length >= 0 && (b.length == 0 || b.value != nullptr); }

// The MAC over the buffers in order; false when the library fails.
bool mac(const sec_key_desc* key, int count, const sec_buffer_desc* bufs, unsigned char out[kMacLength]) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += static_cast<size_t>(bufs[i].length);
  // The library takes 32-bit lengths, so a larger total is refused before the casts below could
  // cut it.
  if (total > INT32_MAX) return false;
  // Asks for at least one byte, because malloc(0) may return null and would look like a failure.
  auto* all = static_cast<unsigned char*>(malloc(total > 0 ? total : 1));
  if (all == nullptr) return false;
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    if (bufs[i].length > 0) memcpy(all + at, bufs[i].value, static_cast<size_t>(bufs[i].length));
    at += static_cast<size_t>(bufs[i].length);
  }
  Fyra_obj h = 0;
  bool ok = Fyra_hmacInit(&h, 0, Fyra_DIGEST_SHA256, key->value, key->length) == kMacLength;
  if (ok) {
    // A zero-length call without output gives the block size. Calls without output take whole
    // blocks only, and the last call takes the rest: with a 64-byte block, 200 bytes go in as 192
    // and then 8.
    const int32_t block = Fyra_hmac(h, all, 0, nullptr);
    const int32_t n = static_cast<int32_t>(total);
    const int32_t whole = block > 0 ? n / block * block : 0;
    if (whole > 0 && Fyra_hmac(h, all, whole, nullptr) != block) ok = false;
    if (ok && Fyra_hmac(h, all + whole, n - whole, out) != kMacLength) ok = false;
  }
  Fyra_dispose(&h);
  free(all);
  return ok;
}

// sigLen holds the room in sig on entry and the bytes written on success: 8 gives the first 8
// bytes of the MAC, 124 gives all 32. On failure neither sig nor sigLen is changed.
int sign(const sec_key_desc* key, int count, const sec_buffer_desc* bufs, unsigned char* sig, int32_t* sigLen) {
  if (!usableKey(key) || count < 0 || (count > 0 && bufs == nullptr) || sig == nullptr || sigLen == nullptr ||
      *sigLen < 8)
    return SEC_E_BADARG;
  for (int i = 0; i < count; ++i)
    if (!usableBuffer(bufs[i])) return SEC_E_BADARG;
  unsigned char m[kMacLength];
  // Also returned when the buffers together exceed INT32_MAX bytes or the library fails.
  if (!mac(key, count, bufs, m)) return SEC_E_NOMEM;
  const int32_t n = *sigLen < kMacLength ? *sigLen : kMacLength;
  memcpy(sig, m, static_cast<size_t>(n));
  *sigLen = n;
  return SEC_S_OK;
}

// Compares only as many bytes as the signature has, so it accepts what sign produced at any length
// from 8 to 32.
int verify(const sec_key_desc* key, int count, const sec_buffer_desc* bufs, const sec_buffer_desc* sig) {
  if (!usableKey(key) || count < 0 || (count > 0 && bufs == nullptr) || sig == nullptr || sig->value == nullptr)
    return SEC_E_BADARG;
  for (int i = 0; i < count; ++i)
    if (!usableBuffer(bufs[i])) return SEC_E_BADARG;
  // Must precede the comparison, which reads sig->length bytes of the 32-byte m. A wrong length
  // counts as a bad signature, not as a bad argument.
  if (sig->length < 8 || sig->length > kMacLength) return SEC_E_SIGNATURE;
  unsigned char m[kMacLength];
  if (!mac(key, count, bufs, m)) return SEC_E_NOMEM;
  unsigned char diff = 0;
  // Collects the differences without stopping early, so timing does not show how many leading
  // bytes matched.
  for (int32_t i = 0; i < sig->length; ++i) diff |= static_cast<unsigned char>(m[i] ^ sig->value[i]);
  return diff == 0 ? SEC_S_OK : SEC_E_SIGNATURE;
}

}  // namespace

extern "C" {

// A single message is signed as a vector of one, so it verifies against the same bytes split over
// several buffers.
int sec_sign_message2(const sec_key_desc* key, const sec_buffer_desc* msg, unsigned char* sig, int32_t* sigLen) {
  if (msg == nullptr) return SEC_E_BADARG;
  return sign(key, 1, msg, sig, sigLen);
}

int sec_verify_message(const sec_key_desc* key, const sec_buffer_desc* msg, const sec_buffer_desc* sig) {
  if (msg == nullptr) return SEC_E_BADARG;
  return verify(key, 1, msg, sig);
}

// A count of 0 is accepted, even with null bufs, and signs the empty message.
int sec_sign_message2_v(const sec_key_desc* key, int count, const sec_buffer_desc* bufs, unsigned char* sig,
                        int32_t* sigLen) {
  return sign(key, count, bufs, sig, sigLen);
}

int sec_verify_message_v(const sec_key_desc* key, int count, const sec_buffer_desc* bufs,
                         const sec_buffer_desc* sig) {
  return verify(key, count, bufs, sig);
}

}  // extern "C"
