/*
 * Checks that PrmStrerror gives the library's own text for its error numbers, a common text for
 * numbers it does not know, and the system's text for errno values.
 */
#include "qzrm_errno.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// The numbers around 1039 and 1098 probe the gap before 1099, which has a text of its own.
TEST(PrmStrerror, Texts) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {1000, "Unknown PRM error"},
      {1002, "PRM queue empty"},
      {1018, "Bad PRM message seqence number receipt"},
      {1028, "PrmGiveUp() removes PrmPreTxQ msgs"},
      {1036, "Unable to generate or send session key - using asym keys"},
      {1038, "DRC node has been SUSPENDED"},
      {1039, "Unknown PRM error"},
      {1040, "Unknown PRM error"},
      {1098, "Unknown PRM error"},
      {1099, "Internal PRM error"},
      {1100, "Unknown PRM error"},
      {100000, "Unknown PRM error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(PrmStrerror(c.err), c.text) << c.err;
}

TEST(PrmStrerror, SystemNumbers) {
  EXPECT_EQ(std::string(PrmStrerror(EINVAL)), std::string(strerror(EINVAL)));
  EXPECT_EQ(std::string(PrmStrerror(ETIMEDOUT)), std::string(strerror(ETIMEDOUT)));
}

}  // namespace
