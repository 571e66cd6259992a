/*
 * Keeps hash tables as arrays of buckets, each heading a doubly linked chain, and supplies the
 * counted allocation and string helpers they share. Searches, inserts and deletes for the three
 * key forms first run a FindHashLoc variant, whose signed result carries both the bucket and
 * whether the key was found; insert_at and delete_at then act on that result, so the chain must
 * not change in between. Entries, tables and string copies come from cpp_malloc and go back
 * through ccst_free, which share the memchunks counter. Stored items remain the caller's: deleting
 * hands one back, while cleaning or freeing a table drops only the entries.
 */
#include "hb_hash.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int memchunks = 0;

extern "C" void nemb_pin_new_data(void*, int) {}

// The block comes back zero-filled, which Hash_init relies on for empty buckets. A length of zero
// or less, or a failed calloc, yields null and leaves memchunks unchanged.
void cpp_malloc(void** p, int length, const char*) {
  if (length <= 0) {
    *p = nullptr;
    return;
  }
  *p = calloc(1, static_cast<size_t>(length));
  if (*p == nullptr) return;
  ++memchunks;
  nemb_pin_new_data(*p, length);
}

void ccst_free(void* p) {
  free(p);
  --memchunks;
}

void my_free(void* p) { ccst_free(p); }

namespace {

// The copy takes n + 1 bytes so that the terminator fits; s needs only n readable bytes.
char* counted_copy(const char* s, size_t n, const char* caller) {
  void* p = nullptr;
  cpp_malloc(&p, static_cast<int>(n + 1), caller);
  if (p == nullptr) return nullptr;
  memcpy(p, s, n);
  static_cast<char*>(p)[n] = '\0';
  return static_cast<char*>(p);
}

int bucket_of(uint32_t key, const H_table_str* t) {
  return static_cast<int>(key % static_cast<uint32_t>(t->size));
}

// The four words are added modulo 2^32, so addresses holding the same words in another order share
// a bucket: 1,2,3,4 and 4,3,2,1 both sum to 10. The full comparison in FindHashLoc_IPv6 tells them
// apart.
int bucket_of_ipv6(const H_IPv6_key_t* k, const H_table_str* t) {
  uint32_t sum = k->uint_elem[0] + k->uint_elem[1] + k->uint_elem[2] + k->uint_elem[3];
  return bucket_of(sum, t);
}

// Adding 1 to the bucket keeps the sign meaningful for bucket 0: a hit in bucket 4 gives 5, a miss
// gives -5. The out pointer is written on both paths, so callers may pass an uninitialised one.
template <class Match>
int locate(H_table_str* t, int i, Match match, Hobj** out) {
  Hobj* last = nullptr;
  for (Hobj* o = t->table[i]; o != nullptr; o = o->next) {
    if (match(o)) {
      *out = o;
      return i + 1;
    }
    last = o;
  }
  *out = last;
  return -(i + 1);
}

// On a miss, found is the tail of the chain, or null for an empty bucket, so the new entry is
// appended without a second walk. With loc -5 and no tail it becomes table[4].
void* insert_at(H_table_str* t, int loc, Hobj* found, const Hobj& key, void* item,
                const char* caller) {
  if (loc > 0) {
    void* old = found->pointer;
    found->pointer = item;
    return old;
  }
  void* p = nullptr;
  cpp_malloc(&p, sizeof(Hobj), caller);
  if (p == nullptr) return nullptr;
  Hobj* o = static_cast<Hobj*>(p);
  o->ku = key.ku;
  o->keyType = key.keyType;
  o->pointer = item;
  o->next = nullptr;
  o->prev = found;
  if (found == nullptr)
    t->table[-loc - 1] = o;
  else
    found->next = o;
  ++t->entries;
  return nullptr;
}

// For a positive loc, o is the matching entry. Without a predecessor it heads its chain, so the
// bucket itself must be moved on to the next entry.
void* delete_at(H_table_str* t, int loc, Hobj* o) {
  if (loc <= 0) return nullptr;
  if (o->prev != nullptr)
    o->prev->next = o->next;
  else
    t->table[loc - 1] = o->next;
  if (o->next != nullptr) o->next->prev = o->prev;
  // The item is read before the entry holding it is released.
  void* item = o->pointer;
  ccst_free(o);
  --t->entries;
  return item;
}

}  // namespace

// From 8, the divisor 2 rejects 8; for 9 the loop stops before 3 because 3 * 3 is not below 9, so
// 9 is returned.
int prime(int n) {
  if (n < 5) return n;
  for (;; ++n) {
    bool divisible = false;
    for (int d = 2; d * d < n; ++d) {
      if (n % d == 0) {
        divisible = true;
        break;
      }
    }
    if (!divisible) return n;
  }
}

// Bytes at even positions are XORed into the low byte and those at odd positions into the next
// one, so the result lies in 0 to 0xFFFF. "abc" gives 0x61 ^ 0x6200 ^ 0x63 = 0x6202.
int IndexHash(const char* s) {
  unsigned h = 0;
  for (int i = 0; s[i] != '\0'; ++i)
    h ^= static_cast<unsigned>(static_cast<unsigned char>(s[i])) << ((i & 1) ? 8 : 0);
  return static_cast<int>(h);
}

H_table_str* Hash_init(const char* name, int size) {
  if (size <= 256) size = 257;
  void* p = nullptr;
  cpp_malloc(&p, sizeof(H_table_str), "Hash_init");
  if (p == nullptr) return nullptr;
  H_table_str* t = static_cast<H_table_str*>(p);
  void* buckets = nullptr;
  cpp_malloc(&buckets, static_cast<int>(sizeof(Hobj*)) * size, "Hash_init");
  t->table = static_cast<Hobj**>(buckets);
  t->name = counted_copy(name, strlen(name), "Hash_init");
  t->size = size;
  t->entries = 0;
  // Hash_free copes with either part being null, so a half-built table can go through it. The size
  // is set by now because the cleaning loop reads it.
  if (t->table == nullptr || t->name == nullptr) {
    Hash_free(t);
    return nullptr;
  }
  return t;
}

// Only the first key word is compared, so this also matches an entry stored with two words,
// whatever its second word is.
int FindHashLoc(uint32_t key, H_table_str* t, Hobj** out) {
  return locate(t, bucket_of(key, t), [&](Hobj* o) { return o->ku.k1k2.key == key; }, out);
}

// The bucket depends on the first word alone; pairs that differ only in key2 share a chain.
int FindHashLoc2(uint32_t key, uint32_t key2, H_table_str* t, Hobj** out) {
  return locate(t, bucket_of(key, t),
                [&](Hobj* o) { return o->ku.k1k2.key == key && o->ku.k1k2.key2 == key2; }, out);
}

int FindHashLoc_IPv6(const H_IPv6_key_t* key, H_table_str* t, Hobj** out) {
  return locate(t, bucket_of_ipv6(key, t),
                [&](Hobj* o) { return memcmp(&o->ku.key_IPv6, key, sizeof *key) == 0; }, out);
}

// A null result means either no entry or an entry whose stored item is null.
void* Hash_search(uint32_t key, H_table_str* t) {
  Hobj* o;
  return FindHashLoc(key, t, &o) > 0 ? o->pointer : nullptr;
}

void* Hash_search2(uint32_t key, uint32_t key2, H_table_str* t) {
  Hobj* o;
  return FindHashLoc2(key, key2, t, &o) > 0 ? o->pointer : nullptr;
}

void* Hash_search_IPv6(const H_IPv6_key_t* key, H_table_str* t) {
  Hobj* o;
  return FindHashLoc_IPv6(key, t, &o) > 0 ? o->pointer : nullptr;
}

// The key is built in a zeroed entry, so the unused part of the union is zero when insert_at
// copies it.
void* Hash_insert(uint32_t key, H_table_str* t, void* item) {
  Hobj* o;
  int loc = FindHashLoc(key, t, &o);
  Hobj k{};
  k.ku.k1k2.key = key;
  k.keyType = H_KT_LONG;
  return insert_at(t, loc, o, k, item, "Hash_insert");
}

void* Hash_insert2(uint32_t key, uint32_t key2, H_table_str* t, void* item) {
  Hobj* o;
  int loc = FindHashLoc2(key, key2, t, &o);
  Hobj k{};
  k.ku.k1k2.key = key;
  k.ku.k1k2.key2 = key2;
  k.keyType = H_KT_LONG2;
  return insert_at(t, loc, o, k, item, "Hash_insert");
}

void* Hash_insert_IPv6(const H_IPv6_key_t* key, H_table_str* t, void* item) {
  Hobj* o;
  int loc = FindHashLoc_IPv6(key, t, &o);
  Hobj k{};
  k.ku.key_IPv6 = *key;
  k.keyType = H_KT_IPv6;
  return insert_at(t, loc, o, k, item, "Hash_insert_IPv6");
}

void* Hash_delete(uint32_t key, H_table_str* t) {
  Hobj* o;
  int loc = FindHashLoc(key, t, &o);
  return delete_at(t, loc, o);
}

void* Hash_delete2(uint32_t key, uint32_t key2, H_table_str* t) {
  Hobj* o;
  int loc = FindHashLoc2(key, key2, t, &o);
  return delete_at(t, loc, o);
}

void* Hash_delete_IPv6(const H_IPv6_key_t* key, H_table_str* t) {
  Hobj* o;
  int loc = FindHashLoc_IPv6(key, t, &o);
  return delete_at(t, loc, o);
}

void Hash_clean(H_table_str* t) {
  if (t == nullptr || t->table == nullptr) return;
  for (int i = 0; i < t->size; ++i) {
    for (Hobj* o = t->table[i]; o != nullptr;) {
      // The link is saved first because the entry is gone after the release.
      Hobj* next = o->next;
      ccst_free(o);
      o = next;
    }
    t->table[i] = nullptr;
  }
  t->entries = 0;
}

// The entries go before the bucket array, which is the only way to reach them, and the table
// structure goes last.
void Hash_free(H_table_str* t) {
  if (t == nullptr) return;
  Hash_clean(t);
  if (t->name != nullptr) ccst_free(t->name);
  if (t->table != nullptr) ccst_free(t->table);
  ccst_free(t);
}

int Hash_entries(H_table_str* t) { return t->entries; }

// Sets the cursor on the head of the first non-empty bucket. In an empty table it parks the cursor
// with a null obj, which makes Hash_next return null at once.
void* Hash_first(H_table_str* t, H_cursor_str* c) {
  for (int i = 0; i < t->size; ++i) {
    if (t->table[i] != nullptr) {
      c->bucket = i;
      c->obj = t->table[i];
      return c->obj->pointer;
    }
  }
  c->bucket = t->size;
  c->obj = nullptr;
  return nullptr;
}

// Continues along the chain, then at the next non-empty bucket. The current entry must still be in
// the table, since its link is followed here.
void* Hash_next(H_table_str* t, H_cursor_str* c) {
  if (c->obj == nullptr) return nullptr;
  if (c->obj->next != nullptr) {
    c->obj = c->obj->next;
    return c->obj->pointer;
  }
  for (int i = c->bucket + 1; i < t->size; ++i) {
    if (t->table[i] != nullptr) {
      c->bucket = i;
      c->obj = t->table[i];
      return c->obj->pointer;
    }
  }
  c->bucket = t->size;
  c->obj = nullptr;
  return nullptr;
}

// The result of fn is ignored. The link is read after fn returns, so fn must not delete the entry
// it was called for.
int Hash_table_call(H_table_str* t, int (*fn)(void*)) {
  for (int i = 0; i < t->size; ++i)
    for (Hobj* o = t->table[i]; o != nullptr; o = o->next) fn(o->pointer);
  return 0;
}

int Hash_dump_table(H_table_str* t, int (*fn)(void*)) {
  fprintf(stderr, "\nDumping Hash Table \"%s\"\n", t->name);
  for (int i = 0; i < t->size; ++i) {
    for (Hobj* o = t->table[i]; o != nullptr; o = o->next) {
      fprintf(stderr, "Bucket %d: ", i);
      fprintf(stderr, "key > 0x%08X\n", o->ku.k1k2.key);
      fn(o->pointer);
    }
  }
  return 0;
}

int Hash_dump_string(void* item) {
  fprintf(stderr, "object > \"%s\"\n", static_cast<const char*>(item));
  return 0;
}

char* copy_string(const char* s) { return counted_copy(s, strlen(s), "copy_string"); }

// Cuts after the delimiter, keeping it: with '/', "/a/b/" becomes "/a/". The string becomes empty
// when no such delimiter exists.
char* remove_last_word(char* s, char delim) {
  size_t n = strlen(s);
  // The last delimiter that is not the final character.
  for (size_t i = n >= 1 ? n - 1 : 0; i-- > 0;) {
    if (s[i] == delim) {
      s[i + 1] = '\0';
      return s;
    }
  }
  s[0] = '\0';
  return s;
}

char* remove_first_word(char* s, char delim) {
  char* d = strchr(s, delim);
  if (d == nullptr) {
    s[0] = '\0';
    return s;
  }
  // Source and target overlap, hence memmove; the extra byte carries the terminator.
  memmove(s, d + 1, strlen(d + 1) + 1);
  return s;
}

// Packs both strings into one block, each with its terminator: "ab" and "c" take 2 + 1 + 2 = 5
// bytes. get_2_strings splits such a block again.
char* make_2_strings(const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  void* p = nullptr;
  cpp_malloc(&p, static_cast<int>(la + lb + 2), "make_2_strings");
  if (p == nullptr) return nullptr;
  char* out = static_cast<char*>(p);
  memcpy(out, a, la + 1);
  memcpy(out + la + 1, b, lb + 1);
  return out;
}

// The block must hold a second terminated string right after the first. Both results are separate
// copies for the caller to release.
int get_2_strings(const char* block, char** a, char** b) {
  size_t la = strlen(block);
  *a = counted_copy(block, la, "get_2_strings");
  const char* second = block + la + 1;
  *b = counted_copy(second, strlen(second), "get_2_strings");
  return 0;
}

void syntax_error(const char* s) {
  fprintf(stderr, "\n******************** %s: syntax error *******\n\n", s);
}
