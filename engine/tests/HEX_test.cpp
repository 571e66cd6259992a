/*
 * Checks that HEX pads a number to eight upper-case hexadecimal digits and, when the second
 * argument is zero, appends a space and the decimal value, up to the largest 32-bit number.
 */
#include "HEX.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HexTest, EightUpperCaseDigitsOptionallyFollowedByTheDecimal) {
  const struct {
    uint32_t uNumber;
    IBoolean fNoDec;
    const char* expected;
  } cases[] = {
      {0, 1, "00000000"},
      {0, 0, "00000000 0"},
      {26, 0, "0000001A 26"},
      {26, 1, "0000001A"},
      {0xABCDEF, 1, "00ABCDEF"},
      {0x10000000, 0, "10000000 268435456"},
      {4294967295u, 0, "FFFFFFFF 4294967295"},
      {4294967295u, 1, "FFFFFFFF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string(HEX(c.uNumber, c.fNoDec).c_str()), c.expected) << c.uNumber << " " << c.fNoDec;
}

}  // namespace
