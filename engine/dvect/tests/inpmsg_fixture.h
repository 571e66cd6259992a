// Fixture of the input-message tests: a request partition, the
// preprocessor, a context and the host trace, and helpers that read what a
// preprocessed vector left.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memory/QelPart.h"
#include "containers/QelThrdDictionary.h"
#include "support/inpmsg_vectors.h"
#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_procedure.h"
#include "vorla_host.h"

using QelDataVector::InpMsg;
using QelPCode::Preprocessor;

class InpMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QelPCode::setupPreprocessor();
    QelPCode::setupExecutive();
    qel_host_trace_clear();
    structureDictionary = std::make_unique<QelThrdDictionary<QelPart::Request>>(1);
    msg = std::make_unique<InpMsg>(&requestPart, structureDictionary.get(), nullptr);
  }
  void TearDown() override {
    msg.reset();
    structureDictionary.reset();
    QelPCode::cleanupExecutive();
    QelPCode::cleanupPreprocessor();
  }

  // Preprocesses the vector (its first length bytes; all when 0).
  int run(std::vector<uint32_t>& v, size_t length = 0, const char* id = "WI") {
    return msg->preprocess(&context, v.data(), static_cast<unsigned int>(length ? length : v.size() * 4), id);
  }
  // The message of the last rejection trace ("" when none).
  std::string rejection() const {
    const std::string head = "ZANDU-DVECT-SETRETCODE: 12:32768 -- ";
    for (unsigned int i = qel_host_trace_count(); i-- > 0;) {
      std::string line = qel_host_trace_line(i, nullptr, nullptr);
      if (line.rfind(head, 0) == 0) return line.substr(head.size());
    }
    return "";
  }
  // The words of instruction n (from 1) of MAIN, in host order.
  unsigned int* instruction(unsigned int n) {
    auto* p = static_cast<QelPCode::Procedure*>(msg->locateProcedure("MAIN"));
    if (p == nullptr) return nullptr;
    unsigned char* at = reinterpret_cast<unsigned char*>(p->getCode()->firstInstruction());
    for (unsigned int i = 1; i < n; ++i) at += reinterpret_cast<unsigned int*>(at)[0];
    return reinterpret_cast<unsigned int*>(at);
  }
  static const char* textOf(unsigned int* word) {
    return reinterpret_cast<QelDataVector::String*>(word)->getText();
  }

  // The work item's partition: its pools and its interned texts.
  QelPart::Request requestPart;
  std::unique_ptr<QelThrdDictionary<QelPart::Request>> structureDictionary;
  QelPCode::Interpreter::Context context;
  std::unique_ptr<InpMsg> msg;
};

// The four writer conventions: (other byte order, EBCDIC).
struct Writer {
  bool otherOrder;
  bool ebcdic;
};
inline std::string writerName(const ::testing::TestParamInfo<Writer>& info) {
  return std::string(info.param.otherOrder ? "Other" : "Same") + (info.param.ebcdic ? "Ebcdic" : "Ascii");
}
