// Session keys for peers: wrapping and unwrapping key buffers, and making
// one key doublet.
//
// The message layer reads a symmetric key's cipher object from its
// `schedule`; keys made or rebuilt by the security library carry that
// library's own schedule, so every call here works on a copy of the key with
// a cipher object of this library made for the call.
#include <stdint.h>
#include <stdlib.h>

#include "doz_crypt.h"
#include "qz_cu_ext.h"
#include "skc_int.h"

namespace {

enum Kind { kNone, kDes, kAes, kRsa };

Kind kindOf(uint32_t type) {
  switch (type) {
    case 0x10101: case 0x10202: case 0x20203: return kDes;
    case 0x30204: case 0x60207: return kAes;
    case 0x40305: case 0x50306: return kRsa;
    default: return kNone;
  }
}

using Routine = int (*)(sec_key_t, sec_buffer_t, sec_buffer_t);

int run(sec_key_t key, sec_buffer_t in, sec_buffer_t out, Routine des, Routine aes, Routine rsa) {
  const Kind k = kindOf(key->type);
  if (k == kNone) return -1;
  if (k == kRsa) return rsa(key, in, out);
  sec_key_desc copy = *key;
  copy.schedule = nullptr;
  // A key the layer would refuse goes to it without a cipher object, so the
  // layer reports it in its own terms.
  if (doz__key_valid(&copy)) {
    int rc = k == kDes ? doz__compute_des_schedule(&copy) : doz__compute_aes_schedule(&copy);
    if (rc != 0) return rc;
  }
  int rc = k == kDes ? des(&copy, in, out) : aes(&copy, in, out);
  doz__release_schedule(&copy);
  return rc;
}

void clear(sec_buffer_t b) {
  b->length = 0;
  b->value = nullptr;
}

}  // namespace

extern "C" {

int skc__encrypt(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return run(key, in, out, doz_des_encrypt_message, doz_aes_encrypt_message, doz_rsa_encrypt_message);
}

int skc__decrypt(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return run(key, in, out, doz_des_decrypt_message, doz_aes_decrypt_message, doz_rsa_decrypt_message);
}

}  // extern "C"

namespace {

int prepareKey(sec_key_t key, sec_skc_key_t doublet, sec_buffer_t out) {
  cu_set_no_error_1();
  if (key == nullptr) return SKC_ERROR(SEC_S_ARGS_ERR, 478, "sec_skc_prepare_key", 1);
  if (doublet == nullptr) return SKC_ERROR(SEC_S_ARGS_ERR, 478, "sec_skc_prepare_key", 2);
  if (out == nullptr) return SKC_ERROR(SEC_S_ARGS_ERR, 478, "sec_skc_prepare_key", 3);
  sec_buffer_t kb = &doublet->enckey;
  if (kb->length <= 0 || kb->value == nullptr)
    return SKC_ERROR(SEC_S_KEY_ERR, 504, kb->length,
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(kb->value)));
  clear(out);
  int rc = skc__encrypt(key, kb, out);
  if (rc == -1) return SKC_ERROR(SEC_S_KEY_ERR, 516, key->type);
  return rc;
}

int processKey(sec_key_t key, sec_key_t prekey, sec_buffer_t in, sec_key_t out) {
  cu_set_no_error_1();
  if (in == nullptr) return SKC_ERROR(SEC_S_ARGS_ERR, 478, "sec_skc_process_key", 3);
  if (out == nullptr) return SKC_ERROR(SEC_S_ARGS_ERR, 478, "sec_skc_process_key", 4);
  sec_buffer_desc step1{}, step2{};
  sec_buffer_t cur = in;
  int rc = 0;
  if (key != nullptr) {
    rc = skc__decrypt(key, cur, &step1);
    if (rc == -1) return SKC_ERROR(SEC_S_KEY_ERR, 516, key->type);
    if (rc != 0) return rc;
    cur = &step1;
  }
  if (prekey != nullptr) {
    rc = skc__decrypt(prekey, cur, &step2);
    if (rc == -1) rc = SKC_ERROR(SEC_S_KEY_ERR, 516, prekey->type);
    if (rc != 0) {
      sec_release_buffer(&step1);
      return rc;
    }
    cur = &step2;
  }
  rc = sec_unmarshal_typed_key(cur, out);
  sec_release_buffer(&step1);
  sec_release_buffer(&step2);
  return rc;
}

int64_t typeOf(const sec_key_desc* k) { return k != nullptr ? k->type : -1; }
int64_t lengthOf(const sec_buffer_desc* b) { return b != nullptr ? b->length : -1; }

}  // namespace

extern "C" {

// The key types and buffer lengths are traced; never their bytes.
int sec_skc_prepare_key(sec_key_t key, sec_skc_key_t doublet, sec_buffer_t out) {
  const int64_t args[] = {typeOf(key), doublet != nullptr ? doublet->enckey.length : -1};
  skc__trace_entry(SKC_API_PREPARE_KEY, 2, args);
  const int rc = prepareKey(key, doublet, out);
  const int64_t outs[] = {rc == 0 ? lengthOf(out) : 0};
  skc__trace_exit(SKC_API_PREPARE_KEY, rc, 1, outs);
  return rc;
}

int sec_skc_process_key(sec_key_t key, sec_key_t prekey, sec_buffer_t in, sec_key_t out) {
  const int64_t args[] = {typeOf(key), typeOf(prekey), lengthOf(in)};
  skc__trace_entry(SKC_API_PROCESS_KEY, 3, args);
  const int rc = processKey(key, prekey, in, out);
  const int64_t outs[] = {rc == 0 ? typeOf(out) : 0};
  skc__trace_exit(SKC_API_PROCESS_KEY, rc, 1, outs);
  return rc;
}

void skc__release_doublet(skc_key_doublet* d) {
  if (d == nullptr) return;
  sec_release_typed_key(&d->key);
  sec_release_buffer(&d->enckey);
  free(d);
}

int skc__generate_key_doublet(sec_key_t prekey, uint32_t keyType, skc_key_doublet** out) {
  *out = nullptr;
  skc_perf perf;
  skc__perf_begin(&perf, 1);
  auto* d = static_cast<skc_key_doublet*>(calloc(1, sizeof(skc_key_doublet)));
  if (d == nullptr)
    return SKC_ERROR(SEC_S_MEMORY_ERR, 89, "skc__generate_key_doublet",
                     static_cast<int>(sizeof(skc_key_doublet)));
  const char* call = "sec_generate_sym_key2";
  int rc = sec_generate_sym_key2(keyType, &d->key);
  sec_buffer_desc plain{};
  if (rc == 0) {
    call = "sec_marshal_typed_key";
    rc = sec_marshal_typed_key(&d->key, &plain);
  }
  if (rc == 0) {
    if (prekey == nullptr) {
      d->enckey = plain;
    } else {
      call = "skc__encrypt";
      rc = skc__encrypt(prekey, &plain, &d->enckey);
      // A pre-encryption key of no known type leaves the key buffer empty.
      if (rc == -1) rc = 0;
      sec_release_buffer(&plain);
    }
  }
  if (rc != 0) {
    skc__trace_failure(call, rc);
    skc__release_doublet(d);
  } else {
    *out = d;
  }
  skc__perf_end(&perf, SKC_TR_ID_PERF_GENERATE, "skc__generate_key_doublet");
  return rc;
}

}  // extern "C"
