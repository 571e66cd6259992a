/*
 * Checks sequences that chain records through a base class of the record rather than through
 * separate nodes. Tests change a sequence and compare the names that walk() collects, and each
 * walk also checks the count, the emptiness and the last element. A sequence does not own its
 * records, so they can live in the fixture, on the heap, or in two sequences of different kinds at
 * once.
 */
#include "containers/QelSeq.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// History and Trail stay incomplete: as tags they only make two distinct sequence types, so that
// Record gets two separate Element bases.
struct History;
struct Trail;
struct Record;
using RecordSeq = QelSeqFor<History, Record>;
using TrailSeq = QelSeqFor<Trail, Record>;

// A record that can be in one sequence of each kind.
struct Record : RecordSeq::Element, TrailSeq::Element {
  explicit Record(char n) : name(n) {}
  char name;
};

// The names met walking from the front; checks count and ends.
template <class Seq>
std::string walk(const Seq& seq) {
  using Link = const typename Seq::Element*;
  std::string names;
  const Record* last = nullptr;
  // Record inherits getSeqNextElement() from both bases, so the cast to this sequence's Element
  // picks the right link; an unqualified call would be ambiguous.
  for (Record* r = seq.getFirstElement(); r != nullptr; r = static_cast<Link>(r)->getSeqNextElement()) {
    names += r->name;
    last = r;
  }
  EXPECT_EQ(seq.numberOfElements(), names.size());
  EXPECT_EQ(seq.isEmpty(), names.empty());
  EXPECT_EQ(seq.getLastElement(), last);
  return names;
}

class QelSeqTest : public ::testing::Test {
 protected:
  Record a{'a'}, b{'b'}, c{'c'};
  RecordSeq seq;
};

TEST_F(QelSeqTest, RemoveFirstOnEmpty) {
  EXPECT_FALSE(seq.removeFirst());
  EXPECT_EQ(seq.getFirstElement(), nullptr);
  EXPECT_EQ(walk(seq), "");
}

TEST_F(QelSeqTest, OneRecord) {
  seq.add(&a);
  EXPECT_EQ(walk(seq), "a");
  EXPECT_TRUE(seq.removeFirst());
  EXPECT_EQ(seq.getFirstElement(), nullptr);
  EXPECT_EQ(walk(seq), "");
  EXPECT_FALSE(seq.removeFirst());
}

TEST_F(QelSeqTest, AddAsFirstOnEmptyIsHeadAndTail) {
  seq.addAsFirst(&a);
  EXPECT_EQ(seq.getFirstElement(), &a);
  EXPECT_EQ(walk(seq), "a");
  seq.add(&b);  // appends after a record added at the front
  EXPECT_EQ(walk(seq), "ab");
}

TEST_F(QelSeqTest, WalkedInOrderOfAdding) {
  seq.add(&b);
  seq.addAsLast(&c);
  seq.addAsFirst(&a);
  EXPECT_EQ(walk(seq), "abc");
  EXPECT_TRUE(seq.removeFirst());
  EXPECT_EQ(walk(seq), "bc");
  seq.addAsFirst(&a);
  EXPECT_EQ(walk(seq), "abc");
}

// The drain loop of the holders frees each record after unlinking it.
TEST_F(QelSeqTest, DrainFreesRecords) {
  for (char n : std::string("wxyz")) seq.add(new Record(n));
  std::string freed;
  while (!seq.isEmpty()) {
    Record* r = seq.getFirstElement();
    EXPECT_TRUE(seq.removeFirst());
    freed += r->name;
    delete r;
  }
  EXPECT_EQ(freed, "wxyz");
  EXPECT_EQ(walk(seq), "");
}

TEST_F(QelSeqTest, RemovedRecordIsUntouched) {
  seq.add(&a);
  seq.add(&b);
  ASSERT_TRUE(seq.removeFirst());
  // Removal leaves the old link in place, so a still points to b.
  EXPECT_EQ(a.RecordSeq::Element::getSeqNextElement(), &b);
  // Were that old link kept here, the walk would circle from b to a and back to b.
  seq.add(&a);  // reuse after removal relinks it as the tail
  EXPECT_EQ(walk(seq), "ba");
  EXPECT_EQ(a.RecordSeq::Element::getSeqNextElement(), nullptr);
}

TEST_F(QelSeqTest, DestroyingOrEmptyingLeavesRecordsAlive) {
  auto x = std::make_unique<Record>('x');
  {
    RecordSeq temp;
    temp.add(x.get());
    temp.add(&a);
  }
  EXPECT_EQ(x->name, 'x');
  seq.add(&a);
  seq.add(&b);
  seq.removeAll();
  EXPECT_EQ(walk(seq), "");
  // Had removeAll() kept the old tail, c would hang behind b and the walk would miss it.
  seq.add(&c);
  EXPECT_EQ(walk(seq), "c");
}

TEST_F(QelSeqTest, TwoKindsAtOnce) {
  TrailSeq trail;
  seq.add(&a);
  seq.add(&b);
  trail.add(&b);
  trail.add(&c);
  trail.add(&a);
  EXPECT_EQ(walk(seq), "ab");
  EXPECT_EQ(walk(trail), "bca");
}

}  // namespace
