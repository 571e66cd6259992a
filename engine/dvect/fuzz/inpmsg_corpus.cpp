// Writes the seed corpus of the input-message fuzz target: valid work items
// in both byte orders and both character sets, each using the instructions,
// arrays, tables, branches and nested procedures the reader knows.
//
// Usage: inpmsg_corpus <directory>
#include <stdio.h>

#include <string>
#include <vector>

#include "support/inpmsg_vectors.h"
#include "support/instruction_samples.h"
#include "pcode/qelpcode_preprocessor.h"

namespace {

using QelPCode::Preprocessor;

void fill(WorkItemBuilder& b, bool withNested, bool otherOrder, bool ebcdic) {
  const uint32_t l = b.text("LOOP");
  b.footprint(Preprocessor::icFootprint, "seed work item");
  b.instr(Preprocessor::icBranchLabel, {l});
  b.instr(Preprocessor::icAddByName, {2, b.text("res/a"), b.text("res/b")});
  b.instr(Preprocessor::icAddByRelationship, {1, 0, 1, b.text("rel"), 1});
  b.instr(Preprocessor::icSetVariable, {1, b.text("var/a"), 3, b.text("text")});
  b.instr(Preprocessor::icFilterByVariable, {1, b.text("var/a"), 0, b.text("^t.*t$")});
  b.instr(Preprocessor::icSetNumVariable, {1, b.text("var/n"), 9});
  b.instr(Preprocessor::icSetTxtVariable, {1, b.text("var/t"), b.text("txt")});
  b.instr(Preprocessor::icCopyVariable, {1, b.text("var/a"), b.text("var/b")});
  b.instr(Preprocessor::icAddRequest, {b.text("req"), b.text("src"), 1, 2, 3, 0x007E0C1Au, 0x05060000u, 0, 0, 0,
                                       1, b.text("var/r"), 0, 0});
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
    WorkItemBuilder g(otherOrder, ebcdic);
    const uint32_t m = g.text("M");
    g.instr(Preprocessor::icBranch, {0, m, 0, 0}).instr(Preprocessor::icBranchLabel, {m});
    g.instr(Preprocessor::icSetVariable, {1, g.text("var/g"), 1, 0});
    std::vector<unsigned char> area = g.area("GP1");
    b.instrWithRaw(Preprocessor::icAddGlobalProcedure, {b.text("GP1"), 0, static_cast<uint32_t>(8 + area.size()), 0},
                   area);
  }
  b.instr(Preprocessor::icBranch, {0x10000001u, l, 0, 0});
  b.instr(Preprocessor::icEvaluate);
  b.table(QelDataVector::svTable, {44, 5, 0x80000001u, 1, 2, 0x1011, b.text("q"), 0x1020, 0, 1, 0x2011,
                                   b.text("row"), 42, 1, b.text("blk")});
  b.table(QelDataVector::svEventTable, {b.text("cluster"), 0, 24, 6, 0x80000218u, 0, 0, 0});
}

bool write(const std::string& path, const std::vector<uint32_t>& v) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(v.data(), 4, v.size(), f) == v.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int failures = 0;
  for (int order = 0; order < 2; ++order)
    for (int ebcdic = 0; ebcdic < 2; ++ebcdic)
      for (int nested = 0; nested < 2; ++nested) {
        WorkItemBuilder b(order != 0, ebcdic != 0);
        fill(b, nested != 0, order != 0, ebcdic != 0);
        std::string name = std::string(order ? "other" : "same") + (ebcdic ? "_ebcdic" : "_ascii") +
                           (nested ? "_nested" : "") + ".dvect";
        failures += !write(dir + "/" + name, b.build());
      }
  // Every instruction once, so that mutations start next to each check.
  for (int order = 0; order < 2; ++order) {
    WorkItemBuilder b(order != 0, order != 0);
    addEveryInstruction(b);
    failures += !write(dir + (order ? "/every_instruction_other.dvect" : "/every_instruction_same.dvect"), b.build());
  }
  // The smallest accepted work item.
  WorkItemBuilder small(false, false);
  small.instr(Preprocessor::icEvaluate);
  failures += !write(dir + "/minimal.dvect", small.build());
  return failures == 0 ? 0 : 1;
}
