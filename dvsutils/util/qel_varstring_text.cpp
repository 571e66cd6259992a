// Editing operations on the text of variable strings: justify, strip, case,
// substitute, remove, and turning a numeric text into a number element.
#include <ctype.h>
#include <string.h>

#include "util/qel_varstring.h"
#include "util/qel_varstring_internal.h"

using qel::vs::isString;
using qel::vs::textLen;
using qel::vs::unshare;

namespace {

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Pred>
void stripLeading(qel_varstring* s, Pred drop) {
  uint32_t l = textLen(s);
  uint32_t i = 0;
  while (i < l && drop(s->value[i])) ++i;
  if (i > 0) memmove(s->value, s->value + i, l - i + 1);
}

template <typename Pred>
void stripTrailing(qel_varstring* s, Pred drop) {
  uint32_t l = textLen(s);
  while (l > 0 && drop(s->value[l - 1])) --l;
  s->value[l] = '\0';
}

// The whole text read as an unsigned number of the given base, when it fits 32 bits.
bool readNumber(const char* text, int base, uint64_t* out) {
  if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != '\0') text += 2;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') {
      d = *p - '0';
    } else if (base == 16 && isxdigit(static_cast<unsigned char>(*p))) {
      d = tolower(static_cast<unsigned char>(*p)) - 'a' + 10;
    } else {
      return false;
    }
    v = v * base + d;
    if (v > UINT32_MAX) return false;
  }
  *out = v;
  return true;
}

}  // namespace

extern "C" {

qel_varstring* qel_VarStringJustify(qel_mempool* pool, qel_varstring* s, uint32_t width, char pad) {
  if (!isString(s)) return s;
  uint32_t l = textLen(s);
  if (l >= width) return s;
  uint32_t fill = width - l;
  if (uint64_t{width} + 1 > s->len) {
    qel_varstring* j = qel::vs::heapCreate(qel::vs::capacityOrDie((uint64_t{width} + 1 + 3) & ~uint64_t{3}));
    memset(j->value, static_cast<unsigned char>(pad), fill);
    memcpy(j->value + fill, s->value, l + 1);
    qel_deleteVarString(pool, s);
    return j;
  }
  s = unshare(pool, s);
  memmove(s->value + fill, s->value, l + 1);
  memset(s->value, static_cast<unsigned char>(pad), fill);
  return s;
}

qel_varstring* qel_VarStringStripLeading(qel_mempool* pool, qel_varstring* s) {
  if (!isString(s)) return s;
  s = unshare(pool, s);
  stripLeading(s, isWhite);
  return s;
}

qel_varstring* qel_VarStringStripTrailing(qel_mempool* pool, qel_varstring* s) {
  if (!isString(s)) return s;
  s = unshare(pool, s);
  stripTrailing(s, isWhite);
  return s;
}

qel_varstring* qel_VarStringStrip(qel_mempool* pool, qel_varstring* s, char c) {
  if (!isString(s)) return s;
  s = unshare(pool, s);
  auto drop = [c](char x) { return x == c || isWhite(x); };
  stripLeading(s, drop);
  stripTrailing(s, drop);
  return s;
}

qel_varstring* qel_VarStringToUpper(qel_mempool* pool, qel_varstring* s) {
  if (!isString(s)) return s;
  s = unshare(pool, s);
  for (char* p = s->value; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return s;
}

qel_varstring* qel_VarStringToLower(qel_mempool* pool, qel_varstring* s) {
  if (!isString(s)) return s;
  s = unshare(pool, s);
  for (char* p = s->value; *p != '\0'; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return s;
}

qel_varstring* qel_VarStringSubstitute(qel_mempool* pool, qel_varstring* s, const char* from, const char* to,
                                       uint32_t start) {
  if (!isString(s) || from == nullptr || *from == '\0') return s;
  if (start != 0 && start > textLen(s)) return s;
  if (to == nullptr) to = "";
  s = unshare(pool, s);
  size_t fromLen = strlen(from);
  size_t toLen = strlen(to);
  size_t pos = start;
  for (;;) {
    const char* hit = strstr(s->value + pos, from);
    if (hit == nullptr) return s;
    size_t at = static_cast<size_t>(hit - s->value);
    size_t l = textLen(s);
    if (at + fromLen == l) {
      s->value[at] = '\0';
      return qel_addString2VarString(pool, s, to);
    }
    memmove(s->value + at, s->value + at + fromLen, l - at - fromLen + 1);
    s = qel_insertInVarString(pool, s, to, static_cast<uint32_t>(at));
    pos = at + toLen;
  }
}

qel_varstring* qel_VarStringRemove(qel_mempool* pool, qel_varstring* s, uint32_t position, uint32_t count) {
  if (!isString(s)) return s;
  s = unshare(pool, s);
  uint32_t l = textLen(s);
  if (position >= l) return s;
  if (count == 0) {
    s->value[position] = '\0';
  } else if (uint64_t{position} + count < l) {
    memmove(s->value + position, s->value + position + count, l - position - count + 1);
  }
  return s;
}

qel_varstring* qel_makeIntVarString(qel_mempool* pool, qel_varstring* s) {
  if (s == nullptr || s->type != QEL_VS_STRING || s->value[0] == '\0') return s;
  uint64_t v;
  if (!readNumber(s->value, 10, &v) && !readNumber(s->value, 16, &v)) return s;
  s = unshare(pool, s);
  s->type = QEL_VS_NUMBER;
  s->u8val = static_cast<int64_t>(v);
  return s;
}

}  // extern "C"
