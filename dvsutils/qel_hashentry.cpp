/*
 * Creates, finds, prints and deletes the three kinds of entries kept in hash buckets, which are
 * dictionaries of pointers. Each add function allocates an entry, copies the texts into it and
 * appends it by reference, returning the bucket pointer to keep. The lookups scan a bucket from
 * the front and skip null payloads. As the bucket does not own its entries, they must go through
 * their own delete function before the bucket is freed.
 */
#include "qel_hashentry.h"

#include <stdio.h>
#include <string.h>

#include "qel_catalog.h"
#include "qel_memory.h"

namespace {
// Capacity of a new qualifier or comparison string.
constexpr int32_t kEntryTextCapacity = 8;
// Characters of a name that take part in a comparison.
constexpr size_t kNameChars = QEL_ENTRY_NAME_LEN - 1;

// The cast is unchecked: a bucket must hold entries of one kind, and the caller must ask for that
// kind.
template <typename T>
T* entryAt(const Dictionary* bucket, uint32_t i) {
  return static_cast<T*>(bucket->entries[i].string);
}
}  // namespace

namespace qel {
// Copies at most room - 1 characters and terminates the result; a null src gives an empty text.
// With room 4, "abcdef" stops at n = 3 and becomes "abc". The room must be at least 1, because the
// terminator is written in any case.
void copyBounded(char* dst, size_t room, const char* src) {
  size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < room && src[n] != '\0') ++n;
    memmove(dst, src, n);  // src may be dst itself
  }
  dst[n] = '\0';
}

// The string pointer is taken from the append call, not from the creation, so that a string
// replaced while growing is not lost.
qel_varstring* newEntryText(const char* text) {
  qel_varstring* s = qel_createVarString(kEntryTextCapacity);
  return qel_addString2VarString(nullptr, s, text);
}

// The new string is built before the old one is deleted, so text may point into the old value.
void replaceEntryText(qel_varstring** s, const char* text) {
  qel_varstring* fresh = newEntryText(text);
  qel_deleteVarStringS(*s);
  *s = fresh;
}

const char* entryText(const qel_varstring* s) { return s != nullptr ? s->value : ""; }
}  // namespace qel

extern "C" {

// qel_add_refentry leaves _free_entry null, so qel_free_dict releases neither this entry nor its
// qual string; qel_deleteVarEntry does both.
Dictionary* qel_addVarEntry(Dictionary* bucket, int32_t type, uint32_t value, const char* name,
                            const char* qual) {
  auto* e = static_cast<VarEntry*>(qel::mallocOrDie(sizeof(VarEntry)));
  e->type = type;
  e->value = value;
  qel::copyBounded(e->name, sizeof e->name, name);
  e->qual = qel::newEntryText(qual);
  return qel_add_refentry(bucket, e);
}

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
  qel::copyBounded(e->parm, sizeof e->parm, parm);
  qel::copyBounded(e->name, sizeof e->name, name);
  e->comp = qel::newEntryText(comp);
  return qel_add_refentry(bucket, e);
}

// Returns the first match, so the earlier of two equal names wins. The index is set to -1 before
// anything else and thus holds a defined value on every failure.
VarEntry* qel_lookupHashEntry(const Dictionary* bucket, const char* name, int32_t* index) {
  if (index != nullptr) *index = -1;
  if (bucket == nullptr || name == nullptr) return nullptr;
  for (uint32_t i = 0; i < bucket->used; ++i) {
    VarEntry* e = entryAt<VarEntry>(bucket, i);
    // The comparison stops after kNameChars characters, so a longer search name still finds an
    // entry whose stored name was cut at that length.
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
    // Both halves of the key must agree; the same value under another type is passed over.
    if (e != nullptr && e->type == type && e->value == value) return e;
  }
  return nullptr;
}

InstEntry* qel_lookupHashIEntry(const Dictionary* bucket, const char* name) {
  if (bucket == nullptr || name == nullptr) return nullptr;
  for (uint32_t i = 0; i < bucket->used; ++i) {
    InstEntry* e = entryAt<InstEntry>(bucket, i);
    // Names are compared in full here, without the kNameChars limit.
    if (e != nullptr && strcmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

void qel_deleteVarEntry(VarEntry* entry) {
  if (entry == nullptr) return;
  qel_deleteVarStringS(entry->qual);
  qel_free(entry);
}

void qel_deleteLookupEntry(LookupEntry* entry) { qel_free(entry); }

void qel_deleteInstEntry(InstEntry* entry) {
  if (entry == nullptr) return;
  qel_deleteVarStringS(entry->comp);
  qel_free(entry);
}

void qel_dumpHashEntries(const Dictionary* bucket) {
  if (bucket == nullptr) return;
  // The default text fixes the argument types of the printf below. Change the two together, since
  // catfmt measures a catalog text against this default.
  const char* fmt = qel::catfmt(3, 3101, "E %d: T %x, V %d, N %s, Q %s\n");
  for (uint32_t i = 0; i < bucket->used; ++i) {
    const VarEntry* e = entryAt<VarEntry>(bucket, i);
    if (e == nullptr) continue;
    printf(fmt, static_cast<int>(i), static_cast<unsigned>(e->type), static_cast<int>(e->value), e->name,
           qel::entryText(e->qual));
  }
}

void qel_dumpLookupEntries(const Dictionary* bucket, int gen_code) {
  if (bucket == nullptr) return;
  const char* fmt = qel::catfmt(3, 3102, "E %d: T %x, V %d, N %s\n");
  for (uint32_t i = 0; i < bucket->used; ++i) {
    const LookupEntry* e = entryAt<LookupEntry>(bucket, i);
    if (e == nullptr) continue;
    printf(fmt, static_cast<int>(i), e->type, static_cast<int>(e->value), e->name);
  }
}

void qel_dumpInstEntries(const Dictionary* bucket, int gen_code) {
  if (bucket == nullptr) return;
  const char* fmt = qel::catfmt(3, 3100, "E %d: V %x, P %d, N %s, C %s\n");
  for (uint32_t i = 0; i < bucket->used; ++i) {
    const InstEntry* e = entryAt<InstEntry>(bucket, i);
    if (e == nullptr) continue;
    // P shows the length of parm, not its text.
    printf(fmt, static_cast<int>(i), static_cast<unsigned>(e->value), static_cast<int>(strlen(e->parm)), e->name,
           qel::entryText(e->comp));
  }
}

}  // extern "C"
