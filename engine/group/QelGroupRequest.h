// QelResourceGroup::GroupRequest: the request a group places on its members
// (included by group/QelResourceGroup.h). It carries the group's winning
// desired-status vote, or a default when there is none, one level down: its
// order id and priority are fixed for its life, its source is "GROUP " + the
// group's name (+ ": " + the vote's source), and it has neither a timeout
// nor an expiry. A group holds at most one; it is saved in its own store
// and restored after its group.
#pragma once

class QelResourceGroup::GroupRequest
    : public QelAgent::Request,
      public QelGlobClassPool<QelPart::Structure, QelResourceGroup::GroupRequest, 256>::Element,
      public QelPersistentInstance<QelResourceGroup::GroupRequest> {
 public:
  typedef QelPersistentRecord::GroupRequest PersistentDescriptor;
  class Factory : public QelAgent::Request::Factory {
   public:
    void deleteRequest(QelAgent::Request* pRequest) override { delete pRequest; }
    // Re-creates a saved request on its group, which it replaces the held
    // one of, evaluates and queues; a request whose group is gone is traced
    // and deleted (null).
    static GroupRequest* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(GroupRequest*) = nullptr;
  };
  static inline Factory cv_factory;

  // A request of the desired-status order id for the group, from its
  // winning vote (may be null).
  GroupRequest(uint32_t uOrderId, QelAgent::Request::Vote* pVote, QelResourceGroup* pGroup);
  // Leaves the group that still holds it.
  ~GroupRequest() override;

  QelAgent::Request::Factory* getFactory() const override { return &cv_factory; }
  QelResource* getOwnerResource() const override { return iv_pGroupResource; }
  QelResourceGroup* getGroupResource() const { return iv_pGroupResource; }
  // The request enters the group from outside and the resource is observed
  // by the group.
  bool isGroupRequestEntryPoint(QelResource* pResource) const override;
  bool getGroupRequestEntryPointFlag() const { return iv_fGroupRequestEntryPoint; }

  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;
  void handlePersistentUpdate() { QelPersistentInstance<GroupRequest>::handlePersistentUpdate(); }

  // The number of group requests alive.
  static uint32_t getNumOfRequests() { return cv_uNumOfRequests; }

 private:
  friend class QelResourceGroup;
  GroupRequest(const PersistentDescriptor* pDescriptor, QelResourceGroup* pGroup);
  // The source "GROUP " + group name (+ ": " + the vote's source).
  static QelAgent::Request::Source* locateSource(QelResourceGroup* pGroup, QelAgent::Request::Vote* pVote);
  static uint32_t priorityOf(QelAgent::Request::Vote* pVote, QelResourceGroup* pGroup);

  QelResourceGroup* iv_pGroupResource;
  bool iv_fGroupRequestEntryPoint;

  static inline uint32_t cv_uNumOfRequests = 0;
};
