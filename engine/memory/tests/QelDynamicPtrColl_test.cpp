/*
 * Checks a pointer collection that owns a set only while it holds a pointer, and the cursors that
 * walk it. The fixture counts the partition's segments above a baseline, so a count of zero shows
 * that the set's memory has gone back. Remove loops ask for the first element again after each
 * removal, and a cursor must learn when processing has destroyed its collection. The larger runs
 * are compared with a std::set or a sorted vector.
 */
#include "memory/QelDynamicPtrColl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "memory/QelPart.h"

namespace {

struct Dependent {
  int n = 0;
};
typedef QelDynamicPtrColl<QelPart::Structure, Dependent> Coll;

static_assert(sizeof(Coll) == 2 * sizeof(void*), "an empty collection is two null pointers");
static_assert(sizeof(Coll::Coll) == sizeof(QelGlobPoolPtrSet<Dependent*, QelPart::Structure, 32, 8, 32, 8>),
              "the class-pool base adds nothing to the set");

class DynamicPtrCollTest : public ::testing::Test {
 protected:
  // Segments the collections hold: those of the partition beyond what its
  // own empty dictionary holds.
  unsigned segments() const { return part.numberOfPoolSegments() - uBaseSegments; }

  QelPart::Structure part;
  // Members are initialised in declaration order, so this must stay below part; it is read before
  // the test body makes a collection.
  const unsigned uBaseSegments = part.numberOfPoolSegments();
  Dependent d[64];
};

TEST_F(DynamicPtrCollTest, EmptyCollectionAllocatesNothing) {
  Coll coll;
  EXPECT_TRUE(coll.isEmpty());
  EXPECT_FALSE(coll.contains(&d[0]));
  EXPECT_FALSE(coll.remove(&d[0]));
  {
    Coll::RemoveCursor cursor(coll);
    EXPECT_FALSE(cursor.setToFirst());
    EXPECT_EQ(cursor.element(), nullptr);
  }
  EXPECT_EQ(segments(), 0u);
}

TEST_F(DynamicPtrCollTest, SetExistsOnlyWhileAPointerIsHeld) {
  Coll coll;
  coll.add(&d[1]);
  // Adding a pointer twice keeps one entry, so the single successful remove below empties the
  // collection.
  coll.add(&d[1]);
  EXPECT_FALSE(coll.isEmpty());
  EXPECT_TRUE(coll.contains(&d[1]));
  EXPECT_FALSE(coll.contains(&d[2]));
  EXPECT_GT(segments(), 0u);
  EXPECT_FALSE(coll.remove(&d[2]));
  EXPECT_TRUE(coll.remove(&d[1]));
  EXPECT_TRUE(coll.isEmpty());
  EXPECT_FALSE(coll.contains(&d[1]));
  EXPECT_EQ(segments(), 0u) << "removing the last pointer gives the set back";
  EXPECT_FALSE(coll.remove(&d[1]));

  // The test ends with this pointer held: coll, a local of the test body, is destroyed before the
  // fixture's part.
  coll.add(&d[3]);
  EXPECT_TRUE(coll.contains(&d[3]));
  EXPECT_GT(segments(), 0u);
}

TEST_F(DynamicPtrCollTest, DestroyingTheCollectionReleasesItsSet) {
  {
    Coll coll;
    for (Dependent& x : d) coll.add(&x);
  }
  EXPECT_EQ(segments(), 0u);
}

TEST_F(DynamicPtrCollTest, MatchesAStdSetAcrossSplitsAndMerges) {
  std::vector<Dependent> many(2000);
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, many.size() - 1);
  Coll coll;
  std::set<Dependent*> reference;
  for (int i = 0; i < 20000; ++i) {
    Dependent* p = &many[pick(rng)];
    // Two draws in three add, so the collection settles near two thirds of the 2000 objects, and
    // many draws hit a pointer already present or already gone.
    if (rng() % 3 != 0) {
      coll.add(p);
      reference.insert(p);
    } else {
      EXPECT_EQ(coll.remove(p) != 0, reference.erase(p) == 1);
    }
    EXPECT_EQ(coll.isEmpty() != 0, reference.empty());
  }
  std::vector<Dependent*> walked;
  if (!coll.isEmpty()) {
    Coll::Cursor cursor(coll);
    for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) walked.push_back(cursor.element());
  }
  // std::set iterates in ascending pointer order, so this compares the order of the walk as well
  // as its contents.
  EXPECT_EQ(walked, std::vector<Dependent*>(reference.begin(), reference.end()));
  for (Dependent* p : reference) EXPECT_TRUE(coll.remove(p));
  EXPECT_TRUE(coll.isEmpty());
  EXPECT_EQ(segments(), 0u);
}

TEST_F(DynamicPtrCollTest, RemoveLoopVisitsEveryElementOnceInAddressOrder) {
  Coll coll;
  std::vector<Dependent*> added;
  for (int i : {40, 3, 17, 63, 0, 22}) {
    coll.add(&d[i]);
    added.push_back(&d[i]);
  }
  std::sort(added.begin(), added.end());
  std::vector<Dependent*> visited;
  {
    Coll::RemoveCursor cursor(coll);
    while (cursor.setToFirst()) {
      visited.push_back(cursor.element());
      coll.remove(cursor.element());
    }
  }
  EXPECT_EQ(visited, added);
  EXPECT_TRUE(coll.isEmpty());
  EXPECT_EQ(segments(), 0u);
}

TEST_F(DynamicPtrCollTest, ProcessingThatKeepsItsElementGetsItAgain) {
  Coll coll;
  coll.add(&d[5]);
  coll.add(&d[6]);
  Coll::RemoveCursor cursor(coll);
  ASSERT_TRUE(cursor.setToFirst());
  Dependent* first = cursor.element();
  // Nothing was removed in between, so a loop whose body neither removes its element nor breaks
  // would not end.
  ASSERT_TRUE(cursor.setToFirst());
  EXPECT_EQ(cursor.element(), first);
}

// The owner of a collection that deletes itself when its last dependent goes.
struct Record {
  Coll dependents;
};

TEST_F(DynamicPtrCollTest, RemoveLoopEndsWhenProcessingDestroysTheCollection) {
  auto* pRecord = new Record;
  for (int i = 0; i < 10; ++i) pRecord->dependents.add(&d[i]);
  int nProcessed = 0;
  {
    Coll::RemoveCursor cursor(pRecord->dependents);
    while (cursor.setToFirst()) {
      ++nProcessed;
      // The element is read before the record can go. At the third pass seven pointers are still
      // held, so the loop ends because of the destruction and not because the collection ran
      // empty.
      pRecord->dependents.remove(cursor.element());
      // The third dependent's processing deletes the record.
      if (nProcessed == 3) delete pRecord;
    }
    // The cursor's destructor leaves the destroyed collection alone (ASan).
  }
  EXPECT_EQ(nProcessed, 3);
  EXPECT_EQ(segments(), 0u);
}

TEST_F(DynamicPtrCollTest, CursorOnANonEmptyCollectionWalksInAddressOrder) {
  Coll coll;
  for (int i : {9, 2, 30}) coll.add(&d[i]);
  Coll::Cursor cursor(coll);
  std::vector<Dependent*> walked;
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) walked.push_back(cursor.element());
  EXPECT_EQ(walked, (std::vector<Dependent*>{&d[2], &d[9], &d[30]}));
}

TEST_F(DynamicPtrCollTest, NestedCursorsBothLearnOfTheDestruction) {
  // An inner remove loop inside an outer one on the same collection: the
  // collection destroyed during the inner loop ends both, and neither
  // cursor touches it afterwards.
  auto* pRecord = new Record;
  for (int i = 0; i < 4; ++i) pRecord->dependents.add(&d[i]);
  int nOuter = 0;
  {
    Coll::RemoveCursor outer(pRecord->dependents);
    while (outer.setToFirst()) {
      ++nOuter;
      Coll::RemoveCursor inner(pRecord->dependents);
      while (inner.setToFirst()) {
        pRecord->dependents.remove(inner.element());
        // After this delete pRecord dangles; both loop conditions ask only their cursors. The
        // inner loop drains all four pointers within one outer pass, hence the count of one.
        if (pRecord->dependents.isEmpty()) delete pRecord;
      }
    }
  }
  EXPECT_EQ(nOuter, 1);
  EXPECT_EQ(segments(), 0u);
}

TEST_F(DynamicPtrCollTest, InnerCursorHandsTheRegistrationBack) {
  auto coll = std::make_unique<Coll>();
  coll->add(&d[0]);
  Coll::RemoveCursor outer(*coll);
  { Coll::RemoveCursor inner(*coll); }
  // d[0] is still held here, so a false below can come only from the destruction.
  coll.reset();
  EXPECT_FALSE(outer.setToFirst()) << "the outer cursor is registered again after the inner one went";
}

}  // namespace
