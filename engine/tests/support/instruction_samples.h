// addEveryInstruction: appends one instance of every instruction of the set
// (except the nested AddGlobalProcedure) with operands that pass its checks,
// for the p-code tests, the fuzz seeds and the preprocessing benchmark. The
// branch jumps forward to the label that follows it.
#pragma once

#include <stdint.h>

#include <vector>

#include "pcode/qelpcode_instructions.h"
#include "support/inpmsg_vectors.h"

// The number of instructions addEveryInstruction appends.
constexpr unsigned int kSampledInstructions = 130;

// Fills the caller's WorkItemBuilder with one footprint call and 129 instr calls, each giving an
// instruction code and, where it has any, its operand words. Texts go in through b.text, and the
// word it returns stands for the text among the operands. The only state carried from call to call
// is in the builder. The order is not a working scenario: instDestroyTrigger names "trg" before
// the correlation instructions that use it. Adding or dropping an instruction changes the total,
// so kSampledInstructions must change with it.
inline void addEveryInstruction(WorkItemBuilder& b) {
  using namespace QelPCode;
  typedef std::vector<uint32_t> W;
  // A braced list is evaluated from left to right, so nested t calls enter their texts in the
  // order written: "res/a" before "res/b" in instAddByName. The whole list is built before instr
  // is entered, so no text is added halfway through an instruction.
  auto t = [&](const char* s) { return b.text(s); };
  const uint32_t date = 0x007E0C1Au;  // 26 December 2026, years from 1900
  const uint32_t time = 0x05060000u;
  // Thirteen words: one leading word, then two groups of six, each a number (1, then 2) followed
  // by five slots. Slots without a value hold 0xFFFFFFFF: the first group fills two of its five,
  // the second only one. The groups must keep their full width, or the words after them shift.
  const W interval = {0x20261226u, 1, 0x08001200u, 0x13001700u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                      2,           0x12001300u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  // Joins two word lists, since a braced list cannot splice in an existing vector. The first is
  // taken by value, so the append works on a copy and interval stays unchanged.
  auto cat = [](W a, const W& tail) {
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  // Counts as one of the 130: the 129 instr calls below give the rest.
  b.footprint(instFootprint, "every instruction");
  // The first operand is itself an instruction code, here that of instAddByName.
  b.instr(instSetWarningSuppression, {instAddByName, 1, 1, 0x1008});
  b.instr(instRemoveGlobalProcedure, {1, t("gp")});
  b.instr(instEvaluate);
  // Branch and label are tied by the text "L" alone, so a new name has to go into both calls.
  b.instr(instBranch, {0x10000001u, t("L"), 0, 0});
  b.instr(instBranchLabel, {t("L")});
  b.instr(instSetUserBranchCondition, {0x10000002u, 1});
  b.instr(instClearResourceSelection);
  // The list form used by many instructions here: a leading count, then that many entries. A
  // second name needs the count raised to 2, as here; instRemoveByName below shows the same form
  // with 1.
  b.instr(instAddByName, {2, t("res/a"), t("res/b")});
  b.instr(instRemoveByName, {1, t("res/a")});
  b.instr(instAddByRelationship, {1, 1, 1, t("rel"), 1});
  b.instr(instRemoveByRelationship, {0, 0, 1, t("rel"), 0});
  b.instr(instAddByRole, {1, t("role")});
  b.instr(instRemoveByRole, {1, t("role")});
  b.instr(instClearAgentSelection);
  b.instr(instSelectAgentByName, {t("agent")});
  b.instr(instSelectAsAgent);
  // This filter and the ones after it take patterns as well as plain names. The samples use an
  // anchor, alternation ("a|b") and, further down, repetition ("x+"), so the pattern operands are
  // more than literal text.
  b.instr(instFilterByResourceName, {1, t("^res/.*")});
  b.instr(instFilterByNumVariable, {1, t("var/n"), 5});
  b.instr(instFilterByTxtVariable, {1, t("var/t"), t("^x")});
  b.instr(instFilterByVariable, {1, t("var/a"), 1, t("a|b")});
  b.instr(instFilterByResourceNature, {1, t("nature")});
  // One entry of three words: the variable, a number and a text. The two instructions that follow
  // carry only the number or only the text, so their entries are two words long.
  b.instr(instSetVariable, {1, t("var/a"), 3, t("text")});
  b.instr(instSetNumVariable, {1, t("var/n"), 9});
  b.instr(instSetTxtVariable, {1, t("var/t"), t("txt")});
  // date and time are passed as neighbours, in this order, here and in the history and timer
  // samples. The later 1 heads a single entry, "var/r" with two zero words behind it.
  b.instr(instAddRequest, {t("req"), t("src"), 1, 2, 3, date, time, 0, 0, 0, 1, t("var/r"), 0, 0});
  b.instr(instRemoveRequest, {t("req"), t("src")});
  b.instr(instCopyVariable, {1, t("var/a"), t("var/b")});
  b.instr(instRemoveWinningRequest, {t("req")});
  b.instr(instSetTransientVariable, {1, 1, t("var/a"), 1, 0});
  b.instr(instFilterRequestsByNumVariable, {t("req"), 1, t("var/n"), 1});
  b.instr(instFilterRequestsByTxtVariable, {t("req"), 1, t("var/t"), t("x+")});
  b.instr(instFilterRequestsByVariable, {t("req"), 1, t("var/a"), 1, 0});
  b.instr(instSatisfyWinningRequest, {t("req")});
  b.instr(instLockWinningRequest, {t("req")});
  b.instr(instUnlockWinningRequest, {t("req")});
  b.instr(instGenerateRequest, {t("v/id"), t("v/src"), 0, 0, 0, 0, 0, 0, 0, t("v/ref"), 1, t("var/t"), t("txt")});
  // The second word, 7, is the number that instQueryMoreData repeats in the next call; the other
  // query samples use numbers of their own, from 8 to 14.
  b.instr(instQueryData, {36, 7, 0x80000001u, 0x80000000u, 1, 0x2011, t("var/q"), 1, 0x2020, 1, t("^r")});
  b.instr(instQueryMoreData, {7});
  b.instr(instDefineQuery, {36, 8, 0x80000001u, 0, 1, 0x2011, 0, 1, 0x2020});
  b.instr(instQueryRelationshipPartners, {9, 1, 1, t("rel"), 0});
  b.instr(instQueryHistory, {10, 0, date, time, 0, 0, 2});
  b.instr(instQueryTriggerUsage, {11, 1, t("trg")});
  b.instr(instQueryTriggerCorrelations, {12, 1, t("trg")});
  b.instr(instSendOrder, {t("role"), 3});
  b.instr(instSendMessage, {t("msg"), 2, t("p"), 0});
  b.instr(instSendResourceMessage, {t("msg"), 0});
  b.instr(instSetGroupPolicy, {1, t("PASSIVE=YES")});
  b.instr(instSetGroupMemberPolicy, {t("member"), 1, t("PREF=1")});
  b.instr(instRecordHistory, {t("history")});
  b.instr(instRecordResourceHistory, {t("history")});
  b.instr(instRecordVariableHistory, {t("var/a")});
  b.instr(instRecordWinningVoteHistory, {t("req")});
  b.instr(instClearHistoryLogData, {0, 0, 0, date, time, 1});
  b.instr(instWriteTimestamp, {t("var/a")});
  b.instr(instQueryHistoryLogData, {0, 0});
  b.instr(instStartTimer, {t("timer"), date, time, t("ref")});
  b.instr(instStopTimer, {t("timer")});
  b.instr(instBind);
  b.instr(instUnbind);
  b.instr(instActivateEventStream, {1, 1, t("^ev")});
  b.instr(instDeactivateEventStream, {1, 1, t("^ev")});
  b.instr(instGenerateEvent, {1, 2});
  b.instr(instGenerateRequestEvent, {t("req")});
  b.instr(instClearVariable, {1, t("^var/")});
  b.instr(instCreateAgent, {t("agent")});
  b.instr(instDisconnectAgent, {1, t("reason")});
  b.instr(instLinkToAgent, {1, t("role")});
  b.instr(instUnlinkFromAgent, {1, t("role")});
  b.instr(instUpdateConfiguration, {1, t("cfg")});
  b.instr(instCompleteConfiguration);
  b.instr(instDeleteConfiguration, {t("cfg")});
  b.instr(instSetClusterName, {t("cluster")});
  b.instr(instAddRequestPropagation, {t("req"), 1, t("rel"), 1, 0, 2});
  // Repeats the operands of the add above except for its last word, so the two lists differ in
  // length by one.
  b.instr(instRemoveRequestPropagation, {t("req"), 1, t("rel"), 1, 0});
  b.instr(instAddRelationshipCondition, {t("cond"), t("rel"), 0, 2, 15, 1, t("trg")});
  b.instr(instRemoveRelationshipCondition, {t("cond"), t("rel"), 1});
  b.instr(instAddRelationshipConditionOperator, {t("cond"), t("rel"), 0, 1, 0x301, t("var/a"), 0, 5});
  b.instr(instAddAgentRole, {t("role"), 1, 2, 0});
  b.instr(instRemoveAgentRole, {t("role")});
  b.instr(instAddAgentOrder, {t("role"), 1, 0xFF, 0, t("desc"), 1, t("var/o"), 1, t("var/r")});
  b.instr(instRemoveAgentOrder, {t("role"), 1});
  b.instr(instCreateResource, {t("res/a")});
  b.instr(instDestroyResource);
  b.instr(instAddRelationship, {t("rel"), t("res/b")});
  b.instr(instRemoveRelationship, {t("rel"), t("res/b"), 1});
  b.instr(instLinkToTrigger, {1, t("trg")});
  b.instr(instUnlinkFromTrigger, {1, t("trg")});
  b.instr(instCreateTrigger, {t("trg"), 0});
  b.instr(instDestroyTrigger, {t("trg")});
  b.instr(instCreateCorrelation, {t("trg"), t("cor"), 1, 3, 0});
  b.instr(instDestroyCorrelation, {t("trg"), t("cor")});
  // The four words 0x301, "var/a", 0, 5 are the same group that ends
  // instAddRelationshipConditionOperator; here they sit in the middle of fifteen operands, with
  // four more words behind them.
  b.instr(instAddCorrelationOperator,
          {t("trg"), t("cor"), 3, 0, 0, 0, 0, 0x301, t("var/a"), 0, 5, 0xFFFFFFFFu, 0, 0, 0});
  b.instr(instAssignCorrelationAction, {t("trg"), t("cor"), t("act"), 0});
  b.instr(instAssignCorrelationHistory, {t("trg"), t("cor"), t("sat"), 0, 0});
  b.instr(instAssignTriggerAction, {t("trg"), 0, t("act")});
  b.instr(instCreateGroup, {t("Basic"), t("grp")});
  b.instr(instAddGroupMember, {1, t("res/a")});
  b.instr(instRemoveGroupMember, {1, t("res/a")});
  b.instr(instAddVariableHistory, {t("var/h"), 1, 1, t("msg")});
  b.instr(instRemoveVariableHistory, {t("var/h"), 2, 1, 2});
  b.instr(instAddMessage, {t("msg"), t("text %1"), 1, t("class")});
  b.instr(instRemoveMessage, {1, t("msg")});
  b.instr(instLoadMessage, {1, 7});
  b.instr(instCreateTimer, {t("timer"), 0, t("act"), t("var/d"), 0, 0, 0, 0, 1});
  b.instr(instDestroyTimer, {t("timer")});
  b.instr(instAddRelationshipClass, {t("class"), 1, t("rel"), 3});
  b.instr(instRemoveRelationshipClass, {t("class"), 0});
  b.instr(instSetTimeRef, {t("ref"), 0, 3600});
  b.instr(instRemoveTimeRef, {t("ref")});
  b.instr(instAddRelationshipDependency, {t("cond"), 1, 0x101, 0, 1});
  b.instr(instRemoveRelationshipDependency, {t("cond"), 0});
  b.instr(instDefineEvent, {1, 2, 2, 1, 0, 2, t("qual")});
  b.instr(instUndefineEvent, {1, 2});
  // Three words of its own followed by the thirteen of interval, sixteen in all.
  b.instr(instSetSchedule, cat({1, t("sched"), 1}, interval));
  b.instr(instDestroySchedule, {t("sched")});
  b.instr(instQuerySchedule, {13, t("sched")});
  // Uses the word 0x20261226 that also heads interval, as does instQueryOverride below; change
  // them together to keep the schedule samples in step.
  b.instr(instDestroyOverride, {1, t("sched"), 1, 0x20261226u});
  b.instr(instQueryOverride, {14, 1, t("sched"), 0x20261226u, 31});
  b.instr(instDstSwitched, {3600});
  b.instr(instReadConfiguration, {t("loc"), t("id"), 1, 0x4D});
  b.instr(instApplyConfiguration, {1});
  b.instr(instReset);
  b.instr(instStartProcessing);
  b.instr(instStopProcessing);
  b.instr(instRecordDiagInfoSnapshot, {t("dest")});
  b.instr(instStartDiagInfoRecording, {t("dest")});
  b.instr(instStopDiagInfoRecording);
  b.instr(instEnableQueueProcessing, {0});
  b.instr(instDisableQueueProcessing, {1});
}
