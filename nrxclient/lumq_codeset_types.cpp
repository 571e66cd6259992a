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

// The EBCDIC invariant set: control codes, space, digits, Latin letters and
// % & ' ( ) * + , - . / : ; < = > ? _ with the bytes they have in every
// EBCDIC code page. LF is written as 0x15; 0x15 and 0x25 both read as LF.
struct Invariants {
  uint16_t to_unicode[256];  // 0xFFFF: not invariant
  int16_t to_ebcdic[256];    // -1: not invariant
  Invariants() {
    for (int i = 0; i < 256; ++i) {
      to_unicode[i] = 0xFFFF;
      to_ebcdic[i] = -1;
    }
    static const uint8_t controls[32] = {0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x15,
                                         0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D,
                                         0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F};
    for (int u = 0; u < 32; ++u) add(u, controls[u]);
    add(0x7F, 0x07);
    to_unicode[0x25] = 0x0A;
    add(' ', 0x40);
    for (int d = 0; d < 10; ++d) add('0' + d, 0xF0 + d);
    for (int i = 0; i < 9; ++i) {
      add('A' + i, 0xC1 + i);
      add('J' + i, 0xD1 + i);
      add('a' + i, 0x81 + i);
      add('j' + i, 0x91 + i);
    }
    for (int i = 0; i < 8; ++i) {
      add('S' + i, 0xE2 + i);
      add('s' + i, 0xA2 + i);
    }
    static const char punct[] = "%&'()*+,-./:;<=>?_";
    static const uint8_t bytes[] = {0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60,
                                    0x4B, 0x61, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F, 0x6D};
    for (size_t i = 0; i < sizeof bytes; ++i) add(static_cast<unsigned char>(punct[i]), bytes[i]);
  }
  void add(int u, int e) {
    to_unicode[e] = static_cast<uint16_t>(u);
    to_ebcdic[u] = static_cast<int16_t>(e);
  }
};
const Invariants kInv;

uint32_t or_question(uint32_t u) { return u == kNone ? '?' : u; }

// Type 2: double-byte with single bytes, ASCII-based.
int double_to_utf8(const Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out,
                   uint8_t* out_end) {
  Table t(cv);
  uint32_t single_page = t.first(0);
  while (in < in_end) {
    uint8_t b = *in;
    if (b < 0x80) {
      if (out == out_end) return kCvOutputFull;
      *out++ = b;
      ++in;
      continue;
    }
    uint8_t cls = t.byte(1248 + b);
    uint32_t u;
    size_t n = 1;
    if (cls == 1) {
      u = single_page == kNone ? kNone : t.le16(t.page(single_page) + 2 * b);
    } else if (cls == 2) {
      if (in_end - in < 2) return kCvInputCut;
      uint32_t page = t.first(b);
      u = page == kNone ? kNone : t.le16(t.page(page) + 2 * in[1]);
      n = 2;
    } else {
      u = kNone;
    }
    if (!encode_utf8(or_question(u), out, out_end)) return kCvOutputFull;
    in += n;
  }
  return kCvInputUsed;
}

int double_from_utf8(const Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out,
                     uint8_t* out_end) {
  Table t(cv);
  while (in < in_end) {
    if (*in < 0x80) {
      if (out == out_end) return kCvOutputFull;
      *out++ = *in++;
      continue;
    }
    const uint8_t* at = in;
    uint32_t ch;
    if (!decode_utf8(in, in_end, ch, false)) return kCvInputCut;
    uint32_t page = t.page_from_utf16(ch >> 8);
    uint32_t code = page == kNone ? kNone : t.le16(t.page(page) + 2 * (ch & 0xFF));
    if (code == kNone) code = '?';
    size_t need = code > 0xFF ? 2 : 1;
    if (size_t(out_end - out) < need) {
      in = at;
      return kCvOutputFull;
    }
    if (need == 2) *out++ = uint8_t(code >> 8);
    *out++ = uint8_t(code);
  }
  return kCvInputUsed;
}

// Type 3: multi-byte sequences of a length fixed by the first byte, through a trie.
int multi_to_utf8(const Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out,
                  uint8_t* out_end) {
  Table t(cv);
  while (in < in_end) {
    uint8_t b = *in;
    uint8_t len = t.byte(1248 + b);
    uint32_t u;
    size_t n = 1;
    if (b < 0x80) {
      if (out == out_end) return kCvOutputFull;
      *out++ = b;
      ++in;
      continue;
    }
    if (len == 255 || len == 0) {
      u = '?';
    } else if (len == 1) {
      u = t.first(b);
    } else {
      if (size_t(in_end - in) < len) return kCvInputCut;
      n = len;
      uint32_t node = t.first(b);
      u = kNone;
      for (size_t i = 1; i < len && node != kNone; ++i) {
        size_t at = t.page(node);
        uint32_t count = t.le16(at), first = t.le16(at + 2);
        if (count == kNone || in[i] < first || in[i] - first >= count) {
          node = kNone;
          break;
        }
        uint32_t v = t.le16(at + 4 + 2 * (in[i] - first));
        if (i + 1 == len)
          u = v;
        else
          node = v;
      }
    }
    if (!encode_utf8(or_question(u), out, out_end)) return kCvOutputFull;
    in += n;
  }
  return kCvInputUsed;
}

int multi_from_utf8(const Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out,
                    uint8_t* out_end) {
  Table t(cv);
  while (in < in_end) {
    const uint8_t* at = in;
    uint32_t ch;
    if (!decode_utf8(in, in_end, ch, false)) return kCvInputCut;
    uint32_t page = t.page_from_utf16(ch >> 8);
    size_t entry = page == kNone ? 0 : t.page(page) + 4 * (ch & 0xFF);
    uint32_t prefix = page == kNone ? kNone : t.le16(entry);
    uint32_t code = page == kNone ? kNone : t.le16(entry + 2);
    uint8_t buf[16];
    size_t n = 0;
    if (ch < 0x80) {
      buf[n++] = uint8_t(ch);
    } else if (code < 0x100) {
      buf[n++] = uint8_t(code);
    } else if (prefix == kNone || code == kNone) {
      buf[n++] = '?';
    } else {
      size_t rec = size_t(t.mapping) + 16 * size_t(prefix);
      uint32_t count = std::min<uint32_t>(t.le16(rec + 14), 14);
      for (uint32_t i = 0; i < count; ++i) buf[n++] = t.byte(rec + i);
      buf[n++] = uint8_t(code >> 8);
      buf[n++] = uint8_t(code);
    }
    if (size_t(out_end - out) < n) {
      in = at;
      return kCvOutputFull;
    }
    std::memcpy(out, buf, n);
    out += n;
  }
  return kCvInputUsed;
}

// Type 8: single-byte EBCDIC.
int ebcdic_to_utf8(const Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out,
                   uint8_t* out_end) {
  Table t(cv);
  while (in < in_end) {
    uint8_t b = *in;
    uint32_t u = kInv.to_unicode[b] != kNone ? kInv.to_unicode[b] : or_question(t.first(b));
    if (!encode_utf8(u, out, out_end)) return kCvOutputFull;
    ++in;
  }
  return kCvInputUsed;
}

int ebcdic_from_utf8(const Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out,
                     uint8_t* out_end) {
  Table t(cv);
  uint8_t subst = t.byte(60);
  uint32_t subst_char = t.le16(58);
  while (in < in_end) {
    if (out == out_end) return kCvOutputFull;
    const uint8_t* at = in;
    uint32_t ch;
    if (!decode_utf8(in, in_end, ch, false)) {
      in = at;
      return kCvInputCut;
    }
    if (ch < 256 && kInv.to_ebcdic[ch] >= 0) {
      *out++ = uint8_t(kInv.to_ebcdic[ch]);
      continue;
    }
    uint32_t page = t.page_from_utf16(ch >> 8);
    uint8_t b = page == kNone ? subst : t.byte(t.page(page) + (ch & 0xFF));
    if (b == subst && (ch != subst_char || subst_char == kNone)) b = 0x6F;
    *out++ = b;
  }
  return kCvInputUsed;
}

// Type 4: EBCDIC with shift-out (0x0E) and shift-in (0x0F) double-byte runs.
int mixed_to_utf8(Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out, uint8_t* out_end) {
  Table t(cv);
  uint32_t single_page = t.first(0);
  while (in < in_end) {
    uint8_t b = *in;
    if (!cv->shift_to_utf8) {
      if (b == 0x0E) {
        cv->shift_to_utf8 = true;
        ++in;
        continue;
      }
      uint32_t u = kInv.to_unicode[b] != kNone
                       ? kInv.to_unicode[b]
                       : or_question(single_page == kNone ? kNone : t.le16(t.page(single_page) + 2 * b));
      if (!encode_utf8(u, out, out_end)) return kCvOutputFull;
      ++in;
      continue;
    }
    if (b == 0x0F) {
      cv->shift_to_utf8 = false;
      ++in;
      continue;
    }
    uint32_t u;
    size_t n = 1;
    if (b < 0x40 || b == 0xFF) {
      u = kInv.to_unicode[b] != kNone ? kInv.to_unicode[b] : 0;
    } else {
      if (in_end - in < 2) return kCvInputCut;
      uint32_t page = t.first(b);
      u = or_question(page == kNone ? kNone : t.le16(t.page(page) + 2 * in[1]));
      n = 2;
    }
    if (!encode_utf8(u, out, out_end)) return kCvOutputFull;
    in += n;
  }
  return kCvInputUsed;
}

int mixed_from_utf8(Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out, uint8_t* out_end) {
  Table t(cv);
  if (in == in_end) {  // a call without input closes an open run
    if (cv->shift_from_utf8) {
      if (out == out_end) return kCvOutputFull;
      *out++ = 0x0F;
      cv->shift_from_utf8 = false;
    }
    return kCvInputUsed;
  }
  while (in < in_end) {
    const uint8_t* at = in;
    uint32_t ch;
    if (!decode_utf8(in, in_end, ch, false)) return kCvInputCut;
    uint8_t buf[3];
    size_t n = 0;
    bool state = cv->shift_from_utf8;
    if (ch < 256 && kInv.to_ebcdic[ch] >= 0) {
      if (state) {
        buf[n++] = 0x0F;
        state = false;
      }
      if (ch == 0x0E) state = true;
      buf[n++] = uint8_t(kInv.to_ebcdic[ch]);
    } else {
      uint32_t page = t.page_from_utf16(ch >> 8);
      uint32_t code = page == kNone ? kNone : t.le16(t.page(page) + 2 * (ch & 0xFF));
      if (code == kNone) code = 0x6F;
      if (code > 0xFF) {
        if (!state) {
          buf[n++] = 0x0E;
          state = true;
        }
        buf[n++] = uint8_t(code >> 8);
        buf[n++] = uint8_t(code);
      } else {
        if (state) {
          buf[n++] = 0x0F;
          state = false;
        }
        buf[n++] = uint8_t(code);
      }
    }
    if (size_t(out_end - out) < n) {
      in = at;
      return kCvOutputFull;
    }
    std::memcpy(out, buf, n);
    out += n;
    cv->shift_from_utf8 = state;
  }
  return kCvInputUsed;
}

// Type 10: GB18030 through the range section.
struct Ranges {
  const Table& t;
  size_t base;  // the section's byte 32, where positions count from
  size_t seg[2], index[2], direct[2];
  bool ok = false;
  explicit Ranges(const Table& tab) : t(tab), base(0) {
    uint32_t at = t.le16(38);
    if (at == kNone || at + 32 > t.t.size()) return;
    base = at + 32;
    for (int d = 0; d < 2; ++d) {
      seg[d] = base + 2 * size_t(t.le32(at + 16 * d));
      index[d] = base + 2 * size_t(t.le32(at + 16 * d + 4));
      direct[d] = base + 2 * size_t(t.le32(at + 16 * d + 8));
    }
    ok = true;
  }
  // Maps v in direction d (0 Unicode to index, 1 index to Unicode); kNone for none.
  uint32_t map(int d, uint32_t v, bool* single = nullptr) const {
    if (!ok || v >= 0x10000) return kNone;
    uint32_t first_seg = t.le16(index[d] + 2 * (v / 512));
    if (first_seg == kNone) return kNone;
    for (size_t s = seg[d] + 2 * size_t(first_seg); s + 8 <= t.t.size(); s += 8) {
      uint32_t first = t.le16(s), last = t.le16(s + 2), kind = t.le16(s + 4), b = t.le16(s + 6);
      if (v < first) return kNone;
      if (v > last) continue;
      if (kind == 1) return t.le16(direct[d] + 2 * (size_t(b) + (v - first)));
      if (kind == 2) return b + (v - first);
      if (single != nullptr) *single = true;
      return b + (v - first);
    }
    return kNone;
  }
};

int gb_to_utf8(const Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out, uint8_t* out_end) {
  Table t(cv);
  Ranges r(t);
  while (in < in_end) {
    uint8_t b = *in;
    uint32_t u;
    size_t n = 1;
    if (b < 0x80) {
      if (out == out_end) return kCvOutputFull;
      *out++ = b;
      ++in;
      continue;
    }
    if (b == 0x80 || b == 0xFF) {
      u = '?';
    } else {
      if (in_end - in < 2) return kCvInputCut;
      uint32_t index;
      if (in[1] >= 0x30 && in[1] <= 0x39) {
        if (in_end - in < 4) return kCvInputCut;
        index = (b - 0x81) * 12600u + (in[1] - 0x30) * 1260u + (in[2] - 0x81u) * 10u + (in[3] - 0x30u) + 24067u;
        n = 4;
      } else {
        index = (b - 0x81) * 191u + (in[1] - 0x40u) + 1u;
        n = 2;
      }
      if (index >= 0xFFFF) {
        uint64_t sup = 0x10000ull + index - 213067ull;
        u = index >= 213067 && sup <= 0x10FFFF ? uint32_t(sup) : '?';
      } else {
        u = or_question(r.map(1, index));
      }
    }
    if (!encode_utf8(u, out, out_end)) return kCvOutputFull;
    in += n;
  }
  return kCvInputUsed;
}

int gb_from_utf8(const Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out,
                 uint8_t* out_end) {
  Table t(cv);
  Ranges r(t);
  auto four = [](uint32_t idx, uint8_t* buf) {
    buf[3] = uint8_t(idx % 10 + 0x30);
    idx /= 10;
    buf[2] = uint8_t(idx % 126 + 0x81);
    idx /= 126;
    buf[1] = uint8_t(idx % 10 + 0x30);
    idx /= 10;
    buf[0] = uint8_t(idx + 0x81);
  };
  while (in < in_end) {
    const uint8_t* at = in;
    uint32_t ch;
    if (*in < 0x80) {
      if (out == out_end) return kCvOutputFull;
      *out++ = *in++;
      continue;
    }
    if (*in < 0xC0 || *in >= 0xF8) {
      ch = '?';
      ++in;
    } else if (!decode_utf8(in, in_end, ch, true)) {
      return kCvInputCut;
    }
    uint8_t buf[4];
    size_t n;
    if (ch < 0x80) {
      buf[0] = uint8_t(ch);
      n = 1;
    } else if (ch > 0xFFFF) {
      if (ch > 0x10FFFF) {
        buf[0] = '?';
        n = 1;
      } else {
        four(ch - 0x10000 + 213067 - 24067, buf);
        n = 4;
      }
    } else {
      bool single = false;
      uint32_t idx = r.map(0, ch, &single);
      if (idx == kNone) {
        buf[0] = '?';
        n = 1;
      } else if (single || idx == 0) {
        buf[0] = uint8_t(idx);
        n = 1;
      } else if (idx > 24066) {
        four(idx - 24067, buf);
        n = 4;
      } else {
        buf[0] = uint8_t((idx - 1) / 191 + 0x81);
        buf[1] = uint8_t((idx - 1) % 191 + 0x40);
        n = 2;
      }
    }
    if (size_t(out_end - out) < n) {
      in = at;
      return kCvOutputFull;
    }
    std::memcpy(out, buf, n);
    out += n;
  }
  return kCvInputUsed;
}

}  // namespace

int cv_to_utf8(Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out, uint8_t* out_end) {
  switch (cv->type) {
    case kCvSingle: return single_to_utf8(cv, in, in_end, out, out_end);
    case kCvDouble: return double_to_utf8(cv, in, in_end, out, out_end);
    case kCvMulti: return multi_to_utf8(cv, in, in_end, out, out_end);
    case kCvEbcdicMixed: return mixed_to_utf8(cv, in, in_end, out, out_end);
    case kCvUtf8: return utf8_check(in, in_end, out, out_end);
    case kCvEbcdicSingle: return ebcdic_to_utf8(cv, in, in_end, out, out_end);
    case kCvGb18030: return gb_to_utf8(cv, in, in_end, out, out_end);
    default: return copy_bytes(in, in_end, out, out_end);
  }
}

int cv_from_utf8(Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out, uint8_t* out_end) {
  switch (cv->type) {
    case kCvSingle: return single_from_utf8(cv, in, in_end, out, out_end);
    case kCvDouble: return double_from_utf8(cv, in, in_end, out, out_end);
    case kCvMulti: return multi_from_utf8(cv, in, in_end, out, out_end);
    case kCvEbcdicMixed: return mixed_from_utf8(cv, in, in_end, out, out_end);
    case kCvUtf8: return utf8_check(in, in_end, out, out_end);
    case kCvEbcdicSingle: return ebcdic_from_utf8(cv, in, in_end, out, out_end);
    case kCvGb18030: return gb_from_utf8(cv, in, in_end, out, out_end);
    default: return copy_bytes(in, in_end, out, out_end);
  }
}

}  // namespace lumq
