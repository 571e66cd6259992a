// Key import and export through the templates, and key material.
#include "FyraKeys.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "FyraAsn1.h"
#include "FyraBignum.h"
#include "FyraBnPrime.h"
#include "FyraDh.h"
#include "FyraDsa.h"
#include "FyraRsa.h"

extern "C" {

// Turns encoded keys into key objects and back. Fyra_importKey picks a template by format, scans
// the DER into an item array and lets the algorithm identifier choose the RSA, DSA or
// Diffie-Hellman builder; the raw form skips the DER and is told apart by its field count.
// Fyra_exportKey goes the other way, filling items from the key record and formatting them with a
// size pass before the write. Fyra_key_decodeMaterial and Fyra_key_encodeMaterial use a template
// table of their own and handle bare components without making an object.
const uint8_t AlgId_rsaEncryption[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                         0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
const uint8_t AlgId_x9_57_dsa[13] = {0x30, 0x0B, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                     0xCE, 0x38, 0x04, 0x01, 0x05, 0x00};
const uint8_t AlgId_dhKeyAgreement[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                          0xF7, 0x0D, 0x01, 0x03, 0x01, 0x05, 0x00};
const uint8_t ASN1_v0[3] = {0x02, 0x01, 0x00};

}  // extern "C"

namespace {

// A number in brackets is the index of the item the scan fills, and the code below reads items by
// these fixed indexes. Certificate, request and challenge all leave the SubjectPublicKeyInfo in
// item 0, so one path in Fyra_importKey serves all three.
const char* const kCertificate = "30(30(A0?:02:30:30:30:30:30[0+]A1?:A2?:A3?:)30:03:)";
const char* const kRequest = "30(30(02[1]30:30[0+]A0:)30:03:)";
const char* const kChallenge = "30(30(30[0+]X:)30:03:)";
const char* const kAlgorithmId = "30(06[0]X[1+])";
const char* const kSpki = "30(30(06[0]X[1+])03(00*[2]))";
// Items 0 to 2 mean the same as in kSpki (algorithm, its parameters, the key), so the code after
// the scan can treat both alike; the version sits apart in item 4.
const char* const kPrivateKeyInfo = "30(02[4]30(06[0]X[1+])04[2]A0?[3])";
const char* const kRsaPublic = "30(02[0]02[1])";
const char* const kRsaPrivate = "30(02[0]02[1]02[2]02[3]02[4]02[5]02[6]02[7]02[8])";
// The parameter templates and kKeyValue are scanned into one array, so their indexes must not
// collide: p is 4, then come q and g for DSA or g alone for Diffie-Hellman, and the key's own x or
// y is 7.
const char* const kDsaParams = "30(02[4]02[5]02[6])";
const char* const kDhParams = "30(02[4]02[5])";
const char* const kKeyValue = "02[7]";

struct Kind {
  int32_t kind;
  int components;
  const char* format;
};

// Fyra_key_encodeMaterial recognises this template by its address, so a table row has to name the
// constant and not repeat its text.
const char* const kPkcs1Material = "30(020100 02[0&]02[1&]02[2&]02[3&]02[4&]02[5&]02[6&]02[7&])";
const char* const kPkcs8RsaMaterial =
    "30(02010030(06092A864886F70D010101 0500)04(30(020100 02[0&]02[1&]02[2&]02[3&]02[4&]02[5&]"
    "02[6&]02[7&]))A0?:)";
// Decoding takes the first row that scans, and encoding the first row of the kind that is not the
// PKCS #1 one, so Fyra_KM_RSA_PRIVATE is read in both forms but written as PKCS #8. The component
// count has to match the template's indexes, because it bounds the items copied.
const Kind kKinds[] = {
    {Fyra_KM_RSA_PRIVATE, 8, kPkcs1Material},
    {Fyra_KM_RSA_PRIVATE, 8, kPkcs8RsaMaterial},
    {Fyra_KM_RSA_PUBLIC, 2, "30(30(06092A864886F70D010101 0500)03(0030(02[0&]02[1&])))"},
    {Fyra_KM_DSA_PRIVATE, 4,
     "30(02010030(06072a8648ce380401 30(02[0&]02[1&]02[2&]))04(02[3&])A0?:)"},
    {Fyra_KM_DSA_PUBLIC, 4, "30(30(06072a8648ce380401 30(02[0&]02[1&]02[2&]))03(0002[3&]))"},
    {Fyra_KM_DSA_PARAMS, 3, "30(06072a8648ce380401 30(02[0&]02[1&]02[2&]))"},
    {Fyra_KM_DH_PRIVATE, 3, "30(02010030(06092A864886F70D010301 30(02[0&]02[1&]))04(02[2&])A0?:)"},
    {Fyra_KM_DH_PUBLIC, 3, "30(30(06092A864886F70D010301 30(02[0&]02[1&]))03(0002[2&]))"},
    {Fyra_KM_DH_PARAMS, 2, "30(06092A864886F70D010301 30(02[0&]02[1&]))"},
};

// A big-endian value without its leading zero octets.
struct Octets {
  const uint8_t* data = nullptr;
  int32_t len = 0;
};

// Nothing is copied: the result points into the caller's bytes and lives only as long as they do.
// A value of zero comes out with length 0, just like a missing one, and rsaPrivate relies on this
// to find the numbers it has to compute.
Octets stripped(const uint8_t* p, int32_t len) {
  while (len > 0 && *p == 0) {
    ++p;
    --len;
  }
  return {p, len};
}

Octets of(const Fyra_asn1_item& it) { return stripped(it.data, it.len); }

// An INTEGER's content written as a negative number (its first octet's top
// bit set). Every key component and parameter is positive, so such a value
// is refused rather than read as its magnitude.
bool negative(const Fyra_asn1_item& it) { return it.len > 0 && (it.data[0] & 0x80) != 0; }

bool isVersion0(const Fyra_asn1_item& it) { return asn1_cmp(&it, ASN1_v0) == 1; }

// The scanned identifier (item 0 of an AlgorithmIdentifier) against a
// constant's identifier element.
bool isAlgorithm(const Fyra_asn1_item& oid, const uint8_t* algId) {
  // Only the identifiers are compared: algId + 2 skips the two-octet SEQUENCE header and lands on
  // the OBJECT IDENTIFIER, so the NULL parameters in the constant play no part. The copy gets tag
  // 6 so that it compares as such an element whatever tag the scan stored.
  Fyra_asn1_item o = oid;
  o.tag = 0x06;
  return asn1_cmp(&o, algId + 2) == 1;
}

// Digits as big-endian octets of their full width.
std::vector<uint8_t> bytesOf(const bn_digit* d, int32_t n) {
  std::vector<uint8_t> b(static_cast<size_t>(4 * n));
  if (n > 0) bn_writeData(b.data(), 4 * n, d, n);
  return b;
}

void wipe(std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0); }

int32_t rsaPublic(Fyra_obj* slot, Fyra_obj context, Octets n, Octets e) {
  Fyra_RsaParts parts[Fyra_RSA_PARTS] = {};
  parts[Fyra_RSA_N] = {n.data, n.len};
  parts[Fyra_RSA_E] = {e.data, e.len};
  return Fyra__rsaNewKey(slot, context, parts);
}

// An RSAPrivateKey; a key given by e, p and q alone is completed.
int32_t rsaPrivate(Fyra_obj* slot, Fyra_obj context, uint8_t* der, int32_t len) {
  Fyra_asn1_item it[9] = {};
  const int32_t r = Fyra_asn1_scan(kRsaPrivate, der, len, it);
  if (r < 0) return r;
  if (!isVersion0(it[0])) return Fyra_ERR_VERSION;
  for (int i = 1; i <= 8; ++i)
    if (negative(it[i])) return Fyra_ERR_BAD_DATA;
  Octets c[8];
  // Item 0 is the version, so component i comes from item i + 1; the order in kRsaPrivate
  // therefore has to equal that of the Fyra_RSA_ indexes.
  for (int i = 0; i < 8; ++i) c[i] = of(it[1 + i]);
  Fyra_RsaParts parts[Fyra_RSA_PARTS];
  for (int i = 0; i < 8; ++i) parts[i] = {c[i].data, c[i].len};
  // With a modulus present the fields go on as they were read; the arithmetic below runs only for
  // a key whose n is zero.
  if (c[Fyra_RSA_N].len > 0) return Fyra__rsaNewKey(slot, context, parts);

  // n = p q, and d, dP, dQ, qInv from e, p and q where they are zero.
  const int32_t h = (std::max(c[Fyra_RSA_P].len, c[Fyra_RSA_Q].len) + 3) / 4;
  const int32_t eW = (c[Fyra_RSA_E].len + 3) / 4;
  // E has room for 2h digits, so a longer exponent is refused before it is read.
  if (h == 0 || eW == 0 || eW > 2 * h) return Fyra_ERR_BAD_DATA;
  std::vector<bn_digit> P(h), Q(h), pm1(h), qm1(h), phi(2 * h), E(2 * h, 0), D(2 * h), dp(h),
      dq(h), qi(h), N(2 * h);
  bn_readData(P.data(), h, c[Fyra_RSA_P].data, c[Fyra_RSA_P].len);
  bn_readData(Q.data(), h, c[Fyra_RSA_Q].data, c[Fyra_RSA_Q].len);
  bn_readData(E.data(), eW, c[Fyra_RSA_E].data, c[Fyra_RSA_E].len);
  if ((P[0] & 1) == 0 || (Q[0] & 1) == 0) return Fyra_ERR_BAD_DATA;
  bn_sub_1(pm1.data(), P.data(), h, 1);
  bn_sub_1(qm1.data(), Q.data(), h, 1);
  bn_mul_n(phi.data(), pm1.data(), qm1.data(), h);
  bn_mul_n(N.data(), P.data(), Q.data(), h);
  const int32_t pl = bn_trimDigits(pm1.data(), h), ql = bn_trimDigits(qm1.data(), h);
  // A prime given as 1 would leave p - 1 or q - 1 at zero, which cannot serve as a divisor below.
  if (pl == 0 || ql == 0) return Fyra_ERR_BAD_DATA;
  if (c[Fyra_RSA_D].len == 0) {
    // d is the inverse of e modulo (p - 1)(q - 1), and there is none when the two share a factor.
    // With p = 11, q = 3 and e = 3, phi is 20 and d is 7; from these follow dP = 7 mod 10 = 7, dQ
    // = 7 mod 2 = 1 and qInv = 4, since 3 * 4 = 12 leaves 1 modulo 11.
    if (bn_modinv(D.data(), E.data(), 2 * h, phi.data(), 2 * h) == 0) return Fyra_ERR_BAD_DATA;
  } else if (bn_readData(D.data(), 2 * h, c[Fyra_RSA_D].data, c[Fyra_RSA_D].len) < 0) {
    return Fyra_ERR_BAD_DATA;
  }
  // dP decides for the pair: when it is zero, both dP and dQ are derived from d.
  if (c[Fyra_RSA_DP].len == 0) {
    bn_div_qr(nullptr, dp.data(), D.data(), 2 * h, pm1.data(), pl);
    bn_div_qr(nullptr, dq.data(), D.data(), 2 * h, qm1.data(), ql);
  } else if (bn_readData(dp.data(), h, c[Fyra_RSA_DP].data, c[Fyra_RSA_DP].len) < 0 ||
             bn_readData(dq.data(), h, c[Fyra_RSA_DQ].data, c[Fyra_RSA_DQ].len) < 0) {
    return Fyra_ERR_BAD_DATA;
  }
  if (c[Fyra_RSA_QINV].len == 0) {
    if (bn_modinv(qi.data(), Q.data(), h, P.data(), h) == 0) return Fyra_ERR_BAD_DATA;
  } else if (bn_readData(qi.data(), h, c[Fyra_RSA_QINV].data, c[Fyra_RSA_QINV].len) < 0) {
    return Fyra_ERR_BAD_DATA;
  }
  std::vector<uint8_t> b[8] = {bytesOf(N.data(), 2 * h), bytesOf(E.data(), eW),
                               bytesOf(D.data(), 2 * h), bytesOf(P.data(), h),
                               bytesOf(Q.data(), h),     bytesOf(dp.data(), h),
                               bytesOf(dq.data(), h),    bytesOf(qi.data(), h)};
  // The parts point into b, which therefore has to live until Fyra__rsaNewKey returns and is
  // cleared only afterwards.
  for (int i = 0; i < 8; ++i) parts[i] = {b[i].data(), static_cast<int32_t>(b[i].size())};
  const int32_t result = Fyra__rsaNewKey(slot, context, parts);
  for (auto& v : b) wipe(v);
  for (auto* v : {&D, &dp, &dq, &P, &Q, &pm1, &qm1, &phi}) std::fill(v->begin(), v->end(), 0);
  return result;
}

// 1 when low <= v <= p - 2 (p odd, n digits), else 0; the digits of v are
// read the same way and take no branch whatever their values.
bn_digit inDhRange(const bn_digit* v, const bn_digit* p, int32_t n, bn_digit low) {
  std::vector<bn_digit> bound(static_cast<size_t>(n), 0), diff(static_cast<size_t>(n));
  bn_sub_1(bound.data(), p, n, 1);
  // The borrow of v - (p - 1) is 1 exactly when v <= p - 2: with p = 23, v = 21 borrows and v = 22
  // does not. The second subtraction borrows when v < low, so its result is flipped before the two
  // are combined.
  const bn_digit belowTop = bn_sub_n(diff.data(), v, bound.data(), n);
  std::fill(bound.begin(), bound.end(), 0);
  bound[0] = low;
  const bn_digit belowLow = bn_sub_n(diff.data(), v, bound.data(), n);
  std::fill(diff.begin(), diff.end(), 0);
  return belowTop & (belowLow ^ 1);
}

// A Diffie-Hellman object (types 15 to 17): p and g, and y or x; q points
// at p and x keeps the width of p. A private value outside [1, p - 2] or a
// public one outside [2, p - 2] is refused: each gives agreements that
// anyone can compute.
int32_t dhObject(Fyra_obj* slot, Fyra_obj context, int32_t type, Octets p, Octets g, Octets v) {
  const int32_t n = (p.len + 3) / 4;
  if (n == 0) return Fyra_ERR_BAD_DATA;
  std::vector<bn_digit> P(n), G(n), V(n);
  bn_readData(P.data(), n, p.data, p.len);
  // Montgomery arithmetic needs an odd modulus, and g has to fit the n digits of p, which is all
  // the room the object gives it.
  if ((P[0] & 1) == 0 || bn_readData(G.data(), n, g.data, g.len) < 0) return Fyra_ERR_BAD_DATA;
  const bool params = type == Fyra_T_DH_PARAMS;
  if (!params && bn_readData(V.data(), n, v.data, v.len) < 0) return Fyra_ERR_BAD_DATA;
  // A missing v counts as zero and is refused like any other value below the bound, so no public
  // or private object is made without its number.
  if (!params && !inDhRange(V.data(), P.data(), n, type == Fyra_T_DH_PRIVATE_KEY ? 1 : 2)) {
    std::fill(V.begin(), V.end(), 0);
    return Fyra_ERR_BAD_DATA;
  }
  // Room behind the record for p, g, the Montgomery block of 2n + 1 digits, then y and x where the
  // type has them. A 2048-bit private key has n = 64 and takes 64 + 64 + 129 + 64 + 64 = 385
  // digits. The pointers set below follow this order, so a change of size here needs the same
  // change there.
  const int32_t digits = n + n + (2 * n + 1) + (params ? 0 : n) + (type == Fyra_T_DH_PRIVATE_KEY ? n : 0);
  const uint32_t size = static_cast<uint32_t>(sizeof(Fyra_DsaKey) + sizeof(bn_digit) * digits);
  auto* k = static_cast<Fyra_DsaKey*>(Fyra_new(slot, context, type, size));
  if (k == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memset(k, 0, size);
  bn_digit* at = reinterpret_cast<bn_digit*>(k + 1);
  k->pBytes = p.len;
  k->pDigits = n;
  k->p = at;
  k->q = at;
  k->g = at + n;
  k->pMont = k->g + n;
  bn_copy(k->p, P.data(), n);
  bn_copy(k->g, G.data(), n);
  bn_montgomeryParams(k->pMont, k->p, n, 2);
  // In a parameter object y and x keep the null left by the memset.
  if (params) return 0;
  k->y = k->pMont + 2 * n + 1;
  if (type == Fyra_T_DH_PUBLIC_KEY) {
    bn_copy(k->y, V.data(), n);
  } else {
    k->x = k->y + n;
    bn_copy(k->x, V.data(), n);
    // The private encoding carries x alone, so y = g^x mod p is computed here; this needs pMont,
    // which has to be filled by now.
    bn_montgomeryExpFixed(k->y, k->g, k->x, n, k->p, n, k->pMont);
    std::fill(V.begin(), V.end(), 0);
  }
  return 0;
}

// Reads the raw form's fields; false when malformed.
bool rawFields(const uint8_t* data, int32_t len, Octets* fields, int* count) {
  int32_t pos = 0;
  *count = 0;
  while (pos < len) {
    // The caller's array holds four fields, so a fifth is refused before anything is stored, and a
    // single trailing octet is refused because it cannot hold a length.
    if (*count == 4 || len - pos < 2) return false;
    // The length is big-endian: the octets 00 03 01 00 01 are one field of three octets with the
    // value 65537.
    const int32_t l = (data[pos] << 8) | data[pos + 1];
    pos += 2;
    if (len - pos < l) return false;
    fields[(*count)++] = stripped(data + pos, l);
    pos += l;
  }
  return *count >= 2;
}

// Formats template with items into buffer[0..bufferLen): the length, or
// bufferLen minus the length needed.
int32_t exportWith(const char* format, Fyra_asn1_item* items, uint8_t* buffer, int32_t bufferLen) {
  const int32_t measured = Fyra_asn1_format(format, nullptr, 0, items);
  // The size pass reports the room it lacks as a negative number, so an encoding of 300 octets
  // comes back as -300. A result below Fyra_SHORTFALL_LIMIT is an error code and must not be taken
  // for a size.
  if (measured > 0 || measured < Fyra_SHORTFALL_LIMIT) return Fyra_ERR_BAD_FORMAT;
  const int32_t size = -measured;
  // With 200 octets offered and 300 needed the caller gets -100, the amount by which the buffer
  // falls short.
  if (size > bufferLen || buffer == nullptr) return bufferLen - size;
  // The result is the offset at which the output starts. Since the end passed in is the measured
  // size, it has to be 0, which also puts the encoding at the front of the buffer.
  const int32_t start = Fyra_asn1_format(format, buffer, size, items);
  if (start != 0) return Fyra_ERR_BAD_FORMAT;
  return size;
}

void numberItem(Fyra_asn1_item& it, const bn_digit* d, int32_t n) {
  // Static because the item still points here after the return. A missing number becomes one zero
  // digit, so Fyra_exportKey can fill the items for x and y whatever the key type, even where the
  // chosen template does not use them.
  static const bn_digit kZero = 0;
  it.data = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(d != nullptr && n > 0 ? d : &kZero));
  it.len = d != nullptr && n > 0 ? n : 1;
  it.encode = asn1_encodeInt;
}

void elementItem(Fyra_asn1_item& it, const uint8_t* element) {
  // The item covers a complete element, header included, and its length is read from that header.
  it.data = const_cast<uint8_t*>(element);
  it.len = Fyra_asn1_size(element);
}

// The raw form of numbers: 2-octet length and minimal magnitude each.
int32_t exportRaw(const bn_digit* const* values, const int32_t* digits, int count, uint8_t* buffer,
                  int32_t bufferLen) {
  int32_t size = 0;
  for (int i = 0; i < count; ++i) size += 2 + bn_byteLen(values[i], digits[i]);
  if (size > bufferLen || buffer == nullptr) return bufferLen - size;
  int32_t pos = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t l = bn_byteLen(values[i], digits[i]);
    buffer[pos] = static_cast<uint8_t>(l >> 8);
    buffer[pos + 1] = static_cast<uint8_t>(l);
    // A number of length 0 is written as its two length octets alone, and rawFields reads that
    // back as an empty field.
    if (l > 0) bn_writeData(buffer + pos + 2, l, values[i], digits[i]);
    pos += 2 + l;
  }
  return size;
}

}  // namespace

extern "C" {

int32_t Fyra_key_decodeMaterial(uint8_t* data, int32_t len, Fyra_key_material* out) {
  if (data == nullptr || out == nullptr) return Fyra_ERR_BAD_DATA;
  for (const Kind& k : kKinds) {
    // The items start empty for each template, so a scan that fails halfway leaves nothing for the
    // next one.
    Fyra_asn1_item it[8] = {};
    if (Fyra_asn1_scan(k.format, data, len, it) < 0) continue;
    // out needs an entry for each component of the kind, up to 8 for an RSA private key. It
    // receives pointers and lengths, not copies of the octets.
    for (int i = 0; i < k.components; ++i) out[i] = {it[i].data, it[i].len};
    return k.kind;
  }
  return Fyra_ERR_BAD_DATA;
}

int32_t Fyra_key_encodeMaterial(int32_t kind, uint8_t* buffer, int32_t end,
                                const Fyra_key_material* components) {
  const Kind* found = nullptr;
  if (kind == Fyra_KM_RSA_PKCS1) {
    static const Kind pkcs1 = {Fyra_KM_RSA_PKCS1, 8, kPkcs1Material};
    found = &pkcs1;
  } else {
    for (const Kind& k : kKinds)
      if (k.kind == kind && k.format != kPkcs1Material) {
        found = &k;
        break;
      }
  }
  if (found == nullptr || components == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  Fyra_asn1_item it[8] = {};
  for (int i = 0; i < found->components; ++i) {
    it[i].data = const_cast<uint8_t*>(components[i].bytes);
    it[i].len = components[i].length;
    // Lengths here count octets of big-endian data, unlike the digit counts that numberItem pairs
    // with asn1_encodeInt.
    it[i].encode = asn1_encodeIntFromBytes;
  }
  return Fyra_asn1_format(found->format, buffer, end, it);
}

int32_t Fyra_importKey(Fyra_obj* slot, Fyra_obj context, int32_t format, uint8_t* data,
                       int32_t len) {
  if (data == nullptr || slot == nullptr || Fyra_getType(context) != Fyra_T_SW_CONTEXT)
    return Fyra_ERR_BAD_ARGUMENT;
  if (format == Fyra_KEYFMT_RAW) {
    // Raw data has no outer header that tells its length, so a negative len is refused here, while
    // the DER formats below read the length from the first element.
    if (len < 0) return Fyra_ERR_BAD_ARGUMENT;
    Octets f[4];
    int count;
    if (!rawFields(data, len, f, &count)) return Fyra_ERR_RANGE;
    // The number of fields picks the algorithm: two are the RSA modulus and exponent, more are p,
    // g and y of a Diffie-Hellman public key.
    if (count == 2) return rsaPublic(slot, context, f[0], f[1]);
    return dhObject(slot, context, Fyra_T_DH_PUBLIC_KEY, f[0], f[1], f[2]);
  }
  if (len < 0) {
    len = Fyra_asn1_size(data);
    if (len < 0) return len;
  }
  Fyra_asn1_item it[9] = {};
  int32_t r;
  switch (format) {
    case Fyra_KEYFMT_SPKAC:
    case Fyra_KEYFMT_PKCS10:
    case Fyra_KEYFMT_X509: {
      const char* t = format == Fyra_KEYFMT_X509 ? kCertificate
                      : format == Fyra_KEYFMT_PKCS10 ? kRequest
                                                     : kChallenge;
      r = Fyra_asn1_scan(t, data, len, it);
      if (r < 0) return r;
      if (format == Fyra_KEYFMT_PKCS10 && !isVersion0(it[1])) return Fyra_ERR_VERSION;
      // The position of the inner element is saved before the array is cleared and reused, so that
      // items of the outer template cannot pass for those of kSpki. From here on the input counts
      // as plain SPKI, and the later tests on format depend on that.
      uint8_t* spki = it[0].data;
      const int32_t spkiLen = it[0].len;
      std::memset(it, 0, sizeof it);
      r = Fyra_asn1_scan(kSpki, spki, spkiLen, it);
      format = Fyra_KEYFMT_SPKI;
      break;
    }
    case Fyra_KEYFMT_SPKI:
      r = Fyra_asn1_scan(kSpki, data, len, it);
      break;
    case Fyra_KEYFMT_PKCS8:
      r = Fyra_asn1_scan(kPrivateKeyInfo, data, len, it);
      if (r >= 0 && !isVersion0(it[4])) return Fyra_ERR_VERSION;
      break;
    case Fyra_KEYFMT_PARAMS:
      r = Fyra_asn1_scan(kAlgorithmId, data, len, it);
      break;
    case Fyra_KEYFMT_PKCS1:
      return rsaPrivate(slot, context, data, len);
    default:
      return Fyra_ERR_BAD_ARGUMENT;
  }
  if (r < 0) return r;
  if (isAlgorithm(it[0], AlgId_rsaEncryption)) {
    // Item 2 is the content of the OCTET STRING, an RSAPrivateKey like the one the PKCS #1 format
    // brings bare, so both go through rsaPrivate.
    if (format == Fyra_KEYFMT_PKCS8) return rsaPrivate(slot, context, it[2].data, it[2].len);
    if (format == Fyra_KEYFMT_PARAMS) return Fyra_ERR_BAD_ARGUMENT;
    Fyra_asn1_item k[2] = {};
    r = Fyra_asn1_scan(kRsaPublic, it[2].data, it[2].len, k);
    if (r < 0) return r;
    if (negative(k[0]) || negative(k[1])) return Fyra_ERR_BAD_DATA;
    return rsaPublic(slot, context, of(k[0]), of(k[1]));
  }
  const bool dsa = isAlgorithm(it[0], AlgId_x9_57_dsa);
  if (!dsa && !isAlgorithm(it[0], AlgId_dhKeyAgreement)) return Fyra_ERR_UNKNOWN_ALGORITHM;
  Fyra_asn1_item pa[8] = {};
  r = Fyra_asn1_scan(dsa ? kDsaParams : kDhParams, it[1].data, it[1].len, pa);
  if (r < 0) return r;
  if (format != Fyra_KEYFMT_PARAMS) {
    r = Fyra_asn1_scan(kKeyValue, it[2].data, it[2].len, pa);
    if (r < 0) return r;
  }
  // p, q (DSA) and g, then x or y; items not scanned are empty.
  for (int i = 4; i <= 7; ++i)
    if (negative(pa[i])) return Fyra_ERR_BAD_DATA;
  const Octets p = of(pa[4]);
  if (!dsa) {
    const int32_t type = format == Fyra_KEYFMT_PKCS8  ? Fyra_T_DH_PRIVATE_KEY
                         : format == Fyra_KEYFMT_SPKI ? Fyra_T_DH_PUBLIC_KEY
                                                      : Fyra_T_DH_PARAMS;
    return dhObject(slot, context, type, p, of(pa[5]), format == Fyra_KEYFMT_PARAMS ? Octets{} : of(pa[7]));
  }
  // The length is taken after leading zeros are stripped and has to be a multiple of 64 bits from
  // 512 bits up: 128 octets pass, 127 and 56 do not.
  if (p.len % 8 != 0 || p.len < 64) return Fyra_ERR_RANGE;
  Fyra_DsaParts parts[Fyra_DSA_PARTS] = {};
  const Octets q = of(pa[5]), g = of(pa[6]);
  parts[Fyra_DSA_P] = {p.data, p.len};
  parts[Fyra_DSA_Q] = {q.data, q.len};
  parts[Fyra_DSA_G] = {g.data, g.len};
  int32_t type = Fyra_T_DSA_PARAMS;
  if (format == Fyra_KEYFMT_PKCS8) {
    // The encoding has no y, so that part stays empty and Fyra__dsaNewKey computes it from x.
    const Octets x = of(pa[7]);
    parts[Fyra_DSA_X] = {x.data, x.len};
    type = Fyra_T_DSA_PRIVATE_KEY;
  } else if (format == Fyra_KEYFMT_SPKI) {
    const Octets y = of(pa[7]);
    parts[Fyra_DSA_Y] = {y.data, y.len};
    type = Fyra_T_DSA_PUBLIC_KEY;
  }
  return Fyra__dsaNewKey(slot, context, type, parts);
}

int32_t Fyra_exportKey(Fyra_obj key, int32_t format, uint8_t* buffer, int32_t bufferLen) {
  if (bufferLen < 0) return Fyra_ERR_BAD_ARGUMENT;
  const int32_t type = Fyra_getType(key);
  Fyra_asn1_item it[9] = {};
  if (type == Fyra_T_RSA_PUBLIC_KEY || type == Fyra_T_RSA_PRIVATE_KEY) {
    const auto* k = static_cast<const Fyra_RsaKey*>(Fyra_data(key));
    // A private key is accepted here and for SPKI as well; both forms take only the modulus and
    // the public exponent from it.
    if (format == Fyra_KEYFMT_RAW) {
      const bn_digit* v[2] = {k->modulus, k->pubExp};
      const int32_t d[2] = {k->modDigits, k->eDigits};
      return exportRaw(v, d, 2, buffer, bufferLen);
    }
    numberItem(it[0], k->modulus, k->modDigits);
    numberItem(it[1], k->pubExp, k->eDigits);
    if (format == Fyra_KEYFMT_SPKI) {
      // The RSA identifier has fixed NULL parameters, so the constant goes in whole. The DSA and
      // Diffie-Hellman branches pass their constant + 2, the bare OBJECT IDENTIFIER, because their
      // templates build the SEQUENCE around it together with the parameters.
      elementItem(it[2], AlgId_rsaEncryption);
      return exportWith("30(X[2+]03(00 30(02[0&]02[1&])))", it, buffer, bufferLen);
    }
    if (type != Fyra_T_RSA_PRIVATE_KEY ||
        (format != Fyra_KEYFMT_PKCS1 && format != Fyra_KEYFMT_PKCS8))
      return Fyra_ERR_BAD_FORMAT;
    const int32_t h = k->primeDigits;
    numberItem(it[2], k->privExp, k->modDigits);
    numberItem(it[3], k->p, h);
    numberItem(it[4], k->q, h);
    numberItem(it[5], k->dp, h);
    numberItem(it[6], k->dq, h);
    numberItem(it[7], k->qinv, h);
    if (format == Fyra_KEYFMT_PKCS1)
      return exportWith("30(02010002[0&]02[1&]02[2&]02[3&]02[4&]02[5&]02[6&]02[7&])", it, buffer,
                        bufferLen);
    elementItem(it[8], AlgId_rsaEncryption);
    return exportWith(
        "30(020100X[8+]04(30(02010002[0&]02[1&]02[2&]02[3&]02[4&]02[5&]02[6&]02[7&])))", it,
        buffer, bufferLen);
  }
  const bool dsa = type == Fyra_T_DSA_PARAMS || type == Fyra_T_DSA_PUBLIC_KEY ||
                   type == Fyra_T_DSA_PRIVATE_KEY;
  const bool dh = type == Fyra_T_DH_PARAMS || type == Fyra_T_DH_PUBLIC_KEY ||
                  type == Fyra_T_DH_PRIVATE_KEY;
  if (!dsa && !dh) return Fyra_ERR_NOT_EXPORTABLE;
  const auto* k = static_cast<const Fyra_DsaKey*>(Fyra_data(key));
  const int32_t n = k->pDigits;
  const bool isParams = type == Fyra_T_DSA_PARAMS || type == Fyra_T_DH_PARAMS;
  const bool isPrivate = type == Fyra_T_DSA_PRIVATE_KEY || type == Fyra_T_DH_PRIVATE_KEY;
  if (format == Fyra_KEYFMT_RAW) {
    // The raw form names no algorithm and Fyra_importKey reads three numbers back as
    // Diffie-Hellman, so DSA objects are refused; parameter objects are refused because they have
    // no y.
    if (dsa || isParams) return Fyra_ERR_WRONG_TYPE;
    const bn_digit* v[3] = {k->p, k->g, k->y};
    const int32_t d[3] = {n, n, n};
    return exportRaw(v, d, 3, buffer, bufferLen);
  }
  // A private key may go out as SPKI, since it holds y too, but a public key has no x for PKCS #8.
  if ((format == Fyra_KEYFMT_PKCS8 && !isPrivate) || (format == Fyra_KEYFMT_SPKI && isParams))
    return Fyra_ERR_BAD_FORMAT;
  if (dsa) {
    numberItem(it[0], k->p, n);
    numberItem(it[1], k->q, 5);
    numberItem(it[2], k->g, n);
    numberItem(it[3], k->x, 5);
    numberItem(it[4], k->y, n);
    elementItem(it[5], AlgId_x9_57_dsa + 2);
    if (format == Fyra_KEYFMT_PKCS8)
      return exportWith("30(020100 30(X[5+]30(02[0&]02[1&]02[2&]))04(02[3&]))", it, buffer,
                        bufferLen);
    if (format == Fyra_KEYFMT_SPKI)
      return exportWith("30(30(X[5+]30(02[0&]02[1&]02[2&]))03(00 02[4&]))", it, buffer, bufferLen);
    // What remains is the parameter form, which a public or private key can give too, without its
    // y or x.
    return exportWith("30(X[5+]30(02[0&]02[1&]02[2&]))", it, buffer, bufferLen);
  }
  // Diffie-Hellman: x is as wide as its room (p's width when imported,
  // five digits before y when generated).
  numberItem(it[0], k->p, n);
  numberItem(it[1], k->g, n);
  numberItem(it[2], k->x, isPrivate ? dhPrivateDigits(key) : 0);
  numberItem(it[3], k->y, n);
  elementItem(it[4], AlgId_dhKeyAgreement + 2);
  if (format == Fyra_KEYFMT_PKCS8)
    return exportWith("30(020100 30(X[4+]30(02[0&]02[1&]))04(02[2&]))", it, buffer, bufferLen);
  if (format == Fyra_KEYFMT_SPKI)
    return exportWith("30(30(X[4+]30(02[0&]02[1&]))03(00 02[3&]))", it, buffer, bufferLen);
  return exportWith("30(X[4+]30(02[0&]02[1&]))", it, buffer, bufferLen);
}

}  // extern "C"
