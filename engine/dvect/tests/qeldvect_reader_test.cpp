// Bounded reading of data vectors: the prefix, the header, the walk over
// sub-vectors and instructions, the dictionary, and the date and time words.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/IString.h"
#include "dvect/qeldvect.h"
#include "support/test_vector_writer.h"

namespace {

using namespace QelDataVector;

// The text a reading step throws, or "" when it passes.
std::string errorOf(const std::function<void()>& step) {
  // Only IString is turned into text. Another kind of exception passes through and fails the
  // calling test instead of counting as a refusal. The message is copied into the std::string
  // before the exception object goes away.
  try {
    step();
  } catch (const IString& e) {
    return e.c_str();
  }
  return "";
}

// With the default arguments the vector takes 144 bytes: prefix 0-15, header 16-87, dictionary
// 88-123, instructions 124-143. A signature goes between header and dictionary, so "SIGN" moves
// everything after it by 4. Tests below rely on this layout when they address single words, such
// as word 4 for the header length and word 14 for the signature length.
std::vector<uint32_t> workItem(bool otherOrder, bool ebcdic, uint32_t headerLength = 72,
                               const std::string& signature = "",
                               const char* language = "ENUS", const char* eyecatcher = "QELDVECT") {
  TestVectorWriter w(otherOrder, ebcdic);
  w.prefixAndHeader(headerLength, signature, language, eyecatcher);
  w.dictionary({"MAIN"});
  w.openSubVector(svInstructions);
  // Index 1, because the dictionary puts the null string at entry 0 ahead of the texts it is
  // given.
  w.word(1);  // procedure id "MAIN"
  // Length of the one instruction: its own length word and the code word, with no operands.
  w.word(8);
  w.word(0x01010001u);
  w.closeSubVector();
  return w.finish();
}

size_t bytesOf(const std::vector<uint32_t>& v) { return v.size() * 4; }

TEST(DataVectorReader, ForeignWriterIsSwappedAndConverted) {
  std::vector<uint32_t> v = workItem(true, true, 72, "SIGN");
  VectorInfo info = openVector(v.data(), bytesOf(v));
  EXPECT_EQ(info.prefix.fTranslateWords, 1);
  EXPECT_EQ(info.prefix.fTranslateChars, 1);
  EXPECT_EQ(info.prefix.uTotalLength, bytesOf(v));
  // Looks at the caller's buffer rather than the returned copy of the prefix, since openVector
  // converts in place and the two differ. Words 0 and 1 keep saying how the vector was written
  // even after the rest is converted.
  const Prefix* p = reinterpret_cast<const Prefix*>(v.data());
  EXPECT_EQ(p->uByteOrderId, boOtherOrder);  // words 0 and 1 stay as stored
  EXPECT_EQ(p->uCharEncodingId, 0x00110000u);
  EXPECT_EQ(p->uTotalLength, bytesOf(v));    // words 2 and 3 are the reader's now
  EXPECT_EQ(p->uMajorVector, mvConsistentWorkItem);
  EXPECT_EQ(info.pHeader->uLength, 72u);
  EXPECT_EQ(info.pHeader->uResponseCorrelator, 0xC0FFEEu);
  EXPECT_EQ(info.pHeader->uCreatedDate, 0x007E0C1Au);  // 26 December 2026: year 126
  EXPECT_EQ(memcmp(info.pHeader->chEyeCatcher, "QELDVECT", 8), 0);
  EXPECT_EQ(info.nLanguage, langENUS);
  EXPECT_EQ(memcmp(reinterpret_cast<char*>(info.pHeader) + 72, "SIGN", 4), 0);
  // 92 is the 16-byte prefix, the 72-byte header and the 4 bytes of "SIGN".
  EXPECT_EQ(info.pAreaBegin, reinterpret_cast<unsigned char*>(v.data()) + 92);
  EXPECT_EQ(info.pAreaEnd, reinterpret_cast<unsigned char*>(v.data()) + bytesOf(v));

  // The body's heads and dictionary convert on the walk.
  SubVectorWalk walk(info.pAreaBegin, info.pAreaEnd, 1, "INVALID SUB-VECTOR");
  ASSERT_NE(walk.current(), nullptr);
  EXPECT_EQ(walk.current()->uVectorId, svDictionary);
  // The two flags ask for words and characters to be converted. Without the first, the foreign
  // count 2 would read as 0x02000000 and the dictionary would be refused.
  QelDataVector::Dictionary* d = checkDictionary(walk.current(), 1, 1);
  EXPECT_EQ(d->uNumOfEntries, 2u);
  // The text area starts with the NUL of entry 0, so "MAIN" is found through its entry's offset
  // and not at the start of the area.
  EXPECT_STREQ(d->textArea() + d->entries()[1].source.uTextOffset, "MAIN");
  walk.next();
  ASSERT_NE(walk.current(), nullptr);
  EXPECT_EQ(walk.current()->uVectorId, svInstructions);
  EXPECT_EQ(walk.offset(), 8u + 4 + 16 + 8);  // head, count, two entries, "\0MAIN\0" padded
  walk.next();
  EXPECT_EQ(walk.current(), nullptr);
}

TEST(DataVectorReader, OwnWriterNeedsNoConversion) {
  // The language "####" is accepted and reported as langNONE, unlike an unknown one such as
  // "DEDE".
  std::vector<uint32_t> v = workItem(false, false, 72, "", "####");
  // Taken before the call because openVector may write into the buffer. Equality afterwards shows
  // that a vector already in the reader's order and encoding is left as it was.
  std::vector<uint32_t> copy = v;
  VectorInfo info = openVector(v.data(), bytesOf(v));
  EXPECT_EQ(info.prefix.fTranslateWords, 0);
  EXPECT_EQ(info.prefix.fTranslateChars, 0);
  EXPECT_EQ(info.nLanguage, langNONE);
  EXPECT_EQ(v, copy);
}

// The area must begin after the length the header states, not after the 72 bytes the reader knows:
// 16 + 80 = 96. The extra bytes at 88-95 keep their stored order even though the writer is
// foreign, because the reader has no layout for them.
TEST(DataVectorReader, LongerHeaderIsTakenWhole) {
  std::vector<uint32_t> v = workItem(true, false, 80);
  unsigned char* b = reinterpret_cast<unsigned char*>(v.data());
  memcpy(b + 88, "EXTRA-8!", 8);  // the 8 extra header bytes
  // The bytes were changed after finish() set the check word, so it has to be computed again or
  // openVector would refuse the vector.
  setCheckWord(v.data(), bytesOf(v));
  VectorInfo info = openVector(v.data(), bytesOf(v));
  EXPECT_EQ(info.pHeader->uLength, 80u);
  EXPECT_EQ(info.pAreaBegin, b + 96);
  EXPECT_EQ(memcmp(b + 88, "EXTRA-8!", 8), 0);  // carried over untouched
}

TEST(DataVectorReader, ShortInputs) {
  std::vector<uint32_t> v = workItem(false, false);
  EXPECT_EQ(errorOf([&] { openVector(nullptr, 0); }), "INVALID WORKITEM DATA LENGTH");
  EXPECT_EQ(errorOf([&] { openVector(v.data(), 0); }), "INVALID WORKITEM DATA LENGTH");
  EXPECT_EQ(errorOf([&] { openVector(v.data(), 15); }), "INVALID WORKITEM DATA LENGTH");
  // From 16 bytes on the prefix can be read, and the error changes to the one for a vector that is
  // cut short. The same v serves all these calls because it needs no conversion, so openVector
  // does not alter it.
  for (size_t n : {16, 40, 63})
    EXPECT_EQ(errorOf([&] { openVector(v.data(), n); }), "INVALID DATA VECTOR LENGTH") << n;
  // More bytes given than the vector's length: only the length counts.
  std::vector<uint32_t> longer = v;
  longer.resize(v.size() + 5, 0xEEEEEEEEu);
  EXPECT_EQ(errorOf([&] { openVector(longer.data(), bytesOf(longer)); }), "");
  // Fewer than the length word says.
  EXPECT_EQ(errorOf([&] { openVector(v.data(), bytesOf(v) - 4); }), "INVALID DATA VECTOR LENGTH");
  // readPrefix needs 12 bytes, enough for the total length word. It does not compare that length
  // with the bytes given: with 12 it returns 144 without an error, leaving the comparison to
  // openVector.
  EXPECT_EQ(errorOf([&] { readPrefix(v.data(), 11); }), "INVALID DATA VECTOR LENGTH");
  EXPECT_EQ(readPrefix(v.data(), 12).uTotalLength, bytesOf(v));
}

// A vector damaged at one word, with its check word set again so that only
// the damage is seen.
std::vector<uint32_t> damaged(size_t word, uint32_t value, bool otherOrder = false,
                              bool ebcdic = false) {
  std::vector<uint32_t> v = workItem(otherOrder, ebcdic);
  // The value is given as the reader should see it. For a foreign vector it is stored swapped, so
  // 68 goes in as 0x44000000 and is read back as 68.
  v[word] = otherOrder ? __builtin_bswap32(value) : value;
  setCheckWord(v.data(), bytesOf(v));
  return v;
}

TEST(DataVectorReader, PrefixAndHeaderErrors) {
  // Each case owns its vector, since openVector needs writable data and may convert it.
  struct Case {
    const char* name;
    std::vector<uint32_t> v;
    const char* error;
  };
  // With 144 bytes in total, a header length of 144 ends at 160, and a signature of 144 - 88 + 4 =
  // 60 ends at 148, just one word too far.
  const uint32_t total = static_cast<uint32_t>(bytesOf(workItem(false, false)));
  // The two wrapping cases catch a sum done in 32 bits: 16 + 0xFFFFFFF0 gives 0 and 88 +
  // 0xFFFFFFFC gives 84, both of which would seem to fit. Lengths 68 and 74 do lie inside the
  // vector, so they reach the later header check, which wants at least 72 and a multiple of 4. In
  // the last eyecatcher case the text is EBCDIC but word 1 says ASCII, so it is compared
  // unconverted and does not match.
  Case cases[] = {
      {"byte order", damaged(0, 0x12345679u), "INVALID ENCODING SCHEME ID"},
      {"half swapped order", damaged(0, 0x34127856u), "INVALID ENCODING SCHEME ID"},
      {"encoding", damaged(1, 0x2101u), "INVALID CHAR ENCODING ID"},
      {"encoding unswapped", damaged(1, 0x00210000u), "INVALID CHAR ENCODING ID"},
      {"header past total", damaged(4, total), "INVALID HEADER LENGTH"},
      {"header wraps", damaged(4, 0xFFFFFFF0u), "INVALID HEADER LENGTH"},
      {"signature wraps", damaged(14, 0xFFFFFFFCu, true), "INVALID HEADER LENGTH"},
      {"signature past total", damaged(14, total - 88 + 4), "INVALID HEADER LENGTH"},
      {"signature unaligned", damaged(14, 2), "INVALID HEADER LENGTH"},
      {"header of 68", damaged(4, 68, true), "INVALID DATA VECTOR HEADER"},
      {"header unaligned", damaged(4, 74), "INVALID DATA VECTOR HEADER"},
      {"eyecatcher", workItem(false, false, 72, "", "ENUS", "qeldvect"), "INVALID EYECATCHER"},
      {"eyecatcher EBCDIC read as ASCII", damaged(1, ceASCII, false, true), "INVALID EYECATCHER"},
      {"language", workItem(true, true, 72, "", "DEDE"), "UNKNOWN LANGUAGE"},
  };
  for (Case& c : cases)
    EXPECT_EQ(errorOf([&] { openVector(c.v.data(), bytesOf(c.v)); }), c.error) << c.name;
}

TEST(DataVectorReader, CheckWordIsTestedBeforeAnythingChanges) {
  std::vector<uint32_t> v = workItem(true, true);
  // Flips one bit in the last instruction word, far from the prefix and header, to show that the
  // check word covers the body too.
  v[v.size() - 1] ^= 0x100u;
  std::vector<uint32_t> copy = v;
  EXPECT_EQ(errorOf([&] { openVector(v.data(), bytesOf(v)); }), "CRC MISMATCH");
  EXPECT_EQ(v, copy);
  // A header that fails its checks leaves the vector as it came too.
  std::vector<uint32_t> bad = damaged(4, 68, true);
  copy = bad;
  EXPECT_NE(errorOf([&] { openVector(bad.data(), bytesOf(bad)); }), "");
  EXPECT_EQ(bad, copy);
}

TEST(DataVectorReader, WalkRefusesBadRecordLengths) {
  struct Case {
    const char* name;
    std::vector<uint32_t> area;
    bool ok;
  };
  // Each bad length breaks one rule: at least 8 bytes for the head, a multiple of 4, and an end
  // inside the area. Length 10 fits its 12-byte area, so only the alignment is wrong. 0xFFFFFFF8
  // is aligned but would wrap if added to a position. In "lone word" the first record is good and
  // the 4 bytes left over cannot hold another head.
  Case cases[] = {
      {"empty area", {}, true},
      {"two records", {8, svTable, 12, svDictionary, 1}, true},
      {"length 0", {0, svTable}, false},
      {"length 4", {4, svTable}, false},
      {"unaligned length", {10, svTable, 0}, false},
      {"past the end", {16, svTable, 0}, false},
      {"huge", {0xFFFFFFF8u, svTable}, false},
      {"lone word", {8, svTable, 8}, false},
  };
  for (Case& c : cases) {
    std::string error = errorOf([&] {
      // The walk is built inside the step because the first record may already be refused in the
      // constructor, before next() is called.
      SubVectorWalk walk(c.area.data(), c.area.data() + c.area.size(), 0, "BAD RECORD");
      while (walk.current() != nullptr) walk.next();
    });
    EXPECT_EQ(error, c.ok ? "" : "BAD RECORD") << c.name;
  }
  // Swapped heads are swapped once, then checked.
  std::vector<uint32_t> foreign = {__builtin_bswap32(8), __builtin_bswap32(svTable)};
  InstructionWalk walk(foreign.data(), foreign.data() + 2, 1, "BAD RECORD");
  ASSERT_NE(walk.current(), nullptr);
  EXPECT_EQ(walk.current()->uLength, 8u);
  EXPECT_EQ(walk.current()->uInstructionCode, static_cast<unsigned>(svTable));
}

TEST(DataVectorReader, CodeHoldsItsIdAndInstructions) {
  // head, procedure id, two instructions of 8 and 12 bytes
  std::vector<uint32_t> sv = {32, svInstructions, 1, 8, 0x01010001u, 12, 0x02020001u, 5};
  Code* code = checkCode(reinterpret_cast<SubVectorHead*>(sv.data()));
  EXPECT_EQ(code->dvsProcedureId.getEntryIndex(), 1u);
  InstructionWalk walk = instructionsOf(code, 0);
  std::vector<std::pair<size_t, unsigned>> seen;
  for (; walk.current() != nullptr; walk.next())
    seen.emplace_back(walk.offset() + sizeof(Code), walk.current()->uInstructionCode);
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, unsigned>>{{12, 0x01010001u}, {20, 0x02020001u}}));

  // A length of 12 covers only the head and the procedure id. checkCode refuses code without
  // instructions.
  std::vector<uint32_t> empty = {12, svInstructions, 1};
  EXPECT_EQ(errorOf([&] { checkCode(reinterpret_cast<SubVectorHead*>(empty.data())); }),
            "INSTRUCTIONS ARE MISSING");
  // The instruction starts at byte 20, so 16 bytes would end at 36, past the 32 of the sub-vector.
  // code points into sv and sees the change; the walk finds it, as checkCode is not called again.
  sv[5] = 16;  // the second instruction reaches past the code
  EXPECT_EQ(errorOf([&] {
              InstructionWalk w = instructionsOf(code, 0);
              while (w.current() != nullptr) w.next();
            }),
            "INVALID INSTRUCTION LENGTH");
}

// A dictionary sub-vector built from words, for the malformed cases.
std::vector<uint32_t> rawDictionary(std::vector<uint32_t> body) {
  // The length is worked out from the body before the two head words go in, hence the added 8. A
  // body of 4 words gives 24.
  body.insert(body.begin(), {static_cast<uint32_t>(8 + 4 * body.size()), svDictionary});
  return body;
}

TEST(DataVectorReader, DictionaryChecks) {
  const uint32_t nul = 0, text = 0x00414141u;  // "AAA\0" on a little-endian host
  struct Case {
    const char* name;
    std::vector<uint32_t> sv;
    bool ok;
  };
  // After the count come pairs of text offset and length, then the text area. "One text" has the
  // bytes 00 41 41 41 00, so offset 1 and length 3 end on a NUL. A count of 0x20000000 times 8
  // bytes wraps to 0 in 32 bits and would seem to fit. A text needs its NUL inside the area:
  // offset 0 with length 4 in a 4-byte area leaves no room for one, and an empty area has none
  // even for length 0.
  Case cases[] = {
      {"only the null string", rawDictionary({1, 0, 0, nul}), true},
      {"one text", rawDictionary({2, 0, 0, 1, 3, 0x41414100u, 0}), true},
      {"no count", {8, svDictionary}, false},
      {"no entries", rawDictionary({0, 0}), false},
      {"entries past the end", rawDictionary({3, 0, 0, 0, 0}), false},
      {"count wraps", rawDictionary({0x20000000u, 0, 0}), false},
      {"offset past area", rawDictionary({2, 0, 0, 4, 3, text}), false},
      {"text without NUL", rawDictionary({2, 0, 0, 0, 4, 0x41414141u}), false},
      {"empty text area", rawDictionary({2, 0, 0, 0, 0}), false},
  };
  for (Case& c : cases) {
    std::string error = errorOf([&] {
      checkDictionary(reinterpret_cast<SubVectorHead*>(c.sv.data()), 0, 0);
    });
    EXPECT_EQ(error, c.ok ? "" : "INVALID DICTIONARY") << c.name;
  }
  // One entry holds only the null string: no other index is valid.
  std::vector<uint32_t> one = rawDictionary({1, 0, 0, 0});
  QelDataVector::Dictionary* d = checkDictionary(reinterpret_cast<SubVectorHead*>(one.data()), 0, 0);
  EXPECT_TRUE(d->hasEntry(0));
  EXPECT_FALSE(d->hasEntry(1));
  // The largest index guards against a test written as index + 1 <= count, where the sum would
  // wrap to 0 and pass.
  EXPECT_FALSE(d->hasEntry(0xFFFFFFFFu));
}

TEST(DataVectorReader, ForeignDictionaryConvertsTextAreaWithItsNuls) {
  TestVectorWriter w(true, true);
  // Brackets and the caret have different codes in different EBCDIC code pages, so these texts
  // check the conversion table where letters and digits alone would not.
  w.dictionary({"Res[1]", "a^b"});
  std::vector<uint32_t> v = w.finish();
  SubVectorWalk walk(v.data(), v.data() + v.size(), 1, "BAD");
  QelDataVector::Dictionary* d = checkDictionary(walk.current(), 1, 1);
  ASSERT_EQ(d->uNumOfEntries, 3u);
  EXPECT_STREQ(d->textArea() + d->entries()[1].source.uTextOffset, "Res[1]");
  EXPECT_STREQ(d->textArea() + d->entries()[2].source.uTextOffset, "a^b");
  EXPECT_EQ(d->entries()[2].source.uTextLength, 3u);
  EXPECT_EQ(d->textArea()[0], 0);
}

// Reads a whole vector the way a reader walks it, stopping at the first error.
void readAll(std::vector<uint32_t>& v, size_t available) {
  // A block of exactly the bytes given, so that ASan sees any read past it.
  std::unique_ptr<uint32_t[]> block(new uint32_t[v.size()]);
  // memcpy is skipped for an empty vector, whose data() may be null. The block has to outlive the
  // walk, because the pointers in VectorInfo lead into it.
  if (!v.empty()) memcpy(block.get(), v.data(), v.size() * 4);
  VectorInfo info = openVector(block.get(), available);
  SubVectorWalk walk(info.pAreaBegin, info.pAreaEnd, info.prefix.fTranslateWords, "BAD SUB-VECTOR");
  for (; walk.current() != nullptr; walk.next()) {
    SubVectorHead* sv = walk.current();
    if (sv->uVectorId == svDictionary) {
      checkDictionary(sv, info.prefix.fTranslateWords, info.prefix.fTranslateChars);
    } else if (sv->uVectorId == svInstructions) {
      // checkCode comes first, as instructionsOf works on the Code it returns. Sub-vectors of
      // other kinds have only their heads checked by the walk.
      InstructionWalk code = instructionsOf(checkCode(sv), info.prefix.fTranslateWords);
      while (code.current() != nullptr) code.next();
    }
  }
}

TEST(DataVectorReader, DamagedVectorsNeverReadOutside) {
  // Random words, lengths and cuts in vectors whose check word is made to
  // match, so that every damage reaches the later checks; ASan watches the
  // reads.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after very few steps, the lowest one simply
    // alternating, so they are dropped before the % tests below use the result.
    return seed >> 8;
  };
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    // The divisors 2, 3 and 5 share no factor, so every mix of byte order, encoding and signature
    // turns up within 30 rounds.
    std::vector<uint32_t> v = workItem(round % 2 == 1, round % 3 == 0, 72, round % 5 == 0 ? "SIGN" : "");
    size_t words = v.size();
    for (int k = next() % 3 + 1; k > 0; --k) {
      size_t at = next() % words;
      // A quarter of the values are below 128, where plausible lengths, counts and offsets lie.
      // The others are multiplied to spread the 24-bit result over all 32 bits. About half are
      // then stored swapped, so that small values also appear small to a foreign vector's reader.
      uint32_t value = next() % 4 == 0 ? next() % 128 : next() * 2654435761u;
      v[at] = next() % 2 ? value : __builtin_bswap32(value);
    }
    // About a quarter of the rounds cut the vector at a random point, rounded down to whole words:
    // 143 becomes 140.
    size_t cut = (next() % 4 == 0 ? next() % (words * 4 + 1) : words * 4) & ~size_t{3};
    // The check word over the length the vector claims, when that is
    // inside what is given, else over all of it.
    uint32_t total = v[0] == boOtherOrder ? __builtin_bswap32(v[2]) : v[2];
    size_t covered = total <= cut ? total : cut;
    // Below 88 bytes the prefix and the shortest header are not complete, so no check word is set.
    // covered is at most cut and so stays inside v.
    if (covered >= 88) setCheckWord(v.data(), static_cast<unsigned int>(covered));
    // Copied after the check word is set, and sized to the cut, so that the block in readAll ends
    // exactly where the given bytes end.
    std::vector<uint32_t> exact(v.begin(), v.begin() + cut / 4);
    if (errorOf([&] { readAll(exact, cut); }).empty()) ++accepted;
  }
  EXPECT_GT(accepted, 0);  // some damage lands where nothing is checked
}

TEST(DataVectorDates, CalendarDatesAndWeekdays) {
  EXPECT_TRUE(hasValidCalendarMonth(0x20261231u));
  EXPECT_TRUE(hasValidCalendarMonth(0x20260101u));
  EXPECT_FALSE(hasValidCalendarMonth(0x20261301u));
  EXPECT_FALSE(hasValidCalendarMonth(0x20260001u));
  EXPECT_FALSE(hasValidCalendarMonth(0x2026A101u));  // a group that begins with a letter is 0
  EXPECT_TRUE(hasValidCalendarMonth(0x20261A01u));   // counts as 1
  // The digits are read as decimal from the hex groups: 0x2026, 0x12 and 0x31 become 2026, 12 and
  // 31.
  CalendarDate d = decodeCalendarDate(0x20261231u);
  EXPECT_EQ(d.uYear, 2026u);
  EXPECT_EQ(d.uMonth, 12u);
  EXPECT_EQ(d.uDay, 31u);
  // Reading stops at the first letter, so 0x19B0 gives 19 and the 0 after the B is not counted.
  EXPECT_EQ(decodeCalendarDate(0x19B01105u).uYear, 19u);
  EXPECT_FALSE(isValidWeekday(0));
  EXPECT_TRUE(isValidWeekday(1));
  EXPECT_TRUE(isValidWeekday(7));
  EXPECT_FALSE(isValidWeekday(8));
}

TEST(DataVectorDates, SlotTimes) {
  struct Case {
    unsigned int time;
    bool valid;
  };
  // The upper half is the start and the lower half the end, each as hhmm digits. The end must come
  // after the start, so 12:00 to 12:00 is refused. 24:00 is allowed as an end but not as a start,
  // and 24:01 is refused. Minutes stop at 59 on both sides.
  const Case cases[] = {
      {0x23002400u, true},   {0x23002401u, false}, {0x00002400u, true},
      {0x08301700u, true},   {0x24000100u, false}, {0x12001200u, false},
      {0x12001159u, false},  {0x00000001u, true},  {0x00602400u, false},
      {0x00002360u, false},  {0x23592400u, true},  {0x2359A000u, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidSlotTime(c.time), c.valid) << std::hex << c.time;
  SlotTime t = decodeSlotTime(0x08301700u);
  EXPECT_EQ(t.uStartHour, 8u);
  EXPECT_EQ(t.uStartMinute, 30u);
  EXPECT_EQ(t.uEndHour, 17u);
  EXPECT_EQ(t.uEndMinute, 0u);
}

TEST(DataVectorDates, BinaryDateAndTimeWords) {
  // Years count from 1900, so 2026 is 126. Year, month and day sit side by side as 0x7E, 0x0C and
  // 0x1A, in binary and not in decimal digits as in the calendar dates above.
  unsigned int date = makeDate(126, 12, 26);  // 26 December 2026
  EXPECT_EQ(date, 0x007E0C1Au);
  EXPECT_EQ(dateYear(date), 126u);
  EXPECT_EQ(dateMonth(date), 12u);
  EXPECT_EQ(dateDay(date), 26u);
  // The third part holds the seconds as well: 59999 is 59.999 seconds, the last millisecond of the
  // minute.
  unsigned int time = makeTime(23, 59, 59999);
  EXPECT_EQ(timeHour(time), 23u);
  EXPECT_EQ(timeMinute(time), 59u);
  EXPECT_EQ(timeMillis(time), 59999u);
  EXPECT_TRUE(isValidTimeWord(time));
  EXPECT_TRUE(isValidTimeWord(0));
  // makeTime packs values that are out of range without complaint, so isValidTimeWord has to
  // refuse them. Each line goes one past the limit of a single part. Unlike the end of a slot,
  // hour 24 is not accepted here.
  EXPECT_FALSE(isValidTimeWord(makeTime(24, 0, 0)));
  EXPECT_FALSE(isValidTimeWord(makeTime(0, 60, 0)));
  EXPECT_FALSE(isValidTimeWord(makeTime(0, 0, 60000)));
}

}  // namespace
