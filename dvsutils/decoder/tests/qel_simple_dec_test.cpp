/*
 * Checks the basic decoding calls that take words, arrays and strings from a stream. Each test
 * lays a stream over a small buffer and compares both the decoded value and how far the position
 * moved, because the next call starts where the last one stopped. Failed reads matter as much as
 * good ones: they must stay inside the data and leave the position well defined.
 */
#include "decoder/qel_simple_dec.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "util/qel_memory.h"

namespace {

// A stream over host-order words (status 0: no byte reversal).
struct Words {
  // The stream points into this vector, so it must not be resized while is is in use.
  std::vector<int32_t> w;
  InputStream is{};
  explicit Words(std::vector<int32_t> words) : w(std::move(words)) {
    qel_setStreamFromBuffer(&is, reinterpret_cast<char*>(w.data()), static_cast<int32_t>(4 * w.size()));
  }
  long used() const { return is.input - is.start; }
};

TEST(SimpleDecTest, ByteOrder) {
  unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78};
  InputStream is{};
  qel_setStreamFromBuffer(&is, reinterpret_cast<char*>(bytes), 4);
  uint32_t host;
  memcpy(&host, bytes, 4);
  // qel_decIntA reads at an offset and leaves the position alone; qel_decInt reads at the position
  // and moves it by 4.
  EXPECT_EQ(static_cast<uint32_t>(qel_decIntA(&is, 0)), host);
  is.status = QEL_STREAM_SWAP;
  EXPECT_EQ(static_cast<uint32_t>(qel_decInt(&is)), __builtin_bswap32(host));
  EXPECT_EQ(is.input - is.start, 4);
}

TEST(SimpleDecTest, ReadsAreBoundedByTheData) {
  Words s({7, 8});
  EXPECT_EQ(qel_decIntA(&s.is, 4), 8);
  EXPECT_EQ(s.used(), 0);
  // Offset 5 would need bytes 5 to 8 of an 8-byte buffer. A refused read gives 0, which a stored
  // zero gives too.
  EXPECT_EQ(qel_decIntA(&s.is, 5), 0);
  EXPECT_EQ(qel_decIntA(&s.is, -4), 0);
  EXPECT_EQ(qel_decInt(&s.is), 7);
  EXPECT_EQ(qel_decInt(&s.is), 8);
  EXPECT_EQ(qel_decInt(&s.is), 0);
  EXPECT_EQ(s.used(), 8);
  s.is.eof -= 2;  // a short last word
  s.is.input = s.is.start + 4;
  EXPECT_EQ(qel_decInt(&s.is), 0);
  // Two of the four bytes are left. They are skipped, so a loop that runs until eof still ends.
  EXPECT_EQ(s.is.input, s.is.eof);
}

TEST(SimpleDecTest, Arrays) {
  Words s({2, 10, 11, 20, 21});
  int32_t *a = nullptr, *b = nullptr;
  // After the count the values come row by row: (10, 11), (20, 21). Each output array collects one
  // column, and 4 + 2 * 2 * 4 = 20 bytes are used.
  EXPECT_EQ(qel_dec2IntArray(&s.is, &a, &b), 2);
  EXPECT_EQ(s.used(), 20);
  EXPECT_EQ(std::vector<int32_t>(a, a + 2), (std::vector<int32_t>{10, 20}));
  EXPECT_EQ(std::vector<int32_t>(b, b + 2), (std::vector<int32_t>{11, 21}));
  qel_free(a);
  qel_free(b);

  Words q({1, 1, 2, 3, 4});
  int32_t *c1, *c2, *c3, *c4;
  EXPECT_EQ(qel_dec4IntArray(&q.is, &c1, &c2, &c3, &c4), 1);
  EXPECT_EQ(c1[0] + c2[0] + c3[0] + c4[0], 10);
  for (int32_t* p : {c1, c2, c3, c4}) qel_free(p);

  struct Case {
    const char* what;
    std::vector<int32_t> words;
    int32_t result;
    long used;
  } cases[] = {{"empty", {0}, 0, 4}, {"negative", {-1, 5, 6}, -1, 4}, {"past the end", {3, 5, 6}, -1, 4}};
  for (const Case& c : cases) {
    Words w(c.words);
    int32_t *x = nullptr, *y = nullptr, *z = nullptr;
    EXPECT_EQ(qel_dec3IntArray(&w.is, &x, &y, &z), c.result) << c.what;
    EXPECT_EQ(w.used(), c.used) << c.what;
    // Even an empty or refused array hands back memory, which the caller must free. On refusal
    // just the count word has been consumed.
    EXPECT_NE(x, nullptr);
    qel_free(x);
    qel_free(y);
    qel_free(z);
    Words v(c.words);
    int32_t* one = nullptr;
    qel_decIntArray(&v.is, &one);
    qel_free(one);
  }
}

TEST(SimpleDecTest, CharConstantsAndInlineStrings) {
  const char text[] = "abcdefgh";
  struct Case {
    int32_t len;
    long moved;
  } cases[] = {{5, 8}, {4, 4}, {1, 4}, {8, 8}};
  for (const Case& c : cases) {
    InputStream is{};
    qel_setStreamFromBuffer(&is, const_cast<char*>(text), 8);
    char* t = qel_decCharConstant(&is, c.len);
    EXPECT_EQ(std::string(t), std::string(text, static_cast<size_t>(c.len)));
    // The position moves by whole 4-byte units: a length of 5 moves it by 8, a length of 1 by 4.
    EXPECT_EQ(is.input - is.start, c.moved);
    qel_free(t);
  }
  InputStream is{};
  qel_setStreamFromBuffer(&is, const_cast<char*>(text), 8);
  EXPECT_EQ(qel_decCharConstant(&is, 0), nullptr);
  EXPECT_EQ(qel_decCharConstant(&is, -3), nullptr);
  // text itself has a ninth byte, its closing zero. The limit is the stream's 8 bytes, not the
  // array.
  EXPECT_EQ(qel_decCharConstant(&is, 9), nullptr);  // past the end
  EXPECT_EQ(is.input, is.start);

  Words w({3, 0x00636261, 0});
  char* t = qel_decInlineString(&w.is);
  EXPECT_STREQ(t, "abc");
  // 4 bytes of length, then 3 characters padded to 4.
  EXPECT_EQ(w.used(), 8);
  qel_free(t);
}

TEST(SimpleDecTest, IntervalAndQuery) {
  std::vector<int32_t> words(13);
  for (int i = 0; i < 13; ++i) words[static_cast<size_t>(i)] = i + 1;
  Words s(words);
  qel_SVP svp;
  qel_decInterval(&s.is, &svp);
  EXPECT_EQ(s.used(), 52);
  EXPECT_EQ(svp.arr[0], 1);
  EXPECT_EQ(svp.arr[12], 13);

  Words q({44, 1, 2, 3, 2, 10, 0, 11, 0, 1, 20, 99});
  qel_decQuery(&q.is);
  // Eleven words, 44 bytes, are consumed, and the 99 behind them stays unread.
  EXPECT_EQ(q.used(), 44);
}

TEST(SimpleDecTest, TraceStringAppends) {
  OutputStream* os = qel_createStream(0);
  // An empty text must not make the stream allocate a buffer.
  qel_encTraceString(nullptr, os, "");
  EXPECT_EQ(os->maxSize, 0);
  qel_encTraceString(nullptr, os, "ab");
  qel_encTraceString(nullptr, os, "cd");
  EXPECT_EQ(std::string(os->start, os->input), "abcd");
  qel_deleteStream(os);
  testing::internal::CaptureStdout();
  // Without a stream the text goes to standard output.
  qel_encTraceString(nullptr, nullptr, "out");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "out");
}

}  // namespace
