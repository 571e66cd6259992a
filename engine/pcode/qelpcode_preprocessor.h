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
// in a table indexed by GNN that mirrors the map, any other code in the map.
#ifndef ENGINE_QELPCODE_PREPROCESSOR_H
#define ENGINE_QELPCODE_PREPROCESSOR_H

#include "containers/QelKeySetCompare.h"
#include "containers/QelPtrKeySet.h"
#include "dvect/qeldvect_inpmsg.h"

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
  typedef QelGlobHeapPtrKeySet<MapKeyOps, 64, 16> Map;

  // Instruction codes: 0xGGNN0001, group GG and number NN.
  enum InstructionCode : unsigned int {
    icFootprint = 0x01010001u,
    icAddGlobalProcedure = 0x01030001u,
    icEvaluate = 0x01050001u,
    icBranch = 0x01060001u,
    icBranchLabel = 0x01070001u,
    icAddByName = 0x02020001u,
    icAddByRelationship = 0x02040001u,
    icFilterByVariable = 0x02240001u,
    icSetVariable = 0x03010001u,
    icSetNumVariable = 0x03020001u,
    icSetTxtVariable = 0x03030001u,
    icAddRequest = 0x03040001u,
    icCopyVariable = 0x03060001u,
    icQueryData = 0x03110001u,
    icAddCorrelationOperator = 0x05250001u,
    icAddVariableHistory = 0x05410001u,
    icDefineEvent = 0x05A10001u,
    icSetSchedule = 0x06010001u,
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
    if ((uInstructionCode & 0xF000FFFFu) == 0x00000001u) return iv_direct[(uInstructionCode >> 16) & 0xFFFu];
    return locateInMap(uInstructionCode);
  }
  // Removes and deletes the elements, last first.
  void cleanupMap();

  // Handlers, one per instruction.
  void preprocessFootprint(QelDataVector::InpMsg* pInpMsg);
  void preprocessAddGlobalProcedure(QelDataVector::InpMsg* pInpMsg);
  void preprocessEvaluate(QelDataVector::InpMsg* pInpMsg);
  void preprocessBranch(QelDataVector::InpMsg* pInpMsg);
  void preprocessBranchLabel(QelDataVector::InpMsg* pInpMsg);
  void preprocessAddByName(QelDataVector::InpMsg* pInpMsg);
  void preprocessAddByRelationship(QelDataVector::InpMsg* pInpMsg);
  void preprocessFilterByVariable(QelDataVector::InpMsg* pInpMsg);
  void preprocessSetVariable(QelDataVector::InpMsg* pInpMsg);
  void preprocessSetNumVariable(QelDataVector::InpMsg* pInpMsg);
  void preprocessSetTxtVariable(QelDataVector::InpMsg* pInpMsg);
  void preprocessAddRequest(QelDataVector::InpMsg* pInpMsg);
  void preprocessCopyVariable(QelDataVector::InpMsg* pInpMsg);
  void preprocessQueryData(QelDataVector::InpMsg* pInpMsg);
  void preprocessAddCorrelationOperator(QelDataVector::InpMsg* pInpMsg);
  void preprocessAddVariableHistory(QelDataVector::InpMsg* pInpMsg);
  void preprocessDefineEvent(QelDataVector::InpMsg* pInpMsg);
  void preprocessSetSchedule(QelDataVector::InpMsg* pInpMsg);

 private:
  void add(Func func, unsigned int uInstructionCode, int fCanTranslateAllWords);
  const MapElem* locateInMap(unsigned int uInstructionCode) const;

  Map iv_map;
  // The elements of the codes 0x0GNN0001 by GNN (null for codes not held).
  const MapElem* iv_direct[0x1000] = {};
};

// The preprocessor of the process; null before setupPreprocessor and after
// cleanupPreprocessor.
extern Preprocessor* cv_pPreprocessor;
void setupPreprocessor();
void cleanupPreprocessor();

}  // namespace QelPCode

#endif
