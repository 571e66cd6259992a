/*
 * Checks the text of HEX: eight zero-padded upper-case digits, with a space and the unsigned
 * decimal added when the second argument is 0.
 */
#include "base/HEX.h"

#include <gtest/gtest.h>

#include <string>

TEST(HEX, EightUpperCaseDigitsAndTheDecimalOnRequest) {
  EXPECT_EQ(std::string(HEX(0x9999, 0)), "00009999 39321");
  EXPECT_EQ(std::string(HEX(0x80000401u, 1)), "80000401");
  EXPECT_EQ(std::string(HEX(0, 0)), "00000000 0");
  EXPECT_EQ(std::string(HEX(0, 1)), "00000000");
  EXPECT_EQ(std::string(HEX(26, 0)), "0000001A 26");
  EXPECT_EQ(std::string(HEX(0xFFFFFFFFu, 0)), "FFFFFFFF 4294967295");
  EXPECT_EQ(std::string(HEX(0xabcdef, 7)), "00ABCDEF");
}
