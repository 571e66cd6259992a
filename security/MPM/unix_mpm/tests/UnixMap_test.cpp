/*
 * Tests the service map, from parsing its text to looking up overrides and building network names
 * from them. The parser tests fill tables of their own, while the file tests load the process-wide
 * table from a primary or a fallback file in a temporary directory. That table and its paths
 * outlive a test, so the fixture clears the table on both sides and sets the paths back. A parse
 * error keeps the entries read before it.
 */
#include "files.h"
#include "unix_map.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "mpm_types.h"

using namespace unixmpm;

namespace {

// The override is a pointer so that a missing one, expected as null, stays distinct from an empty
// text. A blank override in the file counts as missing.
struct Entry {
  std::string service;
  const char* override;  // null: none
};

struct ParseCase {
  const char* name;
  const char* data;
  int rc;
  std::vector<Entry> entries;
};

// Owns one table for the length of a case. The destructor clears it after failed parses too, since
// these can leave entries behind.
class Parsed {
 public:
  explicit Parsed(const char* data) {
    cfg_ = MapConfig{};
    rc_ = mapParse(&cfg_, data, strlen(data));
  }
  ~Parsed() { mapClear(&cfg_); }
  int rc() const { return rc_; }
  const MapConfig& cfg() const { return cfg_; }

 private:
  MapConfig cfg_;
  int rc_;
};

TEST(UnixMapParse, Lines) {
  // The keyword must lie wholly within its line. Whatever stands between it and the first colon is
  // ignored, the next colon ends the name, and the rest, colons included, is the override:
  // "SERVICE:a:b:c" gives a and b:c.
  const ParseCase cases[] = {
      {"trimmed fields, lower-case keyword", "  service : ctrl :  cas_ctrl  \n", 0, {{"ctrl", "cas_ctrl"}}},
      {"name only", "SERVICE:alone\n", 0, {{"alone", nullptr}}},
      {"blank override", "SERVICE:blank:   \n", 0, {{"blank", nullptr}}},
      {"text before the colon", "SERVICES are here: svc:ovr\n", 0, {{"svc", "ovr"}}},
      {"override keeps later colons", "SERVICE:a:b:c\n", 0, {{"a", "b:c"}}},
      {"comments and blank lines", "# SERVICE:x:y\n\n   \t\n  # note\nSERVICE:z:w\n", 0, {{"z", "w"}}},
      {"no name adds nothing", "SERVICE:  :orphan\nSERVICE::\n", 0, {}},
      {"last line without newline", "SERVICE:q:r", 0, {{"q", "r"}}},
      {"prefix of the keyword", "SERV:x:y\n", MPM_S_CONFIG_ERR, {}},
      {"keyword cut by the line end", "SERVIC\nSERVICE:x:y\n", MPM_S_CONFIG_ERR, {}},
      {"keyword without a colon", "SERVICE x y\n", MPM_S_CONFIG_ERR, {}},
      {"error keeps what came before", "SERVICE:a:1\nbogus\nSERVICE:b:2\n", MPM_S_CONFIG_ERR, {{"a", "1"}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p(c.data);
    EXPECT_EQ(p.rc(), c.rc);
    // Stops the case on a wrong count, because the loop below indexes the table by the expected
    // number.
    ASSERT_EQ(p.cfg().count, c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(p.cfg().entries[i].service, c.entries[i].service);
      if (c.entries[i].override == nullptr)
        EXPECT_EQ(p.cfg().entries[i].override, nullptr);
      else
        EXPECT_STREQ(p.cfg().entries[i].override, c.entries[i].override);
    }
  }
}

TEST(UnixMapParse, TableGrowsPastItsFirstCapacity) {
  std::string data;
  for (int i = 0; i < 70; ++i) data += "SERVICE:s" + std::to_string(i) + ":o" + std::to_string(i) + "\n";
  Parsed p(data.c_str());
  ASSERT_EQ(p.rc(), 0);
  ASSERT_EQ(p.cfg().count, 70u);
  EXPECT_GE(p.cfg().capacity, 70u);
  // Looks at the last of the 70 entries, so the one added after the growth has to be whole.
  EXPECT_STREQ(p.cfg().entries[69].override, "o69");
}

// The process-wide table, loaded from files in a temporary directory.
class UnixMapFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name into it.
    char tmpl[] = "/tmp/unixmapXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    primary_ = dir_ + "/var.map";
    fallback_ = dir_ + "/usr.map";
    // The paths are members, so the pointers passed here stay valid until teardown sets other
    // ones.
    mapSetPaths(primary_.c_str(), fallback_.c_str());
    ASSERT_EQ(mapCreate(), 0);
    // Creating the table does not promise an empty one: entries from an earlier test may still be
    // in it.
    mapClear(mapConfig());
  }
  void TearDown() override {
    mapClear(mapConfig());
    mapSetPaths("/var/qz/cfg/unix.map", "/usr/sbin/kelvo/cfg/unix.map");
    unlink(primary_.c_str());
    unlink(fallback_.c_str());
    rmdir(dir_.c_str());
  }
  static void write(const std::string& path, const std::string& text) { qel::testsupport::writeFile(path, text); }

  std::string dir_, primary_, fallback_;
};

TEST_F(UnixMapFile, LookupsAndNetworkNames) {
  write(primary_, "SERVICE:ctrl:one\nservice: ctrl : two\nSERVICE:bare\n");
  // Present only to show that it is not read when the primary file exists; its override must not
  // win over "two".
  write(fallback_, "SERVICE:ctrl:never\n");
  ASSERT_EQ(mpm__get_config(), 0);
  EXPECT_EQ(mapConfig()->loaded, 1);
  char* s = nullptr;
  ASSERT_EQ(mpm__check_config("ctrl", &s), 0);
  EXPECT_STREQ(s, "two");  // the later override wins
  free(s);
  // Service names are compared with case, although the keyword in the file is not.
  EXPECT_EQ(mpm__check_config("CTRL", &s), MPM_S_NO_MAPPING);
  EXPECT_EQ(mpm__check_config("bare", &s), MPM_S_NO_MAPPING);
  // The failed lookup sets the output to null, so the text freed above is not left behind in it.
  EXPECT_EQ(s, nullptr);
  // An empty host gives the bare override, with no at sign.
  ASSERT_EQ(mpm__get_network_name("ctrl", "", &s), 0);
  EXPECT_STREQ(s, "two");
  free(s);
  ASSERT_EQ(mpm__get_network_name("ctrl", "node1.example", &s), 0);
  EXPECT_STREQ(s, "two@node1.example");
  free(s);
  EXPECT_EQ(mpm__get_network_name("nope", "h", &s), MPM_S_NO_MAPPING);
}

TEST_F(UnixMapFile, FallbackFileAndItsFailures) {
  // No file at all, then an empty fallback: configuration errors.
  char* data = nullptr;
  size_t n = 0;
  EXPECT_EQ(mpm__read_cfg_file(&data, &n), MPM_S_CONFIG_ERR);
  write(fallback_, "");
  EXPECT_EQ(mpm__read_cfg_file(&data, &n), MPM_S_CONFIG_ERR);
  EXPECT_EQ(mpm__get_config(), MPM_S_CONFIG_ERR);
  char* s = nullptr;
  // After a failed load a lookup reports a missing mapping, not the configuration error.
  EXPECT_EQ(mpm__check_config("x", &s), MPM_S_NO_MAPPING);  // empty table
  write(fallback_, "SERVICE:x:y");
  ASSERT_EQ(mpm__read_cfg_file(&data, &n), 0);
  // The reader ends the data with a newline when the file lacks one: 11 bytes in the file come
  // back as 12.
  EXPECT_EQ(std::string(data, n), "SERVICE:x:y\n");
  free(data);
  // The failed load above did not mark the table as loaded, so this call reads the files again.
  ASSERT_EQ(mpm__get_config(), 0);
  ASSERT_EQ(mpm__check_config("x", &s), 0);
  EXPECT_STREQ(s, "y");
  free(s);
}

TEST_F(UnixMapFile, ParseErrorLeavesEarlierEntriesUnloaded) {
  write(primary_, "SERVICE:a:1\nSERV:b:2\nSERVICE:c:3\n");
  EXPECT_EQ(mpm__get_config(), MPM_S_CONFIG_ERR);
  EXPECT_EQ(mapConfig()->loaded, 0);
  char* s = nullptr;
  // Entry a stands before the bad line and can be looked up although the table counts as not
  // loaded; c comes after it and was never read.
  ASSERT_EQ(mpm__check_config("a", &s), 0);
  free(s);
  EXPECT_EQ(mpm__check_config("c", &s), MPM_S_NO_MAPPING);
}

}  // namespace
