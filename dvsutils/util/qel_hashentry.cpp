/*
 * Creates the fixed-size records that buckets refer to, finds them by linear scan, orders and
 * prints them. The add functions fill a zeroed record, cutting long texts, and hand it to
 * qel_add_refentry; the record then stays allocated until its delete function is called, as a
 * bucket does not free it. Lookups return the first match and pass over empty references. Sorting
 * moves references, not records, so pointers to records survive it while positions do not.
 */
#include "util/qel_hashentry.h"

#include <stdio.h>

#include <algorithm>
#include <string.h>

#include "util/qel_catalog.h"
#include "util/qel_memory.h"

namespace {
// Capacity of a new qualifier or comparison string.
constexpr int32_t kEntryTextCapacity = 8;
// Characters of a name that take part in a comparison.
constexpr size_t kNameChars = QEL_ENTRY_NAME_LEN - 1;

// The cast is unchecked: T must be the record type of the bucket's kind. An empty reference comes
// back as null, so callers test the result before using it.
template <typename T>
T* entryAt(const Dictionary* bucket, uint32_t i) {
  return static_cast<T*>(bucket->entries[i].string);
}

// The record a bucket entry (a DictEntry, as qsort hands it) refers to.
template <typename T>
const T* recordOf(const void* entry) {
  // Comparison functions dereference this result at once, so they must never be handed an empty
  // reference.
  return static_cast<const T*>(static_cast<const DictEntry*>(entry)->string);
}

// Compares instead of subtracting, because a difference can overflow int or, for unsigned values,
// lose its sign.
template <typename T>
int threeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Sorts the bucket's references; empty references go last.
void sortBucket(Dictionary* bucket, int (*cmp)(const void*, const void*)) {
  if (bucket == nullptr || bucket->used < 2) return;
  DictEntry* first = bucket->entries;
  DictEntry* end = first + bucket->used;
  // Empty references must leave the range before sorting, as cmp would dereference null: B, null,
  // A first becomes B, A, null, and only B, A is then sorted.
  DictEntry* live = std::stable_partition(first, end, [](const DictEntry& e) { return e.string != nullptr; });
  // Stability keeps records with equal keys in their earlier order, so a first-match lookup among
  // duplicates still finds the same record.
  std::stable_sort(first, live, [cmp](const DictEntry& a, const DictEntry& b) { return cmp(&a, &b) < 0; });
}

// A text as a C string literal.
void printQuoted(const char* text) {
  putchar('"');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p == '"' || *p == '\\') printf("\\%c", *p);
    else if (*p < 0x20 || *p >= 0x7f) printf("\\%03o", *p);
    else putchar(*p);
  }
  putchar('"');
}

// Separates generated initializer rows by ",\n" and ends the last one.
struct RowSeparator {
  // Stays false until the first row, so a bucket without rows prints neither a separator nor a
  // final newline; in listing mode next() is not called and end() prints nothing.
  bool any = false;
  void next() {
    if (any) fputs(",\n", stdout);
    any = true;
  }
  void end() {
    if (any) putchar('\n');
  }
};
}  // namespace

namespace qel {
// The room must be at least 1, since the ending zero is written even when nothing is copied. With
// room 40, a 45-character source leaves 39 characters and the zero at dst[39]. Bytes behind the
// zero are left as they were.
void copyBounded(char* dst, size_t room, const char* src) {
  size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < room && src[n] != '\0') ++n;
    memmove(dst, src, n);  // src may be dst itself
  }
  dst[n] = '\0';
}

// The caller owns the string that the append returns; that pointer, not s, is the one to keep.
qel_varstring* newEntryText(const char* text) {
  qel_varstring* s = qel_createVarString(kEntryTextCapacity);
  return qel_addString2VarString(nullptr, s, text);
}

// The new string is built before the old one is released, so text may point into the string being
// replaced.
void replaceEntryText(qel_varstring** s, const char* text) {
  qel_varstring* fresh = newEntryText(text);
  qel_deleteVarStringS(*s);
  *s = fresh;
}

const char* entryText(const qel_varstring* s) { return s != nullptr ? s->value : ""; }
}  // namespace qel

extern "C" {

Dictionary* qel_addVarEntry(Dictionary* bucket, int32_t type, uint32_t value, const char* name,
                            const char* qual) {
  auto* e = static_cast<VarEntry*>(qel::mallocOrDie(sizeof(VarEntry)));
  e->type = type;
  e->value = value;
  qel::copyBounded(e->name, sizeof e->name, name);
  e->qual = qel::newEntryText(qual);
  return qel_add_refentry(bucket, e);
}

// Takes type before value, while qel_lookupHashLEntry takes value before type. Both are uint32_t,
// so swapped arguments compile silently.
Dictionary* qel_addLookupEntry(Dictionary* bucket, uint32_t type, uint32_t value, const char* name) {
  auto* e = static_cast<LookupEntry*>(qel::mallocOrDie(sizeof(LookupEntry)));
  e->type = type;
  e->value = value;
  qel::copyBounded(e->name, sizeof e->name, name);
  return qel_add_refentry(bucket, e);
}

Dictionary* qel_addInstEntry(Dictionary* bucket, int32_t value, const char* parm, const char* name,
                             const char* comp) {
  auto* e = static_cast<InstEntry*>(qel::mallocOrDie(sizeof(InstEntry)));
  e->value = value;
  // parm comes before name in the argument list, unlike the order of the lookup arguments. The
  // record was zeroed on allocation, so the codes behind a short parm are zero, which
  // qel_dumpInstEntries relies on when it prints the whole field.
  qel::copyBounded(e->parm, sizeof e->parm, parm);
  qel::copyBounded(e->name, sizeof e->name, name);
  e->comp = qel::newEntryText(comp);
  return qel_add_refentry(bucket, e);
}

VarEntry* qel_lookupHashEntry(const Dictionary* bucket, const char* name, int32_t* index) {
  // Set before the other checks, so a null bucket or name also reports -1.
  if (index != nullptr) *index = -1;
  if (bucket == nullptr || name == nullptr) return nullptr;
  for (uint32_t i = 0; i < bucket->used; ++i) {
    VarEntry* e = entryAt<VarEntry>(bucket, i);
    // Comparing 39 characters lets an uncut name find its stored, cut form; two longer names that
    // agree in those 39 count as the same.
    if (e != nullptr && strncmp(e->name, name, kNameChars) == 0) {
      if (index != nullptr) *index = static_cast<int32_t>(i);
      return e;
    }
  }
  return nullptr;
}

LookupEntry* qel_lookupHashLEntry(const Dictionary* bucket, uint32_t value, uint32_t type) {
  if (bucket == nullptr) return nullptr;
  for (uint32_t i = 0; i < bucket->used; ++i) {
    LookupEntry* e = entryAt<LookupEntry>(bucket, i);
    if (e != nullptr && e->type == type && e->value == value) return e;
  }
  return nullptr;
}

InstEntry* qel_lookupHashIEntry(const Dictionary* bucket, const char* name) {
  if (bucket == nullptr || name == nullptr) return nullptr;
  for (uint32_t i = 0; i < bucket->used; ++i) {
    InstEntry* e = entryAt<InstEntry>(bucket, i);
    // Compares whole strings, so a name of 40 or more characters cannot match a stored one unless
    // the caller cuts it first, as _qel_lookupHashEntry does.
    if (e != nullptr && strcmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

void qel_deleteVarEntry(VarEntry* entry) {
  if (entry == nullptr) return;
  // The string goes first, because its pointer is read from the record.
  qel_deleteVarStringS(entry->qual);
  qel_free(entry);
}

void qel_deleteLookupEntry(LookupEntry* entry) { qel_free(entry); }

void qel_deleteInstEntry(InstEntry* entry) {
  if (entry == nullptr) return;
  qel_deleteVarStringS(entry->comp);
  qel_free(entry);
}

Dictionary* qel_addHashEntry(Dictionary* bucket, int32_t type, uint32_t value, const char* name,
                             const char* qual) {
  return qel_addVarEntry(bucket, type, value, name, qual);
}

// Only kind 1 writes *index; the other kinds leave it untouched, even when nothing is found.
void* _qel_lookupHashEntry(const Dictionary* bucket, int kind, const char* name, uint32_t value, uint32_t type,
                           int32_t* index) {
  switch (kind) {
    case 1:
      return qel_lookupHashEntry(bucket, name, index);
    case 2:
      return qel_lookupHashLEntry(bucket, value, type);
    case 3: {
      if (name == nullptr) return nullptr;
      // Cut to the stored length, because the lookup called below compares names in full.
      char cut[QEL_ENTRY_NAME_LEN];
      qel::copyBounded(cut, sizeof cut, name);
      return qel_lookupHashIEntry(bucket, cut);
    }
    default:
      return nullptr;
  }
}

int qel_compareInstEntries(const void* a, const void* b) {
  return threeWay(recordOf<InstEntry>(a)->value, recordOf<InstEntry>(b)->value);
}

int qel_compareVarEntries(const void* a, const void* b) {
  const VarEntry* x = recordOf<VarEntry>(a);
  const VarEntry* y = recordOf<VarEntry>(b);
  // Type decides first and value breaks ties: (1, 9) comes before (2, 0). Type compares as signed
  // and value as unsigned, so value 0x80000000 sorts after 5.
  if (x->type != y->type) return threeWay(x->type, y->type);
  return threeWay(x->value, y->value);
}

int qel_compareHashEntries(const void* a, const void* b) {
  return strcmp(recordOf<VarEntry>(a)->name, recordOf<VarEntry>(b)->name);
}

int qel_compareHashEntries2(const void* a, const void* b) {
  const VarEntry* x = recordOf<VarEntry>(a);
  const VarEntry* y = recordOf<VarEntry>(b);
  // Gives 1 for unequal records whichever comes first, so it defines no order and cannot drive a
  // sort.
  return x->type == y->type && x->value == y->value ? 0 : 1;
}

int qel_compareHashEntries3(const void* a, const void* b) {
  return strcmp(recordOf<InstEntry>(a)->name, recordOf<InstEntry>(b)->name);
}

void qel_sortInstEntries(Dictionary* bucket) { sortBucket(bucket, qel_compareInstEntries); }
void qel_sortVarEntries(Dictionary* bucket) { sortBucket(bucket, qel_compareVarEntries); }
void qel_sortHashEntries(Dictionary* bucket) { sortBucket(bucket, qel_compareHashEntries); }

void qel_dumpHashEntries(const Dictionary* bucket) { qel_dumpVarEntries(bucket, 0); }

void qel_dumpVarEntries(const Dictionary* bucket, int gen_code) {
  if (bucket == nullptr) return;
  const char* fmt = qel::catfmt(3, 3101, "E %d: T %x, V %d, N %s, Q %s\n");
  RowSeparator sep;
  for (uint32_t i = 0; i < bucket->used; ++i) {
    const VarEntry* e = entryAt<VarEntry>(bucket, i);
    // Skipped before the separator is touched, so an empty reference leaves no stray comma. The
    // listing prints the real position: with place 1 empty, the numbers run 0, 2.
    if (e == nullptr) continue;
    if (gen_code != 0) {
      sep.next();
      printf("{%u,0x%x,", static_cast<unsigned>(e->type), e->value);
      printQuoted(e->name);
      putchar(',');
      printQuoted(qel::entryText(e->qual));
      putchar('}');
    } else {
      printf(fmt, static_cast<int>(i), static_cast<unsigned>(e->type), static_cast<int>(e->value), e->name,
             qel::entryText(e->qual));
    }
  }
  sep.end();
}

void qel_dumpLookupEntries(const Dictionary* bucket, int gen_code) {
  if (bucket == nullptr) return;
  const char* fmt = qel::catfmt(3, 3102, "E %d: T %x, V %d, N %s\n");
  RowSeparator sep;
  for (uint32_t i = 0; i < bucket->used; ++i) {
    const LookupEntry* e = entryAt<LookupEntry>(bucket, i);
    if (e == nullptr) continue;
    if (gen_code != 0) {
      sep.next();
      printf("{%d,0x%x,", static_cast<int>(e->type), e->value);
      printQuoted(e->name);
      putchar('}');
    } else {
      printf(fmt, static_cast<int>(i), e->type, static_cast<int>(e->value), e->name);
    }
  }
  sep.end();
}

void qel_dumpInstEntries(const Dictionary* bucket, int gen_code) {
  if (bucket == nullptr) return;
  const char* fmt = qel::catfmt(3, 3100, "E %d: V %x, P %d, N %s, C %s\n");
  RowSeparator sep;
  for (uint32_t i = 0; i < bucket->used; ++i) {
    const InstEntry* e = entryAt<InstEntry>(bucket, i);
    if (e == nullptr) continue;
    if (gen_code != 0) {
      sep.next();
      printf("{%u,{", static_cast<unsigned>(e->value));
      // Writes all 16 codes, zeros included, through unsigned char so that a code of 200 does not
      // print as -56. The listing form shows only how many codes precede the first zero.
      for (size_t k = 0; k < QEL_ENTRY_PARM_LEN; ++k) {
        printf(k == 0 ? "%d" : ",%d", static_cast<int>(static_cast<unsigned char>(e->parm[k])));
      }
      printf("},");
      // The row ends with the name; the comparison text appears in the listing form only.
      printQuoted(e->name);
      putchar('}');
    } else {
      printf(fmt, static_cast<int>(i), static_cast<unsigned>(e->value), static_cast<int>(strlen(e->parm)), e->name,
             qel::entryText(e->comp));
    }
  }
  sep.end();
}

}  // extern "C"
