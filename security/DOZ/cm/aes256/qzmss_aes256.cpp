// The AES256 cipher module.
#include "DozModule.h"

DOZ_MODULE(3, "AES256", doz_aes_encrypt_message2, doz_aes_decrypt_message2, DOZ_IDS(0x102, 0x103, 0x104, 0x105), DOZ_IDS(0x106, 0x107, 0x108, 0x109))
