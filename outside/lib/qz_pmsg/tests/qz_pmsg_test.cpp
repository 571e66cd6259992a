// Protocol forms written into a value area and turned back into client
// forms in place; anchors outside the area are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qz_pmsg.h"

namespace {

struct Sd2 {
  uint32_t element_count = 2;
  uint32_t spare = 0;
  qz_sd_element_t elements[2];
};

// A value converted to its protocol form in area, then back in place.
struct RoundTrip {
  alignas(8) unsigned char area[512] = {};
  uint32_t used = 0;
  unsigned char slot[8] = {};
  int out(uint32_t type, const qz_value_t& v) {
    uint32_t need = 0;
    int rc = qz_pmsg_size_conv_protocol_value_1(1, 0, type, &v, &need);
    if (rc != 0) return rc;
    qz_pmsg_value_t pv;
    rc = qz_pmsg_build_conv_protocol_value_1(0, 0, type, &v, &pv, area, sizeof area, &used);
    if (rc == 0 && used > need + 8) return -1;
    memcpy(slot, &pv, 8);
    return rc;
  }
  qz_value_t back(uint32_t type, int* rc) {
    *rc = qz_pmsg_build_conv_client_value_1(type, slot, slot, area, used);
    qz_value_t v;
    memcpy(&v, slot, 8);
    return v;
  }
};

TEST(QzPmsg, ScalarsNeedNoAreaAndStayInPlace) {
  RoundTrip t;
  qz_value_t v{};
  v.val_int64 = -77;
  ASSERT_EQ(t.out(QZ_INT64, v), 0);
  EXPECT_EQ(t.used, 0u);
  int rc;
  EXPECT_EQ(t.back(QZ_INT64, &rc).val_int64, -77);
  EXPECT_EQ(rc, 0);
}

TEST(QzPmsg, StructuredDataWithNestedTextRoundTrips) {
  Sd2 sd;
  sd.elements[0] = {QZ_CHAR_PTR, 0, {}};
  sd.elements[0].value.ptr_char = const_cast<char*>("hello");
  sd.elements[1] = {QZ_UINT32, 0, {}};
  sd.elements[1].value.val_uint32 = 9;
  qz_value_t v{};
  v.ptr_sd = reinterpret_cast<qz_structured_data_t*>(&sd);
  RoundTrip t;
  ASSERT_EQ(t.out(QZ_SD_PTR, v), 0);
  qz_pmsg_value_anchor_t an;
  memcpy(&an, t.slot, 8);
  EXPECT_EQ(an.offset, 0u);
  EXPECT_EQ(an.length, 8u + 2 * 16);
  int rc;
  qz_value_t c = t.back(QZ_SD_PTR, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(c.ptr_sd->element_count, 2u);
  EXPECT_STREQ(c.ptr_sd->elements[0].value.ptr_char, "hello");
  EXPECT_EQ(c.ptr_sd->elements[1].value.val_uint32, 9u);
  // Pointers into the area itself.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(c.ptr_sd), t.area);
}

TEST(QzPmsg, ArraysAndNullsRoundTrip) {
  alignas(8) unsigned char raw[8 + 3 * 8] = {};
  auto* arr = reinterpret_cast<qz_array_t*>(raw);
  arr->element_count = 3;
  arr->elements[0].ptr_char = const_cast<char*>("a");
  arr->elements[1].ptr_char = nullptr;
  arr->elements[2].ptr_char = const_cast<char*>("bcd");
  qz_value_t v{};
  v.ptr_array = arr;
  RoundTrip t;
  ASSERT_EQ(t.out(QZ_CHAR_PTR_ARRAY, v), 0);
  int rc;
  qz_value_t c = t.back(QZ_CHAR_PTR_ARRAY, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(c.ptr_array->elements[0].ptr_char, "a");
  EXPECT_EQ(c.ptr_array->elements[1].ptr_char, nullptr);
  EXPECT_STREQ(c.ptr_array->elements[2].ptr_char, "bcd");

  RoundTrip n;
  qz_value_t none{};
  ASSERT_EQ(n.out(QZ_BINARY_PTR, none), 0);
  EXPECT_EQ(n.back(QZ_BINARY_PTR, &rc).ptr_binary, nullptr);
  EXPECT_EQ(rc, 0);
}

TEST(QzPmsg, AnchorsOutsideTheAreaAreRefused) {
  alignas(8) unsigned char area[64] = {};
  struct Case {
    uint32_t type, offset, length;
  } cases[] = {
      {QZ_CHAR_PTR, 60, 8},           // past the end
      {QZ_CHAR_PTR, 0xFFFFFFF0u, 32}, // wraps
      {QZ_CHAR_PTR, 0, 4},            // no NUL inside (area is "xxxx")
      {QZ_BINARY_PTR, 8, 8},          // length word larger than the datum
      {QZ_SD_PTR, 16, 16},            // element count larger than the datum
      {QZ_RSRC_HANDLE_PTR, 0, 8},     // too short for a handle
      {QZ_SD_PTR, 4, 16},             // misaligned
      {99, 0, 0},                     // unknown type
  };
  memset(area, 'x', 4);
  uint32_t big = 1000;
  memcpy(area + 8, &big, 4);
  uint32_t many = 5;
  memcpy(area + 16, &many, 4);
  for (const Case& c : cases) {
    qz_pmsg_value_anchor_t an{c.offset, c.length};
    unsigned char slot[8];
    memcpy(slot, &an, 8);
    EXPECT_NE(qz_pmsg_build_conv_client_value_1(c.type, slot, slot, area, sizeof area), 0)
        << c.type << " " << c.offset << " " << c.length;
  }
}

TEST(QzPmsg, BuildRefusesAFullArea) {
  alignas(8) unsigned char area[8];
  uint32_t used = 0;
  qz_value_t v{};
  v.ptr_char = const_cast<char*>("longer than eight");
  qz_pmsg_value_t pv;
  EXPECT_EQ(qz_pmsg_build_conv_protocol_value_1(0, 0, QZ_CHAR_PTR, &v, &pv, area, sizeof area, &used),
            QZ_PMSG_ENOSPACE);
  EXPECT_EQ(used, 0u);
}

TEST(QzPmsg, LocaleStringsAreCheckedAgainstTheBlock) {
  alignas(8) unsigned char block[64] = {};
  auto* info = reinterpret_cast<qz_pmsg_locale_info_t*>(block);
  info->locale_info_length = 48;
  uint32_t* offs = &info->lc_collate;
  for (int i = 0; i < 6; ++i) offs[i] = 36;
  info->nl_radixchar = 42;
  memcpy(block + 36, "en_US", 6);
  memcpy(block + 42, ",", 2);
  qz_pmsg_locale_t l;
  ASSERT_EQ(qz_pmsg_get_locale_1(info, sizeof block, &l), 0);
  EXPECT_STREQ(l.lc_messages, "en_US");
  EXPECT_STREQ(qz_pmsg_get_langinfo_1(&l), ",");
  info->lc_time = 60;
  EXPECT_NE(qz_pmsg_get_locale_1(info, sizeof block, &l), 0);
}

}  // namespace
