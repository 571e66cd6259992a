#include "structure/QelTimeout.h"

#include <gtest/gtest.h>

#include <vector>

#include "structure/QelStructure.h"
#include "settable_clock.h"

namespace {

constexpr uint32_t kHour = 3600000;
constexpr uint32_t kDate = 0x007C0305;  // 2024-03-05
constexpr uint32_t kNextDate = 0x007C0306;

uint32_t hm(uint32_t h, uint32_t m) { return (h << 24) | (m << 16); }

// A name owned by no dictionary; the fixture holds it, so its count never
// reaches 0.
struct LooseHandle : QelImmStr::Handle {
  LooseHandle() : Handle(QelImmStr::String("zone")) {}
  QelImmStr::Dictionary* getDictionary() const override { return nullptr; }
};

class TimeoutTest : public ::testing::Test {
 protected:
  QelImmStr name() { return QelImmStr(&handle_); }

  LooseHandle handle_;
};

TEST_F(TimeoutTest, DefaultIsAllZeroWithoutNameOrLink) {
  const QelTimeout t;
  EXPECT_EQ(0u, t.getStartDate() | t.getStartTime() | t.getTimeoutDate() | t.getTimeoutTime());
  EXPECT_TRUE(t.getTimeRefId().isNull());
  EXPECT_EQ(nullptr, t.getNextTimeout());
}

TEST_F(TimeoutTest, WithoutReferenceTheWordsStay) {
  const QelTimeout t(kDate, hm(1, 0), kDate, hm(2, 0), nullptr);
  EXPECT_EQ(hm(1, 0), t.getStartTime());
  EXPECT_EQ(hm(2, 0), t.getTimeoutTime());
  EXPECT_TRUE(t.getTimeRefId().isNull());

  QelTimeout named(kDate, hm(1, 0), kDate, hm(2, 0), name());
  named.setTimeRef(nullptr);  // the name goes, the stamps stay
  EXPECT_TRUE(named.getTimeRefId().isNull());
  EXPECT_EQ(hm(1, 0), named.getStartTime());
  EXPECT_EQ(hm(2, 0), named.getTimeoutTime());
}

TEST_F(TimeoutTest, RestoredWordsAndNameAreKeptAsGiven) {
  const QelImmStr id = name();
  const QelTimeout t(kDate, hm(1, 0), kNextDate, hm(2, 0), id);
  EXPECT_EQ(kDate, t.getStartDate());
  EXPECT_EQ(hm(1, 0), t.getStartTime());
  EXPECT_EQ(kNextDate, t.getTimeoutDate());
  EXPECT_EQ(hm(2, 0), t.getTimeoutTime());
  EXPECT_EQ(id, t.getTimeRefId());
}

TEST_F(TimeoutTest, CopyKeepsEveryFieldAndTheNameCount) {
  const QelImmStr id = name();
  const unsigned before = QelImmStr::getUsage(id.getHandle());
  QelTimeout a(kDate, hm(1, 0), kNextDate, hm(2, 0), id);
  QelTimeout next;
  a.setNextTimeout(&next);
  {
    const QelTimeout b(a);
    EXPECT_EQ(&next, b.getNextTimeout());
    EXPECT_EQ(id, b.getTimeRefId());
    EXPECT_EQ(hm(2, 0), b.getTimeoutTime());
    EXPECT_EQ(before + 2, QelImmStr::getUsage(id.getHandle()));
  }
  EXPECT_EQ(before + 1, QelImmStr::getUsage(id.getHandle()));
}

TEST_F(TimeoutTest, DifferenceOrdersByExpiryThenIdentity) {
  const QelTimeout early(kNextDate, hm(0, 0), kDate, 0xFFFFFFFF, nullptr);
  const QelTimeout late(kDate, 0, kNextDate, 0, nullptr);
  EXPECT_EQ(-1, early - late);  // the end date decides, whatever the times
  EXPECT_EQ(1, late - early);

  const QelTimeout lowTime(0, 0, kDate, 0x7FFFFFFF, nullptr);
  const QelTimeout highTime(0, 0, kDate, 0x80000000, nullptr);  // unsigned
  EXPECT_EQ(-1, lowTime - highTime);
  EXPECT_EQ(1, highTime - lowTime);
  const QelTimeout highDate(0, 0, 0x80000000, 0, nullptr);
  EXPECT_EQ(-1, late - highDate);

  // Equal ends, different starts: only identity separates them, consistently.
  const QelTimeout a(kDate, hm(1, 0), kNextDate, hm(5, 0), nullptr);
  const QelTimeout b(kNextDate, hm(4, 0), kNextDate, hm(5, 0), nullptr);
  EXPECT_NE(0, a - b);
  EXPECT_EQ(-(a - b), b - a);
  EXPECT_EQ(0, a - a);
  EXPECT_EQ(0, b - b);
}

struct CountingTimeout : QelTimeout {
  int expired = 0;
  void processTimeout() override { ++expired; }
};

// A due timeout fired by the structure reaches its owner's processTimeout
// once and leaves the pending set; the base class's expiry changes nothing.
TEST_F(TimeoutTest, ExpiryGoesToTheOwner) {
  QelStructure::createInstance();
  QelStructure& s = *QelStructure::current;
  qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2024, 3, 5, 12, 0, 0));
  CountingTimeout owner;
  QelTimeout plain(kDate, hm(10, 0), kDate, hm(11, 0), name());
  QelTimeout* pOwner = &owner;  // the structure sees only the base class
  s.addTimeout(pOwner);
  s.addTimeout(&plain);
  s.evaluateTimeouts();
  EXPECT_EQ(1, owner.expired);
  EXPECT_EQ(nullptr, s.getEarliestTimeout()) << "both fired and left";
  EXPECT_FALSE(s.removeTimeout(pOwner));
  EXPECT_EQ(kDate, plain.getStartDate());
  EXPECT_EQ(hm(10, 0), plain.getStartTime());
  EXPECT_EQ(kDate, plain.getTimeoutDate());
  EXPECT_EQ(hm(11, 0), plain.getTimeoutTime());
  EXPECT_EQ(name(), plain.getTimeRefId());
  s.evaluateTimeouts();
  EXPECT_EQ(1, owner.expired) << "fired once only";
  QelStructure::destroyInstance();
}

// Firing by the clock: a timeout exactly at the current stamp fires, one a
// millisecond later stays; an earlier date fires whatever its time of day;
// equal stamps both stay held and both fire. With nothing held, a marked
// evaluation fires nothing and clears the mark.
TEST_F(TimeoutTest, DueTimeoutsFireEarliestFirst) {
  QelStructure::createInstance();
  QelStructure& s = *QelStructure::current;
  qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2024, 3, 5, 12, 0, 0));
  s.processTimeouts();
  EXPECT_TRUE(s.areTimeoutsMarkedForEvaluation());
  s.evaluateTimeouts();
  EXPECT_FALSE(s.areTimeoutsMarkedForEvaluation());

  struct Logged : QelTimeout {
    Logged(uint32_t uDate, uint32_t uTime, std::vector<const Logged*>* pLog)
        : QelTimeout(uDate, 0, uDate, uTime, QelImmStr()), iv_pLog(pLog) {}
    void processTimeout() override { iv_pLog->push_back(this); }
    std::vector<const Logged*>* iv_pLog;
  };
  std::vector<const Logged*> fired;
  Logged exact(kDate, hm(12, 0), &fired), later(kDate, hm(12, 0) + 1, &fired);
  Logged twin1(kDate, hm(11, 0), &fired), twin2(kDate, hm(11, 0), &fired);
  Logged yesterday(kDate - 1, hm(23, 59), &fired);
  for (QelTimeout* t : {static_cast<QelTimeout*>(&later), static_cast<QelTimeout*>(&exact),
                        static_cast<QelTimeout*>(&twin1), static_cast<QelTimeout*>(&twin2),
                        static_cast<QelTimeout*>(&yesterday)})
    s.addTimeout(t);
  s.evaluateTimeouts();
  ASSERT_EQ(4u, fired.size());
  EXPECT_EQ(&yesterday, fired[0]);
  EXPECT_TRUE((fired[1] == &twin1 && fired[2] == &twin2) || (fired[1] == &twin2 && fired[2] == &twin1));
  EXPECT_EQ(&exact, fired[3]);
  EXPECT_EQ(&later, s.getEarliestTimeout()) << "a millisecond later stays";
  EXPECT_TRUE(s.removeTimeout(&later));
  EXPECT_FALSE(s.removeTimeout(&later)) << "not held any more";
  QelStructure::destroyInstance();
}

}  // namespace
