// Reading tables through a cursor and dumping them as text.
#include "cfg_test_support.h"
#include "qz_cu_ext.h"

namespace cfgtest {
namespace {

// Installs tables and reads them back in two ways: record by record through a cursor, or as text
// through the dump calls. A walk starts with a cache call that fills in the cursor's counts, goes
// on with one get call per record, and ends with the free call of the same kind. The handle tracks
// the walk too, so cursor and handle must agree. The cursor holds at most 16 names and addresses
// per record, while the dump prints them all.
class TableRead : public CfgTest {};

MnNode wide() {
  MnNode n{0xABCDEF0012345678ull, "wideTok", {}, {}};
  for (int i = 0; i < 20; ++i) {
    n.names.push_back("n" + std::to_string(i));
    n.ips.push_back("10.0.0." + std::to_string(i + 1));
  }
  return n;
}

TEST_F(TableRead, WalkCapsAtSixteenAndEndsCleanly) {
  ASSERT_EQ(installMn(DI_MODE_REPLACE, {wide(), {5, "t5", {"five"}, {"::1"}}}), 0);
  di_table_handle_t h;
  ASSERT_EQ(di_init_table_1(DI_MODE_READ, &h), 0);
  di_mn_cursor c;
  ASSERT_EQ(di_cache_mn_table_1(h, &c), 0);
  // Both records are still to come; caching loads none of them, and the first get call does.
  EXPECT_EQ(c.remaining, 2u);
  EXPECT_EQ(c.table_sequence, 1u);
  EXPECT_EQ(di_free_table_1(h), 3);  // the walk goes on
  ASSERT_EQ(di_get_mn_table_entry_1(h, &c), 0);
  EXPECT_STREQ(c.key_token, "wideTok");
  // The count is what was stored in the cursor, not the 20 in the table, and nothing is returned
  // to signal the cut.
  EXPECT_EQ(c.node_name_count, 16);
  EXPECT_EQ(c.ip_count, 16);
  EXPECT_STREQ(c.node_names[15], "n15");
  EXPECT_STREQ(c.ip_addresses[15], "10.0.0.16");
  EXPECT_EQ(c.entry_sequence, 1u);
  di_mcp_cursor other;
  EXPECT_EQ(di_get_mcp_table_entry_1(h, &other), 6);
  // After one get call one record remains, so a copy claiming 5 no longer matches the handle and
  // is refused. The real cursor can still go on afterwards.
  di_mn_cursor stray = c;
  stray.remaining = 5;
  EXPECT_EQ(di_get_mn_table_entry_1(h, &stray), 2);
  ASSERT_EQ(di_get_mn_table_entry_1(h, &c), 0);
  EXPECT_STREQ(c.ip_addresses[0], "::1");
  EXPECT_EQ(c.remaining, 0u);
  EXPECT_EQ(di_get_mn_table_entry_1(h, &c), 2);  // nothing remains
  EXPECT_EQ(di_free_mcp_table_1(h), 6);
  // The free call of the matching kind ends the walk and releases the handle as well; the dump
  // below could not get its own handle otherwise. The wrong-kind free above left it intact.
  ASSERT_EQ(di_free_mn_table_1(h), 0);

  // The dump prints every name and address.
  std::string d = dumpMn();
  EXPECT_NE(d.find("Node ID = 0xabcdef0012345678  Sequence Number = 1  Table Type = 1\n"), std::string::npos);
  EXPECT_NE(d.find("\tNode Name = n19\n"), std::string::npos);
  EXPECT_NE(d.find("\tIP Address = 10.0.0.20\n"), std::string::npos);
}

TEST_F(TableRead, WalkOfAMissingTable) {
  di_table_handle_t h;
  ASSERT_EQ(di_init_table_1(DI_MODE_READ, &h), 0);
  di_mcp_cursor c;
  // A missing table is not an error: it reads as empty with sequence 0, and the file exists for as
  // long as the handle is held.
  ASSERT_EQ(di_cache_mcp_table_1(h, &c), 0);
  EXPECT_EQ(c.remaining, 0u);
  EXPECT_EQ(c.table_sequence, 0u);
  EXPECT_EQ(di_get_mcp_table_entry_1(h, &c), 2);
  EXPECT_TRUE(std::filesystem::exists(kMcpPath));
  ASSERT_EQ(di_free_mcp_table_1(h), 0);
  EXPECT_FALSE(std::filesystem::exists(kMcpPath));
}

TEST_F(TableRead, ClusterNodesNeedTheClusterName) {
  // Makes the cluster query fail with 31, which shows up in the log as 0x0000001f.
  cu_test_fail_cluster_info(31);
  di_table_handle_t h;
  ASSERT_EQ(di_init_table_1(DI_MODE_DUMP, &h), 0);
  // Init has succeeded, so the query is made when the handle is bound to the cluster-node kind.
  // Its failure spoils the handle, and the next call gets 7.
  EXPECT_EQ(di_srcn_dump_table_1(h, stdout), 1);
  EXPECT_NE(log().find("2610-007 Internal error. Error info: 0x0000001f 0x00000000 "), std::string::npos) << log();
  EXPECT_EQ(di_srcn_dump_table_1(h, stdout), 7);
  ASSERT_EQ(di_free_table_1(h), 0);
  // The setting outlives the handle and must be cleared for tests that run later in this process.
  cu_test_fail_cluster_info(0);
}

TEST_F(TableRead, DumpsOfEachKind) {
  const char* ips[] = {"192.168.1.9", "fe80::2"};
  const char* names[] = {"c1", "c2"};
  di_table_handle_t h;
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  ASSERT_EQ(di_mcp_table_entry_1(h, 0x10, "mtok", "mnode", ips, 2), 0);
  ASSERT_EQ(di_refresh_table_1(h), 0);
  ASSERT_EQ(di_free_table_1(h), 0);
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  ASSERT_EQ(di_ngn_table_entry_1(h, "grp", names, 2), 0);
  ASSERT_EQ(di_refresh_table_1(h), 0);
  ASSERT_EQ(di_free_table_1(h), 0);
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  // 65535 is the largest 16-bit value; the dump below must show it as unsigned.
  ASSERT_EQ(di_srcn_table_entry_1(h, 0x20, 65535, names, 1), 0);
  ASSERT_EQ(di_refresh_table_1(h), 0);
  ASSERT_EQ(di_free_table_1(h), 0);
  EXPECT_TRUE(std::filesystem::exists("/var/qz/IW/cfg/qzrmc.srcntbl"));

  auto dump = [](int (*fn)(di_table_handle_t, FILE*)) {
    di_table_handle_t d;
    if (di_init_table_1(DI_MODE_DUMP, &d) != 0) return std::string("init");
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    int rc = fn(d, f);
    // Closing comes first because the buffer and its length are final only then.
    fclose(f);
    std::string out(buf, len);
    free(buf);
    // Needed before the next dump, whose init would be refused while this handle is open.
    di_free_table_1(d);
    return rc == 0 ? out : "rc " + std::to_string(rc);
  };
  EXPECT_EQ(dump(di_mcp_dump_table_1),
            "Current table sequence number = 1\n"
            "Node ID = 0x0000000000000010  Sequence Number = 1  Table Type = 3\n"
            "\tKey Token = mtok\n\tManaged Node Name = mnode\n"
            "\tIP Address = 192.168.1.9\n\tIP Address = fe80::2\n");
  // Groups are identified by name, so their lines have no node id or table type.
  EXPECT_EQ(dump(di_ngn_dump_table_1),
            "Current table sequence number = 1\n"
            "Node Group Name = grp  Sequence Number = 1\n\tNode Name = c1\n\tNode Name = c2\n");
  EXPECT_EQ(dump(di_srcn_dump_table_1),
            "Current table sequence number = 1\n"
            "Node ID = 0x0000000000000020  Sequence Number = 1  Table Type = 4\n"
            "\tNode Number = 65535\n\tNode Name = c1\n");
}

}  // namespace
}  // namespace cfgtest
