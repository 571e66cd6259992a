// The framework's exception classes, their errors and trace records, and the
// conversions between exceptions and error objects.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/RMExceptions.h"
#include "trace/RMFTrace.h"
#include "errors/RMMessages.h"
#include "qz_cu_ext.h"
#include "trace_capture.h"

using namespace kelvo_rmf;

namespace {

// Throws or builds the framework's exceptions and checks the error object each one hands out, the
// trace records it leaves and the error or exception it is converted into. Errors from getError
// and RMMapExceptionToError go into an Err, which releases them with cu_rel_error_1 even when an
// assertion leaves the test early. Recording depends on the shared trace references, so the family
// test holds a TraceRef while one test requires that none is held. The thread's current error is
// shared state too, and the test that sets it resets it at its end.
struct ErrorDeleter {
  void operator()(cu_error_t* e) const { cu_rel_error_1(e); }
};
using Err = std::unique_ptr<cu_error_t, ErrorDeleter>;

// Holds the framework trace for a test.
struct TraceRef {
  TraceRef() { RMTraceAcquire(); }
  ~TraceRef() { RMTraceRelease(); }
};

// Each comparison adds 0 or 1, so the result is the number of captured entries that have both
// component "_RMF" and category 0.
size_t rmfErrors(TraceCapture& cap) {
  size_t n = 0;
  for (const TraceEntry& e : cap.entries()) n += e.component == "_RMF" && e.category == 0;
  return n;
}

// Expands to three constructor arguments at the place of use; inside a lambda, __func__ names the
// lambda's call operator, not the test.
#define SITE __func__, __LINE__, __FILE__

// One expected outcome: the what() text, the error id and the message number that the exception
// raised by thrower must show.
struct Row {
  const char* what;
  int id;
  int msg;
  std::function<void()> thrower;
};

}  // namespace

TEST(RMExceptions, FamilyTable) {
  // The what text is not always the thrown class's name: RMNoGlobalScope reports "RMGlobalScope".
  // Ids can repeat too, as 0x1800a does for two classes. The RMOperError rows share id 0x18001,
  // but their constructor arguments select message 1, 5 or 7.
  std::vector<Row> rows = {
      {"RMTooManyThreads", 0x1800b, 8, [] { throw RMTooManyThreads(SITE); }},
      {"RMNoFunction", 0x18007, 2, [] { throw RMNoFunction(SITE); }},
      {"RMNoOperationName", 0x18009, 3, [] { throw RMNoOperationName(SITE); }},
      {"RMInvalidPeriod", 0x18008, 4, [] { throw RMInvalidPeriod(__func__, -5, __LINE__, __FILE__); }},
      {"RMClassNameMissing", 0x1800a, 6, [] { throw RMClassNameMissing(); }},
      {"RMClassDefMissing", 0x18023, 37, [] { throw RMClassDefMissing(SITE); }},
      {"RMInvClassName", 0x10009, 38, [] { throw RMInvClassName(SITE); }},
      {"RMIllegalNesting", 0x1800a, 6, [] { throw RMIllegalNesting(SITE); }},
      {"RMTooManyParms", 0x1800c, 12, [] { throw RMTooManyParms(SITE); }},
      {"RMTableExists", 0x1800d, 13, [] { throw RMTableExists(SITE); }},
      {"RMInvalidTableName", 0x1800e, 14, [] { throw RMInvalidTableName(SITE); }},
      {"RMInvalidTablePointer", 0x1800f, 15, [] { throw RMInvalidTablePointer(SITE); }},
      {"RMNoTables", 0x1800f, 16, [] { throw RMNoTables(SITE); }},
      {"RMGlobalScope", 0x18010, 17, [] { throw RMNoGlobalScope(SITE); }},
      {"RMTableInBothLists", 0x18011, 18, [] { throw RMTableInBothLists(SITE); }},
      {"RMLockSetActive", 0x18012, 19, [] { throw RMLockSetActive(SITE); }},
      {"RMInvalidLockSet", 0x18013, 20, [] { throw RMInvalidLockSet(SITE); }},
      {"RMLockSetWrongThread", 0x18014, 21, [] { throw RMLockSetWrongThread(SITE); }},
      {"RMTransactionActive", 0x18015, 22, [] { throw RMTransactionActive(SITE); }},
      {"RMNoExclusiveTables", 0x18016, 23, [] { throw RMNoExclusiveTables(SITE); }},
      {"RMLocalTableInvalid", 0x18017, 24, [] { throw RMLocalTableInvalid(SITE); }},
      {"RMTransactionNotSupported", 0x18018, 25, [] { throw RMTransactionNotSupported(SITE); }},
      {"RMNoTable", 0x1801a, 27, [] { throw RMNoTable(SITE); }},
      {"RMTablesLockedShared", 0x1801b, 28, [] { throw RMTablesLockedShared(SITE); }},
      {"RMNoTransaction", 0x1801d, 30, [] { throw RMNoTransaction(SITE); }},
      {"RMRmcpMissing", 0x1801e, 32, [] { throw RMRmcpMissing(SITE); }},
      {"RMTreeMissing", 0x1801f, 33, [] { throw RMTreeMissing(SITE); }},
      {"RMClusterNameMissing", 0x18020, 34, [] { throw RMClusterNameMissing(SITE); }},
      {"RMObjectListMissing", 0x18021, 35, [] { throw RMObjectListMissing(SITE); }},
      {"RMInvalidObject", 0x18022, 36, [] { throw RMInvalidObject(SITE); }},
      {"RMInternalError", 0x1000007, 45, [] { throw RMInternalError(SITE, 45); }},
      {"RMWarning", 0x18100, 9, [] { throw RMWarning(SITE, "sr_open", 4); }},
      {"RMOperError", 0x18001, 1, [] { throw RMOperError(SITE, "pthread_mutex_lock", 22); }},
      {"RMOperError", 0x18001, 1, [] { throw RMOperError(SITE, "ffdc1", "f", 3); }},
      {"RMOperError", 0x18001, 5, [] { throw RMOperError(SITE, "f", "RMNoTable"); }},
      {"RMOperError", 0x18001, 7, [] { throw RMOperError(SITE, nullptr, "f", "X", 3); }},
      {"RMRmcRespError", 0x18028, 46, [] { throw RMRmcRespError(SITE, 0x10003, "busy"); }},
      {"RMMutexInitError", 0x18001, 1, [] { throw RMMutexInitError(__LINE__, __FILE__); }},
      {"RMAllocError", 0x18001, 1, [] { throw RMAllocError(__LINE__, __FILE__); }},
  };
  // Taken before anything is thrown, because an exception built without a trace reference leaves
  // no record and the count of 1 below would fail.
  TraceRef ref;
  TraceCapture cap;
  for (const Row& r : rows) {
    // Drops the previous row's records, so the expected count of 1 applies to this exception
    // alone.
    cap.clear();
    try {
      r.thrower();
      ADD_FAILURE() << r.what << " not thrown";
    } catch (CErrorException& x) {
      EXPECT_STREQ(x.what(), r.what);
      EXPECT_EQ(x.getErrorCode(), r.id) << r.what;
      Err e(x.getError());
      // Stops the whole test on null, since the following checks dereference the error.
      ASSERT_NE(e, nullptr) << r.what;
      EXPECT_EQ(e->cu_error_id, r.id) << r.what;
      EXPECT_EQ(e->cu_msg_num, r.msg) << r.what;
      EXPECT_STREQ(e->cu_msg_cat, "qz_rmf.cat");
      // The error's default text must equal the catalogue text looked up by the same message
      // number, which ties the two together.
      EXPECT_STREQ(e->cu_msg_default, RMMsgDefault(uint32_t(r.msg))) << r.what;
      EXPECT_EQ(rmfErrors(cap), 1u) << r.what;
      CErrorException copy(x);  // copies are not recorded again
      EXPECT_EQ(rmfErrors(cap), 1u) << r.what;
    }
  }
  // These classes must be caught as CException with code 0. The CErrorException handler stands
  // first, so that a class which does carry an error is reported instead of passing.
  for (auto thrower : std::vector<std::function<void()>>{
           [] { throw RMNoTrace(); }, [] { throw RMPathTooLong(); },
           [] { throw RMMutexAttrInitError(); }, [] { throw RMAllocFailed(); },
           [] { throw RMRcpNotFound(); }}) {
    try {
      thrower();
    } catch (CErrorException&) {
      ADD_FAILURE() << "plain class carries an error";
    } catch (CException& x) {
      EXPECT_EQ(x.getErrorCode(), 0);
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      EXPECT_EQ(std::string(x.what()).rfind("RM", 0), 0u);
    }
  }
}

TEST(RMExceptions, MessageValues) {
  // The message takes its values in another order than the constructor: the number 22 comes first,
  // then the function name.
  RMOperError a(SITE, "pthread_mutex_lock", 22);
  Err e(a.getError());
  ASSERT_EQ(e->cu_arg_cnt, 2u);
  EXPECT_EQ(e->cu_args[0].cu_arg_value.cu_int32, 22);
  EXPECT_STREQ(e->cu_args[1].cu_arg_value.cu_str, "pthread_mutex_lock");
  EXPECT_EQ(e->cu_qvdr_id, nullptr);

  // With this longer argument list the first text becomes the capture id, which the shorter form
  // above leaves null.
  RMOperError b(SITE, "ffdc-9", "f", "X", 3);
  e.reset(b.getError());
  EXPECT_STREQ(e->cu_qvdr_id, "ffdc-9");

  // Fixed line and file values replace SITE here, so that the message arguments can be compared
  // with known ones.
  RMInternalError i(__func__, 321, "file.cpp", 45);
  e.reset(i.getError());
  ASSERT_EQ(e->cu_arg_cnt, 2u);
  EXPECT_EQ(e->cu_args[0].cu_arg_value.cu_int32, 321);
  EXPECT_STREQ(e->cu_args[1].cu_arg_value.cu_str, "file.cpp");
  // Message number 0 still yields an error, whose default text is the catalogue's bad-id text.
  RMInternalError z(__func__, 1, "f", 0);
  e.reset(z.getError());
  EXPECT_STREQ(e->cu_msg_default, "Bad message id for message set qz_rmf_set");
  // A message whose conversions differ never reads the line as a text.
  RMInternalError odd(__func__, 1, "f", 38);
  EXPECT_EQ(odd.getErrorCode(), 0x1000007);
}

TEST(RMExceptions, WithoutTraceNothingIsRecorded) {
  // A reference left over from another test would turn recording on, so the test stops here unless
  // the count is zero.
  ASSERT_EQ(RMTraceRefs(), 0u);
  TraceCapture cap;
  RMNoTables x(SITE);
  EXPECT_EQ(rmfErrors(cap), 0u);
  EXPECT_EQ(x.getErrorCode(), 0x1800f);
}

// An exception with its own error keeps that id, 0x1801a here. A plain framework exception becomes
// message 10 with its name and code 0, and any other standard exception becomes message 11 under
// id 0x18001 with its what() text.
TEST(RMMapExceptionToError, ThreeKinds) {
  RMNoTable t(SITE);
  Err a(RMMapExceptionToError(t));
  EXPECT_EQ(a->cu_error_id, 0x1801a);
  RMNoTrace n;
  Err b(RMMapExceptionToError(n));
  EXPECT_EQ(b->cu_msg_num, 10);
  ASSERT_EQ(b->cu_arg_cnt, 2u);
  EXPECT_STREQ(b->cu_args[0].cu_arg_value.cu_str, "RMNoTrace");
  EXPECT_EQ(b->cu_args[1].cu_arg_value.cu_int32, 0);
  std::runtime_error r("boom");
  Err c(RMMapExceptionToError(r));
  EXPECT_EQ(c->cu_error_id, 0x18001);
  EXPECT_EQ(c->cu_msg_num, 11);
  EXPECT_STREQ(c->cu_args[0].cu_arg_value.cu_str, "boom");
}

// The mapped exception is a new RMOperError. For a caught framework error it uses message 7, whose
// arguments are the caught name, the operation and the caught id, and it takes over the capture id
// "ffdc-2". A standard exception gives message 5 with its text first.
TEST(RMMapException, KeepsTheCaughtErrorsIdAndCaptureId) {
  RMOperError inner(SITE, "ffdc-2", "read", 5);
  try {
    RMMapException(SITE, "RMTree::open", inner);
  } catch (RMOperError& x) {
    Err e(x.getError());
    EXPECT_EQ(e->cu_msg_num, 7);
    EXPECT_STREQ(e->cu_qvdr_id, "ffdc-2");
    EXPECT_STREQ(e->cu_args[0].cu_arg_value.cu_str, "RMOperError");
    EXPECT_STREQ(e->cu_args[1].cu_arg_value.cu_str, "RMTree::open");
    EXPECT_EQ(e->cu_args[2].cu_arg_value.cu_int32, 0x18001);
  }
  std::logic_error l("bad");
  try {
    RMMapException(SITE, "m", l);
  } catch (RMOperError& x) {
    Err e(x.getError());
    EXPECT_EQ(e->cu_msg_num, 5);
    EXPECT_STREQ(e->cu_args[0].cu_arg_value.cu_str, "bad");
  }
}

TEST(RMProcessError, UsesTheThreadErrorOnlyWithTheSameCode) {
  cu_set_error_1(33, "ffdc-t", "c.cat", 1, 1, "thread error");
  const char* id = "unchanged";
  // Code 34 differs from the thread error's 33, so id stays untouched; this runs first because the
  // matching call below overwrites id.
  RMProcessError(34, &id, 1, SITE);
  EXPECT_STREQ(id, "unchanged");
  RMProcessError(33, &id, 1, SITE);
  EXPECT_STREQ(id, "ffdc-t");
  try {
    // The same lookup feeds the thrown exception: code 33 matches, so "ffdc-t" becomes its capture
    // id.
    RMMapErrorToException(SITE, "cu_call", 33);
  } catch (RMOperError& x) {
    Err e(x.getError());
    EXPECT_STREQ(e->cu_qvdr_id, "ffdc-t");
    EXPECT_EQ(e->cu_args[0].cu_arg_value.cu_int32, 33);
  }
  // Clears the thread's error so that later tests on this thread don't pick it up.
  cu_reset_error_1();
}

TEST(RMCommonErrorException, ThrowsThePackagedError) {
  try {
    RMCommonErrorException(SITE, 0x1000e);
  } catch (CErrorException& x) {
    // The base class itself is thrown here, so what() gives its name and not one beginning with
    // "RM".
    EXPECT_STREQ(x.what(), "CErrorException");
    EXPECT_EQ(x.getErrorCode(), 0x1000e);
  }
  // For 0x18002 the call must end the process, not throw. The check runs in a child process, and
  // the empty pattern accepts any output.
  EXPECT_DEATH(RMCommonErrorException(SITE, 0x18002), "");
}
