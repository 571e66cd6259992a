// HMAC: the pads are absorbed once, when the key is set.
#include "FyraHmac.h"

#include <cstring>

namespace {

// Computes keyed digests from two digest objects held in one HMAC object. Fyra_hmacInit has to run
// first: it selects the digest's functions, absorbs one pad block into each digest object and
// records the update function. Fyra_hmac then feeds the message to the inner object and, once an
// output is given, runs the inner result through the outer one.
struct HmacData {
  Fyra_obj innerDigest;
  Fyra_obj outerDigest;
  Fyra_digestUpdateFn digestUpdate;
};

struct Choice {
  Fyra_digestInitFn init;
  Fyra_digestUpdateFn update;
  int32_t block;
};

bool choose(int32_t digest, Choice* c) {
  switch (digest) {
    case Fyra_DIGEST_MD5: *c = {Fyra_md5Init, Fyra_md5, 64}; return true;
    case Fyra_DIGEST_SHA1: *c = {Fyra_shaInit, Fyra_sha, 64}; return true;
    case Fyra_DIGEST_SHA256: *c = {Fyra_sha256Init, Fyra_sha256, 64}; return true;
    case Fyra_DIGEST_SHA384: *c = {Fyra_sha384Init, Fyra_sha384, 128}; return true;
    case Fyra_DIGEST_SHA512: *c = {Fyra_sha512Init, Fyra_sha512, 128}; return true;
    default: return false;
  }
}

void disposeHmac(void* data) {
  auto* h = static_cast<HmacData*>(data);
  Fyra_dispose(&h->innerDigest);
  Fyra_dispose(&h->outerDigest);
}

HmacData* hmacData(Fyra_obj obj) {
  // Type 38 itself is the family, never an object of one digest.
  if (obj == 0 || Fyra_getType(obj) == Fyra_T_HMAC || Fyra_isA(obj, Fyra_T_HMAC) < 0)
    return nullptr;
  return static_cast<HmacData*>(Fyra_data(obj));
}

}  // namespace

extern "C" {

int32_t Fyra_hmacInit(Fyra_obj* slot, Fyra_obj context, int32_t digest, const uint8_t* key,
                      int32_t keyLength) {
  Choice c;
  if (!choose(digest, &c)) return Fyra_ERR_UNKNOWN_DIGEST;
  if (slot == nullptr || keyLength < 0 || (keyLength > 0 && key == nullptr))
    return Fyra_ERR_BAD_ARGUMENT;
  HmacData* h = hmacData(*slot);
  if (h == nullptr) {
    h = static_cast<HmacData*>(Fyra_new(slot, context, Fyra_T_HMAC + digest, sizeof(HmacData)));
    if (h == nullptr) return Fyra_ERR_NO_MEMORY;
    // Both handles are zeroed before disposeHmac is hooked, so that it does not meet stale values
    // when an init below fails and the slot is disposed.
    h->innerDigest = h->outerDigest = 0;
    Fyra_setDisposeHook(*slot, disposeHmac);
  }
  if (context == 0) context = Fyra_getContext(*slot);
  int32_t macLength = c.init(&h->innerDigest, context);
  if (macLength >= 0) macLength = c.init(&h->outerDigest, context);
  // On failure the whole object goes, even one the caller already had in the slot.
  if (macLength < 0) {
    Fyra_dispose(slot);
    return macLength;
  }
  h->digestUpdate = c.update;

  uint8_t k[128];
  int32_t n = keyLength;
  if (keyLength > c.block) {
    // A key longer than the block is replaced by its digest: with SHA-256, 200 bytes become n = 32
    // and the other 32 octets of the block count as zero. A 64-byte key is used as it stands.
    n = c.update(0, key, keyLength, k);
  } else if (keyLength > 0) {
    std::memcpy(k, key, static_cast<size_t>(keyLength));
  }
  for (int32_t i = 0; i < n; ++i) k[i] ^= 0x36;
  std::memset(k + n, 0x36, static_cast<size_t>(c.block - n));
  c.update(h->innerDigest, k, c.block, nullptr);
  // Takes the inner pad off and puts the outer one on in a single pass, so the padded key is not
  // built twice.
  for (int32_t i = 0; i < c.block; ++i) k[i] ^= 0x36 ^ 0x5C;
  c.update(h->outerDigest, k, c.block, nullptr);
  std::memset(k, 0, sizeof k);
  return macLength;
}

int32_t Fyra_hmac(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out) {
  HmacData* h = hmacData(obj);
  if (h == nullptr || h->digestUpdate == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  uint8_t inner[64];
  int32_t r = h->digestUpdate(h->innerDigest, data, length, out != nullptr ? inner : nullptr);
  if (r <= 0 || out == nullptr) return r;
  r = h->digestUpdate(h->outerDigest, inner, r, out);
  std::memset(inner, 0, sizeof inner);
  return r;
}

}  // extern "C"
