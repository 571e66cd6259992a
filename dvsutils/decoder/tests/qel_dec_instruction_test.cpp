/*
 * Decodes instruction substreams in two passes: qel_preprocessStream records where each outer
 * instruction starts, and qel_walk_throughI later goes over them and prints their parameters.
 * Names and parameter types come from the lookup stub defined here, so the expected texts depend
 * on the stub's lists and must change with them. The other tests cover a zero length, counts that
 * run past the instruction, and a terse handler.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dvs_vector_builder.h"
#include "decoder/qel_dec.h"

// The encoder's instruction table, as the decoder reaches it.
extern "C" {
qel_hash_data* inst_htab = nullptr;
qel_hash_data* inst_htab_l = nullptr;
// Each list is a run of one-byte parameter types closed by a zero, so p102 counts as 5 parameters.
// The lists are static because the caller reads them after the return. A number without a list,
// such as 0x999, returns null and leaves parms and version unset; the walk prints it as UNKNOWN
// INSTRUCTION with 0 parms.
char* qel_retrieve_instv(qel_hash_data*, qel_hash_data*, int32_t number, char** parms, int32_t* version) {
  static char p102[] = {1, 3, 6, 2, static_cast<char>(0x81), 0};
  static char p103[] = {15, static_cast<char>(0x81), 0};
  static char p104[] = {7, 1, 0};
  static char p105[] = {27, 5, 18, 0};
  char* list = number == 0x102 ? p102 : number == 0x103 ? p103 : number == 0x104 ? p104 : number == 0x105 ? p105 : nullptr;
  if (list == nullptr) return nullptr;
  *parms = list;
  *version = 1;
  char name[16];
  snprintf(name, sizeof name, "NAME%x", static_cast<unsigned>(number));
  return strdup(name);
}
}

namespace {

std::vector<char> instructionVector() {
  DvsBuilder nested;
  nested.open(0);
  nested.dictionary({});
  nested.open(DvsBuilder::kInstructions);
  nested.word(0);
  nested.instruction(0x999, {});
  nested.close();
  nested.close();
  std::vector<char> sub = nested.raw();

  DvsBuilder b;
  b.header();
  b.dictionary({"cluster1"});
  b.open(DvsBuilder::kInstructions);
  b.word(0);  // procedure
  // The length is 8 + 8 * 4 = 40 bytes, the hex 28 of the first trace line. The words print as 2a,
  // dictionary entry 1, a 3-byte inline text (abc and a zero in little-endian order) and an array
  // of 2 elements; the closing 99 gets no line.
  b.instruction(0x102, {0x2A, 1, 3, 0x00636261, 2, 5, 6, 99});
  b.instruction(0x103, {44, 1, 0, 3, 1, 0, 1, 1, 0, 9});
  b.instruction(0x999, {1, 2});
  // Written word by word because the operand is a whole nested stream: the length covers the 8
  // bytes of length and number words, the nested bytes, and one more word, the 7 printed after the
  // nested stream.
  b.word(static_cast<uint32_t>(8 + sub.size() + 4));
  b.word(0x104u << 16);
  b.append(sub);
  b.word(7);
  b.instruction(0x105, {1, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0});
  b.close();
  return b.bytes();
}

TEST(InstructionTest, FirstPassRecordsOffsetsAndWalkPrintsParameters) {
  std::vector<char> v = instructionVector();
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, QEL_TRACE_FINEST, 0);
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), h);
  ASSERT_NE(cs, nullptr);
  ASSERT_EQ(cs->procedure_keyword->used, 5u);
  std::vector<std::string> msgs;
  for (uint32_t i = 0; i < h->log->used; ++i) {
    auto* e = static_cast<TraceEntry*>(h->log->entries[i].string);
    if (e->msg != nullptr && strcmp(e->methodName, "qel_decInstructionSubstream") == 0) msgs.push_back(e->msg);
  }
  ASSERT_GE(msgs.size(), 6u);
  EXPECT_EQ(msgs[0], "102(28)\n");
  EXPECT_EQ(msgs[1], "NAME102(5)\n");
  // Each instruction logs two messages, so index 5 is the name line of the third one.
  EXPECT_EQ(msgs[5], "UNKNOWN INSTRUCTION(0)\n");
  EXPECT_EQ(cs->instnr, 0);

  h->debug = 0;
  char* before = cs->os->input;
  OutputStream* out = qel_createStream(0);
  EXPECT_EQ(qel_walk_throughI(cs, out), 0);
  EXPECT_EQ(cs->os->input, before);
  // The nested instruction is numbered from 0 on its own and adds nothing to this count of the
  // five outer ones.
  EXPECT_EQ(cs->instnr, 5);
  std::string text(out->start, out->input);
  char sub[32];
  snprintf(sub, sizeof sub, "<Sub len=\"%x\">\n", 52u);
  std::string expect = std::string("<  0: Instruction <NAME102> 5 parms>\n<Int: 2a>\n<Str: 'cluster1'>\n") +
                       "<InlineString <abc>>\n<Array: 2 <\n 5\n 6\n>>\n" +
                       "<  1: Instruction <NAME103> 2 parms>\n<Query: 1,,3 (0)>\n<Fixed: 1>\n',cluster1'\n\n" +
                       "Variable: 1>\n''\n\n<Int: 9>\n" +
                       "<  2: Instruction <UNKNOWN INSTRUCTION> 0 parms>\n" +
                       "<  3: Instruction <NAME104> 2 parms>\n" + sub +
                       "<  0: Instruction <UNKNOWN INSTRUCTION> 0 parms>\n</Substream>\n<Int: 7>\n" +
                       "<  4: Instruction <NAME105> 3 parms>\n";
  // A mismatch must end the test here, since the next substr throws when the text is shorter than
  // the prefix.
  ASSERT_EQ(text.substr(0, expect.size()), expect);
  std::string rest = text.substr(expect.size());
  // Type 27 is 0x1b. Neither it nor type 5 moves the read position: the abort line and the
  // schedule both start at the instruction's first operand word, 1.
  EXPECT_EQ(rest.rfind("Unsupported Parameter of type 1b at ", 0), 0u) << rest;
  EXPECT_NE(rest.find("abort at \x01\n"), std::string::npos) << rest;  // the bytes up to the first zero
  EXPECT_NE(rest.find("<Schedules:  1 <\n  <Day: 0 00000010-00000020,00000030,00000040,00000050,00000060\n"
                      "          00000070-00000080,00000090,000000A0,000000B0,000000C0>\n               >>\n"),
            std::string::npos)
      << rest;
  qel_deleteStream(out);
  qel_deleteCStream(cs);
  qel_deleteTraceHandler(h);
}

TEST(InstructionTest, ZeroLengthInstructionFailsTheDecode) {
  DvsBuilder b;
  b.header();
  b.open(DvsBuilder::kInstructions);
  b.word(0);
  // This word is the instruction's length. Zero is less than its own two header words and would
  // never move the position on, so the whole decode fails.
  b.word(0);
  b.close();
  std::vector<char> v = b.bytes();
  EXPECT_EQ(qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), nullptr), nullptr);
}

// The first pass accepts both instructions because their own lengths fit. The walk leaves the
// first at its inline text but still goes on to the second. There the refused nested length
// consumes nothing, so the next parameter prints the same word as 7ffffff0.
TEST(InstructionTest, CountsPastTheInstructionStopTheWalk) {
  DvsBuilder b;
  b.header();
  b.dictionary({"x"});
  b.open(DvsBuilder::kInstructions);
  b.word(0);
  b.instruction(0x102, {1, 1, 0x7FFFFFF0});  // inline text length far past the end
  b.instruction(0x104, {0x7FFFFFF0, 0});       // nested length past the end
  b.close();
  std::vector<char> v = b.bytes();
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), h);
  ASSERT_NE(cs, nullptr);
  OutputStream* out = qel_createStream(0);
  EXPECT_EQ(qel_walk_throughI(cs, out), 0);
  std::string text(out->start, out->input);
  EXPECT_EQ(text, "<  0: Instruction <NAME102> 5 parms>\n<Int: 1>\n<Str: 'x'>\n"
                  "<  1: Instruction <NAME104> 2 parms>\n<Int: 7ffffff0>\n");
  qel_deleteStream(out);
  qel_deleteCStream(cs);
  qel_deleteTraceHandler(h);
}

}  // namespace

namespace {

TEST(InstructionTest, TerseHandlerHidesTheSequenceNumberButCounts) {
  DvsBuilder b;
  b.header();
  b.dictionary({"x"});
  b.open(DvsBuilder::kInstructions);
  b.word(0);
  b.instruction(0x999, {});
  b.instruction(0x999, {});
  b.close();
  std::vector<char> v = b.bytes();
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 1);
  CompleteStream* cs = qel_preprocessStream(v.data(), static_cast<int32_t>(v.size()), h);
  ASSERT_NE(cs, nullptr);
  OutputStream* out = qel_createStream(0);
  EXPECT_EQ(qel_walk_throughI(cs, out), 0);
  // The terse flag replaces the number with -1, shown as ffffffff, while instnr still counts.
  EXPECT_EQ(std::string(out->start, out->input), "<ffffffff: Instruction <UNKNOWN INSTRUCTION> 0 parms>\n"
                                                 "<ffffffff: Instruction <UNKNOWN INSTRUCTION> 0 parms>\n");
  EXPECT_EQ(cs->instnr, 2);
  // Offset 0 with the walk flag: the instruction at the position, its line
  // written and counted, no parameters, and the position moved past it.
  char* at = cs->os->start + cs->procedure_keyword->entries[0].num;
  cs->os->input = at;
  EXPECT_EQ(qel_decInstructionSubstream(cs, out, 0, QEL_DEC_WALK), 0);
  EXPECT_EQ(cs->os->input, at + 8);
  // The count carries on from the walk's 2 instead of starting again.
  EXPECT_EQ(cs->instnr, 3);
  qel_deleteStream(out);
  qel_deleteCStream(cs);
  qel_deleteTraceHandler(h);
}

}  // namespace
