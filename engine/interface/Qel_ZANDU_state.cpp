// The engine object's persistent state, code and trace levels, binder
// results, bind loop protection and the engine-level walks, with their
// exported functions.
#include <string>

#include "base/IString.h"
#include "interface/Qel_ZANDU.h"
#include "persistent/QelPersistentMediaAccess.h"
#include "persistent/QelPersistentStorage.h"
#include "structure/QelAdmStructure.h"
#include "structure/QelStructure.h"
#include "binder/qelbind_driver.h"
#include "binder/qelbind_memory.h"

namespace {

// Looked up anew for each operation and not cached, because reinit() replaces the administration
// structure and its storage pointer with it.
QelPersistent::Storage* storage() {
  return QelAdmStructure::current != nullptr ? QelAdmStructure::current->getPersistentStorage() : nullptr;
}

// A write that failed: code 8 on the context with the storage's text.
void reportWriteError(Qel_ZANDU::Context* pContext, const char* szDetails) {
  pContext->setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnPersistentStateImagePartWriteError,
                       szDetails);
}

}  // namespace

// A null resource selects the messages of no existing resource. Without a structure there is
// nothing to walk, which counts as walked to the end: 1.
int Qel_ZANDU::forEachHistoryMsg(const QelResource* pResource, QelHistoryMsgFunc callback, void* pParam) {
  QelStructure* pStructure = QelStructure::current;
  return pStructure != nullptr ? pStructure->forEachResourceHistoryMsg(pResource, callback, pParam) : 1;
}

// ---------------------------------------------------------------------------
// Persistent state.

Qel_Int Qel_ZANDU::simulationInitLoad(IString& strConfigSet, IString& strConfigLevel, IString& strConfigVersion,
                                      IString& strConfigLocation, IFile* pSnapshotImageFile,
                                      int* pfPlaybackInfoAvail) {
  // Without a storage the four strings and the playback flag stay as the caller passed them, and
  // the result is just the code already on the context.
  if (QelPersistent::Storage* pStorage = storage())
    pStorage->initLoad(&iv_context, strConfigSet, strConfigLevel, strConfigVersion, strConfigLocation,
                       pSnapshotImageFile, pfPlaybackInfoAvail);
  // Read with getRetCode and not takeRetCode, so the code stays. An 8 recorded here is therefore
  // still returned by a following simulationLoad and simulationRestore, even if those record
  // nothing.
  return static_cast<Qel_Int>(iv_context.getRetCode());
}

Qel_Int Qel_ZANDU::simulationLoad() {
  // Needs the state that simulationInitLoad opened, and leaves the images that simulationRestore
  // builds the engine objects from.
  if (QelPersistent::Storage* pStorage = storage()) pStorage->load(&iv_context);
  return static_cast<Qel_Int>(iv_context.getRetCode());
}

Qel_Int Qel_ZANDU::simulationRestore() {
  if (QelPersistent::Storage* pStorage = storage()) pStorage->restore(1, &iv_context);
  return static_cast<Qel_Int>(iv_context.getRetCode());
}

Qel_Int Qel_ZANDU::simulationPersistencyCompletion() {
  QelPersistent::Storage* pStorage = storage();
  if (pStorage == nullptr) return static_cast<Qel_Int>(iv_context.getRetCode());
  // The storage turns its updates off when a write fails and reports it to
  // the host only as a notification; the caller learns it here. With
  // updates already off, changes that are due are not written either.
  const bool fWasDisabled = pStorage->areUpdatesDisabled();
  // Both flags are read before update(0), which may turn updates off and write what is due;
  // afterwards they would no longer tell the situation at the call.
  const bool fRequired = pStorage->isUpdateRequired();
  QelPersistent::Storage::MediaAccess* pMediaAccess = pStorage->update(0);
  std::string strError;
  // The error text is copied while the media access is still at hand. It is handed to
  // completeUpdate next and not touched after that.
  if (pStorage->areUpdatesDisabled() && pMediaAccess != nullptr) strError = pMediaAccess->getErrorDescription();
  // Called after a failed update too, and with null when update(0) returned no media access.
  pStorage->completeUpdate(pMediaAccess);
  // The disabled flag is asked again, so a failure during completion counts as well; strError is
  // then empty and the fixed text is used. Updates on before and off now: reported. Off before
  // with changes due: reported, as they were not written. Off before with nothing due: no code, as
  // nothing was lost.
  if (pStorage->areUpdatesDisabled() && (!fWasDisabled || fRequired))
    reportWriteError(&iv_context, !strError.empty() ? strError.c_str() : "UPDATES DISABLED");
  return static_cast<Qel_Int>(iv_context.getRetCode());
}

Qel_Int Qel_ZANDU::simulationRecordSnapshot(IFile* pImageFile) {
  if (QelPersistent::Storage* pStorage = storage()) {
    // The storage throws its error text when the file cannot be written;
    // it must not cross the host's C call.
    try {
      pStorage->recordSnapshot(pImageFile, 0);
    } catch (const IString& strError) {
      // The thrown text becomes the details of a code 8 on the context, so the host sees a return
      // code like that of the other state calls.
      reportWriteError(&iv_context, strError);
    }
  }
  return static_cast<Qel_Int>(iv_context.getRetCode());
}

// ---------------------------------------------------------------------------
// Code level, trace level and binder results.

void Qel_ZANDU::setCodeLevel(Qel_Int nCodeLevel) {
  // A level given while there is no structure is dropped, not kept for a later one. The same holds
  // for the trace level and the memory ceiling below.
  if (QelStructure::current != nullptr) QelStructure::current->setCodeLevel(static_cast<uint32_t>(nCodeLevel));
}

void Qel_ZANDU::setTraceLevel(Qel_Int nTraceLevel) {
  if (QelStructure::current != nullptr) QelStructure::current->setTraceLevel(static_cast<uint32_t>(nTraceLevel));
}

void Qel_ZANDU::setBinderMemoryCeiling(uint64_t uBytes) {
  if (QelStructure::current != nullptr) QelStructure::current->setBinderMemoryCeiling(uBytes);
}

Qel_Int Qel_ZANDU::newBinderImplementation() const {
  // Gives exactly 1 or 0 for the host; no structure reads as 0.
  return QelStructure::current != nullptr && QelStructure::current->newBinderImplementation() ? 1 : 0;
}

void* Qel_ZANDU::getLastBinderResults() const {
  return QelStructure::current != nullptr ? QelStructure::current->getLastBinderResults() : nullptr;
}

IString* Qel_ZANDU::getLastBinderLog() const {
  QelBinderMemory* pMemory = QelStructure::current != nullptr ? QelStructure::current->getBinderMemory() : nullptr;
  // The log is a part of the binder memory, so the pointer is borrowed: the caller must not delete
  // it, nor use it once that memory is gone.
  return pMemory != nullptr ? &pMemory->bindLog() : nullptr;
}

// ---------------------------------------------------------------------------
// Bind loop protection.

void Qel_ZANDU::resetLoopProtection() {
  QelStructure* pStructure = QelStructure::current;
  // The code level word in force at the moment of the call decides, so a setCodeLevel before it
  // can turn this reset into a no-op.
  if (pStructure != nullptr && !pStructure->newBinderImplementation()) pStructure->resetBindLoopProtection();
}

void Qel_ZANDU::setSuspendResetLoopProtection(int fSuspend) {
  // Every non-zero value suspends; 0 lifts the suspension.
  if (QelStructure::current != nullptr) QelStructure::current->setSuspendResetBindLoopProtection(fSuspend != 0);
}

void* Qel_ZANDU::saveBindLoopProtectionData() {
  // The result is null without a structure, and restoreBindLoopProtectionData accepts that null.
  return QelStructure::current != nullptr ? QelStructure::current->saveBindLoopProtectionData() : nullptr;
}

void Qel_ZANDU::restoreBindLoopProtectionData(void* pSaveList) {
  // The typed pointer is needed for the delete below, since a void* would not run the destructor.
  // The argument must come from saveBindLoopProtectionData.
  auto* pData = static_cast<QelStructure::BindLoopProtectionData*>(pSaveList);
  // Ownership ends here on both paths: the structure takes the list over, or, when there is none,
  // it is deleted. Deleting null does nothing.
  if (QelStructure::current != nullptr)
    QelStructure::current->restoreBindLoopProtectionData(pData);
  else
    delete pData;
}

// ---------------------------------------------------------------------------
// Walks and the administration structure.

int Qel_ZANDU::forEachGlobalHistoryMsg(QelHistoryMsgFunc callback, void* pParam) {
  return forEachHistoryMsg(nullptr, callback, pParam);
}

int Qel_ZANDU::forEachSelectedResource(QelSelectedResourceFunc callback, void* pParam) {
  // Walks the selection of the engine's own context, which is empty between work items. There is
  // something to see after, say, Qel_Ins_Add_By_Name and before Qel_Ins_End_Workitem.
  return iv_context.forEachSelectedResource(callback, pParam);
}

// Only an address as a number. It goes stale with reinit(), which creates a new administration
// structure, so read it again afterwards.
intptr_t Qel_ZANDU::getConfigPointerValue() const { return reinterpret_cast<intptr_t>(QelAdmStructure::current); }

// ---------------------------------------------------------------------------
// Exported functions.

Qel_Int QELsimulationInitLoad(Qel_ZANDU* _zandu, IString& strConfigSet, IString& strConfigLevel,
                              IString& strConfigVersion, IString& strConfigLocation, IFile* pSnapshotImageFile,
                              int* pfPlaybackInfoAvail) {
  // This and the following exports forward to the member of the same purpose and add no check:
  // _zandu must be a live engine object.
  return _zandu->simulationInitLoad(strConfigSet, strConfigLevel, strConfigVersion, strConfigLocation,
                                    pSnapshotImageFile, pfPlaybackInfoAvail);
}

Qel_Int QELsimulationLoad(Qel_ZANDU* _zandu) { return _zandu->simulationLoad(); }

Qel_Int QELsimulationRestore(Qel_ZANDU* _zandu) { return _zandu->simulationRestore(); }

Qel_Int QELsimulationPersistencyCompletion(Qel_ZANDU* _zandu) { return _zandu->simulationPersistencyCompletion(); }

Qel_Int QELsimulationRecordSnapshot(Qel_ZANDU* _zandu, IFile* pImageFile) {
  return _zandu->simulationRecordSnapshot(pImageFile);
}

void QELsetCodeLevel(Qel_ZANDU* _zandu, Qel_Int codeLevel) { _zandu->setCodeLevel(codeLevel); }

void QELsetTraceLevel(Qel_ZANDU* _zandu, Qel_Int traceLevel) { _zandu->setTraceLevel(traceLevel); }

void QELsetBinderMemoryCeiling(Qel_ZANDU* _zandu, uint64_t bytes) { _zandu->setBinderMemoryCeiling(bytes); }

// The one export here without an engine argument; the value comes from a free function of the
// binder.
double QELbinderSolveSeconds(void) { return binder_solve_seconds(); }

Qel_Int QELnewBinderImplementation(Qel_ZANDU* _zandu) { return _zandu->newBinderImplementation(); }

void* QELgetLastBinderResults(Qel_ZANDU* _zandu) { return _zandu->getLastBinderResults(); }

IString* QELgetLastBinderLog(Qel_ZANDU* _zandu) { return _zandu->getLastBinderLog(); }

void QELresetLoopProtection(Qel_ZANDU* _zandu) { _zandu->resetLoopProtection(); }

void QELsetSuspendResetLoopProtection(Qel_ZANDU* _zandu, int _suspend) {
  _zandu->setSuspendResetLoopProtection(_suspend);
}

void* QELsaveBindLoopProtectionData(Qel_ZANDU* _zandu) { return _zandu->saveBindLoopProtectionData(); }

void QELrestoreBindLoopProtectionData(Qel_ZANDU* _zandu, void* _saveList) {
  // The list is consumed, so the host must not pass the same pointer a second time.
  _zandu->restoreBindLoopProtectionData(_saveList);
}

int QELforEachGlobalHistoryMsg(Qel_ZANDU* _zandu, QelHistoryMsgFunc callback, void* pParam) {
  return _zandu->forEachGlobalHistoryMsg(callback, pParam);
}

int QELforEachSelectedResource(Qel_ZANDU* _zandu, QelSelectedResourceFunc callback, void* pParam) {
  return _zandu->forEachSelectedResource(callback, pParam);
}

intptr_t QELgetConfigPointerValue(Qel_ZANDU* _zandu) { return _zandu->getConfigPointerValue(); }
