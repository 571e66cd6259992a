#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "util/qel_memory.h"
#include "util/qel_varstring.h"

namespace {

constexpr size_t kHdr = QEL_VS_HDR;
// Room an entry spans beyond its capacity when fresh or after absorbing.
constexpr size_t kSpanExtra = QEL_VS_HDR + 4;
// A pool whose one entry splits for a request of 16 and leaves a remainder of
// capacity 20, which a second request of 16 then takes whole.
constexpr uint32_t kTwoEntryPool = 2 * QEL_VS_HDR + 16 + 20 + 4;

char* addr(const void* p) { return static_cast<char*>(const_cast<void*>(p)); }

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { qel::g_memoryProblemLogPath = "/nonexistent-dir-qel/vs.log"; }
  void TearDown() override { free(pool_); }
  qel_mempool* make(uint32_t size) { return pool_ = qel_init_mempool(size); }
  qel_varstring* first() const { return pool_->first_free; }
  // Number of entries in the chain.
  int entries() const {
    int n = 0;
    for (qel_varstring* e = pool_->first_free; e != nullptr; e = e->next) ++n;
    return n;
  }
  qel_mempool* pool_ = nullptr;
};

using PoolDeathTest = PoolTest;

TEST_F(PoolTest, InitRoundsSizeAndMakesOneFreeEntry) {
  make(100);
  EXPECT_EQ(pool_->size, 104u);
  EXPECT_EQ(pool_->objs, 0u);
  EXPECT_EQ(pool_->max_objs, 0u);
  EXPECT_EQ(addr(first()), QEL_POOL_ARENA(pool_));
  EXPECT_EQ(first()->type, QEL_VS_POOLED | QEL_VS_STRING);
  EXPECT_EQ(first()->ref, 0u);
  EXPECT_EQ(first()->next, nullptr);
  EXPECT_EQ(first()->len, 104 - kSpanExtra);
}

TEST_F(PoolTest, SmallestPoolIsAccepted) {
  make(QEL_VS_HDR + 20);
  EXPECT_EQ(pool_->size, (QEL_VS_HDR + 20 + 7) / 8 * 8);
  EXPECT_EQ(first()->len, pool_->size - kSpanExtra);
}

TEST_F(PoolDeathTest, TooSmallPoolIsNoMemory) {
  EXPECT_DEATH(qel_init_mempool(QEL_VS_HDR + 19), "Could not get memory");
  EXPECT_DEATH(qel_init_mempool(40), "Could not get memory");
}

TEST_F(PoolTest, SplitThenTakeRemainderWhole) {
  make(kTwoEntryPool);
  ASSERT_EQ(first()->len, kTwoEntryPool - kSpanExtra);

  qel_varstring* a = qel_createVarStringFromPool(pool_, 10);
  EXPECT_EQ(a, first());
  EXPECT_EQ(a->len, 16u);
  EXPECT_EQ(a->type, QEL_VS_POOLED | QEL_VS_STRING);
  EXPECT_EQ(a->ref, 1u);
  ASSERT_NE(a->next, nullptr);
  EXPECT_EQ(addr(a->next), addr(a) + kHdr + 16);
  EXPECT_EQ(a->next->ref, 0u);
  EXPECT_EQ(a->next->len, 20u);

  qel_varstring* b = qel_createVarStringFromPool(pool_, 16);
  EXPECT_EQ(b, a->next);
  EXPECT_EQ(b->len, 20u);  // below 16 + header + 8: taken whole
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(pool_->objs, 2u);
  EXPECT_EQ(pool_->max_objs, 2u);

  // Nothing fits any more: the heap serves.
  qel_varstring* c = qel_createVarStringFromPool(pool_, 1);
  EXPECT_EQ(c->type, static_cast<uint32_t>(QEL_VS_STRING));
  EXPECT_EQ(c->len, 8u);
  EXPECT_EQ(pool_->objs, 2u);
  qel_deleteVarString(pool_, c);

  qel_deleteVarString(pool_, a);
  EXPECT_EQ(a->ref, 0u);
  EXPECT_EQ(entries(), 2);
  qel_deleteVarString(pool_, b);
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(first()->len, kTwoEntryPool - kSpanExtra);
  EXPECT_EQ(first()->ref, 0u);
  EXPECT_EQ(pool_->objs, 0u);
  EXPECT_EQ(pool_->max_objs, 2u);
}

TEST_F(PoolTest, ReleaseInReverseOrderAlsoMerges) {
  make(kTwoEntryPool);
  qel_varstring* a = qel_createVarStringFromPool(pool_, 10);
  qel_varstring* b = qel_createVarStringFromPool(pool_, 16);
  qel_deleteVarString(pool_, b);
  EXPECT_EQ(entries(), 2);
  qel_deleteVarString(pool_, a);
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(first()->len, kTwoEntryPool - kSpanExtra);
}

TEST_F(PoolTest, ZeroRequestTakesEightAndCapacitiesRoundToEight) {
  make(1000);
  qel_varstring* a = qel_createVarStringFromPool(pool_, 0);
  qel_varstring* b = qel_createVarStringFromPool(pool_, 9);
  EXPECT_EQ(a->len, 8u);
  EXPECT_EQ(b->len, 16u);
  EXPECT_EQ(addr(b), addr(a) + kHdr + 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  qel_deleteVarString(pool_, b);
  qel_deleteVarString(pool_, a);
}

TEST_F(PoolTest, MiddleReleaseMergesBothNeighbours) {
  make(1000);
  qel_varstring* s[4];
  for (auto& p : s) {
    p = qel_createVarStringFromPool(pool_, 24);
    memset(p->value, 'x', p->len);  // leftovers that release must clear
  }
  qel_deleteVarString(pool_, s[0]);
  qel_deleteVarString(pool_, s[2]);
  EXPECT_EQ(entries(), 5);
  // s[2] absorbed nothing to its right (s[3] is taken); its capacity stays.
  EXPECT_EQ(s[2]->len, 24u);
  qel_deleteVarString(pool_, s[1]);
  // s[0] now spans up to s[3]: the rule of the header and four spare bytes.
  EXPECT_EQ(entries(), 3);
  EXPECT_EQ(first()->len, static_cast<uint32_t>(addr(s[3]) - addr(s[0]) - kSpanExtra));
  // The freed area reads as zero text.
  EXPECT_EQ(std::string(first()->value, first()->len), std::string(first()->len, '\0'));
  // First fit: the merged entry serves a request too big for any single old one.
  qel_varstring* big = qel_createVarStringFromPool(pool_, 2 * 24 + 8);
  EXPECT_EQ(big, s[0]);
  memset(big->value, 'y', big->len);
  qel_deleteVarString(pool_, big);
  qel_deleteVarString(pool_, s[3]);
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(first()->len, pool_->size - kSpanExtra);
  EXPECT_EQ(std::string(first()->value, first()->len), std::string(first()->len, '\0'));
  EXPECT_EQ(pool_->max_objs, 4u);
}

TEST_F(PoolTest, FirstFitTakesLowestHoleThatFits) {
  make(2000);
  qel_varstring* s[6];
  for (auto& p : s) p = qel_createVarStringFromPool(pool_, 24);
  qel_deleteVarString(pool_, s[1]);
  qel_deleteVarString(pool_, s[3]);
  // Too big for either hole: the tail serves, and the holes stay.
  qel_varstring* big = qel_createVarStringFromPool(pool_, 32);
  EXPECT_GT(big, s[5]);
  EXPECT_EQ(qel_createVarStringFromPool(pool_, 16), s[1]);
  EXPECT_EQ(s[1]->len, 24u);  // below 16 + header + 8: taken whole
  EXPECT_EQ(qel_createVarStringFromPool(pool_, 24), s[3]);
  qel_deleteVarString(pool_, s[0]);
  EXPECT_EQ(qel_createVarStringFromPool(pool_, 8), s[0]);
  EXPECT_GT(qel_createVarStringFromPool(pool_, 8), big);
  // Once every entry is taken the heap serves; a release makes room again.
  qel_mempool* small = qel_init_mempool(QEL_VS_HDR + 20);
  qel_varstring* only = qel_createVarStringFromPool(small, 8);
  qel_varstring* h = qel_createVarStringFromPool(small, 8);
  EXPECT_EQ(h->type, static_cast<uint32_t>(QEL_VS_STRING));
  qel_deleteVarStringS(h);
  qel_deleteVarString(small, only);
  EXPECT_EQ(qel_createVarStringFromPool(small, 8), only);
  free(small);
}

TEST_F(PoolTest, PredecessorLinksFollowSplitsAndMerges) {
  make(1000);
  qel_varstring* s[3];
  for (auto& p : s) p = qel_createVarStringFromPool(pool_, 16);
  auto offset = [&](const qel_varstring* e) { return static_cast<uint32_t>(addr(e) - QEL_POOL_ARENA(pool_)); };
  EXPECT_EQ(s[1]->pool_prev, offset(s[0]));
  EXPECT_EQ(s[2]->next->pool_prev, offset(s[2]));
  qel_deleteVarString(pool_, s[0]);
  qel_deleteVarString(pool_, s[1]);  // absorbed into s[0]
  EXPECT_EQ(s[2]->pool_prev, offset(s[0]));
  // A stale link is only a hint: the chain still finds the predecessor.
  s[2]->pool_prev = 0;
  qel_varstring* t = qel_createVarStringFromPool(pool_, 8);  // splits the merged entry
  EXPECT_EQ(t, s[0]);
  s[2]->pool_prev = 12345;
  qel_deleteVarString(pool_, s[2]);
  qel_deleteVarString(pool_, t);
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(first()->len, pool_->size - kSpanExtra);
}

TEST_F(PoolTest, SharedPoolStringIsReleasedOnLastHolder) {
  make(1000);
  qel_varstring* a = qel_createVarStringFromPool(pool_, 8);
  EXPECT_EQ(qel_cloneVarString(a), a);
  qel_deleteVarString(pool_, a);
  EXPECT_EQ(a->ref, 1u);
  EXPECT_EQ(pool_->objs, 1u);
  qel_deleteVarString(pool_, a);
  EXPECT_EQ(pool_->objs, 0u);
  EXPECT_EQ(entries(), 1);
  qel_deleteVarString(pool_, a);  // already free: nothing changes
  EXPECT_EQ(first()->ref, 0u);
}

TEST_F(PoolTest, ClearKeepsCountersAndEmptiesArena) {
  make(1000);
  for (int i = 0; i < 5; ++i) qel_addString2VarString(pool_, nullptr, "some text");
  qel_varstring* a = qel_createVarStringFromPool(pool_, 8);
  qel_deleteVarString(pool_, a);
  EXPECT_EQ(pool_->objs, 5u);
  EXPECT_EQ(qel_clear_mempool(pool_), pool_);
  EXPECT_EQ(pool_->objs, 5u);
  EXPECT_EQ(pool_->max_objs, 6u);
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(first()->len, pool_->size - kSpanExtra);
  EXPECT_EQ(first()->ref, 0u);
  EXPECT_EQ(qel_clear_mempool(nullptr), nullptr);
}

TEST_F(PoolTest, GrowingMovesWithinPoolAndNeverShrinks) {
  make(1000);
  qel_varstring* a = qel_addString2VarString(pool_, nullptr, "abc");
  qel_varstring* guard = qel_createVarStringFromPool(pool_, 8);
  EXPECT_EQ(a->len, 8u);
  EXPECT_EQ(qel_changeVarString(pool_, a, 4), a);
  EXPECT_EQ(a->len, 8u);

  qel_varstring* g = qel_addString2VarString(pool_, a, "defghijk");
  EXPECT_NE(g, a);
  EXPECT_EQ(g->type, QEL_VS_POOLED | QEL_VS_STRING);
  EXPECT_STREQ(g->value, "abcdefghijk");
  EXPECT_EQ(g->len, 24u);  // 3 + 8 + 11 = 22, rounded to 4
  EXPECT_EQ(a->ref, 0u);   // the old entry went back to the pool
  EXPECT_EQ(pool_->objs, 2u);
  qel_deleteVarString(pool_, g);
  qel_deleteVarString(pool_, guard);
  EXPECT_EQ(entries(), 1);
}

TEST_F(PoolTest, SharedPoolStringIsCopiedFromPool) {
  make(1000);
  qel_varstring* a = qel_addString2VarString(pool_, nullptr, "ab");
  qel_cloneVarString(a);
  qel_varstring* b = qel_addChar2VarString(pool_, a, 'c');
  EXPECT_NE(b, a);
  EXPECT_EQ(b->type, QEL_VS_POOLED | QEL_VS_STRING);
  EXPECT_STREQ(a->value, "ab");
  EXPECT_STREQ(b->value, "abc");
  EXPECT_EQ(a->ref, 1u);
  // Without its pool the copy of a shared pool string comes from the heap.
  qel_cloneVarString(a);
  qel_varstring* h = qel_breakRefVarString(nullptr, a);
  EXPECT_EQ(h->type, static_cast<uint32_t>(QEL_VS_STRING));
  EXPECT_STREQ(h->value, "ab");
  qel_deleteVarStringS(h);
  qel_deleteVarString(pool_, b);
  qel_deleteVarString(pool_, a);
  EXPECT_EQ(pool_->objs, 0u);
}

TEST_F(PoolTest, NullPoolFallsBackToHeap) {
  qel_varstring* s = qel_createVarStringFromPool(nullptr, 0);
  EXPECT_EQ(s->type, static_cast<uint32_t>(QEL_VS_STRING));
  EXPECT_EQ(s->len, 4u);
  qel_deleteVarStringS(s);
  s = qel_createVarStringFromPool(nullptr, 5);
  EXPECT_EQ(s->len, 8u);
  qel_deleteVarStringS(s);
}

// Chain damage ends the process with the reason's report.
TEST_F(PoolDeathTest, EntryBeyondArenaIsOutOfBound) {
  make(1000);
  first()->len = pool_->size;  // would run past the arena's end
  EXPECT_DEATH(qel_createVarStringFromPool(pool_, 8), "Pool : free list entry out of bound");
}

TEST_F(PoolDeathTest, FallingChainIsBroken) {
  make(1000);
  qel_varstring* a = qel_createVarStringFromPool(pool_, 8);
  a->next->next = a;  // the free remainder links back down
  EXPECT_DEATH(qel_createVarStringFromPool(pool_, 8), "Pool : free list entry broken");
  // A link into the middle of a header is broken too.
  a->next->next = reinterpret_cast<qel_varstring*>(addr(a->next) + kHdr + 4);
  EXPECT_DEATH(qel_createVarStringFromPool(pool_, 800), "Pool : free list entry broken");
}

TEST_F(PoolDeathTest, ReleasedStringMissingFromChain) {
  make(1000);
  qel_mempool* other = qel_init_mempool(1000);
  qel_varstring* a = qel_createVarStringFromPool(other, 8);
  qel_createVarStringFromPool(pool_, 8);
  EXPECT_DEATH(qel_deleteVarString(pool_, a), "Pool : entry not found in free list");
  free(other);
}

TEST_F(PoolDeathTest, SelfLinkedEntryIsDisrupted) {
  make(1000);
  qel_varstring* a = qel_createVarStringFromPool(pool_, 8);
  a->next = a;
  EXPECT_DEATH(qel_deleteVarString(pool_, a), "Pool : free list entry disrupted");
}

TEST_F(PoolDeathTest, SuccessorWithZeroKindWordAborts) {
  make(1000);
  qel_varstring* a = qel_createVarStringFromPool(pool_, 8);
  qel_varstring* b = qel_createVarStringFromPool(pool_, 8);
  b->type = 0;
  EXPECT_DEATH(qel_deleteVarString(pool_, a), "");
}

TEST_F(PoolDeathTest, PoolStringWithoutPoolAborts) {
  make(1000);
  qel_varstring* a = qel_createVarStringFromPool(pool_, 8);
  EXPECT_DEATH(qel_deleteVarStringS(a), "");
  EXPECT_DEATH(qel_changeVarString(nullptr, a, 64), "");
}

// The chain's invariants after every step of a random mix of takes, appends,
// shares, releases and clears, with each take checked against a plain
// first-fit walk from the first entry and each text against a model.
class PoolChecker {
 public:
  explicit PoolChecker(qel_mempool* pool) : pool_(pool) {}

  void check() const {
    char* arena = QEL_POOL_ARENA(pool_);
    char* end = arena + pool_->size;
    ASSERT_EQ(addr(pool_->first_free), arena);
    uint32_t taken = 0;
    bool prevFree = false;
    bool belowLow = true;
    for (qel_varstring* e = pool_->first_free; e != nullptr; e = e->next) {
      char* limit = e->next != nullptr ? addr(e->next) : end;
      ASSERT_GT(limit, addr(e));
      ASSERT_LE(addr(e) + kHdr + e->len, limit);
      ASSERT_EQ((addr(e) - arena) % 8, 0);
      if (e->next != nullptr) {
        ASSERT_EQ(e->next->pool_prev, static_cast<uint32_t>(addr(e) - arena));
      }
      if (addr(e) - arena >= pool_->low_free) belowLow = false;
      if (e->ref == 0) {
        ASSERT_FALSE(belowLow) << "free entry below low_free";
        ASSERT_FALSE(prevFree) << "two free neighbours";
        ASSERT_EQ(std::string(e->value, e->len), std::string(e->len, '\0'));
      } else {
        ++taken;
      }
      prevFree = e->ref == 0;
    }
    ASSERT_EQ(taken, pool_->objs - cleared_);
  }

  // Strings dropped by a clear stay counted in objs.
  void cleared() { cleared_ = pool_->objs; }

  // The entry a first-fit walk from the start would choose, or null.
  qel_varstring* firstFit(uint32_t capacity) const {
    uint32_t want = capacity == 0 ? 8 : (capacity + 7) / 8 * 8;
    for (qel_varstring* e = pool_->first_free; e != nullptr; e = e->next) {
      if (e->ref == 0 && e->len >= want) return e;
    }
    return nullptr;
  }

 private:
  qel_mempool* pool_;
  uint32_t cleared_ = 0;
};

TEST_F(PoolTest, RandomLoadKeepsChainSound) {
  make(1500);
  PoolChecker checker(pool_);
  std::mt19937 rng(20071221);
  struct Live {
    qel_varstring* s;
    std::string text;
  };
  std::vector<Live> live;
  int fallbacks = 0;
  int clears = 0;
  auto pick = [&] { return std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng); };
  for (int step = 0; step < 4000; ++step) {
    int op = std::uniform_int_distribution<int>(0, 99)(rng);
    if (op < 35 || live.empty()) {
      uint32_t cap = std::uniform_int_distribution<uint32_t>(0, 80)(rng);
      qel_varstring* expect = checker.firstFit(cap);
      qel_varstring* s = qel_createVarStringFromPool(pool_, cap);
      if (expect != nullptr) {
        ASSERT_EQ(s, expect) << "step " << step;
      } else {
        ASSERT_EQ(s->type, static_cast<uint32_t>(QEL_VS_STRING));
        ++fallbacks;
      }
      live.push_back({s, ""});
    } else if (op < 65) {
      Live& l = live[pick()];
      std::string add(std::uniform_int_distribution<int>(1, 30)(rng), static_cast<char>('a' + step % 26));
      l.s = qel_addString2VarString(pool_, l.s, add.c_str());
      l.text += add;
    } else if (op < 72) {
      // A shared string changed by one holder: the other keeps the old text.
      Live& l = live[pick()];
      qel_varstring* other = qel_cloneVarString(l.s);
      qel_varstring* changed = qel_addChar2VarString(pool_, l.s, '!');
      ASSERT_NE(changed, other);
      ASSERT_EQ(std::string(other->value), l.text);
      live.push_back({changed, l.text + "!"});
    } else if (op < 98) {
      size_t i = pick();
      qel_deleteVarString(pool_, live[i].s);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      for (const Live& l : live) {
        if ((l.s->type & QEL_VS_POOLED) == 0) qel_deleteVarStringS(l.s);
      }
      live.clear();
      qel_clear_mempool(pool_);
      checker.cleared();
      ++clears;
    }
    for (const Live& l : live) ASSERT_EQ(std::string(l.s->value), l.text) << "step " << step;
    ASSERT_NO_FATAL_FAILURE(checker.check()) << "step " << step;
  }
  for (const Live& l : live) qel_deleteVarString(pool_, l.s);
  ASSERT_NO_FATAL_FAILURE(checker.check());
  EXPECT_GT(fallbacks, 0);  // the load filled the pool at times
  EXPECT_GT(clears, 0);
  EXPECT_EQ(first()->next, nullptr);
}

}  // namespace
