// Session key operations of internet contexts, through the security
// library: each returns 0 or the library's code unchanged.
#pragma once

#include <stdint.h>

#include "qz_sec.h"

namespace unixmpm {

int keySign(sec_key_desc* key, sec_buffer_desc* data, sec_buffer_desc* sig);
int keyVerify(sec_key_desc* key, sec_buffer_desc* data, sec_buffer_desc* sig);
int keyEncrypt(sec_key_desc* key, sec_buffer_desc* data, sec_buffer_desc* item);
int keyDecrypt(sec_key_desc* key, sec_buffer_desc* data, sec_buffer_desc* item);
int keySignV(sec_key_desc* key, int32_t count, sec_buffer_desc* list, sec_buffer_desc* sig);
int keyVerifyV(sec_key_desc* key, int32_t count, sec_buffer_desc* list, sec_buffer_desc* sig);
// 0 when keys of the type can encrypt.
int keyCanEncrypt(uint32_t type);

}  // namespace unixmpm
