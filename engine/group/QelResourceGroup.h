// QelResourceGroup: the abstract base of every kind of group. A group is a
// resource whose members are other resources, joined to it by "HasMember"
// relationships, and at the same time an agent: its members are linked to it
// under the role "GroupObserver" (the group hears of their status changes),
// the group itself under "GroupAutomater" (it receives the orders addressed
// to the group). Each kind computes the group's status from its members and
// hands the group's winning desired-status vote on to them through its group
// request.
//
// Invariants:
// - the role pointers are set exactly while the roles exist; a group missing
//   either is broken and waits for the role as a broken dependency of the
//   structure, by the role's id;
// - a group is in the structure's group evaluation queue at most once;
// - the group owns its group request and none of its members.
#pragma once

#include <stdint.h>

#include <string>

#include "agent/QelAgent.h"
#include "containers/QelImmStr.h"
#include "containers/QelList.h"
#include "memory/QelClassPool.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "resource/QelDependencies.h"
#include "resource/QelResource.h"

class QelStructure;

class QelResourceGroup : public QelResource,
                         public QelAgent,
                         public QelDependentOn<QelAgent::Role>,
                         public QelListFor<QelStructure, QelResourceGroup>::Element {
 public:
  class Factory;
  class GroupRequest;
  class GroupObserverLink;
  class GroupAutomaterLink;
  typedef QelPersistentRecord::ResourceGroup PersistentDescriptor;
  typedef QelDataVector::OutMsg::Table Table;

  // A new group of the update configuration source; broken until set up
  // with both roles present.
  QelResourceGroup();
  // A saved group: the resource part of the descriptor.
  explicit QelResourceGroup(const PersistentDescriptor* pDescriptor);
  // Destroys the group request, leaves both roles (or their waits), its own
  // automater link and the evaluation queue.
  ~QelResourceGroup() override;

  // Set-up and identity.
  void setup() override;
  // Files the group with its roles under the name it enters with, and takes
  // it out under the name it leaves, so a rename leaves no stale entry.
  void addedToHNS(QelImmStr::Handle* pPathId) override;
  void removedFromHNS() override;
  QelAgent* castToAgent() override { return this; }
  QelResource* castToResourceGroup() override { return this; }
  QelResource* castToResource() override { return this; }
  QelConfig::Object::Factory* getConfigObjectFactory() const override;
  virtual Factory* getResourceGroupFactory() const = 0;
  // The nature name of the group's factory.
  QelImmStr::Handle* getTypeId() const override;
  QelAgent::Role* getGroupObserverRole() const { return iv_pGroupObserverRole; }
  QelAgent::Role* getGroupAutomaterRole() const { return iv_pGroupAutomaterRole; }
  bool isBroken() const { return iv_pGroupObserverRole == nullptr || iv_pGroupAutomaterRole == nullptr; }
  QelImmStr::Handle* getSelectionVariable() const { return iv_hVarSelection; }

  // Roles (the role machinery calls these when a role goes or comes).
  void breakDependency(QelAgent::Role* pRole) override;
  void restoreDependency(QelAgent::Role* pRole) override;

  // Links: the group's own automater link for itself, an observer link for
  // any other resource.
  QelAgent::Link* createLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) override;
  virtual QelAgent::Link* createObserverLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource);
  // Links the resource to the group in the role (unlinks it).
  void linkToGroup(QelResource* pResource, QelAgent::Role* pRole);
  void unlinkFromGroup(QelResource* pResource, QelAgent::Role* pRole);
  virtual void processAutomationOrder(QelAgent::Order* pOrder) = 0;
  virtual void observedStatusChanged(GroupObserverLink* pLink) = 0;

  // Membership: nonzero when the relationship was made (removed); 0 for
  // the group itself.
  int addGroupMember(QelResource* pResource, QelImmStr::Handle* hMemberId);
  int removeGroupMember(QelResource* pResource, QelImmStr::Handle* hMemberId);
  // The member id has a link in the forward "HasMember" relationship.
  bool hasMember(QelImmStr::Handle* hMemberId) const;
  // The resource is linked to the group under the observer role.
  bool hasGroupMember(QelResource* pResource);
  void relationshipEstablished(QelRelationship* pRel, QelResource* pPartner) override;
  void relationshipRemoved(QelRelationship* pRel, QelResource* pPartner) override;
  virtual bool isOldMemberStillRequireObserving(QelResource*) { return false; }
  // Nonzero: queue the group.
  virtual int setupMembership(QelResource*) { return 1; }
  virtual int cleanupMembership(QelResource*) { return 1; }

  // Group request and winning votes.
  //
  // Destroys the held group request, installs this one and queues the group.
  void addOrReplaceGroupRequest(GroupRequest* pRequest);
  GroupRequest* getGroupRequest() const { return iv_pGroupRequest; }
  uint32_t getRequestedOrderId() const;
  // The resource's winning desired-status vote, or null.
  static QelAgent::Request::Vote* getWinningVote(QelResource* pResource);
  QelAgent::Request* getWinningRequest();
  // The member's winning vote apart from the group request's own, or its
  // winning desired-status vote without a group request.
  QelAgent::Request::Vote* findWinningVote(QelResource* pMember) const;
  // Added to the priority of a group request made from a vote.
  virtual uint32_t getGroupRequestPrtyAdj() const { return 0; }

  // Status variables, written in this order; "group/flag/failed" only when
  // fFailed (it is never cleared here).
  virtual void setGroupStatusVariables(uint32_t uObservedStatus, uint32_t uStartableGroupFlag,
                                       uint32_t uPriorityToStart, int32_t fFailed, uint32_t uOperationalStatus);
  void setupNatureVariable();
  void setupTieBreakerVariable();
  static uint32_t getLastTieBreaker() { return cv_uTieBreaker; }
  // The process-wide decision trace switch, set from the evaluated group's
  // "trace/group/decision" before its members are counted.
  static uint32_t getTraceFlag() { return cv_fTraceFlag; }

  // Evaluation: takes the group out of the queue first.
  virtual void evaluate() = 0;
  void addForEvaluation();
  void removeFromEvaluation();

  // Policies: 1 when accepted, 0 when refused.
  virtual int setGroupPolicy(const char*) { return 0; }
  int setGroupMemberPolicy(const char* szMemberId, const char* szPolicy);
  virtual int setGroupMemberPolicy(QelImmStr::Handle*, const char*) { return 0; }
  virtual int removeGroupMemberPolicy(QelImmStr::Handle*) { return 0; }
  // The group's policy rows, then its members'.
  void queryPolicy(Table* pTable);
  virtual void queryGroupPolicy(Table*) {}
  virtual void queryGroupMembersPolicy(Table*) {}

  // Word lists: an interned text of words separated by single blanks, or
  // null. Given words are separated by blanks, tabs, new-lines or carriage
  // returns; words compare exactly.
  //
  // Whether one of the words is a word of the text (false for an empty
  // text).
  static bool hasWords(const char* szText, const char* szWords);
  // Appends the words not yet listed; the number added.
  static uint32_t addWords(QelImmStr& strWordList, const char* szWords);
  // Removes the first occurrence of each word; the number removed.
  static uint32_t removeWords(QelImmStr& strWordList, const char* szWords);

  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
    QelResource::setupPersistentDescriptor(pDescriptor);
  }

  // Makes the nature factories of the four group instance classes (basic,
  // move, server, vorla), which register with the current structure; the
  // structure deletes them (group/QelGroupInstances.cpp).
  static void registerGroups();

  // Response columns of the group policy table.
  static constexpr uint32_t colGroupName = 0xC011;
  static constexpr uint32_t colMemberName = 0xC021;
  static constexpr uint32_t colPolicy = 0xC031;
  static constexpr uint32_t colMemberStatus = 0xC040;

 protected:
  // The role of the id, or null.
  static QelAgent::Role* locateRole(QelImmStr::Handle* hRoleId);
  // Links every unbroken partner of the forward relationship to the group
  // under the observer role.
  void linkObservedPartners(QelImmStr::Handle* hRelId);
  // The observer role's links of this group, or null.
  QelAgent::RoleLinks* getObserverRoleLinks() const;

  // Replaces the group request by a new one of the order id from the
  // group's own winning vote (not queued: the evaluation makes it).
  void renewGroupRequest(uint32_t uOrderId);
  // A decision trace record of the resource.
  static void trace(const QelResource* pResource, const char* szText);
  void readTraceFlag();
  // The member's contribution to the priority to start: its winning vote
  // (unless MakeAvailable or MakeAvailableSA), then its own priority to
  // start; fTrace writes the basic group's records.
  void updatePriorityToStart(QelResource* pMember, uint32_t& uPriority, bool fTrace) const;
  // Whether pText (the policy text) sets the key to a value; splits it.
  static bool parsePolicy(const char* szText, std::string& strKey, std::string& strValue);
  // The row of the group's own policy: the passive flag.
  void queryPassivePolicy(Table* pTable, bool fPassive) const;

  GroupRequest* iv_pGroupRequest;
  static inline uint32_t cv_fTraceFlag = 0;

 private:
  void setupGroupAutomater();
  void removeRoleDependencies();

  // Roles, while they exist.
  QelAgent::Role* iv_pGroupObserverRole;
  QelAgent::Role* iv_pGroupAutomaterRole;
  // "group/selected/" + the group's name, one use held.
  QelImmStr::Handle* iv_hVarSelection;

  static inline uint32_t cv_uTieBreaker = 0;
};

// The factory of a group nature, known to the structure by nature name.
class QelResourceGroup::Factory : public QelResource::Factory {
 public:
  Factory(const char* szNatureName, uint32_t uNatureId, QelConfig::Object::Factory** ppFactory);
  ~Factory() override;
  uint32_t getNatureId() const { return iv_uNatureId; }
  virtual QelResourceGroup* createResourceGroup() = 0;

 private:
  uint32_t iv_uNatureId;
};

// The link of a member under the observer role: a member's status change
// queues the group.
class QelResourceGroup::GroupObserverLink
    : public QelAgent::Link,
      public QelGlobClassPool<QelPart::Structure, QelResourceGroup::GroupObserverLink, 512>::Element {
 public:
  class Factory : public QelAgent::Link::Factory {
   public:
    QelAgent::Link* newLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) override {
      return new GroupObserverLink(pRoleLinks, pResource);
    }
    void deleteLink(QelAgent::Link* pLink) override { delete static_cast<GroupObserverLink*>(pLink); }
  };
  static inline Factory cv_factory;

  GroupObserverLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) : QelAgent::Link(pRoleLinks, pResource) {}
  QelAgent::Link::Factory* getFactory() const override { return &cv_factory; }
  // Tells the group (the order itself is not looked at).
  void processOrder(QelAgent::Order* pOrder) override;
};

// The group's own link under the automater role: orders to the group.
class QelResourceGroup::GroupAutomaterLink
    : public QelAgent::Link,
      public QelGlobClassPool<QelPart::Structure, QelResourceGroup::GroupAutomaterLink, 256>::Element {
 public:
  class Factory : public QelAgent::Link::Factory {
   public:
    QelAgent::Link* newLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) override {
      return new GroupAutomaterLink(pRoleLinks, pResource);
    }
    void deleteLink(QelAgent::Link* pLink) override { delete static_cast<GroupAutomaterLink*>(pLink); }
  };
  static inline Factory cv_factory;

  GroupAutomaterLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) : QelAgent::Link(pRoleLinks, pResource) {}
  QelAgent::Link::Factory* getFactory() const override { return &cv_factory; }
  // The group's processAutomationOrder.
  void processOrder(QelAgent::Order* pOrder) override;
};

#include "group/QelGroupRequest.h"
