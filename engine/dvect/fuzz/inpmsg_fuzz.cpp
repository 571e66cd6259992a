// Fuzz target: arbitrary bytes as a work item for the input message.
//
// The bytes are copied into word-aligned storage and preprocessed by a fresh
// input message with a global-procedure factory, so nested procedures are
// read too; an accepted vector's response is sized and written. When the
// prefix announces a total length the bytes hold, the check word is set so
// that mutations reach beyond it (the mismatch itself is a unit-test case).
// Afterwards every interned text of the structure dictionary and of the
// request partition must have been released again.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "memory/QelPart.h"
#include "structure/QelStructureProcedure.h"
#include "containers/QelThrdDictionary.h"
#include "dvect/qeldvect.h"
#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_procedure.h"
#include "vorla_host.h"

namespace {

// Runs what passed the checks: the runners read only what the checks bound.
struct BaseInterpreter : QelPCode::Interpreter {};

struct Environment {
  Environment() {
    QelPCode::setupPreprocessor();
    QelPCode::setupExecutive();
    qel_host_trace_keep(0);
    // Input tables print every item; keep the fuzzer's output readable.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  }
  QelPart::Request requestPart;
  QelThrdDictionary<QelPart::Request> structureDictionary{1};
};

void sealWhenPossible(std::vector<uint32_t>& words, size_t size) {
  if (size < 32) return;
  uint32_t total = words[2];
  if (words[0] == QelDataVector::boOtherOrder) total = __builtin_bswap32(total);
  if (total < 32 || total > size) return;
  words[7] = 0;  // uCRC
  QelDataVector::setCheckWord(words.data(), total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Environment* env = new Environment;
  std::vector<uint32_t> words((size + 3) / 4 + 1, 0);
  if (size != 0) memcpy(words.data(), data, size);
  sealWhenPossible(words, size);
  {
    QelPCode::Interpreter::Context context;
    QelDataVector::InpMsg msg(&env->requestPart, &env->structureDictionary, QelStructure::Procedure::getFactory());
    if (msg.preprocess(&context, words.data(), static_cast<unsigned int>(size), "FUZZ") == 1) {
      if (auto* main = static_cast<QelPCode::Procedure*>(msg.locateProcedure("MAIN"))) {
        BaseInterpreter base;
        QelPCode::Interpreter::Context run(&base);
        run.runProcedure(main);
      }
    }
    if (QelDataVector::OutMsg* out = msg.getOutMsg(1)) {
      std::vector<uint32_t> response(out->getExternalizedSize(0) / 4 + 1);
      out->externalize(response.data(), context.getRetCode(), context.getRetCodeReason(), 0);
    }
  }
  if (env->structureDictionary.numberOfEntries() != 0 || env->requestPart.numberOfEntries() != 0) abort();
  return 0;
}
