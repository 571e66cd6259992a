/*
 * Checks how PubData fills and formats event rows: consumers read from an encoded vector, the
 * synthesized automation manager events, message texts, attribute lists and the length bound of
 * event texts. Each test sets columns of a row, or builds a vector, calls PubData and compares the
 * resulting columns or text. Expected messages are built from publisher_msg, so they follow the
 * message table. Trace lines are seen through the fixture's capture, which needs the tracing
 * turned on in SetUp.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PubData.h"
#include "dvs_vector_builder.h"
#include "pub_test_host.h"
#include "publisher_trace.h"

namespace {

// Owns one row for the length of a scope, so a failed ASSERT that leaves the test early still
// frees it.
struct Row {
  Row() : r(PubData::createDVSTableRow(PUB_ROW_COLUMNS)) {}
  ~Row() { PubData::deleteDVSTableRow(r); }
  qel_evt_table_row_t* r;
};

class PubDataTest : public ::testing::Test {
 protected:
  void SetUp() override { pubTestTraceOn(); }
  bool traced(const std::string& text) { return capture_.has(text); }
  // Fills the default text of message n. Four values are always passed; printf ignores those the
  // text has no conversion for, so callers give only the ones they need.
  std::string fmt(int n, const char* a = "", const char* b = "", const char* c = "", const char* d = "") {
    char buf[4096];
    snprintf(buf, sizeof buf, publisher_msg(n), a, b, c, d);
    return buf;
  }
  PubTraceCapture capture_;
};

TEST_F(PubDataTest, ConsumersComeFromTheVariableGroupOrDefaultToRmc) {
  DvsBuilder b;
  b.header();
  b.dictionary({"cluster1", "WYX", "JDBC", "res1"});
  DvsBuilder::Table t;
  t.fixedCols = {{0x15, 0}};
  t.varCols = {0x27, 0x24};  // a text column first, then a number
  // Texts are dictionary numbers counted from 1, so 2 and 3 in the first row's groups stand for
  // WYX and JDBC, while 7 and 8 fill the number column. The second row has no groups.
  t.rows = {{{4}, {{2, 7}, {3, 8}}}, {{4}, {}}};
  b.eventTable(t, 1, 0);
  std::vector<char> v = b.bytes();
  PubData data;
  ASSERT_EQ(data.createDVSAccess(v.data()), 0);
  EXPECT_EQ(data.getNumberTables(), 1);
  EXPECT_EQ(data.getNumberRows(0), 2);
  Row row;
  data.getDVSConsumerRow(row.r, 0, 0);
  // The column's number is the count of consumers, and its text holds their names separated by
  // blanks.
  EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, PUB_COL_PUBLISH), 2);
  EXPECT_STREQ(qel_evt_getTableRowStrVal(row.r, PUB_COL_PUBLISH), "WYX JDBC");
  EXPECT_TRUE(traced("PubData::getDVSConsumerRow() consumers: WYX JDBC"));
  // Row 1 has no groups, row 9 does not exist, and tables 3 and -1 are out of range; each falls
  // back to the single consumer RMC.
  for (auto [table, index] : {std::pair<long, int>{0, 1}, {0, 9}, {3, 0}, {-1, 0}}) {
    PubData::resetDVSTableRow(row.r);
    data.getDVSConsumerRow(row.r, table, index);
    EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, PUB_COL_PUBLISH), 1);
    EXPECT_STREQ(qel_evt_getTableRowStrVal(row.r, PUB_COL_PUBLISH), "RMC");
  }
  data.deleteDVSAccess();
  // A prefix that claims more than the caller holds, and bytes that are no vector.
  EXPECT_EQ(data.createDVSAccess(v.data(), v.size() - 4), 1);
  std::vector<char> junk(64, 'x');
  EXPECT_EQ(data.createDVSAccess(junk.data(), junk.size()), 1);
  std::vector<char> cut(v.begin(), v.begin() + 40);
  // Hexadecimal 28 is 40, the size of the cut copy, so the length check passes and the failure
  // must come from decoding the body.
  memcpy(cut.data() + 8, "\x28\0\0\0", 4);  // a length that fits, a body that does not decode
  EXPECT_EQ(data.createDVSAccess(cut.data(), cut.size()), 1);
  EXPECT_EQ(data.getNumberTables(), 0);
}

TEST_F(PubDataTest, SynthesizedAutomationManagerEvents) {
  // which is 0 for a start and 1 for a stop. Mode 0 adds AutomationDisabled to the reason and
  // raises the severity of a start from 20 to 30; a stop has 30 even with mode 1. A null or empty
  // domain becomes "N/A".
  struct Case {
    int which, mode;
    const char* domain;
    const char* reason;
    int severity, msg;
    const char* wantDomain;
  } cases[] = {
      {0, 1, "dom1", "[StartedAutomationManager]", 20, 138, "dom1"},
      {0, 0, "dom1", "[StartedAutomationManager,AutomationDisabled]", 30, 138, "dom1"},
      {1, 1, nullptr, "[StoppedAutomationManager]", 30, 139, "N/A"},
      {1, 1, "", "[StoppedAutomationManager]", 30, 139, "N/A"},
  };
  for (const Case& c : cases) {
    Row row;
    // Quorum and mode are set first because the call reads them from the row to build the reason,
    // severity and message.
    PubData::setColumn(row.r, PUB_COL_QUORUM, 1, nullptr);
    PubData::setColumn(row.r, PUB_COL_MODE, c.mode, nullptr);
    PubData::createAutomationManagerEventAttributes(row.r, c.which, c.domain);
    EXPECT_STREQ(qel_evt_getTableRowStrVal(row.r, PUB_COL_REASON), c.reason);
    EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, PUB_COL_SEVERITY), c.severity);
    EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, PUB_COL_CATEGORY), 23);
    EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, PUB_COL_NATURE), 64);
    EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, PUB_COL_FAMILY), 2);
    EXPECT_EQ(qel_evt_getTableRowIntVal(row.r, PUB_COL_TYPE), 3);
    EXPECT_STREQ(qel_evt_getTableRowStrVal(row.r, PUB_COL_PUBLISH), "ALL WYX");
    EXPECT_STREQ(qel_evt_getTableRowStrVal(row.r, PUB_COL_DOMAIN), c.wantDomain);
    std::string want = fmt(c.msg, c.wantDomain) + " " + fmt(192, "NoQuorum", c.mode == 1 ? "Auto" : "Manual");
    EXPECT_EQ(qel_evt_getTableRowStrVal(row.r, PUB_COL_MESSAGE), want);
  }
}

TEST_F(PubDataTest, MessagesTakeTheirValuesByNumber) {
  Row row;
  PubData::setColumn(row.r, PUB_COL_DOMAIN, 0, "d1");
  PubData::setColumn(row.r, PUB_COL_RESOURCE, 0, "grp?res");
  PubData::setColumn(row.r, PUB_COL_CATEGORY, PUB_CAT_RELATIONSHIP_CONFIG, nullptr);
  PubData::setColumn(row.r, 53, 0, "StartAfter");
  PubData::setColumn(row.r, 54, 0, "a?b");
  PubData::setColumn(row.r, 56, 0, "c?d");
  PubData::setColumn(row.r, 39, 0, "Online");
  // Message 141 takes the domain; the relationship part takes its type, then column 56, then
  // column 54. Question marks in names come out as slashes, so "c?d" reads "c/d".
  PubData::createAttributeEventMessage(row.r, 141);
  EXPECT_EQ(qel_evt_getTableRowStrVal(row.r, PUB_COL_MESSAGE),
            fmt(141, "d1") + " " + fmt(166, "StartAfter", "c/d", "a/b"));
  PubData::createAttributeEventMessage(row.r, 143);
  EXPECT_EQ(qel_evt_getTableRowStrVal(row.r, PUB_COL_MESSAGE),
            fmt(143, "grp/res", "d1") + " " + fmt(173, "Online"));
  // Message 156 names the domain before the resource, the reverse of 143, so the values must be
  // chosen by message number.
  PubData::createAttributeEventMessage(row.r, 156);
  EXPECT_EQ(qel_evt_getTableRowStrVal(row.r, PUB_COL_MESSAGE), fmt(156, "d1", "grp/res") + " " + fmt(173, "Online"));
  // Column 39 still holds "Online", yet message 150 gets no second sentence.
  PubData::createAttributeEventMessage(row.r, 150);
  EXPECT_EQ(qel_evt_getTableRowStrVal(row.r, PUB_COL_MESSAGE), fmt(150, "grp/res", "d1"));
  // Any other number: its text as it stands, never used as a format.
  PubData::createAttributeEventMessage(row.r, 126);
  EXPECT_STREQ(qel_evt_getTableRowStrVal(row.r, PUB_COL_MESSAGE), publisher_msg(126));
}

TEST_F(PubDataTest, AttributesSkipEmptyValuesAndQuoteWhenAsked) {
  Row row;
  PubData::setColumn(row.r, 4, 99, nullptr);        // not a category: row 0's text
  PubData::setColumn(row.r, 6, 77, nullptr);        // not a severity: "UNKNOWN"
  PubData::setColumn(row.r, 8, 0, "it's");          // quotable
  PubData::setColumn(row.r, 5, 0, "");              // empty text: skipped
  PubData::setColumn(row.r, 9, 64, nullptr);
  char out[PUB_TEXT_SIZE] = {};
  PubData::addAttributes(PubData::EVENT_BASE_ATTR_TABLE, 7, row.r, out, 1);
  EXPECT_EQ(std::string(out), std::string(PubData::EVENT_CATEGORY[0].string) +
                                  ";severity=UNKNOWN;tova_resource_name='it''s';tova_resource_type=Cluster");
  out[0] = 0;
  // Entry 4 of the table is the resource name alone; with a last argument of 0 its quote is not
  // doubled.
  PubData::addAttributes(PubData::EVENT_BASE_ATTR_TABLE + 4, 1, row.r, out, 0);
  EXPECT_STREQ(out, ";tova_resource_name=it's");
  // Kind 0: a value of -1 (or an unset column) is skipped.
  const EventAttr numbers[] = {{62, ";p=", nullptr, 0}, {63, ";q=", nullptr, 0}};
  PubData::setColumn(row.r, 62, -1, nullptr);
  out[0] = 0;
  PubData::addAttributes(numbers, 2, row.r, out, 1);
  EXPECT_STREQ(out, "");
  PubData::setColumn(row.r, 63, 5, nullptr);
  // Column 62 still holds -1, so only the value of column 63 is added.
  PubData::addAttributes(numbers, 2, row.r, out, 1);
  EXPECT_STREQ(out, ";q=5");
}

TEST_F(PubDataTest, TextsNeverPass4094Characters) {
  char out[PUB_TEXT_SIZE];
  memset(out, 'a', 4090);
  out[4090] = 0;
  // 4090 + 10 would be 4100, above 4094, so nothing is added at all; the text is not cut to fit.
  // The four characters added next reach the bound exactly.
  PubData::strcatUnicode(out, "0123456789", 0);
  EXPECT_EQ(strlen(out), 4090u);
  EXPECT_TRUE(traced("PubData::strcatUnicode() event to long"));
  PubData::strcatUnicode(out, "0123", 1);
  EXPECT_EQ(strlen(out), 4094u);
  PubData::strcatUnicode(nullptr, "x", 0);
  EXPECT_TRUE(traced("PubData::strcatUnicode() NULL string"));
  // Doubling quotes stops at the bound, terminated.
  memset(out, 'a', 4090);
  out[4090] = 0;
  // Three quotes would need six characters, but only four are left: two are doubled and the third
  // is dropped.
  PubData::escapeString(out, "'''");
  EXPECT_EQ(std::string(out + 4090), "''''");
  EXPECT_TRUE(traced("PubData::escapeString() event to long"));
}

}  // namespace
