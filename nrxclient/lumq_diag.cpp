/*
 * Decides for each trace line whether a route wants it, formats it and appends it to that route's
 * file. start fills the shared state g from the configuration file; route_for then answers every
 * query from it, for enabled as well as for the writers. Nothing locks g, so start and reset
 * belong where no other thread is logging. A line is built completely in memory before the file is
 * opened.
 */
#include "lumq_diag.h"

#include <strings.h>
#include <sys/time.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "lumq_util.h"

namespace lumq::diag {
namespace {

struct Route {
  int level;
  std::string component;
  std::string file;
};

// Process-wide settings; written while diagnostics start, read afterwards.
struct State {
  bool running = false;
  // Starts at the error level, so other lines stay off until the configuration raises it, even for
  // a component whose route would take them.
  int highest = 1;
  std::string path;
  std::vector<Route> routes;  // by level (highest first), then component
} g;

const char kProgram[] = "lumq_ed";

// Matches the words case-sensitively and gives the positions 1 to 5 of the Level enum; an unknown
// word counts as warning.
int level_of(const char* word) {
  static const char* const names[] = {"error", "warning", "trace0", "trace1", "trace2"};
  for (int i = 0; i < 5; ++i)
    if (std::strcmp(word, names[i]) == 0) return i + 1;
  return kWng;
}

const char* tag_of(int level) {
  switch (level) {
    case kErr: return "ERR";
    case kWng: return "WNG";
    case kTr0: return "TR0";
    case kTr1: return "TR1";
    case kTr2: return "TR2";
    default: return "   ";
  }
}

// The configuration holds short lines; a larger file is none.
constexpr uint64_t kMaxConfigFile = 1u << 20;

// Empties a route file, a regular one only.
void empty_route_file(const char* path) {
  int fd = open_append_regular_file(path, true);
  if (fd >= 0) ::close(fd);
}

bool read_config(const std::string& path) {
  // Read only when a regular file of bounded size: a FIFO, device or link
  // to one at the name (the current directory's default) never blocks.
  std::vector<uint8_t> data;
  // Fails before anything in g is changed, so a later start begins afresh.
  if (!read_regular_file(path.c_str(), kMaxConfigFile, data)) return false;
  bool truncate = true;
  char buf[512];
  for (size_t at = 0; at < data.size();) {
    // Lines as fgets takes them into 512 bytes: up to 511 characters, a
    // longer line going on as the next one, a NUL ending the text.
    size_t n = 0;
    while (at + n < data.size() && n < sizeof buf - 1 && data[at + n++] != '\n') {
    }
    std::memcpy(buf, data.data() + at, n);
    buf[n] = '\0';
    at += n;
    if (buf[0] == '#') continue;
    // The tokens point into buf and last until the next line is copied there; a route keeps its
    // own strings.
    std::vector<const char*> tok;
    char* save = nullptr;
    for (char* t = strtok_r(buf, " \t\n,", &save); t != nullptr; t = strtok_r(nullptr, " \t\n,", &save))
      tok.push_back(t);
    if (tok.size() < 2) continue;
    if (strcasecmp(tok[0], "Highest_level") == 0) {
      g.highest = level_of(tok[1]);
    } else if (strcasecmp(tok[0], "Truncate_on_restart") == 0) {
      // Affects only the route lines that follow it, since each route file is emptied as soon as
      // its line is read.
      truncate = strcasecmp(tok[1], "false") != 0;
    } else if (strcasecmp(tok[0], kProgram) == 0) {
      if (strcasecmp(tok[1], "Highest_level") == 0) {
        if (tok.size() > 2) g.highest = level_of(tok[2]);
        continue;
      }
      // Leaves the loop over the whole file, not just this line: routes already read stay, later
      // lines are not looked at.
      if (tok.size() < 4 || std::strcmp(tok[3], "NUL") == 0) break;
      // The line "lumq_ed ed_sc trace1 /tmp/sc.log" routes component ed_sc up to level 4 to that
      // file.
      g.routes.push_back({level_of(tok[2]), tok[1], tok[3]});
      if (truncate) empty_route_file(tok[3]);
    }
  }
  // route_for depends on this order. The stable sort keeps file order among equal routes, so the
  // first of two duplicates wins.
  std::stable_sort(g.routes.begin(), g.routes.end(), [](const Route& a, const Route& b) {
    if (a.level != b.level) return a.level > b.level;
    return a.component < b.component;
  });
  return true;
}

// The file of the highest route of the component at or above the level.
const Route* route_for(const char* component, int level) {
  if (!g.running || level > g.highest || component == nullptr) return nullptr;
  for (const Route& r : g.routes) {
    // Levels only fall from here on, so no later route can take the line. A route at trace0 (3)
    // takes an error (1) but not a trace1 (4).
    if (r.level < level) break;
    if (r.component == component) return &r;
  }
  return nullptr;
}

}  // namespace

void set_config_path(const std::string& path) { g.path = path; }
const std::string& config_path() { return g.path; }

void start() {
  if (g.running || g.path.empty()) return;
  g.running = read_config(g.path);
}

bool running() { return g.running; }
int highest_level() { return g.highest; }

bool enabled(const char* component, int level) { return route_for(component, level) != nullptr; }

std::string format_line(int level, const char* file, int line, const char* fmt, va_list ap) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm tm;
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  char when[32];
  std::strftime(when, sizeof when, "%b %d %H:%M:%S", &tm);
  const char* base = file != nullptr ? std::strrchr(file, '/') : nullptr;
  base = base != nullptr ? base + 1 : (file != nullptr ? file : "");
  char head[kMaxLine + 1];
  int n = std::snprintf(head, sizeof head, "%.15s.%6.6d %s[%d] %s %s:%d:%s ", when,
                        static_cast<int>(tv.tv_usec / 1000) * 1000, kProgram,
                        static_cast<int>(getpid()), tag_of(level), base, line, "");
  if (n < 0) n = 0;
  std::string out(head, std::min<size_t>(static_cast<size_t>(n), kMaxLine - 1));
  char body[kMaxLine + 1];
  va_list copy;
  // Formatting uses up a va_list, so it works on a copy and the caller's stays usable.
  va_copy(copy, ap);
  int m = std::vsnprintf(body, sizeof body, fmt != nullptr ? fmt : "", copy);
  va_end(copy);
  if (m > 0) out.append(body, std::min<size_t>(static_cast<size_t>(m), sizeof body - 1));
  // Leaves 1022 characters, so that the newline added next makes at most kMaxLine (1023).
  if (out.size() > kMaxLine - 1) out.resize(kMaxLine - 1);
  out.push_back('\n');
  return out;
}

void vwrite(const char* component, int level, const char* file, int line, const char* fmt,
            va_list ap) {
  const Route* r = route_for(component, level);
  if (r == nullptr) return;
  std::string text = format_line(level, file, line, fmt, ap);
  int fd = open_append_regular_file(r->file.c_str(), false);
  if (fd < 0) return;  // the line is dropped
  for (size_t done = 0; done < text.size();) {
    auto n = ::write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
    // An interrupted write is repeated and a short one continues at done; any other failure
    // abandons the rest of the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void write(const char* component, int level, const char* file, int line, const char* fmt, ...) {
  // Checked before the arguments are touched, so a line without a route costs only the lookup.
  if (route_for(component, level) == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vwrite(component, level, file, line, fmt, ap);
  va_end(ap);
}

// Also clears the configuration path, so start does nothing until a path is set again.
void reset() { g = State(); }

}  // namespace lumq::diag
