// The RSA512 cipher module.
#include "DozModule.h"

DOZ_MODULE(4, "RSA512", doz_rsa_encrypt_message2, doz_rsa_decrypt_message2, DOZ_IDS(0x10A, 0x10B, 0x10C, 0x10D), DOZ_IDS(0x10E, 0x10F, 0x110, 0x111))
