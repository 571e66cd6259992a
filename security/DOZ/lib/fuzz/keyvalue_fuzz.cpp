// libFuzzer target: arbitrary bytes as the value of a typed key. The first
// byte picks the key type (every type of the layer; RSA values also in the
// legacy forms, whose first byte is 0x11 or 0x12); the second the length of
// a message that follows the value. The key is checked, its RSA type read
// from its value, and it is put to use: a symmetric key gets its schedule
// and seals the message in every envelope form, which must open again; an
// RSA key seals and opens in its forms (a key that seals with one half
// cannot open its own envelope, so opening only has to stay safe).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "doz_crypt.h"

namespace {

typedef int (*Routine)(sec_key_t, sec_buffer_t, sec_buffer_t);

struct Form {
  Routine encrypt, decrypt;
};

const Form kDes[] = {{doz_des_encrypt_message, doz_des_decrypt_message},
                     {doz_des_encrypt_message2, doz_des_decrypt_message2},
                     {doz_des_riv_encrypt_message2, doz_des_riv_decrypt_message2}};
const Form kAes[] = {{doz_aes_encrypt_message, doz_aes_decrypt_message},
                     {doz_aes_encrypt_message2, doz_aes_decrypt_message2},
                     {doz_aes_riv_encrypt_message2, doz_aes_riv_decrypt_message2}};
const Form kRsa[] = {{doz_rsa_encrypt_message, doz_rsa_decrypt_message},
                     {doz_rsa_encrypt_message2, doz_rsa_decrypt_message2},
                     {doz_rsa_encrypt_message3, doz_rsa_decrypt_message3}};

void release(sec_buffer_desc& b) {
  free(b.value);
  b = {0, nullptr};
}

void roundTrip(sec_key_t key, const Form& f, sec_buffer_desc* msg, bool mustOpen) {
  sec_buffer_desc sealed = {0, nullptr}, opened = {0, nullptr};
  if (f.encrypt(key, msg, &sealed) != 0) {
    if (sealed.value != nullptr) abort();  // nothing stays allocated on failure
    return;
  }
  const int rc = f.decrypt(key, &sealed, &opened);
  if (rc != 0 && opened.value != nullptr) abort();
  if (mustOpen && (rc != 0 || opened.length != msg->length ||
                   (msg->length > 0 && memcmp(opened.value, msg->value, static_cast<size_t>(msg->length)) != 0)))
    abort();
  // The envelope cut short must be refused or opened without harm.
  sec_buffer_desc cut = {sealed.length - 1, sealed.value}, again = {0, nullptr};
  if (cut.length > 0 && f.decrypt(key, &cut, &again) == 0) release(again);
  release(opened);
  release(sealed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const uint32_t type = doz__key_types[data[0] % 7];
  const size_t msgLen = data[1] < size - 2 ? data[1] : size - 2;
  // Exact-size copies, so reads past either are caught.
  std::vector<unsigned char> value(data + 2, data + size - msgLen);
  std::vector<unsigned char> text(data + size - msgLen, data + size);
  sec_key_desc key = {type, 1, static_cast<int32_t>(value.size()),
                      value.empty() ? nullptr : value.data(), nullptr};
  sec_buffer_desc view = {static_cast<int32_t>(value.size()), value.empty() ? nullptr : value.data()};
  uint32_t rsaType = 0;
  doz__rsa_key_type(&view, &rsaType);
  const bool valid = doz__key_valid(&key) != 0;
  doz__key_valid2(&key);
  sec_buffer_desc msg = {static_cast<int32_t>(text.size()), text.empty() ? nullptr : text.data()};
  if (doz__asym_key_type_valid(type)) {
    for (const Form& f : kRsa) roundTrip(&key, f, &msg, false);
    return 0;
  }
  if (!valid) return 0;
  const bool aes = type == 0x60207 || type == 0x30204;
  const int s = aes ? doz__compute_aes_schedule(&key) : doz__compute_des_schedule(&key);
  if (s == DOZ_S_OK) {
    // Envelope form 1 cannot carry an empty plaintext (a 5-byte envelope is
    // refused): only the random-IV form must open one again.
    const Form* forms = aes ? kAes : kDes;
    for (int i = 0; i < 3; ++i) roundTrip(&key, forms[i], &msg, msg.length > 0 || i == 2);
  }
  doz__release_schedule(&key);
  return 0;
}
