/*
 * Checks how a name space resolves paths and what happens to its objects when it goes away.
 * Lookups take either a text, read relative to the directory asked, or an interned handle, which
 * stands for a full path. The shared dictionary is watched along the way, since a lookup must not
 * intern anything and a destroyed name space must release its paths. Further tests record the
 * steps of the path walk, and the last one compares random filing and removal with a std::map.
 */
#include "namespace/qelhns.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/hns_objects.h"
#include "support/qelhns_fixture.h"

namespace {

typedef TestResHNS::Dir Dir;

// A name space without entries has no global collections, so their getters return null, as do
// lookups of null texts and handles.
TEST_F(HnsTest, FreshNameSpaceFindsNothingAndCreatesNothing) {
  EXPECT_EQ(root.getPathId().getHandle(), nullptr);
  EXPECT_EQ(root.getParent(), nullptr);
  EXPECT_EQ(root.getRoot(), &root);
  for (const char* text : {"", "a", "a/b", "/", "*"}) {
    EXPECT_EQ(root.locate(text), nullptr) << text;
    EXPECT_EQ(root.locateDir(text), nullptr) << text;
  }
  EXPECT_EQ(root.locate(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(root.locate(static_cast<QelImmStr::Handle*>(nullptr)), nullptr);
  EXPECT_EQ(root.getGlobalCollOfDirs(), nullptr);
  EXPECT_EQ(root.getGlobalCollOfObjs(), nullptr);
  EXPECT_EQ(dict.numberOfEntries(), 0u) << "lookups intern nothing";
  EXPECT_STREQ(TestResHNS::delimiter(), "/");
  EXPECT_STREQ(TestRelHNS::wildcard(), "*");
}

TEST_F(HnsTest, LookupsByTextAndHandleFromRootAndSubDirectory) {
  CountingResource* c = file("a/b/c");
  CountingResource* x = file("x");
  Dir* ab = root.locateDir("a/b");
  ASSERT_NE(ab, nullptr);
  // Starts with text in it to show that buildPath replaces the contents. The root's prefix is
  // empty, and a sub-directory's ends in the delimiter, ready for a name to be appended.
  IString s("junk");
  EXPECT_STREQ(root.buildPath(s), "");
  EXPECT_STREQ(ab->buildPath(s), "a/b/");
  EXPECT_EQ(ab->locate("c"), c);
  EXPECT_EQ(ab->locate("a/b/c"), nullptr) << "texts are relative to the directory";
  EXPECT_EQ(root.locate("a/b/c"), c);
  EXPECT_EQ(c->getId().getHandle(), interned("a/b/c"));
  // Handles are not relative: a/b finds x although x is filed in the root, and finds its own
  // parent directory as well.
  EXPECT_EQ(ab->locate(interned("x")), x) << "a handle names its object anywhere";
  EXPECT_EQ(ab->locateDir(interned("a")), root.locateDir("a"));
  EXPECT_EQ(root.locateDir("a")->locateDir("b"), ab);
  // "a" is interned (the directory's path) but names no object.
  EXPECT_NE(interned("a"), nullptr);
  EXPECT_EQ(root.locate("a"), nullptr);
  // Never interned: null, and still not interned.
  EXPECT_EQ(root.locate("zz"), nullptr);
  EXPECT_EQ(interned("zz"), nullptr);
  // No path rules in lookups.
  EXPECT_EQ(root.locate("/a/b/c"), nullptr);
  EXPECT_EQ(root.locate("a//b/c"), nullptr);
}

// Objects and directories are looked up separately, so one path can name both. The object a/b sits
// in the directory a, whereas a/b/c sits in the directory a/b.
TEST_F(HnsTest, ObjectAndDirectoryOfOnePathCoexist) {
  CountingResource* ab = file("a/b");
  CountingResource* abc = file("a/b/c");
  Dir* a = root.locateDir("a");
  Dir* dirAB = root.locateDir("a/b");
  ASSERT_NE(dirAB, nullptr);
  EXPECT_EQ(root.locate("a/b"), ab);
  EXPECT_EQ(root.locate("a/b/c"), abc);
  EXPECT_EQ(a->getObjects().getFirstElement(), ab);
  EXPECT_EQ(dirAB->getObjects().getFirstElement(), abc);
  EXPECT_EQ(dirAB->getPathId().getHandle(), ab->getId().getHandle()) << "one interned path";
}

TEST_F(HnsTest, NamesDifferingInCaseAreDifferent) {
  CountingResource* lower = file("n/abc");
  CountingResource* upper = file("N/ABC");
  EXPECT_EQ(root.locate("n/abc"), lower);
  EXPECT_EQ(root.locate("N/ABC"), upper);
  EXPECT_EQ(root.locate("n/ABC"), nullptr);
  EXPECT_NE(root.locateDir("n"), root.locateDir("N"));
}

// Records what the walk hands to each operation; directory parts walk on
// without descending.
class RecordingWalk : public Dir::DrillDownFunctor {
 public:
  RecordingWalk(Dir* pDir, const char* pszPath) : DrillDownFunctor(pDir, pszPath) {}
  // Notes the part and the path up to it. Returning 1 lets the walk go on, and since the directory
  // is not changed here, the paths in the test need not exist.
  int processPathPart() override {
    calls.push_back("part:" + std::string(*getPathPart()) + "@" + std::string(getFullPath()));
    return 1;
  }
  void processLastPathPart() override {
    calls.push_back("last:" + std::string(*getPathPart()) + "@" + std::string(getFullPath()));
  }
  // Records the path before handing the error on to the base class, so that the walk still ends as
  // a failed one.
  void processError() override {
    calls.push_back("error@" + std::string(getFullPath()));
    DrillDownFunctor::processError();
  }
  std::vector<std::string> calls;
};

TEST_F(HnsTest, DrillDownHandsOverPartsAndFullPaths) {
  struct Case {
    const char* path;
    std::vector<std::string> calls;
  };
  // An empty part is an error unless it is the last: a/ ends normally with an empty last part,
  // while a//b fails after a, with the full path standing at a/.
  const Case cases[] = {
      {"a/b/c", {"part:a@a", "part:b@a/b", "last:c@a/b/c"}},
      {"c", {"last:c@c"}},
      {"", {"last:@"}},
      {"a/", {"part:a@a", "last:@a/"}},
      {"/a", {"error@"}},
      {"a//b", {"part:a@a", "error@a/"}},
  };
  for (const Case& tc : cases) {
    RecordingWalk walk(&root, tc.path);
    walk.drillDown();
    EXPECT_EQ(walk.calls, tc.calls) << tc.path;
    // rfind with position 0 tests whether the last call starts with error. Just those walks may
    // end without a directory.
    const bool fError = !tc.calls.empty() && tc.calls.back().rfind("error", 0) == 0;
    EXPECT_EQ(walk.getDir() == nullptr, fError) << tc.path;
  }
  // From a sub-directory, full paths carry its prefix.
  file("d/e/f");
  RecordingWalk walk(root.locateDir("d"), "e/f");
  walk.drillDown();
  EXPECT_EQ(walk.calls, (std::vector<std::string>{"part:e@d/e", "last:f@d/e/f"}));
}

// The last part is not looked up by the default walk, so a/b/zz ends in a/b although zz does not
// exist. A missing part before the last leaves no directory, and asking for it does not intern it.
TEST_F(HnsTest, DefaultWalkDescendsIntoExistingDirectoriesOnly) {
  file("a/b/c");
  Dir::DrillDownFunctor found(&root, "a/b/zz");
  found.drillDown();
  EXPECT_EQ(found.getDir(), root.locateDir("a/b"));
  Dir::DrillDownFunctor missing(&root, "a/q/zz");
  missing.drillDown();
  EXPECT_EQ(missing.getDir(), nullptr);
  Dir::DrillDownFunctor neverInterned(&root, "zz/c");
  neverInterned.drillDown();
  EXPECT_EQ(neverInterned.getDir(), nullptr);
  EXPECT_EQ(interned("zz"), nullptr);
}

TEST_F(HnsTest, DestroyingANameSpaceUnfilesEachObjectOnceAndDestroysNone) {
  std::vector<CountingResource*> filed;
  {
    TestResHNS::RootDir space;
    // The path a/b is both an object and a directory here, and d/e levels lie below c, so the
    // teardown meets each of these shapes.
    for (const char* path : {"p", "a/p", "a/b/q", "a/b", "c/d/e/f"}) {
      filed.push_back(res(path));
      space.add(path, filed.back(), nullptr);
    }
  }
  for (CountingResource* r : filed) {
    EXPECT_EQ(r->nAdded, 1) << r->name;
    EXPECT_EQ(r->nRemoved, 1) << r->name;
    EXPECT_TRUE(r->getId().isNull()) << r->name;
  }
  EXPECT_EQ(dict.numberOfEntries(), 0u) << "every interned path was released";
}

TEST_F(HnsTest, RelationshipSpacesOfAResourceKeepTheRelationshipsIds) {
  // Declared outside the block so that the relationships outlive the resource whose name spaces
  // hold them.
  CountingRelationship rels[3];
  {
    CountingResource owner("owner");
    ASSERT_NE(owner.iv_hnsRelationships[0].add("HasParent/r1", &rels[0], nullptr), nullptr);
    ASSERT_NE(owner.iv_hnsRelationships[0].add("HasParent/r2", &rels[1], nullptr), nullptr);
    ASSERT_NE(owner.iv_hnsRelationships[1].add("HasParent/r1", &rels[2], nullptr), nullptr);
    EXPECT_EQ(owner.iv_hnsRelationships[0].locate("HasParent/r2"), &rels[1]);
    EXPECT_EQ(owner.iv_hnsRelationships[1].locate("HasParent/r1"), &rels[2]);
    EXPECT_EQ(owner.iv_hnsRelationships[0].getNumberOfObjects(), 2u);
    EXPECT_EQ(owner.iv_hnsRelationships[1].locate("HasParent/r2"), nullptr) << "the spaces are separate";
  }
  // Destroying the owner told each relationship once that it was removed. Unlike a resource, it
  // keeps its identifier then.
  for (CountingRelationship& rel : rels) EXPECT_EQ(rel.nRemoved, 1);
  EXPECT_STREQ(rels[1].getId().getText(), "HasParent/r2") << "a relationship keeps its id";
}

// Random adds and removes in a relationship space (small node orders, so the
// global collections split and merge) against a map of path to object.
TEST_F(HnsTest, RandomFilingAgreesWithAMapOfPaths) {
  // Owns every relationship made, including those replaced in the name space, which the model no
  // longer knows. It outlives the name space, so nothing filed there is destroyed too early.
  std::vector<std::unique_ptr<TestRelationship>> rels;
  std::map<std::string, TestRelationship*> model;
  // The fixed seed makes each run take the same steps.
  std::mt19937 rng(20261226);
  const char* const names[] = {"a", "b", "c", "dd", "E"};
  // Builds paths of one to four parts out of five names, such as b or a/dd/E. That makes 780
  // possible paths, few enough for 3000 steps to hit the same ones again and replace or remove
  // them.
  auto randomPath = [&] {
    std::string path;
    const int parts = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < parts; ++i) {
      if (i) path += '/';
      path += names[rng() % 5];
    }
    return path;
  };
  {
    TestRelHNS::RootDir space;
    for (int step = 0; step < 3000; ++step) {
      const std::string path = randomPath();
      if (rng() % 3 != 0) {
        rels.push_back(std::make_unique<TestRelationship>());
        ASSERT_NE(space.add(path.c_str(), rels.back().get(), nullptr), nullptr);
        model[path] = rels.back().get();
      } else {
        // erase returns 1 exactly when the model held the path, so a removal has to succeed in
        // both or in neither.
        EXPECT_EQ(space.remove(path.c_str()) != 0, model.erase(path) == 1) << path;
      }
      // The full comparison runs at every hundredth step, 30 times in all; each object in the
      // model must be found by its path.
      if (step % 100 == 0) {
        ASSERT_EQ(space.getNumberOfObjects(), model.size());
        ASSERT_EQ(space.calcNumOfObjects(1), model.size());
        for (const auto& [p, rel] : model) ASSERT_EQ(space.locate(p.c_str()), rel) << p;
      }
    }
    for (const auto& [p, rel] : model) EXPECT_EQ(space.remove(p.c_str()), 1) << p;
    EXPECT_EQ(space.getGlobalCollOfObjs(), nullptr);
    EXPECT_EQ(space.getGlobalCollOfDirs(), nullptr);
    EXPECT_TRUE(space.getSubDirs().isEmpty());
  }
  // Relationships keep their identifiers after removal and so still hold interned paths. The
  // dictionary can be empty only once they are destroyed.
  rels.clear();
  EXPECT_EQ(dict.numberOfEntries(), 0u);
}

}  // namespace
