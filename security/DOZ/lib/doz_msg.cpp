// Default texts of "qzseclib.cat" (set 1) that this layer and the session key
// cache report, and the error recording shared by the layer's routines.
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
    {152, "2650-166 Failure: Unable to determine the current working\ndirectory! (routine: %1$s; errno: %2$d)\nPlease report this condition to the system administrator.\n"},
    {179, "2650-500 libqz_doz: Incorrect parameters provided to %1$s.\n\tPositional parameter number: %2$d\n\tParameter value: 0x%3$x\n"},
    {180, "2650-501 libqz_doz: Memory allocation failure in %1$s.\n\tAttempted allocation: %2$d bytes\n"},
    {189, "2650-510 libqz_doz: The key provided does not have a\n\tsupported type (0x%1$08x) or is mal-formatted.\n"},
    {193, "2650-514 libqz_doz: The key type provided (0x%1$x) is not\n\tsupported by the DOZ crypto module: %2$s.\n"},
    {245, "2650-604 libqz_crypt: Invalid buffer provided for decryption routine (%1$s):buffer length(%2$d)\n"},
    {478, "2650-100 Incorrect parameters provided to %1$s().\nPositional parameter number: %2$d\nPlease provide a valid argument to the routine.  Each routine defines its\nown criteria for valid arguments.  Check the ZoRev programming guide for\nthe routine's man page to determine the range of valid arguments.\n"},
    {479, "The routine was unable to return the requested number of keys.\nThis is not an error condition.  Please call the routine in a loop until\nthe total number of keys requested is obtained.\nNumber of keys requested: %d\nNumber of keys returned: %d\n"},
    {487, "2650-201 SKC Failure: The SKC context token provided to the\nroutine is not valid.  Please use the sec_skc_alloc_context routine in\norder to obtain a valid SKC context token.  If sec_skc_alloc_context\nreturned an error, do not attempt to end the context token returned.\n"},
    {488, "2650-202 SKC Failure: The SKC context token provided to the\nroutine is being terminated by another thread.  No operation is allowed\non a SKC context that is terminating, including another termination,\nacquiring session keys, setting context attributes, starting the\ncontext, etc.\nPlease wait for the other thread to finish terminating the SKC context.\n"},
    {489, "2650-203 SKC Failure: The SKC context attribute provided\ncannot be (re)set after the context was started.\nAttribute identifier: %1$d\nPlease terminate the current SKC context (sec_skc_end_context), allocate\na new one (sec_skc_alloc_context) and then set the value of the\nattribute before starting the context.\n"},
    {490, "2650-204 SKC Failure: The value of the attribute provided\nis not valid.\nAttribute identifier: %1$d\nAttribute value: %2$s\nPlease provide a valid value for the SKC context attribute.\n"},
    {491, "2650-205 SKC Failure: The value of the SKC file name attribute\nprovided is not valid.  Its length is longer than maximum allowed by the\noperating system either by itself (if full path) or relative to the\nprocess's current working directory (if relative path).\nSKC file name: %1$s\nCurrent working directory: %2$s\nPlease provide a valid file name for the SKC file cache.\n"},
    {492, "2650-206 SKC Failure: The value of the SKC key limit attribute\nis not valid.  A valid total number of keys in the cache must be a positive,\nnon-zero 32 bit integer.\nKey limit provided: %1$d\nPlease provide a valid number of keys the SKC must hold.\n"},
    {493, "2650-207 SKC Failure: The value of the SKC key type attribute\nis not valid.\nKey type: 0x%1$08x\nThe following is a list of key types supported: SEC_C_KEYTYPE_DES_MD5,\nSEC_C_KEYTYPE_3DES_MD5, and SEC_C_KEYTYPE_AES256_MD5.\nPlease provide a valid key type for the SKC context.\n"},
    {494, "2650-208 SKC Failure: The value of the SKC maximum number of\nkey generator threads attribute provided is not valid.  A valid maximum\nnumber of key generator threads must be a positive, 32 bit integer that is\nalso smaller than the maximum allowed.\nMax number of key generator threads provided: %1$d\nMax number of key generator threads allowed: %2$d\nPlease provide a valid number of max key generator threads.\n"},
    {495, "2650-209 SKC Failure: The value of the SKC key generator's\nquota attribute is not valid.  This attribute specifies how many keys a\ngenerator thread generates in one step, before adding them to the key\ncache.\nA valid key generator quota is a positive, non-zero 32 bit integer that\nis also smaller than the maximum allowed.\nKey generator quota provided: %1$d\nMaximum key generator quota allowed: %2$d\nPlease provide a valid number of max keys that a generator thread generates\nbefore saving them to the key cache.\n"},
    {496, "2650-210 SKC Failure: The value of the SKC key generator\nthread priority attribute is not valid.  This attribute specifies how much\nlower the priority of the key generator threads will be compared to the\ndefault thread priority.\nA valid key generator thread priority is a positive, non-zero, 32 bit integer\nthat is also smaller than the maximum allowed.\nKey generator thread priority provided: %1$d\nMax key generator thread priority allowed: %2$d\nPlease provide a valid number for the key generator thread priority.\n"},
    {497, "2650-211 SKC Failure: The value of the SKC key generator\nthreshold attribute is not valid.  This attribute specifies how many\nkeys must be removed from the key cache before new keys are being generated.\nA valid key generator threshold is a positive, non-zero, 32 bit integer\nthat is also smaller than the maximum allowed.\nKey generator threshold provided: %1$d\nMaximum key generator threshold allowed: %2$d\nPlease provide a valid number for the key generator threshold.\n"},
    {498, "2650-212 SKC Failure: The SKC context has already been allocated.\nIn the current implementation, the SKC context cannot be allocated twice.\nUse sec_skc_end_context to terminate the previously allocated context and\nthen allocate the context again.\n"},
    {499, "2650-213 SKC Internal failure: Unable to lock the pthread mutex\ndefined by the SKC context.  A most possible reason for this failure is a\nlack of system resources.\nFailing routine: %1$s\nReturn code: %2$d\nTerminate the application, reduce the number of overall applications on\nthe system and then restart the application.\nFile name: %3$s\nLine number: %4$d\n"},
    {500, "2650-214 SKC Internal failure: The SKC context did not initialize\nproperly.  The pthread locking mechanism elements are not available for using.\nThis may be due to a lack of system resources.  Terminate the application,\nreduce the number of overall applications on the system and then restart\nthe application.\n"},
    {501, "2650-215 SKC Failure: The SKC context token provided was not\nallocated prior to calling this routine.  Only allocated contexts can be\nused to set attribute values, get attribute values, start, or get keys from\nthem.  Allocate the SKC context by calling sec_skc_alloc_context before attempting\nto do any of the operation mentioned before.\n"},
    {502, "2650-216 SKC Internal Failure: Unable to initialize a pthread\nattribute.  A most possible reason for this failure is a lack of system\nresources.\nFailing routine: %1$s\nReturn code: %2$d\nTerminate the application, reduce the number of overall applications on\nthe system and then restart the application.\nFile name: %3$s\nLine number: %4$d\n"},
    {504, "2650-218 SKC Failure: The buffer containing the marshalled\nor encrypted key provided to this routine is not valid.  Either its length\nor its value are incorrect.\nLength of key buffer: %1$d\nAddress of key buffer value: 0x%2$08x\nPlease provide the key buffer from the key doublet obtained from the key\ncache with the sec_skc_get_keys() routine.\n"},
    {505, "2650-219 SKC Failure: The buffer argument provided by the caller\nis either NULL or its length is smaller than what is required to hold the\nrequested number of keys.\nAddress of key buffer: 0x%1$08x\nLength of the buffer provided: %2$d\nNumber of keys requested: %3$d\nRequired minimum length of buffer: %4$d\nThe caller must provide a buffer of at least the length specified.\n"},
    {506, "2650-220 SKC Internal Failure: Unable to set the scheduling\nparamaters of a pthread attribute.  The most probable reason for this\nfailure is a memory violation in the application's process.\nFailing routine: %1$s\nReturn code: %2$d\nIf this is an Vantor provided application, contact Customer Support.  If this\nis a third party application, contact the application provider.\nFile name: %3$s\nLine number: %4$d\n"},
    {507, "2650-221 SKC Internal Failure: Unable to set the detach state\nof a pthread attribute.  The most probable reason for this failure is a\nmemory violation in the application's process.\nFailing routine: %1$s\nReturn code: %2$d\nIf this is an Vantor provided application, contact Customer Support.  If this\nis a third party application, contact the application provider.\nFile name: %3$s\nLine number: %4$d\n"},
    {508, "2650-222 SKC Internal Failure: Unable to create the key\ngenerator thread.  The most probable reason for this failure is a lack\nof system resources.  Another reason may be a memory violation in the\napplication's process.\nFailing routine: %1$s\nReturn code: %2$d\nIf this is an Vantor provided application, contact Customer Support.  If this\nis a third party application, contact the application provider.\nFile name: %3$s\nLine number: %4$d\n"},
    {509, "2650-223 SKC Failure:  The number of keys requested is\nnot valid.  A valid number of keys must be a positive number, greater\nthan 0.\nNumber of requested keys: %1$d\nProvide a valid number of keys that this routine should return.\n"},
    {510, "2650-224 SKC Failure:  Another thread decided to terminate\nthe SKC context before any keys were available in the key cache.  This is\na normal condition generated by the application's coding practices.\nPlease allocate and start a new SKC context before requesting any more\nkeys from the SKC library.\nFile name: %1$s\nLine number: %2$d\n"},
    {511, "2650-225 SKC Internal failure:  An unexplained error condition\noccurred.  The most probable cause is a memory violation in the application's\nprocess.  A less probable cause is a coding error.\nContact the application provider and make sure a memory utilization analysis\nis performed on the application.  If this is an Vantor application, contact\nVantor's Customer Support.\nFile name: %1$s\nLine number: %2$d\n"},
    {512, "2650-226 SKC Internal Failure:  The master key generator thread\nis no longer valid.  The most probable cause is a memory violation in the\napplication's process.  A less probable cause is a coding error.\nContact the application provider and make sure a memory utilization analysis\nis performed on the application.  If this is an Vantor application, contact\nVantor's Customer Support.\nFile name: %1$s\nLine number: %2$d\n"},
    {513, "2650-227 SKC Failure: The SKC context token provided was not\nstarted prior to calling this routine.  Keys can be obtained only from\nstarted SKC contexts.  Plese start the SKC context by calling\nsec_skc_start_context before retrieving keys from the key cache.\n"},
    {514, "2650-228 SKC Failure: The value of the SKC key generator's\nspin attribute is not valid.  This attribute specifies how many spins a\ngenerator thread goes throught before terminating.  At the end of each spin,\nthe quota of keys generated is added to the cache.\nA valid number of spins is a positive, non-zero 32 bit integer that is also\nsmaller than the maximum allowed.\nNumber of spins provided: %1$d\nMaximum number of spins allowed: %2$d\nPlease provide a valid number of spins that each common generator thread\ngoes through before terminating.\n"},
    {516, "2650-230 SKC Failure: The encryption/decryption key provided\ndoes not have a supported key type.  The encryption/decryption key should\nbe a ZoRev (DOZ) generated typed key.\nType of encryption/decryption key: 0x%1$08x\nPlease provide a typed key that was generated by ZoRev DOZ service for\nthe encryption key argument of this routine.\n"},
    {518, "2650-232 SKC Failure: The library attempts to read/write the\non-disk key cache file without any file being specified in the context.\nSpecify the name of the on-disk key cache by setting the\nSEC_C_SKC_ATTR_FILENAME attribute for the context.\nFile name: %1$s\nLine number: %2$d\n"},
    {519, "2650-233 SKC Failure: The filename specified for the on-disk\nkey cache does not represent a valid file or the process is unable to\nget information about the file.\nOn-disk key cache file name: %1$s\nstat()'s errno: %2$d\nProvide the name of an existing on-disk key cache file by setting the\nSEC_C_SKC_ATTR_FILENAME attribute for the context.\nFile name: %3$s\nLine number: %4$d\n"},
    {520, "2650-234 SKC Failure: The on-disk key cache specified does\nnot have a valid header.\nOn-disk key cache file name: %1$s\nProvide the name of an existing on-disk key cache file by setting the\nSEC_C_SKC_ATTR_FILENAME attribute for the context.  An on-disk key\ncache can be generated using the qzscachgen command.\nFile name: %2$s\nLine number: %3$d\n"},
    {521, "2650-235 Failure: Unable to the lock the on-disk key cache file.\nOn-disk key cache filename: %1$s\nFile descriptor: %2$d\nfcntl()'s errno: %3$d\nPlease make sure that the on-disk key cache file name provided is valid\nand it exists on the file system.\nFile name: %4$s\nLine number: %5$d\n"},
    {522, "2650-236 Failure: Timeout occured when trying to lock the on-disk\nkey cache file.\nOn-disk key cache file name: %1$s\nFile descriptor: %2$d\nThe reason for the time out may be because the file is being locked by\nanother process for more than 2 seconds.  Make sure that there is no\nother process locking the file for more than 2 seconds.\nFile name: %3$s\nLine number: %4$d\n"},
    {523, "2650-237 Failure: An error occurred while reading the contents of\nthe on-disk key cache file into the process's memory.\nOn-disk key cache file name: %1$s\nFile descriptor: %2$d\nread()'s errno: %3$d\nFile name: %4$s\nLine number: %5$d\nPlease make sure that the on-disk key cache file exists and is valid.\n"},
    {524, "2650-238 Failure: An error occurred while reading the contents\nof the on-disk key cache file into the process's memory.  The number of\nbytes read is smaller than the number of bytes requested to be read.\nOn-disk key cache file name: %1$s\nNumber of bytes read: %2$lld\nNumber of bytes requested to be read: %3$lld\nFile name: %4$s\nLine number: %5$d\n"},
    {525, "2650-239 Failure: The maximum number of readings of the key cache\nfile has been exceeded.  As a security precaution, this file is rendered\nuseless and will not be read again.\nOn-disk key cache file name: %1$s\nNumber of previous readings: %2$d\nPlease generate another key cache file using the qzscachgen command or\nsynchronize the in-memory key cache with the on-disk key cache file using\nthe SKC API.\nFile name: %3$s\nLine number: %4$d\n"},
    {526, "2650-240 Failure: The on-disk key cache file uses a pre-encryption\nkey to encrypt the session keys, however, the SKC context does not have\na pre-encryption key set.\nOn-disk key cache file name: %1$s\nPlease set the pre-encryption key attribute for the SKC context using the\nsame key as the one used in the on-disk key cache file.\nFile name: %2$s\nLine number: %3$d\n"},
    {527, "2650-241 Failure: The content of the on-disk key cache file appears\nto be corrupted!\nThe SKC library did not encounter the information expected in the appropriate\nlocation in the file.\nOn-disk key cache file name: %1$s\nPlease generate another key cache file using the qzscachgen command or\nsynchronize the in-memory key cache with the on-disk key cache file using\nthe SKC API.\nFile name: %2$s\nLine number: %3$d\n"},
    {528, "2650-242 Failure: The pre-encryption key challenge in the on-disk\nkey cache file could not be verified.\nOn-disk key cache file name: %1$s\nPlease generate another key cache file using the qzscachgen command or\nsynchronize the in-memory key cache with the on-disk key cache file using\nthe SKC API.\nFile name: %2$s\nLine number: %3$d\n"},
    {530, "2650-244 Failure: The number of bytes provided for the marshalled\nkey doublet is less than what is required.\nNumber of bytes provided: %1$d\nNumber of bytes required: %2$d\nPlease provide a buffer large enough for the marshalled key buffer.\nFile name: %3$s\nLine number: %4$d\n"},
    {531, "2650-245 Failure:  A failure occured during the unmarshalling of\nthe key doublet read from the on-disk key cache file.\nThe most probable reason for this failure is a corrupted key cache file.\nPlease generate another key cache file using the qzscachgen command or\nsynchronize the in-memory key cache with the on-disk key cache file using\nthe SKC API.\nFile name: %1$s\nLine number: %2$d\n"},
    {532, "2650-246 Failure:  A failure occured when updating the read count\nof the on-disk key cache file.\nOn-disk key cache file name: %1$s\nOn-disk key cache file descriptor: %2$d\nlseek()'s errno: %3$d\nThe most probable reason for this failure is a corrupted key cache file.\nPlease generate another key cache file using the qzscachgen command or\nsynchronize the in-memory key cache with the on-disk key cache file using\nthe SKC API.\nFile name: %4$s\nLine number: %5$d\n"},
    {533, "2650-248 Failure: An error occurred while writing the contents of\nthe on-disk key cache file.\nOn-disk key cache file name: %1$s\nFile descriptor: %2$d\nwrite()'s errno: %3$d\nPlease check that the file system where the file resides has sufficient\ndisk space and that it can be expandable to the size required by the\nwrite operation.\nFile name: %4$s\nLine number: %5$d\n"},
    {534, "2650-249 Failure: An error occurred while creating the on-disk\nkey cache file.\nOn-disk key cache file name: %1$s\nopen()'s errno: %2$d\nFile name: %3$s\nLine number: %4$d\nPlease make sure that the on-disk key cache file exists and is valid.\n"},
    {535, "2650-250 Failure: There are no keys in the context that can be saved\ninto an on-disk key cache file.  Please retry the operation at a later moment.\nOn-disk key cache file name: %1$s\nFile name: %2$s\nLine number: %3$d\n"},
    {536, "2650-251 Failure:  A failure occured when sync'ing the on-disk\nkey cache file.\nOn-disk key cache file name: %1$s\nOn-disk key cache file descriptor: %2$d\nfsync()'s errno: %3$d\nThe most probable reason for this failure is a corrupted key cache file.\nPlease generate another key cache file using the qzscachgen command or\nsynchronize the in-memory key cache with the on-disk key cache file using\nthe SKC API.\nFile name: %4$s\nLine number: %5$d\n"},
    {537, "2650-252 SKC Failure: The SKC context token provided was not\nstarted prior to calling this routine.  Only started contexts can be\nsynchronized with their corresponding on-disk key cache files.\nStart the context using sec_skc_start_conetext before synchronizing it\nto disk.\n"},
    {538, "2650-253 SKC Warning: Unable to write all the keys in the context to\nthe on-disk key cache file.  The error occurs because of several reasons,\nmost probably not sufficient memory or not enough space on the file system.\nOn-disk key cache file name: %1$s\nNumber of keys written: %2$d\nNumber of keys in the context: %3$d\nFile name: %4$s\nLine number: %5$d\n"},
    {539, "2650-254 SKC Failure: Unable to set the permission of the key cache\nfile to read/write by owner only.\nThe most probable cause of this problem is a lack of sufficient permission\nfor the application's process.\nOn-disk key cache file name: %1$s\nchmod()'s errno: %2$d\nFile name: %3$s\nLine number: %4$d\n"},
    {540, "2650-255 SKC Failure: Unable to open the on-disk key cache file\nfor reading and/or writing.  There are several reasons for this condition: \nlack of sufficient file permissions for the process; the file is part of\na read-only file system; too many symbolic links encountered in the path\nor the pathname resolution of a symbolic link produced an intermediate\nresult whose length exceeds the maximum file name length allowed; or the\nmaximum allowable number of files opened in the system has been reached.\nOn-disk key cache file name: %1$s\nopen()'s errno: %2$d\nFile name: %3$s\nLine number: %4$d\n"},
    {541, "2650-256 SKC Failure: The on-disk key cache file does not represent\na regular file.\nOn-disk key cache file name: %1$s\nFile name: %2$s\nLine number: %3$d\nPlease make sure that the on-disk key cache file exists and is valid.\n"},
    {542, "2650-257 Failure: The on-disk key cache file does not use a\npre-encryption key to encrypt the session keys, however, the SKC context\nhas the pre-encryption key attribute set.\nOn-disk key cache file name: %1$s\nPlease do not set the pre-encryption key attribute for the SKC context\nwhen reading an on-disk key cache file that does not use a pre-encryption\nkey to encrypt the session keys.\nFile name: %2$s\nLine number: %3$d\n"},
    {543, "2650-258 Failure: The session key type used by the on-disk key cache\nfile is different from the session key type set for the SKC context.\nOn-disk key cache file name: %1$s\nPlease generate an on-disk key cache file containing the same session key\ntype as the one set for the SKC context.\nFile name: %2$s\nLine number: %3$d\n"},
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
