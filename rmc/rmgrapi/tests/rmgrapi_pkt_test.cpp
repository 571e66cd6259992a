// Error blocks, notification fixed parts, preparing packets for sending and
// reading received error blocks back, byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rmi_api.h"
#include "rmi_pkt.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes out because a field can sit at any alignment: the second error block in
// ErrorBlockSizesAndAbsentErrors starts at offset 51, where a direct uint32_t read would be
// misaligned.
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

// The library hands out the formatted text as heap memory, which is freed here once copied. A null
// text becomes an empty string.
std::string message(const cu_error_t* e) {
  char* t = nullptr;
  cu_get_error_message_1(e, &t);
  std::string s = t != nullptr ? t : "";
  free(t);
  return s;
}

// The packet as the writer sends it: fixed part, error area, value area.
Bytes wire(const rmi_pkt_buffers_t& b) {
  // Uses fixed_length, which startResponse leaves at 0, so the packet must go through
  // rmi_prepare_pkt_for_xmit first. The two areas contribute only their used bytes, not their
  // allocated size.
  Bytes out(b.fixed, b.fixed + b.fixed_length);
  if (b.error != nullptr) out.insert(out.end(), b.error, b.error + b.error_used);
  if (b.value != nullptr) out.insert(out.end(), b.value, b.value + b.value_used);
  return out;
}

// A response under construction with a zeroed fixed part.
void startResponse(rmi_pkt_buffers_t& b, uint16_t code, uint32_t fixed) {
  // Clears the struct without freeing anything. A test that starts a second response must call
  // rmi_free_pkt_buffers before, or the first one's areas leak.
  memset(&b, 0, sizeof b);
  b.fixed = static_cast<unsigned char*>(calloc(1, fixed));
  b.fixed_size = fixed;
  // The top byte of the first word is the packet class and the low 24 bits the length, which stays
  // 0 until the packet is prepared.
  uint32_t word = uint32_t(RMI_PKT_RESPONSE) << 24;
  memcpy(b.fixed, &word, 4);
  memcpy(b.fixed + 4, &code, 2);
}

// Owns one packet and one error per test. Both start out empty, so TearDown also works for tests
// that fill neither.
class RmPkt : public ::testing::Test {
 protected:
  void SetUp() override { rmi_api_once(); }
  void TearDown() override {
    rmi_free_pkt_buffers(&buf);
    cu_rel_error_1(err);
  }
  rmi_pkt_buffers_t buf{};
  cu_error_t* err = nullptr;
  rmi_error_context_t ctx = RMI_API_CONTEXT;
};

TEST_F(RmPkt, ErrorBlockLayout) {
  ASSERT_EQ(cu_pkg_error_1(&err, 0x1000012, "ffdc-1", "qz_rm.cat", 1, 39,
                           "2610-917 The system call, %1$s, returned the error: (%2$d) %3$s\n", "open", 2, ""),
            0);
  startResponse(buf, 0x400f, 56);
  uint32_t off = 0;
  ASSERT_EQ(rmi_copy_error_to_pkt(&buf, err, &off, &ctx), 0);
  // The offset returned counts from the start of the error area, not of the packet, so the first
  // block is at 0.
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(buf.error_size, 256u);
  const unsigned char* b = buf.error;
  EXPECT_EQ(rd32(b), 0x1000012u);
  EXPECT_EQ(rd32(b + 12), 1u);
  EXPECT_EQ(rd32(b + 16), 39u);
  EXPECT_EQ(rd16(b + 24), 3);
  // 32 + 16 * 3 bytes of block, then catalog, identifier, text, string arguments.
  uint32_t at = 80;
  EXPECT_EQ(rd32(b + 8), at);
  EXPECT_STREQ(reinterpret_cast<const char*>(b + at), "qz_rm.cat");
  // "qz_rm.cat" takes 10 bytes with its NUL, so the identifier starts at 90, and "ffdc-1" takes 7,
  // so the text starts at 97.
  at += 10;
  EXPECT_EQ(rd32(b + 4), at);
  EXPECT_STREQ(reinterpret_cast<const char*>(b + at), "ffdc-1");
  at += 7;
  EXPECT_EQ(rd32(b + 20), at);
  at += uint32_t(strlen(err->cu_msg_default) + 1);
  // Argument entries are 16 bytes each from byte 32 on, with the type first and the value 8 bytes
  // in. A string's value is an offset to its bytes; an int's value is the number itself, here 2 at
  // byte 56.
  EXPECT_EQ(rd32(b + 32), 5u);  // string
  EXPECT_EQ(rd32(b + 40), at);
  EXPECT_STREQ(reinterpret_cast<const char*>(b + at), "open");
  EXPECT_EQ(rd32(b + 48), 0u);  // int
  EXPECT_EQ(rd32(b + 56), 2u);
  EXPECT_EQ(rd32(b + 64), 5u);
  // An empty string argument still occupies its NUL, hence the extra byte.
  EXPECT_EQ(buf.error_used, at + 5 + 1);  // "open" and the empty third argument
}

TEST_F(RmPkt, ErrorBlockSizesAndAbsentErrors) {
  startResponse(buf, 0x400f, 56);
  // Starts from 7 so that the check proves RMI_PKT_NONE was really stored.
  uint32_t off = 7;
  EXPECT_EQ(rmi_copy_error_to_pkt(&buf, nullptr, &off, &ctx), 0);
  EXPECT_EQ(off, RMI_PKT_NONE);
  cu_error_t zero{};
  // A zeroed error counts as no error: it gets no block, and the error area is not even allocated.
  EXPECT_EQ(rmi_copy_error_to_pkt(&buf, &zero, &off, &ctx), 0);
  EXPECT_EQ(off, RMI_PKT_NONE);
  EXPECT_EQ(buf.error, nullptr);
  // No argument still takes 48 bytes; null strings travel as empty ones.
  cu_error_t bare{};
  // A nonzero id is enough to make this an error worth a block.
  bare.cu_error_id = 0x10004;
  ASSERT_EQ(rmi_copy_error_to_pkt(&buf, &bare, &off, &ctx), 0);
  // The three null strings become one NUL each at 48, 49 and 50, in the order catalog, identifier,
  // text, so the area ends at 51.
  EXPECT_EQ(buf.error_used, 48u + 3u);
  EXPECT_EQ(rd32(buf.error + 8), 48u);
  EXPECT_EQ(rd32(buf.error + 4), 49u);
  EXPECT_EQ(rd32(buf.error + 20), 50u);
  // The OR is 0 only if all three bytes are.
  EXPECT_EQ(buf.error[48] | buf.error[49] | buf.error[50], 0);
  // The area grows in 256-byte steps and earlier blocks keep their bytes.
  std::string big(700, 'x');
  cu_error_t large{};
  large.cu_error_id = 5;
  large.cu_msg_default = big.data();
  // The second block starts where the first ended. It needs 48 bytes, two empty strings and 701
  // bytes of text, which brings the area to 51 + 48 + 2 + 701 = 802 bytes and forces it to grow
  // past 256.
  ASSERT_EQ(rmi_copy_error_to_pkt(&buf, &large, &off, &ctx), 0);
  EXPECT_EQ(off, 51u);
  EXPECT_EQ(buf.error_size % 256, 0u);
  EXPECT_GE(buf.error_size, buf.error_used);
  EXPECT_EQ(rd32(buf.error), 0x10004u);
  // String offsets count from the start of the error area even for a later block: off is added to
  // find the field, but not to the value read from it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.error + rd32(buf.error + off + 20))), big);
}

TEST_F(RmPkt, PreparedResponseRoundTrips) {
  ASSERT_EQ(cu_pkg_error_1(&err, 0x1000004, "", "qz_rm.cat", 1, 25,
                           "2610-903 Another process has initialized the Resource Manager Library for \nresource "
                           "manager, %1$s.\n",
                           "RMx"),
            0);
  startResponse(buf, 0x400f, 56);
  uint32_t off = 0;
  ASSERT_EQ(rmi_copy_error_to_pkt(&buf, err, &off, &ctx), 0);
  // This response keeps its error block offset at byte 48. It is stored relative to the error
  // area, and preparing turns it into a packet offset: 0 + 56 = 56.
  memcpy(buf.fixed + 48, &off, 4);
  ASSERT_EQ(rmi_prepare_pkt_for_xmit(&buf, &ctx), 0);
  EXPECT_EQ(buf.fixed_length, 56u);
  Bytes p = wire(buf);
  EXPECT_EQ(rmi_pkt_length(rd32(p.data())), p.size());
  EXPECT_EQ(rmi_pkt_class(rd32(p.data())), uint32_t(RMI_PKT_RESPONSE));
  uint32_t block = rd32(p.data() + 48);
  EXPECT_EQ(block, 56u);
  // The offsets inside the block, at 4, 8 and 20, are moved as well. One left unmoved could point
  // into the 56-byte fixed part.
  for (uint32_t f : {4u, 8u, 20u}) EXPECT_GE(rd32(p.data() + block + f), 56u);
  cu_error_t* back = nullptr;
  // Reading works on the joined packet, and the size passed along is what bounds the offsets. The
  // error it builds belongs to the caller.
  ASSERT_EQ(rmi_package_client_error(p.data(), uint32_t(p.size()), block, &back, &ctx), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->cu_error_id, 0x1000004);
  EXPECT_EQ(back->cu_msg_num, 25);
  EXPECT_STREQ(back->cu_msg_cat, "qz_rm.cat");
  // Equal messages show that the "RMx" argument survived along with the text.
  EXPECT_EQ(message(back), message(err));
  cu_rel_error_1(back);
}

TEST_F(RmPkt, ValueAreaFollowsTheErrorArea) {
  // Attribute values: value-area pair at 48, count at 56, 24-byte elements at 64.
  startResponse(buf, 0x4013, 64 + 2 * 24);
  // Preparing needs the element count to know how many per-element error offsets it has to move.
  uint32_t count = 2;
  memcpy(buf.fixed + 56, &count, 4);
  cu_error_t e{};
  e.cu_error_id = 0x10006;
  uint32_t off = 0;
  ASSERT_EQ(rmi_copy_error_to_pkt(&buf, &e, &off, &ctx), 0);
  // Element 1 starts at 64 + 24 = 88 and holds its error offset 16 bytes in, at 104. Element 0 is
  // marked as having no error.
  memcpy(buf.fixed + 64 + 24 + 16, &off, 4);
  uint32_t none = RMI_PKT_NONE;
  memcpy(buf.fixed + 64 + 16, &none, 4);
  ASSERT_EQ(rmi_prepare_pkt_for_xmit(&buf, &ctx), 0);
  EXPECT_EQ(rd32(buf.fixed + 48), RMI_PKT_NONE);  // no value area yet
  EXPECT_EQ(rd32(buf.fixed + 52), 0u);
  // The marker for "no error" must pass through unchanged; moving it like an offset would make it
  // point at something.
  EXPECT_EQ(rd32(buf.fixed + 64 + 16), RMI_PKT_NONE);
  // The block was at 0 in the error area, and the fixed part is 64 + 48 = 112 bytes long.
  EXPECT_EQ(rd32(buf.fixed + 64 + 24 + 16), 112u);

  rmi_free_pkt_buffers(&buf);
  // A count of 0 leaves no elements, so the fixed part is 64 bytes.
  startResponse(buf, 0x4013, 64);
  buf.value = static_cast<unsigned char*>(calloc(1, 256));
  buf.value_size = 256;
  buf.value_used = 12;
  ASSERT_EQ(rmi_copy_error_to_pkt(&buf, &e, &off, &ctx), 0);
  ASSERT_EQ(rmi_prepare_pkt_for_xmit(&buf, &ctx), 0);
  // With one 51-byte error block the value area starts at 64 + 51 = 115, and the whole packet is
  // 115 + 12 = 127 bytes. The 256 bytes allocated for values do not count.
  EXPECT_EQ(rd32(buf.fixed + 48), 64u + buf.error_used);
  EXPECT_EQ(rd32(buf.fixed + 52), 12u);
  EXPECT_EQ(rmi_pkt_length(rd32(buf.fixed)), 64u + buf.error_used + 12u);
}

TEST_F(RmPkt, PacketsNeverPassTwentyFourBits) {
  startResponse(buf, 0x400f, 56);
  uint32_t none = RMI_PKT_NONE;
  memcpy(buf.fixed + 48, &none, 4);
  // One byte stands for an area of maximum size, so this test relies on preparing to work with the
  // lengths and not to read the values.
  buf.value = static_cast<unsigned char*>(malloc(1));
  buf.value_size = RMI_PKT_MAX_LENGTH;
  // 56 fixed bytes plus this many reach the maximum exactly, which is still accepted. One byte
  // more, further down, is refused.
  buf.value_used = RMI_PKT_MAX_LENGTH - 56;
  ASSERT_EQ(rmi_prepare_pkt_for_xmit(&buf, &ctx), 0);
  EXPECT_EQ(rd32(buf.fixed), RMI_PKT_MAX_LENGTH | uint32_t(RMI_PKT_RESPONSE) << 24);
  buf.value_used = RMI_PKT_MAX_LENGTH - 55;
  // The successful call wrote a length into the word, so it is rebuilt to see whether the refused
  // call leaves it alone.
  uint32_t word = uint32_t(RMI_PKT_RESPONSE) << 24;
  memcpy(buf.fixed, &word, 4);
  EXPECT_EQ(rmi_prepare_pkt_for_xmit(&buf, &ctx), RM_E_TOO_MUCH_DATA);
  EXPECT_EQ(rd32(buf.fixed), word);  // the class byte is untouched
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  EXPECT_EQ(message(e), "2610-919 The response object contains more data than was requested.\n");
  cu_rel_error_1(e);
  buf.value_used = 0;
  rmi_pkt_buffers_t n{};
  // 0x200000 elements are too many for one packet; the refusal leaves no buffer behind.
  EXPECT_EQ(rmi_init_notification_pkt(&n, nullptr, 0x2003, 0x200000, &ctx), RM_E_TOO_MUCH_DATA);
  EXPECT_EQ(n.fixed, nullptr);
}

TEST_F(RmPkt, NotificationFixedParts) {
  // fixed is the expected size for count elements. For 0x2001 and 0x200b an element is a single
  // byte after 36: 36 + 4 = 40 and 36 + 10 = 46, with no rounding up.
  struct Case {
    uint16_t code;
    uint32_t count;
    uint32_t fixed;
  } cases[] = {{0x2001, 4, 40},   {0x2002, 0, 32},    {0x2003, 3, 88},  {0x2004, 2, 72}, {0x2005, 0, 40},
               {0x2006, 0, 24},   {0x2007, 2, 64},    {0x2008, 1, 72},  {0x2009, 0, 24}, {0x200a, 0, 56},
               {0x200b, 10, 46},  {0x200c, 0, 24}};
  rmi_rccp_t rccp{};
  rccp.base.kind = RMI_KIND_RCCP;
  rccp.class_id = 9;
  for (const Case& c : cases) {
    rmi_pkt_buffers_t n{};
    ASSERT_EQ(rmi_init_notification_pkt(&n, &rccp, c.code, c.count, &ctx), 0) << std::hex << c.code;
    EXPECT_EQ(n.fixed_size, c.fixed) << std::hex << c.code;
    EXPECT_EQ(n.capacity, c.count);
    EXPECT_EQ(rd32(n.fixed), uint32_t(RMI_PKT_NOTIFICATION) << 24);
    EXPECT_EQ(rd16(n.fixed + 4), c.code);
    // The target starts at byte 8, so its type is there and the class id 8 bytes further, at 16.
    EXPECT_EQ(rd16(n.fixed + 8), RMI_TARGET_CLASS);
    EXPECT_EQ(rd32(n.fixed + 16), 9u);
    rmi_free_pkt_buffers(&n);
  }
  rmi_pkt_buffers_t n{};
  // 0x200d comes right after the last code in the table, and 0x1001 lies outside the notification
  // range. Both are refused.
  EXPECT_EQ(rmi_init_notification_pkt(&n, nullptr, 0x200d, 0, &ctx), RM_E_INTERNAL);
  EXPECT_EQ(rmi_init_notification_pkt(&n, nullptr, 0x1001, 0, &ctx), RM_E_INTERNAL);

  // The RM identification: prepared, its length covers the name.
  ASSERT_EQ(rmi_init_notification_pkt(&n, nullptr, 0x2001, 4, &ctx), 0);
  // The length counts the NUL: "RMx" fills bytes 36 to 39 and the packet ends at 40.
  uint32_t len = 4;
  memcpy(n.fixed + 32, &len, 4);
  memcpy(n.fixed + 36, "RMx", 4);
  ASSERT_EQ(rmi_prepare_pkt_for_xmit(&n, &ctx), 0);
  EXPECT_EQ(rd32(n.fixed), 40u | 1u << 24);
  rmi_free_pkt_buffers(&n);
  // A message to other nodes: its data offset moves with the fixed part.
  ASSERT_EQ(rmi_init_notification_pkt(&n, nullptr, 0x2007, 1, &ctx), 0);
  uint32_t one = 1, zero = 0;
  // One destination at 28 and a data offset of 0 at 40. Two elements took 64 bytes in the table
  // above and one takes 56, so the offset becomes 56.
  memcpy(n.fixed + 28, &one, 4);
  memcpy(n.fixed + 40, &zero, 4);
  ASSERT_EQ(rmi_prepare_pkt_for_xmit(&n, &ctx), 0);
  EXPECT_EQ(rd32(n.fixed + 40), 56u);
  rmi_free_pkt_buffers(&n);
}

TEST_F(RmPkt, CodesToRequestKinds) {
  // The batch flag picks another kind for some codes only: 0x400d gives 14 alone and 38 in a
  // batch, while 0x4013 gives 19 even with the flag set. Kind 0 is the answer for codes that carry
  // no request.
  struct Case {
    uint16_t code;
    int batch;
    uint32_t kind;
  } cases[] = {{0x4001, 0, 7},  {0x4002, 0, 8},  {0x4004, 0, 0},  {0x400b, 0, 12}, {0x400d, 0, 14},
               {0x400d, 1, 38}, {0x400e, 1, 39}, {0x4014, 1, 40}, {0x4013, 1, 19}, {0x4022, 0, 0},
               {0x4024, 0, 36}, {0x4025, 0, 0},  {0x1000, 0, 0},  {0x1001, 0, 3},  {0x1003, 0, 1},
               {0x1006, 0, 2},  {0x1007, 0, 37}, {0x1009, 0, 41}, {0x100a, 0, 43}, {0x100b, 0, 0},
               {0x2001, 0, 0},  {0x0003, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(rmi_pkt_to_proc_type(c.code, c.batch), c.kind) << std::hex << c.code;
}

TEST_F(RmPkt, DamagedReceivedErrorBlocksAreRefused) {
  // An impossible pointer as the starting value proves that the call stores null when the packet
  // has no error block.
  cu_error_t* none = reinterpret_cast<cu_error_t*>(1);
  Bytes p(128, 0);
  EXPECT_EQ(rmi_package_client_error(p.data(), 128, RMI_PKT_NONE, &none, &ctx), 0);
  EXPECT_EQ(none, nullptr);

  // A good block at 40: id 7, set 1, number 3, no strings, one string argument.
  auto good = [] {
    Bytes b(128, 0);
    uint32_t v = 7;
    // Within the block at 40 the id is at +0, the identifier, catalog and text offsets at +4, +8
    // and +20, set and number at +12 and +16, and the argument count at +24. The one argument
    // entry starts at 72 and its value at 80 points to byte 100.
    memcpy(&b[40], &v, 4);
    v = RMI_PKT_NONE;
    memcpy(&b[44], &v, 4);
    memcpy(&b[48], &v, 4);
    memcpy(&b[60], &v, 4);
    v = 1;
    memcpy(&b[52], &v, 4);
    v = 3;
    memcpy(&b[56], &v, 4);
    uint16_t n = 1;
    memcpy(&b[64], &n, 2);
    v = 5;
    memcpy(&b[72], &v, 4);
    v = 100;
    memcpy(&b[80], &v, 4);
    memcpy(&b[100], "arg", 4);
    return b;
  };
  // Drops any error the thread still holds, so that the live count taken next is a clean baseline.
  cu_set_no_error_1();
  long live = cu_test_live_errors();
  cu_error_t* e = nullptr;
  // Any id is kept, -1 too: the packaging call answers the id or -1.
  for (int32_t id : {7, -1, 0}) {
    SCOPED_TRACE(id);
    Bytes b = good();
    memcpy(&b[40], &id, 4);
    e = nullptr;
    ASSERT_EQ(rmi_package_client_error(b.data(), 128, 40, &e, &ctx), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->cu_error_id, id);
    // An offset of RMI_PKT_NONE comes back as a null string, not as an empty one.
    EXPECT_EQ(e->cu_msg_default, nullptr);
    ASSERT_EQ(e->cu_arg_cnt, 1u);
    EXPECT_STREQ(e->cu_args[0].cu_arg_value.cu_str, "arg");
    cu_rel_error_1(e);
  }

  // Each case spoils a fresh good packet in one place. A block at 100 would need 32 bytes where 28
  // are left, 900 arguments would need 14400, and a catalog offset of 128 is the first byte
  // outside.
  struct Case {
    const char* what;
    uint32_t block;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"block past the end", 100, [](Bytes&) {}},
      {"block offset huge", 0xFFFFFFF0u, [](Bytes&) {}},
      {"argument count past the end", 40, [](Bytes& x) { uint16_t n = 900; memcpy(&x[64], &n, 2); }},
      {"catalog offset past the end", 40, [](Bytes& x) { uint32_t v = 128; memcpy(&x[48], &v, 4); }},
      {"text without its NUL", 40,
       [](Bytes& x) {
         // The text starts at 120 and the remaining 8 bytes are all 'z', so the packet ends before
         // any NUL. The reader must stop at the packet's end.
         uint32_t v = 120;
         memcpy(&x[60], &v, 4);
         memset(&x[120], 'z', 8);
       }},
      {"string argument past the end", 40, [](Bytes& x) { uint32_t v = 0x7FFFFFFF; memcpy(&x[80], &v, 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes d = good();
    c.damage(d);
    e = reinterpret_cast<cu_error_t*>(1);
    EXPECT_EQ(rmi_package_client_error(d.data(), 128, c.block, &e, &ctx), RM_E_INTERNAL);
    // A refusal has to overwrite the junk pointer with null, so a caller cannot release something
    // that was never built.
    EXPECT_EQ(e, nullptr);
  }
  cu_set_no_error_1();  // the refusals' own thread error
  // An unchanged count shows that a refused block leaves no half-built error behind.
  EXPECT_EQ(cu_test_live_errors(), live);
}

}  // namespace
