/*
 * Checks that building and sending a QelNotification, even with null texts, prints nothing and
 * leaves errno alone.
 */
#include "base/QelNotification.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QelNotification, SendingHasNoEffect) {
  std::string path = "/some/record/file";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  errno = 0;
  {
    QelNotification n(1101, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
    n.send();
  }
  QelNotification(1104, "dest", "5 Input/output error", "a", "b", "c", "d", "e", "f", "g").send();
  QelNotification(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr)
      .send();
  path.clear();  // nothing kept a pointer into it
  // Read before the captured output is fetched, since that work can itself set errno.
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
