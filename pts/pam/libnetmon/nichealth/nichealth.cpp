// nichealth: is the local adapter that owns an IPv4 address alive?
//
//   nichealth <adapter addr> ... <IP list> <interface name>
//
// Exit status 1: up; 0: four polls in a row found it down or undetermined;
// 20: the test cannot be made. Everything is logged to the diagnostic file
// $NMDIAG.<interface name> (default base name "nmDiagFile").
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "netmon.h"

namespace {

// Sizes both address tables; main refuses a longer argument list before it stores any address.
const int kMaxAdapters = 20;
const size_t kMaxIfName = 64;
const size_t kMaxDiagName = 1023;
const off_t kRotateSize = 102400;
const char kUsage[] = "Usage: nichealth <adapter addr> <adapter addr> ... <IP list> <Interface name>\n";

// Host byte order, unlike Nmap. Filled by main before nmInit, and a zero entry ends the list for
// myMapFunc.
uint32_t adapter_addresses[kMaxAdapters];

struct NmapEntry {
  uint32_t addr;  // network byte order
  int net;
};
NmapEntry Nmap[kMaxAdapters];
int NmapCount = -1;  // -1 until built

char timeText[256];

// Returns a shared buffer that the next call overwrites, so use the text before calling again. It
// ends in a space, ready to be followed by the message.
const char* get_time_as_str() {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  strftime(timeText, sizeof timeText, "%m/%d %H:%M:%S ", &tmv);
  return timeText;
}

void generationName(char* out, size_t size, const char* name, int gen) { snprintf(out, size, "%s.%0*d", name, 3, gen); }

FILE* diag_fopen(const char* name) {
  struct stat st;
  // The size is tested only on opening, so a file can grow past the limit during a run. lstat
  // makes a symbolic link fail the regular-file test, so it is not rotated.
  if (lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kRotateSize) {
    char g1[kMaxDiagName + 16], g2[kMaxDiagName + 16], g3[kMaxDiagName + 16];
    generationName(g1, sizeof g1, name, 1);
    generationName(g2, sizeof g2, name, 2);
    generationName(g3, sizeof g3, name, 3);
    // Oldest first, or a newer generation would overwrite one not yet moved. The former .003 is
    // replaced, and a failed rename, such as for a generation that does not exist yet, is ignored.
    rename(g2, g3);
    rename(g1, g2);
    rename(name, g1);
  }
  // Never written through a link planted under the file's name.
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  FILE* fp = fd < 0 ? nullptr : fdopen(fd, "a");
  if (fp == nullptr) {
    perror(name);
    if (fd >= 0) close(fd);
    // Falling back to stdout keeps diagFp usable, since the rest of the program writes to it
    // without a null test.
    return stdout;
  }
  fprintf(fp, "--------------------\n%s PID=%d start writing %s\n", get_time_as_str(), static_cast<int>(getpid()), name);
  fflush(fp);
  fsync(fileno(fp));
  return fp;
}

// Prints text in indented pieces of cutlen characters: 150 characters at 72 give lines of 72, 72
// and 6. An exact multiple, or an empty text, ends with a blank line instead.
void prlongstr(FILE* fp, const char* text, int cutlen) {
  if (cutlen < 1) cutlen = 1;
  size_t len = strlen(text), cut = static_cast<size_t>(cutlen), off = 0;
  for (; off + cut <= len; off += cut) fprintf(fp, "    %.*s\n", cutlen, text + off);
  if (off < len)
    fprintf(fp, "    %s\n", text + off);
  else
    fprintf(fp, "\n");
}

void myErrFunc(int cond) { fprintf(diagFp, "ERRFUNC CALLED WITH %d.\n", cond); }

// Gives network 1 to the addresses from the command line and -1 to others. The table is built on
// the first call and then kept, so adapter_addresses must be complete by then.
int myMapFunc(nmIPaddress6* addr, char*) {
  if (NmapCount < 0) {
    NmapCount = 0;
    while (NmapCount < kMaxAdapters && adapter_addresses[NmapCount] != 0) {
      Nmap[NmapCount] = {htonl(adapter_addresses[NmapCount]), 1};
      ++NmapCount;
    }
  }
  for (int i = 0; i < NmapCount; ++i) {
    if (addr->v4.v4addr != Nmap[i].addr) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr->v4.v4addr, text, sizeof text);
    fprintf(diagFp, "myMapFunc: address 0x%x (%s) FOUND\n", addr->v4.v4addr, text);
    return Nmap[i].net;
  }
  return -1;
}

// Refusal before the diagnostic file can be named.
[[noreturn]] void refuse(const char* why) {
  fprintf(stderr, "nichealth: %s\n%s", why, kUsage);
  exit(20);
}

// The name becomes the tail of the diagnostic file's path, where a slash or ".." could lead to
// another directory. An empty name passes; main reports the missing arguments later.
bool safeIfName(const char* name) {
  return strlen(name) <= kMaxIfName && strchr(name, '/') == nullptr && strstr(name, "..") == nullptr;
}

// The known-IP list: items "XXXXXXXX:" and the end mark "FFFFFFFF".
void parseKnownList(const char* list, int argIndex) {
  fprintf(diagFp, "argv[%d]:", argIndex);
  size_t len = strlen(list);
  nm_ping_ip_list = nullptr;
  nm_num_ping_ip = 0;
  // Each item takes 9 characters and the end mark 8, so two addresses make 2 * 9 + 8 = 26, and 26
  // % 9 = 8. The end mark alone is a valid list without entries.
  if (len % 9 != 8) {
    fprintf(diagFp, "ARGV[%d] The address list length is not multiple of length of valid IP address.\n", argIndex);
    fprintf(diagFp, "This list is corrupt. No IP address list is used.\n");
    prlongstr(diagFp, list, 72);
    return;
  }
  size_t n = len / 9;
  if (n > 0) {
    // The library's global points at this block, so it must stay allocated while the library is in
    // use.
    nm_ping_ip_list = static_cast<nmIPaddress6*>(calloc(n, sizeof(nmIPaddress6)));
    if (nm_ping_ip_list == nullptr) n = 0;  // taken as a list without entries
  }
  size_t i = 0, examined = 0;
  for (; i < n; ++i) {
    const char* item = list + 9 * i;
    examined = i + 1;
    if (item[8] != ':') {
      fprintf(diagFp, "The address list is corrupt at the %d IP address. The corrupted string is :\n", static_cast<int>(i));
      prlongstr(diagFp, item, 72);
      fprintf(diagFp, "Only first %d valid IPs are used.\n", static_cast<int>(i));
      break;
    }
    char digits[9];
    memcpy(digits, item, 8);
    digits[8] = '\0';
    unsigned long v = 0;
    sscanf(digits, "%lX", &v);
    nm_ping_ip_list[i] = nmMapIPv4(htonl(static_cast<uint32_t>(v)));
  }
  if (i == n) examined = n;
  nm_num_ping_ip = static_cast<int>(i);
  char end[9] = {};
  if (9 * examined < len) strncpy(end, list + 9 * examined, 8);
  unsigned int mark = 0;
  // The end mark affects the log alone; addresses already taken stay in use without it.
  if (sscanf(end, "%X", &mark) == 1 && mark == 0xFFFFFFFFu)
    fprintf(diagFp, "Pass in %d known IPs to ping.\n", nm_num_ping_ip);
  else
    fprintf(diagFp, "The address list is corrupt at the end of list.\n");
}

// Exits with 20 instead of returning null, so main uses the result untested.
nmAdapter findAdapter(const nmIPaddress6& mon) {
  nmAdapter a = nmGetAdapterByPaddr(mon);
  if (a == nullptr) {
    fprintf(diagFp, "nmGetAdapterByPaddr cannot find adapter with address 0x%x\n", adapter_addresses[0]);
    exit(20);
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const char* ifname = argc > 1 ? argv[argc - 1] : "";
  setlocale(LC_ALL, "");
  if (!safeIfName(ifname)) refuse("the interface name is too long or not a plain name");
  const char* base = getenv("NMDIAG");
  if (base == nullptr) base = "nmDiagFile";
  char diagName[kMaxDiagName + 1];
  int dn = snprintf(diagName, sizeof diagName, "%s.%s", base, ifname);
  // snprintf returns the length it needed, so a cut name is caught here and not opened.
  if (dn < 0 || static_cast<size_t>(dn) > kMaxDiagName) refuse("the diagnostic file name is too long");
  diagFp = diag_fopen(diagName);

  fprintf(diagFp, "%s %s started\n", get_time_as_str(), argv[0]);
  // The program name, the IP list and the interface name account for three arguments; the rest are
  // addresses, at least one. The log is already open, so a usage error is recorded there.
  if (argc < 4 || argc - 3 > kMaxAdapters) {
    fprintf(diagFp, "%s", kUsage);
    if (argc - 3 > kMaxAdapters) fprintf(stderr, "nichealth: at most %d adapter addresses\n%s", kMaxAdapters, kUsage);
    exit(20);
  }
  for (int i = 1; i <= argc - 3; ++i) {
    unsigned int v = 0;
    // The 0x prefix is required; anything else is stored as 0.
    if (sscanf(argv[i], "0x%x", &v) != 1) v = 0;
    adapter_addresses[i - 1] = v;
    fprintf(diagFp, "argv[%d]:Interface %d: address 0x%x\n", i, i - 1, v);
  }
  parseKnownList(argv[argc - 2], argc - 2);
  fprintf(diagFp, "argv[%d]:Interface name=%s\n", argc - 1, ifname);
  // The first address picks the adapter to be tested; the others just feed myMapFunc.
  nmIPaddress6 mon = nmMapIPv4(htonl(adapter_addresses[0]));

  int cond = nmInit(mon, myErrFunc, myMapFunc, diagFp);
  if (cond != 0) {
    fprintf(diagFp, "Error in nmInit(). systemCond = %d\n", cond);
    exit(20);
  }
  nmAdapter a = findAdapter(mon);
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The wait comes before each poll, the first included, so reporting a dead adapter takes at
    // least 3.2 seconds.
    usleep(800000);
    if (nmPoll(0) != 0) {
      if (nmReconfigure(mon) != 0) exit(20);
      // The adapter is looked up again because the handle from before the reconfiguration may no
      // longer be the current one.
      a = findAdapter(mon);
    }
    int status = nmAdapterGetStatus(a);
    fprintf(diagFp, "%s nmAdapterGetStatus() returned %d\n", get_time_as_str(), status);
    if (status == 1) exit(1);
    // Down (0) and unknown (-1) use up an attempt; any other status ends the test at once.
    if (status < -1 || status > 1) exit(20);
    fprintf(diagFp, "%s Attempt %d: adapter failed\n", get_time_as_str(), attempt);
  }
  exit(0);
}
