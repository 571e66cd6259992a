// The query instructions of the query interpreter: QueryData, DefineQuery,
// QueryMoreData and the four special queries, and the context's filling of
// a response table by its scope.
//
// A table's scope says what it lists: class 0x00 one producer call per
// selected resource, 0x03 per selected agent, 0x05 per selected group agent,
// 0x06 the structure's histories, 0x02 one call on the structure. Every
// filled table has its columns checked against its scope first (warnings
// only); filling only appends rows.
#include <stdint.h>

#include <string>

#include "base/IString.h"
#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"
#include "group/QelResourceGroup.h"
#include "pcode/qelpcode_query.h"
#include "resource/QelResourceTriggers.h"

typedef QelStructure::QueryInterpreter QueryInterpreter;
typedef QueryInterpreter::Context QueryContext;

namespace {

using namespace QelDataVector;
typedef OutMsg::Table Table;

QueryContext* query(QueryInterpreter::BaseContext* pContext) { return static_cast<QueryContext*>(pContext); }

// A number's decimal text, the form every table id and scope is reported in.
std::string decimal(unsigned int u) { return std::to_string(u); }

// Scope classes (bits 8 to 15 of a scope value).
enum : unsigned int {
  scResource = 0x00,
  scGlobal = 0x02,
  scAgent = 0x03,
  scGroupPolicy = 0x05,
  scHistory = 0x06,
};

// The producers of the resource scopes, by number within the class; the
// qualified producer (or the unqualified one where the scope has none) for
// a qualified table.
typedef void (QelResource::*ResourceProducer)(Table*) const;
struct ResourceScope {
  TableScopeId scope;
  ResourceProducer producer;
  ResourceProducer qualifiedProducer;
};
const ResourceScope* resourceScope(unsigned int uNumber) {
  static const ResourceProducer votes = static_cast<ResourceProducer>(&QelResource::queryVotes);
  static const ResourceScope scopes[] = {
      {tsResourceVariables, &QelResource::queryVariables, &QelResource::queryQualifiedVariables},  // 0x01
      {tsResourceRelationships, &QelResource::queryRelationships, nullptr},
      {tsResourceConditions, &QelResource::queryConditions, nullptr},
      {tsResourceDependencies, &QelResource::queryDependencies, nullptr},
      {tsResourceVotes, votes, nullptr},
      {tsResourceVoteDetails, &QelResource::queryVoteDetails, &QelResource::queryQualifiedVoteDetails},
      {tsResourceRequests, &QelResource::queryRequests, &QelResource::queryQualifiedRequests},
      {tsResourceAgents, &QelResource::queryAgents, nullptr},
      {tsResourceTriggers, &QelResource::queryTriggers, nullptr},  // 0x09
      {ts_TOTAL_, nullptr, nullptr},                               // 0x0A: none
      {tsResourceCorrelationStatus, &QelResource::queryCorrelationStatus, nullptr},
      {ts_TOTAL_, nullptr, nullptr},  // 0x0C: only QueryRelationshipPartners
      {tsResourceNature, &QelResource::queryNature, nullptr},
      {tsResourceTimers, &QelResource::queryTimers, &QelResource::queryQualifiedTimers},  // 0x0E
  };
  if (uNumber < 1 || uNumber > sizeof scopes / sizeof scopes[0]) return nullptr;
  const ResourceScope* s = &scopes[uNumber - 1];
  return s->producer != nullptr ? s : nullptr;
}

// The producers of the global scopes 0x01 to 0x19, in number order.
typedef void (QelStructure::*GlobalProducer)(Table*) const;
struct GlobalScope {
  TableScopeId scope;
  GlobalProducer producer;
  GlobalProducer qualifiedProducer;
};
const GlobalScope* globalScope(unsigned int uNumber) {
  static const GlobalScope scopes[] = {
      {tsGlobalRequests, &QelStructure::queryRequests, &QelStructure::queryQualifiedRequests},  // 0x01
      {tsGlobalRequestPropagation, &QelStructure::queryRequestPropagation,
       &QelStructure::queryQualifiedRequestPropagation},
      {tsGlobalRoles, &QelStructure::queryRoles, nullptr},
      {tsGlobalRolesAndOrders, &QelStructure::queryRolesAndOrders, nullptr},
      {tsGlobalRolesAndOrderDetails, &QelStructure::queryRolesAndOrderDetails, nullptr},
      {tsGlobalRolesAndResources, &QelStructure::queryRolesAndResources, nullptr},
      {tsGlobalRequestPropagationDescriptors, &QelStructure::queryRequestPropagationDescriptors, nullptr},
      {tsGlobalTriggersAndCorrelations, &QelStructure::queryTriggersAndCorrelations, nullptr},
      {tsGlobalRelationshipConditions, &QelStructure::queryRelationshipConditions, nullptr},
      {tsGlobalTriggerUsage, &QelStructure::queryTriggerUsage, nullptr},  // 0x0A
      {tsGlobalProcedureUsage, &QelStructure::queryGlobalProcedureUsage, nullptr},
      {tsGlobalProcedureDump, &QelStructure::queryGlobalProcedureDump, nullptr},
      {tsGlobalConfigSources, &QelStructure::queryConfigSources, nullptr},
      {tsGlobalConfigObjects, &QelStructure::queryConfigObjects, nullptr},
      {tsGlobalTriggers, &QelStructure::queryTriggers, nullptr},
      {tsGlobalTriggerLinks, &QelStructure::queryTriggerLinks, nullptr},  // 0x10
      {tsGlobalVariableHistoryMaps, &QelStructure::queryVariableHistoryMaps, nullptr},
      {tsGlobalMessages, &QelStructure::queryMessages, nullptr},
      {tsGlobalConfigInfo, &QelStructure::queryConfigInfo, nullptr},
      {tsGlobalTimers, &QelStructure::queryTimers, &QelStructure::queryQualifiedTimers},
      {tsGlobalRelationshipClasses, &QelStructure::queryRelationshipClasses, nullptr},
      {tsGlobalStats, &QelStructure::queryStats, nullptr},
      {tsGlobalTimeRefs, &QelStructure::queryTimeRefs, nullptr},
      {tsGlobalEvents, &QelStructure::queryEvents, nullptr},
      {tsGlobalClusterName, &QelStructure::queryClusterName, nullptr},  // 0x19
  };
  if (uNumber < 1 || uNumber > sizeof scopes / sizeof scopes[0]) return nullptr;
  return &scopes[uNumber - 1];
}

// The history scope of a scope value, or false.
bool historyScope(unsigned int uScopeId, TableScopeId* pScope) {
  switch (uScopeId) {
    case 0x80000601u:
      *pScope = tsHistoryResource;
      return true;
    case 0x80000602u:
      *pScope = tsHistoryWorkitem;
      return true;
    case 0x80000603u:
      *pScope = tsHistorySequence;
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Instructions.

Table* QueryInterpreter::addQueryTable(BaseContext* pContext, const TableDescriptor* pTableDescriptor) {
  InpMsg* pInpMsg = pContext->getInpMsg();
  if (pInpMsg == nullptr || pTableDescriptor == nullptr) return nullptr;
  OutMsg* pOutMsg = pInpMsg->getOutMsg(0);
  if (pOutMsg->locateTable(pTableDescriptor->uTableId) != nullptr)
    pContext->setRetCode(rcWarning, rsnTableOverride, nullptr);
  try {
    return pOutMsg->addTable(pTableDescriptor, pContext, 1);
  } catch (const IString&) {
    // A filter that does not compile (the preprocessor refuses those): the
    // old table, if any, stays.
    return nullptr;
  }
}

Table* QueryInterpreter::findQueryTable(BaseContext* pContext, u32 uTableId) {
  InpMsg* pInpMsg = pContext->getInpMsg();
  OutMsg* pOutMsg = pInpMsg != nullptr ? pInpMsg->getOutMsg(1) : nullptr;
  Table* pTable = pOutMsg != nullptr ? pOutMsg->locateTable(uTableId) : nullptr;
  if (pTable == nullptr) pContext->setRetCode(rcInstructionError, rsnTableNotFound, decimal(uTableId).c_str());
  return pTable;
}

bool QueryInterpreter::checkQueryScope(BaseContext* pContext, Table* pTable, TableScopeId scope) {
  if (pTable->getScopeId() == scopeCodeOf(scope)) return true;
  pContext->setRetCode(rcInstructionError, rsnInvalidTableScope, decimal(pTable->getScopeId()).c_str());
  return false;
}

void QueryInterpreter::queryData(BaseContext* pContext, const TableDescriptor* pTableDescriptor) {
  if (Table* pTable = addQueryTable(pContext, pTableDescriptor)) query(pContext)->queryData(pTable);
}

void QueryInterpreter::defineQuery(BaseContext* pContext, const TableDescriptor* pTableDescriptor) {
  addQueryTable(pContext, pTableDescriptor);
}

void QueryInterpreter::queryMoreData(BaseContext* pContext, u32 uTableId) {
  if (Table* pTable = findQueryTable(pContext, uTableId)) query(pContext)->queryData(pTable);
}

void QueryInterpreter::queryRelationshipPartners(BaseContext* pContext, u32 uTableId, u32 fIncludingSubRels,
                                                 const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  Table* pTable = findQueryTable(pContext, uTableId);
  if (pTable == nullptr || !checkQueryScope(pContext, pTable, tsResourceRelationshipPartners)) return;
  pTable->checkColumns(tsResourceRelationshipPartners, pContext);
  query(pContext)->queryRelationshipPartners(pTable, fIncludingSubRels != 0 ? 1 : 0, pArrayOfRelSpecs);
}

void QueryInterpreter::queryHistory(BaseContext* pContext, u32 uTableId, u32 uToken, u32 uBegDate, u32 uBegTime,
                                    u32 uEndDate, u32 uEndTime, u32 uSelectionMode) {
  Table* pTable = findQueryTable(pContext, uTableId);
  if (pTable == nullptr) return;
  TableScopeId scope;
  if (!historyScope(pTable->getScopeId(), &scope)) {
    pContext->setRetCode(rcInstructionError, rsnInvalidTableScope, decimal(pTable->getScopeId()).c_str());
    return;
  }
  pTable->checkColumns(scope, pContext);
  QueryContext* c = query(pContext);
  if (uSelectionMode == QueryContext::hsSelectedResources && c->isResourceSelectionEmpty()) {
    pContext->setRetCode(rcWarning, rsnNoResourcesSelected, nullptr);
    return;
  }
  // The preprocessor admits modes 0 to 2 only.
  QueryContext::HistorySelection nSelection = uSelectionMode == QueryContext::hsSelectedResources
                                                  ? QueryContext::hsSelectedResources
                                              : uSelectionMode == QueryContext::hsGlobalOnly ? QueryContext::hsGlobalOnly
                                                                                             : QueryContext::hsAll;
  c->queryHistory(pTable, uToken, uBegDate, uBegTime, uEndDate, uEndTime, nSelection);
}

void QueryInterpreter::queryTriggerUsage(BaseContext* pContext, u32 uTableId, const ArrayOfStrings* pArrayOfStrings) {
  Table* pTable = findQueryTable(pContext, uTableId);
  if (pTable == nullptr || !checkQueryScope(pContext, pTable, tsGlobalTriggerUsage)) return;
  pTable->checkColumns(tsGlobalTriggerUsage, pContext);
  query(pContext)->queryTriggerUsage(pTable, pArrayOfStrings);
}

void QueryInterpreter::queryTriggerCorrelations(BaseContext* pContext, u32 uTableId,
                                                const ArrayOfStrings* pArrayOfStrings) {
  Table* pTable = findQueryTable(pContext, uTableId);
  if (pTable == nullptr || !checkQueryScope(pContext, pTable, tsGlobalTriggersAndCorrelations)) return;
  pTable->checkColumns(tsGlobalTriggersAndCorrelations, pContext);
  query(pContext)->queryTriggerCorrelations(pTable, pArrayOfStrings);
}

// ---------------------------------------------------------------------------
// The context's filling of tables.

void QueryContext::queryData(Table* pTable) {
  const unsigned int uScopeId = pTable->getScopeId();
  const unsigned int uNumber = uScopeId & 0xFFu;
  const bool fServed = isScopeCode(uScopeId) && (uScopeId & 0x7FFF0000u) == 0;
  switch (fServed ? scopeGroup(uScopeId) : 0xFFu) {
    case scResource:
      if (const ResourceScope* s = resourceScope(uNumber)) {
        pTable->checkColumns(s->scope, this);
        if (isResourceSelectionEmpty()) {
          setRetCode(rcWarning, rsnNoResourcesSelected, nullptr);
          return;
        }
        const ResourceProducer producer =
            pTable->isQualified() && s->qualifiedProducer != nullptr ? s->qualifiedProducer : s->producer;
        CollOfResources::Cursor c(iv_collOfResources);
        for (bool f = c.setToFirst(); f; f = c.setToNext()) (c.element()->*producer)(pTable);
        return;
      }
      break;
    case scAgent:
      if (uNumber == 0x01) {
        pTable->checkColumns(tsAgentResources, this);
        if (isAgentSelectionEmpty()) {
          setRetCode(rcWarning, rsnNoAgentsSelected, nullptr);
          return;
        }
        CollOfAgents::Cursor c(iv_collOfAgents);
        for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryResources(pTable);
        return;
      }
      break;
    case scGroupPolicy:
      if (uNumber == 0x01) {
        pTable->checkColumns(tsGroupPolicy, this);
        if (isAgentSelectionEmpty()) {
          setRetCode(rcWarning, rsnNoAgentsSelected, nullptr);
          return;
        }
        CollOfAgents::Cursor c(iv_collOfAgents);
        for (bool f = c.setToFirst(); f; f = c.setToNext()) {
          QelResource* pResource = c.element()->castToResource();
          QelResource* pGroup = pResource != nullptr ? pResource->castToResourceGroup() : nullptr;
          if (pGroup == nullptr) {
            setRetCode(rcWarning, rsnNonGroupAgentSelected,
                       pResource != nullptr ? pResource->getId().getText() : nullptr);
            continue;
          }
          static_cast<QelResourceGroup*>(pGroup)->queryPolicy(pTable);
        }
        return;
      }
      break;
    case scHistory: {
      TableScopeId scope;
      if (historyScope(uScopeId, &scope)) {
        pTable->checkColumns(scope, this);
        if (scope != tsHistorySequence && isResourceSelectionEmpty()) {
          setRetCode(rcWarning, rsnNoResourcesSelected, nullptr);
          return;
        }
        // Every history, its records limited to the selected resources (the
        // sequence layout lists attributes only).
        if (queryHistory(pTable, 0, 0, 0, 0, 0, hsSelectedResources) == 0)
          setRetCode(rcWarning, rsnNoHistoriesFound, nullptr);
        return;
      }
      break;
    }
    case scGlobal:
      if (const GlobalScope* s = globalScope(uNumber)) {
        pTable->checkColumns(s->scope, this);
        if (QelStructure::current == nullptr) return;
        const GlobalProducer producer =
            pTable->isQualified() && s->qualifiedProducer != nullptr ? s->qualifiedProducer : s->producer;
        (QelStructure::current->*producer)(pTable);
        return;
      }
      break;
    default:
      break;
  }
  setRetCode(rcInstructionError, rsnUnknownTableScope, decimal(uScopeId).c_str());
}

void QueryContext::queryRelationshipPartners(Table* pTable, int fIncludingSubRels,
                                             const QelDataVector::ArrayOfRelSpecs* pArrayOfRelSpecs) {
  if (isResourceSelectionEmpty()) {
    setRetCode(rcWarning, rsnNoResourcesSelected, nullptr);
    return;
  }
  if (pArrayOfRelSpecs == nullptr) return;
  const bool fByHandle = isRunningGlobalProcedure() != 0;
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const QelResource* pResource = c.element();
    for (unsigned int i = 0; i < pArrayOfRelSpecs->count(); ++i) {
      const QelDataVector::ArrayOfRelSpecs::RelSpec& rel = (*pArrayOfRelSpecs)[i];
      if (fByHandle)
        pResource->queryRelationshipPartners(pTable, rel.nDir, InpMsg::handleOf(&rel.strId), fIncludingSubRels);
      else if (!rel.strId.isNull())
        pResource->queryRelationshipPartners(pTable, rel.nDir, rel.strId.getText(), fIncludingSubRels);
    }
  }
}

int QueryContext::queryHistory(Table* pTable, uint32_t uToken, uint32_t uBegDate, uint32_t uBegTime,
                               uint32_t uEndDate, uint32_t uEndTime, HistorySelection nSelection) {
  if (QelStructure::current == nullptr) return 0;
  typedef QelStructure::History::Selection Selection;
  const Selection selection = nSelection == hsSelectedResources ? Selection::of(&iv_collOfResources)
                              : nSelection == hsGlobalOnly      ? Selection::global()
                                                                : Selection::all();
  return QelStructure::current->queryHistory(pTable, selection, uToken, uBegDate, uBegTime, uEndDate, uEndTime);
}

void QueryContext::queryTriggerUsage(Table* pTable, const QelDataVector::ArrayOfStrings* pArrayOfStrings) {
  if (pArrayOfStrings == nullptr || QelStructure::current == nullptr) return;
  for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
    const String& strName = (*pArrayOfStrings)[i];
    QelImmStr::Handle* hName = locateHandle(strName);
    QelResource::Trigger* pTrigger = hName != nullptr ? QelStructure::current->locateTrigger(hName) : nullptr;
    if (pTrigger == nullptr) {
      setRetCode(rcWarning, rsnTriggerNotFound, strName.isNull() ? nullptr : strName.getText());
      continue;
    }
    pTrigger->queryUsage(pTable);
  }
}

void QueryContext::queryTriggerCorrelations(Table* pTable, const QelDataVector::ArrayOfStrings* pArrayOfStrings) {
  if (pArrayOfStrings == nullptr || QelStructure::current == nullptr) return;
  for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
    const String& strName = (*pArrayOfStrings)[i];
    QelImmStr::Handle* hName = locateHandle(strName);
    QelResource::Trigger* pTrigger = hName != nullptr ? QelStructure::current->locateTrigger(hName) : nullptr;
    if (pTrigger == nullptr) {
      setRetCode(rcWarning, rsnTriggerNotFound, strName.isNull() ? nullptr : strName.getText());
      continue;
    }
    pTrigger->queryCorrelations(pTable, nullptr);
  }
}
