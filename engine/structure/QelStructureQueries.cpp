// The structure's global queries: tables that list what the structure holds.
// Each producer walks one collection in its order and appends rows (and
// blocks) to the table it is given; the table stores only the columns it
// asked for and no zero values, so every value is written unconditionally
// unless the column's meaning says otherwise.
#include "agent/QelAgent.h"
#include "config/qelcfg_manager.h"
#include "group/QelResourceGroup.h"
#include "group/QelGroupRequest.h"
#include "persistent/QelPersistentStorage.h"
#include "resource/QelResourceTriggers.h"
#include "structure/QelAdmStructure.h"
#include "structure/QelStructure.h"
#include "structure/QelStructureProcedure.h"

namespace {

// The table row type of the query functions below; doQueryBrokenDependencies also casts its
// untyped argument to it, so callers must pass this very type.
typedef QelDataVector::OutMsg::Table Table;

// Columns written here.
enum : unsigned int {
  colAgentRole = 0x6011,
  colAgentUnique = 0x6030,
  colAgentDisconn = 0x6050,
  colCorrReqTrig = 0xE071,
  colCorrReqTrigSts = 0xE080,
  colStatsSnapshotSize = 0x14010,
  colStatsNumOfResources = 0x14020,
  colStatsNumOfRequests = 0x14030,
  colStatsNumOfGroupReqs = 0x14040,
  colStatsDiagInfoRecDst = 0x14051,
  colStatsDiagInfoRecDate = 0x14060,
  colStatsDiagInfoRecTime = 0x14070,
  colClusterName = 0x17011,
};

}  // namespace

// A role adds its row first, since setData writes into the row added last. The unique column is
// written just for a role that is not shared, so a shared role's row has no entry there.
void QelStructure::queryRoles(Table* pTable) const {
  CollOfRoles::Cursor c(iv_collOfRoles);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const QelAgent::Role* pRole = c.element();
    pTable->addRow();
    pTable->setData(colAgentRole, nullptr, pRole->getId().getHandle());
    if (!pRole->isShared()) pTable->setData(colAgentUnique, nullptr, 1u);
    pTable->setData(colAgentDisconn, nullptr, pRole->getDisconnectOrderId());
  }
}

// The null resource makes each trigger leave out the columns that depend on a resource. A trigger
// without correlations contributes no row.
void QelStructure::queryTriggersAndCorrelations(Table* pTable) const {
  CollOfTriggers::Cursor c(iv_collOfTriggers);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryCorrelations(pTable, nullptr);
}

void QelStructure::queryGlobalProcedureUsage(Table* pTable) const {
  CollOfProcedures::Cursor c(iv_collOfProcedures);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryUsage(pTable);
}

void QelStructure::queryGlobalProcedureDump(Table* pTable) const {
  CollOfProcedures::Cursor c(iv_collOfProcedures);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryDump(pTable, iv_pCurrentContext);
}

// The qualified name picks the Owner's function. An unqualified call would find this method again
// and recurse without end; the same holds for queryConfigObjects.
void QelStructure::queryConfigSources(Table* pTable) const {
  QelConfigFor<QelPart::Structure>::Owner::queryConfigSources(pTable);
}

void QelStructure::queryConfigObjects(Table* pTable) const {
  QelConfigFor<QelPart::Structure>::Owner::queryConfigObjects(pTable);
}

// Without a current QelAdmStructure or a configuration manager the table stays as it was, without
// even an empty row.
void QelStructure::queryConfigInfo(Table* pTable) const {
  if (QelAdmStructure::current == nullptr) return;
  if (QelConfig::Manager* pManager = QelAdmStructure::current->getConfigManager()) pManager->queryConfigInfo(pTable);
}

// Writes one row in any case, because the row is added before the first test. Without a current
// QelAdmStructure the snapshot size is 0 and the three counts are still filled in.
void QelStructure::queryStats(Table* pTable) const {
  pTable->addRow();
  const QelAdmStructure* pAdm = QelAdmStructure::current;
  // Stays a size_t until the write so that a large size can be recognized. With a 64-bit size_t,
  // 0x100000005 cast directly would show as 5; the comparison below turns it into 0xFFFFFFFF.
  size_t uSnapshotSize = 0;
  if (pAdm != nullptr)
    if (QelPersistent::Storage* pStorage = pAdm->getPersistentStorage()) uSnapshotSize = pStorage->getSnapshotSize();
  // The column is a 32-bit word; a larger size shows as the largest word.
  pTable->setData(colStatsSnapshotSize, nullptr,
                  uSnapshotSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(uSnapshotSize));
  pTable->setData(colStatsNumOfResources, nullptr, QelResource::getNumOfResources());
  pTable->setData(colStatsNumOfRequests, nullptr, QelAgent::Request::getNumOfRequests());
  pTable->setData(colStatsNumOfGroupReqs, nullptr, QelResourceGroup::GroupRequest::getNumOfRequests());
  // The null test comes first, as the code above also gets here without a QelAdmStructure. The
  // recording columns stay out of the row unless a recording is running.
  if (pAdm == nullptr || !pAdm->isRecordingDiagInfo()) return;
  pTable->setData(colStatsDiagInfoRecDst, nullptr, pAdm->getDiagInfoRecordDest().c_str());
  pTable->setData(colStatsDiagInfoRecDate, nullptr, pAdm->getDiagInfoRecordStart().getDate());
  pTable->setData(colStatsDiagInfoRecTime, nullptr, pAdm->getDiagInfoRecordStart().getTime());
}

// Each reference adds its own row in QelTime::Ref::query; an addRow here would leave an extra one.
void QelStructure::queryTimeRefs(Table* pTable) const {
  CollOfTimeRefs::Cursor c(iv_collOfTimeRefs);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->query(pTable);
}

void QelStructure::queryClusterName(Table* pTable) const {
  pTable->addRow();
  pTable->setData(colClusterName, nullptr, iv_strClusterName.getHandle());
}

// A callback for one awaited trigger id. It adds a block and no row, so the caller must have added
// the row that the blocks belong to. The status is 1 for each id reported here.
int QelStructure::doQueryBrokenDependencies(QelImmStr::Handle* hTriggerId, void* pTable) {
  Table* t = static_cast<Table*>(pTable);
  t->addBlock(0, nullptr);
  t->setData(colCorrReqTrig, nullptr, hTriggerId);
  t->setData(colCorrReqTrigSts, nullptr, 1u);
  return 1;
}
