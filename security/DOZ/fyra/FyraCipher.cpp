// The cipher object over a CBC block function.
#include "FyraCipher.h"

#include <cstring>

namespace {

bool padded(const Fyra_Cipher_t* c) { return (c->mode & 0xF0) == Fyra_CIPHER_PADDED; }
int32_t direction(const Fyra_Cipher_t* c) { return c->mode & 1; }
// The size limit keeps block copies within buf and icv. A record whose setup failed has a
// blockSize of zero or less, so the calls that check this refuse it.
bool usable(const Fyra_Cipher_t* c) {
  return c != nullptr && c->cipher != nullptr && c->blockSize > 0 &&
         c->blockSize <= static_cast<int32_t>(sizeof c->buf);
}

}  // namespace

extern "C" {

int32_t Fyra_cipherInit(Fyra_Cipher_t* c, Fyra_obj key, Fyra_blockFn cipher) {
  if (c == nullptr || cipher == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  c->mode = Fyra_CIPHER_PADDED;
  c->bufFilled = 0;
  c->key = key;
  c->cipher = cipher;
  // A call with no data and length 0 asks the block function for its block size, or for an error
  // if the key does not suit it. The key is stored before this, so disposing releases it even
  // after a failure.
  const int32_t bs = cipher(key, 0, nullptr, nullptr, nullptr, 0);
  c->blockSize = bs;
  if (bs < 0) return bs;
  if (!usable(c)) {
    c->blockSize = 0;
    return Fyra_ERR_BAD_ARGUMENT;
  }
  std::memset(c->icv, 0, static_cast<size_t>(bs));
  return 0;
}

void Fyra_cipherReset(Fyra_Cipher_t* c, int32_t mode, const uint8_t* iv) {
  if (!usable(c)) return;
  c->mode = mode;
  c->bufFilled = 0;
  if (iv != nullptr) {
    std::memcpy(c->icv, iv, static_cast<size_t>(c->blockSize));
  } else {
    std::memset(c->icv, 0, static_cast<size_t>(c->blockSize));
  }
}

int32_t Fyra_cipherUpdate(Fyra_Cipher_t* c, const uint8_t* in, int32_t length, uint8_t* out) {
  if (!usable(c) || length < 0 || (length > 0 && in == nullptr)) return Fyra_ERR_BAD_ARGUMENT;
  const int32_t bs = c->blockSize;
  // A partial block is completed before new input is used directly. A whole held block, possible
  // in padded decryption, skips this step and is processed below.
  if (c->bufFilled > 0 && c->bufFilled < bs) {
    const int32_t room = bs - c->bufFilled;
    if (room > length) {
      if (length > 0) std::memcpy(c->buf + c->bufFilled, in, static_cast<size_t>(length));
      c->bufFilled += length;
      return 0;
    }
    std::memcpy(c->buf + c->bufFilled, in, static_cast<size_t>(room));
    in += room;
    length -= room;
    c->bufFilled = bs;
  }
  int32_t rem = length % bs;
  int32_t full = length - rem;
  int32_t written = 0;
  const int32_t dir = direction(c);
  if (dir == 1 && padded(c) && length == 0) return 0;  // the held block stays held
  if (c->bufFilled > 0) {
    const int32_t r = c->cipher(c->key, dir, c->icv, c->buf, out, bs);
    if (r < 0) return r;
    out += bs;
    written = bs;
    c->bufFilled = 0;
  }
  // The last whole block may carry the padding, so it is held for Fyra_cipherFinish. With 16-byte
  // blocks, 32 bytes of input give 16 bytes of output and 16 held.
  if (dir == 1 && padded(c) && rem == 0 && full > 0) {
    full -= bs;
    rem = bs;
  }
  const int32_t r = c->cipher(c->key, dir, c->icv, in, out, full);
  if (r < 0) return r;
  c->bufFilled = rem;
  if (rem > 0) std::memcpy(c->buf, in + full, static_cast<size_t>(rem));
  return written + full;
}

// The held count is not reset here, so a new message has to begin with Fyra_cipherReset.
int32_t Fyra_cipherFinish(Fyra_Cipher_t* c, uint8_t* out) {
  if (!usable(c)) return Fyra_ERR_BAD_ARGUMENT;
  const int32_t bs = c->blockSize;
  if (!padded(c)) return c->bufFilled == 0 ? 0 : Fyra_ERR_RANGE;
  if (direction(c) == 0) {
    // With 5 of 16 bytes held, eleven bytes of value 11 are added. With none held, a whole block
    // of padding is written, so the padding can always be removed unambiguously.
    const int32_t pad = bs - c->bufFilled;
    std::memset(c->buf + c->bufFilled, pad, static_cast<size_t>(pad));
    const int32_t r = c->cipher(c->key, 0, c->icv, c->buf, out, bs);
    return r < 0 ? r : bs;
  }
  if (c->bufFilled != bs) return Fyra_ERR_RANGE;
  const int32_t r = c->cipher(c->key, 1, c->icv, c->buf, c->buf, bs);
  if (r < 0) return r;
  const int32_t p = c->buf[bs - 1];
  bool bad = p == 0 || p > bs;
  // A length byte outside 1 to bs starts the loop at bs, so nothing is read. Using it directly
  // could index before buf: 200 in a 16-byte block would start at -184.
  for (int32_t i = bs - (bad ? 0 : p); i < bs; ++i) bad |= c->buf[i] != p;
  if (bad) return Fyra_ERR_BAD_DATA;
  std::memcpy(out, c->buf, static_cast<size_t>(bs - p));
  return bs - p;
}

void Fyra_cipherDispose(Fyra_Cipher_t* c) {
  if (c != nullptr) Fyra_dispose(&c->key);
}

}  // extern "C"
