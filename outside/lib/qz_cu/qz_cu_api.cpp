/*
 * Converts resource handles and identifiers to and from plain words and text, and gathers these
 * calls with the error calls into one table of untyped function pointers. Callers reach the table
 * through getCUFunctionTablePtr, or through an option text that carries its address as a number.
 * An identifier is handled as 16 big-endian bytes cut into 6-bit digits, and one digit alphabet
 * serves both directions. The message calls build on cu_get_error_message_1, so the text they
 * return is heap memory that cu_rel_errmsg_1 frees.
 */
#include "qz_cu_api.h"
#include "qz_cu_ext.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

std::atomic<unsigned> g_utf8Calls{0}, g_bmpCalls{0};

const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int digitValue(char c) {
  // strchr also finds the terminator, so without this test '\0' would count as digit 64.
  const char* p = c != '\0' ? strchr(kDigits, c) : nullptr;
  return p != nullptr ? static_cast<int>(p - kDigits) : -1;
}

template <typename F>
cu_api_fn slotOf(F* f) {
  // The cast erases the signature; a caller must cast the slot back to the function's own type
  // before calling it.
  return reinterpret_cast<cu_api_fn>(f);
}

}  // namespace

extern "C" {

// Counts the call and puts the process in UTF-8 mode.
int cu_assume_utf8_1(void) {
  ++g_utf8Calls;
  cu_test_set_utf8_assumed(1);
  return CU_OK;
}

int cu_limit_utf8_to_bmp_1(void) {
  ++g_bmpCalls;
  return CU_OK;
}

int cu_get_errmsg_1(const cu_error_t* pError, char** ppText) { return cu_get_error_message_1(pError, ppText); }

void cu_rel_errmsg_1(char* pText) { free(pText); }

int cu_fmt_msg_1(const char* pDefault, uint32_t argCount, const cu_arg_t* pArgs, char** ppText) {
  if (ppText == nullptr) return CU_EINVAL_ARG;
  cu_error_t e{};
  // A temporary error that only borrows the caller's pointers. With no catalog name set, the
  // default text is the one rendered.
  e.cu_msg_default = const_cast<char*>(pDefault != nullptr ? pDefault : "");
  e.cu_arg_cnt = pArgs != nullptr ? argCount : 0;
  e.cu_args = const_cast<cu_arg_t*>(pArgs);
  return cu_get_error_message_1(&e, ppText);
}

uint16_t cu_get_resource_class_id_1(ct_resource_handle_t handle) {
  return static_cast<uint16_t>(handle.ct_header & 0xFFFFu);
}

int cu_get_resource_id_1(ct_resource_handle_t handle, uint32_t* pId) {
  if (pId == nullptr) return CU_EINVAL_ARG;
  *pId = handle.ct_rsrc_id.ct_id[0];
  return CU_OK;
}

int cu_get_resource_id_ext_1(ct_resource_handle_t handle, ct_resource_id_t* pId) {
  if (pId == nullptr) return CU_EINVAL_ARG;
  *pId = handle.ct_rsrc_id;
  return CU_OK;
}

int cu_rsrcs_are_same_1(ct_resource_handle_t a, ct_resource_handle_t b) {
  if (a.ct_header != b.ct_header) return 0;
  for (int i = 0; i < 4; ++i)
    if (a.ct_rsrc_id.ct_id[i] != b.ct_rsrc_id.ct_id[i]) return 0;
  return 1;
}

int cu_rsrc_id_to_string_1(ct_resource_id_t id, char* pBuffer) {
  if (pBuffer == nullptr) return CU_EINVAL_ARG;
  unsigned char bytes[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<unsigned char>(id.ct_id[i] >> (24 - 8 * j));
  // 16 bytes are 128 bits: 21 digits of 6 bits and one of the last 2 bits.
  char* out = pBuffer;
  // The last round covers bits 126 to 131, of which four are padding zeros, so the 22nd character
  // is one of A, Q, g or w.
  for (int bit = 0; bit < 128; bit += 6) {
    unsigned v = 0;
    for (int k = 0; k < 6; ++k) {
      int b = bit + k;
      v = (v << 1) | (b < 128 ? (bytes[b / 8] >> (7 - b % 8)) & 1u : 0u);
    }
    *out++ = kDigits[v];
  }
  *out = '\0';
  return CU_OK;
}

int cu_rsrc_id_from_string_1(const char* pText, ct_resource_id_t* pId) {
  if (pId == nullptr) return CU_EINVAL_ARG;
  *pId = ct_resource_id_t{};
  if (pText == nullptr || strlen(pText) != 22) return CU_EINVAL_ARG;
  unsigned char bytes[16] = {};
  for (int d = 0; d < 22; ++d) {
    int v = digitValue(pText[d]);
    if (v < 0) return CU_EINVAL_ARG;
    for (int k = 0; k < 6; ++k) {
      int b = 6 * d + k;
      unsigned bitValue = (static_cast<unsigned>(v) >> (5 - k)) & 1u;
      if (b < 128) bytes[b / 8] = static_cast<unsigned char>(bytes[b / 8] | (bitValue << (7 - b % 8)));
      else if (bitValue != 0) return CU_EINVAL_ARG;  // bits past the identifier must be 0
    }
  }
  // Stored only after all 22 digits have passed, so a failure leaves the zero identifier set
  // above.
  for (int i = 0; i < 4; ++i)
    pId->ct_id[i] = static_cast<uint32_t>(bytes[4 * i]) << 24 | static_cast<uint32_t>(bytes[4 * i + 1]) << 16 |
                    static_cast<uint32_t>(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
  return CU_OK;
}

cu_api_tb* getCUFunctionTablePtr(void) {
  // The order must match the slot list in the header, since callers pick functions by index.
  static cu_api_tb table = {{slotOf(cu_assume_utf8_1), slotOf(cu_limit_utf8_to_bmp_1), slotOf(cu_get_error_1),
                             slotOf(cu_rel_error_1), slotOf(cu_get_errmsg_1), slotOf(cu_rel_errmsg_1),
                             slotOf(cu_fmt_msg_1), slotOf(cu_get_resource_class_id_1), slotOf(cu_get_resource_id_1),
                             slotOf(cu_get_resource_id_ext_1), slotOf(cu_rsrcs_are_same_1),
                             slotOf(cu_rsrc_id_from_string_1), slotOf(cu_rsrc_id_to_string_1)}};
  return &table;
}

char* getCUFunctionTablePtrOption(const char* pName, char* pBuffer) {
  if (pName == nullptr || pBuffer == nullptr) return nullptr;
  // snprintf reports the full length even when it cuts: with a 15-digit address, a name of 45
  // characters gives 63 and fits, while one of 46 gives null.
  int n = snprintf(pBuffer, 64, "-D%s=%li", pName, static_cast<long>(reinterpret_cast<intptr_t>(getCUFunctionTablePtr())));
  return n > 0 && n < 64 ? pBuffer : nullptr;
}

unsigned cu_test_utf8_calls(void) { return g_utf8Calls.load(); }
unsigned cu_test_bmp_calls(void) { return g_bmpCalls.load(); }

}  // extern "C"
