// Symmetric envelopes: form 1 (key-derived chaining value, zero padding,
// length in the head) and the random-IV form, over DES, triple DES and AES in
// CBC mode.
//
// Form 1 reuses the key's first block as the initial chaining value; peers
// depend on it, so it stays.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "FyraAes.h"
#include "FyraDes.h"
#include "FyraRng.h"
#include "byte_order.h"
#include "doz_crypt.h"

namespace {

enum Cipher { kNone, kDes, kAes };

// Only these five type codes select a cipher. Anything else gives kNone, which the envelope forms
// refuse with DOZ_E_KEY and checked refuses with DOZ_E_ARGS.
Cipher cipherOf(uint32_t type) {
  switch (type) {
    case 0x10101: case 0x10202: case 0x20203: return kDes;
    case 0x30204: case 0x60207: return kAes;
    default: return kNone;
  }
}

// kNone also yields 8, so a size from here does not prove the type is known; callers have to test
// for kNone separately.
int32_t blockOf(Cipher c) { return c == kAes ? 16 : 8; }

// The schedule field holds a Fyra handle packed into a pointer, not an address, so it must not be
// dereferenced. The two compute routines at the end do the opposite cast.
Fyra_obj keyObject(sec_key_t key) {
  return static_cast<Fyra_obj>(reinterpret_cast<uintptr_t>(key->schedule));
}

// Runs the key's cipher over length bytes; 0 or 29 with the library's code.
int runCipher(sec_key_t key, Cipher c, int32_t decrypt, uint8_t* iv, const uint8_t* in, uint8_t* out,
              int32_t length) {
  int32_t rc = c == kAes ? Fyra_aes(keyObject(key), decrypt, iv, in, out, length)
                         : Fyra_des(keyObject(key), decrypt, iv, in, out, length);
  // Success is not zero here: Fyra_aes returns the block length, 16 for these keys, so only a
  // negative code counts as failure.
  if (rc < 0)
    return DOZ_ERROR(DOZ_E_CRYPTO, 568, c == kAes ? "Fyra_aes" : "Fyra_des", rc,
                     srcfilename(__FILE__), __LINE__);
  return DOZ_S_OK;
}

// An input the unchecked forms can still not work with.
bool badInput(sec_buffer_t in) {
  // A null value is accepted when the length is 0, so an empty message needs no storage. Later
  // copies out of in->value therefore depend on a length test first.
  return in == nullptr || in->length < 0 || (in->length > 0 && in->value == nullptr);
}

// Form 1 takes its chaining value from the key value.
bool keyShort(sec_key_t key) {
  // For an unknown type blockOf gives 8, so a key value of eight bytes or more passes here; the
  // cipherOf test in doz__sym_encrypt_message or doz__sym_decrypt_message then refuses it.
  return key->value == nullptr || key->length < blockOf(cipherOf(key->type));
}

// Hands the malloc block over to the caller through out. Whatever out->value held before is
// overwritten, not freed.
void setOut(sec_buffer_t out, unsigned char* value, int32_t length) {
  out->value = value;
  out->length = length;
}

// The writes go through a volatile pointer because a compiler may drop plain stores to memory that
// is about to be freed.
void wipeFree(unsigned char* p, size_t n) {
  if (p == nullptr) return;
  volatile unsigned char* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
  free(p);
}

// Shrinks an allocation; the larger block stays when realloc fails.
unsigned char* shrink(unsigned char* p, int32_t n) {
  // realloc with size 0 may free p and return null, which the test below would take for a failed
  // shrink and so return a dangling pointer.
  if (n <= 0) return p;
  void* q = realloc(p, static_cast<size_t>(n));
  return q != nullptr ? static_cast<unsigned char*>(q) : p;
}

// Checks the arguments, sizes the envelope, writes the five-byte head and leaves the cipher work
// to doz__sym_encrypt_message, which fills the area behind the head.
int encrypt1(const char* routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  if (key == nullptr || badInput(in) || out == nullptr)
    return DOZ_ERROR(DOZ_E_ARGS, 179, routine, 2, 0u);
  if (keyShort(key)) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  const int32_t b = blockOf(cipherOf(key->type));
  // Rounds up to whole blocks in 64 bits, since adding b - 1 to a length near INT32_MAX would
  // overflow int32_t. With 8-byte blocks, 13 bytes give 16 of ciphertext and 21 in total; an exact
  // multiple gets no extra block.
  const int64_t ctLen = (int64_t{in->length} + b - 1) / b * b;
  if (ctLen + 5 > INT32_MAX) return DOZ_ERROR(DOZ_E_MEMORY, 180, routine, -1);
  const int32_t outLen = static_cast<int32_t>(ctLen) + 5;
  auto* v = static_cast<unsigned char*>(malloc(static_cast<size_t>(outLen)));
  if (v == nullptr) return DOZ_ERROR(DOZ_E_MEMORY, 180, routine, outLen);
  const uint32_t n = static_cast<uint32_t>(in->length);
  // The head is the form number 1 and then the message length, high byte first. Zero padding
  // cannot be told from trailing zeros in the message, so decrypt1 needs this length to cut the
  // text.
  v[0] = 1;
  v[1] = static_cast<unsigned char>(n >> 24);
  v[2] = static_cast<unsigned char>(n >> 16);
  v[3] = static_cast<unsigned char>(n >> 8);
  v[4] = static_cast<unsigned char>(n);
  int rc = doz__sym_encrypt_message(key, in, static_cast<int32_t>(ctLen), v + 5);
  if (rc != DOZ_S_OK) {
    free(v);
    setOut(out, nullptr, 0);
    return rc;
  }
  setOut(out, v, outLen);
  return DOZ_S_OK;
}

// The reverse of encrypt1: it checks the head against the envelope's size before allocating,
// decrypts the whole block area and then trims it to the recorded length.
int decrypt1(const char* routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  if (key == nullptr || badInput(in) || out == nullptr)
    return DOZ_ERROR(DOZ_E_ARGS, 179, routine, 2, 0u);
  if (keyShort(key)) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  const int32_t b = blockOf(cipherOf(key->type));
  const int32_t len = in->length;
  // The length test has to come first, as it guarantees that the form byte and the four length
  // bytes exist before they are read.
  if (len < 6 || in->value[0] != 1 || (len - 5) % b != 0)
    return DOZ_ERROR(DOZ_E_BUFFER, 245, routine, len);
  // The recorded length must need exactly the blocks that follow.
  const uint32_t recorded = plat::loadBe32(in->value + 1);
  const uint32_t ct = static_cast<uint32_t>(len - 5);
  // Accepts ct - b < recorded <= ct: 16 ciphertext bytes in 8-byte blocks allow 9 to 16. Testing
  // recorded > ct first keeps the addition from wrapping on a huge recorded length.
  if (recorded > ct || recorded + static_cast<uint32_t>(b) <= ct)
    return DOZ_ERROR(DOZ_E_BUFFER, 245, routine, len);
  auto* v = static_cast<unsigned char*>(malloc(ct));
  if (v == nullptr) return DOZ_ERROR(DOZ_E_MEMORY, 180, routine, static_cast<int32_t>(ct));
  int rc = doz__sym_decrypt_message(key, in, static_cast<int32_t>(ct), v);
  if (rc != DOZ_S_OK) {
    // The buffer may already hold decrypted text, so it is wiped before it is freed.
    wipeFree(v, ct);
    setOut(out, nullptr, 0);
    return rc;
  }
  // The bounds above make recorded at least 1, so out gets a real block here, with the zero
  // padding left off.
  setOut(out, shrink(v, static_cast<int32_t>(recorded)), static_cast<int32_t>(recorded));
  return DOZ_S_OK;
}

// Output is the random chaining block followed by the padded ciphertext, both written by
// doz__sym_riv_encrypt_message into one allocation.
int encryptRiv(const char* routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  if (key == nullptr || badInput(in) || out == nullptr)
    return DOZ_ERROR(DOZ_E_ARGS, 179, routine, 2, 0u);
  Cipher c = cipherOf(key->type);
  if (c == kNone) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  const int32_t b = blockOf(c);
  // Padding takes at least one byte, so an exact multiple grows by a whole block. With 8-byte
  // blocks, 13 bytes give 16 + 8 = 24 and 16 bytes give 24 + 8 = 32.
  const int64_t total = (int64_t{in->length} / b + 1) * b + b;
  if (total > INT32_MAX) return DOZ_ERROR(DOZ_E_MEMORY, 180, routine, -1);
  const int32_t outLen = static_cast<int32_t>(total);
  auto* v = static_cast<unsigned char*>(malloc(static_cast<size_t>(outLen)));
  if (v == nullptr) return DOZ_ERROR(DOZ_E_MEMORY, 180, routine, outLen);
  int rc = doz__sym_riv_encrypt_message(key, in, outLen, v);
  if (rc != DOZ_S_OK) {
    free(v);
    setOut(out, nullptr, 0);
    return rc;
  }
  setOut(out, v, outLen);
  return DOZ_S_OK;
}

int decryptRiv(const char* routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  if (key == nullptr || badInput(in) || out == nullptr)
    return DOZ_ERROR(DOZ_E_ARGS, 179, routine, 2, 0u);
  Cipher c = cipherOf(key->type);
  if (c == kNone) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  const int32_t b = blockOf(c);
  const int32_t len = in->length;
  // There must be the chaining block and at least one cipher block, because the padding count is
  // read from the last decrypted byte.
  if (len <= b || len % b != 0) return DOZ_ERROR(DOZ_E_BUFFER, 245, routine, len);
  const int32_t area = len - b;
  auto* v = static_cast<unsigned char*>(malloc(static_cast<size_t>(area)));
  if (v == nullptr) return DOZ_ERROR(DOZ_E_MEMORY, 180, routine, area);
  int32_t n = area;
  int rc = doz__sym_riv_decrypt_message(key, in, &n, v);
  // doz__sym_riv_decrypt_message returns this code without calling DOZ_ERROR, so the call is made
  // here, where the routine's name is known. Its result is dropped because rc already holds the
  // code.
  if (rc == DOZ_E_BUFFER) DOZ_ERROR(DOZ_E_BUFFER, 245, routine, len);
  if (rc != DOZ_S_OK) {
    wipeFree(v, static_cast<size_t>(area));
    setOut(out, nullptr, 0);
    return rc;
  }
  // An empty message comes back as a null value with length 0. shrink returns its pointer
  // unchanged for n == 0, so the null passes through it.
  if (n == 0) {
    wipeFree(v, static_cast<size_t>(area));
    v = nullptr;
  }
  setOut(out, shrink(v, n), n);
  return DOZ_S_OK;
}

// The signature has no routine name, so traced and checked can run any envelope form; the small
// wrappers below bind the name.
typedef int (*Work)(sec_key_t, sec_buffer_t, sec_buffer_t);

// A public routine: its entry and exit recorded around the work.
int traced(const char* routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out, Work work) {
  // The cipher follows key->type, not the routine's name; nothing on this path compares the two,
  // unlike in checked.
  doz__trace_routine_entry(routine, key, in);
  const int rc = work(key, in, out);
  doz__trace_routine_end(routine, rc, out);
  return rc;
}

// The envelope forms under the names their messages give.
int desEncrypt2(sec_key_t k, sec_buffer_t i, sec_buffer_t o) {
  return encrypt1("doz_des_encrypt_message2", k, i, o);
}
int desDecrypt2(sec_key_t k, sec_buffer_t i, sec_buffer_t o) {
  return decrypt1("doz_des_decrypt_message2", k, i, o);
}
int aesEncrypt2(sec_key_t k, sec_buffer_t i, sec_buffer_t o) {
  return encrypt1("doz_aes_encrypt_message2", k, i, o);
}
int aesDecrypt2(sec_key_t k, sec_buffer_t i, sec_buffer_t o) {
  return decrypt1("doz_aes_decrypt_message2", k, i, o);
}
int desRivEncrypt2(sec_key_t k, sec_buffer_t i, sec_buffer_t o) {
  return encryptRiv("doz_des_riv_encrypt_message2", k, i, o);
}
int desRivDecrypt2(sec_key_t k, sec_buffer_t i, sec_buffer_t o) {
  return decryptRiv("doz_des_riv_decrypt_message2", k, i, o);
}
int aesRivEncrypt2(sec_key_t k, sec_buffer_t i, sec_buffer_t o) {
  return encryptRiv("doz_aes_riv_encrypt_message2", k, i, o);
}
int aesRivDecrypt2(sec_key_t k, sec_buffer_t i, sec_buffer_t o) {
  return decryptRiv("doz_aes_riv_decrypt_message2", k, i, o);
}

// A plain routine: the arguments and the key's cipher checked before the work.
int checked(const char* routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out, Cipher want, Work work) {
  doz__trace_routine_entry(routine, key, in);
  int rc = doz__check_args(routine, key, in, out);
  // key->type is read only after doz__check_args has accepted the arguments. Each step runs only
  // while rc is still good, so the exit is recorded on failures too.
  if (rc == DOZ_S_OK && cipherOf(key->type) != want) rc = DOZ_ERROR(DOZ_E_ARGS, 189, key->type);
  // Calls the inner form, not the public routine ending in 2, so one call records a single entry
  // and exit. Errors raised inside still carry the name ending in 2.
  if (rc == DOZ_S_OK) rc = work(key, in, out);
  doz__trace_routine_end(routine, rc, out);
  return rc;
}

}  // namespace

extern "C" {

// Expects ctLen to be in->length rounded up to whole blocks, as encrypt1 computes it, and a key
// value of at least one block; neither is checked here.
int doz__sym_encrypt_message(sec_key_t key, sec_buffer_t in, int32_t ctLen, unsigned char* ct) {
  Cipher c = cipherOf(key->type);
  if (c == kNone) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  const int32_t b = blockOf(c);
  if (ctLen == 0) return DOZ_S_OK;
  uint8_t iv[16];
  // Works on a copy because the cipher call writes the next chaining value back into iv and would
  // otherwise change the key value.
  memcpy(iv, key->value, static_cast<size_t>(b));
  int rc = DOZ_S_OK;
  // Everything but the last block is encrypted straight from the input. iv then carries the chain
  // into the separate call for the last block.
  if (ctLen > b) rc = runCipher(key, c, 0, iv, in->value, ct, ctLen - b);
  if (rc != DOZ_S_OK) return rc;
  const int32_t last = ctLen - b;
  const int32_t rest = in->length - last;
  // Padding is built in the output, so the input is not read past its end. For 13 bytes in 8-byte
  // blocks, last is 8 and rest is 5: five bytes are copied, three zeros added, and the block
  // encrypted in place.
  if (rest < b) {
    memcpy(ct + last, in->value + last, static_cast<size_t>(rest));
    memset(ct + last + rest, 0, static_cast<size_t>(b - rest));
    return runCipher(key, c, 0, iv, ct + last, ct + last, b);
  }
  return runCipher(key, c, 0, iv, in->value + last, ct + last, b);
}

// Skips the five-byte head and decrypts outLen bytes, zero padding included; decrypt1 has
// validated the head and does the trimming.
int doz__sym_decrypt_message(sec_key_t key, sec_buffer_t in, int32_t outLen, unsigned char* out) {
  Cipher c = cipherOf(key->type);
  if (c == kNone) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  uint8_t iv[16];
  memcpy(iv, key->value, static_cast<size_t>(blockOf(c)));
  return runCipher(key, c, 1, iv, in->value + 5, out, outLen);
}

int doz__sym_riv_encrypt_message(sec_key_t key, sec_buffer_t in, int32_t outLen, unsigned char* out) {
  Cipher c = cipherOf(key->type);
  if (c == kNone) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  const int32_t b = blockOf(c);
  Fyra_obj ctx = 0, rng = 0;
  int32_t rc = Fyra_getDefaultContext(&ctx);
  if (rc < 0)
    return DOZ_ERROR(DOZ_E_CRYPTO, 568, "Fyra_getDefaultContext", rc, srcfilename(__FILE__), __LINE__);
  rc = Fyra_rngNew(&rng, ctx, 0, 0);
  const char* failed = "Fyra_rngNew";
  if (rc >= 0) {
    rc = Fyra_rng(rng, out, b);
    failed = "Fyra_rng";
  }
  // Both handles are released before rc is tested, so success and failure leave nothing open.
  Fyra_dispose(&rng);
  Fyra_dispose(&ctx);
  if (rc < 0) return DOZ_ERROR(DOZ_E_CRYPTO, 568, failed, rc, srcfilename(__FILE__), __LINE__);
  uint8_t iv[16];
  // The first output block must stay as generated, since the receiver starts from it; the cipher
  // advances this copy instead.
  memcpy(iv, out, static_cast<size_t>(b));
  const int32_t whole = in->length / b * b;
  unsigned char* ct = out + b;
  if (whole > 0) {
    int r = runCipher(key, c, 0, iv, in->value, ct, whole);
    if (r != DOZ_S_OK) return r;
  }
  if (whole + 2 * b != outLen)
    return DOZ_ERROR(DOZ_E_ARGS, 179, "doz__sym_riv_encrypt_message", 3, static_cast<unsigned>(outLen));
  const int32_t r = in->length - whole;
  unsigned char* lastBlock = ct + whole;
  if (r > 0) memcpy(lastBlock, in->value + whole, static_cast<size_t>(r));
  // For 13 bytes in 8-byte blocks r is 5 and pad is 2, so the block ends 1, 2, 2. With r of 7 the
  // last byte is 0, and with r of 0 the block is 1 to 7 and then 7.
  const int32_t pad = b - r - 1;
  for (int32_t i = 0; i < pad; ++i) lastBlock[r + i] = static_cast<unsigned char>(i + 1);
  lastBlock[b - 1] = static_cast<unsigned char>(pad);
  return runCipher(key, c, 0, iv, lastBlock, lastBlock, b);
}

// Needs more than one block of input, which decryptRiv checks; with an empty area, out[area - 1]
// would lie before the buffer. outLen is set only on success.
int doz__sym_riv_decrypt_message(sec_key_t key, sec_buffer_t in, int32_t* outLen, unsigned char* out) {
  Cipher c = cipherOf(key->type);
  if (c == kNone) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  const int32_t b = blockOf(c);
  uint8_t iv[16];
  memcpy(iv, in->value, static_cast<size_t>(b));
  const int32_t area = in->length - b;
  int rc = runCipher(key, c, 1, iv, in->value + b, out, area);
  if (rc != DOZ_S_OK) return rc;
  // The last byte counts the padding bytes before it; it must stay in its block.
  const int32_t pad = out[area - 1];
  // The count excludes itself, so b - 1 is the largest valid value. An area of 16 ending in 2
  // leaves 16 - 2 - 1 = 13 bytes.
  if (pad >= b) return DOZ_E_BUFFER;
  *outLen = area - pad - 1;
  return DOZ_S_OK;
}

int doz_des_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_des_encrypt_message2", key, in, out, desEncrypt2);
}
int doz_des_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_des_decrypt_message2", key, in, out, desDecrypt2);
}
int doz_aes_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_aes_encrypt_message2", key, in, out, aesEncrypt2);
}
int doz_aes_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_aes_decrypt_message2", key, in, out, aesDecrypt2);
}
int doz_des_riv_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_des_riv_encrypt_message2", key, in, out, desRivEncrypt2);
}
int doz_des_riv_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_des_riv_decrypt_message2", key, in, out, desRivDecrypt2);
}
int doz_aes_riv_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_aes_riv_encrypt_message2", key, in, out, aesRivEncrypt2);
}
int doz_aes_riv_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_aes_riv_decrypt_message2", key, in, out, aesRivDecrypt2);
}
int doz_des_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return checked("doz_des_encrypt_message", key, in, out, kDes, desEncrypt2);
}
int doz_des_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return checked("doz_des_decrypt_message", key, in, out, kDes, desDecrypt2);
}
int doz_aes_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return checked("doz_aes_encrypt_message", key, in, out, kAes, aesEncrypt2);
}
int doz_aes_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return checked("doz_aes_decrypt_message", key, in, out, kAes, aesDecrypt2);
}

// Stores a new key object's handle in key->schedule, over whatever was there, so an earlier
// schedule has to be released first.
int doz__compute_des_schedule(sec_key_t key) {
  Fyra_obj ctx = 0, obj = 0;
  int32_t rc = Fyra_getUnseededSwContext(&ctx);
  if (rc < 0)
    return DOZ_ERROR(DOZ_E_CRYPTO, 568, "Fyra_getUnseededSwContext", rc, srcfilename(__FILE__), __LINE__);
  rc = Fyra_desKey(&obj, ctx, 0, key->value, key->length);
  // The context is dropped before rc is tested, so both outcomes release it.
  Fyra_dispose(&ctx);
  if (rc < 0) return DOZ_ERROR(DOZ_E_CRYPTO, 568, "Fyra_desKey", rc, srcfilename(__FILE__), __LINE__);
  key->schedule = reinterpret_cast<void*>(static_cast<uintptr_t>(obj));
  return DOZ_S_OK;
}

int doz__compute_aes_schedule(sec_key_t key) {
  Fyra_obj ctx = 0, obj = 0;
  int32_t rc = Fyra_getUnseededSwContext(&ctx);
  if (rc < 0)
    return DOZ_ERROR(DOZ_E_CRYPTO, 568, "Fyra_getUnseededSwContext", rc, srcfilename(__FILE__), __LINE__);
  // The block length 16 must agree with blockOf. Fyra_aesKey would also take 24 or 32, but the
  // sizes and iv buffers here would then be wrong.
  rc = Fyra_aesKey(&obj, ctx, 0, key->value, key->length, 16);
  Fyra_dispose(&ctx);
  if (rc < 0) return DOZ_ERROR(DOZ_E_CRYPTO, 568, "Fyra_aesKey", rc, srcfilename(__FILE__), __LINE__);
  key->schedule = reinterpret_cast<void*>(static_cast<uintptr_t>(obj));
  return DOZ_S_OK;
}

void doz__release_schedule(sec_key_t key) {
  if (key == nullptr) return;
  Fyra_obj obj = keyObject(key);
  Fyra_dispose(&obj);
  // Clearing the field keeps the disposed handle from being used or disposed again through this
  // key.
  key->schedule = nullptr;
}

}  // extern "C"
