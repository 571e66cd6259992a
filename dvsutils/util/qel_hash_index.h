// Side index of a codec hash table (qel_hash.h), private to the library.
//
// The buckets of a table keep their layout and order, which walks, dumps,
// places (VarRef) and rehashing expose; the index only spares lookups the
// linear scan of a bucket. It is an open-addressed array of slots, each
// naming one entry with its place (bucket, position in the bucket); a table
// of text numbers keeps smaller slots (TextSlot). The owner keeps it complete:
//   for every bucket and every key that its non-empty entries hold, exactly
//   one slot, naming the first entry of the bucket holding that key;
// and places each slot by a hash of the key together with its bucket number
// (a text number's slot by the text's hash alone, see TextKey). Empty
// (by-reference) places hold no key and get no slot.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "util/qel_memory.h"

struct qel_hash_data;
struct Dictionary;

namespace qel {

// An open-addressed index of slots of type S, where S::used() tells a taken
// slot from a free (all-zero) one.
template <typename S>
class OpenIndex {
 public:
  using Slot = S;

  OpenIndex() = default;
  OpenIndex(const OpenIndex&) = delete;
  OpenIndex& operator=(const OpenIndex&) = delete;

  // Frees the slots; the index is empty afterwards and may be used again.
  void release() {
    qel_free(slots_);
    slots_ = nullptr;
    mask_ = 0;
    count_ = 0;
  }
  // Forgets every slot, keeping the memory.
  void clear() {
    if (slots_ != nullptr) memset(static_cast<void*>(slots_), 0, (mask_ + 1) * sizeof(Slot));
    count_ = 0;
  }

  // The first slot placed under hash that match(slot) accepts, or null.
  template <typename Match>
  const Slot* find(uint32_t hash, Match match) const {
    if (slots_ == nullptr) return nullptr;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.used()) return nullptr;
      if (match(s)) return &s;
    }
  }

  // Places slot s (a used one) under hash. The caller has made sure that
  // its key has no slot yet. Growing places every slot again under
  // hashOf(slot). Ends the process when memory runs out.
  template <typename HashOf>
  void insert(uint32_t hash, const Slot& s, HashOf hashOf) {
    if (slots_ == nullptr || 2 * (count_ + 1) > mask_ + 1) {
      Slot* old = slots_;
      size_t oldSlots = old != nullptr ? mask_ + 1 : 0;
      allocate(old != nullptr ? 2 * oldSlots : kFirstSlots);
      for (size_t i = 0; i < oldSlots; ++i) {
        if (old[i].used()) place(hashOf(old[i]), old[i]);
      }
      qel_free(old);
    }
    place(hash, s);
    ++count_;
  }

  // Asks the cache for the first slot a search under hash reads.
  void prefetch(uint32_t hash) const {
    if (slots_ != nullptr) __builtin_prefetch(&slots_[hash & mask_]);
  }

  // Slots in use, and bytes of memory held.
  size_t count() const { return count_; }
  size_t bytes() const { return slots_ != nullptr ? (mask_ + 1) * sizeof(Slot) : 0; }

 private:
  static constexpr size_t kFirstSlots = 16;

  void allocate(size_t slots) {
    // Cleared once, here: plain malloc, which qel_free matches.
    slots_ = static_cast<Slot*>(malloc(slots * sizeof(Slot)));
    if (slots_ == nullptr) memory_problem(QEL_MP_NO_MEMORY);
    prepareToWrite(slots_, slots * sizeof(Slot), true);
    memset(static_cast<void*>(slots_), 0, slots * sizeof(Slot));
    mask_ = slots - 1;
  }
  void place(uint32_t hash, const Slot& s) {
    size_t i = hash & mask_;
    while (slots_[i].used()) i = (i + 1) & mask_;
    slots_[i] = s;
  }

  // Power-of-two array of slots (null until the first insert), filled to at
  // most a half so that probe runs stay short for hits and misses alike.
  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// A slot of a table of entries: the entry with its place.
struct EntrySlot {
  void* entry;  // null: free slot
  uint32_t bucket;
  uint32_t pos;
  bool used() const { return entry != nullptr; }
};

// A slot of a table of text numbers (kind 4): the text's full index hash and
// its number in the text dictionary plus 1. Half the size of an entry slot,
// as this index is the one that grows with the data.
struct TextSlot {
  uint32_t hash;
  uint32_t entry;  // 0: free slot
  bool used() const { return entry != 0; }
};

using HashIndex = OpenIndex<EntrySlot>;
using TextIndex = OpenIndex<TextSlot>;
static_assert(sizeof(HashIndex) == sizeof(TextIndex) && alignof(HashIndex) == alignof(TextIndex),
              "a table's block holds either index in the same place");

// Bytes of memory that the index of table holds.
size_t hashIndexBytes(const qel_hash_data* table);
// Asks the cache for the slot where a search of name in the text-number
// table (kind 4) looks first, ahead of the search; nothing for another kind
// or for an index small enough to stay in the cache.
void prefetchText(const qel_hash_data* table, const char* name);

// What a search of a text in a text-number table (kind 4) works out from
// its bytes, kept so that a text looked up more than once (prefetched, then
// searched) reads its bytes once: its length, its byte sum (which fixes its
// bucket) and its index hash. A text table's slots are placed by the text's
// hash alone (textHash), the same whatever the table's bucket count: equal
// texts lie in the same bucket anyway.
struct TextKey {
  uint32_t len;
  uint32_t sum;
  uint32_t hash;
};
// The key of the n bytes at p (no zero byte among them).
TextKey textKey(const char* p, size_t n);
// The index hash of the text p[0, n) in a text-number table.
uint32_t textHash(const char* p, size_t n);
// prefetchText and qel_hash_searchd for a text of known key: the same
// places and results.
void prefetchText(const qel_hash_data* table, const TextKey* key);
uint32_t searchText(qel_hash_data* table, const Dictionary* texts, const char* name, const TextKey* key,
                    int32_t action);

// 32 bits of a strong hash of the text p[0, n) in bucket number bucket.
uint32_t hashIndexText(uint32_t bucket, const char* p, size_t n);
// 32 bits of a strong hash of the (value, type) key in bucket number bucket.
uint32_t hashIndexPair(uint32_t bucket, uint32_t value, uint32_t type);

}  // namespace qel
