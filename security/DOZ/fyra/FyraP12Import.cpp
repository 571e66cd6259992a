// PKCS#12 import: the PFX MAC checked with the password, then the safes
// decrypted in place and their bags turned into members of a PKCS#12 token.
#include <cstdlib>
#include <cstring>

#include "FyraAsn1.h"
#include "FyraKeys.h"
#include "FyraP12.h"
#include "FyraText.h"
#include "FyraToken.h"
#include "FyraX509.h"

namespace {

// Object identifiers, whole elements.
const uint8_t kOidData[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
const uint8_t kOidEncryptedData[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                     0xf7, 0x0d, 0x01, 0x07, 0x06};
const uint8_t kOidSha1[] = {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a};
const uint8_t kOidX509Cert[] = {0x06, 0x0a, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                0x0d, 0x01, 0x09, 0x16, 0x01};
const uint8_t kOidFriendlyName[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x14};
const uint8_t kOidTrust[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x16};
// 1.2.840.113549.1.12.10.1.n
const uint8_t kOidBagPrefix[] = {0x06, 0x0b, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                 0x0d, 0x01, 0x0c, 0x0a, 0x01};

// The bag numbers acted on; walkBags passes over other ones.
enum { kKeyBag = 1, kShroudedKeyBag = 2, kCertBag = 3, kSecretBag = 5 };

// Compares tag, length and content together. The null test covers optional items that a scan left
// unset.
bool is(const Fyra_asn1_item& element, const uint8_t* oid, size_t oidLen) {
  return element.data != nullptr && static_cast<size_t>(element.len) == oidLen &&
         std::memcmp(element.data, oid, oidLen) == 0;
}

// The bag number n of a bag OID element, 0 for any other.
int32_t bagType(const Fyra_asn1_item& oid) {
  // The length test comes first, so the number octet read below lies within the element.
  if (oid.len != sizeof kOidBagPrefix + 1 ||
      std::memcmp(oid.data, kOidBagPrefix, sizeof kOidBagPrefix) != 0)
    return 0;
  return oid.data[sizeof kOidBagPrefix];
}

// The signed big-endian value of octets; false when it does not fit 32 bits.
bool signedValue(const uint8_t* p, int32_t n, int32_t* value) {
  // Up to 8 octets are taken because leading sign octets may pad a small value; the range test
  // below decides. 07 D0 gives 2000, FF FE gives -2, and 00 80 00 00 00 is refused as 2147483648.
  if (n <= 0 || n > 8) return false;
  int64_t v = (p[0] & 0x80) ? -1 : 0;
  // The start value of 0 or -1 extends the sign. The shift is done unsigned because v may be
  // negative.
  for (int32_t i = 0; i < n; ++i) v = static_cast<int64_t>(static_cast<uint64_t>(v) << 8) | p[i];
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// The value of an INTEGER element item (whole element).
bool integerOf(const Fyra_asn1_item& element, int32_t* value) {
  // asn1_rdLen moves v past the element's header and returns the content length, so v and n then
  // describe the bare value. The element must be present: an optional one has to be tested for
  // null data by the caller.
  const uint8_t* v = element.data;
  const int32_t n = asn1_rdLen(&v, element.data + element.len);
  return n >= 0 && signedValue(v, n, value);
}

// What the walkers share during one import. It holds no references of its own, so the token and
// the password buffer must outlive the walk.
struct Import {
  Fyra_obj token;
  Fyra_obj context;
  // Points into the data block of the token, so it is valid only while that token lives.
  Fyra_P12Fields* fields;
  const uint8_t* password;
  int32_t passwordLen;
};

// The bag attributes of a new entry: friendlyName becomes its label, the
// trust attribute a certificate's trust.
int32_t applyAttributes(Fyra_obj entry, const Fyra_asn1_item& set) {
  uint8_t* p = set.data;
  int32_t left = set.len;
  while (left > 0) {
    // f[0] is the whole attribute SEQUENCE, f[1] its OID element and f[2] the content of the value
    // in its SET.
    Fyra_asn1_item f[3] = {};
    const int32_t r = Fyra_asn1_scan("30[0+](06[1+]31(X[2]*))*", p, left, f);
    if (r < 0) return r;
    if (is(f[1], kOidFriendlyName, sizeof kOidFriendlyName)) {
      char** label = Fyra__label_address(entry);
      if (label != nullptr) {
        // The text is converted before the old label is freed, so running out of memory leaves the
        // entry with its old label.
        char* text = wc2utf8(f[2].data, f[2].len);
        if (text == nullptr) return Fyra_ERR_NO_MEMORY;
        std::free(*label);
        *label = text;
      }
    } else if (is(f[1], kOidTrust, sizeof kOidTrust) && Fyra_getType(entry) == Fyra_T_CERT) {
      int32_t trust = 0;
      // An empty value counts as trust 0; one too large for 32 bits ends the import.
      if (f[2].len > 0 && !signedValue(f[2].data, f[2].len, &trust)) return Fyra_ERR_BAD_ENCODING;
      Fyra_cert_setTrust(entry, trust);
    }
    const int32_t size = f[0].len;
    // A size of at least 1 makes sure the loop ends, and the upper bound keeps left from going
    // negative.
    if (size <= 0 || size > left) return Fyra_ERR_BAD_ENCODING;
    p += size;
    left -= size;
  }
  return 0;
}

// A PKCS#8 PrivateKeyInfo: the key entry made of it in *entry, or none when
// the key went to a certificate or is there already.
int32_t addKey(const Import& im, uint8_t* der, int32_t len, Fyra_obj* entry) {
  Fyra_obj key = 0;
  int32_t r = Fyra_importKey(&key, im.context, Fyra_KEYFMT_PKCS8, der, len);
  if (r < 0) {
    // Runs even after a failed import, in case an object was left in the slot; disposing 0 does
    // nothing.
    Fyra_dispose(&key);
    return r;
  }
  Fyra_obj slot = 0;
  r = Fyra_token_addKey(&slot, im.token, key);
  // Drops the local reference whatever the outcome, so the key lives on only where addKey's callee
  // holds it.
  Fyra_dispose(&key);
  if (r == 0) {
    *entry = slot;
    return 0;
  }
  // These outcomes count as success but leave *entry at 0, so walkBags applies no attributes for
  // this bag.
  if (r == 1 || r == Fyra_ERR_DUPLICATE || r == Fyra_ERR_DUPLICATE_CERT) return 0;
  return r;
}

// Walks a run of SafeBags: each pass scans one bag, adds its content to the token, applies its
// attributes to the new entry and goes on with the rest. The first error stops the walk, and
// members added before it stay until Fyra_p12 disposes of the token.
int32_t walkBags(const Import& im, uint8_t* p, int32_t left) {
  while (left > 0) {
    Fyra_asn1_item f[4] = {};
    // f[0] is the bag's OID element, f[1] the content of its value, f[2] the optional attribute
    // set and f[3] what follows the bag.
    int32_t r = Fyra_asn1_scan("30(06[0+]A0[1]31?[2])*[3]", p, left, f);
    if (r < 0) {
      // Tries the bag again without its outer SEQUENCE. The items are cleared first so that
      // nothing left from the failed scan passes for attributes or remaining input.
      std::memset(f, 0, sizeof f);
      r = Fyra_asn1_scan("06[0+]A0[1]31?[2]*[3]", p, left, f);
      if (r < 0) return r;
    }
    Fyra_obj entry = 0;
    switch (bagType(f[0])) {
      case kKeyBag:
        r = addKey(im, f[1].data, f[1].len, &entry);
        break;
      case kShroudedKeyBag: {
        Fyra_asn1_item k[4] = {};
        // k[0] is the scheme's OID element, k[1] the salt, k[2] the iteration count and k[3] the
        // encrypted key.
        r = Fyra_asn1_scan("30(30(06[0+]30(04[1]02[2+]))04[3])", f[1].data, f[1].len, k);
        if (r < 0) return r;
        int32_t iterations = 0;
        if (!integerOf(k[2], &iterations)) return Fyra_ERR_BAD_ENCODING;
        // The plaintext replaces the ciphertext, so addKey reads the same buffer with n, the
        // length without padding. A later shrouded key overwrites keyAlgorithm.
        const int32_t n = p12_pbeDecrypt(im.context, &im.fields->keyAlgorithm, k[0].data,
                                         iterations, k[3].data, k[3].len, k[1].data, k[1].len,
                                         im.password, im.passwordLen);
        if (n < 0) return n;
        r = addKey(im, k[3].data, n, &entry);
        break;
      }
      case kCertBag: {
        Fyra_asn1_item c[2] = {};
        r = Fyra_asn1_scan("30(06[0+]A0(04[1]))", f[1].data, f[1].len, c);
        if (r < 0) return r;
        if (!is(c[0], kOidX509Cert, sizeof kOidX509Cert)) return Fyra_ERR_UNKNOWN_ALGORITHM;
        // A certificate with a bad time is refused but left in the slot.
        Fyra_obj cert = 0;
        r = Fyra_cert(&cert, im.context, c[1].data, c[1].len);
        if (r >= 0) r = Fyra_token_addCert(im.token, cert);
        // Copies the handle without adding a reference. The local one is dropped next, so entry
        // relies on the token to keep the certificate alive.
        if (r >= 0) entry = cert;
        Fyra_dispose(&cert);
        // A certificate the token already has is no error. Entry stays 0, so the attributes of
        // this second copy are not applied.
        if (r == Fyra_ERR_DUPLICATE_CERT) r = 0;
        break;
      }
      case kSecretBag: {
        Fyra_asn1_item s[2] = {};
        // Both items are passed on without their headers: s[0] is the content of the type OID,
        // s[1] that of the value.
        r = Fyra_asn1_scan("30(06[0]A0[1])", f[1].data, f[1].len, s);
        if (r < 0) return r;
        r = Fyra_token_addBlob(&entry, im.token, s[0].data, s[0].len, s[1].data, s[1].len);
        break;
      }
      default:
        // An unknown bag is skipped, and the import goes on with the next one.
        r = 0;
        break;
    }
    if (r < 0) return r;
    if (entry != 0 && f[2].data != nullptr) {
      r = applyAttributes(entry, f[2]);
      if (r < 0) return r;
    }
    // Null data means that nothing follows, and a left of 0 then ends the loop.
    p = f[3].data;
    left = f[3].data == nullptr ? 0 : f[3].len;
  }
  return 0;
}

// The SafeContents SEQUENCE at the start of the len octets at p, walked.
int32_t walkSafeContents(const Import& im, uint8_t* p, int32_t len) {
  if (len < 2 || p[0] != 0x30) return Fyra_ERR_BAD_ENCODING;
  const uint8_t* v = p;
  const int32_t n = asn1_rdLen(&v, p + len);
  // The SEQUENCE must end within the plaintext: 30 03 puts v at p + 2 with n = 3, so len must be
  // at least 5. Octets after it are not looked at.
  if (n < 0 || n > p + len - v) return Fyra_ERR_BAD_ENCODING;
  return walkBags(im, const_cast<uint8_t*>(v), n);
}

// Walks the ContentInfo elements. Plain data goes to walkBags directly, encrypted data is
// decrypted in place first, and another content type ends the import with an error.
int32_t walkAuthenticatedSafe(const Import& im, uint8_t* p, int32_t left) {
  while (left > 0) {
    Fyra_asn1_item f[3] = {};
    int32_t r = Fyra_asn1_scan("30(06[0+]A0[1])*[2]", p, left, f);
    if (r < 0) return r;
    if (is(f[0], kOidData, sizeof kOidData)) {
      Fyra_asn1_item d[1] = {};
      r = Fyra_asn1_scan("04(30[0])", f[1].data, f[1].len, d);
      if (r < 0) return r;
      r = walkBags(im, d[0].data, d[0].len);
    } else if (is(f[0], kOidEncryptedData, sizeof kOidEncryptedData)) {
      Fyra_asn1_item e[6] = {};
      // e[0] is the version, e[1] the inner content type, e[2] the scheme's OID element, e[3] the
      // salt, e[4] the iteration count and e[5] the ciphertext.
      r = Fyra_asn1_scan("30(02[0]30(06[1+]30(06[2+]30(04[3]02[4+]))80[5]))", f[1].data, f[1].len,
                         e);
      if (r < 0) return r;
      if (e[0].len != 1 || e[0].data[0] != 0) return Fyra_ERR_VERSION;
      if (!is(e[1], kOidData, sizeof kOidData)) return Fyra_ERR_UNKNOWN_ALGORITHM;
      int32_t iterations = 0;
      if (!integerOf(e[4], &iterations)) return Fyra_ERR_BAD_ENCODING;
      const int32_t n = p12_pbeDecrypt(im.context, &im.fields->safeAlgorithm, e[2].data, iterations,
                                       e[5].data, e[5].len, e[3].data, e[3].len, im.password,
                                       im.passwordLen);
      if (n < 0) return n;
      // The plaintext still has its outer SEQUENCE header, which the scan has already removed in
      // the plain case.
      r = walkSafeContents(im, e[5].data, n);
    } else {
      return Fyra_ERR_UNKNOWN_ALGORITHM;
    }
    if (r < 0) return r;
    p = f[2].data;
    left = f[2].data == nullptr ? 0 : f[2].len;
  }
  return 0;
}

// Gathers the differences of all n octets instead of stopping at the first, so the time taken does
// not depend on where they differ.
bool sameDigest(const uint8_t* a, const uint8_t* b, int32_t n) {
  uint8_t diff = 0;
  for (int32_t i = 0; i < n; ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

}  // namespace

extern "C" {

Fyra_P12Fields* Fyra_p12_fields(Fyra_obj token) {
  if (Fyra_getType(token) != Fyra_T_P12) return nullptr;
  // The fields lie directly behind the Fyra_Token record, in the extra bytes Fyra_p12 asks for
  // when it creates the token. The type test matters because other tokens need not have them.
  return reinterpret_cast<Fyra_P12Fields*>(static_cast<Fyra_Token*>(Fyra_data(token)) + 1);
}

int32_t Fyra_p12(Fyra_obj* slot, Fyra_obj context, uint8_t* der, int32_t len,
                 const uint8_t* password, int32_t passwordLen) {
  if (Fyra_getType(context) != Fyra_T_SW_CONTEXT) return Fyra_ERR_BAD_ARGUMENT;
  // A null password is accepted when its length is 0.
  if (slot == nullptr || der == nullptr || passwordLen < 0 ||
      (password == nullptr && passwordLen > 0))
    return Fyra_ERR_BAD_ARGUMENT;
  int32_t size;
  if (len < 0) {
    size = Fyra_asn1_size(der);
    if (size < 0) return size;
  } else {
    // The header's length must lie within the buffer.
    if (len < 2) return Fyra_ERR_BAD_ENCODING;
    const uint8_t* v = der;
    const int32_t n = asn1_rdLen(&v, der + len);
    if (n == Fyra_ERR_STRUCTURE) return n;
    if (n < 0 || n > der + len - v) return Fyra_ERR_BAD_ENCODING;
    // Header plus content: 30 82 04 00 gives 4 + 1024 = 1028. Octets of the buffer beyond that are
    // neither parsed nor cleared.
    size = static_cast<int32_t>(v - der) + n;
  }
  Fyra_asn1_item f[8] = {};
  // f[2] is the content the MAC covers and f[7] the inside of the SEQUENCE within it, so the two
  // overlap. f[3] is the digest OID, f[4] the MAC, f[5] its salt and f[6] the optional iteration
  // count.
  int32_t r = Fyra_asn1_scan(
      "30(02[0]30(06[1+]A0(04[2](30[7])))30(30(30(06[3+]X?:)04[4])04[5]02?[6+]))", der, size, f);
  if (r < 0) return r;
  if (f[0].len != 1 || f[0].data[0] != 3) return Fyra_ERR_VERSION;
  if (!is(f[1], kOidData, sizeof kOidData) || !is(f[3], kOidSha1, sizeof kOidSha1))
    return Fyra_ERR_UNKNOWN_ALGORITHM;
  // The count that applies when the PFX leaves the field out.
  int32_t iterations = 1;
  if (f[6].data != nullptr && !integerOf(f[6], &iterations)) return Fyra_ERR_BAD_ENCODING;
  if (iterations > Fyra_p12_maxIterations()) return Fyra_ERR_RANGE;
  // sameDigest reads 20 octets from f[4], so another length has to be refused first.
  if (f[4].len != 20) return Fyra_ERR_INTEGRITY;
  uint8_t mac[20];
  // Has to run before the walk: decryption in place changes the very octets of f[2] that the MAC
  // was made over.
  p12_deriveKey(mac, 20, iterations, Fyra_P12_MAC, password, passwordLen, f[5].data, f[5].len,
                f[2].data, f[2].len);
  if (!sameDigest(mac, f[4].data, 20)) return Fyra_ERR_INTEGRITY;
  r = Fyra__newToken(slot, context, Fyra_T_P12, sizeof(Fyra_P12Fields));
  if (r < 0) return r;
  Fyra_P12Fields* fields = Fyra_p12_fields(*slot);
  // Set before the walk, because 0 is a valid scheme index and could not stand for none.
  fields->safeAlgorithm = -1;
  fields->keyAlgorithm = -1;
  fields->macIterations = iterations;
  const Import im{*slot, context, fields, password, passwordLen};
  r = walkAuthenticatedSafe(im, f[7].data, f[7].len);
  // Clears the input after success and failure alike. The items in f point into it, so nothing may
  // use them from here on.
  std::memset(der, 0, static_cast<size_t>(size));
  if (r < 0) {
    Fyra_dispose(slot);
    return r;
  }
  return 0;
}

int32_t Fyra_p12_info(Fyra_obj token, int32_t* safeAlgorithm, int32_t* keyAlgorithm,
                      int32_t* macIterations) {
  // A null result covers handle 0, unknown handles and other types; the outputs are then left
  // untouched.
  const Fyra_P12Fields* f = Fyra_p12_fields(token);
  if (f == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (safeAlgorithm != nullptr) *safeAlgorithm = f->safeAlgorithm;
  if (keyAlgorithm != nullptr) *keyAlgorithm = f->keyAlgorithm;
  if (macIterations != nullptr) *macIterations = f->macIterations;
  return 0;
}

}  // extern "C"
