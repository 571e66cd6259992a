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

class Commands : public testing::Test {
 protected:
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
    if (d == nullptr) return "";
    CaptureStdout();
    qel_walk_throughI(d, nullptr);
    qel_deleteCStream(d);
    std::string dump = GetCapturedStdout(), names;
    for (size_t p = 0; (p = dump.find('\n', p)) != std::string::npos; ++p) {
      size_t b = dump.rfind('\n', p - 1);
      std::string line = dump.substr(b == std::string::npos ? 0 : b + 1, p - (b == std::string::npos ? 0 : b + 1));
      size_t paren = line.find('(');
      if (paren != std::string::npos && paren > 0 && isalpha(static_cast<unsigned char>(line[0])))
        names += line.substr(0, paren) + " ";
    }
    return names;
  }
  uint32_t word(uint32_t off) const {
    uint32_t w;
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
  EXPECT_EQ(qel::written(cs->os), cs->first_WI_offset);  // untouched
  qel_deleteStream(empty);
  EXPECT_EQ(encode("# only a comment\n /* and a block */ \n"), 1);
  EXPECT_EQ(word(8), qel::written(cs->os));  // closed
  EXPECT_EQ(names(), "");
}

TEST_F(Commands, StatementsAndKeywords) {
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
    cs = qel_new_instruction_stream(nullptr, h);
    EXPECT_EQ(encode(c.text), c.result) << out << err;
    if (c.result == 1) {
      EXPECT_EQ(names(), c.names);
    }
  }
}

TEST_F(Commands, GlobalProcedures) {
  EXPECT_EQ(encode("AddGlobalProcedure 'p1' 3 Evaluate AddByName 1 'x' END Evaluate END"), 1) << out << err;
  // The walk shows the nested procedure's instructions after the outer ones.
  EXPECT_EQ(names().rfind("AddGlobalProcedure Evaluate AddByName Evaluate", 0), 0u);
  qel_deleteCStream(cs);
  cs = qel_new_instruction_stream(nullptr, h);
  EXPECT_EQ(encode("AddGlobalProcedure 'p1' 1 AddGlobalProcedure 'p2' 2 Evaluate END END END"), 0);
  EXPECT_NE(out.find("No global procedure defined yet\n"), std::string::npos);
}

TEST_F(Commands, LabelsAndBranches) {
  EXPECT_EQ(encode("Evaluate Label 'L1' Evaluate Branch 0 'L1' 0 0 END"), 1) << out << err;
  EXPECT_EQ(cs->label->used, 2u);
  ASSERT_EQ(cs->branch->used, 1u);
  uint32_t at = cs->branch->entries[0].offset;
  EXPECT_EQ(word(at + 4), 0x01060001u);
  EXPECT_EQ(word(at + 20), 1u);  // the label's instruction number
  EXPECT_EQ(word(at + 16), cs->label->entries[1].offset);
}

}  // namespace
