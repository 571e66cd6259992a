/*
 * Exercises the rules that carry a winning vote from one resource to related ones: a rule maps a
 * request id and source order id, along one relationship and direction, to a target order id. The
 * fixture tests create rules and relationships, place requests, drain the vote queue where needed
 * and read the usage counts of the votes cast on the partners. The persistence tests save a model
 * into a memory image, restore it into a new structure and compare text dumps of the rules.
 * Everything works on the one current structure, so a model must be gone before the next is
 * created.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "agent/QelAgent.h"
#include "persistent/QelPersistentStorage.h"
#include "relationship/QelRelationship.h"
#include "support/model_env.h"
#include "support/query_table.h"

namespace {

using namespace modeltest;
typedef QelAgent::Request Request;
typedef QelAgent::Request::Vote Vote;
typedef QelAgent::Request::Propagation Propagation;
typedef QelAgent::Request::Propagation::Descriptor Rule;
typedef QelRelationship R;

class PropagationTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    Request::resetGIds();
    request = str("desiredStatus");
    dependsOn = str("DependsOn");
  }
  // The member strings are emptied before the base tears down. Left alone, they would be released
  // only when the fixture object is destroyed, which gtest does after TearDown.
  void TearDown() override {
    request = QelImmStr();
    dependsOn = QelImmStr();
    ModelTest::TearDown();
  }
  // Requests of the same id can stand side by side on one resource when src differs, as the tests
  // do with "op", "other" and "lock".
  QelResource::Request* place(QelResource* r, const char* id, uint32_t order, uint32_t mods = 0,
                              const char* src = "op") {
    QelResource::Request* q = r->createRequest(id, src, order, 10, mods);
    EXPECT_TRUE(r->addRequest(q));
    return q;
  }
  // Drains the vote queue; propagation must settle within a few drains.
  static void evaluate() {
    // One drain can cast votes on further resources, which then need evaluating themselves, hence
    // the loop. The limit of 8 turns rules that keep feeding each other into a failed expectation
    // instead of an endless test.
    for (int i = 0; i < 8 && structure().areVotesPending(); ++i) structure().evaluateVotes();
    EXPECT_FALSE(structure().areVotesPending()) << "the vote queue settled";
  }
  // Calling this again with the same source order, relationship, direction and flag changes the
  // target of the existing rule.
  Rule* rule(uint32_t uSourceOrder, const char* szRel, int nDir, int fSubRels, uint32_t uTarget) {
    QelImmStr rel = str(szRel);
    return structure().createPropagation(request.getHandle(), uSourceOrder, rel.getHandle(), nDir, fSubRels, uTarget);
  }
  // The usage of the request's vote of the order word on the resource; 0
  // when it is not cast there.
  static uint32_t usage(QelResource::Request* q, uint32_t uWord, QelResource* r) {
    // Both a request that has no vote of this order word and a vote not cast on r end up as 0, so
    // a test that must tell them apart checks getExistingVote itself.
    Vote* v = q->getExistingVote(uWord);
    Vote::UsageDescriptor* u = v != nullptr ? v->getUsageDescriptor(r) : nullptr;
    return u != nullptr ? u->getUsage() : 0;
  }
  QelImmStr request, dependsOn;
};

// The path is a to b to c by "DependsOn" and c to d by "Other". The vote starts as order 8 on a,
// arrives as 5 on b and as 5 again on c, and stops there.
TEST_F(PropagationTest, AWinningVoteTravelsAlongAChainByTheRulesOfItsRequestIdAndOrderId) {
  Res* a = make("a");
  Res* b = make("b");
  Res* c = make("c");
  Res* d = make("d");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("b"), b));
  ASSERT_EQ(1, b->addRelationship("DependsOn", h("c"), c));
  ASSERT_EQ(1, c->addRelationship("Other", h("d"), d));
  // Order 8 goes on as order 5, and order 5 goes on as order 5.
  ASSERT_NE(nullptr, rule(8, "DependsOn", R::FORWARD, 0, 5));
  // This second rule is what takes the vote past b: there it has order 5, which the rule for
  // source order 8 does not match.
  ASSERT_NE(nullptr, rule(5, "DependsOn", R::FORWARD, 0, 5));
  // Propagations are counted by request id and source order id, here desiredStatus with 8 and with
  // 5.
  EXPECT_EQ(2u, structure().getNumOfPropagations());

  // Only q matches a rule in both parts. The next request has the right id but order 9, the one
  // after it order 8 but another id.
  QelResource::Request* q = place(a, "desiredStatus", 8);
  QelResource::Request* noRuleOrder = place(a, "desiredStatus", 9, 0, "other");
  QelResource::Request* noRuleId = place(a, "startable", 8);
  evaluate();
  ASSERT_TRUE(q->getExistingVote(8)->isWinningOn(a));
  EXPECT_EQ(1u, usage(q, 5, b));
  EXPECT_TRUE(q->getExistingVote(5)->isWinningOn(b));
  EXPECT_EQ(1u, usage(q, 5, c)) << "propagated on by b's rules";
  EXPECT_EQ(0u, usage(q, 5, d)) << "no rule for that relationship";
  EXPECT_EQ(0u, usage(q, 5, a)) << "forward only";
  EXPECT_EQ(0u, usage(noRuleOrder, 5, b));
  EXPECT_EQ(nullptr, noRuleOrder->getExistingVote(5));
  EXPECT_EQ(0u, usage(noRuleId, 5, b));

  // Withdrawing the winner withdraws the propagated votes along the chain.
  delete noRuleOrder;
  delete noRuleId;
  // The two other requests are gone by now, so no request placed here remains on a. Losing the
  // winner there must take back the vote on b, and losing that one the vote on c.
  EXPECT_EQ(1, a->removeRequest("desiredStatus", structure().locateOrAddRequestSource("op", 1)));
  evaluate();
  EXPECT_EQ(0u, b->getNumOfVotes());
  EXPECT_EQ(0u, c->getNumOfVotes());
}

TEST_F(PropagationTest, WinningVotesCrossARelationshipWhenItAppearsAndGoBackWhenItGoes) {
  Res* a = make("a");
  Res* b = make("b");
  Res* c = make("c");
  Res* x = make("x");
  // With the sub-relationship flag set, the rule also applies to ids below its own, such as
  // "DependsOn/Weak".
  ASSERT_NE(nullptr, rule(8, "DependsOn", R::FORWARD, 1, 5));  // with the relationships below
  // Backward means against the direction in which the relationship was added: c is hosted by a, so
  // a vote winning on a goes to c.
  ASSERT_NE(nullptr, rule(8, "HostedBy", R::BACKWARD, 0, 3));
  QelResource::Request* q = place(a, "desiredStatus", 8);
  QelResource::Request* lock = place(a, "desiredStatus", 0x10, Request::modLocal, "lock");
  evaluate();
  ASSERT_TRUE(q->getExistingVote(8)->isWinningOn(a));

  // The vote has already won before any relationship exists, and evaluate is not called again in
  // this test. The uses counted below therefore come from adding and removing relationships alone.
  ASSERT_EQ(1, a->addRelationship("DependsOn/Weak", h("b"), b));
  EXPECT_EQ(1u, usage(q, 5, b)) << "an id below the rule's";
  // A shared prefix is not enough; the id has to continue with the separator, as in
  // "DependsOn/Weak".
  ASSERT_EQ(1, a->addRelationship("DependsOnX", h("x"), x));
  EXPECT_EQ(0u, usage(q, 5, x)) << "merely begins with the rule's id";
  // The partner's backward side carries votes winning there back to a.
  ASSERT_EQ(1, c->addRelationship("HostedBy", h("a"), a));
  EXPECT_EQ(1u, usage(q, 3, c));
  EXPECT_EQ(nullptr, lock->getExistingVote(5)) << "a local request is never propagated";

  // A relationship that is there when the vote wins carries it too; the
  // second cast adds a use, and each withdrawal takes one.
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("b"), b));
  // Two relationships now lead from a to b, "DependsOn/Weak" and "DependsOn", and the one rule
  // covers both. The count goes 1, 2 and then, as they are removed, 1 and 0; the vote stays on b
  // until the last of them is gone.
  EXPECT_EQ(2u, usage(q, 5, b));
  EXPECT_EQ(1, a->removeRelationship("DependsOn", h("b"), 0));
  EXPECT_EQ(1u, usage(q, 5, b));
  EXPECT_EQ(1, a->removeRelationship("DependsOn/Weak", h("b"), 0));
  EXPECT_EQ(0u, usage(q, 5, b));
  EXPECT_EQ(1, c->removeRelationship("HostedBy", h("a"), 0));
  EXPECT_EQ(0u, usage(q, 3, c));
}

TEST_F(PropagationTest, ARuleOfAMissingRelationshipPropagatesNothing) {
  Res* a = make("a");
  ASSERT_NE(nullptr, rule(8, "Nowhere", R::FORWARD, 1, 5));
  QelResource::Request* q = place(a, "desiredStatus", 8);
  // The vote on a must still win, which shows that the rule was reached with a proper winner and
  // merely found no partner.
  evaluate();
  EXPECT_TRUE(q->getExistingVote(8)->isWinningOn(a));
  EXPECT_EQ(nullptr, q->getExistingVote(5)) << "no vote made for nothing to cast it on";
}

TEST_F(PropagationTest, TheQueryGivesARowPerPropagationWithABlockPerRule) {
  // Three rules make two propagations: order 8 holds two of them and order 3 one. They are created
  // in an order that differs from the expected output, so the checks below also prove the sorting.
  rule(8, "DependsOn", R::BACKWARD, 1, 5);
  rule(8, "DependsOn", R::FORWARD, 0, 6);
  rule(3, "HostedBy", R::FORWARD, 0, 2);
  outmsg_test::ReadVector v;
  {
    QueryTable q({0x4011, 0x4040}, {0x3011, 0x3020, 0x5010, 0x5020});
    structure().queryRequestPropagationDescriptors(q.table);
    v = q.read();
  }
  const auto& rows = v.tables[0].rows;
  ASSERT_EQ(2u, rows.size());
  // Text cells hold a key into v.texts, while numbers stand in the cell directly.
  EXPECT_EQ("desiredStatus", v.texts.at(rows[0][0]));
  EXPECT_EQ(3u, rows[0][1]) << "source order ids ascending";
  EXPECT_EQ(8u, rows[1][1]);
  // These are the blocks of row 1, source order 8. Their cells are relationship, direction, target
  // order and sub-relationship flag: the forward rule reads DependsOn, 0, 6, 0 and the backward
  // one DependsOn, 1, 5, 1.
  const auto& blocks = v.tables[0].blocks.at(1);
  ASSERT_EQ(2u, blocks.size());
  // Forward before backward; the cells written only when set stay 0.
  EXPECT_EQ("DependsOn", v.texts.at(blocks[0][0]));
  EXPECT_EQ(0u, blocks[0][1]);
  EXPECT_EQ(6u, blocks[0][2]);
  EXPECT_EQ(0u, blocks[0][3]);
  EXPECT_EQ(1u, blocks[1][1]);
  EXPECT_EQ(5u, blocks[1][2]);
  EXPECT_EQ(1u, blocks[1][3]);
}

// Counts the rules its factory deletes.
class CountingFactory : public QelConfig::Object::Factory {
 public:
  // Registers under its own static, so constructing it leaves Rule::cv_pFactory alone until the
  // test swaps the pointer.
  explicit CountingFactory(QelImmStr::Dictionary* pDictionary)
      : QelConfig::Object::Factory("CountingPropagationDescriptor", pDictionary, &cv_pSelf) {}
  void deleteConfigObject(QelConfig::Object* pObject) override {
    ++uDeleted;
    // The cast holds because the test installs this factory for rules only.
    delete static_cast<Rule*>(pObject);
  }
  static inline QelConfig::Object::Factory* cv_pSelf = nullptr;
  uint32_t uDeleted = 0;
};

TEST_F(PropagationTest, RulesAreOnePerKeyAndARuleRemovedByKeyIsDeletedThroughItsFactory) {
  Rule* r1 = rule(8, "DependsOn", R::FORWARD, 0, 5);
  // The target order is not part of the key, so the second call returns r1 with its target changed
  // from 5 to 6. The flag or the direction, in contrast, makes a separate rule, as r2 and r3 show.
  EXPECT_EQ(r1, rule(8, "DependsOn", R::FORWARD, 0, 6)) << "the same key: one rule";
  EXPECT_EQ(6u, r1->getTargetOrderId());
  Rule* r2 = rule(8, "DependsOn", R::FORWARD, 1, 5);
  Rule* r3 = rule(8, "DependsOn", R::BACKWARD, 0, 5);
  EXPECT_NE(r1, r2);
  EXPECT_NE(r1, r3);
  Propagation* p = structure().locatePropagation(request.getHandle(), 8);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(3u, p->getNumOfDescriptors());
  // The id spells out the key, with the suffix present only when sub-relationships are included.
  // The target order does not appear in it.
  IString id;
  r2->getConfigObjectId(id);
  EXPECT_STREQ("DependsOn::FORWARD:WITH-SUBRELS", static_cast<const char*>(id));
  r3->getConfigObjectId(id);
  EXPECT_STREQ("DependsOn::BACKWARD", static_cast<const char*>(id));

  CountingFactory counting(QelStructure::current);
  QelConfig::Object::Factory* pSaved = Rule::cv_pFactory;
  // The static outlives this test while counting is a local, so the old pointer must be put back
  // at the end. Only EXPECT checks stand in between: a failing ASSERT would return early and leave
  // the static pointing at a dead object.
  Rule::cv_pFactory = &counting;
  // Order 9 has no propagation at all, so there is nothing to destroy and the result is 0.
  EXPECT_EQ(0, structure().destroyPropagation(request.getHandle(), 9, dependsOn.getHandle(), R::FORWARD, 0));
  EXPECT_EQ(1, structure().destroyPropagation(request.getHandle(), 8, dependsOn.getHandle(), R::FORWARD, 1));
  EXPECT_EQ(0, structure().destroyPropagation(request.getHandle(), 8, dependsOn.getHandle(), R::FORWARD, 1))
      << "removed once, then gone";
  EXPECT_EQ(1u, counting.uDeleted);
  EXPECT_EQ(nullptr, p->locateDescriptor(dependsOn.getHandle(), R::FORWARD, 1));
  EXPECT_EQ(2u, p->getNumOfDescriptors());

  // A restored rule of an existing key replaces the old one; the
  // propagation stays.
  Rule* pNew = new Rule(dependsOn.getHandle(), R::BACKWARD, 0, 7, nullptr);
  // The key equals that of r3, which is deleted through the factory, and r3 must not be used
  // afterwards. The new rule now belongs to p and is deleted with the others below.
  p->addOrReplaceDescriptor(pNew);
  EXPECT_EQ(2u, counting.uDeleted);
  EXPECT_EQ(p, pNew->getPropagation());
  EXPECT_EQ(pNew, p->locateDescriptor(dependsOn.getHandle(), R::BACKWARD, 0));
  EXPECT_EQ(p, structure().locatePropagation(request.getHandle(), 8));

  // The last rule removed takes the propagation with it.
  EXPECT_EQ(1, structure().destroyPropagation(request.getHandle(), 8, dependsOn.getHandle(), R::FORWARD, 0));
  EXPECT_EQ(1, structure().destroyPropagation(request.getHandle(), 8, dependsOn.getHandle(), R::BACKWARD, 0));
  // The four are r2 removed by key, r3 replaced, then r1 and pNew removed by key.
  EXPECT_EQ(4u, counting.uDeleted);
  EXPECT_EQ(nullptr, structure().locatePropagation(request.getHandle(), 8));
  EXPECT_EQ(0u, structure().getNumOfPropagations());
  Rule::cv_pFactory = pSaved;
}

// ---------------------------------------------------------------------------
// Rules saved in their store and restored into a new structure.

// The rules of every propagation as the query writes them, with the source
// of each rule: "request/order: relationship dir sub -> target [source]".
std::string savedRules() {
  // The query does not deliver the source of a rule, so each rule is looked up again by the key
  // found in its row and block. A dump that matches after a restore therefore also shows that
  // lookup by key works.
  QelStructure& st = *QelStructure::current;
  outmsg_test::ReadVector v;
  {
    QueryTable q({0x4011, 0x4040}, {0x3011, 0x3020, 0x5010, 0x5020});
    st.queryRequestPropagationDescriptors(q.table);
    v = q.read();
  }
  std::string out;
  const auto& t = v.tables.at(0);
  for (size_t r = 0; r < t.rows.size(); ++r) {
    const std::string strRequest = v.texts.at(t.rows[r][0]);
    const uint32_t uOrder = t.rows[r][1];
    Propagation* p = st.locatePropagation(st.locateHandle(strRequest.c_str()), uOrder);
    for (const auto& b : t.blocks.at(r)) {
      const std::string strRel = v.texts.at(b[0]);
      // Cells 1 and 3, direction and flag, complete the key; cell 2 is the target and only
      // printed.
      Rule* pRule = p != nullptr ? p->locateDescriptor(st.locateHandle(strRel.c_str()), b[1], b[3]) : nullptr;
      const char* szSource = pRule != nullptr && pRule->getConfigSource() != nullptr
                                 ? static_cast<const char*>(pRule->getConfigSource()->getId().getText())
                                 : "?";
      // A line looks like "desiredStatus/8: DependsOn 0 0 -> 5 [policy]". There is one line per
      // rule, so counting line ends counts rules.
      out += strRequest + "/" + std::to_string(uOrder) + ": " + strRel + " " + std::to_string(b[1]) + " " +
             std::to_string(b[3]) + " -> " + std::to_string(b[2]) + " [" + szSource + "]\n";
    }
  }
  return out;
}

// A structure with its owner, the resource factory and the stores of
// resources, forward links and rules; restored from an image when given.
struct SavedModel {
  explicit SavedModel(const QelPersistent::Storage::MemoryImage* pImage)
      : storage(QelPersistent::MEDIA_FILES, 4000) {
    QelStructure::createInstance();
    factory = std::make_unique<Res::Factory>(QelStructure::current);
    owner = std::make_unique<QelConfigFor<QelPart::Structure>::Owner>();
    // Structure, factory and owner have to stand before this point, since restoring creates
    // objects in the current structure. An image that fails to load leaves the model empty and
    // fLoaded false, which the tests check first.
    if (pImage != nullptr) {
      fLoaded = storage.loadImage(*pImage);
      if (fLoaded) storage.restore();
    }
  }
  ~SavedModel() {
    // Owner and factory are released by hand because the member destructors run only after this
    // body, when the structure is already gone.
    owner.reset();
    factory.reset();
    QelStructure::destroyInstance();
  }
  // Has to run before a SavedModel is constructed; both persistence tests call it first.
  static void registerStores() {
    modeltest::registerStores();
    QelPersistent::Storage::registerStore(QelPersistent::SLOT_RELATIONSHIP_FORWARD_LINK,
                                          &QelPersistentStore<R::ForwardLink>::create);
    QelPersistent::Storage::registerStore(QelPersistent::SLOT_PROPAGATION_DESCRIPTOR,
                                          &QelPersistentStore<Rule>::create);
  }
  QelPersistent::Storage::MemoryImage save() {
    // The stores take up the current state first, and the image is then recorded from them. In the
    // other order the image would lack the latest changes.
    storage.updateStores();
    QelPersistent::Storage::MemoryImage image;
    storage.recordImage(image);
    return image;
  }
  Res* make(const char* name) {
    // The resource gets the source of the update in progress, so call this between
    // prepareConfigUpdate and completeConfigUpdate.
    Res* r = new Res(owner->getUpdateConfigSource());
    EXPECT_EQ(r, QelStructure::current->addResource(r, name));
    r->setup();
    return r;
  }
  static Rule* rule(const char* szRequest, uint32_t uOrder, const char* szRel, int nDir, int fSub, uint32_t uTarget) {
    QelImmStr request(szRequest, QelStructure::current);
    QelImmStr rel(szRel, QelStructure::current);
    return QelStructure::current->createPropagation(request.getHandle(), uOrder, rel.getHandle(), nDir, fSub,
                                                    uTarget);
  }
  static int removeRule(const char* szRequest, uint32_t uOrder, const char* szRel, int nDir, int fSub) {
    QelStructure& st = *QelStructure::current;
    return st.destroyPropagation(st.locateHandle(szRequest), uOrder, st.locateHandle(szRel), nDir, fSub);
  }

  // As the first member it is constructed before the structure is created, and destroyed after the
  // destructor body has taken the structure down.
  QelPersistent::Storage storage;
  std::unique_ptr<Res::Factory> factory;
  std::unique_ptr<QelConfigFor<QelPart::Structure>::Owner> owner;
  bool fLoaded = false;
};

TEST(PropagationPersistence, RulesComeBackInTheirPropagationsAndCarryVotesAgain) {
  SavedModel::registerStores();
  // The images are declared outside the blocks because they are all that passes from one model to
  // the next, apart from the expected dump.
  QelPersistent::Storage::MemoryImage first, second;
  std::string strSaved;
  {
    SavedModel m(nullptr);
    m.owner->prepareConfigUpdate("policy", QelConfig::PartialUpdate);
    Res* a = m.make("a");
    Res* b = m.make("b");
    Res* c = m.make("c");
    ASSERT_EQ(1, a->addRelationship("DependsOn", b->getId().getHandle(), b));
    ASSERT_EQ(1, c->addRelationship("HostedBy/Node", a->getId().getHandle(), a));
    ASSERT_NE(nullptr, SavedModel::rule("desiredStatus", 8, "DependsOn", R::FORWARD, 0, 5));
    // The flag is needed here, as the relationship is "HostedBy/Node" and the rule names only
    // "HostedBy".
    ASSERT_NE(nullptr, SavedModel::rule("desiredStatus", 8, "HostedBy", R::BACKWARD, 1, 3));
    ASSERT_NE(nullptr, SavedModel::rule("desiredStatus", 5, "DependsOn", R::FORWARD, 0, 5));
    ASSERT_NE(nullptr, SavedModel::rule("startable", 8, "DependsOn", R::FORWARD, 1, 2));
    m.owner->completeConfigUpdate();
    m.owner->prepareConfigUpdate("other", QelConfig::PartialUpdate);
    // Created under another source but with the same request id and order, so this rule joins the
    // propagation of the first two. The last block removes it through that source.
    ASSERT_NE(nullptr, SavedModel::rule("desiredStatus", 8, "StartsAfter", R::FORWARD, 0, 9));
    m.owner->completeConfigUpdate();
    strSaved = savedRules();
    // Guards the comparisons that follow: two empty dumps would be equal as well.
    ASSERT_EQ(5u, std::count(strSaved.begin(), strSaved.end(), '\n')) << strSaved;
    first = m.save();
  }
  {
    SavedModel m(&first);
    ASSERT_TRUE(m.fLoaded);
    EXPECT_EQ(strSaved, savedRules());
    // Five rules in three propagations: desiredStatus with order 8 holds three, desiredStatus with
    // 5 and startable with 8 one each.
    EXPECT_EQ(3u, QelStructure::current->getNumOfPropagations());
    QelResource* a = QelStructure::current->locateResource("a");
    QelResource* b = QelStructure::current->locateResource("b");
    QelResource* c = QelStructure::current->locateResource("c");
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);

    // The restored rules carry a winning vote: forward to b as order 5,
    // backward below "HostedBy" to c as order 3.
    QelResource::Request* q = a->createRequest("desiredStatus", "op", 8, 10, 0);
    ASSERT_TRUE(a->addRequest(q));
    for (int i = 0; i < 8 && QelStructure::current->areVotesPending(); ++i) QelStructure::current->evaluateVotes();
    EXPECT_FALSE(QelStructure::current->areVotesPending()) << "the vote queue settled";
    ASSERT_TRUE(q->getExistingVote(8)->isWinningOn(a));
    Vote* v5 = q->getExistingVote(5);
    ASSERT_NE(nullptr, v5);
    EXPECT_NE(nullptr, v5->getUsageDescriptor(b));
    Vote* v3 = q->getExistingVote(3);
    ASSERT_NE(nullptr, v3);
    EXPECT_NE(nullptr, v3->getUsageDescriptor(c));
    delete q;

    // Changes after the restore are saved over the restored records: one
    // rule goes (and its propagation with it), one gets a new target, one
    // is added.
    EXPECT_EQ(1, SavedModel::removeRule("startable", 8, "DependsOn", R::FORWARD, 1));
    EXPECT_EQ(nullptr, QelStructure::current->locatePropagation(QelStructure::current->locateHandle("startable"), 8));
    m.owner->prepareConfigUpdate("policy", QelConfig::PartialUpdate);
    // Same key as a restored rule, so its target goes from 5 to 6 and no rule is added.
    ASSERT_NE(nullptr, SavedModel::rule("desiredStatus", 8, "DependsOn", R::FORWARD, 0, 6));
    ASSERT_NE(nullptr, SavedModel::rule("online", 1, "RunsOn", R::BACKWARD, 0, 1));
    m.owner->completeConfigUpdate();
    strSaved = savedRules();
    second = m.save();
  }
  {
    SavedModel m(&second);
    ASSERT_TRUE(m.fLoaded);
    EXPECT_EQ(strSaved, savedRules());
    // Still three, since startable with order 8 went and online with order 1 came.
    EXPECT_EQ(3u, QelStructure::current->getNumOfPropagations());
    // A restored rule is one of its source's objects: the source's
    // complete update without it deletes it.
    m.owner->prepareConfigUpdate("other", QelConfig::CompleteUpdate);
    m.owner->completeConfigUpdate();
    Propagation* p = QelStructure::current->locatePropagation(QelStructure::current->locateHandle("desiredStatus"), 8);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(nullptr, p->locateDescriptor(QelStructure::current->locateHandle("StartsAfter"), R::FORWARD, 0));
    EXPECT_EQ(2u, p->getNumOfDescriptors());
  }
}

// A record whose request or relationship id the dictionary does not hold
// restores no rule, and no propagation for it.
TEST(PropagationPersistence, ARecordNamingUnknownTextsRestoresNoRule) {
  SavedModel::registerStores();
  SavedModel m(nullptr);
  QelImmStr request("desiredStatus", QelStructure::current);
  QelImmStr rel("DependsOn", QelStructure::current);
  // The records below refer to texts by these handles, which is why both are checked to be nonzero
  // first.
  m.save();  // the texts get their saved handles
  ASSERT_NE(0u, request.getPersistentHandle());
  ASSERT_NE(0u, rel.getPersistentHandle());
  // (The sound record is the round trip above: handles resolve while the
  // storage restores.)
  const QelPersistent::Handle hUnknown = 0x7FFFFFF0u;
  // Direction and sub-relationship flag stay zero from the initialiser, and both order ids are
  // ordinary values, so only the text handles vary between the two attempts.
  QelPersistentRecord::PropagationDescriptor d{};
  d.uSourceOrderId = 8;
  d.uTargetOrderId = 5;
  d.hRequestId = hUnknown;
  d.hRelationshipId = rel.getPersistentHandle();
  EXPECT_EQ(nullptr, Rule::Factory::restoreObject(&d));
  EXPECT_EQ(0u, QelStructure::current->getNumOfPropagations());
  // The request id is now known and the relationship id is not. A propagation could be located or
  // created at this point, so the count of 0 shows that no empty one is left behind.
  d.hRequestId = request.getPersistentHandle();
  d.hRelationshipId = hUnknown;
  EXPECT_EQ(nullptr, Rule::Factory::restoreObject(&d));
  EXPECT_EQ(0u, QelStructure::current->getNumOfPropagations());
}

}  // namespace
