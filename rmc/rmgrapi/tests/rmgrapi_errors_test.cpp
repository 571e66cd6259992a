// Error codes, message texts, the common error table and the reporting
// modes of rmi_set_error_condition.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qz_tr_ext.h"
#include "rmi_api.h"
#include "rmi_error.h"
#include "rmi_trace.h"

namespace {

// Collects trace records for as long as it lives, each as "id:text". The hook is a plain function,
// so the object travels as the self pointer; the instance must therefore stay where it was built,
// and the destructor unhooks it before the vector goes away.
struct Records {
  std::vector<std::string> lines;
  static void hook(const tr_test_record_t* r, void* self) {
    static_cast<Records*>(self)->lines.push_back(std::to_string(r->trace_id) + ":" + r->text);
  }
  Records() { tr_test_set_record_hook(hook, this); }
  ~Records() { tr_test_set_record_hook(nullptr, nullptr); }
};

// The message comes back in a malloc'd buffer that is freed here; a null message becomes an empty
// string.
std::string text(const cu_error_t* e) {
  char* t = nullptr;
  cu_get_error_message_1(e, &t);
  std::string s = t != nullptr ? t : "";
  free(t);
  return s;
}

// Fetches the calling thread's error at construction and releases it at scope exit. An instance
// shows the state left by the calls before it, so the tests open a new block after each call they
// examine.
struct ThreadError {
  cu_error_t* e = nullptr;
  ThreadError() { cu_get_error_1(&e); }
  ~ThreadError() { cu_rel_error_1(e); }
};

class RmErrors : public ::testing::Test {
 protected:
  // Trace levels and the thread's error outlive a test, so both are reset here; a test that wants
  // records must raise a level itself.
  void SetUp() override {
    rmi_api_once();
    tr_set_trace_levels_1("_RMA:*=0");
    cu_set_no_error_1();
  }
};

TEST_F(RmErrors, CommonErrorTable) {
  struct Case {
    int32_t id;
    int32_t recordId;
    int32_t msgNum;
    const char* start;
  } cases[] = {
      {0x10000, 0x10000, 1, "2610-800 The requested service is not available."},
      {0x10013, 0x10013, 20, "2610-819 The command was not processed because a prior command in the\ngroup"},
      {0x10014, 0x10014, 21, "2610-820 "},
      {0x10015, 0x10015, 7, "2610-806 The specified attribute identifier"},
      {0x10016, 0x10016, 53, "2610-821 An error occurred while processing a command batch."},
      {0x10017, RM_E_INVALID_PARAMETER, 32, "2610-910 A parameter passed"},
      {0x1003e, RM_E_INVALID_PARAMETER, 32, "2610-910 "},
      {0x1003f, RM_E_INVALID_PARAMETER, 32, "2610-910 "},
      {5, RM_E_INVALID_PARAMETER, 32, "2610-910 "},
  };
  for (const Case& c : cases) {
    // The record may carry another id than the one asked for: 0x10017, 0x1003e, 0x1003f and 5 all
    // yield the RM_E_INVALID_PARAMETER record with message 32.
    const rm_common_error_t* r = rm_get_common_error(c.id);
    SCOPED_TRACE(c.id);
    EXPECT_EQ(r->rm_error_id, c.recordId);
    EXPECT_EQ(r->rm_msg_num, c.msgNum);
    EXPECT_STREQ(r->rm_msg_cat, "qz_rm.cat");
    EXPECT_EQ(r->rm_msg_set, 1);
    // rfind with position 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(std::string(r->rm_msg_default).rfind(c.start, 0), 0u) << r->rm_msg_default;
  }
  // The ready-made error has to agree with the table's row for 0x10013, message 20, and takes no
  // arguments.
  EXPECT_EQ(rmi_ECMDGRP.cu_error_id, 0x10013);
  EXPECT_EQ(rmi_ECMDGRP.cu_msg_num, 20);
  EXPECT_EQ(rmi_ECMDGRP.cu_arg_cnt, 0u);
  EXPECT_EQ(rmi_ECMDGRP.cu_qvdr_id, nullptr);
}

TEST_F(RmErrors, CodesCarryTheirMessageNumbers) {
  // 0x1000000 + k carries 2610-(899 + k); 2610-929 is 0x100001d.
  for (int k = 1; k <= 29; ++k) {
    // For k = 4 the code is 0x1000004 and the text found through its message number must begin
    // with "2610-903 ".
    int n = rmi_msg_num_of(0x1000000 + k);
    std::string expect = "2610-" + std::to_string(899 + k) + " ";
    // The formula would give 2610-928 for k = 29.
    if (k == 29) expect = "2610-929 ";
    if (k == 8 || k == 15 || k == 16) continue;  // numbers without a raising code
    EXPECT_EQ(std::string(cu_mesgtbl_qz_rm_set[n]).rfind(expect, 0), 0u) << k;
  }
  // Slot 0 is reserved so that a message number indexes the table directly: number 28 is entry 28.
  EXPECT_STREQ(cu_mesgtbl_qz_rm_set[0], "Reserved: DO NOT USE!");
  EXPECT_STREQ(cu_mesgtbl_qz_rm_set[28],
               "2610-906 The Resource Manager Library encountered an internal error at line %1$d \nin file "
               "%2$s, version %3$s.\n");
  EXPECT_STREQ(cu_badid_qz_rm_set, "Bad message id for message set qz_rm_set");
}

TEST_F(RmErrors, ThreadModeRecordsWithArgumentsAndClearsOnZero) {
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  // The values after message number 39 fill its inserts: the call name, the error number and a
  // last text, whose emptiness leaves the blank before the newline.
  EXPECT_EQ(rmi_set_error_condition(RMI_SRC_LIBRARY, &ctx, 0, "a/b/x.cpp", "1.1", 12, nullptr, RM_E_SYSCALL,
                                    39, "open", 2, ""),
            RM_E_SYSCALL);
  {
    ThreadError t;
    EXPECT_EQ(t.e->cu_error_id, RM_E_SYSCALL);
    EXPECT_EQ(t.e->cu_msg_num, 39);
    EXPECT_EQ(text(t.e), "2610-917 The system call, open, returned the error: (2) \n");
  }
  // No inserts are passed for message 28; its line, file and version come from the location
  // arguments 12, "x.cpp" and "1.1".
  EXPECT_EQ(rmi_set_error_condition(RMI_SRC_LIBRARY, &ctx, 0, "x.cpp", "1.1", 12, nullptr, RM_E_INTERNAL, 28),
            RM_E_INTERNAL);
  {
    ThreadError t;
    EXPECT_EQ(text(t.e),
              "2610-906 The Resource Manager Library encountered an internal error at line 12 \nin file x.cpp, "
              "version 1.1.\n");
  }
  // Code 0 wipes the internal error that the preceding call left on the thread.
  EXPECT_EQ(rmi_set_error_condition(RMI_SRC_LIBRARY, &ctx, 0, "x.cpp", "1.1", 1, nullptr, 0, 0), 0);
  ThreadError t;
  EXPECT_EQ(t.e->cu_error_id, 0);
}

TEST_F(RmErrors, ErrorsCategoryDecidesTheRecordNotTheError) {
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  {
    Records rec;
    // With every category at level 0 no record is written, yet the thread's error is set, as the
    // next block shows.
    RMI_ERR(&ctx, RM_E_RM_LOCKED, "RMx");
    EXPECT_TRUE(rec.lines.empty());
  }
  {
    ThreadError t;
    EXPECT_EQ(text(t.e), "2610-903 Another process has initialized the Resource Manager Library for \nresource "
                         "manager, RMx.\n");
  }
  tr_set_trace_levels_1("_RMA:Errors=1");
  Records rec;
  RMI_ERR(&ctx, RM_E_RM_LOCKED, "RMx");
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_NE(rec.lines[0].find("rmgrapi_errors_test.cpp"), std::string::npos) << rec.lines[0];
  // 16777220 is 0x1000004 in decimal, the code behind 2610-903.
  EXPECT_NE(rec.lines[0].find("error 16777220"), std::string::npos) << rec.lines[0];
}

TEST_F(RmErrors, SourceKindsMapTheirResults) {
  struct Case {
    int kind;
    int32_t in;
    int32_t code;
    int32_t msg;
  } cases[] = {
      {RMI_SRC_POOL, MP_NOMEM, RM_E_NOMEM, 2},       {RMI_SRC_POOL, MP_NOT_BLOCK, RM_E_INTERNAL, 28},
      {RMI_SRC_VALUES, 0, 0, 0},                     {RMI_SRC_VALUES, 1, 0x10014, 21},
      {RMI_SRC_VALUES, 2, 0x100001b, 48},            {RMI_SRC_VALUES, 4, 0x100001c, 49},
      {RMI_SRC_VALUES, 6, RM_E_NOMEM, 2},            {RMI_SRC_VALUES, 10, 0x100001d, 51},
      {RMI_SRC_VALUES, 3, RM_E_INTERNAL, 28},        {7, 1, RM_E_INTERNAL, 28},
  };
  for (const Case& c : cases) {
    int32_t code = c.in, msg = 0;
    // The code argument works both ways: it enters as the source's own result and leaves as the
    // library's code. A result or kind without a mapping, such as values result 3 or kind 7,
    // becomes RM_E_INTERNAL with message 28.
    rmi_get_api_error_info(c.kind, &code, &msg);
    EXPECT_EQ(code, c.code) << c.kind << "/" << c.in;
    EXPECT_EQ(msg, c.msg) << c.kind << "/" << c.in;
  }
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  // Result 10 is mapped to 0x100001d and message 51, which replaces the 0 passed as message
  // number; the trailing 7 becomes the insert.
  EXPECT_EQ(rmi_set_error_condition(RMI_SRC_VALUES, &ctx, 0, "x.cpp", "1.1", 3, nullptr, 10, 0, 7), 0x100001d);
  ThreadError t;
  EXPECT_EQ(text(t.e), "2610-929 The specified locale category, 7, is not a valid value.\n");
}

TEST_F(RmErrors, PackagedModeAndInternalOnly) {
  // In this mode the error lands in ctx.packaged and not on the thread, and the test has to
  // release it.
  rmi_error_context_t ctx = {RMI_MODE_PACKAGE, 0, 0, nullptr};
  // No memory is spent on reporting a memory shortage.
  EXPECT_EQ(RMI_ERR(&ctx, RM_E_NOMEM), RM_E_NOMEM);
  EXPECT_EQ(ctx.packaged, nullptr);
  // Internal only from a context that does not report specific codes.
  EXPECT_EQ(rmi_set_error_condition(RMI_SRC_LIBRARY, &ctx, RMI_ERR_INTERNAL_ONLY, "f.cpp", "1.1", 9, nullptr,
                                    RM_E_INVALID_CLASS_ID, 8),
            RM_E_INTERNAL);
  ASSERT_NE(ctx.packaged, nullptr);
  EXPECT_EQ(text(ctx.packaged),
            "2610-906 The Resource Manager Library encountered an internal error at line 9 \nin file f.cpp, "
            "version 1.1.\n");
  cu_rel_error_1(ctx.packaged);
  // The thread's own error is untouched by packaging.
  ThreadError t;
  EXPECT_EQ(t.e->cu_error_id, 0);

  rmi_error_context_t api = RMI_API_CONTEXT;
  // The same flag leaves the specific code alone when the context is the API one.
  EXPECT_EQ(rmi_set_error_condition(RMI_SRC_LIBRARY, &api, RMI_ERR_INTERNAL_ONLY, "f.cpp", "1.1", 9, nullptr,
                                    RM_E_INVALID_CLASS_ID, 8),
            RM_E_INVALID_CLASS_ID);
  rmi_error_context_t none = {RMI_MODE_NONE, 1, 0, nullptr};
  EXPECT_EQ(RMI_ERR(&none, RM_E_QUIESCED), RM_E_QUIESCED);
  // Even without a context the code passed in is returned, including one such as 77.
  EXPECT_EQ(rmi_set_error_condition(RMI_SRC_LIBRARY, nullptr, 0, "f", "v", 1, nullptr, 77, 1), 77);
}

TEST_F(RmErrors, DebugTextIsCutTo260Bytes) {
  tr_set_trace_levels_1("_RMA:Info=1");
  Records rec;
  std::string big(400, 'x');
  rmi_db_trace("/some/dir/file.cpp", 42, "%s", big.c_str());
  ASSERT_EQ(rec.lines.size(), 1u);
  std::string expect = "5:[file.cpp:42] ";
  EXPECT_EQ(rec.lines[0].rfind(expect, 0), 0u);
  // The hook adds the 2 bytes of "5:". The limit of 260 includes the 14 bytes of "[file.cpp:42] ",
  // so 246 remain for the message.
  EXPECT_EQ(rec.lines[0].size(), 2 + 260u);
}

}  // namespace
