/*
 * Checks buffer ownership: deleting a stream frees the buffers it created or adopted and its
 * nested streams, but not a borrowed buffer. Leaks fail no assertion here, so they show only under
 * a leak checker.
 */
#include "qel_stream.h"

#include <gtest/gtest.h>

#include "qel_memory.h"

namespace {

TEST(StreamTest, CreateWithCapacityOwnsZeroedBuffer) {
  InputStream* s = qel_createStream(16);
  ASSERT_NE(s->start, nullptr);
  EXPECT_EQ(s->input, s->start);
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
  // Three streams now form one chain through extIs, and only the outer one is deleted, so that
  // call has to release the rest.
  outer->extIs->extIs = qel_createStream(3);
  qel_deleteStream(outer);  // the leak checker sees anything left behind
  qel_deleteStream(nullptr);
}

TEST(StreamTest, EmptyAdoptedBufferIsReleased) {
  // The block has 4 bytes but the length passed is 0; start stays null, so the test cannot free
  // the block through it.
  InputStream* s = qel_createStreamFromBuffer(static_cast<char*>(qel_malloc(4)), 0);
  EXPECT_EQ(s->start, nullptr);
  EXPECT_EQ(s->maxSize, 0);
  qel_deleteStream(s);  // the leak checker sees the buffer if it was kept
}

TEST(StreamTest, BorrowedBufferIsNotFreed) {
  char text[] = "borrowed";
  InputStream* s = qel_createStream(0);
  s->start = s->input = text;
  s->eof = text + 8;
  // A maxSize of 0 beside a non-null start marks the buffer as borrowed; text is a local array, so
  // freeing it would be invalid.
  s->maxSize = 0;
  qel_deleteStream(s);
  EXPECT_STREQ(text, "borrowed");
}

}  // namespace
