// The template scanner and backward formatter, and the element, INTEGER,
// attribute and object identifier helpers.
#include "FyraAsn1.h"

#include <cstring>

#include "FyraBignum.h"

namespace {

enum Message {
  kOk = 0,
  kEndOfFormat = 1,
  kExtraData = 2,
  kBadTagChar = 3,
  kIndexNotClosed = 4,
  kCatchAllNotLast = 5,
  kHeaderBeyondBuffer = 6,
  kTagMismatch = 7,
  kParenMismatch = 8,
  kIndefinite = 9,
  kValueBeyondBuffer = 10,
};

// Nesting of indefinite-length elements a scan follows.
constexpr int kMaxIndefiniteDepth = 64;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A header at p, bounded by end: 0 with the value's start and length (or
// indefinite), kHeaderBeyondBuffer or kValueBeyondBuffer.
int readHeader(uint8_t* p, uint8_t* end, uint8_t** value, int32_t* len, bool* indefinite) {
  if (end - p < 2) return kHeaderBeyondBuffer;
  const uint8_t first = p[1];
  *indefinite = false;
  if (first < 0x80) {
    *value = p + 2;
    *len = first;
  } else if (first == 0x80) {
    *value = p + 2;
    *len = 0;
    *indefinite = true;
    return kOk;
  } else {
    const int count = first & 0x7F;
    if (end - p - 2 < count) return kHeaderBeyondBuffer;
    uint64_t l = 0;
    for (int i = 0; i < count; ++i) {
      l = (l << 8) | p[2 + i];
      if (l > 0x7FFFFFFFu) return kValueBeyondBuffer;
    }
    *value = p + 2 + count;
    *len = static_cast<int32_t>(l);
  }
  if (end - *value < *len) return kValueBeyondBuffer;
  return kOk;
}

// Past the end-of-contents octets of the indefinite value at p; null when a
// piece is malformed or runs past end.
uint8_t* skipIndefinite(uint8_t* p, uint8_t* end, int depth) {
  if (depth > kMaxIndefiniteDepth) return nullptr;
  while (end - p >= 2) {
    if (p[0] == 0 && p[1] == 0) return p + 2;
    uint8_t* value;
    int32_t len;
    bool indefinite;
    if (readHeader(p, end, &value, &len, &indefinite) != kOk) return nullptr;
    p = indefinite ? skipIndefinite(value, end, depth + 1) : value + len;
    if (p == nullptr) return nullptr;
  }
  return nullptr;
}

// Moves the values of the definite pieces of the indefinite value at *r
// together at *w; *r ends past the end-of-contents octets.
bool joinIndefinite(uint8_t** r, uint8_t** w, uint8_t* end, int depth) {
  if (depth > kMaxIndefiniteDepth) return false;
  while (end - *r >= 2) {
    if ((*r)[0] == 0 && (*r)[1] == 0) {
      *r += 2;
      return true;
    }
    uint8_t* value;
    int32_t len;
    bool indefinite;
    if (readHeader(*r, end, &value, &len, &indefinite) != kOk) return false;
    if (indefinite) {
      *r = value;
      if (!joinIndefinite(r, w, end, depth + 1)) return false;
    } else {
      std::memmove(*w, value, static_cast<size_t>(len));
      *w += len;
      *r = value + len;
    }
  }
  return false;
}

struct Diagnostic {
  int message = kOk;
  int expected = -1;
};

int32_t codeOf(int message) {
  switch (message) {
    case kExtraData:
    case kHeaderBeyondBuffer:
    case kTagMismatch:
    case kIndefinite:
    case kValueBeyondBuffer:
      return Fyra_ERR_BAD_ENCODING;
    default:
      return Fyra_ERR_SYNTAX;
  }
}

void skipSpaces(const char** f) {
  while (**f == ' ') ++*f;
}

// Skips a group whose '(' was read: false when the string ends first.
bool skipGroup(const char** f) {
  int depth = 1;
  while (**f != '\0') {
    const char c = *(*f)++;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return true;
  }
  return false;
}

int scanLevel(char terminator, const char** f, uint8_t** d, uint8_t* end, Fyra_asn1_item* items,
              Diagnostic* diag) {
  for (;;) {
    skipSpaces(f);
    const char c = **f;
    if (c == '\0' || c == ')') {
      if (c != terminator) return kEndOfFormat;
      if (*d != end) return kExtraData;
      ++*f;
      return kOk;
    }
    // Tag.
    bool catchAll = false, any = false;
    int tag = 0;
    if (c == '*') {
      catchAll = true;
      ++*f;
    } else if (c == 'X') {
      any = true;
      ++*f;
    } else {
      const int hi = hexValue(c), lo = hexValue((*f)[1]);
      if (hi < 0 || lo < 0) return kBadTagChar;
      tag = hi * 16 + lo;
      *f += 2;
    }
    // Modifiers.
    bool optional = false, indefOk = false, whole = false;
    for (;; ++*f) {
      if (**f == '?')
        optional = whole = true;
      else if (**f == '@')
        indefOk = whole = true;
      else if (**f == ':')
        whole = true;
      else
        break;
    }
    // Index and flags.
    Fyra_asn1_item* item = nullptr;
    bool plus = false;
    if (**f == '[') {
      ++*f;
      int32_t n = 0;
      bool digits = false;
      while (**f >= '0' && **f <= '9') {
        n = n * 10 + (**f - '0');
        if (n > 0xFFFF) return kIndexNotClosed;
        digits = true;
        ++*f;
      }
      for (; **f == '+' || **f == '&'; ++*f)
        if (**f == '+') plus = true;
      if (!digits || **f != ']') return kIndexNotClosed;
      ++*f;
      if (items == nullptr) return kIndexNotClosed;
      item = &items[n];
      whole = true;
    }
    if (catchAll) {
      skipSpaces(f);
      if (**f != terminator) return kCatchAllNotLast;
      if (item != nullptr) {
        item->data = *d;
        item->len = static_cast<int32_t>(end - *d);
      }
      *d = end;
      continue;  // finishes the level
    }
    const bool group = **f == '(';
    if (group) {
      ++*f;
      whole = true;
    }
    bool absent = false;
    if (*d >= end) {
      if (!optional) return kHeaderBeyondBuffer;
      absent = true;
    } else if (!any && **d != tag) {
      if (!optional) {
        diag->expected = tag;
        return kTagMismatch;
      }
      absent = true;
    }
    if (absent) {
      if (item != nullptr) {
        item->tag = -1;
        item->len = -1;
        item->data = nullptr;
      }
      if (group && !skipGroup(f)) return kParenMismatch;
      continue;
    }
    if (!whole) {  // one literal octet
      ++*d;
      continue;
    }
    uint8_t* start = *d;
    uint8_t* value;
    int32_t len;
    bool indefinite;
    const int h = readHeader(start, end, &value, &len, &indefinite);
    if (h != kOk) return h;
    if (indefinite && !indefOk) return kIndefinite;
    uint8_t* after;
    if (!indefinite) {
      after = value + len;
    } else if (!group) {
      after = skipIndefinite(value, end, 0);
      if (after == nullptr) return kHeaderBeyondBuffer;
      len = 0;
    } else {
      uint8_t* r = value;
      uint8_t* w = value;
      if (!joinIndefinite(&r, &w, end, 0)) return kHeaderBeyondBuffer;
      after = r;
      len = static_cast<int32_t>(w - value);
    }
    if (item != nullptr) {
      item->tag = *start;
      if (plus) {
        item->data = start;
        item->len = static_cast<int32_t>(after - start);
      } else {
        item->data = value;
        item->len = len;
      }
    }
    if (group) {
      uint8_t* inner = value;
      const int g = scanLevel(')', f, &inner, value + len, items, diag);
      if (g != kOk) {
        *d = inner;
        return g;
      }
    }
    *d = after;
  }
}

// Writing backwards: octets only at offsets >= 0 of a real buffer.
struct Writer {
  uint8_t* buffer;
  void put(int64_t& pos, uint8_t b) const {
    --pos;
    if (buffer != nullptr && pos >= 0) buffer[pos] = b;
  }
  void copy(int64_t& pos, const uint8_t* src, int32_t len) const {
    for (int32_t i = len - 1; i >= 0; --i) put(pos, src[i]);
  }
  // DER length of len, then the tag.
  void header(int64_t& pos, int64_t len, uint8_t tag) const {
    if (len < 0x80) {
      put(pos, static_cast<uint8_t>(len));
    } else {
      int count = 0;
      for (int64_t l = len; l > 0; l >>= 8, ++count) put(pos, static_cast<uint8_t>(l));
      put(pos, static_cast<uint8_t>(0x80 | count));
    }
    put(pos, tag);
  }
};

struct Element {
  bool catchAll = false, any = false, optional = false, indefOk = false, colon = false;
  int tag = 0;
  int32_t index = -1;
  bool plus = false, amp = false;
  const char* groupBegin = nullptr;
  const char* groupEnd = nullptr;  // the ')' of the group
};

// Parses the element at f (before end); false for a malformed one.
bool parseElement(const char*& f, const char* end, Element& e) {
  if (f >= end) return false;
  if (*f == '*') {
    e.catchAll = true;
    ++f;
  } else if (*f == 'X') {
    e.any = true;
    ++f;
  } else {
    if (end - f < 2) return false;
    const int hi = hexValue(f[0]), lo = hexValue(f[1]);
    if (hi < 0 || lo < 0) return false;
    e.tag = hi * 16 + lo;
    f += 2;
  }
  for (; f < end; ++f) {
    if (*f == '?')
      e.optional = true;
    else if (*f == '@')
      e.indefOk = true;
    else if (*f == ':')
      e.colon = true;
    else
      break;
  }
  if (f < end && *f == '[') {
    ++f;
    int32_t n = 0;
    bool digits = false;
    for (; f < end && *f >= '0' && *f <= '9'; ++f) {
      n = n * 10 + (*f - '0');
      if (n > 0xFFFF) return false;
      digits = true;
    }
    for (; f < end && (*f == '+' || *f == '&'); ++f) (*f == '+' ? e.plus : e.amp) = true;
    if (!digits || f >= end || *f != ']') return false;
    ++f;
    e.index = n;
  }
  if ((e.catchAll || e.any) && e.index < 0) return false;
  if (f < end && *f == '(') {
    e.groupBegin = ++f;
    int depth = 1;
    for (; f < end; ++f) {
      if (*f == '(') ++depth;
      if (*f == ')' && --depth == 0) break;
    }
    if (f >= end) return false;
    e.groupEnd = f++;
  }
  return true;
}

// Formats the elements of [f, end) so that they end at pos.
bool formatList(const char* f, const char* end, const Writer& w, int64_t& pos,
                Fyra_asn1_item* items) {
  while (f < end && *f == ' ') ++f;
  if (f >= end) return true;
  if (*f == ')' || *f == '(') return false;
  Element e;
  if (!parseElement(f, end, e)) return false;
  if (e.index >= 0 && items == nullptr) return false;
  // The rest of the row is written first: it lies after this element.
  if (!formatList(f, end, w, pos, items)) return false;
  Fyra_asn1_item* item = e.index >= 0 ? &items[e.index] : nullptr;
  const bool group = e.groupBegin != nullptr;
  if (e.optional && (item == nullptr || item->data == nullptr)) return true;
  if (item != nullptr && !group &&
      (item->data == nullptr || (e.amp && item->encode == nullptr)))
    return true;
  if ((e.optional || e.indefOk) && item == nullptr && !group) return true;
  const bool bare = item == nullptr && !group && !e.optional && !e.indefOk;
  if (bare) {  // one literal octet (also with only ':')
    w.put(pos, static_cast<uint8_t>(e.tag));
    return true;
  }
  const int64_t contentEnd = pos;
  if (group) {
    if (!formatList(e.groupBegin, e.groupEnd, w, pos, items)) return false;
  } else if (e.amp) {
    const int32_t p = item->encode(w.buffer, static_cast<int32_t>(pos), item, e.index);
    pos = p;
  } else if (e.plus) {
    const int32_t size = Fyra_asn1_size(item->data);
    if (size < 0) return false;
    w.copy(pos, item->data, size);
  } else {
    w.copy(pos, item->data, item->len);
  }
  if (e.plus || e.catchAll) return true;
  const uint8_t tag = static_cast<uint8_t>(e.any ? item->tag : e.tag);
  w.header(pos, contentEnd - pos, tag);
  return true;
}

}  // namespace

extern "C" {

const char errors[10][33] = {
    "Unexpected end of format string", "Extra data beyond format string",
    "Invalid tag definition character", "Tag index \"[...]\" not closed",
    "Catch-all tag not last in format", "Tag/len field ends beyond buffer",
    "Data does not match expected tag", "Grouping parenthesis mismatch",
    "Unexpected indefinite encoding",  "Value field ends beyond buffer",
};

int32_t asn1_scanRegion(char terminator, const char** fmt, uint8_t** pos, uint8_t* end,
                        Fyra_asn1_item* items) {
  Diagnostic diag;
  const int m = scanLevel(terminator, fmt, pos, end, items, &diag);
  if (m != kOk && items != nullptr) {
    items[0].len = -m;
    items[0].data = *pos;
    items[0].fmtPos = *fmt;
    if (m == kTagMismatch) items[0].tag = diag.expected;
  }
  return m;
}

int32_t Fyra_asn1_scan_diags(const char* format, uint8_t* data, int32_t len, Fyra_asn1_item* items,
                             const char** formatPos, uint8_t** dataPos, const char** message) {
  if (format == nullptr || data == nullptr) return -kEndOfFormat;
  if (len < 0) {
    len = Fyra_asn1_size(data);
    if (len < 0) return len;
  }
  const char* f = format;
  uint8_t* d = data;
  const int m = asn1_scanRegion('\0', &f, &d, data + len, items);
  if (m == kOk) return len;
  if (formatPos != nullptr) *formatPos = f;
  if (dataPos != nullptr) *dataPos = d;
  if (message != nullptr) *message = errors[m - 1];
  return -m;
}

int32_t Fyra_asn1_scan(const char* format, uint8_t* data, int32_t len, Fyra_asn1_item* items) {
  const int32_t r = Fyra_asn1_scan_diags(format, data, len, items, nullptr, nullptr, nullptr);
  if (r >= 0 || r < -kValueBeyondBuffer) return r;  // consumed, or the header's own error
  return codeOf(-r);
}

int32_t asn1_formatRegion(const char* format, int32_t fmtLen, uint8_t* buffer, int32_t end,
                          Fyra_asn1_item* items, int32_t* failed) {
  int64_t pos = end;
  const bool ok = formatList(format, format + fmtLen, Writer{buffer}, pos, items);
  if (failed != nullptr) *failed = ok ? 0 : 1;
  if (!ok) return Fyra_ERR_SYNTAX;
  if (pos < -0x7FFFFFE1LL) return Fyra_SHORTFALL_LIMIT;
  return static_cast<int32_t>(pos);
}

int32_t Fyra_asn1_format(const char* format, uint8_t* buffer, int32_t end, Fyra_asn1_item* items) {
  if (format == nullptr || end < 0) return Fyra_ERR_SYNTAX;
  return asn1_formatRegion(format, static_cast<int32_t>(std::strlen(format)), buffer, end, items,
                           nullptr);
}

int32_t Fyra_asn1_size(const uint8_t* p) {
  const uint8_t first = p[1];
  if (first < 0x80) return 2 + first;
  if (first == 0x80) return Fyra_ERR_STRUCTURE;
  const int count = first & 0x7F;
  uint64_t l = 0;
  for (int i = 0; i < count; ++i) {
    l = (l << 8) | p[2 + i];
    if (l > 0x7FFFFF00u) return Fyra_ERR_BAD_ENCODING;
  }
  return static_cast<int32_t>(2 + count + l);
}

int32_t asn1_rdLen(const uint8_t** pos, const uint8_t* end) {
  const uint8_t* p = *pos;
  uint8_t* value;
  int32_t len;
  bool indefinite;
  if (end == nullptr) {
    const uint8_t first = p[1];
    if (first == 0x80) {
      *pos = p + 2;
      return Fyra_ERR_STRUCTURE;
    }
    const int32_t size = Fyra_asn1_size(p);
    if (size < 0) return size;
    const int hdr = first < 0x80 ? 2 : 2 + (first & 0x7F);
    *pos = p + hdr;
    return size - hdr;
  }
  if (readHeader(const_cast<uint8_t*>(p), const_cast<uint8_t*>(end), &value, &len, &indefinite) !=
      kOk)
    return Fyra_ERR_BAD_ENCODING;
  *pos = value;
  return indefinite ? Fyra_ERR_STRUCTURE : len;
}

int32_t asn1_cntElements(const uint8_t* p, const uint8_t* end) {
  int32_t count = 0;
  while (p < end) {
    uint8_t* value;
    int32_t len;
    bool indefinite;
    if (readHeader(const_cast<uint8_t*>(p), const_cast<uint8_t*>(end), &value, &len,
                   &indefinite) != kOk ||
        indefinite)
      return -1;
    p = value + len;
    ++count;
  }
  return count;
}

int32_t Fyra_asn1_findAttribute(uint8_t* attributes, const uint8_t* oid, int32_t index,
                                uint8_t** out) {
  const uint8_t* pos = attributes;
  const int32_t total = asn1_rdLen(&pos, nullptr);
  if (total < 0) return total;
  uint8_t* p = const_cast<uint8_t*>(pos);
  uint8_t* end = p + total;
  const int32_t oidLen = Fyra_asn1_size(oid);
  if (oidLen < 0) return oidLen;
  while (p < end) {
    Fyra_asn1_item it[3] = {};
    const int32_t r = Fyra_asn1_scan("30(06[0+]31(*[1]))*[2]", p, static_cast<int32_t>(end - p), it);
    if (r < 0) return r;
    uint8_t* next = it[2].data;
    if (it[0].len == oidLen && std::memcmp(it[0].data, oid, static_cast<size_t>(oidLen)) == 0) {
      if (index < 0) {
        *out = p;
        return static_cast<int32_t>(next - p);
      }
      uint8_t* v = it[1].data;
      uint8_t* vend = v + it[1].len;
      for (int32_t i = 0; v < vend; ++i) {
        Fyra_asn1_item vi[2] = {};
        const int32_t s = Fyra_asn1_scan("X[0+]*[1]", v, static_cast<int32_t>(vend - v), vi);
        if (s < 0) return s;
        if (i == index) {
          *out = v;
          return vi[0].len;
        }
        v += vi[0].len;
      }
      return -1;
    }
    p = next;
  }
  return -2;
}

int32_t asn1_cmp(const Fyra_asn1_item* item, const uint8_t* element) {
  const int32_t len = element[1];
  if (item->len != len || std::memcmp(item->data, element + 2, static_cast<size_t>(len)) != 0)
    return -1;
  return item->tag == element[0] ? 1 : 0;
}

uint32_t asn1_oidcrc(const uint8_t* element) {
  uint32_t h = 0;
  for (int i = 0; i < element[1]; ++i) h = element[2 + i] + (h >> 16) + 61u * h;
  return h;
}

int32_t asn1_rdInt(const uint8_t* element) {
  const int len = element[1];
  if (len == 0) return 0;
  uint32_t v = (element[2] & 0x80) ? 0xFFFFFFFFu : 0;
  for (int i = 0; i < len; ++i) v = (v << 8) | element[2 + i];
  return static_cast<int32_t>(v);
}

int32_t asn1_ckInt(Fyra_asn1_item* item) {
  while (item->len > 0 && item->data[0] == 0) {
    ++item->data;
    --item->len;
  }
  if (item->len == 0) return 0;
  const int lz = __builtin_clz(static_cast<unsigned>(item->data[0])) - 24;
  return (8 * item->len - lz + 31) / 32;
}

int32_t asn1_encodeInt(uint8_t* buffer, int32_t position, Fyra_asn1_item* item, int32_t) {
  const bn_digit* digits = reinterpret_cast<const bn_digit*>(item->data);
  const int32_t n = bn_trimDigits(digits, item->len);
  const int32_t bytes = bn_byteLen(digits, n);
  const bool zeroFirst = bytes == 0 || ((digits[(bytes - 1) / 4] >> (8 * ((bytes - 1) % 4))) & 0x80);
  const int32_t total = bytes + (zeroFirst ? 1 : 0);
  // Not fitting (or measuring): the exact size, so that a measured encoding
  // is as long as the written one.
  if (buffer == nullptr || position - total < 0) return position - total;
  uint8_t* start = bn_writeData(buffer + position, 0, digits, n);
  return static_cast<int32_t>(start - buffer);
}

int32_t asn1_encodeIntFromBytes(uint8_t* buffer, int32_t position, Fyra_asn1_item* item, int32_t) {
  const uint8_t* p = item->data;
  int32_t len = item->len;
  while (len > 0 && *p == 0) {
    ++p;
    --len;
  }
  const bool zeroFirst = len == 0 || (p[0] & 0x80);
  const int32_t total = len + (zeroFirst ? 1 : 0);
  if (buffer == nullptr || position - total < 0) return position - total;
  std::memcpy(buffer + position - len, p, static_cast<size_t>(len));
  if (zeroFirst) buffer[position - total] = 0;
  return position - total;
}

int32_t asn1_prependTag(uint8_t* buffer, int32_t position, int32_t length, int32_t tag) {
  if (position < Fyra_SHORTFALL_LIMIT) return position;
  Writer w{buffer};
  int64_t pos = position;
  w.header(pos, length, static_cast<uint8_t>(tag));
  return static_cast<int32_t>(pos);
}

}  // extern "C"
