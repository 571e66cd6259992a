// A structure with a configuration owner and agents, an updater context over
// it, and the steps to preprocess a hand-built work item and run its MAIN as
// the engine does, with the problems it reported.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_updater.h"
#include "structure/QelStructureProcedure.h"
#include "support/agent_env.h"
#include "support/inpmsg_vectors.h"
#include "support/traced_problems.h"

namespace modeltest {

class UpdaterFixture : public AgentTest {
 public:
  typedef QelStructure::UpdaterInterpreter::Context UpdaterContext;
  typedef std::vector<std::string> Lines;
  typedef std::vector<uint32_t> W;

 protected:
  struct Interpreter : QelStructure::UpdaterInterpreter {};

  void SetUp() override {
    AgentTest::SetUp();
    QelPCode::setupPreprocessor();
    QelPCode::setupExecutive();
    context = std::make_unique<UpdaterContext>(&interpreter);
    context->setRunningLocalProcedure();
    qel_host_events_clear();
  }
  void TearDown() override {
    msg.reset();
    context.reset();
    qel_host_events_clear();
    QelPCode::cleanupExecutive();
    QelPCode::cleanupPreprocessor();
    AgentTest::TearDown();
  }

  int preprocess(WorkItemBuilder& b) {
    msg.reset();
    vector = b.build();
    msg = std::make_unique<QelDataVector::InpMsg>(&request, QelStructure::current, QelStructure::Procedure::getFactory());
    return msg->preprocess(context.get(), vector.data(), static_cast<unsigned int>(vector.size() * 4), "WI");
  }
  // Preprocesses the work item and runs its MAIN as the engine does; the
  // problems reported, as "code:reason:description (text)".
  Lines run(WorkItemBuilder& b) {
    if (preprocess(b) != 1) return {"not preprocessed"};
    qel_host_trace_clear();
    context->setInpMsg(msg.get());
    context->runMainProcedure(static_cast<QelPCode::Procedure*>(msg->locateProcedure("MAIN")));
    return problems();
  }
  Lines run(uint32_t code, W (*operands)(WorkItemBuilder&)) {
    WorkItemBuilder b(false, false);
    b.instr(code, operands(b));
    return run(b);
  }
  Lines run(uint32_t code) {
    WorkItemBuilder b(false, false);
    b.instr(code);
    return run(b);
  }
  static Lines problems() { return tracedProblems(); }
  Lines selected() const {
    Lines v;
    UpdaterContext::CollOfResources::Cursor c(context->getResourceSelection());
    for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(text(c.element()->getId().getHandle()));
    std::sort(v.begin(), v.end());
    return v;
  }
  void openUpdate(const char* szSource = "cfg") { owner->prepareConfigUpdate(szSource, QelConfig::PartialUpdate); }

  QelPart::Request request;
  Interpreter interpreter;
  std::unique_ptr<UpdaterContext> context;
  std::unique_ptr<QelDataVector::InpMsg> msg;
  std::vector<uint32_t> vector;
};

}  // namespace modeltest
