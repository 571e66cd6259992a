/*
 * Changes name spaces by adding, removing and collecting, and checks which objects and directories
 * remain. Adding creates the directories of a path, and removing deletes those left empty, so many
 * tests count directories as well as objects. Objects are told when they are filed and unfiled,
 * and the counters nAdded and nRemoved show it. Later tests file by interned handle, with or
 * without the place a lookup left behind, and compare the result with filing by text or with a map
 * of what should be there.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "containers/QelThrdDictionary.h"
#include "namespace/qelhns.h"
#include "support/hns_objects.h"
#include "support/qelhns_fixture.h"

namespace {

typedef TestResHNS::Dir Dir;

TEST_F(HnsTest, AddCreatesTheDirectoriesOfThePathAndBothCollections) {
  CountingResource* c = res("c");
  // Returns the directory that holds the object, here a/b, and not the root it was called on.
  Dir* dir = root.add("a/b/c", c, nullptr);
  Dir* a = root.locateDir("a");
  Dir* ab = root.locateDir("a/b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(dir, ab);
  EXPECT_EQ(ab->getParent(), a);
  EXPECT_EQ(a->getParent(), &root);
  EXPECT_EQ(ab->getRoot(), &root);
  EXPECT_STREQ(ab->getPathId().getText(), "a/b");
  EXPECT_EQ(root.getSubDirs().getFirstElement(), a);
  EXPECT_EQ(a->getSubDirs().getFirstElement(), ab);
  EXPECT_EQ(numberOfDirs(), 2u);
  EXPECT_EQ(root.getNumberOfObjects(), 1u);
  EXPECT_STREQ(c->getId().getText(), "a/b/c");
  EXPECT_EQ(c->nAdded, 1);
  EXPECT_EQ(root.locate("a/b/c"), c);
  // Adding relative to a sub-directory files under its prefix.
  CountingResource* d = res("d");
  // The path is relative to a, so the object's full path becomes a/e/d and can be found from the
  // root under it.
  Dir* ae = a->add("e/d", d, nullptr);
  EXPECT_EQ(ae, root.locateDir("a/e"));
  EXPECT_STREQ(ae->getPathId().getText(), "a/e");
  EXPECT_EQ(root.locate("a/e/d"), d);
}

TEST_F(HnsTest, AddUnderATakenPathReplacesTheFirstObject) {
  CountingResource* first = file("a/b/c");
  CountingResource* second = res("second");
  CountingResource* placeHolder = res("placeHolder");
  // Preset to an unrelated object so that a write through the pointer would show. The replaced
  // object has to be known by other means, here by first.
  TestResHNS::Object* pReplaced = placeHolder;
  EXPECT_EQ(root.add("a/b/c", second, &pReplaced), root.locateDir("a/b"));
  EXPECT_EQ(pReplaced, placeHolder) << "the place is not written";
  EXPECT_EQ(first->nRemoved, 1);
  EXPECT_TRUE(first->getId().isNull());
  EXPECT_FALSE(first->isInList());
  EXPECT_EQ(root.locate("a/b/c"), second);
  EXPECT_EQ(root.getNumberOfObjects(), 1u);
  EXPECT_EQ(root.locateDir("a/b")->getObjects().numberOfElements(), 1u);
  // Filing the same object again under its own path keeps it filed once.
  EXPECT_NE(root.add("a/b/c", second, nullptr), nullptr);
  EXPECT_EQ(root.locate("a/b/c"), second);
  EXPECT_EQ(root.getNumberOfObjects(), 1u);
  EXPECT_STREQ(second->getId().getText(), "a/b/c");
}

TEST_F(HnsTest, AddOfNoObjectCreatesEmptyDirectoriesThatRemoveDirCollects) {
  Dir* ab = root.add("a/b", nullptr, nullptr);
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(root.locateDir("a/b"), ab);
  EXPECT_TRUE(ab->getObjects().isEmpty());
  EXPECT_EQ(root.getGlobalCollOfObjs(), nullptr);
  EXPECT_EQ(root.add("a/b", nullptr, nullptr), ab) << "an existing directory is entered";
  // remove takes out objects only: a/b is a directory and a/b/x does not exist, so both calls
  // return 0 and leave the empty directories alone.
  EXPECT_EQ(root.remove("a/b"), 0);
  EXPECT_EQ(root.remove("a/b/x"), 0);
  EXPECT_EQ(root.locateDir("a/b"), ab);
  // Deletes a/b and then climbs: a has become empty and goes too. With the last directory the
  // global collection goes as well.
  EXPECT_EQ(root.removeDir("a/b"), 1);
  EXPECT_EQ(root.locateDir("a/b"), nullptr);
  EXPECT_EQ(root.locateDir("a"), nullptr) << "a held nothing else";
  EXPECT_EQ(root.getGlobalCollOfDirs(), nullptr);
  EXPECT_TRUE(root.getSubDirs().isEmpty());
}

TEST_F(HnsTest, AddOfAPathWithAnEmptyPartFailsAndLeavesNoNewDirectory) {
  CountingResource* kept = file("k/x");
  // The empty part comes first, in the middle or after a directory that exists. For a//c the walk
  // has already entered a when it fails, so a new a must be deleted again, while k has to stay
  // because it holds k/x.
  for (const char* path : {"/a", "a//c", "//", "a/b//c", "k//c", "/"}) {
    CountingResource* r = res(path);
    EXPECT_EQ(root.add(path, r, nullptr), nullptr) << path;
    EXPECT_EQ(r->nAdded, 0) << path;
    EXPECT_EQ(root.locateDir("a"), nullptr) << path;
    EXPECT_EQ(numberOfDirs(), 1u) << path << ": only k";
    // A null object makes no difference: the path is refused just the same and no directory is
    // left behind.
    EXPECT_EQ(root.add(path, nullptr, nullptr), nullptr) << path;
    EXPECT_EQ(numberOfDirs(), 1u) << path;
  }
  EXPECT_EQ(root.locate("k/x"), kept);
  // An empty directory that existed before the failed walk goes too.
  ASSERT_NE(root.add("a", nullptr, nullptr), nullptr);
  EXPECT_EQ(root.add("a//c", res(), nullptr), nullptr);
  EXPECT_EQ(root.locateDir("a"), nullptr);
  EXPECT_EQ(root.locate("k/x"), kept);
}

TEST_F(HnsTest, RemoveTakesTheObjectOutAndDeletesTheDirectoriesLeftEmpty) {
  CountingResource* c = file("a/b/c");
  EXPECT_EQ(root.remove("a/b/c"), 1);
  EXPECT_EQ(c->nRemoved, 1);
  EXPECT_TRUE(c->getId().isNull());
  EXPECT_EQ(root.locate("a/b/c"), nullptr);
  EXPECT_EQ(root.locateDir("a/b"), nullptr);
  EXPECT_EQ(root.locateDir("a"), nullptr);
  EXPECT_EQ(root.getGlobalCollOfObjs(), nullptr);
  EXPECT_EQ(root.getGlobalCollOfDirs(), nullptr);
  // The directories a and a/b had interned paths of their own. An empty dictionary shows that
  // these were released along with the object's.
  EXPECT_EQ(dict.numberOfEntries(), 0u);
  EXPECT_EQ(root.remove("a/b/c"), 0) << "already gone";
}

TEST_F(HnsTest, RemoveStopsClimbingAtADirectoryThatStillHoldsSomething) {
  CountingResource* p = file("a/p");
  file("a/b/c");
  EXPECT_EQ(root.remove("a/b/c"), 1);
  EXPECT_EQ(root.locateDir("a/b"), nullptr);
  ASSERT_NE(root.locateDir("a"), nullptr);
  EXPECT_EQ(root.locate("a/p"), p);
  // Climbing deletes a/b and stops at a, which still holds a/p.
  EXPECT_EQ(numberOfDirs(), 1u);
  // An object removed from a directory that keeps sub-directories.
  file("a/b/c");
  // Taking out the last object of a directory does not delete it while it has a sub-directory,
  // since a/b/c would go with it.
  EXPECT_EQ(root.remove("a/p"), 1);
  EXPECT_NE(root.locateDir("a"), nullptr);
  EXPECT_NE(root.locate("a/b/c"), nullptr);
}

TEST_F(HnsTest, RemoveFailsForMissingObjectsDirectoriesAndEmptyParts) {
  file("a/b/c");
  root.add("a/d", nullptr, nullptr);
  // Among these are directories, missing names, missing directories and paths with an empty part.
  // A failed removal must leave the tree untouched, so the object is looked up after each one.
  for (const char* path : {"a/b", "a", "a/b/zz", "zz/b/c", "a/q/c", "/a/b/c", "a//b/c", "a/b/c/", ""}) {
    EXPECT_EQ(root.remove(path), 0) << path;
    EXPECT_NE(root.locate("a/b/c"), nullptr) << path;
  }
  for (const char* path : {"a/b/c", "zz", "a/q", "/a", "a//b", ""}) EXPECT_EQ(root.removeDir(path), 0) << path;
  // The directory a/d was empty all along; failed calls on other paths do not collect it.
  EXPECT_NE(root.locateDir("a/d"), nullptr);
}

TEST_F(HnsTest, RemoveDirOfADirectoryHoldingObjectsFailsButCollectsItsEmptyBranches) {
  CountingResource* q = file("a/b/q");
  root.add("a/b/e1/e2", nullptr, nullptr);
  root.add("a/f", nullptr, nullptr);
  // Returns 0 because a/b/q keeps a alive, but the empty branches below a are deleted all the
  // same. A result of 0 therefore does not mean that nothing changed.
  EXPECT_EQ(root.removeDir("a"), 0);
  EXPECT_EQ(root.locateDir("a/b/e1"), nullptr);
  EXPECT_EQ(root.locateDir("a/b/e1/e2"), nullptr);
  EXPECT_EQ(root.locateDir("a/f"), nullptr);
  EXPECT_EQ(root.locate("a/b/q"), q);
  EXPECT_EQ(numberOfDirs(), 2u);
  // A removed directory's parent is collected when it holds nothing else.
  root.add("x/y/z", nullptr, nullptr);
  root.add("x/w", nullptr, nullptr);
  // x/y holds just the empty z and goes together with it. x stays for the sake of x/w, and goes
  // when that is removed.
  EXPECT_EQ(root.removeDir("x/y"), 1);
  EXPECT_EQ(root.locateDir("x/y/z"), nullptr);
  EXPECT_NE(root.locateDir("x/w"), nullptr);
  EXPECT_EQ(root.removeDir("x/w"), 1);
  EXPECT_EQ(root.locateDir("x"), nullptr);
}

TEST_F(HnsTest, RemoveEmptySubDirsAndCollectGarbage) {
  root.add("a/b/c", nullptr, nullptr);
  root.add("a/d", nullptr, nullptr);
  file("a/e/x");
  Dir* a = root.locateDir("a");
  // The result tells whether the directory is empty afterwards, not whether something was deleted:
  // a/b with its c and a/d are gone, yet the answer is 0.
  EXPECT_EQ(a->removeEmptySubDirs(), 0) << "a still holds a/e/x below";
  EXPECT_EQ(root.locateDir("a/b"), nullptr);
  EXPECT_EQ(root.locateDir("a/d"), nullptr);
  EXPECT_EQ(root.locateDir("a"), a);
  EXPECT_EQ(root.removeEmptySubDirs(), 0);
  // collectGarbage climbs unless limited to one directory.
  Dir* deep = root.add("p/q/r", nullptr, nullptr);
  // The 1 limits the deletion to the directory given, so p/q stays although it is now empty. deep
  // points to a deleted directory from here on, which is why p/q is looked up anew.
  Dir::collectGarbage(deep, 1);
  EXPECT_EQ(root.locateDir("p/q/r"), nullptr);
  EXPECT_NE(root.locateDir("p/q"), nullptr);
  Dir::collectGarbage(root.locateDir("p/q"), 0);
  EXPECT_EQ(root.locateDir("p"), nullptr);
  Dir::collectGarbage(&root, 0);  // the root stays
  Dir::collectGarbage(root.locateDir("a"), 0);  // not empty: stays
  EXPECT_EQ(root.locateDir("a"), a);
}

// Answers from a table of resource labels; unknown labels are left.
struct Answers {
  std::vector<std::pair<std::string, TestResHNS::TestRemove>> table;
  std::vector<std::string> asked;
  std::vector<std::string> deleted;
};

// Records the question before answering it, so the order of asked is the order of the walk. The
// first entry with the object's label wins. pParam must point to an Answers and the object must be
// a CountingResource, since neither cast is checked.
TestResHNS::TestRemove answerFromTable(TestResource* pObj, void* pParam) {
  Answers* answers = static_cast<Answers*>(pParam);
  const std::string& label = static_cast<CountingResource*>(pObj)->name;
  answers->asked.push_back(label);
  for (const auto& [name, answer] : answers->table)
    if (name == label) return answer;
  return TestResHNS::trLeave;
}

// Runs after the object has been taken out, so it records the resource's label and not its
// identifier, which is null by then.
void recordDeletion(TestResource* pObj, void* pParam) {
  static_cast<Answers*>(pParam)->deleted.push_back(static_cast<CountingResource*>(pObj)->name);
}

TEST_F(HnsTest, RemoveAllThatLeavesEveryObjectDeletesOnlyEmptyDirectories) {
  for (const char* path : {"s", "a/p", "a/b/q"}) file(path);
  root.add("a/e", nullptr, nullptr);
  root.add("a/b/f/g", nullptr, nullptr);
  root.add("h", nullptr, nullptr);
  Answers answers;
  // Returns 1 although three objects remain: leaving an object is an ordinary answer, and only a
  // cancel in this directory makes the result 0.
  EXPECT_EQ(root.removeAll(&answerFromTable, &recordDeletion, &answers), 1);
  EXPECT_EQ(answers.asked, (std::vector<std::string>{"s", "a/p", "a/b/q"}));
  EXPECT_EQ(root.getNumberOfObjects(), 3u);
  // The empty a/e, h and a/b/f with its g are deleted, even though no object was removed from
  // them.
  EXPECT_EQ(numberOfDirs(), 2u) << "a and a/b remain";
  for (const char* gone : {"a/e", "a/b/f", "a/b/f/g", "h"}) EXPECT_EQ(root.locateDir(gone), nullptr) << gone;
}

TEST_F(HnsTest, RemoveAllWithoutATestEmptiesTheTree) {
  std::vector<CountingResource*> filed;
  for (const char* path : {"s", "a/p", "a/b/q", "c/d/e"}) filed.push_back(file(path));
  root.add("z/y", nullptr, nullptr);
  // Without a test function every object is taken out. None is destroyed, as the checks on
  // nRemoved read them afterwards.
  EXPECT_EQ(root.removeAll(), 1);
  for (CountingResource* r : filed) EXPECT_EQ(r->nRemoved, 1) << r->name;
  EXPECT_TRUE(root.getSubDirs().isEmpty());
  EXPECT_TRUE(root.getObjects().isEmpty());
  EXPECT_EQ(root.getGlobalCollOfObjs(), nullptr);
  EXPECT_EQ(root.getGlobalCollOfDirs(), nullptr);
  EXPECT_EQ(dict.numberOfEntries(), 0u);
}

TEST_F(HnsTest, RemoveAllOnASubDirectoryRemovesItWhenEmptied) {
  file("a/b/q");
  CountingResource* kept = file("k");
  // Deletes the directory it is called on once nothing is left in it, so the pointer from
  // locateDir must not be used after this call.
  EXPECT_EQ(root.locateDir("a")->removeAll(), 1);
  EXPECT_EQ(root.locateDir("a"), nullptr);
  EXPECT_EQ(root.locate("k"), kept);
  EXPECT_EQ(root.getNumberOfObjects(), 1u);
}

TEST_F(HnsTest, RemoveAllCancelStopsTheDirectoryWhereItIsAnswered) {
  file("first");
  file("second");
  file("third");
  file("d/sub");
  Answers answers;
  // first is removed, then second cancels. third is not asked about any more, nor is d/sub, whose
  // entry would have removed it had the walk gone on.
  answers.table = {{"first", TestResHNS::trRemove}, {"second", TestResHNS::trCancel}, {"d/sub", TestResHNS::trRemove}};
  EXPECT_EQ(root.removeAll(&answerFromTable, nullptr, &answers), 0);
  EXPECT_EQ(answers.asked, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(root.locate("first"), nullptr);
  EXPECT_NE(root.locate("second"), nullptr);
  EXPECT_NE(root.locate("third"), nullptr);
  EXPECT_NE(root.locate("d/sub"), nullptr) << "sub-directories are left alone";
  // A cancel inside a sub-directory ends that sub-directory only.
  file("e/x");
  file("e/y");
  file("f/z");
  Answers inner;
  // The cancel at e/x leaves e/y unasked and in place, but the walk continues with f. Objects left
  // from the first round have no entry here and stay.
  inner.table = {{"e/x", TestResHNS::trCancel}, {"f/z", TestResHNS::trRemoveAndDelete}};
  // The result is 1 because the cancel came inside e and not in the root's own objects.
  EXPECT_EQ(root.removeAll(&answerFromTable, &recordDeletion, &inner), 1);
  EXPECT_NE(root.locate("e/y"), nullptr);
  EXPECT_EQ(root.locate("f/z"), nullptr);
  EXPECT_EQ(root.locateDir("f"), nullptr);
  // Only trRemoveAndDelete reaches the delete function.
  EXPECT_EQ(inner.deleted, (std::vector<std::string>{"f/z"}));
}

TEST_F(HnsTest, RemoveAllDeleteFunctionMayDisposeOfTheObject) {
  struct Owned : TestResource {};
  TestResHNS::RootDir space;
  // Nobody else keeps these pointers; the delete function below has to destroy the objects.
  for (const char* path : {"x/1", "x/2", "y"}) space.add(path, new Owned, nullptr);
  auto removeAndDelete = [](TestResource*, void*) { return TestResHNS::trRemoveAndDelete; };
  // The object is already out of the name space when this runs, its identifier null, so destroying
  // it leaves no dangling entry behind.
  auto dispose = [](TestResource* pObj, void* pCount) {
    EXPECT_TRUE(pObj->getId().isNull()) << "the object has left the name space";
    ++*static_cast<int*>(pCount);
    delete pObj;
  };
  int nDeleted = 0;
  EXPECT_EQ(space.removeAll(+removeAndDelete, +dispose, &nDeleted), 1);
  EXPECT_EQ(nDeleted, 3);
  EXPECT_EQ(space.getGlobalCollOfDirs(), nullptr);
  // Without a delete function, trRemoveAndDelete only takes the object out.
  CountingResource* r = res("r");
  space.add("r", r, nullptr);
  EXPECT_EQ(space.removeAll(+removeAndDelete, nullptr, nullptr), 1);
  EXPECT_EQ(r->nRemoved, 1);
}

}  // namespace

namespace {

TEST_F(HnsTest, WithoutADictionaryNothingIsFiledOrFound) {
  CountingResource* kept = file("a/b");
  // The current dictionary is shared state, so it is saved and put back. The checks in between are
  // EXPECTs, which do not return early on failure, and so the null cannot outlast the test.
  QelImmStr::Dictionary* saved = QelGlobPartFor<QelPart::Structure>::current;
  QelGlobPartFor<QelPart::Structure>::current = nullptr;
  CountingResource* r = res("r");
  EXPECT_EQ(root.add("c/d", r, nullptr), nullptr);
  EXPECT_EQ(root.add("e", r, nullptr), nullptr);
  EXPECT_EQ(r->nAdded, 0);
  // A text can be resolved only through the dictionary, so even objects that are filed cannot be
  // found while there is none. The tree itself is unchanged, as the lookups after the restore
  // show.
  EXPECT_EQ(root.locate("a/b"), nullptr);
  EXPECT_EQ(root.locateDir("a"), nullptr);
  EXPECT_EQ(root.remove("a/b"), 0);
  QelGlobPartFor<QelPart::Structure>::current = saved;
  EXPECT_EQ(root.locate("a/b"), kept);
  EXPECT_EQ(numberOfDirs(), 1u);
}

// Filing by an interned path gives what filing by its text gives: the same
// directories in the same order, the same replacements and the same
// refusals, with the object filed under the given handle itself.
TEST_F(HnsTest, AddInternedFilesAsAddOfTheText) {
  // Takes the same paths by text, as the yardstick for root. Each step files two separate
  // resources, one per name space.
  TestResHNS::RootDir byText;
  // Directories met again among the first few of their parent's and beyond,
  // and names that only begin alike.
  std::vector<std::string> paths = {"a",    "b/c",  "b/d",  "b/c/e", "a",    "x/",   "/y",   "p//q", "b/c",
                                    "b/c/e/f/g", "b", "bb/c", "b/cc/d", "s1/o", "s2/o", "s3/o", "s4/o", "s5/o",
                                    "s5/p", "s1/p", "b/cc/e", "s/o"};
  // Prefixes about as long as the walk's copy on the stack, and beyond it.
  for (size_t n : {62, 63, 64, 65, 200}) {
    paths.push_back(std::string(n, 'm') + "/o");
    paths.push_back(std::string(n, 'm') + "/" + std::string(n, 'n') + "/p");
  }
  for (const std::string& strText : paths) {
    const char* path = strText.c_str();
    // Keeps the path interned for the whole step, even when the filing is refused and no object
    // holds it.
    QelImmStr strPath(path, &dict);
    CountingResource* r = res(path);
    CountingResource* t = res(path);
    Dir* dir = root.addInterned(strPath.getHandle(), r);
    Dir* dirByText = byText.add(path, t, nullptr);
    // Both ways must refuse the same paths. After a refusal the resource must not have been told
    // it was filed.
    ASSERT_EQ(dir == nullptr, dirByText == nullptr) << path;
    if (dir == nullptr) {
      EXPECT_EQ(r->nAdded, 0) << path;
      continue;
    }
    EXPECT_STREQ(dir->getPathId().getText(), dirByText->getPathId().getText()) << path;
    // The object holds the very handle passed in, not merely one with an equal text.
    EXPECT_EQ(r->getId().getHandle(), strPath.getHandle()) << path;
    EXPECT_EQ(root.locate(strPath.getHandle()), r) << path;
  }
  std::ostringstream osInterned, osText;
  root.dump(osInterned);
  byText.dump(osText);
  // The dumps list directories and objects in filing order, so equal texts show equal structure
  // and order, which lookups alone would not.
  EXPECT_EQ(osInterned.str(), osText.str());
  EXPECT_EQ(root.getNumberOfObjects(), byText.getNumberOfObjects());
  EXPECT_EQ(numberOfDirs(), byText.getGlobalCollOfDirs()->numberOfElements());
}

// A handle of another dictionary is filed by its text, under this
// dictionary's handle; a null object only makes the directories.
TEST_F(HnsTest, AddInternedOfAForeignHandleOrNoObjectTakesTheTextWalk) {
  // A second dictionary gives the same text another handle, and handles are compared by identity.
  QelThrdDictionary<QelPart::Request> other(1);  // a request's dictionary
  QelImmStr strForeign("z/w", &other);
  CountingResource* r = res("z/w");
  ASSERT_NE(root.addInterned(strForeign.getHandle(), r), nullptr);
  // The object carries the handle of the name space's dictionary. Under the foreign one, a lookup
  // by text would not find it.
  EXPECT_EQ(r->getId().getHandle(), interned("z/w"));
  EXPECT_NE(r->getId().getHandle(), strForeign.getHandle());
  EXPECT_EQ(root.locate("z/w"), r);
  QelImmStr strDir("m/n", &dict);
  Dir* mn = root.addInterned(strDir.getHandle(), nullptr);
  ASSERT_NE(mn, nullptr);
  EXPECT_EQ(root.locateDir("m/n"), mn);
  EXPECT_EQ(root.getNumberOfObjects(), 1u);
}

}  // namespace


// The name space of one object or one directory keeps it outside the global
// collections until a second comes; every step looks the same from outside,
// whatever the representation at that moment. Nothing here inspects the
// collections, which would gather the lone entries into them.
TEST_F(HnsTest, OneObjectOrOneDirectoryAnswersAsTheCollectionsWould) {
  struct Step {
    const char* op;    // "add", "remove" or "removeDir"
    const char* path;
    int nResult;       // 1: the operation succeeded
  };
  // The number of objects moves between 0, 1 and 2: the second add of x replaces and stays at 1,
  // a/y makes 2, and the two removals lead back to 0. Later steps repeat this with other
  // survivors. e/f/g brings two directories at once, and the second removal of b/z and the
  // removeDir of e have to fail.
  const Step steps[] = {
      {"add", "x", 1},        {"add", "x", 1},      {"add", "a/y", 1},     {"remove", "x", 1},
      {"remove", "a/y", 1},   {"add", "b/z", 1},    {"add", "b/w", 1},     {"remove", "b/z", 1},
      {"remove", "b/z", 0},   {"add", "c", 1},      {"remove", "b/w", 1},  {"remove", "c", 1},
      {"add", "d", 1},        {"add", "e/f/g", 1},  {"removeDir", "e", 0}, {"remove", "e/f/g", 1},
      {"add", "h/i", 1},      {"add", "h/i", 1},    {"remove", "d", 1},    {"remove", "h/i", 1},
  };
  std::map<std::string, CountingResource*> filed;  // what the name space should hold
  for (const Step& s : steps) {
    const std::string op = s.op;
    int nResult = 0;
    if (op == "add") {
      CountingResource* r = res(s.path);
      nResult = root.add(s.path, r, nullptr) != nullptr ? 1 : 0;
      if (nResult) {
        // The path was taken, so the earlier resource must have been unfiled exactly once before
        // the map forgets it.
        if (filed.count(s.path)) {
          EXPECT_EQ(filed[s.path]->nRemoved, 1) << "replaced " << s.path;
        }
        filed[s.path] = r;
      }
    } else if (op == "remove") {
      nResult = root.remove(s.path);
      if (nResult) filed.erase(s.path);
    } else {
      nResult = root.removeDir(s.path);
    }
    EXPECT_EQ(nResult, s.nResult) << op << ' ' << s.path;
    EXPECT_EQ(root.getNumberOfObjects(), filed.size()) << op << ' ' << s.path;
    // Every path of the script is asked for after each step, those not filed included, to catch
    // entries that linger as well as entries that are lost.
    for (const char* path : {"x", "a/y", "b/z", "b/w", "c", "d", "e/f/g", "h/i"}) {
      CountingResource* want = filed.count(path) ? filed[path] : nullptr;
      EXPECT_EQ(root.locate(path), want) << op << ' ' << s.path << ": " << path;
      // interned returns null for a path the dictionary does not hold, and then nothing can be
      // filed under it.
      QelImmStr::Handle* h = interned(path);
      EXPECT_EQ(h != nullptr ? root.locate(h) : nullptr, want) << op << ' ' << s.path << ": " << path;
    }
    TestResHNS::ObjectSet all;
    EXPECT_EQ(root.addAllObjects(all), filed.size()) << op << ' ' << s.path;
    for (const char* dir : {"a", "b", "e", "e/f", "h"}) {
      Dir* d = root.locateDir(dir);
      if (d != nullptr) {
        EXPECT_STREQ(d->getPathId().getText(), dir);
      }
    }
  }
  // The script ends with an empty tree, so the collections can be asked for here without changing
  // what the steps test.
  EXPECT_EQ(root.getGlobalCollOfObjs(), nullptr);
  EXPECT_EQ(root.getGlobalCollOfDirs(), nullptr);
  EXPECT_TRUE(root.getSubDirs().isEmpty());
}

// A lookup's place files the object where the search ended, in a tree of
// several levels; a place made stale by any filing or unfiling since, one of
// another path and one of a path that was found are searched again, so the
// collection stays ordered and every object is found.
TEST_F(HnsTest, APlaceFilesWhereItsLookupEndedWhileNothingChanged) {
  std::map<std::string, CountingResource*> filed;
  // Holding the strings keeps all 900 paths interned, so their handles stay valid while objects
  // come and go.
  std::vector<QelImmStr> names;
  for (int i = 0; i < 900; ++i) names.emplace_back(("n" + std::to_string(i)).c_str(), &dict);
  auto path = [&](int i) { return std::string(names[i].getText()); };
  // Every third name filed first, the others through places.
  for (int i = 0; i < 900; i += 3) filed[path(i)] = file(path(i).c_str());
  for (int i = 1; i < 900; ++i) {
    if (i % 3 == 0) continue;
    TestResHNS::Place place;
    ASSERT_EQ(root.locate(names[i].getHandle(), place), nullptr) << i;
    // The place was taken before this removal and must not be trusted after it. i = 7 unfiles n6,
    // for example. The map keeps a null for the path until the end.
    if (i % 7 == 0) filed[path(i - 1)] = nullptr, root.remove(path(i - 1).c_str());  // stale: unfiled since
    // A filing after the lookup makes the place stale in the same way. At i = 77 both happen.
    if (i % 11 == 0) filed["x" + std::to_string(i)] = file(("x" + std::to_string(i)).c_str());  // stale: filed since
    CountingResource* r = res(path(i));
    if (i % 13 == 0) {
      // Another path's place.
      TestResHNS::Place other;
      // n0 is filed all the time, so this place belongs to another path and to a search that found
      // something. Using it unchecked would put the new object in the wrong spot.
      ASSERT_EQ(root.locate(interned("n0"), other), filed["n0"]);
      ASSERT_NE(root.addInterned(names[i].getHandle(), r, other), nullptr);
    } else {
      ASSERT_NE(root.addInterned(names[i].getHandle(), r, place), nullptr) << i;
    }
    filed[path(i)] = r;
  }
  // A place of a filed path replaces the object as addInterned does.
  TestResHNS::Place found;
  // The place comes from a successful lookup, so filing with it has to replace the object found
  // and unfile it once.
  ASSERT_EQ(root.locate(names[5].getHandle(), found), filed[path(5)]);
  CountingResource* again = res("again");
  ASSERT_NE(root.addInterned(names[5].getHandle(), again, found), nullptr);
  EXPECT_EQ(filed[path(5)]->nRemoved, 1);
  filed[path(5)] = again;
  // Drops the paths unfiled on the way, so the size and the lookups below cover just what is
  // filed.
  std::erase_if(filed, [](const auto& e) { return e.second == nullptr; });
  EXPECT_EQ(root.getNumberOfObjects(), filed.size());
  for (const auto& [text, r] : filed) EXPECT_EQ(root.locate(text.c_str()), r) << text;
  const auto* pColl = root.getGlobalCollOfObjs();
  ASSERT_NE(pColl, nullptr);
  EXPECT_EQ(pColl->numberOfElements(), filed.size());
  TestResHNS::Dir::GlobalCollOfObjs::Cursor c(*pColl);
  const QelImmStr::Handle* hLast = nullptr;
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const QelImmStr::Handle* h = static_cast<TestResource*>(c.element())->getPathId().getHandle();
    // Strictly ascending handles also rule out duplicates. std::less is used because comparing
    // unrelated pointers with the plain operator gives no guaranteed order.
    EXPECT_TRUE(hLast == nullptr || std::less<const void*>()(hLast, h)) << "ordered by handle";
    hLast = h;
  }
}

// Lookups by handle answer from what is filed now, whatever was looked up or
// filed lately: two name spaces holding the same paths (each its own
// objects), many paths sharing slots of the recent lookups, unfilings,
// replacements and refilings in between, checked against a map.
TEST_F(HnsTest, LookupsByHandleFollowFilingsInEveryNameSpace) {
  // Shares the dictionary with root, so one handle may name an object in each. An answer
  // remembered for one name space must not be given for the other.
  TestResHNS::RootDir other;
  std::vector<QelImmStr> names;
  std::map<std::string, CountingResource*> inRoot, inOther;
  for (int i = 0; i < 1200; ++i) names.emplace_back(("m" + std::to_string(i)).c_str(), &dict);
  auto text = [&](int i) { return std::string(names[i].getText()); };
  // Compares both name spaces with their maps for one name, where a path absent from the map must
  // give null. It returns a result and does not assert, so that the calling ASSERT_TRUE stops the
  // test and shows which name space failed.
  auto check = [&](int i) -> ::testing::AssertionResult {
    QelImmStr::Handle* h = names[i].getHandle();
    CountingResource* want = inRoot.count(text(i)) ? inRoot[text(i)] : nullptr;
    CountingResource* wantOther = inOther.count(text(i)) ? inOther[text(i)] : nullptr;
    if (root.locate(h) != want) return ::testing::AssertionFailure() << "root " << i;
    if (other.locate(h) != wantOther) return ::testing::AssertionFailure() << "other " << i;
    return ::testing::AssertionSuccess();
  };
  for (int i = 0; i < 1200; ++i) {
    inRoot[text(i)] = res(text(i));
    ASSERT_NE(root.addInterned(names[i].getHandle(), inRoot[text(i)]), nullptr);
    // Only even names go into the second name space, so for odd ones it must answer null right
    // after root has found an object.
    if (i % 2 == 0) {
      inOther[text(i)] = res(text(i));
      ASSERT_NE(other.addInterned(names[i].getHandle(), inOther[text(i)]), nullptr);
    }
    ASSERT_TRUE(check(i));
    // Goes back to an older name, as with 50 when i is 100, to see whether filings since then have
    // disturbed it.
    ASSERT_TRUE(check(i / 2));
  }
  std::mt19937 rng(3);
  for (int step = 0; step < 4000; ++step) {
    const int i = static_cast<int>(rng() % 1200);
    // Three of the eight values change something; the other five leave the tree as it is, so
    // lookups also run several times between changes.
    switch (rng() % 8) {
      case 0:  // unfiled
        if (inRoot.count(text(i))) {
          ASSERT_TRUE(root.remove(text(i).c_str()));
          inRoot.erase(text(i));
        }
        break;
      case 1:  // filed again, or replaced
        // If the name is filed, this replaces the object under the same handle, and a remembered
        // pointer to the old one would be wrong.
        inRoot[text(i)] = res(text(i));
        ASSERT_NE(root.addInterned(names[i].getHandle(), inRoot[text(i)]), nullptr);
        break;
      case 2:
        if (inOther.count(text(i))) {
          ASSERT_TRUE(other.remove(text(i).c_str()));
          inOther.erase(text(i));
        }
        break;
      default:
        break;
    }
    ASSERT_TRUE(check(i)) << step;
    // A second, random name shows whether the change to one path upset the answer for another.
    ASSERT_TRUE(check(static_cast<int>(rng() % 1200))) << step;
  }
  other.removeAll();
}

// A path looked up in vain is remembered as missing only until the next
// filing: a resource made under it afterwards is found.
TEST_F(HnsTest, AMissedPathIsFoundOnceAnObjectIsFiledUnderIt) {
  file("r1");
  file("r2");
  // Keeps r3 interned while nothing is filed under it. The lookups by handle therefore ask about a
  // real path that has no object.
  QelImmStr strPath("r3", &dict);
  EXPECT_EQ(root.locate(strPath.getHandle()), nullptr);
  EXPECT_EQ(root.locate(strPath.getHandle()), nullptr) << "asked again";
  CountingResource* r3 = res("r3");
  ASSERT_NE(root.addInterned(strPath.getHandle(), r3), nullptr);
  EXPECT_EQ(root.locate(strPath.getHandle()), r3);
  EXPECT_EQ(root.locate("r3"), r3);
  EXPECT_EQ(root.remove("r3"), 1);
  // After the removal the path must be missing again, though it was found a moment ago; the
  // refiling below then has to be seen at once.
  EXPECT_EQ(root.locate("r3"), nullptr);
  CountingResource* again = file("r3");
  EXPECT_EQ(root.locate("r3"), again);
}
