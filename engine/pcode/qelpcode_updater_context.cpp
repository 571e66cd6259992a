// The updater context: its out messages, their delivery to the host, the
// run of a work item's main procedure and the operations on the selections
// that need no further model.
#include <algorithm>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "pcode/qelpcode_updater.h"
#include "structure/QelStructureProcedure.h"
#include "vorla_host.h"

typedef QelStructure::UpdaterInterpreter::Context UpdaterContext;

namespace {

QelAgentProxy::OutMsg* firstOutMsg(const QelPCode::Interpreter::Context::CollOfAgentProxyOutMsgs& coll) {
  return static_cast<QelAgentProxy::OutMsg*>(coll.getFirstElement());
}

}  // namespace

UpdaterContext::Context(UpdaterInterpreter* pInterpreter) : QelStructure::QueryInterpreter::Context(pInterpreter) {}

UpdaterContext::~Context() { cleanupAgentProxyOutMsgs(); }

void UpdaterContext::reset() {
  QelStructure::QueryInterpreter::Context::reset();
  cleanupAgentProxyOutMsgs();
}

void UpdaterContext::cleanupAgentProxyOutMsgs() {
  // Each message leaves the list as it goes.
  while (QelAgentProxy::OutMsg* pOutMsg = firstOutMsg(getAgentProxyOutMsgs())) delete pOutMsg;
}

void UpdaterContext::sendAgentProxyOutMsgs() {
  while (QelAgentProxy::OutMsg* pOutMsg = firstOutMsg(getAgentProxyOutMsgs())) {
    if (pOutMsg->getData() != nullptr && pOutMsg->getDataLen() != 0 &&
        pOutMsg->getContentsType() == QelAgentProxy::OutMsg::EVENTS)
      publish_events(pOutMsg->getData());
    delete pOutMsg;
  }
}

void UpdaterContext::runMainProcedure(QelPCode::Procedure* pProcedure) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) {
    runProcedure(pProcedure);
    return;
  }
  QelPCode::Interpreter::Context* pKept = pStructure->getCurrentContext();
  pStructure->setCurrentContext(this);
  try {
    runProcedure(pProcedure);
  } catch (...) {
    // Only a run nested in another one on this context passes an exception
    // on; the outer run reports it.
    if (QelStructure::current == pStructure) pStructure->setCurrentContext(pKept);
    throw;
  }
  if (QelStructure::current == pStructure) pStructure->setCurrentContext(nullptr);
}

void UpdaterContext::removeProcedure(const ArrayOfStrings* pArrayOfStrings) {
  QelStructure* pStructure = QelStructure::current;
  for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
    const String& strId = (*pArrayOfStrings)[i];
    QelStructure::Procedure* pProcedure = nullptr;
    if (pStructure != nullptr)
      pProcedure = globalHandle(strId) != nullptr ? pStructure->locateProcedure(globalHandle(strId))
                       : pStructure->locateProcedure(textOf(strId));
    if (pProcedure == nullptr) {
      setRetCode(QelDataVector::rcWarning, QelDataVector::rsnProcedureNotFound, textOf(strId));
      continue;
    }
    // A configuration object: deleted through its configuration factory.
    pStructure->deleteProcedure(pProcedure);
  }
}

void UpdaterContext::destroySelectedResources() {
  for (;;) {
    CollOfResources::Cursor c(iv_collOfResources);
    if (!c.setToFirst()) break;
    QelResource* pResource = c.element();
    iv_collOfResources.remove(pResource);
    if (QelAgent* pAgent = pResource->castToAgent()) iv_collOfAgents.remove(pAgent);
    if (QelResource::Factory* pFactory = pResource->getResourceFactory())
      pFactory->deleteResource(pResource);
    else
      delete pResource;
  }
}

void UpdaterContext::deselectResourcesOf(QelConfig::Source* pSource) {
  std::vector<QelResource*> resources;
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (c.element()->getConfigSource() == pSource) resources.push_back(c.element());
  for (QelResource* p : resources) iv_collOfResources.remove(p);
  std::vector<QelAgent*> agents;
  CollOfAgents::Cursor a(iv_collOfAgents);
  for (bool f = a.setToFirst(); f; f = a.setToNext())
    if (a.element()->castToResource()->getConfigSource() == pSource) agents.push_back(a.element());
  for (QelAgent* p : agents) iv_collOfAgents.remove(p);
}

void UpdaterContext::bind() {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  // Queued in the order the resources were made, not by address, so that the
  // binder's records, and its choices, do not follow the heap's layout.
  std::vector<QelResource*> resources;
  resources.reserve(iv_collOfResources.numberOfElements());
  CollOfResources::Cursor c(iv_collOfResources);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) resources.push_back(c.element());
  std::sort(resources.begin(), resources.end(),
            [](const QelResource* a, const QelResource* b) { return a->keyIssue() < b->keyIssue(); });
  for (QelResource* p : resources) pStructure->addForBinding(p);
}
