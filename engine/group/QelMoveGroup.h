// QelMoveGroup: the group kind whose members are alternatives (nature
// "Move"). The group keeps a chosen number of them available (one; a server
// group raises the number) and moves the work to another member when the one
// in use fails. Its policy names systems to avoid and to exclude; each member
// may carry a member policy with a preference, a preference adjustment and
// the systems it runs on.
//
// Every evaluation rates each member through its observer link (its adjusted
// preference: 0 passive and down, 1 never to be selected, 2 and above a
// candidate, 3600 passive and up), counts the members by status, adjusts the
// availability and satisfactory targets, derives the group's status, selects
// the best candidates up to the availability target and votes them up and
// the others down. Recovery mode lets members of low preference be kept
// until enough members of high preference are selected again.
//
// Invariants:
// - the group owns its member policies, one per member id; a link's policy
//   pointer is null or names a policy held by the group;
// - the selection exists only inside propagateGroupVotes.
//
// Abstract: the concrete instance classes supply the factory and the
// persistent update.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "containers/QelObjectCollByIdKeyOps.h"
#include "group/QelBasicGroup.h"
#include "memory/QelPoolPtrKeySet.h"

class QelMoveGroup : public QelBasicGroup {
 public:
  typedef QelPersistentRecord::MoveGroup PersistentDescriptor;
  class MoveGroupObserverLink;

  // The selection's order: a failed member (HardDown, or its system gone)
  // below every other, then adjusted preference, then more expected free
  // capacity, then less footprint; equal keys share one element.
  class CollForSelectedMembersKeyOps {
   public:
    typedef MoveGroupObserverLink* Key;
    typedef MoveGroupObserverLink* Elem;
    static Key const& getKey(Elem const& e) { return e; }
    static int compare(Key const& k, Elem const& e);
  };

  // Adjusted preferences at and below this leave a member out of the
  // selection outside recovery mode (and out of the priority to start).
  static constexpr int32_t kLowPreference = 599;

  // The member evaluation counters of one evaluation: startable flag,
  // priority to start, one count per evaluation status 0 to 14, member
  // links, viable members. Unsigned: sums wrap.
  struct Counters {
    typedef QelLogic::ObservedStatus::Num Num;
    static constexpr unsigned kStartable = 0;
    static constexpr unsigned kPriorityToStart = 1;
    static constexpr unsigned kFirstStatus = 2;
    static constexpr unsigned kMembers = 17;
    static constexpr unsigned kViable = 18;
    static constexpr unsigned kSize = 19;
    Counters() {
      for (uint32_t& u : au) u = 0;
      au[kStartable] = 1;
      au[kPriorityToStart] = 0xFFFFFFFFu;
    }
    uint32_t& startable() { return au[kStartable]; }
    uint32_t& priorityToStart() { return au[kPriorityToStart]; }
    uint32_t& members() { return au[kMembers]; }
    uint32_t& viable() { return au[kViable]; }
    uint32_t& count(unsigned n) { return au[kFirstStatus + n]; }
    uint32_t count(unsigned n) const { return au[kFirstStatus + n]; }
    // Starting, Available and Degraded.
    uint32_t active() const { return count(Num::Starting) + count(Num::Available) + count(Num::Degraded); }
    uint32_t au[kSize];
  };

  // The policy of one member, kept by the group under the member's id.
  class GroupMemberPolicy : public QelGlobClassPool<QelPart::Structure, GroupMemberPolicy, 512>::Element,
                            public QelPersistentInstance<GroupMemberPolicy> {
   public:
    typedef QelPersistentRecord::GroupMemberPolicy PersistentDescriptor;
    class Factory {
     public:
      // Makes the saved policy again and registers it with its group; a
      // policy whose group is gone is traced and dropped (null).
      static GroupMemberPolicy* restoreObject(const PersistentDescriptor* pDescriptor);
      static constexpr void (*completeRestoreMethod)(GroupMemberPolicy*) = nullptr;
    };

    // Stores the values and registers with the group, which takes it over
    // (replacing and deleting a policy of the same id).
    GroupMemberPolicy(QelImmStr::Handle* hId, int32_t nPref, int32_t nPrefAdj, QelImmStr::Handle* hSystems,
                      QelMoveGroup* pMoveGroup);
    ~GroupMemberPolicy() override;

    const QelImmStr& getId() const { return iv_strId; }
    int32_t getPref() const { return iv_nPref; }
    int32_t getPrefAdj() const { return iv_nPrefAdj; }
    // Preference plus adjustment, wrapping.
    int32_t getAdjPref() const;
    const QelImmStr& getSystems() const { return iv_strSystems; }
    QelMoveGroup* getMoveGroup() const { return iv_pMoveGroup; }

    // Keeps the adjusted preference where an adjustment is set.
    void setPref(int32_t nPref);
    void setPrefAdj(int32_t nPrefAdj);
    void setSystems(const char* szSystems);

    void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

    // The number of policies alive.
    static uint32_t getNumOfPolicies() { return cv_uNumOfPolicies; }

   private:
    QelImmStr iv_strId;
    int32_t iv_nPref;
    int32_t iv_nPrefAdj;
    QelImmStr iv_strSystems;
    QelMoveGroup* iv_pMoveGroup;

    static inline uint32_t cv_uNumOfPolicies = 0;
  };

  typedef QelGlobPoolPtrKeySet<CollForSelectedMembersKeyOps, QelPart::Structure, 64, 32, 8, 4> CollForSelectedMembers;
  typedef QelGlobPoolPtrKeySet<QelObjectCollByIdKeyOps<GroupMemberPolicy>, QelPart::Structure, 64, 32, 8, 4>
      CollOfGroupMemberPolicies;

  QelMoveGroup();
  explicit QelMoveGroup(const PersistentDescriptor* pDescriptor);
  // Deletes every member policy first.
  ~QelMoveGroup() override;

  // One level of group nesting.
  uint32_t getGroupRequestPrtyAdj() const override { return 0x1000; }

  // Policies: "AVOID", "EXCLUDE", "INCLUDE" with lists of systems; other
  // keys go to the basic group. 1 when taken.
  int setGroupPolicy(const char* szPolicy) override;
  // "PREF", "PREFADJ" (numbers, several in one text) and "SYSTEMS" (a list).
  using QelResourceGroup::setGroupMemberPolicy;
  int setGroupMemberPolicy(QelImmStr::Handle* hGroupMemberId, const char* szPolicy) override;
  int removeGroupMemberPolicy(QelImmStr::Handle* hGroupMemberId) override;
  GroupMemberPolicy* locateGroupMemberPolicy(QelImmStr::Handle* hGroupMemberId) const;
  // Takes the policy in, replacing one of the same id, and hands it to the
  // member's link when there is one.
  void registerGroupMemberPolicy(GroupMemberPolicy* pPolicy);
  void cleanupGroupMemberPolicies();
  uint32_t getNumOfGroupMemberPolicies() const { return iv_collOfGroupMemberPolicies.numberOfElements(); }
  const CollOfGroupMemberPolicies& getGroupMemberPolicies() const { return iv_collOfGroupMemberPolicies; }

  // Queries: the basic row with the avoid and exclude lists; a row per
  // member policy.
  void queryGroupPolicy(Table* pTable) override;
  void queryGroupMembersPolicy(Table* pTable) override;

  // Evaluation.
  void evaluate() override;
  void setGroupStatusVariables(uint32_t uObservedStatus, uint32_t uStartableGroupFlag, uint32_t uPriorityToStart,
                               int32_t fFailed, uint32_t uOperationalStatus) override;
  QelAgent::Link* createObserverLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) override;
  int setupMembership(QelResource*) override { return 1; }
  int cleanupMembership(QelResource*) override { return 1; }
  void observedStatusChanged(GroupObserverLink* pLink) override;
  // The adjusted targets of one evaluation (1 and 1 here).
  virtual uint32_t adjustAvailTarget(uint32_t /*uNumOfMembers*/, uint32_t /*uNumActive*/) { return 1; }
  virtual uint32_t adjustSatisTarget(uint32_t /*uNumActive*/) { return 1; }

  int isInRecoveryMode() const { return iv_fRecoveryMode; }
  void setRecoveryMode() { iv_fRecoveryMode = 1; }
  const QelImmStr& getPolicyAvoid() const { return iv_strPolicyAvoid; }
  const QelImmStr& getPolicyExclude() const { return iv_strPolicyExclude; }
  uint32_t getAdjAvailTarget() const { return iv_uAdjAvailTarget; }
  uint32_t getAdjSatisTarget() const { return iv_uAdjSatisTarget; }
  // Whether the list of systems names an avoided (excluded) system.
  int hasAvoidedSystems(const char* szSystems) const;
  int hasExcludedSystems(const char* szSystems) const;
  // 2 when the member's winning vote carries order id 2, else 4.
  static uint32_t getMakeUnavailableOrderId(QelResource* pMember);

  // The member pass (iteration callbacks over the observer role's links).
  static int countViableMembers(QelAgent::Link* pLink, QelAgent* pAgent, void* pCounters);
  static int evaluateMembers(QelAgent::Link* pLink, QelAgent* pAgent, void* pCounters);
  void evaluateMember(MoveGroupObserverLink* pMemberLink, Counters& counters);
  // Whether the group's start request would start the member.
  int wouldMemberBeStarted(QelResource* pMemberResource);

  // Selection and vote propagation: the startable result (1 or 0).
  int propagateGroupVotes();
  static int selectMembers(QelAgent::Link* pLink, QelAgent* pAgent, void* pParam);
  static int propagateMemberVotes(QelAgent::Link* pLink, QelAgent* pAgent, void* pVote);
  void selectMember(MoveGroupObserverLink* pLink);
  void propagateMemberVote(MoveGroupObserverLink* pLink, QelAgent::Request::Vote* pVote);
  void removeAllSelectedMembers();

  // A decision trace record while the trace flag is on.
  void traceDecision(const std::string& strText) const;

  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

  // The settings of a policy text: key and value pairs. A numeric setting
  // followed by further text with "=" ends at its number and the text goes
  // on with the next setting; any other value runs to the end of the text.
  // False without "=".
  typedef std::vector<std::pair<std::string, std::string> > Settings;
  static bool splitSettings(const char* szText, Settings& settings);
  // The base-10 integer at the start of the text (blanks and a sign
  // allowed; no digits give 0), held at the signed 32-bit limits.
  static int32_t toNumber(const char* szText);
  // A policy sum worked out in 64 bits, held at the signed 32-bit limits.
  static int32_t clampToInt32(int64_t n);

 protected:
  // Queues the group for evaluation and marks it for saving.
  void policyChanged();

  int iv_fRecoveryMode;
  QelImmStr iv_strPolicyAvoid;
  QelImmStr iv_strPolicyExclude;
  uint32_t iv_uAdjAvailTarget;
  uint32_t iv_uAdjSatisTarget;
  uint32_t iv_uNumOfSelectedMembers;
  CollForSelectedMembers iv_collForSelectedMembers;
  CollOfGroupMemberPolicies iv_collOfGroupMemberPolicies;

 private:
  // Takes every link of the group off the policy.
  void forgetPolicy(const GroupMemberPolicy* pPolicy);
  // Removes the lowest elements of adjusted preference at most 599.
  void dropLowPreferenceMembers();
  MoveGroupObserverLink* locateMemberLink(QelResource* pMember);
};

// The observer link of one member: its rating of the last evaluation, the
// member's status as last told, its policy, and the links that share its
// selection entry.
class QelMoveGroup::MoveGroupObserverLink
    : public QelResourceGroup::GroupObserverLink,
      public QelGlobClassPool<QelPart::Structure, QelMoveGroup::MoveGroupObserverLink, 512>::Element,
      public QelListFor<QelMoveGroup::MoveGroupObserverLink, QelMoveGroup::MoveGroupObserverLink>::Element {
  typedef QelGlobClassPool<QelPart::Structure, MoveGroupObserverLink, 512>::Element Pool;

 public:
  typedef QelListFor<MoveGroupObserverLink, MoveGroupObserverLink> SelectionList;
  class Factory : public QelResourceGroup::GroupObserverLink::Factory {
   public:
    QelAgent::Link* newLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) override {
      return new MoveGroupObserverLink(pRoleLinks, pResource, nullptr);
    }
    void deleteLink(QelAgent::Link* pLink) override { delete pLink; }
    MoveGroupObserverLink* newLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource,
                                   GroupMemberPolicy* pPolicy) {
      return new MoveGroupObserverLink(pRoleLinks, pResource, pPolicy);
    }
  };
  static inline Factory cv_factory;

  using Pool::operator new;
  using Pool::operator delete;
  static constexpr const QelMemAlloc::BlockAllocator::Descriptor* sizeClass() { return Pool::sizeClass(); }

  // Reads the member's observed status (Unknown on a gone system counts as
  // SysGone).
  MoveGroupObserverLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource, GroupMemberPolicy* pPolicy);
  ~MoveGroupObserverLink() override;

  QelAgent::Link::Factory* getFactory() const override { return &cv_factory; }
  QelMoveGroup* getMoveGroup() const { return static_cast<QelMoveGroup*>(getAgent()); }

  int32_t getAdjPref() const { return iv_nAdjPref; }
  uint32_t getObservedStatus() const { return iv_observedStatus; }
  GroupMemberPolicy* getGroupMemberPolicy() const { return iv_pGroupMemberPolicy; }
  void setGroupMemberPolicy(GroupMemberPolicy* pPolicy) { iv_pGroupMemberPolicy = pPolicy; }

  // Selection lists.
  void addSelectedMember(MoveGroupObserverLink* pLink) { iv_collForSelectedMembers.addAsLast(pLink); }
  // Removes the last link; true when the list is then empty.
  bool removeSelectedMember();
  void resetSelection() { iv_collForSelectedMembers.removeAll(); }
  void deselect();
  bool isSelected() const { return SelectionList::Element::isInList(); }
  uint32_t numberOfSelectedMembers() const { return iv_collForSelectedMembers.numberOfElements(); }

  // Rating (a member with no policy or adjusted preference 0 is passive).
  bool isPassive() const;
  int hasSystemsAvoided() const;
  int hasSystemsExcluded() const;
  // Computes the adjusted preference; may use up one viable alternative.
  void adjustPref(uint32_t& uNumOfViableMembers);
  // The evaluation status number, 0 to 14.
  uint32_t getEvaluationStatus() const;
  void updateGroupPriorityToStart(uint32_t& uGroupPriorityToStart) const;
  // The member's status changed: may set recovery mode.
  void statusChanged(QelMoveGroup* pMoveGroup);

  // The member's current observed status as the link counts it.
  static uint32_t readObservedStatus(QelResource* pMember);

 private:
  // "QELLDIAGI ADJUST PREF, MEMBER: " and the member, then the texts and
  // the value, while the trace flag is on.
  void traceAdjust(const char* szWhat, const char* szText, int32_t nValue, bool fValue) const;

  int32_t iv_nAdjPref;
  uint32_t iv_observedStatus;
  GroupMemberPolicy* iv_pGroupMemberPolicy;
  SelectionList iv_collForSelectedMembers;
};
