#include "nemb_tool_msg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NembToolMsg, DefaultsAndBadNumbers) {
  EXPECT_STREQ(getmsg_nemb_tool_def(1), "2523-700 Cannot discard stale messages: %1$s\n");
  EXPECT_STREQ(getmsg_nemb_tool_def(22), "%1$s: device %2$s not found. Using device name as interface name.\n");
  EXPECT_STREQ(getmsg_nemb_tool_def(0), "getmsg_nemb_tool_def: Bad msg index(0) for default message.\n");
  EXPECT_STREQ(getmsg_nemb_tool_def(23), "getmsg_nemb_tool_def: Bad msg index(23) for default message.\n");
}

// The texts are read once per process: each test that depends on the first
// lookup runs its body in a child of its own, whatever ran before it.
template <typename F>
void inFreshProcess(F body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NembToolMsg, WithoutCatalogueTheDefaultsServe) {
  inFreshProcess([] {
    EXPECT_EQ(getmsg_nemb_tool_catfile("/nonexistent/nemb.cat"), nullptr);
    EXPECT_STREQ(getmsg_nemb_tool(12), "Error %1$d occurred");
    for (int n = 3; n <= 10; ++n) EXPECT_STREQ(getmsg_nemb_tool(n), "") << n;
    EXPECT_STREQ(getmsg_nemb_tool(0), "getmsg_nemb_tool: Bad msg index(0) for msg cat nemb set tool.");
    EXPECT_STREQ(getmsg_nemb_tool(23), "getmsg_nemb_tool: Bad msg index(23) for msg cat nemb set tool.");
  });
}

TEST(NembToolMsg, CatalogueTextsAreReadOnce) {
  inFreshProcess([] {
    ASSERT_STREQ(getmsg_nemb_tool_catfile(NEMB_TEST_CATALOG), NEMB_TEST_CATALOG);
    EXPECT_STREQ(getmsg_nemb_tool(2), "2523-701 Stale messages are not accepted: %1$s\n");
    EXPECT_STREQ(getmsg_nemb_tool(5), "five");
    EXPECT_STREQ(getmsg_nemb_tool(12), "Error %1$d occurred");  // mismatched conversions
    EXPECT_STREQ(getmsg_nemb_tool(1), "2523-700 Cannot discard stale messages: %1$s\n");
    EXPECT_STREQ(getmsg_nemb_tool(22), getmsg_nemb_tool_def(22));

    // A failed open keeps the catalogue in use; a later one changes no text.
    EXPECT_STREQ(getmsg_nemb_tool_catfile("/nonexistent/nemb.cat"), NEMB_TEST_CATALOG);
    ASSERT_STREQ(getmsg_nemb_tool_catfile(NEMB_CATALOG), NEMB_CATALOG);
    EXPECT_STREQ(getmsg_nemb_tool(2), "2523-701 Stale messages are not accepted: %1$s\n");
    EXPECT_STREQ(getmsg_nemb_tool_catfile(nullptr), NEMB_CATALOG);
  });
}

TEST(NembToolMsg, ShippedCatalogueMatchesTheDefaults) {
  inFreshProcess([] {
    ASSERT_STREQ(getmsg_nemb_tool_catfile(NEMB_CATALOG), NEMB_CATALOG);
    for (int n = 1; n <= 22; ++n) EXPECT_STREQ(getmsg_nemb_tool(n), getmsg_nemb_tool_def(n)) << n;
  });
}

}  // namespace
