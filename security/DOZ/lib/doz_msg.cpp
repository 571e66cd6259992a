// Default texts of "qzseclib.cat" (set 1) that this layer reports, and the
// error recording shared by its routines.
#include <stdarg.h>

#include <array>

#include "doz_crypt.h"
#include "qz_cu_ext.h"
#include "qz_tr_ext.h"

namespace {

struct Text {
  int number;
  const char* text;
};

constexpr Text kTexts[] = {
    {89, "2650-102 Failure: Memory allocation failure.\n\tFunction name: %1$s\n\tAttempted allocation: %2$d bytes\nMost often, this failure occurs when a process exceeds its memory allocation\nlimit.  In rare cases, this failure occurs when a number of processes\nallocate huge amounts of memory and utilize all available memory on the\nsystem.  Verify that the allocation itself is not exceeding its own limit.\nIf a Cluster software trusted service is exceeding its limit, contact Vantor\nCustomer Support and report this incident.  If another software application\nis exceeding its limit, examine the software for memory management problems\nand memory leaks.  If the application is not exceeding its memory allocation\nlimits, contact the system administrator and report this incident.  System\nadministrators should identify processes using excessive memory and consider\nterminating these processes.\n"},
    {179, "2650-500 libqz_doz: Incorrect parameters provided to %1$s.\n\tPositional parameter number: %2$d\n\tParameter value: 0x%3$x\n"},
    {180, "2650-501 libqz_doz: Memory allocation failure in %1$s.\n\tAttempted allocation: %2$d bytes\n"},
    {189, "2650-510 libqz_doz: The key provided does not have a\n\tsupported type (0x%1$08x) or is mal-formatted.\n"},
    {193, "2650-514 libqz_doz: The key type provided (0x%1$x) is not\n\tsupported by the DOZ crypto module: %2$s.\n"},
    {245, "2650-604 libqz_crypt: Invalid buffer provided for decryption routine (%1$s):buffer length(%2$d)\n"},
    {568, "2650-570 qzmss_crypto Failure:  A Fyra cryptographic routine encountered\nan error during its execution.\nName of the failing routine: %1$s\nReturn code from failing routine: %2$d\nContact Vantor Customer Service Support and report this problem.\nFile name: %3$s\nLine number: %4$d\n"},
    {569, "2650-572 qzmss_crypto Failure:  The value of the typed key provided is\nnot valid: it does not represent a valid PKCS#8 encoded private or SPKI\nencoded public key.\nKey type: 0x%1$x\nDecoded key type: %2$d\nContact Vantor Customer Service Support and report this problem.\nFile name: %3$s\nLine number: %4$d\n"},
    {570, "2650-573 qzscrypto Failure:  The decrypted message is not valid.\nPlease ensure that the cipher provided was not corrupted before decrypting it\nand that the key used for decrypting the cipher pairs the key used for\nencrypting the message.\nFile name: %1$s\nLine number: %2$d\n"},
    {574, "2650-577 qzscrypto Failure:  Unable to decode the private/public key\nmaterial from the PKCS#8/SPKI format.\nPlease ensure that the private and public keys provided are valid and in pair.\nFile name: %1$s\nLine number: %2$d\n"},
};

// The other numbers belong to other members of the family and stay empty.
constexpr std::array<const char*, DOZ_MSG_COUNT> buildTable() {
  std::array<const char*, DOZ_MSG_COUNT> t{};
  for (const Text& e : kTexts) t[static_cast<size_t>(e.number)] = e.text;
  return t;
}

constexpr std::array<const char*, DOZ_MSG_COUNT> kTable = buildTable();

}  // namespace

extern "C" {

const char cu_badid_qzseclib_msg[] = "Bad message id for message set qzseclib_msg";

const char* const cu_mesgtbl_qzseclib_msg[DOZ_MSG_COUNT] = {
#define E(i) kTable[i]
#define E10(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7), E(i + 8), E(i + 9)
#define E100(i) E10(i), E10(i + 10), E10(i + 20), E10(i + 30), E10(i + 40), E10(i + 50), E10(i + 60), \
                E10(i + 70), E10(i + 80), E10(i + 90)
    E100(0), E100(100), E100(200), E100(300), E100(400), E100(500), E(600), E(601), E(602), E(603)
#undef E100
#undef E10
#undef E
};

int doz__error(const char* file, int line, int code, int number, ...) {
  const char* text = (number >= 0 && number < DOZ_MSG_COUNT) ? cu_mesgtbl_qzseclib_msg[number] : nullptr;
  if (text == nullptr) text = cu_badid_qzseclib_msg;
  va_list ap;
  va_start(ap, number);
  cu_vset_error_1(code, nullptr, "qzseclib.cat", 1, number, text, ap);
  va_end(ap);
  doz__trace_register();
  if (doz__trace_detail_levels[DOZ_TR_ERRORS] != 0) {
    tr_record_error_1("_SEM", 0, nullptr, static_cast<uint32_t>(line), srcfilename(file), nullptr);
  }
  return code;
}

}  // extern "C"
