// Indefinite-length rewriting and the structure dump, over a bounded header
// reader: every length is checked against the octets that remain.
#include "FyraAsn1Ndef.h"

#include <cstring>

namespace {

constexpr int kMaxDepth = 64;

struct Header {
  int32_t hdr;     // tag and length octets
  int32_t clen;    // contents (indefinite: everything after the header)
  bool indef;
  bool constructed;
};

bool readHeader(const uint8_t* p, int32_t avail, Header* h) {
  if (avail < 2) return false;
  h->constructed = (p[0] & 0x20) != 0;
  h->indef = false;
  const uint8_t l = p[1];
  if (l < 0x80) {
    h->hdr = 2;
    h->clen = l;
  } else if (l == 0x80) {
    h->indef = true;
    h->hdr = 2;
    h->clen = avail - 2;
    return true;
  } else {
    const int n = l & 0x7F;
    if (n > 4 || avail < 2 + n) return false;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[2 + i];
    if (v > 0x7FFFFFFFu) return false;
    h->hdr = 2 + n;
    h->clen = static_cast<int32_t>(v);
  }
  return h->clen <= avail - h->hdr;
}

int32_t writeLength(uint8_t* out, int32_t n) {
  const int32_t lb = lenbytes(n);
  if (lb == 1) {
    out[0] = static_cast<uint8_t>(n);
  } else {
    out[0] = static_cast<uint8_t>(0x80 | (lb - 1));
    for (int32_t i = 1; i < lb; ++i) out[i] = static_cast<uint8_t>(n >> (8 * (lb - 1 - i)));
  }
  return lb;
}

int32_t toDefinite(const uint8_t* data, int32_t len, uint8_t* out, int32_t* outSize, bool inside,
                   int32_t* count, int depth) {
  if (depth > kMaxDepth) return Fyra_ERR_BAD_ENCODING;
  int32_t pos = 0, written = 0;
  while (pos < len) {
    if (len - pos < 2) return Fyra_ERR_BAD_ENCODING;
    const uint8_t* p = data + pos;
    if (p[0] == 0 && p[1] == 0) {
      if (!inside) return Fyra_ERR_BAD_ENCODING;
      if (outSize != nullptr) *outSize += written;
      return pos + 2;
    }
    Header h;
    if (!readHeader(p, len - pos, &h)) return Fyra_ERR_BAD_ENCODING;
    if (h.indef && count != nullptr) ++*count;
    int32_t size = 0, used;
    if (!h.constructed) {
      if (h.indef) return Fyra_ERR_BAD_ENCODING;
      size = h.clen;
      used = h.clen;
    } else {
      used = toDefinite(p + h.hdr, h.clen, nullptr, &size, h.indef, nullptr, depth + 1);
      if (used < 0) return used;
      if (!h.indef && used != h.clen) return Fyra_ERR_BAD_ENCODING;
    }
    if (out != nullptr) {
      uint8_t* o = out + written;
      *o++ = p[0];
      o += writeLength(o, size);
      if (!h.constructed) {
        std::memcpy(o, p + h.hdr, static_cast<size_t>(size));
      } else {
        int32_t again = 0;
        toDefinite(p + h.hdr, h.clen, o, &again, h.indef, nullptr, depth + 1);
      }
    }
    written += 1 + lenbytes(size) + size;
    pos += h.hdr + used;
  }
  if (inside) return Fyra_ERR_BAD_ENCODING;  // no end-of-contents octets
  if (outSize != nullptr) *outSize += written;
  return pos;
}

int32_t toIndefinite(const uint8_t* data, int32_t len, uint8_t* out, int32_t* position,
                     bool inside, int depth) {
  if (depth > kMaxDepth) return Fyra_ERR_BAD_ENCODING;
  int32_t pos = 0;
  while (pos < len) {
    if (len - pos < 2) return Fyra_ERR_BAD_ENCODING;
    const uint8_t* p = data + pos;
    if (p[0] == 0 && p[1] == 0) {
      if (!inside) return Fyra_ERR_BAD_ENCODING;
      return pos + 2;
    }
    Header h;
    if (!readHeader(p, len - pos, &h)) return Fyra_ERR_BAD_ENCODING;
    if (!h.constructed) {
      if (h.indef) return Fyra_ERR_BAD_ENCODING;
      const int32_t whole = h.hdr + h.clen;
      if (out != nullptr) std::memcpy(out + *position, p, static_cast<size_t>(whole));
      *position += whole;
      pos += whole;
      continue;
    }
    if (out != nullptr) {
      out[*position] = p[0];
      out[*position + 1] = 0x80;
    }
    *position += 2;
    const int32_t used = toIndefinite(p + h.hdr, h.clen, out, position, h.indef, depth + 1);
    if (used < 0) return used;
    if (!h.indef && used != h.clen) return Fyra_ERR_BAD_ENCODING;
    if (out != nullptr) out[*position] = out[*position + 1] = 0;
    *position += 2;
    pos += h.hdr + used;
  }
  return inside ? Fyra_ERR_BAD_ENCODING : pos;
}

// Bounded text output that counts what it would need.
struct Text {
  char* buf;
  int32_t cap;
  int32_t used = 0;
  void put(char c) {
    if (buf != nullptr && used < cap) buf[used] = c;
    ++used;
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
  void number(int32_t n) {
    char d[12];
    int k = 0;
    do {
      d[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    while (k > 0) put(d[--k]);
  }
};

int32_t dump(const uint8_t* data, int32_t len, Text* t, bool inside, int32_t flags, int depth) {
  static const char* hexd = "0123456789abcdef";
  if (depth > kMaxDepth) {
    t->put('!');
    return Fyra_ERR_BAD_ENCODING;
  }
  int32_t pos = 0;
  while (pos < len) {
    const uint8_t* p = data + pos;
    if (len - pos >= 2 && p[0] == 0 && p[1] == 0) {
      if (inside) return pos + 2;
      t->put("00!");
      return Fyra_ERR_BAD_ENCODING;
    }
    t->put(hexd[p[0] >> 4]);
    t->put(hexd[p[0] & 15]);
    Header h;
    if (!readHeader(p, len - pos, &h)) {
      t->put('!');
      return Fyra_ERR_BAD_ENCODING;
    }
    if (h.indef) t->put('#');
    int32_t used = h.clen;
    if (!h.constructed) {
      if (h.indef) {
        t->put('!');
        return Fyra_ERR_BAD_ENCODING;
      }
      t->put('[');
      if (flags & 1) t->number(h.clen);
      t->put(']');
    } else {
      t->put('(');
      used = dump(p + h.hdr, h.clen, t, h.indef, flags, depth + 1);
      if (used < 0) return used;
      if (!h.indef && used != h.clen) {
        t->put('!');
        return Fyra_ERR_BAD_ENCODING;
      }
      t->put(')');
    }
    pos += h.hdr + used;
  }
  if (inside) {
    t->put('!');
    return Fyra_ERR_BAD_ENCODING;
  }
  return pos;
}

}  // namespace

extern "C" {

int32_t lenbytes(int32_t n) {
  if (n < 128) return 1;
  int32_t k = 1;
  for (uint32_t v = static_cast<uint32_t>(n); v > 0; v >>= 8) ++k;
  return k;
}

int32_t ndef2def(const uint8_t* data, int32_t len, uint8_t* out, int32_t* outSize,
                 int32_t inside, int32_t* count) {
  if (data == nullptr || len < 0) return Fyra_ERR_BAD_DATA;
  return toDefinite(data, len, out, outSize, inside != 0, count, 0);
}

int32_t def2ndef(const uint8_t* data, int32_t len, uint8_t* out, int32_t* position,
                 int32_t inside) {
  if (data == nullptr || len < 0 || position == nullptr) return Fyra_ERR_BAD_DATA;
  return toIndefinite(data, len, out, position, inside != 0, 0);
}

int32_t Fyra_isIndefiniteEnc(const uint8_t* data, int32_t len) {
  int32_t count = 0;
  const int32_t r = ndef2def(data, len, nullptr, nullptr, 0, &count);
  return r < 0 ? r : (count > 0 ? 1 : 0);
}

int32_t Fyra_definiteSize(const uint8_t* data, int32_t len) {
  int32_t size = 0;
  const int32_t r = ndef2def(data, len, nullptr, &size, 0, nullptr);
  return r < 0 ? r : size;
}

int32_t Fyra_expandIndefinite(const uint8_t* data, int32_t len, uint8_t* out) {
  if (out == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  int32_t size = 0;
  const int32_t r = ndef2def(data, len, out, &size, 0, nullptr);
  return r < 0 ? r : size;
}

int32_t Fyra_asn1_structure(const uint8_t* data, int32_t len, char* text, int32_t* textLen,
                            int32_t flags) {
  if (data == nullptr || len < 0) return Fyra_ERR_BAD_DATA;
  if (text != nullptr && (textLen == nullptr || *textLen < 1)) return Fyra_ERR_BAD_ARGUMENT;
  Text t{text, text != nullptr ? *textLen : 0};
  const int32_t r = dump(data, len, &t, false, flags, 0);
  // The NUL: at the end, or where the text was cut.
  if (text != nullptr) text[t.used < t.cap ? t.used : t.cap - 1] = '\0';
  const int32_t size = t.used + 1;
  if (textLen != nullptr) *textLen = size;
  return r < 0 ? r : size;
}

int32_t ndefFieldLen(const char* strings, int32_t len) {
  if (strings == nullptr) return Fyra_ERR_BAD_DATA;
  int32_t i = 0;
  while (i < len) {
    if (strings[i] == '\0') return i + 1;
    while (i < len && strings[i] != '\0') ++i;
    ++i;  // past this string's NUL
  }
  return Fyra_ERR_BAD_DATA;
}

}  // extern "C"
