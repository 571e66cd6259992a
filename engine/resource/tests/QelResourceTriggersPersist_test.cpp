// Triggers, their correlations, explicit trigger links, relationship
// dependencies and conditions through a real storage round trip.
#include <gtest/gtest.h>

#include <string>

#include "persistent/QelPersistentStorage.h"
#include "relationship/QelRelationship.h"
#include "relationship/QelRelationshipTrigger.h"
#include "resource/QelResourceTriggers.h"
#include "support/model_env.h"

namespace {

using namespace modeltest;
using QelPersistent::Storage;
typedef QelResource::Trigger Trigger;
typedef QelTrigger::Correlation Correlation;
typedef Correlation::Operator Op;
typedef QelResource::TriggerLinks::ExplicitLink ExplicitLink;

// The shift binds tighter than the bitwise or, so the operation sits above the low eight bits and
// the relation fills them. With uRelation left at 0 the result equals the bare opPlus << 8 that
// the "S" dependency is created with.
constexpr uint32_t attr(uint32_t uOperation, uint32_t uRelation = 0) { return uOperation << 8 | uRelation; }

QelImmStr::Handle* h(const char* text) { return QelStructure::current->locateHandle(text); }
// A null handle becomes an empty string, so a comparison against a missing text fails with a
// readable difference instead of constructing std::string from a null pointer.
std::string text(const QelImmStr& s) { return s.getHandle() != nullptr ? static_cast<const char*>(s.getText()) : ""; }
// The returned std::string takes its own copy of the characters while s is still alive; handing
// out the char pointer itself would tie the caller to a local buffer.
std::string expression(Correlation* c) {
  IString s;
  return static_cast<const char*>(c->buildExpression(s));
}
uint32_t num(const QelResource* r, const char* id) { return r->getVariable(id); }

// Registration goes through static calls and needs no Storage object. Both tests make it before
// the first Storage is constructed, and the same registrations then serve the later Storage
// objects of that test. A new persistent type used by the first image needs its slot here as well.
void registerTriggerStores() {
  registerStores();
  Storage::registerStore(QelPersistent::SLOT_RELATIONSHIP_FORWARD_LINK,
                         &QelPersistentStore<QelRelationship::ForwardLink>::create);
  Storage::registerStore(QelPersistent::SLOT_RESOURCE_TRIGGER, &QelPersistentStore<Trigger>::create);
  Storage::registerStore(QelPersistent::SLOT_RESOURCE_TRIGGER_CORRELATION,
                         &QelPersistentStore<Trigger::Correlation>::create);
  Storage::registerStore(QelPersistent::SLOT_RELATIONSHIP_DEPENDENCY, &QelPersistentStore<QelRelationshipDependency>::create);
  Storage::registerStore(QelPersistent::SLOT_RELATIONSHIP_CONDITION, &QelPersistentStore<QelRelationshipCondition>::create);
  Storage::registerStore(QelPersistent::SLOT_TRIGGER_EXPLICIT_LINK, &QelPersistentStore<ExplicitLink>::create);
}

// The resource gets its name through addResource before setup() runs, so keep that order. Nothing
// in this helper deletes the object; it is handed to the current structure.
Res* add(QelConfig::Source* s, const char* name) {
  Res* r = new Res(s);
  QelStructure::current->addResource(r, name);
  r->setup();
  return r;
}

// Restores every saved resource but "gone", as if it had been deleted.
struct Picky : QelPersistent::Object {
  typedef Res::PersistentDescriptor PersistentDescriptor;
  struct Factory {
    // Real resources are created as a side effect of Res::Factory, while the result is null in
    // every case, so the store never receives a Picky object. The id in the descriptor is first
    // turned into a handle of the current structure, and the name is then compared by content, not
    // by pointer.
    static Picky* restoreObject(const PersistentDescriptor* d) {
      QelImmStr::Handle* hName = QelStructure::current->locateHandle(d->hId);
      if (std::string("gone") != static_cast<const char*>(QelImmStr::getText(hName))) Res::Factory::restoreObject(d);
      return nullptr;
    }
    static constexpr void (*completeRestoreMethod)(Picky*) = nullptr;
  };
  void setupPersistentDescriptor(PersistentDescriptor*) const {}
};

// The first image: trigger t1 ("watch", setup GP1, cleanup GP0) with a
// three-state correlation over a local, a global and a nested operator,
// which requires t2 (present) and t3 (missing); explicit links of "kept",
// "gone" and "partner" to t1 and of "kept" to a missing trigger "later";
// a boolean dependency N over DependsOn/Hard and a numeric one S over Uses.
void buildFirstImage(Storage::MemoryImage& image) {
  // The storage is created before the structure and outlives it, while the factory and the owner
  // live in the inner block so that they are gone before destroyInstance(). The tests nest their
  // objects the same way.
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    Res::Factory factory(QelStructure::current);
    QelConfigFor<QelPart::Structure>::Owner owner;
    owner.prepareConfigUpdate("src", QelConfig::PartialUpdate);
    QelConfig::Source* s = owner.getUpdateConfigSource();
    QelStructure& st = *QelStructure::current;
    Res* kept = add(s, "kept");
    Res* gone = add(s, "gone");
    Res* partner = add(s, "partner");
    QelImmStr t1Id("t1", &st), t2Id("t2", &st), laterId("later", &st), desc("watch", &st), gp0("GP0", &st),
        gp1("GP1", &st), gp2("GP2", &st);
    Trigger* t1 = st.createTrigger(t1Id.getHandle(), desc.getHandle());
    t1->setAction(1, nullptr, gp1.getHandle());
    t1->setAction(0, nullptr, gp0.getHandle());
    st.createTrigger(t2Id.getHandle(), nullptr);
    Correlation* c = t1->createCorrelation("c", Correlation::threeStateCorrelation, 2);
    c->addOperator(attr(Op::opEquals), "x", nullptr, 4, nullptr);
    // Unlike the local operand before it, this one compares x with a variable of another resource:
    // kept's x against partner's y. It is printed as "x > { y@partner }".
    c->addGlobalOperator(attr(Op::opGreater, Op::relAND), h("x"), QelImmStr("y", &st).getHandle(), 0, nullptr, partner,
                         nullptr, nullptr, nullptr);
    Correlation::CompoundOperator* nested = c->addCompoundOperator(attr(Op::opEquals, Op::relNOT), nullptr);
    // Passing nested as the last argument puts the flags test inside the negated group; with
    // nullptr it would stand beside the other operators at the top level.
    c->addOperator(attr(Op::opElement), "flags", nullptr, 16, nested);
    c->addRequiredTrigger("t2");
    // No trigger t3 is ever created, so this requirement stays unresolved through the save and is
    // expected as the one broken dependency after the restore.
    c->addRequiredTrigger("t3");
    c->setAction(1, nullptr, gp2.getHandle());
    c->setHistoryMsg(1, "went well");
    // Three explicit links arise here and a fourth on the next line, where only an id is known and
    // the trigger pointer is null. The second test counts exactly these four in the loaded image.
    for (Res* r : {kept, gone, partner}) r->linkToTrigger(t1, t1Id.getHandle(), s);
    kept->linkToTrigger(nullptr, laterId.getHandle(), s);

    auto* deps = st.getRelDepTrigger();
    auto* cons = st.getRelConTrigger();
    deps->createDependency("N", QelRelationship::FORWARD, QelRelationshipDependency::relAND,
                           Correlation::threeStateCorrelation, 1);
    // The path "DependsOn/Hard" yields one dependency level per segment below N, and the condition
    // belongs to the last one. Its operator and required trigger are set on the condition, not on
    // N.
    QelRelationshipCondition* cond = cons->createCondition("N", "DependsOn/Hard", QelRelationship::FORWARD,
                                                           Correlation::twoStateCorrelation, 3);
    cond->addOperator(attr(Op::opEquals), "ok", nullptr, 1, nullptr);
    cond->addRequiredTrigger("t2");
    deps->createDependency("S", QelRelationship::FORWARD, Op::opPlus << 8, Correlation::numericCorrelation, 1);
    cons->createCondition("S", "Uses", QelRelationship::FORWARD, Correlation::numericCorrelation, 0)
        ->addOperator(attr(Op::opPlus), "load", nullptr, 0, nullptr);
    kept->addRelationship("DependsOn/Hard", partner->getId().getHandle(), partner);
    kept->addRelationship("Uses", partner->getId().getHandle(), partner);
    // The configuration update is completed and the correlations evaluated before the stores are
    // updated, so the image shows a settled model. recordImage comes last because it writes what
    // updateStores has gathered.
    owner.completeConfigUpdate();
    st.evaluateCorrelations();
    storage.updateStores();
    storage.recordImage(image);
  }
  QelStructure::destroyInstance();
}

TEST(TriggerPersistence, TriggersCorrelationsLinksDependenciesAndConditionsComeBack) {
  registerTriggerStores();
  Storage::MemoryImage image;
  buildFirstImage(image);

  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    Res::Factory factory(QelStructure::current);
    QelConfigFor<QelPart::Structure>::Owner owner;
    ASSERT_TRUE(storage.loadImage(image));
    // Clearing the trace after the load limits the count below to lines written by restore(). Zero
    // is expected although t3 and "later" do not exist: a missing trigger is awaited, not
    // reported.
    qel_host_trace_clear();
    storage.restore();
    EXPECT_EQ(0u, qel_host_trace_count());
    QelStructure& st = *QelStructure::current;
    Trigger* t1 = st.locateTrigger("t1");
    Trigger* t2 = st.locateTrigger("t2");
    ASSERT_NE(nullptr, t1);
    ASSERT_NE(nullptr, t2);
    EXPECT_EQ("watch", text(t1->getDescription()));
    EXPECT_EQ("GP1", text(t1->getActionId(1)));
    EXPECT_EQ("GP0", text(t1->getActionId(0)));
    // GP1 is only ever named, never defined, so the action keeps its id and counts as broken.
    EXPECT_TRUE(t1->hasBrokenAction(1)) << "waits for its procedure";
    ASSERT_NE(nullptr, t1->getConfigSource());
    EXPECT_EQ("src", text(t1->getConfigSource()->getId()));

    ASSERT_EQ(1u, t1->getNumberOfCorrelations());
    Correlation* c = t1->locateCorrelation("c");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(Correlation::threeStateCorrelation, c->getStateModel());
    EXPECT_EQ(2u, c->getEvaluationRank());
    EXPECT_EQ("( x == { 0x4 } AND x > { y@partner } OR NOT ( flags E { 0x10 } ) )", expression(c));
    EXPECT_EQ("GP2", text(c->getActionId(1)));
    // The message was set with 1 but is read with 2, the value that correlation/c takes when its
    // expression holds.
    EXPECT_EQ("went well", std::string(static_cast<const char*>(QelImmStr::getText(c->getHistoryMsg(2)))));
    EXPECT_EQ(1u, c->getNumberOfRequiredTriggers());
    EXPECT_EQ(1u, c->getNumOfBrokenTriDependencies()) << "t3 is still awaited";

    QelResource* kept = st.locateResource("kept");
    QelResource* partner = st.locateResource("partner");
    ASSERT_NE(nullptr, kept);
    ASSERT_NE(nullptr, partner);
    EXPECT_TRUE(t1->hasResource(kept));
    EXPECT_TRUE(t1->hasResource(st.locateResource("gone")));
    QelResource::TriggerLinks* links = kept->locateTriggerLinks(t1->getId().getHandle());
    ASSERT_NE(nullptr, links);
    EXPECT_EQ(1u, links->getExplicitUsage());
    EXPECT_EQ(0u, links->getImplicitUsage());
    ASSERT_NE(nullptr, links->locateExplicitLink(owner.locateConfigSource("src")));
    IString strId;
    links->locateExplicitLink(owner.locateConfigSource("src"))->getConfigObjectId(strId);
    EXPECT_STREQ("kept::t1", static_cast<const char*>(strId));
    EXPECT_TRUE(t2->hasResource(kept)) << "the required trigger is linked implicitly again";
    // Nothing links kept to t2 explicitly. The link follows from kept being linked to t1, whose
    // correlation c requires t2, which gives one implicit use.
    EXPECT_EQ(1u, kept->locateTriggerLinks(t2->getId().getHandle())->getImplicitUsage());
    QelResource::TriggerLinks* later = kept->locateTriggerLinks(h("later"));
    ASSERT_NE(nullptr, later);
    EXPECT_TRUE(later->isBroken());
    EXPECT_EQ(1u, later->getExplicitUsage());

    // The restored correlation evaluates its restored operators.
    kept->setVarInt("x", 4);
    partner->setVarInt("y", 1);
    st.evaluateCorrelations();
    EXPECT_EQ(2u, num(kept, "correlation/c"));
    kept->setVarInt("x", 0);
    st.evaluateCorrelations();
    EXPECT_EQ(2u, num(kept, "correlation/c")) << "OR NOT: flags has no bit 16";
    kept->setVarInt("flags", 16);
    st.evaluateCorrelations();
    EXPECT_EQ(1u, num(kept, "correlation/c"));

    // Dependencies and their conditions, with the levels rebuilt.
    auto* deps = st.getRelDepTrigger();
    auto* cons = st.getRelConTrigger();
    QelRelationshipDependency* n = deps->locateDependency("N", QelRelationship::FORWARD);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(uint32_t(QelRelationshipDependency::relAND), n->getRelation());
    EXPECT_EQ(Correlation::threeStateCorrelation, n->getStateModel());
    ASSERT_NE(nullptr, n->getConfigSource());
    EXPECT_EQ(1u, n->getNumberOfSubDependencies());
    // Levels are found by their full variable name, each under its parent: N holds only DependsOn,
    // and DependsOn holds Hard.
    QelRelationshipDependency* top = n->locateSubDependency(h("%fd:N/DependsOn"));
    ASSERT_NE(nullptr, top);
    QelRelationshipDependency* leaf = top->locateSubDependency(h("%fd:N/DependsOn/Hard"));
    ASSERT_NE(nullptr, leaf);
    QelRelationshipCondition* cond = cons->locateCondition("N", "DependsOn/Hard", QelRelationship::FORWARD);
    ASSERT_NE(nullptr, cond);
    EXPECT_EQ(leaf, cond->getDependency());
    EXPECT_EQ(cond, leaf->getCondition());
    // The condition was created with FORWARD, the direction of its dependency, yet reports
    // BACKWARD: it is evaluated on the resource at the far end, and its result travels back to the
    // one that has the relationship.
    EXPECT_EQ(QelRelationship::BACKWARD, cond->getDirection());
    EXPECT_EQ(Correlation::twoStateCorrelation, cond->getStateModel());
    EXPECT_EQ("( ok == { 0x1 } )", expression(cond));
    EXPECT_EQ(1u, cond->getNumberOfRequiredTriggers());
    EXPECT_EQ("N", text(cond->getConditionId()));
    QelRelationshipDependency* sum = deps->locateDependency("S", QelRelationship::FORWARD);
    ASSERT_NE(nullptr, sum);
    EXPECT_EQ(uint32_t(Op::opPlus << 8), sum->getRelation());
    EXPECT_EQ(Correlation::numericCorrelation, sum->getStateModel());
    EXPECT_EQ(2u + 3u, deps->getNumberOfCorrelations()) << "N, its two levels, S and its level";
    EXPECT_EQ(2u, cons->getNumberOfCorrelations());

    st.evaluateCorrelations();
    EXPECT_EQ(1u, num(kept, "%fd:N")) << "the partner fails the condition";
    partner->setVarInt("ok", 1);
    // One evaluation carries both changes across the relationships. ok = 1 makes the condition 2
    // on partner, which lifts N on kept from 1 to 2; load = 7 is the only summand for kept under
    // Uses, so that level reads 7.
    partner->setVarInt("load", 7);
    st.evaluateCorrelations();
    EXPECT_EQ(1u, num(partner, "%fc:N/DependsOn/Hard"));
    EXPECT_EQ(2u, num(kept, "%fd:N"));
    EXPECT_EQ(7u, num(kept, "%fd:S/Uses"));
  }
  QelStructure::destroyInstance();
}

TEST(TriggerPersistence, ALinkWhoseResourceIsGoneIsSkippedTracedAndLeavesTheNextImage) {
  registerTriggerStores();
  Storage::MemoryImage first;
  buildFirstImage(first);

  Storage::MemoryImage second;
  {
    // This replaces the store registered for resource instances and must come after
    // buildFirstImage, which needs the ordinary one to save all three resources, and before the
    // Storage that is to restore through Picky.
    Storage::registerStore(QelPersistent::SLOT_RESOURCE_INSTANCE, &QelPersistentStore<Picky>::create);
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    {
      Res::Factory factory(QelStructure::current);
      QelConfigFor<QelPart::Structure>::Owner owner;
      ASSERT_TRUE(storage.loadImage(first));
      // Counted between load and restore, this proves that the link of "gone" is in the image, so
      // its later absence is due to the restore.
      EXPECT_EQ(4u, QelPersistentStore<ExplicitLink>::current->loadedObjectMap()->numberOfElements());
      qel_host_trace_clear();
      storage.restore();
      // The registration outlasts this storage, so the ordinary stores are put back, but only once
      // restore() has run through Picky.
      registerStores();
      // Exactly one line is expected: the link from "gone" to t1 is dropped, while the link from
      // kept to the missing trigger "later" survives without a trace.
      ASSERT_EQ(1u, qel_host_trace_count());
      EXPECT_STREQ("Restored trigger link dropped: its resource is gone", qel_host_trace_line(0, nullptr, nullptr));
      EXPECT_EQ(nullptr, QelStructure::current->locateResource("gone"));
      Trigger* t1 = QelStructure::current->locateTrigger("t1");
      ASSERT_NE(nullptr, t1);
      EXPECT_TRUE(t1->hasResource(QelStructure::current->locateResource("kept")));
      storage.updateStores();
      EXPECT_EQ(3u, QelPersistentStore<ExplicitLink>::current->currentObjectMap().numberOfElements())
          << "kept and partner to t1, kept to later";
      storage.recordImage(second);
    }
    QelStructure::destroyInstance();
  }

  // The next image holds the three links restored, not the dropped one.
  // (Picky's resources are in no store, so the image has none to restore.)
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  ASSERT_TRUE(storage.loadImage(second));
  ASSERT_NE(nullptr, QelPersistentStore<ExplicitLink>::current->loadedObjectMap());
  EXPECT_EQ(3u, QelPersistentStore<ExplicitLink>::current->loadedObjectMap()->numberOfElements());
  // The image is only loaded and counted here, never restored, so cleanupLoad() ends the load in
  // place of restore(), and no resource factory or configuration owner is set up.
  storage.cleanupLoad();
  QelStructure::destroyInstance();
}

}  // namespace
