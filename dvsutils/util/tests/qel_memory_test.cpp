/*
 * Checks that the allocation helpers clear or preserve block contents, that a fatal memory problem
 * is reported to the right place, and that a message catalog falls back to its default. The fatal
 * cases run as death tests: the statement executes in a child process, so its change to the global
 * log path does not reach the parent, while the files it writes can be read afterwards.
 */
#include "util/qel_memory.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "files.h"
#include "temp_dir.h"
#include "util/qel_catalog.h"

namespace {

using qel::testsupport::readFile;
using qel::testsupport::TempDir;

TEST(QelMalloc, ZeroFillsAndZeroSize) {
  auto* p = static_cast<unsigned char*>(qel_malloc(64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  qel_free(p);
  // A block malloc recycles comes back cleared too.
  auto* dirty = static_cast<unsigned char*>(malloc(64));
  ASSERT_NE(dirty, nullptr);
  memset(dirty, 0xAB, 64);
  free(dirty);
  p = static_cast<unsigned char*>(qel_malloc(64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  qel_free(p);
  qel_free(qel_malloc(0));  // whatever the platform gives for 0 bytes
  qel_free(nullptr);
}

// Readying a block for writing changes neither its bytes nor errno, for
// blocks of every size and alignment, with and without huge pages.
TEST(PrepareToWrite, KeepsBytesAndErrno) {
  // The last size, 5 MiB plus 123 bytes, is large enough to contain a whole 2 MiB page wherever it
  // starts.
  for (size_t size : {size_t{0}, size_t{100}, size_t{64} << 10, (size_t{5} << 20) + 123}) {
    for (bool fHuge : {false, true}) {
      auto* block = static_cast<unsigned char*>(malloc(size + 16));
      ASSERT_NE(block, nullptr);
      // The 16 extra bytes guard the range: with the start at offset 3, three lie before it and 13
      // behind it.
      for (size_t i = 0; i < size + 16; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
      errno = 1234;
      qel::prepareToWrite(block + 3, size, fHuge);
      EXPECT_EQ(errno, 1234) << size;
      for (size_t i = 0; i < size + 16; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7 + 1)) << size << " " << i;
      free(block);
    }
  }
  qel::prepareToWrite(nullptr, size_t{8} << 20, true);
}

using MemoryProblemDeathTest = ::testing::Test;

TEST(MemoryProblemDeathTest, AppendsCatalogDefaultAndAborts) {
  TempDir dir("qelmem");
  std::string log = dir / "mp.log";
  {
    // The inner scope closes the stream, so the earlier line is in the file before the child
    // appends to it.
    std::ofstream out(log);
    out << "earlier\n";
  }
  EXPECT_DEATH(
      {
        qel::g_memoryProblemLogPath = log.c_str();
        memory_problem(QEL_MP_POOL_BROKEN);
      },
      "");
  // The empty pattern above accepts any output, so only the file shows that the text was appended.
  EXPECT_EQ(readFile(log), "earlier\nPool : free list entry broken\n");
}

TEST(MemoryProblemDeathTest, MissingDirectoryGoesToStandardError) {
  EXPECT_DEATH(
      {
        qel::g_memoryProblemLogPath = "/nonexistent-dir-qel/x.log";
        memory_problem(QEL_MP_NO_MEMORY);
      },
      "Could not get memory");
}

TEST(MemoryProblemDeathTest, DoesNotFollowSymbolicLink) {
  TempDir dir("qelmem");
  std::string target = dir / "target";
  std::string link = dir / "mp.log";
  { std::ofstream out(target); out << "keep\n"; }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_DEATH(
      {
        qel::g_memoryProblemLogPath = link.c_str();
        memory_problem(QEL_MP_INVALID_PARAMETER);
      },
      "Invalid parameter");
  EXPECT_EQ(readFile(target), "keep\n");
}

TEST(Catalog, DefaultWhenMissing) {
  const char* d = "x %d\n";
  // Comparing pointers shows that the default itself comes back, not a copy.
  EXPECT_EQ(qel_catgets(nullptr, 1, 4, d), d);
  EXPECT_STREQ(qel_catgets(qel_catalog, 99, 99, d), d);
}

TEST(Catalog, ConversionMatching) {
  // Two formats agree if they take the same arguments: width is ignored, numbered arguments may
  // change places, and %% takes none. A star takes an int of its own, so %*d differs from %d.
  struct Case { const char* a; const char* b; bool same; } cases[] = {
      {"invalid column %x,%2d\n", "Spalte %x,%d\n", true},
      {"%1$s has %2$d", "%2$d: %1$s", true},
      {"%s", "%d", false},
      {"%d", "%d %d", false},
      {"%d", "%ld", false},
      {"100%% %s", "%s", true},
      {"%s", "%n", false},
      {"%*d", "%d", false},
      {"%1$s %s", "%s %s", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qel::sameConversions(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
