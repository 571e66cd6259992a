/*
 * Checks that qel_anyvar values are created by kind, shared through a usage count and freed on the
 * last release. The tests build values with qel_createAnyVar and must balance each holder with one
 * qel_deleteAnyVar, or a leak checker reports the rest.
 */
#include "encoder/qel_anyvar.h"

#include <gtest/gtest.h>

#include "encoder/qel_matrix.h"
#include "util/qel_memory.h"

namespace {

TEST(AnyVar, NumberIsSignExtended) {
  qel_anyvar* v = qel_createAnyVar(QEL_VS_NUMBER, 0, -5, nullptr, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, 1u);
  EXPECT_EQ(v->ref, 1u);
  EXPECT_EQ(v->u8val, -5);
  EXPECT_EQ(v->next, nullptr);
  qel_deleteAnyVar(v);
}

// The 13 characters need 14 bytes with the zero byte, more than the capacity 4 asked for. The
// number 9 is not kept for a string, whose u8val starts at 0.
TEST(AnyVar, StringHoldsTextBeyondItsCapacity) {
  qel_anyvar* v = qel_createAnyVar(QEL_VS_STRING, 4, 9, "a longer text", nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, 3u);
  EXPECT_STREQ(v->value, "a longer text");
  EXPECT_EQ(v->u8val, 0);
  qel_deleteAnyVar(v);

  v = qel_createAnyVar(QEL_VS_STRING, 16, 0, nullptr, nullptr);
  EXPECT_STREQ(v->value, "");
  EXPECT_EQ(v->len, 16u);
  qel_deleteAnyVar(v);
}

// The kinds tried lie around the accepted numbers 1, 3 and 29.
TEST(AnyVar, OtherKindsGiveNull) {
  for (int32_t kind : {0, 2, 4, 28, 30, -1})
    EXPECT_EQ(qel_createAnyVar(kind, 8, 1, "x", nullptr), nullptr) << kind;
}

TEST(AnyVar, CopySharesByUsageCount) {
  qel_anyvar* v = qel_createAnyVar(QEL_VS_STRING, 0, 0, "shared", nullptr);
  qel_anyvar* c = qel_copyAnyVar(v);
  EXPECT_EQ(c, v);
  EXPECT_EQ(v->ref, 2u);
  qel_deleteAnyVar(c);
  EXPECT_EQ(v->ref, 1u);
  EXPECT_STREQ(v->value, "shared");
  qel_deleteAnyVar(v);
  EXPECT_EQ(qel_copyAnyVar(nullptr), nullptr);
  qel_deleteAnyVar(nullptr);
}

// A matrix element owns its heap and allocator; it cannot be copied, and its
// last release frees both (ASan reports anything left).
TEST(AnyVar, MatrixOwnsItsDictionaries) {
  Matrix m{qel_create_dicti(2), qel_create_dicti(1)};
  auto* el = static_cast<qel_heap_element*>(qel::mallocOrDie(sizeof(qel_heap_element)));
  el->type = QEL_VS_STRING;
  el->adm = 0;
  el->ptr = nullptr;  // index 0
  m.heap = qel_add_refentry(m.heap, el);
  m.allocator = qel_add_refentry(m.allocator, qel_createVarStringFromString("t"));

  // The element takes over both dictionaries of m, so the test does not free them through m.
  qel_anyvar* v = qel_createAnyVar(QEL_VS_MATRIX, 0, 0, nullptr, &m);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, 29u);
  EXPECT_EQ(v->matrix.heap, m.heap);
  EXPECT_EQ(v->matrix.allocator, m.allocator);
  EXPECT_EQ(qel_copyAnyVar(v), nullptr);
  EXPECT_EQ(v->ref, 1u);

  // A second holder by count keeps the matrix until the last release.
  v->ref = 2;
  // This release only lowers the count from 2 to 1; it was raised by hand because copying a matrix
  // gives null.
  qel_deleteAnyVar(v);
  EXPECT_EQ(qel_getHeapEl(&v->matrix, 0), el);
  qel_deleteAnyVar(v);

  qel_anyvar* empty = qel_createAnyVar(QEL_VS_MATRIX, 0, 0, nullptr, nullptr);
  EXPECT_EQ(empty->matrix.heap, nullptr);
  qel_deleteAnyVar(empty);
}

}  // namespace
