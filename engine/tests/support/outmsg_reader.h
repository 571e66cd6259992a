// A reader of externalized data vectors written apart from the engine's own
// reader, for the out-message tests: it walks prefix, header, sub-vectors,
// tables and dictionary by the format alone, converts EBCDIC texts with
// iconv, and reports what it found.
#pragma once

#include <iconv.h>
#include <stdint.h>
#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace outmsg_test {

// Decodes one data vector from raw bytes into plain structs that tests can compare. readBack
// settles byte order and encoding first, because its word and text helpers depend on both, then
// reads the header and walks the sub-vectors by their lengths. Each table becomes a ReadTable
// whose cells stay numbers; a text cell is an index into the texts of the ReadVector, which are
// filled only when the dictionary is reached. Broken structure ends in an exception, so no partial
// result is returned.
struct ReadTable {
  uint32_t kind = 0, clusterIndex = 0, reserved = 0;
  uint32_t id = 0, scope = 0, numOfRows = 0;
  std::vector<std::pair<uint32_t, uint32_t>> fixed;  // column id, qualifier index
  std::vector<uint32_t> block;
  std::vector<std::vector<uint32_t>> rows;                  // fixed values
  std::vector<std::vector<std::vector<uint32_t>>> blocks;   // per row, per block
};

// The numeric fields hold host-order values, while textArea and headerExtra keep the stored bytes.
// texts stays empty until a dictionary has been read and then has at least one element, which
// readBack uses to tell whether a table comes too late.
struct ReadVector {
  bool otherOrder = false;
  uint32_t encoding = 0, total = 0, major = 0;
  uint32_t headerLength = 0, version = 0, correlator = 0, bitFlags = 0;
  uint32_t retCode = 0, reason = 0, signatureLength = 0;
  uint32_t expiredDate = 0, expiredTime = 0, createdDate = 0, createdTime = 0;
  std::string eyecatcher, language;
  std::vector<unsigned char> headerExtra;  // bytes of a header beyond 72
  std::vector<ReadTable> tables;
  std::vector<std::string> texts;  // by dictionary index; [0] is ""
  uint32_t dictionaryLength = 0;
  std::vector<unsigned char> textArea;  // as stored (before conversion)
  bool dictionaryLast = false;
  uint32_t xorOfWords = 0;
};

// Both character sets use one byte per character, so an output buffer of the input's size is
// enough. iconv takes a non-const input pointer but does not write through it, hence the
// const_cast.
inline std::string fromEbcdic(const std::string& s) {
  iconv_t cd = iconv_open("ISO-8859-1", "IBM1047");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv lacks IBM1047");
  std::string out(s.size(), '\0');
  char* in = const_cast<char*>(s.data());
  char* o = out.data();
  size_t nin = s.size(), nout = out.size();
  size_t r = iconv(cd, &in, &nin, &o, &nout);
  // Closed before the result is tested, so the throw below does not leak the descriptor.
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("not EBCDIC");
  return out;
}

// Reads the size bytes at data; throws std::runtime_error on anything the
// format does not allow.
inline ReadVector readBack(const void* data, size_t size) {
  const unsigned char* b = static_cast<const unsigned char*>(data);
  ReadVector v;
  if (size < 16 || size % 4 != 0) throw std::runtime_error("size");
  uint32_t first;
  memcpy(&first, b, 4);
  if (first == 0x78563412u)
    v.otherOrder = true;
  else if (first != 0x12345678u)
    throw std::runtime_error("byte-order word");
  // Every number is fetched through this bounds check, so a false count in the data ends in an
  // exception and not in a read outside the buffer. memcpy avoids any demand on the alignment of
  // data.
  auto word = [&](size_t off) {
    if (off + 4 > size) throw std::runtime_error("read past the end");
    uint32_t w;
    memcpy(&w, b + off, 4);
    return v.otherOrder ? __builtin_bswap32(w) : w;
  };
  auto chars = [&](size_t off, size_t n) {
    if (off + n > size) throw std::runtime_error("read past the end");
    return std::string(reinterpret_cast<const char*>(b + off), n);
  };
  // Folds the words as stored, without swapping, over the whole vector including prefix and
  // signature.
  for (size_t off = 0; off < size; off += 4) {
    uint32_t w;
    memcpy(&w, b + off, 4);
    v.xorOfWords ^= w;
  }
  v.encoding = word(4);
  v.total = word(8);
  v.major = word(12);
  if (v.total != size) throw std::runtime_error("total length");
  bool ebcdic = v.encoding == 0x1100u;
  if (!ebcdic && v.encoding != 0x2100u) throw std::runtime_error("encoding");
  auto text = [&](const std::string& s) { return ebcdic ? fromEbcdic(s) : s; };

  v.headerLength = word(16);
  v.eyecatcher = text(chars(20, 8));
  v.version = word(32);
  v.correlator = word(36);
  v.language = text(chars(40, 4));
  v.bitFlags = word(44);
  v.retCode = word(48);
  v.reason = word(52);
  v.signatureLength = word(56);
  v.expiredDate = word(60);
  v.expiredTime = word(64);
  v.createdDate = word(68);
  v.createdTime = word(72);
  if (v.headerLength < 72) throw std::runtime_error("header length");
  if (16 + v.headerLength > size) throw std::runtime_error("header past the end");
  // Header length counts from offset 16, behind the prefix. With 72 the range is empty; with 80 it
  // takes the eight bytes at 88 to 95. The two checks above keep the range from running backwards
  // or past the end.
  v.headerExtra.assign(b + 16 + 72, b + 16 + v.headerLength);

  size_t at = 16 + v.headerLength + v.signatureLength;
  while (at < size) {
    uint32_t length = word(at), kind = word(at + 4);
    // The minimum of 8 covers the length and kind words and also guarantees that each pass moves
    // forward; a zero length would loop forever.
    if (length < 8 || length % 4 != 0 || at + length > size) throw std::runtime_error("sub-vector length");
    size_t end = at + length;
    if (kind == 0x30001u || kind == 0x50001u) {
      if (!v.texts.empty()) throw std::runtime_error("table behind the dictionary");
      ReadTable t;
      t.kind = kind;
      size_t d = at + 8;
      // This kind puts two extra words before the descriptor. They are not part of descLength, so
      // d moves past them first.
      if (kind == 0x50001u) {
        t.clusterIndex = word(d);
        t.reserved = word(d + 4);
        d += 8;
      }
      uint32_t descLength = word(d);
      t.id = word(d + 4);
      t.scope = word(d + 8);
      t.numOfRows = word(d + 12);
      uint32_t nF = word(d + 16);
      for (uint32_t i = 0; i < nF; ++i) t.fixed.push_back({word(d + 20 + 8 * i), word(d + 24 + 8 * i)});
      uint32_t nB = word(d + 20 + 8 * nF);
      for (uint32_t i = 0; i < nB; ++i) t.block.push_back(word(d + 24 + 8 * nF + 4 * i));
      // Six single words (length, id, scope, row count and the two column counts) make 24 bytes.
      // Two fixed and three block columns give 24 + 16 + 12 = 52.
      if (descLength != 24 + 8 * nF + 4 * nB) throw std::runtime_error("descriptor length");
      size_t r = d + descLength;
      for (uint32_t row = 0; row < t.numOfRows; ++row) {
        std::vector<uint32_t> values;
        for (uint32_t i = 0; i < nF; ++i, r += 4) values.push_back(word(r));
        t.rows.push_back(values);
        std::vector<std::vector<uint32_t>> rowBlocks;
        // The block count is stored only when the table has block columns. With two fixed columns,
        // three block columns and k = 2, a row takes 2 + 1 + 6 = 9 words. Without block columns an
        // empty entry is still pushed, so blocks and rows share their index.
        if (nB != 0) {
          uint32_t k = word(r);
          r += 4;
          for (uint32_t blk = 0; blk < k; ++blk) {
            std::vector<uint32_t> bv;
            for (uint32_t i = 0; i < nB; ++i, r += 4) bv.push_back(word(r));
            rowBlocks.push_back(bv);
          }
        }
        t.blocks.push_back(rowBlocks);
      }
      // word checks only against the whole vector, so this is what catches rows that run into the
      // next sub-vector or stop short.
      if (r != end) throw std::runtime_error("rows do not fill the table");
      v.tables.push_back(t);
    } else if (kind == 0x20001u) {
      uint32_t n = word(at + 8);
      if (n < 1) throw std::runtime_error("entry count");
      // Twelve bytes for length, kind and entry count, then an offset and a length per entry. With
      // at = 100 and n = 2 the texts start at 128.
      size_t area = at + 12 + 8 * static_cast<size_t>(n);
      if (area >= end) throw std::runtime_error("no text area");
      v.dictionaryLength = length;
      v.textArea.assign(b + area, b + end);
      v.texts.assign(n, std::string());
      // Entry 0 is not looked at and stays "".
      for (uint32_t i = 1; i < n; ++i) {
        uint32_t off = word(at + 12 + 8 * i), len = word(at + 16 + 8 * i);
        // Offsets count from the text area, and the zero byte behind each text must lie inside the
        // sub-vector. With area 128, offset 1 and length 3, the text is at 129 to 131 and byte 132
        // must be zero.
        if (area + off + len >= end || b[area + off + len] != 0) throw std::runtime_error("dictionary text");
        v.texts[i] = text(chars(area + off, len));
      }
      v.dictionaryLast = end == size;
    } else {
      throw std::runtime_error("sub-vector kind");
    }
    at = end;
  }
  return v;
}

}  // namespace outmsg_test
