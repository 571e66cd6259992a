// Comparisons of library objects: equality, key pairs and the ordering of
// asymmetric keys by the components they hold.
#include <cstring>
#include <initializer_list>

#include "FyraBignum.h"
#include "FyraDsa.h"
#include "FyraObject.h"
#include "FyraRsa.h"
#include "FyraToken.h"
#include "FyraX509.h"

namespace {

// Two numbers, each by its significant digit count and then its digits; a
// null array counts as zero.
bool sameNumber(const bn_digit* a, int32_t alen, const bn_digit* b, int32_t blen) {
  // Trimming makes the stored width irrelevant: three significant digits padded to five equal the
  // same three stored without padding. Zero of any width equals a null array.
  alen = a != nullptr && alen > 0 ? bn_trimDigits(a, alen) : 0;
  blen = b != nullptr && blen > 0 ? bn_trimDigits(b, blen) : 0;
  return alen == blen && (alen == 0 || std::memcmp(a, b, sizeof(bn_digit) * static_cast<size_t>(alen)) == 0);
}

bool sameOctets(const uint8_t* a, int32_t alen, const uint8_t* b, int32_t blen) {
  // Two empty strings are equal whatever their pointers, so null is looked at only when there are
  // bytes to compare.
  return alen == blen && (alen <= 0 || (a != nullptr && b != nullptr &&
                                        std::memcmp(a, b, static_cast<size_t>(alen)) == 0));
}

// The cast is unchecked, so callers must have established the object's type first.
const Fyra_RsaKey* rsa(Fyra_obj o) { return static_cast<const Fyra_RsaKey*>(Fyra_data(o)); }
const Fyra_DsaKey* dl(Fyra_obj o) { return static_cast<const Fyra_DsaKey*>(Fyra_data(o)); }

bool sameModulus(Fyra_obj a, Fyra_obj b) {
  const Fyra_RsaKey *x = rsa(a), *y = rsa(b);
  // The digit counts must match as well as the values, so the same modulus stored at two widths
  // counts as different.
  return x->modDigits == y->modDigits && sameNumber(x->modulus, x->modDigits, y->modulus, y->modDigits);
}

bool sameY(Fyra_obj a, Fyra_obj b) {
  const Fyra_DsaKey *x = dl(a), *y = dl(b);
  return x->pDigits == y->pDigits && sameNumber(x->y, x->pDigits, y->y, y->pDigits);
}

// Digits of a DH private value: up to the next field of the record or the
// end of its data, at most pDigits (generated keys hold fewer).
int32_t dhXDigits(Fyra_obj key, const Fyra_DsaKey* k) {
  // The record gives no length for x, so its limit is inferred from the layout. The end starts at
  // the capacity and moves down to the nearest field lying after x. If y begins 10 digits after x
  // and pDigits is 32, the result is 10.
  const bn_digit* end = reinterpret_cast<const bn_digit*>(
      static_cast<const uint8_t*>(Fyra_data(key)) + Fyra_getCapacity(key));
  for (const bn_digit* f : {k->p, k->q, k->g, k->y, k->pMont})
    if (f != nullptr && f > k->x && f < end) end = f;
  const int32_t room = static_cast<int32_t>(end - k->x);
  return room < k->pDigits ? room : k->pDigits;
}

// The components a's type holds, from the most private down: true when b
// holds the same values.
bool sameComponents(int32_t type, Fyra_obj a, Fyra_obj b) {
  // Each private case checks its own values and then falls back on the public case, and the DSA
  // and DH public cases on their parameters. Only the fields belonging to a's type are read, so b
  // may be a more private key than a.
  switch (type) {
    case Fyra_T_RSA_PRIVATE_KEY: {
      const Fyra_RsaKey *x = rsa(a), *y = rsa(b);
      if (!sameNumber(x->privExp, x->modDigits, y->privExp, y->modDigits) ||
          !sameNumber(x->p, x->primeDigits, y->p, y->primeDigits) ||
          !sameNumber(x->q, x->primeDigits, y->q, y->primeDigits))
        return false;
      return sameComponents(Fyra_T_RSA_PUBLIC_KEY, a, b);
    }
    case Fyra_T_RSA_PUBLIC_KEY: {
      const Fyra_RsaKey *x = rsa(a), *y = rsa(b);
      return sameModulus(a, b) && sameNumber(x->pubExp, x->eDigits, y->pubExp, y->eDigits);
    }
    case Fyra_T_DSA_PRIVATE_KEY:
      // The DSA private value and q are compared over 5 digits, which is 160 bits.
      return sameNumber(dl(a)->x, 5, dl(b)->x, 5) && sameComponents(Fyra_T_DSA_PUBLIC_KEY, a, b);
    case Fyra_T_DH_PRIVATE_KEY:
      return sameNumber(dl(a)->x, dhXDigits(a, dl(a)), dl(b)->x, dhXDigits(b, dl(b))) &&
             sameComponents(Fyra_T_DH_PUBLIC_KEY, a, b);
    case Fyra_T_DSA_PUBLIC_KEY:
      return sameY(a, b) && sameComponents(Fyra_T_DSA_PARAMS, a, b);
    case Fyra_T_DH_PUBLIC_KEY:
      return sameY(a, b) && sameComponents(Fyra_T_DH_PARAMS, a, b);
    case Fyra_T_DSA_PARAMS: {
      const Fyra_DsaKey *x = dl(a), *y = dl(b);
      return sameNumber(x->p, x->pDigits, y->p, y->pDigits) && sameNumber(x->q, 5, y->q, 5) &&
             sameNumber(x->g, x->pDigits, y->g, y->pDigits);
    }
    // DH parameters are matched by p and g alone; q plays no part, unlike in the DSA case.
    case Fyra_T_DH_PARAMS: {
      const Fyra_DsaKey *x = dl(a), *y = dl(b);
      return sameNumber(x->p, x->pDigits, y->p, y->pDigits) &&
             sameNumber(x->g, x->pDigits, y->g, y->pDigits);
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" {

int32_t Fyra_equals(Fyra_obj a, Fyra_obj b) {
  // One handle with live data equals itself whatever its type, including types the switch below
  // does not handle.
  if (a != 0 && a == b && Fyra_data(a) != nullptr) return 1;
  const int32_t t = Fyra_getType(a);
  // Types must match exactly, so a public key never equals its private key here; Fyra_isKeyPair
  // answers that question.
  if (t < 0 || Fyra_getType(b) != t) return 0;
  switch (t) {
    case Fyra_T_CERT: {
      auto *x = static_cast<const Fyra_Cert*>(Fyra_data(a)), *y = static_cast<const Fyra_Cert*>(Fyra_data(b));
      // Certificates are judged by their signature bytes alone.
      return sameOctets(x->signature, x->signatureLen, y->signature, y->signatureLen);
    }
    case Fyra_T_CRL: {
      auto *x = static_cast<const Fyra_Crl*>(Fyra_data(a)), *y = static_cast<const Fyra_Crl*>(Fyra_data(b));
      return sameOctets(x->signatureAlgorithm, x->signatureAlgorithmLen, y->signatureAlgorithm,
                        y->signatureAlgorithmLen) &&
             sameOctets(x->signature, x->signatureLen, y->signature, y->signatureLen);
    }
    case Fyra_T_SIGNER_INFO: {
      auto *x = static_cast<const Fyra_SignerInfo*>(Fyra_data(a)),
           *y = static_cast<const Fyra_SignerInfo*>(Fyra_data(b));
      // Issuer and serial number together identify the signer's certificate, so two records naming
      // the same one are equal even if their signatures differ.
      return sameOctets(x->issuer, x->issuerLen, y->issuer, y->issuerLen) &&
             sameOctets(x->serial, x->serialLen, y->serial, y->serialLen);
    }
    case Fyra_T_TOKEN_KEY: {
      const Fyra_obj x = static_cast<const Fyra_TokenKey*>(Fyra_data(a))->key;
      const Fyra_obj y = static_cast<const Fyra_TokenKey*>(Fyra_data(b))->key;
      // Entries holding entries would never end; keys are never entries.
      if (Fyra_getType(x) == Fyra_T_TOKEN_KEY) return 0;
      // Checking x alone is enough to stop the recursion: if only y were an entry, the types would
      // differ and the result would be 0.
      return Fyra_equals(x, y);
    }
    case Fyra_T_RSA_PUBLIC_KEY:
    case Fyra_T_RSA_PRIVATE_KEY:
      // Only the modulus is compared, and for DSA below only y. Fyra_compare goes through the
      // remaining components.
      return sameModulus(a, b) ? 1 : 0;
    case Fyra_T_DSA_PUBLIC_KEY:
    case Fyra_T_DSA_PRIVATE_KEY:
      return sameY(a, b) ? 1 : 0;
    default:
      return 0;
  }
}

int32_t Fyra_isKeyPair(Fyra_obj a, Fyra_obj b) {
  const int32_t ta = Fyra_getType(a), tb = Fyra_getType(b);
  // Sorting the two types lets the arguments come in either order. It relies on the public type
  // having the lower number. DH keys are not matched and give 0.
  const int32_t lo = ta < tb ? ta : tb, hi = ta < tb ? tb : ta;
  if (lo == Fyra_T_RSA_PUBLIC_KEY && hi == Fyra_T_RSA_PRIVATE_KEY) return sameModulus(a, b) ? 1 : 0;
  if (lo == Fyra_T_DSA_PUBLIC_KEY && hi == Fyra_T_DSA_PRIVATE_KEY) return sameY(a, b) ? 1 : 0;
  return 0;
}

// Returns 0 when the two cannot be ordered, 1 when they can but values differ, 2 when b is of a
// higher type and agrees on all that a's type holds, and 3 for the same type and values. Two null
// handles also give 3.
int32_t Fyra_compare(Fyra_obj a, Fyra_obj b) {
  if (a == 0 && b == 0) return 3;
  const int32_t ta = Fyra_getType(a), tb = Fyra_getType(b);
  // The range check comes before the types are used as indexes into Fyra_RTI.
  if (ta < 0 || tb < 0 || ta >= 96 || tb >= 96) return 0;
  const int32_t parent = Fyra_RTI[ta];
  // Both types need the same parent, and that parent must sit directly under Fyra_T_KEY. a must
  // not have the higher type number, so swapping the arguments of a result of 2 gives 0.
  if (Fyra_RTI[tb] != parent || Fyra_RTI[parent] != Fyra_T_KEY || ta > tb)
    return 0;
  if (!sameComponents(ta, a, b)) return 1;
  return ta == tb ? 3 : 2;
}

}  // extern "C"
