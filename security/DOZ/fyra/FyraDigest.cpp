// The digest record over an algorithm's function pair.
#include "FyraDigest.h"

#include <cstring>

extern "C" {

// Feeds a message of arbitrary piece lengths to an algorithm that absorbs only whole blocks. Init
// creates the state and learns both sizes, update passes on full blocks and keeps the remainder in
// buf, and finish hands over that remainder. Init must succeed before the other operations, which
// use the stored function pointers and block size unchecked.
int32_t Fyra_digestInit(Fyra_Digest_t* d, Fyra_obj context, Fyra_digestInitFn init,
                        Fyra_digestUpdateFn update) {
  if (d == nullptr || init == nullptr || update == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  d->init = init;
  d->update = update;
  d->state = 0;
  int32_t n = init(&d->state, context);
  if (n < 0) return n;
  d->digestSize = n;
  // Absorbing zero bytes changes no message data and returns the block size, which must fit in
  // buf.
  d->blockSize = update(d->state, d->buf, 0, nullptr);
  if (d->blockSize <= 0 || d->blockSize > static_cast<int32_t>(sizeof d->buf)) {
    int32_t r = d->blockSize < 0 ? d->blockSize : Fyra_ERR_BAD_ARGUMENT;
    Fyra_dispose(&d->state);
    return r;
  }
  d->bufFilled = 0;
  return 0;
}

int32_t Fyra_digestUpdate(Fyra_Digest_t* d, const uint8_t* data, int32_t length) {
  if (length <= 0) return length == 0 ? 0 : Fyra_ERR_BAD_ARGUMENT;
  if (data == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  if (d->bufFilled > 0) {
    int32_t room = d->blockSize - d->bufFilled;
    // An exact fit goes on to be absorbed: with 60 of 64 bytes held and 4 arriving, the block is
    // processed and bufFilled returns to 0, never reaching blockSize.
    if (room > length) {
      std::memcpy(d->buf + d->bufFilled, data, static_cast<size_t>(length));
      d->bufFilled += length;
      return 0;
    }
    std::memcpy(d->buf + d->bufFilled, data, static_cast<size_t>(room));
    int32_t r = d->update(d->state, d->buf, d->blockSize, nullptr);
    if (r < 0) return r;
    d->bufFilled = 0;
    data += room;
    length -= room;
  }
  int32_t whole = length - length % d->blockSize;
  if (whole > 0) {
    int32_t r = d->update(d->state, data, whole, nullptr);
    if (r < 0) return r;
  }
  d->bufFilled = length - whole;
  std::memcpy(d->buf, data + whole, static_cast<size_t>(d->bufFilled));
  return 0;
}

int32_t Fyra_digestFinish(Fyra_Digest_t* d, uint8_t* out) {
  if (out == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  return d->update(d->state, d->buf, d->bufFilled, out);
}

int32_t Fyra_digestReset(Fyra_Digest_t* d) {
  d->bufFilled = 0;
  return d->init(&d->state, 0);
}

void Fyra_digestDispose(Fyra_Digest_t* d) {
  if (d != nullptr) Fyra_dispose(&d->state);
}

}  // extern "C"
