// Table files as written and as read back: sizes, sequences, check words,
// padding, and the refusal of damaged files with their reasons.
#include "cfg_test_support.h"

namespace cfgtest {
namespace {

// Installs small tables, then checks the file byte by byte or damages a copy and tries to bind a
// handle to it. The layout is an 80-byte header, the records, the name list, the addresses and the
// padded strings, with header words giving counts and offsets. A check word makes the XOR over all
// words a fixed value for the kind, so a test that edits the content must reseal it to get past
// that check.
class TableFile : public CfgTest {};

const MnNode kA{0x1122334455667788ull, "tokA", {"nodeA"}, {"10.0.0.1"}};
const MnNode kB{2, "tokB", {"nodeB", "b2"}, {"10.0.0.2", "fe80::1"}};

TEST_F(TableFile, EmptyReplaceWritesHeaderOnlyWithItsCheckWord) {
  ASSERT_EQ(installMn(DI_MODE_REPLACE, {kA}), 0);
  // Kept because an empty table continues the version count rather than restarting it.
  uint32_t before = word(readBytes(kMnPath), 8);
  // The daemon is not active (-9036): the library renames the file itself.
  script({{SVK_SRQT_NOT_ACTIVE, nullptr, 0}});
  di_table_handle_t h;
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  // In replace mode this declares an empty table, so the refresh has something to install without
  // any entry call.
  ASSERT_EQ(di_mn_null_table_1(h), 0);
  ASSERT_EQ(di_refresh_table_1(h), 0);
  EXPECT_EQ(svk_test_srqt_calls(), 1);
  ASSERT_EQ(di_free_table_1(h), 0);
  Bytes b = readBytes(kMnPath);
  ASSERT_EQ(b.size(), 80u);
  EXPECT_EQ(word(b, 0), 80u);
  EXPECT_EQ(word(b, 8), before + 1);
  EXPECT_EQ(xorAll(b), 0xFFFFFFFFu);
  // Sizes and counts are zero when there are no records; even the record size at 24, which is 48
  // once a record exists, is 0 here.
  for (size_t at : {24u, 28u, 36u, 40u, 48u, 52u, 60u}) EXPECT_EQ(word(b, at), 0u) << at;
  // The temporary file is the table path plus "." and the process id, and the rename must have
  // consumed it.
  EXPECT_FALSE(std::filesystem::exists(std::string(kMnPath) + "." + std::to_string(getpid())));

  // The node-group kind: one group, then emptied; its words XOR to 0.
  const char* names[] = {"n1"};
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  ASSERT_EQ(di_ngn_table_entry_1(h, "g", names, 1), 0);
  ASSERT_EQ(di_refresh_table_1(h), 0);
  ASSERT_EQ(di_free_table_1(h), 0);
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  ASSERT_EQ(di_ngn_null_table_1(h), 0);
  ASSERT_EQ(di_refresh_table_1(h), 0);
  ASSERT_EQ(di_free_table_1(h), 0);
  b = readBytes(kNgnPath);
  ASSERT_EQ(b.size(), 80u);
  // The first install made version 1 and emptying the table made version 2; each kind counts on
  // its own.
  EXPECT_EQ(word(b, 8), 2u);
  EXPECT_EQ(xorAll(b), 0u);
}

TEST_F(TableFile, LayoutOfRecordsAndPaddedStrings) {
  // Strings "ab\0" and "cd\0"... token "t" and name "nm": 2 + 3 = 5 bytes, padded to 8.
  ASSERT_EQ(installMn(DI_MODE_REPLACE, {{7, "t", {"nm"}, {"1.2.3.4"}}}), 0);
  Bytes b = readBytes(kMnPath);
  // Header to 80, one record to 128, one 4-byte name offset to 132, one 16-byte address to 148,
  // then 8 string bytes: 156 in all.
  ASSERT_EQ(b.size(), 80u + 48 + 4 + 16 + 8);
  EXPECT_EQ(word(b, 8), 1u);            // first version
  EXPECT_EQ(word(b, 12), 1u);           // kind
  EXPECT_EQ(word(b, 16), DIL_SIG_MN);
  EXPECT_EQ(word(b, 20), 80u);
  EXPECT_EQ(word(b, 24), 48u);
  EXPECT_EQ(word(b, 28), 1u);
  EXPECT_EQ(word(b, 32), 128u);
  EXPECT_EQ(word(b, 40), 1u);
  EXPECT_EQ(word(b, 44), 132u);
  EXPECT_EQ(word(b, 52), 1u);
  EXPECT_EQ(word(b, 56), 148u);
  EXPECT_EQ(word(b, 60), 8u);
  EXPECT_EQ(xorAll(b), 0xFFFFFFFFu);
  // The record: id, type 1, entry sequence 1, one name, one address.
  EXPECT_EQ(word(b, 80), 7u);
  EXPECT_EQ(word(b, 80 + 12), 1u);
  EXPECT_EQ(word(b, 80 + 36), 1u);
  // Two 16-bit counts share this word, and with both at 1 it reads the same in either byte order.
  EXPECT_EQ(word(b, 80 + 40), 0x00010001u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[148])), "t");
  // The word at 128 is the name's offset within the string area. "t" and its terminator come
  // first, so it is 2 and the name starts at 150.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[148 + word(b, 128)])), "nm");
  EXPECT_EQ(b[155], 0);
  EXPECT_EQ(dumpMn(),
            "Current table sequence number = 1\n"
            "Node ID = 0x0000000000000007  Sequence Number = 1  Table Type = 1\n"
            "\tKey Token = t\n\tNode Name = nm\n\tIP Address = 1.2.3.4\n");
}

// A damaged file is refused at binding with its reason, and the handle is
// unusable afterwards.
TEST_F(TableFile, DamagedFilesAreRefusedWithTheirReason) {
  ASSERT_EQ(installMn(DI_MODE_REPLACE, {kA, kB}), 0);
  const Bytes good = readBytes(kMnPath);
  struct Case {
    const char* what;
    // The number logged after "rc =". It is 0 for the duplicate id, yet binding that file still
    // fails like the others.
    int reason;
    std::function<void(Bytes&)> damage;
    const char* path;
  };
  // Checks run in a fixed order and the first failure is reported: length, check word, kind,
  // signature, then offsets and counts. The length rows are not resealed and still give 1, and the
  // flipped bit gives 2; rows aimed at later checks reseal. The duplicate id copies the first
  // record's id at 80 over the second's at 128.
  const std::vector<Case> cases = {
      {"length field one more", 1, [](Bytes& b) { putWord(b, 0, word(b, 0) + 1); }, kMnPath},
      {"length field one less", 1, [](Bytes& b) { putWord(b, 0, word(b, 0) - 1); }, kMnPath},
      {"file cut short", 1, [](Bytes& b) { b.erase(b.end() - 4, b.end()); }, kMnPath},
      {"a bit flipped", 2, [](Bytes& b) { b[90] ^= 1; }, kMnPath},
      {"read as control points", 3, [](Bytes&) {}, kMcpPath},
      {"signature", 4, [](Bytes& b) { putWord(b, 16, DIL_SIG_MCP); reseal(b); }, kMnPath},
      {"token offset past strings", 5, [](Bytes& b) { putWord(b, 80 + 24, 4096); reseal(b); }, kMnPath},
      {"name count past the list", 5,
       [](Bytes& b) { uint16_t c = 60000; memcpy(&b[80 + 40], &c, 2); reseal(b); }, kMnPath},
      {"address run past the area", 5, [](Bytes& b) { putWord(b, 80 + 32, 0xFFFFFFF0u); reseal(b); }, kMnPath},
      {"entry count past the file", 5, [](Bytes& b) { putWord(b, 28, 1000); reseal(b); }, kMnPath},
      {"string unterminated", 5,
       [](Bytes& b) { for (size_t i = word(b, 56); i < b.size(); ++i) b[i] = 'x'; reseal(b); }, kMnPath},
      {"duplicate node id", 0, [](Bytes& b) { memcpy(&b[128], &b[80], 8); reseal(b); }, kMnPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a message left by an earlier row with the same reason could satisfy the search
    // below.
    std::filesystem::remove(dir_ + "/di_log");
    Bytes b = good;
    c.damage(b);
    writeFile(c.path, b);
    di_table_handle_t h;
    // Init succeeds even with a damaged file, because the kind, and so the file, is not known
    // until the next call.
    ASSERT_EQ(di_init_table_1(DI_MODE_ADD, &h), 0);
    // This compares pointers, not text, so a row must name the constant itself rather than spell
    // out an equal path.
    int rc = c.path == kMcpPath ? di_mcp_null_table_1(h) : di_mn_null_table_1(h);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(log().find("2610-020 Configuration file " + std::string(c.path) + " is damaged, rc = " +
                         std::to_string(c.reason) + ".\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(mnEntry(h, kA), 7);
    ASSERT_EQ(di_free_table_1(h), 0);
    EXPECT_EQ(readBytes(c.path), b);  // the file is not touched
  }
}

}  // namespace
}  // namespace cfgtest
