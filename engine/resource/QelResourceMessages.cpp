// Policy messages and their delivery to the subscribed agent proxies of a
// resource.
#include "resource/QelResourceMessages.h"

#include <string.h>

#include <string>

#include "agent/QelAgentProxy.h"
#include "relationship/QelRelationship.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"

namespace {

// The partition's current part serves as the dictionary. Callers dereference it unchecked, so
// restoring a message, or giving or asking for a class by text, needs that part to exist.
QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

QelConfig::Source* updateSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

// The part of a path after its last "/" (the whole path without one).
const char* lastPathPart(const char* szPath) {
  // "a/b/op1" gives "op1", "op1" gives itself and "a/" gives "". The result points into the given
  // text and lives no longer than that text.
  if (szPath == nullptr) return "";
  const char* p = strrchr(szPath, '/');
  return p != nullptr ? p + 1 : szPath;
}

}  // namespace

// Messages.

QelResource::Message::Message(QelImmStr::Handle* hId, QelImmStr::Handle* hText)
    : QelConfigFor<QelPart::Structure>::Object(updateSource()), iv_strId(hId), iv_strText(hText) {}

// The record's persistent handles are turned back into handles of the current dictionary. Classes
// go in through addClassId and not addClass, so restoring raises no persistent update.
QelResource::Message::Message(const PersistentDescriptor* pDescriptor)
    : QelConfigFor<QelPart::Structure>::Object(pDescriptor),
      iv_strId(dictionary()->locateHandle(pDescriptor->hId)),
      iv_strText(dictionary()->locateHandle(pDescriptor->hText)) {
  QelPersistentRecord::TextsSection::RestoreCursor c(pDescriptor->classSection);
  for (; c.isValid(); c.setToNext()) {
    QelImmStr::Handle* hClass = dictionary()->locateHandle(*c.element());
    if (hClass == nullptr) continue;  // a damaged record names no class
    // addClassId takes over one use, so it is taken here first; without it cleanupClasses would
    // release a use that this message never held.
    QelImmStr::incUsage(hClass);
    addClassId(hClass);
  }
}

QelResource::Message::~Message() {
  cleanupClasses();
  if (QelStructure::current != nullptr) QelStructure::current->removeMessage(this);
}

QelResource::Message* QelResource::Message::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  if (dictionary()->locateHandle(pDescriptor->hId) == nullptr) return nullptr;  // no id: nothing to restore
  Message* pMessage = new Message(pDescriptor);
  QelStructure::current->addOrReplaceMessage(pMessage);
  return pMessage;
}

// The handle from acquireHandle already carries the use that addClassId takes over, so no incUsage
// is needed here. The update is raised even when the class was held already.
void QelResource::Message::addClass(const char* szClassId) {
  if (szClassId == nullptr) return;
  addClassId(dictionary()->acquireHandle(szClassId));
  handlePersistentUpdate();
}

void QelResource::Message::addClass(QelImmStr::Handle* hClassId) {
  if (hClassId == nullptr) return;
  QelImmStr::incUsage(hClassId);
  addClassId(hClassId);
  handlePersistentUpdate();
}

void QelResource::Message::addClassId(QelImmStr::Handle* hClassId) {
  if (hClassId == nullptr) return;
  // Keeps one use per held class. Adding a class twice brings two uses: the first stays with the
  // set, the second is given back, so the single decUsage in cleanupClasses balances.
  if (iv_collOfClasses.contains(hClassId))
    QelImmStr::decUsage(hClassId);
  else
    iv_collOfClasses.add(hClassId);
}

bool QelResource::Message::hasClass(QelImmStr::Handle* hClassId) const {
  return hClassId != nullptr && iv_collOfClasses.contains(hClassId);
}

// The lookup only searches; a text without a handle yields null, which the overload above answers
// with false.
bool QelResource::Message::hasClass(const char* szClassId) const {
  return szClassId != nullptr && hasClass(dictionary()->locateHandle(szClassId));
}

void QelResource::Message::cleanupClasses() {
  CollOfClasses::Cursor c(iv_collOfClasses);
  // Starts again at the first element each turn, since the current one is taken out. The handle
  // leaves the set before its use is released, so the set never holds a handle without a use.
  while (c.setToFirst()) {
    QelImmStr::Handle* hClass = c.element();
    iv_collOfClasses.removeAt(c);
    QelImmStr::decUsage(hClass);
  }
}

void QelResource::Message::query(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(0xa021, nullptr, iv_strId.getHandle());
  pTable->setData(0xa031, nullptr, iv_strText.getHandle());
  if (QelConfig::Source* pSource = getConfigSource()) pTable->setData(0x11011, nullptr, pSource->getId().getHandle());
  CollOfClasses::Cursor c(iv_collOfClasses);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    pTable->addBlock(0, nullptr);
    pTable->setData(0xa051, nullptr, c.element());
  }
}

// Writes what the restoring constructor reads: id, text and classes as persistent handles.
void QelResource::Message::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(pDescriptor);
  pDescriptor->hId = iv_strId.getPersistentHandle();
  pDescriptor->hText = iv_strText.getPersistentHandle();
  QelPersistentRecord::TextsSection::SetupCursor sc(pDescriptor->classSection);
  CollOfClasses::Cursor c(iv_collOfClasses);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) *sc.addElement() = QelImmStr::getPersistentHandle(c.element());
}

// Sending.

// One send: the message, its parameters, the subscriber whose relationships
// are walked and the proxies already served for that subscriber.
class QelResource::SendMessageContext {
 public:
  typedef QelListFor<SendMessageContext, QelAgentProxy> CollOfAgentProxies;

  // Keeps the pointers and copies none of the arguments, so they must outlive the context; both
  // senders hold it on the stack for one call.
  SendMessageContext(Message* pMessage, QelImmStr::Handle* hResourceId, const QelDataVector::ArrayOfStrings* pStrings,
                     QelImmStr::Handle* const* ahParams, uint32_t uNumOfParams)
      : iv_pMessage(pMessage),
        iv_hResourceId(hResourceId),
        iv_pArrayOfStrings(pStrings),
        iv_ahParams(ahParams),
        iv_uNumOfParams(uNumOfParams) {}
  SendMessageContext(const SendMessageContext&) = delete;
  SendMessageContext& operator=(const SendMessageContext&) = delete;

  // Each subscriber's directory, then each of its relationships whose class
  // the message has, then each link to a proxy not served yet.
  static int subscriber(QelRelHNS::Dir* pDir, void* pData);
  static int relationship(QelRelationship* pRel, void* pData);
  static int link(QelRelationship::Link* pLink, void* pData);

 private:
  Message* iv_pMessage;
  // Set by subscriber() for each directory and read by link(), which is handed only the link.
  std::string iv_strUserId;
  QelImmStr::Handle* iv_hResourceId;
  const QelDataVector::ArrayOfStrings* iv_pArrayOfStrings;
  QelImmStr::Handle* const* iv_ahParams;
  uint32_t iv_uNumOfParams;
  CollOfAgentProxies iv_collOfAgentProxies;
};

int QelResource::SendMessageContext::subscriber(QelRelHNS::Dir* pDir, void* pData) {
  SendMessageContext* ctx = static_cast<SendMessageContext*>(pData);
  ctx->iv_strUserId = lastPathPart(pDir->getPathId().getText());
  pDir->allObjectsDo(&relationship, ctx, 1);
  // Emptied so that the next subscriber starts afresh: a proxy linked for two subscribers gets two
  // rows, one under each id.
  ctx->iv_collOfAgentProxies.removeAll();
  return 1;
}

int QelResource::SendMessageContext::relationship(QelRelationship* pRel, void* pData) {
  SendMessageContext* ctx = static_cast<SendMessageContext*>(pData);
  // An id ending in "/disk" stands for the class "disk"; its links are walked only if the message
  // holds that class.
  if (ctx->iv_pMessage->hasClass(lastPathPart(pRel->getId().getText()))) pRel->iterateLinks(&link, ctx);
  return 1;
}

int QelResource::SendMessageContext::link(QelRelationship::Link* pLink, void* pData) {
  SendMessageContext* ctx = static_cast<SendMessageContext*>(pData);
  QelResource* pResource = pLink->getLinkedResource();
  // Null at any step, such as a link without a linked resource, means that there is no proxy to
  // deliver to; the walk goes on.
  QelAgent* pAgent = pResource != nullptr ? pResource->castToAgent() : nullptr;
  QelAgentProxy* pProxy = pAgent != nullptr ? pAgent->castToProxy() : nullptr;
  if (pProxy == nullptr || ctx->iv_collOfAgentProxies.contains(pProxy)) return 1;
  // Also taken when neither form of parameters is given: a send without any passes a null array of
  // strings on.
  if (ctx->iv_pArrayOfStrings != nullptr || ctx->iv_ahParams == nullptr)
    pProxy->sendMessage(ctx->iv_strUserId.c_str(), ctx->iv_pMessage, ctx->iv_hResourceId, ctx->iv_pArrayOfStrings);
  else
    pProxy->sendMessage(ctx->iv_strUserId.c_str(), ctx->iv_pMessage, ctx->iv_hResourceId, ctx->iv_ahParams,
                        ctx->iv_uNumOfParams);
  // With classes "A" and "B" both held by the message and subscribed through one proxy, the link
  // under "A" sends and the one under "B" finds the proxy here.
  ctx->iv_collOfAgentProxies.addAsLast(pProxy);
  return 1;
}

void QelResource::sendMessage(Message* pMessage, QelImmStr::Handle* hResourceId,
                              const QelDataVector::ArrayOfStrings* pStrings) {
  if (pMessage == nullptr) return;
  SendMessageContext ctx(pMessage, hResourceId, pStrings, nullptr, 0);
  sendToSubscribers(ctx);
}

void QelResource::sendMessage(Message* pMessage, QelImmStr::Handle* hResourceId, QelImmStr::Handle* const* ahParams,
                              uint32_t uNumOfParams) {
  if (pMessage == nullptr) return;
  SendMessageContext ctx(pMessage, hResourceId, nullptr, ahParams, uNumOfParams);
  sendToSubscribers(ctx);
}

void QelResource::sendToSubscribers(SendMessageContext& ctx) {
  QelRelHNS::Dir* pDir =
      iv_hnsRelationships[QelRelationship::BACKWARD].locateDir(QelLogic::Relationship::Subscribe::cv_hId);
  // Only the subscribers directly below "Subscribe".
  if (pDir != nullptr) pDir->allSubDirsDo(&SendMessageContext::subscriber, &ctx, 1);
}
