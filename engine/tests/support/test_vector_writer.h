// TestVectorWriter: builds data vectors byte by byte as a writer of either
// byte order and either character set would, for the reader tests.
//
// Words are stored in the writer's order (the host's or the other one) and
// characters in its set, field by field, so the result is what a foreign
// writer sends, not a converted copy of a host vector.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "dvect/qeldvect.h"

class TestVectorWriter {
 public:
  TestVectorWriter(bool otherOrder, bool ebcdic) : iv_fOtherOrder(otherOrder), iv_fEbcdic(ebcdic) {}

  // Offset of the next byte.
  size_t size() const { return iv_bytes.size(); }

  void word(uint32_t w) {
    size_t at = iv_bytes.size();
    iv_bytes.resize(at + 4);
    patch(at, w);
  }
  // Overwrites the word at a byte offset, in the writer's order.
  void patch(size_t at, uint32_t w) {
    if (iv_fOtherOrder) w = __builtin_bswap32(w);
    memcpy(&iv_bytes[at], &w, 4);
  }
  // n characters of s, in the writer's character set.
  void chars(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      iv_bytes.push_back(iv_fEbcdic ? QelDataVector::cv_a2e[c] : c);
    }
  }
  // n bytes as they are (already in the writer's conventions).
  void raw(const unsigned char* p, size_t n) { iv_bytes.insert(iv_bytes.end(), p, p + n); }
  void zeros(size_t n) { iv_bytes.resize(iv_bytes.size() + n, 0); }

  // Prefix and a header of headerLength bytes (bytes beyond 72 are extraFill)
  // with a signature; the total length is patched by finish().
  void prefixAndHeader(uint32_t headerLength = 72, const std::string& signature = "",
                       const char* language = "ENUS", const char* eyecatcher = "QELDVECT",
                       unsigned char extraFill = 0) {
    iv_fHasPrefix = true;
    word(QelDataVector::boSameOrder);
    word(iv_fEbcdic ? QelDataVector::ceEBCDIC : QelDataVector::ceASCII);
    word(0);  // total length
    word(QelDataVector::mvConsistentWorkItem);
    size_t header = size();
    word(headerLength);
    chars(eyecatcher, 8);
    word(0);           // check word
    word(7);           // response version
    word(0xC0FFEE);    // correlator
    chars(language, 4);
    word(0);           // bit flags
    word(0);           // return code
    word(0);           // reason
    word(static_cast<uint32_t>(signature.size()));
    word(0);
    word(0);
    word(QelDataVector::makeDate(126, 12, 26));  // 26 December 2026
    word(QelDataVector::makeTime(5, 6, 7000));
    zeros(12);
    iv_bytes.resize(header + headerLength, extraFill);
    chars(signature.data(), signature.size());
  }

  // Opens a sub-vector of a kind; closeSubVector patches its length.
  void openSubVector(uint32_t kind) {
    iv_open.push_back(size());
    word(0);
    word(kind);
  }
  void closeSubVector() {
    size_t at = iv_open.back();
    iv_open.pop_back();
    patch(at, static_cast<uint32_t>(size() - at));
  }

  // A dictionary sub-vector: the null string, then texts as entries 1 on.
  void dictionary(const std::vector<std::string>& texts) {
    openSubVector(QelDataVector::svDictionary);
    word(static_cast<uint32_t>(texts.size() + 1));
    word(0);
    word(0);
    uint32_t offset = 1;  // after entry 0's NUL
    for (const std::string& t : texts) {
      word(offset);
      word(static_cast<uint32_t>(t.size()));
      offset += static_cast<uint32_t>(t.size()) + 1;
    }
    zeros(1);
    for (const std::string& t : texts) {
      chars(t.data(), t.size());
      zeros(1);
    }
    pad();
    closeSubVector();
  }
  void pad() { zeros((4 - size() % 4) % 4); }

  // Patches the total length and sets the check word of a vector with a
  // prefix; returns the bytes in word-aligned storage.
  std::vector<uint32_t> finish() {
    if (iv_fHasPrefix) patch(8, static_cast<uint32_t>(size()));
    std::vector<uint32_t> out((size() + 3) / 4);
    memcpy(out.data(), iv_bytes.data(), size());
    if (iv_fHasPrefix) QelDataVector::setCheckWord(out.data(), static_cast<unsigned int>(size()));
    return out;
  }

 private:
  bool iv_fOtherOrder;
  bool iv_fEbcdic;
  bool iv_fHasPrefix = false;
  std::vector<unsigned char> iv_bytes;
  std::vector<size_t> iv_open;  // offsets of the open sub-vectors
};
