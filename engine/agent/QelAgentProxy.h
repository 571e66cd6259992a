// QelAgentProxy: the engine's stand-in for one external automation agent. A
// proxy is at once an agent (its links serve resources in roles) and a
// resource (a name in the structure, variables, relationships; its variable
// "comms/address" is the destination of its out messages).
//
// During a work item the proxy collects, per link instance, the orders
// requested on it (a bit set of order ids) and, when the linked resource
// goes, the role's disconnect order; the events generated for subscribers
// (an events table and an event subscriptions table of an out message of
// its own) and the policy messages for subscribers (a messages table); the
// walks that send messages and generate events list the proxies they have
// served. The structure's evaluation cycle harvests them at the end of the
// work item: pending orders become host agent orders and rows of the
// response's orders table (one table per response, with the rows of every
// proxy), events and messages become externalized data vectors
// (QelAgentProxy::OutMsg) that the running context hands on.
//
// Invariants: a link instance is on its proxy's pending list exactly while
// it has pending orders or is disconnected; a proxy is on the structure's
// orders (events, messages) harvesting list while its pending list is not
// empty (it has an events table, a messages table).
//
// The proxy named "VORLA_Agent/AGT" receives every event of the system
// (g_pVorlaAgent). Only the host interface may create it: a creation of
// that name outside a HostCreation scope is refused.
//
// The table descriptors are in the data-vector layout, without qualifiers
// and filters; each table id is also its scope code.
//
// Layering: out messages are listed by the p-code context of the running
// work item; this header reaches up to pcode/qelpcode_context.h for the
// link they carry (the source also reaches the structure's harvesting
// lists).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/QelAgent.h"
#include "dvect/qeldvect.h"
#include "dvect/qeldvect_outmsg.h"
#include "memory/QelClassPool.h"
#include "pcode/qelpcode_context.h"
#include "resource/QelResource.h"

// The kinds of the structure's harvesting lists.
struct QelOrdersHarvestingList;
struct QelEventsHarvestingList;
struct QelMessagesHarvestingList;

class QelAgentProxy : public QelAgent,
                      public QelResource,
                      public QelGlobClassPool<QelPart::Structure, QelAgentProxy, 64>::Element,
                      public QelPersistentInstance<QelAgentProxy>,
                      public QelListFor<QelOrdersHarvestingList, QelAgentProxy>::Element,
                      public QelListFor<QelEventsHarvestingList, QelAgentProxy>::Element,
                      public QelListFor<QelMessagesHarvestingList, QelAgentProxy>::Element,
                      public QelListFor<QelResource::SendMessageContext, QelAgentProxy>::Element,
                      public QelListFor<QelResource::GenerateEventContext, QelAgentProxy>::Element {
 public:
  class LinkInstance;
  class OutMsg;
  typedef QelPersistentRecord::AgentProxy PersistentDescriptor;
  typedef QelListFor<QelAgentProxy, LinkInstance> CollOfPendingLinks;

  // Descriptor words; reach them as table descriptors through descriptor().
  static const unsigned int cv_messageTableDescriptorData[];
  static const unsigned int cv_ordersTableDescriptorData[];
  static const unsigned int cv_eventsTableDescriptorData[];
  static const unsigned int cv_eventSubscriptionsTableDescriptorData[];

  // The descriptor laid out in the words at data.
  static const QelDataVector::TableDescriptor* descriptor(const unsigned int* data) {
    return reinterpret_cast<const QelDataVector::TableDescriptor*>(data);
  }

  // The nature "XAgent": deletes proxies and restores them from their
  // records.
  class Factory : public QelResource::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary) : QelResource::Factory("XAgent", pDictionary, &cv_pFactory) {}
    void deleteResource(QelResource* pResource) override;
    // A proxy from the record, handed to the structure (addOrReplaceResource);
    // null when it could not be entered.
    static QelAgentProxy* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(QelAgentProxy*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // The name of the proxy that receives every event.
  static constexpr const char* kVorlaAgentName = "VORLA_Agent/AGT";
  // Marks the host interface's creation of proxies for the object's
  // lifetime; only then may the reserved name be created.
  class HostCreation {
   public:
    HostCreation() { ++cv_uHostCreations; }
    ~HostCreation() { --cv_uHostCreations; }
    HostCreation(const HostCreation&) = delete;
    HostCreation& operator=(const HostCreation&) = delete;
  };
  // Whether a proxy of the name may be created now: any name but the
  // reserved one, which only inside a HostCreation scope.
  static bool mayCreate(const char* szName);
  // A new proxy of the name under the configuration source "ExternalAgents"
  // (when a configuration owner exists), entered in the structure and set
  // up. The proxy of the name when one exists; null when the name is taken
  // by another kind of resource, cannot be entered, or may not be created
  // now (mayCreate).
  static QelAgentProxy* create(const char* szName);

  // A proxy of the source with no links, no tables, nothing pending.
  explicit QelAgentProxy(QelConfig::Source* pSource);
  // A saved proxy (its resource part, then its comms address id).
  explicit QelAgentProxy(const PersistentDescriptor* pDescriptor);
  // Marks its non-shared-role resources "DELETED" (unless they carry a
  // disconnect reason), drops its unsent tables, leaves the harvesting
  // lists and deletes its links.
  ~QelAgentProxy() override;

  // Agent and resource.
  Link* createLink(RoleLinks* pRoleLinks, QelResource* pResource) override;
  QelImmStr::Handle* getTypeId() const override { return getNatureId().getHandle(); }
  QelResource* castToResource() override { return this; }
  QelAgentProxy* castToProxy() override { return this; }
  QelAgent* castToAgent() override { return this; }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override { QelPersistentInstance<QelAgentProxy>::handlePersistentUpdate(); }
  // The reserved proxy becomes g_pVorlaAgent with a comms address of its
  // own; then the resource's setup.
  void setup() override;
  using QelAgent::unlink;
  using QelResource::unlink;

  // Harvests of the evaluation cycle; each takes the proxy off its list.
  //
  // Every pending link's orders into the response's orders table (added
  // once per response) and the agent order queue; disconnected links are
  // deleted.
  void harvestOrders();
  // The events (messages) table becomes an out message of its kind.
  void harvestEvents();
  void harvestMessages();

  // The pending list.
  void addPendingOrders(LinkInstance* pLink);
  void removePendingOrders(LinkInstance* pLink);
  const CollOfPendingLinks& getPendingLinks() const { return iv_collForPendingOrders; }

  // Externalizes the table's out message for the comms address into a
  // QelAgentProxy::OutMsg of the running context, then deletes the out
  // message with its tables; without comms address text (or without a
  // context) it is only deleted.
  void registerOutMsg(QelDataVector::OutMsg::Table* pTable, int nContentsType);

  // Events: a new row of the events table (made with the subscriptions
  // table when missing) and a new subscriptions row; the events table.
  QelDataVector::OutMsg::Table* getEventTable(uint32_t uEventFamily, uint32_t uEventType);
  // A consumer block in the current subscriptions row; nothing without one.
  void saveEventSubscriber(const char* szSubscriberId);
  QelDataVector::OutMsg::Table* getEventsTable() const { return iv_pEventTable; }
  QelDataVector::OutMsg::Table* getEventSubscriptionsTable() const { return iv_pEventSubscriptionsTable; }

  // Messages: a row for the user with the message's id and text, a block
  // for the resource (when given) and one per string.
  // Strings of a running global procedure go as their interned handles.
  void sendMessage(const char* szUserId, const QelResource::Message* pMessage, QelImmStr::Handle* hResourceId,
                   const QelDataVector::ArrayOfStrings* pStrings);
  // The same with texts of the engine's own as the parameters.
  void sendMessage(const char* szUserId, const QelResource::Message* pMessage, QelImmStr::Handle* hResourceId,
                   QelImmStr::Handle* const* ahParams, uint32_t uNumOfParams);
  // The resource's sends to its own subscribers.
  using QelResource::sendMessage;
  QelDataVector::OutMsg::Table* getMessagesTable() const { return iv_pMessageTable; }

  // The role links' disconnect state on every role of the proxy.
  void setDisconnectState(uint32_t uReason, QelImmStr::Handle* hReason, int fIfNotSet);
  void setDisconnectState(uint32_t uReason, const char* szReason, int fIfNotSet);

  QelImmStr::Handle* getCommsAddressVariable() const { return iv_hVarCommsAddress; }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

 private:
  // An out message of the work item for tables of the proxy's own.
  QelDataVector::OutMsg* newOutMsg(QelPart::Request* pRequestPart, int fTranslateWords, int fTranslateChars) const;
  // The messages table (made when missing) with a new row of the user and
  // message and, when given, the resource's block.
  QelDataVector::OutMsg::Table* addMessageRow(const char* szUserId, const QelResource::Message* pMessage,
                                              QelImmStr::Handle* hResourceId);

  // Handle (one use) of the id "comms/address".
  QelImmStr::Handle* iv_hVarCommsAddress;
  // Tables of the pending events and messages out messages, or null.
  QelDataVector::OutMsg::Table* iv_pEventTable = nullptr;
  QelDataVector::OutMsg::Table* iv_pEventSubscriptionsTable = nullptr;
  QelDataVector::OutMsg::Table* iv_pMessageTable = nullptr;
  // Link instances with pending or disconnect orders, in the order added.
  CollOfPendingLinks iv_collForPendingOrders;

  static inline unsigned int cv_uHostCreations = 0;
};

// The proxy that receives every event, or null.
extern QelAgentProxy* g_pVorlaAgent;

// A link of a proxy to a resource in a role. While connected it holds the
// pending orders as a bit set; once its resource has gone it holds the
// resource's name (one use) and, for a role with a disconnect order, the
// resource's "config/pointer" value, until the disconnect order is
// harvested and the link deleted. Only connected links are saved.
class QelAgentProxy::LinkInstance : public QelAgent::Link,
                                    public QelGlobClassPool<QelPart::Structure, QelAgentProxy::LinkInstance, 1024>::Element,
                                    public QelPersistentInstance<QelAgentProxy::LinkInstance>,
                                    public QelListFor<QelAgentProxy, QelAgentProxy::LinkInstance>::Element {
 public:
  typedef QelPersistentRecord::AgentProxyLinkInstance PersistentDescriptor;

  class Factory : public QelAgent::Link::Factory {
   public:
    Link* newLink(RoleLinks* pRoleLinks, QelResource* pResource) override;
    void deleteLink(Link* pLink) override;
    // Links the named resource to the proxy in the role, which makes a
    // fresh link; null when role, proxy or resource is missing.
    static LinkInstance* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(LinkInstance*) = nullptr;
  };
  static Factory cv_factory;

  // A connected link of the proxy's role links to the resource.
  LinkInstance(RoleLinks* pRoleLinks, QelResource* pResource);
  // Leaves the pending list (the proxy the harvesting list when that empties
  // it); while links are being saved for a re-created resource, records its
  // role and proxy.
  ~LinkInstance() override;

  Factory* getFactory() const override { return &cv_factory; }
  // Pending set := (pending AND the order's counter mask) OR its id; the
  // link joins (leaves) the pending list when the set becomes nonzero
  // (zero).
  void processOrder(Order* pOrder) override;
  // The resource goes: the link keeps its name and "config/pointer" value,
  // waits on the pending list for its disconnect order and answers 1.
  int disconnect() override;
  // A connected link forgets its pending orders; a disconnected one is
  // deleted.
  void resetPendingOrders();

  QelAgentProxy* getAgentProxy() const { return iv_pAgentProxy; }
  uint32_t getPendingOrderIds() const { return iv_uPendingOrderIds; }
  const QelVariable& getDisconnectVariable() const { return iv_varDisconnect; }
  // The disconnected resource's name, null while connected.
  QelImmStr::Handle* getDisconnectedResourceHandle() const { return iv_strDisconnectedResource.getHandle(); }

  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

 private:
  QelAgentProxy* iv_pAgentProxy;
  // The disconnected resource's "config/pointer" (empty while connected).
  QelVariable iv_varDisconnect;
  // Pending order ids (connected links only).
  uint32_t iv_uPendingOrderIds;
  // The disconnected resource's name, held with one use.
  QelImmStr iv_strDisconnectedResource;
};

// An externalized data vector of a proxy for its comms address, owned by
// the context of the work item until that context sends or drops it.
class QelAgentProxy::OutMsg : public QelThrdClassPool<QelPart::Request, QelAgentProxy::OutMsg, 64>::Element,
                              public QelPCode::AgentProxyOutMsgLink {
 public:
  enum ContentsType { ORDERS = 0, EVENTS = 1, MESSAGES = 2 };

  // Takes the data (uDataLen bytes) and joins the context's list (none
  // without a context).
  OutMsg(const char* szCommsAddress, std::unique_ptr<uint32_t[]> pData, uint32_t uDataLen, ContentsType contentsType,
         QelPCode::Interpreter::Context* pContext);
  // Leaves the context's list and frees the data.
  ~OutMsg() override;
  OutMsg(const OutMsg&) = delete;
  OutMsg& operator=(const OutMsg&) = delete;

  const void* getData() const { return iv_pData.get(); }
  uint32_t getDataLen() const { return iv_uDataLen; }
  ContentsType getContentsType() const { return iv_contentsType; }
  const std::string& getCommsAddress() const { return iv_strCommsAddress; }
  QelPCode::Interpreter::Context* getContext() const { return iv_pContext; }

 private:
  std::string iv_strCommsAddress;
  // Whole words, so the vector is 4-byte aligned.
  std::unique_ptr<uint32_t[]> iv_pData;
  uint32_t iv_uDataLen;
  ContentsType iv_contentsType;
  QelPCode::Interpreter::Context* iv_pContext;
};

// Around the replacement of a resource by a new one of its name: the first
// records, from now on, the role and proxy of every link instance that is
// destroyed; the second links the new resource to each recorded proxy in
// its role (in order) and stops recording. Roles and proxies are recorded
// by name and found again at restore, so one gone meanwhile is skipped.
void FIX_GROUP_NATURE_CHANGE_SaveAgentLinksInfo();
void FIX_GROUP_NATURE_CHANGE_RestoreAgentLinksInfo(QelResource* pResource);
// The pairs recorded so far (for inspection).
uint32_t FIX_GROUP_NATURE_CHANGE_NumOfSavedAgentLinks();
