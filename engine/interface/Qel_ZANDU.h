// Qel_ZANDU: the engine object, the one object through which the host drives
// the engine. Its base brings up the p-code preprocessor, executive and
// dumper, then the global structures of the engine (the administration
// structure, then the resource structure, with usage tracking switched on
// for the resource structure's dictionary) and takes them down again in
// reverse. The engine object owns the agent order queue, the request
// partition (the transient data of every work item), the updater
// interpreter and the one long-lived interpreter context.
//
// Work items come two ways: a data vector whose procedure "MAIN" runs on the
// context (executeWorkitem), or direct instructions (the Qel_Ins_ members,
// each the operation of one p-code instruction with its operands given as
// texts and numbers) closed by Qel_Ins_End_Workitem. Either way the end runs
// the structure's evaluation with harvesting, sends the agent proxies' event
// messages to the host, hands out the response, and resets the context:
// between work items it holds no input message, no selections, codes 0 and
// runs in local-procedure mode (operands are taken as texts).
//
// Members are built in declaration order and destroyed in reverse, so the
// request partition goes before the structures of the base. Before either
// goes (and before a re-initialisation), a pending configuration read is
// thrown away: its parts' messages hold texts and procedures of both the
// request partition and the Structure partition.
//
// One engine object per process: the p-code singletons, the current
// structures, the request partition and gv_pAgentQueue are process-wide.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "dvect/qeldvect.h"
#include "interface/AgentOrder.h"
#include "interface/qel_zandu.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_updater.h"

class Qel_ZANDU_Base {
 public:
  // Sets up the p-code preprocessor, executive and dumper, creates the
  // administration structure, then the resource structure, then switches
  // usage tracking on for the Structure partition's dictionary.
  Qel_ZANDU_Base();
  Qel_ZANDU_Base(const Qel_ZANDU_Base&) = delete;
  Qel_ZANDU_Base& operator=(const Qel_ZANDU_Base&) = delete;

 protected:
  // Destroys the resource structure, then the administration structure,
  // then the dumper, the executive and the preprocessor.
  ~Qel_ZANDU_Base();
};

class Qel_ZANDU : public Qel_ZANDU_Base {
 public:
  typedef QelStructure::UpdaterInterpreter::Context Context;

  // The base's structures, then the members; the context in local mode,
  // gv_pAgentQueue at the engine's queue, the cluster name "VORLA".
  Qel_ZANDU();
  Qel_ZANDU(const Qel_ZANDU&) = delete;
  Qel_ZANDU& operator=(const Qel_ZANDU&) = delete;
  // Throws a pending configuration read away (nothing saved), points
  // gv_pAgentQueue back at the stand-by queue, then the members go (the
  // queue with the orders still in it), then the base's structures.
  ~Qel_ZANDU();

  // Throws a pending configuration read away, recreates the resource
  // structure, then the administration structure, and switches usage
  // tracking on for the new Structure partition's dictionary. The queue,
  // the request partition and the context stay; the cluster name is the new
  // structure's default.
  void reinit();

  // Work items. A response, when there is one and response is given, is a
  // new char array of *rsp_length bytes in *response; otherwise neither is
  // written. The result is the worst return code of the work item.
  Qel_Int executeWorkitem(void* buf, uint32_t length, char** response, uint32_t* rsp_length);
  Qel_Int Qel_Ins_Start_Workitem() { return 0; }
  // pInpMsg: the data vector's input message, or null for direct
  // instructions. If the evaluation or the response throws, the context is
  // reset (it keeps no input message) before the exception leaves.
  Qel_Int Qel_Ins_End_Workitem(char** response, uint32_t* rsp_length, QelDataVector::InpMsg* pInpMsg);

  // Direct instructions: each returns the worst code it recorded and leaves
  // the context's code and reason at 0.
  Qel_Int Qel_Ins_Set_Cluster_Name(Qel_String cluster_name);
  Qel_Int Qel_Ins_Update_Configuration(Qel_String cfg_name, Qel_Int mode);
  Qel_Int Qel_Ins_Complete_Configuration();
  Qel_Int Qel_Ins_Delete_Configuration(Qel_String cfg_name);
  Qel_Int Qel_Ins_Create_Resource(Qel_String res_name);
  Qel_Int Qel_Ins_Delete_Resource();
  Qel_Int Qel_Ins_Create_Group(Qel_String grp_type, Qel_String grp_name);
  Qel_Int Qel_Ins_Add_Group_Member(Qel_String member_name);
  Qel_Int Qel_Ins_Add_Relationship(Qel_String rel_name, Qel_String supp_res_name);
  Qel_Int Qel_Ins_Remove_Relationship(Qel_String rel_name, Qel_String supp_res_name, Qel_Int subrels);
  Qel_Int Qel_Ins_Link_To_Agent(const Qel_String_Array_Structure* roles);
  Qel_Int Qel_Ins_Link_To_Trigger(const Qel_String_Array_Structure* triggers);
  Qel_Int Qel_Ins_Clear_Resource_Selection();
  Qel_Int Qel_Ins_Add_By_Name(const Qel_String_Array_Structure* res_names);
  Qel_Int Qel_Ins_Remove_By_Name(const Qel_String_Array_Structure* res_names);
  Qel_Int Qel_Ins_Add_By_Relationship(Qel_Int fIncludingSubRels, Qel_Int nDepth,
                                      const Qel_RelSpec_Array_Structure* rels);
  Qel_Int Qel_Ins_Filter_By_Variable_Values(const Qel_Num_Variable_Array_Structure* filter);
  Qel_Int Qel_Ins_Clear_Agent_Selection();
  Qel_Int Qel_Ins_Select_Agent(Qel_String agent_name);
  Qel_Int defineSoftwareAgent(Qel_String agent_name);
  Qel_Int Qel_Ins_Add_Request(Qel_String type, Qel_String origin, Qel_String description, Qel_Int action,
                              Qel_Int priority, Qel_Int modifiers, Qel_Int timeout_date, Qel_Int timeout_time,
                              const Qel_Variable_Array_Structure* request_parms);
  Qel_Int Qel_Ins_Remove_Request(Qel_String type, Qel_String origin);
  Qel_Int Qel_Ins_Evaluate();
  // The engine keeps a copy of the text for the context.
  Qel_Int Qel_Ins_Footprint(const char* szFootprint);

  // The resource of that name in the current structure, or null.
  QelResource* findResource(Qel_String res_name);
  // The resource selection to the host trace; 0.
  Qel_Int Qel_Debug_Dump_Selection();

  AgentQueue* agentQueue() { return &iv_agentQueue; }
  Context* getContext() { return &iv_context; }
  // The request partition that every work item uses.
  QelPart::Request& getRequestPart() { return iv_requestPart; }

  // Operands made of host texts, in the shapes the interpreter takes from a
  // preprocessed data vector. A resolved string operand reaches its runtime
  // dictionary entry by a 32-bit distance, and the entry its text by a
  // forward 32-bit distance; so each parameter keeps operand, entry and a
  // copy of the text together in one block of its own. The operand is valid
  // until the next set or the parameter's end.
  class OperandBlock {
   public:
    OperandBlock(const OperandBlock&) = delete;
    OperandBlock& operator=(const OperandBlock&) = delete;

   protected:
    OperandBlock() = default;
    // uHeadSize zeroed bytes for the operand, then the entry, then the text
    // (no text: an entry without one).
    void layOut(size_t uHeadSize, const char* szText);
    void* head() { return iv_block.data(); }
    const QelDataVector::Dictionary::Entry* entry() const { return iv_pEntry; }

   private:
    std::vector<uint64_t> iv_block;
    const QelDataVector::Dictionary::Entry* iv_pEntry = nullptr;
  };

  class StringParm : public OperandBlock {
   public:
    explicit StringParm(const char* szText);
    const QelDataVector::String& operand() { return *static_cast<QelDataVector::String*>(head()); }
  };

  class StringArrayParm : public OperandBlock {
   public:
    StringArrayParm() { set(nullptr); }
    explicit StringArrayParm(const char* szText) { set(szText); }
    void set(const char* szText);
    const QelDataVector::ArrayOfStrings* operand() { return static_cast<QelDataVector::ArrayOfStrings*>(head()); }
  };

  class NumVarArrayParm : public OperandBlock {
   public:
    NumVarArrayParm() { set(nullptr, 0); }
    void set(const char* szName, Qel_Int nValue);
    const QelDataVector::ArrayOfNumVars* operand() { return static_cast<QelDataVector::ArrayOfNumVars*>(head()); }
  };

  class RelSpecArrayParm : public OperandBlock {
   public:
    RelSpecArrayParm() { set(nullptr, 0); }
    void set(const char* szName, Qel_Int nDir);
    const QelDataVector::ArrayOfRelSpecs* operand() { return static_cast<QelDataVector::ArrayOfRelSpecs*>(head()); }
  };

 private:
  // The interpreter keeps no state; its destructor is the p-code layer's.
  struct Interpreter : QelStructure::UpdaterInterpreter {};

  // The code recorded since the last one (which it clears).
  Qel_Int takeRetCode() { return static_cast<Qel_Int>(iv_context.resetRetCode()); }
  // One interpreter call for each name of the array (none for a count of 0
  // or less), with the names in a one-element array; the worst code.
  template <class Op>
  Qel_Int forEachName(const Qel_String_Array_Structure* pNames, Op op);
  // The context after a work item: reset and in local mode.
  void endContext();

  AgentQueue iv_agentQueue;
  QelPart::Request iv_requestPart;
  Interpreter iv_interpreter;
  Context iv_context;
  std::string iv_strFootprint;  // the text the context's footprint points at

 public:
  // Persistent state, binder controls, trace levels, queries
  //
  // The persistent state of the administration structure's storage. Each
  // answers the worst code recorded on the context so far (a load
  // that failed, a commit or snapshot that could not be written: 8); the
  // code stays there for the next direct instruction or end of a work item.
  //
  // Opens the state (the snapshot file's, else the storage's media) and
  // reads its descriptor; on success the four strings take its texts and
  // *pfPlaybackInfoAvail, when given, its playback flag.
  Qel_Int simulationInitLoad(IString& strConfigSet, IString& strConfigLevel, IString& strConfigVersion,
                             IString& strConfigLocation, IFile* pSnapshotImageFile, int* pfPlaybackInfoAvail);
  // The segment map, the segment images and the stores' data.
  Qel_Int simulationLoad();
  // The engine objects from the loaded images; the images are let go.
  Qel_Int simulationRestore();
  // Writes and commits the changed images, then drops the obsolete ones.
  Qel_Int simulationPersistencyCompletion();
  // A snapshot of the state into the file (no recording mode).
  Qel_Int simulationRecordSnapshot(IFile* pImageFile);

  // Code and trace level words of the structure (the trace level is the
  // binder's too).
  void setCodeLevel(Qel_Int nCodeLevel);
  void setTraceLevel(Qel_Int nTraceLevel);
  // The binder memory's ceiling in bytes (0: a quarter of physical memory).
  void setBinderMemoryCeiling(uint64_t uBytes);
  // 1 when bit 3 of the code level word is set, else 0.
  Qel_Int newBinderImplementation() const;
  // The last bind cycle's problem, or null; valid until the next cycle.
  void* getLastBinderResults() const;
  // The bind log of the binder memory; null only while there is none.
  IString* getLastBinderLog() const;

  // Bind loop protection. The reset empties the list only while bit 3 of
  // the code level word is clear. A saved list is the caller's until it is
  // handed back; restoring consumes it (null: nothing happens).
  void resetLoopProtection();
  void setSuspendResetLoopProtection(int fSuspend);
  void* saveBindLoopProtectionData();
  void restoreBindLoopProtectionData(void* pSaveList);

  // The history messages of no existing resource, histories in key order;
  // 1 when walked to the end, 0 when the callback stopped it.
  int forEachGlobalHistoryMsg(QelHistoryMsgFunc callback, void* pParam);
  // The engine context's resource selection, in its order; 1 or 0 as above.
  int forEachSelectedResource(QelSelectedResourceFunc callback, void* pParam);
  // The history messages of the resource (null: of no existing resource);
  // 1 or 0 as above.
  static int forEachHistoryMsg(const QelResource* pResource, QelHistoryMsgFunc callback, void* pParam);
  // The address of the current administration structure, as wide as a
  // pointer (0 while there is none).
  intptr_t getConfigPointerValue() const;
};
