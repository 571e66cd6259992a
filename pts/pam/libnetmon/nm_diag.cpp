// Diagnostic lines of the monitor, address texts and dumps.
#include <arpa/inet.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "netmon.h"

FILE* diagFp = nullptr;
nmLogFunc nmLogFunction = nullptr;

void diagf(const char* routine, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (nmLogFunction != nullptr) {
    char line[256];
    int n = snprintf(line, sizeof line, "%s:", routine);
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) < sizeof line) vsnprintf(line + n, sizeof line - static_cast<size_t>(n), fmt, ap);
    line[sizeof line - 1] = '\0';
    nmLogFunction(line);
  } else if (diagFp != nullptr) {
    fprintf(diagFp, "%s:", routine);
    vfprintf(diagFp, fmt, ap);
    fflush(diagFp);
    if (strcmp(routine, "flushToDisk") == 0) fsync(fileno(diagFp));
  }
  va_end(ap);
}

int nmIsIPv4(const nmIPaddress6* a) {
  return a->v4.filler[0] == 0 && a->v4.filler[1] == 0 && a->v4.filler[2] == htonl(0x0000FFFF);
}

int nmIsZero(const nmIPaddress6* a) {
  static const unsigned char zero[16] = {};
  return memcmp(a->bytes, zero, 16) == 0;
}

nmIPaddress6 nmMapIPv4(uint32_t netOrder) {
  nmIPaddress6 a{};
  a.v4.filler[2] = htonl(0x0000FFFF);
  a.v4.v4addr = netOrder;
  return a;
}

char* nmPrintAddress(nmIPaddress6 addr, char* text) {
  const char* r = nmIsIPv4(&addr) ? inet_ntop(AF_INET, &addr.v4.v4addr, text, 16)
                                  : inet_ntop(AF_INET6, &addr.v6, text, NM_ADDR_TEXTLEN);
  if (r == nullptr) {
    diagf("nmPrintAddress", "inet_ntop() failed!\n");
    if (nmIsIPv4(&addr))
      snprintf(text, NM_ADDR_TEXTLEN, "ERR 0x%x", addr.v4.v4addr);
    else
      snprintf(text, NM_ADDR_TEXTLEN, "ERR %08x %08x %08x %08x", addr.v4.filler[0], addr.v4.filler[1],
               addr.v4.filler[2], addr.v4.v4addr);
  }
  return text;
}

void nmChangeDiagFp(FILE* fp) {
  FILE* old = diagFp;
  diagFp = fp;
  diagf("nmChangeDiagFp", "Old fp: 0x%lx. Changed to 0x%lx\n", reinterpret_cast<unsigned long>(old),
        reinterpret_cast<unsigned long>(fp));
}

void nmSetLogFunction(nmLogFunc f) { nmLogFunction = f; }

void nmDiagDumpAdapterList(uint32_t cycle) {
  const char* me = "nmDiagDumpAdapterList";
  if (adapterList == nullptr) {
    diagf(me, "%d: No adapter in adapterList\n", cycle);
    return;
  }
  for (nmAdapter a = adapterList; a != nullptr; a = a->next) {
    diagf(me, "%d: Interface: %s Device: %s Net: %d pstate: %s istate: %s.\n", cycle, a->interfaceName,
          a->deviceName, a->networkID, nmAdapterPstateStr(a), nmAdapterIstateStr(a));
    diagf(me, "  %d Addresses:\n", a->nalias);
    for (int i = 0; i < a->nalias && i < NM_MAX_ALIASES; ++i) {
      char addr[NM_ADDR_TEXTLEN];
      std::string text = nmPrintAddress(a->aliasAddress[i], addr);
      if (i == a->monitored_idx) text += " (M)";
      if (i == a->ipv4_base_idx)
        text += " (B4)";
      else if (i == a->ipv6_base_idx)
        text += " (B6)";
      if (i == a->ipv6_linkl_idx)
        text += " (LL)";
      else if (i == a->ipv6_global_idx)
        text += " (GU)";
      diagf("", "    %s\n", text.c_str());
    }
  }
}

void nmPrintStats(nmAdapter a, uint32_t index) {
  if (a == nullptr || (diagFp == nullptr && nmLogFunction == nullptr)) return;
  char when[64] = "";
  if (nmLogFunction == nullptr) {
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(when, sizeof when, "%m/%d %H:%M:%S ", &tmv);
  }
  const histDataEl& h = a->data.hist[index % NM_HIST];
  diagf("nmPrintStats", "%s %s:  rx:%d fr:%d er:%d intr:%d bcast:%u mcast:%u\n", when, a->interfaceName,
        static_cast<int>(h.rxBytes), static_cast<int>(h.rxFrames), static_cast<int>(h.rxErrors),
        static_cast<int>(h.rxIntrs), h.rxBcast, h.rxMcast);
}

void dump_mem(const void* start, int length) {
  const unsigned char* p = static_cast<const unsigned char*>(start);
  for (int off = 0; off < length; off += 16) {
    char line[128];
    size_t n = 0;
    for (int g = 0; g < 4; ++g) {
      line[n++] = ' ';
      for (int b = 0; b < 4; ++b) {
        int i = off + g * 4 + b;
        if (i < length)
          n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "%02X", p[i]));
        else {
          line[n++] = ' ';
          line[n++] = ' ';
        }
      }
    }
    line[n++] = ' ';
    line[n++] = '|';
    for (int i = off; i < off + 16 && i < length; ++i) line[n++] = (p[i] >= 0x20 && p[i] < 0x7f) ? static_cast<char>(p[i]) : '.';
    line[n++] = '|';
    line[n++] = '\n';
    line[n] = '\0';
    diagf("DUMP_MEM", "%s", line);
  }
}
