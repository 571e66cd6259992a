#include "lumq_config.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "lumq_diag.h"

namespace lumq {
namespace {

const char kComp[] = "ed_agent_util";
std::string g_default_path = "/etc/Morvane/lumqad_nrx.conf";
bool g_tried = false;
std::string g_first_path;  // at most 255 characters

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string trim(const std::string& s, const char* blanks) {
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// A whole line of any length without its newline; false at the end.
bool read_line(FILE* f, std::string& line) {
  line.clear();
  char piece[4096];
  while (std::fgets(piece, sizeof piece, f) != nullptr) {
    line += piece;
    if (!line.empty() && line.back() == '\n') return true;
  }
  return !line.empty();
}

enum class LineKind { kNone, kPair, kFilter, kFilterCache, kPreFilter };

struct Line {
  LineKind kind = LineKind::kNone;
  std::string key;
  std::string value;
};

Line parse_line(std::string raw) {
  if (!raw.empty() && raw.back() == '\n') raw.pop_back();
  std::string s = trim(raw, " \t\r\n");
  Line out;
  if (s.empty() || s[0] == '#') return out;
  static const std::pair<const char*, LineKind> prefixes[] = {
      {"FilterCache:", LineKind::kFilterCache},
      {"Filter:", LineKind::kFilter},
      {"PreFilter:", LineKind::kPreFilter}};
  for (const auto& [p, kind] : prefixes) {
    if (starts_with(s, p)) {
      out.kind = kind;
      out.key = s;
      out.value = s.substr(std::strlen(p));
      return out;
    }
  }
  size_t eq = s.find('=');
  if (eq == std::string::npos) return out;
  out.kind = LineKind::kPair;
  out.key = s.substr(0, eq);
  out.value = s.substr(eq + 1);
  return out;
}

void report_syntax(const char* prefix, int line) {
  LUMQ_LOG(kComp, diag::kErr, "Configuration file syntax error in %s, line %d ignored.", prefix, line);
  std::printf("Configuration file syntax error in %s, line %d ignored\n", prefix, line);
}

bool ignored_getport_key(const std::string& key) {
  static const char* const keys[] = {"getport_timeout_seconds", "getport_timeout_usec",
                                     "getport_total_timeout_seconds",
                                     "getport_total_timeout_usec", "eipc_verify_portmapper"};
  for (const char* k : keys)
    if (starts_with(key, k)) return true;
  return false;
}

// Opens the file to read; -1 nothing to read, 2..4 unusable, 0 opened.
int open_config(const char* path, bool for_handle, FILE*& out) {
  out = nullptr;
  std::string p;
  if (path != nullptr) {
    p = path;
  } else if (for_handle) {
    p = g_default_path;
  } else {
    return -1;
  }
  if (!g_tried) {
    g_tried = true;
    g_first_path = p.substr(0, 255);
  } else if (path == nullptr) {
    return -1;
  }
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    std::perror(p.c_str());
    return 2;
  }
  if (!S_ISREG(st.st_mode)) {
    std::printf("%s: Not a regular file\n", p.c_str());
    return 3;
  }
  out = std::fopen(p.c_str(), "r");
  if (out == nullptr) {
    std::printf("%s: Can not fopen\n", p.c_str());
    return 4;
  }
  return 0;
}

}  // namespace

const char* KeyList::get(const char* key) const {
  if (key == nullptr) return nullptr;
  for (const auto& kv : items_)
    if (kv.first == key) return kv.second.c_str();
  return nullptr;
}

void KeyList::add(const std::string& key, const std::string& value) { items_.emplace_back(key, value); }

void KeyList::set(const std::string& key, const std::string& value) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->first == key) {
      items_.erase(it);
      break;
    }
  }
  add(key, value);
}

Config& process_config() {
  static Config* cfg = new Config();  // lives for the process
  return *cfg;
}

int read_config(Config& cfg, const char* path, bool for_handle) {
  FILE* f = nullptr;
  int rc = open_config(path, for_handle, f);
  if (rc != 0) {
    char diag_path[300];
    std::snprintf(diag_path, sizeof diag_path, "%s/.ed_diag_config", ".");
    diag::set_config_path(diag_path);
    return rc == -1 ? 0 : 1;
  }
  std::vector<Line> lines;
  for (std::string raw; read_line(f, raw);) lines.push_back(parse_line(raw));
  std::fclose(f);

  // Pass 1: the diagnostics file first, so that the rest is already traced.
  for (const Line& l : lines) {
    if (l.kind == LineKind::kPair && starts_with(l.key, "ed_diag_config_file")) {
      cfg.keys.add(l.key, l.value);
      diag::set_config_path(l.value);
      diag::start();
    }
  }
  // Pass 2: the key list and the PreFilter records.
  int n = 0;
  for (const Line& l : lines) {
    ++n;
    if (l.kind == LineKind::kPreFilter) {
      if (parse_prefilter_line(cfg, l.value.c_str()) < 0) report_syntax("PreFilter:", n);
    } else if (l.kind == LineKind::kPair && !starts_with(l.key, "ed_diag_config_file") &&
               !ignored_getport_key(l.key)) {
      cfg.keys.add(l.key, l.value);
    }
  }
  // Pass 3: filters, whose parsing depends on NO_UTF8_CONVERSION.
  n = 0;
  for (const Line& l : lines) {
    ++n;
    if (l.kind == LineKind::kFilter) {
      if (parse_filter_line(cfg, l.value.c_str(), FilterList::kSubmit) < 0) report_syntax("Filter:", n);
    } else if (l.kind == LineKind::kFilterCache) {
      if (parse_filter_line(cfg, l.value.c_str(), FilterList::kCache) < 0)
        report_syntax("FilterCache:", n);
    }
  }
  cfg.filter_in = config_flag(&cfg, "FilterMode", "IN");
  cfg.prefilter_in = config_flag(&cfg, "PreFilterMode", "IN");
  return 0;
}

int lumq_agent_init(const char* path) {
  LUMQ_LOG(kComp, diag::kTr0, "lumq_agent_init() %s", path != nullptr ? path : "NULL");
  Config& cfg = process_config();
  cfg = Config();
  int rc = read_config(cfg, path, false);
  diag::start();
  return rc;
}

const char* config_get(const Config* cfg, const char* key) {
  return (cfg != nullptr ? *cfg : process_config()).keys.get(key);
}

bool config_flag(const Config* cfg, const char* key, const char* word) {
  const char* v = config_get(cfg, key);
  if (v == nullptr) return false;
  for (size_t i = 0; word[i] != '\0'; ++i)
    if (std::toupper(static_cast<unsigned char>(v[i])) != word[i]) return false;
  return true;
}

const char* config_get_composed(const Config* cfg, const std::string& name, const char* suffix) {
  return config_get(cfg, (name + suffix).c_str());
}

std::vector<std::string> split_trimmed(const char* value, size_t max) {
  std::vector<std::string> out;
  if (value == nullptr || *value == '\0') return out;
  std::string s(value);
  size_t start = 0;
  while (max == 0 || out.size() < max) {
    size_t comma = s.find(',', start);
    out.push_back(trim(s.substr(start, comma - start), " \t"));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> split_locations(const char* value) {
  std::vector<std::string> out;
  if (value == nullptr || *value == '\0') return out;
  std::string s(value);
  size_t start = 0;
  while (out.size() < 8) {
    size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

const char* const kChannelSuffixes[30] = {
    "Server", "Port", "ServerLocation", "Hostname", "RetryInterval", "RetryCount",
    "QueueManager", "QueueName", "QueueChannel", "FileName", "FileMode", "Name", "ASCII", "HEX",
    "PortMapper", "PortMapperName", "PortMapperNumber", "PortMapperVersion", "CTSPort",
    "CTSPortMapper", "CTSPortMapperName", "CTSPortMapperNumber", "CTSPortMapperVersion",
    "SSLRequireClientAuthentication", "SSLKeystore", "SSLKeystorePW", "SSLKeystoreStashFile",
    "SSLKeyLabel", "SSLCipherList", "SSLFIPSMode"};

KeyList channel_config(const Config* cfg, const std::string& channel) {
  KeyList out;
  for (const char* suffix : kChannelSuffixes)
    if (const char* v = config_get_composed(cfg, channel, suffix)) out.add(suffix, v);
  return out;
}

bool evaluate_transport_list(Config& cfg, bool test_mode, std::vector<std::string>& names) {
  char name[64];
  if (test_mode) {
    std::snprintf(name, sizeof name, "%s%s", "_nrxsys_", "tr");
    cfg.keys.set("TransportList", name);
    cfg.keys.set(std::string(name) + "Type", "FILE");
  }
  names = split_trimmed(cfg.keys.get("TransportList"), 0);
  // Empty items name no transport.
  std::erase_if(names, [](const std::string& s) { return s.empty(); });
  if (names.empty() && !test_mode && cfg.keys.get("TransportList") == nullptr) {
    std::snprintf(name, sizeof name, "%s%s", "_nrxlegacy_", "tr");
    cfg.keys.set("TransportList", name);
    cfg.keys.set(std::string(name) + "Type", "SOCKET");
    names = split_trimmed(cfg.keys.get("TransportList"), 0);
  }
  if (names.empty()) {
    std::fputs("evaluate_transport_list ERROR\n", stderr);
    std::fputs("Error - transports cannot be created\n", stderr);
    return false;
  }
  return true;
}

void set_default_config_path(const std::string& path) { g_default_path = path; }

void reset_config_state() {
  g_tried = false;
  g_first_path.clear();
  process_config() = Config();
}

}  // namespace lumq
