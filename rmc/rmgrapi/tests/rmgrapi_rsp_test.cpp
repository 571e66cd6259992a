// Response writers, typed values in packets, and received command groups and
// commands resolved in place with every offset checked first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "rmi_api.h"
#include "rmi_rsp.h"

namespace {

// Copying with memcpy lets the tests read a word at any byte offset without an aligned or typed
// pointer. The value comes back in the machine's own byte order.
uint32_t rd32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint16_t rd16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
void wr32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }
void wr16(unsigned char* p, uint16_t v) { memcpy(p, &v, 2); }

// One packet buffer set, b, serves the whole test. A test that starts a second response must free
// b first, and TearDown frees the last one, also after a failed assertion.
struct Rsp : ::testing::Test {
  rmi_error_context_t ctx = {RMI_MODE_NONE, 0, 0, nullptr};
  rmi_pkt_buffers_t b{};
  alignas(8) unsigned char group[64] = {};
  alignas(8) unsigned char command[16] = {};
  void SetUp() override {
    rmi_api_once();
    wr32(group + 4, 0xAAAA0001u);
    wr32(group + 8, 0xBBBB0002u);
  }
  void TearDown() override { rmi_free_pkt_buffers(&b); }
  // The caller passes the fixed size as header plus capacity times element size, for example 56 +
  // 2 * 16 = 88. A failed ASSERT here only leaves this helper, so the test body still goes on.
  void start(uint16_t code, uint32_t fixed, uint32_t capacity) {
    wr16(command + 4, code);
    // These 16 bytes land at header offset 24: the leading 3 is read back there and the 7, eight
    // bytes in, at offset 32.
    unsigned char target[16] = {3, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0};
    ASSERT_EQ(rmi_init_response_pkt(&b, group, command, 4, target, fixed, capacity, &ctx), 0);
  }
};

cu_error_t someError() {
  cu_error_t e{};
  e.cu_error_id = 0x10006;
  e.cu_msg_num = 7;
  return e;
}

TEST_F(Rsp, HeaderCarriesTheGroupWordsIndexAndTarget) {
  start(0x400f, 56, 0);
  // The first word is shared: 3 in its top byte, and the packet length, taken out below with
  // rmi_pkt_length.
  EXPECT_EQ(rd32(b.fixed) >> 24, 3u);
  EXPECT_EQ(rd16(b.fixed + 4), 0x400f);
  EXPECT_EQ(rd32(b.fixed + 8), 0xAAAA0001u);
  EXPECT_EQ(rd32(b.fixed + 12), 0xBBBB0002u);
  EXPECT_EQ(rd32(b.fixed + 16), 4u);
  EXPECT_EQ(rd16(b.fixed + 24), 3);
  EXPECT_EQ(rd32(b.fixed + 32), 7u);
  cu_error_t e = someError();
  ASSERT_EQ(rmi_copy_data_to_simple_rsp_pkt(&b, &e, &ctx), 0);
  EXPECT_EQ(b.flags & 1, 1u);
  ASSERT_EQ(rmi_prepare_pkt_for_xmit(&b, &ctx), 0);
  // The error area follows the 56-byte fixed part directly, so its offset is 56 and the total
  // length is 56 plus the error bytes used.
  EXPECT_EQ(rd32(b.fixed + 48), 56u);
  EXPECT_EQ(rmi_pkt_length(rd32(b.fixed)), 56u + b.error_used);
}

TEST_F(Rsp, FullListsAreRefusedAndThreeLayoutsGrow) {
  // Attribute ids: capacity 2, the third is refused.
  start(0x4014, 56 + 2 * 16, 2);
  EXPECT_EQ(rmi_copy_data_to_attr_id_rsp_pkt(&b, 1, nullptr, &ctx), 0);
  EXPECT_EQ(rmi_copy_data_to_attr_id_rsp_pkt(&b, 2, nullptr, &ctx), 0);
  EXPECT_EQ(rmi_copy_data_to_attr_id_rsp_pkt(&b, 3, nullptr, &ctx), RM_E_TOO_MUCH_DATA);
  EXPECT_EQ(rd32(b.fixed + 48), 2u);
  rmi_free_pkt_buffers(&b);

  // Enumeration: the 41st handle grows the fixed part by 40.
  start(0x4006, 860, 40);
  qz_resource_handle_t h{};
  // The loop index marks each handle. 60 + 40 * 20 = 860 bytes hold indexes 0 to 39, so index 40
  // forces the growth.
  for (uint32_t i = 0; i < 41; ++i) {
    h.qz_header = i;
    ASSERT_EQ(rmi_copy_data_to_enum_rsrc_rsp_pkt(&b, &h, nullptr, &ctx), 0) << i;
  }
  EXPECT_EQ(b.capacity, 80u);
  EXPECT_EQ(b.fixed_size, 60u + 20 * 80);
  EXPECT_EQ(rd32(b.fixed + 56), 41u);
  // Handle 40 starts at 60 + 800 = 860, the first byte behind the old fixed part, which shows that
  // the new space is really written.
  EXPECT_EQ(rd32(b.fixed + 60 + 40 * 20), 40u);
  EXPECT_EQ(rd32(b.fixed + 48), RMI_PKT_NONE);
  // An error empties the list and stands for the whole response.
  cu_error_t e = someError();
  ASSERT_EQ(rmi_copy_data_to_enum_rsrc_rsp_pkt(&b, nullptr, &e, &ctx), 0);
  EXPECT_EQ(rd32(b.fixed + 56), 0u);
  ASSERT_EQ(rmi_prepare_pkt_for_xmit(&b, &ctx), 0);
  // With the list emptied, only the 60-byte header is left in front of the error, although the
  // buffer had grown to 1660 bytes.
  EXPECT_EQ(rd32(b.fixed + 48), 60u);
  rmi_free_pkt_buffers(&b);

  start(0x4010, 216, 10);
  for (uint32_t i = 0; i < 11; ++i) ASSERT_EQ(rmi_copy_data_to_integrity_ck_rsp_pkt(&b, i, i * 2, nullptr, &ctx), 0);
  EXPECT_EQ(b.capacity, 20u);
  // The eleventh element starts at 56 + 10 * 16 = 216, the old end of the fixed part. Its second
  // word is i * 2 = 20.
  EXPECT_EQ(rd32(b.fixed + 56 + 10 * 16 + 4), 20u);
  rmi_free_pkt_buffers(&b);

  start(0x4011, 384, 10);
  for (int32_t i = 0; i < 11; ++i) ASSERT_EQ(rmi_copy_data_to_action_rsp_pkt(&b, i, nullptr, nullptr, &ctx), 0);
  EXPECT_EQ(b.capacity, 20u);
}

TEST_F(Rsp, ValuesGoToTheValueAreaBehindTheErrors) {
  start(0x4013, 64 + 2 * 24, 2);
  rm_attribute_value_t v{};
  v.rm_attribute_id = 5;
  v.rm_data_type = QZ_CHAR_PTR;
  v.rm_value.ptr_char = const_cast<char*>("abc");
  ASSERT_EQ(rmi_copy_data_to_attr_value_rsp_pkt(&b, &v, &ctx), 0);
  cu_error_t e = someError();
  ASSERT_EQ(rmi_copy_error_to_attr_value_rsp_pkt(&b, 6, &e, &ctx), 0);
  ASSERT_EQ(rmi_prepare_pkt_for_xmit(&b, &ctx), 0);
  const unsigned char* el = b.fixed + 64;
  EXPECT_EQ(rd32(el), 5u);
  EXPECT_EQ(rd32(el + 4), uint32_t(QZ_CHAR_PTR));
  EXPECT_EQ(rd32(el + 16), RMI_PKT_NONE);
  EXPECT_EQ(rd32(el + 24), 6u);
  EXPECT_EQ(rd32(el + 28), 0u);  // data type 0
  // The fixed part ends at 64 + 2 * 24 = 112. After the prepare call the element's error offset
  // counts from the start of the packet.
  EXPECT_EQ(rd32(el + 40), 112u);
  EXPECT_EQ(rd32(b.fixed + 48), 112u + b.error_used);
  EXPECT_EQ(rd32(b.fixed + 52), b.value_used);
  // Unlike the error offset, a value's offset counts from the start of the value area, so it stays
  // right however long the errors in front are.
  EXPECT_STREQ(reinterpret_cast<char*>(b.value + rd32(el + 8)), "abc");
}

TEST_F(Rsp, ScalarValuesLeaveTheValueAreaPairEmpty) {
  start(0x4013, 64 + 24, 1);
  rm_attribute_value_t v{};
  v.rm_attribute_id = 1;
  v.rm_data_type = QZ_INT32;
  v.rm_value.val_int32 = -3;
  ASSERT_EQ(rmi_copy_data_to_attr_value_rsp_pkt(&b, &v, &ctx), 0);
  ASSERT_EQ(rmi_prepare_pkt_for_xmit(&b, &ctx), 0);
  EXPECT_EQ(rd32(b.fixed + 48), RMI_PKT_NONE);
  EXPECT_EQ(rd32(b.fixed + 52), 0u);
  // The number sits in the element itself, at 64 + 8 = 72, the same place where a string element
  // keeps its offset.
  EXPECT_EQ(int32_t(rd32(b.fixed + 72)), -3);
}

TEST_F(Rsp, MonitorElements) {
  start(0x4020, 64 + 3 * 32, 3);
  rm_attribute_value_t none{};
  none.rm_attribute_id = 12;
  ASSERT_EQ(rmi_copy_data_to_monitor_rsp_pkt(&b, &none, 0x40, nullptr, &ctx), 0);
  cu_error_t e = someError();
  ASSERT_EQ(rmi_copy_error_to_monitor_rsp_pkt(&b, 13, &e, &ctx), 0);
  EXPECT_EQ(rmi_copy_error_to_monitor_rsp_pkt(&b, 14, nullptr, &ctx), RM_E_INVALID_PARAMETER);
  const unsigned char* el = b.fixed + 64;
  EXPECT_EQ(rd32(el), 0x40u);
  EXPECT_EQ(rd16(el + 4), 2);           // no value
  EXPECT_EQ(rd32(el + 8), 12u);
  EXPECT_EQ(rd32(el + 12), uint32_t(QZ_NONE));
  EXPECT_EQ(rd32(el + 32), RMI_PKT_NONE);  // error-only: no cell
  EXPECT_EQ(rd16(el + 36), 0);
  EXPECT_EQ(rd32(el + 40), 13u);
  EXPECT_EQ(rd32(el + 44), 0u);
  // The refused call with a null error added no element, so the count stays at two.
  EXPECT_EQ(rd32(b.fixed + 56), 2u);
}

TEST_F(Rsp, BindElementsAndAMissingHandle) {
  start(0x400b, 56 + 48, 1);
  qz_resource_handle_t h{};
  h.qz_header = 0x11;
  h.qz_id.qz_id[3] = 0x44;
  ASSERT_EQ(rmi_copy_data_to_bind_rcp_rsp_pkt(&b, &h, 0xD00D, 7, 0x1234567, nullptr, &ctx), 0);
  const unsigned char* el = b.fixed + 56;
  EXPECT_EQ(rd32(el), 0x11u);
  // The handle is one header word followed by the id words, so id word 3 is at 4 + 3 * 4 = 16.
  EXPECT_EQ(rd32(el + 16), 0x44u);
  // Only the low 24 bits are kept: 0x1234567 becomes 0x234567.
  EXPECT_EQ(rd32(el + 24), 0x234567u);
  EXPECT_EQ(rd32(el + 28), 7u << 16);
  EXPECT_EQ(rd32(el + 32), 0xD00Du);
  EXPECT_EQ(rd32(el + 40), RMI_PKT_NONE);
  rmi_free_pkt_buffers(&b);
  start(0x400d, 56 + 32, 1);
  cu_error_t e = someError();
  ASSERT_EQ(rmi_copy_data_to_simple_rsrc_hndl_rsp_pkt(&b, nullptr, &e, &ctx), 0);
  // A missing handle is written as 20 zero bytes, so the element keeps its size and the error
  // keeps its place behind it.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(b.fixed[56 + i], 0);
  // No prepare call has run yet, so the offset is still relative to the error area, where the
  // first error starts at 0.
  EXPECT_EQ(rd32(b.fixed + 56 + 24), 0u);  // the error's offset in the error area
}

// A command group of one command at offset 64 with a target array at 128.
struct Group {
  alignas(16) unsigned char p[512] = {};
  uint32_t length = 512;
  Group() {
    // The top byte holds 2 and the low bits the length, 512, which has to agree with the length
    // passed to the resolver.
    wr32(p, 2u << 24 | 512);
    wr32(p + 16, 1);
    wr32(p + 20, 1);
    // RMI_PKT_NONE marks an absent part, and resolving turns it into a null address. The slots at
    // 32, 40, 48 and 56 are eight bytes apart, so a full address can replace each 32-bit offset.
    wr32(p + 32, RMI_PKT_NONE);
    wr32(p + 40, RMI_PKT_NONE);
    wr32(p + 48, 128);
    wr32(p + 56, 192);
  }
  unsigned char* cmd() { return p + 192; }
};

TEST(RmCommandGroup, OffsetsBecomeAddressesInEightBytes) {
  rmi_api_once();
  rmi_error_context_t ctx = {RMI_MODE_NONE, 0, 0, nullptr};
  Group g;
  wr32(g.cmd(), 16);
  wr16(g.cmd() + 4, 0x400f);
  // Resolving overwrites the offsets with addresses, so a group can be resolved only once and the
  // field reads below depend on this call.
  ASSERT_EQ(rmi_resolve_command_group(g.p, g.length, &ctx), 0);
  EXPECT_EQ(rmi_group_field(g.p, 32), nullptr);
  EXPECT_EQ(rmi_group_field(g.p, 48), g.p + 128);
  EXPECT_EQ(rmi_group_field(g.p, 56), g.cmd());
  EXPECT_EQ(rmi_group_command_length(g.p, g.length, g.cmd()), 16u);
}

TEST(RmCommandGroup, OffsetsOutsideThePacketAreRefusedUntouched) {
  rmi_api_once();
  rmi_error_context_t ctx = {RMI_MODE_NONE, 0, 0, nullptr};
  // Each case overwrites the one word at byte offset "at". A count of 1000, for instance, needs a
  // table up to 56 + 8 * 1000 = 8056, far past the 512 bytes.
  struct Case {
    uint32_t at, value;
  } cases[] = {
      {56, 510},          // a command's header passes the end
      {56, 196},          // misaligned command
      {56, RMI_PKT_NONE}, // no command where one is needed
      {48, 500},          // target array passes the end
      {20, 1000},         // command table passes the end
      {40, 490},          // locale block passes the end
      {24, 16},           // security length without an offset
  };
  for (const Case& c : cases) {
    Group g;
    wr32(g.p + c.at, c.value);
    // The copy proves that a refusal comes before the first write. A half-resolved packet would
    // mix offsets and addresses with no way to tell them apart.
    unsigned char before[512];
    memcpy(before, g.p, 512);
    EXPECT_EQ(rmi_resolve_command_group(g.p, g.length, &ctx), RM_E_INTERNAL) << c.at;
    EXPECT_EQ(memcmp(before, g.p, 512), 0) << c.at;
  }
  Group g;
  // The command starts at 192, so a length of 400 would end at 592, past 512.
  wr32(g.cmd(), 400);  // the command's own length passes the packet
  EXPECT_EQ(rmi_resolve_command_group(g.p, g.length, &ctx), RM_E_INTERNAL);
}

TEST(RmCommand, SetAttributeValuesConvertInPlace) {
  rmi_api_once();
  rmi_error_context_t ctx = {RMI_MODE_NONE, 0, 0, nullptr};
  alignas(8) unsigned char c[128] = {};
  wr16(c + 4, 0x4014);
  wr32(c + 8, 64);  // value area at 64, 16 bytes
  wr32(c + 12, 16);
  wr32(c + 16, 2);
  wr32(c + 24, 1);
  wr32(c + 28, QZ_CHAR_PTR);
  wr32(c + 32, 0);
  // The pair is offset 0 within the value area and length 3, which counts the terminating null of
  // "hi".
  wr32(c + 36, 3);
  wr32(c + 40, 2);
  wr32(c + 44, QZ_INT32);
  wr32(c + 48, 99);
  memcpy(c + 64, "hi", 3);
  ASSERT_EQ(rmi_resolve_client_command_pkt(c, 80, &ctx), 0);
  // A packet element has the layout of rm_attribute_value_t, 16 bytes each, at 24 and 40. The
  // eight bytes of offset and length become the pointer.
  auto* v = reinterpret_cast<rm_attribute_value_t*>(c + 24);
  EXPECT_STREQ(v[0].rm_value.ptr_char, "hi");
  // The string is not copied: the pointer leads into the command buffer, which must live as long
  // as the values are used.
  EXPECT_EQ(v[0].rm_value.ptr_char, reinterpret_cast<char*>(c + 64));
  EXPECT_EQ(v[1].rm_value.val_int32, 99);
}

TEST(RmCommand, RefusedRecordsAndAreas) {
  rmi_api_once();
  rmi_error_context_t ctx = {RMI_MODE_NONE, 0, 0, nullptr};
  // Define resource whose options record has type 9.
  alignas(8) unsigned char c[128] = {};
  wr16(c + 4, 0x400d);
  wr32(c + 8, RMI_PKT_NONE);
  wr32(c + 16, QZ_BINARY_PTR);
  EXPECT_EQ(rmi_resolve_client_command_pkt(c, 40, &ctx), RM_E_INTERNAL);
  // With type 11 but no value area, an anchored record has nothing to point into.
  wr32(c + 16, QZ_SD_PTR);
  wr32(c + 24, 0);
  wr32(c + 28, 8);
  EXPECT_NE(rmi_resolve_client_command_pkt(c, 40, &ctx), 0);
  // A null record with no area is fine.
  wr32(c + 24, RMI_PKT_NONE);
  // The length at 28 is still 8, so the offset alone decides that the record is null.
  EXPECT_EQ(rmi_resolve_client_command_pkt(c, 40, &ctx), 0);
  // An area anchor past the command, and a count past the command.
  memset(c, 0, sizeof c);
  wr16(c + 4, 0x4014);
  wr32(c + 8, 60);
  // The area would end at 60 + 40 = 100, past the command's 80 bytes.
  wr32(c + 12, 40);
  EXPECT_EQ(rmi_resolve_client_command_pkt(c, 80, &ctx), RM_E_INTERNAL);
  wr32(c + 8, RMI_PKT_NONE);
  // Four elements of 16 bytes from offset 24 end at 88, past 80, though the area itself is now
  // absent.
  wr32(c + 16, 4);
  EXPECT_EQ(rmi_resolve_client_command_pkt(c, 80, &ctx), RM_E_INTERNAL);
}

TEST(RmNotification, ErrorBlocksAreCheckedInThePacket) {
  rmi_api_once();
  rmi_error_context_t ctx = {RMI_MODE_NONE, 0, 0, nullptr};
  alignas(8) unsigned char p[40] = {};
  wr16(p + 4, 0x1003);
  wr32(p + 32, RMI_PKT_NONE);
  EXPECT_EQ(rmi_resolve_client_notification_pkt(p, sizeof p, &ctx), 0);
  // Offset 30 lies inside the 40-byte packet but leaves only 10 bytes, so an offset below the
  // packet's length is not enough to be accepted.
  wr32(p + 32, 30);
  EXPECT_EQ(rmi_resolve_client_notification_pkt(p, sizeof p, &ctx), RM_E_INTERNAL);
}

}  // namespace
