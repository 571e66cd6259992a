// Establishing host-based contexts through two daemon stand-ins, and the
// credentials the module or the daemons must refuse.
#include <string.h>

#include "Hba2Fixture.h"
#include "mpm_os_fake.h"
#include "qz_cu_net.h"

#include <fstream>

namespace {

using hba2_test::ctx;
using hba2_test::TwoNodes;

// The length test keeps two contexts without a key from counting as equal.
bool sameKey(const mpm_ctx_token_s* a, const mpm_ctx_token_s* b) {
  return a->mct_skey.type == b->mct_skey.type && a->mct_skey.length == b->mct_skey.length &&
         a->mct_skey.length > 0 && memcmp(a->mct_skey.value, b->mct_skey.value, a->mct_skey.length) == 0;
}

class Hba2Establish : public TwoNodes, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Hba2Establish, BothSidesHoldTheSessionKeyAndLifetime) {
  startBoth();
  const uint32_t flags = GetParam();
  const hba2_test::Result r = establish(flags);
  // A start that succeeds returns 1, not 0: a buffer is ready for the server and the exchange has
  // to go on.
  ASSERT_EQ(r.start, 1);
  ASSERT_EQ(r.receive, 0);
  ASSERT_EQ(r.complete, 0);
  mpm_ctx_token_s* c = ctx(client_);
  mpm_ctx_token_s* s = ctx(server_);
  // The key never passes through the test itself: each side takes it from its own daemon's answer,
  // so equal bytes show that both daemons worked on the same credential block.
  EXPECT_TRUE(sameKey(c, s));
  EXPECT_TRUE(c->mct_state & HBA2_CTX_ESTABLISHED);
  EXPECT_TRUE(s->mct_state & HBA2_CTX_ESTABLISHED);
  EXPECT_STREQ(c->mct_tname, "qzsvc@127.0.0.2");
  EXPECT_STREQ(c->mct_pac.mhp_user.mhi_uname, "qzsvc@127.0.0.2");
  EXPECT_NE(strstr(s->mct_pac.mhp_user.mhi_uname, "@127.0.0.1"), nullptr);

  uint32_t min = 0, cf = 0, sf = 0;
  int32_t clt = 0, slt = 0;
  ASSERT_EQ(mpm_get_ctx_flags(&min, client_, &cf), 0);
  ASSERT_EQ(mpm_get_ctx_flags(&min, server_, &sf), 0);
  // The flag asked for and the flag reported are compared directly, which holds only while both
  // constants use the same bit. For the parameter 0 both sides are 0.
  EXPECT_EQ(cf & SEC_C_CTX_MUTUAL, flags & SEC_F_MUTUAL_AUTH);
  const uint32_t all = uint32_t{SEC_C_CTX_ESTABLISHED} | SEC_C_PROT_INTEGRITY | SEC_C_PROT_PRIVACY;
  EXPECT_EQ(cf & all, all);
  EXPECT_EQ(sf & all, all);
  // The lifetime is the client node's (3600 s), as its daemon issued it.
  ASSERT_EQ(mpm_get_ctx_lifetime(&min, client_, &clt), 0);
  ASSERT_EQ(mpm_get_ctx_lifetime(&min, server_, &slt), 0);
  // The fixture adds the server node with 600, so a value just under 3600 cannot have come from
  // the server's own setting. The lower bound leaves ten seconds for a slow run.
  EXPECT_GT(slt, 3590);
  EXPECT_LE(slt, 3600);
  // The two lifetimes are read by separate calls, and a second may tick over between them.
  EXPECT_NEAR(clt, slt, 2);

  // Data prepared on one side is accepted on the other.
  std::string text = "payload";
  sec_buffer_desc in{static_cast<int32_t>(text.size()), reinterpret_cast<unsigned char*>(text.data())}, packet{},
      plain{};
  for (uint32_t prot : {SEC_C_PROT_INTEGRITY, SEC_C_PROT_PRIVACY}) {
    ASSERT_EQ(mpm_prepare_data(&min, client_, prot, &in, &packet), 0);
    // An integrity packet holds a signature and not the data, so the original text must be
    // supplied for checking. For privacy the target starts empty and receives the decrypted text,
    // which is then released here.
    sec_buffer_desc target = prot == SEC_C_PROT_INTEGRITY ? in : sec_buffer_desc{};
    ASSERT_EQ(mpm_process_data(&min, server_, &packet, &target), 0) << prot;
    if (prot == SEC_C_PROT_PRIVACY) {
      ASSERT_EQ(target.length, static_cast<int32_t>(text.size()));
      EXPECT_EQ(memcmp(target.value, text.data(), text.size()), 0);
      mpm_release_buffer(&min, &target);
    }
    mpm_release_buffer(&min, &packet);
  }
  (void)plain;
}

INSTANTIATE_TEST_SUITE_P(MutualAndNot, Hba2Establish, ::testing::Values(0u, uint32_t{SEC_F_MUTUAL_AUTH}));

TEST_F(TwoNodes, RefusedCredentialsFailWithoutEstablishing) {
  // Trust is given in one direction only: the third node trusts the server, but the server is
  // never told to trust the third node. The last part of this test depends on that.
  nodes_.add("127.0.0.3", 3);
  nodes_.trust("127.0.0.3", hba2_test::kServerHost);
  startBoth();
  // A changed byte inside the credential block.
  hba2_test::Result r = establish(0, [](sec_buffer_desc* b) { b->value[b->length / 2] ^= 0x01; });
  EXPECT_EQ(r.receive, MPM_S_AUTH_FAILED);
  // A refused receive must leave neither a key nor a user name behind, or a later call could take
  // the context for an authenticated one.
  EXPECT_FALSE(ctx(server_)->mct_state & HBA2_CTX_SKEY);
  EXPECT_EQ(ctx(server_)->mct_pac.mhp_user.mhi_uname, nullptr);
  // The contexts must go before the next round, because a start on a token that already holds a
  // started context is refused.
  endContexts();

  // The same block presented twice.
  sec_buffer_desc saved{};
  // The bytes are copied because establish releases the client's buffer once receive has seen it.
  r = establish(0, [&](sec_buffer_desc* b) {
    saved.length = b->length;
    saved.value = static_cast<unsigned char*>(malloc(b->length));
    memcpy(saved.value, b->value, b->length);
  });
  EXPECT_EQ(r.receive, 0);
  uint32_t min = 0, deleg = 0;
  mpm_token_t again = nullptr;
  int dummy = 0;
  // After a successful receive, establish ends with the client's daemon selected, so the server's
  // must be chosen again.
  onServer();
  // A new context takes the repeated block, so the refusal comes from the block and not from the
  // state the first receive left behind.
  ASSERT_EQ(mpm_set_ctx_attribute(&min, serverSvc_, 0, &dummy, &again), 0);
  sec_buffer_desc resp{};
  EXPECT_EQ(mpm_receive_sec_context(&min, serverSvc_, &saved, &again, &resp, &deleg), MPM_S_AUTH_FAILED);
  mpm_end_context(&min, again);
  again = nullptr;

  // A block issued by a host the server does not trust.
  ASSERT_TRUE(nodes_.start("127.0.0.3"));
  sec_buffer_desc cbuf{};
  // The client service token stays the same; the daemon behind the selected socket decides which
  // host issues the block.
  cas_set_socket_path(nodes_["127.0.0.3"].socket.c_str());
  mpm_token_t foreign = nullptr;
  ASSERT_EQ(mpm_start_sec_context(&min, clientSvc_, "qzsvc", hba2_test::kServerHost, SEC_F_NO_RESOLVE, &foreign,
                                  &cbuf), 1);
  onServer();
  ASSERT_EQ(mpm_set_ctx_attribute(&min, serverSvc_, 0, &dummy, &again), 0);
  EXPECT_EQ(mpm_receive_sec_context(&min, serverSvc_, &cbuf, &again, &resp, &deleg), MPM_S_AUTH_FAILED);
  mpm_release_buffer(&min, &cbuf);
  mpm_end_context(&min, again);
  mpm_end_context(&min, foreign);
  // This copy came from malloc in the test, so it is freed directly and not through
  // mpm_release_buffer.
  free(saved.value);
}

TEST_F(TwoNodes, BufferCutShortIsRefusedWithoutUsingUpTheBlock) {
  startBoth();
  sec_buffer_desc whole{};
  // The full buffer is copied before the cut. If it ends in 5A 00 00 at length 107, the loop goes
  // to 106, sees a zero, and stops at 105, where the last byte is 5A.
  hba2_test::Result r = establish(0, [&](sec_buffer_desc* b) {
    whole.length = b->length;
    whole.value = static_cast<unsigned char*>(malloc(b->length));
    memcpy(whole.value, b->value, b->length);
    // Cut to the last byte that is not zero: the block's own bytes end in
    // zero now and then, and a cut there still ends in a zero.
    do --b->length;
    while (b->length > 0 && b->value[b->length - 1] == 0);
  });
  // The code must be the buffer error and not the authentication failure: the cut is noticed
  // before the block is used up. Otherwise the complete copy would be refused below as a block
  // presented twice.
  EXPECT_EQ(r.receive, SEC_S_BUFFER_ERR);
  EXPECT_FALSE(ctx(server_)->mct_state & HBA2_CTX_SKEY);
  // The complete copy of the same buffer is still accepted.
  uint32_t min = 0, deleg = 0;
  mpm_token_t again = nullptr;
  int dummy = 0;
  onServer();
  ASSERT_EQ(mpm_set_ctx_attribute(&min, serverSvc_, 0, &dummy, &again), 0);
  sec_buffer_desc resp{};
  EXPECT_EQ(mpm_receive_sec_context(&min, serverSvc_, &whole, &again, &resp, &deleg), 0);
  EXPECT_TRUE(ctx(again)->mct_state & HBA2_CTX_ESTABLISHED);
  mpm_release_buffer(&min, &resp);
  mpm_end_context(&min, again);
  free(whole.value);
}

TEST_F(TwoNodes, ExpiredCredentialsAndContexts) {
  // The server node's clock runs two hours ahead of the block's lifetime.
  nodes_.add("127.0.0.2", 2, 600, 7200);
  nodes_.trust(hba2_test::kServerHost, hba2_test::kClientHost);
  startBoth();
  hba2_test::Result r = establish(0);
  EXPECT_EQ(r.receive, MPM_S_AUTH_FAILED);
  endContexts();
  // The server node is stopped, set up again with no clock offset and restarted, so the second
  // round succeeds and yields a context that can expire later.
  nodes_.stop(hba2_test::kServerHost);
  nodes_.add("127.0.0.2", 2, 600, 0);
  nodes_.trust(hba2_test::kServerHost, hba2_test::kClientHost);
  ASSERT_TRUE(nodes_.start(hba2_test::kServerHost));
  r = establish(0);
  ASSERT_EQ(r.complete, 0);
  // Past the lifetime the server context answers 24; the client's never expires.
  cu_test_set_time_offset(int64_t{4000} * 1000000);
  uint32_t min = 0, flags = 0;
  int32_t lt = 0;
  EXPECT_EQ(mpm_get_ctx_flags(&min, server_, &flags), MPM_S_EXPIRED);
  EXPECT_EQ(mpm_get_ctx_lifetime(&min, server_, &lt), MPM_S_EXPIRED);
  // checkExpiry compares times only on contexts that carry HBA2_CTX_LIFETIME, so the same clock
  // leaves this side usable.
  EXPECT_EQ(mpm_get_ctx_flags(&min, client_, &flags), 0);
  std::string text = "x";
  sec_buffer_desc in{1, reinterpret_cast<unsigned char*>(text.data())}, out{};
  EXPECT_EQ(mpm_prepare_data(&min, server_, SEC_C_PROT_INTEGRITY, &in, &out), MPM_S_EXPIRED);
  // The shifted clock would otherwise carry over into the tests that follow in this process.
  cu_test_set_time_offset(0);
}

TEST_F(TwoNodes, DaemonRefusalsAndWrongStates) {
  startBoth();
  // The two refusals surface differently. An error from the server's daemon becomes the module's
  // authentication failure, while the client's daemon error 13 is returned by start unchanged.
  nodes_.refuse(hba2_test::kServerHost, "authenticate 16");
  hba2_test::Result r = establish(0);
  EXPECT_EQ(r.start, 1);
  EXPECT_EQ(r.receive, MPM_S_AUTH_FAILED);
  endContexts();
  nodes_.refuse(hba2_test::kClientHost, "acquire 13");
  r = establish(0);
  EXPECT_EQ(r.start, 13);
  EXPECT_EQ(client_, nullptr);  // ended and cleared
  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_get_error_1(&e), 0);
  EXPECT_EQ(e->cu_error_id, 13);  // the daemon's error is current
  cu_rel_error_1(e);
  // Withdraws both refusals; the start further down that returns 1 relies on it.
  nodes_.refuse(hba2_test::kClientHost, "none 0");
  nodes_.refuse(hba2_test::kServerHost, "none 0");

  uint32_t min = 0;
  sec_buffer_desc out{};
  onClient();
  // A host name with no resolution asked for, and a second start.
  EXPECT_EQ(mpm_start_sec_context(&min, clientSvc_, "qzsvc", "some.host", SEC_F_NO_RESOLVE, &client_, &out),
            MPM_S_HOST_ERR);
  // This start succeeds and leaves a live context in client_. The repeated call on it is refused
  // and also ends the context, which is why the pointer is null afterwards and teardown has
  // nothing to end on this side.
  ASSERT_EQ(mpm_start_sec_context(&min, clientSvc_, "qzsvc", hba2_test::kServerHost, SEC_F_NO_RESOLVE, &client_, &out), 1);
  mpm_release_buffer(&min, &out);
  EXPECT_EQ(mpm_start_sec_context(&min, clientSvc_, "qzsvc", hba2_test::kServerHost, SEC_F_NO_RESOLVE, &client_, &out),
            SEC_S_TOKEN_ERR);
  EXPECT_EQ(client_, nullptr);

  // A server without an identity, and a buffer without the marker.
  mpm_token_t bare = nullptr, c = nullptr;
  // This service token is started but never logged in, so it has no identity to accept a context
  // with.
  ASSERT_EQ(mpm_start(&min, 0, &bare), 0);
  int dummy = 0;
  ASSERT_EQ(mpm_set_ctx_attribute(&min, bare, 0, &dummy, &c), 0);
  // Seven bytes are the smallest complete control data: marker, options, four bytes of signature
  // length and the closing zero. With the marker right, the first refusal can only concern the
  // service token.
  unsigned char bytes[7] = {0x20, 0, 0, 0, 0, 0, 0};
  sec_buffer_desc in{7, bytes};
  uint32_t deleg = 0;
  EXPECT_EQ(mpm_receive_sec_context(&min, bare, &in, &c, &out, &deleg), SEC_S_TOKEN_ERR);
  bytes[0] = 0x21;
  EXPECT_EQ(mpm_receive_sec_context(&min, serverSvc_, &in, &c, &out, &deleg), SEC_S_BUFFER_ERR);
  bytes[0] = 0x20;
  // Byte 5 is the low byte of the big-endian signature length, so the buffer now declares 9
  // signature bytes while a single byte follows the length field.
  bytes[5] = 9;  // a signature longer than the buffer
  EXPECT_EQ(mpm_receive_sec_context(&min, serverSvc_, &in, &c, &out, &deleg), SEC_S_BUFFER_ERR);
  mpm_end_context(&min, c);
  mpm_end(&min, 0, bare);
}

TEST_F(TwoNodes, LaterBuffersAreVerifiedWithTheKeyHeld) {
  startBoth();
  // Makes the server's daemon ask for another round. Receive then returns 1, and the context
  // already holds a session key while it waits for completion.
  nodes_.refuse(hba2_test::kServerHost, "continue");
  sec_buffer_desc first{};
  hba2_test::Result r = establish(0, [&](sec_buffer_desc* b) {
    first.length = b->length;
    first.value = static_cast<unsigned char*>(malloc(b->length));
    memcpy(first.value, b->value, b->length);
  });
  ASSERT_EQ(r.receive, 1);
  ASSERT_TRUE(ctx(server_)->mct_state & HBA2_CTX_SKEY);
  ASSERT_TRUE(ctx(server_)->mct_state & HBA2_CTX_PEND_COMPLETE);
  // A further round carrying a block but no signature of the key held.
  uint32_t min = 0, deleg = 0;
  sec_buffer_desc resp{};
  onServer();
  // With the daemon willing again, the refusals below must come from the module's own signature
  // check against the key held.
  nodes_.refuse(hba2_test::kServerHost, "none 0");
  onClient();
  sec_buffer_desc fresh{};
  mpm_token_t other = nullptr;
  // A second client context supplies a valid block that the daemon has not seen. It has no session
  // key, so its signature length is zero.
  ASSERT_EQ(mpm_start_sec_context(&min, clientSvc_, "qzsvc", hba2_test::kServerHost, SEC_F_NO_RESOLVE, &other, &fresh), 1);
  onServer();
  EXPECT_EQ(mpm_receive_sec_context(&min, serverSvc_, &fresh, &server_, &resp, &deleg), MPM_S_AUTH_FAILED);
  // The same with a forged signature field.
  std::vector<unsigned char> forged(fresh.value, fresh.value + 2);
  // Keeps the two header bytes, declares 32 signature bytes, fills them with 0xAB and continues
  // with the block from offset 6. As 32 is the true signature length and the bytes are present,
  // parsing succeeds and only the verification can fail.
  forged.insert(forged.end(), {0, 0, 0, 32});
  forged.insert(forged.end(), 32, 0xAB);
  forged.insert(forged.end(), fresh.value + 6, fresh.value + fresh.length);
  sec_buffer_desc f{static_cast<int32_t>(forged.size()), forged.data()};
  EXPECT_EQ(mpm_receive_sec_context(&min, serverSvc_, &f, &server_, &resp, &deleg), MPM_S_AUTH_FAILED);
  EXPECT_TRUE(ctx(server_)->mct_state & HBA2_CTX_SKEY);  // the key of the first round stays
  mpm_release_buffer(&min, &fresh);
  mpm_end_context(&min, other);
  free(first.value);
}

}  // namespace

namespace {

// A resolved target host, and a server whose host name differs from it only
// in case: mutual authentication accepts it.
TEST(Hba2Resolve, MutualAuthenticationComparesHostsIgnoringCase) {
  mpm_init();
  casd_test::Nodes nodes;
  nodes.add("127.0.0.1", 1);
  nodes.add("LOCALHOST", 2);
  nodes.trust("127.0.0.1", "LOCALHOST");
  nodes.trust("LOCALHOST", "127.0.0.1");
  ASSERT_TRUE(nodes.start("127.0.0.1"));
  ASSERT_TRUE(nodes.start("LOCALHOST"));
  const std::string map = nodes.root() + "/hba2.map";
  std::ofstream(map) << "qzsvc root\n";
  hba2_svcmap_test_set_file(map.c_str());
  uint32_t min = 0, deleg = 0;
  mpm_token_t csvc = nullptr, ssvc = nullptr, c = nullptr, s = nullptr;
  ASSERT_EQ(mpm_start(&min, 0, &csvc), 0);
  ASSERT_EQ(mpm_start(&min, 0, &ssvc), 0);
  ASSERT_EQ(mpm_login_as_service(&min, "qzsvc", ssvc), 0);
  sec_buffer_desc cb{}, sb{}, ob{};
  // The socket path is one setting for the whole process, so it is switched before each call to
  // the node in whose role that call runs.
  cas_set_socket_path(nodes["127.0.0.1"].socket.c_str());
  // Without SEC_F_NO_RESOLVE the host goes through name resolution. The target keeps "localhost"
  // in lower case, while the server will report itself as LOCALHOST.
  ASSERT_EQ(mpm_start_sec_context(&min, csvc, "qzsvc", "localhost", SEC_F_MUTUAL_AUTH, &c, &cb), 1);
  EXPECT_STREQ(ctx(c)->mct_tname, "qzsvc@localhost");
  cas_set_socket_path(nodes["LOCALHOST"].socket.c_str());
  int attr = 0;
  ASSERT_EQ(mpm_set_ctx_attribute(&min, ssvc, 0, &attr, &s), 0);
  ASSERT_EQ(mpm_receive_sec_context(&min, ssvc, &cb, &s, &sb, &deleg), 0);
  cas_set_socket_path(nodes["127.0.0.1"].socket.c_str());
  // Completion compares the server's identity with mct_tname. An exact comparison would fail here
  // on the host part, "LOCALHOST" against "localhost".
  EXPECT_EQ(mpm_complete_sec_context(&min, &sb, c, &ob), 0);
  EXPECT_STREQ(ctx(c)->mct_pac.mhp_user.mhi_uname, "qzsvc@LOCALHOST");
  for (sec_buffer_desc* b : {&cb, &sb, &ob}) mpm_release_buffer(&min, b);
  mpm_end_context(&min, c);
  mpm_end_context(&min, s);
  mpm_end(&min, 0, csvc);
  mpm_end(&min, 0, ssvc);
  hba2_svcmap_test_set_file(nullptr);
  cas_set_socket_path(nullptr);
}

}  // namespace
