#include "unix_records.h"

#include <stdlib.h>
#include <string.h>

#include "mpm_bytes.h"
#include "mpm_error.h"
#include "mpm_types.h"

namespace unixmpm {

bool viewOf(const sec_buffer_desc* b, const unsigned char** p, size_t* n) {
  if (b == nullptr || b->value == nullptr || b->length < 0) return false;
  *p = b->value;
  *n = static_cast<size_t>(b->length);
  return true;
}

void releaseBuffer(sec_buffer_desc* b) {
  if (b == nullptr) return;
  if (b->value != nullptr) mpm::wipeFree(b->value, b->length > 0 ? static_cast<size_t>(b->length) : 0);
  b->value = nullptr;
  b->length = 0;
}

int buildCcd(uint8_t options, const unsigned char* body, size_t length, bool trailingZero, sec_buffer_desc* out) {
  out->length = 0;
  out->value = nullptr;
  const size_t total = 2 + length + (trailingZero ? 1 : 0);
  if (total > INT32_MAX) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  unsigned char* p = static_cast<unsigned char*>(malloc(total));
  if (p == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  p[0] = kCcdMarker;
  p[1] = options;
  if (length > 0) memcpy(p + 2, body, length);
  if (trailingZero) p[total - 1] = 0;
  out->value = p;
  out->length = static_cast<int32_t>(total);
  return 0;
}

int buildUdsClientCcd(bool mutual, const char* path, sec_buffer_desc* out) {
  const uint8_t opt = kCcdUds | (mutual ? kCcdMutual : 0);
  return buildCcd(opt, reinterpret_cast<const unsigned char*>(path), strlen(path), true, out);
}

int buildInetClientCcd(bool mutual, const unsigned char* creds, size_t length, sec_buffer_desc* out) {
  const uint8_t opt = kCcdInet | (mutual ? kCcdMutual : 0);
  return buildCcd(opt, creds, length, true, out);
}

int buildUdsResponse(sec_buffer_desc* out) { return buildCcd(kCcdUds | kCcdMutual, nullptr, 0, true, out); }

int buildInetResponse(const unsigned char* creds, size_t length, sec_buffer_desc* out) {
  return buildCcd(kCcdInet | kCcdMutual, creds, length, true, out);
}

int buildNoMutualResponse(sec_buffer_desc* out) {
  out->length = 0;
  out->value = static_cast<unsigned char*>(malloc(1));
  if (out->value == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  out->value[0] = kCcdNoMutualReply;
  out->length = 1;
  return 0;
}

int ccdOptions(const sec_buffer_desc* in, uint8_t* options) {
  const unsigned char* p;
  size_t n;
  if (!viewOf(in, &p, &n) || n < 2) return mpm::setError(SEC_S_BUFFER_ERR, MPM_M_041);
  *options = p[1];
  return 0;
}

int ccdUdsPath(const sec_buffer_desc* in, const char** path) {
  const unsigned char* p;
  size_t n;
  if (!viewOf(in, &p, &n) || n < 3 || memchr(p + 2, '\0', n - 2) == nullptr)
    return mpm::setError(SEC_S_BUFFER_ERR, MPM_M_041);
  *path = reinterpret_cast<const char*>(p + 2);
  return 0;
}

int ccdInetCreds(const sec_buffer_desc* in, const unsigned char** creds, size_t* length) {
  const unsigned char* p;
  size_t n;
  if (!viewOf(in, &p, &n) || n < 3) return mpm::setError(SEC_S_BUFFER_ERR, MPM_M_041);
  *creds = p + 2;
  *length = n - 3;
  return 0;
}

int packData(const unsigned char* item, size_t length, uint32_t protection, sec_buffer_desc* out) {
  out->length = 0;
  out->value = nullptr;
  if (length > INT32_MAX - kPacketHeader) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  unsigned char* p = static_cast<unsigned char*>(malloc(length + kPacketHeader));
  if (p == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  mpm::putBe32(p, kPacketMagic);
  mpm::putBe32(p + 4, 1);
  mpm::putBe32(p + 8, protection);
  mpm::putBe32(p + 12, 1);
  mpm::putBe32(p + 16, static_cast<uint32_t>(length));
  if (length > 0) memcpy(p + kPacketHeader, item, length);
  out->value = p;
  out->length = static_cast<int32_t>(length + kPacketHeader);
  return 0;
}

int unpackData(const sec_buffer_desc* in, sec_buffer_desc* item, uint32_t* protection) {
  item->length = 0;
  item->value = nullptr;
  const unsigned char* p;
  size_t n;
  if (!viewOf(in, &p, &n)) return mpm::setError(SEC_S_BUFFER_ERR, MPM_M_041);
  mpm::Reader r(p, n);
  uint32_t magic, version, type, count, length;
  const unsigned char* bytes;
  if (!r.be32(&magic) || magic != kPacketMagic || !r.be32(&version) || version != 1 || !r.be32(&type) ||
      !r.be32(&count) || count != 1 || !r.be32(&length) || length == 0 || !r.take(length, &bytes))
    return mpm::setError(SEC_S_BUFFER_ERR, MPM_M_041);
  item->value = static_cast<unsigned char*>(malloc(length));
  if (item->value == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  memcpy(item->value, bytes, length);
  item->length = static_cast<int32_t>(length);
  *protection = type;
  return 0;
}

}  // namespace unixmpm
