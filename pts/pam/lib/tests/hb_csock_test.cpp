/*
 * Checks Hb_Csock against a real local stream socket and Hb_Select against a pipe. The fixture
 * plays the server: it listens, lets the client connect and keeps the accepted descriptor, through
 * which tests read or write the raw bytes on the wire. A frame there is a four-byte length word
 * followed by that many bytes. The connect-failure and select tests need no server and stand
 * outside the fixture.
 */
#include "hb_csock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A listening local socket in a fresh directory and its accepted peer.
class CsockTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hbcsockXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/s";
    lsn_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path_.c_str());
    ASSERT_EQ(bind(lsn_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lsn_, 4), 0);
    // The connect completes from the listen backlog, so a single thread can connect here and
    // accept afterwards.
    sock_ = new Hb_Csock(path_.c_str());
    ASSERT_EQ(sock_->Error(), 0);
    peer_ = accept(lsn_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    delete sock_;
    // A test that closes the peer itself sets peer_ to -1, which prevents a second close of a
    // number that may have been reused.
    if (peer_ >= 0) close(peer_);
    close(lsn_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  void peerWrite(const void* p, size_t n) { ASSERT_EQ(write(peer_, p, n), ssize_t(n)); }

  std::string dir_, path_;
  int lsn_ = -1, peer_ = -1;
  Hb_Csock* sock_ = nullptr;
};

TEST_F(CsockTest, SendFramesWithALengthWord) {
  const char body[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(sock_->send(body, 10), Hb_Success);
  char got[14];
  ASSERT_EQ(read(peer_, got, sizeof got), 14);
  int32_t n;
  memcpy(&n, got, 4);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(memcmp(got + 4, body, 10), 0);
}

TEST_F(CsockTest, ReceiveFramesAndRefuseBadLengths) {
  int32_t zero = 0;
  peerWrite(&zero, 4);
  char* block = nullptr;
  int len = -1;
  ASSERT_EQ(sock_->receive(block, len), Hb_Success);
  EXPECT_EQ(len, 0);
  delete[] block;
  struct { int32_t word; } bad[] = {{-1}, {HB_MAX_FRAME + 1}};
  for (auto b : bad) {
    // Only the length word is sent, so a refused frame leaves no body bytes behind to be taken for
    // the next length.
    peerWrite(&b.word, 4);
    EXPECT_EQ(sock_->receive(block, len), Hb_Failure) << b.word;
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(sock_->Error(), Hb_Csock::kReadOther);
  }
  // A frame cut short by the peer's close: error 14 and end of stream.
  int32_t five = 5;
  peerWrite(&five, 4);
  peerWrite("ab", 2);
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(sock_->receive(block, len), Hb_Failure);
  EXPECT_EQ(sock_->Error(), Hb_Csock::kEof);
  EXPECT_EQ(sock_->eof(), Hb_True);
  EXPECT_EQ(sock_->send("x", 1), Hb_Failure);
  EXPECT_EQ(sock_->Error(), Hb_Csock::kEof);
}

TEST(HbCsock, ConnectFailureIsReported) {
  Hb_Csock s("/nonexistent-dir/socket");
  EXPECT_EQ(s.Error(), Hb_Csock::kConnect);
  std::string tooLong(200, 'a');
  Hb_Csock l(tooLong.c_str());
  EXPECT_EQ(l.Error(), Hb_Csock::kConnect);
}

TEST(HbSelect, SetCountsAndPollingWait) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Hb_Select s;
  // The count follows calls, not distinct descriptors: two sets less one clear leave 1, although
  // the descriptor itself is no longer in the set.
  s.rd_set(fds[0]);
  s.rd_set(fds[0]);
  s.rd_clr(fds[0]);
  EXPECT_FALSE(s.rd_isset(fds[0]));
  EXPECT_EQ(s.rd_in_use(), 1);
  s.rd_set(fds[0]);
  ASSERT_EQ(s.wait(), Hb_Success);  // polls: nothing ready, returns at once
  EXPECT_FALSE(s.rd_isset(fds[0]));
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  s.rd_set(fds[0]);
  s.timeout(timeval{5, 0});
  ASSERT_EQ(s.wait(), Hb_Success);
  EXPECT_TRUE(s.rd_isset(fds[0]));
  close(fds[1]);
  s.rd_zero();
  s.rd_set(fds[0]);
  // Closed while still in the set, so the wait has to fail on a bad descriptor.
  close(fds[0]);
  EXPECT_EQ(s.wait(), Hb_Failure);
  EXPECT_EQ(s.Error(), Hb_Select::kBadFd);
}

}  // namespace
