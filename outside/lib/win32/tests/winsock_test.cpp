/*
 * Checks the Winsock calls on POSIX sockets: version negotiation, the last error, address text and
 * socket control. WSAGetLastError is tested as a view of errno, so a test can set errno or let a
 * plain read fail and then ask for the Winsock code.
 */
#include "winsock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace {

TEST(WinsockTest, StartupAcceptsOneOneAndRefusesOlder) {
  WSADATA data;
  EXPECT_EQ(WSAStartup(WSA_MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(data.wVersion, WSA_MAKEWORD(1, 1));
  EXPECT_GT(data.iMaxUdpDg, 16000);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSAStartup(WSA_MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
}

TEST(WinsockTest, LastErrorFollowsErrno) {
  errno = ECONNREFUSED;
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  WSASetLastError(WSAEWOULDBLOCK);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

// Converts with a 64-byte buffer; n enters as its capacity and must come back as the text length
// plus the terminator.
std::string to_text(sockaddr* sa, unsigned len) {
  char buf[64];
  unsigned n = sizeof buf;
  if (WSAAddressToStringA(sa, len, nullptr, buf, &n) != 0) return "error";
  EXPECT_EQ(n, strlen(buf) + 1);
  return buf;
}

// Covers both families with and without a port, a mapped IPv4 address and a numeric scope; each
// text must come back unchanged.
TEST(WinsockTest, AddressTextsRoundTrip) {
  struct Case {
    int family;
    const char* text;
  } cases[] = {
      {AF_INET, "192.0.2.1"},  {AF_INET, "192.0.2.1:5529"}, {AF_INET6, "::1"},
      {AF_INET6, "[2001:db8::7]:80"}, {AF_INET6, "::ffff:192.0.2.1"}, {AF_INET6, "fe80::1%3"},
  };
  for (const Case& c : cases) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    ASSERT_EQ(WSAStringToAddressA(c.text, c.family, nullptr, reinterpret_cast<sockaddr*>(&ss), &len),
              0)
        << c.text;
    EXPECT_EQ(ss.ss_family, c.family);
    EXPECT_EQ(to_text(reinterpret_cast<sockaddr*>(&ss), len), c.text);
  }
}

TEST(WinsockTest, BadTextsAndShortBuffersFail) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  // Among these are an octet above 255, a colon without a port, a port above 65535 and a name that
  // is no address.
  for (const char* bad : {"300.1.1.1", "1.2.3.4:", "1.2.3.4:70000", "host", ""})
    EXPECT_EQ(WSAStringToAddressA(bad, AF_INET, nullptr, sa, &len), SOCKET_ERROR) << bad;
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(WSAStringToAddressA("[::1", AF_INET6, nullptr, sa, &len), SOCKET_ERROR);
  EXPECT_EQ(WSAStringToAddressA("::1", AF_UNIX, nullptr, sa, &len), SOCKET_ERROR);
  // Four bytes cannot hold a sockaddr_in6, so the call fails and len reports the size required.
  len = 4;
  EXPECT_EQ(WSAStringToAddressA("::1", AF_INET6, nullptr, sa, &len), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(len, static_cast<int>(sizeof(sockaddr_in6)));

  len = sizeof ss;
  ASSERT_EQ(WSAStringToAddressA("192.0.2.100:65535", AF_INET, nullptr, sa, &len), 0);
  char small[8];
  unsigned n = sizeof small;
  EXPECT_EQ(WSAAddressToStringA(sa, len, nullptr, small, &n), SOCKET_ERROR);
  // The size needed is 18: 17 characters and the terminator.
  EXPECT_EQ(n, sizeof "192.0.2.100:65535");
}

TEST(WinsockTest, IoctlsocketCountsPendingBytes) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[0], "hello", 5), 5);
  unsigned long n = 0;
  EXPECT_EQ(ioctlsocket(sv[1], FIONREAD, &n), 0);
  EXPECT_EQ(n, 5u);
  unsigned long on = 1;
  EXPECT_EQ(ioctlsocket(sv[1], FIONBIO, &on), 0);
  char buf[8];
  EXPECT_EQ(read(sv[1], buf, sizeof buf), 5);
  // The first read drained the five bytes and the peer is still open, so a blocking socket would
  // hang here; FIONBIO turns that into an error.
  EXPECT_EQ(read(sv[1], buf, sizeof buf), -1);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(closesocket(sv[0]), 0);
  EXPECT_EQ(closesocket(sv[1]), 0);
  EXPECT_EQ(closesocket(sv[1]), SOCKET_ERROR);
}

}  // namespace
