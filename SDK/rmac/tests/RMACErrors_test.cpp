// Exceptions, error mapping and the trace component's level changes.
#include <gtest/gtest.h>
#include <nl_types.h>

#include <cstdlib>
#include <functional>

#include <stdexcept>
#include <string>

#include "RMACExceptions.h"
#include "RMACTrace.h"
#include "qz_cu.h"

namespace {

cu_error_t* errorOf(kelvo_base::CErrorException& e) { return e.getError(); }

// Releases the error at the end of the scope, also when an ASSERT leaves the test early. A copy
// would release the same error twice, so objects are not to be copied.
struct Released {
  explicit Released(cu_error_t* e) : err(e) {}
  ~Released() { cu_rel_error_1(err); }
  cu_error_t* err;
};

// The trace state belongs to the process. The first check therefore needs a process in which
// nothing has initialised the component yet, and the steps below build on each other in order.
TEST(RMACTrace, LevelsBeforeAndAfterTheComponent) {
  ASSERT_FALSE(RMACTrace::isRMACTraceInitialized());
  EXPECT_EQ(0, RMACTrace::getRMACTraceCategoryDetailLevels(RMACTrace::RMAC_TRACE_CATEGORY_REQUEST));
  // Without a component the setter answers 0, and the levels found after initialisation below are
  // 1, so this 3 is not remembered.
  EXPECT_EQ(0, RMACTrace::setRMACTraceCategoryDetailLevel(RMACTrace::RMAC_TRACE_CATEGORY_REQUEST, 3));
  RMACTrace::activateRMACTrace();  // nothing to change yet

  EXPECT_EQ(0, RMACTrace::initializeRMACTrace());
  ASSERT_TRUE(RMACTrace::isRMACTraceInitialized());
  ASSERT_NE(nullptr, RMACTrace::theRMACTraceComponent);
  EXPECT_STREQ("_RCA", RMACTrace::theRMACTraceComponent->getName());
  EXPECT_EQ(1, RMACTrace::getRMACTraceCategoryDetailLevels(RMACTrace::RMAC_TRACE_CATEGORY_REQUEST));

  EXPECT_EQ(1, RMACTrace::setRMACTraceCategoryDetailLevel(RMACTrace::RMAC_TRACE_CATEGORY_REQUEST, 3));
  EXPECT_EQ(3, RMACTrace::getRMACTraceCategoryDetailLevels(RMACTrace::RMAC_TRACE_CATEGORY_REQUEST));
  // Setting one category leaves the others at their initial level.
  EXPECT_EQ(1, RMACTrace::getRMACTraceCategoryDetailLevels(RMACTrace::RMAC_TRACE_CATEGORY_SESSION));
  // Out of range: refused, nothing changes.
  EXPECT_EQ(0, RMACTrace::setRMACTraceCategoryDetailLevel(5, 1));
  // Category 0 is readable on the next line and level 3 was accepted above, so it is the level 4
  // that is refused here.
  EXPECT_EQ(0, RMACTrace::setRMACTraceCategoryDetailLevel(0, 4));
  EXPECT_EQ(1, RMACTrace::getRMACTraceCategoryDetailLevels(0));

  RMACTrace::deactivateRMACTrace();
  for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(0, RMACTrace::getRMACTraceCategoryDetailLevels(c));
  RMACTrace::activateRMACTrace();
  // Activation sets level 1 throughout; the 3 set before the deactivation does not come back.
  for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(1, RMACTrace::getRMACTraceCategoryDetailLevels(c));
  EXPECT_EQ(0, RMACTrace::initializeRMACTrace());  // a second time keeps the component
}

// Every exception packs its error: identifier, message number and values.
TEST(RMACExceptions, PackedErrors) {
  // One row per constructor: the name what() gives, the error's identifier, message number and
  // count of values, and a function that throws the exception.
  struct Case {
    const char* name;
    int id;
    int msg;
    unsigned args;
    std::function<void()> raise;
  };
  // Their addresses alone matter: they serve as the session and group pointers the exceptions
  // report.
  int s1 = 0, s2 = 0, r = 0;
  // The first three rows share one identifier; the constructor's trailing arguments choose the
  // message. An int after the function name gives 1, a text gives 4, and a qualifier in front with
  // a text and an int behind gives 5.
  const Case cases[] = {
      {"RMOperError", 0x19001, 1, 2, [] { throw RMACOperErrorV1(0, "f", 1, "x.cpp", "mc_dispatch", 4); }},
      {"RMOperError", 0x19001, 4, 2, [] { throw RMACOperErrorV1(0, "f", 1, "x.cpp", "mc_dispatch", "Ex"); }},
      {"RMOperError", 0x19001, 5, 3,
       [] { throw RMACOperErrorV1(0, "f", 1, "x.cpp", "q1", "mc_dispatch", "Ex", 7); }},
      {"RMACNoGroup", 0x19003, 6, 0, [] { throw RMACNoGroupV1("f", 1, "x.cpp"); }},
      {"RMACNoSession", 0x19004, 9, 0, [] { throw RMACNoSessionV1("f", 1, "x.cpp"); }},
      {"RMACWrongSession", 0x19005, 10, 3, [&] { throw RMACWrongSessionV1("f", 1, "x.cpp", &s1, &s2, &r); }},
      {"RMACWrongGroup", 0x19006, 11, 3, [&] { throw RMACWrongGroupV1("f", 1, "x.cpp", &s1, &s2, &r); }},
      {"RMACNoClassName", 0x19007, 12, 0, [] { throw RMACNoClassNameV1("f", 1, "x.cpp"); }},
      {"RMACGroupNotStarted", 0x19008, 13, 0, [] { throw RMACGroupNotStartedV1("f", 1, "x.cpp"); }},
      {"RMACNoActionName", 0x19009, 14, 0, [] { throw RMACNoActionNameV1("f", 1, "x.cpp"); }},
      {"RMACInternalError", 0x19002, 7, 0, [] { throw RMACInternalErrorV1(1, "f", 1, "x.cpp", 7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " message " + std::to_string(c.msg));
    try {
      c.raise();
      // Reached when nothing was thrown; it ends the test there, so later rows are not run.
      FAIL();
    } catch (kelvo_base::CErrorException& e) {
      EXPECT_STREQ(c.name, e.what());
      // Wrapped before the first ASSERT, so that a failing check still releases the error.
      Released err(errorOf(e));
      ASSERT_NE(nullptr, err.err);
      EXPECT_EQ(c.id, err.err->cu_error_id);
      EXPECT_EQ(c.msg, err.err->cu_msg_num);
      EXPECT_EQ(c.args, err.err->cu_arg_cnt);
      EXPECT_STREQ("qz_rmac.cat", err.err->cu_msg_cat);
      EXPECT_EQ(1, err.err->cu_msg_set);
      char* text = nullptr;
      ASSERT_EQ(0, cu_get_error_message_1(err.err, &text));
      // Position 0 means that the text starts with the message prefix, not just that it contains
      // it.
      EXPECT_EQ(0, std::string(text).find("2645-2")) << text;
      // A percent sign left in the text would mean a placeholder that got no value.
      EXPECT_EQ(std::string::npos, std::string(text).find('%')) << text;
      // The rendered text is handed to the caller, who frees it with free().
      free(text);
    }
  }
}

TEST(RMACExceptions, MessageFiveBindsItsThreeValues) {
  try {
    // The constructor takes the function before the exception name while the text prints them the
    // other way round, so values bound by position alone would show up swapped. The null stands
    // where the table above passes "q1" and is not one of the three values.
    throw RMACOperErrorV1(0, "f", 1, "x.cpp", nullptr, "mc_end_session", "CBadThing", 42);
  } catch (RMACOperErrorV1& e) {
    Released err(e.getError());
    char* text = nullptr;
    ASSERT_EQ(0, cu_get_error_message_1(err.err, &text));
    EXPECT_STREQ("2645-204 Operation failed due to exception CBadThing from mc_end_session with error code 42.\n",
                 text);
    free(text);
  }
}

TEST(RMACExceptions, InternalErrorOutsideTheTableTakesTheBadIdText) {
  // The two ids lie just outside the messages 1 to 14 used above. The number is kept as given and
  // the default text alone is replaced.
  for (int id : {0, 15}) {
    RMACInternalErrorV1 e(1, "f", 1, "x.cpp", id);
    Released err(e.getError());
    ASSERT_NE(nullptr, err.err);
    EXPECT_EQ(id, err.err->cu_msg_num);
    EXPECT_STREQ("Bad message id for message set qz_rmac_set", err.err->cu_msg_default);
  }
}

TEST(RMACMapping, ErrorToExceptionTakesTheQvdrOnlyOfTheSameError) {
  // Leaves error 17 as the current error, with a qualifier that the mapping can pick up.
  cu_set_error_1(17, "qvdr-17", "x.cat", 1, 1, "%1$s", "failed");
  try {
    RMACMapErrorToExceptionV1(0, "f", 3, "x.cpp", "mc_dispatch", 17);
  } catch (RMACOperErrorV1& e) {
    Released err(e.getError());
    EXPECT_EQ(0x19001, err.err->cu_error_id);
    ASSERT_NE(nullptr, err.err->cu_qvdr_id);
    EXPECT_STREQ("qvdr-17", err.err->cu_qvdr_id);
    EXPECT_EQ(1, err.err->cu_msg_num);
    ASSERT_EQ(2u, err.err->cu_arg_cnt);
    // Message 1 stores the error code first and the function name second.
    EXPECT_EQ(17, err.err->cu_args[0].cu_arg_value.cu_int32);
    EXPECT_STREQ("mc_dispatch", err.err->cu_args[1].cu_arg_value.cu_str);
  }
  try {
    // The current error is still 17, so its qualifier must not be attached to 18.
    RMACMapErrorToExceptionV1(0, "f", 3, "x.cpp", "mc_dispatch", 18);
  } catch (RMACOperErrorV1& e) {
    Released err(e.getError());
    // Null and an empty text both count as having no qualifier.
    EXPECT_TRUE(err.err->cu_qvdr_id == nullptr || *err.err->cu_qvdr_id == '\0');
  }
  // Clears the current error so that later tests do not find it.
  cu_reset_error_1();
}

TEST(RMACMapping, ExceptionToError) {
  {
    RMACNoSessionV1 e("f", 1, "x.cpp");
    Released err(RMACMapExceptionToErrorV1(e));
    ASSERT_NE(nullptr, err.err);
    EXPECT_EQ(0x19004, err.err->cu_error_id);
    EXPECT_EQ(9, err.err->cu_msg_num);
  }
  {
    // A standard exception becomes the general error with message 3, and what() is its single
    // value.
    std::runtime_error e("boom");
    Released err(RMACMapExceptionToErrorV1(e));
    ASSERT_NE(nullptr, err.err);
    EXPECT_EQ(0x19001, err.err->cu_error_id);
    EXPECT_EQ(3, err.err->cu_msg_num);
    ASSERT_EQ(1u, err.err->cu_arg_cnt);
    EXPECT_STREQ("boom", err.err->cu_args[0].cu_arg_value.cu_str);
  }
  {
    // An exception of the base library without a packed error takes message 2, which carries two
    // values.
    kelvo_base::CException e("CSomething");
    Released err(RMACMapExceptionToErrorV1(e));
    ASSERT_NE(nullptr, err.err);
    EXPECT_EQ(2, err.err->cu_msg_num);
    EXPECT_EQ(2u, err.err->cu_arg_cnt);
  }
}

TEST(RMACMapping, ProcessErrorHandsOutTheQvdrOfTheSameError) {
  cu_set_error_1(9, "qv9", "x.cat", 1, 1, "%1$s", "t");
  char* qvdr = nullptr;
  // The current error is 9, so asking for 8 leaves the pointer null.
  RMACProcessError(0, 8, &qvdr, 0, "f", 1, "x.cpp");
  EXPECT_EQ(nullptr, qvdr);
  RMACProcessError(0, 9, &qvdr, 0, "f", 1, "x.cpp");
  ASSERT_NE(nullptr, qvdr);
  EXPECT_STREQ("qv9", qvdr);
  // The qualifier handed out belongs to the caller, who frees it.
  free(qvdr);
  cu_reset_error_1();
}

// The compiled catalog holds the table's texts; through NLSPATH a packed
// error renders from it, and RMACNoGroupV1 keeps its own text.
TEST(RMACCatalog, MatchesTheTableAndRenders) {
  std::string path = std::string(QZ_RMAC_CATALOG_DIR) + "/qz_rmac.cat";
  nl_catd cat = catopen(path.c_str(), 0);
  // catopen reports failure with -1 cast to its handle type, not with null.
  ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
  // Message numbers start at 1, so entry 0 is skipped. catgets returns "missing" for an absent
  // message, which then fails the comparison with the number printed.
  for (int n = 1; n < RMAC_MSG_COUNT; ++n)
    EXPECT_STREQ(cu_mesgtbl_qz_rmac_set[n], catgets(cat, QZ_RMAC_MSG_SET, n, "missing")) << n;
  catclose(cat);

  // The %N is replaced by the catalog name stored in the error, here "qz_rmac.cat", which leads to
  // the file opened above.
  setenv("NLSPATH", (std::string(QZ_RMAC_CATALOG_DIR) + "/%N").c_str(), 1);
  RMACOperErrorV1 oper(0, "f", 1, "x.cpp", "mc_dispatch", 4);
  Released err(oper.getError());
  char* text = nullptr;
  ASSERT_EQ(0, cu_get_error_message_1(err.err, &text));
  EXPECT_STREQ("2645-200 Operation failed due to error 4 returned from mc_dispatch.\n", text);
  free(text);
  RMACNoGroupV1 noGroup("f", 1, "x.cpp");
  Released err2(noGroup.getError());
  ASSERT_EQ(0, cu_get_error_message_1(err2.err, &text));
  EXPECT_STREQ(RMAC_NO_GROUP_TEXT, text);
  free(text);
  // The environment is shared by the whole process; later tests should not read the catalog
  // through it.
  unsetenv("NLSPATH");
}

}  // namespace
