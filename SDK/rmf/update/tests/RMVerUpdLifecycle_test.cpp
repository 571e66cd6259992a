// The update lifecycle of RMVerUpd over a replicated file and two
// persistent tables: recording, handing out with versions, the local
// cycle, phase one undone on failure, abort, commit failures, control
// file writes killed part way, catch-up buffers on a second tree and
// malformed buffers. Runs in a private /var/qz.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "errors/RMExceptions.h"
#include "control/RMRmcp.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "registry/RMUtilsTable.h"
#include "update/RMUpdRecords.h"
#include "update/RMVerUpd.h"
#include "update/RMVerUpdApply.h"
#include "rm_test_support.h"

namespace {

using namespace kelvo_rmf3v;
using kelvo_rmf::RMColumn_t;
namespace fs = std::filesystem;

constexpr int kLocal = RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI;
// What gFileFmt gives for the node name "IW".
const char kConf[] = "/var/qz/IW/rmt.conf";

struct LocalRmcp final : RMRmcp {
  LocalRmcp() : RMRmcp("RMT", 1, nullptr, 0, kLocal) {}
};

// Both tables share these columns, so the rows of one can replace those of the other.
RMColumn_t gCols[2] = {{"Key", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                       {"Value", QZ_UINT32, SR_STANDARD, nullptr, 0, nullptr}};
RMTableDef gT1 = {"/Rmt/One", gCols, 2};
RMTableDef gT2 = {"/Rmt/Two", gCols, 2};
// The %s takes the node name of the update object, so "C1" yields /var/qz/C1/rmt.conf and two
// nodes keep separate files.
char gFileFmt[] = "/var/qz/%s/rmt.conf";

// Each entry is kind, object id and definition: kind 1 is a file, given by its path format, and
// kind 2 a persistent table. The ids follow the list order, so object 2 is found at index 1 of the
// control file and of the applied slots.
std::vector<RMVuObject> objects() { return {{1, 1, gFileFmt}, {2, 2, &gT1}, {2, 3, &gT2}}; }

using qel::testsupport::readFile;
using qel::testsupport::writeFile;

template <typename F>
std::pair<int, int> errorOf(F f) {
  // Gives the error id and message number of what f throws, {0, 0} if it throws nothing and {-1,
  // -1} if the exception holds no error object. Other exception types pass through and fail the
  // test.
  try {
    f();
  } catch (kelvo_base::CErrorException& e) {
    cu_error_t* err = e.getError();
    if (err == nullptr) return {-1, -1};
    std::pair<int, int> r{err->cu_error_id, err->cu_msg_num};
    cu_rel_error_1(err);
    return r;
  }
  return {0, 0};
}

// Records one row (key, value) of a table object.
void recordRow(RMVerUpd& v, uint32_t id, const char* key, uint32_t value) {
  char* names[2] = {const_cast<char*>("Key"), const_cast<char*>("Value")};
  qz_value_t k, val;
  k.ptr_char = const_cast<char*>(key);
  // The whole 8 bytes are cleared first, because setting the 32-bit member alone would leave the
  // rest of the union indeterminate.
  val.val_uint64 = 0;
  val.val_uint32 = value;
  qz_value_t* pv[2] = {&k, &val};
  qz_data_type_t t[2] = {QZ_CHAR_PTR, QZ_UINT32};
  v.addRow(id, names, pv, t, 2, nullptr);
}

// The table's rows in key order, joined by commas: "key=value" each, or the
// keys alone.
std::string tableRows(kelvo_rmf::RMTree* tree, const char* table, bool values) {
  // The tree is mounted just for this read. The table must be closed before the unmount, and a
  // caller that has the tree mounted itself unmounts it first or pairs its own calls around this
  // one.
  tree->mountTree();
  kelvo_rmf::RMTable* t = tree->openPersistentTable(table, 1);
  kelvo_rmf::RMTableMetadata* m = t->getMetadata(0);
  std::vector<std::string> out;
  for (int32_t i = 0; i < m->number_of_rows; ++i) {
    qz_value_t k{}, val{};
    t->getFieldByIndex(i, "Key", &k);
    std::string row = k.ptr_char;
    if (values) {
      t->getFieldByIndex(i, "Value", &val);
      row += "=" + std::to_string(val.val_uint32);
    }
    out.push_back(row);
    // A string field arrives as a heap copy that the reader frees; the number needs no release.
    free(k.ptr_char);
  }
  t->freeMetadata(m);
  tree->closeTable(t);
  tree->unmountTree();
  // Sorted because the table's own row order is not part of what the tests check.
  std::sort(out.begin(), out.end());
  std::string s;
  for (auto& r : out) s += (s.empty() ? "" : ",") + r;
  return s;
}

// The table's rows as "key=value" in key order.
std::string rows(RMVerUpd& v, const char* table) { return tableRows(v.getTree(), table, true); }

// The committed version of a single object; gbl() reads the one of the whole set. The two move
// separately, and the high 32 bits of each are a counter.
uint64_t committed(RMVerUpd& v, uint32_t id) {
  uint64_t ver = 0;
  v.getObjectVersion(id, &ver);
  return ver;
}
uint64_t gbl(RMVerUpd& v) {
  uint64_t ver = 0;
  v.getCommittedVersion(&ver);
  return ver;
}

// The versions record taken out of a buffer: the version of the whole set, and one id and version
// for each object the buffer changes.
struct VersionsRecord {
  uint64_t gbl = 0;
  std::vector<std::pair<uint32_t, uint64_t>> entries;
  bool found = false;
};
// Walks the records from the first one, at offset 8 or 16 by the header form in byte 5, and picks
// out type 7. The declared length in the first four bytes ends the walk.
VersionsRecord versionsOf(const void* buffer) {
  VersionsRecord r;
  const char* b = static_cast<const char*>(buffer);
  uint32_t len;
  memcpy(&len, b, 4);
  for (uint32_t off = b[5] == 1 ? 8 : 16; off < len;) {
    kelvo_rmf::RMUpdHdr h;
    memcpy(&h, b + off, sizeof h);
    if (h.type == 7) {
      r.found = true;
      memcpy(&r.gbl, b + off + 16, 8);
      uint32_t n;
      // The entry count sits at 24 in the older form and at 28 otherwise. In both the entries
      // start at 32 and take 16 bytes, id first and version 8 bytes in, so entry 1 has its id at
      // 48 and its version at 56.
      memcpy(&n, b + off + (b[5] == 1 ? 24 : 28), 4);
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t id;
        uint64_t ver;
        memcpy(&id, b + off + 32 + 16 * i, 4);
        memcpy(&ver, b + off + 40 + 16 * i, 8);
        r.entries.push_back({id, ver});
      }
    }
    // next_o is the distance to the next record and 0 marks the last one. Without this stop the
    // offset would not move and the loop would not end.
    if (h.next_o == 0) break;
    off += h.next_o;
  }
  return r;
}

// Keeps the bytes beyond clearUpdates, after which the buffer handed out may no longer be used.
std::vector<char> copyOf(const void* buffer, unsigned int len) {
  return std::vector<char>(static_cast<const char*>(buffer), static_cast<const char*>(buffer) + len);
}

class VerUpdLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mounts and writes to /var/qz need the private namespace, so without it the tests are skipped
    // before anything is created.
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::freshTrees();
    // One registry directory for each of the two nodes used below. The catch-up test adds its own
    // for the third node.
    fs::create_directories("/var/qz/IW/registry/local_tree");
    fs::create_directories("/var/qz/C1/registry/local_tree");
  }
};

TEST_F(VerUpdLifecycle, HandingOutMakesVersionsAndKeepsTheSameRecordsUntilCleared) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = objects();
  RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr);
  // Both outputs start with values other than null and 0, so the checks prove that getUpdates sets
  // them when nothing is recorded.
  void* buf = reinterpret_cast<void*>(1);
  unsigned int len = 7;
  v.getUpdates(&buf, &len);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0u);

  // Gives object 2 a committed version of counter 5 and time 1234. The next hand-out must make
  // counter 6 with the current time in the low half, which t0 and t1 bracket.
  v.getData()->pItsCtlFile->objects[1].version = (uint64_t(5) << 32) | 1234;
  recordRow(v, 2, "a", 1);
  uint32_t t0 = uint32_t(time(nullptr));
  v.getUpdates(&buf, &len);
  uint32_t t1 = uint32_t(time(nullptr));
  ASSERT_NE(buf, nullptr);
  VersionsRecord r = versionsOf(buf);
  ASSERT_TRUE(r.found);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].first, 2u);
  EXPECT_EQ(r.entries[0].second >> 32, 6u);
  EXPECT_GE(uint32_t(r.entries[0].second), t0);
  EXPECT_LE(uint32_t(r.entries[0].second), t1);
  // The set's own counter goes from 0 to 1 while the object's goes from 5 to 6: neither is derived
  // from the other.
  EXPECT_EQ(r.gbl >> 32, 1u);

  // Recorded after the hand-out: not in it until cleared.
  recordRow(v, 3, "b", 2);
  void* again = nullptr;
  unsigned int len2 = 0;
  v.getUpdates(&again, &len2);
  // Until clearUpdates is called, a second hand-out gives the same buffer with the same length, so
  // a caller may ask again without getting different versions.
  EXPECT_EQ(again, buf);
  EXPECT_EQ(len2, len);
  EXPECT_EQ(versionsOf(again).entries.size(), 1u);
  v.clearUpdates();
  v.getUpdates(&buf, &len);
  ASSERT_NE(buf, nullptr);
  r = versionsOf(buf);
  ASSERT_EQ(r.entries.size(), 1u);
  // The row recorded after the first hand-out was held back, not lost: it comes out now, and
  // object 2, already cleared, does not come with it.
  EXPECT_EQ(r.entries[0].first, 3u);

  // Recorded but never handed out: cleared all the same.
  v.clearUpdates();
  recordRow(v, 2, "c", 3);
  v.clearUpdates();
  v.getUpdates(&buf, &len);
  EXPECT_EQ(buf, nullptr);

  // Refusals of the recording operations.
  EXPECT_THROW(v.deleteRows(1, nullptr, nullptr), kelvo_rmf::RMInvalidObject);
  // Each operation checks the kind of the object it is given: rows need a table, a file
  // replacement needs a file, and a resource needs a class. A refused call leaves nothing in the
  // recording, as the last hand-out shows.
  EXPECT_THROW(v.replaceFile(2, const_cast<char*>(kConf), nullptr), kelvo_rmf::RMInvalidObject);
  qz_resource_handle_t h{};
  EXPECT_THROW(v.delResource(2, &h, nullptr), kelvo_rmf::RMInvalidObject);
  v.getUpdates(&buf, &len);
  EXPECT_EQ(buf, nullptr);
}

TEST_F(VerUpdLifecycle, TheLocalCycleCommitsRowsFilesAndVersionsThatARestartFindsAgain) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = objects();
  uint64_t fileVer, oneVer, g;
  {
    // This object ends with the block, so the one made after it has to read tables and control
    // file from disk as a restart would.
    RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr);
    v.doUpdates(nullptr);  // nothing recorded: nothing changes
    EXPECT_EQ(gbl(v), 0u);

    recordRow(v, 2, "a", 1);
    recordRow(v, 2, "b$S", 2);
    char* names[1] = {const_cast<char*>("Value")};
    qz_value_t val, key;
    val.val_uint64 = 0;
    val.val_uint32 = 9;
    key.ptr_char = const_cast<char*>("a");
    qz_value_t* pv[1] = {&val};
    qz_data_type_t t[1] = {QZ_UINT32};
    // Changes the row that the same buffer adds. The result a=9 shows that records take effect in
    // the order they were recorded.
    v.setFieldsByKey(2, key, QZ_CHAR_PTR, names, pv, t, 1, nullptr);
    writeFile("/var/qz/IW/source", "new content");
    v.replaceFile(1, const_cast<char*>("/var/qz/IW/source"), nullptr);
    v.doUpdates(nullptr);
    EXPECT_EQ(rows(v, "/Rmt/One"), "a=9,b$S=2");
    EXPECT_EQ(readFile(kConf), "new content");
    struct stat st;
    ASSERT_EQ(stat(kConf, &st), 0);
    // The file did not exist before, so this is the mode given to a newly made one.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(std::string(kConf) + ".tmp"));
    fileVer = committed(v, 1);
    oneVer = committed(v, 2);
    g = gbl(v);
    EXPECT_EQ(fileVer >> 32, 1u);
    // Object 2 got three records in this cycle and still counts 1: a version counts cycles, not
    // records. Object 3 had no record and stays at 0.
    EXPECT_EQ(oneVer >> 32, 1u);
    EXPECT_EQ(committed(v, 3), 0u);
    EXPECT_EQ(g >> 32, 1u);

    // A peer's selection reaches the registry as it is: "$S" reads nothing.
    v.deleteRows(2, const_cast<char*>("Key == \"b$S\""), nullptr);
    v.doUpdates(nullptr);
    EXPECT_EQ(rows(v, "/Rmt/One"), "a=9");
    // Only object 2 took part in the second cycle. The file keeps fileVer, which the restarted
    // object has to find again.
    EXPECT_EQ(committed(v, 2) >> 32, 2u);
    oneVer = committed(v, 2);
    g = gbl(v);
  }
  RMVerUpd again(list.data(), 3, &rmcp, "IW", nullptr);
  EXPECT_EQ(committed(again, 1), fileVer);
  EXPECT_EQ(committed(again, 2), oneVer);
  EXPECT_EQ(gbl(again), g);
  EXPECT_EQ(rows(again, "/Rmt/One"), "a=9");
}

TEST_F(VerUpdLifecycle, AFailingRecordUndoesPhaseOneAndAbortUndoesAnAppliedBuffer) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = objects();
  RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr);
  writeFile(kConf, "old");
  recordRow(v, 2, "a", 1);
  writeFile("/var/qz/IW/source", "new");
  v.replaceFile(1, const_cast<char*>("/var/qz/IW/source"), nullptr);
  recordRow(v, 3, "b", 2);
  void* buf;
  unsigned int len;
  v.getUpdates(&buf, &len);
  // The recorded order is row "a", the file, row "b". The copy is damaged or cut anew for each
  // check below.
  std::vector<char> good = copyOf(buf, len);
  v.clearUpdates();

  // Cases of a broken third record: next_o 0 before the end; a row record
  // addressed to the file object.
  uint32_t start = good[5] == 1 ? 8 : 16, first, second;
  // The first four bytes of a record hold the distance to the next one, so two steps from the
  // start lead to the third record, the row for /Rmt/Two.
  memcpy(&first, &good[start], 4);
  memcpy(&second, &good[start + first], 4);
  uint32_t third = start + first + second;
  ASSERT_LT(third + 16, len);
  // The field offsets lie in the 16-byte record header: 0 is next_o, 4 the kind and 8 the object
  // id. Two good records come before the damaged one, so there is something to undo.
  struct Case {
    const char* what;
    uint32_t field;  // offset in the third record
    uint32_t value;
  } cases[] = {{"next_o 0", 0, 0}, {"row to a file", 8, 1}, {"unknown kind", 4, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> bad = good;
    memcpy(&bad[third + c.field], &c.value, 4);
    // An unknown kind is passed over and not refused, so this case needs an explicit abort to undo
    // the two good records. The other two cases must leave the same state by failing.
    if (c.field == 4) {
      // Kind 12 is no update: apply it and see that nothing is left.
      v.applyUpdates(bad.data());
      v.abortUpdates();
    } else {
      EXPECT_EQ(errorOf([&] { v.applyUpdates(bad.data()); }).second, 65);  // 2645-064
    }
    // Starts at 1 so that the 0 checked next must have been written by the call.
    uint64_t applied = 1;
    v.getAppliedVersion(&applied);
    EXPECT_EQ(applied, 0u);
    EXPECT_EQ(rows(v, "/Rmt/One"), "");
    EXPECT_EQ(rows(v, "/Rmt/Two"), "");
    EXPECT_EQ(readFile(kConf), "old");
    EXPECT_FALSE(fs::exists(std::string(kConf) + ".tmp"));
    v.commitUpdates(nullptr);  // nothing is left to commit
    EXPECT_EQ(rows(v, "/Rmt/One"), "");
    EXPECT_EQ(gbl(v), 0u);
  }

  // Applied, then aborted: tables and file as before, versions unchanged.
  std::vector<char> copy = good;
  v.applyUpdates(copy.data());
  uint64_t applied = 0;
  v.getAppliedVersion(&applied);
  // While an update is applied, the applied version is the one from its versions record. The new
  // file content waits under the .tmp name until the commit.
  EXPECT_EQ(applied, versionsOf(good.data()).gbl);
  EXPECT_TRUE(fs::exists(std::string(kConf) + ".tmp"));
  v.abortUpdates();
  EXPECT_EQ(rows(v, "/Rmt/One"), "");
  EXPECT_EQ(readFile(kConf), "old");
  EXPECT_FALSE(fs::exists(std::string(kConf) + ".tmp"));
  EXPECT_EQ(gbl(v), 0u);

  // A buffer without a versions record commits nothing and leaves nothing
  // for a later commit.
  std::vector<char> noVersions = good;
  // The third record's own next_o leads to the versions record behind it. Declaring this offset as
  // the length cuts that record off and leaves the three updates whole.
  uint32_t hdrLen = third + [&] {
    uint32_t n;
    memcpy(&n, &good[third], 4);
    return n;
  }();
  memcpy(&noVersions[0], &hdrLen, 4);
  // The 16-byte header holds the length at offset 8 as well, and both places have to agree.
  if (start == 16) memcpy(&noVersions[8], &hdrLen, 4);
  v.applyUpdates(noVersions.data());
  v.commitUpdates(nullptr);
  EXPECT_EQ(rows(v, "/Rmt/One"), "");
  copy = good;
  v.applyUpdates(copy.data());
  v.commitUpdates(nullptr);
  // One row and no duplicate: neither the aborted round nor the one without versions left anything
  // that this commit picked up.
  EXPECT_EQ(rows(v, "/Rmt/One"), "a=1");
  EXPECT_EQ(rows(v, "/Rmt/Two"), "b=2");
  EXPECT_EQ(readFile(kConf), "new");
}

TEST_F(VerUpdLifecycle, AFailingRenameStillCommitsEveryLaterTableAndIsThenReported) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = objects();
  RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr);
  writeFile(kConf, "old");
  writeFile("/var/qz/IW/source", "new");
  v.replaceFile(1, const_cast<char*>("/var/qz/IW/source"), nullptr);
  recordRow(v, 2, "a", 1);
  recordRow(v, 3, "b", 2);
  void* buf;
  unsigned int len;
  v.getUpdates(&buf, &len);
  v.applyUpdates(buf);
  // With the temporary file gone, the commit has nothing to rename. The file is object 1 and comes
  // ahead of both tables, so their rows below show that the commit went on after the failure.
  fs::remove(std::string(kConf) + ".tmp");  // the rename of the file slot fails
  EXPECT_EQ(errorOf([&] { v.commitUpdates(buf); }).first, 0x18001);
  v.clearUpdates();
  uint64_t applied = 1;
  v.getAppliedVersion(&applied);
  EXPECT_EQ(applied, 0u);
  EXPECT_EQ(readFile(kConf), "old");
  // The failed object keeps version 0 while the tables move to counter 1. The set's version stays
  // 0 too, so that this node does not pass for up to date.
  EXPECT_EQ(committed(v, 1), 0u);
  EXPECT_EQ(rows(v, "/Rmt/One"), "a=1");
  EXPECT_EQ(rows(v, "/Rmt/Two"), "b=2");
  EXPECT_EQ(committed(v, 2) >> 32, 1u);
  EXPECT_EQ(committed(v, 3) >> 32, 1u);
  EXPECT_EQ(gbl(v), 0u);  // behind, so a catch-up brings the file

  // Nothing is pending any more: a later cycle commits only its own rows.
  recordRow(v, 2, "c", 3);
  v.doUpdates(nullptr);
  EXPECT_EQ(rows(v, "/Rmt/One"), "a=1,c=3");
  EXPECT_EQ(rows(v, "/Rmt/Two"), "b=2");
}


// An update object that logs its hooks.
struct Hooked : RMVerUpd {
  using RMVerUpd::RMVerUpd;
  // Collects one line per hook call until take() empties it.
  std::vector<std::string> log;
  void repFileApplied(const char*, void*, unsigned int n, qz_structured_data_t*) override {
    // n is the size of the new content in bytes, so "fresh" is logged as 5.
    log.push_back("file applied " + std::to_string(n));
  }
  void repFileCommitted(const char*, void*, unsigned int n, qz_structured_data_t*) override {
    log.push_back("file committed " + std::to_string(n));
  }
  void repFileAborted(const char*, void*, unsigned int n, qz_structured_data_t*) override {
    log.push_back("file aborted " + std::to_string(n));
  }
  void addRowApplied(const char* t, char**, qz_value_t**, qz_data_type_t*, unsigned int n,
                     qz_structured_data_t*) override {
    // Logs the table by its registry name and the number of columns in the row, for example "add
    // applied /Rmt/One 2".
    log.push_back(std::string("add applied ") + t + " " + std::to_string(n));
  }
  void addRowCommitted(const char* t, char**, qz_value_t**, qz_data_type_t*, unsigned int n,
                       qz_structured_data_t*) override {
    log.push_back(std::string("add committed ") + t + " " + std::to_string(n));
  }
  void addRowAborted(const char* t, char**, qz_value_t**, qz_data_type_t*, unsigned int n,
                     qz_structured_data_t*) override {
    log.push_back(std::string("add aborted ") + t + " " + std::to_string(n));
  }
  void delRowApplied(const char*, char* s, qz_structured_data_t*) override {
    log.push_back(std::string("del applied ") + s);
  }
  void delRowCommitted(const char*, char* s, qz_structured_data_t*) override {
    log.push_back(std::string("del committed ") + s);
  }
  void delRowAborted(const char*, char* s, qz_structured_data_t*) override {
    log.push_back(std::string("del aborted ") + s);
  }
  void chgRowByKeyApplied(const char*, qz_value_t k, qz_data_type_t, char**, qz_value_t**, qz_data_type_t*,
                          unsigned int, qz_structured_data_t*) override {
    // Reads the key as a string without looking at its declared type, which fits the string keys
    // of the updates that get as far as a hook here.
    log.push_back(std::string("key applied ") + k.ptr_char);
  }
  void chgRowByKeyCommitted(const char*, qz_value_t k, qz_data_type_t, char**, qz_value_t**, qz_data_type_t*,
                            unsigned int, qz_structured_data_t*) override {
    log.push_back(std::string("key committed ") + k.ptr_char);
  }
  void chgRowByKeyAborted(const char*, qz_value_t k, qz_data_type_t, char**, qz_value_t**, qz_data_type_t*,
                          unsigned int, qz_structured_data_t*) override {
    log.push_back(std::string("key aborted ") + k.ptr_char);
  }
  void chgRowByIndexApplied(const char*, unsigned int i, char**, qz_value_t**, qz_data_type_t*, unsigned int,
                            qz_structured_data_t*) override {
    log.push_back("index applied " + std::to_string(i));
  }
  void chgRowByIndexCommitted(const char*, unsigned int i, char**, qz_value_t**, qz_data_type_t*, unsigned int,
                              qz_structured_data_t*) override {
    log.push_back("index committed " + std::to_string(i));
  }
  void chgRowByIndexAborted(const char*, unsigned int i, char**, qz_value_t**, qz_data_type_t*, unsigned int,
                            qz_structured_data_t*) override {
    log.push_back("index aborted " + std::to_string(i));
  }
  // Returns the lines joined by "|" and empties the log, so that a later check does not see them
  // again.
  std::string take() {
    std::string s;
    for (auto& l : log) s += (s.empty() ? "" : "|") + l;
    log.clear();
    return s;
  }
};

TEST_F(VerUpdLifecycle, EachTableAndFileKindAppliesCommitsAndAbortsWithItsHooks) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = objects();
  Hooked v(list.data(), 3, &rmcp, "IW", nullptr);
  v.setKELVOActiveVersion(0x02030400);
  recordRow(v, 2, "a", 1);
  recordRow(v, 2, "b", 2);
  recordRow(v, 3, "x", 7);
  recordRow(v, 3, "y", 8);
  writeFile(kConf, "old");
  chmod(kConf, 0600);
  v.doUpdates(nullptr);
  // Drops the hooks of the setup rows, so that the first case starts with an empty log.
  v.take();
  writeFile("/var/qz/IW/source", "fresh");
  // A mode other than that of the file in place, so the check after each commit can tell which of
  // the two was kept.
  chmod("/var/qz/IW/source", 0644);

  char* names[1] = {const_cast<char*>("Value")};
  qz_value_t val, key;
  val.val_uint64 = 0;
  val.val_uint32 = 5;
  key.ptr_char = const_cast<char*>("b");
  qz_value_t* pv[1] = {&val};
  qz_data_type_t t[1] = {QZ_UINT32};
  // The cases run in order on the same tables, so rowsAfter includes what the earlier ones did.
  // The hook text is a format whose %s takes the phase; it is empty for the table replacement, for
  // which Hooked logs nothing.
  struct Case {
    const char* what;
    std::function<void()> record;
    const char* rowsAfter;  // of /Rmt/One after commit
    const char* hook;       // what the hooks log after "applied"/"committed"/"aborted"
    const char* fileAfter;
  } cases[] = {
      {"add row", [&] { recordRow(v, 2, "c", 3); }, "a=1,b=2,c=3", "add %s /Rmt/One 2", "old"},
      {"change row by key", [&] { v.setFieldsByKey(2, key, QZ_CHAR_PTR, names, pv, t, 1, nullptr); },
       "a=1,b=5,c=3", "key %s b", "old"},
      {"set row by index", [&] { v.setFieldsByIndex(2, 0, names, pv, t, 1, nullptr); }, "a=5,b=5,c=3",
       "index %s 0", "old"},
      {"delete rows", [&] { v.deleteRows(2, const_cast<char*>("Key == \"c\""), nullptr); }, "a=5,b=5",
       "del %s Key == \"c\"", "old"},
      {"replace table", [&] { v.replaceTable(2, const_cast<char*>("/Rmt/Two"), nullptr); }, "x=7,y=8", "",
       "old"},
      {"replace file", [&] { v.replaceFile(1, const_cast<char*>("/var/qz/IW/source"), nullptr); }, "x=7,y=8",
       "file %s 5", "fresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto hook = [&](const char* phase) {
      if (*c.hook == '\0') return std::string();
      char text[128];
      snprintf(text, sizeof text, c.hook, phase);
      return std::string(text);
    };
    std::string before = rows(v, "/Rmt/One");
    uint64_t g = gbl(v);
    c.record();
    void* buf;
    unsigned int len;
    v.getUpdates(&buf, &len);
    // Kept unchanged, because both rounds must start from the bytes as they were handed out. Each
    // applyUpdates gets a fresh copy.
    const std::vector<char> orig = copyOf(buf, len);
    std::vector<char> copy = orig;
    v.clearUpdates();
    v.applyUpdates(copy.data());
    v.abortUpdates();
    // Joins two phases the way take() does: "add %s /Rmt/One 2" becomes "add applied /Rmt/One
    // 2|add aborted /Rmt/One 2".
    auto both = [&](const char* a, const char* b) { return *c.hook == '\0' ? std::string() : hook(a) + "|" + hook(b); };
    EXPECT_EQ(v.take(), both("applied", "aborted"));
    EXPECT_EQ(rows(v, "/Rmt/One"), before);
    // "old" is right for every case at this point, since the file replacement comes last and has
    // not been committed yet.
    EXPECT_EQ(readFile(kConf), "old");
    EXPECT_EQ(gbl(v), g);

    copy = orig;
    v.applyUpdates(copy.data());
    v.commitUpdates(copy.data());
    EXPECT_EQ(v.take(), both("applied", "committed"));
    EXPECT_EQ(rows(v, "/Rmt/One"), c.rowsAfter);
    EXPECT_EQ(readFile(kConf), c.fileAfter);
    struct stat st;
    ASSERT_EQ(stat(kConf, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the file's mode, not the source's
    EXPECT_GT(gbl(v), g);
  }

  // A replace-file update whose temporary file cannot be made aborts phase one.
  fs::create_directories(std::string(kConf) + ".tmp/blocker");
  // Recorded ahead of the file. The directory at the temporary name then makes the file record
  // fail, and the missing row "z" shows that the rows applied before it were undone.
  recordRow(v, 2, "z", 9);
  v.replaceFile(1, const_cast<char*>("/var/qz/IW/source"), nullptr);
  EXPECT_EQ(errorOf([&] { v.doUpdates(nullptr); }).first, 0x18001);
  EXPECT_EQ(rows(v, "/Rmt/One"), "x=7,y=8");
  fs::remove_all(std::string(kConf) + ".tmp");
}

// A file that cannot be opened gives an empty vector, which the size check on the 148-byte buffer
// turns into a failure.
std::vector<char> reproducer(const char* name) {
  std::ifstream in(std::string(RMF_TEST_DATA) + "/" + name, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

RMColumn_t gArrCols[3] = {{"Key", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                          {"Value", QZ_UINT32, SR_STANDARD, nullptr, 0, nullptr},
                          {"Arr", QZ_INT32_ARRAY, SR_STANDARD, nullptr, 0, nullptr}};
// The same table name as gT1 with a third column. The two definitions are used in different tests,
// each with trees of its own.
RMTableDef gArrT1 = {"/Rmt/One", gArrCols, 3};
RMColumn_t gTextCols[2] = {{"Key", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                           {"Value", QZ_CHAR_PTR, SR_STANDARD, nullptr, 0, nullptr}};
// Has the column names of /Rmt/Two but a string Value, so replacing /Rmt/One by it has a type
// conflict in that column.
RMTableDef gTextT = {"/Rmt/Text", gTextCols, 2};

TEST_F(VerUpdLifecycle, AReceivedBufferThatDoesNotHoldTogetherOrFitItsTablesIsRefusedBeforeAnythingIsApplied) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = {{1, 1, gFileFmt}, {2, 2, &gArrT1}, {2, 3, &gT2}, {2, 4, &gTextT}};
  Hooked v(list.data(), 4, &rmcp, "IW", nullptr);
  v.setKELVOActiveVersion(0x02030400);
  recordRow(v, 2, "a", 1);
  v.doUpdates(nullptr);
  v.take();

  // The add-row record of key "k1", value 7 and array {5, -6}, and the
  // same with the key's declared type changed to a 64-bit number.
  const std::vector<char> keyType = reproducer("update-buffer-addrow-key-type-changed.bin");
  ASSERT_EQ(keyType.size(), 148u);
  std::vector<char> valid = keyType;
  // The byte at 0x2e is the declared type of the key. Setting it back to the string type makes the
  // one record that is accepted at the end of the test.
  valid[0x2e] = char(QZ_CHAR_PTR);

  // Puts a good row for /Rmt/Two in front of the record under test. If anything were applied
  // before the whole buffer is checked, that row or its hook would show.
  auto recorded = [&](const std::function<void()>& record) {
    recordRow(v, 3, "x", 1);  // a good first record
    record();
    void* buf;
    unsigned int len;
    v.getUpdates(&buf, &len);
    std::vector<char> out = copyOf(buf, len);
    v.clearUpdates();
    return out;
  };
  char* valueName[1] = {const_cast<char*>("Value")};
  // Shared by the case list below. Each lambda sets the key just before recording, because the
  // string and the number use the same union.
  qz_value_t text, number, key;
  text.ptr_char = const_cast<char*>("7");
  number.val_uint64 = 0;
  number.val_uint32 = 7;
  qz_value_t* pText[1] = {&text};
  qz_value_t* pNumber[1] = {&number};
  qz_data_type_t charType[1] = {QZ_CHAR_PTR}, uintType[1] = {QZ_UINT32};
  // received is the length passed to applyUpdates, and 0 stands for the real size of the buffer.
  // Passing 144 for the 148-byte record plays a transfer that stopped short.
  struct Case {
    const char* what;
    std::vector<char> buffer;
    uint32_t received;
  } cases[] = {
      {"a foreign header declaring 4096 of 16 bytes", reproducer("update-buffer-16-bytes-declaring-4096.bin"), 16},
      {"a header declaring more than was received", valid, 144},
      {"an add-row key declared a 64-bit number", keyType, 148},
      {"a string for a number column", recorded([&] {
         key.ptr_char = const_cast<char*>("a");
         v.setFieldsByKey(2, key, QZ_CHAR_PTR, valueName, pText, charType, 1, nullptr);
       }),
       0},
      {"a replacement whose Value column is a string",
       recorded([&] { v.replaceTable(2, const_cast<char*>("/Rmt/Text"), nullptr); }), 0},
      {"a number for a string key", recorded([&] {
         key.val_uint64 = 0;
         // The number goes to a column whose key is a string. Value itself has the right type, so
         // it is the key alone that gets the update refused.
         key.val_uint32 = 1;
         v.setFieldsByKey(2, key, QZ_UINT32, valueName, pNumber, uintType, 1, nullptr);
       }),
       0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t received = c.received != 0 ? c.received : uint32_t(c.buffer.size());
    EXPECT_EQ(errorOf([&] { v.applyUpdates(c.buffer.data(), received, 0); }).second, 65);  // 2645-064
    EXPECT_EQ(v.take(), "");  // no record was applied, not even the good first one
    uint64_t applied = 1;
    v.getAppliedVersion(&applied);
    EXPECT_EQ(applied, 0u);
    // Nothing may be pending after a refusal, so a commit at this point has to leave both tables
    // as they were.
    v.commitUpdates(nullptr);
    EXPECT_EQ(rows(v, "/Rmt/One"), "a=1");
    EXPECT_EQ(rows(v, "/Rmt/Two"), "");
  }

  // The record as written applies, with the received length longer than its header.
  valid.resize(200);
  // The 52 bytes added behind the record are zero and are ignored: a received length beyond the
  // declared one is accepted, a shorter one is not.
  v.applyUpdates(valid.data(), 200, 0);
  v.commitUpdates(valid.data());
  EXPECT_EQ(rows(v, "/Rmt/One"), "a=1,k1=7");
  EXPECT_EQ(v.take(), "add applied /Rmt/One 3|add committed /Rmt/One 3");
}

// At -1 no step matches. It is set in the forked child alone, so commits in the test process are
// not cut off.
int gKillAt = -1;
void killAt(int step) {
  // SIGKILL cannot be handled, so no destructor, buffer flush or cleanup runs, as in a real crash.
  if (step == gKillAt) raise(SIGKILL);
}

TEST_F(VerUpdLifecycle, ACommitKilledAtEachStepLeavesTheOldOrTheNewControlFile) {
  std::vector<RMVuObject> list = objects();
  uint64_t before;
  {
    LocalRmcp rmcp;
    RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr);
    recordRow(v, 2, "a", 1);
    v.doUpdates(nullptr);
    before = gbl(v);
  }
  // The control file of the node: its first 8 bytes are the committed version of the whole set.
  const std::string ctl = "/var/qz/IW/registry/RMT.vu";
  const std::string old = readFile(ctl);
  for (int step = 0; step <= 3; ++step) {
    SCOPED_TRACE(step);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child makes its own objects and does not use the parent's, so no open registry handle
      // is shared across the fork.
      LocalRmcp rmcp;
      RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr);
      // A new key for each step. The loop puts back the control file but not the tables, so a row
      // from an earlier child may still be there and the same key could collide.
      recordRow(v, 3, ("k" + std::to_string(step)).c_str(), 1);
      gKillAt = step;
      // Installed after construction, so that just the control file writes of doUpdates can hit
      // the step.
      pRMCtlWriteProbe = killAt;
      v.doUpdates(nullptr);
      // Reached only if the step never came. The child then exits normally and the WIFSIGNALED
      // check fails.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string now = readFile(ctl);
    ASSERT_EQ(now.size(), old.size());
    uint64_t g;
    memcpy(&g, now.data(), 8);
    // Killed at steps 0 to 2 the file must be the old one byte for byte; at step 3 the new one is
    // in place with a higher version. A mix of both fails either check.
    if (step < 3) EXPECT_EQ(now, old);
    else EXPECT_GT(g, before);
    LocalRmcp rmcp;
    RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr);
    // A new object has to accept the file left behind and read the same version from it.
    EXPECT_EQ(gbl(v), g);
    fs::remove(ctl + ".tmp");
    // Puts the old state back, without a leftover temporary file, so that each step starts alike.
    qel::testsupport::writeFile(ctl, old);
  }
}

TEST_F(VerUpdLifecycle, ACatchUpBufferBringsASecondTreeToTheSameRowsFileAndVersions) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = objects();
  RMVerUpd a(list.data(), 3, &rmcp, "IW", nullptr);
  RMVerUpd b(list.data(), 3, &rmcp, "C1", nullptr);
  a.setKELVOActiveVersion(0x02030400);
  b.setKELVOActiveVersion(0x02030400);
  ASSERT_EQ(a.getProtocolVersion(), 3u);
  writeFile("/var/qz/IW/source", "shared");
  a.replaceFile(1, const_cast<char*>("/var/qz/IW/source"), nullptr);
  recordRow(a, 2, "a", 1);
  recordRow(a, 2, "b", 2);
  a.doUpdates(nullptr);
  recordRow(a, 3, "c", 3);
  a.doUpdates(nullptr);

  // The peer's versions: equal gives nothing, ahead is refused.
  void* msg;
  uint32_t msgLen;
  a.getVersions(&msg, &msgLen);
  // Not null beforehand, so the check proves that bldChanges clears the outputs when the peer has
  // the same versions.
  void* out = reinterpret_cast<void*>(1);
  unsigned int outLen = 1;
  a.bldChanges(msg, &out, &outLen);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outLen, 0u);
  b.getVersions(&msg, &msgLen);
  std::vector<char> ahead = copyOf(msg, msgLen);
  // Bytes 16 to 23 of the message hold the version of the whole set. All bits set makes it higher
  // than whatever a has committed.
  uint64_t big = ~uint64_t(0);
  memcpy(&ahead[16], &big, 8);
  std::pair<int, int> e = errorOf([&] { a.bldChanges(ahead.data(), &out, &outLen); });
  EXPECT_EQ(e.first, 0x18032);
  EXPECT_EQ(e.second, 66);

  // b is behind in everything.
  b.getVersions(&msg, &msgLen);
  a.bldChanges(msg, &out, &outLen);
  ASSERT_NE(out, nullptr);
  VersionsRecord r = versionsOf(out);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.gbl, gbl(a));
  // The entries hold the versions a has already committed, not new ones, so that b can take them
  // over unchanged.
  for (auto& en : r.entries) EXPECT_EQ(en.second, committed(a, en.first)) << en.first;
  b.applyUpdates(out);
  b.commitUpdates(out);
  free(out);
  EXPECT_EQ(rows(b, "/Rmt/One"), "a=1,b=2");
  EXPECT_EQ(rows(b, "/Rmt/Two"), "c=3");
  EXPECT_EQ(readFile("/var/qz/C1/rmt.conf"), "shared");
  // Equal in all 64 bits, time included: a catch-up copies the sender's versions, where a local
  // cycle would make new ones.
  for (uint32_t id = 1; id <= 3; ++id) EXPECT_EQ(committed(b, id), committed(a, id));
  EXPECT_EQ(gbl(b), gbl(a));

  // Only what changed since: one table.
  recordRow(a, 3, "d", 4);
  a.doUpdates(nullptr);
  b.getVersions(&msg, &msgLen);
  a.bldChanges(msg, &out, &outLen);
  ASSERT_NE(out, nullptr);
  r = versionsOf(out);
  ASSERT_EQ(r.entries.size(), 1u);
  // Object 3 alone changed since b's versions were taken, so the file and the first table are not
  // sent again.
  EXPECT_EQ(r.entries[0].first, 3u);
  b.applyUpdates(out);
  b.commitUpdates(out);
  free(out);
  EXPECT_EQ(rows(b, "/Rmt/Two"), "c=3,d=4");

  // Without a message: every object. A node without the second table
  // skips its records and marks no slot for it.
  a.bldChanges(nullptr, &out, &outLen);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(versionsOf(out).entries.size(), 3u);
  fs::create_directories("/var/qz/C2/registry/local_tree");
  std::vector<RMVuObject> fewer = {{1, 1, gFileFmt}, {2, 2, &gT1}};
  // This node knows objects 1 and 2, while the buffer also has records for object 3.
  RMVerUpd c(fewer.data(), 2, &rmcp, "C2", nullptr);
  c.setKELVOActiveVersion(0x02030400);
  c.applyUpdates(out);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(c.getData()->pItsAppliedInfo[i].changed, 1u);
  c.commitUpdates(out);
  free(out);
  EXPECT_EQ(rows(c, "/Rmt/One"), "a=1,b=2");
  EXPECT_EQ(committed(c, 2), committed(a, 2));
  // The version of the whole set is taken over even though one object in the buffer was passed
  // over.
  EXPECT_EQ(gbl(c), gbl(a));
}

// A full /var: the commit of an update fails and is reported; once space is
// free, the next update applied and aborted leaves nothing behind (the
// table's handle does not stay in a transaction SQLite has rolled back), and
// the one after that commits.
TEST_F(VerUpdLifecycle, ACommitOnAFullDiskFailsAndTheNextUpdatesAbortAndCommitWhole) {
  // A file system of 1 MiB that the test can fill without touching the real disk.
  ASSERT_EQ(mount("tmpfs", "/var/qz/IW", "tmpfs", 0, "size=1m"), 0);
  // Unmounts on each way out, a failed ASSERT included. It is declared before rmcp and v and so is
  // destroyed after them, and the lazy unmount also works while files are still open.
  struct Unmount {
    ~Unmount() { umount2("/var/qz/IW", MNT_DETACH); }
  } unmount;
  // The new mount hides what SetUp created below /var/qz/IW, so the directories are needed again.
  for (const char* d :
       {"/var/qz/IW/cfg/rmdefs", "/var/qz/IW/lck/mc", "/var/qz/IW/soc/mc", "/var/qz/IW/registry/local_tree"})
    fs::create_directories(d);
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = {{2, 2, &gT1}};
  RMVerUpd v(list.data(), 1, &rmcp, "IW", nullptr);
  recordRow(v, 2, "a", 1);
  v.doUpdates(nullptr);
  const std::string filler = "/var/qz/IW/filler";
  {
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    static const std::string block(4096, 'f');
    // Writes until the call no longer makes progress, which on this mount means that no space is
    // left.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  recordRow(v, 2, "b", 2);
  // Just a failure is required here. The error id depends on which write runs out of space first
  // and is left open.
  EXPECT_NE(errorOf([&] { v.doUpdates(nullptr); }).first, 0);
  unlink(filler.c_str());

  recordRow(v, 2, "c", 3);
  void* buf;
  unsigned int len;
  v.getUpdates(&buf, &len);
  std::vector<char> update = copyOf(buf, len);
  v.clearUpdates();
  v.applyUpdates(update.data(), uint32_t(update.size()), 0);
  v.abortUpdates();
  // Row "b" was lost with the failed commit and "c" with the abort; neither may come back with the
  // later commit of "d".
  EXPECT_EQ(rows(v, "/Rmt/One"), "a=1");
  recordRow(v, 2, "d", 4);
  v.doUpdates(nullptr);
  EXPECT_EQ(rows(v, "/Rmt/One"), "a=1,d=4");
}

// A table whose abort fails (here its registry handle went away under it)
// makes abortUpdates fail, once every other table is undone.
TEST_F(VerUpdLifecycle, AFailedTableAbortIsReportedAfterTheOthersAreUndone) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = {{2, 2, &gT1}, {2, 3, &gT2}};
  RMVerUpd v(list.data(), 2, &rmcp, "IW", nullptr);
  recordRow(v, 2, "a", 1);
  recordRow(v, 3, "b", 2);
  void* buf;
  unsigned int len;
  v.getUpdates(&buf, &len);
  std::vector<char> update = copyOf(buf, len);
  v.clearUpdates();
  v.applyUpdates(update.data(), uint32_t(update.size()), 0);
  EXPECT_EQ(rows(v, "/Rmt/Two"), "b=2");  // pending, as this tree sees it
  kelvo_rmf::RMTree* tree = v.getTree();
  tree->mountTree();
  // Gives access to the registry handle of the table that the update has applied but not
  // committed.
  kelvo_rmf::RMTable* one = tree->openPersistentTable("/Rmt/One", 7);
  // Closes the raw handle behind the RMTable object, so the abort of /Rmt/One has no valid handle
  // to work with. The check on 0 makes sure that the handle was really open.
  EXPECT_EQ(sr_close_table_1(one->getHandle()), 0);
  tree->closeTable(one);
  tree->unmountTree();
  EXPECT_NE(errorOf([&] { v.abortUpdates(); }).first, 0);
  // /Rmt/One comes first in the list and fails, yet the row of the table after it is gone: the
  // error is held until the rest has been undone.
  EXPECT_EQ(rows(v, "/Rmt/Two"), "");
  uint64_t applied = 1;
  v.getAppliedVersion(&applied);
  // The update no longer counts as applied, even though its abort was reported as failed.
  EXPECT_EQ(applied, 0u);
}

// Structured-data definitions and values of two fields.
struct SdDef2 {
  uint32_t number_of_fields;
  sr_sd_field_t fields[2];
};
// These two-entry structs are passed to the library by a cast to its own types, which works only
// if the array starts at the same offset in both.
static_assert(offsetof(SdDef2, fields) == offsetof(sr_sd_def_t, fields));
struct SdValue2 {
  uint32_t element_count, spare;
  qz_sd_element_t elements[2];
};
static_assert(offsetof(SdValue2, elements) == offsetof(qz_structured_data_t, elements));
SdDef2 gNameCount = {2, {{QZ_CHAR_PTR, const_cast<char*>("Name")}, {QZ_INT32, const_cast<char*>("Count")}}};
// The same two fields in the other order, with Count widened from 32 to 64 bits. A migration has
// to match them by name and convert the number.
SdDef2 gCountName = {2, {{QZ_INT64, const_cast<char*>("Count")}, {QZ_CHAR_PTR, const_cast<char*>("Name")}}};
sr_sd_def_t* sdDef(SdDef2& d) { return reinterpret_cast<sr_sd_def_t*>(&d); }
RMColumn_t gSdCols[2] = {{"Key", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                         {"Sd", QZ_SD_PTR, SR_STANDARD, nullptr, 0, sdDef(gNameCount)}};
RMTableDef gSdT = {"/Rmt/Sd", gSdCols, 2};
// The same columns as /Rmt/Sd, so if a copy between the two is refused, the cause is a value and
// not the layout.
RMTableDef gSdCopy = {"/Rmt/SdCopy", gSdCols, 2};

// {Name, Count} as the column defines it, or with a number in place of the name.
SdValue2 sdValue(bool follows) {
  SdValue2 v{};
  v.element_count = 2;
  if (follows) {
    v.elements[0].data_type = QZ_CHAR_PTR;
    v.elements[0].value.ptr_char = const_cast<char*>("x");
  } else {
    // The element count and the second element are still right. Just the type of the first one
    // departs from the column, so a check of the count alone would let it through.
    v.elements[0].data_type = QZ_INT32;
    v.elements[0].value.val_int32 = 7;
  }
  v.elements[1].data_type = QZ_INT32;
  v.elements[1].value.val_int32 = 5;
  return v;
}

// The keys of the table, in key order.
std::string keysOf(kelvo_rmf::RMTree* tree, const char* table) { return tableRows(tree, table, false); }

// A structured-data value whose elements do not follow the column's fields
// is refused, by the local cycle and as a received buffer, before anything
// is applied; one that reached the table another way makes a migration to a
// changed layout fail, not crash, and the table stays as it was.
TEST_F(VerUpdLifecycle, StructuredDataNotFollowingItsColumnIsRefusedAndNotMigrated) {
  LocalRmcp rmcp;
  char* names[2] = {const_cast<char*>("Key"), const_cast<char*>("Sd")};
  qz_data_type_t types[2] = {QZ_CHAR_PTR, QZ_SD_PTR};
  SdValue2 good = sdValue(true), bad = sdValue(false);
  {
    std::vector<RMVuObject> list = {{2, 2, &gSdT}};
    RMVerUpd v(list.data(), 1, &rmcp, "IW", nullptr);
    v.setKELVOActiveVersion(0x02030400);
    // Records a key with a structured value. The column types are correct for both values; the
    // mismatch lies inside the structured data.
    auto record = [&](const char* key, SdValue2& sd) {
      qz_value_t k, val;
      k.ptr_char = const_cast<char*>(key);
      val.ptr_sd = reinterpret_cast<qz_structured_data_t*>(&sd);
      qz_value_t* pv[2] = {&k, &val};
      v.addRow(2, names, pv, types, 2, nullptr);
    };
    record("good", good);
    v.doUpdates(nullptr);
    EXPECT_EQ(keysOf(v.getTree(), "/Rmt/Sd"), "good");
    record("bad", bad);
    // Message 65 from the local cycle as well: a node's own recording gets the same check as a
    // buffer that was received.
    EXPECT_EQ(errorOf([&] { v.doUpdates(nullptr); }).second, 65);
    EXPECT_EQ(keysOf(v.getTree(), "/Rmt/Sd"), "good");

    // The same value in a received buffer, after a good record.
    record("good2", good);
    record("bad", bad);
    void* buf;
    unsigned int len;
    v.getUpdates(&buf, &len);
    std::vector<char> received = copyOf(buf, len);
    v.clearUpdates();
    EXPECT_EQ(errorOf([&] { v.applyUpdates(received.data(), uint32_t(received.size()), 0); }).second, 65);
    // With the buffer refused, "good2" must not be pending either, though its record was fine.
    v.commitUpdates(nullptr);
    EXPECT_EQ(keysOf(v.getTree(), "/Rmt/Sd"), "good");
  }

  // Written straight into the table, the value stays there until a
  // migration to {Count as a 64-bit number, Name} refuses it.
  kelvo_rmf::RMTree* tree = rmcp.openClusterTree("IW");
  tree->mountTree();
  {
    kelvo_rmf::RMTable* t = tree->openPersistentTable("/Rmt/Sd", 3);
    qz_value_t k, val;
    k.ptr_char = const_cast<char*>("bad");
    val.ptr_sd = reinterpret_cast<qz_structured_data_t*>(&bad);
    qz_value_t* pv[2] = {&k, &val};
    const char* cnames[2] = {"Key", "Sd"};
    // Goes to the table directly and not through an update object, so the check made by
    // applyUpdates does not see this value.
    t->addRow(cnames, pv, types, 2);
    tree->closeTable(t);
  }
  // A replacement of another table by this one's rows is refused too.
  {
    std::vector<RMVuObject> list = {{2, 2, &gSdT}, {2, 3, &gSdCopy}};
    RMVerUpd v(list.data(), 2, &rmcp, "IW", nullptr);
    v.setKELVOActiveVersion(0x02030400);
    // The rows come from /Rmt/Sd, which now holds the bad value next to the good one. Neither may
    // reach the copy.
    v.replaceTable(3, const_cast<char*>("/Rmt/Sd"), nullptr);
    EXPECT_EQ(errorOf([&] { v.doUpdates(nullptr); }).second, 65);
    EXPECT_EQ(keysOf(v.getTree(), "/Rmt/SdCopy"), "");
  }
  // The layout to migrate to: the same two columns, with Sd defined as Count and then Name.
  kelvo_rmf::RMPersAttrDefs defs[2] = {{"Key", QZ_CHAR_PTR, nullptr, nullptr, 0, 0, {}},
                                       {"Sd", QZ_SD_PTR, sdDef(gCountName), nullptr, 0, 0, {}}};
  EXPECT_ANY_THROW(kelvo_rmf::morphTable(tree, "/Rmt/Sd", defs, 2, "Key", nullptr, 0, nullptr));
  // Unmounted first because keysOf mounts and unmounts the tree itself. Both rows are still there,
  // so the failed migration did not drop the one it could convert.
  tree->unmountTree();
  EXPECT_EQ(keysOf(tree, "/Rmt/Sd"), "bad,good");

  // Without it the migration converts the good row field by field.
  tree->mountTree();
  {
    kelvo_rmf::RMTable* t = tree->openPersistentTable("/Rmt/Sd", 3);
    t->deleteRows("Key == \"bad\"");
    tree->closeTable(t);
  }
  // With the bad row deleted, the same call as above goes through.
  kelvo_rmf::RMCachedTable* c = kelvo_rmf::morphTable(tree, "/Rmt/Sd", defs, 2, "Key", nullptr, 0, nullptr);
  qz_value_t sd{};
  c->getFieldByIndex(0, "Sd", &sd);
  ASSERT_NE(sd.ptr_sd, nullptr);
  ASSERT_EQ(sd.ptr_sd->element_count, 2u);
  // Count moved from second to first place and 5 is now a 64-bit number, while "x" moved from
  // first to second. A copy by position would have put the name here.
  EXPECT_EQ(sd.ptr_sd->elements[0].data_type, uint32_t(QZ_INT64));
  EXPECT_EQ(sd.ptr_sd->elements[0].value.val_int64, 5);
  EXPECT_EQ(sd.ptr_sd->elements[1].data_type, uint32_t(QZ_CHAR_PTR));
  EXPECT_STREQ(sd.ptr_sd->elements[1].value.ptr_char, "x");
  free(sd.ptr_sd);
  tree->closeTable(c);
  tree->unmountTree();
  rmcp.closeClusterTree(tree);
}

}  // namespace
