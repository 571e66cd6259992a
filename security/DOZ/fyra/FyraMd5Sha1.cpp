// MD5 (RFC 1321), SHA-1 (FIPS 180-2) and the combined MD5 and SHA-1 digest.
// Both update functions share one flow: whole blocks are compressed from the
// caller's data into local working words; finishing pads into a local block
// and never writes the object.
#include <cstring>

#include "FyraDigest.h"
#include "byte_order.h"

namespace {

// The code reaches these fields by word index, not by name: the chaining words come first and the
// two count words follow at index 4 and 5. Reordering or inserting fields breaks init and update.
struct Md5Data {
  uint32_t h[4];
  // There is no room for a partial block, which is why update absorbs only multiples of 64 bytes.
  uint32_t count[2];  // bytes absorbed, low word first
};

struct ShaData {
  uint32_t h[5];
  uint32_t count[2];
};
// 28 is (5 + 2) * 4, the size init asks for when it creates a SHA-1 object; padding or an added
// field would make the two disagree.
static_assert(sizeof(ShaData) == 28);

// The pair owns both child objects; disposePair releases them along with it.
struct PairData {
  Fyra_obj md5;
  Fyra_obj sha;
};

constexpr uint32_t kMd5Init[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
constexpr uint32_t kShaInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// n must lie in 1 to 31, since a shift by 32 would be undefined; the steps here use 1, 4 to 23 and
// 30.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

using plat::loadBe32;
using plat::loadLe32;

// Folds one 64-byte block into h. p needs no alignment of its own because the words are read
// through loadLe32.
void md5Block(uint32_t* h, const uint8_t* p) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = loadLe32(p + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
// A bit select without branches: where a bit of x is 1 the result takes y, otherwise z. G does the
// same with z as the selector.
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
// Uses the local array x by name. Consecutive calls rotate the roles of a, b, c and d instead of
// moving values, so after four steps the names are back in place.
#define STEP(f, a, b, c, d, k, s, t) a = b + rotl(a + f(b, c, d) + x[k] + (t), s)
  STEP(F, a, b, c, d, 0, 7, 0xd76aa478); STEP(F, d, a, b, c, 1, 12, 0xe8c7b756);
  STEP(F, c, d, a, b, 2, 17, 0x242070db); STEP(F, b, c, d, a, 3, 22, 0xc1bdceee);
  STEP(F, a, b, c, d, 4, 7, 0xf57c0faf); STEP(F, d, a, b, c, 5, 12, 0x4787c62a);
  STEP(F, c, d, a, b, 6, 17, 0xa8304613); STEP(F, b, c, d, a, 7, 22, 0xfd469501);
  STEP(F, a, b, c, d, 8, 7, 0x698098d8); STEP(F, d, a, b, c, 9, 12, 0x8b44f7af);
  STEP(F, c, d, a, b, 10, 17, 0xffff5bb1); STEP(F, b, c, d, a, 11, 22, 0x895cd7be);
  STEP(F, a, b, c, d, 12, 7, 0x6b901122); STEP(F, d, a, b, c, 13, 12, 0xfd987193);
  STEP(F, c, d, a, b, 14, 17, 0xa679438e); STEP(F, b, c, d, a, 15, 22, 0x49b40821);
  STEP(G, a, b, c, d, 1, 5, 0xf61e2562); STEP(G, d, a, b, c, 6, 9, 0xc040b340);
  STEP(G, c, d, a, b, 11, 14, 0x265e5a51); STEP(G, b, c, d, a, 0, 20, 0xe9b6c7aa);
  STEP(G, a, b, c, d, 5, 5, 0xd62f105d); STEP(G, d, a, b, c, 10, 9, 0x02441453);
  STEP(G, c, d, a, b, 15, 14, 0xd8a1e681); STEP(G, b, c, d, a, 4, 20, 0xe7d3fbc8);
  STEP(G, a, b, c, d, 9, 5, 0x21e1cde6); STEP(G, d, a, b, c, 14, 9, 0xc33707d6);
  STEP(G, c, d, a, b, 3, 14, 0xf4d50d87); STEP(G, b, c, d, a, 8, 20, 0x455a14ed);
  STEP(G, a, b, c, d, 13, 5, 0xa9e3e905); STEP(G, d, a, b, c, 2, 9, 0xfcefa3f8);
  STEP(G, c, d, a, b, 7, 14, 0x676f02d9); STEP(G, b, c, d, a, 12, 20, 0x8d2a4c8a);
  STEP(H, a, b, c, d, 5, 4, 0xfffa3942); STEP(H, d, a, b, c, 8, 11, 0x8771f681);
  STEP(H, c, d, a, b, 11, 16, 0x6d9d6122); STEP(H, b, c, d, a, 14, 23, 0xfde5380c);
  STEP(H, a, b, c, d, 1, 4, 0xa4beea44); STEP(H, d, a, b, c, 4, 11, 0x4bdecfa9);
  STEP(H, c, d, a, b, 7, 16, 0xf6bb4b60); STEP(H, b, c, d, a, 10, 23, 0xbebfbc70);
  STEP(H, a, b, c, d, 13, 4, 0x289b7ec6); STEP(H, d, a, b, c, 0, 11, 0xeaa127fa);
  STEP(H, c, d, a, b, 3, 16, 0xd4ef3085); STEP(H, b, c, d, a, 6, 23, 0x04881d05);
  STEP(H, a, b, c, d, 9, 4, 0xd9d4d039); STEP(H, d, a, b, c, 12, 11, 0xe6db99e5);
  STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8); STEP(H, b, c, d, a, 2, 23, 0xc4ac5665);
  STEP(I, a, b, c, d, 0, 6, 0xf4292244); STEP(I, d, a, b, c, 7, 10, 0x432aff97);
  STEP(I, c, d, a, b, 14, 15, 0xab9423a7); STEP(I, b, c, d, a, 5, 21, 0xfc93a039);
  STEP(I, a, b, c, d, 12, 6, 0x655b59c3); STEP(I, d, a, b, c, 3, 10, 0x8f0ccc92);
  STEP(I, c, d, a, b, 10, 15, 0xffeff47d); STEP(I, b, c, d, a, 1, 21, 0x85845dd1);
  STEP(I, a, b, c, d, 8, 6, 0x6fa87e4f); STEP(I, d, a, b, c, 15, 10, 0xfe2ce6e0);
  STEP(I, c, d, a, b, 6, 15, 0xa3014314); STEP(I, b, c, d, a, 13, 21, 0x4e0811a1);
  STEP(I, a, b, c, d, 4, 6, 0xf7537e82); STEP(I, d, a, b, c, 11, 10, 0xbd3af235);
  STEP(I, c, d, a, b, 2, 15, 0x2ad7d2bb); STEP(I, b, c, d, a, 9, 21, 0xeb86d391);
#undef STEP
#undef F
#undef G
#undef H
#undef I
  // The working words are added to the old chaining words, not stored over them; that feed-forward
  // is part of the algorithm.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

void shaBlock(uint32_t* h, const uint8_t* p) {
  // The message schedule is expanded as the steps need it, in a ring of 16
  // words (a vectorised expansion of all 80 stalls on store forwarding).
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
// Slot i & 15 still holds word i - 16 until it is overwritten, so step 16 combines slots 13, 8, 2
// and 0 and stores into slot 0. From step 16 on W has this side effect, so it must be evaluated
// exactly once per step, in ascending order.
#define W(i)                                                                            \
  ((i) < 16 ? w[(i) & 15]                                                               \
            : (w[(i) & 15] = rotl(w[((i) - 3) & 15] ^ w[((i) - 8) & 15] ^               \
                                      w[((i) - 14) & 15] ^ w[(i) & 15], 1)))
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // Each step renames the five words instead of moving them.
#define F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define F2(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority: a result bit is 1 when at least two of the three inputs have it set.
#define F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define S(f, k, a, b, c, d, e, i)                  \
  e += rotl(a, 5) + f(b, c, d) + (k) + W(i);       \
  b = rotl(b, 30)
// Five steps bring the renamed words back to their starting roles, so groups can follow one
// another with no final shuffle.
#define S5(f, k, i)                  \
  S(f, k, a, b, c, d, e, i);         \
  S(f, k, e, a, b, c, d, i + 1);     \
  S(f, k, d, e, a, b, c, i + 2);     \
  S(f, k, c, d, e, a, b, i + 3);     \
  S(f, k, b, c, d, e, a, i + 4)
  // The group starting at 15 spans steps 15 to 19, crossing from loaded to expanded words, which
  // is why W tests the index at each step.
  S5(F1, 0x5A827999u, 0); S5(F1, 0x5A827999u, 5); S5(F1, 0x5A827999u, 10); S5(F1, 0x5A827999u, 15);
  S5(F2, 0x6ED9EBA1u, 20); S5(F2, 0x6ED9EBA1u, 25); S5(F2, 0x6ED9EBA1u, 30); S5(F2, 0x6ED9EBA1u, 35);
  S5(F3, 0x8F1BBCDCu, 40); S5(F3, 0x8F1BBCDCu, 45); S5(F3, 0x8F1BBCDCu, 50); S5(F3, 0x8F1BBCDCu, 55);
  S5(F2, 0xCA62C1D6u, 60); S5(F2, 0xCA62C1D6u, 65); S5(F2, 0xCA62C1D6u, 70); S5(F2, 0xCA62C1D6u, 75);
#undef S5
#undef S
#undef W
#undef F1
#undef F2
#undef F3
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// One algorithm of the shared flow: N chaining words, its block function,
// its byte order for the length and the digest, its accepted type codes.
template <int N, void (*BLOCK)(uint32_t*, const uint8_t*), bool BIG, int32_t T1, int32_t T2>
int32_t update(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out,
               const uint32_t* initial) {
  // Without out this is an absorb call and needs whole blocks; the odd tail, of any length, can
  // only come with the finishing call.
  if (length < 0 || (out == nullptr && length % 64 != 0)) return Fyra_ERR_BAD_ARGUMENT;
  if (length > 0 && data == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  uint32_t* objWords = nullptr;
  uint64_t count = 0;
  if (obj != 0) {
    int32_t t = Fyra_getType(obj);
    // Objects of either type code are read with the same layout: N chaining words, then the count,
    // low word first.
    if (t != T1 && t != T2) return Fyra_ERR_BAD_ARGUMENT;
    objWords = static_cast<uint32_t*>(Fyra_data(obj));
    count = objWords[N] | (uint64_t(objWords[N + 1]) << 32);
  } else if (out == nullptr) {
    return Fyra_ERR_BAD_ARGUMENT;  // nothing to absorb into
  }
  uint32_t h[N];
  // With no object the digest starts from the initial words and a count of zero, giving a one-shot
  // hash of data.
  std::memcpy(h, objWords != nullptr ? objWords : initial, sizeof h);
  const int32_t whole = length - length % 64;
  for (int32_t off = 0; off < whole; off += 64) BLOCK(h, data + off);
  if (out == nullptr) {
    std::memcpy(objWords, h, sizeof h);
    count += static_cast<uint32_t>(length);
    objWords[N] = static_cast<uint32_t>(count);
    objWords[N + 1] = static_cast<uint32_t>(count >> 32);
    // An absorb call returns the block size, not the number of bytes taken; with length 0 it
    // leaves the state as it was.
    return 64;
  }
  uint8_t block[64] = {};
  const int32_t r = length - whole;
  if (r > 0) std::memcpy(block, data + whole, static_cast<size_t>(r));
  block[r] = 0x80;
  // The length field occupies bytes 56 to 63. With r = 55 the 0x80 marker lands at 55 and still
  // fits; with r = 56 it would sit in the field, so this block is compressed first and a zeroed
  // one carries the length.
  if (r >= 56) {
    BLOCK(h, block);
    std::memset(block, 0, sizeof block);
  }
  // The length covers earlier absorbed bytes too, in bits. For a 3-byte message it is 24, stored
  // in block[63] for SHA-1 and in block[56] for MD5.
  const uint64_t bits = (count + static_cast<uint32_t>(length)) * 8;
  for (int i = 0; i < 8; ++i)
    block[56 + i] = static_cast<uint8_t>(BIG ? bits >> (56 - 8 * i) : bits >> (8 * i));
  BLOCK(h, block);
  // out is written only after all input has been read, so it may overlap data. The object keeps
  // its state, so more data can be absorbed after a digest is taken.
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < 4; ++i)
      out[4 * j + i] = static_cast<uint8_t>(BIG ? h[j] >> (24 - 8 * i) : h[j] >> (8 * i));
  return N * 4;
}

// Shared init: reset an object of exactly this type in place, else make one.
int32_t init(Fyra_obj* slot, Fyra_obj context, int32_t type, const uint32_t* initial, int words) {
  if (slot == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  // The allocation covers the chaining words plus two count words, 24 bytes for MD5 and 28 for
  // SHA-1.
  auto* data = static_cast<uint32_t*>(
      Fyra_getType(*slot) == type
          ? Fyra_data(*slot)
          : Fyra_new(slot, context, type, static_cast<uint32_t>((words + 2) * 4)));
  if (data == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memcpy(data, initial, static_cast<size_t>(words) * 4);
  data[words] = data[words + 1] = 0;
  // Success returns the digest length, 16 or 20, so callers must test for a negative value rather
  // than for nonzero.
  return words * 4;
}

void disposePair(void* data) {
  auto* p = static_cast<PairData*>(data);
  Fyra_dispose(&p->md5);
  Fyra_dispose(&p->sha);
}

}  // namespace

extern "C" {

int32_t Fyra_md5Init(Fyra_obj* slot, Fyra_obj context) {
  return init(slot, context, Fyra_T_MD5, kMd5Init, 4);
}

int32_t Fyra_md5(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out) {
  return update<4, md5Block, false, Fyra_T_MD5, 90>(obj, data, length, out, kMd5Init);
}

int32_t Fyra_shaInit(Fyra_obj* slot, Fyra_obj context) {
  return init(slot, context, Fyra_T_SHA1, kShaInit, 5);
}

int32_t Fyra_sha(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out) {
  return update<5, shaBlock, true, Fyra_T_SHA1, 89>(obj, data, length, out, kShaInit);
}

int32_t Fyra_md5shaInit(Fyra_obj* slot, Fyra_obj context) {
  if (slot == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  PairData* p;
  if (Fyra_getType(*slot) == Fyra_T_MD5_SHA1) {
    p = static_cast<PairData*>(Fyra_data(*slot));
  } else {
    p = static_cast<PairData*>(Fyra_new(slot, context, Fyra_T_MD5_SHA1, sizeof(PairData)));
    if (p == nullptr) return Fyra_ERR_NO_MEMORY;
    // Both handles must be zero before the hook is set and the child inits read them, or a failure
    // further on would act on indeterminate handles.
    p->md5 = p->sha = 0;
    Fyra_setDisposeHook(*slot, disposePair);
  }
  // Children created without an explicit context go into the pair's own. On a reused pair,
  // existing children are reset in place.
  if (context == 0) context = Fyra_getContext(*slot);
  int32_t r = Fyra_md5Init(&p->md5, context);
  if (r >= 0) r = Fyra_shaInit(&p->sha, context);
  if (r < 0) {
    // A failure drops the whole pair, even one that existed before the call, so no
    // half-initialised pair remains.
    Fyra_dispose(slot);
    return r;
  }
  return 36;
}

int32_t Fyra_md5sha(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out) {
  // Zero handles pass straight through: with out set, both calls become one-shot hashes; without
  // it, Fyra_md5 rejects the call.
  Fyra_obj md5 = 0, sha = 0;
  if (obj != 0) {
    if (Fyra_getType(obj) != Fyra_T_MD5_SHA1) return Fyra_ERR_BAD_ARGUMENT;
    const auto* p = static_cast<const PairData*>(Fyra_data(obj));
    md5 = p->md5;
    sha = p->sha;
  }
  // The SHA-1 output goes after the MD5 one; when out overlaps data, keep
  // the MD5 digest aside until SHA-1 has read its input.
  uint8_t first[16];
  // A null out is handed on as null, so both children absorb the same blocks and their counts stay
  // in step.
  int32_t r = Fyra_md5(md5, data, length, out != nullptr ? first : nullptr);
  if (r < 0) return r;
  r = Fyra_sha(sha, data, length, out != nullptr ? out + 16 : nullptr);
  if (r < 0) return r;
  if (out == nullptr) return 64;
  std::memcpy(out, first, 16);
  // 16 bytes of MD5 followed by 20 of SHA-1; out must have room for all 36.
  return 36;
}

}  // extern "C"
