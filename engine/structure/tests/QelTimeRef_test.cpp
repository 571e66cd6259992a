#include "structure/QelTimeRef.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "persistent/QelPersistentStorage.h"
#include "support/outmsg_reader.h"
#include "settable_clock.h"
#include "dvect/qeldvect_outmsg.h"
#include "structure/QelStructure.h"
#include "structure/QelTimeout.h"

namespace {

using Ref = QelTime::Ref;

constexpr uint32_t kHour = 3600000;
constexpr uint32_t kDate = 0x007C0305;  // 2024-03-05

uint32_t hm(uint32_t h, uint32_t m) { return (h << 24) | (m << 16); }

class TimeRefTest : public ::testing::Test {
 protected:
  void SetUp() override { QelStructure::createInstance(); }
  void TearDown() override { QelStructure::destroyInstance(); }

  static QelStructure& structure() { return *QelStructure::current; }
  QelImmStr name(const char* text) { return QelImmStr(text, QelStructure::current); }
  // A reference the structure does not hold.
  Ref* newRef(const char* id, uint32_t offset) {
    return new Ref(name(id).getHandle(), nullptr, offset);
  }
  // A reference the structure holds.
  Ref* addRef(const char* id, uint32_t offset, const char* desc = nullptr) {
    Ref* r = new Ref(name(id).getHandle(), name(desc).getHandle(), offset);
    structure().addOrReplaceTimeRef(r);
    return r;
  }
};

TEST_F(TimeRefTest, LocalReferenceHoldsTheLocalOffset) {
  Ref* r = addRef("local", QelTime::kLocalOffset, "follows the host");
  EXPECT_TRUE(r->isLocal());
  EXPECT_EQ(0u, r->getOffsetFromGMT());
  EXPECT_EQ(name("local"), r->getId());
  EXPECT_EQ(name("follows the host"), r->getDescription());
  EXPECT_FALSE(r->setOffsetFromGMT(QelTime::kLocalOffset));
  EXPECT_TRUE(r->isLocal());
  EXPECT_FALSE(structure().areTimeoutsMarkedForEvaluation());

  r->setDescription(name("other").getHandle());
  EXPECT_EQ(name("other"), r->getDescription());
}

TEST_F(TimeRefTest, LocalFlagFollowsEvenWhenTheOffsetStays) {
  Ref* r = addRef("gmt", 0);
  EXPECT_FALSE(r->isLocal());
  EXPECT_FALSE(r->setOffsetFromGMT(QelTime::kLocalOffset));  // 0 either way
  EXPECT_TRUE(r->isLocal());
  EXPECT_FALSE(r->setOffsetFromGMT(0));
  EXPECT_FALSE(r->isLocal());
}

TEST_F(TimeRefTest, BoundTimeoutTurnsLocalTimeIntoGMT) {
  struct Case {
    uint32_t offset;
    uint32_t startTime, endDate, endTime;  // expected GMT of 2024-03-05 00:30 .. 10:00
  };
  const Case cases[] = {
      {kHour, hm(23, 30), kDate, hm(9, 0)},                                  // one hour ahead
      {QelTime::kBehindGMT | 2 * kHour, hm(2, 30), kDate, hm(12, 0)},        // two behind
      {QelTime::kLocalOffset, hm(0, 30), kDate, hm(10, 0)},                  // local: GMT
      {14 * kHour, hm(10, 30), 0x007C0304, hm(20, 0)},                       // across the date
  };
  for (const Case& c : cases) {
    QelTime::Ref* r = newRef("zone", c.offset);
    const QelTimeout t(kDate, hm(0, 30), kDate, hm(10, 0), r);
    EXPECT_EQ(c.startTime, t.getStartTime()) << c.offset;
    EXPECT_EQ(c.endDate, t.getTimeoutDate()) << c.offset;
    EXPECT_EQ(c.endTime, t.getTimeoutTime()) << c.offset;
    EXPECT_EQ(r->getId(), t.getTimeRefId());
    EXPECT_EQ(nullptr, t.getNextTimeout());
    delete r;
  }
  // One hour ahead: the start moves to the day before.
  QelTime::Ref* r = newRef("zone", kHour);
  const QelTimeout t(kDate, hm(0, 30), kDate, hm(10, 0), r);
  EXPECT_EQ(0x007C0304u, t.getStartDate());
  delete r;
}

TEST_F(TimeRefTest, UnbindingKeepsTheGMTStamps) {
  QelTimeout t(kDate, hm(1, 0), kDate, hm(2, 0), nullptr);
  EXPECT_EQ(hm(1, 0), t.getStartTime());
  EXPECT_TRUE(t.getTimeRefId().isNull());

  QelTime::Ref* r = newRef("zone", kHour);
  t.setTimeRef(r);
  EXPECT_EQ(hm(0, 0), t.getStartTime());
  t.setTimeRef(nullptr);  // the name goes, the GMT stamps stay
  EXPECT_TRUE(t.getTimeRefId().isNull());
  EXPECT_EQ(hm(0, 0), t.getStartTime());
  EXPECT_EQ(hm(1, 0), t.getTimeoutTime());
  delete r;
}

TEST_F(TimeRefTest, NewOffsetReBasesTheTimeoutsBoundToTheName) {
  Ref* zone = addRef("zone", kHour);
  Ref* other = addRef("other", kHour);
  // Ends at local 12:00 and 13:00 in "zone", 12:30 in "other": GMT 11:00,
  // 12:00 and 11:30.
  QelTimeout a(kDate, hm(11, 0), kDate, hm(12, 0), zone);
  QelTimeout b(kDate, hm(12, 0), kDate, hm(13, 0), zone);
  QelTimeout c(kDate, hm(12, 0), kDate, hm(12, 30), other);
  structure().addTimeout(&a);
  structure().addTimeout(&b);
  structure().addTimeout(&c);
  ASSERT_EQ(&a, structure().getEarliestTimeout());
  EXPECT_TRUE(structure().areTimeoutsMarkedForEvaluation());
  {
    // Before any of them is due: the evaluation fires nothing and clears the mark.
    qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2024, 3, 1));
    structure().evaluateTimeouts();
  }
  ASSERT_EQ(&a, structure().getEarliestTimeout());

  EXPECT_FALSE(zone->setOffsetFromGMT(kHour));  // same value: nothing moves
  EXPECT_EQ(hm(11, 0), a.getTimeoutTime());
  EXPECT_FALSE(structure().areTimeoutsMarkedForEvaluation());

  // Now one hour behind: the same local times are two hours later in GMT.
  EXPECT_TRUE(zone->setOffsetFromGMT(QelTime::kBehindGMT | kHour));
  EXPECT_EQ(QelTime::kBehindGMT | kHour, zone->getOffsetFromGMT());
  EXPECT_EQ(hm(12, 0), a.getStartTime());
  EXPECT_EQ(hm(13, 0), a.getTimeoutTime());
  EXPECT_EQ(hm(14, 0), b.getTimeoutTime());
  EXPECT_EQ(hm(11, 30), c.getTimeoutTime());
  EXPECT_TRUE(structure().areTimeoutsMarkedForEvaluation());

  // The collection follows the new order: c, a, b.
  std::vector<QelTimeout*> order;
  while (QelTimeout* t = structure().getEarliestTimeout()) {
    order.push_back(t);
    structure().removeTimeout(t);
  }
  EXPECT_EQ((std::vector<QelTimeout*>{&c, &a, &b}), order);
}

// A query of the time references as the reader leaves it in a work item: the
// four columns of the scope, unqualified, each qualifier operand resolved to
// the null entry behind the descriptor.
struct TimeRefQuery {
  alignas(4) unsigned int words[32] = {};

  TimeRefQuery() {
    const unsigned int columns[] = {0x15011, 0x15021, 0x15030, 0x15040};
    words[0] = 24 + 8 * 4;
    words[1] = 5;           // table id
    words[2] = 0x80000217;  // scope of the time references
    words[4] = 4;
    for (int i = 0; i < 4; ++i) {
      words[5 + 2 * i] = columns[i];
      reinterpret_cast<QelDataVector::String*>(&words[6 + 2 * i])
          ->setEntryOffset(reinterpret_cast<QelDataVector::Dictionary::Entry*>(&words[16]));
    }
  }
  const QelDataVector::TableDescriptor* get() const {
    return reinterpret_cast<const QelDataVector::TableDescriptor*>(words);
  }
};

TEST_F(TimeRefTest, QueryRowCarriesNameDescriptionFlagAndOffset) {
  QelPart::Request request;
  std::vector<unsigned char> bytes;
  {
    QelDataVector::OutMsg msg(nullptr, nullptr, QelStructure::current, nullptr, 0, 0);
    const TimeRefQuery query;
    QelDataVector::OutMsg::Table* table = msg.addTable(query.get(), nullptr, 1);
    addRef("local", QelTime::kLocalOffset, "host")->query(table);
    addRef("east", 5 * kHour + 1800000, "India")->query(table);
    addRef("west", QelTime::kBehindGMT | 8 * kHour)->query(table);
    std::vector<unsigned int> words(msg.getExternalizedSize(0) / 4);
    msg.externalize(words.data(), 0, 0, 0);
    bytes.assign(reinterpret_cast<unsigned char*>(words.data()),
                 reinterpret_cast<unsigned char*>(words.data() + words.size()));
  }
  const outmsg_test::ReadVector v = outmsg_test::readBack(bytes.data(), bytes.size());
  ASSERT_EQ(1u, v.tables.size());
  const std::vector<std::vector<uint32_t>>& rows = v.tables[0].rows;
  ASSERT_EQ(3u, rows.size());
  // Name, description, local flag, offset; texts by dictionary index.
  EXPECT_EQ("local", v.texts.at(rows[0][0]));
  EXPECT_EQ("host", v.texts.at(rows[0][1]));
  EXPECT_EQ(1u, rows[0][2]);
  EXPECT_EQ(0u, rows[0][3]);
  EXPECT_EQ("east", v.texts.at(rows[1][0]));
  EXPECT_EQ("India", v.texts.at(rows[1][1]));
  EXPECT_EQ(0u, rows[1][2]);  // not local: the row's initial 0
  EXPECT_EQ(5 * kHour + 1800000, rows[1][3]);
  EXPECT_EQ("west", v.texts.at(rows[2][0]));
  EXPECT_EQ(0u, rows[2][1]);  // no description
  EXPECT_EQ(0u, rows[2][2]);
  EXPECT_EQ(QelTime::kBehindGMT | 8 * kHour, rows[2][3]);
}

TEST_F(TimeRefTest, SavedFormHoldsFourWords) {
  static_assert(sizeof(Ref::PersistentDescriptor) == 4 * sizeof(uint32_t));
  Ref::PersistentDescriptor d;
  addRef("local", QelTime::kLocalOffset)->setupPersistentDescriptor(&d);
  EXPECT_EQ(1u, d.fLocal);
  EXPECT_EQ(0u, d.uOffsetFromGMT);
  addRef("west", QelTime::kBehindGMT | kHour)->setupPersistentDescriptor(&d);
  EXPECT_EQ(0u, d.fLocal);
  EXPECT_EQ(QelTime::kBehindGMT | kHour, d.uOffsetFromGMT);
}

TEST_F(TimeRefTest, ReplacingReBasesTheTimeoutsOfTheName) {
  Ref* before = addRef("zone", kHour);
  QelTimeout t(kDate, hm(11, 0), kDate, hm(12, 0), before);  // GMT 11:00
  structure().addTimeout(&t);
  Ref* after = addRef("zone", 2 * kHour);
  EXPECT_EQ(after, structure().locateTimeRef(name("zone").getHandle()));
  EXPECT_EQ(hm(10, 0), t.getTimeoutTime());  // local 12:00 at two hours ahead
  EXPECT_EQ(hm(9, 0), t.getStartTime());
  EXPECT_TRUE(structure().areTimeoutsMarkedForEvaluation());
}

TEST_F(TimeRefTest, DeletedReferenceLeavesTheStructure) {
  Ref* r = addRef("zone", kHour);
  ASSERT_EQ(r, structure().locateTimeRef(r->getId().getHandle()));
  delete r;
  EXPECT_EQ(nullptr, structure().locateTimeRef(name("zone").getHandle()));

  // A namesake that was never added leaves the held one in place.
  Ref* held = addRef("zone", kHour);
  delete new Ref(name("zone").getHandle(), nullptr, 0);
  EXPECT_EQ(held, structure().locateTimeRef(name("zone").getHandle()));
}

TEST_F(TimeRefTest, ReplacingWithTheSameOffsetMovesNothing) {
  Ref* first = addRef("zone", kHour);
  QelTimeout t(kDate, hm(11, 0), kDate, hm(12, 0), first);
  structure().addTimeout(&t);
  {
    qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2024, 3, 1));
    structure().evaluateTimeouts();
  }
  Ref* second = addRef("zone", kHour, "again");
  EXPECT_EQ(second, structure().locateTimeRef(name("zone").getHandle()));
  EXPECT_EQ(hm(11, 0), t.getTimeoutTime());
  EXPECT_FALSE(structure().areTimeoutsMarkedForEvaluation());
  structure().addOrReplaceTimeRef(second);  // itself: stays
  EXPECT_EQ(second, structure().locateTimeRef(name("zone").getHandle()));
}

TEST(Structure, DestroyingDeletesItsReferences) {
  EXPECT_EQ(nullptr, QelStructure::current);
  QelStructure::createInstance();
  QelStructure* first = QelStructure::current;
  ASSERT_NE(nullptr, first);
  for (const char* id : {"a", "b", "c"}) {
    QelImmStr n(id, QelStructure::current);
    QelStructure::current->addOrReplaceTimeRef(new Ref(n.getHandle(), nullptr, 0));
  }
  QelStructure::createInstance();  // replaces the live one
  EXPECT_NE(nullptr, QelStructure::current);
  QelImmStr n("a", QelStructure::current);
  EXPECT_EQ(nullptr, QelStructure::current->locateTimeRef(n.getHandle()));
  n.setToNull();
  QelStructure::destroyInstance();
  EXPECT_EQ(nullptr, QelStructure::current);
  QelStructure::destroyInstance();  // none: nothing happens
}

}  // namespace

namespace {

using QelPersistent::Storage;

struct Saved {
  const char* id;
  const char* description;
  uint32_t offset;
};

TEST(TimeRefPersistence, SavedFormsRestoreIntoANewStructure) {
  const Saved saved[] = {{"local", "follows the host", QelTime::kLocalOffset},
                         {"east", "India", 5 * kHour + 1800000},
                         {"west", nullptr, QelTime::kBehindGMT | 8 * kHour}};
  Storage::MemoryImage image;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    QelImmStr::Dictionary* dict = QelStructure::current;
    for (const Saved& s : saved) {
      Ref* r = new Ref(QelImmStr(s.id, dict).getHandle(), QelImmStr(s.description, dict).getHandle(),
                       s.offset);
      QelStructure::current->addOrReplaceTimeRef(r);
    }
    storage.updateStores();

    // The saved words of "east": its names as the storage addresses of their
    // saved texts, the flag and the offset.
    const Ref* east = QelStructure::current->locateTimeRef(dict->locateHandle("east"));
    ASSERT_NE(0u, east->getPersistentHandle());
    const auto* d = static_cast<const Ref::PersistentDescriptor*>(
        storage.resolveAddress(east->getPersistentHandle(), sizeof(Ref::PersistentDescriptor)));
    ASSERT_NE(nullptr, d);
    EXPECT_NE(0u, d->hId);
    EXPECT_EQ(east->getId().getPersistentHandle(), d->hId);
    EXPECT_EQ(east->getDescription().getPersistentHandle(), d->hDescription);
    EXPECT_EQ(0u, d->fLocal);
    EXPECT_EQ(5 * kHour + 1800000, d->uOffsetFromGMT);

    storage.recordImage(image);
    QelStructure::destroyInstance();
  }

  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  QelImmStr::Dictionary* dict = QelStructure::current;
  // A namesake already there, with a timeout bound to it: the restored
  // reference replaces it and re-bases the timeout to its own offset.
  QelStructure::current->addOrReplaceTimeRef(new Ref(QelImmStr("east", dict).getHandle(), nullptr, 0));
  // (The timeout holds a name: it goes before the structure's dictionary.)
  auto t = std::make_unique<QelTimeout>(kDate, hm(11, 0), kDate, hm(12, 0),
                                        QelStructure::current->locateTimeRef(dict->locateHandle("east")));
  QelStructure::current->addTimeout(t.get());

  EXPECT_EQ(nullptr, Ref::Factory::completeRestoreMethod);
  ASSERT_TRUE(storage.loadImage(image));
  storage.restore();
  EXPECT_EQ(hm(6, 30), t->getTimeoutTime());
  for (const Saved& s : saved) {
    const Ref* r = QelStructure::current->locateTimeRef(dict->locateHandle(s.id));
    ASSERT_NE(nullptr, r) << s.id;
    EXPECT_STREQ(s.id, r->getId().getText().c_str());
    EXPECT_EQ(s.description == nullptr, r->getDescription().isNull()) << s.id;
    if (s.description != nullptr) {
      EXPECT_STREQ(s.description, r->getDescription().getText().c_str());
    }
    EXPECT_EQ(s.offset == QelTime::kLocalOffset, r->isLocal()) << s.id;
    EXPECT_EQ(s.offset == QelTime::kLocalOffset ? 0u : s.offset, r->getOffsetFromGMT()) << s.id;
  }
  // Names held by the references only survive the restore's completion.
  EXPECT_NE(nullptr, dict->locateHandle("India"));
  QelStructure::current->removeTimeout(t.get());
  t.reset();
  QelStructure::destroyInstance();
}

}  // namespace

// A daylight-saving switch with the local offset unchanged moves nothing
// and marks nothing; fixed references are not touched.
TEST_F(TimeRefTest, RefreshingLocalReferencesWithAnUnchangedOffsetChangesNothing) {
  Ref* local = addRef("local", QelTime::kLocalOffset);
  Ref* fixed = addRef("fixed", kHour);
  QelTimeout a(kDate, hm(11, 0), kDate, hm(12, 0), local);
  QelTimeout b(kDate, hm(11, 0), kDate, hm(13, 0), fixed);
  structure().addTimeout(&a);
  structure().addTimeout(&b);
  {
    qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2024, 3, 1));
    structure().evaluateTimeouts();  // clears the mark
  }
  structure().adjustLocalTimeRefs();
  EXPECT_FALSE(structure().areTimeoutsMarkedForEvaluation());
  EXPECT_EQ(QelTime::getLocalOffsetFromGMT(), local->getOffsetFromGMT());
  EXPECT_TRUE(local->isLocal());
  EXPECT_EQ(kHour, fixed->getOffsetFromGMT());
  EXPECT_FALSE(fixed->isLocal());
  EXPECT_EQ(hm(12, 0), a.getTimeoutTime());
  EXPECT_EQ(hm(12, 0), b.getTimeoutTime());
  structure().removeTimeout(&a);
  structure().removeTimeout(&b);
}

namespace {

// Puts the platform's local offset back to 0 when the test ends.
struct LocalOffset {
  explicit LocalOffset(uint32_t offset) { QelTime::setLocalOffsetFromGMTForTest(offset); }
  ~LocalOffset() { QelTime::setLocalOffsetFromGMTForTest(0); }
};

// A daylight-saving switch: local references take the new local offset,
// their timeouts move by the difference and the reference is queued for the
// next save; fixed references, their timeouts and their saved forms stay.
TEST(TimeRefLocalOffset, RefreshingLocalReferencesFollowsAChangedOffset) {
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  QelImmStr::Dictionary* dict = QelStructure::current;
  QelStructure& s = *QelStructure::current;
  Ref* local = new Ref(QelImmStr("local", dict).getHandle(), nullptr, QelTime::kLocalOffset);
  Ref* fixed = new Ref(QelImmStr("fixed", dict).getHandle(), nullptr, kHour);
  s.addOrReplaceTimeRef(local);
  s.addOrReplaceTimeRef(fixed);
  auto a = std::make_unique<QelTimeout>(kDate, hm(11, 0), kDate, hm(12, 0), local);
  auto b = std::make_unique<QelTimeout>(kDate, hm(11, 0), kDate, hm(12, 30), local);
  auto c = std::make_unique<QelTimeout>(kDate, hm(11, 0), kDate, hm(12, 15), fixed);
  for (QelTimeout* t : {a.get(), b.get(), c.get()}) s.addTimeout(t);
  {
    qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2024, 3, 1));
    s.evaluateTimeouts();  // clears the mark
  }
  storage.updateStores();
  const auto& updated = QelPersistentStore<Ref>::current->updatedObjects();
  ASSERT_TRUE(updated.isEmpty());

  {
    // Local time is now one hour ahead of GMT: the same local times are one
    // hour earlier in GMT.
    LocalOffset ahead(kHour);
    s.adjustLocalTimeRefs();
    EXPECT_EQ(kHour, local->getOffsetFromGMT());
    EXPECT_TRUE(local->isLocal());
    EXPECT_EQ(hm(11, 0), a->getTimeoutTime());
    EXPECT_EQ(hm(10, 0), a->getStartTime());
    EXPECT_EQ(hm(11, 30), b->getTimeoutTime());
    EXPECT_EQ(hm(11, 15), c->getTimeoutTime());  // local 12:15 at +1h
    EXPECT_EQ(kHour, fixed->getOffsetFromGMT());
    EXPECT_TRUE(s.areTimeoutsMarkedForEvaluation());
    EXPECT_TRUE(updated.contains(local));
    EXPECT_FALSE(updated.contains(fixed));
    // The collection follows the new order: a, c, b.
    EXPECT_EQ(a.get(), s.getEarliestTimeout());

    // Refreshing again with the same offset moves and marks nothing.
    {
      qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2024, 3, 1));
      s.evaluateTimeouts();
    }
    storage.updateStores();
    s.adjustLocalTimeRefs();
    EXPECT_FALSE(s.areTimeoutsMarkedForEvaluation());
    EXPECT_TRUE(updated.isEmpty());
    EXPECT_EQ(hm(11, 0), a->getTimeoutTime());

    // One hour behind GMT: the timeouts move two hours later.
    QelTime::setLocalOffsetFromGMTForTest(QelTime::kBehindGMT | kHour);
    s.adjustLocalTimeRefs();
    EXPECT_EQ(QelTime::kBehindGMT | kHour, local->getOffsetFromGMT());
    EXPECT_EQ(hm(13, 0), a->getTimeoutTime());
    EXPECT_EQ(hm(13, 30), b->getTimeoutTime());
    EXPECT_EQ(c.get(), s.getEarliestTimeout());
    EXPECT_TRUE(updated.contains(local));
  }
  EXPECT_EQ(0u, QelTime::getLocalOffsetFromGMT());
  for (QelTimeout* t : {a.get(), b.get(), c.get()}) s.removeTimeout(t);
  a.reset();
  b.reset();
  c.reset();
  QelStructure::destroyInstance();
}

TEST(TimeRefLocalOffset, NewLocalReferenceTakesTheCurrentLocalOffset) {
  LocalOffset behind(QelTime::kBehindGMT | 2 * kHour);
  QelStructure::createInstance();
  Ref* r = new Ref(QelImmStr("local", QelStructure::current).getHandle(), nullptr, QelTime::kLocalOffset);
  EXPECT_TRUE(r->isLocal());
  EXPECT_EQ(QelTime::kBehindGMT | 2 * kHour, r->getOffsetFromGMT());
  delete r;
  QelStructure::destroyInstance();
}

}  // namespace
