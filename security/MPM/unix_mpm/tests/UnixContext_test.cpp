#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>

#include "mpm_types.h"
#include "unix_fixture.h"
#include "unix_records.h"

using namespace unixmpm;

namespace {

const CtxToken* tok(mpm_token_t h) { return static_cast<const CtxToken*>(h); }

TEST_F(UdsPair, MutualEstablishmentNamesBothPeers) {
  connectPair();
  sec_buffer_desc ccd{}, reply{}, out{};
  uint32_t deleg = 9, flags = 0;
  ASSERT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "", SEC_F_MUTUAL_AUTH, &clientCtx_, &ccd), 1);
  std::vector<unsigned char> want{0x20, 0x0C};
  want.insert(want.end(), cliPath_.begin(), cliPath_.end());
  want.push_back(0);
  EXPECT_EQ(bytes(ccd), want);
  EXPECT_STREQ(tok(clientCtx_)->target, "ctrl");
  ASSERT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &ccd, &serverCtx_, &reply, &deleg), 0);
  EXPECT_EQ(deleg, 0u);
  EXPECT_EQ(bytes(reply), (std::vector<unsigned char>{0x20, 0x0C, 0x00}));
  const std::string me = std::string(getpwuid(geteuid())->pw_name) + "@" + hostName();
  EXPECT_EQ(tok(serverCtx_)->pac.uid, static_cast<int32_t>(geteuid()));
  EXPECT_EQ(std::string(tok(serverCtx_)->pac.uname), me);
  ASSERT_EQ(mpm_complete_sec_context(&min_, &reply, clientCtx_, &out), 0);
  EXPECT_EQ(out.value, nullptr);
  EXPECT_EQ(std::string(tok(clientCtx_)->pac.uname), me);  // the server's owner
  for (mpm_token_t c : {clientCtx_, serverCtx_}) {
    ASSERT_EQ(mpm_get_ctx_flags(&min_, c, &flags), 0);
    EXPECT_EQ(flags, 0x200u | 0x1u | 0x300000u);
  }
  // A second completion finds the context established.
  EXPECT_EQ(mpm_complete_sec_context(&min_, &reply, clientCtx_, &out), SEC_S_TOKEN_ERR);
  mpm_release_buffer(&min_, &ccd);
  mpm_release_buffer(&min_, &reply);
  // Ending the contexts removes neither socket file.
  EXPECT_EQ(mpm_end_context(&min_, clientCtx_), 0);
  EXPECT_EQ(mpm_end_context(&min_, serverCtx_), 0);
  clientCtx_ = serverCtx_ = nullptr;
  struct stat st;
  EXPECT_EQ(stat(cliPath_.c_str(), &st), 0);
  EXPECT_EQ(stat(srvPath_.c_str(), &st), 0);
}

TEST_F(UdsPair, WithoutMutualAuthenticationTheServerAnswersOneByte) {
  connectPair();
  sec_buffer_desc ccd{}, reply{}, out{};
  uint32_t flags = 0;
  ASSERT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "peer", 0, &clientCtx_, &ccd), 1);
  EXPECT_STREQ(tok(clientCtx_)->target, "ctrl@peer");
  EXPECT_EQ(ccd.value[1], 0x08);
  ASSERT_EQ(mpm_get_ctx_flags(&min_, clientCtx_, &flags), 0);
  EXPECT_EQ(flags & 0x201u, 0x200u);  // established at once, not mutual
  ASSERT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &ccd, &serverCtx_, &reply, nullptr), 0);
  EXPECT_EQ(bytes(reply), (std::vector<unsigned char>{0x50}));
  EXPECT_EQ(mpm_complete_sec_context(&min_, &reply, clientCtx_, &out), 0);
  mpm_release_buffer(&min_, &ccd);
  mpm_release_buffer(&min_, &reply);
}

// A peer running as another user is named by the kernel's credentials.
TEST_F(UdsPair, PeerOfAnotherUserGetsItsRealUid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const std::string name = nobody->pw_name;
  chmod(dir_.c_str(), 0777);
  chmod(srvPath_.c_str(), 0777);  // connecting needs write access to the socket
  int sync[2];
  ASSERT_EQ(pipe(sync), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(uid) != 0) _exit(2);
    const int fd = bindUnix(cliPath_);
    if (fd < 0 || connectUnix(fd, srvPath_) != 0) _exit(3);
    char c;
    (void)!read(sync[0], &c, 1);  // hold the connection until the parent is done
    _exit(0);
  }
  struct pollfd pfd{listener_, POLLIN, 0};
  if (poll(&pfd, 1, 10000) != 1) {
    int status = 0;
    waitpid(pid, &status, 0);
    FAIL() << "the peer did not connect, status " << status;
  }
  accepted_ = accept(listener_, nullptr, nullptr);
  ASSERT_GE(accepted_, 0);
  SockInfo si{accepted_, kSockUds, const_cast<char*>(srvPath_.c_str())};
  ASSERT_EQ(mpm_set_ctx_attribute(&min_, serverSvc_, 1, &si, &serverCtx_), 0);
  sec_buffer_desc ccd{}, reply{};
  ASSERT_EQ(buildUdsClientCcd(false, cliPath_.c_str(), &ccd), 0);
  const int rc = mpm_receive_sec_context(&min_, serverSvc_, &ccd, &serverCtx_, &reply, nullptr);
  releaseBuffer(&ccd);
  mpm_release_buffer(&min_, &reply);
  (void)!write(sync[1], "x", 1);
  int status = 0;
  waitpid(pid, &status, 0);
  close(sync[0]);
  close(sync[1]);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(tok(serverCtx_)->pac.uid, static_cast<int32_t>(uid));
  EXPECT_EQ(std::string(tok(serverCtx_)->pac.uname), name + "@" + hostName());
}

TEST_F(UdsPair, ServerRefusesWhatItCannotVouchFor) {
  struct Case {
    const char* name;
    int rc;
    bool released;  // the server's context is given up
  };
  const Case cases[] = {
      {"path other than the bound one", SEC_S_AUTHENT_ERR, true},
      {"bound path owned by another user", SEC_S_AUTHENT_ERR, true},
      {"internet data on a UNIX-domain context", SEC_S_CREDS_ERR, false},
      {"buffer of one byte", SEC_S_BUFFER_ERR, false},
      {"path without its zero byte", SEC_S_BUFFER_ERR, true},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (i == 1 && geteuid() != 0) continue;  // chown needs root
    connectPair();
    std::vector<unsigned char> v;
    if (i == 0) {
      const std::string other = dir_ + "/elsewhere";
      v = {0x20, 0x08};
      v.insert(v.end(), other.begin(), other.end());
      v.push_back(0);
    } else if (i == 1) {
      ASSERT_EQ(chown(cliPath_.c_str(), 12345, 12345), 0);
      v = {0x20, 0x08};
      v.insert(v.end(), cliPath_.begin(), cliPath_.end());
      v.push_back(0);
    } else if (i == 2) {
      v = {0x20, 0x10, 1, 2, 3, 0};
    } else if (i == 3) {
      v = {0x20};
    } else {
      v = {0x20, 0x08, '/', 't'};
    }
    sec_buffer_desc in{static_cast<int32_t>(v.size()), v.data()}, reply{};
    EXPECT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &in, &serverCtx_, &reply, nullptr), c.rc);
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_EQ(serverCtx_ == nullptr, c.released);
    if (serverCtx_ != nullptr) mpm_end_context(&min_, serverCtx_);
    mpm_end_context(&min_, clientCtx_);
    serverCtx_ = clientCtx_ = nullptr;
    close(client_);
    close(accepted_);
    client_ = accepted_ = -1;
    unlink(cliPath_.c_str());
  }
}

TEST_F(UdsPair, UnboundClientIsRefused) {
  // A client socket with no path of its own: the server cannot name it.
  client_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connectUnix(client_, srvPath_), 0);
  accepted_ = accept(listener_, nullptr, nullptr);
  makeContexts();
  sec_buffer_desc ccd{}, reply{};
  ASSERT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "", 0, &clientCtx_, &ccd), 1);
  EXPECT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &ccd, &serverCtx_, &reply, nullptr), SEC_S_AUTHENT_ERR);
  mpm_release_buffer(&min_, &ccd);
  // Nor can a context made without a path produce a buffer.
  mpm_token_t bare = nullptr;
  SockInfo ni{client_, kSockUds | kSockNoPath, nullptr};
  ASSERT_EQ(mpm_set_ctx_attribute(&min_, clientSvc_, 1, &ni, &bare), 0);
  EXPECT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "", 0, &bare, &ccd), SEC_S_CREDS_ERR);
  EXPECT_EQ(bare, nullptr);
  EXPECT_EQ(ccd.value, nullptr);
}

class UdsPairNodeIds : public UdsPair {
 protected:
  uint32_t serverFlags() const override { return 0x40; }
};

TEST_F(UdsPairNodeIds, PeerIsNamedByTheNodeId) {
  setenv("QZ_CU_NODE_ID", "1234abcd", 1);
  connectPair();
  establish(0);
  unsetenv("QZ_CU_NODE_ID");
  uint32_t flags = 0;
  ASSERT_EQ(mpm_get_ctx_flags(&min_, serverCtx_, &flags), 0);
  EXPECT_EQ(flags & 0x2u, 0x2u);
  const std::string id = tok(serverCtx_)->pac.uname;
  EXPECT_EQ(id.substr(id.find('@')), "@0x000000001234abcd");
}

TEST_F(UdsPair, ContextCreationChecks) {
  client_ = bindUnix(cliPath_);
  const int inet = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const std::string longPath(105, 'p');
  struct Case {
    const char* name;
    int fd;
    uint32_t type;
    const char* path;
    int attribute;
    int rc;
  } const cases[] = {
      {"attribute other than 1", client_, kSockUds, cliPath_.c_str(), 2, SEC_S_ARGS_ERR},
      {"both kinds", client_, kSockUds | kSockInet, cliPath_.c_str(), 1, SEC_S_ARGS_ERR},
      {"no kind", client_, 0, cliPath_.c_str(), 1, SEC_S_ARGS_ERR},
      {"path over 104 characters", client_, kSockUds, longPath.c_str(), 1, SEC_S_ARGS_ERR},
      {"no path", client_, kSockUds, nullptr, 1, SEC_S_ARGS_ERR},
      {"negative descriptor", -1, kSockUds, cliPath_.c_str(), 1, SEC_S_SOCKET_ERR},
      {"internet socket as UNIX-domain", inet, kSockUds, cliPath_.c_str(), 1, SEC_S_SOCKET_ERR},
      {"internet socket", inet, kSockInet, nullptr, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SockInfo info{c.fd, c.type, const_cast<char*>(c.path)};
    mpm_token_t ctx = reinterpret_cast<mpm_token_t>(1);
    EXPECT_EQ(mpm_set_ctx_attribute(&min_, clientSvc_, c.attribute, &info, &ctx), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(tok(ctx)->state, kCtxCreated | kCtxInet);
      EXPECT_EQ(tok(ctx)->protection, 0u);
      mpm_end_context(&min_, ctx);
    } else if (c.attribute == 1) {
      EXPECT_EQ(ctx, nullptr);
    }
  }
  close(inet);
  // A token that is not a service token.
  SockInfo info{client_, kSockUds, const_cast<char*>(cliPath_.c_str())};
  uint32_t junk[16] = {0x12345678};
  mpm_token_t ctx = nullptr;
  EXPECT_EQ(mpm_set_ctx_attribute(&min_, junk, 1, &info, &ctx), SEC_S_TOKEN_ERR);
}

}  // namespace
