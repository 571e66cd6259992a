/*
 * Builds argument vectors from a text, either by splitting at a separator or by gathering quoted
 * parts, and then counts, steps through or lists their entries. Both builders hand back a heap
 * block and its byte length, and the readers take that pair. Listing is built on stepping, while
 * counting scans the bytes by itself.
 */
#include "util/qel_argz.h"

#include <stdint.h>
#include <string.h>

#include "util/qel_memory.h"

int qel_argz_create_sep(const char* text, int sep, char** argz, size_t* len) {
  if (text == nullptr) {
    *argz = nullptr;
    *len = 0;
    return 0;
  }
  // The copy's own ending zero lies at v[n], outside *len, and ends the last entry. Splitting
  // "a:b" at ':' gives length 3, with that zero at index 3.
  char* v = qel::strdupOrDie(text);
  size_t n = strlen(v);
  for (size_t i = 0; i < n; ++i) {
    if (v[i] == static_cast<char>(sep)) v[i] = 0;
  }
  *argz = v;
  *len = n;
  return 0;
}

size_t qel_argz_gather_strings(const char* text, char** argz, size_t* len) {
  if (text == nullptr) {
    *argz = nullptr;
    *len = 0;
    return 0;
  }
  size_t n = strlen(text);
  // Room for every character plus the final zero byte.
  auto* v = static_cast<char*>(qel::mallocOrDie(n + 1));
  size_t out = 0;
  bool quoted = false;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\'') {
      // The text 'ab''cd' becomes ab, zero, cd, zero, so the length is 6. An opening quote writes
      // nothing.
      if (quoted) v[out++] = 0;
      quoted = !quoted;
    } else {
      v[out++] = text[i];
    }
  }
  // An empty text still yields one zero byte, so the block is never resized to 0 bytes. Testing
  // out first keeps v[out - 1] inside the block.
  if (out == 0 || v[out - 1] != 0) v[out++] = 0;
  *argz = static_cast<char*>(qel::reallocOrDie(v, out));
  *len = out;
  return out;
}

size_t qel_argz_count(const char* argz, size_t len) {
  if (argz == nullptr || len == 0) return 0;
  size_t count = 0;
  for (size_t i = 0; i < len; ++i) {
    if (argz[i] == 0) ++count;
  }
  // An entry ended only past the length counts too.
  if (argz[len - 1] != 0) ++count;
  return count;
}

char* qel_argz_next(const char* argz, size_t len, const char* entry) {
  if (argz == nullptr || len == 0) return nullptr;
  const char* end = argz + len;
  if (entry == nullptr) return const_cast<char*>(argz);
  auto at = reinterpret_cast<uintptr_t>(entry);
  if (at < reinterpret_cast<uintptr_t>(argz) || at >= reinterpret_cast<uintptr_t>(end)) return nullptr;
  const void* zero = memchr(entry, 0, static_cast<size_t>(end - entry));
  // No zero within the length means entry is the last one, ended just past it.
  if (zero == nullptr) return nullptr;
  const char* next = static_cast<const char*>(zero) + 1;
  return next < end ? const_cast<char*>(next) : nullptr;
}

void qel_argz_extract(const char* argz, size_t len, char** argv) {
  size_t i = 0;
  for (char* e = qel_argz_next(argz, len, nullptr); e != nullptr; e = qel_argz_next(argz, len, e)) {
    argv[i++] = e;
  }
}
