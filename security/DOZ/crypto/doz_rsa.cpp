// RSA envelopes: k-byte blocks framed by a leading 0x00 and a trailing 0xFF
// under the raw RSA operation. A private key encrypts with the private
// operation and a public key decrypts with the public one.
//
// The framing is fixed and carries no randomness; peers depend on it, so it
// stays.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "FyraKeys.h"
#include "FyraRsa.h"
#include "byte_order.h"
#include "doz_crypt.h"
#include "qzmss_pkcs.h"

namespace {

// The writes go through a volatile pointer because a compiler may otherwise drop stores to memory
// that is about to be freed.
void wipeFree(unsigned char* p, size_t n) {
  if (p == nullptr) return;
  volatile unsigned char* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
  free(p);
}

// Block size in bytes for a key type, or 0 for a type this layer does not handle. Callers must
// test for 0 before they divide by k or k - 2.
int32_t modulusOf(uint32_t type) { return type == 0x40305 ? 64 : type == 0x50306 ? 128 : 0; }

// An empty message may have a null value; a null value with a positive length is refused.
bool badInput(sec_buffer_t in) {
  return in == nullptr || in->length < 0 || (in->length > 0 && in->value == nullptr);
}

// A key imported for one call.
struct RsaKey {
  // The fields start at zero or null so that the destructor can run after prepare has stopped at
  // any step.
  Fyra_obj ctx = 0;
  Fyra_obj obj = 0;
  bool priv = false;
  int32_t k = 0;
  unsigned char* material = nullptr;
  int32_t materialLen = 0;

  // Runs on every return of the two block routines, including a failed prepare. The material may
  // be a private key, so it is wiped before it is freed, and the key object goes before the
  // context it was imported into.
  ~RsaKey() {
    wipeFree(material, static_cast<size_t>(materialLen));
    Fyra_dispose(&obj);
    Fyra_dispose(&ctx);
  }
};

// Fills r from the caller's key. On an error r may be half filled: its destructor releases what
// exists, and the caller must return without using the other fields.
int prepare(const char* tag, sec_key_t key, RsaKey& r) {
  if (key == nullptr || key->value == nullptr || key->length <= 0)
    return DOZ_ERROR(DOZ_E_KEY, 189, key != nullptr ? key->type : 0u);
  int32_t rc = Fyra_getUnseededSwContext(&r.ctx);
  if (rc < 0)
    return DOZ_ERROR(DOZ_E_CRYPTO, 568, "Fyra_getUnseededSwContext", rc, srcfilename(__FILE__), __LINE__);
  // The first byte picks the path: 0x12 is converted to a public key, 0x11 to a private one, and
  // other values are taken as already encoded. The converted buffer passes to r.material, which
  // releases it with free().
  if (key->value[0] == 0x12 || key->value[0] == 0x11) {
    sec_buffer_desc conv = {0, nullptr};
    int c = key->value[0] == 0x12 ? sec__generate_pub_spki(key->value, key->length, &conv)
                                  : sec__generate_prv_crpld(key->value, key->length, &conv);
    if (c != 0) {
      if (c == DOZ_E_MEMORY) return DOZ_ERROR(c, 180, tag, key->length);
      return DOZ_ERROR(c, 189, key->type);
    }
    r.material = conv.value;
    r.materialLen = conv.length;
  } else {
    // A private copy gives both paths the same ownership: the destructor can wipe and free
    // r.material without touching the caller's key value.
    r.material = static_cast<unsigned char*>(malloc(static_cast<size_t>(key->length)));
    if (r.material == nullptr) return DOZ_ERROR(DOZ_E_MEMORY, 180, tag, key->length);
    memcpy(r.material, key->value, static_cast<size_t>(key->length));
    r.materialLen = key->length;
  }
  Fyra_key_material items[9] = {};
  // The key type gives only the size; whether the key is private or public comes from the decoded
  // bytes. Both halves of a 512-bit pair have type 0x40305.
  const int32_t kind = Fyra_key_decodeMaterial(r.material, r.materialLen, items);
  if (kind != Fyra_KM_RSA_PRIVATE && kind != Fyra_KM_RSA_PUBLIC)
    return DOZ_ERROR(DOZ_E_KEY, 569, key->type, kind, srcfilename(__FILE__), __LINE__);
  r.priv = kind == Fyra_KM_RSA_PRIVATE;
  rc = Fyra_importKey(&r.obj, r.ctx, r.priv ? Fyra_KEYFMT_PKCS8 : Fyra_KEYFMT_SPKI, r.material,
                      r.materialLen);
  if (rc < 0) return DOZ_ERROR(DOZ_E_CRYPTO, 568, "Fyra_importKey", rc, srcfilename(__FILE__), __LINE__);
  r.k = Fyra_getSize(r.obj);
  // Blocks are sized by the type, so the key must be of that size.
  if (r.k != modulusOf(key->type))
    return DOZ_ERROR(DOZ_E_KEY, 569, key->type, kind, srcfilename(__FILE__), __LINE__);
  return DOZ_S_OK;
}

// The key's own operation on one k-byte block.
int transform(const RsaKey& r, const unsigned char* in, unsigned char* out) {
  // The key picks the operation, not the direction of the message, so a private key runs
  // Fyra_rsaDecrypt even when it seals. The two operations undo each other, which lets either half
  // open what the other half sealed.
  const int32_t got = r.priv ? Fyra_rsaDecrypt(r.obj, 0, 0, in, r.k, out)
                             : Fyra_rsaEncrypt(r.obj, 0, 0, in, r.k, out);
  if (got != r.k)
    return DOZ_ERROR(DOZ_E_CRYPTO, 568, "Fyra_rsa*crypt", got, srcfilename(__FILE__), __LINE__);
  return DOZ_S_OK;
}

// Rounds length / (k - 2) up, since two bytes of each block are framing. With k = 64, 62 bytes
// give 123 / 62 = 1 block, 63 bytes give 124 / 62 = 2, and 0 bytes give none. The 64-bit type
// keeps the sum from overflowing near INT32_MAX.
int64_t blocksFor(int64_t length, int32_t k) { return (length + k - 3) / (k - 2); }

// Frees a finished output on failure and clears the buffer.
int fail(sec_buffer_t out, unsigned char* v, size_t n, int rc) {
  // n is the allocated size, not the amount written: when a later block fails, v may already hold
  // plaintext from earlier ones.
  wipeFree(v, n);
  out->value = nullptr;
  out->length = 0;
  return rc;
}

typedef int (*Work)(sec_key_t, sec_buffer_t, sec_buffer_t);

// A public routine: its entry and exit recorded around the work.
int traced(const char* routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out, Work work) {
  doz__trace_routine_entry(routine, key, in);
  // The arguments are passed on unchecked; the four envelope routines used here test them for null
  // themselves, so a refused call is traced as well.
  const int rc = work(key, in, out);
  doz__trace_routine_end(routine, rc, out);
  return rc;
}

// A plain routine: the arguments and the key's type checked before the work.
int checked(const char* routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out, Work work) {
  doz__trace_routine_entry(routine, key, in);
  int rc = doz__check_args(routine, key, in, out);
  // The key type is read only after the argument check has succeeded, and the exit is recorded
  // whichever check fails.
  if (rc == DOZ_S_OK && !doz__asym_key_type_valid(key->type))
    rc = DOZ_ERROR(DOZ_E_ARGS, 189, key->type);
  if (rc == DOZ_S_OK) rc = work(key, in, out);
  doz__trace_routine_end(routine, rc, out);
  return rc;
}

}  // namespace

extern "C" {

// Seals in as consecutive k-byte blocks written to out, without any header. The input descriptor
// must be checked beforehand, as the envelope routines do, and out must have room for outLen
// bytes.
int doz__rsa_encrypt_message(sec_key_t key, sec_buffer_t in, int32_t outLen, unsigned char* out) {
  RsaKey r;
  int rc = prepare("doz__rsa_encrypt_message:5", key, r);
  if (rc != DOZ_S_OK) return rc;
  const int32_t data = r.k - 2;
  const int64_t blocks = blocksFor(in->length, r.k);
  // The output length must match exactly: 100 bytes with k = 64 take two blocks, so outLen has to
  // be 128.
  if (blocks * r.k != outLen)
    return DOZ_ERROR(DOZ_E_ARGS, 179, "doz__rsa_encrypt_message", 3, static_cast<unsigned>(outLen));
  auto* buf = static_cast<unsigned char*>(malloc(static_cast<size_t>(r.k)));
  if (buf == nullptr) return DOZ_ERROR(DOZ_E_MEMORY, 180, "doz__rsa_encrypt_message:10", r.k);
  int32_t done = 0;
  for (int64_t i = 0; i < blocks && rc == DOZ_S_OK; ++i) {
    const int32_t n = in->length - done < data ? in->length - done : data;
    // The zero in front keeps the block, read as a number, below a k-byte modulus whose top byte
    // is not zero, as raw RSA requires.
    buf[0] = 0;
    if (n > 0) memcpy(buf + 1, in->value + done, static_cast<size_t>(n));
    // The last block is filled with zeros: of 100 bytes with k = 64, the second block holds 38 and
    // 24 zeros. Zeros may also be message data, so the reader needs the length from the envelope
    // to find the end.
    memset(buf + 1 + n, 0, static_cast<size_t>(data - n));
    buf[r.k - 1] = 0xFF;
    rc = transform(r, buf, out + i * r.k);
    done += n;
  }
  // The buffer last held a plaintext block, so it is wiped on success and failure alike.
  wipeFree(buf, static_cast<size_t>(r.k));
  return rc;
}

// Opens the blocks and copies only the first outLen bytes of their data, which leaves the zero
// fill of the last block out of the result.
int doz__rsa_decrypt_message(sec_key_t key, sec_buffer_t in, int32_t outLen, unsigned char* out) {
  RsaKey r;
  int rc = prepare("doz__rsa_decrypt_message:5", key, r);
  if (rc != DOZ_S_OK) return rc;
  const int32_t data = r.k - 2;
  // Two blocks of 64 bytes hold at most 124 data bytes, so a larger outLen is refused before
  // anything is written to out.
  if (in->length % r.k != 0 || outLen < 0 || int64_t{outLen} > int64_t{in->length} / r.k * data)
    return DOZ_ERROR(DOZ_E_BUFFER, 245, "doz__rsa_decrypt_message", in->length);
  const int32_t blocks = in->length / r.k;
  auto* buf = static_cast<unsigned char*>(malloc(static_cast<size_t>(r.k)));
  if (buf == nullptr) return DOZ_ERROR(DOZ_E_MEMORY, 180, "doz__rsa_decrypt_message:10", r.k);
  int32_t done = 0;
  for (int32_t i = 0; i < blocks && rc == DOZ_S_OK; ++i) {
    rc = transform(r, in->value + static_cast<size_t>(i) * r.k, buf);
    if (rc != DOZ_S_OK) break;
    // A block with bad framing is not copied, but data from the blocks before it is already in
    // out. The envelope routines discard that through fail.
    if (buf[0] != 0 || buf[r.k - 1] != 0xFF) {
      rc = DOZ_ERROR(DOZ_E_CRYPTO, 570, srcfilename(__FILE__), __LINE__);
      break;
    }
    const int32_t n = outLen - done < data ? outLen - done : data;
    memcpy(out + done, buf + 1, static_cast<size_t>(n));
    done += n;
  }
  wipeFree(buf, static_cast<size_t>(r.k));
  return rc;
}

}  // extern "C"

namespace {

// The envelope forms; the public routines below trace around them.
int encrypt2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  const char* routine = "doz_rsa_encrypt_message2";
  if (key == nullptr || badInput(in) || out == nullptr) return DOZ_ERROR(DOZ_E_ARGS, 179, routine, 2, 0u);
  const int32_t k = modulusOf(key->type);
  if (k == 0) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  // Layout: the byte 1, the length in four big-endian bytes, then the blocks. 100 bytes with k =
  // 64 give 5 + 128 = 133. The total is kept in 64 bits so that it can be compared with INT32_MAX
  // before it is narrowed.
  const int64_t total = blocksFor(in->length, k) * k + 5;
  if (total > INT32_MAX) return DOZ_ERROR(DOZ_E_MEMORY, 180, routine, -1);
  auto* v = static_cast<unsigned char*>(malloc(static_cast<size_t>(total)));
  if (v == nullptr) return DOZ_ERROR(DOZ_E_MEMORY, 180, routine, static_cast<int32_t>(total));
  v[0] = 1;
  plat::storeBe32(v + 1, static_cast<uint32_t>(in->length));
  // Errors found before v exists leave out as it was; a failure from here on clears it.
  int rc = doz__rsa_encrypt_message(key, in, static_cast<int32_t>(total - 5), v + 5);
  if (rc != DOZ_S_OK) return fail(out, v, static_cast<size_t>(total), rc);
  out->value = v;
  out->length = static_cast<int32_t>(total);
  return DOZ_S_OK;
}

int decrypt2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  const char* routine = "doz_rsa_decrypt_message2";
  if (key == nullptr || badInput(in) || out == nullptr) return DOZ_ERROR(DOZ_E_ARGS, 179, routine, 2, 0u);
  const int32_t k = modulusOf(key->type);
  if (k == 0) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  const int32_t len = in->length;
  // The length test comes first, so the version byte is not read from an empty input, whose value
  // may be null.
  if (len < 6 || in->value[0] != 1 || (len - 5) % k != 0)
    return DOZ_ERROR(DOZ_E_BUFFER, 245, routine, len);
  // The recorded length must need exactly the blocks that follow.
  const int64_t n = plat::loadBe32(in->value + 1);
  // Two blocks with k = 64 accept lengths from 63 to 124. As n is held in 64 bits, a recorded
  // 0xFFFFFFFF stays a huge number instead of -1 and cannot match. After this test n is smaller
  // than len, so the casts to int32_t below lose nothing.
  if (blocksFor(n, k) != (len - 5) / k) return DOZ_ERROR(DOZ_E_BUFFER, 245, routine, len);
  auto* v = static_cast<unsigned char*>(malloc(static_cast<size_t>(n)));
  if (v == nullptr) return DOZ_ERROR(DOZ_E_MEMORY, 180, routine, static_cast<int32_t>(n));
  sec_buffer_desc body = {len - 5, in->value + 5};
  int rc = doz__rsa_decrypt_message(key, &body, static_cast<int32_t>(n), v);
  if (rc != DOZ_S_OK) return fail(out, v, static_cast<size_t>(n), rc);
  out->value = v;
  out->length = static_cast<int32_t>(n);
  return DOZ_S_OK;
}

int encrypt3(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  if (key == nullptr || badInput(in) || out == nullptr)
    return DOZ_ERROR(DOZ_E_ARGS, 179, "doz_rsa_encrypt_message3", 2, 0u);
  const int32_t k = modulusOf(key->type);
  if (k == 0) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  // In this form the length is sealed together with the message instead of standing in the clear.
  // 100 bytes become 104, which with k = 64 take two blocks, 129 bytes with the leading 2. An
  // empty message still takes one block for its length.
  const int64_t plain = int64_t{in->length} + 4;
  const int64_t total = blocksFor(plain, k) * k + 1;
  // This also bounds plain, since the blocks are larger than the data they carry, so plain can be
  // narrowed to int32_t below.
  if (total > INT32_MAX) return DOZ_ERROR(DOZ_E_MEMORY, 180, "doz_rsa_encrypt_message3[1]", -1);
  auto* tmp = static_cast<unsigned char*>(malloc(static_cast<size_t>(plain)));
  if (tmp == nullptr)
    return DOZ_ERROR(DOZ_E_MEMORY, 180, "doz_rsa_encrypt_message3[2]", static_cast<int32_t>(plain));
  plat::storeBe32(tmp, static_cast<uint32_t>(in->length));
  if (in->length > 0) memcpy(tmp + 4, in->value, static_cast<size_t>(in->length));
  auto* v = static_cast<unsigned char*>(malloc(static_cast<size_t>(total)));
  if (v == nullptr) {
    wipeFree(tmp, static_cast<size_t>(plain));
    return DOZ_ERROR(DOZ_E_MEMORY, 180, "doz_rsa_encrypt_message3[1]", static_cast<int32_t>(total));
  }
  v[0] = 2;
  sec_buffer_desc body = {static_cast<int32_t>(plain), tmp};
  int rc = doz__rsa_encrypt_message(key, &body, static_cast<int32_t>(total - 1), v + 1);
  // tmp is a second copy of the plaintext and is wiped before the result is looked at, so both
  // outcomes are covered.
  wipeFree(tmp, static_cast<size_t>(plain));
  if (rc != DOZ_S_OK) return fail(out, v, static_cast<size_t>(total), rc);
  out->value = v;
  out->length = static_cast<int32_t>(total);
  return DOZ_S_OK;
}

int decrypt3(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  if (key == nullptr || badInput(in) || out == nullptr)
    return DOZ_ERROR(DOZ_E_ARGS, 179, "doz_rsa_decrypt_message3", 2, 0u);
  const int32_t k = modulusOf(key->type);
  if (k == 0) return DOZ_ERROR(DOZ_E_KEY, 189, key->type);
  const int32_t len = in->length;
  if (len < 2 || in->value[0] != 2 || (len - 1) % k != 0)
    return DOZ_ERROR(DOZ_E_BUFFER, 245, "doz_rsa_decrypt_message3[1]", len);
  const int32_t blocks = (len - 1) / k;
  // The true length is known only after decryption, so the buffer takes the full capacity. The
  // checks above guarantee at least one block, hence at least 62 bytes, enough for the four-byte
  // length read later.
  const int32_t size = blocks * (k - 2);
  auto* v = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
  if (v == nullptr) return DOZ_ERROR(DOZ_E_MEMORY, 180, "doz_rsa_decrypt_message3", size);
  sec_buffer_desc body = {len - 1, in->value + 1};
  int rc = doz__rsa_decrypt_message(key, &body, size, v);
  if (rc != DOZ_S_OK) return fail(out, v, static_cast<size_t>(size), rc);
  // The length inside must need exactly these blocks.
  const int64_t n = plat::loadBe32(v);
  // With two blocks and k = 64, size is 124 and n may run from 59 to 120.
  if (n > size - 4 || blocksFor(n + 4, k) != blocks)
    return fail(out, v, static_cast<size_t>(size),
                DOZ_ERROR(DOZ_E_BUFFER, 245, "doz_rsa_decrypt_message3[2]", len));
  // The message moves down over its own length field; the ranges can overlap, so memcpy would not
  // do.
  memmove(v, v + 4, static_cast<size_t>(n));
  // Clears what the move left behind the message, including a stale copy of its last bytes, before
  // the block is shrunk.
  memset(v + n, 0, static_cast<size_t>(size - n));
  // An empty message keeps its allocation, because realloc to size zero may free the block. If
  // shrinking fails, the old block is still valid and is returned at its larger size.
  if (n > 0) {
    void* q = realloc(v, static_cast<size_t>(n));
    if (q != nullptr) v = static_cast<unsigned char*>(q);
  }
  out->value = v;
  out->length = static_cast<int32_t>(n);
  return DOZ_S_OK;
}

}  // namespace

extern "C" {

int doz_rsa_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_rsa_encrypt_message2", key, in, out, encrypt2);
}

int doz_rsa_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_rsa_decrypt_message2", key, in, out, decrypt2);
}

int doz_rsa_encrypt_message3(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_rsa_encrypt_message3", key, in, out, encrypt3);
}

int doz_rsa_decrypt_message3(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return traced("doz_rsa_decrypt_message3", key, in, out, decrypt3);
}

// Uses the same envelope as doz_rsa_encrypt_message2, so either decrypting routine opens the
// result; only the checks in front differ.
int doz_rsa_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return checked("doz_rsa_encrypt_message", key, in, out, encrypt2);
}

int doz_rsa_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return checked("doz_rsa_decrypt_message", key, in, out, decrypt2);
}

// Derives the key type from the key value alone. Only moduli of 64 and 128 bytes have a type;
// other sizes return an error and leave *type unchanged.
int doz__rsa_key_type(sec_buffer_t value, uint32_t* type) {
  if (value == nullptr || value->value == nullptr || value->length <= 0 || type == nullptr)
    return DOZ_ERROR(DOZ_E_ARGS, 179, "doz__rsa_key_type", 1, 0u);
  int32_t k = 0;
  const unsigned char* v = value->value;
  if ((v[0] == 0x11 || v[0] == 0x12) && value->length >= 3) {
    // Bytes 1 and 2 hold the size in bits, high byte first: 0x02 0x00 is 512, and (512 + 7) / 8
    // gives 64.
    k = ((v[1] << 8 | v[2]) + 7) / 8;
  } else {
    Fyra_key_material items[9] = {};
    const int32_t kind = Fyra_key_decodeMaterial(value->value, value->length, items);
    if (kind != Fyra_KM_RSA_PRIVATE && kind != Fyra_KM_RSA_PUBLIC)
      return DOZ_ERROR(DOZ_E_CRYPTO, 574, srcfilename(__FILE__), __LINE__);
    k = items[0].length;
    // An encoded modulus with its top bit set has a zero byte in front to keep it positive, so 65
    // bytes beginning with zero count as 64.
    if (k > 0 && items[0].bytes[0] == 0) --k;
  }
  if (k == 64) *type = 0x40305;
  else if (k == 128) *type = 0x50306;
  else return DOZ_ERROR(DOZ_E_KEY, 569, -1, -1, srcfilename(__FILE__), __LINE__);
  return DOZ_S_OK;
}

}  // extern "C"
