// The concrete classes of plain resources and groups: made through their
// nature factories, saved and restored through a real storage image, deleted
// through their factories; group requests and member policies come back with
// their groups, and those whose group is gone are traced and dropped; a
// nature change keeps the resource's agent links.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "config/qelcfg.h"
#include "group/QelGroupInstances.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStoreSlots.h"
#include "resource/QelLogic.h"
#include "resource/QelResourceInstance.h"
#include "structure/QelStructure.h"
#include "vorla_host.h"

namespace {

typedef QelPersistent::Storage Storage;
typedef QelResourceGroup::GroupRequest GroupRequest;
typedef QelMoveGroup::GroupMemberPolicy Policy;

// A structure with its storage, loaded from an image when one is given, and
// the structure's configuration owner.
struct Model {
  // The structure and its configuration owner must both exist before restore runs, because
  // restored objects are rebuilt into the current structure. If loadImage fails, restore is
  // skipped and fLoaded stays false, so tests that pass an image assert fLoaded first. Without an
  // image it also stays false.
  explicit Model(const Storage::MemoryImage* pImage) : storage(QelPersistent::MEDIA_FILES, 4000) {
    QelStructure::createInstance();
    owner = std::make_unique<QelConfigFor<QelPart::Structure>::Owner>();
    if (pImage != nullptr) {
      fLoaded = storage.loadImage(*pImage);
      if (fLoaded) storage.restore();
    }
  }
  // The owner is reset by hand because members are destroyed only after this body, which would be
  // after the structure had gone. The storage outlives both, so objects deleted with the structure
  // can still reach their stores.
  ~Model() {
    owner.reset();
    QelStructure::destroyInstance();
  }
  // The instance classes hold their slots whatever another test registered.
  static void registerStores() {
    // SetUp calls this before a test constructs its Model, so the creators are registered by the
    // time the Storage is built.
    Storage::registerStore(QelPersistent::SLOT_RESOURCE_INSTANCE, &QelPersistentStore<QelResourceInstance>::create);
    Storage::registerStore(QelPersistent::SLOT_BASIC_GROUP_INSTANCE,
                           &QelPersistentStore<QelBasicGroupInstance>::create);
    Storage::registerStore(QelPersistent::SLOT_MOVE_GROUP_INSTANCE, &QelPersistentStore<QelMoveGroupInstance>::create);
    Storage::registerStore(QelPersistent::SLOT_SERVER_GROUP_INSTANCE,
                           &QelPersistentStore<QelServerGroupInstance>::create);
    Storage::registerStore(QelPersistent::SLOT_VORLA_GROUP_INSTANCE,
                           &QelPersistentStore<QelVorlaGroupInstance>::create);
    Storage::registerStore(QelPersistent::SLOT_GROUP_REQUEST, &QelPersistentStore<GroupRequest>::create);
    Storage::registerStore(QelPersistent::SLOT_GROUP_MEMBER_POLICY, &QelPersistentStore<Policy>::create);
  }
  // updateStores comes first so that changes still queued by live objects reach their records
  // before the image is taken. The image is returned by value and can outlive this Model.
  Storage::MemoryImage save() {
    storage.updateStores();
    Storage::MemoryImage image;
    storage.recordImage(image);
    return image;
  }

  // This and the static helpers below work on QelStructure::current, so they may be used only
  // while a Model is alive.
  static QelStructure& structure() { return *QelStructure::current; }
  static QelImmStr::Handle* h(const char* sz) { return QelStructure::current->locateHandle(sz); }
  static QelResourceGroup::Factory* nature(const char* sz) {
    return QelStructure::current->locateResourceGroupFactory(h(sz));
  }
  static QelResource* resource(const char* szName) { return QelStructure::current->locateResource(szName); }
  // The result is null both when no resource has the name and when it is of another class. A
  // non-null result therefore proves the concrete class as well as the presence.
  template <class G>
  static G* group(const char* szName) {
    return dynamic_cast<G*>(resource(szName));
  }
  // A new resource of the nature ("Resource" for a plain one).
  static QelResource* create(const char* szName, const char* szNature) {
    QelImmStr strName(szName, QelStructure::current);
    // A null factory asks for a plain resource. When the name is already taken, the same nature
    // gives back the existing resource, while another nature deletes it and returns a new one, so
    // pointers to the old one must not be kept.
    return structure().createResource(strName.getHandle(), 0,
                                      std::string(szNature) == "Resource" ? nullptr : nature(szNature));
  }
  // Both group roles, so groups are whole and evaluate.
  static void makeGroupRoles() {
    for (const char* sz : {QelLogic::AgentRole::GroupObserver::cv_szId, QelLogic::AgentRole::GroupAutomater::cv_szId}) {
      QelImmStr strId(sz, QelStructure::current);
      structure().createRole(strId.getHandle(), 1, 0);
    }
  }

  // Declared before the owner, so it is constructed first and destroyed last.
  Storage storage;
  std::unique_ptr<QelConfigFor<QelPart::Structure>::Owner> owner;
  bool fLoaded = false;
};

std::vector<std::string> traceLines() {
  std::vector<std::string> lines;
  for (unsigned i = 0; i < qel_host_trace_count(); ++i) lines.push_back(qel_host_trace_line(i, nullptr, nullptr));
  return lines;
}

// Matches a whole trace line exactly, unlike the substring searches for restoreObject in the
// restore tests.
bool traced(const std::string& line) {
  std::vector<std::string> lines = traceLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class GroupInstancesTest : public ::testing::Test {
 protected:
  // The trace is kept by the host and not by a Model, so lines from an earlier test would
  // otherwise still be there.
  void SetUp() override {
    Model::registerStores();
    qel_host_trace_clear();
  }
};

TEST_F(GroupInstancesTest, TheStructureKnowsTheFourGroupNaturesAndPlainResources) {
  Model m(nullptr);
  struct Case {
    const char* szNature;
    uint32_t uNatureId;
    QelConfig::Object::Factory* pFactory;
  };
  const Case cases[] = {{"Basic", 1, QelBasicGroupInstance::cv_pFactory},
                        {"Move", 2, QelMoveGroupInstance::cv_pFactory},
                        {"Server", 4, QelServerGroupInstance::cv_pFactory},
                        {"Vorla", 8, QelVorlaGroupInstance::cv_pFactory}};
  for (const Case& c : cases) {
    QelResourceGroup::Factory* f = Model::nature(c.szNature);
    ASSERT_NE(nullptr, f) << c.szNature;
    // Compares addresses: the lookup by name must give the very factory object that the class
    // publishes, not an equal one.
    EXPECT_EQ(c.pFactory, f) << c.szNature;
    EXPECT_EQ(c.uNatureId, f->getNatureId()) << c.szNature;
    QelResource* r = Model::create((std::string("g") + c.szNature).c_str(), c.szNature);
    ASSERT_NE(nullptr, r) << c.szNature;
    EXPECT_STREQ(c.szNature, r->getNatureId().getText());
    EXPECT_EQ(f, static_cast<QelResourceGroup*>(r->castToResourceGroup())->getResourceGroupFactory());
    // The nature id can also be read as a variable of the resource, and must agree with the
    // factory's own id.
    EXPECT_EQ(c.uNatureId, r->getVariable("group/nature")) << c.szNature;
  }
  // Plain resources have no group factory, which is why create() passes null for this name and
  // does not look it up.
  EXPECT_EQ(nullptr, Model::nature("Resource"));
  QelResource* r = Model::create("plain", "Resource");
  ASSERT_NE(nullptr, dynamic_cast<QelResourceInstance*>(r));
  EXPECT_STREQ("Resource", r->getNatureId().getText());
  EXPECT_EQ(QelResourceInstance::cv_pFactory, r->getConfigObjectFactory());
}

// A plain TEST, as the size classes are static and need neither a structure nor stores.
TEST(GroupInstances, EachClassHasAPoolOfItsOwnSize) {
  struct Case {
    const char* szClass;
    const QelMemAlloc::BlockAllocator::Descriptor* pSizeClass;
    size_t uSize;
    uint32_t uPerBlock;
  };
  const Case cases[] = {{"QelResourceInstance", QelResourceInstance::sizeClass(), sizeof(QelResourceInstance), 512},
                        {"QelBasicGroupInstance", QelBasicGroupInstance::sizeClass(), sizeof(QelBasicGroupInstance), 256},
                        {"QelMoveGroupInstance", QelMoveGroupInstance::sizeClass(), sizeof(QelMoveGroupInstance), 256},
                        {"QelServerGroupInstance", QelServerGroupInstance::sizeClass(), sizeof(QelServerGroupInstance),
                         256},
                        {"QelVorlaGroupInstance", QelVorlaGroupInstance::sizeClass(), sizeof(QelVorlaGroupInstance), 256}};
  for (const Case& c : cases) {
    // The expected size follows sizeof, so a new field in a class needs no edit here. The pool
    // dimensions are literals in the table and have to be changed along with the class.
    EXPECT_EQ(c.uSize, c.pSizeClass->getBlockSize()) << c.szClass;
    EXPECT_EQ(c.uPerBlock, c.pSizeClass->getPoolDim()) << c.szClass;
  }
}

// Deleting null through any factory leaves every resource, its state and the
// trace as they were.
TEST_F(GroupInstancesTest, FactoriesIgnoreNull) {
  Model m(nullptr);
  const char* const aszNatures[] = {"Resource", "Basic", "Move", "Server", "Vorla"};
  for (const char* szNature : aszNatures) {
    // The nature's name doubles as the resource's name, so the same array drives the lookups after
    // the deletions.
    QelResource* r = Model::create(szNature, szNature);
    ASSERT_NE(nullptr, r) << szNature;
    r->setVariable(QelImmStr("kept", QelStructure::current).getHandle(), 7, "seven", 1, nullptr);
  }
  const uint32_t uResources = Model::structure().getNumberOfResources();
  // Cleared after the resources are made, so the final comparison with an empty trace covers just
  // the null deletions.
  qel_host_trace_clear();

  QelResourceInstance::cv_pFactory->deleteConfigObject(nullptr);
  for (const char* szNature : {"Basic", "Move", "Server", "Vorla"}) {
    // Group natures have two ways to delete, one taking a resource and one taking a configuration
    // object, and both must accept null.
    Model::nature(szNature)->deleteResource(nullptr);
    Model::nature(szNature)->deleteConfigObject(nullptr);
  }

  EXPECT_EQ(uResources, Model::structure().getNumberOfResources());
  for (const char* szNature : aszNatures) {
    QelResource* r = Model::resource(szNature);
    ASSERT_NE(nullptr, r) << szNature;
    EXPECT_STREQ(szNature, r->getNatureId().getText());
    EXPECT_EQ(7u, r->getVariable("kept")) << szNature;
  }
  // Comparing with an empty vector, rather than checking a count, makes a failure print the
  // unexpected lines.
  EXPECT_EQ(std::vector<std::string>{}, traceLines());
}

// Every kind with the state its record keeps, saved and brought back as the
// same class; a deleted one leaves its store and stays away.
TEST_F(GroupInstancesTest, EveryKindIsSavedRestoredAndDeleted) {
  // The images are declared outside the blocks because each Model has to be destroyed before the
  // next one creates its structure, while the image must carry over.
  Storage::MemoryImage image, second;
  {
    Model m(nullptr);
    Model::makeGroupRoles();
    QelResource* r = Model::create("R", "Resource");
    r->setVariable(QelImmStr("kept", QelStructure::current).getHandle(), 7, "seven", 1, nullptr);
    // These static casts rely on the nature name given to create(); a cast that does not match the
    // name would be undefined behaviour.
    auto* b = static_cast<QelBasicGroup*>(Model::create("B", "Basic"));
    ASSERT_EQ(1, b->setGroupPolicy("PASSIVE=YES"));
    auto* mv = static_cast<QelMoveGroup*>(Model::create("M", "Move"));
    ASSERT_EQ(1, mv->setGroupPolicy("AVOID=S1"));
    // R is not added to M as a member. The policy is kept under the member's name, which is how it
    // is looked up after the restore.
    ASSERT_EQ(1, mv->setGroupMemberPolicy("R", "PREF=900"));
    auto* s = static_cast<QelServerGroup*>(Model::create("S", "Server"));
    ASSERT_EQ(1, s->setGroupPolicy("AVTGT=3"));
    auto* v = static_cast<QelVorlaGroup*>(Model::create("V", "Vorla"));
    ASSERT_EQ(1, v->addGroupMember(r, r->getId().getHandle()));
    ASSERT_EQ(1, Model::create("Gone", "Server") != nullptr);
    // Group requests are made during evaluation, so without this call there would be none to save.
    Model::structure().evaluateGroups();
    ASSERT_NE(nullptr, v->getGroupRequest());
    image = m.save();
  }
  {
    // Cleared before the Model is built, since the restore runs inside its constructor and its
    // trace lines are checked below.
    qel_host_trace_clear();
    Model m(&image);
    ASSERT_TRUE(m.fLoaded);
    QelResource* r = Model::resource("R");
    ASSERT_NE(nullptr, dynamic_cast<QelResourceInstance*>(r));
    EXPECT_STREQ("seven", r->getVarStr("kept"));
    EXPECT_EQ(7u, r->getVariable("kept"));
    auto* b = Model::group<QelBasicGroupInstance>("B");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1, b->isPassive());
    auto* mv = Model::group<QelMoveGroupInstance>("M");
    ASSERT_NE(nullptr, mv);
    EXPECT_STREQ("S1", mv->getPolicyAvoid().getText());
    Policy* p = mv->locateGroupMemberPolicy(Model::h("R"));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(900, p->getPref());
    auto* s = Model::group<QelServerGroupInstance>("S");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(3, s->getAvailTarget());
    // Vorla groups come back before the group requests: the request finds
    // its group.
    auto* v = Model::group<QelVorlaGroupInstance>("V");
    ASSERT_NE(nullptr, v);
    EXPECT_TRUE(v->hasMember(Model::h("R")));
    ASSERT_NE(nullptr, v->getGroupRequest());
    // The request must point back to the restored group object itself, not merely exist.
    EXPECT_EQ(v, v->getGroupRequest()->getOwnerResource());
    // A record that cannot find its group traces a line containing restoreObject, so no such line
    // means that every request and policy was attached.
    for (const std::string& line : traceLines()) EXPECT_EQ(std::string::npos, line.find("restoreObject")) << line;

    // A group deleted through its factory leaves its store, and drops its
    // record, before its own clean-up runs (which queues nothing); it is
    // absent from the next image. A plain resource goes the same way.
    QelResource* t = Model::create("T", "Resource");
    t->setVariable(QelImmStr("x", QelStructure::current).getHandle(), 1, "y", 1, nullptr);
    // The image is discarded; the call is made for its store update. It writes T's record and
    // empties the update queues, so the isUpdateRequired checks below see what the deletions alone
    // leave behind.
    m.save();
    auto* gone = Model::group<QelServerGroupInstance>("Gone");
    ASSERT_NE(nullptr, gone);
    const QelPersistent::Store* pGroups = QelPersistentStore<QelServerGroupInstance>::current;
    const QelPersistent::Store* pPlain = QelPersistentStore<QelResourceInstance>::current;
    // Counted just before the deletions. The server groups are S and Gone and the plain resources
    // are R and T, so each count should fall from 2 to 1.
    const uint32_t nGroups = pGroups->currentObjectMap().numberOfElements();
    const uint32_t nPlain = pPlain->currentObjectMap().numberOfElements();
    // Both pointers dangle after these two calls, so the checks that follow go by name and by
    // store.
    gone->getResourceGroupFactory()->deleteResource(gone);
    t->getConfigObjectFactory()->deleteConfigObject(t);
    EXPECT_EQ(nullptr, Model::resource("Gone"));
    EXPECT_EQ(nGroups - 1, pGroups->currentObjectMap().numberOfElements());
    EXPECT_EQ(nPlain - 1, pPlain->currentObjectMap().numberOfElements());
    EXPECT_FALSE(pGroups->isUpdateRequired());
    EXPECT_FALSE(pPlain->isUpdateRequired());
    second = m.save();
  }
  Model m(&second);
  ASSERT_TRUE(m.fLoaded);
  EXPECT_EQ(nullptr, Model::resource("Gone"));
  EXPECT_EQ(nullptr, Model::resource("T"));
  EXPECT_NE(nullptr, Model::group<QelServerGroupInstance>("S"));
  EXPECT_NE(nullptr, Model::group<QelVorlaGroupInstance>("V"));
}

// Deleting groups with everything they own in place (members, a nested
// group, observer and automater links, group requests with votes on
// members, member policies, a link to a proxy in a role with a disconnect
// order) runs no operation of a part already destroyed.
TEST_F(GroupInstancesTest, DeletingAGroupWithItsStateIsClean) {
  Model m(nullptr);
  Model::makeGroupRoles();
  QelImmStr strRole("Automation", QelStructure::current);
  QelAgent::Role* pRole = Model::structure().createRole(strRole.getHandle(), 1, 3);
  // The order's id 3 is the same number that createRole was given as its last argument, which ties
  // this order to the role.
  pRole->createOrder(3, 0, "disconnect", nullptr);
  QelAgentProxy* p = QelAgentProxy::create("agent1");
  ASSERT_NE(nullptr, p);
  // The two loops cover all 16 pairs of inner and outer nature. G and O are deleted in each pass,
  // so their names are free for the next one.
  for (const char* szNature : {"Basic", "Move", "Server", "Vorla"}) {
    for (const char* szOuter : {"Basic", "Move", "Server", "Vorla"}) {
      auto* g = static_cast<QelResourceGroup*>(Model::create("G", szNature)->castToResourceGroup());
      auto* outer = static_cast<QelResourceGroup*>(Model::create("O", szOuter)->castToResourceGroup());
      ASSERT_EQ(1, outer->addGroupMember(g, g->getId().getHandle()));
      for (const char* szMember : {"A", "B"}) {
        // Deleting a group does not delete its members, so A and B are created in the first pass
        // and reused in the later ones.
        QelResource* r = Model::resource(szMember) != nullptr ? Model::resource(szMember) : Model::create(szMember, "Resource");
        // The cast picks the overload that takes a string handle; a bare nullptr would fit the
        // text overload as well.
        r->setVariable(QelLogic::ObservedStatus::cv_hVariableId, 1, static_cast<QelImmStr::Handle*>(nullptr), 0,
                       nullptr);
        ASSERT_EQ(1, g->addGroupMember(r, r->getId().getHandle()));
        // The return value is not checked: GroupMemberPolicy is a type of QelMoveGroup, while this
        // call is made for all four natures.
        g->setGroupMemberPolicy(r->getId().getHandle(), "PREF=700");
      }
      g->linkToAgent(pRole, p);
      Model::structure().evaluateGroups();
      ASSERT_NE(nullptr, g->getGroupRequest()) << szNature;
      // The inner group goes first, while it is still a member of the outer one. The evaluation
      // that follows runs over an outer group that has just lost that member, and the last one
      // runs after both are gone.
      g->getResourceGroupFactory()->deleteResource(g);
      EXPECT_EQ(nullptr, Model::resource("G")) << szNature;
      Model::structure().evaluateGroups();
      outer->getResourceGroupFactory()->deleteResource(outer);
      Model::structure().evaluateGroups();
    }
  }
}

// A group request and a member policy whose group was not saved: each is
// traced, nothing owns it, and its record is not in the next image.
class UnsavedGroup : public QelMoveGroup {
 public:
  QelResourceGroup::Factory* getResourceGroupFactory() const override { return nullptr; }
  // The empty override keeps the group from queuing a record of its own. Its request and member
  // policy have separate records, which are still saved, and so the image holds them without their
  // group.
  void handlePersistentUpdate() override {}
};

TEST_F(GroupInstancesTest, RecordsWhoseGroupIsGoneAreTracedAndDropped) {
  Storage::MemoryImage image, second;
  {
    Model m(nullptr);
    Model::makeGroupRoles();
    auto* g = new UnsavedGroup;
    // No factory makes this class, so the steps are done by hand: the group is added under its
    // name first and set up afterwards.
    ASSERT_EQ(g, Model::structure().addResource(g, "Lost"));
    g->setup();
    ASSERT_EQ(1, g->setGroupMemberPolicy("A", "PREF=5"));
    Model::structure().evaluateGroups();
    ASSERT_NE(nullptr, g->getGroupRequest());
    image = m.save();
  }
  // The baselines are taken after the first Model is destroyed. The counters are static and span
  // Models, so equal values after the restore show that the objects made from the orphaned records
  // were deleted again.
  const uint32_t uRequests = GroupRequest::getNumOfRequests();
  const uint32_t uPolicies = Policy::getNumOfPolicies();
  {
    qel_host_trace_clear();
    Model m(&image);
    ASSERT_TRUE(m.fLoaded);
    EXPECT_EQ(nullptr, Model::resource("Lost"));
    EXPECT_EQ(uRequests, GroupRequest::getNumOfRequests());
    EXPECT_EQ(uPolicies, Policy::getNumOfPolicies());
    EXPECT_TRUE(traced("GroupRequest::restoreObject: no group Lost"));
    EXPECT_TRUE(traced("GroupMemberPolicy::restoreObject: no move group Lost for member A"));
    // Saved after the drop. Had the records been kept, restoring this image would trace the same
    // two restoreObject lines again.
    second = m.save();
  }
  qel_host_trace_clear();
  Model m(&second);
  ASSERT_TRUE(m.fLoaded);
  for (const std::string& line : traceLines()) EXPECT_EQ(std::string::npos, line.find("restoreObject")) << line;
}

// A restored record for a name that a live resource holds replaces it.
TEST_F(GroupInstancesTest, ARestoredResourceReplacesItsNamesake) {
  Storage::MemoryImage image;
  {
    Model m(nullptr);
    Model::create("R", "Basic");
    image = m.save();
  }
  Model m(nullptr);
  QelResource* old = Model::create("R", "Resource");
  ASSERT_NE(nullptr, old);
  // Here the image is loaded into a model that already has a live R, so the constructor's restore
  // cannot be used. The image holds R as a Basic group and the live one is plain, so the class
  // found afterwards tells which of them survived.
  ASSERT_TRUE(m.storage.loadImage(image));
  m.storage.restore();
  EXPECT_NE(nullptr, Model::group<QelBasicGroupInstance>("R"));
  EXPECT_EQ(nullptr, dynamic_cast<QelResourceInstance*>(Model::resource("R")));
}

// A nature change (createResource with another nature) deletes the old
// resource and keeps its agent links on the new one, which a restore also
// brings back.
TEST_F(GroupInstancesTest, ANatureChangeKeepsTheAgentLinks) {
  Storage::MemoryImage image;
  {
    Model m(nullptr);
    QelImmStr strRole("Automation", QelStructure::current);
    QelAgent::Role* pRole = Model::structure().createRole(strRole.getHandle(), 1, 0);
    QelAgentProxy* p = QelAgentProxy::create("agent1");
    ASSERT_NE(nullptr, p);
    QelResource* r = Model::create("R", "Resource");
    r->linkToAgent(pRole, p);
    // R starts as a plain resource, so beginning with Basic and ending with Resource makes each of
    // the five steps a real change of nature.
    for (const char* szNature : {"Basic", "Move", "Server", "Vorla", "Resource"}) {
      QelResource* n = Model::create("R", szNature);
      ASSERT_NE(nullptr, n) << szNature;
      EXPECT_STREQ(szNature, n->getNatureId().getText());
      EXPECT_TRUE(n->isLinkedWithAgent(pRole, p)) << szNature;
      // The link must move rather than be copied: a link left behind by the deleted resource would
      // make this 2.
      EXPECT_EQ(1u, p->getNumOfRoleLinks()) << szNature;
    }
    EXPECT_EQ(Model::resource("R"), Model::create("R", "Resource")) << "the same nature keeps the resource";
    image = m.save();
  }
  Model m(&image);
  ASSERT_TRUE(m.fLoaded);
  QelResource* r = Model::resource("R");
  ASSERT_NE(nullptr, dynamic_cast<QelResourceInstance*>(r));
  QelAgent::Role* pRole = Model::structure().locateRole(Model::h("Automation"));
  // The proxy is itself found by name among the resources and then cast back to an agent for the
  // link check.
  QelResource* pAgent = Model::resource("agent1");
  ASSERT_NE(nullptr, pRole);
  ASSERT_NE(nullptr, pAgent);
  EXPECT_TRUE(r->isLinkedWithAgent(pRole, pAgent->castToAgent())) << "the link instance came back";
}

}  // namespace
