// The handle-free trace calls, over the handle calls of qz_tr.cpp.
#include <cstdlib>
#include <string>

#include "qz_tr_ext.h"

namespace {

std::string hex(const void* p, uint32_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  auto* b = static_cast<const unsigned char*>(p);
  for (uint32_t i = 0; b != nullptr && i < len; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

}  // namespace

extern "C" {

int tr_register_component_1(const char* pName, unsigned char* pDetail,
                            const tr_category_description_t* pCategories, uint32_t count) {
  void* handles = nullptr;
  return tr_ms_register_component_1(pName, pDetail, pCategories, count, &handles);
}

void tr_record_id_1(const char* pName, uint32_t traceId) { tr_ms_record_id_1(pName, traceId, nullptr); }

void tr_record_data_1(const char* pName, uint32_t traceId, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    const void* p = va_arg(ap, const void*);
    uint32_t len = va_arg(ap, uint32_t);
    if (i > 0) text += ' ';
    text += hex(p, len);
  }
  va_end(ap);
  tr_ms_record_strings_1(pName, traceId, nullptr, 1, text.c_str());
}

void tr_record_strings_1(const char* pName, uint32_t traceId, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    const char* p = va_arg(ap, const char*);
    if (i > 0) text += ' ';
    text += p != nullptr ? p : "(null)";
  }
  va_end(ap);
  tr_ms_record_strings_1(pName, traceId, nullptr, 1, text.c_str());
}

void tr_record_error_1(const char* pName, int packaged, const char* pVersion, uint32_t line,
                       const char* pFile, cu_error_t** ppError) {
  if (packaged != 0) {
    tr_ms_record_error_1(pName, 0, nullptr, pVersion, line, pFile, ppError);
    return;
  }
  cu_error_t* current = nullptr;
  cu_get_error_1(&current);
  tr_ms_record_error_1(pName, 0, nullptr, pVersion, line, pFile, &current);
  cu_rel_error_1(current);
}

void tr_record_vfmt_string_1(const char* pName, uint32_t traceId, const char* pFormat, va_list pArg) {
  tr_ms_record_vfmt_string_1(pName, traceId, nullptr, pFormat, pArg);
}

}  // extern "C"
