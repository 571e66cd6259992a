// The names of a model's resources as vorla-sim reads the model, each with
// what the host keeps beside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sim_slots.h"

class QelResource;

namespace vorlasim {

// The names of a model's resources, found by open addressing: per name
// the resource, its entry among the floating ones and whether something
// selects it. The slots keep each name's hash, so that a probe reads a name
// only when its hash matches. Entries are numbered in the order they are
// made; a number holds as long as the table.
class NameTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Entry {
    std::string_view name;
    QelResource* p = nullptr;
    uint32_t floating = kNone;
    bool fSelected = false;
  };
  void reserve(size_t n) {
    iv_entries.clear();
    iv_entries.reserve(n);
    size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    iv_slots.assign(cap, Slot());
    iv_texts.clear();
    iv_nTexts = 0;
  }
  // Makes the entry found by the address of its name's text too (byText):
  // the engine hands out a resource's name as one text wherever it names
  // the resource (the walk over the resources, a relationship's partner),
  // so that a name it gives again is found without reading it.
  void indexText(uint32_t i) {
    if (2 * (iv_nTexts + 1) > iv_texts.size()) growTexts();
    const char* p = iv_entries[i].name.data();
    const size_t mask = iv_texts.size() - 1;
    for (size_t k = textSlot(p);; k = (k + 1) & mask) {
      if (iv_texts[k] == 0) {
        iv_texts[k] = i + 1;
        ++iv_nTexts;
        return;
      }
      if (iv_entries[iv_texts[k] - 1].name.data() == p) return;
    }
  }
  // The entry whose name is the text at p (as indexText made it), kNone
  // when there is none: a text elsewhere may still be a name (indexOf).
  uint32_t byText(const char* p) const {
    if (p == nullptr || iv_texts.empty()) return kNone;
    const size_t mask = iv_texts.size() - 1;
    for (size_t k = textSlot(p);; k = (k + 1) & mask) {
      const uint32_t v = iv_texts[k];
      if (v == 0) return kNone;
      if (iv_entries[v - 1].name.data() == p) return v - 1;
    }
  }
  // The number of a name's entry, made when missing.
  uint32_t add(std::string_view name) {
    if (2 * (iv_entries.size() + 1) > iv_slots.size()) grow();
    const uint32_t h = hash(name);
    Slot& s = iv_slots[probe(name, h)];
    if (s.index == 0) {
      iv_entries.push_back(Entry{name});
      s = Slot{h, static_cast<uint32_t>(iv_entries.size())};
    }
    return s.index - 1;
  }
  // Starts reading the slot where the name is looked for: a walk over many
  // names calls it a few names ahead, so that the slots' cache misses
  // overlap.
  void prefetch(std::string_view name) const {
    if (!iv_slots.empty()) __builtin_prefetch(&iv_slots[hash(name) & (iv_slots.size() - 1)]);
  }
  // The number of a name's entry, kNone when there is none.
  uint32_t indexOf(std::string_view name) const {
    if (iv_slots.empty()) return kNone;
    const Slot& s = iv_slots[probe(name, hash(name))];
    return s.index != 0 ? s.index - 1 : kNone;
  }
  const Entry* find(std::string_view name) const {
    const uint32_t i = indexOf(name);
    return i != kNone ? &iv_entries[i] : nullptr;
  }
  Entry& operator[](uint32_t i) { return iv_entries[i]; }
  const Entry& operator[](uint32_t i) const { return iv_entries[i]; }
  size_t size() const { return iv_entries.size(); }

 private:
  using Slot = HashSlot;
  static uint32_t hash(std::string_view name) { return static_cast<uint32_t>(hashText(name)); }
  // The slot that holds the name, else the free one where it would go.
  size_t probe(std::string_view name, uint32_t h) const {
    const size_t mask = iv_slots.size() - 1;
    size_t i = h & mask;
    while (iv_slots[i].index != 0 && (iv_slots[i].hash != h || iv_entries[iv_slots[i].index - 1].name != name))
      i = (i + 1) & mask;
    return i;
  }
  void grow() { growSlots(iv_slots); }
  size_t textSlot(const char* p) const {
    const uint64_t h = reinterpret_cast<uintptr_t>(p) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & (iv_texts.size() - 1);
  }
  // The first time, room for as many as the entries reserved; then twice
  // as much, each placed again by its text.
  void growTexts() {
    std::vector<uint32_t> old;
    old.swap(iv_texts);
    size_t cap = 16;
    while (cap < 2 * std::max(old.size(), iv_entries.capacity())) cap <<= 1;
    iv_texts.assign(cap, 0);
    const size_t mask = cap - 1;
    for (const uint32_t v : old)
      if (v != 0) {
        size_t k = textSlot(iv_entries[v - 1].name.data());
        while (iv_texts[k] != 0) k = (k + 1) & mask;
        iv_texts[k] = v;
      }
  }
  std::vector<Entry> iv_entries;
  std::vector<Slot> iv_slots;
  std::vector<uint32_t> iv_texts;  // entries plus 1 by their texts' addresses; 0 free
  size_t iv_nTexts = 0;
};

// The entries of a model's names by where their texts are. The engine
// hands out a resource's name as one text wherever it names the resource
// (the walk over the resources, a relationship's partner), so that a name it
// gives again is found by its address, without reading it; a text that is
// not there is looked up by its bytes.
class TextIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  void reserve(size_t n) {
    size_t cap = 16;
    iv_shift = 60;
    while (cap < 2 * n) cap <<= 1, --iv_shift;
    iv_slots.assign(cap, Slot());
    iv_n = 0;
  }
  // Keeps the first entry given for a text.
  void add(const char* p, uint32_t entry) {
    if (p == nullptr) return;
    if (2 * (iv_n + 1) > iv_slots.size()) grow();
    const size_t mask = iv_slots.size() - 1;
    for (size_t i = slot(p);; i = (i + 1) & mask) {
      if (iv_slots[i].p == p) return;
      if (iv_slots[i].p == nullptr) {
        iv_slots[i] = Slot{p, entry};
        ++iv_n;
        return;
      }
    }
  }
  uint32_t find(const char* p) const {
    if (p == nullptr || iv_slots.empty()) return kNone;
    const size_t mask = iv_slots.size() - 1;
    for (size_t i = slot(p);; i = (i + 1) & mask) {
      if (iv_slots[i].p == p) return iv_slots[i].entry;
      if (iv_slots[i].p == nullptr) return kNone;
    }
  }

 private:
  struct Slot {
    const char* p = nullptr;
    uint32_t entry = 0;
  };
  void grow() {
    std::vector<Slot> old;
    old.swap(iv_slots);
    reserve(old.size() < 16 ? 16 : old.size());
    for (const Slot& s : old)
      if (s.p != nullptr) add(s.p, s.entry);
  }
  size_t slot(const char* p) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) * 0x9E3779B97F4A7C15ull) >> iv_shift);
  }
  std::vector<Slot> iv_slots;  // a power of two, at most half full
  size_t iv_n = 0;
  unsigned iv_shift = 60;  // 64 less the bits of the slots' number
};

}  // namespace vorlasim
