/*
 * Checks how decoder vectors are loaded from files, along with the helpers that read a vector's
 * length and swap its words. The fixture writes chosen bytes into a private temporary directory,
 * reopens them for reading and hands the FILE to one of two readers. Ownership differs between
 * them: qel_read_dvs_buffer closes the file on success and on failure, while qel_read_buffer
 * leaves it open for the caller. That is why some tests check that a descriptor is gone and others
 * call fclose themselves.
 */
#include "decoder/qel_dvs_buffer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

bool littleEndian() {
  uint32_t one = 1;
  unsigned char b;
  memcpy(&b, &one, 1);
  return b == 1;
}

TEST(DvsSizeTest, LengthWordFollowsTheByteOrderMark) {
  if (!littleEndian()) GTEST_SKIP() << "byte patterns below are little-endian";
  // One byte of slack in front: the vector need not be aligned.
  unsigned char v[13] = {0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0x00};
  // The mark 78 56 34 12 is in host order here, so the length bytes 00 00 01 00 read as 0x00010000
  // = 65536. With the mark reversed below, the same four bytes read as 0x00000100 = 256.
  EXPECT_EQ(qel_get_dvs_size(v + 1), 65536u);
  const unsigned char swapped[4] = {0x12, 0x34, 0x56, 0x78};
  memcpy(v + 1, swapped, 4);
  EXPECT_EQ(qel_get_dvs_size(v + 1), 256u);
}

TEST(DvsSizeTest, TranslateSwapsOnlyNonZeroWords) {
  uint32_t w[4] = {0x12345678u, 0, 0x000000FFu, 0x01020304u};
  // The count is in 32-bit words, not bytes.
  qel_translate(w, 3);
  EXPECT_EQ(w[0], 0x78563412u);
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(w[2], 0xFF000000u);
  EXPECT_EQ(w[3], 0x01020304u);  // beyond the count
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/qel_dvs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first. A test that creates a file
    // without fileWith must add its path to files_.
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  // A file holding bytes, opened for reading.
  FILE* fileWith(const std::vector<unsigned char>& bytes) {
    std::string path = dir_ + "/f" + std::to_string(files_.size());
    files_.push_back(path);
    FILE* w = fopen(path.c_str(), "wb");
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), w);
    fclose(w);
    return fopen(path.c_str(), "rb");
  }
  // A vector in the host's byte order whose length word is length; size
  // bytes in all (a byte pattern after the prefix).
  static std::vector<unsigned char> vector(uint32_t length, size_t size, bool swap = false) {
    std::vector<unsigned char> v(size);
    uint32_t w[3] = {QEL_DVS_BYTE_ORDER_MARK, 7, length};
    if (swap) qel_translate(w, 3);
    // A size below 12 cuts the prefix short: 8 keeps the first two words and loses the length, 0
    // gives an empty file.
    if (size > 0) memcpy(v.data(), w, size < 12 ? size : 12);
    for (size_t i = 12; i < size; ++i) v[i] = static_cast<unsigned char>(i);
    return v;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(FileTest, ReadsWholeVectorInEitherByteOrder) {
  for (bool swap : {false, true}) {
    std::vector<unsigned char> bytes = vector(40, 40, swap);
    bytes.resize(50, 0xEE);  // trailing bytes after the vector are not read
    FILE* f = fileWith(bytes);
    // The number is fetched first, because the FILE must not be touched once the reader has closed
    // it.
    int fd = fileno(f);
    InputStream* s = qel_read_dvs_buffer(f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(s->maxSize, 40);
    EXPECT_EQ(s->input, s->start);
    EXPECT_EQ(s->eof, s->start + 40);
    // The swapped vector comes back as stored: its mark serves to find the length, but the bytes
    // are not converted.
    EXPECT_EQ(memcmp(s->start, bytes.data(), 40), 0);
    qel_deleteStream(s);
  }
}

TEST_F(FileTest, RejectsMalformedVectors) {
  // Length words outside [12, file size], a short prefix, an empty file.
  struct Case {
    uint32_t length;
    size_t size;
  } cases[] = {{0, 12}, {11, 40}, {41, 40}, {0xFFFFFFF0u, 40}, {12, 8}, {12, 0}};
  // Lengths 0 and 11 are below the 12-byte prefix, and 41 is one more than the file holds.
  // 0xFFFFFFF0 would turn negative if taken as a signed 32-bit number.
  for (const Case& c : cases) {
    FILE* f = fileWith(vector(c.length, c.size));
    int fd = fileno(f);
    EXPECT_EQ(qel_read_dvs_buffer(f), nullptr) << c.length << " " << c.size;
    // Closed on every path: its descriptor is gone.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << c.length << " " << c.size;
  }
  EXPECT_EQ(qel_read_dvs_buffer(nullptr), nullptr);
}

TEST_F(FileTest, ExactMinimumVectorIsAccepted) {
  InputStream* s = qel_read_dvs_buffer(fileWith(vector(12, 12)));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->maxSize, 12);
  qel_deleteStream(s);
}

TEST_F(FileTest, ReadBufferGrowsInStepsAndZeroPads) {
  // The sizes lie on both sides of a 1000-byte step: 1001 bytes need a capacity of at least 2000,
  // 2500 at least 3000, and an empty file still gets a buffer.
  for (size_t size : {0u, 1u, 999u, 1000u, 1001u, 2500u}) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>('a' + i % 26);
    qel_fileDesc fd = {"f", fileWith(bytes), 0, 0};
    InputStream* s = qel_read_buffer(&fd);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->eof - s->start, static_cast<ptrdiff_t>(size));
    EXPECT_EQ(s->maxSize % 1000, 0) << size;
    EXPECT_GE(static_cast<size_t>(s->maxSize), size < 1000 ? 1000 : size);
    if (size > 0) {
      EXPECT_EQ(memcmp(s->start, bytes.data(), size), 0);
    }
    for (int i = static_cast<int>(size); i < s->maxSize; ++i) ASSERT_EQ(s->start[i], 0);
    EXPECT_EQ(fgetc(fd.fileStream), EOF);  // still open, at its end
    fclose(fd.fileStream);
    qel_deleteStream(s);
  }
}

TEST_F(FileTest, ReadBufferErrors) {
  qel_fileDesc none = {"f", nullptr, 0, 0};
  EXPECT_EQ(qel_read_buffer(&none), nullptr);
  EXPECT_EQ(qel_read_buffer(nullptr), nullptr);
  // A stream open only for writing fails to read.
  std::string path = dir_ + "/w";
  files_.push_back(path);
  qel_fileDesc wr = {path.c_str(), fopen(path.c_str(), "w"), 0, 0};
  // The failed read leaves the stream open, so it is closed here.
  EXPECT_EQ(qel_read_buffer(&wr), nullptr);
  fclose(wr.fileStream);
}

}  // namespace
