// The SHA-1 based generator and its reseed points.
#include "FyraRng.h"

#include <cstring>

#include "FyraDigest.h"
#include "FyraEntropy.h"
#include "FyraRngData.h"

namespace {

// Turns a 160-bit key and an accumulated seed into pseudo-random bytes, 20 at a time. Each entry
// point except creation first resolves its handle to a generator record and its context's
// collector, and refuses when the record is null. Output is copied from the current block; when
// that is used up, nextBlock may first stir in collected entropy, then hashes key plus seed and
// advances the key. A generator not yet seeded is seeded from the collector on its first request.
// Records are changed in place without locking here.
struct Resolved {
  fyra::RngData* rng = nullptr;
  fyra::CollectorState* collector = nullptr;
};

// A software context stands for its own generator; a generator object must
// have been made in a software context.
Resolved resolve(Fyra_obj obj) {
  Resolved r;
  Fyra_obj ctx = 0, gen = 0;
  switch (Fyra_getType(obj)) {
    case Fyra_T_SW_CONTEXT:
      ctx = obj;
      gen = static_cast<fyra::SwContextData*>(Fyra_data(obj))->rng;
      break;
    case Fyra_T_RNG:
      ctx = Fyra_getContext(obj);
      gen = obj;
      break;
    default:
      return r;
  }
  if (Fyra_getType(ctx) != Fyra_T_SW_CONTEXT || Fyra_getType(gen) != Fyra_T_RNG) return r;
  r.rng = static_cast<fyra::RngData*>(Fyra_data(gen));
  r.collector = &static_cast<fyra::SwContextData*>(Fyra_data(ctx))->collector;
  return r;
}

// The marker overlays the first 43 bytes of the record: reserved (4), block (20) and 19 bytes of
// xkey.
bool marked(const fyra::RngData* g) {
  return std::memcmp(g, fyra::kNoRandomnessMarker, sizeof fyra::kNoRandomnessMarker) == 0;
}

// a = (a + b + carryIn) mod 2^160, big-endian.
void add160(uint8_t* a, const uint8_t* b, unsigned carry) {
  // Runs from the last, least significant byte: 0xFF + 0x01 stores 0x00 and carries 1. The carry
  // out of a[0] is dropped, which gives the reduction mod 2^160.
  for (int i = 19; i >= 0; --i) {
    unsigned s = a[i] + b[i] + carry;
    a[i] = static_cast<uint8_t>(s);
    carry = s >> 8;
  }
}

int32_t nextBlock(const Resolved& r) {
  fyra::RngData* g = r.rng;
  if (g->reseedBytes != 0) {
    const uint32_t rb = static_cast<uint32_t>(g->reseedBytes);
    g->bytesOut += 20;
    // Keeps l - 20 from going below zero once the 32-bit byte count has wrapped.
    const uint32_t l = g->bytesOut < 20 ? 20 : g->bytesOut;
    // Multiples m of rb with l - 20 < m < l.
    for (uint32_t m = ((l - 20) / rb + 1) * rb; m < l && m > l - 20; m += rb) {
      uint32_t t = fyra::nowSeconds();
      // Bytes the collector still holds are used at once; when it has none, a new collection waits
      // until nextReseed.
      if (r.collector->available > 0 || t >= g->nextReseed) {
        int32_t b = rng_entropyByte(r.collector);
        if (b < 0) return b;
        // With reseedBytes 50, the third block brings bytesOut to 60, so m is 50 and xseed[1]
        // changes.
        g->xseed[(m / rb) % 20] ^= static_cast<uint8_t>(b);
        g->nextReseed = t + static_cast<uint32_t>(g->reseedSeconds);
      }
    }
  }
  uint8_t x[20];
  std::memcpy(x, g->xkey, 20);
  add160(x, g->xseed, 0);
  Fyra_sha(0, x, 20, g->block);
  add160(g->xkey, g->block, 1);
  std::memset(x, 0, sizeof x);
  return 0;
}

}  // namespace

extern "C" {

int32_t Fyra_rngNew(Fyra_obj* slot, Fyra_obj context, int32_t reseedBytes, int32_t reseedSeconds) {
  if (slot == nullptr || Fyra_getType(context) != Fyra_T_SW_CONTEXT) return Fyra_ERR_BAD_ARGUMENT;
  auto* g = static_cast<fyra::RngData*>(Fyra_new(slot, context, Fyra_T_RNG, sizeof(fyra::RngData)));
  if (g == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memset(g, 0, sizeof *g);
  // Any position outside 0 to 19 means no block is ready, so the first request computes one.
  g->position = 21;
  g->reseedBytes = reseedBytes < 0 ? 0 : reseedBytes;
  g->reseedSeconds = reseedSeconds < 0 ? 0 : reseedSeconds;
  return 0;
}

int32_t Fyra_rngSeed(Fyra_obj rng, const uint8_t* seed, int32_t seedLength) {
  if (seedLength < 0) return Fyra_ERR_RANGE;
  Resolved r = resolve(rng);
  if (r.rng == nullptr) return Fyra_ERR_WRONG_TYPE;
  fyra::RngData* g = r.rng;
  g->seeded = 1;
  if (seed != nullptr) {
    uint8_t digest[20];
    if (seedLength > 40) {
      Fyra_sha(0, seed, seedLength, digest);
      seed = digest;
      seedLength = 20;
    }
    // Folds by XOR into what is already there: in a 25-byte seed, bytes 20 to 24 land on xseed[0]
    // to xseed[4].
    for (int32_t i = seedLength - 1; i >= 0; --i) g->xseed[i % 20] ^= seed[i];
    return 0;
  }
  g->nextReseed = fyra::nowSeconds() + static_cast<uint32_t>(g->reseedSeconds);
  for (int32_t i = seedLength - 1; i >= 0; --i) {
    int32_t b = rng_entropyByte(r.collector);
    if (b < 0) return b;
    g->xseed[i % 20] ^= static_cast<uint8_t>(b);
  }
  return 0;
}

int32_t Fyra_rng(Fyra_obj rng, uint8_t* out, int32_t length) {
  Resolved r = resolve(rng);
  if (r.rng == nullptr) return Fyra_ERR_WRONG_TYPE;
  fyra::RngData* g = r.rng;
  if (marked(g)) return Fyra_ERR_NO_RANDOMNESS;
  if (length < 0 || (length > 0 && out == nullptr)) return Fyra_ERR_BAD_ARGUMENT;
  if (g->seeded == 0) {
    // Output from a generator that could not be seeded would be predictable.
    int32_t s = Fyra_rngSeed(rng, nullptr, 20);
    if (s < 0) {
      // Fyra_rngSeed sets the flag before it collects, so it is cleared here to make the next call
      // try seeding again.
      g->seeded = 0;
      return s;
    }
  }
  for (int32_t i = 0; i < length; ++i) {
    if (g->position < 0 || g->position > 19) {
      int32_t e = nextBlock(r);
      // Bytes already written to out stay there; position is still out of range, so the next call
      // starts with a new block.
      if (e < 0) return e;
      g->position = 0;
    }
    out[i] = g->block[g->position++];
  }
  return length;
}

int32_t Fyra_rngPolicy(Fyra_obj rng, int32_t reseedBytes, int32_t reseedSeconds) {
  Resolved r = resolve(rng);
  if (r.rng == nullptr) return Fyra_ERR_WRONG_TYPE;
  // Zero is stored too, and turns off reseeding in nextBlock.
  if (reseedBytes >= 0) r.rng->reseedBytes = reseedBytes;
  if (reseedSeconds >= 0) r.rng->reseedSeconds = reseedSeconds;
  return 0;
}

int32_t Fyra_rngByte(Fyra_obj rng) {
  uint8_t b;
  int32_t r = Fyra_rng(rng, &b, 1);
  // b is written only on success, so it is not read after an error.
  return r < 0 ? r : b;
}

}  // extern "C"
