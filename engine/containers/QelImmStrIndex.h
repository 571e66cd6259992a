// QelImmStrIndex: a hash index of a dictionary's handles by their texts, kept
// beside the dictionary's ordered key set. A lookup of a text that is there
// reads a slot or two instead of a path of comparisons through the set, whose
// keys often share their length.
//
// Open addressing with linear probing over a power-of-two table of handles,
// each beside its text's hash (a probe reads one line, four slots), at most
// three quarters full so that the search for a text that is not there ends
// within a few slots, mostly on the line it began; a removal shifts the
// probe chain back
// so that no slot is left marked. The index holds no reference: the
// dictionary inserts each handle it creates and erases it before destroying
// it. reserve() before the owner commits to an insert, so that insert()
// itself never fails.
//
// The table is mapped from the system, never taken from malloc: the heap
// that the engine's pools come from sees the same requests with the index as
// without it, so the handles' addresses, by which handle-keyed collections
// order, stay as they are.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <sys/mman.h>

#include <new>
#include <utility>

#include "containers/QelImmStr.h"

class QelImmStrIndex {
 public:
  QelImmStrIndex() = default;
  ~QelImmStrIndex() { clear(); }
  QelImmStrIndex(const QelImmStrIndex&) = delete;
  QelImmStrIndex& operator=(const QelImmStrIndex&) = delete;

  // The hash of n bytes, eight at a time (a multiply and a shift a word): a
  // fixed function of the bytes on a given machine, so that the index is laid
  // out the same in every run.
  static uint32_t hashOf(const char* text, size_t n) {
    size_t i = 0;
    const uint64_t h = hashWordsOf(text, n, &i);
    uint64_t w = 0;
    if (i < n) memcpy(&w, text + i, n - i);
    return hashEnd(h, w);
  }
  // hashOf of n bytes that 8 zero bytes follow: the last word is read whole.
  static uint32_t hashOfZeroPadded(const char* text, size_t n) {
    size_t i = 0;
    const uint64_t h = hashWordsOf(text, n, &i);
    uint64_t w;
    memcpy(&w, text + i, 8);
    return hashEnd(h, w);
  }
  static uint32_t hashOf(const QelImmStr::String& key) { return hashOf(textOf(key), key.getTextLength()); }

  // The handle whose text is key's (hash its hashOf), or null.
  QelImmStr::Handle* find(const QelImmStr::String& key, uint32_t hash) const {
    return find(textOf(key), key.getTextLength(), hash);
  }
  // The handle whose text is the n bytes at text (hash their hashOf), or null.
  QelImmStr::Handle* find(const char* text, size_t n, uint32_t hash) const {
    if (iv_uCount == 0) return nullptr;
    for (size_t i = hash & iv_uMask;; i = (i + 1) & iv_uMask) {
      const Slot& slot = iv_pSlots[i];
      QelImmStr::Handle* h = slot.pHandle;
      if (h == nullptr) return nullptr;
      if (slot.uHash == hash && h->getTextLength() == n && memcmp(textOf(*h), text, n) == 0) return h;
    }
  }
  // Calls f(handle) for every handle, in slot order.
  template <class F>
  void forEach(F f) const {
    for (size_t i = 0; i < capacity(); ++i)
      if (iv_pSlots[i].pHandle != nullptr) f(iv_pSlots[i].pHandle);
  }
  // Room for one more handle; throws std::bad_alloc when the table cannot
  // grow (the index is unchanged then).
  void reserve() {
    if ((iv_uCount + 1) * 4 > capacity() * 3) grow();
  }
  // Adds h (hash its text's hashOf), which is not in the index; reserve()
  // first.
  void insert(QelImmStr::Handle* h, uint32_t hash) {
    size_t i = hash & iv_uMask;
    while (iv_pSlots[i].pHandle != nullptr) i = (i + 1) & iv_uMask;
    iv_pSlots[i] = Slot{h, hash};
    ++iv_uCount;
  }
  // Removes h (hash its text's hashOf) when it is there; whether it was.
  // Only slots are read, never a handle's text.
  bool erase(QelImmStr::Handle* h, uint32_t hash) {
    if (iv_uCount == 0) return false;
    size_t i = hash & iv_uMask;
    for (; iv_pSlots[i].pHandle != h; i = (i + 1) & iv_uMask)
      if (iv_pSlots[i].pHandle == nullptr) return false;
    // Backward shift: each later handle of the chain that may move into the
    // hole moves, until an empty slot ends the chain.
    for (size_t j = (i + 1) & iv_uMask;; j = (j + 1) & iv_uMask) {
      if (iv_pSlots[j].pHandle == nullptr) break;
      const size_t home = iv_pSlots[j].uHash & iv_uMask;
      // j's handle stays when its home lies cyclically in (i, j].
      const bool fStays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (fStays) continue;
      iv_pSlots[i] = iv_pSlots[j];
      i = j;
    }
    iv_pSlots[i] = Slot{};
    --iv_uCount;
    return true;
  }
  // Starts reading the slot where a lookup of hash begins, for a lookup or
  // removal soon after.
  void prefetch(uint32_t hash) const {
    if (iv_pSlots != nullptr) __builtin_prefetch(&iv_pSlots[hash & iv_uMask], 1);
  }
  // Reads the slot where a lookup of each of the n hashes begins, all at
  // once: where a prefetch is not taken (a slot's page not in the TLB), the
  // reads of a batch still overlap, and each lookup after finds its slot
  // in the cache.
  void touch(const uint32_t* pHashes, size_t n) const {
    if (iv_pSlots == nullptr) return;
    uintptr_t u = 0;
    for (size_t k = 0; k < n; ++k) u |= reinterpret_cast<uintptr_t>(iv_pSlots[pHashes[k] & iv_uMask].pHandle);
    __asm__ volatile("" : : "r"(u));
  }
  // Forgets every handle and returns the table.
  void clear() {
    unmap(iv_pSlots, capacity());
    iv_pSlots = nullptr;
    iv_uMask = 0;
    iv_uCount = 0;
  }
  size_t size() const { return iv_uCount; }

 private:
  // The hash's steps: the whole words of n bytes (*pAt: where the rest
  // begins), then the last, partial word zero-filled.
  static uint64_t hashWordsOf(const char* text, size_t n, size_t* pAt) {
    uint64_t h = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      memcpy(&w, text + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    *pAt = i;
    return h;
  }
  static uint32_t hashEnd(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  static const char* textOf(const QelImmStr::String& s) { return static_cast<const char*>(s.getText()); }
  size_t capacity() const { return iv_pSlots != nullptr ? iv_uMask + 1 : 0; }
  // A handle or null, with its text's hash.
  struct Slot {
    QelImmStr::Handle* pHandle = nullptr;
    uint32_t uHash = 0;
  };
  static size_t bytesFor(size_t uSlots) { return uSlots * sizeof(Slot); }
  // Tables of this size or more lie on huge-page boundaries (a multiple of
  // it, as capacities are powers of two).
  static constexpr size_t kHugePage = size_t(2) << 20;
  // One zeroed mapping of slots, its pages made at once: hashing touches
  // every page of a table soon after it is made. A table of a huge page or
  // more asks for huge pages: the lookups of texts land on random slots, and
  // over 4 KiB pages nearly every one of a table of many MiB also misses the
  // TLB. Without them (not supported, or none free) it is an ordinary
  // mapping.
  static Slot* map(size_t uSlots) {
    const size_t uBytes = bytesFor(uSlots);
    if (uBytes >= kHugePage) {
      void* p = mmap(nullptr, uBytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      // The aligned part stays; the head and the tail go back.
      const uintptr_t uBase = reinterpret_cast<uintptr_t>(p);
      const uintptr_t uAligned = (uBase + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
      if (uAligned != uBase) munmap(p, uAligned - uBase);
      if (const size_t uTail = kHugePage - (uAligned - uBase); uTail != 0)
        munmap(reinterpret_cast<void*>(uAligned + uBytes), uTail);
      void* pTable = reinterpret_cast<void*>(uAligned);
      const int nErrno = errno;  // advice that is not taken changes nothing
#ifdef MADV_HUGEPAGE
      madvise(pTable, uBytes, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
      madvise(pTable, uBytes, MADV_POPULATE_WRITE);
#endif
      errno = nErrno;
      return static_cast<Slot*>(pTable);
    }
    void* p = mmap(nullptr, uBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<Slot*>(p);
  }
  static void unmap(Slot* pSlots, size_t uSlots) {
    if (pSlots != nullptr) munmap(pSlots, bytesFor(uSlots));
  }
  void grow() {
    const size_t uOldCapacity = capacity();
    const size_t uNew = uOldCapacity == 0 ? 1024 : uOldCapacity * 2;
    Slot* pSlots = map(uNew);
    Slot* pOldSlots = std::exchange(iv_pSlots, pSlots);
    iv_uMask = uNew - 1;
    iv_uCount = 0;
    for (size_t i = 0; i < uOldCapacity; ++i)
      if (pOldSlots[i].pHandle != nullptr) insert(pOldSlots[i].pHandle, pOldSlots[i].uHash);
    unmap(pOldSlots, uOldCapacity);
  }

  // The table.
  Slot* iv_pSlots = nullptr;
  size_t iv_uMask = 0;
  size_t iv_uCount = 0;
};
