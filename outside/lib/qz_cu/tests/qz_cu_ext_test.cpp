/*
 * Checks the error, cluster, node id, resource id and UTF-8 calls of the qz_cu extension library.
 * The tests share process state such as the thread's current error, the environment and scripted
 * failures, so they put back much of what they change. An error handed out by a get or package
 * call is released with cu_rel_error_1, and message texts are freed with free().
 */
#include "qz_cu_ext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

// Turns variadic arguments into the va_list that cu_vset_error_1 takes and passes its result on,
// which the first test expects to be the id given.
int vset(int id, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = cu_vset_error_1(id, nullptr, "x.cat", 1, 2, fmt, ap);
  va_end(ap);
  return rc;
}

// Text of the calling thread's current error. A null text reads as an empty string, and both the
// text and the error are released before returning.
std::string currentText() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  char* t = nullptr;
  cu_get_error_message_1(e, &t);
  std::string s = t != nullptr ? t : "";
  free(t);
  cu_rel_error_1(e);
  return s;
}

TEST(QzCuExt, ArgumentListErrorIsPerThreadAndCleared) {
  EXPECT_EQ(vset(0x1000012, "The system call, %1$s, returned the error: (%2$d) %3$s\n", "open", 2, ""),
            0x1000012);
  // The third value is an empty string, so a space is left between the bracket and the newline.
  EXPECT_EQ(currentText(), "The system call, open, returned the error: (2) \n");
  // A new thread starts without an error, so it must not see the text set on the main thread.
  std::thread([] { EXPECT_EQ(currentText(), ""); }).join();
  cu_set_no_error_1();
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  EXPECT_EQ(e->cu_error_id, 0);
  cu_rel_error_1(e);
}

TEST(QzCuExt, ArrayPackagingMakesDeepCopies) {
  // Baseline for the leak check below; errors left by other tests do not disturb the comparison.
  long live = cu_test_live_errors();
  char name[] = "RMx";
  cu_arg_t args[2]{};
  args[0].cu_arg_type = CU_ARG_CHAR_STR;
  args[0].cu_arg_value.cu_str = name;
  args[1].cu_arg_type = CU_ARG_INT32;
  args[1].cu_arg_value.cu_int32 = 7;
  cu_error_t* e = nullptr;
  EXPECT_EQ(cu_apkg_error_1(&e, 5, "ffdc", "c.cat", 1, 3, "%1$s %2$d", 2, args), 5);
  ASSERT_NE(e, nullptr);
  // Changes the caller's buffer after packaging. A shared pointer would now give "XMx 7".
  name[0] = 'X';
  char* t = nullptr;
  cu_get_error_message_1(e, &t);
  EXPECT_STREQ(t, "RMx 7");
  free(t);
  EXPECT_STREQ(e->cu_qvdr_id, "ffdc");
  cu_rel_error_1(e);
  EXPECT_EQ(cu_test_live_errors(), live);
  // A count of one with no array fails with -1; on success the call answers the error's own id, 5
  // above.
  EXPECT_EQ(cu_apkg_error_1(&e, 5, nullptr, nullptr, 1, 3, "%1$s", 1, nullptr), -1);
}

TEST(QzCuExt, OutsideAClusterTheDomainIsIW) {
  cu_cluster_info_t info;
  // Fills the record with a pattern so that a field the call leaves unwritten fails the
  // comparisons.
  memset(&info, 0x55, sizeof info);
  ASSERT_EQ(cu_get_cluster_info_1(&info), 0);
  EXPECT_STREQ(info.cu_cluster_ID, "IW");
  EXPECT_STREQ(info.cu_cluster_name, "IW");
  EXPECT_EQ(info.cu_node_number, 0u);

  // The scripted code 33 is used up by one call: the next one succeeds again.
  cu_test_fail_cluster_info(33);
  EXPECT_EQ(cu_get_cluster_info_1(&info), 33);
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  EXPECT_EQ(e->cu_error_id, 33);
  cu_rel_error_1(e);
  EXPECT_EQ(cu_get_cluster_info_1(&info), 0);
  cu_set_no_error_1();
}

TEST(QzCuExt, NodeIdFromTheEnvironment) {
  setenv("QZ_CU_NODE_ID", "00ab00cd12345678", 1);
  uint64_t id = 0;
  ASSERT_EQ(cu_get_node_id_1(&id), 0);
  EXPECT_EQ(id, 0x00ab00cd12345678ULL);
  unsetenv("QZ_CU_NODE_ID");
  // Without the variable just the return code is checked, since the id then depends on the
  // machine.
  EXPECT_EQ(cu_get_node_id_1(&id), 0);
  EXPECT_EQ(cu_get_node_id_1(nullptr), CU_EINVAL_ARG);
}

TEST(QzCuExt, ResourceIdsAreUniqueAndHandlesAre20Bytes) {
  setenv("QZ_CU_NODE_ID", "1122334455667788", 1);
  ASSERT_EQ(cu_gen_rsrc_ids_init_1(), 0);
  // Each 128-bit id is held as two 64-bit halves, and 4 rounds of 50 must leave 200 distinct
  // entries.
  std::set<std::pair<uint64_t, uint64_t>> seen;
  qz_resource_id_t ids[50];
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(cu_gen_rsrc_ids_1(ids, 50), 0);
    for (const auto& r : ids) {
      // Word 1 is the low half of the node id 0x1122334455667788.
      EXPECT_EQ(r.qz_id[1], 0x55667788u);
      seen.insert({uint64_t(r.qz_id[0]) << 32 | r.qz_id[1], uint64_t(r.qz_id[2]) << 32 | r.qz_id[3]});
    }
  }
  EXPECT_EQ(seen.size(), 200u);
  ASSERT_EQ(cu_gen_rsrc_ids_with_icid_1(ids, 1), 0);
  unsetenv("QZ_CU_NODE_ID");

  static_assert(sizeof(qz_resource_handle_t) == 20);
  qz_resource_handle_t h{};
  ASSERT_EQ(cu_gen_resource_handle_ext_1(&h, 0xffffffff, 2, 3, 4, 0x1234, 0xbeef, 5), 0);
  EXPECT_EQ(h.qz_header, 0xbeef1234u);
  // The last argument replaces the top four bits of the first word: 0xffffffff with 5 gives
  // 0x5fffffff. 16 needs a fifth bit and is refused below.
  EXPECT_EQ(h.qz_id.qz_id[0], 0x5fffffffu);
  EXPECT_EQ(h.qz_id.qz_id[3], 4u);
  EXPECT_EQ(cu_gen_resource_handle_ext_1(&h, 1, 2, 3, 4, 1, 1, 16), CU_EINVAL_ARG);
}

TEST(QzCuExt, Utf8ModeIsSetOnce) {
  // Clears the mode first, as it is kept for the process and may be set already.
  cu_test_set_utf8_assumed(0);
  EXPECT_EQ(cu_utf8_is_assumed_1(), 0);
  cu_assume_utf8_1();
  EXPECT_NE(cu_utf8_is_assumed_1(), 0);
  unsigned before = cu_test_flush_calls();
  EXPECT_EQ(cu_flush_cached_constant_1("__ActivePeerDomain"), 0);
  EXPECT_EQ(cu_test_flush_calls(), before + 1);
}

}  // namespace
