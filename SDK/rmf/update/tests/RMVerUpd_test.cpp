// RMVerUpd: object lists, the control file (first construction, read back
// unchanged, rebuilt keeping versions, refused when incompatible, rebuilt
// when damaged), active and protocol versions, lookups, the versions
// message, registration and the undoing of a failed construction. Runs in
// a private /var/qz.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "errors/RMExceptions.h"
#include "control/RMRmcp.h"
#include "registry/RMTree.h"
#include "update/RMUpdByteOrder.h"
#include "update/RMUpdRecords.h"
#include "update/RMVerUpd.h"
#include "rm_test_support.h"
#include "rmcd_support.h"

namespace {

// A class definition with the fields used here; the others zero.
inline kelvo_rmf::RMClassDef classDef(const char* name, const kelvo_rmf::RMPersAttrDefs* pCls, uint32_t nCls,
                                      const kelvo_rmf::RMDynAttrDefs* pDynCls, uint32_t nDynCls,
                                      const kelvo_rmf::RMPersAttrDefs* pRes, uint32_t nRes) {
  // Value-initialisation zeroes the fields that are not set below, so a class built with null
  // lists and zero counts really has no attributes of that kind.
  kelvo_rmf::RMClassDef d{};
  d.pClassName = name;
  d.pPersClassAttrs = pCls;
  d.persClassAttrCount = nCls;
  d.pDynClassAttrs = pDynCls;
  d.dynClassAttrCount = nDynCls;
  d.pPersResAttrs = pRes;
  d.persResAttrCount = nRes;
  return d;
}

using namespace kelvo_rmf3v;
using kelvo_rmf::RMColumn_t;
using kelvo_rmf::RMTree;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr int kLocal = RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI;
// Where the control file is expected for RM name "RMT", cluster "IW" and no sub-name. A sub-name
// goes between the RM name and ".vu", as in RMTsub.vu.
const char kCtl[] = "/var/qz/IW/registry/RMT.vu";

// A control point that needs neither a running daemon nor resource classes. The name can be
// changed because it becomes part of the control file's name.
struct LocalRmcp final : RMRmcp {
  explicit LocalRmcp(const char* name = "RMT") : RMRmcp(name, 1, nullptr, 0, kLocal) {}
};

using qel::testsupport::readBytes;
using qel::testsupport::writeFile;

// What a test expects of one control file entry. The id comes first here, while the RMVuObject
// lists below start with the type.
struct Entry {
  uint32_t id;
  uint16_t type;
  uint64_t version;
  std::string path;
};
// A control file laid out byte by byte.
Bytes ctlFile(uint64_t gbl, const std::vector<Entry>& entries) {
  // The header takes 16 bytes: global version at 0, entry count at 8, the last four zero. Entries
  // of 16 bytes follow, then the paths, each ending in a zero byte.
  Bytes b(16 + 16 * entries.size(), 0);
  memcpy(&b[0], &gbl, 8);
  uint32_t n = uint32_t(entries.size());
  memcpy(&b[8], &n, 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Taken before the path is appended, so it is the offset at which this path will start. With
    // threeEntries() the entries end at 16 + 3 * 16 = 64, so the paths start at 64, 84 and 100 and
    // the file is 116 bytes long.
    uint16_t at = uint16_t(b.size());
    // Computed anew on each turn, because the insert below may move the vector's storage and leave
    // an older pointer dangling.
    unsigned char* e = &b[16 + 16 * i];
    memcpy(e, &entries[i].id, 4);
    memcpy(e + 4, &entries[i].type, 2);
    memcpy(e + 6, &at, 2);
    memcpy(e + 8, &entries[i].version, 8);
    b.insert(b.end(), entries[i].path.begin(), entries[i].path.end());
    b.push_back(0);
  }
  return b;
}

// Error id and message number of a thrown framework error; 0 when none.
template <typename F>
std::pair<int, int> errorOf(F f, int* firstArg = nullptr) {
  // Only framework errors are turned into numbers. Another exception type passes through and fails
  // the test.
  try {
    f();
  } catch (kelvo_base::CErrorException& e) {
    cu_error_t* err = e.getError();
    // An exception without an error record gives -1, which differs both from real ids and from the
    // 0 that means nothing was thrown.
    if (err == nullptr) return {-1, -1};
    // The caller's value stays as it was when the error has no arguments, so callers start it at
    // -1 to tell "no argument" from an argument of 0.
    if (firstArg != nullptr && err->cu_arg_cnt > 0) *firstArg = err->cu_args[0].cu_arg_value.cu_int32;
    // The numbers are copied out before the record is released, since err must not be read after
    // that.
    std::pair<int, int> r{err->cu_error_id, err->cu_msg_num};
    cu_rel_error_1(err);
    return r;
  }
  return {0, 0};
}

// Shared by the table definitions below, which hold a pointer to this array and its length of 2.
RMColumn_t gCols[2] = {{"Key", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                       {"Value", QZ_UINT32, SR_STANDARD, nullptr, 0, nullptr}};
RMTableDef gT1 = {"/Rmt/One", gCols, 2};
RMTableDef gT2 = {"/Rmt/Two", gCols, 2};
RMTableDef gT3 = {"/Rmt/Three", gCols, 2};
char gFileFmt[] = "/var/qz/%s/rmt.conf";

// Gives each test fresh trees, with registry directories for the clusters IW, PD1 and C1. The
// objects under test are built in the test bodies, since most of the tests look at construction
// itself.
class VerUpdRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so without the private
    // namespace nothing below touches the machine's real /var/qz.
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::freshTrees();
    fs::create_directories("/var/qz/IW/registry/local_tree");
    fs::create_directories("/var/qz/PD1/registry/local_tree");
    fs::create_directories("/var/qz/C1/registry/local_tree");
  }
};

// The three-object set of the tests: a file and two persistent tables.
std::vector<RMVuObject> threeObjects() {
  // Each item is type, id, data. Type 1 takes a path format whose %s becomes the cluster name, and
  // type 2 takes a table definition.
  return {{1, 1, gFileFmt}, {2, 2, &gT1}, {2, 3, &gT2}};
}
std::vector<Entry> threeEntries(uint64_t v1 = 0, uint64_t v2 = 0, uint64_t v3 = 0) {
  // The entries that threeObjects() must produce for cluster IW: the file's path with the cluster
  // name filled in, and the table paths with "/Server" in front. The order is that of the list.
  return {{1, 1, v1, "/var/qz/IW/rmt.conf"}, {2, 2, v2, "/Server/Rmt/One"}, {3, 2, v3, "/Server/Rmt/Two"}};
}

TEST_F(VerUpdRoot, ArgumentsAndObjectListsAreCheckedBeforeAnythingIsTouched) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> good = threeObjects();
  RMTableDef noPath = {nullptr, gCols, 2};
  char twoConv[] = "/var/qz/%s/%s.conf", noConv[] = "/var/qz/IW/x.conf", badConv[] = "/var/qz/%d.conf";
  char pctOk[] = "/var/qz/%s/100%%.conf";
  // One bad argument or list in each case, with the error id and message number it must give.
  // Message 36 covers malformed lists and names, while 64 is used for the mix of persistent and
  // local objects.
  struct Case {
    const char* what;
    std::vector<RMVuObject> list;
    RMRmcp* rmcp;
    const char* cluster;
    const char* sub;
    int errorId;
    int msgNum;
  } cases[] = {
      {"no RM control point", good, nullptr, "IW", nullptr, 0x1801e, 32},
      {"no cluster name", good, &rmcp, nullptr, nullptr, 0x18020, 34},
      {"empty list", {}, &rmcp, "IW", nullptr, 0x18021, 35},
      {"type 3", {{3, 1, &gT1}}, &rmcp, "IW", nullptr, 0x18022, 36},
      {"persistent and local", {{2, 1, &gT1}, {0xfd, 2, &gT2}}, &rmcp, "IW", nullptr, 0x18022, 64},
      {"id with 0x10000", {{2, 0x10001, &gT1}}, &rmcp, "IW", nullptr, 0x18022, 36},
      {"same id twice", {{2, 1, &gT1}, {2, 1, &gT2}}, &rmcp, "IW", nullptr, 0x18022, 36},
      {"table without name", {{2, 1, &noPath}}, &rmcp, "IW", nullptr, 0x18022, 36},
      {"format with two %s", {{1, 1, twoConv}}, &rmcp, "IW", nullptr, 0x18022, 36},
      {"format without %s", {{1, 1, noConv}}, &rmcp, "IW", nullptr, 0x18022, 36},
      {"format with %d", {{1, 1, badConv}}, &rmcp, "IW", nullptr, 0x18022, 36},
      {"cluster with /", good, &rmcp, "IW/../x", nullptr, 0x18022, 36},
      {"cluster ..", good, &rmcp, "..", nullptr, 0x18022, 36},
      {"sub-name with /", good, &rmcp, "IW", "/../../etc/x", 0x18022, 36},
      {"sub-name with ..", good, &rmcp, "IW", "..x", 0x18022, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int arg = -1;
    auto e = errorOf(
        [&] {
          // An empty vector's data() need not be null, so null is passed explicitly with the count
          // of 0.
          RMVerUpd v(c.list.empty() ? nullptr : const_cast<RMVuObject*>(c.list.data()), uint32_t(c.list.size()),
                     c.rmcp, c.cluster, c.sub);
        },
        &arg);
    EXPECT_EQ(e.first, c.errorId);
    EXPECT_EQ(e.second, c.msgNum);
    // In this message the first argument is an object id when a control file does not match. A
    // list that mixes persistent and local objects gives 0 instead.
    if (c.msgNum == 64) {
      EXPECT_EQ(arg, 0);
    }
    // Checked after each case, because several lists start with valid objects: a constructor that
    // created things while still checking would leave one of these files behind.
    EXPECT_FALSE(fs::exists(kCtl));
    EXPECT_FALSE(fs::exists("/var/qz/IW/rmt.conf"));
  }
  // Nothing of the tables was made either.
  RMTree* tree = rmcp.openClusterTree("IW");
  EXPECT_THROW(tree->openPersistentTable("/Rmt/One", 1), kelvo_rmf::RMNoTable);
  rmcp.closeClusterTree(tree);
  // "%%" is a literal percent sign.
  std::vector<RMVuObject> pct = {{1, 1, pctOk}};
  // The same control point still works after all the refusals. The format has one %s and an
  // escaped percent sign, so it passes the check that refused two conversions or none.
  RMVerUpd v(pct.data(), 1, &rmcp, "IW", nullptr);
  EXPECT_TRUE(fs::exists("/var/qz/IW/100%.conf"));
}

TEST_F(VerUpdRoot, AnRMNameThatLeavesTheRegistryDirectoryIsRefused) {
  // The RM name becomes part of the control file's name, so a slash or two dots in a row are
  // refused wherever they stand, even in "x..y", which would name a plain file.
  for (const char* name : {"a/b", "..", "x..y"}) {
    SCOPED_TRACE(name);
    LocalRmcp rmcp(name);
    std::vector<RMVuObject> list = threeObjects();
    EXPECT_EQ(errorOf([&] { RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr); }).first, 0x18022);
    EXPECT_FALSE(fs::exists("/var/qz/IW/rmt.conf"));
  }
}

TEST_F(VerUpdRoot, AFirstConstructionCreatesEverythingAndIsReadBackUnchanged) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = threeObjects();
  {
    // Lives in its own block so that it is gone before the second construction, which then has
    // only the files on disk to go by.
    RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr);
    struct stat st;
    ASSERT_EQ(stat("/var/qz/IW/rmt.conf", &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readBytes(kCtl), ctlFile(0, threeEntries()));
    // No temporary file with this suffix may remain beside the finished control file.
    EXPECT_FALSE(fs::exists(std::string(kCtl) + ".tmp"));
    EXPECT_NE(v.getTree()->openPersistentTable("/Rmt/Two", 1), nullptr);
    uint32_t n = 0;
    v.getNumObjects(&n);
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(v.getClusterId(), "IW");
    EXPECT_EQ(v.isCurrentCluster(), 1);
    EXPECT_EQ(rmcp.findVerObjByClass("Kv.A", "IW"), nullptr);
  }
  struct stat before;
  ASSERT_EQ(stat(kCtl, &before), 0);
  // Four bytes of content make it visible if the second construction truncates or recreates the
  // file, which the first one left empty.
  writeFile("/var/qz/IW/rmt.conf", {'k', 'e', 'p', 't'});
  RMVerUpd again(list.data(), 3, &rmcp, "IW", nullptr);
  struct stat after;
  ASSERT_EQ(stat(kCtl, &after), 0);
  // Equal bytes alone would not show this: a file rewritten with the same content and renamed into
  // place would have another inode.
  EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
  EXPECT_EQ(readBytes(kCtl), ctlFile(0, threeEntries()));
  EXPECT_EQ(readBytes("/var/qz/IW/rmt.conf").size(), 4u);  // an existing file is kept
  // Starts at 1 so that the 0 checked below must have been written by the call.
  uint64_t v = 1;
  again.getCommittedVersion(&v);
  EXPECT_EQ(v, 0u);
}

TEST_F(VerUpdRoot, AListThatGainedAnObjectRebuildsTheFileKeepingVersions) {
  LocalRmcp rmcp;
  fs::create_directories("/var/qz/IW/registry");
  // The file knows ids 1 and 2 only. Id 3 of the list is missing from it, which calls for a
  // rebuild and is not an incompatibility.
  writeFile(kCtl, ctlFile(0x500000077ull, {{1, 1, 11, "/var/qz/IW/rmt.conf"}, {2, 2, 22, "/Server/Rmt/One"}}));
  std::vector<RMVuObject> list = threeObjects();
  RMVerUpd v(list.data(), 3, &rmcp, "IW", "sub");  // another sub-name: its own file
  // All versions are zero here: the file without a sub-name, though it holds versions for the same
  // ids, is not consulted.
  EXPECT_EQ(readBytes("/var/qz/IW/registry/RMTsub.vu"), ctlFile(0, threeEntries()));
  std::vector<RMVuObject> same = threeObjects();
  RMVerUpd w(same.data(), 3, &rmcp, "IW", nullptr);
  // Versions follow the object ids, so 11 and 22 are carried over, the new id 3 starts at 0 and
  // the global version stays.
  EXPECT_EQ(readBytes(kCtl), ctlFile(0x500000077ull, threeEntries(11, 22, 0)));
  uint64_t ver = 0;
  w.getObjectVersion(2, &ver);
  EXPECT_EQ(ver, 22u);
  w.getCommittedVersion(&ver);
  EXPECT_EQ(ver, 0x500000077ull);
}

TEST_F(VerUpdRoot, AnIncompatibleFileStopsConstructionAndIsNotTouched) {
  LocalRmcp rmcp;
  fs::create_directories("/var/qz/IW/registry");
  // In each case the file and the list share an id but disagree on its type or path, for example
  // id 2 as /Server/Rmt/Old against /Server/Rmt/One. Keeping the version would tie it to a
  // different object, so construction is refused and the error's argument names the id.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    uint32_t id;
  } cases[] = {
      {"table renamed", {{1, 1, 1, "/var/qz/IW/rmt.conf"}, {2, 2, 2, "/Server/Rmt/Old"}, {3, 2, 3, "/Server/Rmt/Two"}},
       2},
      {"file moved", {{1, 1, 1, "/var/qz/IW/other"}, {2, 2, 2, "/Server/Rmt/One"}, {3, 2, 3, "/Server/Rmt/Two"}}, 1},
      {"table listed as file", {{1, 1, 1, "/var/qz/IW/rmt.conf"}, {2, 1, 2, "/Rmt/One"}, {3, 2, 3, "/Server/Rmt/Two"}},
       2},
      {"no mount prefix", {{1, 1, 1, "/var/qz/IW/rmt.conf"}, {2, 2, 2, "/Rmt/One"}, {3, 2, 3, "/Server/Rmt/Two"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = ctlFile(9, c.entries);
    writeFile(kCtl, file);
    std::vector<RMVuObject> list = threeObjects();
    int arg = -1;
    auto e = errorOf([&] { RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr); }, &arg);
    EXPECT_EQ(e, std::make_pair(0x18022, 64));
    EXPECT_EQ(arg, int(c.id));
    // Compared byte for byte, since a refusal must leave the versions on disk for a program whose
    // list does match.
    EXPECT_EQ(readBytes(kCtl), file);
    EXPECT_EQ(rmcp.findVerObjByClass("x", "IW"), nullptr);
  }
}

TEST_F(VerUpdRoot, ADamagedFileIsRebuiltNeverReadPast) {
  LocalRmcp rmcp;
  fs::create_directories("/var/qz/IW/registry");
  Bytes good = ctlFile(0x700000001ull, threeEntries(5, 6, 7));
  // Edits a fresh copy of the good file, so the damage of one case does not carry over into the
  // next.
  auto with = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  // The path offset is the two-byte field at byte 6 of an entry. For entry 1 that is 16 + 16 + 6 =
  // 38 in the file.
  auto setPathO = [](Bytes& b, int entry, uint16_t at) { memcpy(&b[16 + 16 * entry + 6], &at, 2); };
  // The third member is the file after the rebuild. Versions survive as long as the entries can be
  // read, even when the paths cannot. Of two entries with one id the first counts: id 2 keeps 6,
  // and id 3, overwritten by the copy, falls back to 0. An id unknown to the list is dropped, so
  // id 1 restarts at 0. A file cut to 32 bytes or emptied loses everything, the global version
  // included.
  struct Case {
    const char* what;
    Bytes file;
    Bytes expect;
  } cases[] = {
      {"path_o past the end", with([&](Bytes& b) { setPathO(b, 1, uint16_t(b.size() + 100)); }),
       ctlFile(0x700000001ull, threeEntries(5, 6, 7))},
      {"path_o inside the entries", with([&](Bytes& b) { setPathO(b, 2, 20); }),
       ctlFile(0x700000001ull, threeEntries(5, 6, 7))},
      {"last path without its zero", with([&](Bytes& b) { b.pop_back(); }),
       ctlFile(0x700000001ull, threeEntries(5, 6, 7))},
      {"more entries than the file holds",
       with([&](Bytes& b) {
         // This many entries would need 1,600,016 bytes, while the file has 116. The count must be
         // checked against the file size before it is used to walk the entries.
         uint32_t n = 100000;
         memcpy(&b[8], &n, 4);
       }),
       ctlFile(0x700000001ull, threeEntries(5, 6, 7))},
      {"an id twice", with([&](Bytes& b) { memcpy(&b[16 + 16 * 2], &b[16 + 16 * 1], 4); }),
       ctlFile(0x700000001ull, threeEntries(5, 6, 0))},
      {"an id the list lacks",
       with([&](Bytes& b) {
         uint32_t id = 9;
         memcpy(&b[16], &id, 4);
       }),
       ctlFile(0x700000001ull, threeEntries(0, 6, 7))},
      {"32 bytes", Bytes(good.begin(), good.begin() + 32), ctlFile(0, threeEntries())},
      {"empty", Bytes(), ctlFile(0, threeEntries())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(kCtl, c.file);
    std::vector<RMVuObject> list = threeObjects();
    RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr);
    EXPECT_EQ(readBytes(kCtl), c.expect);
  }
}

TEST_F(VerUpdRoot, PathsBeyondTheSixteenBitOffsetsAreRefusedAndUndone) {
  LocalRmcp rmcp;
  std::vector<std::string> formats;
  // Each path takes 212 bytes plus its one to three digits, ending zero included. For 300 of them
  // that is 64,390 bytes, and with 4,816 for header and entries the file would have 69,206, more
  // than a 16-bit offset can reach.
  for (int i = 0; i < 300; ++i) formats.push_back("/var/qz/%s/" + std::string(200, 'f') + std::to_string(i));
  std::vector<RMVuObject> list;
  // The list points into the strings, so formats has to be complete first: growing it later could
  // move them.
  for (int i = 0; i < 300; ++i) list.push_back({1, uint32_t(i + 1), &formats[size_t(i)][0]});
  EXPECT_EQ(errorOf([&] { RMVerUpd v(list.data(), 300, &rmcp, "IW", nullptr); }).first, 0x18022);
  EXPECT_FALSE(fs::exists(kCtl));
  EXPECT_FALSE(fs::exists("/var/qz/IW/" + std::string(200, 'f') + "0"));
  // 250 of them fit.
  RMVerUpd v(list.data(), 250, &rmcp, "IW", nullptr);
  // By the same sum 250 objects need 57,656 bytes, which stays below 65,536 and shows that the
  // limit is not set far too low.
  EXPECT_GT(readBytes(kCtl).size(), 50000u);
}

TEST_F(VerUpdRoot, ActiveVersionTextsGiveVersionsAndProtocols) {
  struct Case {
    const char* text;
    uint32_t version;
    uint32_t protocol;
  } cases[] = {
      {"2.3.3.0", 0x02030300, 3}, {"2.3.2.9", 0x02030209, 2}, {"2.3.1", 0x02030100, 1}, {"1.300.2", 0x01000200, 1},
      {"2.3.2.255", 0x02030200, 2}, {"3", 0x03000000, 3},      {"2.3.x", 0x02030000, 1}, {"", 0, 1},
      {"2..3", 0x02000000, 1},      {"99999999999.1", 0x00010000, 1}, {"2.3.3.0.7", 0x02030300, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RMVerUpd::parseActiveVersion(c.text), c.version);
    EXPECT_EQ(RMVerUpd::protocolOfActiveVersion(c.version), c.protocol);
  }
  // The two sides of the step to protocol 3. A last byte of 0xFF never comes out of the parser,
  // but the comparison must still put it below 2.3.3.0.
  EXPECT_EQ(RMVerUpd::protocolOfActiveVersion(0x020302FF), 2u);
  EXPECT_EQ(RMVerUpd::protocolOfActiveVersion(0x02030300), 3u);
}

TEST_F(VerUpdRoot, ThePeerDomainTableGivesTheActiveVersion) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = {{0xfd, 1, &gT3}};
  {
    RMVerUpd v(list.data(), 1, &rmcp, "PD1", nullptr);  // no peer-domain table
    // Without the table there is no version to find. That is no error: the version is 0 and the
    // protocol falls to 1, the lowest.
    EXPECT_EQ(v.getKELVOActiveVersion(), 0u);
    EXPECT_EQ(v.getProtocolVersion(), 1u);
    EXPECT_STREQ(v.getClusterId(), "PD1");  // no id: the name serves
    EXPECT_EQ(v.isCurrentCluster(), 0);
  }
  // The peer-domain table is made in the tree of IW, although the object that needs it belongs to
  // PD1. The lookup therefore does not read the tree of the cluster it asks about.
  RMTree* iw = rmcp.openClusterTree("IW");
  RMColumn_t pd[3] = {{"Name", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                      {"ResourceHandle", QZ_RSRC_HANDLE_PTR, SR_STANDARD, nullptr, 0, nullptr},
                      {"KELVOActiveVersion", QZ_CHAR_PTR, SR_STANDARD, nullptr, 0, nullptr}};
  kelvo_rmf::RMTable* t = iw->createPersistentTable("/Vantor/PeerDomain/Resources", pd, 3, 3);
  qz_resource_handle_t h{};
  h.qz_id.qz_id[0] = 0x12345678;
  h.qz_id.qz_id[3] = 9;
  char idText[64];
  ct_resource_id_t rid;
  // Taken while the last word is still 9, the value the first row gets. The later rows count it
  // up, so this text matches that row alone.
  memcpy(&rid, &h.qz_id, sizeof rid);
  ASSERT_EQ(cu_rsrc_id_to_string_1(rid, idText), 0);
  auto add = [&](const char* name, const char* ver) {
    qz_value_t n, r, a;
    n.ptr_char = const_cast<char*>(name);
    r.ptr_rsrc_handle = &h;
    a.ptr_char = const_cast<char*>(ver);
    t->addRowV(3, "Name", &n, int(QZ_CHAR_PTR), "ResourceHandle", &r, int(QZ_RSRC_HANDLE_PTR),
               "KELVOActiveVersion", &a, int(QZ_CHAR_PTR));
    // Gives the next row a handle of its own, so a lookup by resource id can find one row only.
    h.qz_id.qz_id[3]++;
  };
  add("Other", "2.3.3.1");  // its handle's id text is idText
  add("PD1", "2.3.2.4");
  add("PD2", "2.3.3.0");
  iw->closeTable(t);
  rmcp.closeClusterTree(iw);

  RMVerUpd v(list.data(), 1, &rmcp, "PD1", nullptr);
  EXPECT_EQ(v.getKELVOActiveVersion(), 0x02030204u);
  EXPECT_EQ(v.getProtocolVersion(), 2u);
  EXPECT_EQ(v.getData()->itsUpdBuf.update_v, 2u);
  EXPECT_EQ(RMVerUpd::queryKELVOActiveVersion(&rmcp, "PD2"), 0x02030300u);
  EXPECT_EQ(RMVerUpd::queryKELVOActiveVersion(&rmcp, idText), 0x02030301u);  // by resource id
  EXPECT_EQ(RMVerUpd::queryKELVOActiveVersion(&rmcp, "PD9"), 0u);

  // The same value changes no buffer; 0 reads the registry again.
  v.getData()->itsUpdBuf.update_v = 7;
  v.setKELVOActiveVersion(0x02030204);
  EXPECT_EQ(v.getData()->itsUpdBuf.update_v, 7u);
  v.setKELVOActiveVersion(0x02030300);
  EXPECT_EQ(v.getProtocolVersion(), 3u);
  EXPECT_EQ(v.getData()->itsUpdBuf.update_v, 3u);
  // Both buffers must follow a protocol change, or a pending update would still go out in the old
  // format.
  EXPECT_EQ(v.getData()->itsUpdBufPending.update_v, 3u);
  v.setKELVOActiveVersion(0);
  EXPECT_EQ(v.getKELVOActiveVersion(), 0x02030204u);
  EXPECT_EQ(v.getProtocolVersion(), 2u);
}

TEST_F(VerUpdRoot, ALongClusterNameIsCutToSixtyThreeForTheId) {
  LocalRmcp rmcp;
  std::string name(70, 'c');
  // Only the directory with the 63-character name exists, so the construction works only if the
  // tree is opened under the shortened id.
  fs::create_directories("/var/qz/" + name.substr(0, 63) + "/registry/local_tree");
  std::vector<RMVuObject> list = {{0xfd, 1, &gT3}};
  RMVerUpd v(list.data(), 1, &rmcp, name.c_str(), nullptr);
  EXPECT_EQ(std::string(v.getClusterId()), name.substr(0, 63));
  // The cluster name itself keeps all 70 characters. Only the id and the paths built from it are
  // cut.
  EXPECT_EQ(std::string(v.getClusterName()), name);
  EXPECT_STREQ(v.getTree()->getPath(), ("/var/qz/" + name.substr(0, 63) + "/registry/local_tree").c_str());
}

TEST_F(VerUpdRoot, LookupsVersionsMessagesAndBufferVersions) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = threeObjects();
  RMVerUpd v(list.data(), 3, &rmcp, "IW", nullptr);
  EXPECT_EQ(v.isObjectPresent(2, "/Rmt/One"), 1);
  EXPECT_EQ(v.isObjectPresent(0xfd, "/Rmt/One"), 0);  // another type
  EXPECT_EQ(v.getObjectId(1, "/var/qz/IW/rmt.conf"), 1u);
  EXPECT_EQ(v.getObjectId(2, "/Rmt/Two"), 3u);
  // An unknown name gives 0, while the lookups by id below throw for an id the list lacks.
  EXPECT_EQ(v.getObjectId(2, "/Rmt/None"), 0u);
  EXPECT_EQ(v.getClassDef("/Rmt/One"), nullptr);
  EXPECT_EQ(v.getObjectType(3), 2u);
  EXPECT_EQ(errorOf([&] { v.getObjectType(4); }).first, 0x18022);
  uint64_t ver = 0;
  EXPECT_EQ(errorOf([&] { v.getObjectVersion(4, &ver); }).first, 0x18022);
  uint32_t type = 0, id = 0;
  void* data = nullptr;
  // The first argument is a position counted from 0, not an id: position 1 holds the object with
  // id 2, and position 3 is already past the end.
  EXPECT_EQ(v.getObjectDesc(1, &type, &id, &data), 0);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(data, &gT1);
  EXPECT_EQ(v.getObjectDesc(0, &type, &id, &data), 0);
  // For a file the data is the finished path, not the format with %s that the list supplied. For a
  // table it is the caller's own definition.
  EXPECT_STREQ(static_cast<char*>(data), "/var/qz/IW/rmt.conf");
  EXPECT_EQ(v.getObjectDesc(3, &type, &id, &data), -1);
  EXPECT_EQ(findObjectIndex(v.getData(), 3), 2);
  EXPECT_EQ(findObjectIndex(v.getData(), 4), -1);

  // Versions message in both forms.
  v.getData()->pItsCtlFile->gbl_version = 0x300000002ull;
  v.getData()->pItsCtlFile->objects[1].version = 0x100000005ull;
  void* msg = nullptr;
  uint32_t len = 0;
  v.getVersions(&msg, &len);
  // Protocol 1 uses a header of 24 bytes and 16 for each object: 24 + 3 * 16 = 72. The second
  // object starts at 40 and its version at 48.
  EXPECT_EQ(len, 72u);
  auto* m1 = static_cast<unsigned char*>(msg);
  EXPECT_EQ(m1[5], 1);
  uint64_t g;
  memcpy(&g, m1 + 8, 8);
  EXPECT_EQ(g, 0x300000002ull);
  uint32_t w;
  memcpy(&w, m1 + 16, 4);
  EXPECT_EQ(w, 3u);
  memcpy(&w, m1 + 24 + 16, 4);
  EXPECT_EQ(w, 2u);
  memcpy(&g, m1 + 24 + 16 + 8, 8);
  EXPECT_EQ(g, 0x100000005ull);
  // The form of the message follows the protocol version. From protocol 3 on the header has 32
  // bytes, so the same three objects give 32 + 48 = 80.
  v.setKELVOActiveVersion(0x02030300);
  v.getVersions(&msg, &len);
  EXPECT_EQ(len, 80u);
  auto* m3 = static_cast<kelvo_rmf::RMVersionInfo*>(msg);
  EXPECT_EQ(m3->version, 3);
  EXPECT_EQ(m3->length, 80u);
  EXPECT_EQ(m3->len_v2, 80u);
  EXPECT_EQ(m3->content_flags, kelvo_rmf::RMIsLittleEndian() ? 0x80 : 0);
  EXPECT_EQ(m3->num_objects, 3u);
  EXPECT_EQ(m3->gbl_version, 0x300000002ull);
  EXPECT_EQ(m3->objects[1].id, 2u);
  EXPECT_EQ(m3->objects[1].version, 0x100000005ull);

  // Buffer versions: null, none, a versions record.
  uint64_t out = 77;
  EXPECT_EQ(v.getUpdVersion(nullptr, &out), 1);
  // Room for a 16-byte header and one record of 48 bytes. The alignment is needed because the
  // header is accessed through a struct pointer.
  alignas(8) unsigned char buf[16 + 32 + 16] = {};
  auto* h = reinterpret_cast<kelvo_rmf::RMExtHdr*>(buf);
  h->version = 3;
  h->content_flags = kelvo_rmf::RMIsLittleEndian() ? 0x80 : 0;
  h->length = h->len_v2 = 16;
  EXPECT_EQ(v.getUpdVersion(buf, &out), 0);
  EXPECT_EQ(out, 77u);
  kelvo_rmf::RMUpdHdr rec = {48, 7, 0, 0};
  memcpy(buf + 16, &rec, 16);
  // The global version lies 16 bytes into the record, right after the record header, which makes
  // it byte 32 of the buffer.
  uint64_t gv = 0x900000001ull;
  memcpy(buf + 32, &gv, 8);
  uint32_t one = 1;
  memcpy(buf + 16 + 28, &one, 4);
  h->length = h->len_v2 = sizeof buf;
  EXPECT_EQ(v.getUpdVersion(buf, &out), 0);
  EXPECT_EQ(out, 0x900000001ull);
  // From a node of the other byte order: converted first, then read.
  ASSERT_EQ(swapUpdToOtherOrder(buf, sizeof buf), 0);
  out = 0;
  EXPECT_EQ(v.getUpdVersion(buf, &out), 0);
  EXPECT_EQ(out, 0x900000001ull);
  // The flag shows that the conversion was done in place: after the call the caller's buffer is in
  // this machine's byte order.
  EXPECT_EQ(h->content_flags, kelvo_rmf::RMIsLittleEndian() ? 0x80 : 0);
  rec.next_o = 0;
  memcpy(buf + 16, &rec, 16);
  EXPECT_EQ(v.getUpdVersion(buf, &out), 16);
  rec.next_o = 4096;  // past the buffer: it does not hold together
  memcpy(buf + 16, &rec, 16);
  EXPECT_EQ(v.getUpdVersion(buf, &out), 1);
}

TEST_F(VerUpdRoot, LocksAndGuards) {
  LocalRmcp rmcp;
  std::vector<RMVuObject> list = {{0xfd, 1, &gT3}};
  RMVerUpd v(list.data(), 1, &rmcp, "IW", nullptr);
  // A list of local objects only has no versions to keep on disk, so there is neither a control
  // file path nor an open descriptor.
  EXPECT_EQ(v.getData()->pItsCtlPath, nullptr);
  EXPECT_EQ(v.getData()->itsCtlFd, -1);
  EXPECT_FALSE(fs::exists(kCtl));
  {
    RMVerUpdWrLock wr(&v);
    RMVerUpdLock m(&v);
    RMVerUpdLock again(&v);  // recursive
    RMVerUpdRdLockForVU vu(&v);
    // A try for reading fails only while a writer holds the lock, which proves the write guard.
    // For the second lock a try for writing is used, since that also fails when the holder is a
    // reader.
    EXPECT_EQ(pthread_rwlock_tryrdlock(&v.getData()->itsRWLock), EBUSY);
    EXPECT_EQ(pthread_rwlock_trywrlock(&v.getData()->itsRWLockForVU), EBUSY);
  }
  // Succeeds only if the guard above released its lock at the end of the block; otherwise this
  // call could not take it for writing.
  EXPECT_EQ(v.lockwrForVU(), 0);
  EXPECT_EQ(v.unlockrwForVU(), 0);
  // The guards accept a null object, both when they are made and when they go out of scope at the
  // end of the test.
  RMVerUpdRdLock none(nullptr);
  RMVerUpdWrLockForVU none2(nullptr);
}

// The update objects go with their RM control point.
int g_deleted = 0;
// Counts destructions, including those the control point makes through a base class pointer, which
// reach this destructor because it is virtual.
struct CountedVerUpd : RMVerUpd {
  using RMVerUpd::RMVerUpd;
  ~CountedVerUpd() override { ++g_deleted; }
};

TEST_F(VerUpdRoot, ObjectsAreRegisteredAndEndWithTheControlPoint) {
  g_deleted = 0;
  auto* rmcp = new LocalRmcp;
  std::vector<RMVuObject> a = {{0xfd, 1, &gT1}}, b = {{0xfd, 1, &gT2}};
  // The pointer is dropped on purpose: construction registers the object with the control point,
  // which deletes it at its own end.
  new CountedVerUpd(a.data(), 1, rmcp, "IW", nullptr);
  auto* other = new CountedVerUpd(b.data(), 1, rmcp, "C1", nullptr);
  // Deleting an object early must also take it off the control point's list, or the control point
  // would delete it a second time. The count ends at 3: this one and the two still registered.
  delete other;
  EXPECT_EQ(g_deleted, 1);
  new CountedVerUpd(b.data(), 1, rmcp, "C1", nullptr);
  delete rmcp;
  EXPECT_EQ(g_deleted, 3);
}

TEST_F(VerUpdRoot, AFailedConstructionRemovesWhatItCreatedOnly) {
  LocalRmcp rmcp;
  char badFile[] = "/var/qz/%s/missing/dir/file";
  {
    // The first table exists already; the second is created, then a file
    // in a missing directory fails.
    std::vector<RMVuObject> first = {{2, 2, &gT1}};
    // Leaves behind table /Rmt/One and a control file that lists only id 2. The failing
    // construction below must preserve both.
    RMVerUpd v(first.data(), 1, &rmcp, "IW", nullptr);
  }
  // The bad file comes last, so the first file and the table /Rmt/Two have their turn before the
  // failure and need undoing.
  std::vector<RMVuObject> list = {{1, 1, gFileFmt}, {2, 2, &gT1}, {2, 3, &gT2}, {1, 4, badFile}};
  fs::remove("/var/qz/IW/rmt.conf");
  Bytes ctl = readBytes(kCtl);
  auto e = errorOf([&] { RMVerUpd v(list.data(), 4, &rmcp, "IW", nullptr); });
  EXPECT_EQ(e.first, 0x18001);
  EXPECT_FALSE(fs::exists("/var/qz/IW/rmt.conf"));
  EXPECT_EQ(readBytes(kCtl), ctl);
  RMTree* tree = rmcp.openClusterTree("IW");
  tree->mountTree();
  kelvo_rmf::RMTable* kept = tree->openPersistentTable("/Rmt/One", 1);
  // This table was found, not created, by the failed construction, so it must still be there,
  // while /Rmt/Two must be gone.
  EXPECT_NE(kept, nullptr);
  tree->closeTable(kept);
  EXPECT_THROW(tree->openPersistentTable("/Rmt/Two", 1), kelvo_rmf::RMNoTable);
  tree->unmountTree();
  rmcp.closeClusterTree(tree);
  EXPECT_EQ(rmcp.findVerObjByClass("x", "IW"), nullptr);
}

}  // namespace

// Resource classes need the RM API for their class ids.
struct ApiRmcp final : RMRmcp {
  ApiRmcp() : RMRmcp("RMT", 0x50021, nullptr, 0, RMRMCP_NO_CLUSTER_TREE) {}
};

// The order in these arrays matters: the ids checked at the end are positions in them, such as 1
// for ConfigChanged and 1 for ResourceHandle.
kelvo_rmf::RMPersAttrDefs gClsAttrs[] = {{"Variety", QZ_UINT32, nullptr, nullptr, 0, 0x1000, {}},
                                         {"Note", QZ_CHAR_PTR, nullptr, nullptr, 0, 0, {}}};
kelvo_rmf::RMPersAttrDefs gResAttrs[] = {{"Name", QZ_CHAR_PTR, nullptr, nullptr, 0, 0, {}},
                                         {"ResourceHandle", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}}};
kelvo_rmf::RMDynAttrDefs gDynCls[] = {{"ResourceDefined", QZ_RSRC_HANDLE_PTR, nullptr, 0, 0, {}},
                                      {"ConfigChanged", QZ_UINT32, nullptr, 0, 0, {}}};

TEST_F(VerUpdRoot, AClassTakesTwoSlotsAndAFailedConstructionKeepsATableItFound) {
  cu_assume_utf8_1();
  rmtest::installRM("RMT", 0x21, {rmtest::classSpec(2, "Kv.A")});
  rmtest::Daemon d;
  ASSERT_TRUE(d.start("hello 1 0\nsleep 1500\nend\n"));
  {
    ApiRmcp rmcp;
    rmcp.start(nullptr);  // a callback thread, so that the session can end
    RMClassDef onlyClass = classDef("Kv.A", gClsAttrs, 2, gDynCls, 2, nullptr, 0);
    RMClassDef full = classDef("Kv.A", gClsAttrs, 2, gDynCls, 2, gResAttrs, 2);
    {
      std::vector<RMVuObject> list = {{0xff, 7, &onlyClass}};
      RMVerUpd v(list.data(), 1, &rmcp, "IW", nullptr);
      // A class without persistent resource attributes takes one slot, for its class table. Its id
      // is the list's id with 0x10000 added, which is why lists may not use that bit themselves.
      // The dot in the class name becomes a slash in the path.
      EXPECT_EQ(readBytes(kCtl), ctlFile(0, {{0x10007, 2, 0, "/Server/Kv/A/Class"}}));
    }
    // Removed so that the check after the failed construction can show that it left no control
    // file of its own.
    fs::remove(kCtl);
    char badFile[] = "/var/qz/%s/missing/file";
    // The class table exists from the block above and the resource table does not, so this one
    // failure shows both sides: the first is kept, the second removed.
    std::vector<RMVuObject> failing = {{0xff, 7, &full}, {1, 8, badFile}};
    EXPECT_EQ(errorOf([&] { RMVerUpd v(failing.data(), 2, &rmcp, "IW", nullptr); }).first, 0x18001);
    RMTree* tree = rmcp.openClusterTree("IW");
    tree->mountTree();
    EXPECT_THROW(tree->openPersistentTable("/Kv/A/Resources", 1), kelvo_rmf::RMNoTable);
    kelvo_rmf::RMTable* cls = tree->openPersistentTable("/Kv/A/Class", 1);
    tree->closeTable(cls);
    tree->unmountTree();
    rmcp.closeClusterTree(tree);
    EXPECT_FALSE(fs::exists(kCtl));

    std::vector<RMVuObject> list = {{0xff, 7, &full}, {1, 8, gFileFmt}};
    RMVerUpd v(list.data(), 2, &rmcp, "IW", nullptr);
    // The class table's slot comes before the resource table's, and the file follows. Two listed
    // objects thus give three entries.
    EXPECT_EQ(readBytes(kCtl), ctlFile(0, {{0x10007, 2, 0, "/Server/Kv/A/Class"},
                                            {7, 2, 0, "/Server/Kv/A/Resources"},
                                            {8, 1, 0, "/var/qz/IW/rmt.conf"}}));
    EXPECT_EQ(rmcp.findVerObjByClass("Kv.A", "IW"), &v);
    EXPECT_EQ(rmcp.findVerObjByClass("Kv.A", "C1"), nullptr);
    EXPECT_EQ(v.getClassDef("Kv.A"), &full);
    // A lookup by class name gives the id from the list, which is also that of the resource table,
    // and not 0x10007.
    EXPECT_EQ(v.getObjectId(0xff, "Kv.A"), 7u);
    // The argument's type picks the lookup: 16 bits mean the class id, here the 2 given to
    // installRM, 32 bits an object id, and a string the class name. The casts matter, because a
    // plain number would not say which is meant.
    RMVuObjectInt* o = getObjectInfo(v.getData(), uint16_t(2));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o, getObjectInfo(v.getData(), "Kv.A"));
    EXPECT_EQ(o, getObjectInfo(v.getData(), uint32_t(0x10007)));
    EXPECT_EQ(o->cls.clsObjNdx, 0u);
    EXPECT_EQ(o->cls.resObjNdx, 1u);
    EXPECT_EQ(o->cls.resHandleId, 1u);
    EXPECT_EQ(o->cls.clsConfigChangedId, 1u);
    EXPECT_EQ(o->cls.clsResourceDefinedId, 0u);
    // ResourceUndefined is not among the dynamic attributes of this class, and an absent attribute
    // gets this value because 0 is a valid position.
    EXPECT_EQ(o->cls.clsResourceUndefinedId, 0xFFFFFFFFu);
    EXPECT_NE(o->cls.pClsTable, nullptr);
    EXPECT_NE(o->cls.pResTable, nullptr);
    // The two slots of the class keep separate versions. Different values show that 0x10007 reads
    // the class table's slot and 7 the resource table's.
    v.getData()->pItsCtlFile->objects[0].version = 41;
    v.getData()->pItsCtlFile->objects[1].version = 42;
    uint64_t ver = 0;
    v.getObjectVersion(0x10007, &ver);
    EXPECT_EQ(ver, 41u);
    v.getObjectVersion(7, &ver);
    EXPECT_EQ(ver, 42u);

    // A local class of the same name is no class definition.
    RMClassDef local = classDef("Kv.A", nullptr, 0, nullptr, 0, nullptr, 0);
    std::vector<RMVuObject> l = {{0xfe, 1, &local}};
    // Built while v is still registered for the same cluster, so the null below also shows that
    // each object searches only its own list.
    RMVerUpd lv(l.data(), 1, &rmcp, "IW", nullptr);
    EXPECT_EQ(lv.getClassDef("Kv.A"), nullptr);
    EXPECT_EQ(lv.isObjectPresent(0xfe, "Kv.A"), 1);
  }
  // Called after the block, when the control point and its session are gone.
  d.finish();
}
