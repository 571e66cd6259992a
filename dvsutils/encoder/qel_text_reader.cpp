#include "encoder/qel_text_reader.h"

#include <ctype.h>
#include <string.h>

#include "util/qel_memory.h"

namespace {

constexpr char kQuote = '\'';
constexpr char kBackslash = '\\';
constexpr size_t kLineStart = 20;

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Number of characters of text that may be read: up to max or its zero byte.
size_t boundedLength(const char* text, int32_t max) {
  return max <= 0 ? 0 : strnlen(text, static_cast<size_t>(max));
}

// Offset of the closing quote in text[0, n), or -1. A quote right after a
// backslash does not close unless the first backslash still ahead stands two
// characters before it (an escaped backslash).
ssize_t findClosingQuote(const char* text, size_t n) {
  size_t from = 0;
  while (from < n) {
    const void* hit = memchr(text + from, kQuote, n - from);
    if (hit == nullptr) return -1;
    size_t q = static_cast<size_t>(static_cast<const char*>(hit) - text);
    if (q == from || text[q - 1] != kBackslash) return static_cast<ssize_t>(q);
    const void* bs = memchr(text + from, kBackslash, q - from);
    if (static_cast<const char*>(bs) - text == static_cast<ptrdiff_t>(q) - 2) {
      return static_cast<ssize_t>(q);
    }
    from = q + 1;
  }
  return -1;
}

// A growable zero-ended byte buffer; allocation failures end the process.
class Buffer {
 public:
  explicit Buffer(size_t room) : room_(room), data_(static_cast<char*>(qel::mallocOrDie(room))) {}
  ~Buffer() { qel_free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  void add(char c) {
    if (used_ + 1 >= room_) {
      room_ *= 2;
      data_ = static_cast<char*>(qel::reallocOrDie(data_, room_));
    }
    data_[used_++] = c;
    data_[used_] = 0;
  }
  const char* text() const { return data_; }
  size_t size() const { return used_; }

 private:
  size_t room_;
  size_t used_ = 0;
  char* data_;
};

void appendText(qel_varstring** string, const char* text, size_t n) {
  if (string == nullptr || n == 0) return;
  Buffer b(n + 1);
  for (size_t i = 0; i < n; ++i) b.add(text[i]);
  *string = qel_addString2VarString(nullptr, *string, b.text());
}

bool exhausted(const InputStream* s) { return s->input == nullptr || s->input >= s->eof; }

int signedChar(char c) { return static_cast<signed char>(c); }

// Mode handling after ch was taken from s (s->input is already past it).
int afterChar(InputStream* s, char ch, int mode, qel_varstring** string) {
  switch (mode) {
    case QEL_READ_LINE_COMMENT: {
      unsigned char u = static_cast<unsigned char>(ch);
      if (!(iscntrl(u) && ch != '\t')) {
        const void* nl = memchr(s->input, '\n', static_cast<size_t>(s->eof - s->input));
        if (nl == nullptr) {
          s->input = s->eof;
          return -1;
        }
        s->input = static_cast<char*>(const_cast<void*>(nl)) + 1;
      }
      if (exhausted(s)) return -1;
      return signedChar(*s->input++);
    }
    case QEL_READ_BLOCK_COMMENT: {
      for (char* p = s->input - 1; p + 1 < s->eof; ++p) {
        if (p[0] == '*' && p[1] == '/') {
          s->input = p + 2;
          if (exhausted(s)) return -1;
          return signedChar(*s->input++);
        }
      }
      s->input = s->eof;
      return -1;
    }
    case QEL_READ_QUOTED: {
      char* from = s->input - 1;
      ssize_t q = findClosingQuote(from, static_cast<size_t>(s->eof - from));
      if (q < 0) {
        s->input = s->eof;
        return -1;
      }
      appendText(string, from, static_cast<size_t>(q));
      s->input = from + q + 1;
      return kQuote;
    }
    default:
      return signedChar(ch);
  }
}

}  // namespace

ssize_t qel_getline(char** line, size_t* size, FILE* stream) {
  Buffer b(kLineStart);
  int c;
  while ((c = fgetc(stream)) != EOF) {
    b.add(static_cast<char>(c));
    if (c == '\n') break;
  }
  qel_free(*line);
  size_t n = b.size();
  *line = static_cast<char*>(qel::mallocOrDie(n + 1));
  memcpy(*line, b.text(), n + 1);
  *size = n;
  if (n == 0) return -1;
  return static_cast<ssize_t>(b.text()[n - 1] == '\n' ? n - 1 : n);
}

int32_t qel_extract_string(const char* text, int32_t max, qel_varstring** string) {
  if (text == nullptr) return -1;
  // The text ends at max or at its NUL, found as the scan goes: the cost is
  // that of the quoted text, not of everything after it.
  const size_t limit = max <= 0 ? 0 : static_cast<size_t>(max);
  auto at = [&](size_t k) { return k < limit ? text[k] : '\0'; };
  Buffer b(kLineStart);
  size_t i = 0;
  while (at(i) != '\0') {
    char c = text[i];
    if (c == kQuote) {
      if (string != nullptr && b.size() > 0) {
        *string = qel_addString2VarString(nullptr, *string, b.text());
      }
      return static_cast<int32_t>(i);
    }
    if (c != kBackslash) {
      b.add(c);
      ++i;
    } else if (isOctal(at(i + 1)) && isOctal(at(i + 2)) && isOctal(at(i + 3))) {
      int v = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
      b.add(static_cast<char>(v));
      i += 4;
    } else if (at(i + 1) == kQuote || at(i + 1) == kBackslash) {
      b.add(text[i + 1]);
      i += 2;
    } else {
      ++i;  // a lone backslash is dropped
    }
  }
  return -1;
}

int32_t qel_get_next_string(const char* text, int32_t max) {
  if (text == nullptr) return -1;
  return static_cast<int32_t>(findClosingQuote(text, boundedLength(text, max)));
}

char* qel_strip_quot(char* text) {
  if (text == nullptr || text[0] != kQuote) return text;
  size_t n = strlen(text);
  size_t inner = n >= 2 ? n - 2 : 0;
  auto* out = static_cast<char*>(qel::mallocOrDie(inner + 1));
  memcpy(out, text + 1, inner);
  out[inner] = 0;
  qel_free(text);
  return out;
}

int qel_readChar(InputStream* stream, int mode, qel_varstring** string) {
  for (;;) {
    InputStream* s = stream;
    bool nested = false;
    if (stream->extIs != nullptr) {
      if (exhausted(stream->extIs)) {
        qel_deleteStream(stream->extIs);
        stream->extIs = nullptr;
      } else {
        s = stream->extIs;
        nested = true;
      }
    }
    if (exhausted(s)) return -1;
    char ch = *s->input++;
    int result = afterChar(s, ch, mode, string);
    // A zero or 0xFF byte ends an included text: go on in the outer stream.
    if (nested && (ch == 0 || static_cast<unsigned char>(ch) == 0xFF)) {
      qel_deleteStream(stream->extIs);
      stream->extIs = nullptr;
      continue;
    }
    return result;
  }
}
