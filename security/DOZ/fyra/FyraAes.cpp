// AES in the 32-bit table formulation. One round routine per block length
// serves both directions: decryption runs the equivalent inverse cipher
// with the decryption schedule, whose middle round keys carry InvMixColumns.
#include "FyraAes.h"

#include <array>
#include <cstring>

#include "FyraSymKeys.h"

namespace {

// Multiplies by 2 in the AES field: a bit shifted out at the top is folded back with 0x1B. So 0x57
// gives 0xAE, and 0xAE gives 0x47.
constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication, with XOR as the addition: a doubles while b is read bit by bit.
// For a = 0x57 and b = 3 the result is 0x57 ^ 0xAE = 0xF9.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// te and td merge the byte substitution with the column mix for one direction each, one table per
// state row. rcon is indexed from 1, so entry 0 stays zero.
struct Tables {
  uint8_t sbox[256]{};
  uint8_t inv[256]{};
  uint32_t te[4][256]{};
  uint32_t td[4][256]{};
  uint8_t rcon[31]{};
};

constexpr uint32_t ror8(uint32_t x) { return (x >> 8) | (x << 24); }

constexpr Tables makeTables() {
  Tables t;
  for (int x = 0; x < 256; ++x) {
    // Zero has no inverse and keeps 0. For other x the search finds the one y whose product with x
    // is 1.
    uint8_t invx = 0;
    if (x != 0)
      for (int y = 1; y < 256; ++y)
        if (gmul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) invx = static_cast<uint8_t>(y);
    uint8_t s = invx;
    uint8_t r = s;
    // The affine step XORs the inverse with its four left rotations. For x = 1 that is 0x01 ^ 0x02
    // ^ 0x04 ^ 0x08 ^ 0x10 = 0x1F, and 0x63 turns it into 0x7C.
    for (int i = 0; i < 4; ++i) {
      r = static_cast<uint8_t>((r << 1) | (r >> 7));
      s ^= r;
    }
    s ^= 0x63;
    t.sbox[x] = s;
    t.inv[s] = static_cast<uint8_t>(x);
  }
  for (int x = 0; x < 256; ++x) {
    uint8_t s = t.sbox[x];
    // The column a row 0 byte contributes, top byte first: 2s, s, s, 3s. For x = 0, s is 0x63 and
    // the word is 0xC66363A5.
    uint32_t e = (uint32_t(gmul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | gmul(s, 3);
    uint8_t i = t.inv[x];
    uint32_t d = (uint32_t(gmul(i, 14)) << 24) | (uint32_t(gmul(i, 9)) << 16) |
                 (uint32_t(gmul(i, 13)) << 8) | gmul(i, 11);
    // The other rows use the same column rotated down one byte per row, so te[1][0] is 0xA5C66363.
    for (int k = 0; k < 4; ++k) {
      t.te[k][x] = e;
      t.td[k][x] = d;
      e = ror8(e);
      d = ror8(d);
    }
  }
  uint8_t c = 1;
  // The largest index needed is 29: a 16-byte key with 32-byte blocks expands to 120 words, and
  // 119 / 4 is 29.
  for (int j = 1; j <= 30; ++j) {
    t.rcon[j] = c;
    c = xtime(c);
  }
  return t;
}

// Built at compile time, so no code can run before the tables are filled.
constexpr Tables T = makeTables();

// The first byte goes to the top of the word, which makes the top byte row 0 of a state column.
// The tables and shifts rely on this order.
inline uint32_t load32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t subWord(uint32_t w) {
  return (uint32_t(T.sbox[w >> 24]) << 24) | (uint32_t(T.sbox[(w >> 16) & 0xFF]) << 16) |
         (uint32_t(T.sbox[(w >> 8) & 0xFF]) << 8) | T.sbox[w & 0xFF];
}

// Shift offsets of the rows for NB state words.
template <int NB> constexpr int kC1 = 1;
// Blocks of 32 bytes shift rows 2 and 3 by 3 and 4 words; the smaller blocks shift them by 2 and
// 3.
template <int NB> constexpr int kC2 = NB == 8 ? 3 : 2;
template <int NB> constexpr int kC3 = NB == 8 ? 4 : 3;

// One full round from s into d with round key rk (already in this
// direction's word order). Decryption shifts the rows the other way.
template <int NB, bool DEC>
inline void round(const uint32_t* s, uint32_t* d, const uint32_t* rk) {
  const auto& t = DEC ? T.td : T.te;
  for (int j = 0; j < NB; ++j) {
    // Adding NB before the remainder keeps the index from going negative: with NB = 4 and j = 0,
    // decryption takes row 1 from word 3. s and d must be separate arrays, since each output word
    // reads several input words.
    int j1 = DEC ? (j - kC1<NB> + NB) % NB : (j + kC1<NB>) % NB;
    int j2 = DEC ? (j - kC2<NB> + NB) % NB : (j + kC2<NB>) % NB;
    int j3 = DEC ? (j - kC3<NB> + NB) % NB : (j + kC3<NB>) % NB;
    d[j] = t[0][s[j] >> 24] ^ t[1][(s[j1] >> 16) & 0xFF] ^ t[2][(s[j2] >> 8) & 0xFF] ^
           t[3][s[j3] & 0xFF] ^ rk[j];
  }
}

// The last round has no column mix, so it uses the plain substitution bytes instead of the merged
// tables.
template <int NB, bool DEC>
inline void finalRound(const uint32_t* s, uint32_t* d, const uint32_t* rk) {
  const uint8_t* sb = DEC ? T.inv : T.sbox;
  for (int j = 0; j < NB; ++j) {
    int j1 = DEC ? (j - kC1<NB> + NB) % NB : (j + kC1<NB>) % NB;
    int j2 = DEC ? (j - kC2<NB> + NB) % NB : (j + kC2<NB>) % NB;
    int j3 = DEC ? (j - kC3<NB> + NB) % NB : (j + kC3<NB>) % NB;
    d[j] = ((uint32_t(sb[s[j] >> 24]) << 24) | (uint32_t(sb[(s[j1] >> 16) & 0xFF]) << 16) |
            (uint32_t(sb[(s[j2] >> 8) & 0xFF]) << 8) | sb[s[j3] & 0xFF]) ^
           rk[j];
  }
}

// The decryption schedule holds the encryption schedule's words in reverse
// order; round r of the inverse cipher reads words r*NB+NB-1 down to r*NB.
// rk receives the round keys in the order the round routine wants them.
template <int NB, bool DEC>
void prepareRoundKeys(const fyra::AesKeyData* k, uint32_t* rk) {
  const uint32_t* w = k->schedule;
  uint32_t wc = k->wordCount;
  if (!DEC) {
    std::memcpy(rk, w, wc * 4);
    return;
  }
  // The decryption words start right after the wc encryption words. Undoing the reversal inside
  // each group gives, for NB = 4, rk[0] = d[3] = w[wc - 4], the first word of the last encryption
  // round key.
  const uint32_t* d = w + wc;
  for (uint32_t r = 0; r < wc / NB; ++r)
    for (int j = 0; j < NB; ++j) rk[r * NB + j] = d[r * NB + NB - 1 - j];
}

template <int NB, bool DEC>
void run(const fyra::AesKeyData* k, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t blocks) {
  constexpr size_t kBytes = NB * 4;
  // The largest schedule is 8 words times 15 round keys, which is 120.
  uint32_t rk[120];
  prepareRoundKeys<NB, DEC>(k, rk);
  const int nr = static_cast<int>(k->wordCount / NB) - 1;
  uint32_t chain[NB] = {};
  // A null iv means no chaining: each block is then processed on its own.
  if (iv != nullptr)
    for (int j = 0; j < NB; ++j) chain[j] = load32(iv + 4 * j);
  for (size_t b = 0; b < blocks; ++b, in += kBytes) {
    uint32_t s[NB], u[NB], saved[NB];
    for (int j = 0; j < NB; ++j) s[j] = load32(in + 4 * j);
    if (iv != nullptr) {
      for (int j = 0; j < NB; ++j) {
        if (DEC)
          saved[j] = s[j];
        else
          s[j] ^= chain[j];
      }
    }
    for (int j = 0; j < NB; ++j) s[j] ^= rk[j];
    const uint32_t* key = rk + NB;
    // Two rounds per pass let s and u swap roles without copying. With nr = 12 the loop does
    // rounds 1 to 10, and the step after it does round 11.
    for (int r = 1; r + 1 < nr; r += 2, key += 2 * NB) {
      round<NB, DEC>(s, u, key);
      round<NB, DEC>(u, s, key + NB);
    }
    if ((nr - 1) % 2 == 1) {  // odd number of full rounds: one more
      round<NB, DEC>(s, u, key);
      key += NB;
      std::memcpy(s, u, sizeof s);
    }
    finalRound<NB, DEC>(s, u, key);
    if (iv != nullptr) {
      for (int j = 0; j < NB; ++j) {
        if (DEC) {
          u[j] ^= chain[j];
          chain[j] = saved[j];
        } else {
          chain[j] = u[j];
        }
      }
    }
    // With a null out the blocks are still run, and the only result is the final chaining value in
    // iv.
    if (out != nullptr) {
      for (int j = 0; j < NB; ++j) store32(out + 4 * j, u[j]);
      out += kBytes;
    }
  }
  // Writing the chain back lets a later call continue the same message; doz__sym_encrypt_message
  // depends on this for its last block.
  if (iv != nullptr)
    for (int j = 0; j < NB; ++j) store32(iv + 4 * j, chain[j]);
  // Wipes the round key copy through a volatile pointer, so the compiler cannot drop the stores to
  // a dying local.
  volatile uint32_t* wipe = rk;
  for (int i = 0; i < 120; ++i) wipe[i] = 0;
}

// 16-byte blocks: the four state words stay in locals, two rounds a loop
// pass with the round keys walked by pointer.
template <bool DEC>
void run16(const fyra::AesKeyData* k, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t blocks) {
  uint32_t rk[60];
  prepareRoundKeys<4, DEC>(k, rk);
  // For 44 words end is rk + 36. key runs from 4 to 36 in steps of 8, four passes or eight rounds;
  // the ninth follows the loop, and the final round uses the last four words.
  const uint32_t* const end = rk + k->wordCount - 8;  // start of the last two round keys
  const uint32_t* t0 = DEC ? T.td[0] : T.te[0];
  const uint32_t* t1 = DEC ? T.td[1] : T.te[1];
  const uint32_t* t2 = DEC ? T.td[2] : T.te[2];
  const uint32_t* t3 = DEC ? T.td[3] : T.te[3];
  const uint8_t* sb = DEC ? T.inv : T.sbox;
  // Word indices of rows 1 to 3 for output word j: j+1, j+2, j+3 encrypting,
  // j+3, j+2, j+1 decrypting (mod 4).
  constexpr int o1 = DEC ? 3 : 1, o3 = DEC ? 1 : 3;
  uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  if (iv != nullptr) {
    c0 = load32(iv);
    c1 = load32(iv + 4);
    c2 = load32(iv + 8);
    c3 = load32(iv + 12);
  }
  for (size_t b = 0; b < blocks; ++b, in += 16) {
    uint32_t s[4] = {load32(in), load32(in + 4), load32(in + 8), load32(in + 12)};
    // The input words are saved before any output is stored, so decrypting in place still has the
    // ciphertext for the next block's chain.
    const uint32_t i0 = s[0], i1 = s[1], i2 = s[2], i3 = s[3];
    if (iv != nullptr && !DEC) {
      s[0] ^= c0;
      s[1] ^= c1;
      s[2] ^= c2;
      s[3] ^= c3;
    }
    uint32_t x0 = s[0] ^ rk[0], x1 = s[1] ^ rk[1], x2 = s[2] ^ rk[2], x3 = s[3] ^ rk[3];
    uint32_t y0, y1, y2, y3;
    const uint32_t* key = rk + 4;
// One full round from the a words into the b words. Row 2 sits two words away in both directions,
// so only rows 1 and 3 need o1 and o3.
#define R4(a0, a1, a2, a3, b0, b1, b2, b3, kk)                                                     \
  {                                                                                             \
    const uint32_t a[4] = {a0, a1, a2, a3};                                                     \
    b0 = t0[a[0] >> 24] ^ t1[(a[(0 + o1) & 3] >> 16) & 0xFF] ^ t2[(a[2] >> 8) & 0xFF] ^           \
         t3[a[(0 + o3) & 3] & 0xFF] ^ (kk)[0];                                                   \
    b1 = t0[a[1] >> 24] ^ t1[(a[(1 + o1) & 3] >> 16) & 0xFF] ^ t2[(a[3] >> 8) & 0xFF] ^           \
         t3[a[(1 + o3) & 3] & 0xFF] ^ (kk)[1];                                                   \
    b2 = t0[a[2] >> 24] ^ t1[(a[(2 + o1) & 3] >> 16) & 0xFF] ^ t2[(a[0] >> 8) & 0xFF] ^           \
         t3[a[(2 + o3) & 3] & 0xFF] ^ (kk)[2];                                                   \
    b3 = t0[a[3] >> 24] ^ t1[(a[(3 + o1) & 3] >> 16) & 0xFF] ^ t2[(a[1] >> 8) & 0xFF] ^           \
         t3[a[(3 + o3) & 3] & 0xFF] ^ (kk)[3];                                                   \
  }
    while (key < end) {
      R4(x0, x1, x2, x3, y0, y1, y2, y3, key);
      R4(y0, y1, y2, y3, x0, x1, x2, x3, key + 4);
      key += 8;
    }
    R4(x0, x1, x2, x3, y0, y1, y2, y3, key);
    key += 4;
#undef R4
    const uint32_t a[4] = {y0, y1, y2, y3};
    uint32_t u[4];
    for (int j = 0; j < 4; ++j)
      u[j] = ((uint32_t(sb[a[j] >> 24]) << 24) | (uint32_t(sb[(a[(j + o1) & 3] >> 16) & 0xFF]) << 16) |
              (uint32_t(sb[(a[(j + 2) & 3] >> 8) & 0xFF]) << 8) | sb[a[(j + o3) & 3] & 0xFF]) ^
             key[j];
    if (iv != nullptr) {
      // Decryption XORs with the previous ciphertext and then moves the chain to the saved input;
      // encryption chains on the block it has just produced.
      if (DEC) {
        u[0] ^= c0; u[1] ^= c1; u[2] ^= c2; u[3] ^= c3;
        c0 = i0; c1 = i1; c2 = i2; c3 = i3;
      } else {
        c0 = u[0]; c1 = u[1]; c2 = u[2]; c3 = u[3];
      }
    }
    if (out != nullptr) {
      store32(out, u[0]);
      store32(out + 4, u[1]);
      store32(out + 8, u[2]);
      store32(out + 12, u[3]);
      out += 16;
    }
  }
  if (iv != nullptr) {
    store32(iv, c0);
    store32(iv + 4, c1);
    store32(iv + 8, c2);
    store32(iv + 12, c3);
  }
  volatile uint32_t* wipe = rk;
  for (int i = 0; i < 60; ++i) wipe[i] = 0;
}

void disposeAesKey(void* data) { fyra::freeOptionList(data, Fyra_T_AES_KEY); }

// Serves both block and key lengths, and any pairing of the two is accepted.
bool validLength(int32_t n) { return n == 16 || n == 24 || n == 32; }

}  // namespace

extern "C" {

int32_t Fyra_aesKey(Fyra_obj* slot, Fyra_obj context, int32_t reserved, const uint8_t* key,
                    int32_t keyLen, int32_t blockLen) {
  if (!validLength(blockLen) || !validLength(keyLen) || reserved != 0 || key == nullptr ||
      slot == nullptr)
    return Fyra_ERR_BAD_ARGUMENT;
  const uint32_t nb = static_cast<uint32_t>(blockLen) / 4, nk = static_cast<uint32_t>(keyLen) / 4;
  // The longer of block and key sets the round count. A 16-byte block with a 16-byte key gives 10
  // rounds and 4 * 11 = 44 words; with a 32-byte key, 14 rounds and 60 words.
  const uint32_t nr = (nb > nk ? nb : nk) + 6;
  const uint32_t wc = nb * (nr + 1);
  auto* k = static_cast<fyra::AesKeyData*>(Fyra_new(slot, context, Fyra_T_AES_KEY, sizeof(fyra::AesKeyData)));
  if (k == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memset(k, 0, sizeof *k);
  Fyra_setDisposeHook(*slot, disposeAesKey);
  k->blockLen = static_cast<uint32_t>(blockLen);
  k->wordCount = wc;
  uint32_t* w = k->schedule;
  for (uint32_t i = 0; i < nk; ++i) w[i] = load32(key + 4 * i);
  // The key fills the first nk words and each later word builds on the one nk back. The first word
  // of each group is rotated, substituted and given a round constant; keys of 32 bytes also
  // substitute the fifth.
  for (uint32_t i = nk; i < wc; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0)
      t = subWord((t << 8) | (t >> 24)) ^ (uint32_t(T.rcon[i / nk]) << 24);
    else if (nk > 6 && i % nk == 4)
      t = subWord(t);
    w[i] = w[i - nk] ^ t;
  }
  // The decryption schedule shares the array with the encryption one, so schedule must have room
  // for 2 * wc words, up to 240.
  uint32_t* d = w + wc;
  for (uint32_t j = 0; j < wc; ++j) d[j] = w[wc - 1 - j];
  // The first and last round keys are skipped because no column mix follows them. For the rest,
  // sbox cancels the inverse substitution built into td, leaving only InvMixColumns.
  for (uint32_t j = nb; j < wc - nb; ++j) {
    uint32_t x = d[j];
    d[j] = T.td[0][T.sbox[x >> 24]] ^ T.td[1][T.sbox[(x >> 16) & 0xFF]] ^
           T.td[2][T.sbox[(x >> 8) & 0xFF]] ^ T.td[3][T.sbox[x & 0xFF]];
  }
  return 0;
}

// Returns the block length on success, not a byte count, and a negative code on bad arguments. iv
// is updated in place, and length must be a multiple of the key's block length.
int32_t Fyra_aes(Fyra_obj key, int32_t decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out,
                 int32_t length) {
  if (Fyra_getType(key) != Fyra_T_AES_KEY) return Fyra_ERR_BAD_ARGUMENT;
  const auto* k = static_cast<const fyra::AesKeyData*>(Fyra_data(key));
  const int32_t bl = static_cast<int32_t>(k->blockLen);
  if (length < 0 || length % bl != 0 || (length > 0 && in == nullptr)) return Fyra_ERR_BAD_ARGUMENT;
  const size_t blocks = static_cast<size_t>(length / bl);
  const bool dec = decrypt != 0;
  switch (bl) {
    case 16: dec ? run16<true>(k, iv, in, out, blocks) : run16<false>(k, iv, in, out, blocks); break;
    case 24: dec ? run<6, true>(k, iv, in, out, blocks) : run<6, false>(k, iv, in, out, blocks); break;
    // Fyra_aesKey admits only 16, 24 and 32, so the default case is the 32-byte block.
    default: dec ? run<8, true>(k, iv, in, out, blocks) : run<8, false>(k, iv, in, out, blocks); break;
  }
  return bl;
}

}  // extern "C"
