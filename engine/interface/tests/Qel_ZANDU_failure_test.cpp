// Work items whose allocations fail one after another: whatever escapes to
// the host, the context keeps nothing of the work item (its input message is
// gone with the call) and the next work item runs as usual.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "interface/Qel_ZANDU.h"
#include "interface/qel_zandu.h"
#include "pcode/qelpcode_instructions.h"
#include "failing_new.h"
#include "structure/QelStructure.h"
#include "support/inpmsg_vectors.h"
#include "temp_dir.h"
#include "vorla_host.h"

namespace {

using namespace QelPCode;
using qel::testsupport::TempDir;

// An engine whose history file goes to the test's directory.
Qel_ZANDU* newEngine(const TempDir& dir) {
  Qel_ZANDU* e = new_Qel_ZANDU();
  QelStructure::current->setHistoryFileDirectory(dir.path.c_str());
  return e;
}

// The context holds nothing of the failed work item; no temporary of the
// history file stays behind.
void expectIdle(Qel_ZANDU* e, const TempDir& dir) {
  Qel_ZANDU::Context* c = e->getContext();
  EXPECT_EQ(nullptr, c->getInpMsg());
  EXPECT_EQ(0u, c->getRetCode());
  EXPECT_TRUE(c->isResourceSelectionEmpty());
  EXPECT_EQ(0, c->isRunningGlobalProcedure());
  for (const std::string& name : dir.files()) EXPECT_EQ(QelStructure::kHistoryFileName, name);
}

// A work item whose error gives a response with a return-code row and the
// procedure's dump.
std::vector<uint32_t> failingCreation() {
  WorkItemBuilder b(false, false);
  b.instr(instAddByName, {1, b.text("*")});
  b.instr(instCreateResource, {b.text("node")});
  return b.build();
}

TEST(EngineFailureTest, DataVectorWorkItems) {
  qel_host_trace_keep(0);
  TempDir dir("qelfail");
  Qel_ZANDU* e = newEngine(dir);
  std::vector<uint32_t> v;
  const int nFailures = qel::testsupport::failEachAllocation(
      [&] {
        v = failingCreation();
        char* response = nullptr;
        uint32_t uLength = 0;
        QELinsExecuteWorkitem(e, v.data(), static_cast<uint32_t>(v.size() * 4), &response, &uLength);
        delete[] response;
      },
      [&] { expectIdle(e, dir); });
  EXPECT_GT(nFailures, 0);
  v = failingCreation();
  char* response = nullptr;
  uint32_t uLength = 0;
  EXPECT_EQ(8, QELinsExecuteWorkitem(e, v.data(), static_cast<uint32_t>(v.size() * 4), &response, &uLength));
  EXPECT_NE(nullptr, response);
  delete[] response;
  expectIdle(e, dir);
  delete_Qel_ZANDU(e);
  qel_host_trace_keep(1);
}

// The end of a work item that harvests an order (onto the queue and into
// the response) with each of its allocations failing in turn.
TEST(EngineFailureTest, TheEndOfADirectInstructionWorkItem) {
  qel_host_trace_keep(0);
  TempDir dir("qelfail");
  Qel_ZANDU* e = newEngine(dir);
  QelStructure* s = QelStructure::current;
  ASSERT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
  QelAgentProxy* pProxy = QelAgentProxy::create("agent1");
  QelAgent::Role* pRole = s->createRole(QelImmStr("Automation", s).getHandle(), 1, 0);
  QelAgent::Order* pOrder = pRole->createOrder(1, ~0u, "order", nullptr);
  ASSERT_EQ(0, QELinsCreateResource(e, "res1"));
  ASSERT_EQ(0, QELinsCompleteConfiguration(e));
  QelResource* r = e->findResource("res1");
  r->linkToAgent(pRole, pProxy);
  ASSERT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
  AgentQueue* q = QELgetAgentQueue(e);
  auto drain = [q] {
    while (AgentOrder* o = AgentQueueDequeue(q)) delete_AgentOrder(o);
  };
  const int nFailures = qel::testsupport::failEachAllocation(
      [&] {
        r->sendOrder(pOrder);
        char* response = nullptr;
        uint32_t uLength = 0;
        QELinsEndWorkitem(e, &response, &uLength);
        delete[] response;
      },
      [&] {
        expectIdle(e, dir);
        drain();
      });
  EXPECT_GT(nFailures, 0);
  // (A harvest cut short by a failure may have lost its orders; that is the
  // agents' affair, not the context's.)
  r->sendOrder(pOrder);
  EXPECT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
  expectIdle(e, dir);
  drain();
  delete_Qel_ZANDU(e);
  qel_host_trace_keep(1);
}

}  // namespace
