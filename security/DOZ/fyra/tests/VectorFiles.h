// Readers of published test vector files for the cipher and digest tests:
// NIST CAVP response files (installed by Debian's python3-cryptography-vectors)
// and the Wycheproof JSON files kept in tests/data.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "hex.h"

namespace fyratest {

using Bytes = std::vector<uint8_t>;

using qel::testsupport::fromHex;
using qel::testsupport::readFile;
using qel::testsupport::toHex;

// Root of the installed CAVP vectors; empty when the package is absent.
inline std::string cavpRoot() {
  const std::string root = "/usr/lib/python3/dist-packages/cryptography_vectors";
  std::ifstream probe(root + "/hashes/SHA1/SHA1ShortMsg.rsp");
  return probe ? root : std::string();
}

// One record of a response file: its section ("ENCRYPT", "DECRYPT", "L=20",
// ... or empty) and its NAME = value lines.
struct Record {
  std::string section;
  std::map<std::string, std::string> fields;
  const std::string& operator[](const std::string& k) const {
    static const std::string none;
    auto it = fields.find(k);
    return it == fields.end() ? none : it->second;
  }
  bool has(const std::string& k) const { return fields.count(k) != 0; }
};

// A record starts at its first field after a blank line or a section header.
inline std::vector<Record> readRsp(const std::string& path) {
  std::vector<Record> out;
  std::ifstream in(path);
  std::string line, section;
  bool open = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') {
      open = false;
      continue;
    }
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      open = false;
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    if (!open) {
      out.push_back(Record{section, {}});
      open = true;
    }
    out.back().fields[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return out;
}

inline std::string testDataDir() {
  const char* src = std::getenv("QEL_TEST_SRCDIR");
  return std::string(src ? src : ".") + "/data";
}

// The cases of a Wycheproof file: each test object's string fields (and
// "tcId" as text), in file order. Enough for the flat test objects of the
// symmetric files; group fields are not kept.
inline std::vector<std::map<std::string, std::string>> readWycheproofTests(const std::string& path) {
  std::vector<std::map<std::string, std::string>> out;
  const std::string text = readFile(path);
  size_t pos = 0;
  while ((pos = text.find("\"tcId\"", pos)) != std::string::npos) {
    size_t end = text.find('}', pos);
    std::string obj = text.substr(pos, end - pos);
    std::map<std::string, std::string> m;
    size_t colon = obj.find(':');
    m["tcId"] = std::to_string(std::atoi(obj.c_str() + colon + 1));
    size_t q = colon;
    while ((q = obj.find('"', q)) != std::string::npos) {
      size_t kEnd = obj.find('"', q + 1);
      std::string key = obj.substr(q + 1, kEnd - q - 1);
      size_t c = obj.find_first_not_of(" \t\r\n", kEnd + 1);
      if (c == std::string::npos || obj[c] != ':') {
        q = kEnd + 1;
        continue;
      }
      size_t v = obj.find_first_not_of(" \t\r\n", c + 1);
      if (obj[v] == '"') {
        size_t vEnd = obj.find('"', v + 1);
        m[key] = obj.substr(v + 1, vEnd - v - 1);
        q = vEnd + 1;
      } else {
        q = v;
      }
    }
    out.push_back(std::move(m));
    pos = end;
  }
  return out;
}

}  // namespace fyratest
