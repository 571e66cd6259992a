// The selection and filter instructions of the query interpreter.
#include "pcode/qelpcode_query.h"

// Carries out the selection and filter instructions: each checks its precondition, hands the work
// to the query context and turns the returned count into a warning or an error in the context's
// return code. The add and remove forms of an instruction share one private worker, which takes
// fAdd as 1 to add and 0 to remove. Instructions that start from the selected resources or agents
// end early with a return code when that selection is empty. Nothing is kept here between
// instructions, as both selections live in the context.
typedef QelStructure::QueryInterpreter QueryInterpreter;
typedef QueryInterpreter::Context QueryContext;

namespace {

using namespace QelDataVector;

// The context of a query interpreter is a query context.
QueryContext* query(QueryInterpreter::BaseContext* pContext) { return static_cast<QueryContext*>(pContext); }

void warn(QueryInterpreter::BaseContext* pContext, RetCodeReason nReason, const char* szText = nullptr) {
  pContext->setRetCode(rcWarning, nReason, szText);
}

// True means the warning is already set and the caller must return without touching the selection.
bool refuseEmptyResourceSelection(QueryContext* pContext) {
  if (!pContext->isResourceSelectionEmpty()) return false;
  warn(pContext, rsnNoResourcesSelected);
  return true;
}

const char* textOf(const String& str) { return str.isNull() ? nullptr : str.getText(); }

}  // namespace

// An empty result is a warning, not an error. The selection stays empty, so another filter right
// after this one ends with rsnNoResourcesSelected.
void QueryInterpreter::reportFilterResult(BaseContext* pContext, uint32_t uNumLeft) {
  if (uNumLeft == 0) warn(pContext, rsnNoMatches);
}

// ---------------------------------------------------------------------------
// Resource selection.

void QueryInterpreter::clearResourceSelection(BaseContext* pContext) {
  QueryContext* c = query(pContext);
  if (refuseEmptyResourceSelection(c)) return;
  c->clearResourceSelection();
}

void QueryInterpreter::selectByName(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings, int fAdd) {
  QueryContext* c = query(pContext);
  // The count is of matches, not of changes, so adding a resource that is already selected raises
  // no warning.
  if (c->selectResourcesByNames(pArrayOfStrings, fAdd) == 0) warn(c, rsnNoMatches);
}

void QueryInterpreter::addByName(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  selectByName(pContext, pArrayOfStrings, 1);
}

void QueryInterpreter::removeByName(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  // Adding by name can start from nothing, but removing needs something to remove from, so only
  // this direction checks first.
  if (refuseEmptyResourceSelection(query(pContext))) return;
  selectByName(pContext, pArrayOfStrings, 0);
}

void QueryInterpreter::selectByRelationship(BaseContext* pContext, u32 fIncludingSubRels, u32 nDepth,
                                            const ArrayOfRelSpecs* pArrayOfRelSpecs, int fAdd) {
  QueryContext* c = query(pContext);
  // Adding needs a selection too, because the links are followed from the resources selected now.
  if (refuseEmptyResourceSelection(c)) return;
  uint32_t uNumOfBrokenLinks = 0;
  // Both flags are reduced to 0 or 1. An nDepth of 3 is passed as 1 and means direct partners
  // only, not three levels.
  const uint32_t uCount = c->selectResourcesByRelationship(fAdd, pArrayOfRelSpecs, fIncludingSubRels != 0 ? 1 : 0,
                                                           nDepth != 0 ? 1 : 0, uNumOfBrokenLinks);
  // Broken links do not undo what the walk selected. When it also reached no partner, both codes
  // are set, rsnNoMatches last.
  if (uNumOfBrokenLinks > 0) warn(c, rsnBrokenRelationships);
  if (uCount == 0) warn(c, rsnNoMatches);
}

void QueryInterpreter::addByRelationship(BaseContext* pContext, u32 fIncludingSubRels, u32 nDepth,
                                         const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  selectByRelationship(pContext, fIncludingSubRels, nDepth, pArrayOfRelSpecs, 1);
}

void QueryInterpreter::removeByRelationship(BaseContext* pContext, u32 fIncludingSubRels, u32 nDepth,
                                            const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  selectByRelationship(pContext, fIncludingSubRels, nDepth, pArrayOfRelSpecs, 0);
}

void QueryInterpreter::selectByRole(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings, int fAdd) {
  QueryContext* c = query(pContext);
  // The resources come from the selected agents, so this is the selection that must not be empty.
  // An empty resource selection is accepted, even when removing.
  if (c->isAgentSelectionEmpty()) {
    warn(c, rsnNoAgentsSelected);
    return;
  }
  uint32_t uCount = 0;
  for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
    const String& strRoleId = (*pArrayOfStrings)[i];
    // A null operand leaves the role null, which the context takes as every role.
    QelAgent::Role* pRole = nullptr;
    if (!strRoleId.isNull()) {
      QelImmStr::Handle* hRoleId = c->locateHandle(strRoleId);
      pRole = hRoleId != nullptr && QelStructure::current != nullptr ? QelStructure::current->locateRole(hRoleId)
                                                                     : nullptr;
      // An unknown name must skip the call below, since its null role would otherwise act on every
      // role. The remaining names are still processed.
      if (pRole == nullptr) {
        warn(c, rsnRoleNotFound, textOf(strRoleId));
        continue;
      }
    }
    uCount += c->selectResourcesByRole(pRole, fAdd);
  }
  if (uCount == 0) warn(c, rsnNoMatches);
}

void QueryInterpreter::addByRole(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  selectByRole(pContext, pArrayOfStrings, 1);
}

void QueryInterpreter::removeByRole(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  selectByRole(pContext, pArrayOfStrings, 0);
}

// ---------------------------------------------------------------------------
// Agent selection.

void QueryInterpreter::clearAgentSelection(BaseContext* pContext) {
  QueryContext* c = query(pContext);
  if (c->isAgentSelectionEmpty()) {
    warn(c, rsnNoAgentsSelected);
    return;
  }
  c->clearAgentSelection();
}

void QueryInterpreter::selectAgentByName(BaseContext* pContext, const String& strAgentId) {
  QueryContext* c = query(pContext);
  const char* szAgentId = textOf(strAgentId);
  QelResource* pResource = nullptr;
  if (QelStructure::current != nullptr) {
    // A global procedure's operand carries its interned handle, so the resource is found by
    // handle. Otherwise the text itself is looked up, and a null operand finds nothing in either
    // case.
    if (c->isRunningGlobalProcedure()) {
      if (QelImmStr::Handle* hAgentId = c->locateHandle(strAgentId))
        pResource = QelStructure::current->locateResource(hAgentId);
    } else if (szAgentId != nullptr) {
      pResource = QelStructure::current->locateResource(szAgentId);
    }
  }
  // Both failures here are errors rather than warnings, and they leave the agent selection as it
  // was.
  if (pResource == nullptr) {
    c->setRetCode(rcInstructionError, rsnAgentNotFound, szAgentId);
    return;
  }
  QelAgent* pAgent = pResource->castToAgent();
  if (pAgent == nullptr) {
    c->setRetCode(rcInstructionError, rsnNotAnAgent, szAgentId);
    return;
  }
  // The agent joins those already selected, so repeating the instruction with other names builds
  // up a set.
  c->addToAgentSelection(pAgent);
}

void QueryInterpreter::selectAsAgent(BaseContext* pContext) {
  QueryContext* c = query(pContext);
  if (c->isResourceSelectionEmpty()) {
    c->setRetCode(rcInstructionError, rsnNoResourcesSelected, nullptr);
    return;
  }
  // The context empties the agent selection before it collects, so the agents selected earlier are
  // gone even when the count is 0. With two agents among the selected resources the count is 2:
  // both stay selected and only a warning is set.
  const uint32_t uCount = c->selectAsAgent();
  if (uCount == 0)
    c->setRetCode(rcInstructionError, rsnNotAnAgent, nullptr);
  else if (uCount > 1)
    warn(c, rsnMultipleAgentsFound);
}

// ---------------------------------------------------------------------------
// Filters.

void QueryInterpreter::filterByResourceName(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  QueryContext* c = query(pContext);
  if (refuseEmptyResourceSelection(c)) return;
  reportFilterResult(c, c->filterResourcesByResourceName(pArrayOfStrings));
}

void QueryInterpreter::filterByNumVariable(BaseContext* pContext, const ArrayOfNumVars* pArrayOfNumVars) {
  QueryContext* c = query(pContext);
  if (refuseEmptyResourceSelection(c)) return;
  reportFilterResult(c, c->filterResourcesByNumVariable(pArrayOfNumVars));
}

void QueryInterpreter::filterByTxtVariable(BaseContext* pContext, const ArrayOfTxtVars* pArrayOfTxtVars) {
  QueryContext* c = query(pContext);
  if (refuseEmptyResourceSelection(c)) return;
  reportFilterResult(c, c->filterResourcesByTxtVariable(pArrayOfTxtVars));
}

void QueryInterpreter::filterByVariable(BaseContext* pContext, const ArrayOfVars* pArrayOfVars) {
  QueryContext* c = query(pContext);
  if (refuseEmptyResourceSelection(c)) return;
  reportFilterResult(c, c->filterResourcesByVariable(pArrayOfVars));
}

void QueryInterpreter::filterByResourceNature(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  QueryContext* c = query(pContext);
  if (refuseEmptyResourceSelection(c)) return;
  reportFilterResult(c, c->filterResourcesByResourceNature(pArrayOfStrings));
}
