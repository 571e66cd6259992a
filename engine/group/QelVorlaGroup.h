// QelVorlaGroup: the group kind of the automation manager (nature "Vorla").
// Like the basic group it is up when its members are up, and it adds three
// things: the partners of its "bind/HasMember" relationship are observed
// too (but not counted and given no vote), members that report an inhibited
// non-mandatory condition count as Inhibited, and members stopping or down
// by plan make the group report a planned stop (operational status
// 0x80000002) while the group itself is wanted online.
//
// Abstract: the concrete instance class supplies the factory and the
// persistent update.
#pragma once

#include "group/QelGroupStatusTable.h"
#include "group/QelResourceGroup.h"

class QelVorlaGroup : public QelResourceGroup {
 public:
  typedef QelPersistentRecord::VorlaGroup PersistentDescriptor;
  static constexpr uint32_t kPlannedStop = 0x80000000u;

  QelVorlaGroup() : iv_fPassive(0), iv_uGroupRequestOrderId(0) {}
  explicit QelVorlaGroup(const PersistentDescriptor* pDescriptor)
      : QelResourceGroup(pDescriptor), iv_fPassive(pDescriptor->fPassive != 0 ? 1 : 0), iv_uGroupRequestOrderId(0) {}

  void relationshipEstablished(QelRelationship* pRel, QelResource* pPartner) override;
  void relationshipRemoved(QelRelationship* pRel, QelResource* pPartner) override;
  // "PASSIVE" = "YES" or "NO".
  int setGroupPolicy(const char* szPolicy) override;
  void evaluate() override;
  void queryGroupPolicy(Table* pTable) override;
  // While the group has a forward "bind/HasMember" relationship to it.
  bool isOldMemberStillRequireObserving(QelResource* pResource) override;
  void breakDependency(QelAgent::Role* pRole) override { QelResourceGroup::breakDependency(pRole); }
  void restoreDependency(QelAgent::Role* pRole) override;
  int setupMembership(QelResource*) override { return 1; }
  int cleanupMembership(QelResource*) override { return 1; }
  void processAutomationOrder(QelAgent::Order* pOrder) override;
  void observedStatusChanged(GroupObserverLink*) override { addForEvaluation(); }

  void setupStatusTable(QelRelationshipLink* pLink, QelGroupStatusTable& table);
  static bool checkGroupMembersStartability(QelResource* pMember);
  int propagateGroupVotes();
  int propagateMemberVotes(QelAgent::Link* pLink, QelAgent::Request::Vote* pVote);
  void propagateMemberVote(QelResource* pMember, QelAgent::Request::Vote* pVote);

  int isPassive() const { return iv_fPassive; }
  uint32_t getGroupRequestOrderId() const { return iv_uGroupRequestOrderId; }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
    QelResourceGroup::setupPersistentDescriptor(pDescriptor);
    pDescriptor->fPassive = iv_fPassive != 0 ? 1 : 0;
  }

 protected:
  int iv_fPassive;
  uint32_t iv_uGroupRequestOrderId;
};
