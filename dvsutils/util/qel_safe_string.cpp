#include "util/qel_safe_string.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "util/qel_memory.h"

namespace {
// The order of a and b when either is null; 2 when both are texts.
int nullOrder(const char* a, const char* b) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  return b == nullptr ? 1 : 2;
}
}  // namespace

size_t qel_strlen(const char* text) { return text == nullptr ? 0 : strlen(text); }

int qel_strcmp(const char* a, const char* b) {
  int o = nullOrder(a, b);
  return o != 2 ? o : strcmp(a, b);
}

int qel_strcasecmp(const char* a, const char* b) {
  int o = nullOrder(a, b);
  return o != 2 ? o : strcasecmp(a, b);
}

int qel_strncasecmp(const char* a, const char* b, size_t n) {
  int o = nullOrder(a, b);
  return o != 2 ? o : strncasecmp(a, b, n);
}

int qel_str2casecmp(const char* a, const char* b) {
  int o = nullOrder(a, b);
  return o != 2 ? o : strncasecmp(a, b, strlen(b));
}

char* _erase_blanks(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text);
  while (n > 0) {
    unsigned char c = static_cast<unsigned char>(text[n - 1]);
    if (!isspace(c) && !iscntrl(c)) break;
    --n;
  }
  auto* out = static_cast<char*>(qel::mallocOrDie(n + 1));
  memcpy(out, text, n);
  out[n] = 0;
  return out;
}
