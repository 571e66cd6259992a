/*
 * Tests the counted registry of trace components and the records written through them.
 * newComponent gives one shared object per name and deleteComponent gives back one reference, so a
 * name stays registered until its last reference goes. The tests watch registration through
 * tr_test_is_registered and read written records through a TraceCapture. The registry outlives a
 * single test, so each test gives back all it took; a leftover name would use up one of the 32
 * places that a later test fills.
 */
#include "CTraceManager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CException.h"
#include "trace_capture.h"

using namespace kelvo_base;

namespace {

TEST(CTraceManager, SameNameSharesOneCountedComponent) {
  CTraceComponent* a = CTraceManager::newComponent("_SDK", nullptr, 0);
  // The different count of 99 has no effect, because the name is already held and its component is
  // returned.
  CTraceComponent* b = CTraceManager::newComponent("_SDK", nullptr, 99);
  ASSERT_EQ(a, b);
  EXPECT_STREQ(a->getName(), "_SDK");
  CTraceManager::deleteComponent(a);
  EXPECT_TRUE(tr_test_is_registered("_SDK"));
  CTraceManager::deleteComponent(b);
  EXPECT_FALSE(tr_test_is_registered("_SDK"));
  // A later request registers the name again.
  CTraceComponent* c = CTraceManager::newComponent("_SDK", nullptr, 0);
  EXPECT_TRUE(tr_test_is_registered("_SDK"));
  CTraceManager::deleteComponent(c);
  CTraceManager::deleteComponent(c);  // no longer held: nothing happens
  CTraceManager::deleteComponent(nullptr);
}

TEST(CTraceManager, RemovalFromTheMiddleKeepsTheOthers) {
  CTraceComponent* a = CTraceManager::newComponent("AAA", nullptr, 0);
  CTraceComponent* b = CTraceManager::newComponent("BBB", nullptr, 0);
  CTraceComponent* c = CTraceManager::newComponent("CCC", nullptr, 0);
  // This reference counts although the pointer is dropped. It is given back later through c, which
  // is the same object.
  CTraceManager::newComponent("CCC", nullptr, 0);
  CTraceManager::deleteComponent(b);
  EXPECT_FALSE(tr_test_is_registered("BBB"));
  EXPECT_EQ(CTraceManager::newComponent("AAA", nullptr, 0), a);
  EXPECT_EQ(CTraceManager::newComponent("CCC", nullptr, 0), c);
  // AAA held twice, CCC three times.
  for (int i = 0; i < 2; ++i) {
    // Checking before each release proves that the name survives until the last one: AAA is still
    // registered at counts 2 and 1 and gone at 0.
    EXPECT_TRUE(tr_test_is_registered("AAA"));
    CTraceManager::deleteComponent(a);
  }
  EXPECT_FALSE(tr_test_is_registered("AAA"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(tr_test_is_registered("CCC"));
    CTraceManager::deleteComponent(c);
  }
  EXPECT_FALSE(tr_test_is_registered("CCC"));
}

TEST(CTraceManager, The33rdNameIsRefused) {
  std::vector<CTraceComponent*> held;
  // Takes all 32 places with C0 to C31, so the next new name has none left.
  for (int i = 0; i < 32; ++i) held.push_back(CTraceManager::newComponent(("C" + std::to_string(i)).c_str(), nullptr, 0));
  EXPECT_THROW(CTraceManager::newComponent("LAST", nullptr, 0), CNoResources);
  EXPECT_FALSE(tr_test_is_registered("LAST"));
  // Existing names are still shared and usable.
  EXPECT_EQ(CTraceManager::newComponent("C31", nullptr, 0), held[31]);
  // Gives back the extra reference taken by the comparison above. C31 is then back at one, and the
  // loop over held can bring it to zero.
  CTraceManager::deleteComponent(held[31]);
  TraceCapture capture;
  held[5]->recordId(1, 1, 77);
  EXPECT_EQ(capture.ids("C5"), std::vector<unsigned>{77});
  for (CTraceComponent* c : held) CTraceManager::deleteComponent(c);
  // With the places free again, the name refused before is accepted.
  CTraceComponent* last = CTraceManager::newComponent("LAST", nullptr, 0);
  EXPECT_TRUE(tr_test_is_registered("LAST"));
  CTraceManager::deleteComponent(last);
}

TEST(CTraceManager, ConcurrentUsersShareAndRelease) {
  // Threads take and give back references to shared names while writing
  // through them; at the end every name is unregistered.
  const char* names[] = {"T0", "T1", "T2"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&names, t] {
      for (int i = 0; i < 200; ++i) {
        // The threads go round the three names out of step. Thread 0 starts at T0 and thread 4 at
        // index 4 % 3 = 1, T1, so takes and releases of one name overlap between threads.
        CTraceComponent* c = CTraceManager::newComponent(names[(t + i) % 3], nullptr, 0);
        c->recordId(1, 9, 1);  // above the level: not written
        // The reference in c keeps the component and its name alive during this call, so the same
        // pointer must come back whatever the other threads release meanwhile.
        CTraceComponent* again = CTraceManager::newComponent(c->getName(), nullptr, 0);
        EXPECT_EQ(again, c);
        CTraceManager::deleteComponent(again);
        CTraceManager::deleteComponent(c);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const char* n : names) EXPECT_FALSE(tr_test_is_registered(n)) << n;
}

TEST(CTraceManager, RegistrationResults) {
  // A registration result of 35 is accepted like 0, while 7 below becomes a CTraceLibError that
  // carries the code. The result set here stays in force for later registrations, so it must be
  // put back to 0 before BAD is tried again.
  tr_test_set_register_result(35);
  CTraceComponent* c = CTraceManager::newComponent("OK35", nullptr, 0);
  EXPECT_TRUE(tr_test_is_registered("OK35"));
  CTraceManager::deleteComponent(c);
  tr_test_set_register_result(7);
  try {
    CTraceManager::newComponent("BAD", nullptr, 0);
    ADD_FAILURE() << "no exception";
  } catch (const CTraceLibError& e) {
    EXPECT_EQ(e.getErrorCode(), 7);
  }
  tr_test_set_register_result(0);
  // Nothing of the refused name stayed in the registry: it registers now.
  CTraceComponent* bad = CTraceManager::newComponent("BAD", nullptr, 0);
  EXPECT_TRUE(tr_test_is_registered("BAD"));
  CTraceManager::deleteComponent(bad);
  EXPECT_FALSE(tr_test_is_registered("BAD"));
}

TEST(CTraceComponent, DefaultCategoriesAndLevels) {
  CTraceComponent* c = CTraceManager::newComponent("LVL", nullptr, 0);
  unsigned char* d = c->getDetailArray();
  // Without a category table the component gets three categories, each at detail level 1.
  EXPECT_EQ(std::vector<int>(d, d + 3), (std::vector<int>{1, 1, 1}));
  TraceCapture capture;
  c->recordId(0, 1, 1);
  c->recordId(0, 2, 2);  // above the level
  // Category 1 is not named here and keeps level 1. That is why its records below appear at level
  // 1, while number 11 at level 2 is dropped.
  ASSERT_EQ(tr_set_trace_levels_1("LVL:Errors=0,LVL:Exceptions=9"), 0);
  EXPECT_EQ(c->getDetailLevel(0), 0);
  EXPECT_EQ(c->getDetailLevel(2), 9);
  // A record is written when its level is not above that of its category: 0 against 0 passes, 1
  // against 0 does not.
  c->recordId(0, 0, 3);  // level 0 is written at detail 0
  c->recordId(0, 1, 4);
  c->recordString(2, 9, 5, "s");
  c->recordString(1, 1, 6, 2u, "x", "y");
  c->recordInt32(1, 1, 7, -3);
  // The value shows up as a signed 32-bit number: 4000000000 - 4294967296 = -294967296.
  c->recordUint32(1, 1, 8, 4000000000u);
  c->recordMultInt32(1, 1, 9, 2u, -1, 2);
  c->recordFmtString(1, 1, 10, "%s=%d", "n", 5);
  c->recordFmtString(1, 2, 11, "%s", "skipped");
  const char bytes[] = "\x01\x02";
  c->recordData(1, 1, 12, bytes, 2u);
  // After the count of 2 come pairs of pointer and length. Each piece is shown apart, so the text
  // is "01 02" where the single block above gives "0102".
  c->recordData(1, 1, 13, 2u, static_cast<const void*>(bytes), 1u, static_cast<const void*>(bytes + 1), 1u);
  c->recordError(2, 1, 14, "fn", 42u, "file.cpp", nullptr);
  std::vector<std::string> got;
  for (const TraceEntry& e : capture.entries())
    got.push_back(std::to_string(e.id) + "/" + std::to_string(e.category) + " " + e.text);
  EXPECT_EQ(got, (std::vector<std::string>{"1/0 ", "3/0 ", "5/2 s", "6/1 x y", "7/1 -3",
                                           "8/1 -294967296", "9/1 -1 2", "10/1 n=5", "12/1 0102",
                                           "13/1 01 02", "14/2 fn file.cpp:42"}));
  CTraceManager::deleteComponent(c);
}

TEST(CTraceComponent, OwnCategoryTable) {
  char cat0[] = "One", cat1[] = "Two";
  // The third field of an entry is the starting detail level, 4 for the first category and 0 for
  // the second, as read back below.
  tr_category_description cats[] = {{0, cat0, 4, 0}, {1, cat1, 0, 0}};
  CTraceComponent* c = CTraceManager::newComponent("OWNXX", cats, 2);
  EXPECT_STREQ(c->getName(), "OWNX");  // four characters kept
  EXPECT_EQ(c->getDetailLevel(0), 4);
  EXPECT_EQ(c->getDetailLevel(1), 0);
  // The longer name means the same component.
  EXPECT_EQ(CTraceManager::newComponent("OWNXY", cats, 2), c);
  CTraceManager::deleteComponent(c);
  CTraceManager::deleteComponent(c);
  EXPECT_FALSE(tr_test_is_registered("OWNX"));
}

}  // namespace
