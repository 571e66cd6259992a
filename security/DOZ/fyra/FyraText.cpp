// Base64, armour, the text builder and UTF-8 conversions.
#include "FyraText.h"

#include <cstdlib>
#include <cstring>

#include "FyraObject.h"

namespace {

// Indexed by a 6-bit value; sextet is its inverse, so both must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside 0 to 63, so it cannot be mistaken for a decoded value.
constexpr int kSkip = -1;

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kSkip;
}

// A negative len marks NUL-terminated text, whose length is measured here.
int32_t textLength(const char* text, int32_t len) {
  return len >= 0 ? len : static_cast<int32_t>(std::strlen(text));
}

// Gives the place behind word when the text at this point starts with it, else null. strncmp stops
// at a NUL, so a text that ends early is not read past its end.
const char* after(const char* at, const char* word) {
  const size_t n = std::strlen(word);
  return std::strncmp(at, word, n) == 0 ? at + n : nullptr;
}

// Behind a line end (LF or CR LF), or null.
const char* lineEnd(const char* at) {
  if (*at == '\n') return at + 1;
  if (at[0] == '\r' && at[1] == '\n') return at + 2;
  return nullptr;
}

}  // namespace

extern "C" {

// Each group of three octets is packed into 24 bits and cut into four 6-bit indexes. A short last
// group is filled with zero bits and "=": the octets 4D 61 become "TWE=".
int32_t Fyra_encodeBase64(const uint8_t* data, int32_t len, char* out) {
  if (len < 0) return Fyra_ERR_BAD_ARGUMENT;
  const int32_t total = (len + 2) / 3 * 4;
  if (out == nullptr) return total;
  int32_t o = 0;
  for (int32_t i = 0; i < len; i += 3) {
    const uint32_t rest = static_cast<uint32_t>(len - i);
    const uint32_t v = uint32_t(data[i]) << 16 | (rest > 1 ? uint32_t(data[i + 1]) << 8 : 0) |
                       (rest > 2 ? data[i + 2] : 0);
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = rest > 2 ? kAlphabet[v & 63] : '=';
  }
  return o;
}

// With out null this only computes a bound, without decoding. Otherwise the characters run through
// a bit accumulator, and up to 6 bits left over at the end are dropped.
int32_t Fyra_decodeBase64(const char* text, int32_t len, uint8_t* out) {
  if (text == nullptr || len == 0) return 0;
  if (out == nullptr) {
    len = textLength(text, len);
    // Short texts: the octets their characters could carry at most.
    if (len <= 3) return len * 6 / 8;
    // Every started group of four counts as three octets, less what final padding takes away: 8
    // characters ending in "==" give 6 - 2 = 4.
    int32_t bound = (len + 3) / 4 * 3;
    if (text[len - 2] == '=') {
      bound -= 2;
    } else if (text[len - 1] == '=') {
      bound -= 1;
    }
    // A "=" that is not final padding is skipped like any other character,
    // so the octets of the alphabet characters may exceed the figure above.
    int32_t sextets = 0;
    for (int32_t i = 0; i < len; ++i) sextets += sextet(text[i]) != kSkip;
    // For "AA=A" the padding test yields 1, but three alphabet characters carry 18 bits, so 2
    // octets are written. The larger figure keeps the bound above what decoding stores.
    const int32_t octets = static_cast<int32_t>(static_cast<int64_t>(sextets) * 6 / 8);
    return octets > bound ? octets : bound;
  }
  uint32_t acc = 0;
  int bits = 0;
  int32_t o = 0;
  for (int32_t i = 0; len < 0 ? text[i] != '\0' : i < len; ++i) {
    const int v = sextet(text[i]);
    if (v == kSkip) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // After "TW" there are 12 bits: the upper 8 go out as 4D and 4 stay in acc for the next
    // character. Masking removes what was already written.
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  return o;
}

int32_t Fyra_encodeASCIIArmor(const uint8_t* data, int32_t len, const char* label, char* out,
                              int32_t outSize) {
  if (len < 0 || label == nullptr || (len > 0 && data == nullptr)) return Fyra_ERR_BAD_ARGUMENT;
  const int32_t L = static_cast<int32_t>(std::strlen(label));
  const int32_t B = (len + 2) / 3 * 4;
  const int32_t lines = (B + 71) / 72;
  // The fixed 35 is 18 for the BEGIN line without its label, 16 for the END line and 1 for the
  // NUL. Each body line of up to 72 characters adds CR LF.
  const int32_t T = 2 * L + 35 + B + 2 * lines;
  if (out == nullptr || outSize < T) return -T;
  char* p = out;
  auto put = [&p](const char* s) {
    const size_t n = std::strlen(s);
    std::memcpy(p, s, n);
    p += n;
  };
  put("-----BEGIN ");
  put(label);
  put("-----\r\n");
  // The text goes to the end of its room first, then moves forward line by
  // line; a line never overtakes the text still to be moved.
  char* body = p;
  // With a 4-character label and 100 octets, B is 136, lines is 2 and T is 183. The staged text
  // then starts 4 places behind body, which is the room the two line ends use up.
  char* staged = out + T - (16 + L + 1) - B;
  Fyra_encodeBase64(data, len, staged);
  for (int32_t done = 0; done < B; done += 72) {
    const int32_t n = B - done < 72 ? B - done : 72;
    // Source and target can overlap, so memmove is needed.
    std::memmove(body, staged + done, static_cast<size_t>(n));
    body += n;
    *body++ = '\r';
    *body++ = '\n';
  }
  p = body;
  put("-----END ");
  put(label);
  put("-----\r\n");
  *p = '\0';
  return T;
}

// Finds the BEGIN line, then the END line, checks both, and hands the text between them to
// Fyra_decodeBase64, which skips the line breaks. The label is returned as a pointer into text
// with a length, not as a terminated string.
int32_t Fyra_decodeASCIIArmor(const char* text, const char** label, int32_t* labelLen,
                              const char** next, uint8_t* out, int32_t outSize) {
  if (text == nullptr) return Fyra_ERR_BAD_FORMAT;
  const char* begin = std::strstr(text, "-----BEGIN ");
  if (begin == nullptr) return Fyra_ERR_BAD_FORMAT;
  const char* lab = begin + 11;
  const char* q = lab;
  while (*q != '\0' && *q != '-') {
    // A control character, such as a line end inside the label, makes the block malformed.
    if (static_cast<unsigned char>(*q) < 0x20) return Fyra_ERR_BAD_FORMAT;
    ++q;
  }
  const int32_t labLen = static_cast<int32_t>(q - lab);
  if (label != nullptr) {
    *label = lab;
    if (labelLen != nullptr) *labelLen = labLen;
  }
  q = after(q, "-----");
  const char* body = q != nullptr ? lineEnd(q) : nullptr;
  if (body == nullptr) return Fyra_ERR_BAD_FORMAT;
  const char* end = std::strstr(body, "-----END ");
  if (end == nullptr) return Fyra_ERR_BAD_FORMAT;
  q = end + 9;
  if (label != nullptr) {
    // Comparing labLen characters alone would accept a longer END label; the dashes demanded right
    // behind them rule that out.
    if (std::strncmp(q, lab, static_cast<size_t>(labLen)) != 0) return Fyra_ERR_BAD_FORMAT;
    q += labLen;
  } else {
    while (*q != '\0' && *q != '-') ++q;
  }
  q = after(q, "-----");
  if (q == nullptr) return Fyra_ERR_BAD_FORMAT;
  // The END line may close the text without a line end.
  const char* behind = *q == '\0' ? q : lineEnd(q);
  if (behind == nullptr) return Fyra_ERR_BAD_FORMAT;
  if (next != nullptr) *next = behind;
  const int32_t bodyLen = static_cast<int32_t>(end - body);
  // Computed from the raw body, line breaks included, so it can exceed the decoded length.
  const int32_t need = (bodyLen + 3) / 4 * 3;
  if (need > outSize) return -need;
  if (out == nullptr) return bodyLen == 0 ? 0 : Fyra_decodeBase64(body, bodyLen, nullptr);
  return Fyra_decodeBase64(body, bodyLen, out);
}

// Counts the octet even when there is no room or no buffer, so used ends as the size the whole
// text needs.
void append_byte(textbuf* b, uint8_t byte) {
  if (b->buf != nullptr && b->used < b->cap) b->buf[b->used] = static_cast<char>(byte);
  ++b->used;
}

void append_string(textbuf* b, const char* text) {
  for (; *text != '\0'; ++text) append_byte(b, static_cast<uint8_t>(*text));
}

// Codes above U+FFFF are dropped and not counted. For example, E9 becomes C3 A9.
void append_utf8char(textbuf* b, uint32_t code) {
  uint8_t o[3];
  int n;
  if (code < 0x80) {
    o[0] = static_cast<uint8_t>(code);
    n = 1;
  } else if (code < 0x800) {
    o[0] = static_cast<uint8_t>(0xC0 | code >> 6);
    o[1] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    n = 2;
  } else if (code <= 0xFFFF) {
    o[0] = static_cast<uint8_t>(0xE0 | code >> 12);
    o[1] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
    o[2] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    n = 3;
  } else {
    return;
  }
  // Decided once for the whole character. When it does not fit, used still moves past cap, so
  // nothing later is stored either.
  const bool fits = b->buf != nullptr && b->used + n <= b->cap;
  for (int i = 0; i < n; ++i) {
    if (fits) b->buf[b->used] = static_cast<char>(o[i]);
    ++b->used;
  }
}

int32_t append_nul(textbuf* b) {
  if (b->buf != nullptr && b->cap > 0) b->buf[b->used < b->cap ? b->used : b->cap - 1] = '\0';
  return b->used + 1;
}

void buf_reverse(textbuf* b, int32_t from) {
  if (b->buf == nullptr || from < 0) return;
  // Only stored octets take part, so a text that was cut is reversed up to cap.
  int32_t hi = (b->used < b->cap ? b->used : b->cap) - 1;
  for (int32_t lo = from; lo < hi; ++lo, --hi) {
    const char t = b->buf[lo];
    b->buf[lo] = b->buf[hi];
    b->buf[hi] = t;
  }
}

char* wc2utf8(const uint8_t* text, int32_t len) {
  if (text == nullptr) return nullptr;
  // The same walk runs twice, first to count and then to write, so both passes agree on the size.
  // An odd last octet is ignored, and a zero unit ends the text only when len is negative.
  auto run = [&](textbuf* b) {
    for (int32_t i = 0; len < 0 || i + 1 < len; i += 2) {
      const uint32_t unit = uint32_t(text[i]) << 8 | text[i + 1];
      if (len < 0 && unit == 0) break;
      append_utf8char(b, unit);
    }
  };
  textbuf count = {nullptr, 0, 0};
  run(&count);
  // At least 1, for the NUL, even when the text is empty.
  const int32_t size = append_nul(&count);
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
  if (out == nullptr) return nullptr;
  textbuf b = {out, 0, size};
  run(&b);
  append_nul(&b);
  return out;
}

// Returns octets, not characters. The inner test for NUL ends the count inside a sequence that was
// cut short.
int32_t utf8len(const char* text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  int32_t n = 0;
  while (p[n] != 0) {
    const uint8_t lead = p[n];
    const int step = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 1;
    for (int i = 0; i < step && p[n] != 0; ++i) ++n;
  }
  return n;
}

// The caller frees the copy; null comes back for null text or when memory runs out.
char* utf8dup(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* out = static_cast<char*>(std::malloc(n));
  if (out != nullptr) std::memcpy(out, text, n);
  return out;
}

}  // extern "C"
