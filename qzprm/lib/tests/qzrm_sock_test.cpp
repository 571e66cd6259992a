/*
 * Opens real UDP, Unix-domain and raw ICMP sockets through the helpers and checks them against the
 * kernel, mostly by getsockname, stat or a datagram sent to them. Failures are read from the
 * return value and often from PrmErrno as well. The IPv6 case also shares state with the helper
 * through the global PrmCb.InitFlags. Name lookups and the source-route option are checked by
 * reading back the converted or stored value.
 */
#include "qzrm_sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qzrm_cb.h"

namespace {

// The port stays in network byte order, so it goes back into OpenUdpSocket or sin_port without
// htons; 0 means not bound yet.
in_port_t boundPort(int sock) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  return a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&a)->sin_port;
}

TEST(PrmSock, UdpSocketsBindAndRefuseABusyPort) {
  int s = OpenUdpSocket(0, AF_INET, 0);
  ASSERT_GE(s, 0);
  in_port_t port = boundPort(s);
  EXPECT_NE(port, 0);
  int again = OpenUdpSocket(port, AF_INET, 0);
  EXPECT_EQ(again, -1);
  EXPECT_EQ(PrmErrno, EADDRINUSE);
  // With 1 as the last argument the socket is left unbound; the sendto below makes the kernel pick
  // its port.
  int unbound = OpenUdpSocket(0, AF_INET, 1);
  ASSERT_GE(unbound, 0);
  EXPECT_EQ(boundPort(unbound), 0);

  // A datagram through the loopback.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = port;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(unbound, "abc", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
  char buf[8];
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), 3);
  EXPECT_EQ(NbioSocket(s), 0);
  // The only datagram was taken above, so this read returns at once only because the socket is
  // non-blocking; otherwise the test would hang.
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(BioSocket(s), 0);
  EXPECT_EQ(CloseSocket(s), 0);
  EXPECT_EQ(CloseSocket(unbound), 0);
  // Nothing may open a descriptor between the two closes of s, or the reused number would make
  // this one succeed.
  EXPECT_EQ(CloseSocket(s), -1);
  EXPECT_EQ(PrmErrno, EBADF);
  EXPECT_EQ(OpenUdpSocket(0, 12345, 0), -9);
}

TEST(PrmSock, Ipv6SocketOrFallBack) {
  PrmCb.InitFlags = PRM_INIT_USE_AF_INET6_SOCK;
  int s = OpenUdpSocket(0, AF_INET6, 0);
  ASSERT_GE(s, 0);
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  // Either family passes, provided the flag agrees with it: a fallback to IPv4 must clear the
  // flag.
  if (a.ss_family == AF_INET)
    EXPECT_EQ(PrmCb.InitFlags & PRM_INIT_USE_AF_INET6_SOCK, 0);
  else
    EXPECT_EQ(PrmCb.InitFlags & PRM_INIT_USE_AF_INET6_SOCK, PRM_INIT_USE_AF_INET6_SOCK);
  PrmCb.InitFlags = 0;
  CloseSocket(s);
}

TEST(PrmSock, UnixSocketReplacesAStaleFile) {
  char dir[] = "/tmp/qzprmXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/sock";
  // A plain file now occupies the path, so a bind would fail unless OpenUnixSocket removes it
  // first.
  FILE* f = fopen(path.c_str(), "w");
  fclose(f);
  int s = OpenUnixSocket(path.c_str());
  ASSERT_GE(s, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  sockaddr_un a;
  socklen_t len = 0;
  ASSERT_EQ(CreateSockaddr_un(path.c_str(), &a, &len), 0);
  // Two bytes of sun_family plus the path without its terminating NUL: a 21-character path gives
  // 23.
  EXPECT_EQ(len, path.size() + 2);
  int c = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_EQ(sendto(c, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), len), 1);
  char b;
  EXPECT_EQ(recv(s, &b, 1, 0), 1);
  close(c);
  CloseSocket(s);
  unlink(path.c_str());
  rmdir(dir);
  // A path that does not fit the address is refused, not cut.
  std::string longPath(sizeof a.sun_path, 'p');
  EXPECT_EQ(CreateSockaddr_un(longPath.c_str(), &a, &len), -1);
  EXPECT_EQ(PrmErrno, ENAMETOOLONG);
  EXPECT_EQ(OpenUnixSocket(longPath.c_str()), -1);
}

TEST(PrmSock, RawIcmpSocketAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "raw ICMP sockets need root";
  int s = OpenICMPSocket(0);
  ASSERT_GE(s, 0);
  CloseSocket(s);
}

TEST(PrmSock, Lookups) {
  int nbr = -1;
  ASSERT_EQ(ProtoToNbr("udp", &nbr), 0);
  EXPECT_EQ(nbr, IPPROTO_UDP);
  EXPECT_EQ(ProtoToNbr("no-such-proto", &nbr), -1);
  // Preset so that a failed lookup can be seen to leave the output untouched.
  in_port_t port = 4321;
  EXPECT_EQ(ServiceToPort("no-such-service-here", "udp", &port), -1);
  EXPECT_EQ(port, 4321);
  in_addr a{};
  ASSERT_EQ(HostToInaddr("127.0.0.3", &a), 0);
  char* text = nullptr;
  InaddrToIpaddr(a, &text);
  EXPECT_STREQ(text, "127.0.0.3");
  IpaddrToInaddr("10.1.2.3", &a);
  EXPECT_EQ(a.s_addr, inet_addr("10.1.2.3"));
  IpaddrToInaddr("bogus", &a);
  EXPECT_EQ(a.s_addr, INADDR_NONE);
}

TEST(PrmSock, SourceRouteOptionSetAndRemoved) {
  int s = OpenUdpSocket(0, AF_INET, 1);
  ASSERT_GE(s, 0);
  // NOP, then a loose source route with one address.
  unsigned char opt[8] = {1, 131, 7, 4, 127, 0, 0, 2};
  // One NOP byte and the 7-byte route make 8, already a multiple of four, so the length read back
  // needs no padding.
  ASSERT_EQ(SetSrcRt(s, opt, sizeof opt), 0);
  unsigned char back[40];
  socklen_t len = sizeof back;
  ASSERT_EQ(getsockopt(s, IPPROTO_IP, IP_OPTIONS, back, &len), 0);
  EXPECT_EQ(len, sizeof opt);
  ASSERT_EQ(SetSrcRt(s, nullptr, 0), 0);
  // The previous getsockopt overwrote len with 8.
  len = sizeof back;
  ASSERT_EQ(getsockopt(s, IPPROTO_IP, IP_OPTIONS, back, &len), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(SetSrcRt(s, opt, -1), -1);
  CloseSocket(s);
}

}  // namespace
