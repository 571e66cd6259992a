// Resource events: creation and deletion of the resource, of its
// relationships and of its requests, and the policy's own events, written
// into the events table of g_pVorlaAgent for the subscribers of the resource
// and of "QelGlobals".
//
// A subscription is a relationship "SubscribeEvent/<subscriber>/<families>"
// of a subscribing resource to the resource (or to "QelGlobals", then it
// covers every resource): the last part of the subscriber's directory is the
// subscriber id, the last part of the relationship id the decimal bit mask
// of the event families it takes.
#include <string.h>

#include <string>

#include "agent/QelAgentProxy.h"
#include "memory/QelPart.h"
#include "persistent/QelPersistentConvention.h"
#include "relationship/QelRelationship.h"
#include "resource/QelLogic.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"
#include "structure/QelStructureEvent.h"

namespace {

// Natures of an event: what it is about and which rows it writes.
enum EventNature : uint32_t {
  enDefinedEvent = 0,
  enResourceCreated = 1,
  enResourceDeleted = 2,
  enRelationshipCreated = 3,
  enRelationshipDeleted = 4,
  enRequestCreated = 5,
  enRequestDeleted = 6,
};

// The family of the engine's own events, and their types.
constexpr uint32_t kConfigurationFamily = 1;
constexpr uint32_t kResourceEventType = 1;
constexpr uint32_t kRelationshipEventType = 2;
constexpr uint32_t kRequestEventType = 3;

// Parameter types of the engine's own events.
constexpr uint32_t kParamAction = 0x10001;
constexpr uint32_t kParamResourceName = 1;
constexpr uint32_t kParamRelationshipId = 0x10011;
constexpr uint32_t kParamSupportingResource = 0x10012;
constexpr uint32_t kParamSupportingCluster = 0x10013;
constexpr uint32_t kParamDependentResource = 0x10014;
constexpr uint32_t kParamDependentCluster = 0x10015;
constexpr uint32_t kParamRequestId = 0x10021;
constexpr uint32_t kParamRequestSource = 0x10022;
constexpr uint32_t kParamRequestResource = 0x10023;
constexpr uint32_t kParamOrderId = 0x10024;
constexpr uint32_t kParamPriority = 0x10025;
constexpr uint32_t kParamRequestStatus = 0x10026;

constexpr uint32_t kActionCreated = 1;
constexpr uint32_t kActionDeleted = 2;

// The part of a path after its last "/" (the whole path without one).
const char* lastPathPart(const char* szPath) {
  if (szPath == nullptr) return "";
  const char* p = strrchr(szPath, '/');
  return p != nullptr ? p + 1 : szPath;
}

// The leading decimal digits of the text as an unsigned number (0 without
// any).
uint32_t leadingNumber(const char* sz) {
  uint32_t u = 0;
  for (; *sz >= '0' && *sz <= '9'; ++sz) u = u * 10 + static_cast<uint32_t>(*sz - '0');
  return u;
}

typedef QelDataVector::OutMsg::Table Table;

void addBlock(Table* pTable, uint32_t uType, uint32_t uNumber) {
  pTable->addBlock(0, nullptr);
  pTable->setData(0x16040, nullptr, uType);
  pTable->setData(0x16060, nullptr, uNumber);
}

void addBlock(Table* pTable, uint32_t uType, QelImmStr::Handle* hText) {
  pTable->addBlock(0, nullptr);
  pTable->setData(0x16040, nullptr, uType);
  pTable->setData(0x16071, nullptr, hText);
}

QelImmStr::Handle* clusterName() {
  return QelStructure::current != nullptr ? QelStructure::current->getClusterName().getHandle() : nullptr;
}

// Guards of the entry points.
bool eventsSuppressed() {
  return QelStructure::current == nullptr || QelStructure::current->relationshipEventsSuppressed();
}
bool creationEventsSuppressed() { return eventsSuppressed() || QelPersistent::isDoingRestore(); }

}  // namespace

// What an event is about: the structure's definition (nature 0), the
// relationship and its partner (3, 4), the request (5, 6); nothing for the
// resource's own events (1, 2).
struct QelResource::EventSubject {
  const QelStructureEvent* pEvent = nullptr;
  QelRelationship* pRelationship = nullptr;
  QelResource* pPartner = nullptr;
  const QelAgent::Request* pRequest = nullptr;
};

// One generation: the event is written at most once; each matching
// subscription then adds its subscriber to the event's subscriptions row.
class QelResource::GenerateEventContext {
 public:
  typedef QelListFor<GenerateEventContext, QelAgentProxy> CollOfAgentProxies;

  GenerateEventContext(const EventSubject& subject, uint32_t uEventFamily, uint32_t uEventNature,
                       QelResource* pResource)
      : iv_pEventGen(&subject), iv_uEventFamily(uEventFamily), iv_uEventNature(uEventNature), iv_pResource(pResource) {}
  GenerateEventContext(const GenerateEventContext&) = delete;
  GenerateEventContext& operator=(const GenerateEventContext&) = delete;
  ~GenerateEventContext() { iv_collOfAgentProxies.removeAll(); }

  // Every subscriber's directory directly below the directory, then every
  // subscription directly in it.
  void walk(QelRelHNS::Dir* pDir) { pDir->allSubDirsDo(&subscriber, this, 1); }

 private:
  static int subscriber(QelRelHNS::Dir* pDir, void* pData);
  static int subscription(QelRelationship* pRel, void* pData);
  // The event's row and blocks in the proxy's events table.
  void write(QelAgentProxy* pProxy) const;

  bool iv_alreadySent = false;
  const EventSubject* iv_pEventGen;
  uint32_t iv_uEventFamily;
  uint32_t iv_uEventNature;
  QelResource* iv_pResource;
  std::string iv_strSubscriberId;
  // The proxies that hold the event.
  CollOfAgentProxies iv_collOfAgentProxies;
};

int QelResource::GenerateEventContext::subscriber(QelRelHNS::Dir* pDir, void* pData) {
  GenerateEventContext* ctx = static_cast<GenerateEventContext*>(pData);
  ctx->iv_strSubscriberId = lastPathPart(pDir->getPathId().getText());
  pDir->allObjectsDo(&subscription, ctx, 1);
  return 1;
}

int QelResource::GenerateEventContext::subscription(QelRelationship* pRel, void* pData) {
  GenerateEventContext* ctx = static_cast<GenerateEventContext*>(pData);
  if ((leadingNumber(lastPathPart(pRel->getId().getText())) & ctx->iv_uEventFamily) == 0) return 1;
  QelAgentProxy* pProxy = g_pVorlaAgent;
  // Outside a work item there is no out message to hold the event.
  if (pProxy == nullptr || QelPart::Request::getCurrent() == nullptr) return 1;
  if (!ctx->iv_alreadySent) {
    ctx->write(pProxy);
    ctx->iv_alreadySent = true;
    ctx->iv_collOfAgentProxies.addAsLast(pProxy);
  }
  pProxy->saveEventSubscriber(ctx->iv_strSubscriberId.c_str());
  return 1;
}

void QelResource::GenerateEventContext::write(QelAgentProxy* pProxy) const {
  QelResource* r = iv_pResource;
  switch (iv_uEventNature) {
    case enDefinedEvent:
      iv_pEventGen->pEvent->generate(pProxy, r);
      return;
    case enResourceCreated:
    case enResourceDeleted: {
      Table* t = pProxy->getEventTable(kConfigurationFamily, kResourceEventType);
      addBlock(t, kParamAction, iv_uEventNature == enResourceCreated ? kActionCreated : kActionDeleted);
      addBlock(t, kParamResourceName, r->getId().getHandle());
      t->addBlock(0, nullptr);
      return;
    }
    case enRelationshipCreated:
    case enRelationshipDeleted: {
      Table* t = pProxy->getEventTable(kConfigurationFamily, kRelationshipEventType);
      addBlock(t, kParamAction, iv_uEventNature == enRelationshipCreated ? kActionCreated : kActionDeleted);
      addBlock(t, kParamRelationshipId, iv_pEventGen->pRelationship->getId().getHandle());
      addBlock(t, kParamSupportingResource, iv_pEventGen->pPartner->getId().getHandle());
      addBlock(t, kParamSupportingCluster, clusterName());
      addBlock(t, kParamDependentResource, r->getId().getHandle());
      addBlock(t, kParamDependentCluster, clusterName());
      return;
    }
    case enRequestCreated:
    case enRequestDeleted: {
      const QelAgent::Request* q = iv_pEventGen->pRequest;
      Table* t = pProxy->getEventTable(kConfigurationFamily, kRequestEventType);
      addBlock(t, kParamAction, iv_uEventNature == enRequestCreated ? kActionCreated : kActionDeleted);
      addBlock(t, kParamRequestId, q->getId().getHandle());
      addBlock(t, kParamRequestSource, q->getSource() != nullptr ? q->getSource()->getId().getHandle() : nullptr);
      addBlock(t, kParamRequestResource, q->getResource() != nullptr ? q->getResource()->getId().getHandle() : nullptr);
      addBlock(t, kParamOrderId, q->getOrderId());
      addBlock(t, kParamPriority, q->getPriority());
      addBlock(t, kParamRequestStatus, q->getStatus());
      q->addVariablesEventParams(t);
      return;
    }
    default:
      return;
  }
}

void QelResource::generateEvent(const EventSubject& subject, uint32_t uEventFamily, uint32_t uEventNature) {
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr) return;
  QelImmStr::Handle* hDir = QelLogic::Relationship::SubscribeEvent::cv_hId;
  QelResource* pGlobals = pStructure->locateGlobalsResource();
  QelRelHNS::Dir* pGlobalDir =
      pGlobals != nullptr ? pGlobals->iv_hnsRelationships[QelRelationship::BACKWARD].locateDir(hDir) : nullptr;
  QelRelHNS::Dir* pLocalDir =
      pGlobals != this ? iv_hnsRelationships[QelRelationship::BACKWARD].locateDir(hDir) : nullptr;
  if (pGlobalDir == nullptr && pLocalDir == nullptr) return;
  GenerateEventContext ctx(subject, uEventFamily, uEventNature, this);
  if (pGlobalDir != nullptr) ctx.walk(pGlobalDir);
  if (pLocalDir != nullptr) ctx.walk(pLocalDir);
}

void QelResource::generateEvent(const QelStructureEvent* pEvent) {
  if (pEvent == nullptr || eventsSuppressed()) return;
  EventSubject subject;
  subject.pEvent = pEvent;
  generateEvent(subject, pEvent->getFamily(), enDefinedEvent);
}

void QelResource::generateCreationEvent() {
  if (creationEventsSuppressed()) return;
  generateEvent(EventSubject(), kConfigurationFamily, enResourceCreated);
}

void QelResource::generateDeletionEvent() {
  if (eventsSuppressed()) return;
  generateEvent(EventSubject(), kConfigurationFamily, enResourceDeleted);
}

void QelResource::generateRelationshipCreationEvent(QelRelationship* pRel, QelResource* pPartner) {
  if (pRel == nullptr || pPartner == nullptr || creationEventsSuppressed()) return;
  EventSubject subject;
  subject.pRelationship = pRel;
  subject.pPartner = pPartner;
  generateEvent(subject, kConfigurationFamily, enRelationshipCreated);
}

void QelResource::generateRelationshipDeletionEvent(QelRelationship* pRel, QelResource* pPartner) {
  if (pRel == nullptr || pPartner == nullptr || eventsSuppressed()) return;
  EventSubject subject;
  subject.pRelationship = pRel;
  subject.pPartner = pPartner;
  generateEvent(subject, kConfigurationFamily, enRelationshipDeleted);
}

void QelResource::generateRequestCreationEvent(const QelAgent::Request* pRequest) {
  if (pRequest == nullptr || creationEventsSuppressed()) return;
  EventSubject subject;
  subject.pRequest = pRequest;
  generateEvent(subject, kConfigurationFamily, enRequestCreated);
}

void QelResource::generateRequestDeletionEvent(const QelAgent::Request* pRequest) {
  if (pRequest == nullptr || eventsSuppressed()) return;
  EventSubject subject;
  subject.pRequest = pRequest;
  generateEvent(subject, kConfigurationFamily, enRequestDeleted);
}
