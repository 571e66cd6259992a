// The query context: its selections, the primitive operations on them, the
// filters and the branch conditions.
#include <regex.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "base/QelRegEx.h"
#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_query.h"
#include "resource/QelVariable.h"
#include "vorla_host.h"

// Holds the two working sets of a run and does the real work on them: selecting by name,
// relationship or role, filtering, and answering branch conditions. Names are matched by the
// structure, while links and roles are followed by the resources and agents themselves, which add
// to or remove from the set passed to them. Each filter turns its array into FilterEntry values,
// runs filterResources once for each, and ends with takeFilterResult, which puts the collected
// resources in place of the selection. A set must not change under a cursor that walks it, so the
// code walks a copy, changes only the other set, or collects first.
typedef QelStructure::QueryInterpreter::Context QueryContext;

static_assert(std::is_same_v<QueryContext::CollOfAgents::NodeOps, QueryContext::CollOfResources::NodeOps>,
              "both selections share one node layout");

QueryContext::Context(QueryInterpreter* pInterpreter) : QelPCode::Interpreter::Context(pInterpreter) {}

QueryContext::~Context() = default;

int QueryContext::isBranchConditionSupported(unsigned int uCondition) {
  // Must name the same conditions that checkBranchCondition answers itself; other numbers go to
  // the base context in both methods.
  if (uCondition >= 1 && uCondition <= 4) return 1;
  return QelPCode::Interpreter::Context::isBranchConditionSupported(uCondition);
}

int QueryContext::checkBranchCondition(unsigned int uCondition) {
  // The even conditions are the negations of the odd ones before them. With no resource selected,
  // condition 1 gives 1 and condition 2 gives 0.
  switch (uCondition) {
    case 1:
      return isResourceSelectionEmpty() ? 1 : 0;
    case 2:
      return isResourceSelectionEmpty() ? 0 : 1;
    case 3:
      return isAgentSelectionEmpty() ? 1 : 0;
    case 4:
      return isAgentSelectionEmpty() ? 0 : 1;
    default:
      return QelPCode::Interpreter::Context::checkBranchCondition(uCondition);
  }
}

void QueryContext::reset() {
  QelPCode::Interpreter::Context::reset();
  iv_collOfAgents.removeAll();
  iv_collOfResources.removeAll();
}

// ---------------------------------------------------------------------------
// Operand names.

QelImmStr::Handle* QueryContext::locateHandle(const String& str) const {
  if (str.isNull()) return nullptr;
  // While a global procedure runs, the handle comes from the operand itself and the dictionary is
  // not consulted, so this path works without a current structure.
  if (isRunningGlobalProcedure()) return QelDataVector::InpMsg::handleOf(&str);
  const char* szText = str.getText();
  return szText != nullptr && QelStructure::current != nullptr ? QelStructure::current->locateHandle(szText)
                                                               : nullptr;
}

QelImmStr::Handle* QueryContext::locateVariableHandle(const String& str) const {
  if (str.isNull()) return nullptr;
  if (isRunningGlobalProcedure()) return QelDataVector::InpMsg::handleOf(&str);
  return QelStructure::current != nullptr ? QelVariable::locateHandle(str.getText()) : nullptr;
}

// ---------------------------------------------------------------------------
// Selections.

uint32_t QueryContext::selectResourcesByName(const char* szName, int fAdd) {
  if (szName == nullptr || QelStructure::current == nullptr) return 0;
  return QelStructure::current->findResourcesByName(iv_collOfResources, szName, fAdd);
}

uint32_t QueryContext::selectResourcesByNames(const QelDataVector::ArrayOfStrings* pArrayOfStrings, int fAdd) {
  if (pArrayOfStrings == nullptr || QelStructure::current == nullptr) return 0;
  // The structure asks for each text by index. A null operand is handed over as a null pointer, so
  // the indexes still line up with the array.
  return QelStructure::current->findResourcesByNames(
      iv_collOfResources, pArrayOfStrings->count(),
      [pArrayOfStrings](unsigned int i) -> const char* {
        const QelDataVector::String& str = (*pArrayOfStrings)[i];
        return str.isNull() ? nullptr : str.getText();
      },
      fAdd);
}

uint32_t QueryContext::selectResourcesByRelationship(int fAdd, const QelDataVector::ArrayOfRelSpecs* pArrayOfRelSpecs,
                                                     int fIncludingSubRels, int nDepth,
                                                     uint32_t& uNumOfBrokenLinks) {
  if (pArrayOfRelSpecs == nullptr) return 0;
  // Links are followed from the resources selected now; those the walk adds
  // are reached only through it.
  const CollOfResources collStart(iv_collOfResources);
  // Shared by all starting resources of one entry and emptied before the next, so what one
  // relationship visited does not affect the walk for another.
  CollOfResources collVisited;
  const int fDirectOnly = nDepth != 0;
  uint32_t uCount = 0;
  for (unsigned int i = 0; i < pArrayOfRelSpecs->count(); ++i) {
    const QelDataVector::ArrayOfRelSpecs::RelSpec& entry = (*pArrayOfRelSpecs)[i];
    const int nDir = entry.nDir;
    // Read once for each entry. Exactly one of the two overloads below is used: the handle one in
    // a global procedure, the text one otherwise.
    QelImmStr::Handle* hRelId = isRunningGlobalProcedure() ? QelDataVector::InpMsg::handleOf(&entry.strId) : nullptr;
    const char* szRelId = entry.strId.isNull() ? nullptr : entry.strId.getText();
    CollOfResources::Cursor c(collStart);
    for (bool f = c.setToFirst(); f; f = c.setToNext()) {
      QelResource* pResource = c.element();
      if (isRunningGlobalProcedure())
        uCount += pResource->selectByRelationship(fAdd, iv_collOfResources, collVisited, hRelId, nDir,
                                                  fIncludingSubRels, fDirectOnly, uNumOfBrokenLinks);
      else
        uCount += pResource->selectByRelationship(fAdd, iv_collOfResources, collVisited, szRelId, nDir,
                                                  fIncludingSubRels, fDirectOnly, uNumOfBrokenLinks);
    }
    collVisited.removeAll();
  }
  return uCount;
}

uint32_t QueryContext::selectResourcesByRole(QelAgent::Role* pRole, int fAdd) {
  uint32_t uCount = 0;
  // No copy is needed here, since the cursor walks the agents while only the resource selection
  // changes.
  CollOfAgents::Cursor c(iv_collOfAgents);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    uCount += c.element()->selectResourcesByRole(iv_collOfResources, pRole, fAdd);
  return uCount;
}

uint32_t QueryContext::selectAsAgent() {
  // Emptied before anything is known about the result, so the new agents replace the old ones and
  // a return of 0 leaves no agent selected.
  iv_collOfAgents.removeAll();
  uint32_t uCount = 0;
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    if (QelAgent* pAgent = c.element()->castToAgent()) {
      iv_collOfAgents.add(pAgent);
      ++uCount;
    }
  }
  return uCount;
}

// The cursor walks the live selection, so the callback must not add or remove selected resources.
// A null callback counts as a completed walk and gives 1.
int QueryContext::forEachSelectedResource(ForEachSelectedResourceFunc func, void* pData) const {
  if (func == nullptr) return 1;
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (func(c.element(), pData) == 0) return 0;
  return 1;
}

void QueryContext::traceDumpSelectedResource() const {
  static const char kHead[] = "ZANDU-PCODE resource selection dump: ";
  IString line(kHead);
  line += iv_collOfResources.numberOfElements();
  vorla_daemon_zandu_trace(1, 2, line);
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    line = kHead;
    line += c.element()->getId().getText();
    vorla_daemon_zandu_trace(1, 2, line);
  }
  line = kHead;
  line += "END";
  vorla_daemon_zandu_trace(1, 2, line);
}

// ---------------------------------------------------------------------------
// Filters.

// What one entry of a filter tests; every part is optional.
struct QueryContext::FilterEntry {
  enum Mode { REGULAR_EXPRESSION = 0, NATURE_NAME = 1 };
  const String* pPattern = nullptr;
  Mode nMode = REGULAR_EXPRESSION;
  // When set, the pattern is tested against the variable's text instead of the resource's name.
  const String* pVariableId = nullptr;
  const uint32_t* puMask = nullptr;
};

namespace {

// A compiled expression, freed when the entry is done.
class CompiledPattern {
 public:
  explicit CompiledPattern(const char* szPattern)
      : iv_fCompiled(QelRegEx::compile(&iv_regex, szPattern, REG_EXTENDED | REG_NOSUB) == 0) {}
  // A regex_t holds something to free only after a successful compile, so regfree must be skipped
  // when it failed.
  ~CompiledPattern() {
    if (iv_fCompiled) regfree(&iv_regex);
  }
  // A copy would share the compiled buffers, and both destructors would free them.
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;
  bool isCompiled() const { return iv_fCompiled; }
  bool matches(const char* szSubject) const { return regexec(&iv_regex, szSubject, 0, nullptr, 0) == 0; }

 private:
  regex_t iv_regex;
  bool iv_fCompiled;
};

}  // namespace

// Everything that can rule out the whole entry is settled before the walk. An unknown variable or
// nature, or a pattern that does not compile, returns early and passes nothing, while resources
// collected from other entries stay in collResult.
void QueryContext::filterResources(const FilterEntry& entry, CollOfResources& collResult) {
  QelImmStr::Handle* hVariable = nullptr;
  if (entry.pVariableId != nullptr) {
    hVariable = locateVariableHandle(*entry.pVariableId);
    if (hVariable == nullptr) return;  // no resource has it
  }
  // A null pattern means no text test, not a failed one. A name entry with a null string therefore
  // lets every resource still selected pass.
  const bool fPattern = entry.pPattern != nullptr && !entry.pPattern->isNull();
  QelImmStr::Handle* hNature = nullptr;
  std::unique_ptr<CompiledPattern> pRegex;
  if (fPattern && entry.nMode == FilterEntry::NATURE_NAME) {
    hNature = locateHandle(*entry.pPattern);
    if (hNature == nullptr) return;
  } else if (fPattern) {
    const char* szPattern = entry.pPattern->getText();
    if (szPattern == nullptr) return;
    pRegex = std::make_unique<CompiledPattern>(szPattern);
    if (!pRegex->isCompiled()) return;
  }
  // Collected first: the selection must not change under its cursor.
  std::vector<QelResource*> passed;
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    QelResource* pResource = c.element();
    uint32_t uNumber = 0;
    QelImmStr::Handle* hText = nullptr;
    if (hVariable != nullptr) uNumber = pResource->getVariable(hVariable, hText);
    if (entry.puMask != nullptr) {
      // A nonzero mask passes when any of its bits is set in the number: mask 6 passes 4 (4 & 6 is
      // 4) but not 1 (1 & 6 is 0). A mask of 0 could never pass that way, so it asks for the
      // number 0 instead.
      const bool fPass = *entry.puMask != 0 ? (uNumber & *entry.puMask) != 0 : uNumber == 0;
      if (!fPass) continue;
    }
    if (pRegex != nullptr) {
      const char* szSubject;
      if (hVariable != nullptr) {
        // A variable without text fails every pattern, even one that would match an empty string.
        if (hText == nullptr) continue;
        szSubject = QelImmStr::getText(hText);
      } else {
        szSubject = pResource->getId().getText();
      }
      if (szSubject == nullptr || !pRegex->matches(szSubject)) continue;
    } else if (hNature != nullptr) {
      // Handles are interned, so comparing the pointers compares the names.
      if (pResource->getNatureId().getHandle() != hNature) continue;
    }
    passed.push_back(pResource);
  }
  // Passing resources leave the selection, so later entries test only those that have not passed
  // yet. With A, B and C selected, if entry one passes A and entry two would pass A and B, the
  // second moves only B.
  for (QelResource* pResource : passed) {
    iv_collOfResources.remove(pResource);
    collResult.add(pResource);
  }
}

// Resources still in the selection passed no entry, and the assignment drops them. An empty
// collResult empties the selection.
uint32_t QueryContext::takeFilterResult(CollOfResources& collResult) {
  iv_collOfResources = collResult;
  return iv_collOfResources.numberOfElements();
}

uint32_t QueryContext::filterResourcesByResourceName(const QelDataVector::ArrayOfStrings* pArrayOfStrings) {
  CollOfResources collResult;
  // A null array is treated like an empty one: no entry runs, nothing passes and the selection
  // ends up empty. The other filters do the same.
  for (unsigned int i = 0; pArrayOfStrings != nullptr && i < pArrayOfStrings->count(); ++i) {
    FilterEntry entry;
    entry.pPattern = &(*pArrayOfStrings)[i];
    filterResources(entry, collResult);
  }
  return takeFilterResult(collResult);
}

uint32_t QueryContext::filterResourcesByNumVariable(const QelDataVector::ArrayOfNumVars* pArrayOfNumVars) {
  CollOfResources collResult;
  for (unsigned int i = 0; pArrayOfNumVars != nullptr && i < pArrayOfNumVars->count(); ++i) {
    FilterEntry entry;
    entry.pVariableId = &(*pArrayOfNumVars)[i].strId;
    // The mask pointer is set for each entry, so a value of 0 is a real test for the number 0 and
    // not a missing one.
    entry.puMask = &(*pArrayOfNumVars)[i].uValue;
    filterResources(entry, collResult);
  }
  return takeFilterResult(collResult);
}

uint32_t QueryContext::filterResourcesByTxtVariable(const QelDataVector::ArrayOfTxtVars* pArrayOfTxtVars) {
  CollOfResources collResult;
  for (unsigned int i = 0; pArrayOfTxtVars != nullptr && i < pArrayOfTxtVars->count(); ++i) {
    FilterEntry entry;
    entry.pVariableId = &(*pArrayOfTxtVars)[i].strId;
    // No mask is set, so the variable's number plays no part. With a null text as well, nothing is
    // left to test once the variable's name is found, and every resource passes.
    entry.pPattern = &(*pArrayOfTxtVars)[i].strText;
    filterResources(entry, collResult);
  }
  return takeFilterResult(collResult);
}

uint32_t QueryContext::filterResourcesByVariable(const QelDataVector::ArrayOfVars* pArrayOfVars) {
  CollOfResources collResult;
  for (unsigned int i = 0; pArrayOfVars != nullptr && i < pArrayOfVars->count(); ++i) {
    FilterEntry entry;
    entry.pVariableId = &(*pArrayOfVars)[i].strId;
    // Number and text must both pass within one entry. A value of 0 with a pattern still requires
    // the variable's number to be 0.
    entry.puMask = &(*pArrayOfVars)[i].uValue;
    entry.pPattern = &(*pArrayOfVars)[i].strText;
    filterResources(entry, collResult);
  }
  return takeFilterResult(collResult);
}

uint32_t QueryContext::filterResourcesByResourceNature(const QelDataVector::ArrayOfStrings* pArrayOfStrings) {
  CollOfResources collResult;
  for (unsigned int i = 0; pArrayOfStrings != nullptr && i < pArrayOfStrings->count(); ++i) {
    FilterEntry entry;
    entry.pPattern = &(*pArrayOfStrings)[i];
    // Switches the pattern from a regular expression to an exact name, which is compared by
    // handle.
    entry.nMode = FilterEntry::NATURE_NAME;
    filterResources(entry, collResult);
  }
  return takeFilterResult(collResult);
}
