// Client value conversion: sizes, protocol forms written into a value area,
// and protocol forms turned into client forms in place.
#include "qz_pmsg.h"

#include <clocale>
#include <cstring>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kMaxDepth = 16;

uint64_t align8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

bool isScalar(uint32_t t) { return t <= QZ_FLOAT64; }
// The element type of an array type.
uint32_t elementType(uint32_t t) { return t - QZ_INT32_ARRAY + QZ_INT32; }
bool isKnown(uint32_t t) { return t <= QZ_SD_PTR_ARRAY; }

// Value-area bytes of one value, or false for a bad type or nesting.
bool sizeOf(uint32_t t, const qz_value_t& v, int depth, uint64_t& n) {
  if (depth > kMaxDepth || !isKnown(t)) return false;
  if (isScalar(t)) return true;
  switch (t) {
    case QZ_CHAR_PTR:
      if (v.ptr_char != nullptr) n += align8(strlen(v.ptr_char) + 1);
      return true;
    case QZ_BINARY_PTR: case QZ_SBS_PTR:
      if (v.ptr_binary != nullptr) n += align8(uint64_t(4) + v.ptr_binary->length);
      return true;
    case QZ_RSRC_HANDLE_PTR:
      if (v.ptr_rsrc_handle != nullptr) n += align8(sizeof(qz_resource_handle_t));
      return true;
    case QZ_SD_PTR: {
      const qz_structured_data_t* sd = v.ptr_sd;
      if (sd == nullptr) return true;
      n += 8 + uint64_t(16) * sd->element_count;
      for (uint32_t i = 0; i < sd->element_count; ++i)
        if (!sizeOf(sd->elements[i].data_type, sd->elements[i].value, depth + 1, n)) return false;
      return true;
    }
    default: {
      const qz_array_t* a = v.ptr_array;
      if (a == nullptr) return true;
      n += 8 + uint64_t(8) * a->element_count;
      uint32_t et = elementType(t);
      if (!isScalar(et))
        for (uint32_t i = 0; i < a->element_count; ++i)
          if (!sizeOf(et, a->elements[i], depth + 1, n)) return false;
      return true;
    }
  }
}

struct Area {
  unsigned char* base;
  uint32_t size;
  uint32_t used;
  // Room for n bytes at the next 8-byte boundary; its offset, or kNone.
  uint32_t take(uint64_t n) {
    uint64_t at = align8(used);
    if (at + n > size) return kNone;
    uint64_t end = align8(at + n) <= size ? align8(at + n) : at + n;
    memset(base + used, 0, size_t(end - used));
    used = uint32_t(end);
    return uint32_t(at);
  }
};

int build(uint32_t t, const qz_value_t& v, qz_pmsg_value_t& out, Area& a, int depth) {
  if (depth > kMaxDepth) return QZ_PMSG_EDEPTH;
  if (!isKnown(t)) return QZ_PMSG_EINVAL;
  memset(&out, 0, sizeof out);
  if (isScalar(t)) {
    memcpy(&out, &v, 8);
    return 0;
  }
  out.val_anchor = {kNone, 0};
  auto put = [&](const void* src, uint64_t len) -> int {
    uint32_t at = a.take(len);
    if (at == kNone) return QZ_PMSG_ENOSPACE;
    memcpy(a.base + at, src, size_t(len));
    out.val_anchor = {at, uint32_t(len)};
    return 0;
  };
  switch (t) {
    case QZ_CHAR_PTR:
      return v.ptr_char == nullptr ? 0 : put(v.ptr_char, strlen(v.ptr_char) + 1);
    case QZ_BINARY_PTR: case QZ_SBS_PTR:
      return v.ptr_binary == nullptr ? 0 : put(v.ptr_binary, uint64_t(4) + v.ptr_binary->length);
    case QZ_RSRC_HANDLE_PTR:
      return v.ptr_rsrc_handle == nullptr ? 0 : put(v.ptr_rsrc_handle, sizeof(qz_resource_handle_t));
    case QZ_SD_PTR: {
      const qz_structured_data_t* sd = v.ptr_sd;
      if (sd == nullptr) return 0;
      uint64_t len = 8 + uint64_t(16) * sd->element_count;
      uint32_t at = a.take(len);
      if (at == kNone) return QZ_PMSG_ENOSPACE;
      memcpy(a.base + at, &sd->element_count, 4);
      out.val_anchor = {at, uint32_t(len)};
      for (uint32_t i = 0; i < sd->element_count; ++i) {
        qz_pmsg_sd_elem_t e{};
        e.data_type = sd->elements[i].data_type;
        int rc = build(e.data_type, sd->elements[i].value, e.value, a, depth + 1);
        if (rc != 0) return rc;
        memcpy(a.base + at + 8 + size_t(i) * 16, &e, 16);
      }
      return 0;
    }
    default: {
      const qz_array_t* arr = v.ptr_array;
      if (arr == nullptr) return 0;
      uint64_t len = 8 + uint64_t(8) * arr->element_count;
      uint32_t at = a.take(len);
      if (at == kNone) return QZ_PMSG_ENOSPACE;
      memcpy(a.base + at, &arr->element_count, 4);
      out.val_anchor = {at, uint32_t(len)};
      uint32_t et = elementType(t);
      for (uint32_t i = 0; i < arr->element_count; ++i) {
        qz_pmsg_value_t e;
        int rc = build(et, arr->elements[i], e, a, depth + 1);
        if (rc != 0) return rc;
        memcpy(a.base + at + 8 + size_t(i) * 8, &e, 8);
      }
      return 0;
    }
  }
}

// The datum an anchor designates, checked against the area; null for none.
int datum(const qz_pmsg_value_anchor_t& an, unsigned char* area, uint32_t areaLength, uint32_t minimum,
          bool aligned, unsigned char** out) {
  *out = nullptr;
  if (an.offset == kNone) return 0;
  if (area == nullptr || an.length < minimum || an.offset > areaLength || an.length > areaLength - an.offset)
    return QZ_PMSG_EBOUNDS;
  unsigned char* p = area + an.offset;
  if (aligned && reinterpret_cast<uintptr_t>(p) % 8 != 0) return QZ_PMSG_EBOUNDS;
  *out = p;
  return 0;
}

int toClient(uint32_t t, unsigned char* slot, unsigned char* area, uint32_t areaLength, int depth) {
  if (depth > kMaxDepth) return QZ_PMSG_EDEPTH;
  if (!isKnown(t)) return QZ_PMSG_EINVAL;
  if (isScalar(t)) return 0;
  qz_pmsg_value_anchor_t an;
  memcpy(&an, slot, sizeof an);
  unsigned char* p = nullptr;
  int rc = 0;
  switch (t) {
    case QZ_CHAR_PTR:
      rc = datum(an, area, areaLength, 1, false, &p);
      if (rc == 0 && p != nullptr && memchr(p, '\0', an.length) == nullptr) rc = QZ_PMSG_EBOUNDS;
      break;
    case QZ_BINARY_PTR: case QZ_SBS_PTR: {
      rc = datum(an, area, areaLength, 4, true, &p);
      uint32_t len = 0;
      if (rc == 0 && p != nullptr) memcpy(&len, p, 4);
      if (rc == 0 && p != nullptr && len > an.length - 4) rc = QZ_PMSG_EBOUNDS;
      break;
    }
    case QZ_RSRC_HANDLE_PTR:
      rc = datum(an, area, areaLength, sizeof(qz_resource_handle_t), true, &p);
      break;
    case QZ_SD_PTR: {
      rc = datum(an, area, areaLength, 8, true, &p);
      if (rc != 0 || p == nullptr) break;
      uint32_t n;
      memcpy(&n, p, 4);
      if (uint64_t(n) * 16 > an.length - 8) return QZ_PMSG_EBOUNDS;
      for (uint32_t i = 0; i < n && rc == 0; ++i) {
        unsigned char* e = p + 8 + size_t(i) * 16;
        uint32_t et;
        memcpy(&et, e, 4);
        rc = toClient(et, e + 8, area, areaLength, depth + 1);
      }
      break;
    }
    default: {
      rc = datum(an, area, areaLength, 8, true, &p);
      if (rc != 0 || p == nullptr) break;
      uint32_t n;
      memcpy(&n, p, 4);
      if (uint64_t(n) * 8 > an.length - 8) return QZ_PMSG_EBOUNDS;
      uint32_t et = elementType(t);
      if (!isScalar(et))
        for (uint32_t i = 0; i < n && rc == 0; ++i) rc = toClient(et, p + 8 + size_t(i) * 8, area, areaLength, depth + 1);
      break;
    }
  }
  if (rc != 0) return rc;
  memcpy(slot, &p, sizeof p);
  return 0;
}

}  // namespace

QZ_PMSG_EXPORT int qz_pmsg_size_conv_protocol_value_1(int, int, uint32_t data_type, const qz_value_t* value,
                                                      uint32_t* size) {
  if (size == nullptr) return QZ_PMSG_EINVAL;
  *size = 0;
  qz_value_t zero{};
  uint64_t n = 0;
  if (!sizeOf(data_type, value != nullptr ? *value : zero, 0, n)) return QZ_PMSG_EINVAL;
  if (n > 0xFFFFFFF0u) return QZ_PMSG_ENOSPACE;
  *size = uint32_t(n);
  return 0;
}

QZ_PMSG_EXPORT int qz_pmsg_build_conv_protocol_value_1(int, int, uint32_t data_type, const qz_value_t* value,
                                                       qz_pmsg_value_t* out, unsigned char* area,
                                                       uint32_t area_size, uint32_t* used) {
  if (out == nullptr || used == nullptr || *used > area_size) return QZ_PMSG_EINVAL;
  qz_value_t zero{};
  Area a{area, area != nullptr ? area_size : 0, *used};
  int rc = build(data_type, value != nullptr ? *value : zero, *out, a, 0);
  if (rc == 0) *used = a.used;
  return rc;
}

QZ_PMSG_EXPORT int qz_pmsg_build_conv_client_values_1(int, int, int, uint32_t count, void* in,
                                                      uint32_t in_stride, uint32_t value_at, void* out,
                                                      uint32_t out_stride, uint32_t out_value_at,
                                                      uint32_t type_at, unsigned char* area,
                                                      uint32_t area_length, uint32_t* result) {
  if (result != nullptr) *result = 0;
  if (count == 0) return 0;
  if (in == nullptr || in != out || in_stride != out_stride || value_at != out_value_at ||
      value_at + 8 > in_stride || type_at + 4 > in_stride)
    return QZ_PMSG_EINVAL;
  auto* base = static_cast<unsigned char*>(in);
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char* e = base + size_t(i) * in_stride;
    uint32_t t;
    memcpy(&t, e + type_at, 4);
    int rc = toClient(t, e + value_at, area, area_length, 0);
    if (rc != 0) return rc;
    if (result != nullptr) ++*result;
  }
  return 0;
}

QZ_PMSG_EXPORT int qz_pmsg_build_conv_client_value_1(uint32_t data_type, void* in, void* out, unsigned char* area,
                                                     uint32_t area_length) {
  if (in == nullptr || in != out) return QZ_PMSG_EINVAL;
  return toClient(data_type, static_cast<unsigned char*>(in), area, area_length, 0);
}

QZ_PMSG_EXPORT int qz_pmsg_build_conv_client_sd_1(int, void* in, void* out, unsigned char* area,
                                                  uint32_t area_length) {
  return qz_pmsg_build_conv_client_value_1(QZ_SD_PTR, in, out, area, area_length);
}

QZ_PMSG_EXPORT int qz_pmsg_get_locale_1(const qz_pmsg_locale_info_t* info, uint32_t length,
                                        qz_pmsg_locale_t* out) {
  if (out == nullptr) return QZ_PMSG_EINVAL;
  memset(out, 0, sizeof *out);
  if (info == nullptr) {
    const char* l = setlocale(LC_ALL, nullptr);
    out->lc_collate = out->lc_ctype = out->lc_messages = out->lc_monetary = out->lc_numeric =
        out->lc_time = l != nullptr ? l : "C";
    out->nl_radixchar = ".";
    return 0;
  }
  if (length < sizeof *info || info->locale_info_length > length || info->locale_info_length < sizeof *info)
    return QZ_PMSG_EBOUNDS;
  const auto* b = reinterpret_cast<const unsigned char*>(info);
  uint32_t n = info->locale_info_length;
  const uint32_t offs[7] = {info->lc_collate, info->lc_ctype, info->lc_messages, info->lc_monetary,
                            info->lc_numeric, info->lc_time, info->nl_radixchar};
  const char** dst[7] = {&out->lc_collate, &out->lc_ctype, &out->lc_messages, &out->lc_monetary,
                         &out->lc_numeric, &out->lc_time, &out->nl_radixchar};
  for (int i = 0; i < 7; ++i) {
    if (offs[i] == kNone) continue;
    if (offs[i] >= n || memchr(b + offs[i], '\0', n - offs[i]) == nullptr) return QZ_PMSG_EBOUNDS;
    *dst[i] = reinterpret_cast<const char*>(b + offs[i]);
  }
  return 0;
}

QZ_PMSG_EXPORT const char* qz_pmsg_get_langinfo_1(const qz_pmsg_locale_t* locale) {
  if (locale == nullptr || locale->nl_radixchar == nullptr || locale->nl_radixchar[0] == '\0') return ".";
  return locale->nl_radixchar;
}
