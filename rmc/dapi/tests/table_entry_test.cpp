// Handles and entries: creation, the busy and kind rules, argument checks,
// uniqueness in each mode, change detection and the sequence numbers kept.
#include <sys/wait.h>

#include "cfg_test_support.h"

namespace cfgtest {
namespace {

// Drives table handles through init, entry, refresh and free, checking return codes and then the
// bytes of the managed-node file. Entries collect on the handle, and refresh turns them into a new
// table version. The helper that decodes the file reads each record's id and sequence, so a test
// can tell rewritten records from those carried over. Most tests free one handle before asking for
// the next, because a second init in the same process is refused while one is open.
class TableEntry : public CfgTest {};

// The second name and second address matter: one test reverses both lists, and another gives "a2"
// to a different node to cause a clash.
const MnNode kA{1, "tokA", {"nodeA", "a2"}, {"10.0.0.1", "10.0.1.1"}};
const MnNode kB{2, "tokB", {"nodeB"}, {"10.0.0.2"}};
const MnNode kC{3, "tokC", {"nodeC"}, {"10.0.0.3"}};

// Entry sequence of each record in the managed-node file, in file order.
std::vector<std::pair<uint64_t, uint32_t>> sequences() {
  Bytes b = readBytes(kMnPath);
  std::vector<std::pair<uint64_t, uint32_t>> out;
  // Word 28 of the header is the record count. Records are 48 bytes each after an 80-byte header,
  // so record 1 has its id at 128 and its sequence at 128 + 36 = 164.
  for (uint32_t i = 0; i < word(b, 28); ++i)
    out.emplace_back(dil_node_id(&b[80 + 48 * i]), word(b, 80 + 48 * i + 36));
  return out;
}

TEST_F(TableEntry, HandleRules) {
  di_table_handle_t h, h2 = nullptr;
  EXPECT_EQ(di_init_table_1(3, &h), 2);
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  EXPECT_EQ(di_init_table_1(DI_MODE_ADD, &h2), 3);
  EXPECT_EQ(h2, nullptr);
  EXPECT_EQ(mnEntry(h, kA), 0);  // the first handle is intact
  // The entry above has already bound the handle to managed nodes with content, so declaring the
  // table empty is now refused. The control-point call further down gets the same 6, for the other
  // kind.
  EXPECT_EQ(di_mn_null_table_1(h), 6);
  cu_error_t* err = nullptr;
  cu_get_error_1(&err);
  // The message number is separate from the return code: the call returned 6, the message is
  // number 9, and its text starts with 2610-008.
  EXPECT_EQ(err->cu_msg_num, 9);
  EXPECT_EQ(strncmp(err->cu_msg_default, "2610-008 ", 9), 0);
  cu_rel_error_1(err);
  EXPECT_EQ(di_mcp_null_table_1(h), 6);
  // Dumping is refused on a handle opened for replace; it gets the same code as the unknown mode
  // above.
  EXPECT_EQ(di_mn_dump_table_1(h, stdout), 2);
  // The address of a local variable is not a handle and yields 4, as does a handle that has
  // already been freed.
  EXPECT_EQ(di_free_table_1(reinterpret_cast<di_table_handle_t>(&h)), 4);
  ASSERT_EQ(di_free_table_1(h), 0);
  EXPECT_EQ(di_free_table_1(h), 4);

  // A dump of a missing table creates the file while open, removes it after.
  ASSERT_EQ(di_init_table_1(DI_MODE_DUMP, &h), 0);
  // The helper needs a handle of its own and cannot get one while h is open.
  EXPECT_EQ(dumpMn(), "init failed");
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  ASSERT_EQ(di_ngn_dump_table_1(h, f), 0);
  // The stream must be closed before buf and len are read, since open_memstream sets them on flush
  // or close. The buffer then belongs to the caller, hence the free.
  fclose(f);
  EXPECT_EQ(std::string(buf, len), "Current table sequence number = 0\n");
  free(buf);
  EXPECT_TRUE(std::filesystem::exists(kNgnPath));
  ASSERT_EQ(di_free_table_1(h), 0);
  EXPECT_FALSE(std::filesystem::exists(kNgnPath));
}

TEST_F(TableEntry, AnotherProcessHoldingTheTableGetsBusy) {
  ASSERT_EQ(installMn(DI_MODE_REPLACE, {kA}), 0);
  di_table_handle_t h;
  ASSERT_EQ(di_init_table_1(DI_MODE_ADD, &h), 0);
  // This binds the handle to the managed-node table, so the parent holds that table when the child
  // starts.
  ASSERT_EQ(di_mn_null_table_1(h), 0);
  pid_t child = fork();
  if (child == 0) {
    di_table_handle_t c;
    int rc = di_init_table_1(DI_MODE_ADD, &c);
    // rc keeps the code of whichever call refuses first, so the parent learns that the child was
    // refused, not at which call.
    if (rc == 0) rc = mnEntry(c, kB);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    _exit(rc);
  }
  int status = 0;
  // The child has to finish before the handle is freed below, or it might find the table released
  // and succeed.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  ASSERT_EQ(di_free_table_1(h), 0);
}

TEST_F(TableEntry, ArgumentErrorsLeaveTheHandleUsable) {
  const char* names[] = {"n"};
  const char* empty[] = {""};
  const char* ips[] = {"10.1.1.1"};
  const char* bad[] = {"300.1.1.1"};
  struct Case {
    const char* what;
    int rc;
    std::function<int(di_table_handle_t)> call;
  };
  // Each row spoils one argument of an otherwise good call. An empty string in the name list
  // counts as having no names (10), and a null address list fails even with a count of 1.
  const std::vector<Case> cases = {
      {"no token", 9, [&](auto h) { return di_mn_table_entry_1(h, 5, "", names, 1, ips, 1); }},
      {"no names", 10, [&](auto h) { return di_mn_table_entry_1(h, 5, "t", names, 0, ips, 1); }},
      {"empty name", 10, [&](auto h) { return di_mn_table_entry_1(h, 5, "t", empty, 1, ips, 1); }},
      {"null address list", 11, [&](auto h) { return di_mn_table_entry_1(h, 5, "t", names, 1, nullptr, 1); }},
      {"bad address", 12, [&](auto h) { return di_mn_table_entry_1(h, 5, "t", names, 1, bad, 1); }},
  };
  di_table_handle_t h;
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  // All rows share one handle, so each refusal must leave it fit for the next call. The error
  // examined below belongs to the last row, so the bad address has to stay last.
  for (const Case& c : cases) EXPECT_EQ(c.call(h), c.rc) << c.what;
  cu_error_t* err = nullptr;
  cu_get_error_1(&err);
  // The error id equals the return code, 12, while the message number is 13; the rejected address
  // travels as the single argument.
  EXPECT_EQ(err->cu_error_id, 12);
  EXPECT_STREQ(err->cu_msg_cat, "qz_rmc.cat");
  EXPECT_EQ(err->cu_msg_set, 5);
  EXPECT_EQ(err->cu_msg_num, 13);
  ASSERT_EQ(err->cu_arg_cnt, 1u);
  EXPECT_STREQ(err->cu_args[0].cu_arg_value.cu_str, "300.1.1.1");
  cu_rel_error_1(err);
  EXPECT_EQ(mnEntry(h, kA), 0);
  ASSERT_EQ(di_free_table_1(h), 0);

  // Control points: no address is error 11; node groups: empty group name 18.
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  EXPECT_EQ(di_mcp_table_entry_1(h, 1, "t", "mn", ips, 0), 11);
  EXPECT_EQ(di_mcp_table_entry_1(h, 1, "t", "", ips, 1), 10);
  EXPECT_EQ(di_mcp_table_entry_1(h, 1, "t", "mn", ips, 1), 0);
  ASSERT_EQ(di_free_table_1(h), 0);
  ASSERT_EQ(di_init_table_1(DI_MODE_DELETE, &h), 0);
  EXPECT_EQ(di_ngn_table_entry_1(h, "", nullptr, 0), 18);
  ASSERT_EQ(di_free_table_1(h), 0);
}

TEST_F(TableEntry, UniquenessByMode) {
  ASSERT_EQ(installMn(DI_MODE_REPLACE, {kA, kB}), 0);
  MnNode swappedA = kA, swappedB = kB;
  // Node 1 now carries tokB and node 2 tokA. Replace compares the new entries with each other and
  // not with the disk, so the swap passes.
  std::swap(swappedA.token, swappedB.token);
  MnNode sameTokenC = kC;
  sameTokenC.token = kA.token;
  MnNode nameOfA = kC;
  // "a2" is the second name of node A, so the clash is found only if every name is compared, not
  // just the first.
  nameOfA.names = {"a2"};
  MnNode addrOfB = kC;
  addrOfB.ips = {"10.0.0.2"};
  struct Case {
    const char* what;
    int mode;
    std::vector<MnNode> nodes;
    int rc;  // of the last entry call
    // Whether the refusal spoils the handle, so that later calls return 7.
    bool unusable;
  };
  const std::vector<Case> cases = {
      {"replace swaps tokens", DI_MODE_REPLACE, {swappedA, swappedB}, 0, false},
      {"replace gives a token twice", DI_MODE_REPLACE, {kA, sameTokenC}, 14, true},
      {"add with a token on disk", DI_MODE_ADD, {sameTokenC}, 14, true},
      {"add with a node id on disk", DI_MODE_ADD, {kA}, 13, true},
      {"add with a name on disk", DI_MODE_ADD, {nameOfA}, 15, true},
      {"add with an address on disk", DI_MODE_ADD, {addrOfB}, 16, true},
      {"replace with one node twice", DI_MODE_REPLACE, {kA, kA}, 13, true},
      {"modify of an absent node", DI_MODE_MODIFY, {kC}, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    di_table_handle_t h;
    ASSERT_EQ(di_init_table_1(c.mode, &h), 0);
    int rc = 0;
    // Earlier results are overwritten on purpose: for kA followed by sameTokenC, the first call
    // gives 0 and the second gives the 14 that is checked.
    for (const MnNode& n : c.nodes) rc = mnEntry(h, n);
    EXPECT_EQ(rc, c.rc);
    // Node 9 clashes with nothing in any row. In modify mode it is itself absent from the table,
    // so a usable handle is recognised by any result but 7, not by 0.
    int next = mnEntry(h, {9, "tok9", {"n9"}, {"10.9.9.9"}});
    if (c.unusable) {
      EXPECT_EQ(next, 7);
    } else {
      EXPECT_NE(next, 7);
    }
    ASSERT_EQ(di_free_table_1(h), 0);
  }
}

TEST_F(TableEntry, NodeGroupNamesAreUniquePerGroup) {
  const char* twice[] = {"x", "x"};
  const char* one[] = {"x"};
  di_table_handle_t h;
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  EXPECT_EQ(di_ngn_table_entry_1(h, "g1", one, 1), 0);
  // "x" may belong to several groups, but within one group a repeat is refused with 15.
  EXPECT_EQ(di_ngn_table_entry_1(h, "g2", one, 1), 0);
  EXPECT_EQ(di_ngn_table_entry_1(h, "g3", nullptr, 0), 0);
  EXPECT_EQ(di_ngn_table_entry_1(h, "g4", twice, 2), 15);
  ASSERT_EQ(di_free_table_1(h), 0);
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  EXPECT_EQ(di_ngn_table_entry_1(h, "g1", one, 1), 0);
  // A repeated group name has its own code, 17, distinct from the 15 for a repeated node name.
  EXPECT_EQ(di_ngn_table_entry_1(h, "g1", nullptr, 0), 17);
  ASSERT_EQ(di_free_table_1(h), 0);
  // Groups on disk keep their names; reading them back refuses no group.
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  EXPECT_EQ(di_ngn_table_entry_1(h, "g1", one, 1), 0);
  EXPECT_EQ(di_ngn_table_entry_1(h, "g2", one, 1), 0);
  EXPECT_EQ(di_refresh_table_1(h), 0);
  ASSERT_EQ(di_free_table_1(h), 0);
  ASSERT_EQ(di_init_table_1(DI_MODE_MODIFY, &h), 0);
  // Both groups on disk hold "x". If names were compared across groups, reading them back here
  // would fail.
  EXPECT_EQ(di_ngn_table_entry_1(h, "g2", one, 1), 0);
  EXPECT_EQ(di_refresh_table_1(h), 0);
  ASSERT_EQ(di_free_table_1(h), 0);
}

TEST_F(TableEntry, ChangeDetectionKeepsSequencesOfUnchangedRecords) {
  ASSERT_EQ(installMn(DI_MODE_REPLACE, {kA, kB}), 0);  // version 1
  // The same records, names and addresses in another order: nothing is
  // written and nothing is asked of the daemon.
  MnNode reordered = kA;
  std::reverse(reordered.names.begin(), reordered.names.end());
  std::reverse(reordered.ips.begin(), reordered.ips.end());
  script({{0, nullptr, 0}});
  di_table_handle_t h;
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &h), 0);
  ASSERT_EQ(mnEntry(h, kB), 0);
  ASSERT_EQ(mnEntry(h, reordered), 0);
  // Looks at the handle's flags directly: matching ignores order, so neither the swapped records
  // nor the reversed lists count as a change.
  EXPECT_EQ(h->flags & (DIL_F_ADDED | DIL_F_CHANGED | DIL_F_DELETED), 0u);
  ASSERT_EQ(di_refresh_table_1(h), 0);
  EXPECT_EQ(svk_test_srqt_calls(), 0);
  // The first refresh used up the handle although it wrote nothing, so a second one gets 19.
  EXPECT_EQ(di_refresh_table_1(h), 19);
  ASSERT_EQ(di_free_table_1(h), 0);
  EXPECT_EQ(word(readBytes(kMnPath), 8), 1u);

  // Version 2 changes B's address and adds C; A keeps sequence 1.
  MnNode b2 = kB;
  b2.ips = {"10.0.0.22"};
  ASSERT_EQ(installMn(DI_MODE_REPLACE, {kA, b2, kC}), 0);
  using P = std::pair<uint64_t, uint32_t>;
  // Pairs are node id and entry sequence. B was changed and C added in version 2, so both carry 2.
  EXPECT_EQ(sequences(), (std::vector<P>{{1, 1}, {2, 2}, {3, 2}}));
  // Delete keeps the others in disk order with their sequences.
  script({});
  ASSERT_EQ(di_init_table_1(DI_MODE_DELETE, &h), 0);
  ASSERT_EQ(di_mn_table_entry_1(h, 2, nullptr, nullptr, 0, nullptr, 0), 0);
  // Deleting the same node again on one handle succeeds, whereas an id that is not in the table
  // gives 20. Neither prevents the refresh.
  ASSERT_EQ(di_mn_table_entry_1(h, 2, nullptr, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(di_mn_table_entry_1(h, 77, nullptr, nullptr, 0, nullptr, 0), 20);
  ASSERT_EQ(di_refresh_table_1(h), 0);
  ASSERT_EQ(di_free_table_1(h), 0);
  EXPECT_EQ(sequences(), (std::vector<P>{{1, 1}, {3, 2}}));
  EXPECT_EQ(word(readBytes(kMnPath), 8), 3u);
  // Add mode appends the disk records after the new one.
  ASSERT_EQ(installMn(DI_MODE_ADD, {kB}), 0);
  // B returns as a new record with sequence 4, the new table version; its former sequence 2 is not
  // restored.
  EXPECT_EQ(sequences(), (std::vector<P>{{2, 4}, {1, 1}, {3, 2}}));
}

}  // namespace
}  // namespace cfgtest
