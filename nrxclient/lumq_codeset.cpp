#include "lumq_codeset.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lumq_util.h"
#include "win32_system.h"

namespace lumq {
namespace {

Converter g_utf8 = [] {
  Converter c;
  c.type = kCvUtf8;
  c.builtin = true;
  return c;
}();
Converter g_copy = [] {
  Converter c;
  c.type = kCvCopy;
  c.builtin = true;
  return c;
}();
Converter* g_default = nullptr;

// Drops the vendor's code-page prefix.
const char kVendorPrefix[] = "IBM";
constexpr size_t kMinTable = 1760;
// Converter and name files are read whole: the largest table the format can
// address is far below this. The aliases file holds short lines.
constexpr uint64_t kMaxConverterFile = 16u << 20;
constexpr uint64_t kMaxAliasesFile = 1u << 20;

std::string env(const char* name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

bool is_table(const std::vector<uint8_t>& f) {
  return f.size() >= kMinTable && f[8] == 'u' && f[9] == 'c' && f[10] == 'v';
}

// Reads a converter or name file whole; false when it is missing, no regular
// file (a directory, FIFO or device), too large, or cannot be read.
bool read_whole(const std::string& path, std::vector<uint8_t>& out) {
  return read_regular_file(path.c_str(), kMaxConverterFile, out);
}

uint16_t le16(const std::vector<uint8_t>& t, size_t off) {
  return off + 2 <= t.size() ? static_cast<uint16_t>(t[off] | (t[off + 1] << 8)) : 0xFFFF;
}
uint32_t le32(const std::vector<uint8_t>& t, size_t off) {
  return off + 4 <= t.size() ? static_cast<uint32_t>(t[off] | (t[off + 1] << 8) | (t[off + 2] << 16) |
                                                     (static_cast<uint32_t>(t[off + 3]) << 24))
                             : 0xFFFFFFFFu;
}

// Looks the name up in a directory, following name files (at most 5).
Converter* load_from_dir(const std::string& dir, const std::string& name) {
  std::string file = name;
  for (int hop = 0; hop <= 5; ++hop) {
    std::vector<uint8_t> data;
    if (!read_whole(dir + file, data)) return nullptr;
    if (is_table(data)) {
      auto* cv = new Converter();
      cv->table = std::move(data);
      const auto& t = cv->table;
      cv->loaded = true;
      cv->file_size = t.size();
      cv->type = le16(t, 50) == 0x1100 ? static_cast<uint16_t>(kCvEbcdicSingle) : le16(t, 48);
      cv->header56 = le16(t, 56);
      cv->header62 = le16(t, 62);
      cv->header64 = le32(t, 64);
      cv->header68 = le32(t, 68);
      cv->header72 = le32(t, 72);
      cv->header76 = le32(t, 76);
      return cv;
    }
    if (hop == 5) break;
    std::string next;
    for (uint8_t c : data)
      if (!std::iscntrl(c) && !std::isspace(c)) next += static_cast<char>(c);
    if (next.empty()) return nullptr;
    file = next;
  }
  return nullptr;
}

}  // namespace

std::string canonical_codeset_name(const char* name, size_t size) {
  std::string up;
  for (const char* p = name != nullptr ? name : ""; *p != '\0'; ++p)
    up += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  if (up == "DOS" || up == "WIN" || up == "OS") {
    DWORD cp = up == "DOS" ? GetOEMCP() : GetACP();
    up = cp != 0 ? std::to_string(cp) : std::string();
  }
  if (up.compare(0, 3, kVendorPrefix) == 0) up.erase(0, 3);
  std::string out;
  for (char c : up)
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  if (size > 0 && out.size() > size - 1) out.resize(size - 1);
  // The aliases file.
  std::string pimdir = env("PIMDIR");
  std::vector<std::string> files;
  if (!pimdir.empty()) {
    // '\' separates directories on the product's platform; here it is '/'.
    files.push_back(pimdir + "/codeset/aliases");
    files.push_back(pimdir + "/aliases");
  }
  files.push_back("aliases");
  for (const std::string& f : files) {
    std::vector<uint8_t> text;
    if (!read_regular_file(f.c_str(), kMaxAliasesFile, text)) continue;
    // Lines are taken as fgets takes them into 128 bytes: up to 127
    // characters, a longer line going on as the next one.
    size_t at = 0;
    while (at < text.size()) {
      size_t end = at;
      while (end < text.size() && end - at < 127)
        if (text[end++] == '\n') break;
      std::string line(reinterpret_cast<const char*>(text.data()) + at, end - at);
      at = end;
      if (line[0] == '#') continue;
      char alias[128], target[128];
      if (std::sscanf(line.c_str(), "%127s %127s", alias, target) != 2) continue;
      if (out == alias) {
        out = target;
        if (size > 0 && out.size() > size - 1) out.resize(size - 1);
        break;
      }
    }
    break;
  }
  return out;
}

Converter* load_converter(const char* name) {
  if (name == nullptr) return nullptr;
  if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) {
    std::string path(name);
    size_t cut = path.find_last_of("/\\");
    return load_from_dir(path.substr(0, cut + 1), path.substr(cut + 1));
  }
  std::string n = canonical_codeset_name(name, 128);
  if (n == "UTF8") {
    auto* cv = new Converter();
    cv->type = kCvUtf8;
    return cv;
  }
  if (n == "INTERNAL37") {
    auto* cv = new Converter();
    cv->type = kCvCopy;
    return cv;
  }
  if (n.empty()) return nullptr;
  std::vector<std::string> dirs;
  std::string pimdir = env("PIMDIR");
  std::string bindir = env("BINDIR");
  auto add = [&](const std::string& d) {
    if (d.size() + n.size() < 254) dirs.push_back(d);
  };
  // Directories are written with '\', which this platform takes as '/'.
  if (!pimdir.empty()) {
    add(pimdir + "/codeset/");
    add(pimdir + "/");
  }
  if (!bindir.empty()) add(bindir + "/../generic/codeset/");
  add("");
  for (const std::string& d : dirs)
    if (Converter* cv = load_from_dir(d, n)) return cv;
  return nullptr;
}

void free_converter(Converter* cv) {
  if (cv == nullptr || cv->builtin) return;
  if (cv == g_default) g_default = &g_copy;
  delete cv;
}

Converter* utf8_converter() { return &g_utf8; }
Converter* copy_converter() { return &g_copy; }

Converter* default_converter() {
  if (g_default == nullptr) {
    g_default = &g_copy;
    std::string name = env("PIM_CODESET");
    Converter* cv = load_converter(name.empty() ? "OS" : name.c_str());
    if (cv == nullptr) cv = load_converter("DEFAULT");
    if (cv != nullptr) g_default = cv;
  }
  return g_default;
}

void set_default_converter(Converter* cv) { g_default = cv != nullptr ? cv : &g_copy; }

void reset_codeset_state() {
  if (g_default != nullptr && !g_default->builtin) delete g_default;
  g_default = nullptr;
}

namespace {

int convert(Converter* cv, const char* in, long len, char* out, size_t size, bool to_utf8) {
  if (cv == nullptr) cv = default_converter();
  if (out == nullptr || size == 0) return 0;
  bool terminate = len < 0;
  if (in == nullptr) len = 0;
  if (len < 0) len = static_cast<long>(std::strlen(in));
  size_t room = terminate ? size - 1 : size;
  const uint8_t* ip = reinterpret_cast<const uint8_t*>(in != nullptr ? in : "");
  const uint8_t* iend = ip + len;
  uint8_t* op = reinterpret_cast<uint8_t*>(out);
  uint8_t* oend = op + room;
  if (len == 0) {
    cv->shift_to_utf8 = false;
    if (!to_utf8) cv_from_utf8(cv, ip, iend, op, oend);  // closes an open double-byte run
    cv->shift_from_utf8 = false;
  } else if (to_utf8) {
    cv_to_utf8(cv, ip, iend, op, oend);
  } else {
    cv_from_utf8(cv, ip, iend, op, oend);
  }
  int n = static_cast<int>(op - reinterpret_cast<uint8_t*>(out));
  if (terminate) out[n] = '\0';
  return n;
}

}  // namespace

int pim_to_utf8(Converter* cv, const char* in, long len, char* out, size_t size) {
  return convert(cv, in, len, out, size, true);
}

int pim_from_utf8(Converter* cv, const char* in, long len, char* out, size_t size) {
  return convert(cv, in, len, out, size, false);
}

}  // namespace lumq
