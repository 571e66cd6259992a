/*
 * Pins down how the text reader splits lines, finds the closing quote of a text and skips
 * comments, on plain buffers as well as on InputStreams. Tables give the input, the limit and the
 * expected result, and one loop runs each table. The stream tests build their input with streamOf
 * and drain it with readAll, so that what is left shows how far a call has read. The randomized
 * test at the end runs the buffer search and the stream search over the same bytes and compares
 * where they stop.
 */
#include "encoder/qel_text_reader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "util/qel_memory.h"

namespace {

// Gives a missing string a printable form, since building a std::string from a null pointer is
// undefined. The tables can then expect "<null>" like any other text.
std::string text(const qel_varstring* s) { return s == nullptr ? "<null>" : s->value; }

TEST(GetlineTest, LinesThenEnd) {
  char data[] = "ab\ncd";
  // The length leaves out the terminating zero, so the stream ends right after "cd" and the second
  // line has no newline.
  FILE* f = fmemopen(data, strlen(data), "r");
  char* line = nullptr;
  size_t size = 0;
  // The result does not count the newline, while size does: "ab\n" gives 2 and 3. For "cd", which
  // ends without a newline, both are 2.
  EXPECT_EQ(qel_getline(&line, &size, f), 2);
  EXPECT_STREQ(line, "ab\n");
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(qel_getline(&line, &size, f), 2);
  EXPECT_STREQ(line, "cd");
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(qel_getline(&line, &size, f), -1);
  // One buffer serves all the calls, the failing one at the end included, and the caller releases
  // it once.
  qel_free(line);
  fclose(f);
}

TEST(GetlineTest, LongAndEmptyLines) {
  std::string longLine(5000, 'x');
  std::string data = "\n" + longLine + "\n";
  FILE* f = fmemopen(data.data(), data.size(), "r");
  char* line = qel::strdupOrDie("old");  // released by the first call
  size_t size = 0;
  // An empty line gives 0, which keeps it apart from the -1 at the end of the file.
  EXPECT_EQ(qel_getline(&line, &size, f), 0);
  EXPECT_STREQ(line, "\n");
  EXPECT_EQ(qel_getline(&line, &size, f), 5000);
  EXPECT_EQ(std::string(line), longLine + "\n");
  EXPECT_EQ(size, 5001u);
  qel_free(line);
  fclose(f);
}

// One row for the quote searches: at most max characters of in are examined, and offset is the
// index of the closing quote, or -1 when none is found. With max 2 the quote at index 2 of "ab'cd"
// is already out of reach.
struct QuoteCase {
  std::string in;
  int32_t max;
  int32_t offset;
  std::string extracted;  // "<null>" when nothing is appended
};

TEST(QuotedStringTest, ExtractString) {
  const QuoteCase cases[] = {
      {"ab\\'c'", 10, 5, "ab'c"},
      {"a\\101b'", 10, 6, "aAb"},     // octal escape
      {"\\089'", 10, 4, "089"},       // 8 and 9 are no octal digits
      {"\\1777'", 10, 5, "\x7f" "7"}, // exactly three digits
      {"x\\\\'", 10, 3, "x\\"},
      {"a\\qb'", 10, 4, "aqb"},       // a lone backslash is dropped
      {"'", 10, 0, "<null>"},
      {"abc", 10, -1, "<null>"},
      {"ab'cd", 2, -1, "<null>"},     // the quote lies beyond the maximum
      {"a\\'", 10, -1, "<null>"},     // only an escaped quote
      {"a\\10'", 10, 4, "a10"},       // too few digits before the quote
      {"ab\\", 3, -1, "<null>"},
  };
  for (const QuoteCase& c : cases) {
    qel_varstring* s = nullptr;
    // The offset counts characters of the input, not of the result. In ab\'c' the closing quote is
    // at index 5, although the extracted text ab'c has only four characters.
    EXPECT_EQ(qel_extract_string(c.in.c_str(), c.max, &s), c.offset) << c.in;
    EXPECT_EQ(text(s), c.extracted) << c.in;
    qel_deleteVarString(nullptr, s);
  }
  // The output pointer may be null when just the offset is wanted.
  EXPECT_EQ(qel_extract_string("ab'", 10, nullptr), 2);
}

TEST(QuotedStringTest, ExtractAppendsToExistingString) {
  qel_varstring* s = qel_createVarStringFromString("x=");
  // The closing quote is at index 5 because the backslash counts; the text after it is left alone.
  // The string goes in by address, and the test carries on with whatever pointer the call leaves
  // in s.
  EXPECT_EQ(qel_extract_string("it\\'s' rest", 20, &s), 5);
  EXPECT_EQ(text(s), "x=it's");
  qel_deleteVarString(nullptr, s);
}

TEST(QuotedStringTest, NextString) {
  const QuoteCase cases[] = {
      {"ab'", 10, 2, ""},
      {"a\\'b'", 10, 4, ""},
      {"ab\\\\'", 10, 4, ""},     // an escaped backslash: the quote closes
      {"\\\\\\'x'", 10, 5, ""},   // escaped backslash, then an escaped quote
      {"'", 10, 0, ""},
      {"a\\''", 10, 3, ""},
      {"abc", 10, -1, ""},
      {"abc'", 3, -1, ""},
      {std::string("ab\0'", 4), 10, -1, ""},  // the text ends first
  };
  for (const QuoteCase& c : cases) {
    // Here only the offset is checked; the extracted member stays unused. A quote is escaped when
    // an odd number of backslashes stands before it: in \\\'x' three precede the first quote, so
    // the one at index 5 closes the text.
    EXPECT_EQ(qel_get_next_string(c.in.data(), c.max), c.offset) << c.in;
  }
}

TEST(QuotedStringTest, StripQuot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"'abc'", "abc"}, {"'", ""}, {"''", ""}, {"'ab", "a"}};
  // A leading quote makes the function drop the first and the last character, whatever the last
  // one is: 'ab becomes a. A lone quote gives an empty text.
  for (const Case& c : cases) {
    char* r = qel_strip_quot(qel::strdupOrDie(c.in));  // the input is released
    EXPECT_STREQ(r, c.out) << c.in;
    qel_free(r);
  }
  char* plain = qel::strdupOrDie("abc'");
  // Without a leading quote the same pointer comes back, even if the text ends in a quote, so
  // there is one block to free and not two.
  EXPECT_EQ(qel_strip_quot(plain), plain);
  qel_free(plain);
  EXPECT_EQ(qel_strip_quot(nullptr), nullptr);
}

// A stream over a copy of data (zero bytes allowed).
InputStream* streamOf(const std::string& data) {
  // The copy must be a heap block because the stream adopts and frees it. The extra byte keeps the
  // request above zero for empty data, where qel_createStreamFromBuffer releases the block at
  // once.
  auto* b = static_cast<char*>(qel::mallocOrDie(data.size() + 1));
  memcpy(b, data.data(), data.size());
  return qel_createStreamFromBuffer(b, static_cast<int32_t>(data.size()));
}

std::string readAll(InputStream* s) {
  std::string out;
  // Characters come back signed, so a 0xFF byte in the outer stream would read as -1 and end this
  // loop early. Test data for the outer stream must do without it.
  for (int c; (c = qel_readChar(s, QEL_READ_CHAR, nullptr)) != -1;) out.push_back(static_cast<char>(c));
  return out;
}

TEST(ReadCharTest, PlainCharactersAreSigned) {
  InputStream* s = streamOf("a\xE9");
  EXPECT_EQ(qel_readChar(s, QEL_READ_CHAR, nullptr), 'a');
  // Byte 0xE9 comes back as -23, not 233. The cast keeps the expectation the same on platforms
  // where plain char is unsigned.
  EXPECT_EQ(qel_readChar(s, QEL_READ_CHAR, nullptr), static_cast<signed char>('\xE9'));
  EXPECT_EQ(qel_readChar(s, QEL_READ_CHAR, nullptr), -1);
  // Reading on after the end keeps giving -1.
  EXPECT_EQ(qel_readChar(s, QEL_READ_CHAR, nullptr), -1);
  qel_deleteStream(s);
}

TEST(ReadCharTest, NestedStreamIsReadFirstAndDropped) {
  struct Case {
    std::string nested;
    std::string want;
  } cases[] = {
      {"ab", "abXY"},
      {std::string("a\0b", 3), "aXY"},  // a zero byte ends the nested text
      {"a\xFF" "b", "aXY"},
      {"", "XY"},
  };
  for (const Case& c : cases) {
    InputStream* s = streamOf("XY");
    s->extIs = streamOf(c.nested);
    EXPECT_EQ(readAll(s), c.want);
    // Once the link is cleared, qel_deleteStream(s) no longer reaches the nested stream, so its
    // release falls to the reader.
    EXPECT_EQ(s->extIs, nullptr);
    qel_deleteStream(s);
  }
}

TEST(ReadCharTest, CommentModes) {
  struct Case {
    std::string data;
    int mode;
    int want;
    std::string rest;  // what remains after the call
  } cases[] = {
      {" comment\nZr", QEL_READ_LINE_COMMENT, 'Z', "r"},
      {"\nZr", QEL_READ_LINE_COMMENT, 'Z', "r"},      // empty comment
      {"\tx\nQ", QEL_READ_LINE_COMMENT, 'Q', ""},     // a tab is comment text
      {" no newline", QEL_READ_LINE_COMMENT, -1, ""},
      {" last\n", QEL_READ_LINE_COMMENT, -1, ""},
      {"x*/Yz", QEL_READ_BLOCK_COMMENT, 'Y', "z"},
      {"*/Y", QEL_READ_BLOCK_COMMENT, 'Y', ""},       // the character read counts
      {"a * / */", QEL_READ_BLOCK_COMMENT, -1, ""},
      {"abc", QEL_READ_BLOCK_COMMENT, -1, ""},
  };
  for (const Case& c : cases) {
    InputStream* s = streamOf(c.data);
    // In the comment modes the call skips the rest of the comment and returns the character after
    // it: " comment\nZr" gives Z and leaves r. If the comment ends the data, or never closes, the
    // result is -1.
    EXPECT_EQ(qel_readChar(s, c.mode, nullptr), c.want) << c.data;
    EXPECT_EQ(readAll(s), c.rest) << c.data;
    qel_deleteStream(s);
  }
}

TEST(ReadCharTest, QuotedTextKeepsEscapes) {
  InputStream* s = streamOf("ab\\'c'Z");
  qel_varstring* str = nullptr;
  // Quoted mode returns the closing quote itself, not the character after it. The text keeps its
  // backslash, unlike the result of qel_extract_string.
  EXPECT_EQ(qel_readChar(s, QEL_READ_QUOTED, &str), '\'');
  EXPECT_EQ(text(str), "ab\\'c");
  EXPECT_EQ(readAll(s), "Z");
  qel_deleteStream(s);
  qel_deleteVarString(nullptr, str);

  s = streamOf("abc");
  str = nullptr;
  // Without a closing quote no string is handed out, yet the input is used up.
  EXPECT_EQ(qel_readChar(s, QEL_READ_QUOTED, &str), -1);
  EXPECT_EQ(str, nullptr);
  EXPECT_EQ(readAll(s), "");
  qel_deleteStream(s);

  s = streamOf("'next");  // an empty quoted text
  EXPECT_EQ(qel_readChar(s, QEL_READ_QUOTED, nullptr), '\'');
  EXPECT_EQ(readAll(s), "next");
  qel_deleteStream(s);
}

TEST(ReadCharTest, QuotedTextInNestedStream) {
  InputStream* s = streamOf("Q");
  s->extIs = streamOf("x'y");
  qel_varstring* str = nullptr;
  EXPECT_EQ(qel_readChar(s, QEL_READ_QUOTED, &str), '\'');
  EXPECT_EQ(text(str), "x");
  // The quote closes inside the nested stream, which must stay in place: its remaining y is read
  // before the outer Q.
  EXPECT_EQ(readAll(s), "yQ");
  qel_deleteStream(s);
  qel_deleteVarString(nullptr, str);
}

}  // namespace

namespace {

// Random texts over the characters that matter, in heap blocks of exactly
// their length (no zero byte after them): the sanitizer sees any read past
// the maximum. The stream reader's quote search agrees with the text one.
TEST(QuotedStringTest, RandomTextsStayInBoundsAndAgree) {
  const char alphabet[] = "ab'\\0178";
  unsigned seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    // A fixed seed and unsigned wraparound make every run produce the same texts. The bits from 16
    // upwards are used because the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    size_t n = 1 + (seed >> 16) % 12;
    auto* buf = static_cast<char*>(qel::mallocOrDie(n));
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Subtracting 1 leaves out the terminating zero of the alphabet. A zero byte in the text
      // would end qel_get_next_string early.
      buf[i] = alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    int32_t next = qel_get_next_string(buf, static_cast<int32_t>(n));
    qel_varstring* s = nullptr;
    int32_t extracted = qel_extract_string(buf, static_cast<int32_t>(n), &s);
    EXPECT_LT(extracted, static_cast<int32_t>(n));
    qel_deleteVarString(nullptr, s);

    // The stream owns buf from here on. The messages below may still read it, as it lives until
    // qel_deleteStream.
    InputStream* is = qel_createStreamFromBuffer(buf, static_cast<int32_t>(n));
    int r = qel_readChar(is, QEL_READ_QUOTED, nullptr);
    if (next < 0) {
      EXPECT_EQ(r, -1) << std::string(buf, n);
    } else {
      EXPECT_EQ(r, '\'');
      // The stream stops one past the quote: a quote at index 2 means 3 characters read.
      EXPECT_EQ(is->input - is->start, next + 1) << std::string(buf, n);
    }
    for (int mode : {QEL_READ_LINE_COMMENT, QEL_READ_BLOCK_COMMENT}) {
      // Rewinding lets both comment modes run over the same bytes.
      is->input = is->start;
      qel_readChar(is, mode, nullptr);
      EXPECT_LE(is->input, is->eof);
    }
    qel_deleteStream(is);
  }
}

}  // namespace
