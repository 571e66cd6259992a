/*
 * Queries a small name space through wildcard searches, walks with callbacks, counts and text
 * dumps, and compares each answer with one written out by hand. The fixtures file objects under
 * paths, which also creates the directories on the way; the tests then read the tree from the root
 * or from a sub-directory found by locateDir. Searches put matches into an ObjectSet or take them
 * out and return a count, so tests check both the set and the number. Walks pass an untyped
 * parameter to a function whose result, 1 or 0, decides whether they go on.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "namespace/qelhns.h"
#include "support/hns_objects.h"
#include "support/qelhns_fixture.h"

namespace {

typedef TestResHNS::Dir Dir;
typedef TestResHNS::ObjectSet ObjectSet;
// Compares paths whatever their order. A set also hides repeats, which is why the counts that find
// returns are checked separately.
typedef std::set<std::string> Names;

// The objects x, a, a/p, a/b/q and c/p (directories a, a/b and c).
class HnsQueryTest : public HnsTest {
 protected:
  // The filing order puts x and a in the root before the directory a exists, so a names both an
  // object and a directory in these tests.
  void SetUp() override {
    for (const char* path : {"x", "a", "a/p", "a/b/q", "c/p"}) file(path);
  }
};

TEST_F(HnsQueryTest, FindMatchesPlainPartsAndWildcards) {
  struct Case {
    const char* pattern;
    Names matches;
  };
  const Case cases[] = {
      {"*", {"x", "a", "a/p", "a/b/q", "c/p"}},
      {"a/*", {"a", "a/p", "a/b/q"}},
      {"*/p", {"a/p", "c/p"}},
      {"*/*", {"a", "a/p", "a/b/q", "c/p"}},
      {"*/b/q", {"a/b/q"}},
      {"a/b/*", {"a/b/q"}},
      {"*/*/*", {"a/b/q"}},
      {"a/p", {"a/p"}},
      {"x", {"x"}},
      {"a", {"a"}},
      {"a/zz", {}},
      {"zz/p", {}},
      {"a*", {}},
      {"*a", {}},
      {"/*", {}},
      {"a//*", {}},
      {"*//p", {}},
      {"", {}},
      {"a/", {}},
  };
  for (const Case& tc : cases) {
    ObjectSet set;
    EXPECT_EQ(root.find(set, tc.pattern, 1), tc.matches.size()) << tc.pattern;
    EXPECT_EQ(paths(set), tc.matches) << tc.pattern;
  }
}

TEST_F(HnsQueryTest, FindFromASubDirectoryIsRelativeToIt) {
  ObjectSet set;
  Dir* a = root.locateDir("a");
  EXPECT_EQ(a->find(set, "*", 1), 3u) << "the object a, which sits in the root, matches too";
  EXPECT_EQ(paths(set), (Names{"a", "a/p", "a/b/q"}));
  // A pattern without a wildcard is relative too: b/q from a reaches a/b/q.
  ObjectSet plain;
  EXPECT_EQ(a->find(plain, "b/q", 1), 1u);
  EXPECT_EQ(paths(plain), Names{"a/b/q"});
}

TEST_F(HnsQueryTest, FindCountsEveryMatchAndTakesMatchesOutWhenNotAdding) {
  ObjectSet set;
  EXPECT_EQ(root.find(set, "*", 1), 5u);
  EXPECT_EQ(root.find(set, "*", 1), 5u) << "matches already held still count";
  EXPECT_EQ(set.numberOfElements(), 5u);
  // The last argument 0 takes matches out: a/p and c/p leave the five, and the same call then
  // counts 2 again with three elements left.
  EXPECT_EQ(root.find(set, "*/p", 0), 2u);
  EXPECT_EQ(paths(set), (Names{"x", "a", "a/b/q"}));
  EXPECT_EQ(root.find(set, "*/p", 0), 2u) << "matches not held still count";
  EXPECT_EQ(set.numberOfElements(), 3u);
}

// findEach over a list answers as find of each pattern in turn: full paths
// in filing order, repeated, backwards and missing, among walks that change
// the set between them, a null text skipped; adding, then taking out.
TEST_F(HnsTest, FindEachAnswersAsFindOfEachPatternInTurn) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("r" + std::to_string(i));
  for (const std::string& n : names) file(n.c_str());
  file("d/q");
  file("d/r");
  const std::vector<const char*> patterns = {
      "r0", "r1", "r2", "r2", "r3", "r9", "r8", "missing", "r10", "d/*", "r11", "r12", nullptr, "*",
      "r13", "r39", "r14", "r15", "missing", "missing", "r16", "d/q", "r17", "r18", "r19", "r20", "r21",
      "r22", "r23", "r24", "r25", "r26", "r27", "r28", "r29", "r30", "r31", "r32", "r33", "r34"};
  for (int fAdd : {1, 0}) {
    ObjectSet one, each;
    // The second round takes out of full sets.
    if (fAdd == 0) {
      root.find(one, "*", 1);
      root.find(each, "*", 1);
    }
    uint32_t uSum = 0;
    // find is not given the null entry, whereas findEach gets it from the callback and has to pass
    // over it by itself.
    for (const char* p : patterns)
      if (p != nullptr) uSum += root.find(one, p, fAdd);
    const uint32_t uEach = root.findEach(
        each, static_cast<unsigned int>(patterns.size()), [&](unsigned int i) { return patterns[i]; }, fAdd);
    EXPECT_EQ(uEach, uSum) << fAdd;
    EXPECT_EQ(paths(each), paths(one)) << fAdd;
  }
  // Nothing filed directly in the root: full paths match nothing.
  TestResHNS::RootDir onlyDirs;
  CountingResource* r = res("e/f");
  ASSERT_NE(onlyDirs.add("e/f", r), nullptr);
  ObjectSet set;
  // The path e names just a directory and adds nothing to the count; e/f lies one level down and
  // gives the 1.
  const char* const some[] = {"e", "e/f"};
  EXPECT_EQ(onlyDirs.findEach(set, 2, [&](unsigned int i) { return some[i]; }), 1u);
  EXPECT_EQ(paths(set), Names{"e/f"});
  onlyDirs.remove("e/f");
}

TEST_F(HnsTest, FindInAnEmptyNameSpaceLeavesTheSetAsItWas) {
  // The outsider is in the set but filed nowhere, so it shows whether a search that matches
  // nothing disturbs elements put there by others, both when adding and when taking out.
  CountingResource outsider("outsider");
  ObjectSet set;
  set.add(&outsider);
  for (const char* pattern : {"*", "a/*", "*/p", "x"}) {
    EXPECT_EQ(root.find(set, pattern, 1), 0u) << pattern;
    EXPECT_EQ(root.find(set, pattern, 0), 0u) << pattern;
  }
  EXPECT_EQ(set.numberOfElements(), 1u);
  EXPECT_EQ(root.addAllObjects(set), 0u);
  EXPECT_EQ(root.getNumberOfObjects(), 0u);
}

// Appends the object's path to the vector behind pParam. The cast is unchecked, so callers must
// pass a std::vector<std::string>; the 1 keeps the walk going.
int recordObject(TestResource* pObj, void* pParam) {
  static_cast<std::vector<std::string>*>(pParam)->push_back(static_cast<const char*>(pObj->getId().getText()));
  return 1;
}

int recordDir(Dir* pDir, void* pParam) {
  static_cast<std::vector<std::string>*>(pParam)->push_back(static_cast<const char*>(pDir->getPathId().getText()));
  return 1;
}

// A directory's own objects come before those of its sub-directories: d/z is filed first but
// follows s2 and s1. Sub-directories follow in the order they were created, so d comes before f.
// The flag 1 limits the walk to the start directory's own objects.
TEST_F(HnsTest, AllObjectsDoWalksDepthFirstInFilingOrder) {
  for (const char* path : {"d/z", "s2", "d/e/y", "s1", "d/a", "f/g"}) file(path);
  std::vector<std::string> seen;
  EXPECT_EQ(root.allObjectsDo(&recordObject, &seen, 0), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"s2", "s1", "d/z", "d/a", "d/e/y", "f/g"}));
  seen.clear();
  EXPECT_EQ(root.allObjectsDo(&recordObject, &seen, 1), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"s2", "s1"}));
  seen.clear();
  EXPECT_EQ(root.locateDir("d")->allObjectsDo(&recordObject, &seen), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"d/z", "d/a", "d/e/y"}));
  // A function answering 0 ends the walk at once.
  int nCalls = 0;
  // The comma expression counts the call and then yields 0. The plus sign at the call turns the
  // lambda, which captures nothing, into the plain function pointer the walk takes.
  auto stop = [](TestResource*, void* pCount) { return ++*static_cast<int*>(pCount), 0; };
  EXPECT_EQ(root.allObjectsDo(+stop, &nCalls, 0), 0);
  EXPECT_EQ(nCalls, 1);
  // Stops inside a sub-directory, to show that the 0 ends the walks of the levels above as well:
  // d/e/y and f/g are not visited.
  auto stopBelow = [](TestResource* pObj, void* pCount) {
    ++*static_cast<int*>(pCount);
    return pObj->getId().getText() == "d/a" ? 0 : 1;
  };
  nCalls = 0;
  EXPECT_EQ(root.allObjectsDo(+stopBelow, &nCalls, 0), 0);
  EXPECT_EQ(nCalls, 4) << "s2, s1, d/z, d/a";
}

TEST_F(HnsTest, AllSubDirsDoWalksPreOrderWithoutTheStartDirectory) {
  // Adding a null object just creates the directories of the path, so this tree holds no objects
  // at all.
  root.add("b/c/d", nullptr, nullptr);
  root.add("b/e", nullptr, nullptr);
  root.add("a", nullptr, nullptr);
  std::vector<std::string> seen;
  EXPECT_EQ(root.allSubDirsDo(&recordDir, &seen, 0), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "b/c", "b/c/d", "b/e", "a"}));
  seen.clear();
  EXPECT_EQ(root.allSubDirsDo(&recordDir, &seen, 1), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
  seen.clear();
  EXPECT_EQ(root.locateDir("b/c/d")->allSubDirsDo(&recordDir, &seen), 1);
  EXPECT_TRUE(seen.empty());
  int nCalls = 0;
  auto stop = [](Dir* pDir, void* pCount) {
    ++*static_cast<int*>(pCount);
    return pDir->getPathId().getText() == "b/c" ? 0 : 1;
  };
  EXPECT_EQ(root.allSubDirsDo(+stop, &nCalls, 0), 0);
  // The walk visits b, then b/c, where it stops; b/c/d, b/e and a are not reached.
  EXPECT_EQ(nCalls, 2);
}

TEST_F(HnsQueryTest, CountsAndAddAllObjects) {
  // The flag 0 counts the directory's own objects and 1 those below as well: a holds a/p itself
  // and a/b/q further down, giving 1 and 2.
  EXPECT_EQ(root.calcNumOfObjects(0), 2u) << "x and a";
  EXPECT_EQ(root.calcNumOfObjects(1), 5u);
  EXPECT_EQ(root.locateDir("a")->calcNumOfObjects(0), 1u);
  EXPECT_EQ(root.locateDir("a")->calcNumOfObjects(1), 2u);
  EXPECT_EQ(root.getNumberOfObjects(), 5u);
  ObjectSet set;
  EXPECT_EQ(root.find(set, "*/p", 1), 2u);
  EXPECT_EQ(root.addAllObjects(set), 3u) << "the two held already are not counted";
  EXPECT_EQ(paths(set), (Names{"x", "a", "a/p", "a/b/q", "c/p"}));
  EXPECT_EQ(root.addAllObjects(set), 0u);
}

// The number in the first line counts objects, not directories. A directory's objects stand in
// brackets in filing order, and with no dump function each is written as its path.
TEST_F(HnsTest, DumpWritesOneLinePerDirectoryIndentedByDepth) {
  for (const char* path : {"s", "d/r1", "d/r2"}) file(path);
  std::ostringstream os;
  root.dump(os, nullptr);
  EXPECT_EQ(os.str(),
            "\n"
            "--begin----- HNS DUMP --------[ 3 ] --\n"
            "/ [ s ]\n"
            " d [ d/r1,d/r2 ]\n"
            "--end------- HNS DUMP --------\n");
}

TEST_F(HnsTest, DumpOfNestedDirectoriesWithAnObjectDumpFunction) {
  for (const char* path : {"d/e/f/x", "d/y", "g/h"}) file(path);
  root.add("d/empty", nullptr, nullptr);
  // Replaces nothing in the path but is written after it. The cast relies on every object filed
  // here being a CountingResource; each was filed once, hence the 1 in each label.
  auto label = [](TestResource* pObj, std::ostream& os) {
    os << "(" << static_cast<CountingResource*>(pObj)->nAdded << ")";
  };
  std::ostringstream os;
  root.dump(os, +label);
  EXPECT_EQ(os.str(),
            "\n"
            "--begin----- HNS DUMP --------[ 3 ] --\n"
            "/\n"
            " d [ d/y(1) ]\n"
            "  d/e\n"
            "   d/e/f [ d/e/f/x(1) ]\n"
            "  d/empty\n"
            " g [ g/h(1) ]\n"
            "--end------- HNS DUMP --------\n");
  // A dump from a sub-directory starts its indentation afresh and counts just the objects below
  // it, 1 here instead of the 3 of the whole tree.
  std::ostringstream sub;
  root.locateDir("d/e")->dump(sub);
  EXPECT_EQ(sub.str(),
            "\n"
            "--begin----- HNS DUMP --------[ 1 ] --\n"
            "d/e\n"
            " d/e/f [ d/e/f/x ]\n"
            "--end------- HNS DUMP --------\n");
}

TEST_F(HnsTest, DumpOfAnEmptyNameSpace) {
  std::ostringstream os;
  root.dump(os);
  EXPECT_EQ(os.str(), "\n--begin----- HNS DUMP --------[ 0 ] --\n/\n--end------- HNS DUMP --------\n");
}

}  // namespace
