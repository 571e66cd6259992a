// The 3DES cipher module.
#include "DozModule.h"

DOZ_MODULE(2, "3DES", doz_des_encrypt_message2, doz_des_decrypt_message2, DOZ_IDS(0xEA, 0xEB, 0xEC, 0xED), DOZ_IDS(0xEE, 0xEF, 0xF0, 0xF1))
