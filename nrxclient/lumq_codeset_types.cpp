// The per-type conversion routines of the converter tables.
#include <cstring>

#include "lumq_codeset.h"

namespace lumq {
namespace {

constexpr uint32_t kNone = 0xFFFF;
constexpr size_t kPageFromUtf16 = 224;
constexpr size_t kFirstByte = 736;

struct Table {
  const std::vector<uint8_t>& t;
  uint32_t mapping;  // T
  explicit Table(const Converter* cv) : t(cv->table), mapping(le32(0)) {}
  uint32_t le16(size_t off) const { return off + 2 <= t.size() ? t[off] | (t[off + 1] << 8) : kNone; }
  uint32_t le32(size_t off) const {
    return off + 4 <= t.size() ? t[off] | (t[off + 1] << 8) | (t[off + 2] << 16) | (uint32_t(t[off + 3]) << 24)
                               : 0xFFFFFFFFu;
  }
  uint8_t byte(size_t off) const { return off < t.size() ? t[off] : 0; }
  uint32_t first(uint8_t b) const { return le16(kFirstByte + 2 * b); }
  // Offset of a page given in 4-byte units from T.
  size_t page(uint32_t units) const { return size_t(mapping) + 4 * size_t(units); }
  uint32_t page_from_utf16(uint32_t high) const { return le16(kPageFromUtf16 + 2 * high); }
};

// Decodes one character (types 1-4, 8: up to 3 bytes; wide: up to 4 bytes).
// Returns false when the input ends inside the sequence.
bool decode_utf8(const uint8_t*& in, const uint8_t* end, uint32_t& ch, bool wide) {
  uint8_t b = *in;
  size_t n;
  if (b < 0x80) {
    ch = b;
    n = 1;
  } else if (b < 0xC0) {
    ch = '?';
    n = 1;
  } else if (b < 0xE0) {
    ch = b & 0x1F;
    n = 2;
  } else if (!wide || b < 0xF0) {
    ch = b & 0x0F;
    n = 3;
  } else if (b < 0xF8) {
    ch = b & 0x07;
    n = 4;
  } else {
    ch = '?';
    n = 1;
  }
  if (size_t(end - in) < n) return false;
  for (size_t i = 1; i < n; ++i) ch = (ch << 6) | (in[i] & 0x3F);
  if (!wide && n == 3) ch &= 0xFFFF;
  in += n;
  return true;
}

// Writes one character; false (nothing written) when it does not fit.
bool encode_utf8(uint32_t ch, uint8_t*& out, uint8_t* end) {
  uint8_t buf[4];
  size_t n;
  if (ch < 0x80) {
    buf[0] = uint8_t(ch);
    n = 1;
  } else if (ch < 0x800) {
    buf[0] = uint8_t(0xC0 | (ch >> 6));
    buf[1] = uint8_t(0x80 | (ch & 0x3F));
    n = 2;
  } else if (ch < 0x10000) {
    buf[0] = uint8_t(0xE0 | (ch >> 12));
    buf[1] = uint8_t(0x80 | ((ch >> 6) & 0x3F));
    buf[2] = uint8_t(0x80 | (ch & 0x3F));
    n = 3;
  } else {
    buf[0] = uint8_t(0xF0 | (ch >> 18));
    buf[1] = uint8_t(0x80 | ((ch >> 12) & 0x3F));
    buf[2] = uint8_t(0x80 | ((ch >> 6) & 0x3F));
    buf[3] = uint8_t(0x80 | (ch & 0x3F));
    n = 4;
  }
  if (size_t(end - out) < n) return false;
  std::memcpy(out, buf, n);
  out += n;
  return true;
}

int copy_bytes(const uint8_t*& in, const uint8_t* in_end, uint8_t*& out, uint8_t* out_end) {
  size_t n = std::min(size_t(in_end - in), size_t(out_end - out));
  std::memcpy(out, in, n);
  in += n;
  out += n;
  return in == in_end ? kCvInputUsed : kCvOutputFull;
}

int utf8_check(const uint8_t*& in, const uint8_t* in_end, uint8_t*& out, uint8_t* out_end) {
  while (in < in_end) {
    if (*in < 0x80) {  // the common case: runs of ASCII
      if (out == out_end) return kCvOutputFull;
      *out++ = *in++;
      continue;
    }
    const uint8_t* at = in;
    uint32_t ch;
    uint8_t b = *in;
    if (b < 0xC0 || b >= 0xF8) {
      ch = '?';
      ++in;
    } else if (!decode_utf8(in, in_end, ch, true)) {
      return kCvInputCut;
    }
    if (!encode_utf8(ch, out, out_end)) {
      in = at;
      return kCvOutputFull;
    }
  }
  return kCvInputUsed;
}

// Type 1: single-byte, ASCII-based.
int single_to_utf8(const Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out,
                   uint8_t* out_end) {
  Table t(cv);
  while (in < in_end) {
    uint8_t b = *in;
    if (b < 0x80) {
      if (out == out_end) return kCvOutputFull;
      *out++ = b;
      ++in;
      continue;
    }
    uint32_t u = t.first(b);
    if (u == kNone) u = '?';
    if (!encode_utf8(u, out, out_end)) return kCvOutputFull;
    ++in;
  }
  return kCvInputUsed;
}

int single_from_utf8(const Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out,
                     uint8_t* out_end) {
  Table t(cv);
  uint8_t subst = t.byte(60);
  uint32_t subst_char = t.le16(58);
  while (in < in_end) {
    if (out == out_end) return kCvOutputFull;
    if (*in < 0x80) {
      *out++ = *in++;
      continue;
    }
    const uint8_t* at = in;
    uint32_t ch;
    if (!decode_utf8(in, in_end, ch, false)) {
      in = at;
      return kCvInputCut;
    }
    uint32_t page = t.page_from_utf16(ch >> 8);
    uint8_t b = page == kNone ? subst : t.byte(t.page(page) + (ch & 0xFF));
    if (b == subst && (ch != subst_char || subst_char == kNone)) b = '?';
    *out++ = b;
  }
  return kCvInputUsed;
}

}  // namespace

int cv_to_utf8(Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out, uint8_t* out_end) {
  switch (cv->type) {
    case kCvSingle: return single_to_utf8(cv, in, in_end, out, out_end);
    case kCvUtf8:
    case kCvGb18030 + 100: return utf8_check(in, in_end, out, out_end);
    default: return copy_bytes(in, in_end, out, out_end);
  }
}

int cv_from_utf8(Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out, uint8_t* out_end) {
  switch (cv->type) {
    case kCvSingle: return single_from_utf8(cv, in, in_end, out, out_end);
    case kCvUtf8: return utf8_check(in, in_end, out, out_end);
    default: return copy_bytes(in, in_end, out, out_end);
  }
}

}  // namespace lumq
