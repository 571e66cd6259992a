#include "util/qel_hash.h"

#include <stdio.h>
#include <string.h>

#include <bit>
#include <new>

#include "util/qel_catalog.h"
#include "util/qel_hash_index.h"
#include "util/qel_memory.h"
#include "util/qel_varstring_internal.h"

namespace {
enum Kind : int32_t { kAny = 0, kVar = 1, kLookup = 2, kInst = 3, kIndex = 4, kGeneric = 5 };

void neverHere() { fputs("qel_hash: should never come here !!\n", stderr); }

void invalidKind(int32_t kind) {
  fprintf(stderr, qel::catfmt(1, 5, "invalid hash type %x\n"), static_cast<unsigned>(kind));
}

bool isProtected(uint32_t type) { return (type & QEL_ENTRY_PROTECTED) != 0; }

// The primality test behind isprime, wide enough for the candidates that
// qel_hash_create steps through.
bool primeTest(uint64_t n) {
  if (n <= 9) return n % 3 != 0;
  for (uint64_t d = 3; d * d < n; d += 2) {
    if (n % d == 0) return false;
  }
  return true;
}

// A bucket of room 1 and growth step 1; null when memory runs out.
Dictionary* newBucket() {
  auto* d = static_cast<Dictionary*>(qel_malloc(sizeof(Dictionary) + sizeof(DictEntry)));
  if (d == nullptr) return nullptr;
  d->len = 1;
  d->size_inc = 1;
  return d;
}

// The side index lives in the table's own block, behind the buckets, so that
// the table keeps its layout and is still made and released as one block.
size_t indexOffset(uint32_t buckets) {
  size_t end = sizeof(qel_hash_data) + size_t{buckets} * sizeof(Dictionary*);
  return (end + alignof(qel::HashIndex) - 1) / alignof(qel::HashIndex) * alignof(qel::HashIndex);
}

// The index of a table of entries (any kind but 4), and of a table of text
// numbers (kind 4).
qel::HashIndex& indexOf(const qel_hash_data* t) {
  char* block = reinterpret_cast<char*>(const_cast<qel_hash_data*>(t));
  return *std::launder(reinterpret_cast<qel::HashIndex*>(block + indexOffset(t->size)));
}

qel::TextIndex& textIndexOf(const qel_hash_data* t) {
  char* block = reinterpret_cast<char*>(const_cast<qel_hash_data*>(t));
  return *std::launder(reinterpret_cast<qel::TextIndex*>(block + indexOffset(t->size)));
}

void releaseIndex(qel_hash_data* t) {
  if (t->type == kIndex) textIndexOf(t).release();
  else indexOf(t).release();
}

// Characters of a variable name that take part in a comparison.
constexpr size_t kVarNameChars = QEL_ENTRY_NAME_LEN - 1;

// The place of a name: its bucket (qel_hash_func over the whole name) and
// its index hash over the characters that the kind compares (cut).
struct NameKey {
  uint32_t bucket;
  uint32_t hash;
};

NameKey nameKey(const qel_hash_data* t, const char* name, size_t cut) {
  uint32_t sum = 0;
  size_t len = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p, ++len) sum += *p;
  uint32_t bucket = sum % t->size;
  return NameKey{bucket, qel::hashIndexText(bucket, name, len < cut ? len : cut)};
}

// Whether an entry is found by name, as each kind's bucket lookup compares:
// kind 1 on the first 39 characters, kind 3 exactly, kind 5 through
// qel_cmpVarString.
bool nameFinds(int32_t kind, const void* entry, const char* name) {
  switch (kind) {
    case kVar: return strncmp(static_cast<const VarEntry*>(entry)->name, name, kVarNameChars) == 0;
    case kInst: return strcmp(static_cast<const InstEntry*>(entry)->name, name) == 0;
    case kGeneric: return qel_cmpVarString(static_cast<const GenericEntry*>(entry)->name, name) == 0;
    default: return false;
  }
}

// The text by which names find an entry of kind 1, 3 or 5, with its length;
// null for an entry that no name finds.
const char* entryName(int32_t kind, const void* entry, size_t* len) {
  const char* text = nullptr;
  switch (kind) {
    case kVar:
      text = static_cast<const VarEntry*>(entry)->name;
      *len = strnlen(text, kVarNameChars);
      return text;
    case kInst:
      text = static_cast<const InstEntry*>(entry)->name;
      *len = strnlen(text, QEL_ENTRY_NAME_LEN);
      return *len < QEL_ENTRY_NAME_LEN ? text : nullptr;
    case kGeneric: {
      const qel_varstring* s = static_cast<const GenericEntry*>(entry)->name;
      if (!qel::vs::isString(s)) return nullptr;
      *len = strlen(s->value);
      return s->value;
    }
    default: return nullptr;
  }
}

// The index hash of an entry of bucket b; false for an entry of a name table
// that no name finds.
bool entryHash(int32_t kind, uint32_t b, const void* entry, uint32_t* hash) {
  if (kind == kLookup) {
    const auto* e = static_cast<const LookupEntry*>(entry);
    *hash = qel::hashIndexPair(b, e->value, e->type);
    return true;
  }
  size_t len = 0;
  const char* name = entryName(kind, entry, &len);
  if (name == nullptr) return false;
  *hash = qel::hashIndexText(b, name, len);
  return true;
}

// The slot of the first entry of bucket b that name finds, or null.
const qel::HashIndex::Slot* findName(const qel_hash_data* t, uint32_t b, uint32_t hash, const char* name) {
  int32_t kind = t->type;
  return indexOf(t).find(hash, [&](const qel::HashIndex::Slot& s) {
    return s.bucket == b && nameFinds(kind, s.entry, name);
  });
}

// The slot of the entry of bucket b keyed (value, type), or null.
const qel::HashIndex::Slot* findPair(const qel_hash_data* t, uint32_t b, uint32_t hash, uint32_t value,
                                     uint32_t type) {
  return indexOf(t).find(hash, [&](const qel::HashIndex::Slot& s) {
    const auto* e = static_cast<const LookupEntry*>(s.entry);
    return s.bucket == b && e->type == type && e->value == value;
  });
}

// Gives the entry at pos of bucket b a slot unless an earlier entry of the
// bucket holds the same key. Called for entries in bucket order.
void indexEntry(qel_hash_data* t, uint32_t b, uint32_t pos) {
  void* entry = t->buckets[b]->entries[pos].string;
  uint32_t hash;
  if (entry == nullptr || !entryHash(t->type, b, entry, &hash)) return;
  const qel::HashIndex::Slot* first;
  if (t->type == kLookup) {
    const auto* e = static_cast<const LookupEntry*>(entry);
    first = findPair(t, b, hash, e->value, e->type);
  } else {
    size_t len = 0;
    first = findName(t, b, hash, entryName(t->type, entry, &len));
  }
  if (first != nullptr) return;
  int32_t kind = t->type;
  indexOf(t).insert(hash, qel::HashIndex::Slot{entry, b, pos}, [kind](const qel::HashIndex::Slot& s) {
    uint32_t h = 0;
    entryHash(kind, s.bucket, s.entry, &h);
    return h;
  });
}

// Indexes the entry just appended to bucket b.
void indexAppended(qel_hash_data* t, uint32_t b) { indexEntry(t, b, t->buckets[b]->used - 1); }

// Builds the index anew from the buckets.
void reindex(qel_hash_data* t) {
  // Text numbers are then found by scanning their buckets.
  if (t->type == kIndex) {
    textIndexOf(t).clear();
    return;
  }
  indexOf(t).clear();
  for (uint32_t b = 0; b < t->size; ++b) {
    for (uint32_t pos = 0; t->buckets[b] != nullptr && pos < t->buckets[b]->used; ++pos) indexEntry(t, b, pos);
  }
}

// Entries held by the buckets, empty references included.
size_t indexedEntries(const qel_hash_data* t) {
  size_t entries = 0;
  for (uint32_t k = 0; k < t->size; ++k) entries += t->buckets[k] != nullptr ? t->buckets[k]->used : 0;
  return entries;
}

void fillRef(VarRef* ref, uint32_t bucket, uint32_t pos) {
  if (ref == nullptr) return;
  ref->bucket = static_cast<int32_t>(bucket);
  ref->index = static_cast<int32_t>(pos);
}

// The reference at ref, or null when ref lies outside the table.
void* entryAtRef(const qel_hash_data* t, VarRef ref) {
  if (ref.bucket < 0 || static_cast<uint32_t>(ref.bucket) >= t->size) return nullptr;
  const Dictionary* b = t->buckets[ref.bucket];
  if (b == nullptr || ref.index < 0 || static_cast<uint32_t>(ref.index) >= b->used) return nullptr;
  return b->entries[ref.index].string;
}

void* copyPayload(const void* payLoad, uint32_t size) {
  void* p = qel::mallocOrDie(size);
  if (payLoad != nullptr) memcpy(p, payLoad, size);
  return p;
}

void deleteGenericEntry(GenericEntry* e) {
  qel_deleteVarStringS(e->name);
  if (e->payLoadSize != 0) qel_free(e->payLoad);
  qel_free(e);
}

// Appends an empty reference for _ENTERBYREF, or reports an unknown action.
// Absent entries give null for every action.
void absentAction(Dictionary*& bucket, _ACTION action) {
  if (action == _ENTERBYREF) bucket = qel_add_refentry(bucket, nullptr);
  else if (action != _FIND && action != _DELETE) neverHere();
}

// qel_hash_searchd for a name (not null) of a kind-4 table, of bucket b and
// index hash hash.
uint32_t searchTexts(qel_hash_data* table, const Dictionary* texts, const char* name, uint32_t b, uint32_t hash,
                     int32_t action) {
  uint32_t count = texts != nullptr ? texts->used : 0;
  Dictionary*& bucket = table->buckets[b];
  auto textAt = [&](int64_t i) -> const char* {
    return i >= 0 && i < count ? static_cast<const char*>(texts->entries[i].string) : nullptr;
  };
  // The index names each text's first bucket entry by its dictionary index
  // (plus 1, as 0 marks a free slot) and keeps the text's full hash, so that
  // probes of other texts are told apart without reading the dictionary. A
  // text found is in its own bucket, which its bytes fix. The index holds
  // every entry unless the buckets were rebuilt (sorted), when the buckets
  // are scanned.
  qel::TextIndex& index = textIndexOf(table);
  const qel::TextSlot* found = index.find(hash, [&](const qel::TextSlot& sl) {
    if (sl.hash != hash) return false;
    const char* t = textAt(int64_t{sl.entry} - 1);
    return t != nullptr && strcmp(t, name) == 0;
  });
  if (found != nullptr) return found->entry - 1;
  if (index.count() < indexedEntries(table)) {
    for (uint32_t k = 0; k < bucket->used; ++k) {
      const char* text = textAt(bucket->entries[k].num);
      if (text != nullptr && strcmp(text, name) == 0) return static_cast<uint32_t>(bucket->entries[k].num);
    }
  }
  if (action == _ENTER) {
    bucket = qel_add_numentry(bucket, count);
    // Growing places the slots again by the hashes they keep. A count that
    // its slot cannot name (the dictionary's own limit) stays in its bucket.
    if (count < UINT32_MAX)
      index.insert(hash, qel::TextSlot{hash, count + 1}, [](const qel::TextSlot& sl) { return sl.hash; });
  } else if (action != _FIND) {
    neverHere();
  }
  return count;
}

// A small index stays in the cache: prefetching it would only cost a hash.
constexpr size_t kPrefetchFrom = size_t{256} << 10;

}  // namespace

namespace qel {
size_t hashIndexBytes(const qel_hash_data* table) {
  if (table == nullptr) return 0;
  return table->type == kIndex ? textIndexOf(table).bytes() : indexOf(table).bytes();
}
void prefetchText(const qel_hash_data* table, const char* name) {
  if (table == nullptr || table->type != kIndex || name == nullptr) return;
  const qel::TextIndex& index = textIndexOf(table);
  if (index.bytes() >= kPrefetchFrom) index.prefetch(textHash(name, strlen(name)));
}

void prefetchText(const qel_hash_data* table, const TextKey* key) {
  if (table == nullptr || table->type != kIndex) return;
  const qel::TextIndex& index = textIndexOf(table);
  if (index.bytes() >= kPrefetchFrom) index.prefetch(key->hash);
}

uint32_t searchText(qel_hash_data* table, const Dictionary* texts, const char* name, const TextKey* key,
                    int32_t action) {
  if (table == nullptr || table->type != kIndex) return 0;
  if (name == nullptr) return texts != nullptr ? texts->used : 0;
  return searchTexts(table, texts, name, key->sum % table->size, key->hash, action);
}
}  // namespace qel

extern "C" {

int isprime(uint32_t n) { return primeTest(n) ? 1 : 0; }

uint32_t qel_hash_func(const char* text, uint32_t tab_size) {
  if (text == nullptr || tab_size == 0) return 0;
  uint32_t sum = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) sum += *p;
  return sum % tab_size;
}

uint32_t qel_hash_func2(uint32_t value, uint32_t type, uint32_t tab_size) {
  if (tab_size == 0) return 0;
  uint32_t h = 0;
  for (int i = 0; i < 4; ++i) h = 5 * h + ((type >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) h = 5 * h + ((value >> (8 * i)) & 0xFF);
  return h % tab_size;
}

qel_hash_data* qel_hash_create(uint32_t tab_size, int32_t type) {
  uint64_t n = tab_size | 1u;
  while (!primeTest(n)) n += 2;
  if (n > UINT32_MAX) return nullptr;
  size_t bytes = indexOffset(static_cast<uint32_t>(n)) + sizeof(qel::HashIndex);
  auto* t = static_cast<qel_hash_data*>(qel_malloc(bytes));
  if (t == nullptr) return nullptr;
  t->size = static_cast<uint32_t>(n);
  t->type = type;
  if (type == kIndex) new (reinterpret_cast<char*>(t) + indexOffset(t->size)) qel::TextIndex;
  else new (reinterpret_cast<char*>(t) + indexOffset(t->size)) qel::HashIndex;
  for (uint32_t i = 0; i < t->size; ++i) {
    t->buckets[i] = newBucket();
    if (t->buckets[i] == nullptr) {
      for (uint32_t k = 0; k < i; ++k) qel_free(t->buckets[k]);
      qel_free(t);
      return nullptr;
    }
  }
  return t;
}

VarEntry* qel_hash_searchv(qel_hash_data* table, const char* name, const char* qual, int32_t value, int32_t type,
                           _ACTION action, VarRef* ref) {
  if (table == nullptr || table->type != kVar || name == nullptr) return nullptr;
  NameKey key = nameKey(table, name, kVarNameChars);
  Dictionary*& bucket = table->buckets[key.bucket];
  const qel::HashIndex::Slot* found = findName(table, key.bucket, key.hash, name);
  if (found == nullptr) {
    if (action == _ENTER) {
      bucket = qel_addVarEntry(bucket, type, static_cast<uint32_t>(value), name, qual);
      indexAppended(table, key.bucket);
    } else {
      absentAction(bucket, action);
    }
    return nullptr;
  }
  auto* e = static_cast<VarEntry*>(found->entry);
  if (action == _DELETE) {
    if (!isProtected(static_cast<uint32_t>(e->type))) e->type = 0;
    return e;
  }
  fillRef(ref, key.bucket, found->pos);
  if (action == _FIND) return e;
  if (isProtected(static_cast<uint32_t>(e->type)) && !isProtected(static_cast<uint32_t>(type))) return e;
  e->type = type;
  e->value = static_cast<uint32_t>(value);
  qel::copyBounded(e->name, sizeof e->name, name);
  qel::replaceEntryText(&e->qual, qual);
  return e;
}

LookupEntry* qel_hash_searchl(qel_hash_data* table, const char* name, uint32_t value, uint32_t type,
                              _ACTION action) {
  if (table == nullptr || table->type != kLookup) return nullptr;
  uint32_t b = qel_hash_func2(value, type, table->size);
  Dictionary*& bucket = table->buckets[b];
  const qel::HashIndex::Slot* found = findPair(table, b, qel::hashIndexPair(b, value, type), value, type);
  if (found == nullptr) {
    if (action == _ENTER) {
      bucket = qel_addLookupEntry(bucket, type, value, name);
      indexAppended(table, b);
    } else {
      absentAction(bucket, action);
    }
    return nullptr;
  }
  auto* e = static_cast<LookupEntry*>(found->entry);
  if (action == _FIND) return e;
  if (action == _DELETE) return nullptr;
  e->type = type;
  e->value = value;
  qel::copyBounded(e->name, sizeof e->name, name);
  return e;
}

InstEntry* qel_hash_searchi(qel_hash_data* table, const char* name, const char* parm, const char* comp,
                            int32_t value, _ACTION action) {
  if (table == nullptr || table->type != kInst) {
    fputs("HALLO\n", stdout);
    return nullptr;
  }
  if (name == nullptr) return nullptr;
  NameKey key = nameKey(table, name, SIZE_MAX);
  Dictionary*& bucket = table->buckets[key.bucket];
  const qel::HashIndex::Slot* found = findName(table, key.bucket, key.hash, name);
  if (found == nullptr) {
    if (action == _ENTER) {
      bucket = qel_addInstEntry(bucket, value, parm, name, comp);
      indexAppended(table, key.bucket);
    } else {
      absentAction(bucket, action);
    }
    return nullptr;
  }
  auto* e = static_cast<InstEntry*>(found->entry);
  if (action == _FIND) return e;
  if (action == _DELETE) return nullptr;
  e->value = value;
  qel::copyBounded(e->name, sizeof e->name, name);
  if (parm != nullptr) qel::copyBounded(e->parm, sizeof e->parm, parm);
  qel::replaceEntryText(&e->comp, comp);
  return e;
}

GenericEntry* qel_hash_searchg(qel_hash_data* table, const char* name, uint32_t type, uint32_t payLoadSize,
                               const void* payLoad, _ACTION action, VarRef* ref) {
  if (table == nullptr || table->type != kGeneric || name == nullptr) return nullptr;
  NameKey key = nameKey(table, name, SIZE_MAX);
  Dictionary*& bucket = table->buckets[key.bucket];
  const qel::HashIndex::Slot* found = findName(table, key.bucket, key.hash, name);
  if (found == nullptr) {
    if (action == _ENTER) {
      bucket = qel_addGenericEntry(bucket, name, type, payLoadSize, payLoad);
      indexAppended(table, key.bucket);
    } else {
      absentAction(bucket, action);
    }
    return nullptr;
  }
  auto* e = static_cast<GenericEntry*>(found->entry);
  if (action == _DELETE) {
    if (!isProtected(e->type)) e->type = 0;
    return e;
  }
  fillRef(ref, key.bucket, found->pos);
  if (action == _FIND) return e;
  if (isProtected(e->type) && !isProtected(type)) return e;
  e->type = type;
  qel_varstring* fresh = qel_createVarStringFromString(name);
  qel_deleteVarStringS(e->name);
  e->name = fresh;
  if (payLoadSize != 0) {
    // Copy before releasing: the new payload may lie inside the old one.
    void* p = copyPayload(payLoad, payLoadSize);
    if (e->payLoadSize != 0) qel_free(e->payLoad);
    e->payLoad = p;
    e->payLoadSize = payLoadSize;
  }
  return e;
}

uint32_t qel_hash_searchd(qel_hash_data* table, const Dictionary* texts, const char* name, _ACTION action) {
  if (table == nullptr || table->type != kIndex) return 0;
  if (name == nullptr) return texts != nullptr ? texts->used : 0;
  const qel::TextKey key = qel::textKey(name, strlen(name));
  return searchTexts(table, texts, name, key.sum % table->size, key.hash, action);
}

VarEntry* qel_hash_get(const qel_hash_data* table, VarRef ref) {
  if (table == nullptr || table->type != kVar) return nullptr;
  return static_cast<VarEntry*>(entryAtRef(table, ref));
}

GenericEntry* qel_hash_getg(const qel_hash_data* table, VarRef ref) {
  if (table == nullptr || table->type != kGeneric) return nullptr;
  return static_cast<GenericEntry*>(entryAtRef(table, ref));
}

qel_int qel_getnumvar(qel_hash_data* table, const char* name) {
  qel_int r{0, 0};
  if (name == nullptr || *name == '\0') return r;
  const VarEntry* e = qel_hash_searchv(table, name, nullptr, 0, 0, _FIND, nullptr);
  if (e == nullptr) return r;
  r.value = static_cast<int64_t>(e->value);
  r.valid = 1;
  return r;
}

const char* qel_getTableVar(qel_hash_data* table, uint32_t key, int32_t column) {
  const LookupEntry* e =
      qel_hash_searchl(table, nullptr, key, static_cast<uint32_t>(column) * 65536u, _FIND);
  if (e != nullptr) return e->name;
  fprintf(stderr, qel::catfmt(1, 4, "invalid column %x,%2d\n"), key, static_cast<int>(column));
  return nullptr;
}

void qel_hash_print(const qel_hash_data* table) {
  if (table == nullptr) return;
  const char* fmt = qel::catfmt(1, 2, "bucket %3d\n");
  for (uint32_t i = 0; i < table->size; ++i) {
    const Dictionary* b = table->buckets[i];
    if (b == nullptr || b->used == 0) continue;
    printf(fmt, static_cast<int>(i));
    switch (table->type) {
      case kVar: qel_dumpHashEntries(b); break;
      case kLookup: qel_dumpLookupEntries(b, 0); break;
      case kInst: qel_dumpInstEntries(b, 0); break;
      case kGeneric: qel_dumpGenericEntries(b); break;
      default: break;
    }
  }
}

void qel_hash_rehash(qel_hash_data* dest, qel_hash_data* src) {
  if (dest == nullptr || src == nullptr || dest->type != src->type || src->type < kAny || src->type > kLookup) {
    invalidKind(src != nullptr ? src->type : -1);
    return;
  }
  for (uint32_t i = 0; i < src->size; ++i) {
    Dictionary* b = src->buckets[i];
    for (uint32_t k = 0; b != nullptr && k < b->used; ++k) {
      const DictEntry& entry = b->entries[k];
      if (entry.string == nullptr) continue;
      uint32_t h;
      if (src->type == kVar) {
        h = qel_hash_func(static_cast<const VarEntry*>(entry.string)->name, dest->size);
      } else {
        const auto* l = static_cast<const LookupEntry*>(entry.string);
        h = qel_hash_func2(l->value, l->type, dest->size);
      }
      dest->buckets[h] = qel::dictAppend(dest->buckets[h], entry);
      indexAppended(dest, h);
    }
    // The entries now belong to dest: release the bucket block alone.
    qel_free(b);
  }
  releaseIndex(src);
  qel_free(src);
}

int qel_hash_destroy(qel_hash_data* table, int delete_refs) {
  if (table == nullptr) return 0;
  if (table->type > kGeneric) invalidKind(table->type);
  for (uint32_t i = 0; i < table->size; ++i) {
    Dictionary* b = table->buckets[i];
    if (b == nullptr) continue;
    for (uint32_t k = 0; delete_refs != 0 && k < b->used; ++k) {
      void* e = b->entries[k].string;
      if (e == nullptr) continue;
      switch (table->type) {
        case kVar: qel_deleteVarEntry(static_cast<VarEntry*>(e)); break;
        case kLookup: qel_deleteLookupEntry(static_cast<LookupEntry*>(e)); break;
        case kInst: qel_deleteInstEntry(static_cast<InstEntry*>(e)); break;
        case kGeneric: deleteGenericEntry(static_cast<GenericEntry*>(e)); break;
        default: break;
      }
    }
    qel_free_dict(b);
  }
  releaseIndex(table);
  qel_free(table);
  return 0;
}

void qel_hash_sortBuckets(qel_hash_data* table, void (*sort)(Dictionary* bucket)) {
  if (table == nullptr || sort == nullptr) return;
  for (uint32_t i = 0; i < table->size; ++i) sort(table->buckets[i]);
  // Sorting moves entries within their buckets.
  reindex(table);
}

Dictionary* qel_addGenericEntry(Dictionary* bucket, const char* name, uint32_t type, uint32_t payLoadSize,
                                const void* payLoad) {
  auto* e = static_cast<GenericEntry*>(qel::mallocOrDie(sizeof(GenericEntry)));
  e->name = qel_createVarStringFromString(name);
  e->type = type;
  e->payLoadSize = payLoadSize;
  e->payLoad = payLoadSize != 0 ? copyPayload(payLoad, payLoadSize) : nullptr;
  return qel_add_refentry(bucket, e);
}

GenericEntry* qel_lookupGenericEntry(const Dictionary* bucket, const char* name, int32_t* index) {
  if (index != nullptr) *index = -1;
  if (bucket == nullptr || name == nullptr) return nullptr;
  for (uint32_t i = 0; i < bucket->used; ++i) {
    auto* e = static_cast<GenericEntry*>(bucket->entries[i].string);
    if (e != nullptr && qel_cmpVarString(e->name, name) == 0) {
      if (index != nullptr) *index = static_cast<int32_t>(i);
      return e;
    }
  }
  return nullptr;
}

void qel_dumpGenericEntries(const Dictionary* bucket) {
  if (bucket == nullptr) return;
  const char* fmt = qel::catfmt(3, 3104, "E %d: T %x, N %s, PSize %x, P %p\n");
  for (uint32_t i = 0; i < bucket->used; ++i) {
    const auto* e = static_cast<const GenericEntry*>(bucket->entries[i].string);
    if (e == nullptr) continue;
    printf(fmt, static_cast<int>(i), e->type, qel::entryText(e->name), e->payLoadSize, e->payLoad);
  }
}

}  // extern "C"
