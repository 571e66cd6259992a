#include "byte_order.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// The swaps are constant expressions.
static_assert(plat::swap16(0x1234) == 0x3412);
static_assert(plat::swap32(0x12345678u) == 0x78563412u);
static_assert(plat::swap64(0x0102030405060708ull) == 0x0807060504030201ull);

TEST(ByteOrder, SwapsReverseTheBytes) {
  struct Case {
    uint64_t v, swapped64;
    uint32_t swapped32;
    uint16_t swapped16;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {0x0000000000000001ull, 0x0100000000000000ull, 0x01000000u, 0x0100},
      {0x00000000000000FFull, 0xFF00000000000000ull, 0xFF000000u, 0xFF00},
      {0x0123456789ABCDEFull, 0xEFCDAB8967452301ull, 0xEFCDAB89u, 0xEFCD},
      {0x8000000000000080ull, 0x8000000000000080ull, 0x80000000u, 0x8000},
      {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu, 0xFFFF},
      {0x00000000FF00AA55ull, 0x55AA00FF00000000ull, 0x55AA00FFu, 0x55AA},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::swap64(c.v), c.swapped64) << std::hex << c.v;
    EXPECT_EQ(plat::swap32(uint32_t(c.v)), c.swapped32) << std::hex << c.v;
    EXPECT_EQ(plat::swap16(uint16_t(c.v)), c.swapped16) << std::hex << c.v;
    EXPECT_EQ(plat::swap64(plat::swap64(c.v)), c.v);
  }
}

TEST(ByteOrder, HostOrderMatchesTheFirstByteOfOne) {
  const uint32_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  EXPECT_EQ(plat::kHostLittleEndian, first == 1);
}

TEST(ByteOrder, LoadsAndStoresAtAnyAlignment) {
  const unsigned char bytes[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  const unsigned char* p = bytes + 1;  // odd address
  uint16_t h16;
  uint32_t h32;
  uint64_t h64;
  std::memcpy(&h16, p, 2);
  std::memcpy(&h32, p, 4);
  std::memcpy(&h64, p, 8);
  EXPECT_EQ(plat::load16(p), h16);
  EXPECT_EQ(plat::load32(p), h32);
  EXPECT_EQ(plat::load64(p), h64);
  EXPECT_EQ(plat::load16(p, false), h16);
  EXPECT_EQ(plat::load16(p, true), plat::swap16(h16));
  EXPECT_EQ(plat::load32(p, false), h32);
  EXPECT_EQ(plat::load32(p, true), plat::swap32(h32));
  EXPECT_EQ(plat::loadBe16(p), 0x0102);
  EXPECT_EQ(plat::loadBe32(p), 0x01020304u);
  EXPECT_EQ(plat::loadBe64(p), 0x0102030405060708ull);
  EXPECT_EQ(plat::loadLe32(p), 0x04030201u);
  EXPECT_EQ(plat::loadBe32(p), ntohl(h32));

  unsigned char out[9] = {};
  plat::storeBe32(out + 1, 0x0A0B0C0Du);
  EXPECT_EQ(0, std::memcmp(out + 1, "\x0A\x0B\x0C\x0D", 4));
  plat::storeBe16(out + 1, 0x1122);
  EXPECT_EQ(0, std::memcmp(out + 1, "\x11\x22\x0C\x0D", 4));
  plat::storeLe32(out + 1, 0x0A0B0C0Du);
  EXPECT_EQ(0, std::memcmp(out + 1, "\x0D\x0C\x0B\x0A", 4));
  plat::store16(out + 1, h16, true);
  EXPECT_EQ(plat::load16(out + 1), plat::swap16(h16));
  plat::store16(out + 1, h16, false);
  EXPECT_EQ(plat::load16(out + 1), h16);
  plat::store32(out + 1, h32);
  plat::store64(out + 1, h64);
  EXPECT_EQ(0, std::memcmp(out + 1, p, 8));
  EXPECT_EQ(out[0], 0);  // nothing written before the value
}

TEST(ByteOrder, SwapsInPlaceTouchOnlyTheirWidth) {
  struct Case {
    void (*swap)(void*);
    size_t width;
  };
  const Case cases[] = {{plat::swapAt16, 2}, {plat::swapAt32, 4}, {plat::swapAt64, 8}};
  for (const Case& c : cases) {
    unsigned char b[10] = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 0xBB};
    c.swap(b + 1);
    for (size_t i = 0; i < c.width; ++i) EXPECT_EQ(b[1 + i], c.width - i) << c.width << " " << i;
    for (size_t i = c.width; i < 8; ++i) EXPECT_EQ(b[1 + i], i + 1) << c.width << " " << i;
    EXPECT_EQ(b[0], 0xAA);
    EXPECT_EQ(b[9], 0xBB);
  }
}

}  // namespace
