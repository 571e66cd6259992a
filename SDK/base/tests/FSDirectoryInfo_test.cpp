/*
 * Tests the directory snapshot FSDirectoryInfo and its FSFileInfo entries against real files.
 * Every test gets its own temporary directory, and files are created before the snapshot that
 * should show them is built. Entries are read by index in their current order, so a test calls a
 * sorting method before it compares the list from names().
 */
#include "FSDirectoryInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CException.h"

using namespace kelvo_base;
namespace fs = std::filesystem;

namespace {

class FSDirectoryInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/fsdirinfo.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void file(const std::string& name, size_t size, time_t mtime = 0) {
    // The temporary stream is closed at the end of this statement. The content is therefore
    // written before utime sets the time; a later write would change it again.
    std::ofstream(dir_ + "/" + name) << std::string(size, 'x');
    if (mtime != 0) {
      struct utimbuf t = {mtime, mtime};
      ASSERT_EQ(utime((dir_ + "/" + name).c_str(), &t), 0);
    }
  }
  static std::vector<std::string> names(const FSDirectoryInfo& d) {
    std::vector<std::string> out;
    // getEntry gives null for the first index past the end, which ends the loop.
    for (unsigned i = 0; d.getEntry(i) != nullptr; ++i) out.push_back(d.getEntry(i)->getName());
    return out;
  }

  std::string dir_;
};

TEST_F(FSDirectoryInfoTest, EmptyDirectory) {
  FSDirectoryInfo d(dir_.c_str());
  EXPECT_EQ(d.getNumberOfEntries(), 0);
  EXPECT_EQ(d.getTotalDiskUsage(), 0);
  EXPECT_EQ(d.getEntry(0), nullptr);
  d.MostRecentOrder();
  d.LexicographicalOrder();
  d.ReverseLexOrder();
  EXPECT_EQ(d.FindFileEntry("x"), -1);
  EXPECT_EQ(d.FindFileEntry("x", ".y"), -1);
}

TEST_F(FSDirectoryInfoTest, PathKeepsExactlyOneFinalSlash) {
  FSDirectoryInfo a(dir_.c_str());
  FSDirectoryInfo b((dir_ + "/").c_str());
  EXPECT_EQ(std::string(a.getPath()), dir_ + "/");
  EXPECT_EQ(std::string(b.getPath()), dir_ + "/");
}

TEST_F(FSDirectoryInfoTest, EntriesSizesAndSubdirectories) {
  file("a", 10);
  file("b", 32);
  fs::create_directory(dir_ + "/sub");
  FSDirectoryInfo d(dir_.c_str());
  ASSERT_EQ(d.getNumberOfEntries(), 3);
  EXPECT_EQ(d.getEntry(3), nullptr);
  struct stat st = {};
  ASSERT_EQ(stat((dir_ + "/sub").c_str(), &st), 0);
  long dirSize = long(st.st_size);
  // The files add 10 + 32 = 42 bytes. A subdirectory counts with its own st_size, which differs
  // between file systems and is therefore asked for with stat.
  EXPECT_EQ(d.getTotalDiskUsage(), 42 + dirSize);
  d.LexicographicalOrder();
  EXPECT_EQ(names(d), (std::vector<std::string>{"a", "b", "sub"}));
  EXPECT_EQ(d.getEntry(1)->getSize(), 32);
  EXPECT_EQ(d.getEntry(1)->getSize64(), 32);
  d.ReverseLexOrder();
  EXPECT_EQ(names(d), (std::vector<std::string>{"sub", "b", "a"}));
  EXPECT_EQ(d.FindFileEntry("b"), 1);
  EXPECT_EQ(d.FindFileEntry("c"), -1);
}

TEST_F(FSDirectoryInfoTest, MostRecentFirstAndEqualTimesByName) {
  file("old", 1, 1000000);
  file("new", 1, 3000000);
  // The two files share a time, and the later name is created first, so creation order alone
  // cannot produce the expected result.
  file("mid_b", 1, 2000000);
  file("mid_a", 1, 2000000);
  FSDirectoryInfo d(dir_.c_str());
  d.MostRecentOrder();
  EXPECT_EQ(names(d), (std::vector<std::string>{"new", "mid_a", "mid_b", "old"}));
  EXPECT_EQ(d.getEntry(0)->getModTime(), 3000000);
}

TEST_F(FSDirectoryInfoTest, FindByBaseAndSuffix) {
  file("trace.sp.sp", 1);
  file("trace", 1);
  file("trace.sp", 1);
  file("tracesp", 1);
  FSDirectoryInfo d(dir_.c_str());
  int i = d.FindFileEntry("trace", ".sp");
  ASSERT_GE(i, 0);
  EXPECT_STREQ(d.getEntry(unsigned(i))->getName(), "trace.sp");
  // "trace.sp" with ".sp" joins to the full name "trace.sp.sp", so both searches must give the
  // same index.
  EXPECT_EQ(d.FindFileEntry("trace.sp", ".sp"), d.FindFileEntry("trace.sp.sp"));
  // An empty suffix finds nothing, although a file named "trace" exists.
  EXPECT_EQ(d.FindFileEntry("trace", ""), -1);
  // The suffix has to match to the end of the name; ".s" is only the start of ".sp".
  EXPECT_EQ(d.FindFileEntry("trace", ".s"), -1);
}

TEST_F(FSDirectoryInfoTest, BadArgumentsAndMissingDirectory) {
  EXPECT_THROW(FSDirectoryInfo(nullptr), CInvalidParameter);
  EXPECT_THROW(FSDirectoryInfo(""), CInvalidParameter);
  try {
    FSDirectoryInfo d((dir_ + "/missing").c_str());
    FAIL();
  } catch (CBadOpenDir& e) {
    EXPECT_EQ(e.getErrorCode(), ENOENT);
  }
  EXPECT_THROW(FSFileInfo(dir_.c_str(), ""), CInvalidParameter);
  EXPECT_THROW(FSFileInfo(dir_.c_str(), nullptr), CInvalidParameter);
  try {
    FSFileInfo f(dir_.c_str(), "missing");
    FAIL();
  } catch (CBadStat& e) {
    EXPECT_EQ(e.getErrorCode(), ENOENT);
  }
}

// The snapshot's path (with its final "/"), the name, a separator and the
// terminator must fit in 512 bytes.
TEST_F(FSDirectoryInfoTest, LongEntryPath) {
  std::string deep = dir_;
  // Each round adds 41 characters. The 21 characters of dir_ grow to 21 + 7 * 41 = 308, which
  // leaves room = 512 - 309 - 2 = 201, below the usual limit of 255 for one name.
  while (deep.size() < 300) {
    deep += "/" + std::string(40, 'd');
    ASSERT_TRUE(fs::create_directory(deep));
  }
  size_t room = 512 - (deep.size() + 1) - 2;  // the longest name taken
  ASSERT_LT(room, 256u);
  std::ofstream(deep + "/" + std::string(room, 'n')) << "x";
  {
    FSDirectoryInfo d(deep.c_str());
    EXPECT_EQ(d.getNumberOfEntries(), 1);
  }
  // One character more needs 513 bytes, so building the snapshot of the whole directory fails.
  std::ofstream(deep + "/" + std::string(room + 1, 'm')) << "x";
  EXPECT_THROW(FSDirectoryInfo(deep.c_str()), CInvalidParameter);
}

}  // namespace
