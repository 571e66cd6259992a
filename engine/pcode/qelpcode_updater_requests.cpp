// The updater's request operations: requests added, generated, removed,
// satisfied, locked, unlocked and filtered on the selected resources, the
// request propagations of the structure, and orders sent to agent roles.
#include "pcode/qelpcode_updater.h"

#include "agent/QelAgentRole.h"
#include "base/QelRegEx.h"
#include "config/qelcfg.h"
#include "structure/QelStructureProcedure.h"

#include <regex.h>

#include <string>

typedef QelStructure::UpdaterInterpreter UpdaterInterpreter;
typedef UpdaterInterpreter::Context UpdaterContext;
typedef UpdaterInterpreter::BaseContext BaseContext;

namespace {

using namespace QelDataVector;
typedef QelConfigFor<QelPart::Structure>::Owner ConfigOwner;

UpdaterContext* updater(BaseContext* pContext) { return static_cast<UpdaterContext*>(pContext); }

const char* textOf(const String& str) { return UpdaterContext::textOf(str); }

const char* handleText(QelImmStr::Handle* h) { return h != nullptr ? QelImmStr::getText(h).c_str() : nullptr; }

std::string str(const char* sz) { return sz != nullptr ? sz : ""; }

// "name( id )": the text of a problem with a resource's request.
std::string resourceText(QelResource* pResource, const char* szId) {
  return str(pResource->getId().getText().c_str()) + "( " + str(szId) + " )";
}

// The selection is walked by cursor; nothing these operations do changes it.
template <class F>
void forEachSelected(const UpdaterContext::CollOfResources& coll, F f) {
  UpdaterContext::CollOfResources::Cursor c(coll);
  for (bool more = c.setToFirst(); more; more = c.setToNext())
    if (!f(c.element())) return;
}

// An operand interned in the structure dictionary (its own handle while a
// global procedure runs).
QelImmStr intern(UpdaterContext* c, const String& s) {
  if (QelImmStr::Handle* h = c->globalHandle(s)) return QelImmStr(h);
  return QelImmStr(textOf(s), QelGlobPartFor<QelPart::Structure>::current);
}

// Hands the request to its resource; a refused one is deleted.
void place(QelResource* pResource, QelResource::Request* pRequest) {
  if (!pResource->addRequest(pRequest)) pRequest->getFactory()->deleteRequest(pRequest);
}

bool passSelection(UpdaterContext* c) {
  if (!c->isResourceSelectionEmpty()) return true;
  c->setRetCode(rcWarning, rsnNoResourcesSelected, nullptr);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Context operations.

void UpdaterContext::addRequest(const String& strRequestId, const String& strRequestSourceId, u32 uOrderId,
                                u32 uPriority, u32 uModifiers, u32 uTimeoutDate, u32 uTimeoutTime,
                                u32 uExpiredDate, u32 uExpiredTime, const String& strExpiredTimeRefId,
                                const ArrayOfVars* pArrayOfVars) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  QelImmStr::Handle* hRef = nullptr;
  if (!strExpiredTimeRefId.isNull()) {
    hRef = locateHandle(strExpiredTimeRefId);
    if (hRef == nullptr || pStructure->locateTimeRef(hRef) == nullptr) {
      setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnTimeRefNotFound, textOf(strExpiredTimeRefId));
      return;
    }
  }
  const QelImmStr strId = intern(this, strRequestId), strSource = intern(this, strRequestSourceId);
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    QelResource::Request* pRequest =
        pResource->createRequest(strId.getHandle(), strSource.getHandle(), uOrderId, uPriority, uModifiers,
                                 uTimeoutDate, uTimeoutTime, uExpiredDate, uExpiredTime, hRef);
    if (pArrayOfVars != nullptr)
      for (unsigned int i = 0; i < pArrayOfVars->count(); ++i) {
        const QelDataVector::ArrayOfVars::Var& v = (*pArrayOfVars)[i];
        pRequest->addVariable(textOf(v.strId), v.uValue, textOf(v.strText));
      }
    place(pResource, pRequest);
    return true;
  });
}

void UpdaterContext::addRequest(const char* szRequestId, const char* szRequestSourceId, u32 uOrderId,
                                u32 uPriority, u32 uModifiers, u32 uTimeoutDate, u32 uTimeoutTime,
                                AddRequestFunc func, void* pParameter) {
  if (QelStructure::current == nullptr) return;
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    QelResource::Request* pRequest = pResource->createRequest(szRequestId, szRequestSourceId, uOrderId, uPriority,
                                                              uModifiers, uTimeoutDate, uTimeoutTime, 0, 0, nullptr);
    if (func != nullptr) func(pRequest, pParameter);
    place(pResource, pRequest);
    return true;
  });
}

void UpdaterContext::generateRequest(const String& strVarIdRequestId, const String& strVarIdRequestSourceId,
                                     const String& strVarIdOrderId, const String& strVarIdPriority,
                                     const String& strVarIdModifiers, const String& strVarIdTimeoutDate,
                                     const String& strVarIdTimeoutTime, const String& strVarIdExpiredDate,
                                     const String& strVarIdExpiredTime, const String& strVarIdExpiredTimeRefId,
                                     const ArrayOfTxtVars* pArrayOfTxtVars) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  // A variable's number and text on the resource (0 and none for a null
  // operand or an unknown variable).
  auto read = [this](QelResource* pResource, const String& strVarId, QelImmStr::Handle** phText) -> u32 {
    if (phText != nullptr) *phText = nullptr;
    QelImmStr::Handle* hVarId = locateVariableHandle(strVarId);
    if (hVarId == nullptr) return 0;
    QelImmStr::Handle* hText = nullptr;
    const u32 u = pResource->getVariable(hVarId, hText);
    if (phText != nullptr) *phText = hText;
    return u;
  };
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    QelImmStr::Handle* hRequestId = nullptr;
    QelImmStr::Handle* hSourceId = nullptr;
    read(pResource, strVarIdRequestId, &hRequestId);
    if (hRequestId == nullptr) {
      setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnRequestNotFound, textOf(strVarIdRequestId));
      return false;
    }
    read(pResource, strVarIdRequestSourceId, &hSourceId);
    if (hSourceId == nullptr) {
      setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnRequestSourceNotFound,
                 textOf(strVarIdRequestSourceId));
      return false;
    }
    const u32 uOrderId = read(pResource, strVarIdOrderId, nullptr);
    const u32 uPriority = read(pResource, strVarIdPriority, nullptr);
    const u32 uModifiers = read(pResource, strVarIdModifiers, nullptr);
    const u32 uTimeoutDate = read(pResource, strVarIdTimeoutDate, nullptr);
    const u32 uTimeoutTime = read(pResource, strVarIdTimeoutTime, nullptr);
    const u32 uExpiredDate = read(pResource, strVarIdExpiredDate, nullptr);
    const u32 uExpiredTime = read(pResource, strVarIdExpiredTime, nullptr);
    QelImmStr::Handle* hRef = nullptr;
    if (!strVarIdExpiredTimeRefId.isNull()) {
      QelImmStr::Handle* hRefText = nullptr;
      read(pResource, strVarIdExpiredTimeRefId, &hRefText);
      if (hRefText != nullptr) {
        if (pStructure->locateTimeRef(hRefText) == nullptr) {
          setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnTimeRefNotFound, handleText(hRefText));
          return false;
        }
        hRef = hRefText;
      }
    }
    QelResource::Request* pRequest =
        pResource->createRequest(hRequestId, hSourceId, uOrderId, uPriority, uModifiers, uTimeoutDate,
                                 uTimeoutTime, uExpiredDate, uExpiredTime, hRef);
    if (pArrayOfTxtVars != nullptr)
      for (unsigned int i = 0; i < pArrayOfTxtVars->count(); ++i) {
        const QelDataVector::ArrayOfTxtVars::TxtVar& v = (*pArrayOfTxtVars)[i];
        QelImmStr::Handle* hText = nullptr;
        const u32 u = read(pResource, v.strText, &hText);
        pRequest->addVariable(textOf(v.strId), u, handleText(hText));
      }
    place(pResource, pRequest);
    return true;
  });
}

void UpdaterContext::removeRequest(const String& strRequestId, const String& strRequestSourceId) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  QelImmStr::Handle* hSource = globalHandle(strRequestSourceId);
  QelAgent::Request::Source* pSource =
      hSource != nullptr ? pStructure->locateOrAddRequestSource(hSource, 1)
      : textOf(strRequestSourceId) != nullptr ? pStructure->locateOrAddRequestSource(textOf(strRequestSourceId), 1)
                                              : nullptr;
  if (pSource == nullptr) {
    setRetCode(QelDataVector::rcWarning, QelDataVector::rsnRequestSourceNotFound, textOf(strRequestSourceId));
    return;
  }
  QelImmStr::Handle* hId = locateHandle(strRequestId);
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    if (hId == nullptr || pResource->removeRequest(hId, pSource) == 0)
      setRetCode(QelDataVector::rcWarning, QelDataVector::rsnRequestNotFound,
                 resourceText(pResource, textOf(strRequestId)).c_str());
    return true;
  });
}

void UpdaterContext::removeWinningRequest(const String& strRequestId) {
  const char* szId = textOf(strRequestId);
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    if (pResource->removeWinningRequest(szId) == 0)
      setRetCode(QelDataVector::rcWarning, QelDataVector::rsnRequestNotFound, resourceText(pResource, szId).c_str());
    return true;
  });
}

void UpdaterContext::satisfyWinningRequest(const String& strRequestId) {
  const char* szId = textOf(strRequestId);
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    if (pResource->satisfyWinningRequest(szId) == 0)
      setRetCode(QelDataVector::rcWarning, QelDataVector::rsnRequestNotFound, resourceText(pResource, szId).c_str());
    return true;
  });
}

void UpdaterContext::lockWinningRequest(const String& strRequestId) {
  const char* szId = textOf(strRequestId);
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    pResource->lockWinningRequest(szId);
    return true;
  });
}

void UpdaterContext::unlockWinningRequest(const String& strRequestId) {
  const char* szId = textOf(strRequestId);
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    if (pResource->unlockWinningRequest(szId) == 0)
      setRetCode(QelDataVector::rcWarning, QelDataVector::rsnRequestNotLocked, resourceText(pResource, szId).c_str());
    return true;
  });
}

unsigned int UpdaterContext::filterRequests(const String& strRequestId, const String* pstrVarId, const u32* puMask,
                                   const String* pstrPattern) {
  QelImmStr::Handle* hVarId = nullptr;
  if (pstrVarId != nullptr && !pstrVarId->isNull()) {
    hVarId = locateVariableHandle(*pstrVarId);
    if (hVarId == nullptr) return 0;
  }
  // A pattern is compiled only once the names are known (freed on every
  // way out).
  QelImmStr::Handle* hId = locateHandle(strRequestId);
  if (hId == nullptr) return 0;
  regex_t regex;
  const regex_t* pRegEx = nullptr;
  if (pstrPattern != nullptr && !pstrPattern->isNull()) {
    if (QelRegEx::compile(&regex, textOf(*pstrPattern), REG_EXTENDED | REG_NOSUB) != 0) return 0;
    pRegEx = &regex;
  }
  u32 uDeleted = 0;
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    uDeleted += static_cast<u32>(pResource->filterRequests(hId, pRegEx, hVarId, puMask));
    return true;
  });
  if (pRegEx != nullptr) regfree(&regex);
  return uDeleted;
}

unsigned int UpdaterContext::filterRequestsByNumVariable(const String& strRequestId, const ArrayOfNumVars* pArray) {
  if (isResourceSelectionEmpty() || pArray == nullptr) return 0;
  u32 u = 0;
  for (unsigned int i = 0; i < pArray->count(); ++i)
    u += filterRequests(strRequestId, &(*pArray)[i].strId, &(*pArray)[i].uValue, nullptr);
  return u;
}

unsigned int UpdaterContext::filterRequestsByTxtVariable(const String& strRequestId, const ArrayOfTxtVars* pArray) {
  if (isResourceSelectionEmpty() || pArray == nullptr) return 0;
  u32 u = 0;
  for (unsigned int i = 0; i < pArray->count(); ++i)
    u += filterRequests(strRequestId, &(*pArray)[i].strId, nullptr, &(*pArray)[i].strText);
  return u;
}

unsigned int UpdaterContext::filterRequestsByVariable(const String& strRequestId, const ArrayOfVars* pArray) {
  if (isResourceSelectionEmpty() || pArray == nullptr) return 0;
  u32 u = 0;
  for (unsigned int i = 0; i < pArray->count(); ++i)
    u += filterRequests(strRequestId, &(*pArray)[i].strId, &(*pArray)[i].uValue, &(*pArray)[i].strText);
  return u;
}

void UpdaterContext::sendOrder(QelAgent::Order* pOrder) {
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    if (pResource->isOrderSupported(pOrder)) {
      pResource->sendOrder(pOrder);
    } else {
      const std::string text = str(pResource->getId().getText().c_str()) + "( " +
                               str(pOrder->getRole()->getId().getText().c_str()) + ": " +
                               std::to_string(pOrder->getId()) + " )";
      setRetCode(QelDataVector::rcWarning, QelDataVector::rsnOrderIsNotSupported, text.c_str());
    }
    return true;
  });
}

// ---------------------------------------------------------------------------
// Instruction handlers.

void UpdaterInterpreter::addRequest(BaseContext* pContext, const String& strRequestId,
                                    const String& strRequestSourceId, u32 uAction, u32 uPriority, u32 uModifiers,
                                    u32 uTimeoutDate, u32 uTimeoutTime, u32 uExpiredDate, u32 uExpiredTime,
                                    const String& strExpiredTimeRefId, const ArrayOfVars* pArrayOfVars) {
  UpdaterContext* c = updater(pContext);
  if (!passSelection(c)) return;
  c->addRequest(strRequestId, strRequestSourceId, uAction, uPriority, uModifiers, uTimeoutDate, uTimeoutTime,
                uExpiredDate, uExpiredTime, strExpiredTimeRefId, pArrayOfVars);
}

void UpdaterInterpreter::generateRequest(BaseContext* pContext, const String& strVarIdRequestId,
                                         const String& strVarIdRequestSourceId, const String& strVarIdOrderId,
                                         const String& strVarIdPriority, const String& strVarIdModifiers,
                                         const String& strVarIdTimeoutDate, const String& strVarIdTimeoutTime,
                                         const String& strVarIdExpiredDate, const String& strVarIdExpiredTime,
                                         const String& strVarIdExpiredTimeRefId,
                                         const ArrayOfTxtVars* pArrayOfTxtVars) {
  UpdaterContext* c = updater(pContext);
  if (!passSelection(c)) return;
  c->generateRequest(strVarIdRequestId, strVarIdRequestSourceId, strVarIdOrderId, strVarIdPriority,
                     strVarIdModifiers, strVarIdTimeoutDate, strVarIdTimeoutTime, strVarIdExpiredDate,
                     strVarIdExpiredTime, strVarIdExpiredTimeRefId, pArrayOfTxtVars);
}

void UpdaterInterpreter::removeRequest(BaseContext* pContext, const String& strRequestId,
                                       const String& strRequestSource) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c)) c->removeRequest(strRequestId, strRequestSource);
}

void UpdaterInterpreter::removeWinningRequest(BaseContext* pContext, const String& strRequestId) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c)) c->removeWinningRequest(strRequestId);
}

void UpdaterInterpreter::satisfyWinningRequest(BaseContext* pContext, const String& strRequestId) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c)) c->satisfyWinningRequest(strRequestId);
}

void UpdaterInterpreter::lockWinningRequest(BaseContext* pContext, const String& strRequestId) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c)) c->lockWinningRequest(strRequestId);
}

void UpdaterInterpreter::unlockWinningRequest(BaseContext* pContext, const String& strRequestId) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c)) c->unlockWinningRequest(strRequestId);
}

void UpdaterInterpreter::filterRequestsByNumVariable(BaseContext* pContext, const String& strRequestId,
                                                     const ArrayOfNumVars* pArrayOfNumVars) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c)) c->filterRequestsByNumVariable(strRequestId, pArrayOfNumVars);
}

void UpdaterInterpreter::filterRequestsByTxtVariable(BaseContext* pContext, const String& strRequestId,
                                                     const ArrayOfTxtVars* pArrayOfTxtVars) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c)) c->filterRequestsByTxtVariable(strRequestId, pArrayOfTxtVars);
}

void UpdaterInterpreter::filterRequestsByVariable(BaseContext* pContext, const String& strRequestId,
                                                  const ArrayOfVars* pArrayOfVars) {
  UpdaterContext* c = updater(pContext);
  if (passSelection(c)) c->filterRequestsByVariable(strRequestId, pArrayOfVars);
}

void UpdaterInterpreter::sendOrder(BaseContext* pContext, const String& strRoleId, u32 uAction) {
  UpdaterContext* c = updater(pContext);
  if (!passSelection(c)) return;
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hRoleId = c->locateHandle(strRoleId);
  QelAgent::Role* pRole = hRoleId != nullptr && pStructure != nullptr ? pStructure->locateRole(hRoleId) : nullptr;
  if (pRole == nullptr) {
    c->setRetCode(rcInstructionError, rsnRoleNotFound, textOf(strRoleId));
    return;
  }
  QelAgent::Order* pOrder = pRole->locateOrder(uAction);
  if (pOrder == nullptr) {
    const std::string text = str(textOf(strRoleId)) + "(" + std::to_string(uAction) + ")";
    c->setRetCode(rcInstructionError, rsnOrderNotFound, text.c_str());
    return;
  }
  c->sendOrder(pOrder);
}

void UpdaterInterpreter::addRequestPropagation(BaseContext* pContext, const String& strRequestId,
                                               u32 uSourceAction, const String& strRelationshipId,
                                               u32 nRelationshipDir, u32 fIncludingSubRels, u32 uTargetAction) {
  UpdaterContext* c = updater(pContext);
  ConfigOwner* pOwner = ConfigOwner::current;
  if (pOwner == nullptr || pOwner->getUpdateConfigSource() == nullptr) {
    c->setRetCode(rcInstructionError, rsnConfigurationUpdateModeIsNotSet, nullptr);
    return;
  }
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  const QelImmStr strId = intern(c, strRequestId), strRel = intern(c, strRelationshipId);
  pStructure->createPropagation(strId.getHandle(), uSourceAction, strRel.getHandle(),
                                static_cast<int>(nRelationshipDir), static_cast<int>(fIncludingSubRels),
                                uTargetAction);
}

void UpdaterInterpreter::removeRequestPropagation(BaseContext* pContext, const String& strRequestId,
                                                  u32 uSourceAction, const String& strRelationshipId,
                                                  u32 nRelationshipDir, u32 fIncludingSubRels) {
  UpdaterContext* c = updater(pContext);
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hId = c->locateHandle(strRequestId);
  QelImmStr::Handle* hRel = c->locateHandle(strRelationshipId);
  if (pStructure == nullptr || hId == nullptr || hRel == nullptr ||
      pStructure->destroyPropagation(hId, uSourceAction, hRel, static_cast<int>(nRelationshipDir),
                                     static_cast<int>(fIncludingSubRels)) == 0)
    c->setRetCode(rcWarning, rsnPropagationNotFound, nullptr);
}
