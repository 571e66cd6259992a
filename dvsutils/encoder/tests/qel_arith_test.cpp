/*
 * Tests the arithmetic parser at three depths: expressions through qel_handle_arith, the parse
 * control and operand helpers called directly, and assignments through the whole encoder. The
 * Arith fixture renders the resulting heap as a short text, so a case is just an expression and
 * the heap it must give. Assign instead encodes a script with usr. variables and one with the
 * values written out, and compares the words. Messages are read by capturing standard output, so
 * the capture must start before the call.
 */
#include "encoder/qel_arith.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "decoder/qel_dec.h"
#include "encoder/qel_encpool.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// A handle with user variables on a stream without trace handler, so that
// every message goes to standard output.
class Arith : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }
  void SetUp() override {
    cs = qel_new_instruction_stream(nullptr, h);
    cs->trace_handler = nullptr;
    ih = qel_createInstructionHandle(cs);
    ih->uservar = 1;
    ih->usrPool = qel_hash_create(100, 1);
  }
  void TearDown() override {
    qel_deleteVarStringS(ih->token);
    qel_hash_destroy(ih->usrPool, 1);
    qel_deleteInstructionHandle(ih);
    // The stream gets back the handler it was built with before it is deleted, and h goes last,
    // after its last user.
    cs->trace_handler = h;
    qel_deleteCStream(cs);
    qel_deleteTraceHandler(h);
  }
  // Parses text; the heap rendered as "v<kind>:<value>@<nesting>" for a
  // value, "{<count>@n", "}@n", "{}@n" for the list marks; "null" for no
  // heap, "fail" for a failed parse. Standard output is kept in out.
  std::string parse(const std::string& text, int accept = 0) {
    qel_varstring* t = qel_createVarStringFromString(text.c_str());
    t->type = QEL_VS_STRING;
    CaptureStdout();
    Matrix m = qel_handle_arith(ih, &t, accept);
    out = GetCapturedStdout();
    rest = t->value;
    qel_deleteVarStringS(t);
    // Both pointers null mean the parse failed; a null heap with an allocator means it succeeded
    // without a value, as for an empty text.
    if (m.heap == nullptr && m.allocator == nullptr) return "fail";
    std::string r;
    if (m.heap == nullptr) r = "null";
    for (uint32_t i = 0; m.heap != nullptr && i < m.heap->used; ++i) {
      const qel_heap_element* e = qel_getHeapEl(&m, i);
      std::string n = "@" + std::to_string(qel_ele_get_nesting(e));
      if (!r.empty()) r += " ";
      if (e->adm > 0) {
        r += "{" + std::to_string(e->adm) + n;
      } else if (e->adm == QEL_HEAP_CLOSE) {
        r += "}" + n;
      } else if (e->adm == QEL_HEAP_EMPTY_GROUP) {
        r += "{}" + n;
      } else if (e->type == QEL_VS_STRING) {
        // A string element carries no text itself: val is the slot of its var string in the
        // matrix's allocator.
        const auto* s = static_cast<const qel_varstring*>(m.allocator->entries[e->val].string);
        r += "'" + std::string(s->value) + "'" + n;
      } else {
        r += "v" + std::to_string(e->type) + ":" + std::to_string(e->val) + n;
      }
    }
    qel_freeMatrix(m.heap, m.allocator);
    return r;
  }

  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CompleteStream* cs = nullptr;
  InstructionHandle* ih = nullptr;
  std::string out, rest;
};

// In the list cases an opening mark holds the element count and the nesting outside the list: {1,
// {2}} gives {2@0, then 1 at nesting 1, then {1@1 for the inner list, counted as one element, and
// 2 at nesting 2.
TEST_F(Arith, FoldsAndLists) {
  qel_setIntVar(ih, "usr.five", 5);
  qel_setVar(ih, "usr.word", "hi", 0, 3);
  // The operator & binds tighter than +: 2 + 3 & 1 is 2 + (3 & 1) = 3, where the other order would
  // give 5 & 1 = 1. A literal is cut to 2147483647, yet folding runs in 64 bits, so 0 - 2147483647
  // - 2147483647 - 2 reaches -4294967296. A leading zero does not mean octal, and 1 / 0 gives 0.
  struct Case {
    const char* text;
    const char* heap;
  } cases[] = {
      {"1 + 2 * 3", "v1:7@0"},
      {"2 + 3 & 1", "v1:3@0"},
      {"1 | 2 + 4", "v1:7@0"},
      {"1 = 1 | 0", "v1:1@0"},
      {"7 / 2", "v1:3@0"},
      {"10 - 4 - 3", "v1:3@0"},  // left-associative
      {"(1 + 2) * 3", "v1:9@0"},
      {"2 < 3", "v1:1@0"},
      {"2 > 3", "v1:0@0"},
      {"0x1F", "v1:31@0"},
      {"0X10", "v1:16@0"},
      {"12abc", "v1:12@0"},
      {"010", "v1:10@0"},
      {"1.5", "v1:1@0"},
      {"99999999999", "v1:2147483647@0"},  // saturated
      {"0 - 2147483647 - 2147483647 - 2", "v1:-4294967296@0"},  // 64-bit folding
      {"1 / 0", "v1:0@0"},
      {"'ab' + 'cd'", "'abcd'@0"},
      {"'x' = 'x'", "v1:0@0"},
      {"'a\\'b'", "'a'b'@0"},
      {"'open", "''@0"},  // no closing quote: an empty string, then a plain word ends the text
      {"usr.five + 1", "v1:6@0"},
      {"usr.word + '!'", "'hi!'@0"},
      {"{1, 2}, 3", "{2@0 v1:1@1 v1:2@1 }@0 v1:3@0"},
      {"{1, {2}}", "{2@0 v1:1@1 {1@1 v1:2@2 }@1 }@0"},
      {"{}", "{}@0"},
      {"{'a', {}}", "'a'@1 {1@0 {}@2 }@0"},  // an empty list ending a list marks only itself
      {"", "null"},
      {"abc", "null"},
      {"usr.none + 1", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), c.heap) << out;
  }
  // With accept set the unknown name counts as 0, so the sum is 0 + 1 = 1, but the name is still
  // reported.
  EXPECT_EQ(parse("usr.none + 1", 1), "v1:1@0");
  EXPECT_NE(out.find("Undefined variable usr.none (expression offset 0)\n"), std::string::npos) << out;
  EXPECT_EQ(parse("1 + 2"), "v1:3@0");
  EXPECT_EQ(rest, "");  // the text is emptied after a parse
}

// Long texts fold as short ones do: sums and lists of many thousand items,
// quoted texts among them, read in one pass.
TEST_F(Arith, LongSumsAndLists) {
  // This is above the 10,000 states of the parser's stack, so the items pass only if they are
  // reduced as they are read rather than stacked up.
  const int n = 20000;
  std::string sum = "0", list = "{", heap = "{" + std::to_string(n) + "@0";
  for (int i = 1; i <= n; ++i) sum += " + " + std::to_string(i % 7);
  // The total is 59998: 2857 full rounds of the remainders 0 to 6 add 21 each, and i = 20000 adds
  // 1.
  int64_t total = 0;
  for (int i = 1; i <= n; ++i) total += i % 7;
  EXPECT_EQ(parse(sum), "v1:" + std::to_string(total) + "@0");
  for (int i = 0; i < n; ++i) {
    // Even positions are quoted texts and odd ones numbers, so the list starts 't0', 1, 't2' and
    // the heap must alternate between string and number elements.
    list += (i != 0 ? ", " : "") + (i % 2 != 0 ? std::to_string(i) : "'t" + std::to_string(i) + "'");
    heap += " " + (i % 2 != 0 ? "v1:" + std::to_string(i) : "'t" + std::to_string(i) + "'") + "@1";
  }
  EXPECT_EQ(parse(list + "}"), heap + " }@0");
}

TEST_F(Arith, Diagnostics) {
  // An operand clash is not a parse failure: the parse goes on and ends in one value of kind 0,
  // shown as v0:0. Offsets count newlines too: in the second case 1 stands at 0, the newline at 1
  // and the operator at 2. In the invalid operator message, 2d is the hexadecimal code of the
  // minus sign.
  struct Case {
    const char* text;
    const char* heap;
    const char* message;
  } cases[] = {
      // Each diagnostic names the line and column of the operator, the name
      // or the token where the parse stopped.
      {"'x' + 1", "v0:0@0", "Operands are of different type, left 3, right 1 (expression offset 4)\n"},
      {"1\n+ 'x'", "v0:0@0", "Operands are of different type, left 1, right 3 (expression offset 2)\n"},
      {"'x' - 'y'", "v0:0@0", "Invalid string operator 2d (expression offset 4)\n"},
      {"('x' + 1) + ('y' + 1)", "v0:0@0", "Invalid operands, left type 0, right type 0 (expression offset 10)\n"},
      {"1 +", "fail", "Arithmetic expression invalid '1 +' (expression offset 3)\n"},
      {"1 + usr.none", "fail", "Undefined variable usr.none (expression offset 4)\n"},
      {"1 + usr.none", "fail", "Arithmetic expression invalid '1 + usr.none' (expression offset 4)\n"},
      {"(1", "fail", "Arithmetic expression invalid '(1' (expression offset 2)\n"},
      {"{1", "fail", "Arithmetic expression invalid '{1' (expression offset 2)\n"},
      {"1}", "fail", "Arithmetic expression invalid '1}' (expression offset 1)\n"},
      {"1 2", "fail", "Arithmetic expression invalid '1 2' (expression offset 2)\n"},
      {"1 % 2", "fail", "Arithmetic expression invalid '1 % 2' (expression offset 2)\n"},
      {"()", "fail", "Arithmetic expression invalid '()' (expression offset 1)\n"},
      {"1 +\n\n  (2", "fail", "(expression offset 9)\n"},
      {"std::string(20000, '(')", "fail", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    // The last case stands for 20000 opening brackets and a 1, too long for the table. Its message
    // is empty, which find matches at once, so the wording of its output is not checked.
    if (text == "std::string(20000, '(')") text = std::string(20000, '(') + "1";
    EXPECT_EQ(parse(text), c.heap) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (std::string(c.heap) == "fail") {
      EXPECT_EQ(rest, text);  // a failed parse leaves the text
    }
  }
  EXPECT_EQ(parse(""), "null");
  EXPECT_EQ(out, "");
}

TEST_F(Arith, ParseControlAndHelpers) {
  qel_parse_control* pc = qel_createParseControl(ih, 0);
  stack_lval v{QEL_LVAL_INT, 4};
  EXPECT_EQ(qel_generrorok(&v), -1);
  EXPECT_EQ(qel_generateMinus(v, pc).val, -4);
  qel_varstring* s = qel_createVarStringFromString("txt");
  s->type = QEL_VS_STRING;
  stack_lval sv{};
  qel::storeString(pc, s, &sv);
  CaptureStdout();
  stack_lval bad = qel_generateMinus(sv, pc);
  // No parse has set the position, which is still -1, so the message ends without an expression
  // offset.
  EXPECT_EQ(GetCapturedStdout(), "Invalid '-' operator in string expression\n");
  EXPECT_EQ(bad.type, QEL_LVAL_INVALID);
  EXPECT_EQ(pc->allocator->entries[0].type, 0u);  // the slot was freed
  // The parser's stack holds 10,000 states: deep nesting ends the parse with 2.
  for (auto [depth, code] : {std::pair{3000, 0}, std::pair{20000, 2}}) {
    qel_varstring* t = qel_createVarStringFromString((std::string(depth, '(') + "1" + std::string(depth, ')')).c_str());
    t->type = QEL_VS_STRING;
    pc->hvs = t;
    CaptureStdout();
    EXPECT_EQ(qel_arith_parse(pc), code) << depth;
    GetCapturedStdout();
    qel_deleteVarStringS(t);
    // The allocator is passed as null because the control still owns it and uses it in the next
    // round. Clearing heap afterwards keeps the freed dictionary from being seen as that round's
    // result.
    qel_freeMatrix(pc->heap, nullptr);
    pc->heap = nullptr;
  }
  qel_deleteParseControl(pc);
}

TEST_F(Arith, AssignmentInInactiveBlockIsDropped) {
  auto assign = [&](const char* name, const char* expr) {
    qel_varstring* e = qel_createVarStringFromString(expr);
    e->type = QEL_VS_STRING;
    CaptureStdout();
    int r = qel_set_user_var(ih, qel_createVarStringFromString(name), e);
    GetCapturedStdout();
    qel_deleteVarStringS(e);
    return r;
  };
  VarRef ref{};
  // The condition 0 makes the block inactive: the assignment still returns 0 but leaves no
  // variable. After the else the same text stores 2.
  qel_if_ifstate(ih, 0);
  EXPECT_EQ(assign("usr.q", "1 + 1"), 0);
  EXPECT_EQ(qel_getVar(ih, "usr.q", &ref), nullptr);
  qel_else_ifstate(ih);
  EXPECT_EQ(assign("usr.q", "1 + 1"), 0);
  VarEntry* e = qel_getVar(ih, "usr.q", &ref);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->value, 2u);
  qel_end_ifstate(ih);
}

// Assignments through the whole encoder: the vector equals the one written
// with the folded values in place.
class Assign : public Arith {
 protected:
  std::vector<uint32_t> encode(const std::string& text, int* result, bool traced = true) {
    CompleteStream* s = qel_new_instruction_stream(nullptr, traced ? h : nullptr);
    InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
    CaptureStdout();
    CaptureStderr();
    *result = qel_encodeBuffer(s, is, 1, " ");
    err = GetCapturedStderr();
    out = GetCapturedStdout();
    qel_deleteStream(is);
    std::vector<uint32_t> words;
    if (*result == 1) {
      CaptureStdout();
      // The encoded bytes must also be accepted by the decoder's preprocessing, not just match the
      // other vector.
      CompleteStream* d = qel_preprocessStream(s->os->start, static_cast<int32_t>(qel::written(s->os)), nullptr);
      EXPECT_NE(d, nullptr);
      if (d != nullptr) qel_deleteCStream(d);
      GetCapturedStdout();
      // Starts at first_WI_offset, so bytes before it are not compared; memcpy reads each word
      // without needing alignment.
      for (uint32_t off = s->first_WI_offset; off + 4 <= qel::written(s->os); off += 4) {
        uint32_t w;
        memcpy(&w, s->os->start + off, 4);
        words.push_back(w);
      }
    }
    qel_deleteCStream(s);
    return words;
  }
  std::string err;
};

TEST_F(Assign, RoundTrips) {
  // Elements count from 1 and index 0 holds the count: after usr.x = {5, 6}, usr.x.2 is 6 and
  // usr.x.0 is 2. Without braces the last value stays, so 1, 2 gives 2. A variable set with :=
  // keeps its value: the later = 2 leaves usr.a at 1.
  struct Case {
    const char* assigned;
    const char* plain;
  } cases[] = {
      {"usr.x = 1 + 2 * 3; SetNumericVariable 1 'n' usr.x END", "SetNumericVariable 1 'n' 7 END"},
      {"usr.x = 'ab' + 'c'; SetVariable 1 'a' 1 usr.x END", "SetVariable 1 'a' 1 'abc' END"},
      {"usr.x = {5, 6}; SetNumericVariable 1 'n' usr.x.2 SetNumericVariable 1 'c' usr.x.0 END",
       "SetNumericVariable 1 'n' 6 SetNumericVariable 1 'c' 2 END"},
      {"usr.x = {1, {2, 3}}; SetNumericVariable 1 'n' usr.x.2.2 SetNumericVariable 1 'c' usr.x.2.0 END",
       "SetNumericVariable 1 'n' 3 SetNumericVariable 1 'c' 2 END"},
      {"usr.x = {}; SetNumericVariable 1 'n' usr.x.0 END", "SetNumericVariable 1 'n' 0 END"},
      {"usr.x = 1, 2; SetNumericVariable 1 'n' usr.x END", "SetNumericVariable 1 'n' 2 END"},
      {"usr.a = 4; usr.b = usr.a * usr.a; SetNumericVariable 1 'n' usr.b END", "SetNumericVariable 1 'n' 16 END"},
      {"usr.a := 1; usr.a = 2; SetNumericVariable 1 'n' usr.a END", "SetNumericVariable 1 'n' 1 END"},
      // A text that does not parse is stored as it stands.
      {"usr.x = 1 +; SetVariable 1 'a' 1 usr.x END", "SetVariable 1 'a' 1 '1 +' END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assigned);
    int r1 = 0, r2 = 0;
    std::vector<uint32_t> a = encode(c.assigned, &r1);
    std::string diag = out + err;
    std::vector<uint32_t> b = encode(c.plain, &r2);
    EXPECT_EQ(r1, 1) << diag;
    EXPECT_EQ(r2, 1) << out << err;
    EXPECT_EQ(a, b);
  }
}

TEST_F(Assign, Failures) {
  int r = 0;
  // The value read where a number is expected is a text.
  EXPECT_TRUE(encode("usr.x = 'a'; SetNumericVariable 1 'n' usr.x END", &r).empty());
  EXPECT_EQ(r, 0);
  // Without a handler on the stream the diagnostic goes to standard output, where out catches it.
  encode("usr.x = 1 +; END", &r, false);
  EXPECT_NE(out.find("Arithmetic expression invalid '1 +'"), std::string::npos) << out;
}

}  // namespace
