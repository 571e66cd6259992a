// Side index of a codec hash table (qel_hash.h), private to the library.
//
// The buckets of a table keep their layout and order, which walks, dumps,
// places (VarRef) and rehashing expose; the index only spares lookups the
// linear scan of a bucket. It is an open-addressed array of slots, each
// naming one entry with its place (bucket, position in the bucket). The owner
// keeps it complete:
//   for every bucket and every key that its non-empty entries hold, exactly
//   one slot, naming the first entry of the bucket holding that key;
// and places each slot by a hash of the key together with its bucket number.
// Empty (by-reference) places hold no key and get no slot.
#ifndef QEL_HASH_INDEX_H
#define QEL_HASH_INDEX_H

#include <stddef.h>
#include <stdint.h>

#include "qel_memory.h"

struct qel_hash_data;

namespace qel {

class HashIndex {
 public:
  struct Slot {
    void* entry;  // null: free slot
    uint32_t bucket;
    uint32_t pos;
  };

  HashIndex() = default;
  HashIndex(const HashIndex&) = delete;
  HashIndex& operator=(const HashIndex&) = delete;

  // Frees the slots; the index is empty afterwards and may be used again.
  void release();
  // Forgets every slot, keeping the memory.
  void clear();

  // The first slot placed under hash that match(slot) accepts, or null.
  template <typename Match>
  const Slot* find(uint32_t hash, Match match) const {
    if (slots_ == nullptr) return nullptr;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.entry == nullptr) return nullptr;
      if (match(s)) return &s;
    }
  }

  // Places slot s (entry not null) under hash. The caller has made sure that
  // its key has no slot yet. Growing places every slot again under
  // hashOf(slot). Ends the process when memory runs out.
  template <typename HashOf>
  void insert(uint32_t hash, const Slot& s, HashOf hashOf) {
    if (slots_ == nullptr || 2 * (count_ + 1) > mask_ + 1) {
      Slot* old = slots_;
      size_t oldSlots = old != nullptr ? mask_ + 1 : 0;
      allocate(old != nullptr ? 2 * oldSlots : kFirstSlots);
      for (size_t i = 0; i < oldSlots; ++i) {
        if (old[i].entry != nullptr) place(hashOf(old[i]), old[i]);
      }
      qel_free(old);
    }
    place(hash, s);
    ++count_;
  }

  // Slots in use, and bytes of memory held.
  size_t count() const { return count_; }
  size_t bytes() const { return slots_ != nullptr ? (mask_ + 1) * sizeof(Slot) : 0; }

 private:
  static constexpr size_t kFirstSlots = 16;

  void allocate(size_t slots);
  void place(uint32_t hash, const Slot& s) {
    size_t i = hash & mask_;
    while (slots_[i].entry != nullptr) i = (i + 1) & mask_;
    slots_[i] = s;
  }

  // Power-of-two array of slots (null until the first insert), filled to at
  // most a half so that probe runs stay short for hits and misses alike.
  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// Bytes of memory that the index of table holds.
size_t hashIndexBytes(const qel_hash_data* table);

// 32 bits of a strong hash of the text p[0, n) in bucket number bucket.
uint32_t hashIndexText(uint32_t bucket, const char* p, size_t n);
// 32 bits of a strong hash of the (value, type) key in bucket number bucket.
uint32_t hashIndexPair(uint32_t bucket, uint32_t value, uint32_t type);

}  // namespace qel

#endif
