// The dump of a p-code procedure into a response's dump table.
#include "pcode/qelpcode_procedure.h"

namespace QelPCode {

namespace {

// Columns of the dump table.
constexpr unsigned int uColProcedureId = 0x12011u;
constexpr unsigned int uColInstruction = 0x12041u;
// The dump text of an instruction whose code has no entry in the
// instruction map; this tree has no instruction map yet.
constexpr char cv_szUnknownInstruction[] = "????";

}  // namespace

void Procedure::queryDump(QelDataVector::OutMsg::Table* pTable, Interpreter::Context*) {
  pTable->addRow();
  pTable->setData(uColProcedureId, nullptr, iv_strId.getHandle());
  // The code was checked when it was read: its instructions fill it exactly.
  unsigned char* at = reinterpret_cast<unsigned char*>(iv_pCode->firstInstruction());
  unsigned char* end = reinterpret_cast<unsigned char*>(iv_pCode) + iv_pCode->uLength;
  while (at < end) {
    const auto* instruction = reinterpret_cast<const QelDataVector::InstructionHead*>(at);
    if (instruction->uLength < sizeof(QelDataVector::InstructionHead)) break;
    pTable->addBlock(0, nullptr);
    pTable->setData(uColInstruction, nullptr, cv_szUnknownInstruction);
    at += instruction->uLength;
  }
}

}  // namespace QelPCode
