// QelPCode::Interpreter::Context: the state in which the interpreters run one
// work item, as far as the data vectors rely on it: the work item's input
// message, the reason table and the worst problem reported.
//
// The context keeps the worst problem reported since its creation: a higher
// return code replaces code and reason number; for an equal code the higher
// reason number wins. Every problem other than information is counted.
// Reasons are named by their index (QelDataVector::RetCodeReason); responses
// and traces carry the number that cv_retCodeReason gives the index. A
// reported problem becomes a row of the return-code table of the response
// of the context's input message, when it has one, and a host trace line.
#ifndef ENGINE_QELPCODE_CONTEXT_H
#define ENGINE_QELPCODE_CONTEXT_H

#include "containers/QelImmStr.h"
#include "containers/QelList.h"
#include "dvect/qeldvect.h"

namespace QelDataVector {
class InpMsg;
}

namespace QelPCode {

// The link by which a context lists the out messages that agent proxies
// hand it during the work item (QelAgentProxy::OutMsg); a message leaves the
// list when it is destroyed.
class AgentProxyOutMsgLink : public QelListFor<AgentProxyOutMsgLink, AgentProxyOutMsgLink>::Element {};

class Interpreter {
 public:
  class Context;
};

class Interpreter::Context {
 public:
  // One row of the reason table: the number responses carry and the text.
  struct RetCodeReason {
    unsigned int uReason;
    const char* szDescription;
  };
  // Indexed by QelDataVector::RetCodeReason.
  static const RetCodeReason cv_retCodeReason[QelDataVector::rsn_TOTAL_];

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  virtual ~Context() = default;

  // Whether the context can evaluate a branch condition other than the
  // unconditional 0; the base knows the user branch conditions.
  virtual int isBranchConditionSupported(unsigned int uCondition);
  static constexpr unsigned int uUserBranchCondition1 = 0x10000001u;
  static constexpr unsigned int uNumOfUserBranchConditions = 4;

  // Reports a problem (of the instruction at pIP in procedure hProcedureId or
  // szProcedureId, when given): keeps the worst code and counts it. 1 when
  // recorded.
  int setRetCode(QelDataVector::RetCode uRetCode, QelDataVector::RetCodeReason nReason, const char* szText,
                 QelImmStr::Handle* hProcedureId, const char* szProcedureId, unsigned int uStep,
                 unsigned int uInstruction, const void* pIP);
  // Keeps the worse of the held code and (uRetCode, uReasonCode) only.
  void setRetCode(unsigned int uRetCode, unsigned int uReasonCode);

  unsigned int getRetCode() const { return iv_uRetCode; }
  unsigned int getRetCodeReason() const { return iv_uRetCodeReason; }
  unsigned int getNumberOfReportedProblems() const { return iv_uNumOfReportedProblems; }

  void setInpMsg(QelDataVector::InpMsg* pInpMsg) { iv_pInpMsg = pInpMsg; }
  QelDataVector::InpMsg* getInpMsg() const { return iv_pInpMsg; }
  // Records the current GMT time, to the second, as the work item's start:
  // the date and time words of a QelTime::Stamp (both 0 before).
  void recordStartTime();
  unsigned int getStartDate() const { return iv_uStartDate; }
  unsigned int getStartTime() const { return iv_uStartTime; }

  // The agent proxies' out messages of the work item, in the order they were
  // added; whoever ends the work item sends and deletes them.
  typedef QelListFor<AgentProxyOutMsgLink, AgentProxyOutMsgLink> CollOfAgentProxyOutMsgs;
  void addAgentProxyOutMsg(AgentProxyOutMsgLink* pOutMsg) { iv_collOfAgentProxyOutMsgs.addAsLast(pOutMsg); }
  void removeAgentProxyOutMsg(AgentProxyOutMsgLink* pOutMsg) { iv_collOfAgentProxyOutMsgs.remove(pOutMsg); }
  const CollOfAgentProxyOutMsgs& getAgentProxyOutMsgs() const { return iv_collOfAgentProxyOutMsgs; }

 private:
  unsigned int iv_uStartDate = 0;
  unsigned int iv_uStartTime = 0;
  unsigned int iv_uRetCode = 0;
  unsigned int iv_uRetCodeReason = 0;
  QelDataVector::InpMsg* iv_pInpMsg = nullptr;  // not owned
  unsigned int iv_uNumOfReportedProblems = 0;
  CollOfAgentProxyOutMsgs iv_collOfAgentProxyOutMsgs;
};

}  // namespace QelPCode

#endif
