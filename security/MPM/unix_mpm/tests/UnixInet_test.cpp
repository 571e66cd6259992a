/*
 * Tests contexts over internet sockets, where daemons vouch for each side instead of the socket.
 * One test checks the request packet byte by byte; the others run a client and a server in one
 * process, each with its own test daemon, and hand the credential block and the reply across
 * directly. The library talks to whichever daemon its socket path names, so the path must be
 * switched before a side takes its step. A start or a receive that fails in the exchange ends its
 * context, and the tests attach a new one before going on.
 */
#include <netdb.h>

#include "CasdNodes.h"
#include "mpm_types.h"
#include "qz_cas.h"
#include "qz_cu.h"
#include "unix_casd.h"
#include "unix_casd_records.h"
#include "unix_fixture.h"

using namespace unixmpm;

namespace {

const CtxToken* tok(mpm_token_t h) { return static_cast<const CtxToken*>(h); }

TEST(UnixCasdRecords, RequestPacket) {
  const unsigned char creds[3] = {7, 8, 9};
  cas_xdata_s x{};
  ASSERT_EQ(mpm__create_casd_request_packet(0x5, kCasdService, kCasdAuthAcquire, creds, 3, "none", "svc", &x), 0);
  // The values are written out as numbers, so a constant changed in the headers fails here instead
  // of changing both sides of the comparison.
  EXPECT_EQ(x.header.hdr_magic, 0x73757269u);
  EXPECT_EQ(x.header.hdr_version, 1u);
  EXPECT_EQ(x.header.hdr_service, 0x68626173u);
  EXPECT_EQ(x.header.hdr_msgtype, 0x61637161u);
  // OR-ing the fields gives zero only if each of them is zero.
  EXPECT_EQ(x.header.hdr_rcode | x.header.hdr_reserved1 | x.header.hdr_reserved2 | x.header.hdr_reserved3, 0u);
  hba_request_s r{};
  ASSERT_EQ(hbaUnmarshalRequest(&x.data, &r), 0);
  EXPECT_EQ(r.req_magic, 0x6C706172u);
  EXPECT_EQ(r.req_version, 1u);
  EXPECT_EQ(r.req_flags, 0x5u);
  ASSERT_EQ(r.req_uname.length, 5);  // with its zero byte
  EXPECT_STREQ(reinterpret_cast<char*>(r.req_uname.value), "none");
  EXPECT_STREQ(reinterpret_cast<char*>(r.req_tname.value), "svc");
  EXPECT_EQ(std::vector<unsigned char>(r.req_creds.value, r.req_creds.value + r.req_creds.length),
            (std::vector<unsigned char>{7, 8, 9}));
  // Released before the loop, which uses the same structure again as the output of the calls that
  // must fail.
  hbaReleaseRequest(&r);
  // Every cut of the bytes, and one byte too many, is refused.
  std::vector<unsigned char> b(x.data.value, x.data.value + x.data.length);
  for (size_t n = 0; n < b.size(); ++n) {
    sec_buffer_desc cut{static_cast<int32_t>(n), b.data()};
    EXPECT_EQ(hbaUnmarshalRequest(&cut, &r), SEC_S_BUFFER_ERR) << n;
  }
  b.push_back(0);
  sec_buffer_desc longer{static_cast<int32_t>(b.size()), b.data()};
  // The request must fill the buffer exactly; a decoder that stopped after the last field would
  // accept the extra byte.
  EXPECT_EQ(hbaUnmarshalRequest(&longer, &r), SEC_S_BUFFER_ERR);
  mpm__free_casd(&x);
}

// A client node "cnode" and a server node known by the address 127.0.0.1,
// each with its daemon, trusting each other.
class InetPair : public UdsPair {
 protected:
  // Nodes and trust are in place before the daemons start. No daemon runs for "::1", so that
  // address serves only for the client's first step.
  void SetUp() override {
    UdsPair::SetUp();
    nodes_.add("cnode", 1);
    nodes_.add("127.0.0.1", 2);
    nodes_.add("::1", 2);
    nodes_.trust("cnode", "127.0.0.1");
    nodes_.trust("cnode", "::1");
    nodes_.trust("127.0.0.1", "cnode");
    ASSERT_TRUE(nodes_.start("cnode"));
    ASSERT_TRUE(nodes_.start("127.0.0.1"));
    // No descriptor and no path: these contexts never use a socket, because the tests carry the
    // buffers themselves.
    SockInfo info{-1, kSockInet, nullptr};
    ASSERT_EQ(mpm_set_ctx_attribute(&min_, clientSvc_, 1, &info, &clientCtx_), 0);
    ASSERT_EQ(mpm_set_ctx_attribute(&min_, serverSvc_, 1, &info, &serverCtx_), 0);
  }
  void TearDown() override {
    // The path names a socket of the nodes held by this fixture, so it is dropped before they go
    // away.
    cas_set_socket_path(nullptr);
    UdsPair::TearDown();
  }
  void asClient() { cas_set_socket_path(nodes_["cnode"].socket.c_str()); }
  void asServer() { cas_set_socket_path(nodes_["127.0.0.1"].socket.c_str()); }

  casd_test::Nodes nodes_;
};

// The full exchange: start returns 1 because a reply is still needed, receive finishes the
// server's side, and complete checks the reply and finishes the client's.
TEST_F(InetPair, MutualEstablishmentThroughTwoDaemons) {
  sec_buffer_desc ccd{}, reply{}, out{};
  asClient();
  ASSERT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "127.0.0.1", SEC_F_MUTUAL_AUTH | SEC_F_NO_RESOLVE,
                                  &clientCtx_, &ccd),
            1);
  // The service map turns ctrl into cas_ctrl, and the address is appended after an at sign.
  EXPECT_STREQ(tok(clientCtx_)->target, "cas_ctrl@127.0.0.1");
  ASSERT_GT(ccd.length, 3);
  EXPECT_EQ(ccd.value[0], 0x20);
  // The second byte is 0x14 when mutual authentication is asked for and 0x10 in the next test,
  // which does not ask; the server's reply repeats 0x14.
  EXPECT_EQ(ccd.value[1], 0x14);
  EXPECT_EQ(ccd.value[ccd.length - 1], 0);
  asServer();
  ASSERT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &ccd, &serverCtx_, &reply, nullptr), 0);
  EXPECT_EQ(reply.value[1], 0x14);
  EXPECT_STREQ(tok(serverCtx_)->pac.uname, "root@cnode");
  // The peer is known by its network name alone, so the uid is -1 and must not be read as a local
  // user.
  EXPECT_EQ(tok(serverCtx_)->pac.uid, -1);
  uint32_t flags = 0;
  ASSERT_EQ(mpm_get_ctx_flags(&min_, serverCtx_, &flags), 0);
  // The session key's type is not one the library encrypts with.
  EXPECT_EQ(flags, 0x200u | 0x1u | 0x100000u);
  asClient();
  ASSERT_EQ(mpm_complete_sec_context(&min_, &reply, clientCtx_, &out), 0);
  ASSERT_EQ(mpm_get_ctx_flags(&min_, clientCtx_, &flags), 0);
  // Only these two flags are required of the client; the mask leaves the others open.
  EXPECT_EQ(flags & 0x201u, 0x201u);
  // The same block again is a replay.
  mpm_token_t again = nullptr;
  SockInfo info{-1, kSockInet, nullptr};
  // A fresh context is needed because the first one is already established; the credential block
  // is kept unreleased until this second use.
  ASSERT_EQ(mpm_set_ctx_attribute(&min_, serverSvc_, 1, &info, &again), 0);
  sec_buffer_desc reply2{};
  asServer();
  EXPECT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &ccd, &again, &reply2, nullptr), MPM_S_AUTH_FAILED);
  // The failed receive has ended the context and cleared the handle, so there is nothing left to
  // end.
  EXPECT_EQ(again, nullptr);
  mpm_release_buffer(&min_, &ccd);
  mpm_release_buffer(&min_, &reply);
}

TEST_F(InetPair, SessionKeyProtectsData) {
  sec_buffer_desc ccd{}, reply{};
  asClient();
  ASSERT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "127.0.0.1", SEC_F_NO_RESOLVE, &clientCtx_, &ccd), 1);
  EXPECT_EQ(ccd.value[1], 0x10);
  asServer();
  ASSERT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &ccd, &serverCtx_, &reply, nullptr), 0);
  // Without mutual authentication the reply is one byte and carries no proof, and the client has
  // no complete step to take.
  EXPECT_EQ(bytes(reply), (std::vector<unsigned char>{0x50}));
  mpm_release_buffer(&min_, &ccd);
  mpm_release_buffer(&min_, &reply);

  unsigned char d[64];
  for (int i = 0; i < 64; ++i) d[i] = static_cast<unsigned char>(i);
  sec_buffer_desc in{64, d}, pkt{};
  ASSERT_EQ(mpm_prepare_data(&min_, serverCtx_, SEC_C_PROT_INTEGRITY, &in, &pkt), 0);
  // The packet is 52 bytes for 64 bytes of data, so the data is not inside it; the checking side
  // must supply its own copy.
  EXPECT_EQ(pkt.length, 20 + 32);
  sec_buffer_desc mine{64, d};
  EXPECT_EQ(mpm_process_data(&min_, serverCtx_, &pkt, &mine), 0);
  // Both descriptors point at this array, so one flipped bit makes the data differ from what the
  // packet was made for.
  d[5] ^= 1;
  EXPECT_NE(mpm_process_data(&min_, serverCtx_, &pkt, &mine), 0);
  mpm_release_buffer(&min_, &pkt);
  // The key serves for integrity but not for encryption, so a request for privacy is refused.
  EXPECT_EQ(mpm_prepare_data(&min_, serverCtx_, SEC_C_PROT_PRIVACY, &in, &pkt), SEC_S_TOKEN_ERR);
  struct iovec v[2] = {{d, 10}, {d + 10, 20}};
  sec_buffer_desc sig{};
  ASSERT_EQ(mpm_sign_data_v(&min_, serverCtx_, 2, v, &sig), 0);
  EXPECT_EQ(mpm_verify_data_v(&min_, serverCtx_, &sig, 2, v), 0);
  // The two pieces cover bytes 0 to 29, and byte 25 lies in the second one, so the signature must
  // reach past the first piece.
  d[25] ^= 1;
  EXPECT_NE(mpm_verify_data_v(&min_, serverCtx_, &sig, 2, v), 0);
  mpm_release_buffer(&min_, &sig);
  // The client's daemon handed it no key: nothing to protect with.
  EXPECT_EQ(mpm_prepare_data(&min_, clientCtx_, SEC_C_PROT_INTEGRITY, &in, &pkt), SEC_S_TOKEN_ERR);
}

// Each failed start clears the client's handle, which is why the attribute call is repeated before
// every new attempt.
TEST_F(InetPair, RefusalsAndHostNames) {
  sec_buffer_desc ccd{}, reply{};
  asClient();
  // No host, a host name where an address is required.
  EXPECT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "", 0, &clientCtx_, &ccd), MPM_S_HOST_ERR);
  EXPECT_EQ(clientCtx_, nullptr);
  SockInfo info{-1, kSockInet, nullptr};
  ASSERT_EQ(mpm_set_ctx_attribute(&min_, clientSvc_, 1, &info, &clientCtx_), 0);
  // With this flag the host is not looked up, so it must already be an address in text form.
  EXPECT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "some.host", SEC_F_NO_RESOLVE, &clientCtx_, &ccd),
            MPM_S_HOST_ERR);
  // A service without an override.
  ASSERT_EQ(mpm_set_ctx_attribute(&min_, clientSvc_, 1, &info, &clientCtx_), 0);
  EXPECT_EQ(mpm_start_sec_context(&min_, clientSvc_, "other", "127.0.0.1", SEC_F_NO_RESOLVE, &clientCtx_, &ccd),
            MPM_S_NO_MAPPING);
  // An untrusted target host: the daemon's refusal comes back as it is.
  ASSERT_EQ(mpm_set_ctx_attribute(&min_, clientSvc_, 1, &info, &clientCtx_), 0);
  // The daemon's 16 reaches the caller unchanged here, while on the server's side the same code
  // becomes an authentication failure.
  EXPECT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "10.9.8.7", SEC_F_NO_RESOLVE, &clientCtx_, &ccd), 16);
  EXPECT_EQ(clientCtx_, nullptr);
  // An IPv6 address names the target in its canonical text.
  ASSERT_EQ(mpm_set_ctx_attribute(&min_, clientSvc_, 1, &info, &clientCtx_), 0);
  // "0:0::1" is rewritten as "::1" before the daemon is asked, which is the spelling the trust was
  // set up with.
  ASSERT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "0:0::1", SEC_F_NO_RESOLVE, &clientCtx_, &ccd), 1);
  EXPECT_STREQ(tok(clientCtx_)->target, "cas_ctrl@::1");
  mpm_release_buffer(&min_, &ccd);
  mpm_end_context(&min_, clientCtx_);
  // A server whose daemon refuses: authentication failed.
  ASSERT_EQ(mpm_set_ctx_attribute(&min_, clientSvc_, 1, &info, &clientCtx_), 0);
  ASSERT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "127.0.0.1", SEC_F_NO_RESOLVE, &clientCtx_, &ccd), 1);
  // Set only after the client's start has succeeded, so the block is good and the refusal comes
  // from the server's daemon.
  nodes_.refuse("127.0.0.1", "authenticate 16");
  asServer();
  EXPECT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &ccd, &serverCtx_, &reply, nullptr), MPM_S_AUTH_FAILED);
  EXPECT_EQ(serverCtx_, nullptr);
  cu_error_t* err = nullptr;
  ASSERT_EQ(cu_get_error_1(&err), 0);
  EXPECT_EQ(err->cu_error_id, 16);  // the daemon's error stays current
  // The error object handed out by the query has to be given back by its receiver.
  cu_rel_error_1(err);
  // A reply whose header asks for another round fails the request.
  nodes_.refuse("127.0.0.1", "continue");
  ASSERT_EQ(mpm_set_ctx_attribute(&min_, serverSvc_, 1, &info, &serverCtx_), 0);
  EXPECT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &ccd, &serverCtx_, &reply, nullptr), SEC_S_INTERNAL_ERR);
  EXPECT_EQ(serverCtx_, nullptr);
  // A UNIX-domain buffer on an internet context.
  ASSERT_EQ(mpm_set_ctx_attribute(&min_, serverSvc_, 1, &info, &serverCtx_), 0);
  std::vector<unsigned char> uds{0x20, 0x08, '/', 0};
  sec_buffer_desc u{4, uds.data()};
  EXPECT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &u, &serverCtx_, &reply, nullptr), SEC_S_CREDS_ERR);
  // A block of the wrong kind leaves the context in place, unlike the daemon failures above, so it
  // still has to be ended later.
  EXPECT_NE(serverCtx_, nullptr);
  mpm_release_buffer(&min_, &ccd);
}

// The target host resolved by name; the server's daemon names itself in
// another letter case, which the client's check of the reply accepts.
TEST_F(InetPair, MutualCheckTakesTheHostIgnoringCase) {
  struct addrinfo hints{}, *list = nullptr;
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  // The test needs a resolver that gives exactly "localhost" as canonical name; with any other
  // name the expected target below would not hold, and the test is skipped.
  const bool named = getaddrinfo("localhost", nullptr, &hints, &list) == 0 && list->ai_canonname != nullptr &&
                     strcmp(list->ai_canonname, "localhost") == 0;
  if (list != nullptr) freeaddrinfo(list);
  if (!named) GTEST_SKIP() << "localhost does not resolve to its own name here";
  nodes_.add("LocalHost", 2);
  // The client's daemon is stopped, given the new trust and started again, so that it runs with
  // the added node.
  nodes_.stop("cnode");
  nodes_.trust("cnode", "LocalHost", "localhost");
  nodes_.trust("LocalHost", "cnode");
  ASSERT_TRUE(nodes_.start("cnode"));
  ASSERT_TRUE(nodes_.start("LocalHost"));
  sec_buffer_desc ccd{}, reply{}, out{};
  asClient();
  ASSERT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "localhost", SEC_F_MUTUAL_AUTH, &clientCtx_, &ccd), 1);
  EXPECT_STREQ(tok(clientCtx_)->target, "cas_ctrl@localhost");
  cas_set_socket_path(nodes_["LocalHost"].socket.c_str());
  ASSERT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &ccd, &serverCtx_, &reply, nullptr), 0);
  asClient();
  // The reply names LocalHost while the context's target says localhost; an exact comparison would
  // fail here.
  EXPECT_EQ(mpm_complete_sec_context(&min_, &reply, clientCtx_, &out), 0);
  mpm_release_buffer(&min_, &ccd);
  mpm_release_buffer(&min_, &reply);
}

}  // namespace
