// DvsBuilder: writes response and events data vectors byte by byte as a
// writer of either byte order and either character set would, for the
// decoder's tests, fuzz seeds and benchmarks. DvsColumnNames installs column
// and scope names in the codec's variable table for a test program.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "util/qel_hash.h"

class DvsBuilder {
 public:
  enum Kind { kInstructions = 1, kDictionary = 2, kTable = 3, kResponse = 4, kEventTable = 5 };

  struct Row {
    std::vector<uint32_t> fixed;
    std::vector<std::vector<uint32_t>> repeats;  // one group of words per repeat
  };
  struct Table {
    int32_t id = 1;
    uint32_t scope = 0;
    std::vector<std::pair<int32_t, uint32_t>> fixedCols;  // (column id, qualifier index)
    std::vector<int32_t> varCols;
    std::vector<Row> rows;
  };

  DvsBuilder(bool otherOrder = false, bool ebcdic = false) : iv_other(otherOrder), iv_ebcdic(ebcdic) {}

  size_t size() const { return iv_bytes.size(); }
  void word(uint32_t w) {
    size_t at = iv_bytes.size();
    iv_bytes.resize(at + 4);
    patch(at, w);
  }
  void patch(size_t at, uint32_t w) {
    if (iv_other) w = __builtin_bswap32(w);
    memcpy(&iv_bytes[at], &w, 4);
  }
  void chars(const std::string& s) {
    for (char c : s) iv_bytes.push_back(iv_ebcdic ? toEbcdic(c) : static_cast<unsigned char>(c));
  }
  void zeros(size_t n) { iv_bytes.resize(iv_bytes.size() + n, 0); }
  void pad() { zeros((4 - size() % 4) % 4); }

  // The 16-byte prefix and the 72-byte header, with a signature.
  void header(const std::string& signature = "") {
    word(0x12345678);
    word(iv_ebcdic ? 2 : 1);
    word(0);  // total length, patched by bytes()
    word((2u << 16) | 1);
    size_t h = size();
    word(72);
    chars("QELDVECT");
    word(0);  // check word
    word(7);
    word(0xC0FFEE);
    chars("ENUS");
    word(0);
    word(0);
    word(0);
    word(static_cast<uint32_t>(signature.size()));
    word(0);
    word((2026u << 16) | (12u << 8) | 26u);
    word((5u << 24) | (6u << 16) | 7000u);
    zeros(h + 72 - size());
    chars(signature);
    pad();
  }

  void open(uint32_t kind) {
    iv_open.push_back(size());
    word(0);
    word(kind << 16 | 1);
  }
  void close() {
    size_t at = iv_open.back();
    iv_open.pop_back();
    patch(at, static_cast<uint32_t>(size() - at));
  }

  // Entry 0 is the empty string; texts are entries 1 on.
  void dictionary(const std::vector<std::string>& texts) {
    open(kDictionary);
    word(static_cast<uint32_t>(texts.size() + 1));
    word(0);
    word(0);
    uint32_t offset = 1;
    for (const std::string& t : texts) {
      word(offset);
      word(static_cast<uint32_t>(t.size()));
      offset += static_cast<uint32_t>(t.size()) + 1;
    }
    zeros(1);
    for (const std::string& t : texts) {
      chars(t);
      zeros(1);
    }
    pad();
    close();
  }

  // A table body; for an events table the cluster-name index and the
  // configuration number stand before it.
  void tableBody(const Table& t) {
    word(16);
    word(static_cast<uint32_t>(t.id));
    word(t.scope);
    word(static_cast<uint32_t>(t.rows.size()));
    word(static_cast<uint32_t>(t.fixedCols.size()));
    for (auto& c : t.fixedCols) {
      word(static_cast<uint32_t>(c.first));
      word(c.second);
    }
    word(static_cast<uint32_t>(t.varCols.size()));
    for (int32_t c : t.varCols) word(static_cast<uint32_t>(c));
    for (const Row& r : t.rows) {
      for (uint32_t w : r.fixed) word(w);
      if (!t.varCols.empty()) {
        word(static_cast<uint32_t>(r.repeats.size()));
        for (auto& g : r.repeats)
          for (uint32_t w : g) word(w);
      }
    }
  }
  void table(const Table& t) {
    open(kTable);
    tableBody(t);
    close();
  }
  void eventTable(const Table& t, uint32_t clusterIndex, uint32_t config) {
    open(kEventTable);
    word(clusterIndex);
    word(config);
    tableBody(t);
    close();
  }
  void response(int32_t rc, int32_t reason) {
    open(kResponse);
    word(static_cast<uint32_t>(rc));
    word(static_cast<uint32_t>(reason));
    close();
  }
  // An instruction: length, number << 16, then the parameter words.
  void instruction(uint32_t number, const std::vector<uint32_t>& parms) {
    word(static_cast<uint32_t>(8 + 4 * parms.size()));
    word(number << 16);
    for (uint32_t w : parms) word(w);
  }

  // The vector with its total length patched (also into a vector of words,
  // so that the buffer is word-aligned).
  // The bytes as written, nothing patched.
  std::vector<char> raw() const { return std::vector<char>(iv_bytes.begin(), iv_bytes.end()); }
  void append(const std::vector<char>& b) { iv_bytes.insert(iv_bytes.end(), b.begin(), b.end()); }
  std::vector<char> bytes() {
    if (size() >= 12) patch(8, static_cast<uint32_t>(size()));
    return std::vector<char>(iv_bytes.begin(), iv_bytes.end());
  }

  static unsigned char toEbcdic(char c) {
    if (c >= 'a' && c <= 'i') return static_cast<unsigned char>(0x81 + (c - 'a'));
    if (c >= 'j' && c <= 'r') return static_cast<unsigned char>(0x91 + (c - 'j'));
    if (c >= 's' && c <= 'z') return static_cast<unsigned char>(0xA2 + (c - 's'));
    if (c >= 'A' && c <= 'I') return static_cast<unsigned char>(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') return static_cast<unsigned char>(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') return static_cast<unsigned char>(0xE2 + (c - 'S'));
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(0xF0 + (c - '0'));
    switch (c) {
      case ' ': return 0x40;
      case '.': return 0x4B;
      case '-': return 0x60;
      case '/': return 0x61;
      case '%': return 0x6C;
      case ':': return 0x7A;
      case '_': return 0x6D;
      default: return 0x6F;  // '?'
    }
  }

 private:
  bool iv_other;
  bool iv_ebcdic;
  std::vector<unsigned char> iv_bytes;
  std::vector<size_t> iv_open;
};

// Names of the codec's variable table (kind 0x10 scopes, 0x11 columns), as
// the encoder loads them (the encoder's own table, filled here by hand).
extern "C" qel_hash_data* var_htab_l;

inline void dvsSetTableVar(uint32_t number, int32_t kind, const char* name) {
  if (var_htab_l == nullptr) var_htab_l = qel_hash_create(101, 2);
  qel_hash_searchl(var_htab_l, name, number, static_cast<uint32_t>(kind) * 65536u, _ENTER);
}
