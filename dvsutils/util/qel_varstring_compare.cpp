// Searching and comparing variable strings.
#include <string.h>

#include "util/qel_varstring.h"
#include "util/qel_varstring_internal.h"

using qel::vs::isString;
using qel::vs::textLen;

extern "C" {

int32_t qel_VarStringIndexOf(const qel_varstring* s, const char* text, uint32_t start) {
  if (!isString(s) || text == nullptr || *text == '\0') return -1;
  if (start > textLen(s)) return -1;
  const char* hit = strstr(s->value + start, text);
  return hit != nullptr ? static_cast<int32_t>(hit - s->value) : -1;
}

int32_t qel_VarStringLastIndexOf(const qel_varstring* s, const char* text, uint32_t start) {
  if (!isString(s) || text == nullptr || *text == '\0') return -1;
  if (start != 0 && start >= textLen(s)) return -1;
  int32_t last = -1;
  for (const char* hit = strstr(s->value + start, text); hit != nullptr; hit = strstr(hit + 1, text)) {
    last = static_cast<int32_t>(hit - s->value);
  }
  return last;
}

int qel_cmpVarString(const qel_varstring* s, const char* text) {
  if (s == nullptr) return text == nullptr ? 0 : -1;
  if (text == nullptr) return 1;
  if (!isString(s)) return -1;
  return strcmp(s->value, text);
}

int qel_cmpVarVarString(const qel_varstring* s, const qel_varstring* s2) {
  if (s == nullptr) return s2 == nullptr ? 0 : -1;
  if (s2 == nullptr) return 1;
  if (!isString(s)) return -1;
  if (!isString(s2)) return 1;
  if (s == s2) return 0;
  return strcmp(s->value, s2->value);
}

int qel_cmpnVarString(const qel_varstring* s, const char* text, uint32_t count) {
  if (s == nullptr) return text == nullptr ? 0 : -1;
  if (text == nullptr) return 1;
  if (!isString(s)) return -1;
  return strncmp(s->value, text, count);
}

int qel_cmpnVarVarString(const qel_varstring* s, const qel_varstring* s2, uint32_t count) {
  if (s == nullptr) return s2 == nullptr ? 0 : -1;
  if (s2 == nullptr) return 1;
  if (!isString(s)) return -1;
  if (!isString(s2)) return 1;
  if (s == s2) return 0;
  return strncmp(s->value, s2->value, count);
}

int qel_cmpVarStringContains(qel_varstring* s, const char* text) {
  if (!isString(s)) return 0;
  if (text == nullptr) return -1;
  char* hit = strstr(s->value, text);
  if (hit == nullptr) return 0;
  // The text becomes what follows the first two characters of the match;
  // with fewer left, what remains (possibly nothing).
  size_t rest = strlen(hit);
  size_t skip = rest < 2 ? rest : 2;
  memmove(s->value, hit + skip, rest - skip + 1);
  return -1;
}

}  // extern "C"
