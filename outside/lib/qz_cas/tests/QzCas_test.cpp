// The daemon's client library and the qzcasd stand-in: record round trips,
// malformed records, the exchange through two daemons and their refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "CasdNodes.h"
#include "qz_cas.h"

namespace {

sec_buffer_desc text(const char* s) {
  return sec_buffer_desc{static_cast<int32_t>(strlen(s) + 1), reinterpret_cast<unsigned char*>(const_cast<char*>(s))};
}

TEST(QzCasRecords, RequestAndReplyRoundTrip) {
  hba2_request_s req{HBA2_REQ_MAGIC, HBA2_REQ_VERSION, 0x5, text("svc"), text("node"), {}};
  sec_buffer_desc bytes{};
  ASSERT_EQ(hba2_marshal_request(&req, &bytes), 0);
  hba2_request_s back{};
  ASSERT_EQ(hba2_unmarshal_request(&bytes, &back), 0);
  EXPECT_EQ(back.req_flags, 0x5u);
  EXPECT_STREQ(reinterpret_cast<char*>(back.req_tname.value), "svc");
  EXPECT_EQ(back.req_ccdb.length, 0);
  // Every cut of the bytes is refused.
  for (int32_t n = 0; n < bytes.length; ++n) {
    sec_buffer_desc cut{n, bytes.value};
    hba2_request_s r{};
    EXPECT_EQ(hba2_unmarshal_request(&cut, &r), CAS_E_FORMAT) << n;
  }
  hba2_release_request(&back);
  sec_release_buffer(&bytes);

  hba2_reply_s rep{};
  rep.rep_magic = HBA2_REP_MAGIC;
  rep.rep_rcode = 16;
  rep.rep_ctxltime = -1;
  rep.rep_name = text("alice");
  ASSERT_EQ(cu_pkg_error_1(&rep.rep_error, 16, nullptr, "qzcas.cat", 1, 10, "refused %1$s\n", "now"), 0);
  ASSERT_EQ(hba2_marshal_reply(&rep, &bytes), 0);
  cu_rel_error_1(rep.rep_error);
  hba2_reply_s got{};
  ASSERT_EQ(hba2_unmarshal_reply(&bytes, &got), 0);
  EXPECT_EQ(got.rep_rcode, 16);
  EXPECT_EQ(got.rep_ctxltime, -1);
  ASSERT_NE(got.rep_error, nullptr);
  EXPECT_EQ(got.rep_error->cu_error_id, 16);
  char* msg = nullptr;
  ASSERT_EQ(cu_get_error_message_1(got.rep_error, &msg), 0);
  EXPECT_STREQ(msg, "refused now\n");
  free(msg);
  hba2_release_reply(&got);
  // A length word that claims more than is there.
  bytes.value[23] = 0x7F;
  EXPECT_EQ(hba2_unmarshal_reply(&bytes, &got), CAS_E_FORMAT);
  sec_release_buffer(&bytes);
}

struct Exchange {
  int rc = -1;
  hba2_reply_s rep{};
  ~Exchange() { hba2_release_reply(&rep); }
};

void ask(const casd_test::Node& node, uint32_t type, const char* tname, const char* thost, const sec_buffer_desc* ccdb,
         Exchange* ex) {
  cas_set_socket_path(node.socket.c_str());
  hba2_request_s req{HBA2_REQ_MAGIC, HBA2_REQ_VERSION, 0, text(tname), text(thost), {}};
  if (ccdb != nullptr) req.req_ccdb = *ccdb;
  cas_xdata_s x{{CAS_HDR_MAGIC, CAS_HDR_VERSION, CAS_SVC_HBA2, type, 0, 0, 0, 0}, {}};
  ASSERT_EQ(hba2_marshal_request(&req, &x.data), 0);
  cas_xdata_s back{};
  ex->rc = cas_send_request_uds_bind(&x, &back);
  sec_release_buffer(&x.data);
  if (ex->rc == 0 || ex->rc == 1) {
    ASSERT_EQ(hba2_unmarshal_reply(&back.data, &ex->rep), 0);
  }
  free(back.data.value);
  cas_set_socket_path(nullptr);
}

class QzCasDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    nodes_.add("nodea", 1);
    nodes_.add("nodeb", 2, 600);
    nodes_.trust("nodea", "nodeb");
    nodes_.trust("nodeb", "nodea");
  }
  casd_test::Nodes nodes_;
};

TEST_F(QzCasDaemon, AcquireThenAuthenticateOnTheTarget) {
  ASSERT_TRUE(nodes_.start("nodea"));
  ASSERT_TRUE(nodes_.start("nodeb"));
  Exchange acq;
  ask(nodes_["nodea"], CAS_MSG_ACQUIRE, "svc", "nodeb", nullptr, &acq);
  ASSERT_EQ(acq.rc, 0);
  ASSERT_EQ(acq.rep.rep_rcode, 0);
  ASSERT_GT(acq.rep.rep_ccdb.length, 0);

  Exchange auth;
  ask(nodes_["nodeb"], CAS_MSG_AUTHENTICATE, "[none]", "[none]", &acq.rep.rep_ccdb, &auth);
  ASSERT_EQ(auth.rc, 0);
  ASSERT_EQ(auth.rep.rep_rcode, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(auth.rep.rep_rgyname.value), "nodea");
  EXPECT_GT(auth.rep.rep_name.length, 0);
  EXPECT_GT(auth.rep.rep_skey.length, 0);
  EXPECT_GT(auth.rep.rep_ctxltime, 3500);  // the issuer's lifetime
  ASSERT_GT(auth.rep.rep_ccdb.length, 0);

  // The answer for the client unwraps on the client's node to the same key.
  Exchange back;
  ask(nodes_["nodea"], CAS_MSG_AUTHENTICATE, "[none]", "[none]", &auth.rep.rep_ccdb, &back);
  ASSERT_EQ(back.rep.rep_rcode, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(back.rep.rep_name.value), "svc");
  EXPECT_STREQ(reinterpret_cast<char*>(back.rep.rep_rgyname.value), "nodeb");
  ASSERT_EQ(back.rep.rep_skey.length, auth.rep.rep_skey.length);
  EXPECT_EQ(memcmp(back.rep.rep_skey.value, auth.rep.rep_skey.value, static_cast<size_t>(back.rep.rep_skey.length)), 0);
  EXPECT_EQ(back.rep.rep_ccdb.length, 0);

  // Replayed, changed, or presented to the wrong node: refused with 16.
  Exchange replay;
  ask(nodes_["nodeb"], CAS_MSG_AUTHENTICATE, "[none]", "[none]", &acq.rep.rep_ccdb, &replay);
  EXPECT_EQ(replay.rep.rep_rcode, 16);
  EXPECT_NE(replay.rep.rep_error, nullptr);
  Exchange fresh;
  ask(nodes_["nodea"], CAS_MSG_ACQUIRE, "svc", "nodeb", nullptr, &fresh);
  fresh.rep.rep_ccdb.value[10] ^= 1;
  Exchange changed;
  ask(nodes_["nodeb"], CAS_MSG_AUTHENTICATE, "[none]", "[none]", &fresh.rep.rep_ccdb, &changed);
  EXPECT_EQ(changed.rep.rep_rcode, 16);
  fresh.rep.rep_ccdb.value[10] ^= 1;
  Exchange elsewhere;
  ask(nodes_["nodea"], CAS_MSG_AUTHENTICATE, "[none]", "[none]", &fresh.rep.rep_ccdb, &elsewhere);
  EXPECT_EQ(elsewhere.rep.rep_rcode, 16);
}

TEST_F(QzCasDaemon, RefusalsUntrustedTargetsAndNoDaemon) {
  nodes_.add("nodec", 3);
  ASSERT_TRUE(nodes_.start("nodea"));
  Exchange untrusted;
  ask(nodes_["nodea"], CAS_MSG_ACQUIRE, "svc", "nodec", nullptr, &untrusted);
  EXPECT_EQ(untrusted.rep.rep_rcode, 16);

  nodes_.refuse("nodea", "acquire 13");
  Exchange refused;
  ask(nodes_["nodea"], CAS_MSG_ACQUIRE, "svc", "nodeb", nullptr, &refused);
  EXPECT_EQ(refused.rep.rep_rcode, 13);

  Exchange none;
  ask(nodes_["nodeb"], CAS_MSG_ACQUIRE, "svc", "nodea", nullptr, &none);  // not started
  EXPECT_EQ(none.rc, CAS_E_SOCKET);
}

TEST(QzCasSvcMap, TranslatesListedServices) {
  char tmpl[] = "/tmp/svcmap_XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  const char body[] = "# services\nqzsvc root\nweb  nobody # trailing\n";
  ASSERT_EQ(write(fd, body, sizeof body - 1), static_cast<ssize_t>(sizeof body - 1));
  close(fd);
  hba2_svcmap_test_set_file(tmpl);
  EXPECT_EQ(hba2_svcmap_init_mapping(), 0);
  char* local = nullptr;
  ASSERT_EQ(hba2_svcmap_translate_name("web", &local), 0);
  EXPECT_STREQ(local, "nobody");
  free(local);
  EXPECT_EQ(hba2_svcmap_translate_name("other", &local), 38);
  EXPECT_EQ(local, nullptr);
  hba2_svcmap_test_set_file(nullptr);
  unlink(tmpl);
}

}  // namespace
