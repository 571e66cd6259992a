/*
 * Compiles comparison expressions into arrays in prefix order and checks the arrays, the
 * diagnostics and the encoded form. compile() hands a text to qel_handle_comparitors through the
 * fixture's instruction handle, render() turns the resulting array into one readable line, and
 * records() takes the messages out of the trace handler's buffer. Since records() also empties
 * that buffer, a test has to call it after each expression whose messages must not show up in the
 * next check. Other tests call the generators directly with operands of the wrong type, exhaust
 * the parser's stack, or send an array through the encoder and back through the decoder.
 */
#include "encoder/qel_enc_compare.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "decoder/qel_dec.h"
#include "encoder/qel_encpool.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// An array as text: a leaf "rel:left:value" with a fixed value or
// "rel:left:@right" with a variable (hex relation and value, '' for an empty
// name), a bracket "[rel]" (signed decimal).
std::string render(const qel_comparitor_array* a) {
  // The compiler returns null both for a blank text and for a refused one; the messages tell the
  // two apart.
  if (a == nullptr) return "null";
  std::string r;
  for (uint32_t i = 0; i < a->len; ++i) {
    const qel_comparitor& e = a->content[i];
    char buf[256];
    // An empty name is not the same as a missing one: a null left marks a bracket and a null right
    // a fixed value, while an empty text is a real operand and is shown as ''.
    auto name = [](const char* s) { return std::string(s[0] == '\0' ? "''" : s); };
    if (e.left == nullptr)
      snprintf(buf, sizeof buf, "[%d]", e.relation);
    else if (e.right != nullptr)
      snprintf(buf, sizeof buf, "%x:%s:@%s", static_cast<unsigned>(e.relation), name(e.left).c_str(),
               name(e.right).c_str());
    else
      snprintf(buf, sizeof buf, "%x:%s:%x", static_cast<unsigned>(e.relation), name(e.left).c_str(),
               static_cast<unsigned>(e.value));
    if (!r.empty()) r += " ";
    r += buf;
  }
  return r;
}

// A handle with user variables whose stream's trace handler keeps warnings
// and severe messages.
class Compare : public testing::Test {
 protected:
  // The library is set up once for all tests of the suite.
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }
  void SetUp() override {
    cs = qel_new_instruction_stream(nullptr, h);
    ih = qel_createInstructionHandle(cs);
    // User variables need both this flag and the pool below, otherwise names such as usr.limit
    // would have no place to live.
    ih->uservar = 1;
    ih->usrPool = qel_hash_create(100, 1);
  }
  void TearDown() override {
    // The token and the variable pool are reached through the handle, so they go before it. The
    // stream follows, and the trace handler it refers to comes last.
    qel_deleteVarStringS(ih->token);
    qel_hash_destroy(ih->usrPool, 1);
    qel_deleteInstructionHandle(ih);
    qel_deleteCStream(cs);
    qel_deleteTraceHandler(h);
  }

  // Returns the array to the caller, who has to delete it, and leaves in out whatever was printed
  // meanwhile. The text's own string is released here, so the array cannot depend on it.
  qel_comparitor_array* compile(const std::string& text) {
    qel_varstring* s = qel_createVarStringFromString(text.c_str());
    s->type = QEL_VS_STRING;
    CaptureStdout();
    qel_comparitor_array* a = qel_handle_comparitors(ih, s);
    out = GetCapturedStdout();
    qel_deleteVarStringS(s);
    return a;
  }
  // For tests that need only the rendered form; the array is gone when this returns.
  std::string compiled(const std::string& text) {
    qel_comparitor_array* a = compile(text);
    std::string r = render(a);
    qel_deleteQelComparitorArray(a);
    return r;
  }
  // The buffered records of the expression parsers as "W method: text" or
  // "S method: text" (F, R, T for fine, finer, finest), emptying the buffer.
  std::vector<std::string> records(bool all = false) {
    std::vector<std::string> r;
    for (uint32_t i = 0; i < h->log->used; ++i) {
      auto* e = static_cast<TraceEntry*>(h->log->entries[i].string);
      std::string m = e->methodName;
      // The prefix also takes in qel_generateSet and qel_generateNot. Records of other methods are
      // dropped unless all is set, but they are removed from the buffer in either case.
      bool ours = m.rfind("qel_generate", 0) == 0 || m == "qel_comparitor_merge" || m == "qel_handle_comparitors";
      if (ours || all) {
        // The type is compared as a whole value and not as a mask; what matches none of the four
        // is shown as T.
        const char* level = e->type == QEL_TRACE_WARNING ? "W"
                            : e->type == QEL_TRACE_SEVERE ? "S"
                            : e->type == QEL_TRACE_FINE   ? "F"
                            : e->type == QEL_TRACE_FINER  ? "R"
                                                          : "T";
        r.push_back(std::string(level) + " " + m + ": " + (e->msg != nullptr ? e->msg : ""));
      }
      qel_trace_delete_entry(e);
    }
    // The entries were just deleted one by one, so the count must drop to zero, or the next call
    // would read them again.
    h->log->used = 0;
    return r;
  }

  // Only warnings and severe messages are recorded by default, so an expression that compiles
  // cleanly leaves the buffer empty. A test that wants more changes debug.
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, QEL_TRACE_WARNING | QEL_TRACE_SEVERE, 0);
  CompleteStream* cs = nullptr;
  InstructionHandle* ih = nullptr;
  std::string out;
};

TEST_F(Compare, ExpressionsBecomePrefixArrays) {
  // Shows up as c in the table, because render() prints values in hexadecimal.
  qel_setIntVar(ih, "usr.limit", 12);
  // In a relation the lowest bit stands for "and" and the next one for negation, with the
  // comparison above them: "=" is 301 under "and", 300 under "or", and 303 or 302 when negated. A
  // group carries the same two bits on its opening bracket. The members of a set are combined bit
  // by bit, so (1, 2, 4) becomes 7, and a set with 4, usr.limit and op.0AndElement becomes d.
  struct Case {
    const char* text;
    const char* array;
  } cases[] = {
      {"", "null"},
      {"  \t\n ", "null"},
      {"X = 5", "301:X:5"},
      {"X E 4", "1:X:4"},
      {"X < 5", "101:X:5"},
      {"X <= 5", "201:X:5"},
      {"X < = 5", "201:X:5"},
      {"X > 5", "501:X:5"},
      {"X >= 5", "401:X:5"},
      {"X !E (1, 2, 4)", "3:X:7"},
      {"X ! E 4", "3:X:4"},
      {"X E (8)", "1:X:8"},
      {"P = 1 & Q = 2 | R = 3", "[0] 301:P:1 301:Q:2 [-1] 300:R:3"},
      {"P = 1 & (Q = 2 | R = 3)", "301:P:1 [1] 300:Q:2 300:R:3 [-1]"},
      {"(P = 1 | Q = 2) & R = 3", "[1] 300:P:1 300:Q:2 [-1] 301:R:3"},
      {"P = 1 | Q = 2 | R = 3", "300:P:1 300:Q:2 300:R:3"},
      {"P = 1 | Q = 2 & R = 3", "[1] 300:P:1 300:Q:2 [-1] 301:R:3"},  // one level, from the left
      {"!(P = 1 & Q = 2)", "[3] 301:P:1 301:Q:2 [-1]"},
      {"!(P = 1)", "303:P:1"},
      {"! ( P = 1 )", "303:P:1"},
      {"!(P = 1) | !(Q < 2)", "302:P:1 102:Q:2"},
      {"(P = 1)", "301:P:1"},
      {"P = 1, Q = 2", "301:P:1 301:Q:2"},
      {"P = 1, Q = 2, R = 3", "301:P:1 [-1] 301:Q:2 301:R:3 [-1]"},  // the list groups to the right
      {"P = 1 & Q = 2, R = 3", "[-1] 301:P:1 301:Q:2 [-1] 301:R:3"},
      {"X = Y", "301:X:@Y"},
      {"P = 1 & Q = 2", "301:P:1 301:Q:2"},
      {"X = EMPTY", "301:X:@''"},
      {"X = abc", "301:X:abc"},  // a word of hexadecimal digits is a number
      {"X = Face", "301:X:face"},
      {"X = E5", "301:X:e5"},
      {"X = 10", "301:X:a"},
      {"X = 0x10", "301:X:10"},
      {"X = 4294967295", "301:X:ffffffff"},
      {"X = op.0Plus", "301:X:10000"},
      {"X = usr.limit", "301:X:c"},
      {"X E (op.0AndElement, 4, usr.limit)", "1:X:d"},
      {"X + 5", "10000:X:5"},
      {"X - Y", "10100:X:@Y"},
      {"X * 2", "10200:X:2"},
      {"X Max Y", "10400:X:@Y"},
      {"X Min 1", "10500:X:1"},
      {"X Union Y", "10600:X:@Y"},
      {"X Intersect Y", "10700:X:@Y"},
      {"X Set (1, 2)", "10800:X:3"},
      {"X + 5 & Y = 1", "10000:X:5 301:Y:1"},
      {"n/b:d_e@f = %g", "301:n/b:d_e@f:@%g"},
      {"X = a.b.c", "null"},  // a dotted word is a constant name
      {"/x = 1", "301:/x:1"},
      {"X = 5 /* note */", "301:X:5"},
      {"/* first */ X = 5", "301:X:5"},
      {"X = 5 /* a * b */", "301:X:5"},  // a '*' in a comment ends the expression
      {"X = 5 /* open", "301:X:5"},
      {"X = 5 ! Y = 1", "301:X:5"},  // '!' before anything but E or '(' ends the expression
      {"P = 1 &\n  Q = 2", "301:P:1 301:Q:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compiled(c.text), c.array);
    // Checks that success is silent and empties the buffer for the next case.
    EXPECT_EQ(records(), std::vector<std::string>{});
  }
}

// Long conditions compile as short ones do: a chain of many thousand
// comparisons with bracketed alternatives, grown in place, and its negation.
TEST_F(Compare, LongChains) {
  const int n = 3000;
  std::string text = "V0 = 0", expect = "301:V0:0";
  // Builds the text and its expected array side by side. The names begin with V, W and X because a
  // word made up of hexadecimal digits alone would be read as a number.
  for (int i = 1; i < n; ++i) {
    std::string k = std::to_string(i);
    char hex[16];
    // The text has the number in decimal and the array shows it in hexadecimal: for i = 10 the
    // text says "= 10" and the array "a".
    snprintf(hex, sizeof hex, "%x", i % 100);
    if (i % 3 != 0) {
      text += " & V" + k + " = " + std::to_string(i % 100);
      // Comparisons joined by "and" follow each other on one level, without brackets, however long
      // the chain gets.
      expect += " 301:V" + k + ":" + hex;
    } else {
      // Every third link is a group of alternatives. For i = 3 the text gains "(W3 = 1 | X3 > 2)",
      // and the array a bracket with relation 1, since "and" joins the group, around two leaves
      // whose relations carry the "or".
      text += " & (W" + k + " = 1 | X" + k + " > 2)";
      expect += " [1] 300:W" + k + ":1 500:X" + k + ":2 [-1]";
    }
  }
  EXPECT_EQ(compiled(text), expect);
  // Negating a chain leaves its leaves unchanged and wraps them in one bracket with relation 3,
  // "and" plus negation. Only a single comparison takes the negation into its own relation.
  EXPECT_EQ(compiled("!(" + text + ")"), "[3] " + expect + " [-1]");
  EXPECT_EQ(records(), std::vector<std::string>{});
}

TEST_F(Compare, DiagnosticsNameLineAndColumn) {
  // Offsets count characters from 0 at the start of the expression, with a newline counting as
  // one. In "P = 1 &\n  Q" the name Q is character 10, and the fault is noticed at the end of the
  // text, at 11. The messages are compared in full and in order, so a fault that passes through
  // several methods lists each of them.
  struct Case {
    const char* text;
    std::vector<std::string> messages;
  } cases[] = {
      {"X ! = 5", {"S qel_handle_comparitors: Comparitor structure invalid 'X ! = 5' (expression offset 2)\n"}},
      {"X = ", {"S qel_handle_comparitors: Comparitor structure invalid 'X = ' (expression offset 4)\n"}},
      {"P = 1 &\n  Q", {"S qel_handle_comparitors: Comparitor structure invalid 'P = 1 &\n  Q' (expression offset 11)\n"}},
      {"(P = 1", {"S qel_handle_comparitors: Comparitor structure invalid '(P = 1' (expression offset 6)\n"}},
      {"P = 1)", {"S qel_handle_comparitors: Comparitor structure invalid 'P = 1)' (expression offset 5)\n"}},
      {"P = 1 Q = 2", {"S qel_handle_comparitors: Comparitor structure invalid 'P = 1 Q = 2' (expression offset 6)\n"}},
      {"X = 5 * 3", {"S qel_handle_comparitors: Comparitor structure invalid 'X = 5 * 3' (expression offset 6)\n"}},
      {"X # 5", {"S qel_handle_comparitors: Comparitor structure invalid 'X # 5' (expression offset 2)\n"}},
      {"A = 1", {"S qel_handle_comparitors: Comparitor structure invalid 'A = 1' (expression offset 0)\n"}},  // A is a number
      {"5 = X", {"S qel_handle_comparitors: Comparitor structure invalid '5 = X' (expression offset 0)\n"}},
      {"X = (Y)", {"S qel_handle_comparitors: Comparitor structure invalid 'X = (Y)' (expression offset 5)\n"}},
      {"X = 1, 2", {"S qel_handle_comparitors: Comparitor structure invalid 'X = 1, 2' (expression offset 7)\n"}},
      {"()", {"S qel_handle_comparitors: Comparitor structure invalid '()' (expression offset 1)\n"}},
      {"X CLOSE 5",
       {"W qel_generate: Unknown operator ffffffff in comparitor expression (expression offset 0)\n",
        "W qel_generate:  Exit from generate expression (ffffffff) (expression offset 0)\n"}},
      {"P = 1 &\n X CLOSE Y",
       {"W qel_generate: Unknown operator ffffffff in comparitor expression (expression offset 9)\n",
        "W qel_generate:  Exit from generate expression (ffffffff) (expression offset 9)\n",
        "S qel_comparitor_merge: Exit from comparitor_merge (expression offset 6)\n"}},
      {"!(X CLOSE 5)",
       {"W qel_generate: Unknown operator ffffffff in comparitor expression (expression offset 2)\n",
        "W qel_generate:  Exit from generate expression (ffffffff) (expression offset 2)\n"}},
      // An unresolved member leaves the set invalid; the next member and the
      // leaf then refuse it.
      {"X E (1, no.such, 4)",
       {"W qel_generateSet: Type mismatch in comparitor expression (expression offset 5)\n",
        "W qel_generateSet: Expected String or Integer on right side, got 0 (expression offset 5)\n",
        "W qel_generateSet: Exit from generateSet expression (expression offset 5)\n",
        "W qel_generate: Type mismatch in comparitor expression (expression offset 0)\n",
        "W qel_generate: Expected String or Integer on right side, got 0 (expression offset 0)\n",
        "W qel_generate: Exit from generate expression (20000000) (expression offset 0)\n"}},
      // A fixed comparand that does not resolve fails without a message of its own.
      {"X = no.such", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each of these faults refuses the whole expression; no part of the array is returned.
    EXPECT_EQ(compiled(c.text), "null");
    EXPECT_EQ(records(), c.messages);
  }
}

// The generators on operands the grammar never hands them.
TEST_F(Compare, GeneratorsRefuseWrongOperands) {
  qel_parse_control* pc = qel_createParseControl(ih, 0);
  // Supplies a text and a position by hand, since no parser is running that would set them.
  // Position 4 is what the messages below report as their offset.
  pc->hvs = qel_createVarStringFromString("ab\ncd");
  pc->position = 4;
  // Makes a name operand the way the generators expect it: the string is stored with the parse
  // control and v merely refers to it.
  auto word = [&](const char* w) {
    stack_lval v{};
    qel_varstring* s = qel_createVarStringFromString(w);
    s->type = QEL_VS_STRING;
    qel::storeString(pc, s, &v);
    return v;
  };
  // Entries as relation and left side; the other two fields stay empty.
  struct Entry {
    // Taking the field's own type lets a relation be written in the braces below without a
    // narrowing error if that type changes.
    decltype(qel_comparitor::relation) relation;
    const char* left;
    const void* unused1;
    int unused2;
  };
  // Builds an array operand and registers it with the allocator, together with the function that
  // deletes it. The operand holds just the slot number, so whichever generator consumes it can
  // release the array through the slot.
  auto array = [&](std::initializer_list<Entry> entries) {
    qel_comparitor_array* a = qel_createQelComparitorArray(static_cast<uint32_t>(entries.size()));
    uint32_t i = 0;
    for (const Entry& e : entries)
      a->content[i++] = qel_comparitor{e.relation, e.left != nullptr ? strdup(e.left) : nullptr, nullptr, 0};
    DictEntry lv{};
    // The allocator is assigned back because adding an entry may replace it; the number of the new
    // slot comes back in lv.
    pc->allocator = qel_add_lval_entry(pc->allocator, QEL_LVAL_COMPARRAY, qel_deletecomp, a, &lv);
    return stack_lval{QEL_LVAL_COMPARRAY, lv.num};
  };
  const char* at = " (expression offset 4)\n";
  auto w = [&](const char* m, const char* text) { return std::string(m) + ": " + text + at; };

  stack_lval l{QEL_LVAL_INT, 1}, r{QEL_LVAL_INT, 2};
  EXPECT_EQ(qel_generate(&l, &r, 3, pc).type, QEL_LVAL_INVALID);  // an integer on the left: silent
  EXPECT_EQ(records(), std::vector<std::string>{});

  l = stack_lval{QEL_LVAL_OPERATOR, 3};
  r = word("y");
  EXPECT_EQ(qel_generate(&l, &r, 3, pc).type, QEL_LVAL_INVALID);
  // The type of the offending operand is printed in hexadecimal, and the last line repeats the
  // relation that was asked for.
  EXPECT_EQ(records(), (std::vector<std::string>{w("W qel_generate", "Type mismatch in comparitor expression"),
                                                 w("W qel_generate", "Expected String (3) on left side, got 1c"),
                                                 w("W qel_generate", " Exit from generate expression (3)")}));
  EXPECT_EQ(r.type, QEL_LVAL_INVALID);  // both operands released

  // The left side is valid this time, so the check on the right side is reached; an array cannot
  // be a comparand.
  l = word("x");
  r = array({{0x40000301, "q", nullptr, 0}});
  EXPECT_EQ(qel_generate(&l, &r, 3 | QEL_COMP_FIXED, pc).type, QEL_LVAL_INVALID);
  // The relation is printed together with its QEL_COMP_FIXED bit, so 3 appears as 20000003.
  EXPECT_EQ(records(),
            (std::vector<std::string>{w("W qel_generate", "Type mismatch in comparitor expression"),
                                      w("W qel_generate", "Expected String or Integer on right side, got e"),
                                      w("W qel_generate", "Exit from generate expression (20000003)")}));

  // Without QEL_COMP_FIXED the right side names a variable, so the integer that a fixed comparison
  // would accept is refused here.
  l = word("x");
  r = stack_lval{QEL_LVAL_INT, 7};
  EXPECT_EQ(qel_generate(&l, &r, 3, pc).type, QEL_LVAL_INVALID);  // a variable comparand must be a name
  // The count is enough here. The call also empties the buffer for the next check.
  EXPECT_EQ(records().size(), 3u);

  l = word("x");
  r = stack_lval{QEL_LVAL_INT, 7};
  EXPECT_EQ(qel_generate(&l, &r, 0x100 | QEL_COMP_FIXED, pc).type, QEL_LVAL_INVALID);  // no such comparison
  EXPECT_EQ(records(), (std::vector<std::string>{
                           w("W qel_generate", "Unknown operator 20000100 in comparitor expression"),
                           w("W qel_generate", " Exit from generate expression (20000100)")}));

  l = stack_lval{QEL_LVAL_COMPARRAY, 0};
  r = stack_lval{QEL_LVAL_INT, 1};
  // Its type alone makes the left operand unacceptable, since a set is built from strings and
  // integers.
  EXPECT_EQ(qel_generateSet(&l, &r, pc).type, QEL_LVAL_INVALID);
  EXPECT_EQ(records(),
            (std::vector<std::string>{w("W qel_generateSet", "Type mismatch in comparitor expression"),
                                      w("W qel_generateSet", "Expected String or Integer on left side, got e"),
                                      w("W qel_generateSet", " Exit from generateSet expression")}));

  // Unbalanced arrays: negation warns, merging reports severe; both release.
  stack_lval bad = array({{0, nullptr, nullptr, 0}, {0x301, "a", nullptr, 0}});
  // The array opens a bracket and never closes it, so there is no complete expression to negate.
  EXPECT_EQ(qel_generateNot(&bad, pc).type, QEL_LVAL_INVALID);
  EXPECT_EQ(records(), (std::vector<std::string>{
                           w("W qel_generateNot", "Incorrect nesting of comparitor array (length 2)"),
                           w("S qel_generateNot", "Exit from generateNot expression")}));
  // A lone opening bracket on the left is enough to stop the merge. The array on the right is well
  // formed, but it is consumed all the same, as the check of the slots at the end requires.
  bad = array({{1, nullptr, nullptr, 0}});
  r = array({{0x40000301, "b", nullptr, 0}});
  EXPECT_EQ(qel_comparitor_merge(&bad, &r, 1, pc).type, QEL_LVAL_INVALID);
  EXPECT_EQ(records(), (std::vector<std::string>{
                           w("S qel_comparitor_merge", "Incorrect nesting of comparitor array (length 1)"),
                           w("S qel_comparitor_merge", "Exit from comparitor_merge")}));
  l = stack_lval{QEL_LVAL_INT, 1};
  EXPECT_EQ(qel_generateNot(&l, pc).type, QEL_LVAL_INVALID);  // not an array: silent
  EXPECT_EQ(records(), std::vector<std::string>{});

  // Every slot was released along the way.
  for (uint32_t i = 0; i < pc->allocator->used; ++i) EXPECT_EQ(pc->allocator->entries[i].type, 0u) << i;
  // The test created this text itself and releases it before the parse control that points to it.
  qel_deleteVarStringS(pc->hvs);
  qel_deleteParseControl(pc);
}

TEST_F(Compare, TracesAndDebugPrints) {
  h->debug = QEL_TRACE_FINE | QEL_TRACE_FINER | QEL_TRACE_FINEST | QEL_TRACE_WARNING | QEL_TRACE_SEVERE;
  EXPECT_EQ(compiled("P = 1 & Q = op.0Plus"), "301:P:1 301:Q:10000");
  // Takes the records of all methods, because the parser's debug lines and the printed arrays come
  // from methods outside the usual filter.
  std::vector<std::string> r = records(true);
  auto has = [&](const std::string& line) {
    for (const std::string& x : r)
      if (x == line) return true;
    return false;
  };
  EXPECT_TRUE(has("F qel_handle_comparitors: ---> PARSE P = 1 & Q = op.0Plus\n"));
  // Named constants are looked up while the leaf is generated, so the lookup is traced under
  // qel_generate.
  EXPECT_TRUE(has("T qel_generate: GetVar op.0Plus\n"));
  EXPECT_TRUE(has("T qel_comparitor_merge: Merge Expressions\n"));
  EXPECT_TRUE(has("R qel_comparitor_merge: Expressions merged\n"));
  EXPECT_TRUE(has("T qel_parse_debug: COMP & COMP\n"));
  EXPECT_TRUE(has("R qel_printQelComparitorArray: Comparitor Array of size 1\n"));  // debug bit 0x4000
  EXPECT_EQ(out, "\n\n");  // the merge's arrays, each followed by a newline

  // The parser's own step trace goes to standard error.
  qel_comp_debug = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(compiled("X = 1"), "301:X:1");
  std::string steps = testing::internal::GetCapturedStderr();
  qel_comp_debug = 0;
  // The rule number follows the order of the rules in the grammar, so adding or moving a rule
  // there can change it.
  EXPECT_NE(steps.find("Reducing stack by rule 9\n"), std::string::npos) << steps;
  // Throws away what the traced run recorded, so that the next check starts with an empty buffer.
  records();

  // The message buffer holds a long text cut to fit, its position kept.
  h->debug = QEL_TRACE_SEVERE;
  std::string text = std::string(3000, 'a') + " =";
  EXPECT_EQ(compiled(text), "null");
  r = records();
  ASSERT_EQ(r.size(), 1u);
  // Cuts off the prefix that records() put in front, leaving the message as it was stored.
  std::string m = r[0].substr(strlen("S qel_handle_comparitors: "));
  // One byte of the buffer goes to the terminating zero.
  EXPECT_EQ(m.size(), QEL_TRACE_MESSAGE_SIZE - 1u);
  // The text has 3000 letters plus " =", so the fault lies at its end, at 3002. The suffix is 26
  // characters long, newline included, and survives whole because the expression is shortened and
  // not the position.
  EXPECT_EQ(m.substr(m.size() - 26), " (expression offset 3002)\n");

  // Without a trace handler every message goes to standard output.
  cs->trace_handler = nullptr;
  // The name Y has no operator after it, which is noticed at the end of the nine characters.
  EXPECT_EQ(compiled("X = 5 & Y"), "null");
  EXPECT_EQ(out, "---> PARSE X = 5 & Y\nComparitor structure invalid 'X = 5 & Y' (expression offset 9)\n");
  EXPECT_EQ(compiled("X = 5"), "301:X:5");
  EXPECT_EQ(out, "---> PARSE X = 5\n");
  // Puts the stream back as SetUp left it before TearDown runs.
  cs->trace_handler = h;
}

TEST_F(Compare, DeepNestingExhaustsTheParserStack) {
  // Each open bracket stays on the parser's stack until its partner arrives, so the depth decides
  // the outcome: 3000 levels fit and 20000 do not. Brackets around a single comparison leave no
  // trace in the array.
  for (auto [depth, result] : {std::pair{3000, "301:X:1"}, std::pair{20000, "null"}}) {
    SCOPED_TRACE(depth);
    std::string text = std::string(depth, '(') + "X = 1" + std::string(depth, ')');
    EXPECT_EQ(compiled(text), result);
    // Running out of stack is reported with a single record, however deep the text goes.
    EXPECT_EQ(records().size(), depth < 10000 ? 0u : 1u);
  }
  // A long list grows the stack as deeply.
  std::string list = "X = 1";
  // A comma list groups to the right, so nothing can be reduced before its last member has been
  // read and all 6001 comparisons wait on the stack. A chain joined by "&" is merged from the left
  // and does not grow that way.
  for (int i = 0; i < 6000; ++i) list += ", X = 1";
  EXPECT_EQ(compiled(list), "null");
  std::string set = "X E (1";
  for (int i = 0; i < 6000; ++i) set += ", 1";
  EXPECT_EQ(compiled(set + ")"), "null");
  records();
  qel_parse_control* pc = qel_createParseControl(ih, 0);
  // The closing brackets can be left out, because the stack runs out while the opening ones are
  // still being read.
  pc->hvs = qel_createVarStringFromString((std::string(20000, '(') + "X = 1").c_str());
  // Calls the parser without its wrapper to see the return code itself: a Bison parser returns 2
  // when its memory is exhausted and 1 for a syntax error.
  EXPECT_EQ(qel_comp_parse(pc), 2);
  qel_deleteVarStringS(pc->hvs);
  qel_deleteParseControl(pc);
}

// Encoded as the comparator parameter of an instruction and decoded again.
TEST_F(Compare, RoundTripThroughTheDecoder) {
  // Names are written as indexes into the string table. Since "res" and "cond" take 2 and 3, the
  // names of an expression start at 4: "X = 5" becomes one entry with relation 0x301, left 4, no
  // right and value 5. The empty text has index 0, which a missing right side uses too, so after
  // decoding EMPTY can no longer be told from a fixed 0.
  struct Case {
    const char* text;
    std::vector<uint32_t> words;  // count, then relation, left, right, value per entry
    const char* dump;
  } cases[] = {
      {"X = 5", {1, 0x301, 4, 0, 5}, "<Rel: 301,X,,5>\n"},
      {"X = Y | !(Z E (1, 2))",
       {2, 0x300, 4, 5, 0, 0x2, 6, 0, 3},
       "<Rel: 300,X,Y,0>\n<Rel: 2,Z,,3>\n"},
      {"P = 1 & Q = 2 | X = EMPTY",
       {5, 0, 0, 0, 0, 0x301, 4, 0, 1, 0x301, 5, 0, 2, 0xFFFFFFFF, 0, 0, 0, 0x300, 6, 0, 0},
       "<Rel: 0,,,0>\n<Rel: 301,P,,1>\n<Rel: 301,Q,,2>\n<Rel: ffffffff,,,0>\n<Rel: 300,X,,0>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    qel_comparitor_array* a = compile(c.text);
    ASSERT_NE(a, nullptr);
    qel_trace_handler* quiet = qel_createTraceHandler(nullptr, nullptr, 0, 0);
    // The instruction goes to a stream of its own; cs stays reserved for compiling the
    // expressions.
    CompleteStream* s = qel_new_instruction_stream(nullptr, quiet);
    // The instruction follows the procedure header (three words) written with it.
    uint32_t start = qel::written(s->os) + (s->write_header != 0 ? 12 : 0);
    _qel_gen_inst(s, "CreateComparitor", reinterpret_cast<intptr_t>("res"), reinterpret_cast<intptr_t>("cond"),
                  reinterpret_cast<intptr_t>(a));
    // The entries have been written into the stream by now, so the array is no longer needed.
    qel_deleteQelComparitorArray(a);
    uint32_t head[4];
    memcpy(head, s->os->start + start, sizeof head);
    // The first word is the instruction's length in bytes. It can be compared with the end of the
    // stream only because nothing follows yet; closing the stream comes later for that reason.
    EXPECT_EQ(head[0], qel::written(s->os) - start);
    EXPECT_EQ(head[1], 0x05250001u);
    EXPECT_EQ(head[2], 2u);  // "res" (index 0 is the empty text)
    EXPECT_EQ(head[3], 3u);  // "cond"
    std::vector<uint32_t> words;
    // The comparator parameter starts after the four words checked above and runs to the end of
    // the stream.
    for (uint32_t off = start + sizeof head; off + 4 <= qel::written(s->os); off += 4) {
      uint32_t word;
      memcpy(&word, s->os->start + off, 4);
      words.push_back(word);
    }
    EXPECT_EQ(words, c.words);
    qel_close_instruction_stream(s, nullptr);

    CompleteStream* d = qel_preprocessStream(s->os->start, static_cast<int32_t>(qel::written(s->os)), quiet);
    // A fatal assertion would leave the test at once and leak the stream and its handler. The
    // failure is therefore only recorded, both are released, and the next case goes on.
    if (d == nullptr) {
      ADD_FAILURE() << "the decoder refused the vector";
      qel_deleteCStream(s);
      qel_deleteTraceHandler(quiet);
      continue;
    }
    OutputStream* dump = qel_createStream(0);
    EXPECT_EQ(qel_walk_throughI(d, dump), 0);
    // Built from a pointer and a length, where input is the number of bytes the walk has written.
    std::string text(dump->start, dump->input);
    char count[64];
    snprintf(count, sizeof count, "<ComparitorArray: %x>\n", c.words[0]);
    std::string expect = std::string("<  0: Instruction <CreateComparitor> 3 parms>\n<Str: 'res'>\n<Str: 'cond'>\n") +
                         count + c.dump + "\n";
    // The dump shows names and no longer indexes, so this also proves that the string table
    // survived the trip.
    EXPECT_EQ(text, expect);
    qel_deleteStream(dump);
    qel_deleteCStream(d);
    qel_deleteCStream(s);
    qel_deleteTraceHandler(quiet);
  }
}

}  // namespace
