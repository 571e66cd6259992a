#include "unix_keyops.h"

namespace unixmpm {

int keySign(sec_key_desc* key, sec_buffer_desc* data, sec_buffer_desc* sig) { return sec_sign_message(key, data, sig); }
int keyVerify(sec_key_desc* key, sec_buffer_desc* data, sec_buffer_desc* sig) {
  return sec_verify_message(key, data, sig);
}
int keyEncrypt(sec_key_desc* key, sec_buffer_desc* data, sec_buffer_desc* item) {
  return sec_encrypt_message(key, data, item);
}
int keyDecrypt(sec_key_desc* key, sec_buffer_desc* data, sec_buffer_desc* item) {
  return sec_decrypt_message(key, data, item);
}
int keySignV(sec_key_desc* key, int32_t count, sec_buffer_desc* list, sec_buffer_desc* sig) {
  return sec_sign_message_v(key, count, list, sig);
}
int keyVerifyV(sec_key_desc* key, int32_t count, sec_buffer_desc* list, sec_buffer_desc* sig) {
  return sec_verify_message_v(key, count, list, sig);
}
int keyCanEncrypt(uint32_t type) { return sec_check_typed_key(type); }

}  // namespace unixmpm
