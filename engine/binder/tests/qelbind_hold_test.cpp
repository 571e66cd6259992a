// Holding still (hold_running): a resource that runs where every rule holds
// is stopped only for a placement that ranks strictly higher. Each case in
// both definition orders.
#include <gtest/gtest.h>

#include <string>

#include "solve_fixture.h"

namespace {

class Hold : public SolveTest {
 protected:
  bool bound(resource_structure* f, resource_structure* n) { return member(f, n)->binding_status == BST_BOUND; }
};

// One node: r3 and r5 hold Collocated toward r1 and cannot run together;
// the one of them that runs keeps running beside r1. r2 (no option) holds
// CollocatedSite and DependsOn toward r1.
TEST_F(Hold, ARunningHolderKeepsItsPlaceBesideItsPartner) {
  for (const char* runs : {"r3", "r5"})
    for (bool reversed : {false, true}) {
      arr.clear();
      mem.bindLog().set("");
      resource_structure* n2 = node("n2");
      resource_structure *r1 = nullptr, *r2 = nullptr, *r3 = nullptr, *r5 = nullptr;
      for (int k = 0; k < 4; ++k) {
        switch (reversed ? 3 - k : k) {
          case 0: r1 = floating("r1", {n2}); break;
          case 1: r2 = floating("r2", {}); break;
          case 2: r3 = floating("r3", {n2}); break;
          default: r5 = floating("r5", {n2}); break;
        }
      }
      r3->priority = r5->priority = 200;
      rel(r2, REL_COLLOCATEDSITE, r1);
      rel(r2, REL_BIND_DEPENDSON, r1);
      rel(r3, REL_COLLOCATED, r1);
      rel(r5, REL_COLLOCATED, r1);
      rel(r5, REL_ANTICOLLOCATEDSITE, r3);
      resource_structure* running = std::string(runs) == "r3" ? r3 : r5;
      resource_structure* other = running == r3 ? r5 : r3;
      online(r1, n2);
      online(running, n2);
      bool ok = false;
      binding_problem_structure* bp = run(&ok);
      const std::string what = std::string(runs) + " runs" + (reversed ? ", reversed" : "");
      EXPECT_TRUE(ok) << what;
      EXPECT_TRUE(bound(r1, n2)) << what;
      EXPECT_TRUE(bound(running, n2)) << what << "\n" << bindLog();
      EXPECT_FALSE(bound(other, n2)) << what;
      free_bp(bp);
    }
}

// r6 and r10 can run only on n4 and are kept apart; r10's affinity toward
// r12 (on n1) cannot be met. Whichever of r6 and r10 runs stays.
TEST_F(Hold, ARunningResourceIsNotStoppedForAnEqualOne) {
  for (const char* runs : {"r6", "r10"})
    for (bool reversed : {false, true}) {
      arr.clear();
      mem.bindLog().set("");
      resource_structure* n1 = node("n1");
      resource_structure* n4 = node("n4");
      resource_structure *r6 = nullptr, *r10 = nullptr, *r12 = nullptr;
      for (int k = 0; k < 3; ++k) {
        switch (reversed ? 2 - k : k) {
          case 0: r6 = floating("r6", {n4}); break;
          case 1: r10 = floating("r10", {n4}); break;
          default: r12 = floating("r12", {n1}); break;
        }
      }
      rel(r10, REL_ANTI_COLLOCATED, r6);
      rel(r10, REL_AFFINITY, r12);
      resource_structure* running = std::string(runs) == "r6" ? r6 : r10;
      resource_structure* other = running == r6 ? r10 : r6;
      online(running, n4);
      online(r12, n1);
      bool ok = false;
      binding_problem_structure* bp = run(&ok);
      const std::string what = std::string(runs) + " runs" + (reversed ? ", reversed" : "");
      EXPECT_TRUE(ok) << what;
      EXPECT_TRUE(bound(running, n4)) << what << "\n" << bindLog();
      EXPECT_FALSE(bound(other, n4)) << what;
      EXPECT_TRUE(bound(r12, n1)) << what;
      free_bp(bp);
    }
}

// A placement that runs more may move what runs: r1 and r2 (collocated) run
// on n2, r3 (apart from r2) lost its member on n4; the pair moves to n1 so
// that r3 runs on n2.
TEST_F(Hold, WhatRunsMovesForAPlacementThatRunsMore) {
  for (bool reversed : {false, true}) {
    arr.clear();
    mem.bindLog().set("");
    resource_structure* n1 = node("n1");
    resource_structure* n2 = node("n2");
    resource_structure* n4 = node("n4");
    resource_structure *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
    for (int k = 0; k < 3; ++k) {
      switch (reversed ? 2 - k : k) {
        case 0: r1 = floating("r1", {n2, n1}); break;
        case 1: r2 = floating("r2", {n1, n2}); break;
        default: r3 = floating("r3", {n2, n4}); break;
      }
    }
    rel(r2, REL_COLLOCATED, r1);
    rel(r2, REL_ANTI_COLLOCATED, r3);
    online(r1, n2);
    online(r2, n2);
    member(r3, n4)->observed_status = kFailed;
    bool ok = false;
    binding_problem_structure* bp = run(&ok);
    EXPECT_TRUE(ok) << reversed;
    EXPECT_TRUE(bound(r1, n1)) << reversed << "\n" << bindLog();
    EXPECT_TRUE(bound(r2, n1)) << reversed;
    EXPECT_TRUE(bound(r3, n2)) << reversed;
    free_bp(bp);
  }
}

// b1 (n1, n2) and b4 (only n1) run on n1, each kept apart from a (only n1,
// not running). Starting a moves b1 to n2 and stops b4: as many run, and a
// priority of 10 of a's own ranks that placement higher. The raise a cycle
// that binds afresh gives a resource read as running ranks nothing: b1
// and b4 stay.
TEST_F(Hold, TheRaiseOfACycleThatBindsAfreshRanksNothing) {
  for (bool raised : {false, true})
    for (bool reversed : {false, true}) {
      arr.clear();
      mem.bindLog().set("");
      resource_structure* n1 = node("n1");
      resource_structure* n2 = node("n2");
      resource_structure *a = nullptr, *b1 = nullptr, *b4 = nullptr;
      for (int k = 0; k < 3; ++k) {
        switch (reversed ? 2 - k : k) {
          case 0: a = floating("a", {n1}); break;
          case 1: b1 = floating("b1", {n1, n2}); break;
          default: b4 = floating("b4", {n1}); break;
        }
      }
      rel(b1, REL_ANTI_COLLOCATED, a);
      rel(b4, REL_ANTI_COLLOCATED, a);
      online(b1, n1);
      online(b4, n1);
      // a's own observed state reads as running, its member's does not.
      a->observed_status = kOnline;
      a->priority = 10;
      a->raised = raised;
      bool ok = false;
      binding_problem_structure* bp = run(&ok);
      const std::string what = std::string(raised ? "raised" : "own priority") + (reversed ? ", reversed" : "");
      EXPECT_TRUE(ok) << what;
      // Placed beside the stop of b4, a and b1 (moving) wait to start.
      auto placed = [&](resource_structure* f, resource_structure* n) {
        const uint32_t st = member(f, n)->binding_status;
        return st == BST_BOUND || st == BST_WAITING;
      };
      EXPECT_EQ(placed(a, n1), !raised) << what << "\n" << bindLog();
      EXPECT_EQ(placed(b1, n2), !raised) << what;
      EXPECT_EQ(placed(b4, n1), raised) << what;
      free_bp(bp);
    }
}

}  // namespace
