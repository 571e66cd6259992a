// QelBasicGroup: the group kind whose members all belong together (nature
// "Basic"): it is up when its members are up and down when they are down.
// Each evaluation counts the members of its "HasMember" relationship into
// a QelGroupStatusTable, writes the group's status variables and hands the
// group's vote on to every observed member. A passive group places no votes
// and never reports its start as inhibited; "group/passive" keeps the
// configured value in its text while an operator's command overrides it.
//
// Abstract: the concrete instance class supplies the factory and the
// persistent update.
#pragma once

#include "group/QelGroupStatusTable.h"
#include "group/QelResourceGroup.h"

class QelBasicGroup : public QelResourceGroup {
 public:
  typedef QelPersistentRecord::BasicGroup PersistentDescriptor;

  QelBasicGroup() : iv_fPassive(0), iv_uGroupRequestOrderId(0) {}
  explicit QelBasicGroup(const PersistentDescriptor* pDescriptor)
      : QelResourceGroup(pDescriptor), iv_fPassive(pDescriptor->fPassive != 0 ? 1 : 0), iv_uGroupRequestOrderId(0) {}

  // "PASSIVE" = "YES", "NO" or "RESET".
  int setGroupPolicy(const char* szPolicy) override;
  void evaluate() override;
  void queryGroupPolicy(Table* pTable) override;
  int setupMembership(QelResource*) override { return 1; }
  // The automater order becomes the pending request order id.
  void processAutomationOrder(QelAgent::Order* pOrder) override;
  void observedStatusChanged(GroupObserverLink*) override { addForEvaluation(); }

  // Counts one link of "HasMember" into the table.
  void setupStatusTable(QelRelationshipLink* pLink, QelGroupStatusTable& table);
  static bool checkGroupMembersStartability(QelResource* pMember);
  // 1 when passive or the vote was handed on; 0 without the observer role
  // or its role links.
  int propagateGroupVotes();
  // The vote to the link's resource.
  int propagateMemberVotes(QelAgent::Link* pLink, QelAgent::Request::Vote* pVote);
  void propagateMemberVote(QelResource* pMember, QelAgent::Request::Vote* pVote);
  // -1 reset to the configured value, 0 active, 1 passive; the flag in
  // force.
  int updatePassivePolicy(int nMode);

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
