// Writes the seed corpus of the input-message fuzz target: valid work items
// in both byte orders and both character sets, each using the instructions,
// arrays, tables, branches and nested procedures the reader knows; and work
// items encoded from TVS text that build a model (resources, groups, agents,
// requests), triggers with correlations and global procedures. Each encoded
// seed must run on a fresh engine with return code 0, so the seeds reach the
// updater and the evaluation cycle rather than stopping at the reader.
//
// Usage: inpmsg_corpus <directory>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "decoder/qel_stream.h"
#include "encoder/qel_enc.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "interface/Qel_ZANDU.h"
#include "interface/qel_zandu.h"
#include "pcode/qelpcode_preprocessor.h"
#include "structure/QelStructure.h"
#include "support/inpmsg_vectors.h"
#include "support/instruction_samples.h"
#include "support/traced_problems.h"
#include "vorla_host.h"

namespace {

// Seeds in TVS: a name and the work item's statements.
struct TvsSeed {
  // Names the work item and also its file, which gets ".dvect" appended.
  const char* szName;
  // Only the statements; encode() adds the workitem header and the closing END.
  const char* szText;
};
// Adjacent literals join into one text, so each piece but the last ends in a space to keep its
// statements apart from the next.
const TvsSeed kTvsSeeds[] = {
    {"tvs_model",
     "UpdateConfiguration 1 'model' "
     "AddAgentRole 'Automation' 0 0 '' "
     "AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0 "
     "AddAgentOrder 'Automation' 2 0 '' 'Stop' 0 0 "
     "CreateAgent 'agent1' "
     "CreateResource 'node1' SetNumericVariable 2 'resource/nature' 32 'status/observed' 512 "
     "CreateResource 'node2' SetNumericVariable 2 'resource/nature' 32 'status/observed' 512 "
     "CreateResource 'app@node1' SetNumericVariable 2 'resource/nature' 1 'status/observed' 4 "
     "AddRelationship 'RunsOn' 'node1' "
     "CreateResource 'app@node2' SetNumericVariable 2 'resource/nature' 1 'status/observed' 4 "
     "AddRelationship 'RunsOn' 'node2' "
     "CreateResource 'app' SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 'policy/selection' 1 "
     "AddRelationship 'Selects/1' 'app@node1' AddRelationship 'Selects/2' 'app@node2' "
     "CreateResource 'db' SetNumericVariable 2 'resource/nature' 2 'status/desired' 1 "
     "AddRelationship 'DependsOn' 'app' "
     "AddRequestPropagation 'desiredStatus' 1 'DependsOn' 0 1 2 "
     "CreateGroup 'Vorla' 'service' SetNumericVariable 2 'status/desired' 1 'group/constraint' 1 "
     "AddRelationship 'HasMember' 'app' "
     "CompleteConfiguration "
     "ClearResourceSelection AddByName 2 'app@node1' 'app@node2' "
     "ClearAgentSelection SelectAgent 'agent1' LinkToAgent 1 'Automation' "
     "ClearResourceSelection AddByName 1 'db' "
     "AddRequest 'desiredStatus' 'op' 1 2 0 0 0 0 0 '' 1 'v' 3 'q' "
     "ClearResourceSelection AddByName 1 'app' Bind "
     "ClearResourceSelection AddByName 2 'app@node1' 'app@node2' SendOrder 'Automation' 1 "
     "Evaluate "
     "QueryData 1 0x80000001 0 1 0x1011 '' 3 0x2011 0x2020 0x2031"},
    {"tvs_triggers",
     "UpdateConfiguration 1 'triggers' "
     "AddGlobalProcedure 'setup' 1 SetNumericVariable 1 'trig/setup' 1 END "
     "AddGlobalProcedure 'sat' 1 SetNumericVariable 1 'trig/satisfied' 1 END "
     "AddTrigger 'trig' 'a trigger' 'setup' '' "
     "CreateResource 'r1' SetNumericVariable 2 'status/op' 1 'status/obs' 4 "
     "LinkToTrigger 1 'trig' "
     "AddCorrelation 'trig' 'corr' '' 1 3 'sat' '' '' '' '' status/op = 1 & status/obs < 3; "
     "CompleteConfiguration "
     "ClearResourceSelection AddByName 1 'r1' SetNumericVariable 1 'status/obs' 1 "
     "Evaluate "
     "QueryData 1 0x80000208 0 2 0xD011 '' 0xE011 '' 2 0xE071 0xE080"},
    {"tvs_procedures",
     "UpdateConfiguration 1 'procedures' "
     "AddGlobalProcedure 'gp' 1 AddByName 1 'r1' SetNumericVariable 1 'gp/ran' 1 END "
     "AddGlobalProcedure 'gq' 1 Evaluate END "
     "CreateResource 'r1' "
     "CreateTimer 'tmr' '' 'gp' '' '' '' '' '' 0 "
     "CompleteConfiguration "
     "ClearResourceSelection AddByName 1 'r1' StartTimer 'tmr' 2 0 '' "
     "RemoveGlobalProcedure 1 'gq' "
     "QueryData 1 0x8000020B 0 1 0x12011 '' 2 0x12021 0x12030"},
};

// Encodes a seed's statements as one work item; empty when the encoder
// refuses them (its report goes to standard error).
std::vector<uint32_t> encode(const TvsSeed& seed) {
  // For the first seed this gives "workitem 'tvs_model' UpdateConfiguration 1 'model' ... END".
  const std::string text = std::string("workitem '") + seed.szName + "' " + seed.szText + " END";
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CompleteStream* cs = qel_new_instruction_stream(nullptr, h);
  InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
  // The encoder reports to standard output.
  fflush(stdout);
  // Descriptor 1 itself is redirected to /dev/null, which also catches output written past stdio.
  // The flush before it keeps earlier text of this program out of /dev/null; the flush after
  // encoding sends the encoder's buffered text there before the real output is put back.
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  const int r = qel_encodeBuffer(cs, is, 1, " ");
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
  std::vector<uint32_t> words;
  if (r == 1) {
    // Rounds the byte count up to whole words and zeroes them first, so 10 bytes become 3 words
    // whose last 2 bytes are 0. The copy must come before the stream that holds the bytes is
    // deleted.
    words.assign((qel::written(cs->os) + 3) / 4, 0);
    memcpy(words.data(), cs->os->start, qel::written(cs->os));
  } else {
    fprintf(stderr, "%s: the encoder answered %d\n", seed.szName, r);
  }
  qel_deleteStream(is);
  qel_deleteCStream(cs);
  // Deleted last, because the instruction stream was created with it.
  qel_deleteTraceHandler(h);
  return words;
}

// Runs an encoded seed on a fresh engine as the fuzz target does; true when
// its return code is 0 (else its problems go to standard error).
bool runsClean(const TvsSeed& seed, std::vector<uint32_t>& words, const std::string& historyDir) {
  Qel_ZANDU engine;
  // Set before the work item runs, so that its history goes to the temporary directory that main()
  // removes.
  QelStructure::current->setHistoryFileDirectory(historyDir.c_str());
  {
    // Lives only for the definition of the agent and ends before the work item is executed.
    QelAgentProxy::HostCreation host;
    if (QELdefineSoftwareAgent(&engine, QelAgentProxy::kVorlaAgentName) != 0) return false;
  }
  // Drops whatever the setup traced, so the problems printed below belong to this work item; the
  // second clear leaves nothing for the next seed.
  qel_host_trace_clear();
  char* response = nullptr;
  uint32_t length = 0;
  const Qel_Int rc =
      QELinsExecuteWorkitem(&engine, words.data(), static_cast<uint32_t>(words.size() * 4), &response, &length);
  // The response is the caller's to free; if none was set the pointer is still null and this does
  // nothing.
  delete[] response;
  if (rc != 0) {
    fprintf(stderr, "%s: return code %d\n", seed.szName, static_cast<int>(rc));
    for (const std::string& p : tracedProblems()) fprintf(stderr, "  %s\n", p.c_str());
  }
  qel_host_trace_clear();
  return rc == 0;
}

using QelPCode::Preprocessor;

// Fills one work item with a broad mix of instructions and two tables. Ids from b.text() belong to
// that builder's dictionary, so operands for b must come from b. List instructions start with a
// count that has to match what follows, as in the 2 before "res/a" and "res/b".
void fill(WorkItemBuilder& b, bool withNested, bool otherOrder, bool ebcdic) {
  const uint32_t l = b.text("LOOP");
  b.footprint(Preprocessor::icFootprint, "seed work item");
  b.instr(Preprocessor::icBranchLabel, {l});
  b.instr(Preprocessor::icAddByName, {2, b.text("res/a"), b.text("res/b")});
  b.instr(Preprocessor::icAddByRelationship, {1, 0, 1, b.text("rel"), 1});
  b.instr(Preprocessor::icSetVariable, {1, b.text("var/a"), 3, b.text("text")});
  // The expression fits "text", the value given to "var/a" just above.
  b.instr(Preprocessor::icFilterByVariable, {1, b.text("var/a"), 0, b.text("^t.*t$")});
  b.instr(Preprocessor::icSetNumVariable, {1, b.text("var/n"), 9});
  b.instr(Preprocessor::icSetTxtVariable, {1, b.text("var/t"), b.text("txt")});
  b.instr(Preprocessor::icCopyVariable, {1, b.text("var/a"), b.text("var/b")});
  b.instr(Preprocessor::icAddRequest, {b.text("req"), b.text("src"), 1, 2, 3, 0x007E0C1Au, 0x05060000u, 0, 0, 0,
                                       1, b.text("var/r"), 0, 0});
  // 36 is the size in bytes of the descriptor, itself included: the nine words from 36 to 0x2020.
  // The count 1 and the text "^r" come after it.
  b.instr(Preprocessor::icQueryData, {36, 7, 0x80000001u, 0x80000000u, 1, 0x2011, b.text("var/q"), 1, 0x2020, 1,
                                      b.text("^r")});
  b.instr(Preprocessor::icAddCorrelationOperator,
          {b.text("trg"), b.text("cor"), 3, 0, 0, 0, 0, 0x301, b.text("var/a"), 0, 5, 0xFFFFFFFFu, 0, 0, 0});
  b.instr(Preprocessor::icAddVariableHistory, {b.text("var/h"), 1, 1, b.text("msg")});
  b.instr(Preprocessor::icDefineEvent, {1, 2, 2, 1, 0, 2, b.text("qual")});
  b.instr(Preprocessor::icSetSchedule, {1, b.text("sched"), 1, 0x20261226u, 1, 0x08001200u, 0x13001700u,
                                        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 2, 0x12001300u, 0xFFFFFFFFu,
                                        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
  if (withNested) {
    // The nested procedure is built apart, with its own dictionary, so its ids come from g. It has
    // to use the same byte order and character set as the work item around it.
    WorkItemBuilder g(otherOrder, ebcdic);
    const uint32_t m = g.text("M");
    g.instr(Preprocessor::icBranch, {0, m, 0, 0}).instr(Preprocessor::icBranchLabel, {m});
    g.instr(Preprocessor::icSetVariable, {1, g.text("var/g"), 1, 0});
    std::vector<unsigned char> area = g.area("GP1");
    // The raw bytes of the area follow the operands, and the length operand is their size plus 8.
    b.instrWithRaw(Preprocessor::icAddGlobalProcedure, {b.text("GP1"), 0, static_cast<uint32_t>(8 + area.size()), 0},
                   area);
  }
  // Uses the same id as the branch label at the start, so this is a backward branch.
  b.instr(Preprocessor::icBranch, {0x10000001u, l, 0, 0});
  b.instr(Preprocessor::icEvaluate);
  // As in the query above, 44 covers the eleven words from itself to 0x2011; the values for the
  // row and its block follow.
  b.table(QelDataVector::svTable, {44, 5, 0x80000001u, 1, 2, 0x1011, b.text("q"), 0x1020, 0, 1, 0x2011,
                                   b.text("row"), 42, 1, b.text("blk")});
  // Here the descriptor begins after two leading operands: 24 bytes are the six words from 24 on.
  b.table(QelDataVector::svEventTable, {b.text("cluster"), 0, 24, 6, 0x80000218u, 0, 0, 0});
}

bool write(const std::string& path, const std::vector<uint32_t>& v) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // Writes the words as they lie in memory, since the builder has already applied the byte order.
  bool ok = fwrite(v.data(), 4, v.size(), f) == v.size();
  // fclose() stands first so that the file is closed even after a short write, and so that a
  // failure to flush counts too.
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Failures are counted rather than ending the run, so one bad seed does not keep the others from
  // being written.
  int failures = 0;
  for (int order = 0; order < 2; ++order)
    for (int ebcdic = 0; ebcdic < 2; ++ebcdic)
      for (int nested = 0; nested < 2; ++nested) {
        WorkItemBuilder b(order != 0, ebcdic != 0);
        fill(b, nested != 0, order != 0, ebcdic != 0);
        // Two orders, two character sets, and with or without nesting give eight files; order 1,
        // ebcdic 0 and nested 1 make "other_ascii_nested.dvect".
        std::string name = std::string(order ? "other" : "same") + (ebcdic ? "_ebcdic" : "_ascii") +
                           (nested ? "_nested" : "") + ".dvect";
        failures += !write(dir + "/" + name, b.build());
      }
  // Every instruction once, so that mutations start next to each check.
  for (int order = 0; order < 2; ++order) {
    // The character set follows the order, so two files cover both values of each: the other order
    // with EBCDIC, the same order with ASCII.
    WorkItemBuilder b(order != 0, order != 0);
    addEveryInstruction(b);
    failures += !write(dir + (order ? "/every_instruction_other.dvect" : "/every_instruction_same.dvect"), b.build());
  }
  // The smallest accepted work item.
  WorkItemBuilder small(false, false);
  small.instr(Preprocessor::icEvaluate);
  failures += !write(dir + "/minimal.dvect", small.build());
  // Work items in TVS that build and evaluate a model.
  if (qel_init() != 0) return 1;
  // A writable array, because mkdtemp() replaces the X characters in place with the name it chose.
  char historyDir[] = "/tmp/inpmsg_corpus_XXXXXX";
  if (mkdtemp(historyDir) == nullptr) return 1;
  for (const TvsSeed& seed : kTvsSeeds) {
    std::vector<uint32_t> words = encode(seed);
    // An empty result means that the encoder refused the seed, so it is not run.
    const bool ok = !words.empty() && runsClean(seed, words, historyDir);
    // A seed that failed is not written, and it adds one failure whichever step went wrong.
    failures += !ok || !write(dir + "/" + seed.szName + ".dvect", words);
  }
  const std::string history = std::string(historyDir) + "/" + QelStructure::kHistoryFileName;
  // rmdir() removes only an empty directory, so the history file has to go first. If no seed
  // created it, unlink() fails and that is ignored.
  unlink(history.c_str());
  rmdir(historyDir);
  return failures == 0 ? 0 : 1;
}
