// Global procedures saved and restored: only global ones are saved; a
// restored one has its id, rank, configuration source and code back, is
// registered under its id and binds the owners waiting for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/qelcfg.h"
#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_instructions.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_updater.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStoreSlots.h"
#include "structure/QelStructureProcedure.h"
#include "support/inpmsg_vectors.h"

namespace {

using QelPersistent::Storage;
typedef QelStructure::Procedure Procedure;
typedef QelStructure::UpdaterInterpreter::Context UpdaterContext;

struct Interpreter : QelStructure::UpdaterInterpreter {};

// A named action owner, as a trigger would be.
class NamedOwner : public QelTrigger::Action::Owner {
 public:
  // The id is built against QelStructure::current, so an owner can only be made once
  // createInstance() has run. The tests keep it in an inner block that ends before
  // destroyInstance().
  explicit NamedOwner(const char* szId) : iv_strId(szId, QelStructure::current) {}
  const QelImmStr& getActionOwnerId() const override { return iv_strId; }

 private:
  QelImmStr iv_strId;
};

class ProcedurePersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both stores are registered because a procedure comes back with a link to its configuration
    // source, and the source is restored from a store of its own.
    Storage::registerStore(QelPersistent::SLOT_STRUCTURE_PROCEDURE, &QelPersistentStore<Procedure>::create);
    Storage::registerStore(QelPersistent::SLOT_STRUCTURE_CONFIG_SOURCE,
                           &QelPersistentStore<QelConfigFor<QelPart::Structure>::Source>::create);
    QelPCode::setupPreprocessor();
    QelPCode::setupExecutive();
  }
  void TearDown() override {
    // Torn down in the reverse order of SetUp().
    QelPCode::cleanupExecutive();
    QelPCode::cleanupPreprocessor();
  }
  // Runs a work item in a configuration update of "cfg" that adds GP (rank
  // 1, code: SetClusterName "GP"); its MAIN is read as a procedure too.
  void addGlobalProcedure(QelConfigFor<QelPart::Structure>::Owner& owner) {
    owner.prepareConfigUpdate("cfg", QelConfig::PartialUpdate);
    WorkItemBuilder b(false, false);
    WorkItemBuilder g(false, false);
    g.instr(QelPCode::instSetClusterName, {g.text("GP")});
    const std::vector<unsigned char> area = g.area("GP");
    // The body of GP is built by its own builder and embedded as raw bytes behind the instruction
    // that adds it. The length operand therefore depends on area.size() and must follow any change
    // to that body.
    b.instrWithRaw(QelPCode::instAddGlobalProcedure, {b.text("GP"), 1, static_cast<uint32_t>(8 + area.size()), 0},
                   area);
    std::vector<uint32_t> vector = b.build();
    QelPart::Request request;
    Interpreter interpreter;
    UpdaterContext context(&interpreter);
    context.setRunningLocalProcedure();
    QelDataVector::InpMsg msg(&request, QelStructure::current, Procedure::getFactory());
    // The vector counts 32-bit words while preprocess() is given bytes, hence the factor 4: 10
    // words are passed as 40. A failed ASSERT leaves only this helper, and the caller notices when
    // it looks for GP itself.
    ASSERT_EQ(1, msg.preprocess(&context, vector.data(), static_cast<unsigned int>(vector.size() * 4), "WI"));
    context.setInpMsg(&msg);
    context.runMainProcedure(static_cast<QelPCode::Procedure*>(msg.locateProcedure("MAIN")));
    EXPECT_EQ(0u, context.getRetCode());
    // The message is declared after the context and so is destroyed first. Detaching it here keeps
    // the context from holding a pointer to a dead message.
    context.setInpMsg(nullptr);
    owner.completeConfigUpdate();
  }
};

TEST_F(ProcedurePersistenceTest, AGlobalProcedureComesBackWithItsCodeRankAndSource) {
  // Declared outside the first block because it is all that passes from the first storage and
  // structure to the second pair.
  Storage::MemoryImage image;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    {
      QelConfigFor<QelPart::Structure>::Owner owner;
      addGlobalProcedure(owner);
      Procedure* p = QelStructure::current->locateProcedure("GP");
      ASSERT_NE(nullptr, p);
      EXPECT_TRUE(p->isGlobal());
      EXPECT_TRUE(QelPersistentStore<Procedure>::current->updatedObjects().contains(p));
      EXPECT_EQ(1u, QelPersistentStore<Procedure>::current->updatedObjects().numberOfElements())
          << "the work item's other procedures are not saved";
      // GP is still only listed among the updated objects here, so the stores are brought up to
      // date before the image is recorded.
      storage.updateStores();
      storage.recordImage(image);
    }
    QelStructure::destroyInstance();
  }
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    QelConfigFor<QelPart::Structure>::Owner owner;
    NamedOwner waiting("waiting");
    // Only the id is given and the action pointer is null, since GP does not exist yet in this
    // structure. The restore has to fill the pointer in.
    waiting.setAction(1, nullptr, QelImmStr("GP", QelStructure::current).getHandle());
    ASSERT_TRUE(storage.loadImage(image));
    storage.restore();
    Procedure* p = QelStructure::current->locateProcedure("GP");
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(p->isGlobal());
    EXPECT_TRUE(p->isChecked());
    EXPECT_EQ(1u, p->getEvaluationRank());
    EXPECT_STREQ("GP", p->getActionId().getText());
    EXPECT_EQ(p, waiting.getAction(1)) << "the waiting owner is bound";
    ASSERT_NE(nullptr, p->getConfigSource());
    EXPECT_STREQ("cfg", p->getConfigSource()->getId().getText());
    EXPECT_EQ(nullptr, QelStructure::current->locateProcedure("MAIN"));
    QelPart::Request request;
    Interpreter interpreter;
    UpdaterContext context(&interpreter);
    // This structure was never given a cluster name by the test, so reading "GP" back below shows
    // that the restored code really runs, not just that its attributes survived.
    context.runProcedure(p);
    EXPECT_EQ(0u, context.getRetCode());
    EXPECT_STREQ("GP", QelStructure::current->getClusterName().getText());
  }
  QelStructure::destroyInstance();
}

}  // namespace
