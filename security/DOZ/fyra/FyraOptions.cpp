// Option lists of the symmetric key objects, and the formatting helper.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FyraObject.h"
#include "FyraSymKeys.h"

namespace {

// Where the object keeps its list; false for types without one.
bool listOf(Fyra_obj obj, Fyra_option*** list, int32_t** count) {
  // An unknown handle gives a null pointer here and type -1 below, which falls to the default
  // case, so the null is never dereferenced.
  void* data = Fyra_data(obj);
  switch (Fyra_getType(obj)) {
    case Fyra_T_AES_KEY: {
      auto* k = static_cast<fyra::AesKeyData*>(data);
      *list = &k->options;
      *count = &k->optionCount;
      return true;
    }
    case Fyra_T_DES_KEY: {
      auto* k = static_cast<fyra::DesKeyData*>(data);
      *list = &k->options;
      *count = &k->optionCount;
      return true;
    }
    default:
      return false;
  }
}

// Ids above this value hold sets of bits that merge by OR; this id and those below it hold one
// plain value.
constexpr int32_t kBitSetIds = 0x40000000;

// Index of the first pair with this id, or -1. forceOption appends only after a miss here, so it
// never adds a second pair for an id.
int32_t find(const Fyra_option* list, int32_t count, int32_t id) {
  for (int32_t i = 0; i < count; ++i)
    if (list[i].id == id) return i;
  return -1;
}

}  // namespace

namespace fyra {

// Takes the data address and type instead of a handle, and ignores types without a list. The
// pointer is nulled, so a repeated call frees nothing twice.
void freeOptionList(void* data, int32_t type) {
  Fyra_option** list = nullptr;
  if (type == Fyra_T_AES_KEY) list = &static_cast<AesKeyData*>(data)->options;
  if (type == Fyra_T_DES_KEY) list = &static_cast<DesKeyData*>(data)->options;
  if (list != nullptr) {
    std::free(*list);
    *list = nullptr;
  }
}

}  // namespace fyra

extern "C" {

int32_t Fyra_getOption(Fyra_obj obj, int32_t id, int32_t value) {
  if (Fyra_data(obj) == nullptr) return Fyra_ERR_BAD_DATA;
  Fyra_option** list;
  int32_t* count;
  if (!listOf(obj, &list, &count)) return Fyra_ERR_WRONG_TYPE;
  int32_t i = find(*list, *count, id);
  if (i < 0) return Fyra_ERR_NOT_FOUND;
  int32_t stored = (*list)[i].value;
  // With 5 stored under a plain id, value -1 answers 5, value 5 answers 1 and value 6 answers 0. A
  // bit set is returned whole whatever value is.
  if (id > kBitSetIds || value == -1) return stored;
  return value == stored ? 1 : 0;
}

int32_t forceOption(Fyra_obj obj, int32_t id, int32_t value, int32_t replace) {
  if (Fyra_data(obj) == nullptr) return Fyra_ERR_BAD_DATA;
  Fyra_option** list;
  int32_t* count;
  if (!listOf(obj, &list, &count)) return Fyra_ERR_WRONG_TYPE;
  int32_t i = find(*list, *count, id);
  if (i >= 0) {
    Fyra_option& o = (*list)[i];
    // A bit set holding 3 that is given 4 becomes 7, or 4 when replace is set.
    if (replace != 0 || id <= kBitSetIds)
      o.value = value;
    else
      o.value |= value;
    return o.value;
  }
  // The result goes to a separate pointer so that a failed realloc leaves the object with its old
  // list and count. A null list makes this a plain allocation for the first pair.
  auto* grown = static_cast<Fyra_option*>(
      std::realloc(*list, (static_cast<size_t>(*count) + 1) * sizeof(Fyra_option)));
  if (grown == nullptr) return Fyra_ERR_NO_MEMORY;
  grown[*count] = Fyra_option{id, value};
  *list = grown;
  ++*count;
  return 0;
}

int32_t Fyra_setOption(Fyra_obj obj, int32_t id, int32_t value) {
  return forceOption(obj, id, value, 0);
}

int32_t Fyra_unsetOption(Fyra_obj obj, int32_t id, int32_t value) {
  int32_t r = Fyra_getOption(obj, id, value);
  if (r < 0) return r;
  // Clears the given bits and keeps the pair, even at zero: 7 without 4 is stored as 3. Replace
  // must be 1, since an OR could not clear a bit.
  if (id > kBitSetIds) return forceOption(obj, id, r & ~value, 1);
  if (r == 0) return 0;
  Fyra_option** list = nullptr;
  int32_t* count = nullptr;
  if (!listOf(obj, &list, &count)) return Fyra_ERR_WRONG_TYPE;
  int32_t i = find(*list, *count, id);
  // Closes the gap and keeps the order: removing index 1 of 4 moves two pairs down. The block
  // keeps its size until forceOption reallocates it.
  std::memmove(*list + i, *list + i + 1,
               static_cast<size_t>(*count - i - 1) * sizeof(Fyra_option));
  --*count;
  return 1;
}

int32_t optionCount(Fyra_obj obj, Fyra_option** out) {
  Fyra_option** list;
  int32_t* count;
  if (Fyra_data(obj) == nullptr || !listOf(obj, &list, &count)) return Fyra_ERR_WRONG_TYPE;
  // This is the object's own list, not a copy; a later forceOption may move it.
  if (out != nullptr) *out = *list;
  return *count;
}

// The new list must come from malloc or be null, because forceOption passes it to realloc and
// freeOptionList to free.
int32_t setOptionPtr(Fyra_obj obj, Fyra_option* newList, int32_t newCount) {
  Fyra_option** list;
  int32_t* count;
  if (Fyra_data(obj) == nullptr || !listOf(obj, &list, &count)) return Fyra_ERR_WRONG_TYPE;
  *list = newList;
  *count = newCount;
  return newCount;
}

int32_t Fyra_snprintf(char* buffer, size_t size, const char* format, ...) {
  if (size == 0 || buffer == nullptr) return -1;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buffer, size, format, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text needs, so with size 8 a result of 7 fits and 8
  // means truncation.
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  return n;
}

}  // extern "C"
