#include "qz_cu_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

TEST(CuApiTableTest, SlotsAndOption) {
  cu_api_tb* t = getCUFunctionTablePtr();
  ASSERT_EQ(t, getCUFunctionTablePtr());
  EXPECT_EQ(t->slot[2], reinterpret_cast<cu_api_fn>(cu_get_error_1));
  EXPECT_EQ(t->slot[12], reinterpret_cast<cu_api_fn>(cu_rsrc_id_to_string_1));
  char buffer[64];
  ASSERT_EQ(getCUFunctionTablePtrOption("com.vantor.kelvo.cuapi.ptr", buffer), buffer);
  std::string text = buffer;
  ASSERT_EQ(text.rfind("-Dcom.vantor.kelvo.cuapi.ptr=", 0), 0u);
  EXPECT_EQ(reinterpret_cast<cu_api_tb*>(strtoll(text.c_str() + text.find('=') + 1, nullptr, 10)), t);
  EXPECT_EQ(getCUFunctionTablePtrOption(nullptr, buffer), nullptr);
  EXPECT_EQ(getCUFunctionTablePtrOption(std::string(50, 'n').c_str(), buffer), nullptr);  // would not fit
}

TEST(CuApiTableTest, ResourceIdentifierTexts) {
  char text[CU_RSRC_ID_STRING_SIZE];
  for (ct_resource_id_t id : {ct_resource_id_t{{0, 0, 0, 0}}, ct_resource_id_t{{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
                              ct_resource_id_t{{0x01020304, 0xA0B0C0D0, 7, 0x80000000}}}) {
    ASSERT_EQ(cu_rsrc_id_to_string_1(id, text), CU_OK);
    EXPECT_EQ(strlen(text), 22u);
    ct_resource_id_t back{};
    ASSERT_EQ(cu_rsrc_id_from_string_1(text, &back), CU_OK) << text;
    EXPECT_EQ(memcmp(&back, &id, sizeof id), 0) << text;
  }
  ct_resource_id_t bad{{1, 2, 3, 4}};
  for (const char* t : {"", "short", "AAAAAAAAAAAAAAAAAAAAA!", "AAAAAAAAAAAAAAAAAAAAAB", "AAAAAAAAAAAAAAAAAAAAAAA"}) {
    EXPECT_EQ(cu_rsrc_id_from_string_1(t, &bad), CU_EINVAL_ARG) << t;
    EXPECT_EQ(bad.ct_id[0] | bad.ct_id[3], 0u);
  }
}

TEST(CuApiTableTest, HandlesAndMessages) {
  ct_resource_handle_t a{0x00030025, {{1, 2, 3, 4}}}, b = a;
  EXPECT_EQ(cu_rsrcs_are_same_1(a, b), 1);
  b.ct_rsrc_id.ct_id[3] = 5;
  EXPECT_EQ(cu_rsrcs_are_same_1(a, b), 0);
  EXPECT_EQ(cu_get_resource_class_id_1(a), 0x25);
  ct_resource_id_t id{};
  EXPECT_EQ(cu_get_resource_id_ext_1(a, &id), CU_OK);
  EXPECT_EQ(id.ct_id[2], 3u);
  cu_arg_t args[2] = {};
  args[0].cu_arg_type = CU_ARG_INT32;
  args[0].cu_arg_value.cu_int32 = 42;
  args[1].cu_arg_type = CU_ARG_CHAR_STR;
  args[1].cu_arg_value.cu_str = const_cast<char*>("disk");
  char* out = nullptr;
  ASSERT_EQ(cu_fmt_msg_1("%1$d units of %2$s", 2, args, &out), CU_OK);
  EXPECT_STREQ(out, "42 units of disk");
  cu_rel_errmsg_1(out);
}

}  // namespace
