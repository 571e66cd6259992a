// The ping configuration file "netmon.cf": further ping targets, and
// required targets that make an adapter ping-only.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

#include "netmon.h"

nmIPaddress6 ping_array[NM_MAX_PING];
int ping_array_count = 0;

namespace {

struct IfPrefix {
  const char* name;
  size_t len;
};
const IfPrefix if_names[] = {{"css", 3}, {"at", 2}, {"en", 2}, {"et", 2}, {"fc", 2}, {"fi", 2},
                             {"sn", 2},  {"tr", 2}, {"vi", 2}, {"ib", 2}, {"", 0}};

const char* kMe = "read_ping_configuration";

FILE* openConfig() {
  const char* paths[3];
  int n = 0;
  const char* realm = getenv("HA_NIM_REALM");
  if (realm != nullptr && strcmp(realm, "CLUSTER") == 0) paths[n++] = "/var/qz/cfg/netmon.cf";
  paths[n++] = "/usr/hx/sbin/cluster/netmon.cf";
  paths[n++] = "/usr/sbin/cluster/netmon.cf";
  for (int i = 0; i < n; ++i) {
    FILE* f = fopen(paths[i], "r");
    if (f != nullptr) {
      diagf(kMe, "File %s opened\n", paths[i]);
      return f;
    }
    diagf(kMe, "Failed to open %s \n", paths[i]);
  }
  return nullptr;
}

// The next blank-separated word of *p (at most 255 characters kept) into
// word; false when none is left.
bool nextWord(const char** p, char word[256]) {
  const char* s = *p;
  while (*s != '\0' && isspace(static_cast<unsigned char>(*s))) ++s;
  if (*s == '\0') return false;
  size_t n = 0;
  while (*s != '\0' && !isspace(static_cast<unsigned char>(*s))) {
    if (n < 255) word[n++] = *s;
    ++s;
  }
  word[n] = '\0';
  *p = s;
  return true;
}

bool resolveTarget(const char* target, nmIPaddress6* out) {
  if (string2nmIP(target, out) == 0) {
    diagf(kMe, "Target \"%s\" was unresolvable to an IP address.\n", target);
    return false;
  }
  diagf(kMe, "Target \"%s\" resolved successfully.\n", target);
  return true;
}

}  // namespace

int looks_like_ifname(const char* name) {
  size_t len = strlen(name);
  if (len < 3) return 0;
  for (const IfPrefix* p = if_names; p->len != 0; ++p) {
    if (strncmp(name, p->name, p->len) != 0) continue;
    size_t digits = len - p->len;
    if (digits < 1 || digits > 4) return 0;
    for (size_t i = p->len; i < len; ++i)
      if (!isdigit(static_cast<unsigned char>(name[i]))) return 0;
    return 1;
  }
  return 0;
}

int string2nmIP(const char* name, nmIPaddress6* out) {
  const char* me = "string2nmIP";
  memset(out, 0, sizeof *out);
  struct in_addr v4;
  if (inet_pton(AF_INET, name, &v4) == 1) {
    *out = nmMapIPv4(v4.s_addr);
    return 1;
  }
  if (inet_pton(AF_INET6, name, &out->v6) == 1) return 1;
  struct addrinfo* res = nullptr;
  int rc = cu_getaddrinfo_1(name, nullptr, nullptr, &res);
  int err = errno;
  int ok = 0;
  if (rc == 0 && res != nullptr) {
    if (res->ai_family == AF_INET) {
      *out = nmMapIPv4(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
      ok = 1;
    } else if (res->ai_family == AF_INET6) {
      memcpy(&out->v6, &reinterpret_cast<sockaddr_in6*>(res->ai_addr)->sin6_addr, 16);
      ok = 1;
    } else {
      diagf(me, "Error - cu_getaddrinfo returned unexpected family type (%d).\n", res->ai_family);
    }
    if (res->ai_next != nullptr) {
      diagf(me, "Warning: Received additional matches for \"%s\"; ignoring these:\n", name);
      for (struct addrinfo* r = res->ai_next; r != nullptr; r = r->ai_next) {
        if (r->ai_canonname != nullptr) diagf(me, "Hostname: %s\n", r->ai_canonname);
        nmIPaddress6 x{};
        char text[NM_ADDR_TEXTLEN];
        if (r->ai_family == AF_INET) {
          x = nmMapIPv4(reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr.s_addr);
          diagf(me, "  Address %s\n", nmPrintAddress(x, text));
        } else if (r->ai_family == AF_INET6) {
          memcpy(&x.v6, &reinterpret_cast<sockaddr_in6*>(r->ai_addr)->sin6_addr, 16);
          diagf(me, "  Address %s\n", nmPrintAddress(x, text));
        } else {
          diagf(me, "  (Unexpected family %d)\n", r->ai_family);
        }
      }
    }
  } else {
    diagf(me, "cu_getaddrinfo for owner \"%s\" failed with rc %d: %s\n", name, rc, gai_strerror(rc));
    if (rc == EAI_SYSTEM) diagf(me, "    (errno = %d)\n", err);
  }
  if (res != nullptr) freeaddrinfo(res);
  if (ok == 0) memset(out, 0, sizeof *out);
  return ok;
}

void read_ping_configuration(nmAdapter a) {
  diagf(kMe, "Entered for adapter %s\n", a->interfaceName);
  FILE* f = openConfig();
  if (f == nullptr) return;
  ping_array_count = 0;
  memset(ping_array, 0, sizeof ping_array);
  nmIPaddress6 compare{};
  if (a->monitored_idx >= 0 && a->monitored_idx < NM_MAX_ALIASES)
    compare = a->aliasAddress[a->monitored_idx];
  else
    diagf(kMe, "Error - no monitored address.\n");

  char line[256];
  while (ping_array_count < NM_MAX_PING && fgets(line, sizeof line, f) != nullptr) {
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] != '\n' && !feof(f)) {
      // An over-long line: the rest of it is dropped, not read as a line.
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
    }
    line[strcspn(line, "\n")] = '\0';
    line[strcspn(line, "#")] = '\0';
    const char* p = line;
    char word[256];
    if (!nextWord(&p, word)) continue;
    diagf(kMe, "Read [%s] from file. \n", line);
    nmIPaddress6 target{};
    if (word[0] == '!') {
      if (strcmp(word, "!REQD") != 0) {
        diagf(kMe, "Flag not recognized.\n");
        continue;
      }
      char owner[256], tword[256];
      if (!nextWord(&p, owner) || !nextWord(&p, tword)) {
        diagf(kMe, "Ignoring \"%s\" line; wrong number of fields.\n", word);
        continue;
      }
      bool match = false;
      if (strcmp(owner, "!ALL") == 0) {
        match = true;
      } else if (looks_like_ifname(owner)) {
        match = strcmp(owner, a->interfaceName) == 0;
      } else {
        nmIPaddress6 o{};
        match = string2nmIP(owner, &o) != 0 && memcmp(o.bytes, compare.bytes, 16) == 0;
      }
      if (!match) {
        diagf(kMe, "\"%s\" doesn't match our adapter.\n", owner);
        continue;
      }
      diagf(kMe, "Owner entry matches this monitored adapter.\n");
      if (!resolveTarget(tword, &target)) continue;
      if (a->ping_only == 0) {
        diagf(kMe, "First ping-only entry.\n");
        if (ping_array_count > 0) {
          diagf(kMe, "Clearing ping_array\n");
          ping_array_count = 0;
          memset(ping_array, 0, sizeof ping_array);
        }
        a->ping_only = 1;
      }
      ping_array[ping_array_count++] = target;
    } else {
      if (a->ping_only != 0) {
        diagf(kMe, "Ping_only is set; skipping normal line.\n");
        continue;
      }
      if (resolveTarget(word, &target)) ping_array[ping_array_count++] = target;
    }
  }
  if (a->ping_only != 0)
    diagf(kMe, "Read %d required ping addresses.\n", ping_array_count);
  else
    diagf(kMe, "Read %d ping addresses.\n", ping_array_count);
  for (int i = 0; i < ping_array_count; ++i) {
    char text[NM_ADDR_TEXTLEN];
    diagf("ping_array", "[%d]: %s\n", i, nmPrintAddress(ping_array[i], text));
  }
  fclose(f);
}
