// Tokens and their members.
#include "FyraToken.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "FyraKeys.h"
#include "FyraX509.h"

namespace {

// An object whose type is exactly Fyra_T_TOKEN is refused. Callers turn the null into
// Fyra_ERR_WRONG_TYPE.
Fyra_Token* tokenOf(Fyra_obj obj) {
  return Fyra_isA(obj, Fyra_T_TOKEN) >= 0 && Fyra_getType(obj) != Fyra_T_TOKEN
             ? static_cast<Fyra_Token*>(Fyra_data(obj))
             : nullptr;
}

// Demands the exact type, unlike tokenOf, and gives null on a mismatch.
template <typename T>
T* as(Fyra_obj obj, int32_t type) {
  return Fyra_getType(obj) == type ? static_cast<T*>(Fyra_data(obj)) : nullptr;
}

// The token field of any member, or null.
Fyra_obj* tokenField(Fyra_obj obj) {
  // Returns the address, so that callers can clear the membership as well as read it. Each case
  // has just matched the type, so as() cannot give null here.
  switch (Fyra_getType(obj)) {
    case Fyra_T_CERT: return &as<Fyra_Cert>(obj, Fyra_T_CERT)->token;
    case Fyra_T_CRL: return &as<Fyra_Crl>(obj, Fyra_T_CRL)->token;
    case Fyra_T_SIGNER_INFO: return &as<Fyra_SignerInfo>(obj, Fyra_T_SIGNER_INFO)->token;
    case Fyra_T_TOKEN_KEY: return &as<Fyra_TokenKey>(obj, Fyra_T_TOKEN_KEY)->token;
    case Fyra_T_TOKEN_BLOB: return &as<Fyra_TokenBlob>(obj, Fyra_T_TOKEN_BLOB)->token;
    default: return nullptr;
  }
}

// Ensures space for one more member without changing count. A full list of 32 grows to 64. If
// allocation fails, the old array and its members stay as they were.
bool makeRoom(Fyra_TokenList_t& list) {
  if (list.items != nullptr && list.count < list.capacity) return true;
  const int32_t n = list.items == nullptr ? 32 : list.count + 32;
  auto* items = static_cast<Fyra_obj*>(std::calloc(static_cast<size_t>(n), sizeof(Fyra_obj)));
  if (items == nullptr) return false;
  if (list.items != nullptr) {
    std::memcpy(items, list.items, static_cast<size_t>(list.count) * sizeof(Fyra_obj));
    std::free(list.items);
  }
  list.items = items;
  list.capacity = n;
  return true;
}

// Removes obj from list and drops the token's reference.
void removeFrom(Fyra_TokenList_t& list, Fyra_obj obj) {
  for (int32_t i = list.count - 1; i >= 0; --i) {
    if (list.items[i] != obj) continue;
    // The last member fills the gap, so deleting does not keep the order of the list.
    list.items[i] = list.items[list.count - 1];
    list.items[--list.count] = 0;
    // Works on the local copy of the handle, after the list has let go of it.
    Fyra_dispose(&obj);
    return;
  }
}

// The public half of a key as SubjectPublicKeyInfo octets; 0 when it has none.
int32_t publicHalf(Fyra_obj key, uint8_t* out, int32_t size) {
  const int32_t n = Fyra_exportKey(key, Fyra_KEYFMT_SPKI, out, size);
  // A result larger than size counts as no public half, because the buffer cannot hold it.
  return n > 0 && n <= size ? n : 0;
}

// Compares the SubjectPublicKeyInfo encodings, so a private key can be matched with a public one.
// Two null handles, or two keys that give no encoding, are not equal.
bool samePublicHalf(Fyra_obj a, Fyra_obj b) {
  if (a == b) return a != 0;
  uint8_t x[2048], y[2048];
  const int32_t m = publicHalf(a, x, sizeof x), n = publicHalf(b, y, sizeof y);
  return m > 0 && m == n && std::memcmp(x, y, static_cast<size_t>(m)) == 0;
}

// Two private keys are equal when their private encodings are.
bool sameKey(Fyra_obj a, Fyra_obj b) {
  if (a == b) return a != 0;
  // Static storage keeps 16 KB off the stack, and one pair per thread keeps concurrent calls
  // apart.
  static thread_local uint8_t x[8192], y[8192];
  const int32_t m = Fyra_exportKey(a, Fyra_KEYFMT_PKCS8, x, sizeof x);
  const int32_t n = Fyra_exportKey(b, Fyra_KEYFMT_PKCS8, y, sizeof y);
  // Since m equals n, one test against the buffer size covers both encodings before they are
  // compared.
  return m > 0 && m == n && m <= static_cast<int32_t>(sizeof x) &&
         std::memcmp(x, y, static_cast<size_t>(m)) == 0;
}

// Tells whether the signer info identifies this certificate, by issuer and serial number octets.
// The lengths are compared first, which bounds both memcmp calls.
bool names(const Fyra_SignerInfo* s, const Fyra_Cert* c) {
  return s->issuerLen == c->issuerLen && s->serialLen == c->serialLen &&
         std::memcmp(s->issuer, c->issuer, static_cast<size_t>(c->issuerLen)) == 0 &&
         std::memcmp(s->serial, c->serial, static_cast<size_t>(c->serialLen)) == 0;
}

bool sameBytes(const uint8_t* a, int32_t aLen, const uint8_t* b, int32_t bLen) {
  // Two empty fields are equal, and their pointers are not passed to memcmp since they may be
  // null.
  return aLen == bLen && (aLen == 0 || std::memcmp(a, b, static_cast<size_t>(aLen)) == 0);
}

// Releases the entry's counted reference on its key. When Fyra_token_addCert has moved the key to
// a certificate, the field is already 0.
void keyDispose(void* data) {
  auto* k = static_cast<Fyra_TokenKey*>(data);
  Fyra_dispose(&k->key);
  std::free(k->label);
  k->label = nullptr;
}

// The type and data octets lie in the same block as the struct, so the label is the only separate
// allocation.
void blobDispose(void* data) {
  auto* b = static_cast<Fyra_TokenBlob*>(data);
  std::free(b->label);
  b->label = nullptr;
}

// Shared body of the five list getters; the member pointer picks the list. Passing null and 0
// gives the count alone, to size the array. The handles are copied without Fyra_link, so the
// caller gets no references of its own.
int32_t listOut(Fyra_obj token, Fyra_TokenList_t Fyra_Token::*list, Fyra_obj* array, int32_t max) {
  Fyra_Token* t = tokenOf(token);
  if (t == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (array == nullptr && max != 0) return Fyra_ERR_BAD_ARGUMENT;
  const Fyra_TokenList_t& l = t->*list;
  for (int32_t i = 0; i < l.count && i < max; ++i) array[i] = l.items[i];
  return l.count;
}

}  // namespace

extern "C" {

void token_disposeHook(void* data) {
  auto* t = static_cast<Fyra_Token*>(data);
  for (Fyra_TokenList_t* l : {&t->certs, &t->crls, &t->keys, &t->signerInfos, &t->blobs}) {
    for (int32_t i = l->count - 1; i >= 0; --i) {
      Fyra_obj member = l->items[i];
      // A member can outlive the token when someone else holds a reference. Its back pointer is
      // uncounted, so it is cleared before the token's reference is dropped.
      if (Fyra_obj* f = tokenField(member)) *f = 0;
      Fyra_dispose(&member);
    }
    std::free(l->items);
    *l = Fyra_TokenList_t{};
  }
}

// The type must be one of the two concrete kinds, and extra at most 0x10000.
int32_t Fyra__newToken(Fyra_obj* slot, Fyra_obj context, int32_t type, uint32_t extra) {
  if (slot == nullptr || (type != Fyra_T_P7 && type != Fyra_T_P12) ||
      Fyra_getType(context) != Fyra_T_SW_CONTEXT || extra > 0x10000)
    return Fyra_ERR_BAD_ARGUMENT;
  void* data = Fyra_new(slot, context, type, sizeof(Fyra_Token) + extra);
  if (data == nullptr) return Fyra_ERR_NO_MEMORY;
  // Zeroed lists have null items and count 0, the empty state that makeRoom and token_disposeHook
  // rely on, so this comes before the hook is set.
  std::memset(data, 0, sizeof(Fyra_Token) + extra);
  Fyra_setDisposeHook(*slot, token_disposeHook);
  return 0;
}

// Joins the certificate to the list, then connects it with what the token already holds: other
// certificates, a waiting key entry and signer infos. All refusals come before the certificate is
// changed.
int32_t Fyra_token_addCert(Fyra_obj token, Fyra_obj cert) {
  Fyra_Token* t = tokenOf(token);
  Fyra_Cert* c = as<Fyra_Cert>(cert, Fyra_T_CERT);
  if (t == nullptr || c == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (c->token != 0) return Fyra_ERR_TOKEN_MEMBERSHIP;
  for (int32_t i = t->certs.count - 1; i >= 0; --i) {
    Fyra_Cert* m = as<Fyra_Cert>(t->certs.items[i], Fyra_T_CERT);
    // Equal signature octets mark a duplicate; no other field is compared.
    if (!sameBytes(m->signature, m->signatureLen, c->signature, c->signatureLen)) continue;
    // The duplicate is refused, but its private key is not lost: the member already in the token
    // takes it with a reference of its own.
    if (c->privateKey != 0 && m->privateKey == 0) {
      Fyra_link(c->privateKey);
      m->privateKey = c->privateKey;
    }
    return Fyra_ERR_DUPLICATE_CERT;
  }
  // Room is made first, so running out of memory leaves both token and certificate unlinked.
  if (!makeRoom(t->certs)) return Fyra_ERR_NO_MEMORY;
  t->certs.items[t->certs.count++] = cert;
  Fyra_link(cert);
  c->trust = 0;
  c->token = token;
  // A self-signed certificate needs no other issuer, which spares the search below.
  bool issued = Fyra_cert_isSignerOf(cert, cert) > 0;
  for (int32_t i = t->certs.count - 1; i >= 0; --i) {
    const Fyra_obj m = t->certs.items[i];
    // Tests the new certificate as issuer of each member. The opposite direction stops at the
    // first issuer found. Both are needed because certificates can arrive in any order.
    Fyra_cert_isSignerOf(cert, m);
    if (!issued) issued = Fyra_cert_isSignerOf(m, cert) > 0;
  }
  for (int32_t i = t->keys.count - 1; i >= 0; --i) {
    const Fyra_obj entry = t->keys.items[i];
    auto* k = as<Fyra_TokenKey>(entry, Fyra_T_TOKEN_KEY);
    if (c->privateKey != 0) {
      // The certificate brings its own private key, so an entry with the same key is redundant and
      // is dropped.
      if (!sameKey(k->key, c->privateKey)) continue;
    } else {
      if (!samePublicHalf(k->key, c->publicKey)) continue;
      // The entry's counted reference moves to the certificate. Clearing k->key keeps keyDispose
      // from releasing it, and no Fyra_link is needed.
      c->privateKey = k->key;
      k->key = 0;
    }
    // Cleared before the removal, since the entry may be gone afterwards or may live on outside
    // the token.
    k->token = 0;
    removeFrom(t->keys, entry);
    // The list has just been reordered and k may be gone, so the walk ends here. Fyra_token_addKey
    // refuses a key that is already listed.
    break;
  }
  for (int32_t i = 0; i < t->signerInfos.count; ++i) {
    auto* s = as<Fyra_SignerInfo>(t->signerInfos.items[i], Fyra_T_SIGNER_INFO);
    // An uncounted handle; Fyra_token_delete clears it when the certificate leaves.
    if (names(s, c)) s->signerCert = cert;
  }
  return 1;
}

int32_t Fyra_token_addCrl(Fyra_obj token, Fyra_obj crl) {
  Fyra_Token* t = tokenOf(token);
  Fyra_Crl* c = as<Fyra_Crl>(crl, Fyra_T_CRL);
  if (t == nullptr || c == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (c->token != 0) return Fyra_ERR_TOKEN_MEMBERSHIP;
  for (int32_t i = t->crls.count - 1; i >= 0; --i) {
    const Fyra_Crl* m = as<Fyra_Crl>(t->crls.items[i], Fyra_T_CRL);
    // A duplicate needs the same algorithm and the same signature, whereas certificates are
    // compared by signature alone.
    if (sameBytes(m->signatureAlgorithm, m->signatureAlgorithmLen, c->signatureAlgorithm,
                  c->signatureAlgorithmLen) &&
        sameBytes(m->signature, m->signatureLen, c->signature, c->signatureLen))
      return Fyra_ERR_DUPLICATE_CRL;
  }
  if (!makeRoom(t->crls)) return Fyra_ERR_NO_MEMORY;
  t->crls.items[t->crls.count++] = crl;
  Fyra_link(crl);
  c->token = token;
  return 1;
}

// Signer infos are not tested for duplicates, only for membership in a token.
int32_t Fyra_token_addSignerInfo(Fyra_obj token, Fyra_obj si) {
  Fyra_Token* t = tokenOf(token);
  Fyra_SignerInfo* s = as<Fyra_SignerInfo>(si, Fyra_T_SIGNER_INFO);
  if (t == nullptr || s == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (s->token != 0) return Fyra_ERR_TOKEN_MEMBERSHIP;
  if (!makeRoom(t->signerInfos)) return Fyra_ERR_NO_MEMORY;
  t->signerInfos.items[t->signerInfos.count++] = si;
  Fyra_link(si);
  s->token = token;
  // Stays 0 when the certificate is not here yet; Fyra_token_addCert fills it in later, so either
  // may be added first.
  s->signerCert = 0;
  for (int32_t i = t->certs.count - 1; i >= 0; --i) {
    if (names(s, as<Fyra_Cert>(t->certs.items[i], Fyra_T_CERT))) {
      s->signerCert = t->certs.items[i];
      break;
    }
  }
  return 1;
}

// A key whose certificate is present goes straight to that certificate; otherwise it waits in a
// key entry until Fyra_token_addCert finds a match.
int32_t Fyra_token_addKey(Fyra_obj* slot, Fyra_obj token, Fyra_obj key) {
  Fyra_Token* t = tokenOf(token);
  const int32_t type = Fyra_getType(key);
  if (t == nullptr || (type != Fyra_T_RSA_PRIVATE_KEY && type != Fyra_T_DSA_PRIVATE_KEY))
    return Fyra_ERR_WRONG_TYPE;
  if (slot == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  for (int32_t i = t->keys.count - 1; i >= 0; --i)
    if (sameKey(as<Fyra_TokenKey>(t->keys.items[i], Fyra_T_TOKEN_KEY)->key, key))
      return Fyra_ERR_DUPLICATE;
  for (int32_t i = t->certs.count - 1; i >= 0; --i) {
    Fyra_Cert* c = as<Fyra_Cert>(t->certs.items[i], Fyra_T_CERT);
    if (!samePublicHalf(c->publicKey, key)) continue;
    // The certificate already has a private key, which is not replaced.
    if (c->privateKey != 0) return Fyra_ERR_DUPLICATE_CERT;
    // The certificate takes its own counted reference; the caller keeps the one it had.
    Fyra_link(key);
    c->privateKey = key;
    // Whatever the slot held is released before it receives the certificate's handle, which is
    // stored without an extra reference.
    Fyra_dispose(slot);
    *slot = t->certs.items[i];
    return 1;
  }
  // Space is secured before the entry is created, so the append at the end cannot fail.
  if (!makeRoom(t->keys)) return Fyra_ERR_NO_MEMORY;
  Fyra_dispose(slot);
  void* data = Fyra_new(slot, Fyra_getContext(token), Fyra_T_TOKEN_KEY, sizeof(Fyra_TokenKey));
  if (data == nullptr) return Fyra_ERR_NO_MEMORY;
  auto* k = static_cast<Fyra_TokenKey*>(data);
  k->label = nullptr;
  k->token = token;
  Fyra_link(key);
  k->key = key;
  // Set only after the fields are filled, so that keyDispose does not meet unset pointers.
  Fyra_setDisposeHook(*slot, keyDispose);
  // No Fyra_link: the reference from creation becomes the token's.
  t->keys.items[t->keys.count++] = *slot;
  return 0;
}

int32_t Fyra_token_addBlob(Fyra_obj* slot, Fyra_obj token, const uint8_t* type, int32_t typeLen,
                           const uint8_t* data, int32_t dataLen) {
  Fyra_Token* t = tokenOf(token);
  if (t == nullptr) return Fyra_ERR_WRONG_TYPE;
  // The sum is formed in 64 bits so that it cannot overflow, and the limit leaves room for the
  // struct in front of the octets.
  if (slot == nullptr || *slot != 0 || typeLen < 0 || dataLen < 0 ||
      (typeLen > 0 && type == nullptr) || (dataLen > 0 && data == nullptr) ||
      static_cast<int64_t>(typeLen) + dataLen > 0x7FFF0000)
    return Fyra_ERR_BAD_ARGUMENT;
  void* mem = Fyra_new(slot, Fyra_getContext(token), Fyra_T_TOKEN_BLOB,
                       static_cast<uint32_t>(sizeof(Fyra_TokenBlob) + typeLen + dataLen));
  if (mem == nullptr) return Fyra_ERR_NO_MEMORY;
  auto* b = static_cast<Fyra_TokenBlob*>(mem);
  b->label = nullptr;
  b->token = token;
  // Both octet strings follow the struct in the same block, type first. With typeLen 3, data
  // starts 3 octets behind type.
  b->type = reinterpret_cast<uint8_t*>(b + 1);
  b->data = b->type + typeLen;
  b->typeLen = typeLen;
  b->dataLen = dataLen;
  if (typeLen > 0) std::memcpy(b->type, type, static_cast<size_t>(typeLen));
  if (dataLen > 0) std::memcpy(b->data, data, static_cast<size_t>(dataLen));
  Fyra_setDisposeHook(*slot, blobDispose);
  if (!makeRoom(t->blobs)) {
    // Undoes the creation, so the slot holds no blob that is missing from the list.
    Fyra_dispose(slot);
    return Fyra_ERR_NO_MEMORY;
  }
  t->blobs.items[t->blobs.count++] = *slot;
  return 0;
}

int32_t Fyra_token_certs(Fyra_obj token, Fyra_obj* array, int32_t max) {
  return listOut(token, &Fyra_Token::certs, array, max);
}
int32_t Fyra_token_crls(Fyra_obj token, Fyra_obj* array, int32_t max) {
  return listOut(token, &Fyra_Token::crls, array, max);
}
int32_t Fyra_token_keys(Fyra_obj token, Fyra_obj* array, int32_t max) {
  return listOut(token, &Fyra_Token::keys, array, max);
}
int32_t Fyra_token_signerInfos(Fyra_obj token, Fyra_obj* array, int32_t max) {
  return listOut(token, &Fyra_Token::signerInfos, array, max);
}
int32_t Fyra_token_blobs(Fyra_obj token, Fyra_obj* array, int32_t max) {
  return listOut(token, &Fyra_Token::blobs, array, max);
}

// Takes a member out of its list and drops the token's reference; the object survives if others
// hold it.
int32_t Fyra_token_delete(Fyra_obj token, Fyra_obj member) {
  Fyra_Token* t = tokenOf(token);
  if (t == nullptr) return Fyra_ERR_WRONG_TYPE;
  Fyra_TokenList_t* list;
  switch (Fyra_getType(member)) {
    case Fyra_T_CERT: list = &t->certs; break;
    case Fyra_T_CRL: list = &t->crls; break;
    case Fyra_T_SIGNER_INFO: list = &t->signerInfos; break;
    case Fyra_T_TOKEN_BLOB: list = &t->blobs; break;
    case Fyra_T_TOKEN_KEY: list = &t->keys; break;
    default: return Fyra_ERR_WRONG_TYPE;
  }
  Fyra_obj* field = tokenField(member);
  // The member must belong to this very token. The switch accepted only types that tokenField
  // knows, so field is not null.
  if (*field != token) return Fyra_ERR_TOKEN_MEMBERSHIP;
  if (const Fyra_Cert* c = as<Fyra_Cert>(member, Fyra_T_CERT)) {
    for (int32_t i = 0; i < t->signerInfos.count; ++i) {
      auto* s = as<Fyra_SignerInfo>(t->signerInfos.items[i], Fyra_T_SIGNER_INFO);
      // signerCert is uncounted, so it must not keep pointing at a certificate that leaves.
      if (s->signerCert == member || names(s, c)) s->signerCert = 0;
    }
  }
  *field = 0;
  // Comes last because the member may cease to exist here.
  removeFrom(*list, member);
  return 0;
}

// Gives the place of the label, so reader and setter share one list of types that have one. CRLs
// and signer infos give null.
char** Fyra__label_address(Fyra_obj obj) {
  switch (Fyra_getType(obj)) {
    case Fyra_T_CERT: return &as<Fyra_Cert>(obj, Fyra_T_CERT)->label;
    case Fyra_T_TOKEN_KEY: return &as<Fyra_TokenKey>(obj, Fyra_T_TOKEN_KEY)->label;
    case Fyra_T_TOKEN_BLOB: return &as<Fyra_TokenBlob>(obj, Fyra_T_TOKEN_BLOB)->label;
    default: return nullptr;
  }
}

// The text still belongs to the object and ends with the next Fyra_setLabel_utf8. Null means
// either no label or a type without one.
const char* Fyra_label_utf8(Fyra_obj obj) {
  char** label = Fyra__label_address(obj);
  return label != nullptr ? *label : nullptr;
}

int32_t Fyra_setLabel_utf8(Fyra_obj obj, const char* text) {
  char** label = Fyra__label_address(obj);
  if (label == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (text == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  const size_t n = std::strlen(text) + 1;
  // The copy is made before the old label is freed, so a failure keeps the old one, and text may
  // even be the current label itself.
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memcpy(copy, text, n);
  std::free(*label);
  *label = copy;
  return 0;
}

// The pointer leads into the blob's own block and lasts as long as the blob. out may be null when
// only the length is wanted.
int32_t Fyra_blob_type(Fyra_obj blob, const uint8_t** out) {
  const Fyra_TokenBlob* b = as<Fyra_TokenBlob>(blob, Fyra_T_TOKEN_BLOB);
  if (b == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (out != nullptr) *out = b->type;
  return b->typeLen;
}

int32_t Fyra_blob_data(Fyra_obj blob, const uint8_t** out) {
  const Fyra_TokenBlob* b = as<Fyra_TokenBlob>(blob, Fyra_T_TOKEN_BLOB);
  if (b == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (out != nullptr) *out = b->data;
  return b->dataLen;
}

// Returns the handle without adding a reference. It is 0 for other types and for an entry whose
// key has moved to a certificate.
Fyra_obj Fyra_key_privateKey(Fyra_obj entry) {
  const Fyra_TokenKey* k = as<Fyra_TokenKey>(entry, Fyra_T_TOKEN_KEY);
  return k != nullptr ? k->key : 0;
}

Fyra_obj Fyra_inToken(Fyra_obj obj) {
  switch (Fyra_getType(obj)) {
    // CRLs and signer infos also have a token field but fall to the default and give 0.
    case Fyra_T_CERT:
    case Fyra_T_TOKEN_KEY:
    case Fyra_T_TOKEN_BLOB: return *tokenField(obj);
    default: return 0;
  }
}

}  // extern "C"
