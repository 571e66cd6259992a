/*
 * Drives relationship links through a live structure and checks both ends of a link, the hooks
 * told to resources, the waits for absent partners, key order, table queries, dumps, partner walks
 * and a persistence round trip. The fixture tests create recording resources, add relationships
 * from the dependent side by name, then fetch the links again through the fixture's lookups. They
 * share the current structure, whose broken-dependency registry shows which links wait for a name.
 * Link and relationship pointers are plain and die with their objects, so a test that deletes the
 * last link must look the relationship up again. The persistence test stands outside the fixture:
 * it builds a structure, records it, destroys it and restores a second one from the image.
 */
#include "relationship/QelRelationship.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "persistent/QelPersistentStorage.h"
#include "support/model_env.h"
#include "support/query_table.h"

namespace {

using namespace modeltest;
typedef QelRelationship R;

// A resource that records the relationship hooks it is told.
class EvRes : public Res {
 public:
  explicit EvRes(QelConfig::Source* pSource) : Res(pSource) {}
  // An event is a sign followed by the relationship id, a colon and the partner id, so linking to
  // s under DependsOn is recorded as "+DependsOn:s".
  void relationshipEstablished(QelRelationship* pRel, QelResource* pPartner) override {
    events.push_back("+" + name(pRel, pPartner));
  }
  void relationshipRemoved(QelRelationship* pRel, QelResource* pPartner) override {
    events.push_back("-" + name(pRel, pPartner));
  }
  std::vector<std::string> events;

 private:
  // Builds a std::string copy of both ids during the call, so the record stays readable after the
  // partner has been deleted.
  static std::string name(QelRelationship* pRel, QelResource* pPartner) {
    return std::string(static_cast<const char*>(pRel->getId().getText())) + ":" +
           static_cast<const char*>(pPartner->getId().getText());
  }
};

class RelationshipTest : public ModelTest {
 protected:
  // Creates a resource, files it in the structure under the name and only then runs setup. The
  // check that addResource hands back the same object is an EXPECT because a gtest ASSERT cannot
  // be used in a function that returns a value. A test that needs the resource gone deletes the
  // returned pointer itself.
  EvRes* ev(const char* name) {
    EvRes* r = new EvRes(source);
    EXPECT_EQ(r, structure().addResource(r, name)) << name;
    r->setup();
    return r;
  }
  // Finds a link in two steps: the relationship by direction and id, then the link by the
  // partner's name handle. Gives null when the relationship itself is absent, so a null result
  // alone does not tell which step failed. Being static, it reaches the structure through
  // QelStructure::current.
  static R::Link* link(QelResource* r, int dir, const char* rel, const char* partner) {
    QelRelationship* p = r->locateRelationship(dir, rel);
    return p != nullptr ? p->locateLink(QelStructure::current->locateHandle(partner)) : nullptr;
  }
  // Deletes a link through its own config object factory. The cast is unchecked, so the link must
  // be a non-null forward one; the backward twin is never passed here but is expected to go along
  // with it.
  static void deleteLink(R::Link* l) {
    auto* f = static_cast<R::ForwardLink*>(l);
    f->getConfigObjectFactory()->deleteConfigObject(f);
  }
  // Counts the links registered in the structure as waiting for the name. A missing entry and an
  // empty one both count as 0, so the tests need not care whether the registry has already dropped
  // the entry.
  size_t waiting(const char* name) {
    auto* d = structure().getBrokenResourceDependencies().locate(h(name));
    if (d == nullptr || d->isEmpty()) return 0;
    size_t n = 0;
    // Dereferencing d yields a reference type, which cannot qualify a nested name, so the
    // reference is stripped before the cursor type is taken.
    typename std::remove_reference_t<decltype(*d)>::CollOfDependents::Cursor c(d->getCollOfDependents());
    for (bool f = c.setToFirst(); f; f = c.setToNext()) ++n;
    return n;
  }
};

TEST_F(RelationshipTest, ALinkAndItsTwinPointAtEachOther) {
  EvRes* a = ev("a");
  EvRes* s = ev("s");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("s"), s));
  R::Link* f = link(a, R::FORWARD, "DependsOn", "s");
  R::Link* b = link(s, R::BACKWARD, "DependsOn", "a");
  ASSERT_NE(nullptr, f);
  ASSERT_NE(nullptr, b);
  // The twins must name each other: a's forward link and s's backward link are two objects, and
  // either one leads to the other through getInverse.
  EXPECT_EQ(b, f->getInverse());
  EXPECT_EQ(f, b->getInverse());
  EXPECT_EQ(s, f->getLinkedResource());
  EXPECT_EQ(a, b->getLinkedResource());
  EXPECT_EQ(R::BACKWARD, b->getDirection());
  EXPECT_EQ("DependsOn", std::string(b->getRelationshipId().getText()));
  EXPECT_EQ(a, f->getOwningResource());
  IString id;
  // The config object id joins the owning resource and the partner with "::", here a and s to
  // "a::s". The relationship id is not part of it.
  static_cast<R::ForwardLink*>(f)->getConfigObjectId(id);
  EXPECT_STREQ("a::s", static_cast<const char*>(id));
  EXPECT_EQ("Relationship", std::string(static_cast<R::ForwardLink*>(f)->getNatureId().getText()));
  EXPECT_EQ(std::vector<std::string>{"+DependsOn:s"}, a->events);
  EXPECT_TRUE(s->events.empty()) << "events come from the dependent side only";
  // Adding it again finds the same link.
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("s"), s));
  EXPECT_EQ(1u, a->locateRelationship(R::FORWARD, "DependsOn")->getNumberOfLinks());
  EXPECT_EQ(1u, a->events.size());
}

TEST_F(RelationshipTest, DeletingTheLastLinkDeletesTwinAndBothRelationships) {
  EvRes* a = ev("a");
  EvRes* s = ev("s");
  EvRes* t = ev("t");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("s"), s));
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("t"), t));
  // This was the one link s had, so the backward relationship on s must vanish while the forward
  // one on a lives on with its link to t.
  deleteLink(link(a, R::FORWARD, "DependsOn", "s"));
  // Links remain: the relationship stays.
  ASSERT_NE(nullptr, a->locateRelationship(R::FORWARD, "DependsOn"));
  EXPECT_EQ(1u, a->locateRelationship(R::FORWARD, "DependsOn")->getNumberOfLinks());
  EXPECT_EQ(nullptr, s->locateRelationship(R::BACKWARD, "DependsOn"));
  deleteLink(link(a, R::FORWARD, "DependsOn", "t"));
  EXPECT_EQ(nullptr, a->locateRelationship(R::FORWARD, "DependsOn"));
  EXPECT_EQ(nullptr, t->locateRelationship(R::BACKWARD, "DependsOn"));
  // Two links made and then two deleted give four events on a, in the order of the calls. The
  // partners record nothing, even though their backward relationships were removed.
  EXPECT_EQ((std::vector<std::string>{"+DependsOn:s", "+DependsOn:t", "-DependsOn:s", "-DependsOn:t"}), a->events);
  EXPECT_TRUE(s->events.empty());
  EXPECT_EQ(0u, waiting("s")) << "a deleted linked link leaves no wait";
}

TEST_F(RelationshipTest, ASupportThatGoesLeavesBrokenLinksThatRelinkWhenItReturns) {
  EvRes* a = ev("a");
  EvRes* b = ev("b");
  EvRes* s = ev("s");
  ASSERT_EQ(1, a->addRelationship("StartsAfter", h("s"), s));
  ASSERT_EQ(1, b->addRelationship("StartsAfter", h("s"), s));
  EXPECT_EQ(2u, s->locateRelationship(R::BACKWARD, "StartsAfter")->getNumberOfLinks());
  // The supporting resource goes while two dependents still point at it. Their forward links must
  // survive as broken ones and register under the name "s", which is why the wait count becomes 2.
  delete s;
  R::Link* fa = link(a, R::FORWARD, "StartsAfter", "s");
  ASSERT_NE(nullptr, fa);
  EXPECT_EQ(1, fa->isBroken());
  EXPECT_EQ(1, link(b, R::FORWARD, "StartsAfter", "s")->isBroken());
  EXPECT_EQ(2u, waiting("s"));
  EXPECT_EQ("-StartsAfter:s", a->events.back());
  // A second break for the same partner does nothing.
  size_t n = a->events.size();
  static_cast<R::ForwardLink*>(fa)->breakDependency(b);
  EXPECT_EQ(n, a->events.size());
  EXPECT_EQ(2u, waiting("s"));

  // A new object under the old name is enough to repair the links; no relationship is added again.
  // Filing it must reach both waiting dependents and leave nothing registered under "s".
  EvRes* s2 = ev("s");
  EXPECT_EQ(0u, waiting("s"));
  // fa was fetched before s2 existed, so this also proves that the link is re-linked in place and
  // not replaced by another object.
  EXPECT_EQ(s2, fa->getLinkedResource());
  EXPECT_EQ(s2, link(b, R::FORWARD, "StartsAfter", "s")->getLinkedResource());
  QelRelationship* back = s2->locateRelationship(R::BACKWARD, "StartsAfter");
  ASSERT_NE(nullptr, back);
  // The new resource starts without relationships, so both backward twins must have been made
  // anew, one for a and one for b.
  EXPECT_EQ(2u, back->getNumberOfLinks());
  EXPECT_EQ(fa, link(s2, R::BACKWARD, "StartsAfter", "a")->getInverse());
  EXPECT_EQ("+StartsAfter:s", a->events.back());
  EXPECT_TRUE(s2->events.empty());
}

TEST_F(RelationshipTest, ALinkToAMissingPartnerWaitsUntilItIsDeletedOrTheNameAppears) {
  EvRes* a = ev("a");
  // With no partner object the link holds just the name. It must still be found by that name, and
  // it starts out broken and waiting.
  ASSERT_EQ(1, a->addRelationship("RunsOn", str("ghost").getHandle(), nullptr));
  R::Link* f = link(a, R::FORWARD, "RunsOn", "ghost");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, f->isBroken());
  EXPECT_EQ(nullptr, f->getLinkedResource());
  EXPECT_EQ(1u, waiting("ghost"));
  deleteLink(f);
  EXPECT_EQ(0u, waiting("ghost")) << "deleting a broken link withdraws its wait";
  EXPECT_EQ(nullptr, a->locateRelationship(R::FORWARD, "RunsOn"));
  // A link that never reached a partner reports neither its creation nor its removal, so the list
  // holds no "+" and no "-" entry.
  EXPECT_TRUE(a->events.empty());
  // A dependent that goes while broken withdraws its wait too.
  ASSERT_EQ(1, a->addRelationship("RunsOn", str("ghost").getHandle(), nullptr));
  EXPECT_EQ(1u, waiting("ghost"));
  // The registry keeps pointers to its dependents and calls them when the name appears. A wait
  // left behind by the deleted a would later be called on a dead object.
  delete a;
  EXPECT_EQ(0u, waiting("ghost"));
}

TEST_F(RelationshipTest, AReplacementKeepsTheRelationshipEvenForItsOnlyLink) {
  EvRes* a = ev("a");
  EvRes* s = ev("s");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("s"), s));
  QelRelationship* rel = a->locateRelationship(R::FORWARD, "DependsOn");
  // The new link has the same partner name as the existing one, so it collides with that key in
  // the relationship. Deleting the sole link normally takes the relationship with it, as the
  // earlier deletion test shows; a replacement must not, or rel would dangle in the checks below.
  auto* fresh = new R::ForwardLink(h("s"), nullptr, rel);
  rel->addOrReplaceForwardLink(fresh);
  EXPECT_EQ(rel, a->locateRelationship(R::FORWARD, "DependsOn"));
  EXPECT_EQ(1u, rel->getNumberOfLinks());
  EXPECT_EQ(fresh, rel->locateFirstLink());
  EXPECT_EQ(s, fresh->getLinkedResource());
  EXPECT_EQ(fresh, link(s, R::BACKWARD, "DependsOn", "a")->getInverse());
  // This value belongs to the class and not to one relationship, so it must be back at 0 when the
  // call ends or it would carry over into later work on other relationships.
  EXPECT_EQ(0u, R::cv_fReplace);
  // The replacement is visible to the dependent as a removal followed by a new link: one "+" from
  // the first add, then "-" and "+" from the exchange.
  EXPECT_EQ((std::vector<std::string>{"+DependsOn:s", "-DependsOn:s", "+DependsOn:s"}), a->events);
}

TEST_F(RelationshipTest, DumpsListTheLinksInKeyOrder) {
  EvRes* a = ev("a");
  EvRes* b = ev("b");
  EvRes* c = ev("c");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("b"), b));
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("c"), c));
  ASSERT_EQ(1, a->addRelationship("DependsOn", str("ghost").getHandle(), nullptr));
  QelRelationship* rel = a->locateRelationship(R::FORWARD, "DependsOn");
  // The expected text is assembled from iterateLinks, so the dump is compared with the walk's own
  // order. If the walk yields b, c and ghost in that order, the result is ":3 < b,c,BROKEN:ghost
  // >".
  std::string expected = ":3";
  const char* prefix = " < ";
  // The callback is a lambda without captures, so its state travels through the void pointer. The
  // prefix is held by address so that the callback can change it from " < " to "," after the first
  // link.
  struct Ctx {
    std::string* s;
    const char** prefix;
  } ctx{&expected, &prefix};
  rel->iterateLinks(
      [](R::Link* l, void* p) {
        auto* x = static_cast<Ctx*>(p);
        *x->s += *x->prefix;
        if (l->isBroken()) *x->s += "BROKEN:";
        *x->s += static_cast<const char*>(l->getId().getText());
        *x->prefix = ",";
        return 1;
      },
      &ctx);
  expected += " >";
  std::ostringstream os;
  rel->dumpLinks(os);
  EXPECT_EQ(expected, os.str());
  EXPECT_NE(std::string::npos, os.str().find("BROKEN:ghost"));
  std::ostringstream empty;
  // This relationship is built on the stack and gets no links. Its dump has neither the count nor
  // the opening bracket, just the closing " >".
  QelRelationship unfiled(R::FORWARD, a);
  unfiled.dumpLinks(empty);
  EXPECT_EQ(" >", empty.str());
}

TEST_F(RelationshipTest, QueriesReportLinksBrokenPartnersAndDirection) {
  EvRes* a = ev("a");
  EvRes* s = ev("s");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("s"), s));
  ASSERT_EQ(1, a->addRelationship("DependsOn", str("ghost").getHandle(), nullptr));
  QelRelationship* fwd = a->locateRelationship(R::FORWARD, "DependsOn");
  QelRelationship* bwd = s->locateRelationship(R::BACKWARD, "DependsOn");
  outmsg_test::ReadVector v;
  {
    // Result values are read by their position in the second list: b[0] is the relationship id,
    // b[1] the partner name, b[2] is 1 for a broken link and b[3] is 1 for a backward one. The
    // inner scope ends the table before the next query, while v outlives it.
    QueryTable q({0x1011}, {0x3011, 0x3061, 0x3030, 0x3020});
    q.table->addRow();
    q.table->setData(0x1011, nullptr, a->getId().getHandle());
    // The query fills the row added just before it, so the forward links land in the blocks of row
    // 0 and the backward link in those of row 1.
    fwd->queryRelationships(q.table);
    q.table->addRow();
    q.table->setData(0x1011, nullptr, s->getId().getHandle());
    bwd->queryRelationships(q.table);
    v = q.read();
  }
  ASSERT_EQ(2u, v.tables[0].rows.size());
  const auto& fb = v.tables[0].blocks.at(0);
  ASSERT_EQ(2u, fb.size());
  // The loop picks the expected value by partner name, so the order in which the two links are
  // reported does not matter.
  for (const auto& b : fb) {
    EXPECT_EQ("DependsOn", v.texts.at(b[0]));
    const std::string partner = v.texts.at(b[1]);
    EXPECT_EQ(partner == "ghost" ? 1u : 0u, b[2]) << partner;
    EXPECT_EQ(0u, b[3]);
  }
  const auto& bb = v.tables[0].blocks.at(1);
  ASSERT_EQ(1u, bb.size());
  EXPECT_EQ("a", v.texts.at(bb[0][1]));
  EXPECT_EQ(1u, bb[0][3]) << "a backward row carries its direction";

  {
    QueryTable q({0x1011}, {0x3061, 0x3070});
    q.table->addRow();
    q.table->setData(0x1011, nullptr, a->getId().getHandle());
    fwd->queryRelationshipPartners(q.table, 0);
    v = q.read();
  }
  const auto& pb = v.tables[0].blocks.at(0);
  ASSERT_EQ(2u, pb.size());
  // The partner query reports a state per partner: 2 for the missing ghost, 1 for s, which exists.
  for (const auto& b : pb) EXPECT_EQ(v.texts.at(b[0]) == "ghost" ? 2u : 1u, b[1]);

  // The variable is set on the partner, not on a: queryConditions must follow each link and read
  // the value there.
  s->setVar("cond", 4, nullptr);
  {
    QueryTable q({0x1011}, {0x3061, 0x3030, 0x3050});
    q.table->addRow();
    q.table->setData(0x1011, nullptr, a->getId().getHandle());
    fwd->queryConditions(q.table, h("cond"));
    v = q.read();
  }
  const auto& cb = v.tables[0].blocks.at(0);
  ASSERT_EQ(2u, cb.size());
  for (const auto& b : cb) {
    // A broken link has no partner to ask, so its row carries the broken flag 1 and the value 0,
    // while s gives flag 0 and the value 4.
    if (v.texts.at(b[0]) == "ghost") {
      EXPECT_EQ(1u, b[1]);
      EXPECT_EQ(0u, b[2]);
    } else {
      EXPECT_EQ(0u, b[1]);
      EXPECT_EQ(4u, b[2]);
    }
  }
}

TEST_F(RelationshipTest, PartnerIterationSkipsBrokenLinksAndStopsOnZero) {
  EvRes* a = ev("a");
  EvRes* b = ev("b");
  EvRes* c = ev("c");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("b"), b));
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("c"), c));
  ASSERT_EQ(1, a->addRelationship("DependsOn", str("ghost").getHandle(), nullptr));
  QelRelationship* rel = a->locateRelationship(R::FORWARD, "DependsOn");
  std::vector<std::string> seen;
  // A walk takes a context that pairs the callback with a user pointer. It returns 1 when it ran
  // to the end and 0 when a callback stopped it. Of the three links the broken one is left out, so
  // two entries are seen.
  R::PartnerContext all{[](const char* r, const char* p, void* d) {
                          static_cast<std::vector<std::string>*>(d)->push_back(std::string(r) + ":" + p);
                          return 1;
                        },
                        &seen};
  EXPECT_EQ(1, rel->forEachRelationshipPartner(&all));
  ASSERT_EQ(2u, seen.size());
  for (const auto& x : seen) EXPECT_TRUE(x == "DependsOn:b" || x == "DependsOn:c") << x;
  int calls = 0;
  R::PartnerContext2 first{[](const char*, QelResource* p, void* d) {
                             ++*static_cast<int*>(d);
                             // Returning 0 at the first real partner must end the walk. Two links
                             // are intact, so a walk that ignored the result would make two calls
                             // instead of one.
                             return p != nullptr ? 0 : 1;
                           },
                           &calls};
  EXPECT_EQ(0, rel->forEachRelationshipPartner2(&first));
  EXPECT_EQ(1, calls);
  // Both at once: every intact link, with the name and the partner.
  seen.clear();
  R::PartnerContext3 both{[](const char* r, const char* p, QelResource* q, void* d) {
                            static_cast<std::vector<std::string>*>(d)->push_back(
                                std::string(r) + ":" + p + "=" +
                                (q != nullptr ? static_cast<const char*>(q->getId().getText()) : "-"));
                            return 1;
                          },
                          &seen};
  EXPECT_EQ(1, rel->forEachRelationshipPartner3(&both));
  ASSERT_EQ(2u, seen.size());
  for (const auto& x : seen) EXPECT_TRUE(x == "DependsOn:b=b" || x == "DependsOn:c=c") << x;
}

// Links added and removed out of key order: the first link, the lookups and
// the partner walks follow the key order at every size, one link included.
TEST_F(RelationshipTest, FirstLinkAndWalksFollowTheKeyOrderAsLinksComeAndGo) {
  EvRes* a = ev("a");
  EvRes* p1 = ev("p1");
  EvRes* p2 = ev("p2");
  EvRes* p3 = ev("p3");  // names interned in this order: the key order
  auto partners = [&](QelRelationship* rel) {
    std::vector<QelResource*> seen;
    R::PartnerContext2 all{[](const char*, QelResource* p, void* d) {
                             static_cast<std::vector<QelResource*>*>(d)->push_back(p);
                             return 1;
                           },
                           &seen};
    EXPECT_EQ(1, rel->forEachRelationshipPartner2(&all));
    return seen;
  };
  // The partner with the highest key is added first, so insertion order and key order differ and a
  // set that merely appended would fail the checks below.
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("p3"), p3));
  QelRelationship* rel = a->locateRelationship(R::FORWARD, "DependsOn");
  EXPECT_EQ(link(a, R::FORWARD, "DependsOn", "p3"), rel->locateFirstLink());
  EXPECT_EQ(nullptr, rel->locateLink(h("p1")));
  // A null handle is an allowed key for a lookup and simply finds nothing.
  EXPECT_EQ(nullptr, rel->locateLink(nullptr));
  EXPECT_EQ(std::vector<QelResource*>{p3}, partners(rel));
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("p1"), p1));
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("p2"), p2));
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("p1"), p1)) << "an existing link is kept";
  // Four adds leave three links, because the second add of p1 met an existing key.
  EXPECT_EQ(3u, rel->getNumberOfLinks());
  EXPECT_EQ(p1, rel->locateFirstLink()->getLinkedResource());
  EXPECT_EQ(p1, rel->getFirstPartner());
  EXPECT_EQ((std::vector<QelResource*>{p1, p2, p3}), partners(rel));
  for (EvRes* p : {p1, p2, p3}) EXPECT_EQ(p, rel->locateLink(p->getId().getHandle())->getLinkedResource());

  // Removes the link at the front, so the first link must move on to p2; the next deletion takes
  // the last one and leaves a single link.
  deleteLink(link(a, R::FORWARD, "DependsOn", "p1"));
  EXPECT_EQ(p2, rel->locateFirstLink()->getLinkedResource());
  EXPECT_EQ((std::vector<QelResource*>{p2, p3}), partners(rel));
  deleteLink(link(a, R::FORWARD, "DependsOn", "p3"));
  ASSERT_EQ(1u, rel->getNumberOfLinks());
  EXPECT_EQ(p2, rel->locateFirstLink()->getLinkedResource());
  EXPECT_EQ(nullptr, rel->locateLink(h("p3")));
  EXPECT_EQ(std::vector<QelResource*>{p2}, partners(rel));
  // A single broken link is passed over by the walks and still found.
  delete p2;
  ASSERT_EQ(1u, rel->getNumberOfLinks());
  EXPECT_TRUE(rel->locateFirstLink()->isBroken());
  EXPECT_NE(nullptr, rel->locateLink(h("p2")));
  EXPECT_TRUE(partners(rel).empty());
  std::vector<std::string> names;
  R::PartnerContext byName{[](const char*, const char* p, void* d) {
                             static_cast<std::vector<std::string>*>(d)->push_back(p);
                             return 1;
                           },
                           &names};
  EXPECT_EQ(1, rel->forEachRelationshipPartner(&byName));
  EXPECT_TRUE(names.empty());
}

// A lone link needs no set; the set made with the second one keeps serving
// when links go and come again, and a lookup's place is where the new link
// goes in either state.
TEST_F(RelationshipTest, ALoneLinkBecomesASetWithTheSecondAndTheSetStays) {
  EvRes* a = ev("a");
  EvRes* p1 = ev("p1");
  EvRes* p2 = ev("p2");
  EvRes* p3 = ev("p3");
  auto order = [](QelRelationship* rel) {
    std::ostringstream os;
    rel->dumpLinks(os);
    return os.str();
  };
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("p2"), p2));
  QelRelationship* rel = a->locateRelationship(R::FORWARD, "DependsOn");
  // rel dangles after this deletion, which is why it is fetched again once the next link has been
  // added.
  deleteLink(link(a, R::FORWARD, "DependsOn", "p2"));
  EXPECT_EQ(nullptr, a->locateRelationship(R::FORWARD, "DependsOn")) << "the lone link took its relationship";

  ASSERT_EQ(1, a->addRelationship("DependsOn", h("p2"), p2));
  rel = a->locateRelationship(R::FORWARD, "DependsOn");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("p3"), p3));
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("p1"), p1));
  EXPECT_EQ(":3 < p1,p2,p3 >", order(rel));
  // The lowest and the highest key go, leaving the middle one, so the two adds further down must
  // insert once before and once after the remaining link.
  deleteLink(link(a, R::FORWARD, "DependsOn", "p1"));
  deleteLink(link(a, R::FORWARD, "DependsOn", "p3"));
  EXPECT_EQ(":1 < p2 >", order(rel));
  EXPECT_EQ(p2, rel->locateFirstLink()->getLinkedResource());
  // One link left in the set: a lookup of another partner leaves no cursor.
  R::LinkPlace place;
  // The place filled by the failed lookup is not used by the adds that follow; what counts is that
  // the lookup finds nothing and leaves the relationship fit for further inserts.
  EXPECT_EQ(nullptr, rel->locateLink(h("p1"), place));
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("p1"), p1));
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("p3"), p3));
  EXPECT_EQ(":3 < p1,p2,p3 >", order(rel));
  EXPECT_EQ(p1, rel->getFirstPartner());
  for (EvRes* p : {p1, p2, p3}) EXPECT_EQ(p, rel->locateLink(p->getId().getHandle())->getLinkedResource());
  // The twins on the partners' side hold one link each.
  for (EvRes* p : {p1, p2, p3}) EXPECT_EQ(":1 < a >", order(p->locateRelationship(R::BACKWARD, "DependsOn")));
  // The order of deletion is neither ascending nor descending by key. The third deletion removes
  // the last link, so rel must not be used after this loop.
  for (const char* p : {"p3", "p1", "p2"}) deleteLink(link(a, R::FORWARD, "DependsOn", p));
  EXPECT_EQ(nullptr, a->locateRelationship(R::FORWARD, "DependsOn"));
  EXPECT_EQ(nullptr, p1->locateRelationship(R::BACKWARD, "DependsOn"));
}

TEST(RelationshipPersistence, ForwardLinksComeBackLinkedOrWaiting) {
  using QelPersistent::Storage;
  registerStores();
  // The slot for forward links is registered next to the common stores, and before either Storage
  // is built.
  Storage::registerStore(QelPersistent::SLOT_RELATIONSHIP_FORWARD_LINK, &QelPersistentStore<R::ForwardLink>::create);
  Storage::MemoryImage image;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    {
      Res::Factory factory(QelStructure::current);
      QelConfigFor<QelPart::Structure>::Owner owner;
      owner.prepareConfigUpdate("src", QelConfig::PartialUpdate);
      Res* a = new Res(owner.getUpdateConfigSource());
      QelStructure::current->addResource(a, "a");
      Res* s = new Res(owner.getUpdateConfigSource());
      QelStructure::current->addResource(s, "s");
      ASSERT_EQ(1, a->addRelationship("DependsOn", QelStructure::current->locateHandle("s"), s));
      QelImmStr ghost("ghost", QelStructure::current);
      // "DependsOn/sub" is a relationship id of its own, so after the restore "DependsOn" must
      // hold exactly one link and the waiting one must turn up separately.
      ASSERT_EQ(1, a->addRelationship("DependsOn/sub", ghost.getHandle(), nullptr));
      // The order matters for this round trip: the update is completed, then the stores are
      // brought up to date, and the image is recorded last. The image is declared outside the
      // block so that it outlives the first storage.
      owner.completeConfigUpdate();
      storage.updateStores();
      storage.recordImage(image);
    }
    QelStructure::destroyInstance();
  }
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    Res::Factory factory(QelStructure::current);
    QelConfigFor<QelPart::Structure>::Owner owner;
    // The image is loaded into a new storage and a new structure, then restored while a factory
    // and an owner are in place. The resources are looked up by name afterwards, since the earlier
    // pointers belong to the destroyed structure.
    ASSERT_TRUE(storage.loadImage(image));
    storage.restore();
    QelResource* a = QelStructure::current->locateResource("a");
    QelResource* s = QelStructure::current->locateResource("s");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, s);
    QelRelationship* rel = a->locateRelationship(R::FORWARD, "DependsOn");
    ASSERT_NE(nullptr, rel);
    ASSERT_EQ(1u, rel->getNumberOfLinks());
    R::Link* f = rel->locateFirstLink();
    EXPECT_EQ(s, f->getLinkedResource());
    ASSERT_NE(nullptr, s->locateRelationship(R::BACKWARD, "DependsOn"));
    // The backward side must lead to the very link found on a, which shows that the restored twins
    // were joined again and not merely created.
    EXPECT_EQ(f, s->locateRelationship(R::BACKWARD, "DependsOn")->locateFirstLink()->getInverse());
    EXPECT_NE(nullptr, static_cast<R::ForwardLink*>(f)->getConfigSource());
    QelRelationship* sub = a->locateRelationship(R::FORWARD, "DependsOn/sub");
    ASSERT_NE(nullptr, sub);
    EXPECT_EQ(1, sub->locateFirstLink()->isBroken());
    // The wait must have been registered anew, as this registry belongs to the second structure.
    // The name handle is therefore also taken from the current structure.
    EXPECT_NE(nullptr, QelStructure::current->getBrokenResourceDependencies().locate(
                           QelStructure::current->locateHandle("ghost")));
  }
  QelStructure::destroyInstance();
}

}  // namespace
