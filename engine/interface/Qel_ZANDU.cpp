/*
 * Drives the engine for its host, either through whole work items or through single instructions
 * on one shared context. A work item is preprocessed into an input message, its MAIN procedure is
 * run, and a common end step evaluates the structure, sends the agent messages, builds the
 * response and resets the context. The single instructions mostly wrap their arguments in operand
 * blocks laid out like those of a message, call the interpreter and return what takeRetCode
 * yields. The base class sets up the p-code singletons and the structures before the derived
 * members exist, and takes them down after those are gone.
 */
#include "interface/Qel_ZANDU.h"

#include <stdint.h>
#include <string.h>

#include <memory>

#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"
#include "pcode/qelpcode_dumper.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_procedure.h"
#include "structure/QelAdmStructure.h"
#include "structure/QelStructure.h"
#include "structure/QelStructureProcedure.h"

namespace {

// The resource structure's dictionary counts usage once the engine runs.
void trackStructureUsage() { QelGlobPartFor<QelPart::Structure>::current->enableUsageTracking(1); }

// A configuration read that was not applied leaves its new parts holding
// their messages, whose texts and procedures live in the request and
// Structure partitions; throw it away while both still exist.
void discardPendingConfigRead() {
  // Does nothing when there is no administrative structure or it has no configuration manager.
  if (QelAdmStructure::current == nullptr) return;
  if (QelConfig::Manager* pManager = QelAdmStructure::current->getConfigManager()) pManager->discardConfigUpdate();
}

// The p-code singletons: the preprocessor, the executive and the dumper are
// made in this order and go in the reverse one.
void cleanupPCode() {
  QelPCode::cleanupDumper();
  QelPCode::cleanupExecutive();
  QelPCode::cleanupPreprocessor();
}

void setupPCode() {
  try {
    QelPCode::setupPreprocessor();
    QelPCode::setupExecutive();
    QelPCode::setupDumper();
  } catch (...) {
    // A failure part way through still runs the cleanup of all three, including those that were
    // not made yet.
    cleanupPCode();
    throw;
  }
}

QelImmStr::Dictionary* structureDictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

// A new input message of the engine's request partition.
std::unique_ptr<QelDataVector::InpMsg> newInpMsg(QelPart::Request* pRequestPart) {
  return std::make_unique<QelDataVector::InpMsg>(pRequestPart, structureDictionary(),
                                                 QelStructure::Procedure::getFactory());
}

// The request variables of the host, added to each request as it is made.
void addRequestVars(QelAgent::Request* pRequest, void* pParameter) {
  // pParameter is the pointer that Qel_Ins_Add_Request handed to addRequest; the cast gives it
  // back its const. A null array adds no variables, and neither does a count of 0 or less.
  const auto* pParms = static_cast<const Qel_Variable_Array_Structure*>(pParameter);
  if (pParms == nullptr) return;
  for (Qel_Int n = pParms->number, i = 0; n > 0; --n, ++i) {
    const Qel_Variable_Structure& v = pParms->values[i];
    pRequest->addVariable(v.name, static_cast<uint32_t>(v.int_value), v.str_value);
  }
}

}  // namespace

Qel_ZANDU_Base::Qel_ZANDU_Base() {
  // A constructor that throws gets no destructor call, so each stage undoes the earlier ones
  // itself. If the second structure fails, the inner handler destroys the first one and the outer
  // handler then cleans up the p-code singletons.
  setupPCode();
  try {
    QelAdmStructure::createInstance();
    try {
      QelStructure::createInstance();
    } catch (...) {
      QelAdmStructure::destroyInstance();
      throw;
    }
  } catch (...) {
    cleanupPCode();
    throw;
  }
  trackStructureUsage();
}

Qel_ZANDU_Base::~Qel_ZANDU_Base() {
  // Takes things down in the reverse order of the constructor, so the p-code singletons outlast
  // both structures.
  QelStructure::destroyInstance();
  QelAdmStructure::destroyInstance();
  cleanupPCode();
}

Qel_ZANDU::Qel_ZANDU() : iv_context(&iv_interpreter) {
  iv_context.setRunningLocalProcedure();
  // The global pointer refers to a member of this object, so it is valid only as long as the
  // object lives; the destructor points it elsewhere.
  gv_pAgentQueue = &iv_agentQueue;
  QelStructure::current->setClusterName("VORLA");
}

Qel_ZANDU::~Qel_ZANDU() {
  // This body runs before the members and the base class are destroyed. The global queue pointer
  // is therefore moved off iv_agentQueue while that still exists, and the pending read is
  // discarded while the request partition and the structures are still there.
  gv_pAgentQueue = standbyAgentQueue();
  discardPendingConfigRead();
}

void Qel_ZANDU::reinit() {
  // The pending read has to go first, while the structures it was made against are still current.
  // Usage tracking is switched on again at the end, for the dictionary that is current after both
  // createInstance calls.
  discardPendingConfigRead();
  QelStructure::createInstance();
  QelAdmStructure::createInstance();
  trackStructureUsage();
}

// ---------------------------------------------------------------------------
// Work items.

void Qel_ZANDU::endContext() {
  // The running local procedure is set again after the reset, so that the context is left as the
  // constructor left it for the next instruction or work item.
  iv_context.reset();
  iv_context.setRunningLocalProcedure();
}

Qel_Int Qel_ZANDU::executeWorkitem(void* buf, uint32_t length, char** response, uint32_t* rsp_length) {
  // The reader takes words in place: a vector the host did not align is
  // read from an aligned copy.
  std::vector<uint32_t> aligned;
  if (buf != nullptr && reinterpret_cast<uintptr_t>(buf) % alignof(uint32_t) != 0) {
    // Rounds the byte length up to whole words: 10 bytes give (10 + 3) / 4 = 3 words, or 12 bytes,
    // and only the first 10 are copied. The vector is declared before the input message and so
    // outlives it.
    aligned.resize((static_cast<size_t>(length) + 3) / 4);
    memcpy(aligned.data(), buf, length);
    buf = aligned.data();
  }
  std::unique_ptr<QelDataVector::InpMsg> pInpMsg = newInpMsg(&iv_requestPart);
  try {
    QelPCode::Interpreter::Context* pContext = &iv_context;
    // When preprocess answers 0 nothing is run, but control still reaches the end step, so the
    // host gets a return code and, if there is an output message, a response.
    if (pInpMsg->preprocess(pContext, buf, length, "BIN-WORKITEM") != 0) {
      if (auto* pMain = static_cast<QelPCode::Procedure*>(pInpMsg->locateProcedure("MAIN"))) {
        iv_context.runMainProcedure(pMain);
        iv_context.setRunningLocalProcedure();
      } else {
        // A work item without a MAIN procedure is not an exception: the error is put into the
        // context and goes out with the normal end.
        iv_context.setRetCode(QelDataVector::rcWorkItemError,
                              QelPCode::Interpreter::Context::reasonNumber(QelDataVector::rsnProcedureNotFound));
      }
    }
  } catch (...) {
    // The input message is destroyed as the exception leaves, so the context is reset before that.
    endContext();
    throw;
  }
  // The end resets the context before the message goes.
  return Qel_Ins_End_Workitem(response, rsp_length, pInpMsg.get());
}

Qel_Int Qel_ZANDU::Qel_Ins_End_Workitem(char** response, uint32_t* rsp_length, QelDataVector::InpMsg* pInpMsg) {
  std::unique_ptr<QelDataVector::InpMsg> pLocal = newInpMsg(&iv_requestPart);
  QelDataVector::InpMsg* pMsg = pInpMsg;
  // Without a message from the caller, a local one is put into the context to serve this end step.
  // It is declared outside the try block, so it is still alive when endContext runs on either
  // path.
  if (pMsg == nullptr) {
    pMsg = pLocal.get();
    iv_context.setInpMsg(pMsg);
  }
  Qel_Int nResult = 0;
  try {
    // Evaluation and sending come before the return code is read, so a code they set is the one
    // returned and written into the response.
    if (QelStructure* pStructure = QelStructure::current) pStructure->evaluate(&iv_context, 1);
    iv_context.sendAgentProxyOutMsgs();
    nResult = static_cast<Qel_Int>(iv_context.getRetCode());
    // The caller may pass a null response to get the return code alone. Otherwise rsp_length must
    // be valid too, and both are written only if an output message exists; the caller should
    // preset them to tell the cases apart.
    if (response != nullptr) {
      if (QelDataVector::OutMsg* pOutMsg = pMsg->getOutMsg(1)) {
        if (pInpMsg != nullptr) pOutMsg->makeDump();
        const uint32_t uSize = pOutMsg->getExternalizedSize(0);
        // The vector is written in words.
        std::unique_ptr<char[]> pBuffer(new char[uSize]);
        pOutMsg->externalize(pBuffer.get(), iv_context.getRetCode(), iv_context.getRetCodeReason(), 0);
        *rsp_length = uSize;
        *response = pBuffer.release();
      }
    }
  } catch (...) {
    // The context must not keep an input message that is about to go.
    endContext();
    throw;
  }
  // The return code was saved in nResult beforehand, because the context is reset here.
  endContext();
  return nResult;
}

// ---------------------------------------------------------------------------
// Operands.

void Qel_ZANDU::OperandBlock::layOut(size_t uHeadSize, const char* szText) {
  typedef QelDataVector::Dictionary::Entry Entry;
  // Rounds the end of the head up to the alignment of the entry: a head of 12 bytes with an
  // alignment of 8 puts the entry at (12 + 7) / 8 * 8 = 16.
  const size_t uEntryAt = (uHeadSize + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
  const size_t uTextAt = uEntryAt + sizeof(Entry);
  const size_t uTextSize = szText != nullptr ? strlen(szText) + 1 : 0;
  // Head, entry and text share one zeroed block, sized in 8-byte words for alignment. If the text
  // starts at 32, "MAIN" needs 5 bytes with its terminator, and (37 + 7) / 8 gives 5 words.
  // Assigning again overwrites or moves the block, so pointers from an earlier layout must not be
  // used afterwards.
  iv_block.assign((uTextAt + uTextSize + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  char* p = reinterpret_cast<char*>(iv_block.data());
  Entry* pEntry = reinterpret_cast<Entry*>(p + uEntryAt);
  // A null text leaves the entry zeroed and adds no text bytes, whereas an empty one still gets
  // its terminator and a setText call.
  if (szText != nullptr) {
    memcpy(p + uTextAt, szText, uTextSize);
    pEntry->runtime.setText(p + uTextAt);
  }
  iv_pEntry = pEntry;
}

Qel_ZANDU::StringParm::StringParm(const char* szText) {
  layOut(sizeof(QelDataVector::String), szText);
  static_cast<QelDataVector::String*>(head())->setEntryOffset(entry());
}

void Qel_ZANDU::StringArrayParm::set(const char* szText) {
  typedef QelDataVector::ArrayOfStrings A;
  // The head is the count followed by exactly one element, so these array operands carry one item
  // at a time; longer host arrays are fed through in a loop.
  layOut(sizeof(unsigned int) + sizeof(A::Element), szText);
  A* pArray = static_cast<A*>(head());
  pArray->uNumOfStrings = 1;
  (*pArray)[0].setEntryOffset(entry());
}

void Qel_ZANDU::NumVarArrayParm::set(const char* szName, Qel_Int nValue) {
  typedef QelDataVector::ArrayOfNumVars A;
  layOut(sizeof(unsigned int) + sizeof(A::Element), szName);
  A* pArray = static_cast<A*>(head());
  pArray->uNumOfVars = 1;
  (*pArray)[0].strId.setEntryOffset(entry());
  (*pArray)[0].uValue = static_cast<unsigned int>(nValue);
}

void Qel_ZANDU::RelSpecArrayParm::set(const char* szName, Qel_Int nDir) {
  typedef QelDataVector::ArrayOfRelSpecs A;
  layOut(sizeof(unsigned int) + sizeof(A::Element), szName);
  A* pArray = static_cast<A*>(head());
  pArray->uNumOfRelSpecs = 1;
  (*pArray)[0].strId.setEntryOffset(entry());
  (*pArray)[0].nDir = nDir;
}

// ---------------------------------------------------------------------------
// Direct instructions.

template <class Op>
Qel_Int Qel_ZANDU::forEachName(const Qel_String_Array_Structure* pNames, Op op) {
  // Runs op once per name, reusing one operand block, so op must not keep the pointer it is given
  // past its return. The array itself must not be null; a count of 0 or less runs nothing. The
  // return code is taken once, after the last name: three names mean three interpreter calls and
  // one result.
  StringArrayParm parm;
  for (Qel_Int n = pNames->number, i = 0; n > 0; --n, ++i) {
    parm.set(pNames->values[i]);
    op(parm.operand());
  }
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Set_Cluster_Name(Qel_String cluster_name) {
  // The operand owns a copy of the text and lives until the function returns, so it is valid
  // throughout the interpreter call. The other instructions that take names rely on the same
  // lifetime.
  StringParm name(cluster_name);
  iv_interpreter.setClusterName(&iv_context, name.operand());
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Update_Configuration(Qel_String cfg_name, Qel_Int mode) {
  StringParm name(cfg_name);
  iv_interpreter.updateConfiguration(&iv_context, static_cast<uint32_t>(mode), name.operand());
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Complete_Configuration() {
  iv_interpreter.completeConfiguration(&iv_context);
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Delete_Configuration(Qel_String cfg_name) {
  StringParm name(cfg_name);
  iv_interpreter.deleteConfiguration(&iv_context, name.operand());
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Create_Resource(Qel_String res_name) {
  StringParm name(res_name);
  iv_interpreter.createResource(&iv_context, name.operand());
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Delete_Resource() {
  iv_interpreter.destroyResource(&iv_context);
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Create_Group(Qel_String grp_type, Qel_String grp_name) {
  // Each operand has a block of its own, so laying out the second name leaves the first intact.
  StringParm type(grp_type), name(grp_name);
  iv_interpreter.createGroup(&iv_context, type.operand(), name.operand());
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Add_Group_Member(Qel_String member_name) {
  StringArrayParm member(member_name);
  iv_interpreter.addGroupMember(&iv_context, member.operand());
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Add_Relationship(Qel_String rel_name, Qel_String supp_res_name) {
  StringParm rel(rel_name), supporting(supp_res_name);
  iv_interpreter.addRelationship(&iv_context, rel.operand(), supporting.operand());
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Remove_Relationship(Qel_String rel_name, Qel_String supp_res_name, Qel_Int subrels) {
  StringParm rel(rel_name), supporting(supp_res_name);
  // Any nonzero subrels is passed on as 1, so 5 and 1 mean the same here.
  iv_interpreter.removeRelationship(&iv_context, rel.operand(), supporting.operand(), subrels != 0 ? 1 : 0);
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Link_To_Agent(const Qel_String_Array_Structure* roles) {
  return forEachName(roles, [this](const QelDataVector::ArrayOfStrings* p) { iv_interpreter.linkToAgent(&iv_context, p); });
}

Qel_Int Qel_ZANDU::Qel_Ins_Link_To_Trigger(const Qel_String_Array_Structure* triggers) {
  return forEachName(triggers,
                     [this](const QelDataVector::ArrayOfStrings* p) { iv_interpreter.linkToTrigger(&iv_context, p); });
}

Qel_Int Qel_ZANDU::Qel_Ins_Clear_Resource_Selection() {
  iv_interpreter.clearResourceSelection(&iv_context);
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Add_By_Name(const Qel_String_Array_Structure* res_names) {
  return forEachName(res_names, [this](const QelDataVector::ArrayOfStrings* p) { iv_interpreter.addByName(&iv_context, p); });
}

Qel_Int Qel_ZANDU::Qel_Ins_Remove_By_Name(const Qel_String_Array_Structure* res_names) {
  return forEachName(res_names,
                     [this](const QelDataVector::ArrayOfStrings* p) { iv_interpreter.removeByName(&iv_context, p); });
}

Qel_Int Qel_ZANDU::Qel_Ins_Add_By_Relationship(Qel_Int fIncludingSubRels, Qel_Int nDepth,
                                               const Qel_RelSpec_Array_Structure* rels) {
  // One block serves all the specifications in turn: each pass lays out a name with its direction
  // and makes a separate interpreter call with the same depth and sub-relationship flag.
  RelSpecArrayParm parm;
  for (Qel_Int n = rels->number, i = 0; n > 0; --n, ++i) {
    parm.set(rels->rel_specs[i].name, rels->rel_specs[i].int_dir);
    iv_interpreter.addByRelationship(&iv_context, static_cast<uint32_t>(fIncludingSubRels),
                                     static_cast<uint32_t>(nDepth), parm.operand());
  }
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Filter_By_Variable_Values(const Qel_Num_Variable_Array_Structure* filter) {
  NumVarArrayParm parm;
  // Each variable is a filter call of its own, made in array order.
  for (Qel_Int n = filter->number, i = 0; n > 0; --n, ++i) {
    parm.set(filter->values[i].name, filter->values[i].int_value);
    iv_interpreter.filterByNumVariable(&iv_context, parm.operand());
  }
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Clear_Agent_Selection() {
  iv_interpreter.clearAgentSelection(&iv_context);
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Select_Agent(Qel_String agent_name) {
  StringParm name(agent_name);
  iv_interpreter.selectAgentByName(&iv_context, name.operand());
  return takeRetCode();
}

Qel_Int Qel_ZANDU::defineSoftwareAgent(Qel_String agent_name) {
  StringParm name(agent_name);
  iv_interpreter.createAgent(&iv_context, name.operand());
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Add_Request(Qel_String type, Qel_String origin, Qel_String /*description*/,
                                       Qel_Int action, Qel_Int priority, Qel_Int modifiers, Qel_Int timeout_date,
                                       Qel_Int timeout_time, const Qel_Variable_Array_Structure* request_parms) {
  // With no resource selected, no request is made and the caller gets the warning instead.
  if (iv_context.isResourceSelectionEmpty()) {
    iv_context.setRetCode(QelDataVector::rcWarning, QelDataVector::rsnNoResourcesSelected, nullptr);
    return takeRetCode();
  }
  // The variables are added by the callback, which receives request_parms as its untyped
  // parameter. The const_cast only fits that parameter type, as addRequestVars reads the array
  // without changing it; null is allowed.
  iv_context.addRequest(type, origin, static_cast<uint32_t>(action), static_cast<uint32_t>(priority),
                        static_cast<uint32_t>(modifiers), static_cast<uint32_t>(timeout_date),
                        static_cast<uint32_t>(timeout_time), &addRequestVars,
                        const_cast<Qel_Variable_Array_Structure*>(request_parms));
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Remove_Request(Qel_String type, Qel_String origin) {
  StringParm request(type), source(origin);
  iv_interpreter.removeRequest(&iv_context, request.operand(), source.operand());
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Evaluate() {
  iv_interpreter.evaluate(&iv_context);
  // Sets the running local procedure again after the evaluation, as executeWorkitem does after
  // running MAIN.
  iv_context.setRunningLocalProcedure();
  return takeRetCode();
}

Qel_Int Qel_ZANDU::Qel_Ins_Footprint(const char* szFootprint) {
  // The text is copied into a member, so the pointer given to the interpreter does not depend on
  // the host's buffer and stays valid after this call, until the next footprint replaces it. A
  // null footprint is passed on as null, not as an empty text.
  iv_strFootprint = szFootprint != nullptr ? szFootprint : "";
  iv_interpreter.footprint(&iv_context, szFootprint != nullptr ? iv_strFootprint.c_str() : nullptr);
  return takeRetCode();
}

QelResource* Qel_ZANDU::findResource(Qel_String res_name) {
  // Answers null both when there is no current structure and when the name is null, so
  // locateResource is not called in either case.
  return QelStructure::current != nullptr && res_name != nullptr ? QelStructure::current->locateResource(res_name)
                                                                 : nullptr;
}

Qel_Int Qel_ZANDU::Qel_Debug_Dump_Selection() {
  // Unlike the instructions above, this returns a fixed 0 and does not call takeRetCode.
  iv_context.traceDumpSelectedResource();
  return 0;
}
