#include "qz_tr_ext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_lines;
void hook(const tr_test_record_t* r, void*) {
  g_lines.push_back(std::to_string(r->trace_id) + ":" + r->text);
}

void vfmt(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1("_XT", 5, fmt, ap);
  va_end(ap);
}

TEST(QzTrExt, RegisterAndRecordByName) {
  unsigned char levels[2] = {9, 9};
  tr_category_description_t cats[2] = {{0, const_cast<char*>("Errors"), 1, 0},
                                       {1, const_cast<char*>("Info"), 0, 0}};
  ASSERT_EQ(tr_register_component_1("_XT", levels, cats, 2), 0);
  EXPECT_EQ(levels[0], 1);
  EXPECT_EQ(levels[1], 0);
  tr_set_trace_levels_1("_XT:Info=8");
  EXPECT_EQ(levels[1], 8);

  g_lines.clear();
  tr_test_set_record_hook(hook, nullptr);
  tr_record_id_1("_XT", 2);
  uint32_t a = 0x01020304;
  tr_record_data_1("_XT", 3, 2, &a, uint32_t(4), "ab", uint32_t(2));
  tr_record_strings_1("_XT", 4, 2, "one", "two");
  vfmt("[%s:%d] %s", "f.cpp", 12, "x");
  cu_set_error_1(77, nullptr, nullptr, 1, 1, "bad %1$s", "thing");
  tr_record_error_1("_XT", 0, "1.0", 99, "f.cpp", nullptr);
  tr_test_set_record_hook(nullptr, nullptr);
  cu_reset_error_1();

  ASSERT_EQ(g_lines.size(), 5u);
  EXPECT_EQ(g_lines[0], "2:");
  EXPECT_EQ(g_lines[1], "3:04030201 6162");
  EXPECT_EQ(g_lines[2], "4:one two");
  EXPECT_EQ(g_lines[3], "5:[f.cpp:12] x");
  EXPECT_EQ(g_lines[4], "0:1.0 f.cpp:99 error 77: bad thing");
  tr_unregister_component_1("_XT");
}

// A configured setting applies to a component as it registers, after its
// defaults; other components keep theirs.
TEST(QzTrExt, LevelsConfiguredForRegistration) {
  unsigned char a[2] = {}, b[2] = {};
  tr_category_description_t cats[2] = {{0, const_cast<char*>("Errors"), 1, 0},
                                       {1, const_cast<char*>("Perf"), 0, 0}};
  tr_test_set_register_levels("_XA:Perf=7");
  ASSERT_EQ(tr_register_component_1("_XA", a, cats, 2), 0);
  ASSERT_EQ(tr_register_component_1("_XB", b, cats, 2), 0);
  tr_test_set_register_levels(nullptr);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 7);
  EXPECT_EQ(b[1], 0);
  // Registering again without the setting gives the defaults back.
  EXPECT_EQ(tr_register_component_1("_XA", a, cats, 2), TR_ALREADY);
  EXPECT_EQ(a[1], 0);
  tr_unregister_component_1("_XA");
  tr_unregister_component_1("_XB");
}

}  // namespace
