/*
 * Exercises IFile in its two forms: a memory file kept in blocks of 1024 bytes, chosen by an empty
 * or null name, and a wrapper around a stdio stream, chosen by a path. The content of a memory
 * file stays with the object after fclose, so writeAll can fill it and readAll can reopen the same
 * object and compare. IFileProbe lets the tests check inner state that the stdio-like calls do not
 * report. The tests on named files work in a temporary directory that their fixture makes and
 * removes.
 */
#include "base/IFile.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

// Stands outside the unnamed namespace on purpose: inside it, the class would be a different type
// from the one a header can name as a friend.
class IFileProbe {
 public:
  // The tests see 0 after fclose, 1 for reading and 2 for writing.
  static uint32_t mode(const IFile& f) { return f.mode; }
  static unsigned blocks(const IFile& f) { return f.memblocks.size(); }
  // Bytes used in the last block, not in the whole file: 1500 bytes written give 1500 - 1024 =
  // 476.
  static uint32_t lastpos(const IFile& f) { return f.lastpos; }
  static bool named(const IFile& f) { return f.isNamed(); }
};

namespace {

// Since 31 is odd, all 256 byte values occur before the sequence repeats, so a small shift shows
// up as a mismatch. Seed 1 starts 1, 32, 63.
std::vector<char> pattern(size_t n, unsigned seed) {
  std::vector<char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return v;
}

// The ASSERT macros return from the enclosing function, so this has to be void. A failure ends
// only the helper; the calling test goes on.
void writeAll(IFile& f, const std::vector<char>& data) {
  ASSERT_EQ(IFile::fopen("", "wb", &f), &f);
  ASSERT_EQ(IFile::fwrite(data.data(), 1, data.size(), &f), data.size());
  ASSERT_EQ(IFile::fclose(&f), 0);
}

std::vector<char> readAll(IFile& f) {
  std::vector<char> out;
  EXPECT_EQ(IFile::fopen(nullptr, "rb", &f), &f);
  // 300 does not divide 1024, so reads straddle block edges: the fourth one covers bytes 900 to
  // 1199.
  char buf[300];
  // Relies on a short read setting end of file. For an empty file the first fread returns 0 and
  // ends the loop.
  while (!IFile::feof(&f)) {
    unsigned n = IFile::fread(buf, 1, sizeof buf, &f);
    out.insert(out.end(), buf, buf + n);
  }
  IFile::fclose(&f);
  return out;
}

TEST(IFileMemory, OpenForWritingGivesOneEmptyBlock) {
  // With no object passed in, fopen creates one that the caller must delete, hence the unique_ptr.
  std::unique_ptr<IFile> f(IFile::fopen("", "wb+", nullptr));
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(IFileProbe::named(*f));
  EXPECT_EQ(IFileProbe::mode(*f), 2u);
  EXPECT_EQ(IFileProbe::blocks(*f), 1u);
  EXPECT_EQ(IFile::ftell(f.get()), 0);
  EXPECT_EQ(IFile::ferror(f.get()), 0);
  EXPECT_EQ(IFile::fflush(f.get()), 0);
  // Closing does not release an IFile that fopen created.
  EXPECT_EQ(IFile::fclose(f.get()), 0);
  EXPECT_EQ(IFileProbe::mode(*f), 0u);
}

TEST(IFileMemory, ShortReadSetsEndOfFile) {
  IFile f;
  writeAll(f, {'h', 'e', 'l', 'l', 'o'});
  ASSERT_EQ(IFile::fopen("", "r", &f), &f);
  EXPECT_EQ(IFileProbe::mode(f), 1u);
  char buf[10];
  EXPECT_EQ(IFile::fread(buf, 1, 10, &f), 5u);
  EXPECT_NE(IFile::feof(&f), 0);
  EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(IFileMemory, ExactBlockWriteAndRead) {
  IFile f;
  auto data = pattern(1024, 1);
  writeAll(f, data);
  // Filling a block exactly already adds the next one, which is still empty, so lastpos is 0
  // rather than 1024.
  EXPECT_EQ(IFileProbe::blocks(f), 2u);
  EXPECT_EQ(IFileProbe::lastpos(f), 0u);

  ASSERT_EQ(IFile::fopen("", "rb", &f), &f);
  std::vector<char> back(1024);
  EXPECT_EQ(IFile::fread(back.data(), 1024, 1, &f), 1u);
  // A read that stops exactly at a block's edge does not set end of file, though no data follows;
  // the next read, which gets nothing, does. When the data ends inside a block, as in
  // ReadEndingAtDataEndSetsEndOfFile, the flag is set at once.
  EXPECT_EQ(IFile::feof(&f), 0);
  EXPECT_EQ(back, data);
  EXPECT_EQ(IFile::ftell(&f), 1024);
  char c;
  EXPECT_EQ(IFile::fread(&c, 1, 1, &f), 0u);
  EXPECT_NE(IFile::feof(&f), 0);
}

TEST(IFileMemory, PositionAfterPartialBlock) {
  IFile f;
  ASSERT_EQ(IFile::fopen("", "wb", &f), &f);
  auto data = pattern(1500, 2);
  // The third item covers bytes 1000 to 1499 and so is split between two blocks, yet counts as
  // one.
  EXPECT_EQ(IFile::fwrite(data.data(), 500, 3, &f), 3u);
  EXPECT_EQ(IFile::ftell(&f), 1500);
  EXPECT_EQ(IFileProbe::blocks(f), 2u);
  EXPECT_EQ(IFileProbe::lastpos(f), 476u);
}

TEST(IFileMemory, OnlyWholeItemsCount) {
  IFile f;
  writeAll(f, pattern(10, 3));
  ASSERT_EQ(IFile::fopen("", "r", &f), &f);
  char buf[12];
  // Ten bytes hold two items of 4; the 2 bytes left over are not counted but do bring the file to
  // its end.
  EXPECT_EQ(IFile::fread(buf, 4, 3, &f), 2u);
  EXPECT_NE(IFile::feof(&f), 0);
}

TEST(IFileMemory, ReadEndingAtDataEndSetsEndOfFile) {
  IFile f;
  writeAll(f, pattern(10, 4));
  ASSERT_EQ(IFile::fopen("", "r", &f), &f);
  char buf[10];
  EXPECT_EQ(IFile::fread(buf, 5, 2, &f), 2u);
  EXPECT_NE(IFile::feof(&f), 0);
}

TEST(IFileMemory, RoundTripsAcrossBlockEdges) {
  for (size_t n : {0u, 1u, 1023u, 1024u, 1025u, 2047u, 2048u, 5000u, 10240u, 12345u}) {
    for (unsigned item : {1u, 3u, 1024u}) {
      SCOPED_TRACE("bytes " + std::to_string(n) + " item " + std::to_string(item));
      IFile f;
      auto data = pattern(n, static_cast<unsigned>(n));
      ASSERT_EQ(IFile::fopen(nullptr, "w", &f), &f);
      size_t items = n / item;
      ASSERT_EQ(IFile::fwrite(data.data(), item, items, &f), items);
      // Writes the tail that makes no whole item: 5000 bytes in items of 3 are 1666 items and 2
      // more bytes. With n below item, everything goes through this call.
      ASSERT_EQ(IFile::fwrite(data.data() + items * item, 1, n % item, &f), n % item);
      EXPECT_EQ(IFile::ftell(&f), static_cast<long>(n));
      IFile::fclose(&f);
      EXPECT_EQ(readAll(f), data);
    }
  }
}

TEST(IFileMemory, ReadWinsOverWriteInTheMode) {
  IFile f;
  writeAll(f, pattern(7, 5));
  ASSERT_EQ(IFile::fopen("", "rw", &f), &f);
  EXPECT_EQ(IFileProbe::mode(f), 1u);
  // Were this taken as writing, the open would empty the file; the 7 bytes read back below show
  // that it did not.
  ASSERT_EQ(IFile::fopen("", "w+r", &f), &f);
  EXPECT_EQ(IFileProbe::mode(f), 1u);
  EXPECT_EQ(readAll(f).size(), 7u);
}

TEST(IFileMemory, AppendContinuesAfterLastByte) {
  IFile f;
  ASSERT_EQ(IFile::fopen("", "a", &f), &f);  // no block yet: like "w"
  EXPECT_EQ(IFileProbe::mode(f), 2u);
  EXPECT_EQ(IFileProbe::blocks(f), 1u);
  auto first = pattern(1100, 6);
  ASSERT_EQ(IFile::fwrite(first.data(), 1, first.size(), &f), first.size());
  IFile::fclose(&f);

  ASSERT_EQ(IFile::fopen("", "ab", &f), &f);
  // Appending resumes inside the second block, at its byte 1100 - 1024 = 76, not at a new block.
  EXPECT_EQ(IFile::ftell(&f), 1100);
  auto second = pattern(2000, 7);
  ASSERT_EQ(IFile::fwrite(second.data(), 1, second.size(), &f), second.size());
  IFile::fclose(&f);

  auto expect = first;
  expect.insert(expect.end(), second.begin(), second.end());
  EXPECT_EQ(readAll(f), expect);
}

// A rewrite with less data must not read back bytes of the earlier content,
// whether the old data ended inside the kept blocks or beyond them.
TEST(IFileMemory, RewriteStartsEmpty) {
  // The largest size leaves 21 blocks, more than a rewrite keeps, so reopening has to drop some.
  // The new size of 15000 then has to grow past the kept ten again.
  for (size_t oldSize : {100u, 3000u, 20 * 1024u + 7}) {
    for (size_t newSize : {0u, 10u, 1024u, 2500u, 15000u}) {
      SCOPED_TRACE("old " + std::to_string(oldSize) + " new " + std::to_string(newSize));
      IFile f;
      writeAll(f, pattern(oldSize, 8));
      EXPECT_LE(IFileProbe::blocks(f), oldSize / 1024 + 1);
      auto fresh = pattern(newSize, 9);
      writeAll(f, fresh);
      EXPECT_EQ(readAll(f), fresh);
    }
  }
}

TEST(IFileMemory, RewriteKeepsTenBlocksForReuse) {
  IFile f;
  writeAll(f, pattern(15 * 1024, 10));
  // Fifteen full blocks and the empty one that follows them.
  EXPECT_EQ(IFileProbe::blocks(f), 16u);
  ASSERT_EQ(IFile::fopen("", "w", &f), &f);
  EXPECT_EQ(IFileProbe::blocks(f), 10u);
  EXPECT_EQ(IFile::ftell(&f), 0);
  char c = 'x';
  EXPECT_EQ(IFile::fwrite(&c, 1, 1, &f), 1u);
  IFile::fclose(&f);
  // The nine other kept blocks must not count as data: reading ends after the single new byte.
  EXPECT_EQ(readAll(f), std::vector<char>{'x'});
}

TEST(IFileMemory, ReadWithoutBlocksIsEndOfFile) {
  IFile f;
  // Opening a memory file that was never written succeeds, unlike a missing named file; the lack
  // of data shows only in the read.
  ASSERT_EQ(IFile::fopen("", "r", &f), &f);
  char buf[4];
  EXPECT_EQ(IFile::fread(buf, 1, 4, &f), 0u);
  EXPECT_NE(IFile::feof(&f), 0);
}

TEST(IFileMemory, WritingNeedsWriteMode) {
  IFile idle;  // never opened: no block
  char c = 'x';
  errno = 0;
  EXPECT_EQ(IFile::fwrite(&c, 1, 1, &idle), 0u);
  EXPECT_EQ(errno, EBADF);

  IFile f;
  writeAll(f, pattern(50, 11));
  ASSERT_EQ(IFile::fopen("", "r", &f), &f);
  char buf[10];
  ASSERT_EQ(IFile::fread(buf, 1, 10, &f), 10u);
  // The position is inside existing data here, so a write that got through would change the bytes
  // compared below.
  EXPECT_EQ(IFile::fwrite(&c, 1, 1, &f), 0u);
  IFile::fclose(&f);
  EXPECT_EQ(readAll(f), pattern(50, 11));

  // readAll has already closed the file, so this also covers closing twice.
  IFile::fclose(&f);  // closed: still no writing
  EXPECT_EQ(IFile::fwrite(&c, 1, 1, &f), 0u);
}

TEST(IFileMemory, ZeroItemSize) {
  IFile f;
  ASSERT_EQ(IFile::fopen("", "w", &f), &f);
  char buf[4] = {};
  // A zero size or a zero count transfers nothing, reports 0 items and leaves the position alone.
  EXPECT_EQ(IFile::fwrite(buf, 0, 4, &f), 0u);
  EXPECT_EQ(IFile::fwrite(buf, 4, 0, &f), 0u);
  EXPECT_EQ(IFile::ftell(&f), 0);
  IFile::fclose(&f);
  ASSERT_EQ(IFile::fopen("", "r", &f), &f);
  EXPECT_EQ(IFile::fread(buf, 0, 4, &f), 0u);
}

TEST(IFileMemory, SeekOnlyToCurrentPosition) {
  IFile f;
  writeAll(f, pattern(2000, 12));
  ASSERT_EQ(IFile::fopen("", "r", &f), &f);
  char buf[100];
  ASSERT_EQ(IFile::fread(buf, 1, 100, &f), 100u);
  EXPECT_EQ(IFile::fseek(&f, 0, SEEK_CUR), 0);
  EXPECT_EQ(IFile::fseek(&f, 100, SEEK_SET), 0);
  // All three accepted seeks name the position already reached, 100; from the end that is 2000 -
  // 1900.
  EXPECT_EQ(IFile::fseek(&f, -1900, SEEK_END), 0);
  errno = 0;
  EXPECT_EQ(IFile::fseek(&f, 0, SEEK_SET), -1);
  EXPECT_EQ(errno, ESPIPE);
  EXPECT_EQ(IFile::fseek(&f, -500, SEEK_CUR), -1);
  EXPECT_EQ(IFile::fseek(&f, 0, 99), -1);
  // An unknown origin gives EINVAL, while a valid origin with another target gives ESPIPE.
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(IFile::ftell(&f), 100);  // failed seeks leave the position

  // While writing, the end is the position.
  ASSERT_EQ(IFile::fopen("", "a", &f), &f);
  EXPECT_EQ(IFile::fseek(&f, 0, SEEK_END), 0);
  EXPECT_EQ(IFile::fseek(&f, 0, SEEK_SET), -1);
}

class IFileNamed : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/ifileXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first. Each file a test creates must
    // get its name from path(), or it stays behind along with the directory; unlinking a name that
    // was never created just fails.
    for (auto& p : made_) unlink(p.c_str());
    rmdir(dir_.c_str());
  }
  std::string path(const char* name) {
    made_.push_back(dir_ + "/" + name);
    // Returned by value, since a later push_back may move the strings.
    return made_.back();
  }

  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(IFileNamed, ForwardsToTheStream) {
  const std::string p = path("image");
  IFile f;
  ASSERT_EQ(IFile::fopen(p.c_str(), "wb", &f), &f);
  EXPECT_TRUE(IFileProbe::named(f));
  auto data = pattern(3000, 13);
  EXPECT_EQ(IFile::fwrite(data.data(), 1000, 3, &f), 3u);
  EXPECT_EQ(IFile::fflush(&f), 0);
  EXPECT_EQ(IFile::ferror(&f), 0);
  EXPECT_EQ(IFile::ftell(&f), 3000);
  EXPECT_EQ(IFile::fclose(&f), 0);
  EXPECT_FALSE(IFileProbe::named(f));

  ASSERT_EQ(IFile::fopen(p.c_str(), "rb", &f), &f);
  EXPECT_EQ(IFile::fseek(&f, 1000, SEEK_SET), 0);  // named files seek freely
  std::vector<char> back(3000);
  // Of the 3000 bytes asked for, 2000 remain after the seek, and the short read sets end of file.
  EXPECT_EQ(IFile::fread(back.data(), 1, 3000, &f), 2000u);
  EXPECT_NE(IFile::feof(&f), 0);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 2000, data.begin() + 1000));
  EXPECT_EQ(IFile::fclose(&f), 0);

  // Once closed, the object acts on its (empty) memory file.
  char c;
  EXPECT_EQ(IFile::fread(&c, 1, 1, &f), 0u);
  EXPECT_NE(IFile::feof(&f), 0);
}

TEST_F(IFileNamed, MissingFileGivesNull) {
  const std::string p = path("absent");
  errno = 0;
  EXPECT_EQ(IFile::fopen(p.c_str(), "r", nullptr), nullptr);  // the created IFile is freed
  // The cause of the failed open has to survive the cleanup of the created object.
  EXPECT_EQ(errno, ENOENT);

  IFile f;
  EXPECT_EQ(IFile::fopen(p.c_str(), "rb", &f), nullptr);
  EXPECT_FALSE(IFileProbe::named(f));
  EXPECT_EQ(IFile::fopen("", "w", &f), &f);  // the caller's IFile stays usable
}

TEST_F(IFileNamed, ReopeningClosesTheEarlierStream) {
  const std::string a = path("a");
  const std::string b = path("b");
  IFile f;
  ASSERT_EQ(IFile::fopen(a.c_str(), "w", &f), &f);
  ASSERT_EQ(IFile::fwrite("abc", 1, 3, &f), 3u);
  ASSERT_EQ(IFile::fopen(b.c_str(), "w", &f), &f);  // a is flushed and closed
  EXPECT_EQ(IFile::fclose(&f), 0);

  ASSERT_EQ(IFile::fopen(a.c_str(), "r", &f), &f);
  char buf[4] = {};
  // Asking for 4 bytes and getting 3 shows that the file holds just what was written; the zeroed
  // fourth byte ends the string.
  EXPECT_EQ(IFile::fread(buf, 1, 4, &f), 3u);
  EXPECT_STREQ(buf, "abc");
  // The destructor closes a named file still open.
}


TEST_F(IFileNamed, AdoptsAnOpenStream) {
  const std::string p = path("adopted");
  FILE* stream = fopen(p.c_str(), "wb+");
  ASSERT_NE(stream, nullptr);
  // From here on the stream belongs to the IFile, so the test must not close it itself.
  std::unique_ptr<IFile> f(IFile::fadopt(stream, p.c_str(), nullptr));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(IFileProbe::named(*f));
  EXPECT_EQ(IFile::fwrite("xyz", 3, 1, f.get()), 1u);
  EXPECT_EQ(IFile::ftell(f.get()), 3);
  EXPECT_EQ(IFile::fclose(f.get()), 0);  // closes the adopted stream
  EXPECT_FALSE(IFileProbe::named(*f));
  // Reads back through plain stdio, so the check does not depend on IFile's own reading.
  FILE* back = fopen(p.c_str(), "rb");
  ASSERT_NE(back, nullptr);
  char buf[4] = {};
  EXPECT_EQ(fread(buf, 1, 3, back), 3u);
  fclose(back);
  EXPECT_STREQ(buf, "xyz");

  // Without a name the stream is closed and nothing is made.
  stream = fopen(p.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  errno = 0;
  // Ownership passes even when the call fails, so closing the stream again here would be a double
  // close.
  EXPECT_EQ(IFile::fadopt(stream, "", nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
