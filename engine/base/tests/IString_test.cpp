/*
 * Checks IString's text operations, its storage on the heap or in a qel_mempool, and what it does
 * once its text is gone. Pool tests run on a fixture that makes a fresh pool before each test and,
 * after the test's strings are destroyed, expects the pool's object count to be back at zero. The
 * remaining tests use heap strings and mostly walk tables of inputs and expected texts.
 * Expectations go through a helper that reads with c_str(), which throws when a string has no
 * valid text, so a lost text shows up as an exception rather than a wrong comparison.
 */
#include "base/IString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "util/qel_varstring.h"

namespace {

// A string pool for one test; every string taken must be back at the end.
class IStringPoolTest : public ::testing::Test {
 protected:
  // The pool is one block with its arena inside, so a single free() releases it together with
  // whatever strings lie in it.
  void SetUp() override { pool = qel_init_mempool(4096); }
  void TearDown() override {
    // The strings are locals of the test body and are destroyed before TearDown runs, so a count
    // above zero here means a string kept its entry.
    EXPECT_EQ(pool->objs, 0u) << "a string was not given back to the pool";
    free(pool);
  }
  // The range is half open: an address equal to the arena's end counts as outside.
  bool inArena(const void* p) const {
    const char* c = static_cast<const char*>(p);
    return c >= QEL_POOL_ARENA(pool) && c < QEL_POOL_ARENA(pool) + pool->size;
  }
  qel_mempool* pool = nullptr;
};

// Copies the text into a std::string, so the result stays valid when the IString changes or dies
// later in the same expression.
std::string text(const IString& s) { return s.c_str(); }

// Pairs each constructor with its text and storage. A null text reads as empty, and a null pool
// means the heap.
TEST_F(IStringPoolTest, ConstructedTexts) {
  const char* none = nullptr;
  struct Case {
    IString s;
    const char* expect;
    bool pooled;
  };
  // Each IString is built directly in its array slot; a copy on the way would move pool strings to
  // the heap and break the pooled column. The second number is a minimum width filled with zeros:
  // 7 at width 3 gives "007", while 1234 at width 2 stays whole. Negative numbers are written as
  // unsigned values of their own width, so an int -1 gives 4294967295 and a long -1 gives
  // 18446744073709551615.
  Case cases[] = {
      {IString(), "", false},
      {IString("abc"), "abc", false},
      {IString(none), "", false},
      {IString(7u), "7", false},
      {IString(4294967295u), "4294967295", false},
      {IString(7u, 3u), "007", false},
      {IString(1234u, 2u), "1234", false},
      {IString(0u, 25u), "0000000000000000000000000", false},
      {IString(-1LL, "%lld"), "18446744073709551615", false},
      {IString(pool), "", true},
      {IString(pool, "text"), "text", true},
      {IString(pool, none), "", true},
      {IString(pool, 42u), "42", true},
      {IString(pool, -1), "4294967295", true},
      {IString(pool, -1L), "18446744073709551615", true},
      {IString(pool, -2LL), "18446744073709551614", true},
      {IString(pool, 7u, 3u), "007", true},
      {IString(static_cast<qel_mempool*>(nullptr)), "", false},
      {IString(static_cast<qel_mempool*>(nullptr), "heap"), "heap", false},
      {IString(static_cast<qel_mempool*>(nullptr), -1), "4294967295", false},
  };
  // Bound by reference, since a copied Case would hold a heap copy of its string.
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.s), c.expect);
    EXPECT_EQ(inArena(c.s.c_str()), c.pooled) << c.expect;
    // _valid() returns 0 for a usable string and nonzero for one without text, the reverse of what
    // a boolean reading suggests.
    EXPECT_EQ(c.s._valid(), 0);
  }
}

TEST_F(IStringPoolTest, CopiesNeverShareAndFollowTheirPool) {
  IString inPool(pool, "pooled text");
  IString heap(inPool);  // a copy of a pool string lives on the heap
  EXPECT_FALSE(inArena(heap.c_str()));
  EXPECT_EQ(text(heap), "pooled text");
  IString again(pool, heap);
  EXPECT_TRUE(inArena(again.c_str()));
  EXPECT_NE(again.c_str(), inPool.c_str());
  // Changing one copy and then reading the other two shows that no text is shared.
  heap.append("!");
  EXPECT_EQ(text(inPool), "pooled text");
  EXPECT_EQ(text(again), "pooled text");

  // Assignment copies the text and keeps each side's own storage.
  inPool = heap;
  EXPECT_TRUE(inArena(inPool.c_str()));
  EXPECT_EQ(text(inPool), "pooled text!");
  // The right-hand side is a pool temporary that dies at the end of the statement, so heap must
  // have taken its own copy of the text by then.
  heap = IString(pool, "back");
  EXPECT_FALSE(inArena(heap.c_str()));
  EXPECT_EQ(text(heap), "back");
  // Self-assignment must not release the old text before it has been copied.
  inPool = inPool;
  EXPECT_EQ(text(inPool), "pooled text!");
  inPool = "plain";
  EXPECT_EQ(text(inPool), "plain");
}

TEST_F(IStringPoolTest, PoolStringsGrowAndShrinkThroughTheirPool) {
  {
    // The inner scope destroys s before the count is read, so the last check sees the pool after
    // the string's own cleanup.
    IString s(pool);
    // Fifty times five characters make 250; 'x' and "12" bring it to 253, so justifying to 300
    // puts 47 dots in front. Replacing "word" by "w" then takes three characters from each of the
    // 50 words: 300 - 150 = 150.
    for (int i = 0; i < 50; ++i) s += "word ";
    s += 'x';
    s += 12u;
    s.rightJustify(300, '.');
    s.change("word", "w");
    s.upperCase();
    // 47 dots, then 50 times "W " and "X12"
    EXPECT_EQ(s.length(), 150u);
    // Positions count from 1, so the first "W" after 47 dots is at 48, and "X12", the last three
    // of 150 characters, starts at 148.
    EXPECT_EQ(s.indexOf("W W"), 48u);
    EXPECT_EQ(s.lastIndexOf("X12"), 148u);
    s.limit(1000);
    s.erase();
    EXPECT_TRUE(s.empty());
  }
  EXPECT_EQ(pool->objs, 0u);
}

TEST(IStringTest, TransferHandsOverAHeapBlock) {
  IString s("abc");
  s += "def";
  EXPECT_EQ(s.numWords(), 1u);  // builds a word list, which must not leak
  // Ownership passes to the caller, who must release the block with free().
  char* t = s.c_str_transfer();
  EXPECT_STREQ(t, "abcdef");
  free(t);
  // The conversion to const char* does not validate: it yields null for a string without text,
  // where c_str() throws.
  EXPECT_EQ(static_cast<const char*>(s), nullptr);
  EXPECT_EQ(s._valid(), 1);
  EXPECT_THROW(s.c_str(), std::exception);
}  // the destructor releases nothing more

// A string of a pool hands over a heap copy: the pool entry goes back to the
// pool and the caller can free what it got.
TEST_F(IStringPoolTest, TransferOfPoolStringGivesHeapMemory) {
  IString s(pool, "pooled");
  // Guards the later zero check: without an entry counted here, a count of zero after the transfer
  // would prove nothing.
  ASSERT_EQ(pool->objs, 1u);
  char* t = s.c_str_transfer();
  EXPECT_FALSE(inArena(t));
  EXPECT_STREQ(t, "pooled");
  // The entry is returned during the transfer itself, not when s is destroyed.
  EXPECT_EQ(pool->objs, 0u);
  free(t);
  EXPECT_EQ(static_cast<const char*>(s), nullptr);
  // Number appends and assignment bring a string back to life, from its pool.
  s += 5u;
  EXPECT_EQ(text(s), "5");
  EXPECT_TRUE(inArena(s.c_str()));
  free(s.c_str_transfer());
  // The source is a heap string, yet the new text lands in the arena: s remembers its pool even
  // while it has no text.
  s = IString("again");
  EXPECT_EQ(text(s), "again");
  EXPECT_TRUE(inArena(s.c_str()));
}

// Turns s's variable string into a number element, as the codec may hand one.
void makeNumber(IString& s) {
  // The text pointer lies QEL_VS_HDR bytes behind the start of its variable string, so stepping
  // back reaches the type field. Only the type changes and the characters stay as they were. The
  // string must still have text, because a null pointer has no header in front of it.
  char* value = const_cast<char*>(static_cast<const char*>(s));
  reinterpret_cast<qel_varstring*>(value - QEL_VS_HDR)->type = QEL_VS_NUMBER;
}

// Runs every listed operation on two unusable strings, one whose text was handed over and one
// whose element is marked as a number. Both must make it throw, whether the bad string is the
// target or the argument.
TEST(IStringTest, ValidatedOperationsThrowWithoutText) {
  IString good("fine");
  // The entries that capture by reference use good as the other operand, and one of them assigns
  // to it. An operation added here has to validate its string, or the loop below fails and reports
  // its index.
  std::vector<std::function<void(IString&)>> ops = {
      [](IString& s) { s.set("x"); },
      [](IString& s) { s.erase(); },
      [](IString& s) { s.limit(40); },
      [](IString& s) { (void)s.c_str(); },
      [](IString& s) { s.append("x"); },
      [](IString& s) { s.append("x", 10); },
      [](IString& s) { s.appendCR("x"); },
      [](IString& s) { s += 'x'; },
      [](IString& s) { s.insert(0, "x"); },
      [](IString& s) { s.lowerCase(); },
      [](IString& s) { s.upperCase(); },
      [](IString& s) { s.rightJustify(9, ' '); },
      [](IString& s) { s.stripLeading(); },
      [](IString& s) { s.stripTrailing(); },
      [](IString& s) { s.change("a", "b"); },
      [](IString& s) { s.remove(1, 1); },
      [](IString& s) { s.d2x(); },
      [](IString& s) { (void)s.indexOf("a"); },
      [](IString& s) { (void)s.lastIndexOf('a'); },
      [](IString& s) { (void)s.find('a', 2); },
      [](IString& s) { (void)s.includes("a"); },
      [](IString& s) { (void)s.subString(1, 1); },
      [](IString& s) { (void)s.substr(0, 1); },
      [&](IString& s) { (void)s.compare(good); },
      [&](IString& s) { (void)good.compare(s); },
      [](IString& s) { (void)s.equal("a"); },
      [&](IString& s) { (void)good.equal(s); },
      [&](IString& s) { (void)(good == s); },
      [](IString& s) { (void)s.asUnsigned(10); },
      [](IString& s) { (void)s.asInt(); },
      [](IString& s) { (void)IString::d2x(s); },
      [&](IString& s) { (void)s.wordIndexOfPhrase(good); },
      [&](IString& s) { (void)s.indexOfPhrase(good, 1); },
      [](IString& s) { s.removeWords(1, 1); },
      [](IString& s) { IString copy(s); },
      [](IString& s) { IString copy(nullptr, s); },
      [&](IString& s) { good = s; },
      [](IString& s) { (void)(s + "x"); },
      [](IString& s) {
        std::ostringstream out;
        out << s;
      },
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    // Fresh strings for each operation keep one entry's effects from reaching the next.
    IString gone("text");
    free(gone.c_str_transfer());
    EXPECT_THROW(ops[i](gone), std::exception) << "operation " << i;

    IString number("12 3");
    makeNumber(number);
    EXPECT_THROW(ops[i](number), std::exception) << "operation " << i;
    // The refusal must come before any change. The unvalidated conversion is used because c_str()
    // would throw for a number element.
    EXPECT_STREQ(static_cast<const char*>(number), "12 3") << "operation " << i;
  }
  // Also covers the assignment from a bad string, which must throw before it touches its target.
  EXPECT_EQ(text(good), "fine");

  // Not validated: plain reads and the word count.
  IString gone("text");
  free(gone.c_str_transfer());
  // A string without text has no words, whereas an empty string counts as one word.
  EXPECT_EQ(gone.numWords(), 0u);
  EXPECT_EQ(text(gone.word(1)), "");
  IString n("x");
  n.append(gone);  // nothing to add
  // Nothing is added, not even the line end.
  n.appendCR(gone);
  EXPECT_EQ(text(n), "x");
}

// Positions count from 1 and 0 means not found. Searching for an empty text, a null pointer or the
// NUL character finds nothing.
TEST(IStringTest, Positions) {
  IString abc("abcabc"), def("abcdef");
  EXPECT_EQ(abc.indexOf('c'), 3u);
  EXPECT_EQ(abc.lastIndexOf('c'), 6u);
  EXPECT_EQ(abc.indexOf('x'), 0u);
  EXPECT_EQ(abc.indexOf("ca"), 3u);
  EXPECT_EQ(abc.lastIndexOf("ab"), 4u);
  EXPECT_EQ(abc.lastIndexOf("x"), 0u);
  EXPECT_EQ(abc.indexOf(""), 0u);
  EXPECT_EQ(abc.indexOf(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(abc.indexOf('\0'), 0u);
  EXPECT_TRUE(abc.includes("bca"));
  EXPECT_FALSE(abc.includes("cb"));
  EXPECT_FALSE(abc.includes(""));

  // find() takes a start position and counts its result from there, with the start itself as 1:
  // "e" is fifth in "abcdef", so a search from 3 gives 5 - 3 + 1 = 3. A start of 0 acts like 1,
  // and a start past the end finds nothing.
  struct Find {
    const char* what;
    unsigned int start, expect;
  } finds[] = {
      {"e", 3, 3}, {"e", 0, 5}, {"e", 5, 1}, {"e", 6, 0}, {"a", 2, 0},
      {"f", 6, 1}, {"f", 7, 0}, {"f", 99, 0}, {"cd", 2, 2}, {"", 2, 0},
  };
  for (const Find& f : finds) {
    EXPECT_EQ(def.find(f.what, f.start), f.expect) << f.what << " from " << f.start;
    // One-character searches also go through the char overload, which must agree with the text
    // overload.
    if (strlen(f.what) == 1) {
      EXPECT_EQ(def.find(f.what[0], f.start), f.expect);
    }
  }
}

TEST(IStringTest, SubStrings) {
  IString s("abcdef");
  // The start counts from 1 and a length of 0 means the rest. Asking for more than is left gives
  // an empty text, not a shortened one: from 5 only "ef" remains, so a length of 3 yields "". In
  // the last row 2 + 4294967295 wraps to 1 in 32 bits, so a plain sum compared with the length
  // would wrongly accept it.
  struct Sub {
    unsigned int start, n;
    const char* expect;
  } subs[] = {
      {2, 3, "bcd"}, {5, 3, ""},        {5, 0, "ef"},     {0, 3, ""}, {1, 6, "abcdef"},
      {6, 1, "f"},   {7, 0, ""},        {1, 0, "abcdef"}, {6, 2, ""}, {2, 4294967295u, ""},
  };
  for (const Sub& c : subs) EXPECT_EQ(text(s.subString(c.start, c.n)), c.expect) << c.start << "," << c.n;

  // Unlike subString(), this takes an offset from 0 and an end that is not included, so 1 to 3
  // gives "bc". An end of 0 means the end of the text even though it lies below the start.
  struct Substr {
    unsigned int from, to;
    const char* expect;
  } substrs[] = {
      {1, 3, "bc"}, {0, 6, "abcdef"}, {2, 0, "cdef"}, {5, 6, "f"}, {6, 7, ""},
      {3, 1, ""},  // to below from: empty, never a read past the text
      {3, 3, "def"},  // an empty range reads to the end
      {4294967295u, 2, ""},
  };
  for (const Substr& c : substrs) EXPECT_EQ(text(s.substr(c.from, c.to)), c.expect) << c.from << "," << c.to;
}

TEST(IStringTest, RemoveAndInsert) {
  // The position counts from 1 and a count of 0 removes everything from there on. Positions 0 and
  // 7 lie outside the six characters and change nothing. From position 2 five characters are left,
  // and a count of 5 leaves the text as it is.
  struct Rm {
    unsigned int pos, n;
    const char* expect;
  } cases[] = {
      {2, 2, "adef"}, {2, 0, "a"}, {2, 5, "abcdef"}, {0, 2, "abcdef"},
      {1, 5, "f"},    {6, 0, "abcde"}, {7, 0, "abcdef"}, {1, 0, ""},
  };
  for (const Rm& c : cases) {
    IString s("abcdef");
    EXPECT_EQ(text(s.remove(c.pos, c.n)), c.expect) << c.pos << "," << c.n;
  }
  IString s("abc");
  // The position is the number of characters kept in front of the new text, so 1 inserts after the
  // 'a' and the full length appends. With six characters, 7 is beyond the end and is ignored.
  s.insert(1, "XY");
  EXPECT_EQ(text(s), "aXYbc");
  s.insert(5, "!");
  EXPECT_EQ(text(s), "aXYbc!");
  s.insert(7, "?");
  EXPECT_EQ(text(s), "aXYbc!");
}

TEST(IStringTest, Appending) {
  IString x("x");
  // The second argument is the greatest length the result may have, not a number of characters to
  // take. "x" plus "abc" would be 4, over the limit of 3, so nothing is added; "ab" fits exactly.
  // An append is taken whole or not at all.
  x.append("abc", 3);
  EXPECT_EQ(text(x), "x");
  x.append("ab", 3);
  EXPECT_EQ(text(x), "xab");
  x.append(IString("cd"), 5);
  EXPECT_EQ(text(x), "xabcd");
  x.append(IString("e"), 5);
  EXPECT_EQ(text(x), "xabcd");

  IString y("x");
  // An empty or null argument adds no line end either.
  y.appendCR("");
  y.appendCR(static_cast<const char*>(nullptr));
  y.appendCR(IString());
  EXPECT_EQ(text(y), "x");
  y.appendCR("y");
  EXPECT_EQ(text(y), "xy\n");
  y.appendCR(IString("z"));
  EXPECT_EQ(text(y), "xy\nz\n");

  IString n("n");
  // An int is appended as its unsigned value, so the result is "n", "4294967295", "7", "c" and "!"
  // in a row; the null pointer adds nothing.
  n += -1;
  n += 7u;
  n += 'c';
  n += static_cast<const char*>(nullptr);
  n += IString("!");
  EXPECT_EQ(text(n), "n42949672957c!");

  IString a("ab");
  EXPECT_EQ(text(a + "cd"), "abcd");
  EXPECT_EQ(text(a + IString("e")), "abe");
  EXPECT_EQ(text(a + 12u), "ab12");
  EXPECT_EQ(text("<" + a), "<ab");
  // A null left operand counts as an empty text.
  EXPECT_EQ(text(static_cast<const char*>(nullptr) + a), "ab");
  EXPECT_EQ(text(a), "ab");
}

TEST_F(IStringPoolTest, OperatorPlusGivesHeapStrings) {
  IString a(pool, "ab");
  IString sum = a + "cd";
  // The result does not inherit the pool of its left operand.
  EXPECT_FALSE(inArena(sum.c_str()));
  EXPECT_EQ(text(sum), "abcd");
}

// Arguments that point into the string itself survive the change.
TEST(IStringTest, OwnTextAsArgument) {
  IString s("abc");
  s.append(s);
  EXPECT_EQ(text(s), "abcabc");
  s += s;
  EXPECT_EQ(text(s), "abcabcabcabc");
  // The argument points at the last three of s's own twelve characters, so they must be saved
  // before the old text is overwritten.
  s.set(s.c_str() + 9);
  EXPECT_EQ(text(s), "abc");
  s.insert(1, s.c_str());
  EXPECT_EQ(text(s), "aabcbc");
  // At this point s is "aabcbc" and offset 4 is its final "bc". Each of the two "bc" becomes the
  // full old text, giving "aa" + "aabcbc" + "aabcbc"; both arguments must keep their old value
  // until the last replacement.
  s.change(s.c_str() + 4, s.c_str());  // "bc" by the whole text
  EXPECT_EQ(text(s), "aaaabcbcaabcbc");
  s.appendCR(s);
  EXPECT_EQ(text(s), "aaaabcbcaabcbcaaaabcbcaabcbc\n");
}

TEST(IStringTest, ChangingInPlace) {
  IString s("  Mixed Case\t ");
  EXPECT_EQ(text(s.stripTrailing()), "  Mixed Case");
  EXPECT_EQ(text(s.stripLeading()), "Mixed Case");
  EXPECT_EQ(text(s.upperCase()), "MIXED CASE");
  EXPECT_EQ(text(s.lowerCase()), "mixed case");
  EXPECT_EQ(text(s.change("e", "EE")), "mixEEd casEE");
  // An empty search text matches nowhere, so the call returns with the text unchanged.
  EXPECT_EQ(text(s.change("", "x")), "mixEEd casEE");
  // Twelve characters get two dashes to reach 14. A width below the current length neither pads
  // nor cuts.
  EXPECT_EQ(text(s.rightJustify(14, '-')), "--mixEEd casEE");
  EXPECT_EQ(text(s.rightJustify(3, '-')), "--mixEEd casEE");
  s.set(static_cast<const char*>(nullptr));
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.length(), 0u);
  s.set("again");
  s.erase();
  EXPECT_TRUE(s.empty());
}

TEST(IStringTest, Comparisons) {
  IString a("abc"), b("abd"), a2("abc");
  EXPECT_LT(a.compare(b), 0);
  EXPECT_GT(b.compare(a), 0);
  EXPECT_EQ(a.compare(a2), 0);
  EXPECT_TRUE(a == a2);
  EXPECT_TRUE(a == "abc");
  EXPECT_TRUE("abc" == a);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a != "abd");
  EXPECT_TRUE("x" != a);
  // A null pointer equals no text here, although other operations treat it as empty.
  EXPECT_FALSE(a == static_cast<const char*>(nullptr));
  EXPECT_TRUE(IString().equal(""));
  std::ostringstream out;
  out << a << '|' << b;
  EXPECT_EQ(out.str(), "abc|abd");
}

TEST(IStringTest, Numbers) {
  // asInt() reads decimal whatever the base column says: "017" is 15 in base 0, where the leading
  // zero means octal, but 17 as an int. A small negative number wraps in the unsigned reading, so
  // -5 gives 4294967296 - 5 = 4294967291, while values beyond 32 bits stop at the limit.
  struct Num {
    const char* text;
    unsigned int base;
    unsigned int asUnsigned;
    int asInt;
  } cases[] = {
      {"42", 10, 42, 42},
      {"  42abc", 10, 42, 42},
      {"ff", 16, 255, 0},
      {"0x1F", 16, 31, 0},
      {"017", 0, 15, 17},
      {"-1", 10, 4294967295u, -1},
      {"-5", 10, 4294967291u, -5},
      {"+7", 10, 7, 7},
      {"4294967295", 10, 4294967295u, 2147483647},
      {"5000000000", 10, 4294967295u, 2147483647},  // saturates as a 32-bit reading
      {"-5000000000", 10, 4294967295u, -2147483647 - 1},
      {"2147483648", 10, 2147483648u, 2147483647},
      {"- 5", 10, 0, 0},
      {"", 10, 0, 0},
      {"abc", 10, 0, 0},
  };
  for (const Num& c : cases) {
    IString s(c.text);
    EXPECT_EQ(s.asUnsigned(c.base), c.asUnsigned) << c.text;
    EXPECT_EQ(s.asInt(), c.asInt) << c.text;
  }
}

TEST(IStringTest, DecimalToHex) {
  // Leading blanks are accepted and trailing characters are not, blanks included. An empty text
  // converts to "0", but one of blanks alone is refused.
  struct Hex {
    const char* text;
    const char* expect;  // null: not a decimal number
  } cases[] = {
      {"255", "ff"},       {"25x", nullptr},       {"", "0"},   {" 16", "10"},  {"16 ", nullptr},
      {"-1", "ffffffff"},  {"99999999999", "ffffffff"},      {"0", "0"},  {"   ", nullptr},
      {"4294967295", "ffffffff"},
  };
  for (const Hex& c : cases) {
    IString s(c.text);
    char buffer[21];
    EXPECT_EQ(s._d2x(buffer), c.expect != nullptr) << c.text;
    // On a refused text the member leaves the string as it was, while the static function returns
    // an empty string.
    EXPECT_EQ(text(s.d2x()), c.expect != nullptr ? c.expect : c.text);
    EXPECT_EQ(text(IString::d2x(IString(c.text))), c.expect != nullptr ? c.expect : "");
  }
}

TEST(IStringTest, Words) {
  IString s(" a  b ");
  // Leading and repeated separators open no words, but a trailing one leaves an empty last word,
  // so " a  b " has three. In the same way an empty string has one word.
  EXPECT_EQ(s.numWords(), 3u);
  EXPECT_EQ(text(s.word(1)), "a");
  EXPECT_EQ(text(s.word(2)), "b");
  EXPECT_EQ(text(s.word(3)), "");
  EXPECT_EQ(text(s.word(0)), "");
  EXPECT_EQ(text(s.word(4)), "");
  EXPECT_EQ(IString().numWords(), 1u);
  EXPECT_EQ(IString("one\ttwo\r\nthree").numWords(), 3u);

  // A change drops the cached words.
  s.append("cc\tddd");
  EXPECT_EQ(s.numWords(), 4u);
  EXPECT_EQ(text(s.word(3)), "cc");
  EXPECT_EQ(text(s.word(4)), "ddd");
  s.set("x y");
  EXPECT_EQ(s.numWords(), 2u);
  EXPECT_EQ(text(s.word(2)), "y");

  IString list("alpha beta gamma beta");
  EXPECT_EQ(list.wordIndexOfPhrase(IString("beta")), 2u);
  EXPECT_EQ(list.wordIndexOfPhrase(IString("gamma")), 3u);
  EXPECT_EQ(list.wordIndexOfPhrase(IString("delta")), 0u);
  // Only whole words match: "bet" is the start of "beta" and is not found.
  EXPECT_EQ(list.wordIndexOfPhrase(IString("bet")), 0u);
  EXPECT_EQ(list.indexOfPhrase(IString("beta"), 1), 0u);
}

TEST(IStringTest, RemoveWords) {
  // The separator after the removed words goes with them and the ones before stay, so "one
  // two\tthree" keeps its two blanks. When the last word goes, the separator before it goes
  // instead. A count past the end is cut to what is there; a first word of 0, one past the end, or
  // a count of 0 changes nothing.
  struct Case {
    const char* text;
    unsigned int first, count;
    const char* expect;
  } cases[] = {
      {"a b c", 2, 1, "a c"},     {"a b c", 1, 1, "b c"},       {"a b c", 3, 1, "a b"},
      {"a b c", 1, 3, ""},        {"a b c", 2, 9, "a"},         {"a b c", 1, 2, "c"},
      {"a b c", 0, 1, "a b c"},   {"a b c", 4, 1, "a b c"},     {"a b c", 2, 0, "a b c"},
      {"one  two\tthree", 2, 1, "one  three"}, {" lead x", 1, 1, " x"}, {"solo", 1, 1, ""},
      {"", 1, 1, ""},
  };
  for (const Case& c : cases) {
    IString s(c.text);
    (void)s.numWords();  // caches the word list, which the removal must drop
    EXPECT_EQ(text(s.removeWords(c.first, c.count)), c.expect) << c.text << " " << c.first << "," << c.count;
    // Compared with a fresh string of the expected text, so a stale list would show: "a b c"
    // cached three words and must report two after losing one.
    EXPECT_EQ(s.numWords(), IString(c.expect).numWords()) << c.text;
  }
}

}  // namespace
