#include "encoder/qel_enc.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decoder/qel_dec.h"
#include "encoder/qel_encpool.h"
#include "util/qel_memory.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class Writer : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }

  // A stream whose writer traces go to a quiet handler.
  CompleteStream* open(const char* signature = nullptr) { return qel_new_instruction_stream(signature, h); }
  void TearDown() override { qel_deleteTraceHandler(h); }

  static uint32_t word(const CompleteStream* cs, uint32_t off) {
    uint32_t w;
    memcpy(&w, cs->os->start + off, 4);
    return w;
  }
  static uint32_t size(const CompleteStream* cs) { return qel::written(cs->os); }
  static void expectSound(const CompleteStream* cs) {
    uint32_t n = size(cs), x = 0;
    ASSERT_EQ(n % 4, 0u);
    EXPECT_EQ(word(cs, 8), n);
    for (uint32_t off = 0; off < n; off += 4) x ^= word(cs, off);
    EXPECT_EQ(x, 0u);
  }
  // The decoder's walk-through of the closed vector.
  static std::string decode(CompleteStream* cs) {
    CompleteStream* d = qel_preprocessStream(cs->os->start, static_cast<int32_t>(size(cs)), nullptr);
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return "";
    CaptureStdout();
    qel_walk_throughI(d, nullptr);
    qel_deleteCStream(d);
    return GetCapturedStdout();
  }

  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
};

TEST_F(Writer, EmptyStreamHoldsHeaderAndDictionary) {
  CompleteStream* cs = open();
  EXPECT_EQ(cs->first_WI_offset, 112u);
  qel_close_instruction_stream(cs, nullptr);
  expectSound(cs);
  EXPECT_EQ(word(cs, 0), 0x12345678u);
  EXPECT_EQ(word(cs, 4), 0x2100u);
  EXPECT_EQ(word(cs, 12), 0x10001u);
  EXPECT_EQ(word(cs, 16), 72u);
  EXPECT_EQ(memcmp(cs->os->start + 20, "QELDVECT", 8), 0);
  EXPECT_EQ(word(cs, 32), 1u);
  EXPECT_EQ(memcmp(cs->os->start + 40, "ENUS", 4), 0);
  EXPECT_EQ(word(cs, 56), 24u);
  EXPECT_EQ(memcmp(cs->os->start + 88, QEL_ENC_DEFAULT_SIGNATURE, 24), 0);
  EXPECT_GE(word(cs, 64) >> 16, 2024u);  // calendar year
  // Dictionary: "", "MAIN": N = 2, S = 6, L = 42 rounded to 44.
  const uint32_t d = 112;
  EXPECT_EQ(word(cs, d), 44u);
  EXPECT_EQ(word(cs, d + 4), 0x20001u);
  EXPECT_EQ(word(cs, d + 8), 3u);
  std::vector<uint32_t> pairs;
  for (uint32_t i = 0; i < 6; ++i) pairs.push_back(word(cs, d + 12 + 4 * i));
  EXPECT_EQ(pairs, (std::vector<uint32_t>{0, 0, 0, 0, 1, 4}));
  EXPECT_EQ(memcmp(cs->os->start + d + 36, "\0MAIN\0\0\0", 8), 0);
  EXPECT_EQ(size(cs), 156u);
  qel_deleteCStream(cs);
}

TEST_F(Writer, SignatureIsPadded) {
  CompleteStream* cs = open("abcde");
  EXPECT_EQ(cs->first_WI_offset, 96u);
  EXPECT_EQ(memcmp(cs->os->start + 88, "abcde\0\0\0", 8), 0);
  qel_enc_add_by_name(cs, "res");
  qel_close_instruction_stream(cs, nullptr);
  EXPECT_EQ(word(cs, 56), 8u);
  EXPECT_EQ(word(cs, 100), 0x10001u);  // the procedure sub-vector at 96
  expectSound(cs);
  qel_deleteCStream(cs);
}

TEST_F(Writer, TextsAreKeptOnce) {
  CompleteStream* cs = open();
  EXPECT_EQ(qel_encStringInDictionary(cs, nullptr), 0);
  EXPECT_EQ(qel_encStringInDictionary(cs, ""), 0);
  EXPECT_EQ(qel_encStringInDictionary(cs, "a"), 2);
  EXPECT_EQ(qel_encStringInDictionary(cs, "b"), 3);
  EXPECT_EQ(qel_encStringInDictionary(cs, "a"), 2);
  qel_deleteCStream(cs);
}

TEST_F(Writer, ConstantsAndStrings) {
  OutputStream* os = qel_createStream(4);
  qel_encConst(os, "abcd", 0);
  EXPECT_EQ(qel::written(os), 4u);
  qel_encConst(os, "ab", 1);
  EXPECT_EQ(qel::written(os), 8u);
  qel_encConst(os, nullptr, 0);
  qel_encString(os, "xy");
  EXPECT_EQ(qel::written(os), 11u);
  qel_encByteString(os, "zz", 0);
  EXPECT_EQ(qel::written(os), 11u);
  EXPECT_EQ(memcmp(os->start, "abcdab\0\0xy\0", 11), 0);
  qel_deleteStream(os);
}

TEST_F(Writer, InstructionsWithEveryKindOfParameter) {
  CompleteStream* cs = open();
  qel_enc_set_variable(cs, "var", 7, "q");
  uint32_t first = cs->first_WI_offset;
  // Procedure header, then SetVariable: length, word, n, key, value, qualifier.
  EXPECT_EQ(word(cs, first + 4), 0x10001u);
  EXPECT_EQ(word(cs, first + 12), 24u);
  EXPECT_EQ(word(cs, first + 16), 0x03010001u);
  EXPECT_EQ(word(cs, first + 20), 1u);
  EXPECT_EQ(word(cs, first + 24), 2u);  // "var"
  EXPECT_EQ(word(cs, first + 28), 7u);
  EXPECT_EQ(word(cs, first + 32), 3u);  // "q"
  qel_enc_copy_variable(cs, "var", "other");
  _qel_gen_inst(cs, "SetUserBranchCondition", intptr_t{1}, intptr_t{2});
  _qel_gen_inst(cs, "Footprint", reinterpret_cast<intptr_t>("hello"));

  qel_int_array* ints = qel_createQelIntArray(2);
  ints->len = 2;
  ints->content[0] = 5;
  ints->content[1] = 6;
  _qel_gen_inst(cs, "SetWarningSuppression", intptr_t{1}, intptr_t{0}, reinterpret_cast<intptr_t>(ints));

  qel_relspec_array* rel = qel_createQelRelSpecArray(1);
  rel->len = 1;
  rel->content[0] = qel_relspec{const_cast<char*>("DependsOn"), 1};
  _qel_gen_inst(cs, "AddByRelationship", intptr_t{0}, intptr_t{1}, reinterpret_cast<intptr_t>(rel));

  qel_comparitor_array* cmp = qel_createQelComparitorArray(1);
  cmp->content[0] = qel_comparitor{0x300, const_cast<char*>("l"), const_cast<char*>("r"), 4};
  _qel_gen_inst(cs, "CreateComparitor", reinterpret_cast<intptr_t>("c"), reinterpret_cast<intptr_t>("t"),
                reinterpret_cast<intptr_t>(cmp));

  qel_interval* iv = qel_createQelInterval(1);
  iv->len = 1;
  iv->content[0].arr[0] = 3;
  _qel_gen_inst(cs, "SetSchedule", intptr_t{1}, reinterpret_cast<intptr_t>("s"), reinterpret_cast<intptr_t>(iv));

  // Two queries without a table number get 1 and 2; QueryData's optional
  // list writes nothing.
  int32_t ids[] = {0x1011, 0x6011};
  char* quals[] = {nullptr, const_cast<char*>("Agent")};
  qel_table_desc q{};
  q.scope = 0x80000008u;
  q.fixcolentrymap = ColEntryMap{2, ids, quals};
  uint32_t before = size(cs);
  _qel_gen_inst(cs, "QueryData", reinterpret_cast<intptr_t>(&q), intptr_t{0});
  EXPECT_EQ(word(cs, before), 8u + 4u * (6 + 4));
  EXPECT_EQ(word(cs, before + 8), 40u);
  EXPECT_EQ(word(cs, before + 12), 1u);
  _qel_gen_inst(cs, "DefineQuery", reinterpret_cast<intptr_t>(&q));
  EXPECT_EQ(word(cs, before + 48 + 12), 2u);

  // A nested procedure.
  CompleteStream* sub = open();
  qel_enc_add_by_name(sub, "inner");
  _qel_gen_inst(cs, "AddGlobalProcedure", reinterpret_cast<intptr_t>("proc"), intptr_t{0},
                reinterpret_cast<intptr_t>(sub));
  qel_deleteCStream(sub);
  _qel_gen_inst(cs, "Evaluate");
  EXPECT_EQ(cs->instnr, 12);
  qel_close_instruction_stream(cs, nullptr);
  expectSound(cs);
  std::string dump = decode(cs);
  if (getenv("QEL_SHOW_DUMP")) fputs(dump.c_str(), stderr);
  for (const char* name : {"SetVariable", "CopyVariable", "SetUserBranchCondition", "Footprint",
                           "SetWarningSuppression", "AddByRelationship", "CreateComparitor", "SetSchedule",
                           "QueryData", "DefineQuery", "AddGlobalProcedure", "Evaluate"})
    EXPECT_NE(dump.find(name), std::string::npos) << name << "\n" << dump;
  for (void* p : {static_cast<void*>(ints), static_cast<void*>(rel), static_cast<void*>(cmp), static_cast<void*>(iv)})
    qel_free(p);
  qel_deleteCStream(cs);
}

TEST_F(Writer, BranchesGetTheirLabelsTargets) {
  CompleteStream* cs = open();
  qel_enc_add_by_name(cs, "x");
  // A Branch as the command encoder writes it: recorded with its offset.
  uint32_t at = size(cs);
  qel_encInt(cs->os, 24);
  qel_encInt(cs->os, 0x01060001);
  for (int i = 0; i < 4; ++i) qel_encInt(cs->os, 0);
  cs->branch = qel_add_entry(cs->branch, "L1");
  cs->branch->entries[0].offset = at;
  cs->branch = qel_add_entry(cs->branch, "nowhere");
  cs->branch->entries[1].offset = at;
  cs->label = qel_add_entry(cs->label, "L1");
  cs->label->entries[0].offset = 2;  // instruction number
  cs->label = qel_add_entry(cs->label, "_L1");
  cs->label->entries[1].offset = 48;  // byte offset
  qel_trace_handler* warn = qel_createTraceHandler(nullptr, nullptr, QEL_TRACE_WARNING | QEL_TRACE_WRITE_AT_ONCE, 0);
  cs->trace_handler = warn;
  testing::internal::CaptureStderr();
  qel_close_instruction_stream(cs, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot find label nowhere"), std::string::npos);
  EXPECT_EQ(word(cs, at + 16), 48u);
  EXPECT_EQ(word(cs, at + 20), 2u);
  expectSound(cs);
  qel_deleteCStream(cs);
  qel_deleteTraceHandler(warn);
}

TEST_F(Writer, LargeVectorsGrowGeometrically) {
  CompleteStream* cs = open();
  int grows = 0;
  char* last = cs->os->start;
  int32_t cap = cs->os->maxSize;
  for (int i = 0; i < 20000; ++i) {
    qel_enc_set_variable(cs, ("v" + std::to_string(i % 5000)).c_str(), i, nullptr);
    if (cs->os->maxSize != cap) ++grows, cap = cs->os->maxSize, last = cs->os->start;
  }
  (void)last;
  EXPECT_LE(grows, 16);
  qel_close_instruction_stream(cs, nullptr);
  expectSound(cs);
  EXPECT_EQ(cs->dict->used, 5002u);  // "", 5000 names, "MAIN"
  qel_deleteCStream(cs);
}

TEST_F(Writer, WritesTheVectorToAFile) {
  CompleteStream* cs = open();
  qel_enc_add_by_name(cs, "r");
  char path[] = "/tmp/qel_enc_XXXXXX";
  int fdn = mkstemp(path);
  ASSERT_GE(fdn, 0);
  close(fdn);
  qel_fileDesc* fd = qel_createFileDesc(path);
  ASSERT_EQ(qel_openFileDesc(fd, 2), 1);
  qel_close_instruction_stream(cs, fd);
  qel_deleteFileDesc(fd);
  FILE* f = fopen(path, "rb");
  std::vector<char> back(size(cs) + 1);
  EXPECT_EQ(fread(back.data(), 1, back.size(), f), size(cs));
  fclose(f);
  unlink(path);
  EXPECT_EQ(memcmp(back.data(), cs->os->start, size(cs)), 0);
  qel_deleteCStream(cs);
}

}  // namespace
