// The DES cipher module.
#include "DozModule.h"

DOZ_MODULE(1, "DES", doz_des_encrypt_message2, doz_des_decrypt_message2, DOZ_IDS(0xE2, 0xE3, 0xE4, 0xE5), DOZ_IDS(0xE6, 0xE7, 0xE8, 0xE9))
