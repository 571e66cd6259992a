// Work-item paths: confined to the configured directory of their kind, no
// link followed, new files private.
#include "config/qelcfg_path.h"
#include "files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Builds a temporary tree in which dir is the directory configured for DiagRecording and other is
// a sibling that must stay out of reach. The file other/secret really exists, so a null result for
// it comes from a refusal and not from a missing file.
class ConfinedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qelpathXXXXXX").string();
    // mkdtemp writes the generated name over the X's, so the string has to be writable and root is
    // taken from it only afterwards.
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    root = tmpl + "/";
    fs::create_directories(root + "dir/sub");
    fs::create_directories(root + "other");
    std::ofstream(root + "dir/f") << "inside";
    std::ofstream(root + "other/secret") << "outside";
    scope = std::make_unique<QelConfinedPath::Scope>(QelConfinedPath::DiagRecording, (root + "dir").c_str());
  }
  void TearDown() override {
    // The scope ends while its directory still exists; the tree goes after it.
    scope.reset();
    fs::remove_all(root);
  }
  // Hides the POSIX open inside the tests and fixes the kind, so their unqualified calls go
  // through the scope of the fixture.
  static FILE* open(const char* szPath, const char* szMode) {
    return QelConfinedPath::open(QelConfinedPath::DiagRecording, szPath, szMode);
  }
  std::string root;
  std::unique_ptr<QelConfinedPath::Scope> scope;
};

TEST(ConfinedPath, WhichPathsAreConfined) {
  // Only a part that is exactly ".." counts as going up: "a..b", "..a/b" and "a/.../b" pass, while
  // "a/../b" is refused although it would end up inside.
  for (const char* p : {"a", "a/b", "./a", "a//b/", "a..b", "..a/b", "a/.../b"})
    EXPECT_TRUE(QelConfinedPath::isConfined(p)) << p;
  for (const char* p : {"", "/", "/etc/passwd", "..", "../a", "a/..", "a/../b", "a/./../b", "//a"})
    EXPECT_FALSE(QelConfinedPath::isConfined(p)) << p;
  EXPECT_FALSE(QelConfinedPath::isConfined(nullptr));
}

TEST_F(ConfinedPathTest, RefusedPathsOpenNothing) {
  for (const char* p : {"../other/secret", "sub/../../other/secret", "/etc/passwd", ""}) {
    // Cleared in each round, or the value left by the previous path could satisfy the check below.
    errno = 0;
    EXPECT_EQ(nullptr, open(p, "r")) << p;
    EXPECT_EQ(EACCES, errno) << p;
  }
  EXPECT_EQ(nullptr, open((root + "dir/f").c_str(), "r")) << "absolute, even inside";
  errno = 0;
  EXPECT_EQ(nullptr, open("f", "x"));
  EXPECT_EQ(EINVAL, errno);
}

TEST_F(ConfinedPathTest, FilesInsideOpenWithTheirMode) {
  FILE* f = open("f", "r");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ("inside", qel::testsupport::readAndClose(f));
  f = open("sub/new", "wb+");
  ASSERT_NE(nullptr, f);
  fputs("written", f);
  // A stream opened for update needs a reposition between writing and reading.
  rewind(f);
  EXPECT_EQ("written", qel::testsupport::readAndClose(f));
  struct stat st;
  ASSERT_EQ(0, stat((root + "dir/sub/new").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // "w" truncates, "a" appends.
  f = open("./sub//new", "w");
  ASSERT_NE(nullptr, f);
  fputs("a", f);
  fclose(f);
  // The "ab" read at the end needs both modes right: "w" must have dropped "written", and "a" must
  // have kept the first letter.
  f = open("sub/new", "a");
  ASSERT_NE(nullptr, f);
  fputs("b", f);
  fclose(f);
  EXPECT_EQ("ab", qel::testsupport::readAndClose(open("sub/new", "r")));
  errno = 0;
  EXPECT_EQ(nullptr, open("missing/new", "w"));
  EXPECT_EQ(ENOENT, errno);
}

// Paths of "." parts only name the configured directory itself: it opens
// for reading as a directory and for nothing else.
TEST_F(ConfinedPathTest, DotPathsNameTheDirectoryItself) {
  for (const char* p : {".", "./.", "./"}) {
    FILE* f = open(p, "r");
    EXPECT_NE(nullptr, f) << p;
    if (f != nullptr) fclose(f);
    errno = 0;
    EXPECT_EQ(nullptr, open(p, "w")) << p;
    EXPECT_EQ(EISDIR, errno) << p;
  }
}

TEST_F(ConfinedPathTest, NoLinkIsFollowed) {
  fs::create_symlink(root + "other/secret", root + "dir/link");
  fs::create_directory_symlink(root + "other", root + "dir/dirlink");
  // The target does not exist, so a creating open that followed this link would make a new file in
  // other.
  fs::create_symlink(root + "other/created", root + "dir/dangling");
  for (const char* p : {"link", "dirlink/secret"}) {
    errno = 0;
    EXPECT_EQ(nullptr, open(p, "r")) << p;
    EXPECT_EQ(ELOOP == errno || ENOTDIR == errno, true) << p << " " << errno;
  }
  // Writing through a link creates nothing outside.
  EXPECT_EQ(nullptr, open("dangling", "wb+"));
  EXPECT_EQ(nullptr, open("link", "w"));
  EXPECT_FALSE(fs::exists(root + "other/created"));
  // Had "link" been followed, opening it with "w" would have emptied this file.
  EXPECT_EQ("outside", qel::testsupport::readAndClose(fopen((root + "other/secret").c_str(), "r")));
}

TEST_F(ConfinedPathTest, PipesAndDevicesAreRefusedWithoutBlocking) {
  // The pipe has no writer, so a plain blocking open for reading would hang the test here instead
  // of failing it.
  ASSERT_EQ(0, mkfifo((root + "dir/fifo").c_str(), 0600));
  errno = 0;
  EXPECT_EQ(nullptr, open("fifo", "r"));
  EXPECT_EQ(EINVAL, errno);
}

// Each kind has its own directory; without one, the working directory.
TEST_F(ConfinedPathTest, KindsHaveTheirOwnDirectories) {
  EXPECT_EQ(root + "dir", QelConfinedPath::getDirectory(QelConfinedPath::DiagRecording));
  // DiagSnapshot has no directory yet, so "f" is looked up in the working directory, which must
  // not hold a file of that name.
  EXPECT_EQ(nullptr, QelConfinedPath::open(QelConfinedPath::DiagSnapshot, "f", "r"));
  {
    QelConfinedPath::Scope snapshot(QelConfinedPath::DiagSnapshot, (root + "other").c_str());
    FILE* f = QelConfinedPath::open(QelConfinedPath::DiagSnapshot, "secret", "r");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ("outside", qel::testsupport::readAndClose(f));
  }
  // The end of the inner scope brings back the empty directory.
  EXPECT_EQ("", QelConfinedPath::getDirectory(QelConfinedPath::DiagSnapshot));
}

}  // namespace
