// Input message: accepting and rejecting whole vectors in every writer
// convention, branch resolution, slaves, and malformed lengths.
#include "dvect/qeldvect_inpmsg.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "structure/QelStructureProcedure.h"
#include "inpmsg_fixture.h"

namespace {

using namespace QelDataVector;

// Writes a word at a byte offset in the writer's order.
void put(std::vector<uint32_t>& v, size_t at, uint32_t w, bool otherOrder) {
  // The offset counts from the start of the vector: 4 is the encoding, 8 the total length, 16 the
  // header length. Swapping here lets a test give plain values for either writer.
  if (otherOrder) w = __builtin_bswap32(w);
  memcpy(reinterpret_cast<unsigned char*>(v.data()) + at, &w, 4);
}
// Needed after damage that is meant to be found behind the check word: openVector compares that
// word before it looks at the header lengths, so an unsealed vector would end in CRC MISMATCH. The
// length must equal the total in the prefix, as the reader sums just that many bytes.
void reseal(std::vector<uint32_t>& v, size_t length = 0) {
  setCheckWord(v.data(), static_cast<unsigned int>(length ? length : v.size() * 4));
}

// Runs the same expectations for both byte orders and both encodings, so a conversion that is
// forgotten or done twice shows up in at least one of the four.
class InpMsgWriterTest : public InpMsgTest, public ::testing::WithParamInterface<Writer> {
 protected:
  WorkItemBuilder builder() const { return WorkItemBuilder(GetParam().otherOrder, GetParam().ebcdic); }
  bool other() const { return GetParam().otherOrder; }
};

INSTANTIATE_TEST_SUITE_P(Writers, InpMsgWriterTest,
                         ::testing::Values(Writer{false, false}, Writer{true, false}, Writer{false, true},
                                           Writer{true, true}),
                         writerName);

TEST_P(InpMsgWriterTest, AcceptedVectorIsConvertedInPlace) {
  WorkItemBuilder b = builder();
  b.footprint(Preprocessor::icFootprint, "Hello, world!");
  // The first word counts the array's entries, and an entry is three words: name, number, text.
  // Entry 0 is config/a, 17, Text A and entry 1 is config/b, 0 and a null text. With the length
  // and code in front, the count is word 2 and the entries start at words 3 and 6.
  b.instr(Preprocessor::icSetVariable, {2, b.text("config/a"), 17, b.text("Text A"), b.text("config/b"), 0, 0});
  std::vector<uint32_t> v = b.build();
  ASSERT_EQ(run(v), 1) << rejection();
  EXPECT_EQ(context.getRetCode(), 0u);
  EXPECT_EQ(context.getInpMsg(), msg.get());

  ASSERT_NE(msg->getHeader(), nullptr);
  EXPECT_EQ(msg->getHeader()->uResponseCorrelator, 0xC0FFEEu);
  EXPECT_EQ(msg->getLanguage(), langENUS);
  EXPECT_EQ(msg->shouldTranslateWords(), other() ? 1 : 0);
  EXPECT_EQ(msg->shouldTranslateChars(), GetParam().ebcdic ? 1 : 0);

  // The text follows its byte count in word 2 and is compared by that length, not as a terminated
  // string. Its 13 bytes don't fill whole words, and they must come out in reading order even
  // where the words around them were swapped.
  unsigned int* fp = instruction(1);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fp[1], Preprocessor::icFootprint);
  EXPECT_EQ(fp[2], 13u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fp + 3), 13), "Hello, world!");

  unsigned int* set = instruction(2);
  EXPECT_EQ(set[2], 2u);
  EXPECT_STREQ(textOf(&set[3]), "config/a");
  EXPECT_EQ(set[4], 17u);
  EXPECT_STREQ(textOf(&set[5]), "Text A");
  EXPECT_STREQ(textOf(&set[6]), "config/b");
  EXPECT_TRUE(reinterpret_cast<String*>(&set[8])->isNull());
  EXPECT_EQ(msg->locateProcedure("OTHER"), nullptr);
  // The procedure's id is interned in the request partition while it lives.
  EXPECT_NE(requestPart.locateHandle("MAIN"), nullptr);
  // The message owns the procedure, so destroying it must also release the interned id from the
  // partition.
  msg.reset();
  EXPECT_EQ(requestPart.locateHandle("MAIN"), nullptr);
}

TEST_P(InpMsgWriterTest, RejectionsOfThePrefixAndHeader) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint32_t>&, size_t& length, bool other);
    const char* text;
  };
  // The cases follow the order of the checks in readPrefix and openVector. 15 bytes miss the
  // minimum of 16; 16 and 63 bytes pass it but are less than the total the prefix states. Damage
  // to the encoding words or to the total is found before the check word is summed, so those cases
  // need no reseal.
  const Case cases[] = {
      {"15 bytes", [](std::vector<uint32_t>&, size_t& n, bool) { n = 15; }, "INVALID WORKITEM DATA LENGTH"},
      {"16 bytes", [](std::vector<uint32_t>&, size_t& n, bool) { n = 16; }, "INVALID DATA VECTOR LENGTH"},
      {"63 bytes", [](std::vector<uint32_t>&, size_t& n, bool) { n = 63; }, "INVALID DATA VECTOR LENGTH"},
      {"byte order",
       [](std::vector<uint32_t>& v, size_t&, bool) { v[0] = 0x12345679u; }, "INVALID ENCODING SCHEME ID"},
      {"char encoding", [](std::vector<uint32_t>& v, size_t&, bool o) { put(v, 4, 0x2200, o); },
       "INVALID CHAR ENCODING ID"},
      {"total beyond the bytes",
       [](std::vector<uint32_t>& v, size_t&, bool o) { put(v, 8, static_cast<uint32_t>(v.size() * 4 + 4), o); },
       "INVALID DATA VECTOR LENGTH"},
      {"check word", [](std::vector<uint32_t>& v, size_t&, bool) { v[v.size() - 1] ^= 0x100u; }, "CRC MISMATCH"},
      {"total below header",
       [](std::vector<uint32_t>& v, size_t&, bool o) {
         // The prefix takes 16 bytes and the header 72, so 88 bytes are needed where the total now
         // says 80. The check word is renewed over those 80 bytes, since that is the range the
         // reader will sum.
         put(v, 8, 80, o);
         reseal(v, 80);
       },
       "INVALID HEADER LENGTH"},
      {"signature beyond the total",
       [](std::vector<uint32_t>& v, size_t&, bool o) {
         // The signature length lies 40 bytes into the header. 0x7FFFFFFC is a multiple of 4, so
         // it is the sum with prefix and header that exceeds the total, not the word alignment,
         // that refuses it.
         put(v, 16 + 40, 0x7FFFFFFC, o);
         reseal(v);
       },
       "INVALID HEADER LENGTH"},
      {"header of 68",
       [](std::vector<uint32_t>& v, size_t&, bool o) {
         // 68 is a multiple of 4 and 16 + 68 stays inside the total, so the vector gets past the
         // sum check and is refused for being shorter than sizeof(Header).
         put(v, 16, 68, o);
         reseal(v);
       },
       "INVALID DATA VECTOR HEADER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkItemBuilder b = builder();
    b.instr(Preprocessor::icEvaluate);
    std::vector<uint32_t> v = b.build();
    size_t length = v.size() * 4;
    c.damage(v, length, other());
    // rejection() takes the latest rejection it finds in the trace; without clearing, a case that
    // traced nothing would be judged by the text of the case before it.
    qel_host_trace_clear();
    EXPECT_EQ(run(v, length), 0);
    EXPECT_EQ(rejection(), std::string("WI: ") + c.text);
    EXPECT_EQ(context.getRetCode(), 12u);
    EXPECT_EQ(context.getRetCodeReason(), 0x8000u);
    EXPECT_EQ(msg->getHeader(), nullptr) << "a rejected vector leaves the message reset";
    EXPECT_EQ(msg->shouldTranslateWords(), 0);
  }
}

TEST_P(InpMsgWriterTest, RejectionsOfEyecatcherAndLanguage) {
  // The eyecatcher is compared byte for byte after the header has been converted, so wrong case
  // and a wrong last letter both fail, in either encoding. The dictionary can be empty, as the
  // reader stops before it gets to the procedure area.
  for (const char* eye : {"qeldvect", "QELDVECX"}) {
    TestVectorWriter w(other(), GetParam().ebcdic);
    w.prefixAndHeader(72, "", "ENUS", eye);
    w.dictionary({});
    std::vector<uint32_t> v = w.finish();
    EXPECT_EQ(run(v), 0);
    EXPECT_EQ(rejection(), "WI: INVALID EYECATCHER");
  }
  WorkItemBuilder b = builder();
  b.instr(Preprocessor::icEvaluate);
  std::vector<uint32_t> v = b.build("MAIN", "DEDE");
  EXPECT_EQ(run(v), 0);
  EXPECT_EQ(rejection(), "WI: UNKNOWN LANGUAGE");

  WorkItemBuilder none = builder();
  none.instr(Preprocessor::icEvaluate);
  // Four # signs are a language the reader knows and maps to langNONE, unlike DEDE above, which
  // matches neither known text.
  std::vector<uint32_t> accepted = none.build("MAIN", "####");
  EXPECT_EQ(run(accepted), 1) << rejection();
  EXPECT_EQ(msg->getLanguage(), langNONE);
}

// The body is found from the lengths in the header, not from sizeof(Header). In the accepted
// vector it starts at 16 + 80 + 12 = 108; a reader that assumed a 72-byte header would take header
// and signature bytes for a sub-vector.
TEST_P(InpMsgWriterTest, LongerHeaderAndSignatureAreTakenWhole) {
  TestVectorWriter w(other(), GetParam().ebcdic);
  w.prefixAndHeader(80, "SIGNATURE TXT");
  w.pad();
  // The signature is 13 bytes: padded to a word it stays inside its length.
  std::vector<uint32_t> v;
  {
    WorkItemBuilder b = builder();
    b.instr(Preprocessor::icEvaluate);
    std::vector<unsigned char> area = b.area("MAIN");
    w.raw(area.data(), area.size());
    v = w.finish();
  }
  // A signature length that is not a multiple of 4 leaves the body off its
  // words: refused.
  EXPECT_EQ(run(v), 0);
  EXPECT_EQ(rejection(), "WI: INVALID HEADER LENGTH");

  TestVectorWriter w2(other(), GetParam().ebcdic);
  w2.prefixAndHeader(80, "SIGNATURE!!!");
  WorkItemBuilder b = builder();
  b.instr(Preprocessor::icEvaluate);
  std::vector<unsigned char> area = b.area("MAIN");
  w2.raw(area.data(), area.size());
  std::vector<uint32_t> v2 = w2.finish();
  ASSERT_EQ(run(v2), 1) << rejection();
  EXPECT_EQ(msg->getHeader()->uLength, 80u);
  // The signature begins where the header's own length ends, 80 bytes in.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(msg->getHeader()) + 80, 12), "SIGNATURE!!!");
}

// These vectors have a sound prefix, header and check word, so it is the search for the
// procedure's sub-vectors, and then its id, that refuses them.
TEST_P(InpMsgWriterTest, RejectionsOfTheProcedureArea) {
  {
    WorkItemBuilder b = builder();
    b.instr(Preprocessor::icEvaluate).withoutDictionary();
    std::vector<uint32_t> v = b.build();
    EXPECT_EQ(run(v), 0);
    EXPECT_EQ(rejection(), "WI: DICTIONARY IS MISSING");
  }
  {
    WorkItemBuilder b = builder();
    b.withoutInstructions();
    std::vector<uint32_t> v = b.build();
    EXPECT_EQ(run(v), 0);
    EXPECT_EQ(rejection(), "WI: INSTRUCTIONS ARE MISSING");
  }
  {
    // An instructions sub-vector of 12 bytes holds no instruction.
    WorkItemBuilder b = builder();
    // No instr() call was made, so the sub-vector is there but ends after its 12-byte head.
    // checkCode asks for room for at least one instruction head and gives the same text as for a
    // sub-vector that is absent.
    std::vector<uint32_t> v = b.build();
    EXPECT_EQ(run(v), 0);
    EXPECT_EQ(rejection(), "WI: INSTRUCTIONS ARE MISSING");
  }
  {
    WorkItemBuilder b = builder();
    b.instr(Preprocessor::icEvaluate);
    // An empty procedure name ends up as a null text, which is refused as an id.
    std::vector<uint32_t> v = b.build("");
    EXPECT_EQ(run(v), 0);
    EXPECT_EQ(rejection(), "WI: INVALID PARAMETER 'PROCEDURE ID', REASON: NULL STRING IS NOT EXPECTED");
  }
}

TEST_P(InpMsgWriterTest, FailingInstructionIsNamedByProcedureNumberAndCode) {
  WorkItemBuilder b = builder();
  // Two good instructions come first so that the number in the text is proved to be counted from
  // 1: the bad one is MAIN.3. The work item's id is put in front, then procedure, number and code
  // in hexadecimal.
  b.instr(Preprocessor::icEvaluate).instr(Preprocessor::icEvaluate).instr(0x01090001u);
  std::vector<uint32_t> v = b.build();
  EXPECT_EQ(run(v, 0, "BIN-WORKITEM"), 0);
  EXPECT_EQ(rejection(), "BIN-WORKITEM: MAIN.3( 0x01090001 ): INVALID INSTRUCTION CODE");
  // A refusal at the third instruction discards the procedure as a whole, including the two
  // instructions already accepted.
  EXPECT_EQ(msg->locateProcedure("MAIN"), nullptr);

  WorkItemBuilder bad = builder();
  bad.instr(Preprocessor::icEvaluate)
      .instr(Preprocessor::icEvaluate)
      .instr(Preprocessor::icSetVariable, {1, 0, 5, 0});
  std::vector<uint32_t> v2 = bad.build();
  qel_host_trace_clear();
  EXPECT_EQ(run(v2, 0, "BIN-WORKITEM"), 0);
  ASSERT_GE(qel_host_trace_count(), 1u);
  unsigned int category = 0, level = 0;
  // The whole last line is compared here, where rejection() would cut off its head. 12:32768 is
  // the return code and the reason 0x8000 in decimal.
  std::string line = qel_host_trace_line(qel_host_trace_count() - 1, &category, &level);
  EXPECT_EQ(line,
            "ZANDU-DVECT-SETRETCODE: 12:32768 -- BIN-WORKITEM: MAIN.3( 0x03010001 ): INVALID PARAMETER "
            "'VARIABLE ID'[ 0 ], REASON: NULL STRING IS NOT EXPECTED");
  EXPECT_EQ(category, 1u);
  EXPECT_EQ(level, 2u);
}

TEST_F(InpMsgTest, NoDataIsAcceptedWithoutProcedures) {
  // openVector would refuse a null pointer, but the message takes null with length 0 as a work
  // item that simply has no procedures, and leaves no trace.
  EXPECT_EQ(msg->preprocess(&context, nullptr, 0, "WI"), 1);
  EXPECT_EQ(msg->locateProcedure("MAIN"), nullptr);
  EXPECT_EQ(qel_host_trace_count(), 0u);
}

TEST_F(InpMsgTest, EmptyWorkItemIdLeavesTheTextAlone) {
  WorkItemBuilder b(false, false);
  b.instr(0x01090001u);
  std::vector<uint32_t> v = b.build();
  // With an empty id the separator is dropped as well, so the text starts at the procedure name
  // and not with ": ".
  EXPECT_EQ(run(v, 0, ""), 0);
  EXPECT_EQ(rejection(), "MAIN.1( 0x01090001 ): INVALID INSTRUCTION CODE");
}

// Malformed lengths are refused without reading or looping past the vector.
TEST_F(InpMsgTest, MalformedLengthsAreRefused) {
  struct Case {
    const char* name;
    uint32_t instructionLength;  // of the only instruction, 0: keep
    uint32_t subVectorLength;    // of the dictionary, 0: keep
    const char* text;
  };
  // As 0 means "keep", a length of 0 is given as 0x80000000 and loses its top bit when it is
  // stored. A length of 0 would never move a reader on to the next record; 4 is less than the
  // 8-byte instruction head; 10 is not a multiple of 4; 12 is more than the 8 bytes the code has
  // left. 0x1000 goes past the end of the procedure area.
  const Case cases[] = {
      {"instruction length 0", 0x80000000u, 0, "WI: MAIN.1( 0x01050001 ): INVALID INSTRUCTION LENGTH"},
      {"instruction length 4", 4, 0, "WI: MAIN.1( 0x01050001 ): INVALID INSTRUCTION LENGTH"},
      {"instruction length 10", 10, 0, "WI: MAIN.1( 0x01050001 ): INVALID INSTRUCTION LENGTH"},
      {"instruction beyond its code", 12, 0, "WI: MAIN.1( 0x01050001 ): INVALID INSTRUCTION LENGTH"},
      {"sub-vector length 0", 0, 0x80000000u, "WI: INVALID SUB-VECTOR LENGTH"},
      {"sub-vector beyond the area", 0, 0x1000, "WI: INVALID SUB-VECTOR LENGTH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkItemBuilder b(false, false);
    b.instr(Preprocessor::icEvaluate);
    std::vector<uint32_t> v = b.build();
    // Layout: prefix and header (88), instructions (12 + 8), dictionary.
    const size_t code = 88, instr = code + 12, dict = code + 20;
    // The words can be stored directly, without put(), because this builder writes in the host's
    // byte order. The instruction is at byte 100, word 25, and the dictionary at byte 108, word
    // 27.
    if (c.instructionLength) v[instr / 4] = c.instructionLength & 0x7FFFFFFFu;
    if (c.subVectorLength) v[dict / 4] = c.subVectorLength & 0x7FFFFFFFu;
    reseal(v);
    qel_host_trace_clear();
    EXPECT_EQ(run(v), 0);
    EXPECT_EQ(rejection(), c.text);
  }
}

TEST_F(InpMsgTest, ArrayCountBeyondItsInstructionIsRefused) {
  WorkItemBuilder b(false, false);
  // The count claims 4294967295 entries while the instruction has the three words of a single one.
  // The count must be held against the instruction's length before the first entry is converted.
  b.instr(Preprocessor::icSetVariable, {0xFFFFFFFFu, b.text("a"), 1, 0});
  std::vector<uint32_t> v = b.build();
  EXPECT_EQ(run(v), 0);
  EXPECT_EQ(rejection(), "WI: MAIN.1( 0x03010001 ): INVALID PARAMETER 'VAR-ARRAY', REASON: ARRAY EXCEEDS INSTRUCTION");
  // Operands missing from a short instruction.
  WorkItemBuilder s(false, false);
  // Both operands given are good texts, so it is the instruction's length that is refused, before
  // operands behind its end are looked at.
  s.instr(Preprocessor::icAddRequest, {s.text("r"), s.text("src")});
  std::vector<uint32_t> v2 = s.build();
  EXPECT_EQ(run(v2), 0);
  EXPECT_EQ(rejection(), "WI: MAIN.1( 0x03040001 ): INVALID INSTRUCTION LENGTH");
}

TEST_F(InpMsgTest, BadDictionaryIsRefused) {
  WorkItemBuilder b(false, false);
  b.instr(Preprocessor::icEvaluate);
  b.text("abc");
  std::vector<uint32_t> v = b.build();
  // Dictionary at 108: count, then entries; entry 1's offset points outside.
  const size_t dict = 108;
  // The dictionary's 8-byte head and the count put entry 0 at dict + 12 and, at 8 bytes an entry,
  // entry 1 at dict + 20. Its first word is the text offset, and 0x100 is past the end of the text
  // area. Entry 1 is the first one that checkDictionary examines; its loop leaves out entry 0.
  v[(dict + 20) / 4] = 0x100;
  reseal(v);
  EXPECT_EQ(run(v), 0);
  EXPECT_EQ(rejection(), "WI: INVALID DICTIONARY");
  WorkItemBuilder c(false, false);
  c.instr(Preprocessor::icEvaluate);
  std::vector<uint32_t> v2 = c.build();
  // At 8 bytes an entry the size is 0x200000000, whose low 32 bits are 0. A size taken in 32 bits
  // would seem to fit, and the reader would then convert words far outside the vector.
  v2[(dict + 8) / 4] = 0x40000000u;  // entries far beyond the sub-vector
  reseal(v2);
  EXPECT_EQ(run(v2), 0);
  EXPECT_EQ(rejection(), "WI: INVALID DICTIONARY");
}

// ---------------------------------------------------------------------------
// Branches and labels.

class BranchTest : public InpMsgTest {
 protected:
  // Branch words: condition, label, offset, number.
  static std::vector<uint32_t> branch(uint32_t label, uint32_t condition = 0) { return {condition, label, 0, 0}; }
};

TEST_F(BranchTest, ForwardAndBackwardBranchesGetTheLabelsOffsetAndNumber) {
  WorkItemBuilder b(true, true);
  // Both kinds of branch name the label by the same dictionary entry, which is what a local
  // procedure compares.
  const uint32_t l = b.text("L1");
  b.instr(Preprocessor::icBranch, branch(l))        // 1 at 12, forward
      .instr(Preprocessor::icBranch, branch(l))     // 2 at 36, forward, chained
      .instr(Preprocessor::icBranchLabel, {l})      // 3 at 60
      .instr(Preprocessor::icBranch, branch(l, QelPCode::Interpreter::Context::uUserBranchCondition1))  // 4, back
      .instr(Preprocessor::icBranch, branch(0));    // 5, leaves the procedure
  std::vector<uint32_t> v = b.build();
  ASSERT_EQ(run(v), 1) << rejection();
  EXPECT_EQ(context.getRetCode(), 0u);
  // A branch is 8 + 16 = 24 bytes, so from 12 the next ones are at 36 and 60, where the label is
  // instruction 3. Words 4 and 5 of the branch were written as 0 and are filled in by
  // preprocessing. Branches 1 and 2 have to wait until the label is met; branch 4 comes after it.
  for (unsigned int n : {1u, 2u, 4u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(instruction(n)[4], 60u);
    EXPECT_EQ(instruction(n)[5], 3u);
  }
  // A null label has nothing to resolve: offset and number stay 0, and no unresolved branch is
  // reported.
  EXPECT_EQ(instruction(5)[4], 0u);
  EXPECT_EQ(instruction(5)[5], 0u);
}

TEST_F(BranchTest, UnreferencedLabelWarnsAndTheVectorRuns) {
  WorkItemBuilder b(false, false);
  b.instr(Preprocessor::icEvaluate).instr(Preprocessor::icBranchLabel, {b.text("UNUSED")});
  std::vector<uint32_t> v = b.build();
  ASSERT_EQ(run(v), 1) << rejection();
  EXPECT_EQ(context.getRetCode(), 4u);
  EXPECT_EQ(context.getRetCodeReason(), 0x1144u);
  EXPECT_EQ(context.getNumberOfReportedProblems(), 1u);
  // The trace was emptied in SetUp, so the warning's two lines are the first ones: where it
  // happened, then what. 4420 is the reason 0x1144 in decimal.
  EXPECT_STREQ(qel_host_trace_line(0, nullptr, nullptr), "ZANDU-PCODE WI.MAIN.2:BranchLabel");
  EXPECT_STREQ(qel_host_trace_line(1, nullptr, nullptr), "ZANDU-SETRETCODE 4:4420:Unreferenced branch label (UNUSED)");
  EXPECT_NE(msg->locateProcedure("MAIN"), nullptr);
}

TEST_F(BranchTest, BranchToAMissingLabelRejectsTheVector) {
  WorkItemBuilder b(false, false);
  b.instr(Preprocessor::icBranch, branch(b.text("NOWHERE"))).instr(Preprocessor::icBranch, branch(b.text("NOWHERE")));
  std::vector<uint32_t> v = b.build();
  EXPECT_EQ(run(v), 0);
  EXPECT_EQ(rejection(), "WI: FAILURE DUE TO UNRESOLVED BRANCH TARGET(S)");
  // Both branches reported as instruction errors before the rejection.
  unsigned int errors = 0;
  // The branches that wait for one label are reported one by one, each with code 8, so a count of
  // 2 shows that none of the waiting ones is passed over. The rejection afterwards raises the
  // context's code to 12.
  for (unsigned int i = 0; i < qel_host_trace_count(); ++i)
    errors += std::string(qel_host_trace_line(i, nullptr, nullptr)) ==
              "ZANDU-SETRETCODE 8:4424:Branch label not found (NOWHERE)";
  EXPECT_EQ(errors, 2u);
  EXPECT_EQ(context.getRetCode(), 12u);
  EXPECT_EQ(context.getRetCodeReason(), 0x8000u);
}

TEST_F(BranchTest, DuplicateLabelAndUnsupportedConditionAreRefused) {
  WorkItemBuilder b(false, false);
  const uint32_t l = b.text("TWICE");
  // The second label is refused as soon as it is read, hence MAIN.2, and it doesn't matter that no
  // branch refers to it.
  b.instr(Preprocessor::icBranchLabel, {l}).instr(Preprocessor::icBranchLabel, {l});
  std::vector<uint32_t> v = b.build();
  EXPECT_EQ(run(v), 0);
  EXPECT_EQ(rejection(), "WI: MAIN.2( 0x01070001 ): DUPLICATE BRANCH LABEL: TWICE");

  WorkItemBuilder c(false, false);
  // The label exists, so the condition 7 is the sole ground for refusal, and the text names the
  // branch itself.
  c.instr(Preprocessor::icBranch, branch(c.text("L"), 7)).instr(Preprocessor::icBranchLabel, {c.text("L")});
  std::vector<uint32_t> v2 = c.build();
  EXPECT_EQ(run(v2), 0);
  EXPECT_EQ(rejection(), "WI: MAIN.1( 0x01060001 ): BRANCH CONDITION IS NOT SUPPORTED");

  WorkItemBuilder d(false, false);
  // 0 is a valid target for a branch, where it means leaving the procedure, but not a valid name
  // for a label.
  d.instr(Preprocessor::icBranchLabel, {0});
  std::vector<uint32_t> v3 = d.build();
  EXPECT_EQ(run(v3), 0);
  EXPECT_EQ(rejection(), "WI: MAIN.1( 0x01070001 ): INVALID PARAMETER 'LABEL ID', REASON: NULL STRING IS NOT EXPECTED");
}

// ---------------------------------------------------------------------------
// Slaves.

TEST_F(InpMsgTest, SlaveReportsWithThePartsIdAndTheMastersIdComesBack) {
  WorkItemBuilder ok(false, false);
  ok.instr(Preprocessor::icEvaluate);
  std::vector<uint32_t> master = ok.build();
  // The master has to be read first: that ties the context to it, which the last expectation then
  // finds unchanged after the slave's run.
  ASSERT_EQ(run(master, 0, "MASTER"), 1);

  auto* slave = new InpMsg(&requestPart, structureDictionary.get(), nullptr);
  slave->setMasterInpMsg(msg.get());
  msg->addSlaveInpMsg(slave);
  msg->addSlaveInpMsg(slave);  // listed once
  WorkItemBuilder bad(false, false);
  bad.instr(0x01090001u);
  std::vector<uint32_t> part = bad.build();
  EXPECT_EQ(slave->preprocess(&context, part.data(), static_cast<unsigned int>(part.size() * 4), "PART7"), 0);
  EXPECT_EQ(rejection(), "PART7: MAIN.1( 0x01090001 ): INVALID INSTRUCTION CODE");
  // The rejection was traced under PART7, yet the master's own id must still be in place for
  // whatever it reports next.
  EXPECT_EQ(msg->getWorkItemId(), "MASTER");
  EXPECT_EQ(slave->getWorkItemId(), "PART7");
  EXPECT_EQ(context.getInpMsg(), msg.get()) << "a slave does not take over the context";
}

}  // namespace

// ---------------------------------------------------------------------------
// Global procedures nested in an instruction.

class GlobalProcedureTest : public InpMsgTest, public ::testing::WithParamInterface<Writer> {
 protected:
  // The base SetUp must run first, as it creates the structure dictionary passed here. Its message
  // has no procedure factory and refuses global procedures, so it is replaced by one that has.
  void SetUp() override {
    InpMsgTest::SetUp();
    msg = std::make_unique<InpMsg>(&requestPart, structureDictionary.get(), QelStructure::Procedure::getFactory());
  }
  // MAIN: a label, the global procedure "GP1" (whose own code is given),
  // and a branch back to the label.
  std::vector<uint32_t> build(void (*nested)(WorkItemBuilder&)) {
    // The nested procedure is written by its own builder and therefore has its own dictionary;
    // text numbers of one builder mean nothing in the other. The block length given in the
    // instruction is 8 bytes more than the area that follows.
    WorkItemBuilder inner(GetParam().otherOrder, GetParam().ebcdic);
    nested(inner);
    std::vector<unsigned char> area = inner.area("GP1");
    WorkItemBuilder b(GetParam().otherOrder, GetParam().ebcdic);
    const uint32_t l = b.text("L");
    b.instr(Preprocessor::icBranchLabel, {l});
    b.instrWithRaw(Preprocessor::icAddGlobalProcedure, {b.text("GP1"), 1, static_cast<uint32_t>(8 + area.size()), 0},
                   area);
    b.instr(Preprocessor::icBranch, {0, l, 0, 0});
    return b.build();
  }
};

INSTANTIATE_TEST_SUITE_P(Writers, GlobalProcedureTest,
                         ::testing::Values(Writer{false, false}, Writer{true, false}, Writer{false, true},
                                           Writer{true, true}),
                         writerName);

TEST_P(GlobalProcedureTest, NestedProcedureIsReadOnItsOwnAndOutlivesTheVector) {
  std::vector<uint32_t> v = build([](WorkItemBuilder& g) {
    const uint32_t l = g.text("L");  // the same label text as outside: its own bookkeeping
    // Had the nested label been entered with the outer ones, the outer "L" would make it a
    // duplicate. The nested branch goes forward and the outer one back, so both directions are
    // resolved side by side.
    g.instr(Preprocessor::icBranch, {0, l, 0, 0}).instr(Preprocessor::icBranchLabel, {l});
    g.instr(Preprocessor::icSetVariable, {1, g.text("var/x"), 3, g.text("value")});
  });
  ASSERT_EQ(run(v), 1) << rejection();
  EXPECT_EQ(context.getRetCode(), 0u);
  // Outer numbering continues after the nested procedure.
  EXPECT_EQ(instruction(3)[4], 12u);
  // The outer label is instruction 1 at offset 12, right behind the code's head; the nested label
  // of the same text must not have replaced it.
  EXPECT_EQ(instruction(3)[5], 1u);

  QelImmStr::Handle* id = structureDictionary->locateHandle("GP1");
  ASSERT_NE(id, nullptr);
  QelImmStr::Handle* var = structureDictionary->locateHandle("var/x");
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(QelImmStr::getUsage(var), 1u);
  // The procedure's own id is the work item's until the structure takes it.
  EXPECT_EQ(QelImmStr::getUsage(id), 2u) << "the dictionary entry and the procedure's action id";

  // The procedure holds copies: clobbering the vector changes nothing of it.
  std::fill(v.begin(), v.end(), 0xDEADBEEFu);
  // The vector is overwritten before the message goes, so the release of the texts has to work
  // from the procedure's own copies.
  msg.reset();
  EXPECT_EQ(structureDictionary->numberOfEntries(), 0u) << "deleting the procedure releases its texts";
}

// Labels of a global procedure match by interned text, also through two
// entries of the same text; a local procedure's match by entry.
TEST_P(GlobalProcedureTest, GlobalLabelsMatchByInternedText) {
  std::vector<uint32_t> v = build([](WorkItemBuilder& g) {
    g.instr(Preprocessor::icBranch, {0, g.text("SAME"), 0, 0}).instr(Preprocessor::icBranchLabel, {g.duplicateText("SAME")});
  });
  EXPECT_EQ(run(v), 1) << rejection();
  EXPECT_EQ(context.getRetCode(), 0u);

  WorkItemBuilder b(GetParam().otherOrder, GetParam().ebcdic);
  // duplicateText makes a second entry with the same text. Read as a local procedure, where
  // entries and not texts are compared, the branch finds no label and the vector is refused, while
  // the global one above resolves.
  b.instr(Preprocessor::icBranch, {0, b.text("SAME"), 0, 0}).instr(Preprocessor::icBranchLabel, {b.duplicateText("SAME")});
  std::vector<uint32_t> local = b.build();
  EXPECT_EQ(run(local), 0);
  EXPECT_EQ(rejection(), "WI: FAILURE DUE TO UNRESOLVED BRANCH TARGET(S)");
}

TEST_P(GlobalProcedureTest, NestedFailureIsPrefixedTwiceAndReleasesItsTexts) {
  std::vector<uint32_t> v = build([](WorkItemBuilder& g) {
    // No instruction uses this text, so it reaches the procedure through the dictionary alone;
    // after the failure the structure dictionary must still be empty.
    g.text("kept/text");
    g.instr(Preprocessor::icEvaluate).instr(0x01090001u);
  });
  EXPECT_EQ(run(v), 0);
  // The text grows from the inside out: the nested reading puts GP1.2 in front, the outer
  // instruction MAIN.2, and the work item its id last.
  EXPECT_EQ(rejection(), "WI: MAIN.2( 0x01030001 ): GP1.2( 0x01090001 ): INVALID INSTRUCTION CODE");
  EXPECT_EQ(structureDictionary->numberOfEntries(), 0u);
}

TEST_P(GlobalProcedureTest, NestedUnresolvedBranchIsReportedInTheNestedProcedure) {
  std::vector<uint32_t> v = build([](WorkItemBuilder& g) { g.instr(Preprocessor::icBranch, {0, g.text("M"), 0, 0}); });
  EXPECT_EQ(run(v), 0);
  // Missing targets are known only once the nested code has been read to its end, so the text
  // names no instruction of GP1, just the outer one that holds the procedure.
  EXPECT_EQ(rejection(), "WI: MAIN.2( 0x01030001 ): FAILURE DUE TO UNRESOLVED BRANCH TARGET(S)");
  EXPECT_EQ(structureDictionary->numberOfEntries(), 0u);
}

TEST_F(InpMsgTest, GlobalProcedureWithoutAFactoryIsRefused) {
  WorkItemBuilder inner(false, false);
  inner.instr(Preprocessor::icEvaluate);
  std::vector<unsigned char> area = inner.area("GP1");
  WorkItemBuilder b(false, false);
  b.instrWithRaw(Preprocessor::icAddGlobalProcedure, {b.text("GP1"), 0, static_cast<uint32_t>(8 + area.size()), 0},
                 area);
  std::vector<uint32_t> v = b.build();
  EXPECT_EQ(run(v), 0);
  // The fixture's own message was built with a null factory, so even a well-formed global
  // procedure has nothing to be made with.
  EXPECT_EQ(rejection(), "WI: MAIN.1( 0x01030001 ): UNEXPECTED GLOBAL PROCEDURE");

  WorkItemBuilder c(false, false);
  // This message has no factory either, yet the text is about the length: the block length is held
  // against the instruction before the factory is asked for.
  c.instrWithRaw(Preprocessor::icAddGlobalProcedure, {c.text("GP1"), 0, 0x1000, 0}, area);
  std::vector<uint32_t> v2 = c.build();
  EXPECT_EQ(run(v2), 0);
  EXPECT_EQ(rejection(), "WI: MAIN.1( 0x01030001 ): INVALID PARAMETER 'PROCEDURE BLOCK LENGTH'");
}

// The committed seeds of the fuzz target are accepted work items.
TEST_F(InpMsgTest, FuzzSeedsAreAccepted) {
  const char* dir = getenv("QEL_TEST_SRCDIR");
  ASSERT_NE(dir, nullptr);
  int seen = 0;
  for (const char* name : {"same_ascii", "same_ebcdic", "other_ascii", "other_ebcdic", "same_ascii_nested",
                           "same_ebcdic_nested", "other_ascii_nested", "other_ebcdic_nested", "minimal",
                           "every_instruction_same", "every_instruction_other"}) {
    SCOPED_TRACE(name);
    std::string path = std::string(dir) + "/../fuzz/corpus/" + name + ".dvect";
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    // Holds 16384 bytes; a longer seed would be cut off by the read and then refused. The byte
    // count from fread, not the buffer's size, is what is passed on.
    std::vector<uint32_t> v(4096);
    size_t n = fread(v.data(), 1, v.size() * 4, f);
    fclose(f);
    // A fresh message for each seed keeps procedures of an earlier one from satisfying the lookup
    // of MAIN. The output is captured because input tables are printed while they are read.
    auto m = std::make_unique<InpMsg>(&requestPart, structureDictionary.get(), QelStructure::Procedure::getFactory());
    ::testing::internal::CaptureStdout();
    int accepted = m->preprocess(&context, v.data(), static_cast<unsigned int>(n), "SEED");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(accepted, 1) << rejection();
    EXPECT_NE(m->locateProcedure("MAIN"), nullptr);
    ++seen;
  }
  EXPECT_EQ(seen, 11);
  EXPECT_EQ(context.getRetCode(), 0u);
}

// Global procedures inside global procedures: 16 levels are read, a 17th is
// refused before the stack could run out on a vector of nothing but nesting.
TEST_F(InpMsgTest, NestingOfGlobalProceduresIsBounded) {
  // Builds from the inside out, as a procedure's area must be complete before its length can be
  // written into the instruction around it. The empty area marks the innermost level. For 2
  // levels, GP2 gets an icEvaluate, GP1 is wrapped around GP2, and MAIN around GP1.
  auto nested = [](int levels) {
    std::vector<unsigned char> area;
    for (int level = levels; level >= 1; --level) {
      WorkItemBuilder g(false, false);
      if (area.empty()) {
        g.instr(Preprocessor::icEvaluate);
      } else {
        const std::string inner = "GP" + std::to_string(level + 1);
        g.instrWithRaw(Preprocessor::icAddGlobalProcedure,
                       {g.text(inner), 0, static_cast<uint32_t>(8 + area.size()), 0}, area);
      }
      area = g.area("GP" + std::to_string(level));
    }
    WorkItemBuilder b(false, false);
    b.instrWithRaw(Preprocessor::icAddGlobalProcedure, {b.text("GP1"), 0, static_cast<uint32_t>(8 + area.size()), 0},
                   area);
    return b.build();
  };
  msg = std::make_unique<InpMsg>(&requestPart, structureDictionary.get(), QelStructure::Procedure::getFactory());
  std::vector<uint32_t> deep = nested(16);
  EXPECT_EQ(run(deep), 1) << rejection();
  std::vector<uint32_t> deeper = nested(17);
  EXPECT_EQ(run(deeper), 0);
  const std::string text = rejection();
  // The text carries a prefix for each level, so just its two ends are compared. The first 30
  // characters reach to "GP1.", and the tail names GP16.1, the instruction that would have opened
  // the 17th level.
  EXPECT_EQ(text.substr(0, 30), "WI: MAIN.1( 0x01030001 ): GP1.");
  const std::string tail = "GP16.1( 0x01030001 ): GLOBAL PROCEDURES NESTED TOO DEEPLY";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  msg.reset();
  // Covers both runs: the 16 accepted procedures and the ones begun before the refusal must have
  // given back their texts.
  EXPECT_EQ(structureDictionary->numberOfEntries(), 0u);
}
