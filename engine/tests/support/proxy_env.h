// A model with a work item running, for tests of what agent proxies collect:
// a request partition, its input message and a context that the structure
// names as current (cluster "VORLA", usage tracked as the engine runs), agent
// proxies made as the host makes them, subscriptions as relationships of a
// subscribing resource, and the harvested out messages read back from their
// data vectors.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "dvect/qeldvect_inpmsg.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_context.h"
#include "support/model_env.h"
#include "support/outmsg_reader.h"

namespace modeltest {

class WorkItemTest : public ModelTest {
 protected:
  typedef QelAgentProxy::OutMsg ProxyOutMsg;
  typedef outmsg_test::ReadTable ReadTable;
  typedef outmsg_test::ReadVector ReadVector;

  void SetUp() override {
    ModelTest::SetUp();
    structure().enableUsageTracking(1);
    structure().setClusterName("VORLA");
    requestPart = std::make_unique<QelPart::Request>();
    inpMsg = std::make_unique<QelDataVector::InpMsg>(requestPart.get(), QelStructure::current, nullptr);
    context.setInpMsg(inpMsg.get());
    structure().setCurrentContext(&context);
  }
  void TearDown() override {
    dropOutMsgs();
    owner.reset();  // deletes proxies and resources
    factory.reset();
    inpMsg.reset();
    QelStructure::destroyInstance();
    requestPart.reset();
  }

  // A proxy with a comms address (none for a null one).
  QelAgentProxy* proxy(const char* name, const char* szAddress = "dest") {
    QelAgentProxy* p = QelAgentProxy::create(name);
    EXPECT_NE(nullptr, p) << name;
    if (p != nullptr && szAddress != nullptr) p->setVar("comms/address", 0, szAddress);
    return p;
  }
  // The proxy that receives every event.
  QelAgentProxy* vorlaAgent() {
    QelAgentProxy::HostCreation host;
    return proxy(QelAgentProxy::kVorlaAgentName, nullptr);
  }
  // A relationship of the subscriber to the named resource (which need not
  // exist yet); 1 when in place.
  static int subscribe(QelResource* pSubscriber, const char* szRelId, const char* szResource) {
    QelImmStr strName = str(szResource);
    return pSubscriber->addRelationship(szRelId, strName.getHandle(), structure().locateResource(szResource));
  }

  std::vector<ProxyOutMsg*> outMsgs() const {
    std::vector<ProxyOutMsg*> v;
    QelPCode::Interpreter::Context::CollOfAgentProxyOutMsgs::Cursor c(context.getAgentProxyOutMsgs());
    for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(static_cast<ProxyOutMsg*>(c.element()));
    return v;
  }
  void dropOutMsgs() {
    for (ProxyOutMsg* p : outMsgs()) delete p;
  }
  // The out messages of the harvest, read back, with their destinations.
  struct Harvested {
    std::string strAddress;
    int nContentsType;
    ReadVector v;
  };
  std::vector<Harvested> harvest() {
    structure().harvestAgentProxies();
    std::vector<Harvested> all;
    for (ProxyOutMsg* p : outMsgs())
      all.push_back({p->getCommsAddress(), p->getContentsType(), outmsg_test::readBack(p->getData(), p->getDataLen())});
    dropOutMsgs();
    return all;
  }

  static const ReadTable* table(const ReadVector& v, uint32_t uId) {
    for (const ReadTable& t : v.tables)
      if (t.id == uId) return &t;
    return nullptr;
  }
  // A fixed column of a row, and a block column of a row's block.
  static uint32_t at(const ReadTable& t, size_t row, uint32_t column) {
    for (size_t i = 0; i < t.fixed.size(); ++i)
      if (t.fixed[i].first == column) return t.rows.at(row)[i];
    ADD_FAILURE() << "no column " << column;
    return 0;
  }
  static uint32_t blockAt(const ReadTable& t, size_t row, size_t block, uint32_t column) {
    for (size_t i = 0; i < t.block.size(); ++i)
      if (t.block[i] == column) return t.blocks.at(row).at(block)[i];
    ADD_FAILURE() << "no block column " << column;
    return 0;
  }
  // A text cell (a dictionary index) as its text.
  static std::string textAt(const ReadVector& v, uint32_t uIndex) {
    return uIndex < v.texts.size() ? v.texts[uIndex] : "<index " + std::to_string(uIndex) + ">";
  }

  std::unique_ptr<QelPart::Request> requestPart;
  std::unique_ptr<QelDataVector::InpMsg> inpMsg;
  QelPCode::Interpreter::Context context;
};

}  // namespace modeltest
