#include "plat_packet.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define plat_sys_read _read
#define plat_sys_write _write
#else
#include <syslog.h>
#include <unistd.h>
#define plat_sys_read ::read
#define plat_sys_write ::write
#endif

namespace {

// Reads exactly n bytes; the count read before end of input, or -1.
long readFull(int fd, unsigned char* p, long n) {
  long got = 0;
  while (got < n) {
    long r = plat_sys_read(fd, p + got, static_cast<unsigned>(n - got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += r;
  }
  return got;
}

bool writeFull(int fd, const unsigned char* p, long n) {
  while (n > 0) {
    long w = plat_sys_write(fd, p, static_cast<unsigned>(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

uint32_t getLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads and drops n bytes; false on a short read.
bool skip(int fd, long n) {
  unsigned char sink[512];
  while (n > 0) {
    long part = n < long(sizeof sink) ? n : long(sizeof sink);
    if (readFull(fd, sink, part) != part) return false;
    n -= part;
  }
  return true;
}

}  // namespace

extern "C" int plat_read_packet(int fd, void* hdr, int hdrsize, void* body, int bodycap) {
  if (hdr == nullptr || hdrsize < 4 || bodycap < 0 || (bodycap > 0 && body == nullptr)) {
    errno = EINVAL;
    return -1;
  }
  auto* h = static_cast<unsigned char*>(hdr);
  long got = readFull(fd, h, hdrsize);
  if (got == 0) return 0;
  if (got != hdrsize) return -1;
  uint32_t msglen = getLe32(h);
  if (msglen < uint32_t(hdrsize) || msglen > 0x7fffffffu) {
    errno = EPROTO;
    return -1;
  }
  long bodylen = long(msglen) - hdrsize;
  if (bodylen > bodycap) {
    // Keep the stream in step, then refuse the packet.
    skip(fd, bodylen);
    errno = EMSGSIZE;
    return -1;
  }
  if (readFull(fd, static_cast<unsigned char*>(body), bodylen) != bodylen) return -1;
  return int(msglen);
}

extern "C" int plat_write_packet(int fd, void* hdr, int hdrsize, const void* body, int bodysize) {
  if (hdr == nullptr || hdrsize < 4 || bodysize < 0 || (bodysize > 0 && body == nullptr) ||
      bodysize > 0x7fffffff - hdrsize) {
    errno = EINVAL;
    return -1;
  }
  auto* h = static_cast<unsigned char*>(hdr);
  putLe32(h, uint32_t(hdrsize + bodysize));
  if (!writeFull(fd, h, hdrsize)) return -1;
  if (bodysize > 0 && !writeFull(fd, static_cast<const unsigned char*>(body), bodysize)) return -1;
  return hdrsize + bodysize;
}

extern "C" void plat_trace(const char* fmt, ...) {
  const char* path = std::getenv("PLAT_TRACE_FILE");
  if (path == nullptr || *path == '\0') return;
  std::FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f, fmt, ap);
  va_end(ap);
  std::fclose(f);
}

extern "C" struct plat_ifa* init_ifaddr_buf(void* slot) {
  auto* s = static_cast<unsigned char*>(slot);
  std::memset(s, 0, PLAT_IFADDR_SLOT_SIZE);
  plat_ifa ifa{};
  ifa.ifa_name = PLAT_IFADDR_NAME_OFF;
  ifa.ifa_addr = PLAT_IFADDR_ADDR_OFF;
  ifa.ifa_netmask = PLAT_IFADDR_NETMASK_OFF;
  ifa.ifa_ifu = PLAT_IFADDR_BCAST_OFF;
  std::memcpy(s, &ifa, sizeof ifa);
  return reinterpret_cast<plat_ifa*>(s);
}

namespace {
plat_syslog_sink g_syslog_sink = nullptr;
}

void plat_set_syslog_sink(plat_syslog_sink sink) { g_syslog_sink = sink; }

void plat_syslog(int priority, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (g_syslog_sink != nullptr) {
    g_syslog_sink(priority, text);
    return;
  }
#ifdef _WIN32
  std::fputs(text, stderr);
#else
  syslog(priority, "%s", text);
#endif
}
