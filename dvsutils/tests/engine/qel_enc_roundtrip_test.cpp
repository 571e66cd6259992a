// Round trips of TVS texts: encoded by the command encoder, checked by the
// engine's preprocessor, decoded and dumped by the decoder.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine_accepts.h"
#include "decoder/qel_dec.h"
#include "decoder/qel_dec_internal.h"
#include "encoder/qel_enc.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"

namespace fs = std::filesystem;

namespace {

// Holds the result of the latest encode call: cs is the written vector, d its decoded form, out
// and err what the encoder printed. The helpers below read these members, so they describe the
// last text only and need an encode call before them.
class RoundTrip : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }
  // Runs after a failed ASSERT too, and before the destructor, so the streams are gone when the
  // trace handler they were given is deleted.
  void TearDown() override { clear(); }

  // Can be called at any time and more than once: null pointers are passed over, and both are null
  // afterwards. Each encode call starts with it and TearDown ends with it, so no stream is deleted
  // twice.
  void clear() {
    // d was decoded from the bytes held by cs, so it is deleted first.
    if (d != nullptr) qel_deleteCStream(d);
    if (cs != nullptr) qel_deleteCStream(cs);
    d = cs = nullptr;
  }
  // Encodes text (command file name file) into a new stream and decodes the
  // result; returns the encoder's result.
  int encode(const std::string& text, const char* file = " ") {
    // Dropping the old streams first means that a text that fails to encode leaves d null, not the
    // vector of the text before it.
    clear();
    cs = qel_new_instruction_stream(nullptr, h);
    InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
    // Both outputs are captured around the encoder alone and kept in out and err, which the tests
    // add to the message when an encoding fails. Each call replaces them.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The file name gives relative includes their directory: with dir/main.tvs, the text
    // 'inc/select.tvs' is found below dir. The default of one blank serves texts that need no
    // directory.
    int r = qel_encodeBuffer(cs, is, 1, file);
    err = testing::internal::GetCapturedStderr();
    out = testing::internal::GetCapturedStdout();
    qel_deleteStream(is);
    // Only a result of 1 is decoded. After any other result dump says "no vector" and lastOperands
    // is empty, and a test that expects a vector stops at its check of the result.
    if (r == 1) d = qel_preprocessStream(cs->os->start, static_cast<int32_t>(qel::written(cs->os)), h);
    return r;
  }
  // The engine's rejection text, empty when it accepts; the table listing it
  // prints is dropped.
  std::string rejection() const {
    // Captures standard output itself, so it must not be called while another capture is open. It
    // reads the written bytes in cs, not the decoded stream, and therefore needs an earlier encode
    // call.
    testing::internal::CaptureStdout();
    std::string r = engineRejection(cs->os->start, qel::written(cs->os));
    testing::internal::GetCapturedStdout();
    return r;
  }
  // The decoder's walk of every instruction, its blank lines left out.
  std::string dump() const {
    // A text instead of an empty string, so that a comparison with an expected empty dump cannot
    // pass when nothing was decoded.
    if (d == nullptr) return "no vector";
    OutputStream* o = qel_createStream(0);
    // Without the reset a second dump of the same vector would not begin at 0 again. Tests do call
    // it repeatedly, directly and through names. The method is const, yet it changes the stream
    // that d points to.
    d->instnr = 0;  // the walk numbers the instructions on
    qel_walk_throughI(d, o);
    // The characters are copied before the output stream is deleted.
    std::string text(o->start, o->input), lines;
    qel_deleteStream(o);
    // Cuts the walk at its newlines and strips trailing blanks, so the expected texts do not
    // depend on padding. Blanks at the start of a line stay. For "a ", an empty line and "b" the
    // result is "a" and "b", each closed by a newline; a last line without one ends at the size of
    // the text.
    for (size_t b = 0, e; b < text.size(); b = e + 1) {
      e = text.find('\n', b);
      if (e == std::string::npos) e = text.size();
      std::string line = text.substr(b, e - b);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) lines += line + "\n";
    }
    return lines;
  }
  // The instruction names of the walk, blank-separated.
  std::string names() const {
    // The local out hides the member of that name, which holds the encoder's output.
    std::string all = dump(), out;
    for (size_t p = 0; (p = all.find("Instruction <", p)) != std::string::npos;) {
      // 13 is the length of "Instruction <", so p now stands on the name, which runs up to the
      // next '>'. From "<  0: Instruction <Evaluate> 0 parms>" comes "Evaluate ". Every name is
      // followed by a blank, which is why the expected lists end with one. Instructions of nested
      // procedures are part of the walk and are listed as well.
      p += 13;
      out += all.substr(p, all.find('>', p) - p) + " ";
    }
    return out;
  }
  // The operand words of the last instruction of the main procedure.
  std::vector<uint32_t> lastOperands() const {
    std::vector<uint32_t> w;
    // An event vector decodes but has no procedure entries, so there is no last instruction to
    // read.
    if (d == nullptr || d->procedure_keyword->used == 0) return w;
    // The entry's number is the byte offset of the instruction from the start of the vector. It
    // comes from the decoded stream but is used on the bytes in cs, which works because d was made
    // from exactly those bytes.
    uint32_t at = static_cast<uint32_t>(d->procedure_keyword->entries[d->procedure_keyword->used - 1].num);
    uint32_t len;
    memcpy(&len, cs->os->start + at, 4);
    // An instruction begins with its length in bytes and its instruction word, so the operands
    // start at 8. The length counts those two words too: a length of 20 yields three operands, at
    // offsets 8, 12 and 16, and a length of 8 yields none.
    for (uint32_t off = 8; off + 4 <= len; off += 4) {
      uint32_t v;
      memcpy(&v, cs->os->start + at + off, 4);
      w.push_back(v);
    }
    return w;
  }
  // An operand that stands for a text is an index into the dictionary of the decoded vector, so d
  // must not be null here.
  const char* text(uint32_t index) const { return qel::dictText(d, index); }

  // One handler serves every encode call of a test, and its log keeps the records of earlier
  // texts. A test that encodes several texts has to compare the log before and after a run.
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CompleteStream* cs = nullptr;
  CompleteStream* d = nullptr;
  std::string out, err;

 public:
  ~RoundTrip() override { qel_deleteTraceHandler(h); }
};

struct InstructionCase {
  // Ties the case to its row in the table, for the row's value and for the coverage check. It need
  // not come first in the text: the case for Else has to begin with IfTest.
  const char* name;  // the instruction of the built-in table
  // The work item header and the closing END may be left out, as nearly all the cases do.
  const char* text;
  // Numbers appear in hexadecimal: 3600 is e10, -1 is ffffffff, and eleven parameters read "b
  // parms". Branch shows what the encoder fills in for its last two zeros, the place and number of
  // the label. The first instruction stands at c; Branch takes 24 bytes and Evaluate 8, so a label
  // behind them is at 2c and is instruction 2.
  const char* dump;  // the decoder's walk, for superinstructions the names; null: not encoded
  // Only the end is given, so the case does not depend on what the engine puts in front of the
  // cause.
  const char* engine = "";  // the end of the engine's rejection, empty when it accepts
};

// One text for every instruction of the built-in table. Ordinary
// instructions are checked against the whole walk; superinstructions,
// which never reach the vector, by the instructions they expand to.
const InstructionCase kInstructions[] = {
    {"WorkItem", "workitem 'w1' Evaluate",
     "<  0: Instruction <Evaluate> 0 parms>\n"},
    {"Footprint", "Footprint 'the print'",
     "<  0: Instruction <Footprint> 1 parms>\n<InlineString <the print>>\n"},
    {"SetWarningSuppression", "SetWarningSuppression 0x01050001 1 2 0x114c 0x1144",
     "<  0: Instruction <SetWarningSuppression> 3 parms>\n<Int: 1050001>\n<Int: 1>\n<Array: 2 <\n"
     " 114c\n 1144\n>>\n"},
    {"AddGlobalProcedure", "AddGlobalProcedure 'gp' 1 Evaluate SelectAsAgent END Evaluate",
     "<  0: Instruction <AddGlobalProcedure> 3 parms>\n<Str: 'gp'>\n<Int: 1>\n<Sub len=\"4c\">\n"
     "<  0: Instruction <Evaluate> 0 parms>\n<  1: Instruction <SelectAsAgent> 0 parms>\n"
     "</Substream>\n<  1: Instruction <Evaluate> 0 parms>\n"},
    {"RemoveGlobalProcedure", "RemoveGlobalProcedure 2 'gp' 'gq'",
     "<  0: Instruction <RemoveGlobalProcedure> 1 parms>\nStringArray: 2\n'gp'\n'gq'\n"},
    {"Evaluate", "Evaluate",
     "<  0: Instruction <Evaluate> 0 parms>\n"},
    {"Branch", "Branch 0 'ahead' 0 0 Evaluate Label 'ahead'",
     "<  0: Instruction <Branch> 4 parms>\n<Int: 0>\n<Str: 'ahead'>\n<Int: 2c>\n<Int: 2>\n"
     "<  1: Instruction <Evaluate> 0 parms>\n<  2: Instruction <Label> 1 parms>\n<Str: 'ahead'>\n"},
    {"Label", "Label 'back' Evaluate Branch 0 'back' 0 0",
     "<  0: Instruction <Label> 1 parms>\n<Str: 'back'>\n<  1: Instruction <Evaluate> 0 parms>\n"
     "<  2: Instruction <Branch> 4 parms>\n<Int: 0>\n<Str: 'back'>\n<Int: c>\n<Int: 0>\n"},
    {"SetUserBranchCondition", "SetUserBranchCondition 0x10000001 7",
     "<  0: Instruction <SetUserBranchCondition> 2 parms>\n<Int: 10000001>\n<Int: 7>\n"},
    {"ClearResourceSelection", "ClearResourceSelection",
     "<  0: Instruction <ClearResourceSelection> 0 parms>\n"},
    {"AddByName", "AddByName 2 'r1' 'r2'",
     "<  0: Instruction <AddByName> 1 parms>\nStringArray: 2\n'r1'\n'r2'\n"},
    {"RemoveByName", "RemoveByName 1 'r1'",
     "<  0: Instruction <RemoveByName> 1 parms>\nStringArray: 1\n'r1'\n"},
    {"AddByRelationship", "AddByRelationship 1 0 2 'DependsOn' 0 'HasMember' 1",
     "<  0: Instruction <AddByRelationship> 3 parms>\n<Int: 1>\n<Int: 0>\nRel: 2>\n'DependsOn,0'\n"
     "'HasMember,1'\n"},
    {"RemoveByRelationship", "RemoveByRelationship 0 1 1 'StartsAfter' 1",
     "<  0: Instruction <RemoveByRelationship> 3 parms>\n<Int: 0>\n<Int: 1>\nRel: 1>\n"
     "'StartsAfter,1'\n"},
    {"AddByRole", "AddByRole 1 'role1'",
     "<  0: Instruction <AddByRole> 1 parms>\nStringArray: 1\n'role1'\n"},
    {"RemoveByRole", "RemoveByRole 1 'role2'",
     "<  0: Instruction <RemoveByRole> 1 parms>\nStringArray: 1\n'role2'\n"},
    {"ClearAgentSelection", "ClearAgentSelection",
     "<  0: Instruction <ClearAgentSelection> 0 parms>\n"},
    {"SelectAgent", "SelectAgent 'agt'",
     "<  0: Instruction <SelectAgent> 1 parms>\n<Str: 'agt'>\n"},
    {"SelectAsAgent", "SelectAsAgent",
     "<  0: Instruction <SelectAsAgent> 0 parms>\n"},
    {"FilterByResourceName", "FilterByResourceName 1 'r[0-9]+'",
     "<  0: Instruction <FilterByResourceName> 1 parms>\nStringArray: 1\n'r[0-9]+'\n"},
    {"FilterByVariableValues", "FilterByVariableValues 1 'status/op' 4",
     "<  0: Instruction <FilterByVariableValues> 1 parms>\n<IntVarArray: 1>\n<IntVar: status/op=4>\n"
     "</IntVarArray>\n"},
    {"FilterByVariableTexts", "FilterByVariableTexts 1 'desc' 'a.*'",
     "<  0: Instruction <FilterByVariableTexts> 1 parms>\n<StringVarArray: 1>\n<Var: desc=a.*>\n"},
    {"FilterByVariables", "FilterByVariables 1 'v' 2 'q'",
     "<  0: Instruction <FilterByVariables> 1 parms>\n<VarArray: 1>\n<Var: v=(2,q)>\n</VarArray>\n"},
    {"FilterByNature", "FilterByNature 1 'nat'",
     "<  0: Instruction <FilterByNature> 1 parms>\nStringArray: 1\n'nat'\n"},
    {"SetVariable", "SetVariable 2 'a' 1 'q' 'b' 2 ''",
     "<  0: Instruction <SetVariable> 1 parms>\n<VarArray: 2>\n<Var: a=(1,q)>\n<Var: b=(2,)>\n"
     "</VarArray>\n"},
    {"SetNumericVariable", "SetNumericVariable 2 'n' 0x10 'm' -1",
     "<  0: Instruction <SetNumericVariable> 1 parms>\n<IntVarArray: 2>\n<IntVar: n=10>\n"
     "<IntVar: m=ffffffff>\n</IntVarArray>\n"},
    {"SetStringVariable", "SetStringVariable 1 's' 'text'",
     "<  0: Instruction <SetStringVariable> 1 parms>\n<StringVarArray: 1>\n<Var: s=text>\n"},
    {"AddRequest", "AddRequest 'req' 'src' 1 2 0 0x07E8021D 0x0A1E0000 0 0 '' 1 'v' 3 'q'",
     "<  0: Instruction <AddRequest> b parms>\n<Str: 'req'>\n<Str: 'src'>\n<Int: 1>\n<Int: 2>\n"
     "<Int: 0>\n<Int: 7e8021d>\n<Int: a1e0000>\n<Int: 0>\n<Int: 0>\n<Str: ''>\n<VarArray: 1>\n"
     "<Var: v=(3,q)>\n</VarArray>\n"},
    {"RemoveRequest", "RemoveRequest 'req' 'src'",
     "<  0: Instruction <RemoveRequest> 2 parms>\n<Str: 'req'>\n<Str: 'src'>\n"},
    {"CopyVariable", "CopyVariable 1 'a' 'b'",
     "<  0: Instruction <CopyVariable> 1 parms>\nC: 1>\n'a,b'\n"},
    {"RemoveWinningRequest", "RemoveWinningRequest 'req'",
     "<  0: Instruction <RemoveWinningRequest> 1 parms>\n<Str: 'req'>\n"},
    {"SetTransientVariable", "SetTransientVariable 1 1 'v' 1 'q'",
     "<  0: Instruction <SetTransientVariable> 2 parms>\n<Int: 1>\n<VarArray: 1>\n<Var: v=(1,q)>\n"
     "</VarArray>\n"},
    {"FilterRequestsByVariableValues", "FilterRequestsByVariableValues 'req' 1 'v' 1",
     "<  0: Instruction <FilterRequestsByVariableValues> 2 parms>\n<Str: 'req'>\n<IntVarArray: 1>\n"
     "<IntVar: v=1>\n</IntVarArray>\n"},
    {"FilterRequestsByVariableTexts", "FilterRequestsByVariableTexts 'req' 1 'v' 'x'",
     "<  0: Instruction <FilterRequestsByVariableTexts> 2 parms>\n<Str: 'req'>\n<StringVarArray: 1>\n"
     "<Var: v=x>\n"},
    {"FilterRequestsByVariables", "FilterRequestsByVariables 'req' 1 'v' 1 'x'",
     "<  0: Instruction <FilterRequestsByVariables> 2 parms>\n<Str: 'req'>\n<VarArray: 1>\n"
     "<Var: v=(1,x)>\n</VarArray>\n"},
    {"SatisfyWinningRequest", "SatisfyWinningRequest 'req'",
     "<  0: Instruction <SatisfyWinningRequest> 1 parms>\n<Str: 'req'>\n"},
    {"LockWinningRequest", "LockWinningRequest 'req'",
     "<  0: Instruction <LockWinningRequest> 1 parms>\n<Str: 'req'>\n"},
    {"UnlockWinningRequest", "UnlockWinningRequest 'req'",
     "<  0: Instruction <UnlockWinningRequest> 1 parms>\n<Str: 'req'>\n"},
    {"GenerateRequest", "GenerateRequest 'vr' 'vs' 'vo' 'vp' '' '' '' '' '' '' 1 'k' 'q'",
     "<  0: Instruction <GenerateRequest> b parms>\n<Str: 'vr'>\n<Str: 'vs'>\n<Str: 'vo'>\n"
     "<Str: 'vp'>\n<Str: ''>\n<Str: ''>\n<Str: ''>\n<Str: ''>\n<Str: ''>\n<Str: ''>\n"
     "<StringVarArray: 1>\n<Var: k=q>\n"},
    {"QueryData", "QueryData 1 0x80000001 0 1 0x1011 'x' 1 0x6011",
     "<  0: Instruction <QueryData> 2 parms>\n<Query: 1,scope.0ResVariables,0 (80000001)>\n"
     "<Fixed: 1>\n'cols.0ResName,x'\nVariable: 1>\n'cols.0AgentRole'\n"},
    {"QueryMoreData", "QueryMoreData 1",
     "<  0: Instruction <QueryMoreData> 1 parms>\n<Int: 1>\n"},
    {"DefineQuery", "DefineQuery 2 0x80000005 0 0 0",
     "<  0: Instruction <DefineQuery> 1 parms>\n<Query: 2,scope.0ResVotes,0 (80000005)>\n<Fixed: 0>\n"
     "Variable: 0>\n"},
    {"QueryRelationshipPartners", "QueryRelationshipPartners 3 1 1 'DependsOn' 1",
     "<  0: Instruction <QueryRelationshipPartners> 3 parms>\n<Int: 3>\n<Int: 1>\nRel: 1>\n"
     "'DependsOn,1'\n"},
    {"QueryHistory", "QueryHistory 4 0 0x07E8021D 0 0 0 2",
     "<  0: Instruction <QueryHistory> 7 parms>\n<Int: 4>\n<Int: 0>\n<Int: 7e8021d>\n<Int: 0>\n"
     "<Int: 0>\n<Int: 0>\n<Int: 2>\n"},
    {"QueryTriggerResources", "QueryTriggerResources 5 1 'trig'",
     "<  0: Instruction <QueryTriggerResources> 2 parms>\n<Int: 5>\nStringArray: 1\n'trig'\n"},
    {"QueryTriggerCorrelations", "QueryTriggerCorrelations 6 1 'trig'",
     "<  0: Instruction <QueryTriggerCorrelations> 2 parms>\n<Int: 6>\nStringArray: 1\n'trig'\n"},
    {"SendOrder", "SendOrder 'role' 3",
     "<  0: Instruction <SendOrder> 2 parms>\n<Str: 'role'>\n<Int: 3>\n"},
    {"SendMessage", "SendMessage 'msg' 2 'p1' ''",
     "<  0: Instruction <SendMessage> 2 parms>\n<Str: 'msg'>\nStringArray: 2\n'p1'\n''\n"},
    {"SendResourceMessage", "SendResourceMessage 'msg' 0",
     "<  0: Instruction <SendResourceMessage> 2 parms>\n<Str: 'msg'>\nStringArray: 0\n"},
    {"SetGroupPolicy", "SetGroupPolicy 1 'AVTGT=1'",
     "<  0: Instruction <SetGroupPolicy> 1 parms>\nStringArray: 1\n'AVTGT=1'\n"},
    {"SetGroupMemberPolicy", "SetGroupMemberPolicy 'm' 1 'PREF=1'",
     "<  0: Instruction <SetGroupMemberPolicy> 2 parms>\n<Str: 'm'>\nStringArray: 1\n'PREF=1'\n"},
    {"RecordHistory", "RecordHistory 'h'",
     "<  0: Instruction <RecordHistory> 1 parms>\n<Str: 'h'>\n"},
    {"RecordResourceHistory", "RecordResourceHistory 'rh'",
     "<  0: Instruction <RecordResourceHistory> 1 parms>\n<Str: 'rh'>\n"},
    {"RecordVariableHistory", "RecordVariableHistory 'v'",
     "<  0: Instruction <RecordVariableHistory> 1 parms>\n<Str: 'v'>\n"},
    {"RecordVoteHistory", "RecordVoteHistory 'req'",
     "<  0: Instruction <RecordVoteHistory> 1 parms>\n<Str: 'req'>\n"},
    {"StartTimer", "StartTimer 'tmr' 2 0 ''",
     "<  0: Instruction <StartTimer> 4 parms>\n<Str: 'tmr'>\n<Int: 2>\n<Int: 0>\n<Str: ''>\n"},
    {"StopTimer", "StopTimer 'tmr'",
     "<  0: Instruction <StopTimer> 1 parms>\n<Str: 'tmr'>\n"},
    {"Bind", "Bind",
     "<  0: Instruction <Bind> 0 parms>\n"},
    {"Unbind", "Unbind",
     "<  0: Instruction <Unbind> 0 parms>\n"},
    {"ActivateEventStream", "ActivateEventStream 7 1 'pat.*'",
     "<  0: Instruction <ActivateEventStream> 2 parms>\n<Int: 7>\nStringArray: 1\n'pat.*'\n"},
    {"DeactivateEventStream", "DeactivateEventStream 7 2 'pat' 'other'",
     "<  0: Instruction <DeactivateEventStream> 2 parms>\n<Int: 7>\nStringArray: 2\n'pat'\n'other'\n"},
    {"GenerateEvent", "GenerateEvent 1 2",
     "<  0: Instruction <GenerateEvent> 2 parms>\n<Int: 1>\n<Int: 2>\n"},
    {"GenerateRequestEvent", "GenerateRequestEvent 'req'",
     "<  0: Instruction <GenerateRequestEvent> 1 parms>\n<Str: 'req'>\n"},
    {"CreateAgent", "CreateAgent 'agt'",
     "<  0: Instruction <CreateAgent> 1 parms>\n<Str: 'agt'>\n"},
    {"DisconnectAgent", "DisconnectAgent 1 'why'",
     "<  0: Instruction <DisconnectAgent> 2 parms>\n<Int: 1>\n<Str: 'why'>\n"},
    {"LinkToAgent", "LinkToAgent 1 'role'",
     "<  0: Instruction <LinkToAgent> 1 parms>\nStringArray: 1\n'role'\n"},
    {"UnlinkFromAgent", "UnlinkFromAgent 1 'role'",
     "<  0: Instruction <UnlinkFromAgent> 1 parms>\nStringArray: 1\n'role'\n"},
    {"UpdateConfiguration", "UpdateConfiguration 2 'src'",
     "<  0: Instruction <UpdateConfiguration> 2 parms>\n<Int: 2>\n<Str: 'src'>\n"},
    {"CompleteConfiguration", "CompleteConfiguration",
     "<  0: Instruction <CompleteConfiguration> 0 parms>\n"},
    {"DeleteConfiguration", "DeleteConfiguration 'src'",
     "<  0: Instruction <DeleteConfiguration> 1 parms>\n<Str: 'src'>\n"},
    {"SetClusterName", "SetClusterName 'cl'",
     "<  0: Instruction <SetClusterName> 1 parms>\n<Str: 'cl'>\n"},
    {"AddRequestPropagation", "AddRequestPropagation 'req' 1 'DependsOn' 0 1 2",
     "<  0: Instruction <AddRequestPropagation> 6 parms>\n<Str: 'req'>\n<Int: 1>\n<Str: 'DependsOn'>\n"
     "<Int: 0>\n<Int: 1>\n<Int: 2>\n"},
    {"RemoveRequestPropagation", "RemoveRequestPropagation 'req' 1 'DependsOn' 1 0",
     "<  0: Instruction <RemoveRequestPropagation> 5 parms>\n<Str: 'req'>\n<Int: 1>\n"
     "<Str: 'DependsOn'>\n<Int: 1>\n<Int: 0>\n"},
    {"AddRelationshipCondition", "AddRelationshipCondition 'cond' 'DependsOn' 0 2 15 1 'trig'",
     "<  0: Instruction <AddRelationshipCondition> 6 parms>\n<Str: 'cond'>\n<Str: 'DependsOn'>\n"
     "<Int: 0>\n<Int: 2>\n<Int: f>\nStringArray: 1\n'trig'\n"},
    {"RemoveRelationshipCondition", "RemoveRelationshipCondition 'cond' 'DependsOn' 1",
     "<  0: Instruction <RemoveRelationshipCondition> 3 parms>\n<Str: 'cond'>\n<Str: 'DependsOn'>\n"
     "<Int: 1>\n"},
    {"CreateRelationshipComparitor", "CreateRelationshipComparitor 'cond' 'DependsOn' 0 1 0x301 'l' 'r' 0",
     "<  0: Instruction <CreateRelationshipComparitor> 4 parms>\n<Str: 'cond'>\n<Str: 'DependsOn'>\n"
     "<Int: 0>\n<ComparitorArray: 1>\n<Rel: 301,l,r,0>\n"},
    {"AddAgentRole", "AddAgentRole 'role' 1 0 ''",
     "<  0: Instruction <AddAgentRole> 4 parms>\n<Str: 'role'>\n<Int: 1>\n<Int: 0>\n<Str: ''>\n"},
    {"RemoveAgentRole", "RemoveAgentRole 'role'",
     "<  0: Instruction <RemoveAgentRole> 1 parms>\n<Str: 'role'>\n"},
    {"AddAgentOrder", "AddAgentOrder 'role' 1 0xF '' 'desc' 1 'ov' 2 'rv1' 'rv2'",
     "<  0: Instruction <AddAgentOrder> 7 parms>\n<Str: 'role'>\n<Int: 1>\n<Int: f>\n<Str: ''>\n"
     "<Str: 'desc'>\nStringArray: 1\n'ov'\nStringArray: 2\n'rv1'\n'rv2'\n"},
    {"RemoveAgentOrder", "RemoveAgentOrder 'role' 1",
     "<  0: Instruction <RemoveAgentOrder> 2 parms>\n<Str: 'role'>\n<Int: 1>\n"},
    {"CreateResource", "CreateResource 'res'",
     "<  0: Instruction <CreateResource> 1 parms>\n<Str: 'res'>\n"},
    {"DestroyResource", "DestroyResource",
     "<  0: Instruction <DestroyResource> 0 parms>\n"},
    {"AddRelationship", "AddRelationship 'DependsOn' 'sup'",
     "<  0: Instruction <AddRelationship> 2 parms>\n<Str: 'DependsOn'>\n<Str: 'sup'>\n"},
    {"RemoveRelationship", "RemoveRelationship 'DependsOn' 'sup' 1",
     "<  0: Instruction <RemoveRelationship> 3 parms>\n<Str: 'DependsOn'>\n<Str: 'sup'>\n<Int: 1>\n"},
    {"LinkToTrigger", "LinkToTrigger 1 'trig'",
     "<  0: Instruction <LinkToTrigger> 1 parms>\nStringArray: 1\n'trig'\n"},
    {"UnlinkFromTrigger", "UnlinkFromTrigger 1 'trig'",
     "<  0: Instruction <UnlinkFromTrigger> 1 parms>\nStringArray: 1\n'trig'\n"},
    {"CreateTrigger", "CreateTrigger 'trig' ''",
     "<  0: Instruction <CreateTrigger> 2 parms>\n<Str: 'trig'>\n<Str: ''>\n"},
    {"DestroyTrigger", "DestroyTrigger 'trig'",
     "<  0: Instruction <DestroyTrigger> 1 parms>\n<Str: 'trig'>\n"},
    {"CreateCorrelation", "CreateCorrelation 'trig' 'corr' 1 3 0",
     "<  0: Instruction <CreateCorrelation> 5 parms>\n<Str: 'trig'>\n<Str: 'corr'>\n<Int: 1>\n"
     "<Int: 3>\nStringArray: 0\n"},
    {"DestroyCorrelation", "DestroyCorrelation 'trig' 'corr'",
     "<  0: Instruction <DestroyCorrelation> 2 parms>\n<Str: 'trig'>\n<Str: 'corr'>\n"},
    {"CreateComparitor", "CreateComparitor 'trig' 'corr' 1 0x300 'l' '' 5",
     "<  0: Instruction <CreateComparitor> 3 parms>\n<Str: 'trig'>\n<Str: 'corr'>\n"
     "<ComparitorArray: 1>\n<Rel: 300,l,,5>\n"},
    {"AssignCorrelationAction", "AssignCorrelationAction 'trig' 'corr' 'sat' ''",
     "<  0: Instruction <AssignCorrelationAction> 4 parms>\n<Str: 'trig'>\n<Str: 'corr'>\n"
     "<Str: 'sat'>\n<Str: ''>\n"},
    {"AssignCorrelationHistory", "AssignCorrelationHistory 'trig' 'corr' 'a' 'b' ''",
     "<  0: Instruction <AssignCorrelationHistory> 5 parms>\n<Str: 'trig'>\n<Str: 'corr'>\n"
     "<Str: 'a'>\n<Str: 'b'>\n<Str: ''>\n"},
    {"AssignTriggerAction", "AssignTriggerAction 'trig' 'setup' ''",
     "<  0: Instruction <AssignTriggerAction> 3 parms>\n<Str: 'trig'>\n<Str: 'setup'>\n<Str: ''>\n"},
    {"CreateGroup", "CreateGroup 'Move' 'grp'",
     "<  0: Instruction <CreateGroup> 2 parms>\n<Str: 'Move'>\n<Str: 'grp'>\n"},
    {"AddGroupMember", "AddGroupMember 1 'm'",
     "<  0: Instruction <AddGroupMember> 1 parms>\nStringArray: 1\n'm'\n"},
    {"RemoveGroupMember", "RemoveGroupMember 1 'm'",
     "<  0: Instruction <RemoveGroupMember> 1 parms>\nStringArray: 1\n'm'\n"},
    {"AddVariableHistory", "AddVariableHistory 'v' 1 3 'msg'",
     "<  0: Instruction <AddVariableHistory> 2 parms>\n<Str: 'v'>\nV: 1>\n'3,msg'\n"},
    {"RemoveVariableHistory", "RemoveVariableHistory 'v' 2 1 2",
     "<  0: Instruction <RemoveVariableHistory> 2 parms>\n<Str: 'v'>\n<Array: 2 <\n 1\n 2\n>>\n"},
    {"AddMessage", "AddMessage 'mid' 'text' 1 'cls'",
     "<  0: Instruction <AddMessage> 3 parms>\n<Str: 'mid'>\n<Str: 'text'>\nStringArray: 1\n'cls'\n"},
    {"RemoveMessages", "RemoveMessages 1 'mid'",
     "<  0: Instruction <RemoveMessages> 1 parms>\nStringArray: 1\n'mid'\n"},
    {"LoadMessages", "LoadMessages 2 1001 1002",
     "<  0: Instruction <LoadMessages> 1 parms>\n<Array: 2 <\n 3e9\n 3ea\n>>\n"},
    {"CreateTimer", "CreateTimer 'tmr' '' 'act' 'dly' '' '' '' '' 0",
     "<  0: Instruction <CreateTimer> 9 parms>\n<Str: 'tmr'>\n<Str: ''>\n<Str: 'act'>\n<Str: 'dly'>\n"
     "<Str: ''>\n<Str: ''>\n<Str: ''>\n<Str: ''>\n<Int: 0>\n"},
    {"DestroyTimer", "DestroyTimer 'tmr'",
     "<  0: Instruction <DestroyTimer> 1 parms>\n<Str: 'tmr'>\n"},
    {"AddRelationshipClass", "AddRelationshipClass 'cls' 1 'DependsOn' 2",
     "<  0: Instruction <AddRelationshipClass> 2 parms>\n<Str: 'cls'>\nRel: 1>\n'DependsOn,2'\n"},
    {"RemoveRelationshipClass", "RemoveRelationshipClass 'cls' 0",
     "<  0: Instruction <RemoveRelationshipClass> 2 parms>\n<Str: 'cls'>\nRel: 0>\n"},
    {"SetTimeRef", "SetTimeRef 'tr' '' 3600",
     "<  0: Instruction <SetTimeRef> 3 parms>\n<Str: 'tr'>\n<Str: ''>\n<Int: e10>\n"},
    {"RemoveTimeRef", "RemoveTimeRef 'tr'",
     "<  0: Instruction <RemoveTimeRef> 1 parms>\n<Str: 'tr'>\n"},
    {"AddRelationshipDependency", "AddRelationshipDependency 'cond' 1 0x100 1 7",
     "<  0: Instruction <AddRelationshipDependency> 5 parms>\n<Str: 'cond'>\n<Int: 1>\n<Int: 100>\n"
     "<Int: 1>\n<Int: 7>\n"},
    {"RemoveRelationshipDependency", "RemoveRelationshipDependency 'cond' 0",
     "<  0: Instruction <RemoveRelationshipDependency> 2 parms>\n<Str: 'cond'>\n<Int: 0>\n"},
    {"DefineEvent", "DefineEvent 1 2 2 1 '' 2 'q'",
     "<  0: Instruction <DefineEvent> 3 parms>\n<Int: 1>\n<Int: 2>\nV: 2>\n'1,'\n'2,q'\n"},
    {"UndefineEvent", "UndefineEvent 1 2",
     "<  0: Instruction <UndefineEvent> 2 parms>\n<Int: 1>\n<Int: 2>\n"},
    {"SetSchedule", "SetSchedule 0 'sch' 1 1 1 0x00100020 -1 -1 -1 -1 1 -1 -1 -1 -1 -1",
     "<  0: Instruction <SetSchedule> 3 parms>\n<Int: 0>\n<Str: 'sch'>\n<Schedules:  1 <\n"
     "  <Day: 1 00000001-00100020,FFFFFFFF,FFFFFFFF,FFFFFFFF,FFFFFFFF\n"
     "          00000001-FFFFFFFF,FFFFFFFF,FFFFFFFF,FFFFFFFF,FFFFFFFF>\n               >>\n"},
    {"DestroySchedule", "DestroySchedule 'sch'",
     "<  0: Instruction <DestroySchedule> 1 parms>\n<Str: 'sch'>\n"},
    {"QuerySchedule", "QuerySchedule 7 'sch'",
     "<  0: Instruction <QuerySchedule> 2 parms>\n<Int: 7>\n<Str: 'sch'>\n"},
    {"DestroyOverride", "DestroyOverride 1 'sch' 1 0x20240229",
     "<  0: Instruction <DestroyOverride> 3 parms>\n<Int: 1>\n<Str: 'sch'>\n<Array: 1 <\n 20240229\n"
     ">>\n"},
    {"QueryOverride", "QueryOverride 8 1 'sch' 0x20240229 366",
     "<  0: Instruction <QueryOverride> 5 parms>\n<Int: 8>\n<Int: 1>\n<Str: 'sch'>\n<Int: 20240229>\n"
     "<Int: 16e>\n"},
    {"DstSwitch", "DstSwitch 3600",
     "<  0: Instruction <DstSwitch> 1 parms>\n<Int: e10>\n"},
    // The read action's argument is the character M or F (0x4D, 0x46).
    {"ReadConfiguration", "ReadConfiguration 'loc' 'cfg' 2 0x46",
     "<  0: Instruction <ReadConfiguration> 4 parms>\n<Str: 'loc'>\n<Str: 'cfg'>\n<Int: 2>\n<Int: 46>\n"},
    {"ApplyConfiguration", "ApplyConfiguration 1",
     "<  0: Instruction <ApplyConfiguration> 1 parms>\n<Int: 1>\n"},
    {"Reset", "Reset",
     "<  0: Instruction <Reset> 0 parms>\n"},
    {"StartProcessing", "StartProcessing",
     "<  0: Instruction <StartProcessing> 0 parms>\n"},
    {"StopProcessing", "StopProcessing",
     "<  0: Instruction <StopProcessing> 0 parms>\n"},
    {"RecordDiagInfoSnapshot", "RecordDiagInfoSnapshot 'dst'",
     "<  0: Instruction <RecordDiagInfoSnapshot> 1 parms>\n<Str: 'dst'>\n"},
    {"StartDiagInfoRecording", "StartDiagInfoRecording 'dst'",
     "<  0: Instruction <StartDiagInfoRecording> 1 parms>\n<Str: 'dst'>\n"},
    {"StopDiagInfoRecording", "StopDiagInfoRecording",
     "<  0: Instruction <StopDiagInfoRecording> 0 parms>\n"},
    {"EnableQueueProcessing", "EnableQueueProcessing 0",
     "<  0: Instruction <EnableQueueProcessing> 1 parms>\n<Int: 0>\n"},
    {"DisableQueueProcessing", "DisableQueueProcessing 0x65",
     "<  0: Instruction <DisableQueueProcessing> 1 parms>\n<Int: 65>\n"},
    {"AddCorrelation", "AddCorrelation 'res' 'corr' 'trig' 1 3 'sat' '' 'hs' '' '' status/op = 1 & status/obs < 3;",
     "CreateCorrelation CreateComparitor AssignCorrelationAction AssignCorrelationHistory "},
    {"NewRelationshipCondition", "NewRelationshipCondition 'res' 'cond' 1 'DependsOn' 2 3 1 'trig' X = 5;",
     "AddRelationshipCondition CreateRelationshipComparitor "},
    {"AddTrigger", "AddTrigger 'trig' 'desc' 'setup' 'cleanup'",
     "CreateTrigger AssignTriggerAction "},
    {"AddProbe", "AddProbe 'res' 'probe' 1 3 'sat' '' 'a' 'b' 'c' X E (1, 2);",
     "CreateTrigger CreateCorrelation CreateComparitor AssignCorrelationAction "
     "AssignCorrelationHistory "},
    {"ExtFootprint", "ExtFootprint 'a' 'b' Evaluate", nullptr},  // no expansion: refused
    {"DefPropDependsOn", "DefPropDependsOn 'a' 'x/Status'",
     "AddRequestPropagation AddRequestPropagation AddRequestPropagation AddRequestPropagation "
     "AddRequestPropagation "},
    {"DefPropStartsAfter", "DefPropStartsAfter 'a' 'x/Status'",
     "AddRequestPropagation AddRequestPropagation "},
    {"DefPropSelects", "DefPropSelects 'a' 'x/lock'",
     "AddRequestPropagation "},
    {"DefPropHasMember", "DefPropHasMember 'a' 'x/lock'",
     "AddRequestPropagation "},
    {"DefPropRunsOn", "DefPropRunsOn 'a' 'x/lock'",
     "AddRequestPropagation "},
    {"DefPropInCluster", "DefPropInCluster 'a' 'x/lock'",
     "AddRequestPropagation "},
    {"DefPropStopsAfter", "DefPropStopsAfter 'a' 'x/Status'",
     "AddRequestPropagation AddRequestPropagation "},
    {"AddBindConRelCorr", "AddBindConRelCorr 'res' 'DependsOn' 1 1 'trig' X = Y;",
     "AddRelationshipCondition CreateRelationshipComparitor AddRelationshipCondition "
     "CreateRelationshipComparitor AddRelationshipCondition CreateRelationshipComparitor "
     "AddRelationshipCondition CreateRelationshipComparitor AddRelationshipCondition "
     "CreateRelationshipComparitor AddRelationshipCondition CreateRelationshipComparitor "
     "AddRelationshipCondition CreateRelationshipComparitor AddRelationshipCondition "
     "CreateRelationshipComparitor AddRelationshipCondition CreateRelationshipComparitor "
     "AddRelationshipCondition CreateRelationshipComparitor "},
    // An event vector, not a work item: no procedure (see EventVector).
    {"BuildEvent", "BuildEvent 'cl' 7 0 2 2 1 'q' 2 '' 1 4 'cellA' 5 2 6 8 'cellB' 9 1 10", "",
     "INSTRUCTIONS ARE MISSING"},
    {"CreateClusterResource", "CreateClusterResource",
     "CreateResource SetVariable "},
    {"CreateNodeResource", "CreateNodeResource 'n1'",
     "CreateResource SetVariable LinkToTrigger AddRelationship "},
    {"CreateFixedResource", "CreateFixedResource 'r1' 'node1' 7",
     "CreateResource SetVariable SetVariable SetVariable LinkToTrigger LinkToTrigger AddRelationship "
     "ClearResourceSelection AddByName SelectAsAgent ClearResourceSelection AddByName LinkToAgent LinkToAgent "},
    {"CreateAggregateResource", "CreateAggregateResource 'ag' 'm1' 'm2';",
     "CreateResource SetVariable LinkToTrigger AddRelationship AddRelationship AddRelationship AddRelationship "},
    {"CreateVorlaGroup", "CreateVorlaGroup 'g' 'a' 'b';",
     "CreateGroup SetVariable LinkToTrigger AddRelationship AddRelationship AddRelationship "},
    {"CreateCollectionGroup", "CreateCollectionGroup 'g' 'a';",
     "CreateGroup SetVariable LinkToTrigger AddRelationship AddRelationship "},
    {"CreateChoiceGroup", "CreateChoiceGroup 'g' 'a' 'b' 'c';",
     "CreateGroup SetVariable LinkToTrigger AddRelationship AddRelationship SetVariable AddRelationship "
     "AddRelationship "},
    {"CreateMoveGroup", "CreateMoveGroup 'g' 'grp/sysA';",
     "CreateGroup SetVariable LinkToTrigger AddRelationship SetGroupPolicy AddRelationship AddRelationship "
     "ClearResourceSelection AddByName SetGroupMemberPolicy ClearResourceSelection "},
    {"CreateEquivalency", "CreateEquivalency 'eq' 3 'm1';",
     "CreateResource SetVariable SetVariable LinkToTrigger AddRelationship AddRelationship "},
    {"SetPreferredMember", "SetPreferredMember 'g' 'new' 'old'",
     "AddByName AddByRelationship SetVariable ClearResourceSelection AddByName RemoveRelationship "
     "RemoveRelationship AddRelationship AddRelationship CopyVariable SetVariable SetVariable "
     "AddByName SetWarningSuppression Evaluate AddByName CopyVariable ClearResourceSelection "
     "AddByName AddByName SetVariable "},
    {"CreateVORLAGroup", "CreateVORLAGroup 'g' 1 'a' 'b';",
     "CreateGroup SetVariable LinkToTrigger AddRelationship AddRelationship AddRelationship "},
    {"IncludeFile", "IncludeFile 'no-such-file.tvs' Evaluate",
     "Evaluate "},
    {"IfTest", "IfTest 1; Evaluate EndIf",
     "Evaluate "},
    {"Else", "IfTest 0; Evaluate Else SelectAsAgent EndIf",
     "SelectAsAgent "},
    {"EndIf", "IfTest 0; Evaluate EndIf Bind",
     "Bind "},
    {"GetDate", "GetDate 'usr.d' Evaluate",
     "Evaluate "},
    {"GetTime", "GetTime 'usr.t' Evaluate",
     "Evaluate "},
    {"GetDateNum", "GetDateNum 'usr.n' Evaluate",
     "Evaluate "},
    {"EvalArith", "EvalArith 1 + 2; Evaluate",
     "Evaluate "},
    {"DumpInputStream", "DumpInputStream Evaluate",
     "Evaluate "},
    {"DumpVariables", "DumpVariables Evaluate",
     "Evaluate "},
    {"DebugOn", "DebugOn DebugOff Evaluate",
     "Evaluate "},
    {"DebugOff", "DebugOff Evaluate",
     "Evaluate "},
    {"ToggleDebug", "ToggleDebug ToggleDebug Evaluate",
     "Evaluate "},
    {"ResetVariables", "ResetVariables Evaluate",
     "Evaluate "},
    {"HandleComparitors", "HandleComparitors X = 1; x Evaluate",
     "Evaluate "},
    {"EmptyTriggers", "EmptyTriggers x Evaluate",
     "Evaluate "},
};

// Runs every case through encoder, engine check and decoder, and then makes sure that no row of
// the table was left without a case.
TEST_F(RoundTrip, EveryInstructionOfTheBuiltInTable) {
  std::set<std::string> covered;
  for (const InstructionCase& c : kInstructions) {
    SCOPED_TRACE(c.text);
    // Recorded before the refusal check below, so a case that is expected to be refused still
    // counts as covered.
    covered.insert(c.name);
    if (c.dump == nullptr) {
      // A refused text leaves no vector, so none of the later checks can apply to it.
      EXPECT_EQ(encode(c.text), 0);
      continue;
    }
    ASSERT_EQ(encode(c.text), 1) << out << err;
    ASSERT_NE(d, nullptr);
    std::string r = rejection();
    // Compares the last characters of the rejection with the expected ending, for BuildEvent the
    // last 24. The minimum keeps the subtraction from wrapping when the rejection is shorter than
    // the ending.
    EXPECT_EQ(r.substr(r.size() - std::min(r.size(), strlen(c.engine))), c.engine);
    // Needed beside the check above: an empty ending matches any rejection, so this line is the
    // one that demands acceptance when no ending is given.
    EXPECT_EQ(r.empty(), *c.engine == 0) << r;
    // Stays 0 for a name that the table does not hold, which leads to the comparison with the
    // whole walk.
    uint32_t value = 0;
    for (const qel_inst_row* r = qel_inst_pool; r->value != 0 || r->name != nullptr; ++r)
      if (strcmp(r->name, c.name) == 0) value = static_cast<uint32_t>(r->value);
    // Values from 0x8000 on are superinstructions. For them only the names are compared:
    // AddTrigger must leave "CreateTrigger AssignTriggerAction ". BuildEvent expects an empty list
    // because it writes no instruction at all, and the texts around IfTest expect only the
    // instructions of the branch that was taken.
    EXPECT_EQ(value >= 0x8000 ? names() : dump(), c.dump);
  }
  // The check in the other direction: an instruction added to the table without a case here fails
  // under its own name.
  for (const qel_inst_row* r = qel_inst_pool; r->value != 0 || r->name != nullptr; ++r)
    EXPECT_EQ(covered.count(r->name), 1u) << r->name;
}


// An operand word: a number, or a dictionary reference to a text.
struct W {
  // The constructors convert implicitly so that a case can mix numbers and texts in one braced
  // list. A plain 0 picks this one and not the pointer, so {0} means one numeric word, as for an
  // empty list, whose only operand is its count. Negative numbers wrap to their 32-bit form.
  W(int n) : n(static_cast<uint32_t>(n)) {}  // NOLINT: a table entry
  // Takes literals too large for int, such as the 0xFFFFFFFF that closes a bracket of comparators.
  W(unsigned n) : n(n) {}  // NOLINT
  W(const char* s) : s(s) {}  // NOLINT
  uint32_t n = 0;
  // Decides how the word is compared: null means the number counts, anything else the text. An
  // expected empty text is "" and not null, so it is still looked up in the dictionary.
  const char* s = nullptr;
};

struct ExpressionCase {
  // Holds assignments and one instruction that uses their result, since an expression can be seen
  // only through the operands it ends up in. Conditions are seen the same way: the branch taken
  // writes 1 1 or 2 2.
  const char* text;
  // Includes the counts that come before lists, so SetNumericVariable with one pair reads 1, "k",
  // 14. Some results show a rule of the language: 2 + 3 & 1 is 3 because 3 & 1 is taken first, 10
  // - 2 - 3 is 5 because it works from the left, and 0x10 + 010 is 26 because a leading zero does
  // not make a number octal.
  std::vector<W> words;  // the operands of the text's last instruction
  // Works like the field of the same name in InstructionCase: the end of the rejection, or empty
  // when the engine has to accept the vector.
  const char* engine = "";
};

// Expressions folded by the encoder: arithmetic, comparisons, texts, lists
// and stems, variables and constants, conditions and comparators.
const ExpressionCase kExpressions[] = {
    // Integers, with the grammar's precedence ('&' above '+', '|' below it).
    {"usr.x = 2 + 3 * 4; SetNumericVariable 1 'k' usr.x", {1, "k", 14}},
    {"usr.x = (2 + 3) * 4; SetNumericVariable 1 'k' usr.x", {1, "k", 20}},
    {"usr.x = 10 - 2 - 3; SetNumericVariable 1 'k' usr.x", {1, "k", 5}},
    {"usr.x = 7 / 2; SetNumericVariable 1 'k' usr.x", {1, "k", 3}},
    {"usr.x = 2 + 3 & 1; SetNumericVariable 1 'k' usr.x", {1, "k", 3}},
    {"usr.x = 1 | 2 + 4; SetNumericVariable 1 'k' usr.x", {1, "k", 7}},
    {"usr.x = 6 & 3; SetNumericVariable 1 'k' usr.x", {1, "k", 2}},
    {"usr.x = 3 = 3; SetNumericVariable 1 'k' usr.x", {1, "k", 1}},
    {"usr.x = 2 < 3; SetNumericVariable 1 'k' usr.x", {1, "k", 1}},
    {"usr.x = 2 > 3; SetNumericVariable 1 'k' usr.x", {1, "k", 0}},
    {"usr.x = 0x10 + 010; SetNumericVariable 1 'k' usr.x", {1, "k", 26}},
    {"usr.x = 12abc; SetNumericVariable 1 'k' usr.x", {1, "k", 12}},
    {"usr.x = 4294967295 + 0; SetNumericVariable 1 'k' usr.x", {1, "k", 0x7FFFFFFF}},  // saturated
    {"usr.x = 1, 2; SetNumericVariable 1 'k' usr.x", {1, "k", 2}},  // the last value outside a list
    {"usr.a = 5; usr.x = usr.a * 2; SetNumericVariable 1 'k' usr.x", {1, "k", 10}},
    {"usr.x = rel.0bck + 1; SetNumericVariable 1 'k' usr.x", {1, "k", 2}},  // a constant of the pool
    {"usr.x := 1; usr.x = 2; SetNumericVariable 1 'k' usr.x", {1, "k", 1}},  // protected
    {"usr.x = 'b' = 'b'; SetNumericVariable 1 'k' usr.x", {1, "k", 0}},  // three-way text comparison
    {"usr.x = 0; IfTest 0; usr.x = 9; EndIf SetNumericVariable 1 'k' usr.x", {1, "k", 0}},
    // Texts.
    {"usr.t = 'a' + 'b'; SetStringVariable 1 'k' usr.t", {1, "k", "ab"}},
    {"usr.s = 'x'; usr.t = usr.s + 'y'; SetStringVariable 1 'k' usr.t", {1, "k", "xy"}},
    {"usr.t = 1 +; SetStringVariable 1 'k' usr.t", {1, "k", "1 +"}},  // not parsed: the text itself
    // Lists and stems.
    {"usr.l = {'r1', 'r' + '2'}; AddByName usr.l", {2, "r1", "r2"}},
    {"usr.l = {}; AddByName usr.l", {0}},
    {"usr.l = {5, 6}; LoadMessages usr.l", {2, 5, 6}},
    {"usr.l = {5, 6}; GenerateEvent usr.l", {5, 6}},  // a stem where one value is read
    {"usr.l = {1, {2, 3}}; LoadMessages usr.l.2", {2, 2, 3}},
    {"usr.l = {1, {2, 3}}; SetNumericVariable 1 'k' usr.l.2.2", {1, "k", 3}},
    {"usr.s.0 = 2; usr.s.1 = 'a'; usr.s.2 = 'b'; AddByName usr.s", {2, "a", "b"}},
    {"usr.n = 2; usr.v = 7; SetNumericVariable usr.n 'a' usr.v 'b' usr.n", {2, "a", 7, "b", 2}},
    // Conditions.
    {"usr.a = 2; IfTest usr.a = 2; GenerateEvent 1 1 Else GenerateEvent 2 2 EndIf", {1, 1}},
    {"IfTest usr.undefined + 1; GenerateEvent 1 1 Else GenerateEvent 2 2 EndIf", {1, 1}},
    {"IfTest 2 < 1; GenerateEvent 1 1 Else GenerateEvent 2 2 EndIf", {2, 2}},
    // Comparators: CreateRelationshipComparitor (resource, condition, direction,
    // then count and entries of relation, left, right, value).
    {"NewRelationshipCondition 'res' 'cond' 1 'DependsOn' 2 3 0 X = 5;", {"res", "cond", 1, 1, 0x301, "X", "", 5}},
    {"NewRelationshipCondition 'res' 'cond' 1 'DependsOn' 2 3 0 X !E (1, 2, 4);",
     {"res", "cond", 1, 1, 0x3, "X", "", 7}},
    {"NewRelationshipCondition 'res' 'cond' 1 'DependsOn' 2 3 0 X = Y;", {"res", "cond", 1, 1, 0x301, "X", "Y", 0}},
    {"NewRelationshipCondition 'res' 'cond' 1 'DependsOn' 2 3 0 X + 5;",
     {"res", "cond", 1, 1, 0x10000, "X", "", 5}},
    {"usr.limit = 12; NewRelationshipCondition 'res' 'cond' 1 'DependsOn' 2 3 0 X < usr.limit;",
     {"res", "cond", 1, 1, 0x101, "X", "", 12}},
    {"NewRelationshipCondition 'res' 'cond' 1 'DependsOn' 2 3 0 P = 1 & Q = 2 | R = 3;",
     {"res", "cond", 1, 5, 0, "", "", 0, 0x301, "P", "", 1, 0x301, "Q", "", 2, 0xFFFFFFFF, "", "", 0, 0x300, "R",
      "", 3}},
    {"NewRelationshipCondition 'res' 'cond' 1 'DependsOn' 2 3 0 !(P = 1 & Q = 2);",
     {"res", "cond", 1, 4, 3, "", "", 0, 0x301, "P", "", 1, 0x301, "Q", "", 2, 0xFFFFFFFF, "", "", 0}},
    // A list of three opens its inner bracket with -1, the closing value:
    // the engine's operator check refuses that structure.
    {"NewRelationshipCondition 'res' 'cond' 1 'DependsOn' 2 3 0 P = 1, Q = 2, R = 3;",
     {"res", "cond", 1, 5, 0x301, "P", "", 1, 0xFFFFFFFF, "", "", 0, 0x301, "Q", "", 2, 0x301, "R", "", 3,
      0xFFFFFFFF, "", "", 0},
     "INVALID OPERATORS STRUCTURE"},
};

// Checks the folded values in the written bytes, not in the decoder's text. A comparator takes
// four words: X = 5 gives 0x301, "X", "", 5, while X = Y puts "Y" in the third word and 0 in the
// fourth. The list (1, 2, 4) arrives as the single value 7.
TEST_F(RoundTrip, ExpressionForms) {
  for (const ExpressionCase& c : kExpressions) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(encode(c.text), 1) << out << err;
    ASSERT_NE(d, nullptr);
    std::string r = rejection();
    EXPECT_EQ(r.substr(r.size() - std::min(r.size(), strlen(c.engine))), c.engine);
    // Acceptance is demanded here when the case names no ending; the comparison above would pass
    // with any rejection then.
    EXPECT_EQ(r.empty(), *c.engine == 0) << r;
    std::vector<uint32_t> words = lastOperands();
    // Must stop the test on a mismatch, because the loop below uses one index for both lists. The
    // bracketed P = 1 & Q = 2 followed by | R = 3 has 24 words: resource, condition, direction and
    // count, then five entries of four.
    ASSERT_EQ(words.size(), c.words.size()) << dump();
    for (size_t i = 0; i < words.size(); ++i) {
      const W& w = c.words[i];
      // Texts are compared through the dictionary, since the index a text receives depends on what
      // else the vector holds.
      if (w.s != nullptr) EXPECT_STREQ(text(words[i]), w.s) << "word " << i;
      else EXPECT_EQ(words[i], w.n) << "word " << i;
    }
  }
}


// The severe records the run left in the trace handler's buffer.
std::vector<std::string> severeRecords(qel_trace_handler* h) {
  // The messages are copied, so the result remains usable as a snapshot while later runs add to
  // the log.
  std::vector<std::string> r;
  // A handler without a log gives an empty result.
  for (uint32_t i = 0; h->log != nullptr && i < h->log->used; ++i) {
    const auto* e = static_cast<const TraceEntry*>(h->log->entries[i].string);
    // A severe record without a message is kept as an empty string, so it still changes the
    // comparison.
    if (e->type == QEL_TRACE_SEVERE) r.push_back(e->msg != nullptr ? e->msg : "");
  }
  return r;
}

// The sample of named values encodes without a severe message and the
// engine accepts it; so does every resource and group template.
TEST_F(RoundTrip, NamedValuesSampleAndTheResourceTemplates) {
  std::ifstream in(std::string(QEL_EXAMPLES_DIR) + "/named-values.tvs");
  // A sample that cannot be opened stops the test here instead of being encoded as an empty text.
  ASSERT_TRUE(in.good());
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function and not a string.
  std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(encode(sample), 1) << out << err;
  // The sample is the first text of this test and the handler is new for each test, so the log has
  // to be empty and not merely unchanged.
  EXPECT_EQ(severeRecords(h), std::vector<std::string>{});
  EXPECT_EQ(rejection(), "");
  const std::string all = dump();
  // Two resources must follow each other directly, the first with a SetVariable and the second
  // with a SetNumericVariable.
  EXPECT_NE(names().find("CreateResource SetVariable CreateResource SetNumericVariable"), std::string::npos) << names();
  EXPECT_NE(all.find("<Var: resource/nature=(40,Is a cluster)>"), std::string::npos) << all;
  // The walk prints this number in hexadecimal, so the value behind the name is 512.
  EXPECT_NE(all.find("<IntVar: status/observed=200>"), std::string::npos) << all;  // usr.online

  // Every template's constants are in the table: each writes its variables.
  for (const char* t : {"CreateNodeResource 'n1'", "CreateFixedResource 'r1' 'n1' 7", "CreateAggregateResource 'ag' 'm1';",
                        "CreateEquivalency 'eq' 3 'm1';", "CreateVorlaGroup 'g' 'a';", "CreateVORLAGroup 'g' 1 'a';",
                        "CreateCollectionGroup 'g' 'a';", "CreateChoiceGroup 'g' 'a';", "CreateMoveGroup 'g' 'grp/n1';"}) {
    SCOPED_TRACE(t);
    // Severe records of earlier texts remain in the log, so each template is judged by whether its
    // own run adds one.
    const std::vector<std::string> before = severeRecords(h);
    // The added Evaluate gives the text an ordinary instruction after the template, behind the ';'
    // of those that take a list.
    ASSERT_EQ(encode(std::string(t) + " Evaluate"), 1) << out << err;
    EXPECT_EQ(severeRecords(h), before);
    EXPECT_EQ(rejection(), "");
    // The blanks on both sides make it a whole name that has another instruction in front of it.
    EXPECT_NE(names().find(" SetVariable "), std::string::npos) << names();
    // A constant missing from the table would show up here under its own name, where its value
    // belongs.
    EXPECT_EQ(dump().find("usr.0vars"), std::string::npos) << dump();
  }
}

// BuildEvent writes an event vector: the decoder reads its table back.
TEST_F(RoundTrip, EventVector) {
  struct Case {
    const char* text;
    // Cell numbers are hexadecimal, so 10 reads "a". In the text a row's repeat count follows its
    // fixed cells, but the walk prints it before them: 'cellA' 5 2 6 8 becomes "2 cellA 5 6 8",
    // two fixed cells and then two repeats of the one variable column.
    const char* seen;  // the cluster name, then per row its repeat count and cell values
  } cases[] = {
      // Fixed columns 1 (a text) and 2 (a number), variable column 4 (a number).
      {"BuildEvent 'cl' 7 0 2 2 1 'q' 2 '' 1 4 'cellA' 5 2 6 8 'cellB' 9 1 10", "cl 2 cellA 5 6 8 1 cellB 9 a "},
      // A row without repeat groups still carries its count.
      {"BuildEvent 'cl' 7 0 3 2 1 'q' 2 '' 1 4 'cellA' 5 0 'cellB' 9 1 10 'cellC' 0 0",
       "cl 0 cellA 5 1 cellB 9 a 0 cellC 0 "},
      // Without variable columns no row has a count.
      {"BuildEvent 'cl' 7 0 2 1 2 '' 0 11 0 12 0", "cl 0 b 0 c "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(encode(c.text), 1) << out << err;
    ASSERT_NE(d, nullptr);
    std::string r = rejection();
    // Takes everything behind the five characters of the marker, so the missing instructions must
    // be the whole complaint. An error in the table would read differently and fail here.
    EXPECT_EQ(r.substr(r.find("ENC: ") + 5), "INSTRUCTIONS ARE MISSING");  // the event table itself passes
    OutputStream* o = qel_createStream(0);
    // The full walk is needed: the instruction walk used by dump finds nothing to print in an
    // event vector.
    EXPECT_EQ(qel_walk_through(d, o, 1), 0);
    std::string walk(o->start, o->input);
    qel_deleteStream(o);
    std::string seen;
    // Tests every position for each of the three keys, so the values are collected in the order in
    // which the walk prints them, whatever their kind. That order ties a count to the cells of its
    // row.
    for (size_t p = 0; p < walk.size(); ++p) {
      for (const char* key : {"clustername=\"", "repeat=\"", "value=\n\""}) {
        // Near the end of the text compare uses only the characters that are left, so a key cut
        // off there does not match and nothing beyond the text is read.
        if (walk.compare(p, strlen(key), key) != 0) continue;
        size_t b = p + strlen(key);
        // Takes the value up to its closing quote and adds a blank, so repeat="2" contributes "2
        // ".
        seen += walk.substr(b, walk.find('"', b) - b) + " ";
      }
    }
    EXPECT_EQ(seen, c.seen) << walk;
  }
}

// A text with global procedures, user variables, stems, conditional blocks
// and include files.
TEST_F(RoundTrip, ProgramWithVariablesBlocksAndIncludes) {
  // A writable array and not a pointer to a literal, because mkdtemp replaces the six X characters
  // in place.
  char tmpl[] = "/tmp/qel_roundtrip_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  fs::create_directories(dir / "inc");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the encoder opens it. Its first line also tests a comment inside an included file.
  std::ofstream(dir / "inc" / "select.tvs") << "# the resources of the list\nAddByName usr.res\n";
  // Raises both variables, but only usr.n changes, from 1 to 2. The main text protects usr.count
  // with := at 0, and that holds inside an included file too, so count is written as 0.
  std::ofstream(dir / "inc" / "vars.tvs") << "usr.count = usr.count + 1;\nusr.n = usr.n + 1;\n"
                                           << "SetNumericVariable 2 'count' usr.count 'n' usr.n\n";
  // The first condition is true because usr.res.0 is the number of elements, here 2. The missing
  // include therefore stands in a branch that is not taken and must do no harm. The inner IfTest 0
  // goes to its Else, which writes the second element, r2.
  const std::string text =
      "workitem 'w1'\n"
      "usr.res = {'r1', 'r2'};\n"
      "usr.count := 0;\n"
      "usr.count = 5;  /* protected: ignored */\n"
      "usr.n = 1;\n"
      "IncludeFile 'inc/select.tvs'\n"
      "IfTest usr.res.0 = 2;\n"
      "  IncludeFile 'inc/vars.tvs'\n"
      "  IfTest 0; Evaluate Else SetStringVariable 1 'last' usr.res.2 EndIf\n"
      "Else\n"
      "  IncludeFile 'inc/missing.tvs'\n"
      "EndIf\n"
      "AddGlobalProcedure 'gp' 1\n"
      "  Label 'top'\n"
      "  FilterByVariableValues usr.res.0 'a' usr.count 'b' usr.res.0\n"
      "  Branch 0 'top' 0 0\n"
      "END\n"
      "ClearResourceSelection\n"
      "END\n";
  // No main.tvs is ever created; the path only tells the encoder which directory the includes are
  // relative to.
  std::string file = (dir / "main.tvs").string();
  ASSERT_EQ(encode(text, file.c_str()), 1) << out << err;
  // The included files are needed only while the text is being encoded. The checks below work on
  // the vector in memory.
  fs::remove_all(dir);
  EXPECT_EQ(rejection(), "");
  // Instruction numbers start again at 0 inside the global procedure and go on with 4 after it.
  // The label is the first instruction of that procedure, so Branch gets place c and number 0. The
  // filter's count, a and b come from usr.res.0, usr.count and usr.res.0, which gives 2, 0 and 2.
  EXPECT_EQ(dump(),
            "<  0: Instruction <AddByName> 1 parms>\nStringArray: 2\n'r1'\n'r2'\n"
            "<  1: Instruction <SetNumericVariable> 1 parms>\n<IntVarArray: 2>\n<IntVar: count=0>\n<IntVar: n=2>\n"
            "</IntVarArray>\n"
            "<  2: Instruction <SetStringVariable> 1 parms>\n<StringVarArray: 1>\n<Var: last=r2>\n"
            "<  3: Instruction <AddGlobalProcedure> 3 parms>\n<Str: 'gp'>\n<Int: 1>\n<Sub len=\"9c\">\n"
            "<  0: Instruction <Label> 1 parms>\n<Str: 'top'>\n"
            "<  1: Instruction <FilterByVariableValues> 1 parms>\n<IntVarArray: 2>\n<IntVar: a=0>\n<IntVar: b=2>\n"
            "</IntVarArray>\n"
            "<  2: Instruction <Branch> 4 parms>\n<Int: 0>\n<Str: 'top'>\n<Int: c>\n<Int: 0>\n</Substream>\n"
            "<  4: Instruction <ClearResourceSelection> 0 parms>\n");
}

}  // namespace
