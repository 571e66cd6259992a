/*
 * Exercises a reference-counted, growable C string whose operations may work in place, move the
 * text to a larger block, or build a private copy when the string is shared. Because of that, the
 * pointer an operation returns takes the place of the one passed in, and the tests hand it back to
 * their owner before reading anything. Most tests run a table of cases through one operation and
 * compare the resulting text, and often the capacity, with the expected one. A null first argument
 * means the heap, while a pool there lets new strings come from it. Tests that alter the type
 * field by hand set it back before the string is deleted.
 */
#include "util/qel_varstring.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "util/qel_memory.h"

namespace {

// A heap string holding text in exactly the given capacity.
qel_varstring* make(const char* text, int32_t capacity) {
  qel_varstring* s = qel_createVarString(capacity);
  // strcpy does not look at the capacity, so the caller must ask for at least the length plus one.
  // "abc" in 4 just fits.
  strcpy(s->value, text);
  return s;
}

// Owns a string for the length of a test; reset() takes the pointer to keep.
struct Vs {
  explicit Vs(qel_varstring* p) : s(p) {}
  // The delete drops one reference, so a string that is still shared outlives this owner and the
  // other holder has to release it.
  ~Vs() { qel_deleteVarStringS(s); }
  // A copied owner would drop the same reference a second time.
  Vs(const Vs&) = delete;
  Vs& operator=(const Vs&) = delete;
  // The old pointer is not deleted here: the operation that returned p has already used up its
  // reference or passed the same block back. Deleting it would release one reference twice.
  void reset(qel_varstring* p) { s = p; }
  qel_varstring* operator->() const { return s; }
  qel_varstring* s;
};

class VarStringDeathTest : public ::testing::Test {
 protected:
  // Death tests match what the dying process writes to stderr. The log path lies in a directory
  // that is not expected to exist, so a provoked failure leaves no log file behind.
  void SetUp() override { qel::g_memoryProblemLogPath = "/nonexistent-dir-qel/vs.log"; }
};

TEST(VarStringCreate, CapacityRounding) {
  // Capacities round up to a multiple of 4 with 4 as the minimum, so 0 and -5 give 4, and 5 gives
  // 8.
  struct Case { int32_t asked; uint32_t capacity; } cases[] = {{0, 4}, {-5, 4}, {1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}};
  for (const auto& c : cases) {
    Vs s(qel_createVarString(c.asked));
    EXPECT_EQ(s->len, c.capacity) << c.asked;
    EXPECT_EQ(s->type, static_cast<uint32_t>(QEL_VS_STRING));
    EXPECT_EQ(s->ref, 1u);
    EXPECT_EQ(s->next, nullptr);
    EXPECT_EQ(s->tokenlist, nullptr);
    EXPECT_STREQ(s->value, "");
    // The whole text area and the four bytes behind it are the string's.
    memset(s->value, 'x', s->len + QEL_VS_HEAP_EXTRA - QEL_VS_HDR);
    // The fill overwrote the terminator, so the text is ended again before the string is released.
    s->value[0] = '\0';
  }
}

TEST(VarStringCreate, FromString) {
  // The capacity is the length plus the terminator, rounded up: "abc" needs 4 and stays at 4,
  // "abcd" needs 5 and gets 8.
  struct Case { const char* text; uint32_t capacity; } cases[] = {{"", 4}, {"abc", 4}, {"abcd", 8}, {"abcdefg", 8}};
  for (const auto& c : cases) {
    Vs s(qel_createVarStringFromString(c.text));
    EXPECT_EQ(s->len, c.capacity) << c.text;
    EXPECT_STREQ(s->value, c.text);
  }
  // A null text gives the same empty string as "".
  Vs n(qel_createVarStringFromString(nullptr));
  EXPECT_EQ(n->len, 4u);
  EXPECT_STREQ(n->value, "");
}

// A string made from a measured text is the block the unmeasured form makes,
// header, text and cleared tail alike, at every rounding of the capacity; the
// bytes at text beyond n are never copied.
TEST(VarStringCreate, FromMeasuredStringIsTheSameBlock) {
  const std::string longText(70, 'q');
  for (size_t n = 0; n <= longText.size(); ++n) {
    const std::string text = longText.substr(0, n);
    Vs a(qel_createVarStringFromString(text.c_str()));
    // The extra text means that only n can end the copy. A copy that ran on to the terminator
    // would show up in the comparison.
    const std::string followed = text + "tail beyond the length";
    Vs b(qel_createVarStringFromStringN(followed.c_str(), static_cast<uint32_t>(n)));
    // This has to stop the test on a mismatch, because the memcmp below reads a's length from both
    // blocks.
    ASSERT_EQ(b->len, a->len) << n;
    EXPECT_EQ(memcmp(a.s, b.s, QEL_VS_HEAP_EXTRA + a->len), 0) << n;
    EXPECT_EQ(b->value, text) << n;
  }
  Vs none(qel_createVarStringFromStringN(nullptr, 0));
  Vs empty(qel_createVarStringFromString(nullptr));
  EXPECT_EQ(memcmp(none.s, empty.s, QEL_VS_HEAP_EXTRA + empty->len), 0);
}

TEST(VarStringCheck, KindTest) {
  Vs s(qel_createVarString(4));
  // The result is 0 for a string and 1 for anything else, null included, so it reads the opposite
  // way to a truth value.
  EXPECT_EQ(qel_checkVarString(nullptr), 1);
  EXPECT_EQ(qel_checkVarString(s.s), 0);
  s->type = QEL_VS_POOLED | QEL_VS_STRING;
  EXPECT_EQ(qel_checkVarString(s.s), 0);
  s->type = QEL_VS_NUMBER;
  EXPECT_EQ(qel_checkVarString(s.s), 1);
  s->type = 0x00010003;  // only the low half is the kind
  EXPECT_EQ(qel_checkVarString(s.s), 0);
  // 0x0103 differs from the string kind within the low half, so the whole half has to match and
  // not just its lowest byte.
  s->type = 0x00000103;
  EXPECT_EQ(qel_checkVarString(s.s), 1);
  s->type = QEL_VS_STRING;
}

TEST(VarStringShare, CloneBreakAndDelete) {
  qel_varstring* s = qel_createVarStringFromString("text");
  // Cloning copies nothing. It returns the same pointer with the count raised, here from 1 to 2.
  EXPECT_EQ(qel_cloneVarString(s), s);
  EXPECT_EQ(s->ref, 2u);
  // With two holders, the break gives the caller a copy of its own and takes one reference off the
  // original, so both end with a count of 1.
  qel_varstring* c = qel_breakRefVarString(nullptr, s);
  EXPECT_NE(c, s);
  EXPECT_EQ(s->ref, 1u);
  EXPECT_EQ(c->ref, 1u);
  EXPECT_EQ(c->len, s->len);
  EXPECT_STREQ(c->value, "text");
  // A string with a single holder is already private and comes back as it is.
  EXPECT_EQ(qel_breakRefVarString(nullptr, c), c);
  qel_tokenizeVarString(c, " ");
  qel_deleteVarStringS(c);  // releases the word list too
  qel_deleteVarStringS(s);
  qel_deleteVarStringS(nullptr);
  EXPECT_EQ(qel_cloneVarString(nullptr), nullptr);
  EXPECT_EQ(qel_breakRefVarString(nullptr, nullptr), nullptr);
}

TEST(VarStringShare, AppendToSharedGivesPrivateCopy) {
  Vs a(qel_createVarStringFromString("abc"));
  qel_varstring* other = qel_cloneVarString(a.s);
  // The append uses up one of the two references. a.s and other are the same block, so the
  // reference left over is the one a releases at the end.
  Vs b(qel_addString2VarString(nullptr, a.s, "d"));
  EXPECT_NE(b.s, other);
  EXPECT_STREQ(other->value, "abc");
  EXPECT_STREQ(b->value, "abcd");
  EXPECT_EQ(other->ref, 1u);
}

TEST(VarStringChange, Capacities) {
  // A request is raised to what the text needs and then rounded to 4. For "abcdefghij" asked for
  // 4, the need is 10 + 1 = 11, which gives 12; for "ab" asked for 3, the need is 3, which gives
  // 4.
  struct Case { const char* text; uint32_t cap; uint32_t asked; uint32_t result; } cases[] = {
      {"abc", 4, 0, 4},           // 0: unchanged
      {"abc", 4, 4, 4},           // same
      {"abc", 4, 5, 8},           // rounded to 4
      {"abcdefghij", 12, 4, 12},  // text does not fit: length + 1, rounded
      {"ab", 12, 3, 4},           // fits: shrinks
      {"abcdefghij", 16, 100, 100},
  };
  for (const auto& c : cases) {
    Vs s(make(c.text, static_cast<int32_t>(c.cap)));
    s.reset(qel_changeVarString(nullptr, s.s, c.asked));
    EXPECT_EQ(s->len, c.result) << c.text << " " << c.asked;
    EXPECT_STREQ(s->value, c.text);
  }
}

TEST(VarStringChange, SharedGetsCopyOfNewCapacity) {
  Vs a(make("abcdef", 8));
  qel_cloneVarString(a.s);
  // Asking for more room on a shared string leaves the other holder's block alone and drops its
  // count back to 1, which is why a and b can each own one.
  Vs b(qel_changeVarString(nullptr, a.s, 40));
  EXPECT_NE(b.s, a.s);
  EXPECT_EQ(b->len, 40u);
  EXPECT_EQ(b->ref, 1u);
  EXPECT_STREQ(b->value, "abcdef");
  EXPECT_EQ(a->ref, 1u);
  // Shrinking a shared string copies at most the new capacity.
  qel_cloneVarString(a.s);
  Vs c(qel_changeVarString(nullptr, a.s, 1));
  EXPECT_EQ(c->len, 8u);  // the text still fits
  EXPECT_STREQ(c->value, "abcdef");
}

TEST(VarStringChange, UnusedStringIsLeftAlone) {
  qel_varstring* s = make("ab", 4);
  // A count of 0 marks a string nobody holds, and the change returns it with its capacity
  // untouched. No reference is left to drop, so the block goes back through free and not through
  // an owner.
  s->ref = 0;
  EXPECT_EQ(qel_changeVarString(nullptr, s, 64), s);
  EXPECT_EQ(s->len, 4u);
  free(s);
}

TEST_F(VarStringDeathTest, ChangingNullIsInvalidParameter) {
  EXPECT_DEATH(qel_changeVarString(nullptr, nullptr, 8), "Invalid parameter");
}

TEST_F(VarStringDeathTest, CapacityBeyondAnyBlockIsNoMemory) {
  // Rounding UINT32_MAX up, or adding the header to it, does not fit in 32 bits. The request has
  // to end in the memory error and not in a small block from a wrapped size.
  EXPECT_DEATH(qel_createVarStringFromPool(nullptr, UINT32_MAX), "Could not get memory");
  qel_varstring* s = qel_createVarStringFromString("x");
  // The width leaves no room for the terminator in 32 bits, since UINT32_MAX + 1 wraps to 0.
  EXPECT_DEATH(qel_VarStringJustify(nullptr, s, UINT32_MAX, ' '), "Could not get memory");
  // EXPECT_DEATH runs its statement in a child process, so the string is still whole here and has
  // to be released.
  qel_deleteVarStringS(s);
}

TEST(VarStringSet, ReplacesTextOfPrivateDestination) {
  Vs src(qel_createVarStringFromString("a longer source text"));
  Vs dest(qel_createVarStringFromString("dest"));
  qel_varstring* holder = qel_cloneVarString(dest.s);
  // The destination is shared with holder, so the new text goes into another block and holder
  // keeps reading "dest".
  dest.reset(qel_setVarStringFromVarString(nullptr, dest.s, src.s));
  EXPECT_STREQ(dest->value, "a longer source text");
  EXPECT_STREQ(holder->value, "dest");
  qel_deleteVarStringS(holder);
  // Setting a string from itself returns it unchanged; clearing the destination first would lose
  // the source.
  EXPECT_EQ(qel_setVarStringFromVarString(nullptr, src.s, src.s), src.s);
  EXPECT_STREQ(src->value, "a longer source text");
}

// Appending: result text and capacity after each growth rule.
TEST(VarStringAppend, GrowthRules) {
  enum Op { kStr, kStrN, kChar, kInsert0 };
  // Growth adds 11 to the new length and rounds up to 4. The plain append and the single character
  // may fill the capacity exactly, while the counted append and the insert need a byte to spare.
  // So "abc" into an empty 4 stays at 4 with kStr but goes to 16 with kStrN. Only kStrN reads n.
  struct Case { const char* text; int32_t cap; Op op; const char* arg; uint32_t n; const char* want; uint32_t wantCap; } cases[] = {
      {"", 4, kStr, "abcd", 0, "abcd", 16},    // 0 + 4 + 11 = 15
      {"", 4, kStr, "abc", 0, "abc", 4},       // 0 + 3 + 1 <= 4
      {"", 4, kStrN, "abc", 3, "abc", 16},     // not below 4: 0 + 3 + 11 = 14
      {"", 4, kStrN, "abcdef", 2, "ab", 4},    // n cuts the text
      {"", 8, kStrN, "abc", 10, "abc", 8},     // the text ends first
      {"abc", 4, kChar, "d", 0, "abcd", 16},   // 3 + 11 = 14
      {"ab", 4, kChar, "c", 0, "abc", 4},
      {"bc", 4, kInsert0, "a", 0, "abc", 16},  // 2 + 1 + 1 not below 4: 14
      {"b", 4, kInsert0, "a", 0, "ab", 4},
  };
  for (const auto& c : cases) {
    Vs s(make(c.text, c.cap));
    switch (c.op) {
      case kStr: s.reset(qel_addString2VarString(nullptr, s.s, c.arg)); break;
      case kStrN: s.reset(qel_addStringN2VarString(nullptr, s.s, c.arg, c.n)); break;
      case kChar: s.reset(qel_addChar2VarString(nullptr, s.s, c.arg[0])); break;
      case kInsert0: s.reset(qel_insertInVarString(nullptr, s.s, c.arg, 0)); break;
    }
    EXPECT_STREQ(s->value, c.want) << c.text << " + " << c.arg;
    EXPECT_EQ(s->len, c.wantCap) << c.text << " + " << c.arg;
  }
}

TEST(VarStringAppend, NullStringsAndTexts) {
  Vs a(qel_addString2VarString(nullptr, nullptr, "xy"));
  EXPECT_STREQ(a->value, "xy");
  // Nothing to append means the same pointer comes back, with no copy and no growth.
  EXPECT_EQ(qel_addString2VarString(nullptr, a.s, nullptr), a.s);
  EXPECT_EQ(qel_addString2VarString(nullptr, a.s, ""), a.s);
  EXPECT_STREQ(a->value, "xy");
  Vs e(qel_addString2VarString(nullptr, nullptr, nullptr));
  EXPECT_EQ(e->len, 4u);
  // The counted append does not create a string from null, unlike the plain append above. The
  // date, time and insert calls below also return null.
  EXPECT_EQ(qel_addStringN2VarString(nullptr, nullptr, "abc", 2), nullptr);
  Vs c(qel_addChar2VarString(nullptr, nullptr, 'z'));
  EXPECT_STREQ(c->value, "z");
  EXPECT_EQ(c->len, 4u);
  Vs i(qel_addInt2VarString(nullptr, nullptr, 7, 10));
  EXPECT_EQ(i->len, 20u);
  EXPECT_STREQ(i->value, "7");
  EXPECT_EQ(qel_addDate2VarString(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(qel_addTime2VarString(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(qel_addDateNum2VarString(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(qel_insertInVarString(nullptr, nullptr, "a", 0), nullptr);
}

TEST(VarStringAppend, PoolGivenCreatesFromPoolExceptForCharacters) {
  qel_mempool* pool = qel_init_mempool(1000);
  qel_varstring* s = qel_addString2VarString(pool, nullptr, "a");
  EXPECT_EQ(s->type, QEL_VS_POOLED | QEL_VS_STRING);
  EXPECT_EQ(s->len, 8u);
  qel_varstring* n = qel_addLong2VarString(pool, nullptr, 1, 10);
  EXPECT_EQ(n->type, QEL_VS_POOLED | QEL_VS_STRING);
  EXPECT_EQ(n->len, 24u);
  // A single character creates a heap string even when a pool is given. The same delete call takes
  // both sorts and tells them apart by the string's type.
  qel_varstring* c = qel_addChar2VarString(pool, nullptr, 'c');
  EXPECT_EQ(c->type, static_cast<uint32_t>(QEL_VS_STRING));
  qel_deleteVarString(pool, c);
  qel_deleteVarString(pool, n);
  qel_deleteVarString(pool, s);
  // Each pooled string gave its place back, and the heap string was never counted, so the pool
  // holds no objects.
  EXPECT_EQ(pool->objs, 0u);
  free(pool);
}

// A text taken from the string itself survives the string moving as it grows.
TEST(VarStringAppend, OwnTextWhileGrowing) {
  Vs s(make("abc", 4));
  // The capacity of 4 is too small for 6 characters, so the text moves to 3 + 3 + 11 = 17, rounded
  // to 20, while its source is the old block.
  s.reset(qel_addString2VarString(nullptr, s.s, s->value));
  EXPECT_STREQ(s->value, "abcabc");
  // 6 + 4 + 1 = 11 is below 20, so this one happens in place, with source and destination in the
  // same buffer.
  s.reset(qel_addStringN2VarString(nullptr, s.s, s->value + 1, 4));
  EXPECT_STREQ(s->value, "abcabcbcab");
  // 10 + 10 + 1 = 21 is over 20, so the string moves again. The result is "a", then the whole old
  // text, then its last nine characters.
  s.reset(qel_insertInVarString(nullptr, s.s, s->value, 1));
  EXPECT_STREQ(s->value, "aabcabcbcabbcabcbcab");
}

TEST(VarStringAppend, Numbers) {
  // Values are printed as unsigned in their own width, so -1 gives 4294967295 as an int and
  // 18446744073709551615 as a long.
  struct Case { int64_t v; bool wide; int base; const char* want; } cases[] = {
      {-1, false, 10, "4294967295"},
      {static_cast<int32_t>(3000000000u), false, 10, "3000000000"},
      {255, false, 16, "ff"},
      {-1, false, 16, "ffffffff"},
      {0, false, 8, "0"},
      {-1, true, 10, "18446744073709551615"},
      {-2, true, 16, "fffffffffffffffe"},
      {1234567890123LL, true, 10, "1234567890123"},
  };
  for (const auto& c : cases) {
    Vs s(qel_createVarStringFromString("n="));
    s.reset(c.wide ? qel_addLong2VarString(nullptr, s.s, c.v, c.base)
                   : qel_addInt2VarString(nullptr, s.s, static_cast<int32_t>(c.v), c.base));
    EXPECT_EQ(std::string(s->value), std::string("n=") + c.want);
  }
}

// Local time is UTC here so that dates and times are fixed.
class VarStringTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // The value is copied because the setenv below may invalidate the pointer from getenv. The
    // flag tells an unset variable from an empty one.
    if (tz != nullptr) saved_ = tz, hadTz_ = true;
    setenv("TZ", "UTC", 1);
    // localtime_r need not look at TZ again by itself, so tzset makes the change take effect, here
    // and when the old zone is put back.
    tzset();
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static time_t utc(int y, int mon, int d, int h, int m, int sec) {
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, so December 2007 is stored as 107 and
    // 11.
    tm.tm_year = y - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = sec;
    return timegm(&tm);
  }
  std::string saved_;
  bool hadTz_ = false;
};

TEST_F(VarStringTime, DateAndTime) {
  // The day in a date has no leading zero, but times and the numeric form are padded to two
  // digits: 1 December gives "1 Dec 2007" and "20071201".
  struct Case { time_t t; const char* date; const char* time; const char* num; } cases[] = {
      {utc(2007, 12, 1, 9, 5, 7), "1 Dec 2007", "09:05:07", "20071201"},
      {utc(2007, 12, 21, 23, 59, 59), "21 Dec 2007", "23:59:59", "20071221"},
      {utc(2007, 3, 5, 0, 0, 0), "5 Mar 2007", "00:00:00", "20070305"},
  };
  for (const auto& c : cases) {
    Vs d(qel_createVarStringFromString("on "));
    d.reset(qel_addDate2VarString(nullptr, d.s, c.t));
    EXPECT_EQ(std::string(d->value), std::string("on ") + c.date);
    Vs t(qel_createVarStringFromString("at "));
    t.reset(qel_addTime2VarString(nullptr, t.s, c.t));
    EXPECT_EQ(std::string(t->value), std::string("at ") + c.time);
    Vs n(qel_createVarStringFromString("replaced"));
    // The numeric date replaces the text already there, where the other two append to it.
    n.reset(qel_addDateNum2VarString(nullptr, n.s, c.t));
    EXPECT_STREQ(n->value, c.num);
  }
}

TEST_F(VarStringTime, GrowthRulesOfDateAndTime) {
  time_t t = utc(2007, 12, 21, 1, 2, 3);
  Vs d(make("", 4));
  d.reset(qel_addDate2VarString(nullptr, d.s, t));  // D = 0 + 2 + 11; 13 + 11 = 24
  EXPECT_EQ(d->len, 24u);
  d.reset(qel_changeVarString(nullptr, d.s, 40));
  // Emptying the text by hand keeps the capacity of 40, so the next append starts from length 0
  // with plenty of room.
  d->value[0] = '\0';
  d.reset(qel_addDate2VarString(nullptr, d.s, t));  // 14 < 40: kept
  EXPECT_EQ(d->len, 40u);
  Vs tm(make("ab", 12));
  tm.reset(qel_addTime2VarString(nullptr, tm.s, t));  // 2 + 9 = 11 < 12: kept
  EXPECT_EQ(tm->len, 12u);
  EXPECT_STREQ(tm->value, "ab01:02:03");
  Vs tg(make("abc", 12));
  tg.reset(qel_addTime2VarString(nullptr, tg.s, t));  // 12 not below 12: 3 + 19 = 22 -> 24
  EXPECT_EQ(tg->len, 24u);
  Vs n(make("", 4));
  n.reset(qel_addDateNum2VarString(nullptr, n.s, t));
  // Eight digits and the terminator take 9 bytes, which round up to 12.
  EXPECT_EQ(n->len, 12u);
  EXPECT_STREQ(n->value, "20071221");
}

TEST(VarStringInsert, Positions) {
  // Position 3 is the end of "abc" and appends. Position 4 lies beyond it and changes nothing.
  struct Case { const char* text; uint32_t pos; const char* want; } cases[] = {
      {"XY", 1, "aXYbc"}, {"XY", 0, "XYabc"}, {"XY", 3, "abcXY"}, {"XY", 4, "abc"}, {"", 1, "abc"}};
  for (const auto& c : cases) {
    Vs s(qel_createVarStringFromString("abc"));
    s.reset(qel_insertInVarString(nullptr, s.s, c.text, c.pos));
    EXPECT_STREQ(s->value, c.want) << c.text << " at " << c.pos;
  }
}

TEST(VarStringText, JustifyInPlaceAndRebuilt) {
  Vs a(make("ab", 8));
  // Padding goes on the left, and 5 + 1 bytes fit in 8, so the text shifts within its own block.
  a.reset(qel_VarStringJustify(nullptr, a.s, 5, '0'));
  EXPECT_STREQ(a->value, "000ab");
  EXPECT_EQ(a->len, 8u);
  a.reset(qel_VarStringJustify(nullptr, a.s, 3, ' '));  // already wider
  EXPECT_STREQ(a->value, "000ab");
  a.reset(qel_VarStringJustify(nullptr, a.s, 8, '.'));  // 8 + 1 > 8: a new string
  EXPECT_STREQ(a->value, "...000ab");
  EXPECT_EQ(a->len, 12u);

  // A shared string is rebuilt for the caller and left as it was for the other holder.
  Vs b(make("x", 4));
  qel_varstring* other = qel_cloneVarString(b.s);
  // 3 + 1 bytes would fit in 4, so sharing alone is the reason for a new string here.
  b.reset(qel_VarStringJustify(nullptr, b.s, 3, '-'));
  EXPECT_STREQ(b->value, "--x");
  EXPECT_STREQ(other->value, "x");
  qel_deleteVarStringS(other);
}

TEST(VarStringText, StripAndCase) {
  // The op picks the call: 0 strips the front, 1 the back, 2 both ends of white space and 'x', 3
  // and 4 change the case. Stripping stops at the first character to keep, so the inner x of
  // "x-ax-x" stays, and a text with nothing to keep ends up empty.
  struct Case { const char* text; int op; const char* want; } cases[] = {
      {" \t\n\v\f\rab c \r\n", 0, "ab c \r\n"},
      {" \t\n\v\f\rab c \r\n", 1, " \t\n\v\f\rab c"},
      {"  ", 0, ""},
      {"  ", 1, ""},
      {"", 1, ""},
      {"x x ab-c\tx ", 2, "ab-c"},  // 'x' and white space at both ends
      {"x-ax-x", 2, "-ax-"},
      {"xxx", 2, ""},
      {"aBc1-z", 3, "ABC1-Z"},
      {"aBc1-Z", 4, "abc1-z"},
  };
  for (const auto& c : cases) {
    Vs s(qel_createVarStringFromString(c.text));
    switch (c.op) {
      case 0: s.reset(qel_VarStringStripLeading(nullptr, s.s)); break;
      case 1: s.reset(qel_VarStringStripTrailing(nullptr, s.s)); break;
      case 2: s.reset(qel_VarStringStrip(nullptr, s.s, 'x')); break;
      case 3: s.reset(qel_VarStringToUpper(nullptr, s.s)); break;
      case 4: s.reset(qel_VarStringToLower(nullptr, s.s)); break;
    }
    EXPECT_STREQ(s->value, c.want) << c.op << " '" << c.text << "'";
  }
}

TEST(VarStringText, OperationsLeaveNonStringsAlone) {
  Vs n(qel_createVarStringFromString(" 12 "));
  n->type = QEL_VS_NUMBER;
  // Each text operation hands a non-string back as the same pointer with its text untouched.
  EXPECT_EQ(qel_VarStringStrip(nullptr, n.s, ' '), n.s);
  EXPECT_EQ(qel_VarStringToUpper(nullptr, n.s), n.s);
  EXPECT_EQ(qel_VarStringJustify(nullptr, n.s, 10, ' '), n.s);
  EXPECT_EQ(qel_VarStringSubstitute(nullptr, n.s, "1", "x", 0), n.s);
  EXPECT_EQ(qel_VarStringRemove(nullptr, n.s, 0, 1), n.s);
  EXPECT_STREQ(n->value, " 12 ");
  EXPECT_EQ(qel_VarStringToLower(nullptr, nullptr), nullptr);
  EXPECT_EQ(qel_VarStringIndexOf(n.s, "1", 0), -1);
  n->type = QEL_VS_STRING;
}

TEST(VarStringText, Substitute) {
  // The search goes on behind the inserted text, so replacing "a" with "aa" ends after one pass.
  // Matches before start are kept: "abab" from 1 changes only the second a.
  struct Case { const char* text; const char* from; const char* to; uint32_t start; const char* want; } cases[] = {
      {"aXa", "a", "aa", 0, "aaXaa"},
      {"hello world", "o", "", 0, "hell wrld"},
      {"abab", "a", "x", 1, "abxb"},
      {"aaa", "a", "b", 2, "aab"},
      {"abc", "a", "b", 4, "abc"},         // start beyond the text
      {"abc", "", "b", 0, "abc"},          // empty from
      {"one two one", "one", "three", 0, "three two three"},
      {"abc", "abc", "xyz", 0, "xyz"},
      {"abc", "d", "x", 0, "abc"},
  };
  for (const auto& c : cases) {
    Vs s(qel_createVarStringFromString(c.text));
    s.reset(qel_VarStringSubstitute(nullptr, s.s, c.from, c.to, c.start));
    EXPECT_STREQ(s->value, c.want) << c.text << ": " << c.from << " -> " << c.to;
  }
}

TEST(VarStringText, Remove) {
  // A count of 0 cuts everything from pos on. A range that reaches the end, such as 2 + 4 = 6,
  // leaves the text as it is. With UINT32_MAX the sum wraps to 1 in 32 bits and must not pass for
  // a short range.
  struct Case { uint32_t pos; uint32_t count; const char* want; } cases[] = {
      {2, 0, "ab"}, {2, 4, "abcdef"}, {2, 2, "abef"}, {0, 5, "f"}, {6, 0, "abcdef"}, {9, 1, "abcdef"},
      {2, UINT32_MAX, "abcdef"}};
  for (const auto& c : cases) {
    Vs s(qel_createVarStringFromString("abcdef"));
    s.reset(qel_VarStringRemove(nullptr, s.s, c.pos, c.count));
    EXPECT_STREQ(s->value, c.want) << c.pos << "," << c.count;
  }
}

TEST(VarStringText, MakeInt) {
  // Decimal is tried before hexadecimal, so "123" is 123 while "ff" and "1A" give 255 and 26.
  // Signs, blanks and values over 32 bits leave the string as text.
  struct Case { const char* text; bool number; int64_t value; } cases[] = {
      {"123", true, 123}, {"4294967295", true, 4294967295LL}, {"ff", true, 255}, {"1A", true, 26},
      {"0x10", true, 16}, {"12g", false, 0}, {"-1", false, 0}, {" 1", false, 0}, {"", false, 0},
      {"99999999999", false, 0}};
  for (const auto& c : cases) {
    Vs s(qel_createVarStringFromString(c.text));
    s.reset(qel_makeIntVarString(nullptr, s.s));
    EXPECT_EQ(s->type, static_cast<uint32_t>(c.number ? QEL_VS_NUMBER : QEL_VS_STRING)) << c.text;
    if (c.number) {
      // u8val holds the number here, while for a string it is the reading position, so it is
      // compared only after a conversion.
      EXPECT_EQ(s->u8val, c.value) << c.text;
    }
    EXPECT_STREQ(s->value, c.text);
  }
  // Only heap strings become numbers.
  qel_mempool* pool = qel_init_mempool(200);
  qel_varstring* p = qel_addString2VarString(pool, nullptr, "12");
  EXPECT_EQ(qel_makeIntVarString(pool, p), p);
  EXPECT_EQ(p->type, QEL_VS_POOLED | QEL_VS_STRING);
  free(pool);
  // A shared one is copied first.
  Vs a(qel_createVarStringFromString("42"));
  qel_varstring* other = qel_cloneVarString(a.s);
  a.reset(qel_makeIntVarString(nullptr, a.s));
  EXPECT_EQ(a->type, static_cast<uint32_t>(QEL_VS_NUMBER));
  EXPECT_EQ(other->type, static_cast<uint32_t>(QEL_VS_STRING));
  qel_deleteVarStringS(other);
}

TEST(VarStringQuery, IndexOf) {
  Vs s(qel_createVarStringFromString("abcabc"));
  // For both searches start is the lowest position a match may have, and the last search does not
  // run backwards from it: "c" from 6 finds nothing although one stands at 5. An empty text is
  // never found.
  struct Case { const char* text; uint32_t start; int32_t first; int32_t last; } cases[] = {
      {"c", 0, 2, 5}, {"c", 3, 5, 5}, {"c", 6, -1, -1}, {"c", 7, -1, -1}, {"abc", 0, 0, 3},
      {"abc", 1, 3, 3}, {"x", 0, -1, -1}, {"", 0, -1, -1}, {"ca", 0, 2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(qel_VarStringIndexOf(s.s, c.text, c.start), c.first) << c.text << "@" << c.start;
    EXPECT_EQ(qel_VarStringLastIndexOf(s.s, c.text, c.start), c.last) << c.text << "@" << c.start;
  }
  EXPECT_EQ(qel_VarStringIndexOf(s.s, nullptr, 0), -1);
  EXPECT_EQ(qel_VarStringIndexOf(nullptr, "a", 0), -1);
  Vs t(qel_createVarStringFromString("abcb"));
  EXPECT_EQ(qel_VarStringLastIndexOf(t.s, "b", 0), 3);
  Vs r(qel_createVarStringFromString("abc"));
  // The a matches but the x does not, so a partial match must not count.
  EXPECT_EQ(qel_VarStringLastIndexOf(r.s, "ax", 0), -1);
  Vs o(qel_createVarStringFromString("aaa"));
  // Overlapping matches count, so the last "aa" in "aaa" starts at 1 and not at 0.
  EXPECT_EQ(qel_VarStringLastIndexOf(o.s, "aa", 0), 1);
  Vs e(qel_createVarStringFromString(""));
  EXPECT_EQ(qel_VarStringLastIndexOf(e.s, "a", 0), -1);
}

TEST(VarStringQuery, Comparisons) {
  Vs abc(qel_createVarStringFromString("abc"));
  Vs abd(qel_createVarStringFromString("abd"));
  Vs num(qel_createVarStringFromString("abc"));
  // The text equals that of abc, so any difference in the results below comes from the type alone.
  num->type = QEL_VS_NUMBER;
  EXPECT_EQ(qel_cmpVarString(nullptr, nullptr), 0);
  // Null sorts before a text, and a non-string sorts before a string whatever it contains.
  EXPECT_EQ(qel_cmpVarString(nullptr, "a"), -1);
  EXPECT_EQ(qel_cmpVarString(abc.s, nullptr), 1);
  EXPECT_EQ(qel_cmpVarString(num.s, "abc"), -1);
  EXPECT_EQ(qel_cmpVarString(abc.s, "abc"), 0);
  EXPECT_LT(qel_cmpVarString(abc.s, "abd"), 0);
  EXPECT_GT(qel_cmpVarString(abd.s, "abc"), 0);

  EXPECT_EQ(qel_cmpVarVarString(nullptr, nullptr), 0);
  EXPECT_EQ(qel_cmpVarVarString(nullptr, abc.s), -1);
  EXPECT_EQ(qel_cmpVarVarString(abc.s, nullptr), 1);
  EXPECT_EQ(qel_cmpVarVarString(num.s, abc.s), -1);
  EXPECT_EQ(qel_cmpVarVarString(abc.s, num.s), 1);
  EXPECT_EQ(qel_cmpVarVarString(abc.s, abc.s), 0);
  EXPECT_LT(qel_cmpVarVarString(abc.s, abd.s), 0);

  // Only the first n characters count: "abc" and "abd" are equal over 2 and differ over 3.
  EXPECT_EQ(qel_cmpnVarString(abc.s, "abd", 2), 0);
  EXPECT_LT(qel_cmpnVarString(abc.s, "abd", 3), 0);
  EXPECT_EQ(qel_cmpnVarString(nullptr, nullptr, 1), 0);
  EXPECT_EQ(qel_cmpnVarString(num.s, "a", 1), -1);
  EXPECT_EQ(qel_cmpnVarVarString(abc.s, abd.s, 2), 0);
  EXPECT_GT(qel_cmpnVarVarString(abd.s, abc.s, 3), 0);
  EXPECT_EQ(qel_cmpnVarVarString(abc.s, num.s, 1), 1);
  num->type = QEL_VS_STRING;
}

// The text after the match start loses two characters, or what is left of them.
TEST(VarStringQuery, ContainsCutsAtMatch) {
  // Found is -1 and not found is 0. The cut also drops everything before the match and does not
  // depend on the length of find: "lo" at 3 in "hello world" leaves the text from 5 on, " world".
  struct Case { const char* text; const char* find; int result; const char* after; } cases[] = {
      {"hello world", "lo", -1, " world"},
      {"hello world", "h", -1, "llo world"},
      {"abc", "c", -1, ""},  // one character left at the match
      {"abc", "bc", -1, ""},
      {"abc", "", -1, "c"},
      {"", "", -1, ""},
      {"abc", "x", 0, "abc"},
  };
  for (const auto& c : cases) {
    Vs s(qel_createVarStringFromString(c.text));
    EXPECT_EQ(qel_cmpVarStringContains(s.s, c.find), c.result) << c.text << " / " << c.find;
    EXPECT_STREQ(s->value, c.after) << c.text << " / " << c.find;
  }
  Vs s(qel_createVarStringFromString("abc"));
  EXPECT_EQ(qel_cmpVarStringContains(s.s, nullptr), -1);
  EXPECT_EQ(qel_cmpVarStringContains(nullptr, "a"), 0);
}

// The words as position and length pairs. The string must have been tokenized, since the list is
// read without a null check.
std::vector<std::pair<uint32_t, uint32_t>> words(const qel_varstring* s) {
  std::vector<std::pair<uint32_t, uint32_t>> w;
  for (uint32_t i = 0; i < s->tokenlist->len; ++i) w.emplace_back(s->tokenlist->poslen[i].position, s->tokenlist->poslen[i].length);
  return w;
}

TEST(VarStringWords, Tokenize) {
  using W = std::vector<std::pair<uint32_t, uint32_t>>;
  // Runs of delimiters count as one and leading ones are skipped, so "  a,,b" gives words at 2 and
  // 5. A delimiter at the very end leaves an empty last word, as {6, 0} for "ab cd ".
  struct Case { const char* text; const char* delims; W want; } cases[] = {
      {"ab cd ", " ", {{0, 2}, {3, 2}, {6, 0}}},
      {"", " ", {{0, 0}}},
      {"ab", " ", {{0, 2}}},
      {"  a,,b", " ,", {{2, 1}, {5, 1}}},
      {"a b", "", {{0, 3}}},
  };
  for (const auto& c : cases) {
    Vs s(qel_createVarStringFromString(c.text));
    qel_tokenizeVarString(s.s, c.delims);
    EXPECT_EQ(words(s.s), c.want) << "'" << c.text << "'";
    EXPECT_EQ(s->tokenlist->max_len, 16u);
  }
}

TEST(VarStringWords, ListGrowsAndIsRebuiltWhenEmpty) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "w ";
  text += "w";
  Vs s(qel_createVarStringFromString(text.c_str()));
  EXPECT_EQ(qel_numWordsVarString(s.s, " "), 41);
  // 41 words pass both 16 and 32, so the list has doubled twice. Word 40 starts at 2 * 40 = 80.
  EXPECT_EQ(s->tokenlist->max_len, 64u);
  EXPECT_EQ(s->tokenlist->poslen[40].position, 80u);
  // A list that is there is used as it is; an emptied one is rebuilt.
  strcpy(s->value, "x y");
  EXPECT_EQ(qel_numWordsVarString(s.s, " "), 41);
  // Emptying sets the count to 0 but keeps the list, so it can still be read on the next line.
  qel_untokenizeVarString(s.s);
  EXPECT_EQ(s->tokenlist->len, 0u);
  EXPECT_EQ(qel_numWordsVarString(s.s, " "), 2);
  EXPECT_EQ(qel_numWordsVarString(nullptr, " "), 0);
  qel_untokenizeVarString(nullptr);
}

TEST(VarStringPosition, ReadsCharactersInTurn) {
  Vs s(qel_createVarStringFromString("a\xff"));
  EXPECT_EQ(qel_currentPosVarString(s.s), 0);
  EXPECT_EQ(qel_incPosVarString(s.s), 'a');
  // Characters are returned as unsigned values, so 0xff stays distinct from the -1 that marks the
  // end.
  EXPECT_EQ(qel_incPosVarString(s.s), 0xff);
  EXPECT_EQ(qel_currentPosVarString(s.s), 2);
  EXPECT_EQ(qel_incPosVarString(s.s), -1);  // end of the text
  // The failed read left the position at 2, so one step back leads to the 0xff again.
  qel_decPosVarString(s.s);
  EXPECT_EQ(qel_incPosVarString(s.s), 0xff);
  // A position equal to the capacity lies outside the string, so both calls report -1.
  s->u8val = s->len;
  EXPECT_EQ(qel_currentPosVarString(s.s), -1);
  EXPECT_EQ(qel_incPosVarString(s.s), -1);
  s->u8val = 0;
  // Stepping back from 0 leaves the valid range and does not stop at the first character.
  qel_decPosVarString(s.s);
  EXPECT_EQ(qel_currentPosVarString(s.s), -1);
  EXPECT_EQ(qel_incPosVarString(s.s), -1);
}

}  // namespace
