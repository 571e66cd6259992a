/*
 * Checks error packaging and rendering, message catalogs, codeset conversion and thread stack
 * sizes of the qz_cu library. Errors are made from a default text and its values, rendered through
 * the message helper and then released by the test. Refused calls are started with a bogus
 * pointer, so the tests also show that the output is set to null on failure.
 */
#include "qz_cu.h"
#include "qz_cu_ext.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Renders an error and takes over the text. The call must succeed, and the allocated text is freed
// once it is copied.
std::string message(const cu_error_t* e) {
  char* t = nullptr;
  EXPECT_EQ(cu_get_error_message_1(e, &t), CU_OK);
  std::string s = t != nullptr ? t : "";
  free(t);
  return s;
}

TEST(QzCuError, CurrentErrorIsNeverNullAndPerThread) {
  long live = cu_test_live_errors();
  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_get_error_1(&e), CU_OK);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->cu_error_id, 0);
  cu_rel_error_1(e);

  // Sets an error on the main thread; the new thread must still read id 0.
  EXPECT_EQ(cu_set_error_1(7, nullptr, "x.cat", 1, 3, "failed %1$s at %2$d", "open", 12), 7);
  std::thread([] {
    cu_error_t* other = nullptr;
    ASSERT_EQ(cu_get_error_1(&other), CU_OK);
    EXPECT_EQ(other->cu_error_id, 0);
    cu_rel_error_1(other);
  }).join();
  ASSERT_EQ(cu_get_error_1(&e), CU_OK);
  EXPECT_EQ(e->cu_error_id, 7);
  EXPECT_EQ(message(e), "failed open at 12");
  cu_rel_error_1(e);
  cu_reset_error_1();
  // With the copies released and the current error reset, the count of live errors is back at its
  // start value.
  EXPECT_EQ(cu_test_live_errors(), live);
}

TEST(QzCuError, DuplicateIsIndependent) {
  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_pkg_error_1(&e, 5, "ffdc", "c.cat", 1, 2, "%1$s/%2$s", "a", "b"), CU_OK);
  cu_error_t* d = nullptr;
  ASSERT_EQ(cu_dup_error_1(e, &d), CU_OK);
  // The source goes first, so the checks on d fail if the copy shares its strings.
  cu_rel_error_1(e);
  EXPECT_EQ(d->cu_error_id, 5);
  EXPECT_STREQ(d->cu_qvdr_id, "ffdc");
  EXPECT_EQ(message(d), "a/b");
  cu_rel_error_1(d);
}

// Values are read by index as the default text's conversions name them.
TEST(QzCuError, PackagingFollowsTheConversions) {
  struct Case {
    const char* format;
    const char* expected;
  };
  cu_error_t* e = nullptr;
  // Value 2 is named twice and before value 1, yet two arguments are stored, in index order.
  ASSERT_EQ(cu_pkg_error_1(&e, 1, nullptr, nullptr, 1, 1, "%2$d then %1$s, %2$05d %%", "x", 42), 0);
  EXPECT_EQ(e->cu_arg_cnt, 2u);
  EXPECT_EQ(e->cu_args[0].cu_arg_type, CU_ARG_CHAR_STR);
  EXPECT_EQ(e->cu_args[1].cu_arg_type, CU_ARG_INT32);
  EXPECT_EQ(message(e), "42 then x, 00042 %");
  cu_rel_error_1(e);
  // 5000000000 is above the 32-bit range, so the value must be read as a long for the text to come
  // out right.
  ASSERT_EQ(cu_pkg_error_1(&e, 1, nullptr, nullptr, 1, 1, "%s=%lu %c", "n", 5000000000ul, 'z'), 0);
  EXPECT_EQ(message(e), "n=5000000000 z");
  cu_rel_error_1(e);

  // Texts whose values cannot be read are refused.
  for (const char* bad : {"%2$s", "%1$s %s", "%1$s %1$d", "%*d", "%q", "%"}) {
    // In turn the texts leave value 1 without a type, mix numbered and plain conversions, give one
    // value two types, take a width from the arguments, use an unknown letter, and end after the
    // percent sign.
    e = reinterpret_cast<cu_error_t*>(1);
    EXPECT_EQ(cu_pkg_error_1(&e, 1, nullptr, nullptr, 1, 1, bad, "a", 1), CU_EINVAL_ARG) << bad;
    EXPECT_EQ(e, nullptr) << bad;
  }
}

// A text whose widths or precisions could ask for any amount of output is
// no format; what a format makes is cut at the message bound.
TEST(QzCuError, FieldWidthsAreBoundedAndMessagesCut) {
  cu_error_t* e = nullptr;
  // 64 is the largest width and precision accepted: "ab" gets 62 spaces before it, and 7 gets 63
  // zeros. The 65 cases below are refused.
  ASSERT_EQ(cu_pkg_error_1(&e, 1, nullptr, nullptr, 1, 1, "[%1$64s][%2$.64d][%1$-.3s]", "ab", 7), CU_OK);
  EXPECT_EQ(message(e), "[" + std::string(62, ' ') + "ab][" + std::string(63, '0') + "7][ab]");
  cu_rel_error_1(e);
  for (const char* bad : {"%1$65s", "2610-412 %1$999999999s", "%1$.65s", "%1$4294967297s", "%.*s", "%-*s"}) {
    // 4294967297 is 2^32 + 1 and would wrap to a width of 1 in 32 bits, so the bound has to hold
    // before any such cut.
    e = reinterpret_cast<cu_error_t*>(1);
    EXPECT_EQ(cu_pkg_error_1(&e, 1, nullptr, nullptr, 1, 1, bad, "a", 1), CU_EINVAL_ARG) << bad;
    EXPECT_EQ(e, nullptr) << bad;
  }
  // An error made from values, whatever its text, is never rendered
  // through such a conversion.
  cu_arg_t arg{};
  arg.cu_arg_type = CU_ARG_CHAR_STR;
  arg.cu_arg_value.cu_str = const_cast<char*>("x");
  // Packaging from an argument array accepts the text; it is rendering that refuses it and sets
  // the text pointer to null.
  ASSERT_NE(cu_apkg_error_1(&e, 1, nullptr, nullptr, 1, 1, "2610-412 %1$999999999s", 1, &arg), -1);
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(cu_get_error_message_1(e, &text), CU_EINVAL_ARG);
  EXPECT_EQ(text, nullptr);
  cu_rel_error_1(e);

  struct Case {
    const char* what;
    std::string value;
    size_t length;  // of the message
  };
  const std::string e2 = "\xc3\xa9";  // one two-byte character
  // With "<[a" in front, the two-byte characters start at odd offsets. At an even bound the last
  // one would be split, so it is dropped whole and the message is one byte shorter.
  std::string utf8 = "a";
  while (utf8.size() < 2 * CU_MAX_MESSAGE_BYTES) utf8 += e2;
  const Case cases[] = {
      {"fits", std::string(CU_MAX_MESSAGE_BYTES - 2, 'x'), CU_MAX_MESSAGE_BYTES},
      {"long value", std::string(10 * CU_MAX_MESSAGE_BYTES, 'x'), CU_MAX_MESSAGE_BYTES},
      {"cut inside a character", "[" + utf8, CU_MAX_MESSAGE_BYTES - 1},
  };
  for (const Case& c : cases) {
    // The format adds two bytes, so a value of CU_MAX_MESSAGE_BYTES - 2 fits exactly.
    ASSERT_EQ(cu_pkg_error_1(&e, 1, nullptr, nullptr, 1, 1, "<%1$s>", c.value.c_str()), CU_OK);
    std::string m = message(e);
    EXPECT_EQ(m.size(), c.length) << c.what;
    EXPECT_EQ(m.substr(0, 12), ("<" + c.value).substr(0, 12)) << c.what;
    cu_rel_error_1(e);
  }
}

TEST(QzCuError, CatalogTextOnlyWithMatchingConversions) {
  // The process id in the name keeps test runs at the same time apart.
  auto dir = std::filesystem::temp_directory_path() / ("qz_cu_cat." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Message 1 has the same conversions as the default text used below; message 2 reads value 1 as
  // a number where the default reads a string.
  std::ofstream(dir / "m.msg") << "$set 1\n1 Katalog %1$s hat %2$d\n2 Falsch %1$d\n";
  std::string cmd = "gencat " + (dir / "m.cat").string() + " " + (dir / "m.msg").string();
  // The test needs the gencat tool on the machine to compile the catalog.
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string cat = (dir / "m.cat").string();

  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_pkg_error_1(&e, 1, nullptr, cat.c_str(), 1, 1, "default %1$s has %2$d", "x", 3), 0);
  EXPECT_EQ(message(e), "Katalog x hat 3");
  cu_rel_error_1(e);
  // The catalog text's %1$d does not match the string value, so the default text is rendered
  // instead.
  ASSERT_EQ(cu_pkg_error_1(&e, 1, nullptr, cat.c_str(), 1, 2, "wrong %1$s", "y"), 0);
  EXPECT_EQ(message(e), "wrong y");
  cu_rel_error_1(e);
  // A catalog file that does not exist also falls back to the default text.
  ASSERT_EQ(cu_pkg_error_1(&e, 1, nullptr, (dir / "none.cat").c_str(), 1, 1, "gone %1$s", "z"), 0);
  EXPECT_EQ(message(e), "gone z");
  cu_rel_error_1(e);
  std::filesystem::remove_all(dir);
}

TEST(QzCuIconv, SplitCharacterIsKeptForTheNextCall) {
  cu_iconv_t* cv = nullptr;
  ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", 1, &cv), 0);  // UTF-8 to Latin-1
  ASSERT_EQ(cv->cui_nominal_multiplier, 4);
  const char text[] = "a\xc3\xa9";  // "aé", cut inside the é
  const char* in = text;
  // Covers "a" and the first of the two bytes of the second character.
  size_t inLeft = 2;
  char out[8];
  char* o = out;
  size_t outLeft = sizeof out;
  // The whole character is converted and the split byte stays in the input: one byte left, with
  // the input pointer on it.
  EXPECT_EQ(cu_iconv_buf_1(cv, 0, &in, &inLeft, &o, &outLeft), uint32_t(CU_ICONV_PARTIAL));
  EXPECT_EQ(inLeft, 1u);
  EXPECT_EQ(in, text + 1);
  EXPECT_EQ(o - out, 1);
  inLeft = 2;  // the kept byte and the rest of the character
  EXPECT_EQ(cu_iconv_buf_1(cv, 0, &in, &inLeft, &o, &outLeft), 0u);
  EXPECT_EQ(std::string(out, size_t(o - out)), "a\xe9");

  // The byte 0xff does not occur in UTF-8, so it is illegal and not merely incomplete.
  const char bad[] = "\xff";
  in = bad;
  inLeft = 1;
  EXPECT_EQ(cu_iconv_buf_1(cv, 0, &in, &inLeft, &o, &outLeft), uint32_t(CU_ICONV_ILLEGAL));
  cu_iconv_close_1(cv);

  ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", 2, &cv), 0);
  char* s = nullptr;
  size_t n = 0;
  // Mode 2 converts the other way. An input length of 0 makes the call measure the string, and the
  // result has 2 + 1 + 2 = 5 bytes.
  EXPECT_EQ(cu_iconv_str_1(cv, 0, "\xe9t\xe9", 0, &s, &n), 0u);
  EXPECT_STREQ(s, "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(n, 5u);
  free(s);
  cu_iconv_close_1(cv);
  // A failed open must also clear cv, which still holds the closed converter's address.
  EXPECT_NE(cu_iconv_open_1("NO-SUCH-CODESET", 2, &cv), 0);
  EXPECT_EQ(cv, nullptr);
}

TEST(QzCuThread, StackSizeIsWholePagesAboveTheMinimum) {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  // 98304 is 24 pages of 4096 bytes and comes back unchanged; one byte more has to be rounded to
  // whole pages.
  EXPECT_EQ(cu_pick_thread_stacksize_1(98304), 98304u);
  EXPECT_EQ(cu_test_last_stacksize_request(), 98304u);
  EXPECT_EQ(cu_pick_thread_stacksize_1(98305) % page, 0u);
  EXPECT_GE(cu_pick_thread_stacksize_1(1), size_t(PTHREAD_STACK_MIN));
}

}  // namespace
