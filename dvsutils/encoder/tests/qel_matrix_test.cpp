#include "encoder/qel_matrix.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "util/qel_memory.h"

namespace {

qel_heap_element* element(uint32_t first, int32_t adm, int64_t val = 0) {
  auto* e = static_cast<qel_heap_element*>(qel::mallocOrDie(sizeof(qel_heap_element)));
  e->type = first;
  e->adm = adm;
  e->val = val;
  return e;
}

// A matrix built like the expression parser does: heap elements by reference
// and texts in the allocator, both owned by the matrix.
class MatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.heap = qel_create_dicti(4);
    m_.allocator = qel_create_dicti(1);
  }
  void TearDown() override { qel_freeMatrix(m_.heap, m_.allocator); }

  void add(qel_heap_element* e) { m_.heap = qel_add_refentry(m_.heap, e); }
  uint32_t addText(const char* t) {
    m_.allocator = qel_add_refentry(m_.allocator, qel_createVarStringFromString(t));
    return m_.allocator->used - 1;
  }

  Matrix m_{};
};

TEST_F(MatrixTest, PrintsEachElementKind) {
  add(element(0, 2));                  // opening bracket of two, depth 0
  add(element(QEL_VS_NUMBER, -4, 0x1f));  // number at depth 1
  add(element(QEL_VS_STRING, -4, addText("abc")));
  add(element(0, QEL_HEAP_CLOSE));
  add(element(1, QEL_HEAP_EMPTY_GROUP));
  add(element(7, 0));  // a value of another kind prints nothing

  testing::internal::CaptureStdout();
  qel_printMatrix(&m_, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "(0{ (2)\n Val(1f, 1)  Val('abc', 1) }(0)\n((--) (1)\n");

  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, QEL_TRACE_FINEST, 0);
  qel_printMatrix(&m_, h);
  std::vector<std::string> msgs;
  for (uint32_t i = 0; i < h->log->used; ++i) {
    auto* r = static_cast<TraceEntry*>(h->log->entries[i].string);
    EXPECT_STREQ(r->methodName, "qel_printMatrix");
    EXPECT_EQ(r->type, static_cast<uint32_t>(QEL_TRACE_FINER));
    msgs.push_back(r->msg);
  }
  EXPECT_EQ(msgs, (std::vector<std::string>{"(0{ (2)\n", " Val(1f, 1) ", " Val('abc', 1) ", "}(0)\n",
                                            "((--) (1)\n"}));
  qel_deleteTraceHandler(h);
}

// A text value naming no allocator entry prints an empty text, never a stray read.
TEST_F(MatrixTest, TextIndexOutsideAllocatorPrintsEmpty) {
  add(element(QEL_VS_STRING, 0, 5));
  testing::internal::CaptureStdout();
  qel_printMatrix(&m_, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Val('', 0) ");
}

TEST_F(MatrixTest, GetHeapElBoundsTheIndex) {
  qel_heap_element* e = element(0, 1);
  add(e);
  EXPECT_EQ(qel_getHeapEl(&m_, 0), e);
  EXPECT_EQ(qel_getHeapEl(&m_, 1), nullptr);
  EXPECT_EQ(qel_getHeapEl(nullptr, 0), nullptr);
}

TEST(HeapElement, NestingDepthEncoding) {
  struct Case {
    uint32_t first;
    int32_t adm;
    uint32_t depth;
  } cases[] = {
      {QEL_VS_NUMBER, 0, 0}, {QEL_VS_NUMBER, -3, 0}, {QEL_VS_STRING, -7, 4},
      {5, QEL_HEAP_CLOSE, 5}, {6, QEL_HEAP_EMPTY_GROUP, 6}, {2, 3, 2},
  };
  for (const Case& c : cases) {
    qel_heap_element e{};
    e.type = c.first;
    e.adm = c.adm;
    EXPECT_EQ(qel_ele_get_nesting(&e), c.depth) << c.adm;
  }

  qel_heap_element value{};
  value.type = QEL_VS_NUMBER;
  qel_ele_set_nesting(&value, 2);
  EXPECT_EQ(value.adm, -5);
  EXPECT_EQ(value.type, 1u);
  qel_ele_inc_nesting(&value);
  EXPECT_EQ(value.adm, -6);
  EXPECT_EQ(qel_ele_get_nesting(&value), 3u);

  qel_heap_element bracket{};
  bracket.adm = 2;
  qel_ele_set_nesting(&bracket, 4);
  EXPECT_EQ(bracket.nesting, 4u);
  EXPECT_EQ(bracket.adm, 2);
  qel_ele_inc_nesting(&bracket);
  EXPECT_EQ(qel_ele_get_nesting(&bracket), 5u);
}

// A value at depth 0 held as adm 0 goes to depth 1 and stays a value, rather
// than turning into a closing bracket (adm -1).
TEST(HeapElement, IncreasingDepthZeroKeepsAValue) {
  qel_heap_element e{};
  e.type = QEL_VS_STRING;
  e.adm = 0;
  qel_ele_inc_nesting(&e);
  EXPECT_EQ(e.adm, -4);
  EXPECT_EQ(qel_ele_get_nesting(&e), 1u);
  EXPECT_EQ(e.type, 3u);
}

int s_released = 0;
void releaseText(void* p) {
  ++s_released;
  qel_free(p);
}

TEST(PopLastEntry, AppendsReleasesAndShrinks) {
  Dictionary* stack = qel_create_dicti(2);
  DictEntry e{};
  e.string = qel::strdupOrDie("first");
  e._free_entry = releaseText;
  stack = qel::dictAppend(stack, e);
  static char borrowed[] = "-second";
  stack = qel_add_refentry(stack, borrowed);

  qel_varstring* s = qel_createVarStringFromString("x");
  s_released = 0;
  EXPECT_EQ(qel_pop_last_entry(&stack, &s, 0), -1);
  EXPECT_STREQ(s->value, "x-second");
  EXPECT_EQ(stack->used, 1u);
  EXPECT_EQ(s_released, 0);  // a reference has no release

  EXPECT_EQ(qel_pop_last_entry(&stack, &s, 1), -1);  // discarded
  EXPECT_STREQ(s->value, "x-second");
  EXPECT_EQ(s_released, 1);
  EXPECT_EQ(stack->used, 0u);

  EXPECT_EQ(qel_pop_last_entry(&stack, &s, 0), 0);  // empty stack
  EXPECT_STREQ(s->value, "x-second");
  qel_deleteVarString(nullptr, s);
  qel_free_dict(stack);
}

}  // namespace
