// Windows probe of liblumqnrx.dll, run under wine: "file <dir>" puts one
// event through the FILE transport and compares the file's bytes; "socket"
// puts one through the SOCKET transport to a Winsock listener of its own and
// compares the frame read. Prints what differs; exit 0 when all match.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lumq_agent.h"

namespace {

// Returns 1 so a caller can report and hand back the exit code in one statement.
int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    char b[8];
    // The unsigned loop variable keeps high bytes positive: 0xFF prints as \xff, four characters
    // that fit the buffer with their NUL.
    std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c);
    out += b;
  }
  return out;
}

LUMQ_HANDLE handle_over(const std::string& conf_path, const std::string& conf) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // library reads it.
  std::ofstream(conf_path, std::ios::binary) << "BufferEvents=NO\n" << conf;
  if (lumq_agent_init_win(conf_path.c_str()) != 0) return nullptr;
  return lumq_create_handle_win(nullptr, 0, 0, 0);
}

int file_case(const std::string& dir) {
  std::string out = dir + "/events.out";
  LUMQ_HANDLE h = handle_over(dir + "/file.conf", "TransportList=t1\nt1Type=FILE\nt1Channels=c1\nc1FileName=" +
                                                      out + "\n");
  if (h == nullptr) return fail("no handle over the FILE transport");
  int n = lumq_put_event_win(h, "Net_Down;msg=up");
  lumq_destroy_handle_win(h);
  std::ifstream in(out, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  // The event's 15 characters plus ";END", a newline and the byte 1 make 15 + 4 + 1 + 1 = 21, the
  // count the put must return.
  const std::string want("Net_Down;msg=up;END\n\x01");
  if (n != 21 || got.str() != want)
    return fail("put " + std::to_string(n) + ", file '" + printable(got.str()) + "'");
  return 0;
}

int socket_case(const std::string& dir) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return fail("WSAStartup");
  SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  // The port stays 0, so bind picks a free one; getsockname then writes it into sin in network
  // order, hence the ntohs below.
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sin;
  if (l == INVALID_SOCKET || bind(l, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(l, 4) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
    return fail("no listener");
  LUMQ_HANDLE h = handle_over(dir + "/socket.conf", "TransportList=t1\nt1Type=SOCKET\nServerLocation=127.0.0.1\n"
                                                    "ServerPort=" + std::to_string(ntohs(sin.sin_port)) + "\n");
  if (h == nullptr) return fail("no handle over the SOCKET transport");
  int n = lumq_put_event_win(h, "Alarm");
  // The connection waits in the backlog.
  SOCKET c = accept(l, nullptr, nullptr);
  std::string got;
  DWORD wait_ms = 5000;
  // Winsock takes this time-out as a DWORD of milliseconds. When it runs out recv returns an
  // error, which ends the loop with whatever has arrived.
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms), sizeof wait_ms);
  char buf[256];
  int r;
  while (c != INVALID_SOCKET && got.size() < 48 && (r = recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, r);
  lumq_destroy_handle_win(h);
  // The expected frame is a 36-byte header, zero except for the marker and two bytes, followed by
  // 12 bytes: 1 for \x03, 5 for "Alarm", 4 for ";END", the newline and \x01. Together that is 48,
  // where the read loop stops.
  std::string want(36, '\0');
  want.replace(0, 8, "<START>>");
  want[31] = 12;  // total length
  want[35] = 4;
  // \x03 is a literal of its own because in "\x03Alarm" the A would be read as another hex digit.
  want += std::string("\x03") + "Alarm;END\n\x01";
  if (n <= 0 || got != want) return fail("put " + std::to_string(n) + ", frame '" + printable(got) + "'");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: nrx_wine_probe file|socket <dir>");
  std::string what = argv[1];
  if (what == "file") return file_case(argv[2]);
  if (what == "socket") return socket_case(argv[2]);
  return fail("unknown case " + what);
}
