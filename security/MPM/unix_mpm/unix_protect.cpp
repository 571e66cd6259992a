// Protection of application data on an established context: the session
// key on internet contexts; on UNIX-domain contexts, where the kernel already
// vouches for the peer, privacy passes the data and integrity carries a copy
// of its first 16 bytes.
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

#include <algorithm>

#include "unix_keyops.h"
#include "unix_module.h"
#include "unix_records.h"

using namespace unixmpm;

namespace {

uint32_t g_ignored;
enum : size_t { kUdsSignatureBytes = 16 };

uint32_t* minOf(uint32_t* min) {
  uint32_t* m = min != nullptr ? min : &g_ignored;
  *m = 0;
  return m;
}

int checkContext(const void* h, const char* entry) {
  if (h == nullptr) return argsError(entry);
  if (!isCtx(h)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
  const CtxToken* ctx = static_cast<const CtxToken*>(h);
  const uint32_t kind = ctx->state & (kCtxUds | kCtxInet);
  if ((ctx->state & kCtxEstablished) == 0 || (kind != kCtxUds && kind != kCtxInet))
    return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
  return 0;
}

bool hasData(const sec_buffer_desc* b) { return b != nullptr && b->value != nullptr && b->length > 0; }

// A copy of the buffer in a new one.
int mpm__copy_in_out(const sec_buffer_desc* in, sec_buffer_desc* out, const char* entry) {
  if (!hasData(in) || out == nullptr) return argsError(entry);
  out->value = static_cast<unsigned char*>(malloc(static_cast<size_t>(in->length)));
  if (out->value == nullptr) {
    out->length = 0;
    return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  }
  memcpy(out->value, in->value, static_cast<size_t>(in->length));
  out->length = in->length;
  return 0;
}

// The item must equal the first bytes of data, which must be at least as long.
bool prefixMatches(const sec_buffer_desc& item, const unsigned char* data, size_t n) {
  return data != nullptr && static_cast<size_t>(item.length) <= n &&
         memcmp(item.value, data, static_cast<size_t>(item.length)) == 0;
}

int mpm__prepare_data(CtxToken* ctx, uint32_t type, sec_buffer_desc* in, sec_buffer_desc* out) {
  if (!hasData(in) || out == nullptr) return argsError("mpm_prepare_data()");
  *out = sec_buffer_desc{0, nullptr};
  sec_buffer_desc item{0, nullptr};
  int rc;
  if (type == SEC_C_PROT_INTEGRITY)
    rc = keySign(&ctx->skey, in, &item);
  else if (type == SEC_C_PROT_PRIVACY)
    rc = keyEncrypt(&ctx->skey, in, &item);
  else
    return argsError("mpm_prepare_data()");
  if (rc == 0) rc = packData(item.value, item.length > 0 ? static_cast<size_t>(item.length) : 0, type, out);
  sec_release_buffer(&item);
  return rc;
}

int mpm__process_data(CtxToken* ctx, sec_buffer_desc* in, sec_buffer_desc* out) {
  if (!hasData(in) || out == nullptr) return argsError("mpm_process_data()");
  sec_buffer_desc item{0, nullptr};
  uint32_t type = 0;
  int rc = unpackData(in, &item, &type);
  if (rc != 0) return rc;
  if (type == SEC_C_PROT_INTEGRITY) {
    if ((ctx->protection & SEC_C_PROT_INTEGRITY) == 0)
      rc = mpm::setError(SEC_S_TOKEN_ERR, MPM_M_055);
    else
      rc = keyVerify(&ctx->skey, out, &item);
  } else if (type == SEC_C_PROT_PRIVACY) {
    if ((ctx->protection & SEC_C_PROT_PRIVACY) == 0)
      rc = mpm::setError(SEC_S_TOKEN_ERR, MPM_M_056);
    else
      rc = keyDecrypt(&ctx->skey, out, &item);
  } else {
    rc = mpm::setError(SEC_S_BUFFER_ERR, MPM_M_036, "mpm_process_data()");
  }
  releaseBuffer(&item);
  return rc;
}

// One descriptor per vector element; null on allocation failure.
sec_buffer_desc* listOf(int32_t count, const struct iovec* v) {
  sec_buffer_desc* list = static_cast<sec_buffer_desc*>(calloc(static_cast<size_t>(count), sizeof(sec_buffer_desc)));
  if (list == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    list[i].length = static_cast<int32_t>(v[i].iov_len);
    list[i].value = static_cast<unsigned char*>(v[i].iov_base);
  }
  return list;
}

bool vectorFits(int32_t count, const struct iovec* v) {
  for (int32_t i = 0; i < count; ++i)
    if (v[i].iov_len > INT32_MAX || (v[i].iov_base == nullptr && v[i].iov_len != 0)) return false;
  return true;
}

}  // namespace

MPM_EXPORT int mpm_prepare_data(uint32_t* min, mpm_token_t handle, uint32_t type, sec_buffer_t in, sec_buffer_t out) {
  return traced("mpm_prepare_data", [&]() -> int {
    minOf(min);
    int rc = checkContext(handle, "mpm_prepare_data()");
    if (rc != 0) return rc;
    CtxToken* ctx = static_cast<CtxToken*>(handle);
    if ((ctx->state & kCtxInet) != 0) {
      if (type == SEC_C_PROT_INTEGRITY && (ctx->protection & SEC_C_PROT_INTEGRITY) == 0)
        return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_055);
      if (type == SEC_C_PROT_PRIVACY && (ctx->protection & SEC_C_PROT_PRIVACY) == 0)
        return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_056);
      return mpm__prepare_data(ctx, type, in, out);
    }
    if (!hasData(in) || out == nullptr) return argsError("mpm_prepare_data()");
    *out = sec_buffer_desc{0, nullptr};
    if (type == SEC_C_PROT_INTEGRITY)
      return packData(in->value, std::min<size_t>(static_cast<size_t>(in->length), kUdsSignatureBytes), type, out);
    if (type == SEC_C_PROT_PRIVACY) return packData(in->value, static_cast<size_t>(in->length), type, out);
    return argsError("mpm_prepare_data()");
  });
}

MPM_EXPORT int mpm_process_data(uint32_t* min, mpm_token_t handle, sec_buffer_t in, sec_buffer_t out) {
  return traced("mpm_process_data", [&]() -> int {
    minOf(min);
    int rc = checkContext(handle, "mpm_process_data()");
    if (rc != 0) return rc;
    CtxToken* ctx = static_cast<CtxToken*>(handle);
    if ((ctx->state & kCtxInet) != 0) return mpm__process_data(ctx, in, out);
    if (!hasData(in) || out == nullptr) return argsError("mpm_process_data()");
    sec_buffer_desc item{0, nullptr};
    uint32_t type = 0;
    rc = unpackData(in, &item, &type);
    if (rc != 0) return rc;
    if (type == SEC_C_PROT_INTEGRITY) {
      const unsigned char* data = nullptr;
      size_t n = 0;
      if (!viewOf(out, &data, &n) || !prefixMatches(item, data, n))
        rc = mpm::setError(SEC_S_SIGN_ERR, MPM_M_063, "mpm_process_data()");
    } else if (type == SEC_C_PROT_PRIVACY) {
      rc = mpm__copy_in_out(&item, out, "mpm_process_data()");
    } else {
      rc = mpm::setError(SEC_S_BUFFER_ERR, MPM_M_036, "mpm_process_data()");
    }
    releaseBuffer(&item);
    return rc;
  });
}

MPM_EXPORT int mpm_sign_data_v(uint32_t* min, mpm_token_t handle, int32_t count, struct iovec* vector,
                               sec_buffer_t signature) {
  return traced("mpm_sign_data_v", [&]() -> int {
    static const char kWho[] = "mpm_sign_data_v";
    if (min == nullptr) return paramError(kWho, 1, min);
    if (handle == nullptr) return paramError(kWho, 2, handle);
    if (count <= 0) return paramError(kWho, 3, reinterpret_cast<const void*>(static_cast<intptr_t>(count)));
    if (vector == nullptr || !vectorFits(count, vector)) return paramError(kWho, 4, vector);
    if (signature == nullptr) return paramError(kWho, 5, signature);
    *min = 0;
    *signature = sec_buffer_desc{0, nullptr};
    int rc = checkContext(handle, "mpm_sign_data_v()");
    if (rc != 0) return rc;
    CtxToken* ctx = static_cast<CtxToken*>(handle);
    if ((ctx->protection & SEC_C_PROT_INTEGRITY) == 0) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_055);
    sec_buffer_desc* list = listOf(count, vector);
    if (list == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    if ((ctx->state & kCtxInet) != 0) {
      sec_buffer_desc sig{0, nullptr};
      rc = keySignV(&ctx->skey, count, list, &sig);
      const size_t n = sig.length > 0 ? static_cast<size_t>(sig.length) : 0;
      if (rc == 0) rc = packData(sig.value, n, SEC_C_PROT_INTEGRITY, signature);
      sec_release_buffer(&sig);
    } else {
      const size_t n = std::min<size_t>(vector[0].iov_len, kUdsSignatureBytes);
      rc = packData(static_cast<const unsigned char*>(vector[0].iov_base), n, SEC_C_PROT_INTEGRITY, signature);
    }
    free(list);
    return rc;
  });
}

MPM_EXPORT int mpm_verify_data_v(uint32_t* min, mpm_token_t handle, sec_buffer_t signature, int32_t count,
                                 struct iovec* vector) {
  return traced("mpm_verify_data_v", [&]() -> int {
    static const char kWho[] = "mpm_verify_data_v";
    if (min == nullptr) return paramError(kWho, 1, min);
    if (handle == nullptr) return paramError(kWho, 2, handle);
    if (signature == nullptr) return paramError(kWho, 3, signature);
    if (count <= 0) return paramError(kWho, 4, reinterpret_cast<const void*>(static_cast<intptr_t>(count)));
    if (vector == nullptr || !vectorFits(count, vector)) return paramError(kWho, 5, vector);
    *min = 0;
    int rc = checkContext(handle, "mpm_verify_data_v()");
    if (rc != 0) return rc;
    CtxToken* ctx = static_cast<CtxToken*>(handle);
    if ((ctx->protection & SEC_C_PROT_INTEGRITY) == 0) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_055);
    sec_buffer_desc* list = listOf(count, vector);
    if (list == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    sec_buffer_desc item{0, nullptr};
    uint32_t type = 0;
    rc = unpackData(signature, &item, &type);
    if (rc == 0) {
      if ((ctx->state & kCtxInet) != 0)
        rc = keyVerifyV(&ctx->skey, count, list, &item);
      else if (!prefixMatches(item, static_cast<const unsigned char*>(vector[0].iov_base), vector[0].iov_len))
        rc = mpm::setError(SEC_S_SIGN_ERR, MPM_M_063, "mpm_verify_data_v()");
    }
    releaseBuffer(&item);
    free(list);
    return rc;
  });
}
