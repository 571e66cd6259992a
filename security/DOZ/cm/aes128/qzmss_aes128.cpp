// The AES128 cipher module.
#include "DozModule.h"

// Cipher 6 must equal bits 16 to 23 of the key type, as in 0x60207. An AES-256 key, type 0x30204,
// carries 3 there and is refused before the routine is reached.
DOZ_MODULE(6, "AES128", doz_aes_encrypt_message2, doz_aes_decrypt_message2, DOZ_IDS(0xF2, 0xF3, 0xF4, 0xF5), DOZ_IDS(0xFA, 0xFB, 0xFC, 0xFD))

// The random-IV pair.
DOZ_MODULE_EXPORT int doz__encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  static const doz_module::TraceIds ids = DOZ_IDS(0xF6, 0xF7, 0xF8, 0xF9);
  return doz_module::call(6, "AES128", ids, doz_aes_riv_encrypt_message2, key, in, out);
}
DOZ_MODULE_EXPORT int doz__decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  static const doz_module::TraceIds ids = DOZ_IDS(0xFE, 0xFF, 0x100, 0x101);
  return doz_module::call(6, "AES128", ids, doz_aes_riv_decrypt_message2, key, in, out);
}
