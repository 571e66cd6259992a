// Data protection with the session key of an established host-based
// context: the prepared data packet around the security library's signing
// and encryption.
#include <stdlib.h>
#include <string.h>

#include "hba2_int.h"
#include "mpm_bytes.h"

using namespace hba2;

namespace {

void wipeBuffer(sec_buffer_desc* b) {
  if (b->value != nullptr) mpm::wipeFree(b->value, static_cast<size_t>(b->length > 0 ? b->length : 0));
  b->value = nullptr;
  b->length = 0;
}

// hba2_mpm__pack_prepped_data.
int pack(const sec_buffer_desc& item, uint32_t protection, sec_buffer_t out) {
  const size_t n = HBA2_PKT_HEAD + static_cast<size_t>(item.length > 0 ? item.length : 0);
  if (n > INT32_MAX) return memError("hba2_mpm__pack_prepped_data", n);
  auto* p = static_cast<unsigned char*>(malloc(n));
  if (p == nullptr) return memError("hba2_mpm__pack_prepped_data", n);
  mpm::putBe32(p, HBA2_PKT_TYPE);
  mpm::putBe32(p + 4, HBA2_PKT_VERSION);
  mpm::putBe32(p + 8, protection);
  mpm::putBe32(p + 12, HBA2_PKT_COUNT);
  mpm::putBe32(p + 16, static_cast<uint32_t>(n - HBA2_PKT_HEAD));
  if (n > HBA2_PKT_HEAD) memcpy(p + HBA2_PKT_HEAD, item.value, n - HBA2_PKT_HEAD);
  out->value = p;
  out->length = static_cast<int32_t>(n);
  return 0;
}

// hba2_mpm__unpack_prepped_data: checks the packet and copies the item.
int unpack(const sec_buffer_desc* in, sec_buffer_desc* item, uint32_t* protection) {
  static const char* const routine = "hba2_mpm__unpack_prepped_data";
  *item = sec_buffer_desc{};
  if (in == nullptr || in->value == nullptr || in->length < 0)
    return err(SEC_S_BUFFER_ERR, MPM_M_084, kName, routine, 1);
  mpm::Reader r(in->value, static_cast<size_t>(in->length));
  uint32_t type = 0, version = 0, count = 0, len = 0;
  const unsigned char* data = nullptr;
  if (!r.be32(&type) || type != HBA2_PKT_TYPE) return err(SEC_S_BUFFER_ERR, MPM_M_084, kName, routine, 2);
  if (!r.be32(&version) || version != HBA2_PKT_VERSION) return err(SEC_S_BUFFER_ERR, MPM_M_084, kName, routine, 3);
  if (!r.be32(protection) || !r.be32(&count) || count != HBA2_PKT_COUNT)
    return err(SEC_S_BUFFER_ERR, MPM_M_084, kName, routine, 4);
  // The item must lie inside the packet.
  if (!r.be32(&len) || !r.take(len, &data)) return err(SEC_S_BUFFER_ERR, MPM_M_084, kName, routine, 5);
  if (len == 0) return 0;
  item->value = static_cast<unsigned char*>(malloc(len));
  if (item->value == nullptr) return memError(routine, len);
  memcpy(item->value, data, len);
  item->length = static_cast<int32_t>(len);
  return 0;
}

// The common context checks and the protection asked for.
int usable(mpm_token_t ctx, uint32_t protection, mpm_ctx_token_s** out) {
  mpm_ctx_token_s* c = asContext(ctx);
  if (c == nullptr || (c->mct_state & HBA2_CTX_ESTABLISHED) == 0) return tokenError();
  if (int rc = checkExpiry(c)) return rc;
  if (protection != 0) {
    const uint32_t need = protection == SEC_C_PROT_INTEGRITY ? HBA2_CRYPT_INTEGRITY : HBA2_CRYPT_PRIVACY;
    if ((c->mct_crypt & need) == 0) return tokenError();
  }
  *out = c;
  return 0;
}

// A descriptor per vector element.
int descriptors(int32_t count, const struct iovec* v, const char* routine, sec_buffer_desc** out) {
  *out = static_cast<sec_buffer_desc*>(calloc(static_cast<size_t>(count), sizeof(sec_buffer_desc)));
  if (*out == nullptr) return memError(routine, static_cast<size_t>(count) * sizeof(sec_buffer_desc));
  for (int32_t i = 0; i < count; ++i) {
    if (v[i].iov_len > INT32_MAX) {
      free(*out);
      *out = nullptr;
      return argError(routine, 4, static_cast<uint32_t>(i));
    }
    (*out)[i].length = static_cast<int32_t>(v[i].iov_len);
    (*out)[i].value = static_cast<unsigned char*>(v[i].iov_base);
  }
  return 0;
}

}  // namespace

MPM_EXPORT int mpm_prepare_data(uint32_t* min, mpm_token_t ctx, uint32_t protection, sec_buffer_t in,
                                sec_buffer_t out) {
  static const char* const routine = "mpm_prepare_data";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (ctx == nullptr) return argError(routine, 2, ctx);
  if (protection != SEC_C_PROT_INTEGRITY && protection != SEC_C_PROT_PRIVACY) return argError(routine, 3, protection);
  if (in == nullptr || in->value == nullptr || in->length <= 0) return argError(routine, 4, in);
  if (out == nullptr) return argError(routine, 5, out);
  mpm_ctx_token_s* c = nullptr;
  if (int rc = usable(ctx, protection, &c)) return rc;
  sec_buffer_desc item{};
  int rc = protection == SEC_C_PROT_INTEGRITY ? sec_sign_message(&c->mct_skey, in, &item)
                                              : sec_encrypt_message(&c->mct_skey, in, &item);
  if (rc != 0) mpm::traceCurrentError(&trace, routine);
  if (rc == 0) rc = pack(item, protection, out);
  wipeBuffer(&item);
  return rc;
}

MPM_EXPORT int mpm_process_data(uint32_t* min, mpm_token_t ctx, sec_buffer_t in, sec_buffer_t out) {
  static const char* const routine = "mpm_process_data";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (ctx == nullptr) return argError(routine, 2, ctx);
  if (in == nullptr || in->value == nullptr || in->length <= 0) return argError(routine, 3, in);
  if (out == nullptr) return argError(routine, 4, out);
  mpm_ctx_token_s* c = nullptr;
  if (int rc = usable(ctx, 0, &c)) return rc;
  sec_buffer_desc item{};
  uint32_t protection = 0;
  int rc = unpack(in, &item, &protection);
  if (rc == 0) {
    if (protection == SEC_C_PROT_INTEGRITY && (c->mct_crypt & HBA2_CRYPT_INTEGRITY))
      rc = sec_verify_message(&c->mct_skey, out, &item);
    else if (protection == SEC_C_PROT_PRIVACY && (c->mct_crypt & HBA2_CRYPT_PRIVACY))
      rc = sec_decrypt_message(&c->mct_skey, out, &item);
    else
      rc = tokenError();
    if (rc != 0 && rc != SEC_S_TOKEN_ERR) mpm::traceCurrentError(&trace, routine);
  }
  wipeBuffer(&item);
  return rc;
}

MPM_EXPORT int mpm_sign_data_v(uint32_t* min, mpm_token_t ctx, int32_t count, struct iovec* vector,
                               sec_buffer_t signature) {
  static const char* const routine = "mpm_sign_data_v";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (ctx == nullptr) return argError(routine, 2, ctx);
  if (count <= 0) return argError(routine, 3, static_cast<uint32_t>(count));
  if (vector == nullptr) return argError(routine, 4, vector);
  if (signature == nullptr) return argError(routine, 5, signature);
  mpm_ctx_token_s* c = nullptr;
  if (int rc = usable(ctx, SEC_C_PROT_INTEGRITY, &c)) return rc;
  sec_buffer_desc* list = nullptr;
  if (int rc = descriptors(count, vector, routine, &list)) return rc;
  sec_buffer_desc sig{};
  int rc = sec_sign_message_v(&c->mct_skey, count, list, &sig);
  if (rc != 0) mpm::traceCurrentError(&trace, routine);
  if (rc == 0) rc = pack(sig, SEC_C_PROT_INTEGRITY, signature);
  free(list);
  wipeBuffer(&sig);
  return rc;
}

MPM_EXPORT int mpm_verify_data_v(uint32_t* min, mpm_token_t ctx, sec_buffer_t signature, int32_t count,
                                 struct iovec* vector) {
  static const char* const routine = "mpm_verify_data_v";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (ctx == nullptr) return argError(routine, 2, ctx);
  if (count <= 0) return argError(routine, 4, static_cast<uint32_t>(count));
  if (vector == nullptr) return argError(routine, 5, vector);
  if (signature == nullptr) return argError(routine, 3, signature);
  mpm_ctx_token_s* c = nullptr;
  if (int rc = usable(ctx, SEC_C_PROT_INTEGRITY, &c)) return rc;
  sec_buffer_desc* list = nullptr;
  if (int rc = descriptors(count, vector, routine, &list)) return rc;
  sec_buffer_desc sig{};
  uint32_t protection = 0;
  int rc = unpack(signature, &sig, &protection);
  if (rc == 0 && protection != SEC_C_PROT_INTEGRITY) rc = err(SEC_S_BUFFER_ERR, MPM_M_084, kName, routine, 6);
  if (rc == 0) {
    rc = sec_verify_message_v(&c->mct_skey, count, list, &sig);
    if (rc != 0) mpm::traceCurrentError(&trace, routine);
  }
  free(list);
  wipeBuffer(&sig);
  return rc;
}
