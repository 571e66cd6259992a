/*
 * Checks relationships between resources: adding, removing, walking, querying and dumping them,
 * and releasing those the binder made. addRelationship files a forward relationship with the owner
 * and a backward one with the partner, so tests look at both sides after a change. A slash in a
 * name makes levels, and a name can be a relationship, a directory, or both. The unbind tests
 * create links while the binder's source is the update source, because that source is how
 * unbindRels tells its links from configured ones.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "relationship/QelRelationship.h"
#include "resource/QelResource.h"
#include "support/model_env.h"
#include "support/query_table.h"

namespace {

using namespace modeltest;
typedef QelRelationship R;

class ResourceRelationshipTest : public ModelTest {};

TEST_F(ResourceRelationshipTest, RemovalTakesTheLinkToOnePartnerAndWithTheSubTreeItsSubRelationships) {
  Res* a = make("a");
  Res* s = make("s");
  Res* t = make("t");
  // Links a to s on three levels, while t is linked on the top one alone. That leaves a partner on
  // IsScheduling when s is taken off it.
  for (const char* rel : {"IsScheduling", "IsScheduling/Disabled", "IsScheduling/Disabled/x"})
    ASSERT_EQ(1, a->addRelationship(rel, h("s"), s)) << rel;
  ASSERT_EQ(1, a->addRelationship("IsScheduling", h("t"), t));
  EXPECT_EQ(1, a->hasRelationship(R::FORWARD, h("IsScheduling/Disabled")));
  EXPECT_EQ(1, s->hasRelationship(R::BACKWARD, h("IsScheduling")));
  EXPECT_EQ(1, a->hasRelationshipTo(R::FORWARD, h("IsScheduling"), h("t")));
  EXPECT_EQ(0, a->hasRelationshipTo(R::FORWARD, h("IsScheduling/Disabled"), h("t")));

  EXPECT_EQ(0, a->removeRelationship("NeverInterned", h("s"), 1)) << "a name the dictionary lacks";
  EXPECT_EQ(0, a->removeRelationship("IsScheduling", h("a"), 1)) << "no link to that partner";
  // Without the sub-tree only the relationship itself loses its link.
  EXPECT_EQ(1, a->removeRelationship("IsScheduling/Disabled", h("s"), 0));
  // Losing its last link deletes the relationship object. locateRelationship wants the object
  // itself, whereas hasRelationship below also answers for a name that is just a directory.
  EXPECT_EQ(nullptr, a->locateRelationship(R::FORWARD, "IsScheduling/Disabled"));
  EXPECT_NE(nullptr, a->locateRelationship(R::FORWARD, "IsScheduling/Disabled/x"));
  EXPECT_EQ(1, a->hasRelationship(R::FORWARD, h("IsScheduling/Disabled"))) << "still a directory";

  // The walk down has to pass Disabled, which holds no relationship of its own by now, to reach x
  // beneath it.
  EXPECT_EQ(1, a->removeRelationship("IsScheduling", h("s"), 1));
  EXPECT_EQ(nullptr, a->locateRelationship(R::FORWARD, "IsScheduling/Disabled/x"));
  QelRelationship* rel = a->locateRelationship(R::FORWARD, "IsScheduling");
  ASSERT_NE(nullptr, rel);
  EXPECT_EQ(1u, rel->getNumberOfLinks());
  EXPECT_EQ(0, a->hasRelationshipTo(R::FORWARD, h("IsScheduling"), h("s")));
  EXPECT_EQ(0, s->hasRelationship(R::BACKWARD, h("IsScheduling")));
  EXPECT_EQ(0u, s->iv_hnsRelationships[R::BACKWARD].getNumberOfObjects());
}

// An empty id names no place in the name space: no relationship is made,
// so none can outlive its owner unfiled.
TEST_F(ResourceRelationshipTest, AnEmptyRelationshipIdMakesNoRelationship) {
  Res* a = make("a");
  Res* s = make("s");
  // Both name spaces are counted after the refusal, as a half-made relationship could be left on
  // either side.
  EXPECT_EQ(0, a->addRelationship("", h("s"), s));
  EXPECT_EQ(0u, a->iv_hnsRelationships[R::FORWARD].getNumberOfObjects());
  EXPECT_EQ(0u, s->iv_hnsRelationships[R::BACKWARD].getNumberOfObjects());
  EXPECT_EQ(1, a->addRelationship("RunsOn", h("s"), s)) << "the resource takes others";
}

TEST_F(ResourceRelationshipTest, PartnerIterationWalksEveryLevelAndStopsOnZero) {
  Res* a = make("a");
  Res* s = make("s");
  Res* t = make("t");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("s"), s));
  ASSERT_EQ(1, a->addRelationship("DependsOn/Weak", h("t"), t));
  // A null resource makes a broken link that waits for the name ghost. The walks leave it out, so
  // two entries are expected, not three.
  ASSERT_EQ(1, a->addRelationship("DependsOn/Weak", str("ghost").getHandle(), nullptr));
  std::vector<std::string> seen;
  // A nonzero answer asks for the next link. The lambda captures nothing and gets its list through
  // d.
  auto record = [](const char* rel, const char* partner, void* d) {
    static_cast<std::vector<std::string>*>(d)->push_back(std::string(rel) + ">" + partner);
    return 1;
  };
  EXPECT_EQ(1, a->forEachRelationshipPartner(R::FORWARD, record, &seen));
  EXPECT_EQ((std::vector<std::string>{"DependsOn>s", "DependsOn/Weak>t"}), seen);
  seen.clear();
  EXPECT_EQ(1, t->forEachRelationshipPartner(R::BACKWARD, record, &seen));
  EXPECT_EQ((std::vector<std::string>{"DependsOn/Weak>a"}), seen);
  int calls = 0;
  EXPECT_EQ(0, a->forEachRelationshipPartner2(
                   R::FORWARD,
                   [](const char*, QelResource*, void* d) {
                     ++*static_cast<int*>(d);
                     return 0;
                   },
                   &calls));
  // Two links could be visited, but the first answer was 0: the walk ends there and returns 0.
  EXPECT_EQ(1, calls);
  // Both at once: the links of the name walk, each with its partner; the
  // broken one is left out here too.
  auto both = [](const char* rel, const char* partner, QelResource* p, void* d) {
    auto* out = static_cast<std::vector<std::string>*>(d);
    out->push_back(std::string(rel) + ">" + partner + "=" +
                   (p != nullptr ? static_cast<const char*>(p->getId().getText()) : "-"));
    // Asks for more until two entries are recorded, so a walk with one link returns 1 and one with
    // two returns 0.
    return out->size() < 2 ? 1 : 0;
  };
  seen.clear();
  EXPECT_EQ(1, t->forEachRelationshipPartner3(R::BACKWARD, both, &seen));
  EXPECT_EQ((std::vector<std::string>{"DependsOn/Weak>a=a"}), seen);
  seen.clear();
  EXPECT_EQ(0, a->forEachRelationshipPartner3(R::FORWARD, both, &seen)) << "the second answer stops the walk";
  EXPECT_EQ((std::vector<std::string>{"DependsOn>s=s", "DependsOn/Weak>t=t"}), seen);
  // A filter keeps the walk out of the relationships it does not take.
  seen.clear();
  auto weakOnly = [](const char* rel, void*) { return std::string(rel) == "DependsOn/Weak"; };
  // Refusing DependsOn keeps its own links out without closing the level below. One entry is
  // recorded, the answer to it is 1, and the walk runs to its end.
  EXPECT_EQ(1, a->forEachRelationshipPartner3(R::FORWARD, both, &seen, weakOnly));
  EXPECT_EQ((std::vector<std::string>{"DependsOn/Weak>t=t"}), seen);
}

TEST_F(ResourceRelationshipTest, QueriesGiveARowPerResourceAndPerRelationshipAsked) {
  Res* a = make("a");
  Res* s = make("s");
  Res* lone = make("lone");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("s"), s));
  ASSERT_EQ(1, a->addRelationship("DependsOn/Weak", str("ghost").getHandle(), nullptr));
  ASSERT_EQ(1, s->addRelationship("RunsOn", h("a"), a));
  outmsg_test::ReadVector v;
  {
    // The first list names the row's columns, the second those of its blocks, and results are
    // indexed by position: blocks[1][2] below is column 0x3030 of the second block, 1 for the
    // relationship to ghost.
    QueryTable q({0x1011}, {0x3011, 0x3061, 0x3030, 0x3020});
    lone->queryRelationships(q.table);
    a->queryRelationships(q.table);
    v = q.read();
  }
  ASSERT_EQ(1u, v.tables[0].rows.size()) << "a resource without relationships writes nothing";
  EXPECT_EQ("a", v.texts.at(v.tables[0].rows[0][0]));
  const auto& blocks = v.tables[0].blocks.at(0);
  ASSERT_EQ(3u, blocks.size());
  // Forward relationships first (objects before sub-directories), then the
  // backward one.
  EXPECT_EQ("DependsOn", v.texts.at(blocks[0][0]));
  EXPECT_EQ("s", v.texts.at(blocks[0][1]));
  EXPECT_EQ("DependsOn/Weak", v.texts.at(blocks[1][0]));
  EXPECT_EQ(1u, blocks[1][2]);
  EXPECT_EQ("RunsOn", v.texts.at(blocks[2][0]));
  EXPECT_EQ(1u, blocks[2][3]);

  {
    QueryTable q({0x1011, 0x3020, 0x3011}, {0x3061, 0x3070});
    // The last argument 1 also takes in sub-directories, giving rows for DependsOn and
    // DependsOn/Weak. The two queries with 0 give one row apiece, and the name that does not exist
    // still gets its row, without blocks.
    a->queryRelationshipPartners(q.table, R::FORWARD, "DependsOn", 1);
    a->queryRelationshipPartners(q.table, R::FORWARD, "Missing", 0);
    s->queryRelationshipPartners(q.table, R::BACKWARD, "DependsOn", 0);
    v = q.read();
  }
  // Assigning v replaced the tables blocks referred to, so the checks go on through rows and b.
  const auto& rows = v.tables[0].rows;
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ("DependsOn", v.texts.at(rows[0][2]));
  EXPECT_EQ("DependsOn/Weak", v.texts.at(rows[1][2]));
  EXPECT_EQ("Missing", v.texts.at(rows[2][2]));
  EXPECT_EQ(0u, rows[2][1]);
  EXPECT_EQ("s", v.texts.at(rows[3][0]));
  EXPECT_EQ(1u, rows[3][1]);
  const auto& b = v.tables[0].blocks;
  ASSERT_EQ(1u, b.at(0).size());
  EXPECT_EQ(1u, b.at(0)[0][1]);
  ASSERT_EQ(1u, b.at(1).size());
  EXPECT_EQ("ghost", v.texts.at(b.at(1)[0][0]));
  EXPECT_EQ(2u, b.at(1)[0][1]);
  EXPECT_TRUE(b.at(2).empty());
  ASSERT_EQ(1u, b.at(3).size());
  EXPECT_EQ("a", v.texts.at(b.at(3)[0][0]));
}

TEST_F(ResourceRelationshipTest, TheDumpFramesBothNameSpaces) {
  Res* a = make("a");
  Res* s = make("s");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("s"), s));
  std::ostringstream os;
  a->dumpRelationships(os);
  const std::string d = os.str();
  size_t f = d.find("\na FORWARD RELS: \n");
  size_t fe = d.find("\nEND a FORWARD RELS\n");
  size_t b = d.find("\na BACKWARD RELS: \n");
  size_t be = d.find("\nEND a BACKWARD RELS\n");
  // npos is the largest size_t, so a missing fe or b fails one of the comparisons below. A missing
  // be would pass them, and a missing f would make substr throw, hence these two assertions.
  ASSERT_NE(std::string::npos, f) << d;
  ASSERT_NE(std::string::npos, be) << d;
  EXPECT_LT(f, fe);
  EXPECT_LT(fe, b);
  EXPECT_LT(b, be);
  // Searches between the forward frame lines alone, so the link cannot be found in the backward
  // part by mistake.
  EXPECT_NE(std::string::npos, d.substr(f, fe - f).find(":1 < s >")) << d;
}

// The binder's relationships: made while the current-binder source is the
// update source, released by unbindRels.
class UnbindTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    structure().setupInternalConfigSources();
    binder = QelStructure::currentBinderRelsSource();
    ASSERT_NE(nullptr, binder);
    ASSERT_NE(nullptr, QelStructure::unboundBinderRelsSource());
  }
  // A relationship the binder decided.
  void bind(QelResource* from, const char* rel, QelResource* to) {
    // The old source is put back afterwards, so that relationships a test adds directly count as
    // configured ones.
    QelConfig::Source* pOld = owner->setUpdateConfigSource(binder);
    ASSERT_EQ(1, from->addRelationship(rel, to->getId().getHandle(), to)) << rel;
    owner->setUpdateConfigSource(pOld);
  }
  // A limit of 0 stands for no limit; unbinding then leaves the count as it is.
  static void usage(QelResource* r, int32_t limit, int32_t count) {
    r->setVarInt("usage/limit", limit);
    r->setVarInt("usage/count", count);
  }
  QelConfig::Source* binder = nullptr;
};

// Reads, when told of a change, whether events were off and the automation
// agent out of reach.
class StateWatcher : public Watcher {
 public:
  using Watcher::Watcher;
  // One change seen with events on or the agent set turns fQuiet false for good. It starts out
  // true, so a test has to check as well that a notice arrived.
  void variableChanged(QelVariable::ChangeDescriptor* d) override {
    Watcher::variableChanged(d);
    fQuiet = fQuiet && QelStructure::current->relationshipEventsSuppressed() && g_pVorlaAgent == nullptr;
  }
  bool fQuiet = true;
};

// A stand-in for the events proxy: unbinding only saves and puts back the
// pointer, never follows it.
QelAgentProxy* markerProxy() {
  // Static storage gives the same non-null address on each call, and the strict alignment makes
  // the cast to a pointer type valid.
  alignas(std::max_align_t) static unsigned char marker[16];
  return reinterpret_cast<QelAgentProxy*>(marker);
}

TEST_F(UnbindTest, ReleasesTheBinderLinksOfBothSidesAndCountsOneUseLessOnLimitedPartners) {
  Res* a = make("a");
  Res* node = make("node");      // limited, in use twice
  Res* free_ = make("free");     // no limit: its count stays
  Res* spent = make("spent");    // limited, count already at none
  Res* x = make("x");
  Res* s = make("s");
  usage(node, 4, 2);
  usage(free_, 0, 3);
  usage(spent, 1, 0);
  bind(a, "DependsOn/Chosen", node);
  bind(a, "StartsAfter", free_);
  bind(a, "StartsAfter", spent);
  bind(x, "StopsAfter", a);          // ends here: a's backward side
  bind(a, "ForceDown", a);           // to itself: met from both sides
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("s"), s));  // configured: stays
  ASSERT_EQ(1, node->addRelationship("RunsOn", h("x"), x));  // elsewhere: stays
  // a is the partner of two binder links, from x and from itself, so 3 drops to 1. Handling its
  // own link once per side would take one use too many.
  usage(a, 5, 3);
  StateWatcher watcher(node, "usage/count");
  QelAgentProxy* const proxy = markerProxy();
  g_pVorlaAgent = proxy;

  a->unbindRels();

  EXPECT_EQ(proxy, g_pVorlaAgent);
  // Taken out at once, since code that runs later could follow the marker, which is no real proxy.
  g_pVorlaAgent = nullptr;
  EXPECT_FALSE(structure().relationshipEventsSuppressed());
  ASSERT_EQ(1u, watcher.notices.size());
  EXPECT_TRUE(watcher.fQuiet);
  EXPECT_EQ(1u, num(node, "usage/count"));
  EXPECT_EQ(3u, num(free_, "usage/count"));
  EXPECT_EQ(0u, num(spent, "usage/count")) << "never below none";
  EXPECT_EQ(1u, num(a, "usage/count")) << "x's link and its link to itself, each once";
  for (const char* rel : {"DependsOn/Chosen", "StartsAfter", "ForceDown"})
    EXPECT_EQ(nullptr, a->locateRelationship(R::FORWARD, rel)) << rel;
  EXPECT_EQ(nullptr, x->locateRelationship(R::FORWARD, "StopsAfter"));
  EXPECT_EQ(nullptr, a->locateRelationship(R::BACKWARD, "StopsAfter"));
  EXPECT_EQ(nullptr, node->locateRelationship(R::BACKWARD, "DependsOn/Chosen"));
  EXPECT_EQ(1, a->hasRelationshipTo(R::FORWARD, h("DependsOn"), h("s")));
  EXPECT_EQ(1, node->hasRelationshipTo(R::FORWARD, h("RunsOn"), h("x")));
  // Neither source keeps objects: the links are deleted, not just moved from one source to the
  // other.
  EXPECT_TRUE(binder->currentObjects().isEmpty());
  EXPECT_TRUE(QelStructure::unboundBinderRelsSource()->currentObjects().isEmpty());
}

TEST_F(UnbindTest, WithoutBinderLinksNothingChangesButTheStateComesBack) {
  Res* a = make("a");
  Res* s = make("s");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("s"), s));
  usage(s, 1, 1);
  QelAgentProxy* const proxy = markerProxy();
  g_pVorlaAgent = proxy;
  // Switched on beforehand to show that unbinding ends with the suppression off, whatever the
  // state was.
  structure().suppressRelationshipEvents();
  a->unbindRels();
  EXPECT_EQ(proxy, g_pVorlaAgent);
  g_pVorlaAgent = nullptr;
  EXPECT_FALSE(structure().relationshipEventsSuppressed()) << "cleared, not put back";
  EXPECT_EQ(1, a->hasRelationshipTo(R::FORWARD, h("DependsOn"), h("s")));
  EXPECT_EQ(1u, num(s, "usage/count"));
}

// A resource that goes releases its binder links, so the partner's forward
// link is deleted, not left waiting for the name; a configured one waits.
TEST_F(UnbindTest, DestructionReleasesTheBinderLinksEndingThere) {
  Res* a = make("a");
  Res* x = make("x");
  Res* y = make("y");
  bind(x, "StopsAfter", a);
  // Same name and partner as the binder's link; the source is what differs, and it decides which
  // link survives a.
  ASSERT_EQ(1, y->addRelationship("StopsAfter", h("a"), a));
  usage(a, 1, 1);
  factory->deleteConfigObject(a);
  EXPECT_EQ(nullptr, x->locateRelationship(R::FORWARD, "StopsAfter"));
  QelRelationship* rel = y->locateRelationship(R::FORWARD, "StopsAfter");
  ASSERT_NE(nullptr, rel);
  EXPECT_EQ(1, rel->locateFirstLink()->isBroken());
  EXPECT_TRUE(binder->currentObjects().isEmpty());
}

// Sources the owner deleted are never reached; without them nothing is
// released.
TEST_F(UnbindTest, SourcesGoneWithTheirOwnerAreNotReached) {
  Res* a = make("a");
  Res* n = make("n");
  bind(a, "DependsOn/Chosen", n);
  QelConfig::Source* unbound = QelStructure::unboundBinderRelsSource();
  // Deleting the source also clears the global pointer to it, so the accessor returns null instead
  // of a stale address.
  unbound->getConfigSourceFactory()->deleteConfigSource(unbound);
  EXPECT_EQ(nullptr, QelStructure::unboundBinderRelsSource());
  EXPECT_EQ(nullptr, gv_pCfgSourceForUnboundDynamicBinderRels);
  a->unbindRels();
  EXPECT_EQ(1, a->hasRelationshipTo(R::FORWARD, h("DependsOn/Chosen"), h("n")));
  // Makes the missing source again. The link still belongs to the binder's source, so the second
  // call finds and releases it.
  structure().setupInternalConfigSources();
  a->unbindRels();
  EXPECT_EQ(0, a->hasRelationshipTo(R::FORWARD, h("DependsOn/Chosen"), h("n")));
}

}  // namespace
