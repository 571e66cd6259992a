/*
 * Encodes instruction texts and checks the resulting vector by the return code, by the names the
 * decoder reads back and by the raw bytes. encode() runs the encoder on the fixture's stream cs
 * and keeps what it printed, names() and word() then read that same stream. A stream serves for
 * one text, so tests with several texts replace cs before each one. Where bytes are compared, the
 * check word, date and time are masked first, because they differ from run to run.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "decoder/qel_dec.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Gives each test its own stream and trace handler. The handler is made by the member initializer,
// before SetUp passes it to the stream, and TearDown deletes the stream first because it still
// refers to the handler.
class Commands : public testing::Test {
 protected:
  // The library is set up once for the whole suite and not for each test.
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }
  void SetUp() override { cs = qel_new_instruction_stream(nullptr, h); }
  void TearDown() override {
    qel_deleteCStream(cs);
    qel_deleteTraceHandler(h);
  }
  // Encodes text into cs; standard output and error are kept in out and err.
  int encode(const std::string& text) {
    InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
    // Each capture has to be ended before the next one starts, since googletest allows one at a
    // time for each output. Both are therefore closed right after the call, whether the encoding
    // succeeded or not.
    CaptureStdout();
    CaptureStderr();
    int r = qel_encodeBuffer(cs, is, 1, " ");
    err = GetCapturedStderr();
    out = GetCapturedStdout();
    qel_deleteStream(is);
    return r;
  }
  // The decoder's instruction names of the closed vector, one a line.
  std::string names() {
    CompleteStream* d = qel_preprocessStream(cs->os->start, static_cast<int32_t>(qel::written(cs->os)), nullptr);
    EXPECT_NE(d, nullptr);
    // EXPECT_NE records the failure but lets the method run on, so the null stream has to be
    // caught here, before a capture is started.
    if (d == nullptr) return "";
    CaptureStdout();
    // With no output stream given, the walk prints to standard output, which is why it is
    // captured.
    qel_walk_throughI(d, nullptr);
    qel_deleteCStream(d);
    std::string dump = GetCapturedStdout(), names;
    // Visits the dump line by line: p is the newline that ends a line, b the one before it, and
    // the text between them is the line.
    for (size_t p = 0; (p = dump.find('\n', p)) != std::string::npos; ++p) {
      size_t b = dump.rfind('\n', p - 1);
      std::string line = dump.substr(b == std::string::npos ? 0 : b + 1, p - (b == std::string::npos ? 0 : b + 1));
      size_t paren = line.find('(');
      // A line counts as an instruction when it starts with a letter and has a parenthesis further
      // on: a line that begins "Evaluate(" adds "Evaluate " to the result. The cast is needed
      // because isalpha is undefined for a negative char.
      if (paren != std::string::npos && paren > 0 && isalpha(static_cast<unsigned char>(line[0])))
        names += line.substr(0, paren) + " ";
    }
    return names;
  }
  uint32_t word(uint32_t off) const {
    uint32_t w;
    // Copying the bytes avoids reading a word through a char pointer that may not be aligned for
    // it.
    memcpy(&w, cs->os->start + off, 4);
    return w;
  }

  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CompleteStream* cs = nullptr;
  std::string out, err;
};

TEST_F(Commands, EmptyAndBlankTexts) {
  InputStream* empty = qel_allocateStreamFromBuffer("", 0);
  EXPECT_EQ(qel_encodeBuffer(cs, empty, 1, " "), 0);
  // An empty text returns 0 and writes nothing: the stream still ends where the first instruction
  // would go.
  EXPECT_EQ(qel::written(cs->os), cs->first_WI_offset);  // untouched
  qel_deleteStream(empty);
  // A text of nothing but comments and blanks does count as an encoding. It returns 1 and closes
  // the vector, though without any instruction.
  EXPECT_EQ(encode("# only a comment\n /* and a block */ \n"), 1);
  // The word at offset 8 holds the vector's length once the vector is closed.
  EXPECT_EQ(word(8), qel::written(cs->os));  // closed
  EXPECT_EQ(names(), "");
}

TEST_F(Commands, StatementsAndKeywords) {
  // The names are checked for successful cases only, so the failing ones leave them empty. In
  // "Evaluate end Evaluate" the keyword is taken in lower case too and ends the text, which is why
  // one Evaluate comes back and not two.
  struct Case {
    const char* text;
    int result;
    const char* names;
  } cases[] = {
      {"workitem w1 AddByName 1 'res1' Evaluate; END", 1, "AddByName Evaluate "},
      {"Evaluate signature 'sig' Evaluate", 1, "Evaluate Evaluate "},  // no END: closed at the end
      {"Evaluate end Evaluate", 1, "Evaluate "},
      {"SetVariable 2 'a' 1 'q' 'b' 2 '' SetNumericVariable 1 'n' 0x10 End", 1, "SetVariable SetNumericVariable "},
      {"QueryData 0 0x80000001 0 1 0x1011 '' 0 Evaluate END", 1, "QueryData Evaluate "},
      {"QueryData 0 0x80000008 2 1 0x1011 '' 0 1 'r' Evaluate END", 1, "QueryData Evaluate "},
      {"QueryData 0 0x80000008 1 2 0x1011 'x' 0x6011 'Agent' 1 0x6021 1 'r' END", 1, "QueryData "},
      {"QueryData 0 0x80000008 1 1 0x1011 'x' 0 END", 0, ""},  // the text list is missing
      {"CopyVariable 1 rel.0bck 'b' END", 0, ""},  // a number where a text is expected
      {"Evaluate end; END", 0, ""},
      {"NoSuchThing END", 0, ""},
      {"AddGlobalProcedure; 'p' 1 x END", 0, ""},  // the instruction itself: its substream cannot be read
      {"Branch 0 'nowhere' 0 0 END", 0, ""},  // a label never defined fails the encoding
      {"AddGlobalProcedure 'p' 1 Branch 0 'x' 0 0 END END", 0, ""},
      {"AddByName 1000000 'x' END", 0, ""},  // more elements than the text could hold
      {"AddByName 2 'x' END", 0, ""},        // "END" is not a text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    qel_deleteCStream(cs);
    // A fresh stream is needed for each case, as the last one is either closed or was left behind
    // by a failed encoding.
    cs = qel_new_instruction_stream(nullptr, h);
    EXPECT_EQ(encode(c.text), c.result) << out << err;
    if (c.result == 1) {
      EXPECT_EQ(names(), c.names);
    }
  }
}

TEST_F(Commands, GlobalProcedures) {
  // The END after 'x' and Evaluate closes the procedure's own instructions and, being the last
  // word, the text as well.
  EXPECT_EQ(encode("AddGlobalProcedure 'p1' 3 Evaluate AddByName 1 'x' END Evaluate END"), 1) << out << err;
  // The walk shows the nested procedure's instructions after the outer ones.
  EXPECT_EQ(names().rfind("AddGlobalProcedure Evaluate AddByName Evaluate", 0), 0u);
  qel_deleteCStream(cs);
  cs = qel_new_instruction_stream(nullptr, h);
  // A global procedure inside another one is refused: the encoding fails and the reason goes to
  // standard output, so it is looked for in out and not in err.
  EXPECT_EQ(encode("AddGlobalProcedure 'p1' 1 AddGlobalProcedure 'p2' 2 Evaluate END END END"), 0);
  EXPECT_NE(out.find("No global procedure defined yet\n"), std::string::npos);
}

TEST_F(Commands, LabelsAndBranches) {
  EXPECT_EQ(encode("Evaluate Label 'L1' Evaluate Branch 0 'L1' 0 0 END"), 1) << out << err;
  // The text defines one label, yet two entries are in use; the label itself is found at index 1.
  EXPECT_EQ(cs->label->used, 2u);
  ASSERT_EQ(cs->branch->used, 1u);
  // The entry gives the place of the Branch instruction in the stream, and the words below are
  // read relative to it.
  uint32_t at = cs->branch->entries[0].offset;
  EXPECT_EQ(word(at + 4), 0x01060001u);
  // The branch stores its target twice, as an instruction number here and as a stream offset four
  // bytes earlier. One Evaluate stands before 'L1' and numbering starts at 0, so the number is 1.
  EXPECT_EQ(word(at + 20), 1u);  // the label's instruction number
  EXPECT_EQ(word(at + 16), cs->label->entries[1].offset);
}

// Texts of a parameter and of an array, given as literals or through a
// variable, write the same bytes; an array that fails halfway gives back
// what it read of either kind.
TEST_F(Commands, LiteralAndVariableTextsWriteAlike) {
  // Encodes a text on a fresh stream and returns its bytes in a form that two runs can compare.
  auto bytes = [&](const std::string& text) {
    qel_deleteCStream(cs);
    cs = qel_new_instruction_stream(nullptr, h);
    EXPECT_EQ(encode(text), 1) << text << out << err;
    // Giving the length keeps the zero bytes of the binary vector in the string.
    std::string b(cs->os->start, qel::written(cs->os));
    // Four bytes are replaced by four zeros, so the length and all later offsets stay as they
    // were. Without this, two equal texts encoded in different seconds would compare unequal.
    for (uint32_t at : {28u, 64u, 68u}) b.replace(at, 4, 4, '\0');  // check word, date and time
    return b;
  };
  // These assignments stand before both texts of a pair, so the pair differs only in how a text is
  // named: usr.t stands for 'v' and usr.u for 'w'.
  const std::string set = "usr.t = 'v';\nusr.u = 'w';\n";
  struct Case {
    const char* literal;
    const char* variable;
  } cases[] = {
      {"CreateResource 'v' AddByName 3 'a' 'v' 'a' END", "CreateResource usr.t AddByName 3 'a' usr.t 'a' END"},
      {"SetNumericVariable 3 'k' 1 'v' 2 'w' 3 AddByName 2 'w' 'k' END",
       "SetNumericVariable 3 'k' 1 usr.t 2 usr.u 3 AddByName 2 usr.u 'k' END"},
      {"AddByName 2 'v' 'v' AddRelationship 'v' 'w' END", "AddByName 2 usr.t 'v' AddRelationship usr.t usr.u END"},
  };
  for (const Case& c : cases) EXPECT_EQ(bytes(set + c.literal), bytes(set + c.variable)) << c.variable;
  // Each of these stops inside an array after a literal, a variable or both have been read. The
  // first one, for example, promises three texts and brings two before END.
  for (const char* broken : {"AddByName 3 'a' usr.t END", "AddByName 3 usr.t 'a' nothing END",
                             "SetNumericVariable 2 'k' 1 usr.t x END", "SetNumericVariable 2 usr.t 1 'k' x END"}) {
    qel_deleteCStream(cs);
    cs = qel_new_instruction_stream(nullptr, h);
    EXPECT_EQ(encode(set + broken), 0) << broken;
  }
}

// Statements of literal texts (and a last array of text and number pairs)
// are read and written in one go; anything else in them hands the rest of
// the statement to the parameter stack. The parameter debug bit sends every
// statement the stacked way: both ways write the same bytes, and report
// the same faults at the same places.
TEST_F(Commands, DirectAndStackedStatementsWriteAlike) {
  // Passed as the handler's debug mask, this bit forces the stacked way; a mask of 0 leaves the
  // direct way open.
  constexpr int32_t kDebugParms = 0x40;
  // Encodes a text under the given debug mask and returns its bytes with the changing words
  // blanked. The handler is replaced along with the stream, and the stream goes first because it
  // refers to the handler.
  auto run = [&](const std::string& text, int32_t debug, int* result) {
    qel_deleteCStream(cs);
    qel_deleteTraceHandler(h);
    h = qel_createTraceHandler(nullptr, nullptr, debug, 0);
    cs = qel_new_instruction_stream(nullptr, h);
    *result = encode(text);
    std::string b(cs->os->start, qel::written(cs->os));
    // Some cases fail on purpose, and their vector may be too short to hold these words. Replacing
    // past the end of a string would throw, so the size is checked for each offset.
    for (uint32_t at : {28u, 64u, 68u})
      if (b.size() >= at + 4) b.replace(at, 4, 4, '\0');  // check word, date and time
    return b;
  };
  // The messages that name a place, in order.
  auto placed = [](const std::string& text) {
    // Keeps of each message the part from "line " on and drops lines without it. What one way
    // prints in addition, or in front of the place, therefore does not make the comparison fail.
    std::string lines;
    for (size_t b = 0, e; b < text.size(); b = e + 1) {
      e = text.find('\n', b);
      // The last line may lack its newline and then ends with the text.
      if (e == std::string::npos) e = text.size();
      const std::string line = text.substr(b, e - b);
      if (line.find("line ") != std::string::npos) lines += line.substr(line.find("line ")) + "\n";
    }
    return lines;
  };
  // Valid and faulty texts are mixed here. The table holds no expected results, because what
  // counts is that both ways agree on the bytes, the return code and the reported places.
  const char* cases[] = {
      "CreateResource 'a' SetNumericVariable 2 'k' 1 'j' 2 AddRelationship 'RunsOn' 'a' END",
      "CreateResource 'a'\n  AddRelationship 'RunsOn' nothing\nEND\n",
      "CreateResource 'a' SetNumericVariable 2 'k' 1 'j' usr.none\nEND\n",
      "CreateResource 'a'\n\n SetNumericVariable 9 'k' 1 'j' 2 'a' 3 'b' 4 'c' 5 'd' 6 'e' 7 'f' 8 'g' 9\n Bogus\nEND\n",
      "CreateResource 'a' # c\n/* x\ny */ AddRelationship 'R' /* z */ 'b'\nSetNumericVariable 1 'k' 0x1F "
      "SetNumericVariable 1 'k' -5 SetNumericVariable 1 'k' +7x\nAddRelationship '' 'it\\'s'\n CreateResource x\nEND\n",
      "usr.x = 'q';\nCreateResource usr.x AddRelationship usr.x 'b' SetNumericVariable 1 usr.x 1 AddRelationship 'b' "
      "usr.x SetNumericVariable 1 'k' usr.n\nEND\n",
      "CreateResource 'a' AddRelationship 'x'",
      "CreateResource 'a' SetNumericVariable 2 'k' 1 'j'",
      "CreateResource 'a' AddRelationship 'x' 'unterminated",
      "IfTest 1 == 2 CreateResource 'a' AddRelationship 'x' 'y' Else CreateResource 'b' EndIf\n"
      "AddGlobalProcedure 'p' 1 CreateResource 'c' AddRelationship 'R' 'c' SetNumericVariable 1 'k' 2 END\n"
      "CreateResource 'a'; AddRelationship 'x' 'y';\nEND\n",
      "CreateResource 'a' SetNumericVariable 0\nSetNumericVariable 1 'k' 'x'\nSetNumericVariable 1 7 7\nEND\n",
      "CreateResource 'a' SetNumericVariable 1 'k' 1\tAddRelationship\t'R'\r\n'b'\x01 CreateResource 'c'\nEND\n",
      "CreateResource 'a\xe9' AddRelationship 'x' 'y'\nCreateResource 'a' SetNumericVariable 1 'k\nl' 1\nBogus 'z'\nEND\n",
      "CreateResource 'r1' AddRelationship 'RunsOn' 'r1' AddRelationship 'RunsOn' 'r1' CreateResource 'r1' END",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    int direct = 0, stacked = 0;
    const std::string bytes = run(text, 0, &direct);
    // Has to be saved before the second run, since encode() overwrites err and out.
    const std::string messages = placed(err + out);
    EXPECT_EQ(run(text, kDebugParms, &stacked), bytes);
    EXPECT_EQ(stacked, direct);
    EXPECT_EQ(placed(err + out), messages);
  }
}

// The bytes written for whole policies, as digests taken once: any change in
// what the tokenizer reads or the writer writes shows. The date and time of
// the vector's header, and its check word, are left out.
TEST_F(Commands, PolicyBytesStayTheSame) {
  // Byte offsets in the vector's header. The date and time words are neighbours, so digest() masks
  // them as one range, bytes 64 to 71.
  constexpr uint32_t kCheckWord = 28, kDateWord = 64, kTimeWord = 68;
  // FNV-1a over the whole vector: each byte is combined by exclusive or and the result is
  // multiplied by the prime, wrapping at 64 bits.
  auto digest = [&] {
    uint64_t d = 1469598103934665603ull;  // FNV-1a
    const uint32_t n = qel::written(cs->os);
    for (uint32_t i = 0; i < n; ++i) {
      const bool fTime = (i >= kCheckWord && i < kCheckWord + 4) || (i >= kDateWord && i < kTimeWord + 4);
      // Masked bytes are hashed as zeros and not skipped, so they still take part in the digest.
      // The cast to unsigned char keeps a byte such as 0xe9 from being sign-extended into the
      // upper bits.
      d = (d ^ (fTime ? 0u : static_cast<unsigned char>(cs->os->start[i]))) * 1099511628211ull;
    }
    return d;
  };
  struct Case {
    const char* what;
    std::string text;
    uint32_t bytes;
    uint64_t digest;
  };
  // Builds a policy of 40 resources, each with three instances on node1 to node3, so the
  // statements and the texts they share number in the hundreds.
  std::string many = "workitem 'many'\nUpdateConfiguration 1 'many'\n";
  for (int r = 0; r < 40; ++r) {
    const std::string res = "r" + std::to_string(r);
    for (int n = 1; n <= 3; ++n)
      many += "CreateResource '" + res + "@node" + std::to_string(n) +
              "' SetNumericVariable 1 'resource/nature' 1 AddRelationship 'RunsOn' 'node" + std::to_string(n) + "'\n";
    many += "CreateResource '" + res + "' SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 " +
            "'policy/selection' 1\n";
    // The number after "Selects/" shifts with the resource: for r4 the remainder is 1, which gives
    // 2, 3 and 4 for its three instances.
    for (int n = 1; n <= 3; ++n)
      many += "AddRelationship 'Selects/" + std::to_string(n + r % 3) + "' '" + res + "@node" + std::to_string(n) +
              "'\n";
  }
  many += "CompleteConfiguration\nEND\n";
  // The byte count and digest of a case belong to its exact text, so any edit to the text, even to
  // a name, calls for new values.
  const Case cases[] = {
      {"named values",
       "# Named values.\n"
       "workitem 'named-values'\n"
       "UpdateConfiguration 1 'named-values'\n\n"
       "usr.online := status.0obs.0available;\n"
       "usr.offline := status.0obs.0softdown;\n"
       "usr.wanted := status.0des.0online;\n"
       "usr.ordered := 1;\n\n"
       "AddAgentRole 'Automation' 0 0 ''\n"
       "AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0\n"
       "AddAgentOrder 'Automation' 2 0 '' 'Stop' 0 0\n"
       "CreateAgent 'agent1'\n"
       "CreateClusterResource\n"
       "CreateResource 'node1' SetNumericVariable 2 'resource/nature' vorlart.0node 'status/observed' usr.online\n"
       "CreateResource 'web@node1' SetNumericVariable 2 'resource/nature' vorlart.0fixed 'status/observed' "
       "usr.offline\n"
       "AddRelationship 'RunsOn' 'node1'\n"
       "CreateResource 'web'\n"
       "SetNumericVariable 3 'resource/nature' vorlart.0floating 'status/desired' usr.wanted 'policy/selection' "
       "usr.ordered\n"
       "AddRelationship 'Selects/1' 'web@node1'\n"
       "CompleteConfiguration\n"
       "ClearResourceSelection\n"
       "AddByName 1 'web@node1'\n"
       "ClearAgentSelection SelectAgent 'agent1' LinkToAgent 1 'Automation'\n"
       "END\n",
       1180, 0x5faf341aad8a73d2ull},
      {"comments, quotes and white space",
       "workitem 'odd'\n"
       "# a comment line\n"
       "\tCreateResource 'a#b' /* a block\n comment */ SetNumericVariable 1 'x/y' 7\r\n"
       "CreateResource 'it\\'s' AddRelationship 'RunsOn' 'a#b'\n"
       "usr.text = 'one; two';\n"
       "usr.n = 3 + 4;\n"
       "CreateResource usr.text SetNumericVariable 1 'count' usr.n\n"
       "Evaluate Label 'L1' Evaluate Branch 0 'L1' 0 0\n"
       "AddGlobalProcedure 'p1' 3 Evaluate AddByName 1 'x' END\n"
       "END",
       528, 0xc7dc59a520cb3954ull},
      {"many resources", many, 12624, 0xed2704111d0629a0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel_deleteCStream(cs);
    cs = qel_new_instruction_stream(nullptr, h);
    // Stops the test on failure, because the size and digest of an unfinished vector would say
    // nothing.
    ASSERT_EQ(encode(c.text), 1) << out << err;
    EXPECT_EQ(qel::written(cs->os), c.bytes);
    // On a mismatch the new digest is printed in hexadecimal, the notation the table uses.
    EXPECT_EQ(digest(), c.digest) << std::hex << digest();
  }
}

}  // namespace
