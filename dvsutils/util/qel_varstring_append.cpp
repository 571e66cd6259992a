// Appending to and inserting into variable strings.
//
// Each operation sizes the string by its own growth rule and passes it through
// qel_changeVarString, which also unshares it. A text that lies inside the
// string itself is copied first, since growing may move the string.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "util/qel_memory.h"
#include "util/qel_varstring.h"
#include "util/qel_varstring_internal.h"

namespace {

using qel::vs::capacityOrDie;
using qel::vs::textLen;

bool insideString(const qel_varstring* s, const char* text) {
  return text >= s->value && text < s->value + s->len;
}

// Writes k bytes of text at offset pos of s (text length l), moving the tail.
// The capacity must already hold l + k + 1 bytes.
void spliceIn(qel_varstring* s, uint32_t l, uint32_t pos, const char* text, uint32_t k) {
  memmove(s->value + pos + k, s->value + pos, l - pos + 1);
  memcpy(s->value + pos, text, k);
}

// Appends k bytes; the capacity is kept when l + k + 1 fits (within, or
// strictly below when `strict`), else grown to l + k + 11.
qel_varstring* appendText(qel_mempool* pool, qel_varstring* s, const char* text, uint32_t k, bool strict) {
  std::string copy;
  if (insideString(s, text)) {
    copy.assign(text, k);
    text = copy.data();
  }
  uint32_t l = textLen(s);
  uint64_t need = uint64_t{l} + k + 1;
  bool fits = strict ? need < s->len : need <= s->len;
  s = qel_changeVarString(pool, s, fits ? s->len : capacityOrDie(need + 10));
  spliceIn(s, l, l, text, k);
  return s;
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

extern "C" {

qel_varstring* qel_addString2VarString(qel_mempool* pool, qel_varstring* s, const char* text) {
  if (s == nullptr) s = qel_createVarStringFromPool(pool, 0);
  if (text == nullptr || *text == '\0') return s;
  return appendText(pool, s, text, capacityOrDie(strlen(text)), false);
}

qel_varstring* qel_addStringN2VarString(qel_mempool* pool, qel_varstring* s, const char* text, uint32_t n) {
  if (s == nullptr || text == nullptr) return s;
  return appendText(pool, s, text, static_cast<uint32_t>(strnlen(text, n)), true);
}

qel_varstring* qel_addChar2VarString(qel_mempool* pool, qel_varstring* s, char c) {
  if (s == nullptr) s = qel_createVarString(4);
  uint32_t l = textLen(s);
  if (!(uint64_t{l} + 1 < s->len)) s = qel_changeVarString(pool, s, capacityOrDie(uint64_t{l} + 11));
  else s = qel_changeVarString(pool, s, s->len);
  s->value[l] = c;
  s->value[l + 1] = '\0';
  return s;
}

qel_varstring* qel_addInt2VarString(qel_mempool* pool, qel_varstring* s, int32_t value, int base) {
  if (s == nullptr) s = qel_createVarStringFromPool(pool, 20);
  char buf[16];
  snprintf(buf, sizeof buf, base == 16 ? "%x" : "%u", static_cast<unsigned>(value));
  return qel_addString2VarString(pool, s, buf);
}

qel_varstring* qel_addLong2VarString(qel_mempool* pool, qel_varstring* s, int64_t value, int base) {
  if (s == nullptr) s = qel_createVarStringFromPool(pool, 20);
  char buf[32];
  snprintf(buf, sizeof buf, base == 16 ? "%llx" : "%llu",
           static_cast<unsigned long long>(static_cast<uint64_t>(value)));
  return qel_addString2VarString(pool, s, buf);
}

qel_varstring* qel_addDate2VarString(qel_mempool* pool, qel_varstring* s, time_t t) {
  struct tm tm;
  if (s == nullptr || localtime_r(&t, &tm) == nullptr) return s;
  char buf[48];
  int k = snprintf(buf, sizeof buf, "%d %s %04d", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900);
  uint32_t l = textLen(s);
  uint64_t d = uint64_t{l} + (tm.tm_mday >= 10 ? 2 : 1) + 11;
  s = qel_changeVarString(pool, s, d + 1 < s->len ? s->len : capacityOrDie(d + 11));
  spliceIn(s, l, l, buf, static_cast<uint32_t>(k));
  return s;
}

qel_varstring* qel_addTime2VarString(qel_mempool* pool, qel_varstring* s, time_t t) {
  struct tm tm;
  if (s == nullptr || localtime_r(&t, &tm) == nullptr) return s;
  char buf[16];
  int k = snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  uint32_t l = textLen(s);
  s = qel_changeVarString(pool, s, uint64_t{l} + 9 < s->len ? s->len : capacityOrDie(uint64_t{l} + 19));
  spliceIn(s, l, l, buf, static_cast<uint32_t>(k));
  return s;
}

qel_varstring* qel_addDateNum2VarString(qel_mempool* pool, qel_varstring* s, time_t t) {
  struct tm tm;
  if (s == nullptr || gmtime_r(&t, &tm) == nullptr) return s;
  s = qel_changeVarString(pool, s, s->len < 10 ? 10 : s->len);
  snprintf(s->value, s->len, "%4d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return s;
}

qel_varstring* qel_insertInVarString(qel_mempool* pool, qel_varstring* s, const char* text, uint32_t position) {
  if (s == nullptr || text == nullptr || *text == '\0') return s;
  uint32_t l = textLen(s);
  if (position > l) return s;
  std::string copy;
  if (insideString(s, text)) {
    copy = text;
    text = copy.c_str();
  }
  uint32_t k = capacityOrDie(strlen(text));
  uint64_t need = uint64_t{l} + k + 1;
  s = qel_changeVarString(pool, s, need < s->len ? s->len : capacityOrDie(need + 10));
  spliceIn(s, l, position, text, k);
  return s;
}

}  // extern "C"
