/*
 * Checks the text and code that exceptions carry, what their tracing constructors record, and who
 * owns the cu_error_t inside a CErrorException. Later tests turn caught exceptions into error
 * objects and compare the compiled message catalog with the table in memory. Error objects are
 * released by hand with cu_rel_error_1, unless a CErrorException has taken them over. The fixture
 * compares the number of live ones before and after a test, so a missing release fails the test
 * even when its own checks pass.
 */
#include "CException.h"

#include <gtest/gtest.h>
#include <nl_types.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "CTraceManager.h"
#include "qz_dev_msg.h"
#include "trace_capture.h"

using namespace kelvo_base;

namespace {

// The message is allocated for the caller, so it is copied and then freed. A null message reads as
// an empty string, and the error object itself stays with the caller.
std::string message(const cu_error_t* e) {
  char* t = nullptr;
  EXPECT_EQ(cu_get_error_message_1(e, &t), 0);
  std::string s = t != nullptr ? t : "";
  free(t);
  return s;
}

// Error objects alive are counted by the stand-in: every test leaves none.
struct ExceptionTest : ::testing::Test {
  void SetUp() override { live = cu_test_live_errors(); }
  // The locals of the test body are destroyed before TearDown runs, so the exceptions have already
  // given up their error objects when this count is taken.
  void TearDown() override { EXPECT_EQ(cu_test_live_errors(), live); }
  long live = 0;
};

TEST_F(ExceptionTest, DescriptionsAndCodes) {
  // The exception is held by value as the base class, so a subclass is sliced on the way in. Its
  // name and code must therefore sit in the CException part to survive.
  struct Case {
    CException e;
    const char* what;
    int code;
  };
  const Case cases[] = {
      {CException(), "CException", 0},
      {CException(std::string("text")), "text", 0},
      {CException(9), "CException", 9},
      {CException("named", 4), "named", 4},
      {CNoMemory(), "CNoMemory", 0},
      {CInvalidParameter(), "CInvalidParameter", 0},
      {CBadOpenDir(2), "CBadOpenDir", 2},
      {CTraceLibError(35), "CTraceLibError", 35},
      {CBadMMap(-1), "CBadMMap", -1},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.e.what(), c.what);
    EXPECT_EQ(c.e.getErrorCode(), c.code) << c.what;
  }
}

TEST_F(ExceptionTest, TracedFormsRecordOnlyWhenTheLevelAllows) {
  CTraceComponent* sdk = CTraceManager::newComponent("_SDK", nullptr, 0);
  TraceCapture capture;
  // The last three numbers are the trace id, the category and the level. Level 1 is recorded here,
  // while quiet below asks for level 2 and leaves no entry but still has its name and code.
  CException e("pthread_create", 11, 120u, "CRunnable.cpp", sdk, 0u, 2u, 1u);
  EXPECT_STREQ(e.what(), "CException");
  EXPECT_EQ(e.getErrorCode(), 11);
  CException quiet("named", "mprotect", 12, 1u, "f.cpp", sdk, 0u, 2u, 2u);
  EXPECT_STREQ(quiet.what(), "named");
  EXPECT_EQ(quiet.getErrorCode(), 12);

  cu_error_t* err = nullptr;
  ASSERT_EQ(cu_pkg_error_1(&err, 77, nullptr, "x.cat", 1, 1, "bad %1$s", "thing"), 0);
  CErrorException ee("op", err, 7u, "g.cpp", sdk, 3u, 0u, 1u);
  // This form packages its error from the message parts instead of receiving a finished object.
  CErrorException pk("op2", 8u, "h.cpp", sdk, 4u, 0u, 1u, 78, nullptr, "x.cat", 1, 2, "n=%1$d", 5);
  CErrorException deep("op3", err, 9u, "i.cpp", sdk, 5u, 0u, 2u);
  // ee and deep hold duplicates, so err can go now; deep still answers 77 further down.
  cu_rel_error_1(err);
  const auto entries = capture.entries();
  // Five exceptions were built: e, ee and pk at level 1, quiet and deep at level 2. That leaves
  // three entries, in order of construction.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, 0u);
  EXPECT_EQ(entries[0].category, 2u);
  EXPECT_EQ(entries[0].text, "pthread_create CRunnable.cpp:120");
  EXPECT_EQ(entries[1].text, "op g.cpp:7 error 77: bad thing");
  EXPECT_EQ(entries[2].text, "op2 h.cpp:8 error 78: n=5");
  EXPECT_EQ(deep.getErrorCode(), 77);
  CTraceManager::deleteComponent(sdk);
}

TEST_F(ExceptionTest, OwnershipOfTheErrorObject) {
  cu_error_t* err = nullptr;
  ASSERT_EQ(cu_pkg_error_1(&err, 5, nullptr, nullptr, 1, 1, "%1$s", "v"), 0);
  long withOne = cu_test_live_errors();
  {
    CErrorException taken(err);  // takes it over
    EXPECT_EQ(taken.getErrorCode(), 5);
    EXPECT_STREQ(taken.what(), "CErrorException");
    // An unchanged count shows that no duplicate was made.
    EXPECT_EQ(cu_test_live_errors(), withOne);
  }
  // The destructor of taken released the object, so err dangles until the next call fills it
  // again.
  EXPECT_EQ(cu_test_live_errors(), withOne - 1);

  ASSERT_EQ(cu_pkg_error_1(&err, 6, nullptr, nullptr, 1, 1, "%1$s", "w"), 0);
  {
    CErrorException kept("desc", err);  // keeps a duplicate
    EXPECT_STREQ(kept.what(), "desc");
    EXPECT_EQ(kept.getErrorCode(), 6);
    cu_error_t* a = kept.getError();
    cu_error_t* b = kept.getError();
    // Each getError call hands out a new duplicate that the caller must release. Releasing a
    // before reading b shows that the two share no text.
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, err);
    cu_rel_error_1(a);
    EXPECT_EQ(message(b), "w");
    cu_rel_error_1(b);
    CErrorException copy(kept);
    cu_error_t* c = copy.getError();
    EXPECT_EQ(c->cu_error_id, 6);
    cu_rel_error_1(c);
    // The assignment must also release the error that copy held before; otherwise the fixture's
    // count would end one too high.
    copy = CErrorException(static_cast<cu_error_t*>(nullptr));
    EXPECT_EQ(copy.getError(), nullptr);
  }
  EXPECT_EQ(message(err), "w");  // the caller's object is untouched
  cu_rel_error_1(err);

  CErrorException none(static_cast<cu_error_t*>(nullptr));
  CErrorException noneCopy(none);
  EXPECT_EQ(noneCopy.getError(), nullptr);
  EXPECT_EQ(noneCopy.getErrorCode(), 0);
}

TEST_F(ExceptionTest, CurrentErrorAndPackaging) {
  cu_set_error_1(321, nullptr, "c.cat", 1, 4, "current %1$s", "one");
  CErrorException cur;
  EXPECT_EQ(cur.getErrorCode(), 321);
  // The current error is cleared before cur is read, so the text below can come only from the
  // object's own copy.
  cu_reset_error_1();
  cu_error_t* e = cur.getError();
  EXPECT_EQ(message(e), "current one");
  cu_rel_error_1(e);

  CErrorException pkg("named", 12, nullptr, "c.cat", 1, 5, "%1$s and %2$d", "a", 2);
  EXPECT_STREQ(pkg.what(), "named");
  EXPECT_EQ(pkg.getErrorCode(), 12);
  e = pkg.getError();
  EXPECT_EQ(message(e), "a and 2");
  cu_rel_error_1(e);

  // A text that cannot be packaged leaves no error, and the code.
  CErrorException bad(13, nullptr, "c.cat", 1, 5, "%2$s");
  // The 13 is the constructor's argument; there is no error object to read it from.
  EXPECT_EQ(bad.getErrorCode(), 13);
  EXPECT_EQ(bad.getError(), nullptr);
}

TEST_F(ExceptionTest, MapExceptionToError) {
  CNoMemory nomem;
  CBadStat stat(2);
  std::runtime_error plain("plain trouble");
  CErrorException own(44, nullptr, "o.cat", 1, 1, "own %1$s", "x");
  struct Case {
    std::exception* e;
    int id, num;
    std::string text;
  };
  // A CException maps to message 1 with its name and code, another std::exception to message 2
  // with its text, and a CErrorException to the error it carries.
  const Case cases[] = {
      {&nomem, QZ_DEV_ERR_UNEXPECTED, 1,
       "2645-200 An unexpected exception CNoMemory was caught with error code 0.\n"},
      {&stat, 98305, 1, "2645-200 An unexpected exception CBadStat was caught with error code 2.\n"},
      {&plain, 98305, 2, "2645-201 An unexpected exception plain trouble was caught.\n"},
      {&own, 44, 1, "own x"},
  };
  for (const Case& c : cases) {
    cu_error_t* err = CMapExceptionToError(*c.e);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->cu_error_id, c.id);
    EXPECT_EQ(err->cu_msg_num, c.num);
    EXPECT_EQ(message(err), c.text);
    // own keeps the catalog it was packaged with, so these fields are checked just for errors that
    // the mapping itself builds.
    if (c.id == 98305) {
      EXPECT_STREQ(err->cu_msg_cat, "qz_dev.cat");
      EXPECT_EQ(err->cu_msg_set, 1);
      EXPECT_EQ(err->cu_qvdr_id, nullptr);
    }
    cu_rel_error_1(err);
  }
}

// The compiled catalog holds the same texts as the published table, and
// messages are found in it by the catalog's name.
TEST_F(ExceptionTest, CatalogMatchesTheTable) {
  std::string path = std::string(QZ_DEV_CATALOG_DIR) + "/qz_dev.cat";
  nl_catd cat = catopen(path.c_str(), 0);
  // catopen reports failure as -1, not as null.
  ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
  // Entry 0 is the reserved text, so the comparison starts at 1. The default "missing" makes a gap
  // in the catalog show up as a mismatch.
  for (int n = 1; n < QZ_DEV_MSG_COUNT; ++n)
    EXPECT_STREQ(catgets(cat, QZ_DEV_MSG_SET, n, "missing"), cu_mesgtbl_qz_dev_set[n]) << n;
  catclose(cat);
  EXPECT_STREQ(cu_badid_qz_dev_set, "Bad message id for message set qz_dev_set");
  EXPECT_STREQ(cu_mesgtbl_qz_dev_set[0], "Reserved: DO NOT USE!");

  // Found through NLSPATH; the catalog's text wins over the default.
  setenv("NLSPATH", (std::string(QZ_DEV_CATALOG_DIR) + "/%N").c_str(), 1);
  cu_error_t* err = nullptr;
  ASSERT_EQ(cu_pkg_error_1(&err, 1, nullptr, QZ_DEV_CATALOG, 1, 3, "default %1$s", "bob"), 0);
  EXPECT_EQ(message(err),
            "2645-202 The user name \"bob\" that was specified for running the command does not exist.\n");
  cu_rel_error_1(err);
  // Removed again so that the search path does not carry over into later tests.
  unsetenv("NLSPATH");
}

}  // namespace
