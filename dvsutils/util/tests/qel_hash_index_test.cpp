// The side index of the hash tables against a reference model of the tables:
// a plain copy of the buckets searched by linear scan. Random operation
// sequences must give the same results, places and bucket layout.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "util/qel_hash.h"
#include "util/qel_hash_index.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr uint32_t kProt = QEL_ENTRY_PROTECTED;
constexpr size_t kNameChars = QEL_ENTRY_NAME_LEN - 1;
constexpr size_t kParmChars = QEL_ENTRY_PARM_LEN - 1;
const auto kBogus = static_cast<_ACTION>(7);

uint32_t byteSum(const std::string& s, uint32_t buckets) {
  uint32_t h = 0;
  for (unsigned char c : s) h += c;
  return h % buckets;
}

uint32_t base5(uint32_t value, uint32_t type, uint32_t buckets) {
  uint32_t h = 0;
  for (uint32_t w : {type, value}) {
    for (int i = 0; i < 4; ++i) h = 5 * h + ((w >> (8 * i)) & 0xFF);
  }
  return h % buckets;
}

std::string cut(const char* s, size_t n) { return s == nullptr ? std::string() : std::string(s).substr(0, n); }

// Runs a search; an unknown action's message is swallowed.
template <typename F>
auto call(_ACTION action, F f) {
  if (action != kBogus) return f();
  CaptureStderr();
  auto r = f();
  GetCapturedStderr();
  return r;
}

// One entry of the model: the fields of every kind that it uses.
struct MEntry {
  std::string name;
  uint32_t type = 0;
  uint32_t value = 0;
  std::string text;  // qualifier (1), comparison text (3)
  std::string parm;  // kind 3
  std::optional<std::string> payload;  // kind 5
};
using MBucket = std::vector<std::optional<MEntry>>;

struct Model {
  int32_t kind;
  std::vector<MBucket> b;

  Model(int32_t k, uint32_t buckets) : kind(k), b(buckets) {}
  uint32_t size() const { return static_cast<uint32_t>(b.size()); }

  // First position of bucket i that name finds, or -1: the bucket scan.
  int findName(uint32_t i, const std::string& name) const {
    for (size_t p = 0; p < b[i].size(); ++p) {
      if (!b[i][p]) continue;
      const std::string& n = b[i][p]->name;
      bool hit = kind == 1 ? strncmp(n.c_str(), name.c_str(), kNameChars) == 0 : n == name;
      if (hit) return static_cast<int>(p);
    }
    return -1;
  }
  int findPair(uint32_t i, uint32_t value, uint32_t type) const {
    for (size_t p = 0; p < b[i].size(); ++p) {
      if (b[i][p] && b[i][p]->value == value && b[i][p]->type == type) return static_cast<int>(p);
    }
    return -1;
  }
};

// A table and its model, changed together and compared.
class Twin {
 public:
  Twin(uint32_t request, int32_t kind) : t_(qel_hash_create(request, kind)), m_(kind, t_->size) {}
  ~Twin() { qel_hash_destroy(t_, 1); }
  Twin(const Twin&) = delete;
  Twin& operator=(const Twin&) = delete;

  qel_hash_data* table() const { return t_; }
  const Model& model() const { return m_; }

  void searchv(const std::string& name, const char* qual, uint32_t value, uint32_t type, _ACTION action) {
    uint32_t bi = byteSum(name, m_.size());
    ASSERT_EQ(bi, qel_hash_func(name.c_str(), t_->size));
    int pos = m_.findName(bi, name);
    int32_t scanIndex = -2;
    ASSERT_EQ(qel_lookupHashEntry(t_->buckets[bi], name.c_str(), &scanIndex), expected(bi, pos));
    VarRef ref{-7, -7};
    VarEntry* got = call(action, [&] {
      return qel_hash_searchv(t_, name.c_str(), qual, static_cast<int32_t>(value), static_cast<int32_t>(type),
                              action, &ref);
    });
    ASSERT_EQ(got, expected(bi, pos)) << describe(name, action);
    if (pos < 0) {
      absent(bi, action, MEntry{cut(name.c_str(), kNameChars), type, value, cut(qual, SIZE_MAX), "", {}});
      expectRef(ref, -7, -7);
      return;
    }
    MEntry& e = *m_.b[bi][pos];
    if (action == _DELETE) {
      if ((e.type & kProt) == 0) e.type = 0;
      expectRef(ref, -7, -7);
      return;
    }
    expectRef(ref, static_cast<int32_t>(bi), pos);
    if (action == _FIND || ((e.type & kProt) != 0 && (type & kProt) == 0)) return;
    e.type = type;
    e.value = value;
    e.name = cut(name.c_str(), kNameChars);
    e.text = cut(qual, SIZE_MAX);
  }

  void searchl(const std::string& name, uint32_t value, uint32_t type, _ACTION action) {
    uint32_t bi = base5(value, type, m_.size());
    ASSERT_EQ(bi, qel_hash_func2(value, type, t_->size));
    int pos = m_.findPair(bi, value, type);
    ASSERT_EQ(qel_lookupHashLEntry(t_->buckets[bi], value, type), expected(bi, pos));
    LookupEntry* got = call(action, [&] { return qel_hash_searchl(t_, name.c_str(), value, type, action); });
    if (pos >= 0 && action == _DELETE) pos = -2;  // found, but the answer is null
    ASSERT_EQ(got, expected(bi, pos)) << describe(name, action);
    if (pos == -1) absent(bi, action, MEntry{cut(name.c_str(), kNameChars), type, value, "", "", {}});
    if (pos < 0 || action == _FIND) return;
    m_.b[bi][pos]->name = cut(name.c_str(), kNameChars);
  }

  void searchi(const std::string& name, const char* parm, const char* comp, uint32_t value, _ACTION action) {
    uint32_t bi = byteSum(name, m_.size());
    int pos = m_.findName(bi, name);
    ASSERT_EQ(qel_lookupHashIEntry(t_->buckets[bi], name.c_str()), expected(bi, pos));
    InstEntry* got = call(action, [&] {
      return qel_hash_searchi(t_, name.c_str(), parm, comp, static_cast<int32_t>(value), action);
    });
    if (pos >= 0 && action == _DELETE) pos = -2;
    ASSERT_EQ(got, expected(bi, pos)) << describe(name, action);
    if (pos == -1) {
      absent(bi, action,
             MEntry{cut(name.c_str(), kNameChars), 0, value, cut(comp, SIZE_MAX), cut(parm, kParmChars), {}});
    }
    if (pos < 0 || action == _FIND) return;
    MEntry& e = *m_.b[bi][pos];
    e.value = value;
    e.name = cut(name.c_str(), kNameChars);
    if (parm != nullptr) e.parm = cut(parm, kParmChars);
    e.text = cut(comp, SIZE_MAX);
  }

  void searchg(const std::string& name, uint32_t type, const std::string& payload, _ACTION action) {
    uint32_t bi = byteSum(name, m_.size());
    int pos = m_.findName(bi, name);
    int32_t scanIndex = -2;
    ASSERT_EQ(qel_lookupGenericEntry(t_->buckets[bi], name.c_str(), &scanIndex), expected(bi, pos));
    VarRef ref{-7, -7};
    auto size = static_cast<uint32_t>(payload.size());
    GenericEntry* got = call(action, [&] {
      return qel_hash_searchg(t_, name.c_str(), type, size, payload.data(), action, &ref);
    });
    ASSERT_EQ(got, expected(bi, pos)) << describe(name, action);
    std::optional<std::string> copy;
    if (size != 0) copy = payload;
    if (pos < 0) {
      absent(bi, action, MEntry{name, type, 0, "", "", copy});
      expectRef(ref, -7, -7);
      return;
    }
    MEntry& e = *m_.b[bi][pos];
    if (action == _DELETE) {
      if ((e.type & kProt) == 0) e.type = 0;
      expectRef(ref, -7, -7);
      return;
    }
    expectRef(ref, static_cast<int32_t>(bi), pos);
    if (action == _FIND || ((e.type & kProt) != 0 && (type & kProt) == 0)) return;
    e.type = type;
    if (copy) e.payload = copy;
  }

  // Moves every entry into a new table of the given request, which first
  // receives the given names of its own (kinds 1 and 2).
  void rehash(uint32_t request, const std::vector<std::string>& own) {
    qel_hash_data* dest = qel_hash_create(request, t_->type);
    Model to(m_.kind, dest->size);
    std::swap(dest, t_);
    std::swap(to, m_);
    for (const std::string& n : own) {
      if (m_.kind == 1) searchv(n, "own", 9, 1, _ENTER);
      else searchl(n, byteSum(n, 7), 0x10000, _ENTER);
    }
    std::swap(dest, t_);
    std::swap(to, m_);
    qel_hash_rehash(dest, t_);
    for (const MBucket& bucket : m_.b) {
      for (const auto& e : bucket) {
        if (!e) continue;
        uint32_t bi = m_.kind == 1 ? byteSum(e->name, to.size()) : base5(e->value, e->type, to.size());
        to.b[bi].push_back(e);
      }
    }
    t_ = dest;
    m_ = std::move(to);
  }

  // Reverses every bucket in place through qel_hash_sortBuckets.
  void reverseBuckets() {
    qel_hash_sortBuckets(t_, [](Dictionary* d) { std::reverse(d->entries, d->entries + d->used); });
    for (MBucket& bucket : m_.b) std::reverse(bucket.begin(), bucket.end());
  }

  // The table's buckets hold what the model holds, place by place.
  void expectLayout() const {
    ASSERT_EQ(t_->size, m_.size());
    for (uint32_t i = 0; i < m_.size(); ++i) expectBucket(i);
  }

  void expectGet(VarRef ref) const {
    void* want = nullptr;
    if (ref.bucket >= 0 && static_cast<uint32_t>(ref.bucket) < m_.size() && ref.index >= 0 &&
        static_cast<size_t>(ref.index) < m_.b[ref.bucket].size()) {
      want = t_->buckets[ref.bucket]->entries[ref.index].string;
    }
    EXPECT_EQ(qel_hash_get(t_, ref), m_.kind == 1 ? want : nullptr);
    EXPECT_EQ(qel_hash_getg(t_, ref), m_.kind == 5 ? want : nullptr);
  }

 private:
  static std::string describe(const std::string& name, _ACTION action) {
    return "name '" + name + "' action " + std::to_string(static_cast<int>(action));
  }

  static void expectRef(const VarRef& ref, int32_t bucket, int32_t index) {
    EXPECT_EQ(ref.bucket, bucket);
    EXPECT_EQ(ref.index, index);
  }

  // The table's entry at (bucket, pos) when pos names one, else null.
  void* expected(uint32_t bucket, int pos) const {
    return pos >= 0 ? t_->buckets[bucket]->entries[pos].string : nullptr;
  }

  void absent(uint32_t bi, _ACTION action, const MEntry& fresh) {
    if (action == _ENTER) m_.b[bi].push_back(fresh);
    else if (action == _ENTERBYREF) m_.b[bi].push_back(std::nullopt);
    expectBucket(bi);
  }

  void expectBucket(uint32_t i) const {
    const Dictionary* d = t_->buckets[i];
    const MBucket& mb = m_.b[i];
    ASSERT_EQ(d->used, mb.size()) << "bucket " << i;
    for (size_t p = 0; p < mb.size(); ++p) {
      const void* e = d->entries[p].string;
      ASSERT_EQ(e != nullptr, mb[p].has_value()) << "bucket " << i << " place " << p;
      if (e == nullptr) continue;
      const MEntry& w = *mb[p];
      switch (m_.kind) {
        case 1: {
          const auto* v = static_cast<const VarEntry*>(e);
          EXPECT_EQ(v->name, w.name);
          EXPECT_EQ(static_cast<uint32_t>(v->type), w.type);
          EXPECT_EQ(v->value, w.value);
          EXPECT_EQ(v->qual->value, w.text);
          break;
        }
        case 2: {
          const auto* l = static_cast<const LookupEntry*>(e);
          EXPECT_EQ(l->name, w.name);
          EXPECT_EQ(l->type, w.type);
          EXPECT_EQ(l->value, w.value);
          break;
        }
        case 3: {
          const auto* n = static_cast<const InstEntry*>(e);
          EXPECT_EQ(n->name, w.name);
          EXPECT_EQ(static_cast<uint32_t>(n->value), w.value);
          EXPECT_EQ(n->parm, w.parm);
          EXPECT_EQ(n->comp->value, w.text);
          break;
        }
        case 5: {
          const auto* g = static_cast<const GenericEntry*>(e);
          EXPECT_EQ(g->name->value, w.name);
          EXPECT_EQ(g->type, w.type);
          ASSERT_EQ(g->payLoadSize, w.payload ? w.payload->size() : 0u);
          if (w.payload) {
            EXPECT_EQ(memcmp(g->payLoad, w.payload->data(), w.payload->size()), 0);
          }
          break;
        }
        default: break;
      }
    }
  }

  qel_hash_data* t_;
  Model m_;
};

// Names that collide: equal byte sums over a small alphabet, the empty
// name, VAR_<n>, and long names around the 39 characters that a variable
// name keeps (equal first 39 with tails of equal and of different sums).
std::vector<std::string> namePool() {
  std::vector<std::string> names{"", "a", "b", "ab", "ba", "aab", "aba", "baa", "abc", "cba", "bca", "cc"};
  for (int i = 0; i < 30; ++i) names.push_back("VAR_" + std::to_string(i));
  const std::string p = "abcdefghijklmnopqrstuvwxyz0123456789ABC";  // 39 characters
  for (const char* tail : {"", "x", "xy", "yx", "zz", "xyz", "zyx"}) names.push_back(p + tail);
  names.push_back(p.substr(0, 38));
  names.push_back(p.substr(0, 38) + "D");
  names.push_back(p.substr(0, 38) + "C");  // same 39 as p but one shorter
  return names;
}

struct RunCase {
  int32_t kind;
  uint32_t request;  // 0: one bucket
  unsigned seed;
};

void runRandom(const RunCase& c, int ops) {
  const std::vector<std::string> names = namePool();
  std::mt19937 rng(c.seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const _ACTION actions[] = {_FIND, _FIND, _FIND, _ENTER, _ENTER, _ENTER, _ENTERBYREF, _DELETE, _DELETE, kBogus};
  const uint32_t types[] = {0, 1, 2, kProt | 1, kProt | 2};
  const uint32_t values[] = {0, 1, 2, 5, 125, 256, 0x10000};
  const uint32_t pairTypes[] = {0, 1, 0x10000, 0x20000};
  const char* texts[] = {nullptr, "", "q", "0123456789abcdefXYZ"};

  Twin twin(c.request, c.kind);
  for (int op = 0; op < ops; ++op) {
    SCOPED_TRACE("op " + std::to_string(op));
    const std::string& name = names[pick(names.size())];
    _ACTION action = actions[pick(std::size(actions))];
    switch (c.kind) {
      case 1: twin.searchv(name, texts[pick(4)], values[pick(7)], types[pick(5)], action); break;
      case 2: twin.searchl(name, values[pick(7)], pairTypes[pick(4)], action); break;
      case 3: twin.searchi(name, texts[pick(4)], texts[pick(4)], values[pick(7)], action); break;
      case 5: twin.searchg(name, types[pick(5)], std::string(texts[1 + pick(3)]).substr(0, pick(6)), action); break;
      default: break;
    }
    if (testing::Test::HasFatalFailure()) return;
    if (op % 97 == 96) twin.reverseBuckets();
    if ((c.kind == 1 || c.kind == 2) && op % 211 == 210) {
      const uint32_t requests[] = {0, 2, 10, 100};
      twin.rehash(requests[pick(4)], {names[pick(names.size())], names[pick(names.size())]});
    }
    if (op % 53 == 0) {
      twin.expectLayout();
      twin.expectGet(VarRef{static_cast<int32_t>(pick(twin.model().size() + 1)), static_cast<int32_t>(pick(4))});
    }
  }
  twin.expectLayout();
}

TEST(HashIndexModel, RandomOperationsMatchTheBucketScan) {
  for (int32_t kind : {1, 2, 3, 5}) {
    for (uint32_t request : {0u, 2u, 6u, 10u, 100u}) {
      for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE("kind " + std::to_string(kind) + " request " + std::to_string(request) + " seed " +
                     std::to_string(seed));
        runRandom(RunCase{kind, request, seed}, 1500);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Many names in few buckets: every hit comes back with its place, every
// miss in the same bucket stays a miss, across many growths of the index.
TEST(HashIndexModel, CrowdedBucketsKeepTheirPlaces) {
  constexpr int kNames = 5000;
  qel_hash_data* t = qel_hash_create(kNames, 1);
  for (int i = 0; i < kNames; ++i) {
    std::string n = "VAR_" + std::to_string(i);
    ASSERT_EQ(qel_hash_searchv(t, n.c_str(), nullptr, i, 1, _ENTER, nullptr), nullptr);
  }
  size_t used = 0;
  for (uint32_t b = 0; b < t->size; ++b) used += t->buckets[b]->used != 0 ? 1 : 0;
  EXPECT_LT(used, 200u);  // the byte sum crowds the names
  for (int i = 0; i < kNames; ++i) {
    std::string n = "VAR_" + std::to_string(i);
    VarRef ref{-1, -1};
    VarEntry* e = qel_hash_searchv(t, n.c_str(), nullptr, 0, 0, _FIND, &ref);
    ASSERT_NE(e, nullptr) << n;
    int32_t index = -1;
    EXPECT_EQ(qel_lookupHashEntry(t->buckets[ref.bucket], n.c_str(), &index), e);
    EXPECT_EQ(ref.index, index);
    EXPECT_EQ(ref.bucket, static_cast<int32_t>(qel_hash_func(n.c_str(), t->size)));
    EXPECT_EQ(e->value, static_cast<uint32_t>(i));
    EXPECT_EQ(qel_hash_searchv(t, ("VBQ_" + std::to_string(i)).c_str(), nullptr, 0, 0, _FIND, nullptr), nullptr);
  }
  EXPECT_GT(qel::hashIndexBytes(t), kNames * sizeof(qel::HashIndex::Slot));
  qel_hash_destroy(t, 1);
}

// A variable name is compared on its first 39 characters but its bucket is
// the byte sum of all of them: a name with another tail finds the entry only
// when it falls in the same bucket.
TEST(HashIndexModel, LongVariableNamesFindOnlyInTheirBucket) {
  qel_hash_data* t = qel_hash_create(100, 1);  // 101 buckets
  const std::string p(39, 'v');
  qel_hash_searchv(t, (p + "xy").c_str(), nullptr, 1, 1, _ENTER, nullptr);
  VarRef ref{};
  VarEntry* e = qel_hash_searchv(t, (p + "yx").c_str(), nullptr, 0, 0, _FIND, &ref);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->name), p);
  EXPECT_EQ(qel_hash_searchv(t, (p + "xz").c_str(), nullptr, 0, 0, _FIND, nullptr), nullptr);
  EXPECT_EQ(qel_hash_searchv(t, p.c_str(), nullptr, 0, 0, _FIND, nullptr), nullptr);
  // Entering the cut name itself makes a second entry, in its own bucket.
  EXPECT_EQ(qel_hash_searchv(t, p.c_str(), nullptr, 2, 1, _ENTER, nullptr), nullptr);
  VarEntry* cutEntry = qel_hash_searchv(t, p.c_str(), nullptr, 0, 0, _FIND, nullptr);
  ASSERT_NE(cutEntry, nullptr);
  EXPECT_NE(cutEntry, e);
  EXPECT_EQ(qel_hash_searchv(t, (p + "xy").c_str(), nullptr, 0, 0, _FIND, nullptr), e);
  qel_hash_destroy(t, 1);
}

// Rehashing into a table that already holds a name keeps finding the
// destination's own entry, which comes first in the bucket; reversing the
// bucket then brings the moved one to the front.
TEST(HashIndexModel, DuplicatesAfterRehashFindTheFirst) {
  qel_hash_data* dest = qel_hash_create(10, 1);
  qel_hash_data* src = qel_hash_create(2, 1);
  qel_hash_searchv(dest, "name", "dest", 1, 1, _ENTER, nullptr);
  qel_hash_searchv(src, "name", "src", 2, 1, _ENTER, nullptr);
  qel_hash_rehash(dest, src);
  VarRef ref{};
  VarEntry* e = qel_hash_searchv(dest, "name", nullptr, 0, 0, _FIND, &ref);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->qual->value, "dest");
  EXPECT_EQ(ref.index, 0);
  EXPECT_EQ(dest->buckets[ref.bucket]->used, 2u);
  qel_hash_sortBuckets(dest, [](Dictionary* d) { std::reverse(d->entries, d->entries + d->used); });
  e = qel_hash_searchv(dest, "name", nullptr, 0, 0, _FIND, &ref);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->qual->value, "src");
  EXPECT_EQ(ref.index, 0);
  qel_hash_destroy(dest, 1);
}

}  // namespace

namespace {

// Text numbers (kind 4) across many growths of their index: every text keeps
// its number, the index takes its compact slots, and once the buckets are
// rebuilt the texts are still found by scanning them.
TEST(HashIndexModel, TextNumbersSurviveGrowthAndRebuild) {
  constexpr uint32_t kTexts = 10000;
  qel_hash_data* t = qel_hash_create(20, 4);
  Dictionary* texts = qel_create_dicti(1);
  auto name = [](uint32_t i) { return "text_" + std::to_string(i); };
  for (uint32_t i = 0; i < kTexts; ++i) {
    ASSERT_EQ(qel_hash_searchd(t, texts, name(i).c_str(), _ENTER), i);
    texts = qel_add_entry(texts, name(i).c_str());
  }
  // Half full at most: 2 * 10000 entries fit 32768 slots, not 16384.
  EXPECT_EQ(qel::hashIndexBytes(t), 32768 * sizeof(qel::TextSlot));
  EXPECT_EQ(sizeof(qel::TextSlot), 8u);
  for (uint32_t i = 0; i < kTexts; ++i) {
    ASSERT_EQ(qel_hash_searchd(t, texts, name(i).c_str(), _FIND), i);
    ASSERT_EQ(qel_hash_searchd(t, texts, ("txet_" + std::to_string(i)).c_str(), _FIND), kTexts);
  }
  qel_hash_sortBuckets(t, [](Dictionary*) {});
  for (uint32_t i = 0; i < kTexts; i += 97) EXPECT_EQ(qel_hash_searchd(t, texts, name(i).c_str(), _FIND), i);
  EXPECT_EQ(qel_hash_searchd(t, texts, "absent", _FIND), kTexts);
  qel_free_dict(texts);
  qel_hash_destroy(t, 0);
}

}  // namespace

namespace {

// Texts of known key against texts found by their bytes: one key serves
// tables of different bucket counts, and every search, prefetched or not,
// gives the same numbers and leaves the same buckets as qel_hash_searchd.
// The key's sum is the bytes' sum whatever their length.
// The key's sum, length and hash (textHash's) for every length up to a few
// words, of texts that start anywhere in their buffer and hold bytes above
// 0x7F, and the same key for the same bytes wherever they lie.
TEST(HashIndexModel, KeysSumEveryLength) {
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes += static_cast<char>(i % 5 == 0 ? 0x80 + i : 'a' + i % 26);
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t at = 0; at + n <= bytes.size(); at += 7) {
      SCOPED_TRACE(testing::Message() << "length " << n << " at " << at);
      const std::string text = bytes.substr(at, n);
      uint32_t sum = 0;
      for (unsigned char c : text) sum += c;
      const qel::TextKey key = qel::textKey(bytes.data() + at, n);
      EXPECT_EQ(key.len, n);
      EXPECT_EQ(key.sum, sum);
      EXPECT_EQ(key.hash, qel::textKey(text.data(), n).hash);
      EXPECT_EQ(key.hash, qel::textHash(bytes.data() + at, n));
    }
  }
}

TEST(HashIndexModel, KnownKeysSearchAsTheBytesDo) {
  constexpr uint32_t kTexts = 3000;
  qel_hash_data* byBytes[2] = {qel_hash_create(20, 4), qel_hash_create(200, 4)};
  qel_hash_data* byKey[2] = {qel_hash_create(20, 4), qel_hash_create(200, 4)};
  Dictionary* texts[2] = {qel_create_dicti(1), qel_create_dicti(1)};
  auto name = [](uint32_t i) { return (i % 1000 % 3 == 0 ? "\xe9t\xe9\xfe\xff\x80_text_" : "t_") + std::to_string(i % 1000); };
  for (uint32_t i = 0; i < kTexts; ++i) {
    const std::string n = name(i * 7 % kTexts);
    const qel::TextKey key = qel::textKey(n.data(), n.size());
    ASSERT_EQ(key.sum, qel_hash_func(n.c_str(), UINT32_MAX));
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(n);
      qel::prefetchText(byKey[k], &key);
      uint32_t want = qel_hash_searchd(byBytes[k], texts[k], n.c_str(), _ENTER);
      ASSERT_EQ(qel::searchText(byKey[k], texts[k], n.c_str(), &key, _ENTER), want);
      if (want == texts[k]->used) texts[k] = qel_add_entry(texts[k], n.c_str());
    }
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(texts[k]->used, 1000u);
    for (uint32_t b = 0; b < byKey[k]->size; ++b) {
      ASSERT_EQ(byKey[k]->buckets[b]->used, byBytes[k]->buckets[b]->used);
      for (uint32_t e = 0; e < byKey[k]->buckets[b]->used; ++e)
        EXPECT_EQ(byKey[k]->buckets[b]->entries[e].num, byBytes[k]->buckets[b]->entries[e].num);
    }
    const qel::TextKey absent = qel::textKey("absent", 6);
    EXPECT_EQ(qel::searchText(byKey[k], texts[k], "absent", &absent, _FIND), 1000u);
    qel_free_dict(texts[k]);
    qel_hash_destroy(byBytes[k], 0);
    qel_hash_destroy(byKey[k], 0);
  }
}

}  // namespace
