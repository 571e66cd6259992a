// PKCS#7 reading, extraction and wrapping.
#include "FyraP7.h"

#include <cstring>

#include "FyraAsn1.h"
#include "FyraToken.h"
#include "FyraX509.h"

namespace {

// Scan templates indexed by content type. The slots that Fyra_p7 reads mean the same in each row,
// so one item array serves six layouts: 0 the version, 3 the content, 4 the certificates, 5 the
// CRLs, 6 the signer infos, 8 the inner content type OID. A slot missing from a row leaves its
// item empty. A + keeps the tag and length octets in the item, which the version test and the OID
// rescan in Fyra_p7 rely on.
const char* const kTemplates[7] = {
    "",
    "30(06:A0?(04[3]))",
    "30(06:A0?(30(02[0+]31[2]30(06[8+]A0?(X[3]))A0?[4]A1?[5]31[6])))",
    "30(06:A0?(30(02[0+]31[1]30(06[8+]30[2+]80?[3]))))",
    "30(06:A0?(30(02[0+]31[1]31[2]30(06[8+]30:80?[3])A0?[4]A1?[5]31[6])))",
    "30(06:A0?(30(02[0+]30[2+]30(06[8+]A0?(X[3]))04[7])))",
    "30(06:A0?(30(02[0+]30(06[8+]30[2+]80?[3]))))",
};
// Required version by content type. The first two rows have no slot 0, so their -1 is never
// compared.
const int32_t kVersions[7] = {-1, -1, 1, 0, 1, 0, 0};

// The type number from the rest of a 1.2.840.113549.1.7 OID, or an error.
int32_t typeFromOid(uint8_t* oid, int32_t len, const char* format) {
  Fyra_asn1_item f[1] = {};
  // The captured rest must be one octet: an OID ending in 7.1.5 is a bad encoding, one ending in
  // 7.9 an unknown algorithm.
  if (Fyra_asn1_scan(format, oid, len, f) < 0 || f[0].len != 1) return Fyra_ERR_BAD_ENCODING;
  if (f[0].data[0] < 1 || f[0].data[0] > 6) return Fyra_ERR_UNKNOWN_ALGORITHM;
  return f[0].data[0];
}

// Decodes the run of elements in a field into token members.
int32_t addMembers(const Fyra_asn1_item& field, Fyra_obj token, Fyra_obj context,
                   int32_t (*make)(Fyra_obj*, Fyra_obj, const uint8_t*, int32_t),
                   int32_t (*add)(Fyra_obj, Fyra_obj)) {
  if (field.data == nullptr) return 0;
  const uint8_t* p = field.data;
  const uint8_t* end = field.data + field.len;
  while (p < end) {
    const uint8_t* value = p;
    const int32_t valueLen = asn1_rdLen(&value, end);
    if (valueLen < 0 || valueLen > end - value) return Fyra_ERR_BAD_ENCODING;
    // Tag and length octets plus content: a header 30 82 01 2C takes 4 octets and announces 300,
    // so the member spans 304 and the next one starts there.
    const int32_t size = static_cast<int32_t>(value - p) + valueLen;
    Fyra_obj member = 0;
    int32_t r = make(&member, context, p, size);
    if (r >= 0) r = add(token, member);
    // The local handle is released whether or not add succeeded; members added before a failure
    // stay in the token, which the caller then disposes of.
    Fyra_dispose(&member);
    if (r < 0) return r;
    p += size;
  }
  return 0;
}

// A definite DER length header for n: its size, written before at when given.
int32_t lengthOctets(uint32_t n, uint8_t* at) {
  // k counts the octets after the 0x80 marker, 0 for the short form. For n = 300, k is 2 and the
  // octets just before at become 82 01 2C, with 3 returned. Writing backward lets the caller place
  // a header in front of content that is already there.
  int32_t k = n < 0x80 ? 0 : n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x1000000 ? 3 : 4;
  if (at != nullptr) {
    if (k == 0) {
      at[-1] = static_cast<uint8_t>(n);
    } else {
      for (int32_t i = 1; i <= k; ++i) at[-i] = static_cast<uint8_t>(n >> (8 * (i - 1)));
      at[-k - 1] = static_cast<uint8_t>(0x80 | k);
    }
  }
  return k + 1;
}

}  // namespace

extern "C" {

Fyra_P7Fields* Fyra_p7_fields(Fyra_obj token) {
  // The fields lie directly behind the Fyra_Token in the same allocation, so the type must be
  // checked before the pointer arithmetic.
  if (Fyra_getType(token) != Fyra_T_P7) return nullptr;
  return reinterpret_cast<Fyra_P7Fields*>(static_cast<Fyra_Token*>(Fyra_data(token)) + 1);
}

int32_t Fyra_p7_contentType(const uint8_t* der, int32_t len) {
  if (der == nullptr || len < 0) return Fyra_ERR_BAD_ARGUMENT;
  return typeFromOid(const_cast<uint8_t*>(der), len, "30(06(2A864886F70D0107*[0])A0?)");
}

int32_t Fyra_p7(Fyra_obj* slot, Fyra_obj contextOrKeyEntry, const uint8_t* der, int32_t len) {
  if (slot == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  const Fyra_obj context = Fyra_getType(contextOrKeyEntry) == Fyra_T_TOKEN_KEY
                               ? Fyra_getContext(contextOrKeyEntry)
                               : contextOrKeyEntry;
  if (Fyra_getType(context) != Fyra_T_SW_CONTEXT) return Fyra_ERR_BAD_ARGUMENT;
  int32_t type = 0;
  if (der == nullptr) {
    if (len != 0) return Fyra_ERR_BAD_ARGUMENT;
  } else {
    type = Fyra_p7_contentType(der, len);
    if (type < 0) return type;
  }
  // Zeroed items make every optional part that was not found read as a null pointer below.
  Fyra_asn1_item f[9] = {};
  if (type != 0) {
    const int32_t r = Fyra_asn1_scan(kTemplates[type], const_cast<uint8_t*>(der), len, f);
    if (r < 0) return r;
    // The item holds the whole INTEGER, so a version is 02 01 v: three octets with the value at
    // index 2.
    if (f[0].data != nullptr && (f[0].len != 3 || f[0].data[2] != kVersions[type]))
      return Fyra_ERR_VERSION;
  }
  // The extra size reserves the room that Fyra_p7_fields points to.
  int32_t r = Fyra__newToken(slot, context, Fyra_T_P7, sizeof(Fyra_P7Fields));
  if (r < 0) return r;
  Fyra_P7Fields* p7 = Fyra_p7_fields(*slot);
  // Points into der without a copy, so der must outlive any use of the token's content.
  p7->content = f[3].data;
  p7->contentLen = f[3].data == nullptr ? 0 : f[3].len;
  if (f[8].data != nullptr) {
    const int32_t inner = typeFromOid(f[8].data, f[8].len, "06(2A864886F70D0107*[0])");
    p7->innerType = inner < 0 ? Fyra_ERR_UNKNOWN_ALGORITHM : inner;
  }
  r = addMembers(f[4], *slot, context, Fyra_cert, Fyra_token_addCert);
  if (r >= 0) r = addMembers(f[5], *slot, context, Fyra_crl, Fyra_token_addCrl);
  if (r >= 0) r = addMembers(f[6], *slot, context, Fyra_signerInfo, Fyra_token_addSignerInfo);
  if (r < 0) {
    // A member that fails to decode discards the whole token; no partly filled one is handed out.
    Fyra_dispose(slot);
    return r;
  }
  return type;
}

int32_t Fyra_p7_extract(const uint8_t* der, int32_t len, uint8_t** out, int32_t outSize,
                        int32_t flags, int32_t reserved) {
  const int32_t type = Fyra_p7_contentType(der, len);
  if (type < 0) return type;
  if (flags & ~0x1F) return Fyra_ERR_BAD_ARGUMENT;
  // The low four bits demand one outer type: flags 2 accepts signedData alone, flags 0 leaves the
  // type open.
  if ((flags & 0xF) != 0 && (flags & 0xF) != type) return Fyra_ERR_WRONG_TYPE;
  if (type == 1 && (flags & 0x10)) return Fyra_ERR_WRONG_TYPE;
  if (out == nullptr && outSize != 0) return Fyra_ERR_BAD_ARGUMENT;
  Fyra_asn1_item f[2] = {};
  int32_t r = Fyra_asn1_scan("30(06:A0?[0])", const_cast<uint8_t*>(der), len, f);
  if (r < 0) return r;
  // A data ContentInfo may omit its content and then has length 0, with *out untouched; the other
  // types need it.
  if (f[0].data == nullptr) return type == 1 ? 0 : Fyra_ERR_BAD_DATA;
  Fyra_asn1_item c[2] = {};
  if (type == 1) {
    r = Fyra_asn1_scan("04[0]", f[0].data, f[0].len, c);
  } else if (type == 2 || type == 5) {
    r = Fyra_asn1_scan(type == 2 ? "30(02[1]31:30[0+]*)" : "30(02[1]30:30[0+]*)", f[0].data,
                       f[0].len, c);
    // signedData must carry version 1 and digestedData version 0.
    if (r >= 0 && (c[1].len != 1 || c[1].data[0] != (type == 2 ? 1 : 0))) r = Fyra_ERR_VERSION;
  } else {
    return Fyra_ERR_CONTENT_TYPE;
  }
  if (r < 0) return r;
  // c[0] is the complete inner ContentInfo. The call requires type 1 and drops 0x10, so the
  // recursion goes one level deep at most.
  if (flags & 0x10) return Fyra_p7_extract(c[0].data, c[0].len, out, outSize, 1, reserved);
  if (out == nullptr) return c[0].len;
  if (*out == nullptr) {
    *out = c[0].data;
    return c[0].len;
  }
  if (c[0].len > outSize) {
    // A short buffer yields a negative shortfall: outSize 10 for 25 octets gives -15. Values below
    // the limit would mix with error codes, hence the fixed error instead.
    const int64_t shortfall = static_cast<int64_t>(outSize) - c[0].len;
    return shortfall < Fyra_SHORTFALL_LIMIT ? Fyra_ERR_KEY_SIZE : static_cast<int32_t>(shortfall);
  }
  std::memmove(*out, c[0].data, static_cast<size_t>(c[0].len));
  return c[0].len;
}

int32_t Fyra_p7_data(const uint8_t* data, int32_t len, uint8_t* out, int32_t outSize) {
  static const uint8_t kOid[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
  if (len < 0 || outSize < 0) return Fyra_ERR_BAD_ARGUMENT;
  // Null data of length 0 leaves out the [0] part altogether, 13 octets in total; a non-null
  // pointer of length 0 writes an empty OCTET STRING.
  const bool empty = data == nullptr && len == 0;
  const uint32_t octets = static_cast<uint32_t>(len);
  // Sizes grow from the inside out in 64 bits so that a len near the 32-bit limit cannot overflow.
  // For len 200: inner 203, explicitLen 206, body 217, total 220, which leaves a header of 20
  // octets.
  const int64_t inner = empty ? 0 : 1 + lengthOctets(octets, nullptr) + static_cast<int64_t>(len);
  const int64_t explicitLen = empty ? 0 : 1 + lengthOctets(static_cast<uint32_t>(inner), nullptr) + inner;
  const int64_t body = static_cast<int64_t>(sizeof kOid) + explicitLen;
  const int64_t total = 1 + lengthOctets(static_cast<uint32_t>(body), nullptr) + body;
  if (total > 0x7FFFFFFF) return Fyra_ERR_BAD_ARGUMENT;
  if (out == nullptr) return outSize == 0 ? static_cast<int32_t>(total) : Fyra_ERR_BAD_ARGUMENT;
  if (data == nullptr && len > 0) return Fyra_ERR_BAD_ARGUMENT;
  if (outSize < total) return static_cast<int32_t>(outSize - total);
  const int32_t header = static_cast<int32_t>(total) - len;
  // The content moves before any header octet is written, because data may overlap out. Data
  // already at out + header stays in place.
  if (len > 0 && data != out + header) std::memmove(out + header, data, static_cast<size_t>(len));
  uint8_t* p = out + header;
  if (!empty) {
    // The headers are written backward from the content, innermost first, and end exactly at out.
    p -= lengthOctets(octets, p);
    *--p = 0x04;
    p -= lengthOctets(static_cast<uint32_t>(inner), p);
    *--p = 0xA0;
  }
  p -= sizeof kOid;
  std::memcpy(p, kOid, sizeof kOid);
  p -= lengthOctets(static_cast<uint32_t>(body), p);
  *--p = 0x30;
  return static_cast<int32_t>(total);
}

}  // extern "C"
