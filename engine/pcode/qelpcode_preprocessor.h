// QelPCode::Preprocessor: the table of operand checks keyed by instruction
// code, which the data-vector reader consults for every instruction.
//
// Each element gives the instruction's handler and whether all of the
// instruction's operand words may be byte-swapped at once before the handler
// runs (clear for instructions without operands and for those carrying inline
// text or a nested procedure, whose handlers translate what they read). The
// map is built once by setupPreprocessor and only read afterwards.
//
// Handlers reach their operands only through the reader's bounded
// instructionWords(), so an instruction shorter than its operands is refused.
//
// Lookups run once per instruction: codes of the form 0x0GNN0001 are found
// in a table indexed by GNN that mirrors the map; no other code is an
// instruction.
#pragma once

#include "containers/QelKeySetCompare.h"
#include "containers/QelPtrKeySet.h"
#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_instructions.h"

namespace QelPCode {

class Preprocessor {
 public:
  typedef void (Preprocessor::*Func)(QelDataVector::InpMsg*);

  class MapElem {
   public:
    MapElem(Func func, unsigned int uInstructionCode, int fCanTranslateAllWords)
        : iv_func(func), iv_uInstructionCode(uInstructionCode), iv_fCanTranslateAllWords(fCanTranslateAllWords) {}
    const Func& getFunc() const { return iv_func; }
    const unsigned int& getInstructionCode() const { return iv_uInstructionCode; }
    const int& canTranslateAllWords() const { return iv_fCanTranslateAllWords; }

   private:
    Func iv_func;
    unsigned int iv_uInstructionCode;
    int iv_fCanTranslateAllWords;
  };

  struct MapKeyOps {
    typedef unsigned int Key;
    typedef MapElem* Elem;
    static Key const& getKey(Elem const& e) { return e->getInstructionCode(); }
    static int compare(Key const& key, Elem const& e) { return qelCompareKeys(key, e->getInstructionCode()); }
  };
  typedef QelGlobHeapPtrKeySet<MapKeyOps, 64, 4> Map;

  // Instruction codes (the same as QelPCode::Instruction).
  enum InstructionCode : unsigned int {
#define QEL_PCODE_IC(name, code, param, translate) ic##name = code,
    QEL_PCODE_INSTRUCTIONS(QEL_PCODE_IC)
#undef QEL_PCODE_IC
  };

  // Builds the map.
  Preprocessor();
  Preprocessor(const Preprocessor&) = delete;
  Preprocessor& operator=(const Preprocessor&) = delete;
  // Releases the map's elements.
  ~Preprocessor();

  const Map& getMap() const { return iv_map; }
  // The element of a code, or null.
  const MapElem* locate(unsigned int uInstructionCode) const {
    return isDirectCode(uInstructionCode) ? iv_direct[directIndex(uInstructionCode)] : nullptr;
  }
  // Removes and deletes the elements, last first.
  void cleanupMap();

  // Handlers, one per instruction: preprocess<Mnemonic>.
#define QEL_PCODE_HANDLER(name, code, param, translate) void preprocess##name(QelDataVector::InpMsg* pInpMsg);
  QEL_PCODE_INSTRUCTIONS(QEL_PCODE_HANDLER)
#undef QEL_PCODE_HANDLER

 private:
  void add(Func func, unsigned int uInstructionCode, int fCanTranslateAllWords);

  Map iv_map;  // owns its elements
  // The elements of the codes 0x0GNN0001 by GNN (null for codes not held).
  const MapElem* iv_direct[uDirectTableSize] = {};
};

// The preprocessor of the process; null before setupPreprocessor and after
// cleanupPreprocessor.
extern Preprocessor* cv_pPreprocessor;
void setupPreprocessor();
void cleanupPreprocessor();

}  // namespace QelPCode
