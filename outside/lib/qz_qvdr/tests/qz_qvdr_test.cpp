/*
 * Checks the template text and the error log against exact strings. The first test formats one
 * template from full data, from short data and into a small buffer, with no catalog open, so the
 * default texts appear. The second sends two records to a file in a fresh temporary directory and
 * reads them back.
 */
#include "qz_qvdr.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The lengths add up to the 14 bytes of data in the test below.
const fc_err_detail_t kDetails[] = {
    {4, 2, 10, "Node = ", FC_ERROR_DETAIL_DEC},
    {8, 2, 11, " Name: ", FC_ERROR_DETAIL_ALPHA},
    {2, 2, 12, " Raw: ", FC_ERROR_DETAIL_HEX},
};
const fc_err_tbl_t kTemplate = {0, "T", 2, 9, "Something happened.", 3, kDetails};

TEST(QvdrTest, TemplateTextReadsDetailsWithinTheirLength) {
  unsigned char data[14] = {};
  int32_t node = 17;
  memcpy(data, &node, 4);
  memcpy(data + 4, "abcdefgh", 8);  // fills its field: no terminator
  data[12] = 0xab;
  data[13] = 0x01;
  char buf[256];
  ASSERT_EQ(fc_mk_syslog_msg_1(&kTemplate, data, sizeof data, buf, sizeof buf, (nl_catd)-1), 0);
  // Two blanks appear before Name and Raw: the separator and the one that starts the label.
  EXPECT_STREQ(buf, "Something happened. Node = 17  Name: abcdefgh  Raw: ab01");
  // Data shorter than the details: what is missing prints empty.
  ASSERT_EQ(fc_mk_syslog_msg_1(&kTemplate, data, 6, buf, sizeof buf, (nl_catd)-1), 0);
  EXPECT_STREQ(buf, "Something happened. Node = 17  Name: ab  Raw: ");
  // A small buffer is cut and terminated.
  char small[10];
  ASSERT_EQ(fc_mk_syslog_msg_1(&kTemplate, data, sizeof data, small, sizeof small, (nl_catd)-1), 0);
  // Nine characters and the terminator fill the ten bytes exactly.
  EXPECT_STREQ(small, "Something");
  EXPECT_EQ(fc_mk_syslog_msg_1(nullptr, data, 4, buf, sizeof buf, (nl_catd)-1), -1);
}

TEST(QvdrTest, ErrorsAreAppendedToTheNamedLog) {
  // Must be a writable array, since mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/qvdrXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string log = std::string(dir) + "/fc.log";
  fc_test_set_log_file(log.c_str());
  // The counter covers the whole process and is never reset, so only the difference is checked.
  unsigned before = fc_test_log_calls();
  fc_eid_t eid;
  EXPECT_EQ(fc_log_error_1(eid, 0, "ZovazodiRU", "KELVO", "f.cpp", "1.0", 12, 0, 1, 0x10f, nullptr, 0,
                           nullptr, "first text"), 0);
  EXPECT_EQ(fc_log_error_1(eid, 0, "ZovazodiRU", "KELVO", "f.cpp", "1.0", 13, 0, 1, 0, nullptr, 0,
                           nullptr, "second text"), 0);
  EXPECT_EQ(fc_test_log_calls(), before + 2);
  EXPECT_LT(strlen(eid), sizeof(fc_eid_t));
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(),
            "KELVO ZovazodiRU f.cpp:12 v1.0 event=1 err=0x10f first text\n"
            "KELVO ZovazodiRU f.cpp:13 v1.0 event=1 err=0x0 second text\n");
  // The file setting outlives the test, so it is cleared before the file goes.
  fc_test_set_log_file(nullptr);
  unlink(log.c_str());
  rmdir(dir);
}

}  // namespace
