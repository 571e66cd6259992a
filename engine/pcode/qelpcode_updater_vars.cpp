// The updater's variable, history, timer, time-reference, event and message
// operations: the variables of the selected resources written, copied and
// cleared, work-item timestamps, history records and the clearing of
// histories, variable history maps, timers created, started and stopped,
// time references, event definitions and their events, and policy messages.
#include "pcode/qelpcode_updater.h"

#include <regex.h>

#include <string>

#include "agent/QelAgentVote.h"
#include "base/QelRegEx.h"
#include "config/qelcfg.h"
#include "resource/QelLogic.h"
#include "resource/QelResourceMessages.h"
#include "resource/QelResourceTimers.h"
#include "resource/QelVariable.h"
#include "structure/QelStructureProcedure.h"

// Updater instructions arrive with a base context and operand lists, pass through a selection or
// configuration gate where they have one, and end in changes to the selected resources or to the
// objects of the current structure. Handlers on the interpreter cast the context and mostly hand
// over to the context operation, which walks the shared selection in iv_collOfResources. Those
// walks do nothing on an empty selection and do not report it, so the gate in the handler has to
// come first. Operands used for writing are interned or held as variable ids, while finding an
// existing object goes through a locate call. Trouble is reported with setRetCode, after which the
// code returns or goes on with the next item.
typedef QelStructure::UpdaterInterpreter UpdaterInterpreter;
typedef UpdaterInterpreter::Context UpdaterContext;
typedef UpdaterInterpreter::BaseContext BaseContext;

namespace {

using namespace QelDataVector;
typedef QelConfigFor<QelPart::Structure>::Owner ConfigOwner;

// The cast is unchecked, so the handlers rely on the context they are given really being an
// UpdaterContext.
UpdaterContext* updater(BaseContext* pContext) { return static_cast<UpdaterContext*>(pContext); }

const char* textOf(const String& str) { return UpdaterContext::textOf(str); }

// Null becomes an empty string here because building a std::string from a null pointer is
// undefined, and the message texts below are concatenated from values that may be null.
std::string str(const char* sz) { return sz != nullptr ? sz : ""; }
std::string str(const QelImmStr& s) { return s.isNull() ? std::string() : std::string(s.getText().c_str()); }

QelConfig::Source* updateSource() {
  ConfigOwner* pOwner = ConfigOwner::current;
  // Having no current owner and having no open update both come out as null, so passConfig needs
  // only one test for the two cases.
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

// The configuration gate: an open update, else 8 "Configuration update
// mode is not set".
bool passConfig(UpdaterContext* c) {
  if (updateSource() != nullptr) return true;
  c->setRetCode(rcInstructionError, rsnConfigurationUpdateModeIsNotSet, nullptr);
  return false;
}

// The selection gate: resources selected, else "No resources selected" with
// the code given.
bool passSelection(UpdaterContext* c, RetCode uRetCode) {
  // The code differs by operation: writing variables, clearing, events and resource messages pass
  // rcWarning for an empty selection, while timestamps, recording history, and starting or
  // stopping timers pass rcInstructionError.
  if (!c->isResourceSelectionEmpty()) return true;
  c->setRetCode(uRetCode, rsnNoResourcesSelected, nullptr);
  return false;
}

// An operand interned in the structure dictionary (its own handle while a
// global procedure runs); null for a null operand.
QelImmStr intern(UpdaterContext* c, const String& s) {
  // Callers can tell a missing operand by isNull, or pass the null handle straight on as "no
  // value".
  if (s.isNull()) return QelImmStr();
  // An existing global handle is used first; the text is looked up in the structure's dictionary
  // only when there is none.
  if (QelImmStr::Handle* h = c->globalHandle(s)) return QelImmStr(h);
  return QelImmStr(textOf(s), QelGlobPartFor<QelPart::Structure>::current);
}

// A variable id held for the time of an operation.
class VariableId {
 public:
  VariableId(UpdaterContext* c, const String& s) {
    // A null operand leaves iv_h null, so users of this class must test get() before they write
    // through it.
    if (s.isNull()) return;
    QelImmStr::Handle* h = c->globalHandle(s);
    iv_h = h != nullptr ? QelVariable::acquireHandle(h) : QelVariable::acquireHandle(textOf(s));
  }
  ~VariableId() {
    // Gives back what acquireHandle took in the constructor, also on early returns, so the handle
    // from get() must not be used after the object's scope ends.
    if (iv_h != nullptr) QelImmStr::decUsage(iv_h);
  }
  // A copy would run decUsage a second time for a single acquireHandle, so copying is ruled out.
  VariableId(const VariableId&) = delete;
  VariableId& operator=(const VariableId&) = delete;
  QelImmStr::Handle* get() const { return iv_h; }

 private:
  QelImmStr::Handle* iv_h = nullptr;
};

// The selection is walked by cursor; nothing these operations do changes it.
template <class F>
void forEachSelected(const UpdaterContext::CollOfResources& coll, F f) {
  // A return inside f ends only the turn of that one resource; the walk goes on with the next.
  // startTimer depends on this to refuse one resource and still start the others.
  UpdaterContext::CollOfResources::Cursor c(coll);
  for (bool more = c.setToFirst(); more; more = c.setToNext()) f(c.element());
}

// The persistent flag and cause of a write mode.
int persistentOf(int nMode) { return nMode == 1 ? 1 : 0; }
QelCorrelation* causeOf(int nMode) { return nMode == -1 ? QelResource::quietMarker() : nullptr; }

// "family:type" of an event definition.
std::string eventText(uint32_t uFamily, uint32_t uType) { return std::to_string(uFamily) + ":" + std::to_string(uType); }

// "timer(name)".
std::string timerText(const QelResource::Timer* pTimer, const std::string& strName) {
  // A timer T1 with the name R1 gives "T1(R1)"; a null timer id leaves just "(R1)".
  return str(pTimer->getId()) + "(" + strName + ")";
}

}  // namespace

// ---------------------------------------------------------------------------
// Context operations: variables.

void UpdaterContext::setVariable(int nMode, const ArrayOfVars* pArrayOfVars) {
  if (pArrayOfVars == nullptr) return;
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    // Entries are applied in list order for each resource, so when an id is listed twice the later
    // entry is written last.
    for (unsigned int i = 0; i < pArrayOfVars->count(); ++i) {
      const ArrayOfVars::Var& v = (*pArrayOfVars)[i];
      // Held for one entry only and released before the next, so each id is acquired anew for each
      // resource.
      VariableId id(this, v.strId);
      // An entry without an id is passed over without a return code, and the remaining entries are
      // still written.
      if (id.get() == nullptr) continue;
      // Kept in a local so that the handle stays valid through the call; a null text operand
      // yields a null handle.
      QelImmStr text = intern(this, v.strText);
      pResource->setVariable(id.get(), v.uValue, text.getHandle(), persistentOf(nMode), causeOf(nMode));
    }
  });
}

void UpdaterContext::setVariable(int nMode, const ArrayOfNumVars* pArrayOfNumVars) {
  if (pArrayOfNumVars == nullptr) return;
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    for (unsigned int i = 0; i < pArrayOfNumVars->count(); ++i) {
      const ArrayOfNumVars::NumVar& v = (*pArrayOfNumVars)[i];
      VariableId id(this, v.strId);
      if (id.get() == nullptr) continue;
      // The number goes out with a null text handle, where the ArrayOfVars form passes the text of
      // the entry.
      pResource->setVariable(id.get(), v.uValue, static_cast<QelImmStr::Handle*>(nullptr), persistentOf(nMode),
                             causeOf(nMode));
    }
  });
}

void UpdaterContext::setVariable(int nMode, const ArrayOfTxtVars* pArrayOfTxtVars) {
  if (pArrayOfTxtVars == nullptr) return;
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    for (unsigned int i = 0; i < pArrayOfTxtVars->count(); ++i) {
      const ArrayOfTxtVars::TxtVar& v = (*pArrayOfTxtVars)[i];
      VariableId id(this, v.strId);
      if (id.get() == nullptr) continue;
      QelImmStr text = intern(this, v.strText);
      // The write call takes number and text together, so the current number is read and handed
      // back with the new text. If the variable holds 7 and the entry says "x", the call gets 7
      // and "x"; passing a constant instead would overwrite the number.
      pResource->setVariable(id.get(), pResource->getVariable(id.get()), text.getHandle(), persistentOf(nMode),
                             causeOf(nMode));
    }
  });
}

void UpdaterContext::copyVariable(const ArrayOfCopyVarSpecs* pArrayOfCopyVarSpecs) {
  if (pArrayOfCopyVarSpecs == nullptr) return;
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    for (unsigned int i = 0; i < pArrayOfCopyVarSpecs->count(); ++i) {
      const ArrayOfCopyVarSpecs::CopyVarSpec& copy = (*pArrayOfCopyVarSpecs)[i];
      // Both ids are held before the copy, and the pair is skipped if either is null. Pairs run in
      // list order, so with A to B followed by B to C the second copy starts after the first has
      // been made.
      VariableId src(this, copy.strSrcVarId);
      VariableId dst(this, copy.strDstVarId);
      if (src.get() != nullptr && dst.get() != nullptr) pResource->copyVariable(src.get(), dst.get());
    }
  });
}

void UpdaterContext::clearVariable(const ArrayOfStrings* pArrayOfPatterns) {
  if (pArrayOfPatterns == nullptr) return;
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    for (unsigned int i = 0; i < pArrayOfPatterns->count(); ++i) {
      const char* szPattern = textOf((*pArrayOfPatterns)[i]);
      if (szPattern == nullptr) continue;
      // Compiled inside the walk, so two patterns over three resources mean six compilations, each
      // paired with its own regfree.
      regex_t regex;
      // A pattern that does not compile is skipped before regfree, since a regex_t that failed to
      // compile holds nothing that may be used or freed. No return code is set and the next
      // pattern is still tried.
      if (QelRegEx::compile(&regex, szPattern, REG_EXTENDED | REG_NOSUB) != 0) continue;
      pResource->clearVariable(&regex);
      // The compiled pattern lives only for this pass, so clearVariable may use the pointer during
      // the call but must not keep it.
      regfree(&regex);
    }
  });
}

void UpdaterContext::writeTimestamp(const String& strVariableId) {
  QelStructure* pStructure = QelStructure::current;
  VariableId id(this, strVariableId);
  if (pStructure == nullptr || id.get() == nullptr) return;
  // Fetched once before the walk, so the selected resources are all given the same timestamp id
  // handle.
  QelImmStr::Handle* hTimestamp = pStructure->getWorkitemTimestampIdHandle();
  forEachSelected(iv_collOfResources,
                  [&](QelResource* pResource) { pResource->writeWorkitemTimestamp(id.get(), hTimestamp); });
}

// ---------------------------------------------------------------------------
// Context operations: histories.

void UpdaterContext::recordResourceHistory(const String& strHistoryMsg) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  QelImmStr msg = intern(this, strHistoryMsg);
  // A null message records nothing, and this return sets no return code.
  if (msg.isNull()) return;
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    // One record per selected resource, all with the same message handle. The recordHistory
    // instruction passes a null resource instead, for a record tied to no resource.
    pStructure->recordHistory(pResource->getId().getHandle(), msg.getHandle(), 1, 2, 0);
  });
}

void UpdaterContext::recordVariableHistory(const String& strVariableId) {
  VariableId id(this, strVariableId);
  if (id.get() == nullptr) return;
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) { pResource->recordVariableHistory(id.get()); });
}

// The descriptor belongs to the caller and is shared by the whole walk; the instruction builds it
// on its stack, so it must not be kept beyond this call.
void UpdaterContext::recordWinningVoteHistory(const QelAgent::Request::WinningVoteDescriptor* pDescriptor) {
  forEachSelected(iv_collOfResources,
                  [&](QelResource* pResource) { pResource->recordWinningVoteHistory(pDescriptor); });
}

void UpdaterContext::clearHistory(u32 uToken, u32 uBegDate, u32 uBegTime, u32 uEndDate, u32 uEndTime,
                                  u32 fForSelectedResources) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  // Only the exact value 1 narrows the clearing to the selection; 0, 2 or any other value covers
  // all histories. The instruction handler makes the same comparison to decide on its selection
  // gate, so the two tests have to change together.
  const QelStructure::History::Selection selection = fForSelectedResources == 1
                                                         ? QelStructure::History::Selection::of(&iv_collOfResources)
                                                         : QelStructure::History::Selection::all();
  // A result of zero counts as nothing found and is only a warning.
  if (pStructure->clearHistory(selection, uToken, uBegDate, uBegTime, uEndDate, uEndTime) == 0)
    setRetCode(rcWarning, rsnNoHistoriesFound, nullptr);
}

void UpdaterContext::addVariableHistory(const String& strVariableId,
                                        const ArrayOfVarHistoryMsgs* pArrayOfVarHistoryMsgs) {
  QelStructure* pStructure = QelStructure::current;
  VariableId id(this, strVariableId);
  if (pStructure == nullptr || id.get() == nullptr) return;
  // The map is asked for before the message list is tested, so an operand without messages still
  // goes through createVariableHistoryMap.
  QelVariable::HistoryMap* pMap = pStructure->createVariableHistoryMap(id.get());
  if (pMap == nullptr || pArrayOfVarHistoryMsgs == nullptr) return;
  for (unsigned int i = 0; i < pArrayOfVarHistoryMsgs->count(); ++i) {
    const ArrayOfVarHistoryMsgs::VarHistoryMsg& m = (*pArrayOfVarHistoryMsgs)[i];
    QelImmStr msg = intern(this, m.strHistoryMsg);
    pMap->addMessage(m.uNumber, msg.getHandle());
  }
}

// With a list of numbers, those messages are removed and the map goes only if that leaves it
// empty. With a null or empty list, the whole map is deleted.
void UpdaterContext::removeVariableHistory(const String& strVariableId, const ArrayOfUInts* pArrayOfUInts) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  QelImmStr::Handle* hId = locateVariableHandle(strVariableId);
  // An unknown variable and a variable without a map end in the same warning below.
  QelVariable::HistoryMap* pMap = hId != nullptr ? pStructure->locateVariableHistoryMap(hId) : nullptr;
  if (pMap == nullptr) {
    setRetCode(rcWarning, rsnVariableHistoryNotFound, textOf(strVariableId));
    return;
  }
  if (pArrayOfUInts != nullptr && pArrayOfUInts->count() != 0) {
    for (unsigned int i = 0; i < pArrayOfUInts->count(); ++i) {
      const unsigned int uNumber = (*pArrayOfUInts)[i];
      // A number that is not in the map is reported and the loop goes on. For variable V1 and
      // number 7 the text is "V1: 7".
      if (pMap->removeMessage(uNumber) == 0)
        setRetCode(rcWarning, rsnVariableHistoryNotFound,
                   (str(textOf(strVariableId)) + ": " + std::to_string(uNumber)).c_str());
    }
    // Messages that were not listed keep the map alive, so removing 1 and 2 from a map that also
    // holds 3 stops here.
    if (!pMap->isEmpty()) return;
  }
  // The map is deleted through its own factory, as are timers, events and messages, and pMap must
  // not be touched afterwards.
  pMap->getConfigObjectFactory()->deleteConfigObject(pMap);
}

// ---------------------------------------------------------------------------
// Context operations: timers and time references.

void UpdaterContext::startTimer(QelResource::Timer* pTimer, u32 uFirst, u32 uSecond, QelTime::Ref* pTimeRef) {
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    // A timeout already present on the resource blocks a new start unless the timer allows
    // override. With T1 running on R1 but not on R2, R1 is reported as "T1(R1)" and R2 is still
    // started.
    if (pTimer->locateTimeout(pResource) != nullptr && !pTimer->isOverrideEnabled()) {
      setRetCode(rcInstructionError, rsnTimerOverride, timerText(pTimer, str(pResource->getId())).c_str());
      return;
    }
    pTimer->startOn(pResource, uFirst, uSecond, pTimeRef);  // reports its own set-up failures
  });
}

void UpdaterContext::stopTimer(QelResource::Timer* pTimer) {
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    // Zero means there was nothing to stop on this resource; each such resource is reported by
    // name and the walk continues.
    if (pTimer->stopOn(pResource) == 0)
      setRetCode(rcWarning, rsnTimerIsNotRunning, timerText(pTimer, str(pResource->getId())).c_str());
  });
}

void UpdaterContext::setTimeRef(const String& strTimeRefId, const String& strDescription, u32 uOffsetFromGMT) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  QelImmStr id = intern(this, strTimeRefId);
  QelImmStr description = intern(this, strDescription);
  pStructure->createTimeRef(id.getHandle(), description.getHandle(), uOffsetFromGMT);
}

void UpdaterContext::removeTimeRef(const String& strTimeRefId) {
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hId = locateHandle(strTimeRefId);
  // The structure and the handle are both tested before the lookup, so a missing structure, an
  // unknown name and a missing reference all reach the one warning below.
  QelTime::Ref* pRef = pStructure != nullptr && hId != nullptr ? pStructure->locateTimeRef(hId) : nullptr;
  if (pRef == nullptr) {
    setRetCode(rcWarning, rsnTimeRefNotFound, textOf(strTimeRefId));
    return;
  }
  // A plain delete, unlike timers, events, messages and history maps, which go through their
  // config object factory.
  delete pRef;  // takes itself out
}

// ---------------------------------------------------------------------------
// Context operations: events and messages.

void UpdaterContext::defineEvent(u32 uFamily, u32 uType, const ArrayOfEventDataDescrs* pArrayOfEventDataDescrs) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  QelStructure::Event* pEvent = pStructure->createEvent(uFamily, uType);
  if (pArrayOfEventDataDescrs == nullptr) return;
  for (unsigned int i = 0; i < pArrayOfEventDataDescrs->count(); ++i) {
    const ArrayOfEventDataDescrs::EventDataDescr& d = (*pArrayOfEventDataDescrs)[i];
    // A parameter qualifier goes in by its global handle when it has one and by its text
    // otherwise; addParam is called with either form.
    if (QelImmStr::Handle* h = globalHandle(d.strQualifier))
      pEvent->addParam(d.uTypeId, h);
    else
      pEvent->addParam(d.uTypeId, textOf(d.strQualifier));
  }
  // Comes after the loop so that the update covers all parameters just added; a parameter added
  // later would miss it.
  pEvent->handlePersistentUpdate();
}

void UpdaterContext::undefineEvent(u32 uFamily, u32 uType) {
  QelStructure* pStructure = QelStructure::current;
  QelStructure::Event* pEvent = pStructure != nullptr ? pStructure->locateEvent(uFamily, uType) : nullptr;
  // Removing an event that does not exist is only a warning, whereas generating one is an
  // instruction error.
  if (pEvent == nullptr) {
    setRetCode(rcWarning, rsnEventNotFound, eventText(uFamily, uType).c_str());
    return;
  }
  pEvent->getConfigObjectFactory()->deleteConfigObject(pEvent);
}

void UpdaterContext::generateEvent(u32 uFamily, u32 uType) {
  QelStructure* pStructure = QelStructure::current;
  QelStructure::Event* pEvent = pStructure != nullptr ? pStructure->locateEvent(uFamily, uType) : nullptr;
  if (pEvent == nullptr) {
    setRetCode(rcInstructionError, rsnEventNotFound, eventText(uFamily, uType).c_str());
    return;
  }
  // The event is located once and the same object is used for each selected resource.
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) { pResource->generateEvent(pEvent); });
}

void UpdaterContext::sendMessage(const String& strMessageId, const ArrayOfStrings* pArrayOfStrings,
                                 int fPerResource) {
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hId = locateHandle(strMessageId);
  QelResource::Message* pMessage = pStructure != nullptr && hId != nullptr ? pStructure->locateMessage(hId) : nullptr;
  // This check precedes both ways of sending, so an unknown message stops the operation before
  // anything goes out.
  if (pMessage == nullptr) {
    setRetCode(rcInstructionError, rsnMessageNotFound, textOf(strMessageId));
    return;
  }
  // The globals resource is found by its fixed id and may be absent, so each use below tests it
  // for null.
  QelResource* pGlobals = pStructure->locateResource(QelLogic::Resource::QelGlobals::cv_hId);
  // Without the per-resource flag there is one send, from the globals resource and with a null
  // name, and the selection is neither needed nor walked.
  if (!fPerResource) {
    if (pGlobals != nullptr) pGlobals->sendMessage(pMessage, nullptr, pArrayOfStrings);
    return;
  }
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    QelImmStr::Handle* hName = pResource->getId().getHandle();
    pResource->sendMessage(pMessage, hName, pArrayOfStrings);
    // The globals resource repeats each send under the name of the selected resource, except when
    // it is itself that resource, which would send the message twice. Selecting R1 and R2 gives
    // four sends; selecting R1 and the globals resource gives three.
    if (pGlobals != nullptr && pGlobals != pResource) pGlobals->sendMessage(pMessage, hName, pArrayOfStrings);
  });
}

// ---------------------------------------------------------------------------
// Instructions: variables.

void UpdaterInterpreter::setVariable(BaseContext* pContext, const ArrayOfVars* pArrayOfVars) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c, rcWarning)) c->setVariable(1, pArrayOfVars);
}

void UpdaterInterpreter::setNumVariable(BaseContext* pContext, const ArrayOfNumVars* pArrayOfNumVars) {
  UpdaterContext* c = updater(pContext);
  // The array type picks the overload of the context operation; the three persistent instructions
  // differ only in that and share mode 1.
  if (passSelection(c, rcWarning)) c->setVariable(1, pArrayOfNumVars);
}

void UpdaterInterpreter::setTxtVariable(BaseContext* pContext, const ArrayOfTxtVars* pArrayOfTxtVars) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c, rcWarning)) c->setVariable(1, pArrayOfTxtVars);
}

void UpdaterInterpreter::setTransientVariable(BaseContext* pContext, u32 fIgnoreVariableChange,
                                              const ArrayOfVars* pArrayOfVars) {
  UpdaterContext* c = updater(pContext);
  // Zero gives mode 0, and any nonzero flag gives mode -1, which adds the quiet marker. Neither is
  // persistent, because only mode 1 sets that flag.
  if (passSelection(c, rcWarning)) c->setVariable(fIgnoreVariableChange == 0 ? 0 : -1, pArrayOfVars);
}

void UpdaterInterpreter::copyVariable(BaseContext* pContext, const ArrayOfCopyVarSpecs* pArrayOfCopyVarSpecs) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c, rcWarning)) c->copyVariable(pArrayOfCopyVarSpecs);
}

void UpdaterInterpreter::clearVariable(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c, rcWarning)) c->clearVariable(pArrayOfStrings);
}

void UpdaterInterpreter::writeTimestamp(BaseContext* pContext, const String& strVariableId) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c, rcInstructionError)) c->writeTimestamp(strVariableId);
}

// ---------------------------------------------------------------------------
// Instructions: histories.

void UpdaterInterpreter::recordHistory(BaseContext* pContext, const String& strHistoryMsg) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr || strHistoryMsg.isNull()) return;
  // This record belongs to no resource, so there is no selection gate. A message with a global
  // handle is recorded by that handle and any other by its text.
  if (QelImmStr::Handle* h = updater(pContext)->globalHandle(strHistoryMsg))
    pStructure->recordHistory(nullptr, h, 1, 2, 0);
  else
    pStructure->recordHistory(nullptr, textOf(strHistoryMsg));
}

void UpdaterInterpreter::recordResourceHistory(BaseContext* pContext, const String& strHistoryMsg) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c, rcInstructionError)) c->recordResourceHistory(strHistoryMsg);
}

void UpdaterInterpreter::recordVariableHistory(BaseContext* pContext, const String& strVariableId) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c, rcInstructionError)) c->recordVariableHistory(strVariableId);
}

void UpdaterInterpreter::recordWinningVoteHistory(BaseContext* pContext, const String& strRequestId) {
  UpdaterContext* c = updater(pContext);
  // The gate stands on the left of the test, so an empty selection is reported even when the
  // request id is null; a null id alone returns without a return code.
  if (!passSelection(c, rcInstructionError) || strRequestId.isNull()) return;
  if (QelImmStr::Handle* h = c->globalHandle(strRequestId)) {
    // The descriptor is built differently from a handle and from text, and it lives only in its
    // branch, so the call that uses it has to be made inside each branch.
    const QelAgent::Request::WinningVoteDescriptor descriptor(h);
    c->recordWinningVoteHistory(&descriptor);
  } else {
    const QelAgent::Request::WinningVoteDescriptor descriptor(textOf(strRequestId));
    c->recordWinningVoteHistory(&descriptor);
  }
}

void UpdaterInterpreter::clearHistoryLogData(BaseContext* pContext, u32 uToken, u32 uBegDate, u32 uBegTime,
                                             u32 uEndDate, u32 uEndTime, u32 fForSelectedResources) {
  UpdaterContext* c = updater(pContext);
  // Clearing all histories needs no selection, so the gate applies only when the flag is exactly
  // 1.
  if (fForSelectedResources == 1 && !passSelection(c, rcWarning)) return;
  c->clearHistory(uToken, uBegDate, uBegTime, uEndDate, uEndTime, fForSelectedResources);
}

void UpdaterInterpreter::addVariableHistory(BaseContext* pContext, const String& strVariableId,
                                            const ArrayOfVarHistoryMsgs* pArrayOfVarHistoryMsgs) {
  UpdaterContext* c = updater(pContext);
  if (passConfig(c)) c->addVariableHistory(strVariableId, pArrayOfVarHistoryMsgs);
}

void UpdaterInterpreter::removeVariableHistory(BaseContext* pContext, const String& strVariableId,
                                               const ArrayOfUInts* pArrayOfUInts) {
  updater(pContext)->removeVariableHistory(strVariableId, pArrayOfUInts);
}

// ---------------------------------------------------------------------------
// Instructions: timers and time references.

void UpdaterInterpreter::createTimer(BaseContext* pContext, const String& strTimerId, const String& strDescription,
                                     const String& strActionId, const String& strDelayVariableId,
                                     const String& strStopDateVariableId, const String& strStopTimeVariableId,
                                     const String& strTimeRefVariableId, const String& strVariableResourceId,
                                     u32 uModifiers) {
  UpdaterContext* c = updater(pContext);
  QelStructure* pStructure = QelStructure::current;
  // The gate is evaluated first, so a closed configuration update is reported even when there is
  // no current structure.
  if (!passConfig(c) || pStructure == nullptr) return;
  QelImmStr id = intern(c, strTimerId);
  if (id.isNull()) return;
  QelImmStr actionId = intern(c, strActionId);
  QelTrigger::Action* pAction = nullptr;
  if (!actionId.isNull()) {
    pAction = pStructure->locateProcedure(actionId.getHandle());
    // A procedure that cannot be found does not stop the creation: the timer gets the action id
    // with a null action pointer, and the warning tells of it. A null action operand passes
    // without a warning.
    if (pAction == nullptr) c->setRetCode(rcWarning, rsnProcedureNotFound, textOf(strActionId));
  }
  QelImmStr resourceId = intern(c, strVariableResourceId);
  QelResource* pResource = nullptr;
  if (!resourceId.isNull()) {
    pResource = pStructure->locateResource(resourceId.getHandle());
    // Handled like the action: a resource that is named but not found gives a warning, and its id
    // still goes to createTimer with a null pointer.
    if (pResource == nullptr) c->setRetCode(rcWarning, rsnTimerResourceNotFound, textOf(strVariableResourceId));
  }
  QelImmStr description = intern(c, strDescription);
  // These four are held until after createTimer returns; an operand left null simply passes a null
  // handle.
  VariableId delay(c, strDelayVariableId), stopDate(c, strStopDateVariableId), stopTime(c, strStopTimeVariableId),
      timeRef(c, strTimeRefVariableId);
  pStructure->createTimer(id.getHandle(), description.getHandle(), delay.get(), stopDate.get(), stopTime.get(),
                          timeRef.get(), resourceId.getHandle(), uModifiers, pAction, actionId.getHandle(),
                          pResource);
}

void UpdaterInterpreter::destroyTimer(BaseContext* pContext, const String& strTimerId) {
  UpdaterContext* c = updater(pContext);
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hId = c->locateHandle(strTimerId);
  QelResource::Timer* pTimer = pStructure != nullptr && hId != nullptr ? pStructure->locateTimer(hId) : nullptr;
  if (pTimer == nullptr) {
    c->setRetCode(rcWarning, rsnTimerNotFound, textOf(strTimerId));
    return;
  }
  pTimer->getConfigObjectFactory()->deleteConfigObject(pTimer);
}

// The checks run in a fixed order: timer, time reference, selection, then the timer's own
// resource. The first to fail sets the return code and nothing is started, so reordering them
// changes which error is reported.
void UpdaterInterpreter::startTimer(BaseContext* pContext, const String& strTimerId, u32 uStopDate, u32 uStopTime,
                                    const String& strTimeRefId) {
  UpdaterContext* c = updater(pContext);
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  QelImmStr::Handle* hId = c->locateHandle(strTimerId);
  QelResource::Timer* pTimer = hId != nullptr ? pStructure->locateTimer(hId) : nullptr;
  if (pTimer == nullptr) {
    c->setRetCode(rcInstructionError, rsnTimerNotFound, textOf(strTimerId));
    return;
  }
  QelTime::Ref* pTimeRef = nullptr;
  // The time reference is optional. A null operand leaves pTimeRef null and the start goes ahead,
  // but a name that cannot be found stops the instruction.
  if (!strTimeRefId.isNull()) {
    QelImmStr::Handle* hRef = c->locateHandle(strTimeRefId);
    pTimeRef = hRef != nullptr ? pStructure->locateTimeRef(hRef) : nullptr;
    if (pTimeRef == nullptr) {
      c->setRetCode(rcInstructionError, rsnTimeRefNotFound, textOf(strTimeRefId));
      return;
    }
  }
  if (!passSelection(c, rcInstructionError)) return;
  // Checked once before the walk, as it concerns the timer and not the selected resources. The
  // message therefore names the timer's own resource, such as "T1(R9)".
  if (pTimer->isBrokenForStart(uStopDate, uStopTime)) {
    c->setRetCode(rcInstructionError, rsnTimerResourceNotFound, timerText(pTimer, str(pTimer->getResourceId())).c_str());
    return;
  }
  c->startTimer(pTimer, uStopDate, uStopTime, pTimeRef);
}

void UpdaterInterpreter::stopTimer(BaseContext* pContext, const String& strTimerId) {
  UpdaterContext* c = updater(pContext);
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  QelImmStr::Handle* hId = c->locateHandle(strTimerId);
  QelResource::Timer* pTimer = hId != nullptr ? pStructure->locateTimer(hId) : nullptr;
  // An unknown timer is only a warning here, while startTimer treats it as an instruction error.
  if (pTimer == nullptr) {
    c->setRetCode(rcWarning, rsnTimerNotFound, textOf(strTimerId));
    return;
  }
  if (passSelection(c, rcInstructionError)) c->stopTimer(pTimer);
}

void UpdaterInterpreter::setTimeRef(BaseContext* pContext, const String& strTimeRefId, const String& strDescription,
                                    u32 uOffsetFromGMT) {
  updater(pContext)->setTimeRef(strTimeRefId, strDescription, uOffsetFromGMT);
}

void UpdaterInterpreter::removeTimeRef(BaseContext* pContext, const String& strTimeRefId) {
  updater(pContext)->removeTimeRef(strTimeRefId);
}

// ---------------------------------------------------------------------------
// Instructions: events.

void UpdaterInterpreter::defineEvent(BaseContext* pContext, u32 uEventFamilyId, u32 uEventTypeId,
                                     const ArrayOfEventDataDescrs* pArrayOfEventDataDescrs) {
  updater(pContext)->defineEvent(uEventFamilyId, uEventTypeId, pArrayOfEventDataDescrs);
}

void UpdaterInterpreter::undefineEvent(BaseContext* pContext, u32 uEventFamilyId, u32 uEventTypeId) {
  updater(pContext)->undefineEvent(uEventFamilyId, uEventTypeId);
}

void UpdaterInterpreter::generateEvent(BaseContext* pContext, u32 uEventFamilyId, u32 uEventTypeId) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c, rcWarning)) c->generateEvent(uEventFamilyId, uEventTypeId);
}

void UpdaterInterpreter::generateRequestEvent(BaseContext* pContext, const String& strRequestId) {
  UpdaterContext* c = updater(pContext);
  // Only the selection is checked at this point; the request id goes on as it is, even when null.
  if (passSelection(c, rcWarning)) c->generateRequestEvent(strRequestId);
}

// ---------------------------------------------------------------------------
// Instructions: policy messages.

void UpdaterInterpreter::addMessage(BaseContext* pContext, const String& strMessageId, const String& strMessageText,
                                    const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  QelStructure* pStructure = QelStructure::current;
  if (!passConfig(c) || pStructure == nullptr) return;
  QelImmStr id = intern(c, strMessageId);
  QelImmStr text = intern(c, strMessageText);
  QelResource::Message* pMessage = pStructure->createMessage(id.getHandle(), text.getHandle());
  if (pMessage == nullptr) return;
  // Tested after the message has been created, so a message without classes still exists and the
  // return code only warns about it.
  if (pArrayOfStrings == nullptr || pArrayOfStrings->count() == 0) {
    c->setRetCode(rcWarning, rsnNoMessageClassesDefined, textOf(strMessageId));
    return;
  }
  for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
    const String& strClass = (*pArrayOfStrings)[i];
    if (QelImmStr::Handle* h = c->globalHandle(strClass))
      pMessage->addClass(h);
    else
      pMessage->addClass(textOf(strClass));
  }
}

void UpdaterInterpreter::removeMessage(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr || pArrayOfStrings == nullptr) return;
  for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
    const String& strId = (*pArrayOfStrings)[i];
    // Each id is looked up afresh, so one that is listed twice is searched for again after the
    // first deletion. An id that is not found gives a warning and does not hold up the rest.
    QelImmStr::Handle* hId = c->locateHandle(strId);
    QelResource::Message* pMessage = hId != nullptr ? pStructure->locateMessage(hId) : nullptr;
    if (pMessage == nullptr) {
      c->setRetCode(rcWarning, rsnMessageNotFound, textOf(strId));
      continue;
    }
    pMessage->getConfigObjectFactory()->deleteConfigObject(pMessage);
  }
}

void UpdaterInterpreter::loadMessage(BaseContext* pContext, const ArrayOfUInts*) { passConfig(updater(pContext)); }

void UpdaterInterpreter::sendMessage(BaseContext* pContext, const String& strMessageId,
                                     const ArrayOfStrings* pArrayOfStrings) {
  // The zero asks for the single send through the globals resource, which is why no selection gate
  // is needed here.
  updater(pContext)->sendMessage(strMessageId, pArrayOfStrings, 0);
}

void UpdaterInterpreter::sendResourceMessage(BaseContext* pContext, const String& strMessageId,
                                             const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  // The 1 asks for a send per selected resource, so an empty selection is reported before the
  // message is even looked up.
  if (passSelection(c, rcWarning)) c->sendMessage(strMessageId, pArrayOfStrings, 1);
}
