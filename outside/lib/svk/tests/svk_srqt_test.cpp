// svksrqt_r against a subsystem process started by the test, and its
// scripted answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "svk.h"
#include "svk_client.h"

namespace {

// A subsystem that answers each request by its first parameter: 0 one
// good reply, 1 an error reply with the text "2", 2 two replies (the first
// continued), 3 no reply.
[[noreturn]] void subsystem(int fd) {
  for (;;) {
    char packet[1024];
    ssize_t n = recv(fd, packet, sizeof packet, 0);
    if (n < static_cast<ssize_t>(SVK_REQSZ)) continue;
    struct svkhdr* h = svkrrqs(packet);
    struct subreq rq;
    memcpy(&rq, packet + SVK_HDRSZ, sizeof rq);
    struct svkrep rep;
    memset(&rep, 0, sizeof rep);
    rep.svrreply.rtncode = rq.parm1 == 1 ? -1 : 0;
    if (rq.parm1 == 1) strcpy(rep.svrreply.rtnmsg, "2");
    // The data after the record comes back in the reply text.
    if (rq.parm1 == 0) memcpy(rep.svrreply.rtnmsg, packet + SVK_REQSZ, n - SVK_REQSZ);
    if (rq.parm1 == 3) continue;
    if (rq.parm1 == 2) svksrpy(h, reinterpret_cast<char*>(&rep), SVK_REPSZ, SVK_CONTINUED);
    svksrpy(h, reinterpret_cast<char*>(&rep), SVK_REPSZ, SVK_END);
  }
}

class SvkSrqt : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/svksrqt.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("SVK_DIR", dir_.c_str(), 1);
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  void start() {
    std::string sock = dir_ + "/sub.sock";
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
    child_ = fork();
    if (child_ == 0) subsystem(fd);
    close(fd);
    ASSERT_EQ(svk_registry_add("qzrmc", child_, sock.c_str()), 0);
  }
  // One request with the given first parameter and data.
  int request(int16_t parm, const char* data, char* reply, short* replen, int* cont) {
    char rec[sizeof(struct subreq) + 16] = {};
    struct subreq rq{};
    rq.object = SVK_SUBSYSTEM;
    rq.parm1 = parm;
    strcpy(rq.objname, "qzrmc");
    memcpy(rec, &rq, sizeof rq);
    short len = sizeof rq;
    if (data != nullptr) {
      strcpy(rec + sizeof rq, data);
      len = static_cast<short>(sizeof rq + strlen(data) + 1);
    }
    char host[] = "", name[] = "qzrmc";
    unsigned int handle = 0;
    *cont = SVK_NEWREQUEST;
    return svksrqt_r(host, name, 0, len, rec, replen, reply, 0, cont, &handle);
  }
  std::string dir_;
  pid_t child_ = -1;
};

TEST_F(SvkSrqt, AnswersOfASubsystem) {
  char reply[SVK_REPSZ];
  short replen = SVK_REPSZ;
  int cont = 0;
  EXPECT_EQ(request(0, "1234", reply, &replen, &cont), SVK_SRQT_NOT_ACTIVE);
  start();
  replen = SVK_REPSZ;
  EXPECT_EQ(request(0, "1234", reply, &replen, &cont), 0);
  EXPECT_EQ(cont, SVK_END);
  EXPECT_EQ(replen, SVK_REPSZ);
  EXPECT_STREQ(reply + SVK_SRQT_RTNMSG, "1234");
  replen = SVK_REPSZ;
  EXPECT_EQ(request(1, nullptr, reply, &replen, &cont), SVK_SUBMSG);
  EXPECT_STREQ(reply + SVK_SRQT_RTNMSG, "2");
  replen = SVK_REPSZ;
  EXPECT_EQ(request(2, nullptr, reply, &replen, &cont), 0);
  EXPECT_EQ(cont, SVK_END);
  // A subsystem that ends without answering is not active.
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  child_ = -1;
  replen = SVK_REPSZ;
  EXPECT_EQ(request(0, nullptr, reply, &replen, &cont), SVK_SRQT_NOT_ACTIVE);
}

TEST_F(SvkSrqt, ScriptedAnswersAreRecorded) {
  const svk_srqt_answer a[] = {{SVK_SUBMSG, "5", SVK_CONTINUED}, {0, nullptr, SVK_END}};
  svk_test_srqt_script(a, 2);
  char reply[SVK_REPSZ];
  short replen = SVK_REPSZ;
  int cont = 0;
  EXPECT_EQ(request(0, "77", reply, &replen, &cont), SVK_SUBMSG);
  EXPECT_STREQ(reply + SVK_SRQT_RTNMSG, "5");
  EXPECT_EQ(cont, SVK_CONTINUED);
  EXPECT_EQ(request(0, nullptr, reply, &replen, &cont), 0);
  EXPECT_EQ(request(0, nullptr, reply, &replen, &cont), SVK_SRQT_NOT_ACTIVE);  // script ran out
  EXPECT_EQ(svk_test_srqt_calls(), 3);
  int len = 0, rl = 0, c = 0;
  const char* rq = svk_test_srqt_request(0, &len, &rl, &c);
  ASSERT_NE(rq, nullptr);
  EXPECT_EQ(len, static_cast<int>(sizeof(struct subreq) + 3));
  EXPECT_STREQ(rq + sizeof(struct subreq), "77");
  EXPECT_EQ(rl, SVK_REPSZ);
  EXPECT_EQ(c, SVK_NEWREQUEST);
  EXPECT_EQ(svk_test_srqt_request(3, nullptr, nullptr, nullptr), nullptr);
  svk_test_srqt_script(nullptr, 0);
}

}  // namespace
