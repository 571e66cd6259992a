// PCodeTest: a work item's surroundings for the p-code tests: a request
// partition, a structure dictionary, the preprocessor and the executive, a
// context on an interpreter the test chooses, and helpers that preprocess a
// hand-built work item and run or inspect its procedure "MAIN".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "containers/QelThrdDictionary.h"
#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_procedure.h"
#include "support/inpmsg_vectors.h"
#include "vorla_host.h"

class PCodeTest : public ::testing::Test {
 protected:
  // The base interpreter, for contexts that need no operation of their own.
  struct BaseInterpreter : QelPCode::Interpreter {};

  void SetUp() override {
    pContext = std::make_unique<QelPCode::Interpreter::Context>(interpreter);
    QelPCode::setupPreprocessor();
    QelPCode::setupExecutive();
    qel_host_trace_clear();
    structureDictionary = std::make_unique<QelThrdDictionary<QelPart::Request>>(1);
    msg = std::make_unique<QelDataVector::InpMsg>(&requestPart, structureDictionary.get(), globalFactory);
  }
  void TearDown() override {
    msg.reset();
    pContext.reset();
    structureDictionary.reset();
    QelPCode::cleanupExecutive();
    QelPCode::cleanupPreprocessor();
  }

  // Preprocesses the work item for context; 1 when accepted.
  int preprocess(WorkItemBuilder& b, const char* id = "WI") {
    vector = b.build();
    return msg->preprocess(pContext.get(), vector.data(), static_cast<unsigned int>(vector.size() * 4), id);
  }
  // The rejection text without "WI: MAIN.n( 0x... ): ", "" when accepted.
  std::string check(WorkItemBuilder& b) {
    qel_host_trace_clear();
    if (preprocess(b) == 1) return "";
    const std::string head = "ZANDU-DVECT-SETRETCODE: 12:32768 -- ";
    for (unsigned int i = qel_host_trace_count(); i-- > 0;) {
      std::string line = qel_host_trace_line(i, nullptr, nullptr);
      if (line.rfind(head, 0) != 0) continue;
      line = line.substr(head.size());
      const size_t cut = line.find(" ): ");
      return cut == std::string::npos ? line : line.substr(cut + 4);
    }
    return "?";
  }
  QelPCode::Procedure* main() { return static_cast<QelPCode::Procedure*>(msg->locateProcedure("MAIN")); }
  // The words of instruction n (from 1) of MAIN, in host order.
  unsigned int* instruction(unsigned int n) {
    unsigned char* at = reinterpret_cast<unsigned char*>(main()->getCode()->firstInstruction());
    for (unsigned int i = 1; i < n; ++i) at += reinterpret_cast<unsigned int*>(at)[0];
    return reinterpret_cast<unsigned int*>(at);
  }
  // The trace lines written so far.
  static std::vector<std::string> traces() {
    std::vector<std::string> lines;
    for (unsigned int i = 0; i < qel_host_trace_count(); ++i) lines.push_back(qel_host_trace_line(i, nullptr, nullptr));
    return lines;
  }

  QelPart::Request requestPart;
  std::unique_ptr<QelThrdDictionary<QelPart::Request>> structureDictionary;
  QelDataVector::InpMsg::Procedure::Factory* globalFactory = nullptr;
  std::unique_ptr<QelDataVector::InpMsg> msg;
  QelPCode::Interpreter::Context& context() { return *pContext; }

  BaseInterpreter baseInterpreter;
  // The interpreter of the context; a test may set it before SetUp.
  QelPCode::Interpreter* interpreter = &baseInterpreter;
  std::unique_ptr<QelPCode::Interpreter::Context> pContext;
  std::vector<uint32_t> vector;
};
