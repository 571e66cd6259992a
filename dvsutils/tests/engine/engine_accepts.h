// Runs a vector written by the encoder through the engine's input message
// (prefix, check word, header, and the p-code preprocessor's operand checks
// of every instruction), as a work item does.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "containers/QelThrdDictionary.h"
#include "dvect/qeldvect_inpmsg.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_preprocessor.h"
#include "structure/QelStructureProcedure.h"
#include "vorla_host.h"

// Empty when the engine accepts the bytes, else its rejection text.
inline std::string engineRejection(const char* bytes, size_t size) {
  QelPCode::setupPreprocessor();
  // SetWarningSuppression checks its instruction code against the executive's map.
  bool executive = QelPCode::cv_pExecutive == nullptr;
  if (executive) QelPCode::setupExecutive();
  qel_host_trace_clear();
  std::string out;
  {
    QelPart::Request part;
    QelThrdDictionary<QelPart::Request> dictionary(1);
    QelPCode::Interpreter::Context context;
    std::vector<uint32_t> words(size / 4 + 1);
    memcpy(words.data(), bytes, size);
    QelDataVector::InpMsg msg(&part, &dictionary, QelStructure::Procedure::getFactory());
    if (msg.preprocess(&context, words.data(), static_cast<unsigned int>(size), "ENC") != 1) {
      out = "rejected";
      for (unsigned int i = qel_host_trace_count(); i-- > 0;) {
        std::string line = qel_host_trace_line(i, nullptr, nullptr);
        if (line.find("SETRETCODE") != std::string::npos) {
          out = line;
          break;
        }
      }
    } else if (msg.locateProcedure("MAIN") == nullptr) {
      out = "no MAIN";
    }
  }
  if (executive) QelPCode::cleanupExecutive();
  QelPCode::cleanupPreprocessor();
  return out;
}
