#include "encoder/qel_enc_scratch.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "encoder/qel_encpool.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Texts stay as they were added, each with its key (worked out when added or
// when first asked for), while any is borrowed, across blocks of every size;
// the last release starts over in one block (the second round outgrows the
// block kept from the first).
TEST(TextScratch, TextsLastWhileBorrowed) {
  qel::TextScratch s;
  std::vector<std::pair<const char*, std::string>> added;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 600 * (1 + 3 * round); ++i) {
      std::string t(static_cast<size_t>(i % 50 == 0 ? 5000 : i % 13), static_cast<char>('a' + i % 26));
      added.emplace_back(s.add(t.data(), t.size(), i % 3 != 0), t);
    }
    EXPECT_GT(s.blocks(), 1u);
    EXPECT_EQ(s.live(), added.size());
    for (const auto& [text, want] : added) {
      ASSERT_EQ(std::string(text), want);
      qel::TextKey key = qel::textKey(want.data(), want.size());
      ASSERT_EQ(qel::TextScratch::keyOf(text)->len, key.len);
      ASSERT_EQ(qel::TextScratch::keyOf(text)->sum, key.sum);
      ASSERT_EQ(qel::TextScratch::keyOf(text)->hash, key.hash);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(text) % alignof(qel::TextKey), 0u);
    }
    // One text still borrowed keeps every block.
    for (size_t i = 1; i < added.size(); ++i) s.release();
    EXPECT_GT(s.blocks(), 1u);
    EXPECT_EQ(std::string(added[0].first), added[0].second);
    s.release();
    EXPECT_EQ(s.live(), 0u);
    EXPECT_EQ(s.blocks(), 1u);
    s.release();  // nothing borrowed: ignored
    EXPECT_EQ(s.live(), 0u);
    added.clear();
  }
}

class Instructions : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }
  void TearDown() override {
    qel_deleteVarStringS(ih->token);
    qel_deleteInstructionHandle(ih);
    qel_deleteCStream(cs);
  }
  CompleteStream* cs = qel_new_instruction_stream(nullptr, nullptr);
  InstructionHandle* ih = qel_createInstructionHandle(cs);
};

// The remembered lookups answer as the table's own lookup does, the first
// time and again: values, codes, composition, the name as cut, messages.
TEST_F(Instructions, RememberedLookupsAnswerAsTheTable) {
  const char* names[] = {"Evaluate",
                         "Evaluate;",
                         "Evaluate;;",
                         ";",
                         "",
                         "NoSuchThing",
                         "AddByName",
                         "CreateResource",
                         "SetNumericVariable",
                         "AddRelationship",
                         "IfTest",
                         "Evaluate",
                         "CreateResource;",
                         "AddByName",
                         "NoSuchThing"};
  for (int round = 0; round < 2; ++round) {
    for (const char* n : names) {
      SCOPED_TRACE(n);
      std::string a = n, b = n;
      char *pa = nullptr, *pb = nullptr, *ca = nullptr, *cb = nullptr;
      int32_t va = 7, vb = 7;
      CaptureStderr();
      int32_t want = qel_retrieve_inst(inst_htab, a.data(), &pa, &ca, &va);
      std::string wantErr = GetCapturedStderr();
      CaptureStderr();
      int32_t got = qel::retrieveInstruction(ih, b.data(), b.size(), &pb, &cb, &vb);
      EXPECT_EQ(GetCapturedStderr(), wantErr);
      EXPECT_EQ(got, want);
      EXPECT_EQ(vb, va);
      EXPECT_STREQ(b.c_str(), a.c_str());
      EXPECT_EQ(pb, pa);
      EXPECT_EQ(cb, ca);
    }
  }
}

}  // namespace
