#include "unix_keyops.h"

#include "unix_module.h"

namespace unixmpm {

int keySign(sec_key_desc*, sec_buffer_desc*, sec_buffer_desc*) { return SEC_S_INTERNAL_ERR; }
int keyVerify(sec_key_desc*, sec_buffer_desc*, sec_buffer_desc*) { return SEC_S_INTERNAL_ERR; }
int keyEncrypt(sec_key_desc*, sec_buffer_desc*, sec_buffer_desc*) { return SEC_S_INTERNAL_ERR; }
int keyDecrypt(sec_key_desc*, sec_buffer_desc*, sec_buffer_desc*) { return SEC_S_INTERNAL_ERR; }
int keySignV(sec_key_desc*, int32_t, sec_buffer_desc*, sec_buffer_desc*) { return SEC_S_INTERNAL_ERR; }
int keyVerifyV(sec_key_desc*, int32_t, sec_buffer_desc*, sec_buffer_desc*) { return SEC_S_INTERNAL_ERR; }
int keyCanEncrypt(uint32_t) { return -1; }

}  // namespace unixmpm
