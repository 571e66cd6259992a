// QelPCode::Executive: the table from instruction codes to runners. A runner
// takes the operands out of the instruction at the context's instruction
// pointer and calls the context's interpreter's operation of the same name
// with the context first; what the instruction means is the interpreter's
// matter.
//
// The map holds one element per instruction of the instruction set (131),
// ordered by code; it is built once by setupExecutive and only read after.
// Lookups by code also go through a table indexed by the code's group and
// number (all codes have the form 0x0GNN0001), which mirrors the map.
//
// Runners trust the preprocessing: they read only the words the
// instruction's layout gives, which the operand checks made sure lie inside
// the instruction. They are reached only from the context's run and dump of
// a checked procedure.
#pragma once

#include "base/IBoolean.h"
#include "containers/QelKeySetCompare.h"
#include "containers/QelPtrKeySet.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_instructions.h"

namespace QelPCode {

class Executive {
 public:
  typedef void (Executive::*Func)(Interpreter::Context*);

  class MapElem {
   public:
    MapElem(Func func, unsigned int uInstructionCode, const char* szInstructionId, IBoolean fHasInstructionParam)
        : iv_func(func),
          iv_uInstructionCode(uInstructionCode),
          iv_szInstructionId(szInstructionId),
          iv_fHasInstructionParam(fHasInstructionParam) {}
    const Func& getFunc() const { return iv_func; }
    const unsigned int& getInstructionCode() const { return iv_uInstructionCode; }
    // The mnemonic ("AddByName"), a literal.
    const char* const& getInstructionId() const { return iv_szInstructionId; }
    // Whether a dump of the instruction shows its operands.
    const IBoolean& hasInstructionParam() const { return iv_fHasInstructionParam; }

   private:
    Func iv_func;
    unsigned int iv_uInstructionCode;
    const char* iv_szInstructionId;
    IBoolean iv_fHasInstructionParam;
  };

  struct MapKeyOps {
    typedef unsigned int Key;
    typedef MapElem* Elem;
    static Key const& getKey(Elem const& e) { return e->getInstructionCode(); }
    static int compare(Key const& key, Elem const& e) { return qelCompareKeys(key, e->getInstructionCode()); }
  };
  typedef QelGlobHeapPtrKeySet<MapKeyOps, 64, 4> Map;

  // Builds the map.
  Executive();
  Executive(const Executive&) = delete;
  Executive& operator=(const Executive&) = delete;
  // Releases the map's elements.
  ~Executive();

  const Map& getMap() const { return iv_map; }
  // The element of a code, or null.
  const MapElem* locate(unsigned int uInstructionCode) const {
    return isDirectCode(uInstructionCode) ? iv_direct[directIndex(uInstructionCode)] : nullptr;
  }
  // The mnemonic of a code in the process's executive, "????" when it is
  // not an instruction or there is no executive.
  static const char* mnemonicOf(unsigned int uInstructionCode);

  // The runners, one per instruction.
#define QEL_PCODE_RUNNER(name, code, param, translate) void run##name(Interpreter::Context* pContext);
  QEL_PCODE_INSTRUCTIONS(QEL_PCODE_RUNNER)
#undef QEL_PCODE_RUNNER

 private:
  // Removes and deletes the elements, last first.
  void cleanupMap();
  void add(Func func, unsigned int uInstructionCode, const char* szInstructionId, IBoolean fHasInstructionParam);

  Map iv_map;  // owns its elements
  const MapElem* iv_direct[uDirectTableSize] = {};
};

// The executive of the process; null before setupExecutive and after
// cleanupExecutive.
extern Executive* cv_pExecutive;
void setupExecutive();
void cleanupExecutive();

// The dumper, the interpreter that the dump runs the operands through
// (QelPCode::Dumper, made by setupDumper); while none is set, dumps show
// mnemonics only.
extern Interpreter* cv_pDumper;

}  // namespace QelPCode
