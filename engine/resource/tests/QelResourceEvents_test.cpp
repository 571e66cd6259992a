/*
 * Tests the events that the engine raises when resources, relationships and requests are created
 * or deleted, and those built from event definitions. A resource subscribes through a relationship
 * whose name gives the subscriber's text and a mask of event families; its target is the resource
 * of interest, or QelGlobals for events of other resources too. Events collect at the VORLA agent
 * and are harvested into tables, which the fixture turns back into comparable values. Harvesting
 * empties the agent, so tests call events() after their setup to start from nothing. The last test
 * saves and restores a structure without the fixture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "persistent/QelPersistentStorage.h"
#include "structure/QelStructureEvent.h"
#include "support/proxy_env.h"

namespace {

using modeltest::Res;
using modeltest::WorkItemTest;

// An event as the harvested vector holds it: family, type, its parameter
// blocks as "type|qualifier|number|text" and its subscribers.
struct Event {
  uint32_t uFamily, uType;
  std::vector<std::string> blocks;
  std::vector<std::string> subscribers;
  // Blocks and subscribers are compared in sequence, so the expectations also fix the order in
  // which the engine writes them.
  bool operator==(const Event&) const = default;
};
// GoogleTest uses this operator to print events when an expectation fails.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  os << e.uFamily << "/" << e.uType << " {";
  for (const std::string& b : e.blocks) os << " [" << b << "]";
  os << " } by";
  for (const std::string& s : e.subscribers) os << " " << s;
  return os;
}

// Joins the four columns of a parameter block into one string; an absent qualifier or text is
// simply empty, as in "1||0|res1".
std::string block(uint32_t uType, const std::string& strQualifier, uint32_t uNumber, const std::string& strText) {
  return std::to_string(uType) + "|" + strQualifier + "|" + std::to_string(uNumber) + "|" + strText;
}
std::string numBlock(uint32_t uType, uint32_t uNumber) { return block(uType, "", uNumber, ""); }
std::string textBlock(uint32_t uType, const std::string& strText) { return block(uType, "", 0, strText); }

// The engine's own events: family 1, types 1 (resource), 2 (relationship),
// 3 (request); parameter 0x10001 is the action, 1 created, 2 deleted.
Event resourceEvent(uint32_t uAction, const std::string& strName, std::vector<std::string> subscribers) {
  // The event ends with a block of zeros, which must stay in the expectation because the block
  // lists are compared whole.
  return {1, 1, {numBlock(0x10001, uAction), textBlock(1, strName), numBlock(0, 0)}, std::move(subscribers)};
}
// Both the supporting and the dependent resource are followed by a block with "VORLA".
Event relationshipEvent(uint32_t uAction, const std::string& strRel, const std::string& strSupporting,
                        const std::string& strDependent, std::vector<std::string> subscribers) {
  return {1,
          2,
          {numBlock(0x10001, uAction), textBlock(0x10011, strRel), textBlock(0x10012, strSupporting), textBlock(0x10013, "VORLA"),
           textBlock(0x10014, strDependent), textBlock(0x10015, "VORLA")},
          std::move(subscribers)};
}

class EventTest : public WorkItemTest {
 protected:
  // Every event harvested from g_pVorlaAgent (the only destination here).
  std::vector<Event> events() {
    // Takes the events out of the agent as it reads them, so a second call returns just what was
    // raised since the first.
    std::vector<Event> all;
    for (const Harvested& h : harvest()) {
      EXPECT_EQ(QelAgentProxy::OutMsg::EVENTS, h.nContentsType);
      EXPECT_EQ("comms/address", h.strAddress);
      const ReadTable* t = table(h.v, QelDataVector::tidEvents);
      const ReadTable* s = table(h.v, QelDataVector::tidEventSubscriptions);
      if (t == nullptr || s == nullptr) {
        // The ASSERT macros need a function that returns void, so the failure is recorded by hand
        // and this harvest is skipped.
        ADD_FAILURE() << "no events tables";
        continue;
      }
      EXPECT_EQ("VORLA", textAt(h.v, t->clusterIndex));
      EXPECT_EQ(t->rows.size(), s->rows.size());
      for (size_t r = 0; r < t->rows.size(); ++r) {
        // Row r of the events table and row r of the subscriptions table describe the same event.
        Event e{at(*t, r, 0x16010), at(*t, r, 0x16020), {}, {}};
        for (size_t b = 0; b < t->blocks[r].size(); ++b)
          e.blocks.push_back(block(blockAt(*t, r, b, 0x16040), textAt(h.v, blockAt(*t, r, b, 0x16051)),
                                   blockAt(*t, r, b, 0x16060), textAt(h.v, blockAt(*t, r, b, 0x16071))));
        // A difference in row counts was reported above but does not stop the function, so the row
        // index is checked again here.
        for (size_t b = 0; r < s->rows.size() && b < s->blocks[r].size(); ++b)
          e.subscribers.push_back(textAt(h.v, blockAt(*s, r, b, 0x16081)));
        all.push_back(e);
      }
    }
    return all;
  }
  static void drop(QelResource* r) { r->getResourceFactory()->deleteResource(r); }
};

TEST_F(EventTest, ACreationEventIsWrittenOnceWithGlobalSubscribersFirst) {
  vorlaAgent();
  make("QelGlobals");
  Res* g = make("gsub");
  Res* l = make("lsub");
  // The last part of the name is a bit mask of families. Resource events are family 1, so masks 1,
  // 3 (1+2) and 5 (1+4) receive them and mask 2 does not.
  ASSERT_EQ(1, subscribe(g, "SubscribeEvent/global/1", "QelGlobals"));
  // Waiting for res1: a subscriber with two matching subscriptions and one
  // of family 2 only; deeper directories are not visited.
  ASSERT_EQ(1, subscribe(l, "SubscribeEvent/local/3", "res1"));
  ASSERT_EQ(1, subscribe(l, "SubscribeEvent/local/2", "res1"));
  ASSERT_EQ(1, subscribe(g, "SubscribeEvent/local/5", "res1"));
  ASSERT_EQ(1, subscribe(g, "SubscribeEvent/deep/er/1", "res1"));
  EXPECT_TRUE(events().empty()) << "subscriptions raise no events";

  make("res1");
  // Subscribers appear under the middle part of the subscription name, not under the name of the
  // subscribing resource; "local" is listed twice because g and l each subscribed with it.
  EXPECT_EQ((std::vector<Event>{resourceEvent(1, "res1", {"global", "local", "local"})}), events());
}

// Events find "QelGlobals" again after it is filed, deleted, renamed away
// or another resource is renamed to it, and never reach a deleted one (an
// event without subscribers is not written).
TEST_F(EventTest, GlobalSubscribersFollowTheResourceNamedQelGlobals) {
  vorlaAgent();
  Res* s = make("subscriber");
  make("res0");
  EXPECT_TRUE(events().empty()) << "no QelGlobals yet";

  Res* g = make("QelGlobals");
  ASSERT_EQ(1, subscribe(s, "SubscribeEvent/first/1", "QelGlobals"));
  // Discards what the setup raised, so that the next expectation sees the event of res1 alone.
  events();
  make("res1");
  EXPECT_EQ((std::vector<Event>{resourceEvent(1, "res1", {"first"})}), events()) << "filed after the first event";

  drop(g);
  // The lookup must give null at once, since a remembered pointer would now refer to a deleted
  // resource.
  EXPECT_EQ(nullptr, structure().locateGlobalsResource());
  events();
  make("res2");
  EXPECT_TRUE(events().empty()) << "deleted";

  Res* other = make("other");
  // A different subscriber text, so the event shows which resource served as QelGlobals.
  ASSERT_EQ(1, subscribe(s, "SubscribeEvent/second/1", "other"));
  // Raises an event while there is no QelGlobals; if the engine remembers that none was found, the
  // rename that follows has to undo it.
  make("res3");
  ASSERT_EQ(1, structure().renameResource(other, "QelGlobals"));
  EXPECT_EQ(other, structure().locateGlobalsResource());
  events();
  make("res4");
  EXPECT_EQ((std::vector<Event>{resourceEvent(1, "res4", {"second"})}), events()) << "renamed to it";

  // A rename away must end the role just as a deletion does, although the resource and its
  // subscription still exist.
  ASSERT_EQ(1, structure().renameResource(other, "elsewhere"));
  EXPECT_EQ(nullptr, structure().locateGlobalsResource());
  events();
  make("res5");
  EXPECT_TRUE(events().empty()) << "renamed away";
}

TEST_F(EventTest, ASubscriptionTakesTheFamiliesOfTheLeadingDigitsOfItsLastPart) {
  vorlaAgent();
  Res* s = make("subscriber");
  struct Case {
    const char* szFamilies;
    // The event has family 1, so a mask receives it when its lowest bit is set: "3" is 1+2, and
    // "4294967295" has all 32 bits. "1x" reads as 1, while "x1" has no leading digit and gives no
    // families.
    bool fReceives;
  } cases[] = {{"1", true}, {"3", true}, {"2", false}, {"1x", true}, {"x1", false}, {"0", false}, {"4294967295", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szFamilies);
    // A new target name for each case keeps the subscriptions of earlier cases from receiving this
    // event.
    const std::string strName = "res" + std::to_string(++n);
    ASSERT_EQ(1, subscribe(s, (std::string("SubscribeEvent/s/") + c.szFamilies).c_str(), strName.c_str()));
    make(strName.c_str());
    EXPECT_EQ(c.fReceives ? 1u : 0u, events().size());
  }
}

TEST_F(EventTest, NothingWithoutTheVorlaAgentOrWhileEventsAreSuppressed) {
  Res* s = make("subscriber");
  ASSERT_EQ(1, subscribe(s, "SubscribeEvent/s/1", "res1"));
  ASSERT_EQ(1, subscribe(s, "SubscribeEvent/s/1", "res2"));
  // Both the creation and the deletion happen before there is an agent to collect them, and
  // neither turns up once the agent exists.
  drop(make("res1"));
  EXPECT_TRUE(events().empty());

  vorlaAgent();
  // This silences the events of resources as well, despite its name: res2 is created and deleted
  // below without one.
  structure().suppressRelationshipEvents();
  Res* r = make("res2");
  r->addRelationship("DependsOn", s->getId().getHandle(), s);
  drop(r);
  EXPECT_TRUE(events().empty());
  structure().unsuppressRelationshipEvents();
  make("res2");
  // Exactly one event, so those held down during the suppression were dropped rather than kept for
  // later.
  EXPECT_EQ(1u, events().size());
}

TEST_F(EventTest, DeletingAResourceGeneratesItsDeletionEventOnly) {
  vorlaAgent();
  Res* s = make("subscriber");
  Res* sup = make("supporter");
  ASSERT_EQ(1, subscribe(s, "SubscribeEvent/s/1", "res1"));
  Res* r = make("res1");
  ASSERT_EQ(1, r->addRelationship("DependsOn", sup->getId().getHandle(), sup));
  // Clears the creation events, leaving just what the deletion raises.
  events();
  drop(r);
  // The DependsOn link ends along with the resource, but no relationship event is raised for it.
  EXPECT_EQ((std::vector<Event>{resourceEvent(2, "res1", {"s"})}), events());
}

// Relationship events come from the dependent side: its subscribers hear of
// the relationship with the partner as the supporting resource.
TEST_F(EventTest, RelationshipEventsComeFromTheDependentResource) {
  vorlaAgent();
  Res* s = make("subscriber");
  Res* d = make("dep");
  Res* sup = make("sup");
  Res* other = make("other");
  // Separate subscriber texts for the two ends, "s" for dep and "t" for sup, show which side an
  // event was raised from.
  ASSERT_EQ(1, subscribe(s, "SubscribeEvent/s/1", "dep"));
  ASSERT_EQ(1, subscribe(s, "SubscribeEvent/t/1", "sup"));

  ASSERT_EQ(1, d->addRelationship("DependsOn", sup->getId().getHandle(), sup));
  // Its dependent resource has no subscriber, so nothing is written, although "t" is subscribed to
  // the supporting one.
  ASSERT_EQ(1, other->addRelationship("DependsOn", sup->getId().getHandle(), sup));
  // A relationship whose name merely starts with "SubscribeEvent" raises no event either, neither
  // when added nor when removed.
  ASSERT_EQ(1, d->addRelationship("SubscribeEventual", sup->getId().getHandle(), sup));
  ASSERT_EQ(1, d->addRelationship("DependsOn", sup->getId().getHandle(), sup)) << "in place: no event";
  EXPECT_EQ((std::vector<Event>{relationshipEvent(1, "DependsOn", "sup", "dep", {"s"})}), events());

  ASSERT_EQ(1, d->removeRelationship("DependsOn", sup->getId().getHandle(), 0));
  ASSERT_EQ(1, d->removeRelationship("SubscribeEventual", sup->getId().getHandle(), 0));
  EXPECT_EQ((std::vector<Event>{relationshipEvent(2, "DependsOn", "sup", "dep", {"s"})}), events());

  // The partner goes and comes back: the link breaks and is completed.
  ASSERT_EQ(1, d->addRelationship("StartsAfter", sup->getId().getHandle(), sup));
  events();
  drop(sup);
  // On deletion the resource event comes first and the broken relationship after it. The
  // relationship event still names "sup", which no longer exists at that point.
  EXPECT_EQ((std::vector<Event>{resourceEvent(2, "sup", {"t"}),
                                relationshipEvent(2, "StartsAfter", "sup", "dep", {"s"})}),
            events());
  make("sup");
  // On creation the order is reversed: the waiting relationship is completed first, then the
  // resource is reported. The subscription to "sup" outlived the deletion, so "t" hears of the new
  // one.
  EXPECT_EQ((std::vector<Event>{relationshipEvent(1, "StartsAfter", "sup", "dep", {"s"}),
                                resourceEvent(1, "sup", {"t"})}),
            events());
}

TEST_F(EventTest, RequestEventsCarryTheRequestAndItsVariables) {
  typedef QelAgent::Request Request;
  vorlaAgent();
  Res* s = make("subscriber");
  ASSERT_EQ(1, subscribe(s, "SubscribeEvent/s/1", "res1"));
  Res* r = make("res1");
  events();
  // Builds the expected event: seven fixed blocks, then one 0x10027 block for each variable. 8 and
  // 10 are the numbers passed to createRequest, and the last fixed block stays 0 for requests made
  // with modEventAfterEval too.
  auto requestEvent = [](uint32_t uAction, std::vector<std::string> variables) {
    Event e{1,
            3,
            {numBlock(0x10001, uAction), textBlock(0x10021, "desiredStatus"), textBlock(0x10022, "op"), textBlock(0x10023, "res1"),
             numBlock(0x10024, 8), numBlock(0x10025, 10), numBlock(0x10026, 0)},
            {"s"}};
    e.blocks.insert(e.blocks.end(), variables.begin(), variables.end());
    return e;
  };

  QelResource::Request* q = r->createRequest("desiredStatus", "op", 8, 10, 0);
  // Added before addRequest, because that call raises the creation event, which must already list
  // the variables.
  q->addVariable("user/a", 5, "five");
  q->addVariable("user/b", 0, "zero");
  ASSERT_TRUE(r->addRequest(q));
  const std::vector<std::string> variables = {block(0x10027, "user/a", 5, "five"), block(0x10027, "user/b", 0, "zero")};
  EXPECT_EQ((std::vector<Event>{requestEvent(1, variables)}), events());
  // The deletion event carries the variables too, so it has to be written before the request gives
  // them up.
  q->getFactory()->deleteRequest(q);
  EXPECT_EQ((std::vector<Event>{requestEvent(2, variables)}), events());

  // Without events; with the event after the status evaluation.
  q = r->createRequest("desiredStatus", "op", 8, 10, Request::modNoEvents);
  // modNoEvents silences the deletion of the request as well as its creation.
  ASSERT_TRUE(r->addRequest(q));
  q->getFactory()->deleteRequest(q);
  EXPECT_TRUE(events().empty());
  q = r->createRequest("desiredStatus", "op", 8, 10, Request::modEventAfterEval);
  ASSERT_TRUE(r->addRequest(q));
  q->getFactory()->deleteRequest(q);
  EXPECT_TRUE(events().empty()) << "removed before its evaluation: quietly";
  q = r->createRequest("desiredStatus", "op", 8, 10, Request::modEventAfterEval);
  ASSERT_TRUE(r->addRequest(q));
  EXPECT_TRUE(events().empty());
  // The evaluation releases the creation event that addRequest held back; from then on the
  // deletion is reported as usual.
  q->evaluateStatus();
  EXPECT_EQ((std::vector<Event>{requestEvent(1, {})}), events());
  q->getFactory()->deleteRequest(q);
  EXPECT_EQ((std::vector<Event>{requestEvent(2, {})}), events());
}

TEST_F(EventTest, ADefinedEventWritesItsParametersFromTheResource) {
  typedef QelStructure::Event Def;
  vorlaAgent();
  Res* s = make("subscriber");
  // Mask 4 receives the event of family 7, since 7 is 4+2+1 and shares a bit with it; mask 8
  // shares none, so "never" must not appear.
  ASSERT_EQ(1, subscribe(s, "SubscribeEvent/s/4", "res1"));
  ASSERT_EQ(1, subscribe(s, "SubscribeEvent/never/8", "res1"));
  Res* r = make("res1");
  r->setVar("v/zero", 0, "zt");
  r->setVarInt("v/number", 5);
  r->setVar("v/both", 9, "nine");
  events();

  auto def = std::make_unique<Def>(7, 1);
  // The cast marks the null as a handle; a parameter for the resource name needs no qualifier.
  def->addParam(Def::ptResourceName, static_cast<QelImmStr::Handle*>(nullptr));
  def->addParam(Def::ptVariableNumber, "v/zero");
  def->addParam(Def::ptVariableText, "v/number");
  def->addParam(Def::ptVariableBoth, "v/both");
  def->addParam(Def::ptVariableBoth, "v/missing");
  def->addParam(Def::ptVariableText, "v/zero");
  // Values are read from the resource now, and each parameter type takes its own part. "v/zero"
  // asked for its number gives 0 without "zt", asked for its text gives "zt", and "v/missing"
  // keeps its block with 0 and an empty text.
  r->generateEvent(def.get());
  EXPECT_EQ((std::vector<Event>{{7,
                                 1,
                                 {block(1, "", 0, "res1"), block(2, "v/zero", 0, ""), block(3, "v/number", 0, ""),
                                  block(4, "v/both", 9, "nine"), block(4, "v/missing", 0, ""),
                                  block(3, "v/zero", 0, "zt")},
                                 {"s"}}}),
            events());

  // Without parameters, of a family nobody takes, and suppressed.
  auto bare = std::make_unique<Def>(4, 2);
  r->generateEvent(bare.get());
  // Family 16 shares no bit with masks 4 and 8, so the event has no subscriber and is not written.
  r->generateEvent(std::make_unique<Def>(16, 1).get());
  structure().suppressRelationshipEvents();
  r->generateEvent(bare.get());
  structure().unsuppressRelationshipEvents();
  // Of the three calls just the first one leaves an event, and with no parameters its block list
  // is empty.
  EXPECT_EQ((std::vector<Event>{{4, 2, {}, {"s"}}}), events());

  // Parameters hold one use of their qualifier each.
  const unsigned int uUses = QelImmStr::getUsage(h("v/both"));
  // Destroying the definition returns its uses. "v/both" stays in the dictionary because the
  // resource still has that variable, while "v/missing" was held by the definition alone and
  // disappears.
  def.reset();
  EXPECT_EQ(uUses - 1, QelImmStr::getUsage(h("v/both")));
  EXPECT_EQ(nullptr, h("v/missing"));
}

TEST(EventDefinitionKey, OrderedByUnsignedFamilyThenType) {
  typedef QelStructure::Event::Key Key;
  struct Case {
    Key a, b;
    int n;
  } cases[] = {{{1, 2}, {1, 2}, 0},  {{1, 2}, {3, 1}, -1}, {{3, 1}, {1, 5}, 1},
               {{1, 5}, {1, 2}, 1},  {{0xFFFFFFFFu, 0}, {1, 0}, 1}, {{1, 0}, {1, 0xFFFFFFFFu}, -1}};
  // The difference is reduced to -1, 0 or 1. The family decides first, so {3, 1} comes after {1,
  // 5}; and {0xFFFFFFFF, 0} comes after {1, 0}, where a signed comparison would put it first.
  for (const Case& c : cases) EXPECT_EQ(c.n, c.a - c.b) << c.a.getFamily() << ":" << c.a.getType();
}

// A resource restored from the saved state raises no creation event; its
// deletion later does.
TEST(EventRestore, ARestoredResourceRaisesNoCreationEvent) {
  using QelPersistent::Storage;
  modeltest::registerStores();
  // The image is what carries res1 from the first structure to the second; it is declared outside
  // the block so that it outlives the first storage.
  Storage::MemoryImage image;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    {
      // The inner block destroys the factory and the configuration owner before the structure they
      // work with is destroyed.
      Res::Factory factory(QelStructure::current);
      QelConfigFor<QelPart::Structure>::Owner owner;
      Res* r = new Res(owner.locateOrAddConfigSource("src"));
      QelStructure::current->addResource(r, "res1");
      r->setup();
      // The stores must be brought up to date before the image is recorded, so that the image
      // contains res1.
      storage.updateStores();
      storage.recordImage(image);
    }
    QelStructure::destroyInstance();
  }
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    QelPart::Request request;
    Res::Factory factory(QelStructure::current);
    QelConfigFor<QelPart::Structure>::Owner owner;
    QelConfig::Source* pSource = owner.locateOrAddConfigSource("live");
    QelAgentProxy* pVorla;
    {
      // Held just around the creation of the VORLA agent, so it is over before other resources are
      // made.
      QelAgentProxy::HostCreation host;
      pVorla = QelAgentProxy::create(QelAgentProxy::kVorlaAgentName);
    }
    ASSERT_NE(nullptr, pVorla);
    Res* g = new Res(pSource);
    QelStructure::current->addResource(g, "QelGlobals");
    Res* s = new Res(pSource);
    QelStructure::current->addResource(s, "subscriber");
    // Without this subscription the check after the restore would prove nothing, since an event
    // that has no subscriber is not written anyway.
    ASSERT_EQ(1, s->addRelationship("SubscribeEvent/s/1", g->getId().getHandle(), g));
    ASSERT_TRUE(storage.loadImage(image));
    storage.restore();
    QelResource* r = QelStructure::current->locateResource("res1");
    ASSERT_NE(nullptr, r);
    // No table exists until a first event is written, so null shows that restoring res1 raised
    // none.
    EXPECT_EQ(nullptr, pVorla->getEventsTable());
    r->getResourceFactory()->deleteResource(r);
    // The deletion finds the subscriber through QelGlobals and writes the first event, which also
    // confirms that the subscription was working during the restore.
    EXPECT_NE(nullptr, pVorla->getEventsTable());
    // Its tables go before the partition.
    pVorla->getResourceFactory()->deleteResource(pVorla);
  }
  QelStructure::destroyInstance();
}

}  // namespace
