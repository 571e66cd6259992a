// Word lists and the read position of variable strings.
#include <stdlib.h>
#include <string.h>

#include "util/qel_memory.h"
#include "util/qel_varstring.h"
#include "util/qel_varstring_internal.h"

namespace {

constexpr uint32_t kInitialWords = 16;

void recordWord(qel_tokenlist* list, uint32_t position, uint32_t length) {
  if (list->len == list->max_len) {
    uint32_t room = qel::vs::capacityOrDie(uint64_t{list->max_len} * 2);
    list->poslen = static_cast<qel_intpair*>(qel::reallocOrDie(list->poslen, room * sizeof(qel_intpair)));
    list->max_len = room;
  }
  list->poslen[list->len++] = qel_intpair{position, length};
}

}  // namespace

extern "C" {

void qel_tokenizeVarString(qel_varstring* s, const char* delimiters) {
  if (s == nullptr) return;
  if (delimiters == nullptr) delimiters = "";
  qel_tokenlist* list = s->tokenlist;
  if (list == nullptr) {
    list = static_cast<qel_tokenlist*>(qel::mallocOrDie(sizeof(qel_tokenlist)));
    list->poslen = static_cast<qel_intpair*>(qel::mallocOrDie(kInitialWords * sizeof(qel_intpair)));
    list->max_len = kInitialWords;
    s->tokenlist = list;
  }
  list->len = 0;

  const char* text = s->value;
  uint32_t end = qel::vs::textLen(s);
  uint32_t pos = 0;
  for (;;) {
    while (pos < end && strchr(delimiters, text[pos]) != nullptr) ++pos;
    uint32_t start = pos;
    while (pos < end && strchr(delimiters, text[pos]) == nullptr) ++pos;
    recordWord(list, start, pos - start);
    if (pos >= end) break;
  }
}

int32_t qel_numWordsVarString(qel_varstring* s, const char* delimiters) {
  if (s == nullptr) return 0;
  if (s->tokenlist == nullptr || s->tokenlist->len == 0) qel_tokenizeVarString(s, delimiters);
  return static_cast<int32_t>(s->tokenlist->len);
}

void qel_untokenizeVarString(qel_varstring* s) {
  if (s != nullptr && s->tokenlist != nullptr) s->tokenlist->len = 0;
}

int32_t qel_currentPosVarString(const qel_varstring* s) {
  if (s == nullptr || s->u8val < 0 || s->u8val >= s->len) return -1;
  return static_cast<int32_t>(s->u8val);
}

int32_t qel_incPosVarString(qel_varstring* s) {
  if (s == nullptr || s->u8val < 0 || s->u8val >= s->len || s->u8val >= qel::vs::textLen(s)) return -1;
  return static_cast<unsigned char>(s->value[s->u8val++]);
}

void qel_decPosVarString(qel_varstring* s) {
  if (s != nullptr) --s->u8val;
}

}  // extern "C"
