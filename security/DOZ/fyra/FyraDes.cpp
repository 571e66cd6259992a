// DES in the combined S-box and permutation (SP) table formulation: round
// keys are pre-arranged so a round costs eight table lookups; the initial
// and final permutations are done by bit-group exchanges.
#include "FyraDes.h"

#include <cstring>

#include "FyraSymKeys.h"
#include "byte_order.h"

namespace {

// Encrypts or decrypts whole 8-byte blocks with one, two or three DES keys, chained through an IV
// if one is given. Fyra_desKey expands each 8 key bytes into 32 schedule words kept in the key
// object; Fyra_des loads a block as two big-endian words, permutes them, makes one or three passes
// of sixteen rounds and permutes back. The SP table, the word layout from makeSchedule, the shifts
// in f and the one-bit rotation left by initialPerm depend on one another, so none can be changed
// alone.
constexpr uint8_t kSbox[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// P permutation: output bit i (1 = most significant) is input bit kP[i-1].
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                            2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

// PC-1: 0-based key bit numbers (bit 0 = top bit of key byte 0).
constexpr uint8_t kPc1[56] = {56, 48, 40, 32, 24, 16, 8, 0, 57, 49, 41, 33, 25, 17,
                              9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35,
                              62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21,
                              13, 5, 60, 52, 44, 36, 28, 20, 12, 4, 27, 19, 11, 3};
// PC-2: 0-based positions in C||D.
constexpr uint8_t kPc2[48] = {13, 16, 10, 23, 0, 4, 2, 27, 14, 5, 20, 9, 22, 18, 11, 3,
                              25, 7, 15, 6, 26, 19, 12, 1, 40, 51, 30, 36, 46, 54, 29, 39,
                              50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};
// Running totals of the left rotations, so each round key is picked straight from the original key
// with no rotated state carried between rounds. The last total, 28, is a full turn.
constexpr uint8_t kTotalShift[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

struct SpTables {
  uint32_t sp[8][64]{};
};

// SP[n][i]: S-box n+1 on the six expanded bits i (first bit on top), through
// P, in the representation rotated left by one bit that the rounds use.
constexpr SpTables makeSp() {
  SpTables t;
  for (int n = 0; n < 8; ++n) {
    for (int i = 0; i < 64; ++i) {
      // The outer two bits choose the row and the inner four the column. For n = 0 and i = 37
      // (100101), row is 3 and col is 2, so the entry is 8 and s is 0x80000000; P moves that bit
      // to 0x00800000, and the rotation stores 0x01000000.
      int row = ((i >> 4) & 2) | (i & 1);
      int col = (i >> 1) & 0xF;
      uint32_t s = uint32_t(kSbox[n][row * 16 + col]) << (28 - 4 * n);
      uint32_t p = 0;
      for (int b = 0; b < 32; ++b)
        if (s & (0x80000000u >> (kP[b] - 1))) p |= 0x80000000u >> b;
      t.sp[n][i] = (p << 1) | (p >> 31);
    }
  }
  return t;
}

constexpr SpTables SP = makeSp();

using plat::loadBe32;
using plat::storeBe32;

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void makeSchedule(const uint8_t* key, uint32_t* ks) {
  for (int r = 0; r < 16; ++r) {
    uint32_t raw[2] = {0, 0};
    for (int e = 0; e < 48; ++e) {
      int p = kPc2[e];
      int pos = p + kTotalShift[r];
      // C (positions 0 to 27) and D (28 to 55) rotate separately, so each wraps within its own
      // half: with a shift of 1, position 27 becomes 0 and 55 becomes 28. One subtraction is
      // enough because no shift exceeds 28.
      if (p < 28) {
        if (pos >= 28) pos -= 28;
      } else if (pos >= 56) {
        pos -= 28;
      }
      int bit = kPc1[pos];
      if (key[bit >> 3] & (0x80 >> (bit & 7))) raw[e / 24] |= 0x800000u >> (e % 24);
    }
    const uint32_t r0 = raw[0], r1 = raw[1];
    // Spreads the eight six-bit groups one to a byte, where f masks them out: the even word takes
    // the groups for S-boxes 1, 3, 5 and 7 from the top byte down, the odd word those for 2, 4, 6
    // and 8.
    ks[2 * r] = ((r0 & 0x00FC0000u) << 6) | ((r0 & 0x00000FC0u) << 10) |
                ((r1 & 0x00FC0000u) >> 10) | ((r1 & 0x00000FC0u) >> 6);
    ks[2 * r + 1] = ((r0 & 0x0003F000u) << 12) | ((r0 & 0x0000003Fu) << 16) |
                    ((r1 & 0x0003F000u) >> 4) | (r1 & 0x0000003Fu);
  }
}

// With r rotated left by one, each six-bit group of the DES expansion is a contiguous run: the low
// six bits feed S-box 8, and a further turn by four lines up the odd-numbered boxes. The lookups
// can be joined with OR because P sends each box's output to different bits.
inline uint32_t f(uint32_t r, const uint32_t* k) {
  uint32_t w = rotr(r, 4) ^ k[0];
  uint32_t v = SP.sp[6][w & 0x3F] | SP.sp[4][(w >> 8) & 0x3F] | SP.sp[2][(w >> 16) & 0x3F] |
               SP.sp[0][(w >> 24) & 0x3F];
  w = r ^ k[1];
  return v | SP.sp[7][w & 0x3F] | SP.sp[5][(w >> 8) & 0x3F] | SP.sp[3][(w >> 16) & 0x3F] |
         SP.sp[1][(w >> 24) & 0x3F];
}

// Sixteen rounds over the (rotated) halves; the halves come back exchanged.
inline void rounds(uint32_t& l, uint32_t& r, const uint32_t* ks, bool dec) {
  // Two rounds per step let the halves trade roles without being swapped. Decryption is the same
  // network with the round keys taken from 15 down to 0.
  if (!dec) {
    for (int i = 0; i < 16; i += 2) {
      l ^= f(r, ks + 2 * i);
      r ^= f(l, ks + 2 * i + 2);
    }
  } else {
    for (int i = 15; i > 0; i -= 2) {
      l ^= f(r, ks + 2 * i);
      r ^= f(l, ks + 2 * i - 2);
    }
  }
  // Puts the halves in the order the final permutation takes. It is also the order a following
  // pass starts from, so the passes of triple DES need no permutations between them.
  uint32_t t = l;
  l = r;
  r = t;
}

// In each exchange w holds the bits in which the two masked groups differ, and XORing it into both
// words swaps them. The rotations leave both halves turned left by one bit, as f and SP require.
inline void initialPerm(uint32_t& l, uint32_t& r) {
  uint32_t w;
  w = ((l >> 4) ^ r) & 0x0F0F0F0Fu; r ^= w; l ^= w << 4;
  w = ((l >> 16) ^ r) & 0x0000FFFFu; r ^= w; l ^= w << 16;
  w = ((r >> 2) ^ l) & 0x33333333u; l ^= w; r ^= w << 2;
  w = ((r >> 8) ^ l) & 0x00FF00FFu; l ^= w; r ^= w << 8;
  r = rotl(r, 1);
  w = (l ^ r) & 0xAAAAAAAAu; l ^= w; r ^= w;
  l = rotl(l, 1);
}

// The inverse of initialPerm, step by step in reverse.
inline void finalPerm(uint32_t& l, uint32_t& r) {
  uint32_t w;
  l = rotr(l, 1);
  w = (l ^ r) & 0xAAAAAAAAu; l ^= w; r ^= w;
  r = rotr(r, 1);
  w = ((r >> 8) ^ l) & 0x00FF00FFu; l ^= w; r ^= w << 8;
  w = ((r >> 2) ^ l) & 0x33333333u; l ^= w; r ^= w << 2;
  w = ((l >> 16) ^ r) & 0x0000FFFFu; r ^= w; l ^= w << 16;
  w = ((l >> 4) ^ r) & 0x0F0F0F0Fu; r ^= w; l ^= w << 4;
}

void disposeDesKey(void* data) { fyra::freeOptionList(data, Fyra_T_DES_KEY); }

}  // namespace

extern "C" {

int32_t Fyra_desKey(Fyra_obj* slot, Fyra_obj context, int32_t, const uint8_t* key, int32_t keyLen) {
  if (keyLen <= 0 || keyLen % 8 != 0 || keyLen > 24 || key == nullptr || slot == nullptr)
    return Fyra_ERR_BAD_ARGUMENT;
  auto* k = static_cast<fyra::DesKeyData*>(Fyra_new(slot, context, Fyra_T_DES_KEY, sizeof(fyra::DesKeyData)));
  if (k == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memset(k, 0, sizeof *k);
  Fyra_setDisposeHook(*slot, disposeDesKey);
  k->keyCount = static_cast<uint32_t>(keyLen / 8);
  // The record keeps only the expanded schedules, so the caller's key bytes are not needed after
  // this returns.
  for (uint32_t i = 0; i < k->keyCount; ++i) makeSchedule(key + 8 * i, k->schedule[i]);
  return 0;
}

int32_t Fyra_des(Fyra_obj key, int32_t decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out,
                 int32_t length) {
  if (Fyra_getType(key) != Fyra_T_DES_KEY) return Fyra_ERR_BAD_ARGUMENT;
  if (length < 0 || length % 8 != 0 || (length > 0 && in == nullptr)) return Fyra_ERR_BAD_ARGUMENT;
  const auto* k = static_cast<const fyra::DesKeyData*>(Fyra_data(key));
  const bool dec = decrypt != 0;
  const uint32_t n = k->keyCount;
  const uint32_t* s0 = k->schedule[0];
  // One key uses schedule 0 throughout. With two keys 2 % 2 gives 0, so the third pass reuses the
  // first key; with three, 2 % 3 selects the last.
  const uint32_t* s1 = k->schedule[n > 1 ? 1 : 0];
  const uint32_t* s2 = k->schedule[n > 1 ? 2 % n : 0];
  uint32_t c0 = 0, c1 = 0;
  if (iv != nullptr) {
    c0 = loadBe32(iv);
    c1 = loadBe32(iv + 4);
  }
  for (int32_t off = 0; off < length; off += 8) {
    uint32_t l = loadBe32(in + off), r = loadBe32(in + off + 4);
    // The input block is saved before anything is written, because CBC decryption needs it as the
    // next chaining value even when out and in are the same buffer.
    const uint32_t sl = l, sr = r;
    if (iv != nullptr && !dec) {
      l ^= c0;
      r ^= c1;
    }
    initialPerm(l, r);
    if (n == 1) {
      rounds(l, r, s0, dec);
    } else if (!dec) {
      rounds(l, r, s0, false);
      // The middle pass runs the opposite way, so equal keys cancel in the first two passes and
      // the result is that of single DES.
      rounds(l, r, s1, true);
      rounds(l, r, s2, false);
    } else {
      rounds(l, r, s2, true);
      rounds(l, r, s1, false);
      rounds(l, r, s0, true);
    }
    finalPerm(l, r);
    // rounds() leaves the halves exchanged: the block is now l then r.
    if (iv != nullptr) {
      if (dec) {
        l ^= c0;
        r ^= c1;
        c0 = sl;
        c1 = sr;
      } else {
        c0 = l;
        c1 = r;
      }
    }
    // Without out nothing is stored, but the chaining value still advances, so iv ends up holding
    // the last ciphertext block.
    if (out != nullptr) {
      storeBe32(out + off, l);
      storeBe32(out + off + 4, r);
    }
  }
  // Writing the chaining value back lets a message be continued in a later call with the same iv.
  if (iv != nullptr) {
    storeBe32(iv, c0);
    storeBe32(iv + 4, c1);
  }
  return 8;
}

}  // extern "C"
