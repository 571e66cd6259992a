// SHA-256, SHA-384 and SHA-512 (FIPS 180-2) under the digest contract.
// Object data: the chaining words as 32-bit words (each 64-bit word as two
// halves, low half first), then the 64-bit byte count, low word first.
// Working words stay local during a call; finishing never writes the object.
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "FyraDigest.h"
#include "byte_order.h"

namespace {

constexpr uint32_t kSha256Init[10] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                      0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
                                      0, 0};

#define HL(x) static_cast<uint32_t>(x##ull), static_cast<uint32_t>(x##ull >> 32)
constexpr uint32_t kSha384Init[18] = {
    HL(0xcbbb9d5dc1059ed8), HL(0x629a292a367cd507), HL(0x9159015a3070dd17),
    HL(0x152fecd8f70e5939), HL(0x67332667ffc00b31), HL(0x8eb44a8768581511),
    HL(0xdb0c2e0d64f98fa7), HL(0x47b5481dbefa4fa4), 0, 0};
constexpr uint32_t kSha512Init[18] = {
    HL(0x6a09e667f3bcc908), HL(0xbb67ae8584caa73b), HL(0x3c6ef372fe94f82b),
    HL(0xa54ff53a5f1d36f1), HL(0x510e527fade682d1), HL(0x9b05688c2b3e6c1f),
    HL(0x1f83d9abfb41bd6b), HL(0x5be0cd19137e2179), 0, 0};
#undef HL

constexpr uint32_t K256[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

inline uint32_t ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

using plat::loadBe32;
using plat::loadBe64;

#define FYRA_INLINE inline __attribute__((always_inline))

// The rotation sums, in two forms with the same value: three rotations side
// by side (short dependency chains; with a non-destructive rotate, as BMI2
// has, they need no register copies) or nested, which needs fewer copies
// with the two-operand rotate of the base instruction set.
template <bool kSideBySide>
FYRA_INLINE uint32_t bigSigma0(uint32_t x) {
  return kSideBySide ? ror32(x, 2) ^ ror32(x, 13) ^ ror32(x, 22)
                     : ror32(x ^ ror32(x ^ ror32(x, 9), 11), 2);
}
template <bool kSideBySide>
FYRA_INLINE uint32_t bigSigma1(uint32_t x) {
  return kSideBySide ? ror32(x, 6) ^ ror32(x, 11) ^ ror32(x, 25)
                     : ror32(x ^ ror32(x ^ ror32(x, 14), 5), 6);
}
template <bool kSideBySide>
FYRA_INLINE uint64_t bigSigma0(uint64_t x) {
  return kSideBySide ? ror64(x, 28) ^ ror64(x, 34) ^ ror64(x, 39)
                     : ror64(x ^ ror64(x ^ ror64(x, 5), 6), 28);
}
template <bool kSideBySide>
FYRA_INLINE uint64_t bigSigma1(uint64_t x) {
  return kSideBySide ? ror64(x, 14) ^ ror64(x, 18) ^ ror64(x, 41)
                     : ror64(x ^ ror64(x ^ ror64(x, 23), 4), 14);
}
// Ch(e, f, g): with BMI's and-not its two halves, disjoint, are added into
// the round sum side by side (faster for the 64-bit words only, as
// measured); otherwise g ^ (e & (f ^ g)).
template <bool kSideBySide, typename T>
FYRA_INLINE T ch(T e, T f, T g) {
  return kSideBySide ? (e & f) + (~e & g) : g ^ (e & (f ^ g));
}
FYRA_INLINE uint32_t smallSigma0(uint32_t x) { return ror32(x ^ ror32(x, 11), 7) ^ (x >> 3); }
FYRA_INLINE uint32_t smallSigma1(uint32_t x) { return ror32(x ^ ror32(x, 2), 17) ^ (x >> 10); }
FYRA_INLINE uint64_t smallSigma0(uint64_t x) { return ror64(x ^ ror64(x, 7), 1) ^ (x >> 7); }
FYRA_INLINE uint64_t smallSigma1(uint64_t x) { return ror64(x ^ ror64(x, 42), 19) ^ (x >> 6); }

// One round. The eight variables keep their places and only their roles
// rotate. Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), where b ^ c is the a ^ b
// of the round before (kept in bc).
#define ROUND(a, b, c, d, e, f, g, h, k, w)                                  \
  do {                                                                       \
    h += bigSigma1<P>(e) + ch<P && sizeof(e) == 8>(e, f, g) + (k) + (w);     \
    d += h;                                                                  \
    const auto ab = a ^ b;                                                   \
    h += bigSigma0<P>(a) + (b ^ (ab & bc));                                  \
    bc = ab;                                                                 \
  } while (0)
// The message schedule in a rolling window of 16 words.
#define NEXT(i)                                                                      \
  (W[(i) & 15] += smallSigma1(W[((i) - 2) & 15]) + W[((i) - 7) & 15] +              \
                  smallSigma0(W[((i) - 15) & 15]))
#define EIGHT(K, j, WORD)                                  \
  ROUND(a, b, c, d, e, f, g, h, K[j], WORD(j));            \
  ROUND(h, a, b, c, d, e, f, g, K[j + 1], WORD(j + 1));    \
  ROUND(g, h, a, b, c, d, e, f, K[j + 2], WORD(j + 2));    \
  ROUND(f, g, h, a, b, c, d, e, K[j + 3], WORD(j + 3));    \
  ROUND(e, f, g, h, a, b, c, d, K[j + 4], WORD(j + 4));    \
  ROUND(d, e, f, g, h, a, b, c, K[j + 5], WORD(j + 5));    \
  ROUND(c, d, e, f, g, h, a, b, K[j + 6], WORD(j + 6));    \
  ROUND(b, c, d, e, f, g, h, a, K[j + 7], WORD(j + 7))
#define LOADED(i) W[i]

// Whole blocks from p, every round unrolled.
template <bool P>
FYRA_INLINE void blocks256(uint32_t* H, const uint8_t* p, int32_t count) {
  for (int32_t n = 0; n < count; ++n, p += 64) {
    uint32_t W[16];
    for (int i = 0; i < 16; ++i) W[i] = loadBe32(p + 4 * i);
    uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
    uint32_t bc = b ^ c;
    EIGHT(K256, 0, LOADED);
    EIGHT(K256, 8, LOADED);
    EIGHT(K256, 16, NEXT);
    EIGHT(K256, 24, NEXT);
    EIGHT(K256, 32, NEXT);
    EIGHT(K256, 40, NEXT);
    EIGHT(K256, 48, NEXT);
    EIGHT(K256, 56, NEXT);
    H[0] += a; H[1] += b; H[2] += c; H[3] += d;
    H[4] += e; H[5] += f; H[6] += g; H[7] += h;
  }
}

template <bool P>
FYRA_INLINE void blocks512(uint64_t* H, const uint8_t* p, int32_t count) {
  for (int32_t n = 0; n < count; ++n, p += 128) {
    uint64_t W[16];
    for (int i = 0; i < 16; ++i) W[i] = loadBe64(p + 8 * i);
    uint64_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
    uint64_t bc = b ^ c;
    EIGHT(K512, 0, LOADED);
    EIGHT(K512, 8, LOADED);
    EIGHT(K512, 16, NEXT);
    EIGHT(K512, 24, NEXT);
    EIGHT(K512, 32, NEXT);
    EIGHT(K512, 40, NEXT);
    EIGHT(K512, 48, NEXT);
    EIGHT(K512, 56, NEXT);
    EIGHT(K512, 64, NEXT);
    EIGHT(K512, 72, NEXT);
    H[0] += a; H[1] += b; H[2] += c; H[3] += d;
    H[4] += e; H[5] += f; H[6] += g; H[7] += h;
  }
}
#undef LOADED
#undef EIGHT
#undef NEXT
#undef ROUND

void plain256(uint32_t* H, const uint8_t* p, int32_t count) { blocks256<false>(H, p, count); }
void plain512(uint64_t* H, const uint8_t* p, int32_t count) { blocks512<false>(H, p, count); }

// The same code built for processors with BMI1 and BMI2, chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define FYRA_SHA2_BMI2 1
__attribute__((target("bmi,bmi2"))) void bmi2_256(uint32_t* H, const uint8_t* p, int32_t count) {
  blocks256<true>(H, p, count);
}
__attribute__((target("bmi,bmi2"))) void bmi2_512(uint64_t* H, const uint8_t* p, int32_t count) {
  blocks512<true>(H, p, count);
}

// SHA-256 with the processor's SHA extensions. The state is kept as the
// two halves the round instruction takes, (A, B, E, F) and (C, D, G, H);
// each group of four rounds adds its constants to four schedule words, and
// the schedule rolls over four registers.
#define FYRA_SHA2_SHANI 1
__attribute__((target("sha,sse4.1,ssse3"))) void shani_256(uint32_t* H, const uint8_t* p, int32_t count) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H)), 0xB1);
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(t, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, t, 0xF0);
  for (int32_t n = 0; n < count; ++n, p += 64) {
    const __m128i abefIn = abef, cdghIn = cdgh;
    __m128i w[4];
    for (int i = 0; i < 16; ++i) {
      __m128i& wi = w[i & 3];
      if (i < 4) {
        wi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
      } else {
        // w[i-4] is the slot being replaced; w[i-3], w[i-2], w[i-1] follow it.
        const __m128i m1 = _mm_sha256msg1_epu32(wi, w[(i + 1) & 3]);
        const __m128i m = _mm_add_epi32(m1, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
        wi = _mm_sha256msg2_epu32(m, w[(i + 3) & 3]);
      }
      __m128i wk = _mm_add_epi32(wi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K256 + 4 * i)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      wk = _mm_shuffle_epi32(wk, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
    }
    abef = _mm_add_epi32(abef, abefIn);
    cdgh = _mm_add_epi32(cdgh, cdghIn);
  }
  t = _mm_shuffle_epi32(abef, 0x1B);
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(H), _mm_blend_epi16(t, cdgh, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(H + 4), _mm_alignr_epi8(cdgh, t, 8));
}
#endif

struct Paths {
  void (*b256)(uint32_t*, const uint8_t*, int32_t);
  void (*b512)(uint64_t*, const uint8_t*, int32_t);
};

#ifdef FYRA_SHA2_SHANI
// The SHA extensions (leaf 7, EBX bit 29) and SSE4.1 (leaf 1, ECX bit 19),
// asked of the processor directly: not every compiler's built-in knows them.
bool hasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 19)) == 0) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 29)) != 0;
}
#endif

// Level 0 the base build, 1 the BMI2 one, 2 also the SHA extensions for
// SHA-256; each where the processor has it.
Paths choose(int32_t level) {
#ifdef FYRA_SHA2_BMI2
  if (level >= 1 && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
    if (level >= 2 && hasShaExtensions()) return {shani_256, bmi2_512};
    return {bmi2_256, bmi2_512};
  }
#else
  (void)level;
#endif
  return {plain256, plain512};
}

Paths& paths() {
  static Paths p = choose(2);
  return p;
}

inline void block256(uint32_t* H, const uint8_t* p, int32_t count = 1) {
  if (count > 0) paths().b256(H, p, count);
}
inline void block512(uint64_t* H, const uint8_t* p, int32_t count = 1) {
  if (count > 0) paths().b512(H, p, count);
}

inline uint64_t loadCount(const uint32_t* c) { return c[0] | (uint64_t(c[1]) << 32); }
inline void storeCount(uint32_t* c, uint64_t v) {
  c[0] = static_cast<uint32_t>(v);
  c[1] = static_cast<uint32_t>(v >> 32);
}

// Common argument checks of the update functions; the object's data or null.
int32_t check(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out, int32_t block,
              int32_t type, uint32_t** state) {
  *state = nullptr;
  if (length < 0 || (out == nullptr && length % block != 0)) return Fyra_ERR_BAD_ARGUMENT;
  if (length > 0 && data == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  if (obj != 0) {
    if (Fyra_getType(obj) != type) return Fyra_ERR_BAD_ARGUMENT;
    *state = static_cast<uint32_t*>(Fyra_data(obj));
  } else if (out == nullptr) {
    return Fyra_ERR_BAD_ARGUMENT;  // nothing to absorb into
  }
  return 0;
}

int32_t init(Fyra_obj* slot, Fyra_obj context, int32_t type, const uint32_t* initial,
             uint32_t words, int32_t digestLen) {
  if (slot == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  void* data = Fyra_getType(*slot) == type ? Fyra_data(*slot)
                                           : Fyra_new(slot, context, type, words * 4);
  if (data == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memcpy(data, initial, words * 4);
  return digestLen;
}

}  // namespace

// The worker of SHA-384 and SHA-512: state is an object's data or an
// initial-value table (never absorbed into); no checks of its own.
int32_t sha512_process(uint32_t* state, const uint8_t* data, int32_t length, uint8_t* out,
                       int32_t outLength) {
  uint64_t h[8];
  for (int i = 0; i < 8; ++i) h[i] = state[2 * i] | (uint64_t(state[2 * i + 1]) << 32);
  const uint64_t total = loadCount(state + 16) + static_cast<uint32_t>(length);
  const int32_t whole = length - length % 128;
  block512(h, data, whole / 128);
  if (out == nullptr) {
    for (int i = 0; i < 8; ++i) {
      state[2 * i] = static_cast<uint32_t>(h[i]);
      state[2 * i + 1] = static_cast<uint32_t>(h[i] >> 32);
    }
    storeCount(state + 16, total);
    return 128;
  }
  uint8_t last[128] = {};
  const int32_t r = length - whole;
  if (r > 0) std::memcpy(last, data + whole, static_cast<size_t>(r));
  last[r] = 0x80;
  if (r >= 112) {
    block512(h, last);
    std::memset(last, 0, sizeof last);
  }
  const uint64_t bits = total * 8;
  for (int i = 0; i < 8; ++i) last[120 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  block512(h, last);
  for (int32_t i = 0; i < outLength; ++i)
    out[i] = static_cast<uint8_t>(h[i / 8] >> (56 - 8 * (i % 8)));
  return outLength;
}

extern "C" {

int32_t Fyra__sha2Bmi2(int32_t use) {
  paths() = choose(use);
#ifdef FYRA_SHA2_BMI2
  return paths().b256 == shani_256 ? 2 : paths().b256 == bmi2_256 ? 1 : 0;
#else
  return 0;
#endif
}

int32_t Fyra_sha256Init(Fyra_obj* slot, Fyra_obj context) {
  return init(slot, context, Fyra_T_SHA256, kSha256Init, 10, 32);
}

int32_t Fyra_sha256(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out) {
  uint32_t* state;
  int32_t rc = check(obj, data, length, out, 64, Fyra_T_SHA256, &state);
  if (rc < 0) return rc;
  const uint32_t* from = state != nullptr ? state : kSha256Init;
  uint32_t h[8];
  std::memcpy(h, from, sizeof h);
  const uint64_t total = loadCount(from + 8) + static_cast<uint32_t>(length);
  const int32_t whole = length - length % 64;
  block256(h, data, whole / 64);
  if (out == nullptr) {
    std::memcpy(state, h, sizeof h);
    storeCount(state + 8, total);
    return 64;
  }
  uint8_t last[64] = {};
  const int32_t r = length - whole;
  if (r > 0) std::memcpy(last, data + whole, static_cast<size_t>(r));
  last[r] = 0x80;
  if (r >= 56) {
    block256(h, last);
    std::memset(last, 0, sizeof last);
  }
  const uint64_t bits = total * 8;
  for (int i = 0; i < 8; ++i) last[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  block256(h, last);
  for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return 32;
}

int32_t Fyra_sha384Init(Fyra_obj* slot, Fyra_obj context) {
  return init(slot, context, Fyra_T_SHA384, kSha384Init, 18, 48);
}

int32_t Fyra_sha384(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out) {
  uint32_t* state;
  int32_t rc = check(obj, data, length, out, 128, Fyra_T_SHA384, &state);
  if (rc < 0) return rc;
  return sha512_process(state != nullptr ? state : const_cast<uint32_t*>(kSha384Init), data,
                        length, out, 48);
}

int32_t Fyra_sha512Init(Fyra_obj* slot, Fyra_obj context) {
  return init(slot, context, Fyra_T_SHA512, kSha512Init, 18, 64);
}

int32_t Fyra_sha512(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out) {
  uint32_t* state;
  int32_t rc = check(obj, data, length, out, 128, Fyra_T_SHA512, &state);
  if (rc < 0) return rc;
  return sha512_process(state != nullptr ? state : const_cast<uint32_t*>(kSha512Init), data,
                        length, out, 64);
}

}  // extern "C"
