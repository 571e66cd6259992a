// Test support: a private mount namespace with fresh /var/qz and
// /usr/sbin/kelvo for the fixed paths, and writers of configuration databases and
// class definition files laid out byte by byte.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "private_mounts.h"
#include "rm_api.h"

namespace rmtest {

// Entered once per test program before any thread starts; nothing of the
// machine's own /var/qz or /usr/sbin/kelvo is seen or touched afterwards.
inline const bool kEntered = qel::testsupport::enterPrivatePaths({{"/var", {"qz"}}, {"/usr/sbin", {"kelvo"}}});

// Empties the fixed trees and makes the directories the library expects.
inline void freshTrees() {
  namespace fs = std::filesystem;
  fs::remove_all("/var/qz");
  fs::remove_all("/usr/sbin/kelvo");
  for (const char* d : {"/var/qz/cfg", "/var/qz/IW/cfg/rmdefs", "/var/qz/IW/lck/mc", "/var/qz/IW/soc/mc",
                        "/usr/sbin/kelvo/cfg/rmdefs"})
    fs::create_directories(d);
}

using Bytes = std::vector<unsigned char>;

inline void put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  memcpy(&b[at], &v, 4);
}
inline void put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  memcpy(&b[at], &v, 2);
}
inline uint32_t get32(const Bytes& b, size_t at) {
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}

// Length word = size - 4; checksum = length XOR every word from 8 on.
inline void seal(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
  put32(b, 0, uint32_t(b.size() - 4));
  uint32_t x = uint32_t(b.size() - 4);
  for (size_t at = 8; at + 4 <= b.size(); at += 4) x ^= get32(b, at);
  put32(b, 4, x);
}

struct DAttr {
  uint32_t dataType;
  uint32_t varType;
};

struct ClassSpec {
  uint16_t id = 1;
  std::string name = "Kv.Test";
  uint16_t flags = 0;  // bit 0: the definition is under /var/qz/IW/cfg/rmdefs
  std::vector<uint32_t> pattrsC, pattrs;
  std::vector<DAttr> dattrsC, dattrs;
};

// Offsets inside a class definition file written by cdefFile.
constexpr size_t kSectionAt = 80 + 2 * 16;

// A class definition file: header, an empty anchor, the class anchor, then
// the section: its 224-byte record, the four attribute arrays, the strings.
inline Bytes cdefFile(const ClassSpec& c) {
  Bytes s(224, 0);
  auto addArray = [&](size_t refAt, size_t countAt, size_t elem, size_t count, auto fill) {
    if (count == 0) {
      put32(s, refAt, 0xFFFFFFFFu);
      put16(s, countAt, 0);
      return;
    }
    put32(s, refAt, uint32_t(s.size()));
    put16(s, countAt, uint16_t(count));
    for (size_t i = 0; i < count; ++i) {
      size_t at = s.size();
      s.resize(at + elem, 0xEE);
      fill(at, i);
    }
  };
  addArray(24, 168, 72, c.pattrsC.size(), [&](size_t at, size_t i) { put32(s, at + 36, c.pattrsC[i]); });
  addArray(32, 170, 136, c.dattrsC.size(), [&](size_t at, size_t i) {
    put32(s, at + 104, c.dattrsC[i].dataType);
    put32(s, at + 108, c.dattrsC[i].varType);
  });
  addArray(40, 172, 72, c.pattrs.size(), [&](size_t at, size_t i) { put32(s, at + 36, c.pattrs[i]); });
  addArray(48, 174, 136, c.dattrs.size(), [&](size_t at, size_t i) {
    put32(s, at + 104, c.dattrs[i].dataType);
    put32(s, at + 108, c.dattrs[i].varType);
  });
  put32(s, 160, uint32_t(s.size()));  // string pool
  put32(s, 8, 1);                     // name at pool offset 1
  s.push_back('\0');
  for (char ch : c.name) s.push_back(uint8_t(ch));
  s.push_back('\0');
  while (s.size() % 4 != 0) s.push_back(0);
  put16(s, 208, 0xBEEF);  // overwritten with the database's class id

  Bytes f(kSectionAt, 0);
  put32(f, 24, 2);  // two anchors
  put32(f, 80, 1);  // CDB_DSECT_EMPTY
  put32(f, 96, 5);  // CDB_DSECT_CLASS
  put32(f, 100, uint32_t(kSectionAt));
  put32(f, 104, uint32_t(s.size()));
  size_t at = f.size();
  f.resize(at + s.size());
  memcpy(&f[at], s.data(), s.size());
  seal(f);
  return f;
}

inline uint32_t sectionSize(const Bytes& cdef) { return get32(cdef, 104); }

struct CdbClass {
  uint16_t id;
  std::string name;
  uint32_t checksum;
  uint32_t dsectSize;
  uint16_t flags;
};

// A configuration database: header, class records, string pool.
inline Bytes cdbFile(uint16_t rmKey, uint16_t maxClassId, const std::vector<CdbClass>& classes) {
  Bytes b(48, 0);
  put32(b, 24, uint32_t(classes.size()));
  put16(b, 28, maxClassId);
  put16(b, 40, rmKey);
  b.resize(48 + 32 * classes.size(), 0);
  std::string pool(1, '\0');
  for (size_t i = 0; i < classes.size(); ++i) {
    size_t r = 48 + 32 * i;
    put16(b, r, classes[i].id);
    put16(b, r + 4, uint16_t(classes[i].name.size()));
    put32(b, r + 8, classes[i].checksum);
    put32(b, r + 12, classes[i].dsectSize);
    put16(b, r + 16, classes[i].flags);
    put32(b, r + 24, uint32_t(pool.size()));
    pool += classes[i].name;
    pool.push_back('\0');
  }
  put32(b, 32, uint32_t(b.size()));
  size_t at = b.size();
  b.resize(at + pool.size());
  memcpy(&b[at], pool.data(), pool.size());
  seal(b);
  return b;
}

using qel::testsupport::writeFile;

inline std::string cdefPath(const ClassSpec& c) {
  return std::string((c.flags & 1) != 0 ? "/var/qz/IW/cfg/rmdefs/" : "/usr/sbin/kelvo/cfg/rmdefs/") +
         c.name + ".cdef";
}

// Writes the definition files of the classes and a database for them.
inline void installRM(const std::string& rm, uint16_t rmKey, const std::vector<ClassSpec>& classes,
                      uint16_t maxClassId = 0) {
  std::vector<CdbClass> recs;
  for (const ClassSpec& c : classes) {
    Bytes f = cdefFile(c);
    writeFile(cdefPath(c), f);
    recs.push_back({c.id, c.name, get32(f, 4), sectionSize(f), c.flags});
    if (c.id > maxClassId) maxClassId = c.id;
  }
  writeFile("/var/qz/cfg/mc." + rm + ".cdb", cdbFile(rmKey, maxClassId, recs));
}

// The test RM "RMT" (key 0x21) with these classes in fresh trees.
inline void freshRM(const std::vector<ClassSpec>& classes) {
  freshTrees();
  installRM("RMT", 0x21, classes);
}

inline ClassSpec classSpec(uint16_t id, const std::string& name) {
  ClassSpec c;
  c.id = id;
  c.name = name;
  return c;
}

// Quiesces the RM, joins its callback threads and repeats rm_term until the
// quiesce is complete; between the tries one queued item is dispatched, as an
// RM without a waiting callback thread must do (the session's clean-up runs
// through the RM's methods first).
struct Ended {
  int quiesce, term;
};
inline Ended quiesceAndTerm(rm_lib_token_t token, const rm_RMCP_methods_t& methods,
                            std::vector<std::thread>& threads) {
  Ended e{rm_quiesce(token), 0};
  for (auto& t : threads) t.join();
  threads.clear();
  for (int i = 0; i < 500 && (e.term = rm_term(token)) == RM_E_QUIESCE_NOT_COMPLETE; ++i) {
    methods.DispatchRequests(token, RM_DISPATCH_WAIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return e;
}

}  // namespace rmtest
