// The property text of a table address back to the address, all 64 bits.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include "common/jni_table.h"

namespace {

using jnibridge::parseTableAddress;

TEST(TableAddressTest, TextsOfTheLauncherParseWhole) {
  struct Case {
    const char* text;
    intptr_t address;
  } cases[] = {
      {"0", 0},
      {"140737488355328", static_cast<intptr_t>(140737488355328LL)},  // 2^47: above any 32-bit value
      {"4294967296", static_cast<intptr_t>(4294967296LL)},            // 2^32 keeps its high word
      {"-2147483648", static_cast<intptr_t>(-2147483648LL)},          // a negative text stays negative
      {"-1", -1},
      {"9223372036854775807", INTPTR_MAX},
      {"9223372036854775808", 0},  // beyond a long: no address
      {"", 0},
      {"table", 0},
      {"12abc", 12},  // digits then other characters: the leading number
  };
  for (const Case& c : cases) EXPECT_EQ(parseTableAddress(c.text), c.address) << c.text;
  EXPECT_EQ(parseTableAddress(nullptr), 0);
}

TEST(TableAddressTest, AnAddressRoundTripsThroughTheOptionFormat) {
  static int object;
  char text[32];
  snprintf(text, sizeof text, "%li", static_cast<long>(reinterpret_cast<intptr_t>(&object)));
  EXPECT_EQ(reinterpret_cast<int*>(parseTableAddress(text)), &object);
  auto high = static_cast<intptr_t>(0x7ffe12345678LL);
  snprintf(text, sizeof text, "%li", static_cast<long>(high));
  EXPECT_EQ(parseTableAddress(text), high);
}

}  // namespace
