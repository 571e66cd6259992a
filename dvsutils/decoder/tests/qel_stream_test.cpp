/*
 * Checks the stream that the decoder reads from and the printers write to, from creation and
 * growth to inserting, sending to a file and the complete stream built around it. Three pointers
 * describe a stream: start of the buffer, current position and end of the data. maxSize is the
 * capacity and also tells who owns the buffer, as 0 means that deletion leaves it alone. Many of
 * the release rules show up as a crash or in the leak checker rather than in an expectation.
 */
#include "decoder/qel_stream.h"

#include <gtest/gtest.h>
#include <string.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "decoder/qel_simple_dec.h"
#include "util/qel_memory.h"

namespace {

TEST(StreamTest, CreateWithCapacityOwnsZeroedBuffer) {
  InputStream* s = qel_createStream(16);
  ASSERT_NE(s->start, nullptr);
  EXPECT_EQ(s->input, s->start);
  // A new stream counts its whole zeroed capacity as data, so eof is at 16 before anything is
  // written.
  EXPECT_EQ(s->eof, s->start + 16);
  EXPECT_EQ(s->maxSize, 16);
  EXPECT_EQ(s->status, 0);
  EXPECT_EQ(s->debug, 0);
  EXPECT_EQ(s->pushback, 0);
  EXPECT_EQ(s->extIs, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s->start[i], 0);
  qel_deleteStream(s);
}

TEST(StreamTest, CreateEmptyHasNoBuffer) {
  InputStream* s = qel_createStream(0);
  EXPECT_EQ(s->start, nullptr);
  EXPECT_EQ(s->input, nullptr);
  EXPECT_EQ(s->eof, nullptr);
  EXPECT_EQ(s->maxSize, 0);
  qel_deleteStream(s);
}

TEST(StreamTest, AdoptedBufferAndNestedChainAreFreedWithTheStream) {
  auto* outerBuf = static_cast<char*>(qel_malloc(8));
  auto* innerBuf = static_cast<char*>(qel_malloc(4));
  InputStream* outer = qel_createStreamFromBuffer(outerBuf, 8);
  EXPECT_EQ(outer->start, outerBuf);
  EXPECT_EQ(outer->input, outerBuf);
  EXPECT_EQ(outer->eof, outerBuf + 8);
  EXPECT_EQ(outer->maxSize, 8);
  outer->extIs = qel_createStreamFromBuffer(innerBuf, 4);
  // Deletion follows extIs down the chain, so the streams behind the outer one must not be deleted
  // separately.
  outer->extIs->extIs = qel_createStream(3);
  qel_deleteStream(outer);  // the leak checker sees anything left behind
  qel_deleteStream(nullptr);
}

TEST(StreamTest, EmptyAdoptedBufferIsReleased) {
  // With a capacity of 0 the stream could not free the buffer later, since 0 marks a borrowed one.
  // It is released at once instead.
  InputStream* s = qel_createStreamFromBuffer(static_cast<char*>(qel_malloc(4)), 0);
  EXPECT_EQ(s->start, nullptr);
  EXPECT_EQ(s->maxSize, 0);
  qel_deleteStream(s);  // the leak checker sees the buffer if it was kept
}

TEST(StreamTest, BorrowedBufferIsNotFreed) {
  char text[] = "borrowed";
  InputStream* s = qel_createStream(0);
  // text lies on the stack, so an attempt to free it would be an error. maxSize 0 prevents that.
  s->start = s->input = text;
  s->eof = text + 8;
  s->maxSize = 0;
  qel_deleteStream(s);
  EXPECT_STREQ(text, "borrowed");
}

TEST(StreamTest, GrowthStepsOf1024) {
  InputStream* s = qel_createStream(0);
  // The result is 1 when the buffer was enlarged and 0 when it already had room.
  EXPECT_EQ(qel_testStream(s, 4), 1);
  EXPECT_EQ(s->maxSize, 1024);
  EXPECT_EQ(s->input, s->start);
  qel_deleteStream(s);

  // One byte is kept spare: 996 + 3 = 999 fits in 1000, but 996 + 4 = 1000 grows. Capacity rises
  // by 1024 until it exceeds the need, so 2024 bytes take two steps, from 1000 past 2024 to 3048.
  struct Case {
    int32_t at, len, grows, capacity;
  } cases[] = {{996, 3, 0, 1000}, {996, 4, 1, 2024}, {0, 1028, 1, 2024}, {0, 1000, 1, 2024}, {0, 2024, 1, 3048}};
  for (const Case& c : cases) {
    s = qel_createStream(1000);
    s->start[999] = 'z';
    qel_incStreamNoGrow(s, c.at);
    EXPECT_EQ(qel_testStream(s, c.len), c.grows) << c.at << "+" << c.len;
    EXPECT_EQ(s->maxSize, c.capacity);
    EXPECT_EQ(s->input - s->start, c.at);
    EXPECT_EQ(s->eof - s->start, 1000);  // growth does not extend the data
    // The buffer may have moved, so the old content is looked up through start again.
    EXPECT_EQ(s->start[999], 'z');
    qel_deleteStream(s);
  }
  s = qel_createStream(8);
  // qel_incStream makes room itself when it moves the position, unlike qel_incStreamNoGrow.
  qel_incStream(s, 4);
  qel_incStream(s, 8);
  EXPECT_EQ(s->input - s->start, 12);
  EXPECT_GT(s->maxSize, 12);
  qel_deleteStream(s);

  // Past 1024 bytes a full stream at least doubles.
  s = qel_createStream(4096);
  qel_incStreamNoGrow(s, 4096);
  EXPECT_EQ(qel_testStream(s, 1), 1);
  EXPECT_EQ(s->maxSize, 8192);
  qel_deleteStream(s);
}

// A printer's stream written line by line grows a logarithmic number of
// times, not once every 1024 bytes.
TEST(StreamTest, LinesWrittenOneByOneGrowGeometrically) {
  OutputStream* os = qel_createStream(0);
  std::string line(60, 'x');
  line += '\n';
  int grows = 0;
  const int kLines = 65000;
  for (int i = 0; i < kLines; ++i) {
    // Asking for room before each line makes the enlargements countable here.
    if (qel_testStream(os, static_cast<int32_t>(line.size())) == 1) ++grows;
    qel_encTraceString(nullptr, os, line.c_str());
  }
  EXPECT_EQ(os->input - os->start, static_cast<ptrdiff_t>(kLines * line.size()));
  // The lines come to 65000 * 61 = 3965000 bytes. Doubling from 1024 passes that after 12
  // doublings, 13 enlargements with the first; steps of 1024 would take more than 3800.
  EXPECT_LE(grows, 16);
  EXPECT_EQ(std::string(os->input - line.size(), os->input), line);
  qel_deleteStream(os);
}

TEST(StreamTest, PrivateCopyAndRepointedRecord) {
  char text[] = "abcdef";
  InputStream* s = qel_allocateStreamFromBuffer(text, 6);
  ASSERT_NE(s->start, text);
  EXPECT_EQ(s->eof - s->start, 6);
  EXPECT_EQ(s->maxSize, 6);
  // The copy has a zero byte behind its data that neither eof nor maxSize counts.
  EXPECT_EQ(s->start[6], 0);
  EXPECT_EQ(std::string(s->start, 6), "abcdef");
  qel_deleteStream(s);  // frees the copy, not text
  EXPECT_STREQ(text, "abcdef");
  EXPECT_EQ(qel_allocateStreamFromBuffer(nullptr, 4), nullptr);
  EXPECT_EQ(qel_allocateStreamFromBuffer(text, -1), nullptr);

  InputStream held{};
  held.status = 5;
  qel_setStreamFromBuffer(&held, text, 3);
  EXPECT_EQ(held.start, text);
  EXPECT_EQ(held.input, text);
  EXPECT_EQ(held.eof, text + 3);
  // Pointing a stream at a buffer clears its status, so flags such as the byte swap have to be set
  // afterwards.
  EXPECT_EQ(held.status, 0);
  qel_setStatus(&held, 9);
  EXPECT_EQ(qel_getStatus(&held), 9);
  qel_resetStatus(&held);
  EXPECT_EQ(qel_getStatus(&held), 0);
}

TEST(StreamTest, InsertMovesTheDataUp) {
  InputStream* s = qel_createStream(8);
  memcpy(s->start, "abcdefgh", 8);
  // The 8-byte buffer is full, so the insert has to enlarge it before it moves the data up.
  EXPECT_EQ(qel_insertInStream(s, 2, "XY", 2), 0);
  EXPECT_EQ(s->eof - s->start, 10);
  EXPECT_EQ(std::string(s->start, 10), "abXYcdefgh");
  // A null source inserts zero bytes.
  EXPECT_EQ(qel_insertInStream(s, 0, nullptr, 1), 0);
  EXPECT_EQ(std::string(s->start, 11), std::string("\0abXYcdefgh", 11));
  testing::internal::CaptureStderr();
  EXPECT_EQ(qel_insertInStream(s, 11, "Z", 1), -1);  // at the end of the data
  qel_incStreamNoGrow(s, 4);
  // Offset 3 is valid within the data but lies before position 4. Inserting is allowed from the
  // position up to, but not including, the end of the data.
  EXPECT_EQ(qel_insertInStream(s, 3, "Z", 1), -1);  // before the position
  // The message gives the offset in hexadecimal: b is the 11 refused first.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot insert at offset b"), std::string::npos);
  EXPECT_EQ(s->eof - s->start, 11);
  qel_deleteStream(s);
}

TEST(StreamTest, FileDescriptorsAndSend) {
  char path[] = "/tmp/qel_stream_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  qel_fileDesc* d = qel_createFileDesc(path);
  EXPECT_EQ(d->fileName, path);
  EXPECT_EQ(qel_openFileDesc(d, 3), 0);  // no such mode: nothing opened
  InputStream* empty = qel_createStream(0);
  EXPECT_EQ(qel_sendStream(empty, d), -1) << "no open file";
  qel_deleteStream(empty);
  ASSERT_EQ(qel_openFileDesc(d, 2), 1);
  InputStream* s = qel_createStream(16);
  memcpy(s->start, "0123456789", 10);
  // The position, not eof, sets how much is sent: 10 bytes become three 4-byte units, not the 16
  // of the buffer.
  qel_incStreamNoGrow(s, 10);
  EXPECT_EQ(qel_sendStream(s, d), 0);
  qel_closeFileDesc(d);
  EXPECT_EQ(d->fileStream, nullptr);
  ASSERT_EQ(qel_openFileDesc(d, 1), 1);
  char back[32];
  size_t n = fread(back, 1, sizeof back, d->fileStream);
  EXPECT_EQ(n, 12u);  // whole 4-byte units, the last one zero-padded
  EXPECT_EQ(std::string(back, 12), std::string("0123456789\0\0", 12));
  qel_deleteFileDesc(d);  // closes the file

  // A write error is reported.
  qel_fileDesc* full = qel_createFileDesc("/dev/full");
  // Writes to /dev/full fail for lack of space, but with stdio buffering that appears at the
  // flush. The check is skipped where the device cannot be opened.
  if (qel_openFileDesc(full, 2) == 1) {
    EXPECT_EQ(qel_sendStream(s, full), -1);
  }
  qel_deleteFileDesc(full);
  qel_deleteStream(s);
  qel_deleteFileDesc(nullptr);
  unlink(path);
}

TEST(StreamTest, CompleteStreamAndConversionBuffer) {
  CompleteStream* cs = qel_createCStream(1000, nullptr);
  EXPECT_EQ(cs->os->maxSize, 1000);
  EXPECT_STREQ(cs->procedure_name, "MAIN");
  EXPECT_EQ(cs->write_header, -1);
  EXPECT_EQ(cs->dict->used, 0u);
  // An empty dictionary has no last element, hence -1.
  EXPECT_EQ(qel_last_element(cs->dict), -1);
  EXPECT_EQ(qel_e2aCStream(cs, nullptr), nullptr);
  char* a = qel_e2aCStream(cs, "line\nfeed\ttab");
  // Control characters are replaced by printable ones: the newline by an asterisk, the tab by a
  // closing parenthesis.
  EXPECT_STREQ(a, "line*feed)tab");
  // A text of 500 characters must come back whole, however long the texts converted before it
  // were.
  std::string longText(500, 'x');
  char* b = qel_e2aCStream(cs, longText.c_str());
  EXPECT_EQ(std::string(b), longText);
  EXPECT_STREQ(qel_e2aCStream(cs, ""), "");
  // The status of os decides how the text is read: with this flag the bytes C8 89 are EBCDIC and
  // become "Hi".
  cs->os->status = QEL_STREAM_EBCDIC;
  const char ebcdic[] = {static_cast<char>(0xC8), static_cast<char>(0x89), 0};
  EXPECT_STREQ(qel_e2aCStream(cs, ebcdic), "Hi");
  qel_deleteCStream(cs);
  qel_deleteCStream(nullptr);
}

}  // namespace
