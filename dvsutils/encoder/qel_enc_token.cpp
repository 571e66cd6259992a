// The command encoder's tokenizer: words, quoted texts, superstrings up to
// ";", "#" line comments and block comments, and pending tokens.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/qel_catalog.h"
#include "encoder/qel_encoder.h"
#include "util/qel_memory.h"
#include "encoder/qel_text_reader.h"

namespace {

constexpr int kEnd = -1;
constexpr uint32_t kShrinkAbove = 300;
constexpr uint32_t kShrinkTo = 40;
constexpr size_t kKeepScratch = 4096;
// A gap between two places short enough to look at byte by byte.
constexpr uint32_t kShortGap = 16;

// The next byte (0 to 255), or kEnd at the end of the input. A 0xFF byte
// reads as the end, as the stream reader gives it. Without an included text
// the byte comes straight from the buffer; otherwise through the reader.
inline int next(InputStream* is) {
  if (is->extIs == nullptr) {
    if (is->input == nullptr || is->input >= is->eof) return kEnd;
    auto u = static_cast<unsigned char>(*is->input++);
    return u == 0xFF ? kEnd : u;
  }
  int c = qel_readChar(is, QEL_READ_CHAR, nullptr);
  if (c == -1) return kEnd;
  return c < 0 ? c + 256 : c;
}

// White space: the six that every locale counts as such, no other ASCII
// character, and what isspace says of the other bytes.
inline bool space(int c) {
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  if (c > 0x20 && c < 0x7F) return false;
  return c >= 0 && isspace(c);
}
// Whether byte c continues a word: printable ASCII is never white space in
// any locale and the six white-space bytes are in every one, so only other
// bytes ask isspace.
inline bool wordByte(unsigned char c) {
  if (c > 0x20 && c < 0x7F) return true;
  if (c == ' ' || (c >= '\t' && c <= '\r')) return false;
  return c != 0 && c != 0xFF && !isspace(c);
}
bool control(int c) { return c >= 0 && iscntrl(c); }

// Skips to just after the next "*/"; false at the end of the input.
bool skipBlockComment(InputStream* is) {
  int prev = 0;
  for (int c; (c = next(is)) != kEnd; prev = c) {
    if (prev == '*' && c == '/') return true;
  }
  return false;
}

// Appends a quoted text after its opening quote, up to and with the closing
// quote that no backslash precedes; false when the input ended first (a zero
// byte ends it too, and is consumed).
bool readQuoted(InputStream* is, std::string& out) {
  if (is->extIs == nullptr && is->input != nullptr) {
    // The buffer alone: take the text in one piece.
    const char* from = is->input;
    const char* end = is->eof;
    int prev = 0;
    for (const char* p = from; p < end; ++p) {
      auto c = static_cast<unsigned char>(*p);
      if (c == 0 || c == 0xFF) {
        out.append(from, p);
        is->input = const_cast<char*>(p + 1);
        return false;
      }
      if (c == '\'' && prev != '\\') {
        out.append(from, p + 1);
        is->input = const_cast<char*>(p + 1);
        return true;
      }
      prev = c;
    }
    if (from < end) {
      out.append(from, end);
      is->input = const_cast<char*>(end);
    }
    return false;
  }
  int prev = 0;
  for (int c; (c = next(is)) != kEnd; prev = c) {
    if (c == 0) return false;
    out.push_back(static_cast<char>(c));
    if (c == '\'' && prev != '\\') return true;
  }
  return false;
}

// Appends the rest of a word after its first character, up to white space, a
// zero byte or the end; the character that ends it is consumed.
void readWord(InputStream* is, std::string& out) {
  if (is->extIs == nullptr && is->input != nullptr) {
    const char* from = is->input;
    const char* p = from;
    const char* end = is->eof;
    while (p < end && wordByte(static_cast<unsigned char>(*p))) ++p;
    out.append(from, p);
    is->input = const_cast<char*>(p < end ? p + 1 : end);
    return;
  }
  for (int c; (c = next(is)) != kEnd && c != 0 && !space(c);) out.push_back(static_cast<char>(c));
}

void readSuperstring(InputStream* is, int c, std::string& out) {
  bool first = true;
  while (c != kEnd && c != 0) {
    if (c == '\'') {
      out.push_back('\'');
      if (!readQuoted(is, out)) return;
    } else if (c == ';' && !first) {
      return;
    } else if (c == '/' && !first) {
      int d = next(is);
      if (d == '*') {
        if (!skipBlockComment(is)) return;
      } else {
        out.push_back('/');
        c = d;
        continue;
      }
    } else {
      out.push_back(control(c) ? ' ' : static_cast<char>(c));
    }
    first = false;
    c = next(is);
  }
}

// Stores the n bytes at text as the token, trimming a buffer that grew
// large.
void store(InstructionHandle* ih, const char* text, size_t n) {
  qel_varstring* t = ih->token;
  uint32_t need = static_cast<uint32_t>(n) + 1;
  if (need > t->len) t = qel_changeVarString(nullptr, t, need + need / 2);
  memcpy(t->value, text, n);
  t->value[n] = '\0';
  if (t->len > kShrinkAbove) {
    uint32_t cap = need > kShrinkTo ? need : kShrinkTo;
    t = qel_changeVarString(nullptr, t, (cap + 3) & ~3u);
  }
  ih->token = t;
  ih->token_len = static_cast<uint32_t>(n);
}

// store for a token of the buffer with 16 bytes readable from text on: a
// short one is moved in one piece.
inline void storeFromBuffer(InstructionHandle* ih, const char* text, size_t n, const char* eof) {
  qel_varstring* t = ih->token;
  if (n < 16 && t->len > 16 && t->len <= kShrinkAbove && eof - text >= 16) {
    memcpy(t->value, text, 16);
    t->value[n] = '\0';
    ih->token_len = static_cast<uint32_t>(n);
    return;
  }
  store(ih, text, n);
}

#if defined(__SSE2__)
constexpr ptrdiff_t kLanes = 16;
// Bits of the 16 bytes at p that are a quote, a zero or 0xFF (those that end
// or may end a quoted text); *pNewLines gets those that are a new-line.
inline unsigned quoteStops(const char* p, unsigned* pNewLines) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('\''));
  const __m128i zero = _mm_cmpeq_epi8(v, _mm_setzero_si128());
  const __m128i ff = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xFF)));
  const __m128i hit = _mm_or_si128(_mm_or_si128(quote, zero), ff);
  *pNewLines = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
// Bits of the 16 bytes at p that are not printable ASCII (0x21 to 0x7E), the
// only bytes that wordByte has to look at one by one: moved so that the
// printable ones lie at the bottom of the signed range.
inline unsigned notPrintable(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 0x21)));
  const __m128i out = _mm_cmpgt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + 0x7E - 0x21 - 0x100)));
  return static_cast<unsigned>(_mm_movemask_epi8(out));
}
#endif

// The end of the token read from the buffer alone: a quoted text after its
// opening quote (as readQuoted takes it) or the rest of a word (as readWord
// does); the input moves on as they move it. Runs of bytes that cannot end
// the token are passed 16 at a time. *pfNewLine tells whether the quoted
// text holds a new-line.
const char* quotedEnd(InputStream* is, bool* pfNewLine) {
  const char* p = is->input;
  const char* end = is->eof;
  int prev = 0;
  bool fNewLine = false;
#if defined(__SSE2__)
  while (end - p >= kLanes) {
    unsigned newLines;
    const unsigned stops = quoteStops(p, &newLines);
    if (stops == 0) {
      fNewLine |= newLines != 0;
      prev = static_cast<unsigned char>(p[kLanes - 1]);
      p += kLanes;
      continue;
    }
    const int first = __builtin_ctz(stops);
    fNewLine |= (newLines & ((1u << first) - 1)) != 0;
    if (first > 0) prev = static_cast<unsigned char>(p[first - 1]);
    p += first;
    break;
  }
#endif
  *pfNewLine = fNewLine;
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '\n') *pfNewLine = true;
    if (c == 0 || c == 0xFF) {
      is->input = const_cast<char*>(p + 1);
      return p;
    }
    if (c == '\'' && prev != '\\') {
      is->input = const_cast<char*>(p + 1);
      return p + 1;
    }
    prev = c;
  }
  if (is->input < end) is->input = const_cast<char*>(end);
  return end;
}
const char* wordEnd(InputStream* is) {
  const char* p = is->input;
  const char* end = is->eof;
#if defined(__SSE2__)
  while (end - p >= kLanes) {
    const unsigned other = notPrintable(p);
    if (other != 0) {
      p += __builtin_ctz(other);
      break;
    }
    p += kLanes;
  }
#endif
  while (p < end && wordByte(static_cast<unsigned char>(*p))) ++p;
  is->input = const_cast<char*>(p < end ? p + 1 : end);
  return p;
}

// The thread's buffer for a token gathered byte by byte, reused from call to
// call; one grown by a long token is let go when the call ends.
struct Scratch {
  std::string& text;
  Scratch() : text(buffer()) { text.clear(); }
  ~Scratch() {
    if (text.capacity() > kKeepScratch) std::string().swap(text);
  }
  static std::string& buffer() {
    static thread_local std::string s;
    return s;
  }
};

}  // namespace

namespace qel {
void notePlace(InstructionHandle* ih, InputStream* is) {
  if (ih->where.pinned != 0) return;
  // The character came from the included text while one is still attached.
  InputStream* src = is->extIs != nullptr ? is->extIs : is;
  qel_enc_where& w = ih->where;
  auto& c = w.scan[src == is ? 0 : 1];
  uint32_t at = static_cast<uint32_t>(src->input - src->start) - 1;
  if (c.stream != src || c.start != src->start || c.offset > at) {
    c.stream = src;
    c.start = src->start;
    c.offset = 0;
    c.line = 1;
    c.column = 1;
  }
  // Count the lines between the last place and this one; the column follows
  // from the last new-line among them.
  const char* p = src->start + c.offset;
  const char* end = src->start + at;
  const char* lastLine = nullptr;
  while (p < end) {
    const void* nl = memchr(p, '\n', static_cast<size_t>(end - p));
    if (nl == nullptr) break;
    lastLine = static_cast<const char*>(nl);
    ++c.line;
    p = lastLine + 1;
  }
  if (lastLine != nullptr) c.column = static_cast<uint32_t>(end - lastLine);
  else c.column += at - c.offset;
  c.offset = at;
  w.token = qel_enc_place{c.line, c.column, src == is ? 0u : w.nested_file};
}
}  // namespace qel

namespace {
// Moves the line count of the text past a token of the buffer that holds no
// new-line (a word never does), so the next place counts from its end.
void passToken(InstructionHandle* ih, InputStream* is, const char* begin, const char* end, bool fNewLine) {
  if (ih->where.pinned != 0 || is->extIs != nullptr || fNewLine) return;
  auto& c = ih->where.scan[0];
  if (c.stream != is || c.start != is->start || c.start + c.offset != begin) return;
  c.offset += static_cast<uint32_t>(end - begin);
  c.column += static_cast<uint32_t>(end - begin);
}

// Moves the buffer's count from its last place to the byte at, a few bytes
// on, and makes that the token's place.
inline void countTo(qel_enc_where& w, uint32_t at) {
  auto& c = w.scan[0];
  uint32_t line = c.line;
  uint32_t column = c.column + (at - c.offset);
  const char* const end = c.start + at;
  for (const char* p = c.start + c.offset; p < end; ++p) {
    if (*p != '\n') continue;
    ++line;
    column = static_cast<uint32_t>(end - p);
  }
  c.line = line;
  c.column = column;
  c.offset = at;
  w.token = qel_enc_place{line, column, 0u};
}

// notePlace for a token of the text itself a few bytes after the last place
// (after a token that passToken moved it past, mostly one byte of white
// space), counted here; any other place by notePlace.
inline void notePlaceNear(InstructionHandle* ih, InputStream* is) {
  qel_enc_where& w = ih->where;
  auto& c = w.scan[0];
  if (w.pinned == 0 && is->extIs == nullptr && c.stream == is && c.start == is->start) {
    const uint32_t at = static_cast<uint32_t>(is->input - is->start) - 1;
    if (c.offset <= at && at - c.offset <= kShortGap) {
      countTo(w, at);
      return;
    }
  }
  qel::notePlace(ih, is);
}
// notePlaceNear for a token of the buffer itself (no included text
// attached), places not pinned, that begins at is->input - 1: its place, the
// count left at its first byte.
inline void placeAt(InstructionHandle* ih, InputStream* is) {
  qel_enc_where& w = ih->where;
  auto& c = w.scan[0];
  const char* const begin = is->input - 1;
  const uint32_t at = static_cast<uint32_t>(begin - is->start);
  if (c.stream == is && c.start == is->start && c.offset <= at && at - c.offset <= kShortGap) {
    countTo(w, at);
  } else {
    qel::notePlace(ih, is);  // leaves the count at the token
  }
}

// The end of such a token (pinned or not), read as quotedEnd and wordEnd read
// it, with notePlaceNear and passToken in one: the place of its first byte,
// and the count moved past its bytes.
inline const char* placePlain(InstructionHandle* ih, InputStream* is) {
  qel_enc_where& w = ih->where;
  auto& c = w.scan[0];
  const char* const begin = is->input - 1;
  bool fNewLine = false;
  if (w.pinned != 0) return *begin == '\'' ? quotedEnd(is, &fNewLine) : wordEnd(is);
  placeAt(ih, is);
  const char* e = *begin == '\'' ? quotedEnd(is, &fNewLine) : wordEnd(is);
  if (!fNewLine) {
    c.offset += static_cast<uint32_t>(e - begin);
    c.column += static_cast<uint32_t>(e - begin);
  }
  return e;
}

// The classes of the bytes that begin a token read in one pass: white space
// passed over, and the bytes that begin a word or a quoted text as they
// stand. Every other byte (a comment's '#' or '/', a zero byte, 0xFF,
// control bytes and those outside ASCII, which ask the locale) leaves the
// token to the general reader.
enum : uint8_t { kOther = 0, kBlank = 1, kBegins = 2 };
constexpr auto kByteClass = [] {
  struct Table {
    uint8_t c[256] = {};
  } t;
  for (int c = 0x21; c < 0x7F; ++c) t.c[c] = kBegins;
  t.c[static_cast<unsigned char>('#')] = t.c[static_cast<unsigned char>('/')] = kOther;
  t.c[static_cast<unsigned char>(' ')] = kBlank;
  for (int c = '\t'; c <= '\r'; ++c) t.c[c] = kBlank;
  return t;
}();

// Takes the plain token that begins after white space in the buffer at
// is->input (its first byte one of kBegins) into [*pBegin, *pEnd), its place
// noted; false, with nothing read, for any other byte.
inline bool scanPlainToken(InputStream* is, InstructionHandle* ih, const char** pBegin, const char** pEnd) {
  const char* p = is->input;
  const char* const eof = is->eof;
  while (p < eof && kByteClass.c[static_cast<unsigned char>(*p)] == kBlank) ++p;
  if (p >= eof || kByteClass.c[static_cast<unsigned char>(*p)] != kBegins) return false;
  is->input = const_cast<char*>(p + 1);
  *pBegin = p;
  *pEnd = placePlain(ih, is);
  return true;
}

// Whether the buffer may be read past the current token without the general
// reader: a plain text token of the buffer itself, nothing stacked.
inline bool plainReadOpen(const InputStream* is, const InstructionHandle* ih) {
  const qel_varstring* t = ih->token;
  if (is == nullptr || is->extIs != nullptr || is->input == nullptr || t == nullptr) return false;
  return (t->type & QEL_ANY_REF) == 0 && (t->type & 0xFFFFu) == QEL_VS_STRING && t->ref <= 1 &&
         (ih->varheap == nullptr || ih->varheap->used == 0);
}

// The token that the buffer alone gives after white space, as the general
// reader takes it, when its first byte is one of kBegins; false, with
// nothing read, for any other case. *pToken receives the token (null when
// discarded).
inline bool readPlainToken(InputStream* is, InstructionHandle* ih, int code, int discard, qel_varstring** pToken) {
  if (is == nullptr || is->extIs != nullptr || is->input == nullptr || code == QEL_CODE_SUPERSTRING) return false;
  const char* p;
  const char* end;
  if (!scanPlainToken(is, ih, &p, &end)) return false;
  if (discard != 0) {
    *pToken = nullptr;
    return true;
  }
  storeFromBuffer(ih, p, static_cast<size_t>(end - p), is->eof);
  if (code == 0) ih->token->type = (ih->token->type & ~uint32_t{QEL_VS_KIND_MASK}) | QEL_VS_STRING;
  *pToken = ih->token;
  return true;
}

}  // namespace

namespace qel {
bool PlainPeek::start(const InputStream* is, const InstructionHandle* ih) {
  if (!plainReadOpen(is, ih)) return false;
  look_ = *is;
  return true;
}

bool takePlainToken(InputStream* is, InstructionHandle* ih, const char** pBegin, const char** pEnd) {
  return plainReadOpen(is, ih) && scanPlainToken(is, ih, pBegin, pEnd);
}

qel_varstring* holdToken(InstructionHandle* ih, const char* begin, const char* end) {
  store(ih, begin, static_cast<size_t>(end - begin));
  return ih->token;
}

bool PlainPeek::next(const char** pBegin, const char** pEnd) {
  if (seen_ == kTokens) return false;
  const char* p = look_.input;
  const char* const eof = look_.eof;
  while (p < eof && kByteClass.c[static_cast<unsigned char>(*p)] == kBlank) ++p;
  if (p >= eof || kByteClass.c[static_cast<unsigned char>(*p)] != kBegins) return false;
  look_.input = const_cast<char*>(p + 1);
  Token& t = tokens_[seen_++];
  t.fNewLine = false;
  t.begin = p;
  t.end = *p == '\'' ? quotedEnd(&look_, &t.fNewLine) : wordEnd(&look_);
  t.after = look_.input;
  *pBegin = t.begin;
  *pEnd = t.end;
  return true;
}

void PlainPeek::take(InputStream* is, InstructionHandle* ih) {
  const Token& t = tokens_[taken_++];
  is->input = const_cast<char*>(t.begin + 1);
  qel_enc_where& w = ih->where;
  if (w.pinned == 0) placeAt(ih, is);
  is->input = t.after;
  if (w.pinned == 0 && !t.fNewLine) {
    w.scan[0].offset += static_cast<uint32_t>(t.end - t.begin);
    w.scan[0].column += static_cast<uint32_t>(t.end - t.begin);
  }
}
}  // namespace qel

extern "C" {

qel_varstring* qel_NextToken(InputStream* is, InstructionHandle* ih, int code, int discard) {
  if (ih == nullptr) return nullptr;
  // The common case first: a token of the buffer, no pending tokens.
  if (qel_varstring* t = ih->token;
      t != nullptr && (t->type & QEL_ANY_REF) == 0 && t->ref <= 1 && (ih->varheap == nullptr || ih->varheap->used == 0)) {
    t->value[0] = '\0';
    qel_varstring* token;
    if (readPlainToken(is, ih, code, discard, &token)) return token;
  }
  if (ih->token == nullptr) ih->token = qel_createVarString(4);
  if ((ih->token->type & QEL_ANY_REF) != 0) {
    qel::encPrintAt(ih, stderr, ih->where.token, 0, 0, "GOT A REFERENCE\n");
    return nullptr;
  }
  if (ih->token->ref > 1) {
    qel_varstring* fresh = qel_createVarString(static_cast<int32_t>(ih->token->len));
    qel_deleteVarStringS(ih->token);
    ih->token = fresh;
  }
  ih->token->value[0] = '\0';
  if (ih->varheap != nullptr && ih->varheap->used > 0) {
    Scratch scratch;
    DictEntry& e = ih->varheap->entries[--ih->varheap->used];
    if (discard == 0 && e.string != nullptr) scratch.text = static_cast<const char*>(e.string);
    if (e._free_entry != nullptr && e.string != nullptr) e._free_entry(e.string);
    e = DictEntry{};
    if (discard != 0) return nullptr;
    store(ih, scratch.text.data(), scratch.text.size());
  } else if (is == nullptr) {
    qel::encPrintAt(ih, stderr, ih->where.token, 5, 5103, "input stream missing\n");
    return nullptr;
  } else {
    int lastSpace = 0;  // the last white space skipped in this call
    int c;
    bool fBuffer;  // c came from the buffer itself, at is->input - 1
    for (;;) {
      fBuffer = is->extIs == nullptr;
      c = next(is);
      if (c == kEnd) {
        puts("EOF");
        break;
      }
      if (c == 0) break;
      if (c == '#' && (lastSpace == 0 || lastSpace == '\n')) {
        while ((c = next(is)) != kEnd && c != '\n') {
        }
        if (c == kEnd) break;
        lastSpace = '\n';
        continue;
      }
      if (c == '/') {
        // The place of the "/", kept only when it starts no comment.
        qel_enc_place last = ih->where.token;
        qel::notePlace(ih, is);
        if (next(is) != '*') {
          qel::encPrintAt(ih, stderr, ih->where.token, 5, 5207, "Misplaced '/'\n");
          return nullptr;
        }
        ih->where.token = last;
        if (!skipBlockComment(is)) {
          c = kEnd;
          break;
        }
        lastSpace = 0;
        continue;
      }
      if (space(c)) {
        lastSpace = c;
        continue;
      }
      break;
    }
    // c ends the input or begins the token ("#" after other white space
    // is an ordinary character).
    if (c == kEnd || c == 0) {
      if (discard != 0) return nullptr;
      store(ih, "", 0);
    } else {
      notePlaceNear(ih, is);
      if (fBuffer && code != QEL_CODE_SUPERSTRING) {
        // A word or a quoted text of the buffer: the token is its bytes as
        // they stand.
        const char* begin = is->input - 1;
        bool fNewLine = false;
        const char* end = c == '\'' ? quotedEnd(is, &fNewLine) : wordEnd(is);
        passToken(ih, is, begin, end, fNewLine);
        if (discard != 0) return nullptr;
        store(ih, begin, static_cast<size_t>(end - begin));
      } else {
        Scratch scratch;
        std::string& text = scratch.text;
        if (code == QEL_CODE_SUPERSTRING) {
          readSuperstring(is, c, text);
        } else if (c == '\'') {
          text.push_back('\'');
          readQuoted(is, text);
        } else {
          text.push_back(static_cast<char>(c));
          readWord(is, text);
        }
        if (discard != 0) return nullptr;
        store(ih, text.data(), text.size());
      }
    }
  }
  if (code == 0) ih->token->type = (ih->token->type & ~uint32_t{QEL_VS_KIND_MASK}) | QEL_VS_STRING;
  return ih->token;
}

}  // extern "C"
