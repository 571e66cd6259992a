// The RSA1024 cipher module.
#include "DozModule.h"

DOZ_MODULE(5, "RSA1024", doz_rsa_encrypt_message2, doz_rsa_decrypt_message2, DOZ_IDS(0x112, 0x113, 0x114, 0x115), DOZ_IDS(0x116, 0x117, 0x118, 0x119))
