// Message set 6 of "nemb.cat" with its built-in defaults.
#include "nemb_tool_msg.h"

#include <nl_types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "os_platform.h"

namespace {

constexpr int kSet = 6;
constexpr int kCount = 22;

const char catfilename[] = "nemb.cat";
nl_catd catfd = nullptr;
char* catfilenamep = nullptr;

const char* const set_nemb_tool[kCount] = {
    "2523-700 Cannot discard stale messages: %1$s\n",
    "2523-701 Cannot accept stale messages: %1$s\n",
    "", "", "", "", "", "", "", "",
    "Usage: %1$s -s|-d\n",
    "Error %1$d occurred",
    "Timeout while contacting NEMB daemon",
    "Problem with NEMB daemon",
    "Cannot open socket to NEMB daemon",
    "Cannot connect to NEMB daemon",
    "NEMB daemon closed socket connection",
    "Usage: %1$s device_name\n",
    "%1$s: No NDDs.\n",
    "%1$s: getkerninfo(): error.\n",
    "%1$s: malloc() error.\n",
    "%1$s: device %2$s not found. Using device name as interface name.\n"};

char* cached_msgs_tool[kCount];
int is_first_time = 1;
char errbuf[256];

// The conversions of a format, in order ("%1$s%d" gives "1$s,d,").
std::string conversions(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    const char* q = p + 1;
    while (*q != '\0' && strchr("0123456789$.-+ #lhzjt", *q) != nullptr) ++q;
    if (*q == '\0') return out + "?";
    out.append(p + 1, size_t(q - p));
    out += ',';
    p = q;
  }
  return out;
}

// A catalogue text is used only when its conversions are the default's.
char* cacheText(int number) {
  const char* def = set_nemb_tool[number - 1];
  const char* text = catfd != nullptr ? __wrap_catgets(catfd, kSet, number, def) : def;
  if (text == nullptr || conversions(text) != conversions(def)) text = def;
  return strdup(text);
}

}  // namespace

extern "C" {

const char* getmsg_nemb_tool_catfile(const char* name) {
  if (name == nullptr) return catfilenamep;
  const char* use = name[0] == '\0' ? catfilename : name;
  nl_catd fd = __wrap_catopen(use, 1);
  if (fd == reinterpret_cast<nl_catd>(-1)) return catfilenamep;
  char* copy = strdup(use);
  if (copy == nullptr) {
    __wrap_catclose(fd);
    return catfilenamep;
  }
  if (catfd != nullptr) __wrap_catclose(catfd);
  free(catfilenamep);
  catfd = fd;
  catfilenamep = copy;
  return catfilenamep;
}

const char* getmsg_nemb_tool(int number) {
  if (catfd == nullptr) getmsg_nemb_tool_catfile("");
  if (is_first_time) {
    for (int k = 1; k <= kCount; ++k) cached_msgs_tool[k - 1] = cacheText(k);
    is_first_time = 0;
  }
  if (number < 1 || number > kCount) {
    snprintf(errbuf, sizeof errbuf, "getmsg_nemb_tool: Bad msg index(%d) for msg cat nemb set tool.", number);
    return errbuf;
  }
  const char* text = cached_msgs_tool[number - 1];
  return text != nullptr ? text : set_nemb_tool[number - 1];
}

const char* getmsg_nemb_tool_def(int number) {
  if (number < 1 || number > kCount) {
    snprintf(errbuf, sizeof errbuf, "getmsg_nemb_tool_def: Bad msg index(%d) for default message.\n", number);
    return errbuf;
  }
  return set_nemb_tool[number - 1];
}

}  // extern "C"
