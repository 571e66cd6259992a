// The shared test helpers: what their callers rely on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "forked_child.h"
#include "hex.h"
#include "temp_dir.h"

namespace {

using namespace qel::testsupport;

TEST(TestSupportFiles, WholeFilesRoundTripAndAMissingOneReadsEmpty) {
  TempDir dir("tsupfiles");
  // The explicit length keeps the zero byte and the tail: 5 + 1 + 4 = 10. Built from the bare
  // literal, the string would end after the newline.
  const std::string text("line\n\0tail", 10);
  ASSERT_TRUE(writeFile(dir / "text", text));
  EXPECT_EQ(readFile(dir / "text"), text);
  const std::vector<unsigned char> bytes = {0, 1, 0x80, 0xff};
  ASSERT_TRUE(writeFile(dir / "bytes", bytes, 0600));
  EXPECT_EQ(readBytes(dir / "bytes"), bytes);
  struct stat st{};
  ASSERT_EQ(stat((dir / "bytes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A rewrite truncates.
  ASSERT_TRUE(writeFile(dir / "text", "x"));
  EXPECT_EQ(readFile(dir / "text"), "x");
  EXPECT_EQ(readFile(dir / "missing"), "");
  // Reading a directory as a file also has to give an empty result.
  EXPECT_TRUE(readBytes(dir.path).empty());
  EXPECT_FALSE(writeFile(dir / "no/such/dir", "x"));
  EXPECT_EQ(readAndClose(fopen((dir / "text").c_str(), "r")), "x");
  EXPECT_EQ(readAndClose(nullptr), "");
}

TEST(TestSupportTempDir, FreshPrivateAndRemovedWithItsContents) {
  std::string made;
  {
    TempDir dir("tsupdir.");
    made = dir.path;
    // With start position 0, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(made.rfind("/tmp/tsupdir.", 0), 0u) << made;
    struct stat st{};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(dir / "sub/f", "x"));
    // The listing goes one level deep: sub appears, the file inside it does not.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"sub"});
    // Both objects are destroyed at the closing brace, but only moved still holds the path and
    // removes the tree.
    TempDir moved = std::move(dir);
    EXPECT_TRUE(dir.path.empty());
    EXPECT_EQ(moved.path, made);
  }
  EXPECT_NE(access(made.c_str(), F_OK), 0);
  {
    // adopt only stores the name, so the directory can be made afterwards; removal goes by path
    // when the object is destroyed.
    TempDir adopted = TempDir::adopt(made + ".adopted");
    ASSERT_EQ(mkdir(adopted.path.c_str(), 0700), 0);
  }
  EXPECT_NE(access((made + ".adopted").c_str(), F_OK), 0);
  EXPECT_THROW(TempDir("x", "/nonexistent-qel-dir"), std::runtime_error);
}

TEST(TestSupportChild, ExitCodesAndSignals) {
  EXPECT_EQ(exitCodeInChild([] { return 7; }), 7);
  EXPECT_EQ(exitCodeInChild([] {}), 0);
  // A callable that returns nothing yields the second argument as exit code; the line above shows
  // 0 when it is omitted.
  EXPECT_EQ(exitCodeInChild([] {}, 100), 100);
  ChildStatus killed = runInChild([] { raise(SIGKILL); });
  EXPECT_FALSE(killed.exited());
  EXPECT_EQ(killed.exitCode(), -1);
  EXPECT_EQ(killed.signal(), SIGKILL);
  // Death by signal maps to 128 plus its number, as shells report it: SIGKILL is 9, so 137.
  EXPECT_EQ(killed.shellCode(), 128 + SIGKILL);
  ChildStatus done = runInChild([] { return 3; });
  EXPECT_TRUE(done.exited());
  EXPECT_EQ(done.shellCode(), 3);
}

TEST(TestSupportHex, BytesToTextAndBack) {
  EXPECT_EQ(toHex(std::string("\x00\x7f\xab", 3)), "007fab");
  EXPECT_EQ(toHex(std::vector<unsigned char>{0xde, 0xad}), "dead");
  EXPECT_EQ(fromHex("DEad007f"), (std::vector<unsigned char>{0xde, 0xad, 0x00, 0x7f}));
  // The pair "ab" gives 0xab; at i = 2 the loop condition 3 < 3 fails, so "c" is dropped.
  EXPECT_EQ(fromHex("abc"), std::vector<unsigned char>{0xab});
  EXPECT_TRUE(fromHex("").empty());
  EXPECT_THROW(fromHex("0g"), std::invalid_argument);
}

}  // namespace
