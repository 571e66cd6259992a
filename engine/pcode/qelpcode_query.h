// QelStructure::QueryInterpreter: the selection instructions, and its context
// QelStructure::QueryInterpreter::Context, which holds the two working sets
// of a run: the resource selection and the agent selection.
//
// Instructions that act on resources act on every selected resource, those
// that act on agents on every selected agent. Both selections are sets
// without duplicates, ordered by object identity; every loop over one visits
// the members in that order. The context refers to the resources and agents
// it selects and owns none of them; its sets take their nodes from the
// request partition. The selections live from instruction to instruction
// and from procedure to procedure until reset.
//
// Operand names are read in one of two ways: while a global procedure runs
// an operand already carries its interned handle, which is used; otherwise
// its text is looked up in the structure's dictionary, never interned.
// Selection by name always uses the text (it is a path pattern).
//
// Every problem is reported through the context's return code and the
// instruction ends; nothing throws. The updater interpreter and its context
// derive from these and keep every operation here unchanged.
//
// Layering: the structure names this class (a nested class declared in
// structure/QelStructure.h); it is defined here, in the p-code layer, which
// stands above the structure.
#pragma once

#include <stdint.h>

#include "agent/QelAgent.h"
#include "memory/QelPoolPtrSet.h"
#include "pcode/qelpcode_context.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

class QelStructure::QueryInterpreter : public QelPCode::Interpreter {
 public:
  class Context;
  typedef QelPCode::Interpreter::Context BaseContext;

  QueryInterpreter() = default;

  // Selection (the operations take a QueryInterpreter::Context).
  void clearResourceSelection(BaseContext* pContext) override;
  void addByName(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void removeByName(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void addByRelationship(BaseContext* pContext, u32 fIncludingSubRels, u32 nDepth,
                         const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void removeByRelationship(BaseContext* pContext, u32 fIncludingSubRels, u32 nDepth,
                            const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void addByRole(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void removeByRole(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void clearAgentSelection(BaseContext* pContext) override;
  void selectAgentByName(BaseContext* pContext, const String& strAgentId) override;
  void selectAsAgent(BaseContext* pContext) override;
  void filterByResourceName(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void filterByNumVariable(BaseContext* pContext, const ArrayOfNumVars* pArrayOfNumVars) override;
  void filterByTxtVariable(BaseContext* pContext, const ArrayOfTxtVars* pArrayOfTxtVars) override;
  void filterByVariable(BaseContext* pContext, const ArrayOfVars* pArrayOfVars) override;
  void filterByResourceNature(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) override;

  // Query tables (pcode/qelpcode_query_tables.cpp). QueryData and
  // DefineQuery create or replace the table of the descriptor's id in the
  // work item's response (the first fills it); the others fill a table
  // declared earlier in the same work item.
  void queryData(BaseContext* pContext, const TableDescriptor* pTableDescriptor) override;
  void queryMoreData(BaseContext* pContext, u32 uTableId) override;
  void defineQuery(BaseContext* pContext, const TableDescriptor* pTableDescriptor) override;
  void queryRelationshipPartners(BaseContext* pContext, u32 uTableId, u32 fIncludingSubRels,
                                 const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void queryHistory(BaseContext* pContext, u32 uTableId, u32 uToken, u32 uBegDate, u32 uBegTime, u32 uEndDate,
                    u32 uEndTime, u32 uSelectionMode) override;
  void queryTriggerUsage(BaseContext* pContext, u32 uTableId, const ArrayOfStrings* pArrayOfStrings) override;
  void queryTriggerCorrelations(BaseContext* pContext, u32 uTableId, const ArrayOfStrings* pArrayOfStrings) override;

 protected:
  ~QueryInterpreter() = default;

 private:
  void selectByName(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings, int fAdd);
  void selectByRelationship(BaseContext* pContext, u32 fIncludingSubRels, u32 nDepth,
                            const ArrayOfRelSpecs* pArrayOfRelSpecs, int fAdd);
  void selectByRole(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings, int fAdd);
  // The end of a filter: "No matches" when it left nothing selected.
  static void reportFilterResult(BaseContext* pContext, uint32_t uNumLeft);
  // The response's table of the id made from the descriptor ("Table
  // override" when the id is in use); null when set-up failed.
  static QelDataVector::OutMsg::Table* addQueryTable(BaseContext* pContext, const TableDescriptor* pTableDescriptor);
  // The table of the id in an existing response, or null after "Table not
  // found" with the id in decimal.
  static QelDataVector::OutMsg::Table* findQueryTable(BaseContext* pContext, u32 uTableId);
  // Whether the table has the scope, else "Invalid table scope" with its
  // scope in decimal.
  static bool checkQueryScope(BaseContext* pContext, QelDataVector::OutMsg::Table* pTable,
                              QelDataVector::TableScopeId scope);
};

class QelStructure::QueryInterpreter::Context : public QelPCode::Interpreter::Context {
 public:
  typedef QelResource::ResourceSet CollOfResources;
  // The same node layout as the resource selection's.
  typedef QelThrdPoolPtrSet<QelAgent*, QelPart::Request, 64, 32, 128, 64> CollOfAgents;
  typedef QelDataVector::String String;
  // A callback of forEachSelectedResource; 0 stops the walk.
  typedef int (*ForEachSelectedResourceFunc)(QelResource* pResource, void* pData);

  // Two empty selections.
  explicit Context(QueryInterpreter* pInterpreter);
  ~Context() override;

  // Branch conditions 1 (resource selection empty), 2 (not empty), 3 (agent
  // selection empty) and 4 (not empty), beside the base context's.
  int isBranchConditionSupported(unsigned int uCondition) override;
  int checkBranchCondition(unsigned int uCondition) override;
  // The base context's reset, then both selections are emptied.
  void reset() override;

  // Selections.
  bool isResourceSelectionEmpty() const { return iv_collOfResources.isEmpty(); }
  bool isAgentSelectionEmpty() const { return iv_collOfAgents.isEmpty(); }
  void clearResourceSelection() { iv_collOfResources.removeAll(); }
  void clearAgentSelection() { iv_collOfAgents.removeAll(); }
  // Add when not yet present; remove when present.
  void addToResourceSelection(QelResource* pResource) { iv_collOfResources.add(pResource); }
  void addToAgentSelection(QelAgent* pAgent) { iv_collOfAgents.add(pAgent); }
  void removeFromAgentSelection(QelAgent* pAgent) { iv_collOfAgents.remove(pAgent); }
  const CollOfResources& getResourceSelection() const { return iv_collOfResources; }
  const CollOfAgents& getAgentSelection() const { return iv_collOfAgents; }

  // Adds (fAdd) or removes the resources the path matches; the number
  // matched, whether or not the selection changed.
  uint32_t selectResourcesByName(const char* szName, int fAdd);
  // The same for each text of the array in turn; the sum.
  uint32_t selectResourcesByNames(const QelDataVector::ArrayOfStrings* pArrayOfStrings, int fAdd);
  // Adds or removes the partners reached from the resources selected when
  // it starts, for each relationship entry in turn (nDepth 1: the direct
  // partners only, 0: transitively); the number of partner visits. Links to
  // undefined partners count in uNumOfBrokenLinks.
  uint32_t selectResourcesByRelationship(int fAdd, const QelDataVector::ArrayOfRelSpecs* pArrayOfRelSpecs,
                                         int fIncludingSubRels, int nDepth, uint32_t& uNumOfBrokenLinks);
  // Adds or removes the resources the selected agents serve in the role
  // (every role when null); the sum of the numbers the agents give.
  uint32_t selectResourcesByRole(QelAgent::Role* pRole, int fAdd);
  // The agent selection becomes the selected resources that are agents;
  // their number.
  uint32_t selectAsAgent();

  // Filters: a resource stays selected when it passes at least one entry of
  // the array; the number left.
  uint32_t filterResourcesByResourceName(const QelDataVector::ArrayOfStrings* pArrayOfStrings);
  uint32_t filterResourcesByNumVariable(const QelDataVector::ArrayOfNumVars* pArrayOfNumVars);
  uint32_t filterResourcesByTxtVariable(const QelDataVector::ArrayOfTxtVars* pArrayOfTxtVars);
  uint32_t filterResourcesByVariable(const QelDataVector::ArrayOfVars* pArrayOfVars);
  uint32_t filterResourcesByResourceNature(const QelDataVector::ArrayOfStrings* pArrayOfStrings);

  // The callback for each selected resource in order; 0 as soon as it
  // answers 0, else 1 (also for an empty selection).
  int forEachSelectedResource(ForEachSelectedResourceFunc func, void* pData) const;
  // The resource selection to the host trace: its size, each name, "END".
  void traceDumpSelectedResource() const;

  // An operand's interned handle, or null: its own while a global procedure
  // runs, else the structure dictionary's for its text.
  QelImmStr::Handle* locateHandle(const String& str) const;
  // The same for a variable id (QelVariable::locateHandle for texts).
  QelImmStr::Handle* locateVariableHandle(const String& str) const;

  // Query tables (pcode/qelpcode_query_tables.cpp). The values a history
  // query's selection mode takes.
  enum HistorySelection : uint32_t { hsAll = 0, hsSelectedResources = 1, hsGlobalOnly = 2 };
  // Fills the table for its scope from the selections or the structure,
  // after checking its columns; rows are appended to those already there.
  void queryData(QelDataVector::OutMsg::Table* pTable);
  // For each selected resource and relationship entry, the resource's
  // partner rows.
  void queryRelationshipPartners(QelDataVector::OutMsg::Table* pTable, int fIncludingSubRels,
                                 const QelDataVector::ArrayOfRelSpecs* pArrayOfRelSpecs);
  // The histories chosen by token and range into a history table, their
  // records limited by the selection mode; 1 when a history was chosen.
  int queryHistory(QelDataVector::OutMsg::Table* pTable, uint32_t uToken, uint32_t uBegDate, uint32_t uBegTime,
                   uint32_t uEndDate, uint32_t uEndTime, HistorySelection nSelection);
  // Each named trigger's usage rows, or its correlations' rows; "Trigger
  // not found" for a name that names none.
  void queryTriggerUsage(QelDataVector::OutMsg::Table* pTable, const QelDataVector::ArrayOfStrings* pArrayOfStrings);
  void queryTriggerCorrelations(QelDataVector::OutMsg::Table* pTable,
                                const QelDataVector::ArrayOfStrings* pArrayOfStrings);

 protected:
  // One entry of a filter: what it tests (each part optional).
  struct FilterEntry;
  // Moves the selected resources that pass the entry into collResult.
  void filterResources(const FilterEntry& entry, CollOfResources& collResult);
  // Replaces the selection by collResult; its size.
  uint32_t takeFilterResult(CollOfResources& collResult);

  // The agent selection, then the resource selection.
  CollOfAgents iv_collOfAgents;
  CollOfResources iv_collOfResources;
};
