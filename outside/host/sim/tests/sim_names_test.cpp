// The names of a model against a std::unordered_map of the same names.
#include "sim_names.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using vorlasim::NameTable;

// Names added through growth from an empty table and after reserve(), some
// twice, from texts at other addresses too; prefetching changes nothing.
TEST(NameTable, NumbersNamesInOrderOfFirstAdd) {
  std::vector<std::string> texts, copies;
  std::mt19937 rng(3);
  for (int i = 0; i < 3000; ++i) texts.push_back("r" + std::to_string(rng() % 2000) + "@node1");
  copies = texts;
  for (const bool fReserve : {false, true}) {
    NameTable t;
    t.prefetch("r0@node1");
    EXPECT_EQ(t.indexOf("r0@node1"), NameTable::kNone);
    if (fReserve) t.reserve(texts.size());
    std::unordered_map<std::string_view, uint32_t> ref;
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string_view name = i % 2 ? std::string_view(copies[i]) : std::string_view(texts[i]);
      t.prefetch(name);
      const uint32_t n = t.add(name);
      const auto [it, fNew] = ref.emplace(name, static_cast<uint32_t>(ref.size()));
      ASSERT_EQ(n, it->second) << name;
      if (fNew) t[n].fSelected = true;
    }
    ASSERT_EQ(t.size(), ref.size());
    for (const auto& [name, n] : ref) {
      ASSERT_EQ(t.indexOf(std::string(name)), n);
      ASSERT_NE(t.find(name), nullptr);
      EXPECT_EQ(t.find(name)->name, name);
    }
    EXPECT_EQ(t.find("r1@node2"), nullptr);
  }
}

// An entry indexed by its text is found by that text's address, through
// the index's growth from an empty table and after reserve(); the same name
// at another address, and an entry not indexed, are found by their bytes
// alone.
TEST(NameTable, FindsIndexedNamesByTheirTextsAddress) {
  std::vector<std::string> texts, copies;
  for (int i = 0; i < 3000; ++i) texts.push_back("r" + std::to_string(i) + "@node" + std::to_string(i % 7));
  copies = texts;
  for (const bool fReserve : {false, true}) {
    NameTable t;
    EXPECT_EQ(t.byText(texts[0].data()), NameTable::kNone);
    if (fReserve) t.reserve(texts.size());
    std::vector<uint32_t> entries;
    for (size_t i = 0; i < texts.size(); ++i) {
      entries.push_back(t.add(texts[i]));
      if (i % 3 != 0) t.indexText(entries.back());
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(t.byText(texts[i].data()), i % 3 != 0 ? entries[i] : NameTable::kNone) << texts[i];
      EXPECT_EQ(t.byText(copies[i].data()), NameTable::kNone) << texts[i];
      EXPECT_EQ(t.add(copies[i]), entries[i]);
    }
    EXPECT_EQ(t.byText(nullptr), NameTable::kNone);
  }
}

}  // namespace
