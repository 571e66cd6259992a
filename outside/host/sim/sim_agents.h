// The agent that each order of a work item went to, by the order's resource
// and role, as the response's table of agent orders names them.
//
// One table per response: set() for every row, then find() for every order
// dequeued. A later row of the same resource and role overrides an earlier
// one. Texts are copied into one buffer and the slots keep each key's hash,
// so that filling the table allocates nothing per row and a probe reads a
// key only when its hash matches.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_slots.h"

namespace vorlasim {

class AgentTable {
 public:
  AgentTable() = default;
  AgentTable(const AgentTable&) = delete;
  AgentTable& operator=(const AgentTable&) = delete;

  // Forgets every row; the memory stays for the next response.
  void clear() {
    iv_texts.clear();
    iv_entries.clear();
    iv_slots.assign(iv_slots.size(), Slot());
  }
  // The agent of the resource's orders of that role.
  void set(std::string_view resource, std::string_view role, std::string_view agent) {
    if (2 * (iv_entries.size() + 1) > iv_slots.size()) grow();
    const uint32_t h = hash(resource, role);
    Slot& s = iv_slots[probe(resource, role, h)];
    if (s.index == 0) {
      Entry e;
      e.resource = append(resource);
      e.role = append(role);
      e.agent = append(agent);
      iv_entries.push_back(e);
      s = Slot{h, static_cast<uint32_t>(iv_entries.size())};
    } else {
      iv_entries[s.index - 1].agent = append(agent);
    }
  }
  // The agent set last for the resource and role, or none; the view holds
  // until the next set() or clear().
  std::optional<std::string_view> find(std::string_view resource, std::string_view role) const {
    if (iv_slots.empty()) return std::nullopt;
    const Slot& s = iv_slots[probe(resource, role, hash(resource, role))];
    if (s.index == 0) return std::nullopt;
    return text(iv_entries[s.index - 1].agent);
  }
  size_t size() const { return iv_entries.size(); }

 private:
  // A text of the buffer: where it starts, and its length.
  struct Text {
    size_t at = 0;
    size_t length = 0;
  };
  struct Entry {
    Text resource, role, agent;
  };
  using Slot = HashSlot;

  Text append(std::string_view s) {
    const Text t{iv_texts.size(), s.size()};
    iv_texts.append(s);
    return t;
  }
  std::string_view text(const Text& t) const { return std::string_view(iv_texts).substr(t.at, t.length); }
  static uint32_t hash(std::string_view resource, std::string_view role) {
    const uint64_t h = hashText(resource);
    return static_cast<uint32_t>(h ^ (hashText(role) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)));
  }
  // The slot that holds the key, else the free one where it would go.
  size_t probe(std::string_view resource, std::string_view role, uint32_t h) const {
    const size_t mask = iv_slots.size() - 1;
    size_t i = h & mask;
    while (iv_slots[i].index != 0) {
      const Slot& s = iv_slots[i];
      if (s.hash == h) {
        const Entry& e = iv_entries[s.index - 1];
        if (text(e.resource) == resource && text(e.role) == role) break;
      }
      i = (i + 1) & mask;
    }
    return i;
  }
  void grow() { growSlots(iv_slots); }

  std::string iv_texts;          // every text set, one after the other
  std::vector<Entry> iv_entries;  // in the order first set
  std::vector<Slot> iv_slots;     // a power of two, at most half full
};

}  // namespace vorlasim
