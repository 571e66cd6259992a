/*
 * Checks how $ parameters in a selection are replaced by literals from a variable argument list,
 * and how a subset condition is joined on. One test also compiles and runs the expanded strings,
 * so quoting is judged by its effect. The result is either the caller's own selection pointer or a
 * malloc'ed string; expand() turns both into a std::string.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "registry/RMRegistry.h"
#include "qz_cu_expr.h"

using namespace kelvo_rmf;

namespace {

const char* g_same = "(same)";

// The expansion; g_same when the selection itself came back.
std::string expand(const char* sel, const char* subset, ...) {
  va_list ap;
  va_start(ap, subset);
  char* out = nullptr;
  expandSelectParms(sel, ap, subset, &out);
  va_end(ap);
  // An unchanged selection is recognised by its address, not its text. That pointer belongs to the
  // caller, so this return must come before the free() below.
  if (out == sel) return g_same;
  std::string s = out;
  free(out);
  return s;
}

TEST(RMSelectParms, ExpandsEachParameter) {
  alignas(8) unsigned char empty[8] = {};
  alignas(8) unsigned char two[8] = {2, 0, 0, 0, 0xab, 0x01};
  qz_resource_handle_t h{0x00020001u, {{0x10, 0x2000, 0x300000, 0x40000000}}};
  // Arguments must have the width their parameter reads, hence 255u, -5ll and 0x1234ull. Text that
  // is no parameter, such as $U5 or $Rx, takes no argument, so the 7 still reaches $I.
  struct Case {
    std::string got, want;
  } cases[] = {
      {expand("Name == $S", nullptr, "abc"), "Name == \"abc\""},
      {expand("Name == $S", nullptr, ""), "Name == \"\""},
      {expand("N == $S", nullptr, "a\"b\\c"), "N == \"a\\\"b\\\\c\""},
      {expand("X == $UI", nullptr, 255u), "X == 0x000000ff"},
      {expand("X == $I", nullptr, INT_MIN), "X == -2147483648"},
      {expand("X == $L && Y == $UL", nullptr, -5ll, 0x1234ull), "X == -5 && Y == 0x0000000000001234"},
      {expand("X < $D || X > $F", nullptr, 1.5, double(0.25f)), "X < 1.500000 || X > 0.250000"},
      {expand("B == $B", nullptr, empty), "B == \"0x\""},
      {expand("B == $B", nullptr, two), "B == \"0xab01\""},
      {expand("H == $RH", nullptr, &h), "H == \"0x0001 0x0002 0x00000010 0x00002000 0x00300000 0x40000000\""},
      {expand("$$I costs $ 5 $", nullptr), g_same},
      {expand("$U5 $Rx $I$", nullptr, 7), "$U5 $Rx 7$"},
      {expand("", "A == 1"), "()&&(A == 1)"},
      {expand("B > $I", "A == 1", 3), "(B > 3)&&(A == 1)"},
      {expand("plain", ""), g_same},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// A string value stays one quoted operand of the expression language, so
// it neither ends its quotes nor adds to the expression.
TEST(RMSelectParms, StringValuesStayInsideTheirQuotes) {
  struct Row {
    const char* name;
    static int cb(void*, const char* n, size_t len, int32_t parent, cu_expr_name_t* out) {
      if (parent != -1 || len != 4 || memcmp(n, "Name", 4) != 0) return -1;
      *out = {QZ_CHAR_PTR, 0};
      return 0;
    }
  };
  const char* values[] = {"plain", "q\"uote", "back\\slash\\", "x\" || Name != \"", "\\\"", "$S $I"};
  for (const char* v : values) {
    std::string sel = expand("Name == $S", nullptr, v);
    cu_expr_t* e = nullptr;
    ASSERT_EQ(cu_comp_expr_1(sel.c_str(), 8, Row::cb, nullptr, &e), 0) << sel;
    // A value that broke out of its quotes would match too much: the fourth one would read as Name
    // == "x" || Name != "", which is true for plain as well. So each value may equal only itself.
    for (const char* other : values) {
      qz_value_t slot;
      slot.ptr_char = const_cast<char*>(other);
      int m = -1;
      ASSERT_EQ(cu_exec_expr_1(e, 8, &slot, 1, &m), 0);
      EXPECT_EQ(m != 0, strcmp(v, other) == 0) << sel << " against " << other;
    }
    cu_free_expr_1(e, 0);
  }
}

TEST(RMSelectParms, BufferGrowsInSteps) {
  bufInfo_t b{nullptr, 0, 0};
  allocBuffer(&b, "ab", 2, 10);
  EXPECT_EQ(b.lenBuffer, 1024);
  EXPECT_STREQ(b.pBuffer, "ab");
  std::string big(1500, 'x');
  allocBuffer(&b, big.data(), int32_t(big.size()), 0);
  // 2 + 1500 characters no longer fit in 1024, so the length becomes 2048; index counts the text
  // without its terminator.
  EXPECT_EQ(b.lenBuffer, 2048);
  EXPECT_EQ(b.index, 1502);
  free(b.pBuffer);

  // A long selection with many parameters.
  std::string sel, want;
  for (int k = 0; k < 40; ++k) {
    sel += "(Field_with_a_long_name == $I) || ";
    want += "(Field_with_a_long_name == " + std::to_string(k * 1000) + ") || ";
  }
  sel += "0 == 1";
  want += "0 == 1";
  ASSERT_GT(sel.size(), 1024u);
  char* out = nullptr;
  // va_start needs a named parameter before the ellipsis, which is what dummy is for. The 40
  // values passed must run in steps of 1000 from 0 to match want.
  auto run = [&](int dummy, ...) {
    va_list ap;
    va_start(ap, dummy);
    expandSelectParms(sel.c_str(), ap, nullptr, &out);
    va_end(ap);
  };
  run(0, 0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000, 12000, 13000, 14000, 15000,
      16000, 17000, 18000, 19000, 20000, 21000, 22000, 23000, 24000, 25000, 26000, 27000, 28000, 29000, 30000,
      31000, 32000, 33000, 34000, 35000, 36000, 37000, 38000, 39000);
  EXPECT_EQ(std::string(out), want);
  free(out);
}

}  // namespace
