// Selections along relationships: transitive and direct walks, cycles,
// sub-relationships, broken links, removal, ids given as text, the walk from
// one relationship, and a chain far longer than a recursion could go.
#include "resource/QelResourceSelect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/model_env.h"

namespace {

using namespace modeltest;
typedef QelResource::ResourceSet Set;
constexpr int FWD = QelRelationship::FORWARD;
constexpr int BWD = QelRelationship::BACKWARD;

// Fixture on which the selection tests build their links. A name that resolves to no resource
// gives a link without a partner, which is how the tests make broken links.
class ResourceSelectTest : public ModelTest {
 protected:
  // from depends on to by the relationship (to may be a missing name).
  void link(QelResource* from, const char* rel, const char* to) {
    // The partner is looked up when the link is made, so resources have to exist before the links
    // to them. A null result is passed on together with the name.
    QelResource* partner = structure().locateResource(to);
    // A fatal assertion in a helper ends the helper and not the test that called it, so the
    // relationship and target names are printed to tell which link failed.
    ASSERT_EQ(1, from->addRelationship(rel, str(to).getHandle(), partner)) << rel << " " << to;
  }
  static std::vector<std::string> names(const Set& set) {
    std::vector<std::string> v;
    Set::Cursor c(set);
    for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(text(c.element()->getId().getHandle()));
    // Sorting makes the comparison independent of the order in which the set's cursor yields its
    // elements.
    std::sort(v.begin(), v.end());
    return v;
  }
  typedef std::vector<std::string> Names;

  // Before the sets of the tests, gone after them.
  QelPart::Request request;
};

TEST_F(ResourceSelectTest, ACycleFollowedTransitivelySelectsEveryResourceOnItOnceAndEnds) {
  Res* a = make("a");
  Res* b = make("b");
  Res* c = make("c");
  link(a, "DependsOn", "b");
  link(b, "DependsOn", "c");
  link(c, "DependsOn", "a");
  Set sel, visited;
  uint32_t broken = 0;
  // The leading 1 adds partners to sel, a 0 takes them out. The two numbers after the direction
  // are the sub-relationship flag and the direct-only flag. The start counts here because c leads
  // back to it: a gives b, b gives c, c gives a, and a is already in visited, so the walk ends at
  // 3.
  EXPECT_EQ(3u, a->selectByRelationship(1, sel, visited, "DependsOn", FWD, 0, 0, broken));
  EXPECT_EQ((Names{"a", "b", "c"}), names(sel));
  EXPECT_EQ((Names{"a", "b", "c"}), names(visited));
  EXPECT_EQ(0u, broken);
  // A resource already walked contributes nothing.
  EXPECT_EQ(0u, b->selectByRelationship(1, sel, visited, "DependsOn", FWD, 0, 0, broken));
}

TEST_F(ResourceSelectTest, TwoResourcesOnACycleCountTwo) {
  Res* a = make("a");
  Res* b = make("b");
  link(a, "DependsOn", "b");
  link(b, "DependsOn", "a");
  Set sel, visited;
  uint32_t broken = 0;
  // The smallest cycle: a contributes b and b contributes a, which makes 2. The start is selected
  // as a partner of b, not because the walk began there.
  EXPECT_EQ(2u, a->selectByRelationship(1, sel, visited, "DependsOn", FWD, 0, 0, broken));
  EXPECT_EQ((Names{"a", "b"}), names(sel));
}

TEST_F(ResourceSelectTest, DirectOnlyStopsAtTheDirectPartnersAndBothDirectionsWalk) {
  Res* a = make("a");
  Res* b = make("b");
  Res* c = make("c");
  Res* d = make("d");
  link(a, "DependsOn", "b");
  link(a, "DependsOn", "d");
  link(b, "DependsOn", "c");
  uint32_t broken = 0;
  {
    Set sel, visited;
    // With the direct-only flag, b and d are counted but b is not walked, so c stays out.
    EXPECT_EQ(2u, a->selectByRelationship(1, sel, visited, "DependsOn", FWD, 0, 1, broken));
    EXPECT_EQ((Names{"b", "d"}), names(sel));
  }
  {
    Set sel, visited;
    EXPECT_EQ(3u, a->selectByRelationship(1, sel, visited, "DependsOn", FWD, 0, 0, broken));
    EXPECT_EQ((Names{"b", "c", "d"}), names(sel));
  }
  {
    Set sel, visited;
    // Backward from c the walk meets b, then a through b. It does not turn round at a, so a's
    // other partner d is not selected.
    EXPECT_EQ(2u, c->selectByRelationship(1, sel, visited, "DependsOn", BWD, 0, 0, broken));
    EXPECT_EQ((Names{"a", "b"}), names(sel));
  }
  {
    // A resource with no relationship of the id is still marked walked.
    Set sel, visited;
    // Nothing in this test gives d a forward link, so the count is 0, yet d itself enters visited.
    EXPECT_EQ(0u, d->selectByRelationship(1, sel, visited, "DependsOn", FWD, 0, 0, broken));
    EXPECT_EQ((Names{"d"}), names(visited));
  }
  EXPECT_EQ(0u, broken);
}

TEST_F(ResourceSelectTest, ARemovalCountsEveryPartnerWhetherOrNotItWasSelected) {
  Res* a = make("a");
  Res* b = make("b");
  make("c");
  link(a, "DependsOn", "b");
  link(a, "DependsOn", "c");
  Set sel, visited;
  sel.add(b);
  sel.add(a);
  uint32_t broken = 0;
  // The direct partners are b and c, so the result is 2 although c was not in sel. The return
  // value therefore cannot serve as the number of elements removed. The start a stays in sel
  // because it is not a partner of itself here.
  EXPECT_EQ(2u, a->selectByRelationship(0, sel, visited, "DependsOn", FWD, 0, 1, broken));
  EXPECT_EQ((Names{"a"}), names(sel));
}

TEST_F(ResourceSelectTest, AnIdTheDictionaryDoesNotHoldSelectsNothingAndMarksNothing) {
  Res* a = make("a");
  make("b");
  link(a, "DependsOn", "b");
  Set sel, visited;
  uint32_t broken = 0;
  // Checked before and after the calls: the id must be unknown at first for the test to mean
  // anything, and must still be unknown at the end.
  EXPECT_EQ(nullptr, h("NoSuchRelationship"));
  EXPECT_EQ(0u, a->selectByRelationship(1, sel, visited, "NoSuchRelationship", FWD, 1, 0, broken));
  // The cast selects the overload that takes text, as a bare nullptr would also fit the one that
  // takes a handle. A null id behaves like an unknown one.
  EXPECT_EQ(0u, a->selectByRelationship(1, sel, visited, static_cast<const char*>(nullptr), FWD, 1, 0, broken));
  EXPECT_TRUE(sel.isEmpty());
  EXPECT_TRUE(visited.isEmpty());
  EXPECT_EQ(nullptr, h("NoSuchRelationship")) << "the lookup interns nothing";
}

TEST_F(ResourceSelectTest, LinksWithoutAPartnerCountOncePerLinkAndPerWalk) {
  Res* a = make("a");
  Res* b = make("b");
  link(a, "DependsOn", "ghost1");
  link(a, "DependsOn", "ghost2");
  link(a, "DependsOn", "b");
  link(b, "DependsOn", "ghost1");
  Set sel, visited;
  uint32_t broken = 0;
  EXPECT_EQ(1u, a->selectByRelationship(1, sel, visited, "DependsOn", FWD, 0, 0, broken));
  // Two broken links at a and one at b make 3. The name ghost1 counts twice because links are
  // counted, not distinct missing names.
  EXPECT_EQ(3u, broken);
  EXPECT_EQ((Names{"b"}), names(sel));
  // Without emptying visited the second walk would stop at a and return 0.
  visited.removeAll();
  // The result is 1 again although sel still holds b, so partners met are counted, not new entries
  // in sel. The call adds to broken without resetting it, which takes it from 3 to 6.
  EXPECT_EQ(1u, a->selectByRelationship(1, sel, visited, "DependsOn", FWD, 0, 0, broken));
  EXPECT_EQ(6u, broken);
}

TEST_F(ResourceSelectTest, SubRelationshipsAtAnyDepthBelowTheIdAreFollowedWithTheFlag) {
  Res* a = make("a");
  Res* b = make("b");
  for (const char* n : {"c", "d", "e", "f", "g"}) make(n);
  link(a, "DependsOn", "b");
  link(a, "DependsOn/Hard", "c");
  link(a, "DependsOn/Hard/Very", "d");
  link(a, "DependsOnOther", "e");  // a sibling name, not below the id
  link(b, "DependsOn/Soft", "f");  // b has no relationship of the exact id
  link(a, "StartsAfter", "g");
  uint32_t broken = 0;
  {
    Set sel, visited;
    EXPECT_EQ(1u, a->selectByRelationship(1, sel, visited, "DependsOn", FWD, 0, 1, broken));
    EXPECT_EQ((Names{"b"}), names(sel));
  }
  {
    Set sel, visited;
    EXPECT_EQ(3u, a->selectByRelationship(1, sel, visited, "DependsOn", FWD, 1, 1, broken));
    EXPECT_EQ((Names{"b", "c", "d"}), names(sel));
  }
  {
    // Transitively the partners' sub-relationships of the id count too.
    Set sel, visited;
    // The walk goes on from b even though b has just a sub-relationship of the id: b, c and d from
    // a, then f from b, make 4.
    EXPECT_EQ(4u, a->selectByRelationship(1, sel, visited, "DependsOn", FWD, 1, 0, broken));
    EXPECT_EQ((Names{"b", "c", "d", "f"}), names(sel));
  }
  {
    Set sel, visited;
    EXPECT_EQ(1u, b->selectByRelationship(1, sel, visited, "DependsOn", FWD, 1, 0, broken));
    EXPECT_EQ(0u, b->selectByRelationship(1, sel, visited, "DependsOn", FWD, 0, 0, broken));
  }
  {
    // Backward: the partners that depend on f through a relationship below
    // the id.
    Set sel, visited;
    QelResource* f = structure().locateResource("f");
    // The link below the id leads from f back to b, and the exact one leads from b back to a, so
    // both kinds are mixed in one walk.
    EXPECT_EQ(2u, f->selectByRelationship(1, sel, visited, "DependsOn", BWD, 1, 0, broken)) << names(sel).size();
    EXPECT_EQ((Names{"a", "b"}), names(sel));
  }
  EXPECT_EQ(0u, broken);
}

TEST_F(ResourceSelectTest, TheWalkFromOneRelationshipDoesNotMarkItsOwner) {
  Res* a = make("a");
  Res* b = make("b");
  make("c");
  link(a, "DependsOn", "b");
  link(a, "DependsOn/Hard", "c");
  link(b, "DependsOn", "a");
  QelRelationship* rel = a->locateRelationship(FWD, "DependsOn");
  ASSERT_NE(nullptr, rel);
  uint32_t broken = 0;
  {
    Set sel, visited;
    // Both calls pass the id of rel as the base, also the one that starts from DependsOn/Hard.
    // Each finds one partner, and with the direct-only flag no partner is walked, so visited stays
    // empty.
    EXPECT_EQ(2u, rel->selectResources(1, sel, visited, rel->getId().getHandle(), 1, 1, broken) +
                      a->locateRelationship(FWD, "DependsOn/Hard")
                          ->selectResources(1, sel, visited, rel->getId().getHandle(), 1, 1, broken));
    EXPECT_EQ((Names{"b", "c"}), names(sel));
    EXPECT_TRUE(visited.isEmpty());
  }
  {
    // a is reached again from b and walked then: b and c count twice.
    Set sel, visited;
    // The 5 is made up of b and c from a's two relationships, a from b, then b and c once more
    // when a itself is walked. A start from the resource would have marked a at once and given 3.
    EXPECT_EQ(5u, a->selectByRelationship(1, sel, visited, rel, 1, 0, broken));
    EXPECT_EQ((Names{"a", "b", "c"}), names(sel));
    EXPECT_EQ((Names{"a", "b", "c"}), names(visited));
  }
}

TEST_F(ResourceSelectTest, AChainOfAHundredThousandLinksIsWalkedToItsEnd) {
  constexpr int n = 100000;
  std::vector<Res*> chain;
  chain.reserve(n);
  for (int i = 0; i < n; ++i) chain.push_back(make(("r" + std::to_string(i)).c_str()));
  QelImmStr rel = str("DependsOn");
  // The loop stops one short of the end, so n resources carry n - 1 links and the last one has no
  // partner.
  for (int i = 0; i + 1 < n; ++i) ASSERT_EQ(1, chain[i]->addRelationship(rel.getHandle(), chain[i + 1]->getId().getHandle(), chain[i + 1]));
  Set sel, visited;
  uint32_t broken = 0;
  EXPECT_EQ(static_cast<uint32_t>(n - 1), chain[0]->selectByRelationship(1, sel, visited, rel.getHandle(), FWD, 0, 0, broken));
  EXPECT_EQ(static_cast<uint32_t>(n - 1), sel.numberOfElements());
  // No link leads back to the start, so it is walked but not selected.
  EXPECT_FALSE(sel.contains(chain[0]));
  EXPECT_TRUE(sel.contains(chain[n - 1]));
}

}  // namespace
