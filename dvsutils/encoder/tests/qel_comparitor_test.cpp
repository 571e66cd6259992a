/*
 * Builds comparator arrays by hand and checks inserting into them, wrapping them in brackets,
 * measuring their nesting and printing them. The small helpers make single entries with heap
 * texts, make() puts them into an array, and shape() reduces an array to a list of strings that a
 * test can compare. Ownership matters throughout: deleting an array also releases its texts, so a
 * text that has moved to another array must not be released through the old one.
 */
#include "encoder/qel_comparitor.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "util/qel_memory.h"

namespace {

constexpr int32_t kAnd = 2;
constexpr int32_t kOr = 3;

// Both texts are heap copies, because the array that takes the entry later frees them; a literal
// could not be freed. The value matters when right stays null.
qel_comparitor cmp(const char* left, const char* right = nullptr, int32_t value = 0) {
  return {1, qel::strdupOrDie(left), right ? qel::strdupOrDie(right) : nullptr, value};
}
qel_comparitor open(int32_t op = kAnd) { return {op, nullptr, nullptr, 0}; }
qel_comparitor close() { return {QEL_CMP_CLOSE, nullptr, nullptr, 0}; }
qel_comparitor neutral() { return {QEL_CMP_NEUTRAL, nullptr, nullptr, 0}; }

// Copies each entry as it is, pointers included, so the array becomes the owner of the texts.
qel_comparitor_array* make(std::initializer_list<qel_comparitor> entries) {
  qel_comparitor_array* a = qel_createQelComparitorArray(static_cast<uint32_t>(entries.size()));
  uint32_t i = 0;
  for (const qel_comparitor& e : entries) a->content[i++] = e;
  return a;
}

// The left texts in order, "(" and ")" for brackets.
std::vector<std::string> shape(const qel_comparitor_array* a) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < a->len; ++i) {
    const qel_comparitor& e = a->content[i];
    // An entry without a left text shows as "(" for every relation but QEL_CMP_CLOSE, so a neutral
    // entry would look like an opening bracket here.
    out.push_back(e.left ? e.left : e.relation == QEL_CMP_CLOSE ? ")" : "(");
  }
  return out;
}

using V = std::vector<std::string>;

TEST(ComparitorArray, InsertAtEachPosition) {
  qel_comparitor_array* a = make({cmp("a"), cmp("b")});
  // The result replaces the old pointer, since the array may have moved to another block while
  // growing.
  a = qel_insertIntoQelComparitorArray(a, cmp("x"), 0);
  EXPECT_EQ(shape(a), (V{"x", "a", "b"}));
  // The position counts in the array as it now stands: in x, a, b position 2 is just before b.
  a = qel_insertIntoQelComparitorArray(a, cmp("y"), 2);
  EXPECT_EQ(shape(a), (V{"x", "a", "y", "b"}));
  a = qel_insertIntoQelComparitorArray(a, cmp("z"), a->len);  // len appends
  EXPECT_EQ(shape(a), (V{"x", "a", "y", "b", "z"}));

  // len + 1 is refused and leaves the array.
  qel_comparitor extra = cmp("w");
  EXPECT_EQ(qel_insertIntoQelComparitorArray(a, extra, a->len + 1), nullptr);
  EXPECT_EQ(shape(a), (V{"x", "a", "y", "b", "z"}));
  // A refused insert does not take over the entry, so its text is still ours to free.
  qel_free(extra.left);
  qel_deleteQelComparitorArray(a);

  a = qel_insertIntoQelComparitorArray(qel_createQelComparitorArray(0), cmp("only"), 0);
  EXPECT_EQ(shape(a), (V{"only"}));
  qel_deleteQelComparitorArray(a);
}

TEST(ComparitorArray, InsertArrayKeepsBothOldBlocks) {
  qel_comparitor_array* a = make({cmp("a"), cmp("b")});
  qel_comparitor_array* b = make({cmp("x"), cmp("y")});
  qel_comparitor_array* c = qel_insertIntoQelComparitorArrayN(a, b, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(shape(c), (V{"a", "x", "y", "b"}));
  EXPECT_EQ(shape(a), (V{"a", "b"}));  // still readable
  EXPECT_EQ(qel_insertIntoQelComparitorArrayN(a, b, 3), nullptr);
  // A null second array inserts nothing and gives a copy of the first; position 4 equals the
  // length of c and is still in range.
  qel_comparitor_array* d = qel_insertIntoQelComparitorArrayN(c, nullptr, 4);
  EXPECT_EQ(shape(d), shape(c));
  // The texts moved to the new arrays; the old blocks go without them.
  qel_free(a);
  qel_free(b);
  qel_free(c);
  // By now d holds the texts of both a and b, so it is the one array deleted in full. Doing the
  // same to a, b or c would free those texts twice.
  qel_deleteQelComparitorArray(d);
}

TEST(ComparitorArray, ParenthesizeWrapsInBrackets) {
  qel_comparitor_array* a = qel_parenthesizeQelComparitorArray(make({cmp("a"), cmp("b")}), kOr);
  ASSERT_EQ(a->len, 4u);
  EXPECT_EQ(shape(a), (V{"(", "a", "b", ")"}));
  // The relation passed in lands on the opening bracket; the closing one has the fixed relation
  // -1.
  EXPECT_EQ(a->content[0].relation, kOr);
  EXPECT_EQ(a->content[0].right, nullptr);
  EXPECT_EQ(a->content[3].relation, -1);
  EXPECT_EQ(a->content[3].value, 0);
  EXPECT_EQ(qel_nestingLevelQelComparitorArray(a, 0), 0);
  qel_deleteQelComparitorArray(a);
}

// A result of 0 means that the array is one unit, either a single comparison or a group closed by
// its last entry; 1 means that the first unit ends earlier, and -1 that the brackets do not
// balance or there are no entries. The second argument makes a difference in one case here: for "(
// a ) )" 0 gives 1, while 1 also notices the surplus bracket and gives -1.
TEST(ComparitorArray, NestingLevel) {
  // Each case builds its own array, so every one owns fresh texts.
  auto run = [](const char* name, qel_comparitor_array* a, int32_t want0, int32_t want1) {
    EXPECT_EQ(qel_nestingLevelQelComparitorArray(a, 0), want0) << name;
    EXPECT_EQ(qel_nestingLevelQelComparitorArray(a, 1), want1) << name;
    qel_deleteQelComparitorArray(a);
  };
  run("one group", make({open(), cmp("a"), close()}), 0, 0);
  run("two groups", make({open(), cmp("a"), close(), open(), cmp("b"), close()}), 1, 1);
  run("early close, unbalanced", make({open(), cmp("a"), close(), close()}), 1, -1);
  run("unclosed", make({open(), cmp("a")}), -1, -1);
  run("nested", make({open(), open(kOr), cmp("a"), close(), cmp("b"), close()}), 0, 0);
  run("neutral leaves depth", make({open(), neutral(), cmp("a"), close()}), 0, 0);
  run("lone bracket", make({open()}), -1, -1);
  run("single comparison", make({cmp("a")}), 0, 0);
  run("comparison first", make({cmp("a"), open(), close()}), 1, 1);
  run("empty", qel_createQelComparitorArray(0), -1, -1);
  EXPECT_EQ(qel_nestingLevelQelComparitorArray(nullptr, 0), -1);
}

TEST(ComparitorArray, PrintsToStandardOutput) {
  qel_comparitor_array* a = make({open(kOr), cmp("var", "text"), cmp("num", nullptr, 0x2a)});
  testing::internal::CaptureStdout();
  // Without a handler the text goes to standard output. An entry with a right text prints that
  // text, the others print their value in hexadecimal, so 0x2a appears as 2a.
  qel_printQelComparitorArray(nullptr, a);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Comparitor Array of size 3\n"
            "Entry   0: Relation 3\n"
            "           Left EMPTY STRING\n"
            "           RightValue 0\n"
            "Entry   1: Relation 1\n"
            "           Left var\n"
            "           Right text\n"
            "Entry   2: Relation 1\n"
            "           Left num\n"
            "           RightValue 2a\n");
  qel_deleteQelComparitorArray(a);
}

TEST(ComparitorArray, PrintsThroughTraceHandlerAtFiner) {
  qel_comparitor_array* a = make({close()});
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, QEL_TRACE_FINER, 0);
  qel_printQelComparitorArray(h, a);
  // One record gives the size and three describe each entry, so a single entry makes four.
  ASSERT_EQ(h->log->used, 4u);
  std::vector<std::string> msgs;
  for (uint32_t i = 0; i < h->log->used; ++i) {
    auto* r = static_cast<TraceEntry*>(h->log->entries[i].string);
    EXPECT_EQ(r->type, static_cast<uint32_t>(QEL_TRACE_FINER));
    EXPECT_STREQ(r->methodName, "qel_printQelComparitorArray");
    msgs.push_back(r->msg);
  }
  // The closing bracket's relation -1 is printed as an unsigned hexadecimal number.
  EXPECT_EQ(msgs, (V{"Comparitor Array of size 1\n", "Entry   0: Relation ffffffff\n",
                     "           Left EMPTY STRING\n", "           RightValue 0\n"}));

  // With finer off nothing is traced.
  h->debug = 0;
  qel_printQelComparitorArray(h, a);
  EXPECT_EQ(h->log->used, 4u);
  qel_deleteTraceHandler(h);
  qel_deleteQelComparitorArray(a);
}

// A line longer than the handler's message buffer is cut to fit it.
TEST(ComparitorArray, LongTextIsCutToTheMessageBuffer) {
  std::string longText(3000, 'L');
  qel_comparitor_array* a = make({cmp(longText.c_str(), "r")});
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, QEL_TRACE_FINER, 0);
  qel_printQelComparitorArray(h, a);
  ASSERT_EQ(h->log->used, 4u);
  // Record 2 is the line with the left text, after the size and the relation.
  auto* r = static_cast<TraceEntry*>(h->log->entries[2].string);
  EXPECT_EQ(std::string(r->msg).size(), static_cast<size_t>(QEL_TRACE_MESSAGE_SIZE - 1));
  qel_deleteTraceHandler(h);
  qel_deleteQelComparitorArray(a);
}

}  // namespace
