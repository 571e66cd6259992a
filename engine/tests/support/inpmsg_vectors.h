// WorkItemBuilder: work items (procedure areas of a dictionary, instructions
// and tables) written as a writer of either byte order and character set
// would, for the input-message tests, the fuzz corpus and the benchmark.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_vector_writer.h"

class WorkItemBuilder {
 public:
  WorkItemBuilder(bool otherOrder, bool ebcdic) : iv_fOtherOrder(otherOrder), iv_fEbcdic(ebcdic) {}

  // The dictionary index of a text (entries from 1, each text once).
  uint32_t text(const std::string& s) {
    auto it = iv_index.find(s);
    if (it != iv_index.end()) return it->second;
    iv_texts.push_back(s);
    return iv_index[s] = static_cast<uint32_t>(iv_texts.size());
  }

  // A further entry holding a text that may already have one.
  uint32_t duplicateText(const std::string& s) {
    iv_texts.push_back(s);
    return static_cast<uint32_t>(iv_texts.size());
  }

  // An instruction of code with operand words.
  WorkItemBuilder& instr(uint32_t code, std::vector<uint32_t> operands = {}) {
    iv_items.push_back({code, std::move(operands), {}, {}, false});
    return *this;
  }
  // A footprint instruction with its inline text.
  WorkItemBuilder& footprint(uint32_t code, const std::string& s) {
    iv_items.push_back({code, {static_cast<uint32_t>(s.size())}, s, {}, false});
    return *this;
  }
  // An instruction whose operands are the words given, then raw bytes already
  // in the writer's order (a nested procedure area).
  WorkItemBuilder& instrWithRaw(uint32_t code, std::vector<uint32_t> operands, std::vector<unsigned char> raw) {
    iv_items.push_back({code, std::move(operands), {}, std::move(raw), false});
    return *this;
  }
  // A table sub-vector (kind svTable or svEventTable) of words after the head.
  WorkItemBuilder& table(uint32_t kind, std::vector<uint32_t> words) {
    iv_tables.push_back({kind, std::move(words)});
    return *this;
  }
  // Leave out the dictionary or the instructions sub-vector.
  WorkItemBuilder& withoutDictionary() {
    iv_fNoDictionary = true;
    return *this;
  }
  WorkItemBuilder& withoutInstructions() {
    iv_fNoInstructions = true;
    return *this;
  }

  // A header of that many bytes (72 unless set); the bytes beyond 72 are fill.
  WorkItemBuilder& withHeaderLength(uint32_t uLength, unsigned char fill = 0) {
    iv_uHeaderLength = uLength;
    iv_uHeaderFill = fill;
    return *this;
  }

  // The whole vector, prefix and check word included.
  std::vector<uint32_t> build(const std::string& procedureId = "MAIN", const char* language = "ENUS") {
    TestVectorWriter w(iv_fOtherOrder, iv_fEbcdic);
    w.prefixAndHeader(iv_uHeaderLength, "", language, "QELDVECT", iv_uHeaderFill);
    writeArea(w, procedureId);
    return w.finish();
  }
  // The procedure area alone (for a nested global procedure), as bytes.
  std::vector<unsigned char> area(const std::string& procedureId) {
    TestVectorWriter w(iv_fOtherOrder, iv_fEbcdic);
    writeArea(w, procedureId);
    std::vector<uint32_t> words = w.finish();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(words.data());
    return std::vector<unsigned char>(p, p + w.size());
  }

 private:
  struct Item {
    uint32_t code;
    std::vector<uint32_t> words;
    std::string inlineText;
    std::vector<unsigned char> raw;
    bool unused;
  };
  struct Table {
    uint32_t kind;
    std::vector<uint32_t> words;
  };

  void writeArea(TestVectorWriter& w, const std::string& procedureId) {
    const uint32_t id = procedureId.empty() ? 0 : text(procedureId);
    for (const Table& t : iv_tables) {
      w.openSubVector(t.kind);
      for (uint32_t x : t.words) w.word(x);
      w.closeSubVector();
    }
    if (!iv_fNoInstructions) {
      w.openSubVector(QelDataVector::svInstructions);
      w.word(id);
      for (const Item& it : iv_items) {
        size_t at = w.size();
        w.word(0);
        w.word(it.code);
        for (uint32_t x : it.words) w.word(x);
        w.chars(it.inlineText.data(), it.inlineText.size());
        w.raw(it.raw.data(), it.raw.size());
        w.pad();
        w.patch(at, static_cast<uint32_t>(w.size() - at));
      }
      w.closeSubVector();
    }
    if (!iv_fNoDictionary) w.dictionary(iv_texts);
  }
  bool iv_fOtherOrder;
  bool iv_fEbcdic;
  bool iv_fNoDictionary = false;
  bool iv_fNoInstructions = false;
  uint32_t iv_uHeaderLength = 72;
  unsigned char iv_uHeaderFill = 0;
  std::vector<std::string> iv_texts;
  std::map<std::string, uint32_t> iv_index;
  std::vector<Item> iv_items;
  std::vector<Table> iv_tables;
};
