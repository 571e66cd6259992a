/*
 * Checks lockTables() and unlockTables(), which lock several tables as one set owned by the
 * calling thread. The tests compare the error ids of refused requests, ask queryLockMode() what
 * the thread holds, and use a second thread to find out whether a table is really locked. A set
 * has to be released by the thread that took it before that thread can take another on the same
 * tree.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <chrono>
#include <future>
#include <thread>

#include "errors/RMExceptions.h"
#include "trace/RMTrace.h"
#include "registry/RMTree.h"

using namespace kelvo_rmf;

namespace {

// Makes the constructors and queryLockMode() of the base available to the tests by name.
struct Tree : RMTree {
  using RMTree::RMTree;
  using RMTree::queryLockMode;
};

// The error id of a framework exception, -1 for another one.
template <typename F>
int raised(F&& f, std::string* pText = nullptr) {
  try {
    f();
  } catch (kelvo_base::CErrorException& e) {
    cu_error_t* err = e.getError();
    int id = err != nullptr ? err->cu_error_id : -1;
    if (pText != nullptr) {
      char* text = nullptr;
      cu_get_error_message_1(err, &text);
      *pText = text != nullptr ? text : "";
      free(text);
    }
    cu_rel_error_1(err);
    return id;
  }
  // 0 means that f returned normally, so callers can compare against an id without a try block of
  // their own.
  return 0;
}

// Another thread taking and dropping the table's lock in the mode.
std::future<void> probe(RMBaseTable* t, RMLockMode_t mode) {
  // A separate thread is needed because a thread's own locks do not block it. The future of an
  // async launch waits for its thread when destroyed, so a probe that blocks must be kept until
  // the lock is released.
  return std::async(std::launch::async, [t, mode] {
    t->lock(mode);
    t->unlock();
  });
}
// Meant for locks expected to be free: after a timeout the temporary future still waits for its
// thread before the result is returned.
bool freeFor(RMBaseTable* t, RMLockMode_t mode) {
  return probe(t, mode).wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

struct RMTreeLockSetsTest : ::testing::Test {
  std::string dir;
  Tree* tree = nullptr;
  RMTable* a = nullptr;
  RMTable* b = nullptr;
  RMColumn_t cols[1] = {{"Name", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr}};
  void SetUp() override {
    char t[] = "/tmp/rmlockset_test.XXXXXX";
    dir = mkdtemp(t);
    kelvo_rmf3v::RMTraceInit();
    tree = new Tree(dir.c_str());
    a = tree->createLocalTable("A", cols, 1);
    b = tree->createLocalTable("B", cols, 1);
  }
  void TearDown() override {
    delete tree;
    kelvo_rmf3v::RMTraceTerm();
    std::filesystem::remove_all(dir);
  }
};

TEST_F(RMTreeLockSetsTest, RequestsAreCheckedInOrderBeforeAnythingIsLocked) {
  RMBaseTable* aa[] = {a, a};
  RMBaseTable* one[] = {a};
  RMBaseTable* other[] = {b};
  // Each row breaks a rule, and the second breaks two: it asks for global scope and names a twice.
  // The scope error 0x18010 must win over the duplicate error 0x18011.
  struct Case {
    const char* what;
    RMBaseTable** shared;
    uint32_t ns;
    RMBaseTable** excl;
    uint32_t ne;
    RMScope_t scope;
    int msg;
  } cases[] = {
      {"no tables", nullptr, 0, nullptr, 0, RM_SCOPE_GLOBAL, 0x1800f},
      {"global scope before duplicates", aa, 2, nullptr, 0, RM_SCOPE_GLOBAL, 0x18010},
      {"twice shared", aa, 2, nullptr, 0, RM_SCOPE_LOCAL, 0x18011},
      {"shared and exclusive", one, 1, one, 1, RM_SCOPE_LOCAL, 0x18011},
      {"twice exclusive", other, 1, aa, 2, RM_SCOPE_LOCAL, 0x18011},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised([&] { tree->lockTables(c.shared, c.ns, c.excl, c.ne, c.scope); }), c.msg) << c.what;
    // With no set held by this thread the query answers NONE. Under a set that leaves the table
    // out it raises 0x18012 instead, as the next test shows.
    EXPECT_EQ(tree->queryLockMode(a), RM_LOCK_NONE) << c.what;
    EXPECT_TRUE(freeFor(a, RM_LOCK_EXCLUSIVE) && freeFor(b, RM_LOCK_EXCLUSIVE)) << c.what;
  }
  std::string text;
  raised([&] { tree->lockTables(nullptr, 0, nullptr, 0, RM_SCOPE_LOCAL); }, &text);
  EXPECT_NE(text.find("2645-015 At least one table must be specified."), std::string::npos) << text;
}

TEST_F(RMTreeLockSetsTest, SetsHoldTheirTablesPerThread) {
  RMBaseTable* shared[] = {a};
  RMBaseTable* excl[] = {b};
  RMLockSet_t s = tree->lockTables(shared, 1, excl, 1, RM_SCOPE_LOCAL);
  EXPECT_EQ(tree->queryLockMode(a), RM_LOCK_SHARED);
  EXPECT_EQ(tree->queryLockMode(b), RM_LOCK_EXCLUSIVE);
  EXPECT_TRUE(freeFor(a, RM_LOCK_SHARED));
  std::future<void> writer = probe(a, RM_LOCK_EXCLUSIVE);
  std::future<void> reader = probe(b, RM_LOCK_SHARED);
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // 1 ms is enough, as this probe has been waiting alongside the other one for the 100 ms before.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
  RMTable* c = tree->createLocalTable("C", cols, 1);
  EXPECT_EQ(raised([&] { tree->queryLockMode(c); }), 0x18012) << "a set that does not cover the table";
  // Refused although a is already covered: a thread cannot take a second set on the same tree.
  EXPECT_EQ(raised([&] { tree->lockTables(shared, 1, nullptr, 0, RM_SCOPE_LOCAL); }), 0x18012);
  // Another tree, and another thread on this tree, have sets of their own.
  {
    Tree other((dir + "/other").c_str());
    RMBaseTable* t[] = {other.createLocalTable("A", cols, 1)};
    other.unlockTables(other.lockTables(nullptr, 0, t, 1, RM_SCOPE_LOCAL));
  }
  int wrongThread = 0;
  RMLockSet_t theirs = nullptr;
  std::thread([&] {
    wrongThread = raised([&] { tree->unlockTables(s); });
    // Another thread may share a while s holds it, even with the writer probe waiting for it. If a
    // waiting writer kept new readers out, this would hang, because s is released only after the
    // join().
    theirs = tree->lockTables(shared, 1, nullptr, 0, RM_SCOPE_LOCAL);
    EXPECT_EQ(tree->queryLockMode(a), RM_LOCK_SHARED);
    EXPECT_EQ(raised([&] { tree->queryLockMode(b); }), 0x18012);
    tree->unlockTables(theirs);
  }).join();
  EXPECT_EQ(wrongThread, 0x18014);
  EXPECT_EQ(tree->queryLockMode(b), RM_LOCK_EXCLUSIVE) << "the set survives a refused release";
  tree->unlockTables(s);
  // Both probes can finish now. They are collected here because they use tables that TearDown()
  // destroys with the tree.
  writer.get();
  reader.get();
  // A released set gives 0x18013, unlike a live set of another thread, which gave 0x18014.
  EXPECT_EQ(raised([&] { tree->unlockTables(s); }), 0x18013);
  EXPECT_EQ(tree->queryLockMode(a), RM_LOCK_NONE);
}

// A failing table lock takes back what the call locked.
TEST_F(RMTreeLockSetsTest, AFailedLockReleasesTheOthers) {
  // This direct shared lock makes the exclusive request for a fail as an upgrade, with b requested
  // in the same call.
  a->lock(RM_LOCK_SHARED);
  RMBaseTable* excl[] = {b, a};
  EXPECT_EQ(raised([&] { tree->lockTables(nullptr, 0, excl, 2, RM_SCOPE_LOCAL); }), 0x1801b);
  // Matches the direct lock above: the failed call gives back what it locked itself, not what the
  // thread held before.
  a->unlock();
  EXPECT_TRUE(freeFor(b, RM_LOCK_EXCLUSIVE));
  EXPECT_EQ(tree->queryLockMode(b), RM_LOCK_NONE);
}

}  // namespace
