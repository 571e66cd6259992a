/*
 * Stands in for an agent reached by messages: it collects orders, events and messages for that
 * agent and passes them on in batches. The first item of a kind enters the proxy with the
 * structure for the matching harvest, and each harvest takes it off again before emptying what was
 * collected. Orders go into the response of the current input message. Events and messages are
 * built up in tables of their own out messages, which registerOutMsg turns into a buffer addressed
 * by the comms address variable and hands to the current context. The destructor has to undo all
 * of this, in order, while the links still exist.
 */
#include "agent/QelAgentProxy.h"

#include <string.h>

#include "dvect/qeldvect_inpmsg.h"
#include "interface/AgentOrder.h"
#include "resource/QelLogic.h"
#include "resource/QelResourceMessages.h"
#include "structure/QelStructure.h"

// Each: length, id, scope, rows, fixed count, (column, qualifier) pairs,
// block count, block columns.
const unsigned int QelAgentProxy::cv_messageTableDescriptorData[] = {
    24 + 8 * 3 + 4 * 1, QelDataVector::tidMessages, QelDataVector::tidMessages, 0,
    3, 0xA011u, 0, 0xA021u, 0, 0xA031u, 0,
    1, 0xA041u};
// The length is in bytes and counts itself: six single words (24), four column pairs (32) and
// three block columns (12) make 68, the size of the 17 words listed. Adding a column means
// changing the length and the count with it.
const unsigned int QelAgentProxy::cv_ordersTableDescriptorData[] = {
    24 + 8 * 4 + 4 * 3, QelDataVector::tidOrders, QelDataVector::tidOrders, 0,
    4, 0x6021u, 0, 0x1011u, 0, 0x6011u, 0, 0x7010u, 0,
    3, 0x2011u, 0x2020u, 0x2031u};
const unsigned int QelAgentProxy::cv_eventsTableDescriptorData[] = {
    24 + 8 * 2 + 4 * 4, QelDataVector::tidEvents, QelDataVector::tidEvents, 0,
    2, 0x16010u, 0, 0x16020u, 0,
    4, 0x16040u, 0x16051u, 0x16060u, 0x16071u};
// There are no fixed columns: a row carries only blocks, one per subscriber, and belongs to the
// event row at the same position in the events table.
const unsigned int QelAgentProxy::cv_eventSubscriptionsTableDescriptorData[] = {
    24 + 4 * 1, QelDataVector::tidEventSubscriptions, QelDataVector::tidEventSubscriptions, 0,
    0,
    1, 0x16081u};

// The proxy named kVorlaAgentName, or null. It is set in setup and cleared by that proxy's
// destructor; the pointer owns nothing.
QelAgentProxy* g_pVorlaAgent = nullptr;

namespace {

QelStructure* structure() { return QelStructure::current; }

const char* const kCommsAddressId = "comms/address";

}  // namespace

// Creation and destruction.

bool QelAgentProxy::mayCreate(const char* szName) {
  // The name kVorlaAgentName is accepted only while cv_uHostCreations is nonzero. Null is refused
  // before strcmp could read it.
  return szName != nullptr && (strcmp(szName, kVorlaAgentName) != 0 || cv_uHostCreations != 0);
}

QelAgentProxy* QelAgentProxy::create(const char* szName) {
  QelStructure* pStructure = structure();
  if (pStructure == nullptr || !mayCreate(szName)) return nullptr;
  // A second call with the same name returns the existing proxy. A resource of another kind under
  // that name gives null and is left as it is.
  if (QelResource* pOld = pStructure->locateResource(szName)) {
    QelAgent* pAgent = pOld->castToAgent();
    return pAgent != nullptr ? pAgent->castToProxy() : nullptr;
  }
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  QelConfig::Source* pSource = pOwner != nullptr ? pOwner->locateOrAddConfigSource("ExternalAgents") : nullptr;
  QelAgentProxy* pProxy = new QelAgentProxy(pSource);
  if (pStructure->addResource(pProxy, szName) == nullptr) return nullptr;  // deleted there
  // Must follow addResource: setup reads the id, and the constructor was not given the name.
  pProxy->setup();
  return pProxy;
}

QelAgentProxy::QelAgentProxy(QelConfig::Source* pSource)
    : QelResource(pSource), iv_hVarCommsAddress(QelVariable::acquireHandle(kCommsAddressId)) {}

QelAgentProxy::QelAgentProxy(const PersistentDescriptor* pDescriptor)
    : QelResource(pDescriptor), iv_hVarCommsAddress(QelVariable::acquireHandle(pDescriptor->hVarCommsAddressId)) {
  // A record without the id still has a destination variable.
  if (iv_hVarCommsAddress == nullptr) iv_hVarCommsAddress = QelVariable::acquireHandle(kCommsAddressId);
}

QelAgentProxy::~QelAgentProxy() {
  if (g_pVorlaAgent == this) g_pVorlaAgent = nullptr;
  // Marks the connected resources while the role links still exist; cleanupRoleLinks at the end
  // takes away the way to them. The last argument leaves a reason that is already set untouched.
  setDisconnectState(1, "DELETED", 1);
  QelVariable::releaseHandle(iv_hVarCommsAddress);
  iv_hVarCommsAddress = nullptr;
  // Unsent tables go with their out messages.
  if (iv_pEventTable != nullptr) delete iv_pEventTable->getOutMsg();
  if (iv_pMessageTable != nullptr) delete iv_pMessageTable->getOutMsg();
  // The subscriptions table was added to the same out message as the event table, so it went with
  // that one delete and must not be deleted by itself.
  iv_pEventTable = iv_pEventSubscriptionsTable = iv_pMessageTable = nullptr;
  // Takes the proxy off all three harvest lists, so that the structure keeps no pointer to it
  // there.
  if (QelStructure* pStructure = structure()) {
    pStructure->removeFromOrdersHarvesting(this);
    pStructure->removeFromEventsHarvesting(this);
    pStructure->removeFromMessageHarvesting(this);
  }
  // The links go while the proxy is whole: each leaves the pending list.
  cleanupRoleLinks();
}

void QelAgentProxy::Factory::deleteResource(QelResource* pResource) {
  if (pResource == nullptr) return;
  QelAgent* pAgent = pResource->castToAgent();
  QelAgentProxy* pProxy = pAgent != nullptr ? pAgent->castToProxy() : nullptr;
  if (pProxy != nullptr)
    delete pProxy;
  else
    delete pResource;
}

QelAgentProxy* QelAgentProxy::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  QelStructure* pStructure = structure();
  // A record whose id is unknown to the structure makes no proxy, as it could not be entered under
  // a name.
  if (pStructure == nullptr || pStructure->locateHandle(pDescriptor->hId) == nullptr) return nullptr;
  QelAgentProxy* pProxy = new QelAgentProxy(pDescriptor);
  // The id is copied beforehand because addOrReplaceResource may delete the proxy. After that call
  // pProxy is only compared, and returned when the structure really holds it.
  QelImmStr strId(pProxy->getId());
  pStructure->addOrReplaceResource(pProxy);  // deletes it when it cannot be entered
  // A namesake that holds the name is not this record's object.
  return pStructure->locateResource(strId.getHandle()) == pProxy ? pProxy : nullptr;
}

void QelAgentProxy::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelResource::setupPersistentDescriptor(pDescriptor);
  pDescriptor->hVarCommsAddressId = QelImmStr::getPersistentHandle(iv_hVarCommsAddress);
}

QelAgent::Link* QelAgentProxy::createLink(RoleLinks* pRoleLinks, QelResource* pResource) {
  return LinkInstance::cv_factory.newLink(pRoleLinks, pResource);
}

void QelAgentProxy::setup() {
  const char* szName = static_cast<const char*>(getId().getText());
  if (szName != nullptr && strcmp(szName, kVorlaAgentName) == 0) {
    g_pVorlaAgent = this;
    // Always a destination: the variable's own id as its text.
    setVariable(iv_hVarCommsAddress, 0, iv_hVarCommsAddress, 0, nullptr);
  }
  QelResource::setup();
}

// Disconnect state.

void QelAgentProxy::setDisconnectState(uint32_t uReason, QelImmStr::Handle* hReason, int fIfNotSet) {
  // Setting variables changes no role links.
  CollOfRoleLinks::Cursor c(getRoleLinks());
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->setDisconnectState(uReason, hReason, fIfNotSet);
}

void QelAgentProxy::setDisconnectState(uint32_t uReason, const char* szReason, int fIfNotSet) {
  // Leaves early when there is no role link to mark or no structure to make the reason string in.
  if (getNumOfRoleLinks() == 0 || structure() == nullptr) return;
  // The local string holds the handle while the role links use it.
  QelImmStr strReason(szReason, structure());
  setDisconnectState(uReason, strReason.getHandle(), fIfNotSet);
}

// The pending list.

void QelAgentProxy::addPendingOrders(LinkInstance* pLink) {
  // A link is on the list at most once and keeps its place when more orders arrive for it.
  if (iv_collForPendingOrders.contains(pLink)) return;
  iv_collForPendingOrders.addAsLast(pLink);
  // Only the step from 0 to 1 enters the proxy with the structure; a second link finds a count of
  // 2 and does not enter it again. removePendingOrders mirrors this on the step back to 0.
  if (iv_collForPendingOrders.numberOfElements() == 1 && structure() != nullptr)
    structure()->addForOrdersHarvesting(this);
}

void QelAgentProxy::removePendingOrders(LinkInstance* pLink) {
  // The result of remove is tested first, so a call for a link that was not listed does nothing,
  // even when the list is empty already.
  if (iv_collForPendingOrders.remove(pLink) && iv_collForPendingOrders.isEmpty() && structure() != nullptr)
    structure()->removeFromOrdersHarvesting(this);
}

// Harvests.

void QelAgentProxy::harvestOrders() {
  QelStructure* pStructure = structure();
  if (pStructure != nullptr) pStructure->removeFromOrdersHarvesting(this);
  if (iv_collForPendingOrders.isEmpty()) return;
  // The response's orders table gathers the rows of every proxy: it is added
  // once and found again by the next proxy.
  QelDataVector::OutMsg::Table* pTable = nullptr;
  // Without a context, input message or response the table stays null, but the loop below still
  // runs and empties the list.
  QelPCode::Interpreter::Context* pContext = pStructure != nullptr ? pStructure->getCurrentContext() : nullptr;
  QelDataVector::InpMsg* pInpMsg = pContext != nullptr ? pContext->getInpMsg() : nullptr;
  if (QelDataVector::OutMsg* pResponse = pInpMsg != nullptr ? pInpMsg->getOutMsg(0) : nullptr) {
    pTable = pResponse->locateTable(QelDataVector::tidOrders);
    // A table with the orders id but another scope is not the shared one, so a new one is added in
    // that case.
    if (pTable == nullptr || pTable->getScopeId() != QelDataVector::tidOrders)
      pTable = pResponse->addTable(descriptor(cv_ordersTableDescriptorData), nullptr, 0);
  }
  QelImmStr::Handle* hAgentId = getId().getHandle();
  // The first link is fetched anew each round instead of using a cursor, since the list changes
  // and links may be deleted on the way.
  while (LinkInstance* pLink = iv_collForPendingOrders.getFirstElement()) {
    // Removed directly, not through removePendingOrders, because the proxy has already left the
    // harvest list. It has to happen before the end of the round, when the link may no longer
    // exist.
    iv_collForPendingOrders.remove(pLink);
    Role* pRole = pLink->getRole();
    // A disconnected link has no resource left, so the order is built from the resource handle and
    // the disconnect variable that the link kept. A role whose disconnect order id is 0 sends
    // nothing, yet the link is still reset below.
    if (pLink->isDisconnected()) {
      if (pRole->getDisconnectOrderId() != 0)
        pRole->harvestOrder(pTable, pRole->getDisconnectOrderId(), hAgentId, pLink->getDisconnectedResourceHandle(),
                            &pLink->getDisconnectVariable());
    } else {
      pRole->harvestOrders(hAgentId, pLink->getPendingOrderIds(), pTable, pLink->getResource());
    }
    pLink->resetPendingOrders();  // a disconnected link is deleted
  }
}

void QelAgentProxy::harvestEvents() {
  if (structure() != nullptr) structure()->removeFromEventsHarvesting(this);
  if (iv_pEventTable == nullptr) return;
  QelDataVector::OutMsg::Table* pTable = iv_pEventTable;
  // The members are cleared before the hand-over, because registerOutMsg deletes the message with
  // both tables. The next event then starts a new message and enters the proxy for harvesting
  // again.
  iv_pEventTable = iv_pEventSubscriptionsTable = nullptr;
  registerOutMsg(pTable, OutMsg::EVENTS);
}

void QelAgentProxy::harvestMessages() {
  if (structure() != nullptr) structure()->removeFromMessageHarvesting(this);
  if (iv_pMessageTable == nullptr) return;
  QelDataVector::OutMsg::Table* pTable = iv_pMessageTable;
  // Cleared first for the same reason as in harvestEvents: the table does not outlive the call
  // below.
  iv_pMessageTable = nullptr;
  registerOutMsg(pTable, OutMsg::MESSAGES);
}

// Takes over the out message of the table: it is deleted here whether or not it could be passed
// on, so the caller must not use the table afterwards.
void QelAgentProxy::registerOutMsg(QelDataVector::OutMsg::Table* pTable, int nContentsType) {
  if (pTable == nullptr) return;
  QelDataVector::OutMsg* pOutMsg = pTable->getOutMsg();
  QelImmStr::Handle* hText = nullptr;
  // hText stays null when the variable has no text, which counts as having no destination.
  getVariable(iv_hVarCommsAddress, hText);
  QelStructure* pStructure = structure();
  QelPCode::Interpreter::Context* pContext = pStructure != nullptr ? pStructure->getCurrentContext() : nullptr;
  // Without a context nobody would send or free the message: it is dropped
  // like one without destination.
  if (hText != nullptr && pContext != nullptr) {
    // Only events carry the cluster name. The same index goes into the size and into the writing,
    // so that the buffer fits what is written.
    const unsigned int uClusterIdIndex =
        nContentsType == OutMsg::EVENTS ? pOutMsg->getDictionaryEntryIndex(pStructure->getClusterName().getHandle())
                                        : 0;
    const unsigned int uLength = pOutMsg->getExternalizedSize(uClusterIdIndex);
    // The byte length is rounded up to whole words: 10 bytes need (10 + 3) / 4 = 3 words, or 12
    // bytes. The buffer starts zeroed, so the padding is 0, while uLength keeps the exact 10.
    std::unique_ptr<uint32_t[]> pData(new uint32_t[(uLength + 3) / 4]());
    pOutMsg->externalize(pData.get(), 0, 0, uClusterIdIndex);
    // The pointer is not kept here: the constructor enters the object in the context's list, which
    // is why a context is required above.
    new OutMsg(static_cast<const char*>(QelImmStr::getText(hText)), std::move(pData), uLength, static_cast<OutMsg::ContentsType>(nContentsType),
               pContext);
  }
  // The contents are already in the buffer, if they were needed, so the message that was built can
  // go on both paths.
  delete pOutMsg;
}

QelDataVector::OutMsg* QelAgentProxy::newOutMsg(QelPart::Request* pRequestPart, int fTranslateWords,
                                                int fTranslateChars) const {
  return new QelDataVector::OutMsg(nullptr, pRequestPart, structure(), nullptr, fTranslateWords, fTranslateChars);
}

// Events.

QelDataVector::OutMsg::Table* QelAgentProxy::getEventTable(uint32_t uEventFamily, uint32_t uEventType) {
  // Both tables are put in one out message, and the proxy is entered for harvesting once per
  // message, not once per event.
  if (iv_pEventTable == nullptr) {
    QelDataVector::OutMsg* pOutMsg = newOutMsg(QelPart::Request::getCurrent(), 0, 0);
    iv_pEventTable = pOutMsg->addTable(descriptor(cv_eventsTableDescriptorData), nullptr, 0);
    iv_pEventSubscriptionsTable = pOutMsg->addTable(descriptor(cv_eventSubscriptionsTableDescriptorData), nullptr, 0);
    if (structure() != nullptr) structure()->addForEventsHarvesting(this);
  }
  iv_pEventTable->addRow();
  iv_pEventTable->setData(0x16010, nullptr, uEventFamily);
  iv_pEventTable->setData(0x16020, nullptr, uEventType);
  // One row is added here for every event row, which keeps the two tables in step even for an
  // event without subscribers. The caller fills the remaining event columns through the returned
  // table.
  iv_pEventSubscriptionsTable->addRow();
  return iv_pEventTable;
}

void QelAgentProxy::saveEventSubscriber(const char* szSubscriberId) {
  // Subscribers belong to the event row added last, so this has to follow getEventTable and come
  // before the next event or harvest. With no open table the subscriber is ignored.
  if (iv_pEventSubscriptionsTable == nullptr) return;
  iv_pEventSubscriptionsTable->addBlock(0, nullptr);
  iv_pEventSubscriptionsTable->setData(0x16081, nullptr, szSubscriberId);
}

// Messages.

QelDataVector::OutMsg::Table* QelAgentProxy::addMessageRow(const char* szUserId, const QelResource::Message* pMessage,
                                                           QelImmStr::Handle* hResourceId) {
  if (iv_pMessageTable == nullptr) {
    QelPCode::Interpreter::Context* pContext = structure() != nullptr ? structure()->getCurrentContext() : nullptr;
    QelDataVector::InpMsg* pInpMsg = pContext != nullptr ? pContext->getInpMsg() : nullptr;
    // The request part of the input message is preferred; the current one serves when there is no
    // context or input message.
    QelPart::Request* pRequestPart = pInpMsg != nullptr ? pInpMsg->getRequestPart() : QelPart::Request::getCurrent();
    // Both encoding variables are read only when a table is opened, so a change takes effect with
    // the first message after the next harvest. Any value other than 2 here, or 0x2100 below,
    // turns the translation on.
    const int fTranslateWords = getVariable(QelLogic::AgentComms::WordEncoding::cv_hVariableId) != 2;
    const int fTranslateChars = getVariable(QelLogic::AgentComms::CharEncoding::cv_hVariableId) != 0x2100;
    QelDataVector::OutMsg* pOutMsg = newOutMsg(pRequestPart, fTranslateWords, fTranslateChars);
    iv_pMessageTable = pOutMsg->addTable(descriptor(cv_messageTableDescriptorData), nullptr, 0);
    if (structure() != nullptr) structure()->addForMessageHarvesting(this);
  }
  iv_pMessageTable->addRow();
  iv_pMessageTable->setData(0xa011, nullptr, szUserId);
  iv_pMessageTable->setData(0xa021, nullptr, pMessage->getId().getHandle());
  iv_pMessageTable->setData(0xa031, nullptr, pMessage->getText().getHandle());
  // The resource id, when there is one, takes the first block and the parameters follow: a
  // resource and two parameters make three blocks. Without it the first parameter is in the first
  // block.
  if (hResourceId != nullptr) {
    iv_pMessageTable->addBlock(0, nullptr);
    iv_pMessageTable->setData(0xa041, nullptr, hResourceId);
  }
  return iv_pMessageTable;
}

void QelAgentProxy::sendMessage(const char* szUserId, const QelResource::Message* pMessage,
                                QelImmStr::Handle* hResourceId, const QelDataVector::ArrayOfStrings* pStrings) {
  // Tested before addMessageRow, which reads the message and would also open a table.
  if (pMessage == nullptr) return;
  QelDataVector::OutMsg::Table* pTable = addMessageRow(szUserId, pMessage, hResourceId);
  if (pStrings == nullptr) return;
  const int fGlobal = QelStructure::isRunningGlobalProcedure();
  for (unsigned int i = 0; i < pStrings->count(); ++i) {
    const QelDataVector::String& str = (*pStrings)[i];
    pTable->addBlock(0, nullptr);
    // Handles are looked up only while a global procedure runs; a string without one is written as
    // text.
    QelImmStr::Handle* h = fGlobal ? QelDataVector::InpMsg::handleOf(&str) : nullptr;
    if (h != nullptr)
      pTable->setData(0xa041, nullptr, h);
    else
      pTable->setData(0xa041, nullptr, str.getText());
  }
}

void QelAgentProxy::sendMessage(const char* szUserId, const QelResource::Message* pMessage,
                                QelImmStr::Handle* hResourceId, QelImmStr::Handle* const* ahParams,
                                uint32_t uNumOfParams) {
  if (pMessage == nullptr) return;
  QelDataVector::OutMsg::Table* pTable = addMessageRow(szUserId, pMessage, hResourceId);
  // A null array counts as no parameters, whatever uNumOfParams says.
  for (uint32_t i = 0; ahParams != nullptr && i < uNumOfParams; ++i) {
    pTable->addBlock(0, nullptr);
    pTable->setData(0xa041, nullptr, ahParams[i]);
  }
}

// Out messages.

QelAgentProxy::OutMsg::OutMsg(const char* szCommsAddress, std::unique_ptr<uint32_t[]> pData, uint32_t uDataLen,
                              ContentsType contentsType, QelPCode::Interpreter::Context* pContext)
    : iv_strCommsAddress(szCommsAddress != nullptr ? szCommsAddress : ""),
      iv_pData(std::move(pData)),
      iv_uDataLen(uDataLen),
      iv_contentsType(contentsType),
      iv_pContext(pContext) {
  // The last step, after all members are set, so the context receives a complete object. Without a
  // context the message is in no list and stays with whoever made it.
  if (iv_pContext != nullptr) iv_pContext->addAgentProxyOutMsg(this);
}

// The list link leaves the context's list by itself.
QelAgentProxy::OutMsg::~OutMsg() = default;
