/*
 * Builds small resource graphs in a live structure, runs its relationship loop check and compares
 * the links that remain, the returned count and the report texts with what the graph calls for.
 * The fixture creates resources on first mention, so a test states edges and class entries, calls
 * check() and reads the survivors back through links(). Reports pile up in one shared vector until
 * a test or SetUp clears it. The check runs while the fixture's request is alive. The last test
 * works without the fixture and carries classes through a storage image into a second structure.
 */
#include "relationship/QelRelationshipClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "persistent/QelPersistentStorage.h"
#include "support/model_env.h"
#include "support/query_table.h"

namespace {

using namespace modeltest;
typedef QelRelationship R;
typedef QelRelationshipClass Class;

// A link of a scenario: dependent, relationship, supporting.
struct Edge {
  std::string from, rel, to;
  // Orders by all three strings, so a std::set keeps a->DependsOn->b and a->StartsAfter->b as two
  // links and drops only an exact repeat.
  bool operator<(const Edge& o) const { return std::tie(from, rel, to) < std::tie(o.from, o.rel, o.to); }
  bool operator==(const Edge& o) const { return std::tie(from, rel, to) == std::tie(o.from, o.rel, o.to); }
};
// An entry of a class.
struct Entry {
  const char* rel;
  int dir;
  // Nonzero lets an entry for "DependsOn" also cover names below it such as "DependsOn/Weak"; with
  // 0 only the exact name counts.
  int sub;
};

class RelationshipClassTest : public ModelTest {
 protected:
  // Also called by tests between rounds on the same fixture object, so it has to reset whatever a
  // former round left, the reports included.
  void SetUp() override {
    ModelTest::SetUp();
    request = std::make_unique<QelPart::Request>();  // the walk's resource sets
    reports.clear();
  }
  // Takes things down in the reverse order of SetUp. A test that has already dropped the request
  // can still come through here, since resetting an empty pointer does nothing.
  void TearDown() override {
    request.reset();
    ModelTest::TearDown();
  }
  // Finds or creates, so a name used in several edges stands for one resource and a loop can
  // close.
  QelResource* res(const std::string& name) {
    QelResource* r = structure().locateResource(name.c_str());
    return r != nullptr ? r : make(name.c_str());
  }
  // The assertion ends only this helper, not the calling test. It expects 1 from addRelationship,
  // so callers pass each distinct edge once.
  void link(const Edge& e) {
    QelResource* from = res(e.from);
    QelResource* to = res(e.to);
    ASSERT_EQ(1, from->addRelationship(e.rel.c_str(), to->getId().getHandle(), to));
  }
  // Given the name of an existing class, this returns the same object with its former entries
  // gone, which the redefinition test relies on.
  Class* defineClass(const char* name, std::initializer_list<Entry> entries) {
    Class* k = structure().createRelationshipClass(name);
    for (const Entry& e : entries) k->addRelationship(e.rel, e.dir, e.sub);
    return k;
  }
  // Runs the structure's check; the reports are kept.
  uint32_t check() {
    // The lambda captures nothing, and the vector reaches it through the void pointer. Texts are
    // appended, so a second check adds to those of the first unless reports is cleared in between.
    return structure().checkForRelationshipLoops(
        [](const char* sz, void* p) { static_cast<std::vector<std::string>*>(p)->push_back(sz); }, &reports);
  }
  // Every intact forward link of every resource.
  std::set<Edge> links() {
    std::set<Edge> out;
    structure().allResourcesDo(
        [](QelResource* r, void* p) {
          // The inner callback gets a single pointer but needs both the result set and the owning
          // resource, so the two are bundled here. The bundle lives on the outer callback's stack
          // and is used only during the forEachRelationshipPartner call.
          struct Ctx {
            std::set<Edge>* out;
            QelResource* r;
          } ctx{static_cast<std::set<Edge>*>(p), r};
          r->forEachRelationshipPartner(
              R::FORWARD,
              [](const char* rel, const char* partner, void* q) {
                auto* c = static_cast<Ctx*>(q);
                c->out->insert({static_cast<const char*>(c->r->getId().getText()), rel, partner});
                return 1;
              },
              &ctx);
          return 1;
        },
        &out);
    return out;
  }
  std::unique_ptr<QelPart::Request> request;
  std::vector<std::string> reports;
};

// Scenarios: links, classes, how many links the check removes and which
// may be among them (which link of a loop goes follows the walk's identity
// orders), and the word of the reports (the direction the walk met them in).
struct Scenario {
  const char* name;
  std::vector<Edge> edges;
  // The class at index i is created as "K" plus i, so a scenario with one class reports under K0.
  std::vector<std::vector<Entry>> classes;
  size_t uRemoved;
  std::vector<Edge> candidates;
  // Null means that either direction word is accepted, and then exactly one report about a's link
  // to itself is expected. It is empty where nothing is removed, as no text is built from it
  // there.
  const char* szWord;
};

TEST_F(RelationshipClassTest, ScenariosRemoveExactlyTheLinksThatCloseALoopOfOneClass) {
  const Edge ab{"a", "DependsOn", "b"}, ba{"b", "DependsOn", "a"};
  const std::vector<Scenario> scenarios = {
      {"no class: loops are free", {ab, ba}, {}, 0, {}, ""},
      {"a chain passes", {ab, {"b", "DependsOn", "c"}}, {{{"DependsOn", R::FORWARD, 0}}}, 0, {}, ""},
      {"a forward loop of two", {ab, ba}, {{{"DependsOn", R::FORWARD, 0}}}, 1, {ab, ba}, "FORWARD"},
      {"the same loop walked backward", {ab, ba}, {{{"DependsOn", R::BACKWARD, 0}}}, 1, {ab, ba}, "BACKWARD"},
      {"a sub-relationship with the flag",
       {{"a", "DependsOn/Weak", "b"}, ba},
       {{{"DependsOn", R::FORWARD, 1}}},
       1,
       {{"a", "DependsOn/Weak", "b"}, ba},
       "FORWARD"},
      {"a sub-relationship by its own name and the parent's",
       {{"a", "DependsOn/Weak", "b"}, ba},
       {{{"DependsOn/Weak", R::FORWARD, 0}, {"DependsOn", R::FORWARD, 0}}},
       1,
       {{"a", "DependsOn/Weak", "b"}, ba},
       "FORWARD"},
      {"a sub-relationship without the flag", {{"a", "DependsOn/Weak", "b"}, ba}, {{{"DependsOn", R::FORWARD, 0}}}, 0,
       {}, ""},
      {"only sub-relationships: the flag without the name itself",
       {{"a", "DependsOn/Weak", "b"}, {"b", "DependsOn/Hard", "a"}},
       {{{"DependsOn", R::FORWARD, 1}}},
       1,
       {{"a", "DependsOn/Weak", "b"}, {"b", "DependsOn/Hard", "a"}},
       "FORWARD"},
      {"two relationships in one class",
       {ab, {"b", "StartsAfter", "a"}},
       {{{"DependsOn", R::FORWARD, 0}, {"StartsAfter", R::FORWARD, 0}}},
       1,
       {ab, {"b", "StartsAfter", "a"}},
       "FORWARD"},
      {"two relationships in two classes",
       {ab, {"b", "StartsAfter", "a"}},
       {{{"DependsOn", R::FORWARD, 0}}, {{"StartsAfter", R::FORWARD, 0}}},
       0,
       {},
       ""},
      {"a link to itself", {{"a", "DependsOn", "a"}, ab}, {{{"DependsOn", R::FORWARD, 0}}}, 1, {{"a", "DependsOn", "a"}},
       "FORWARD"},
      {"a link to itself in both directions: its twin is collected too, deleted once",
       {{"a", "DependsOn", "a"}},
       {{{"DependsOn", R::FORWARD, 0}, {"DependsOn", R::BACKWARD, 0}}},
       1,
       {{"a", "DependsOn", "a"}},
       nullptr},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    // Each scenario needs an empty model because they reuse the names a, b and c. Tearing down
    // first keeps the calls paired with the SetUp that ran before the test body and the TearDown
    // that runs after it.
    TearDown();
    SetUp();
    for (const Edge& e : sc.edges) link(e);
    for (size_t i = 0; i < sc.classes.size(); ++i) {
      Class* k = structure().createRelationshipClass(("K" + std::to_string(i)).c_str());
      for (const Entry& e : sc.classes[i]) k->addRelationship(e.rel, e.dir, e.sub);
    }
    // The check is pending even in the scenario that defines no class, so adding links is enough
    // to request it. Running the check clears the mark.
    EXPECT_TRUE(structure().isCheckForRelationshipLoopsPending());
    EXPECT_EQ(sc.uRemoved, check());
    EXPECT_FALSE(structure().isCheckForRelationshipLoopsPending());
    const std::set<Edge> left = links();
    std::vector<Edge> removed;
    // What was removed is worked out from the model itself, not from the reports, so the returned
    // count and the texts are both tested against an independent result.
    for (const Edge& e : sc.edges)
      if (left.count(e) == 0) removed.push_back(e);
    ASSERT_EQ(sc.uRemoved, removed.size());
    std::vector<std::string> texts;
    for (const Edge& e : removed) {
      EXPECT_NE(sc.candidates.end(), std::find(sc.candidates.begin(), sc.candidates.end(), e));
      // The text names the link from owner to partner whichever way the walk ran. If b's link goes
      // in the backward scenario, it reads "b->DependsOn->a: BACKWARD, REL-CLASS: K0".
      if (sc.szWord != nullptr) texts.push_back(e.from + "->" + e.rel + "->" + e.to + ": " + sc.szWord + ", REL-CLASS: K0");
    }
    if (sc.szWord != nullptr) {
      // Comparing the vectors in order is sound because no scenario removes more than one link.
      // With several, the order of the reports would matter too.
      EXPECT_EQ(texts, reports);
    } else {
      ASSERT_EQ(1u, reports.size());
      EXPECT_TRUE(reports[0] == "a->DependsOn->a: FORWARD, REL-CLASS: K0" ||
                  reports[0] == "a->DependsOn->a: BACKWARD, REL-CLASS: K0")
          << reports[0];
    }
    // Deleting collected links makes none: the next check finds nothing.
    reports.clear();
    EXPECT_EQ(0u, check());
  }
}

TEST_F(RelationshipClassTest, ABrokenLinkIsNeverFollowed) {
  link({"a", "DependsOn", "b"});
  // The partner is given by name with a null resource, and no resource "ghost" is created, so the
  // link is recorded but leads nowhere. It must also survive the check, as the last expectation
  // shows.
  ASSERT_EQ(1, res("b")->addRelationship("DependsOn", str("ghost").getHandle(), nullptr));
  defineClass("K", {{"DependsOn", R::FORWARD, 0}});
  EXPECT_EQ(0u, check());
  EXPECT_EQ(1, res("b")->hasRelationshipTo(R::FORWARD, h("DependsOn"), h("ghost")));
}

// Random graphs over two relationships, one of them in the class: the
// class's graph is left without a cycle (Kahn's ordering over what stays),
// every removed link lay on a cycle of the original graph (its partner
// reached its owner), an acyclic graph loses nothing, and the other
// relationship is never touched.
TEST_F(RelationshipClassTest, RandomGraphsAreLeftAcyclicLosingOnlyLinksOnCycles) {
  // A fixed seed gives the same graphs on every run, so a failing round number can be reproduced.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    TearDown();
    SetUp();
    const int n = 2 + static_cast<int>(rng() % 24);
    // Between 0 and 3n draws: with n = 2 that is 0 to 6, and with the largest n, 25, up to 75.
    const int m = static_cast<int>(rng() % (3 * n + 1));
    std::set<Edge> edges;
    for (int i = 0; i < m; ++i) {
      // Braces evaluate the three draws from left to right, which keeps the sequence of graphs
      // fixed. Both ends may be the same resource, so links to itself occur as well.
      Edge e{"r" + std::to_string(rng() % n), rng() % 4 == 0 ? "Other" : "DependsOn", "r" + std::to_string(rng() % n)};
      // Repeated draws are skipped here, so edges.size() equals the number of links in the model
      // and link() never sees a duplicate.
      if (edges.insert(e).second) link(e);
    }
    defineClass("K", {{"DependsOn", R::FORWARD, 0}});
    std::map<std::string, std::vector<std::string>> original;
    for (const Edge& e : edges)
      if (e.rel == "DependsOn") original[e.from].push_back(e.to);
    // Depth-first search over the original DependsOn links. Marking a name when it is pushed makes
    // the search end on cycles. Start and goal being equal counts as reached, so a removed link to
    // itself passes as lying on a cycle.
    auto reaches = [&](const std::string& from, const std::string& to) {
      std::vector<std::string> todo{from};
      std::set<std::string> seen{from};
      while (!todo.empty()) {
        std::string x = todo.back();
        todo.pop_back();
        if (x == to) return true;
        for (const std::string& y : original[x])
          if (seen.insert(y).second) todo.push_back(y);
      }
      return false;
    };
    auto acyclic = [](const std::set<Edge>& es) {
      std::map<std::string, int> indegree;
      std::map<std::string, std::vector<std::string>> out;
      for (const Edge& e : es) {
        if (e.rel != "DependsOn") continue;
        out[e.from].push_back(e.to);
        ++indegree[e.to];
        // Gives a resource without incoming links an entry of 0. Without it such a resource would
        // never become ready, and the chain a->b would be taken for a cycle.
        indegree[e.from] += 0;
      }
      std::vector<std::string> ready;
      for (auto& [v, d] : indegree)
        if (d == 0) ready.push_back(v);
      size_t done = 0;
      while (!ready.empty()) {
        std::string v = ready.back();
        ready.pop_back();
        ++done;
        for (const std::string& w : out[v])
          if (--indegree[w] == 0) ready.push_back(w);
      }
      // Resources on a cycle never drop to 0. For a->b and b->a both start at 1, nothing becomes
      // ready, and 0 differs from 2. An empty graph gives 0 == 0 and counts as acyclic.
      return done == indegree.size();
    };
    const uint32_t removed = check();
    const std::set<Edge> left = links();
    EXPECT_TRUE(acyclic(left));
    // Links of "Other" are counted on both sides, so losing one without counting it would show
    // here.
    EXPECT_EQ(edges.size() - removed, left.size());
    EXPECT_EQ(removed, reports.size());
    if (acyclic(edges)) {
      EXPECT_EQ(0u, removed);
    }
    for (const Edge& e : edges) {
      if (left.count(e) != 0) continue;
      EXPECT_EQ("DependsOn", e.rel);
      EXPECT_TRUE(reaches(e.to, e.from)) << e.from << "->" << e.to << " lay on no cycle";
    }
  }
}

// The walk keeps its path off the stack: a chain of 100,000 links closed
// into one loop loses exactly one link.
TEST_F(RelationshipClassTest, AChainOfAHundredThousandLinksIsCheckedWithoutRecursion) {
  const int n = 100000;
  std::vector<QelResource*> rs;
  rs.reserve(n);
  for (int i = 0; i < n; ++i) rs.push_back(make(("c" + std::to_string(i)).c_str()));
  for (int i = 0; i + 1 < n; ++i) ASSERT_EQ(1, rs[i]->addRelationship("DependsOn", rs[i + 1]->getId().getHandle(), rs[i + 1]));
  defineClass("K", {{"DependsOn", R::FORWARD, 0}});
  EXPECT_EQ(0u, check());
  // The last resource now points back to the first. The check before this line passed the open
  // chain, so the one removal that follows is due to this link closing the loop.
  ASSERT_EQ(1, rs[n - 1]->addRelationship("DependsOn", rs[0]->getId().getHandle(), rs[0]));
  EXPECT_EQ(1u, check());
  ASSERT_EQ(1u, reports.size());
  // Counting the links left guards against a check that returns 1 but deletes more: n - 1 = 99,999
  // must remain of 100,000. A resource whose only link was removed may have no relationship to
  // locate, hence the null test.
  uint32_t uLinks = 0;
  for (QelResource* r : rs)
    if (QelRelationship* rel = r->locateRelationship(R::FORWARD, "DependsOn")) uLinks += rel->getNumberOfLinks();
  EXPECT_EQ(static_cast<uint32_t>(n - 1), uLinks);
}

TEST_F(RelationshipClassTest, EntriesAreOnePerNameAndDirectionAndADefinitionReplacesThem) {
  request.reset();  // the query brings its own request partition
  // The class is created inside this update, which is why the query below shows "src" as its
  // source.
  owner->prepareConfigUpdate("src", QelConfig::PartialUpdate);
  Class* k = defineClass("K", {{"DependsOn", R::FORWARD, 0}, {"DependsOn", R::BACKWARD, 1}, {"StartsAfter", R::FORWARD, 0}});
  EXPECT_EQ(3u, k->getMap().numberOfElements());
  k->addRelationship("DependsOn", R::FORWARD, 1);
  EXPECT_EQ(3u, k->getMap().numberOfElements()) << "an entry there only takes the flag";
  // An entry is found by name and direction together: StartsAfter exists forward only, so removing
  // it backward returns 0 and changes nothing.
  EXPECT_EQ(0, k->removeRelationship("Never", R::FORWARD));
  EXPECT_EQ(0, k->removeRelationship("StartsAfter", R::BACKWARD));
  EXPECT_EQ(1, k->removeRelationship("StartsAfter", R::FORWARD));
  outmsg_test::ReadVector v;
  {
    QueryTable q({0x3081, QelConfig::colSourceId}, {0x3011, 0x3020, 0x3090});
    structure().queryRelationshipClasses(q.table);
    v = q.read();
  }
  ASSERT_EQ(1u, v.tables[0].rows.size());
  EXPECT_EQ("K", v.texts.at(v.tables[0].rows[0][0]));
  EXPECT_EQ("src", v.texts.at(v.tables[0].rows[0][1]));
  // One block per entry, holding name, direction and flag in that order. Two are left after
  // StartsAfter went, and the forward flag reads 1 because the entry was added again with it.
  const auto& blocks = v.tables[0].blocks.at(0);
  ASSERT_EQ(2u, blocks.size());
  // Forward before backward of one name; the zeros stay unwritten.
  EXPECT_EQ("DependsOn", v.texts.at(blocks[0][0]));
  EXPECT_EQ(0u, blocks[0][1]);
  EXPECT_EQ(1u, blocks[0][2]);
  EXPECT_EQ(1u, blocks[1][1]);
  EXPECT_EQ(1u, blocks[1][2]);
  // Defining the class again empties it first.
  EXPECT_EQ(k, defineClass("K", {{"RunsOn", R::FORWARD, 0}}));
  // Had the old entries been kept, there would be three here: the two for DependsOn and RunsOn.
  EXPECT_EQ(1u, k->getMap().numberOfElements());
  owner->completeConfigUpdate();
  // Its source's complete update without it deletes it.
  owner->prepareConfigUpdate("src", QelConfig::CompleteUpdate);
  owner->completeConfigUpdate();
  EXPECT_EQ(nullptr, structure().locateRelationshipClass("K"));
}

TEST(RelationshipClassPersistence, ClassesComeBackWithTheirEntries) {
  using QelPersistent::Storage;
  Storage::registerStore(QelPersistent::SLOT_RELATIONSHIP_CLASS, &QelPersistentStore<Class>::create);
  // Declared outside both storages because it is all that passes from the first structure to the
  // second.
  Storage::MemoryImage image;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    {
      QelConfigFor<QelPart::Structure>::Owner owner;
      owner.prepareConfigUpdate("src", QelConfig::PartialUpdate);
      Class* k = QelStructure::current->createRelationshipClass("K");
      k->addRelationship("DependsOn", R::FORWARD, 1);
      k->addRelationship("StartsAfter", R::BACKWARD, 0);
      QelStructure::current->createRelationshipClass("Empty");
      owner.completeConfigUpdate();
      // The image is recorded after the stores have taken in the classes from the completed
      // update; recorded earlier, it would lack them.
      storage.updateStores();
      storage.recordImage(image);
    }
    QelStructure::destroyInstance();
  }
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    QelConfigFor<QelPart::Structure>::Owner owner;
    // The restored structure starts out new, and nothing is defined in it by hand, so whatever is
    // found below came from the image.
    ASSERT_TRUE(storage.loadImage(image));
    storage.restore();
    EXPECT_EQ(2u, QelStructure::current->getNumOfRelationshipClasses());
    Class* k = QelStructure::current->locateRelationshipClass("K");
    ASSERT_NE(nullptr, k);
    ASSERT_NE(nullptr, k->getConfigSource());
    EXPECT_STREQ("src", static_cast<const char*>(k->getConfigSource()->getId().getText()));
    std::vector<std::tuple<std::string, int, int>> entries;
    Class::Map::Cursor c(k->getMap());
    for (bool f = c.setToFirst(); f; f = c.setToNext())
      entries.emplace_back(static_cast<const char*>(QelImmStr::getText(c.element()->getRelationshipId())),
                           c.element()->getRelationshipDir(), c.element()->isIncludingSubRels());
    // Sorting makes the comparison independent of the order in which the map's cursor visits the
    // entries.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ((std::vector<std::tuple<std::string, int, int>>{{"DependsOn", R::FORWARD, 1},
                                                              {"StartsAfter", R::BACKWARD, 0}}),
              entries);
    // A class without entries has to come back as well; it is the second of the two counted above.
    EXPECT_NE(nullptr, QelStructure::current->locateRelationshipClass("Empty"));
  }
  QelStructure::destroyInstance();
}

}  // namespace
