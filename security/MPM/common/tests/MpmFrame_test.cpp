// The shared frame: message table, error recording, tracing, bounded reads
// and the loader's refusal of a file without the entry points.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "mpm_bytes.h"
#include "mpm_error.h"
#include "mpm_loader.h"
#include "mpm_messages.h"
#include "qz_cu.h"
#include "qz_tr.h"

namespace {

// Exercises the shared frame through its own calls, without a working mechanism module. The error
// tests record an error and read it back from the current error state, and the first of them also
// collects trace text through a test hook. The byte tests push the bounded reader past its end on
// purpose and try well-formed and malformed identities. The loader test expects a refusal that
// says why.
TEST(MpmMessages, TableIsIndexedByMessageNumber) {
  EXPECT_STREQ(mpm_msg_texts[0], "Reserved: DO NOT USE!");
  for (int n = 1; n <= 176; ++n) {
    char tag[16];
    // Eight characters are compared, the prefix, the dash and three digits. For n = 7 the text
    // must begin with 2649-007, so a missing or shifted entry fails at its own number.
    snprintf(tag, sizeof tag, "2649-%03d", n);
    EXPECT_EQ(strncmp(mpm_msg_texts[n], tag, 8), 0) << n;
  }
  EXPECT_STREQ(mpm_msg_text(MPM_M_037), "2649-037 Invalid security services or context token.");
  EXPECT_STREQ(mpm_msg_text(-1), "Bad message id for message set qzhba_set");
  // The count is one past the last valid number and takes the same fallback as a negative one.
  EXPECT_STREQ(mpm_msg_text(MPM_MSG_COUNT), "Bad message id for message set qzhba_set");
}

struct Captured {
  std::vector<std::string> texts;
};

void capture(const tr_test_record_t* r, void* user) {
  // The text is copied, so what was collected does not depend on the record once the hook has
  // returned.
  if (r->text != nullptr) static_cast<Captured*>(user)->texts.push_back(r->text);
}

const char* const kCats[] = {"Errors", "Info", "API"};

TEST(MpmError, RecordsCurrentErrorAndTracesText) {
  static mpm::TraceComponent trace("_MPT", kCats, 3);
  Captured seen;
  trace.ensureRegistered();
  ASSERT_EQ(tr_test_is_registered("_MPT"), 1);
  ASSERT_EQ(tr_set_trace_levels_1("_MPT:Errors=1"), 0);
  tr_test_set_record_hook(capture, &seen);
  const int rc = mpm::recordError(&trace, SEC_S_ARGS_ERR, MPM_M_027, "hba2_mpm", "mpm_start", 3, 0u);
  // The hook holds a pointer to a local, so it is removed before a failed assertion below can
  // leave the test.
  tr_test_set_record_hook(nullptr, nullptr);
  EXPECT_EQ(rc, SEC_S_ARGS_ERR);

  cu_error_t* err = nullptr;
  ASSERT_EQ(cu_get_error_1(&err), 0);
  EXPECT_EQ(err->cu_error_id, SEC_S_ARGS_ERR);
  EXPECT_STREQ(err->cu_msg_cat, "qzhba.cat");
  EXPECT_EQ(err->cu_msg_set, 1);
  EXPECT_EQ(err->cu_msg_num, 27);
  char* msg = nullptr;
  ASSERT_EQ(cu_get_error_message_1(err, &msg), 0);
  EXPECT_NE(strstr(msg, "Function name: mpm_start"), nullptr) << msg;
  EXPECT_NE(strstr(msg, "Positional parameter number: 3"), nullptr) << msg;
  free(msg);
  cu_rel_error_1(err);

  bool traced = false;
  for (const std::string& t : seen.texts) traced |= t.find("2649-027 hba2_mpm Failure") != std::string::npos;
  EXPECT_TRUE(traced);
}

TEST(MpmError, SetErrorAnswersTheCode) {
  EXPECT_EQ(mpm::setError(SEC_S_SOCKET_ERR, MPM_M_069, 104), SEC_S_SOCKET_ERR);
  cu_error_t* err = nullptr;
  ASSERT_EQ(cu_get_error_1(&err), 0);
  EXPECT_EQ(err->cu_msg_num, 69);
  cu_rel_error_1(err);
}

TEST(MpmBytes, ReaderStopsAtTheEnd) {
  const unsigned char b[] = {0x20, 0, 0, 0, 9, 1, 2};
  mpm::Reader r(b, sizeof b);
  uint8_t m = 0;
  uint32_t n = 0;
  const unsigned char* p = nullptr;
  ASSERT_TRUE(r.u8(&m));
  ASSERT_TRUE(r.be32(&n));
  EXPECT_EQ(n, 9u);
  // Five of the seven bytes are used by now. A refused take leaves the position where it was,
  // which is why the take of 2 below still succeeds.
  EXPECT_FALSE(r.take(n, &p));  // declared 9, two left
  EXPECT_TRUE(r.take(2, &p));
  EXPECT_FALSE(r.u8(&m));
  // A null buffer counts as empty whatever length comes with it.
  mpm::Reader none(nullptr, 10);
  EXPECT_EQ(none.left(), 0u);
}

TEST(MpmBytes, NetworkIdentityShape) {
  struct Case {
    const char* id;
    bool valid;
  } cases[] = {{"u@h", true}, {"@h", false}, {"u@", false}, {"u", false}, {"a@b@c", true}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(mpm::netidAt(c.id, true) != nullptr, c.valid) << c.id;
  // True selects the last at sign, false the first.
  EXPECT_STREQ(mpm::netidAt("a@b@c", true), "@c");
  EXPECT_STREQ(mpm::netidAt("a@b@c", false), "@b@c");
}

TEST(MpmLoader, RefusesFileWithoutEntryPoints) {
  mpm::Module m;
  std::string why;
  EXPECT_FALSE(mpm::loadModule(MPM_NOT_A_MODULE, &m, &why));
  EXPECT_NE(why.find("mpm_init"), std::string::npos) << why;
  EXPECT_EQ(m.handle, nullptr);
  EXPECT_FALSE(mpm::loadModule("/nonexistent/hba2mech.so", &m, &why));
}

}  // namespace
