// Votes of requests, their use on resources, their evaluation and the reading
// of the winners recorded on a resource (included by agent/QelAgent.h).
#pragma once

class QelAgent::Request::Vote final : public QelGlobClassPool<QelPart::Structure, QelAgent::Request::Vote, 256>::Element,
                                public QelAgent::Identified {
 public:
  enum Status : uint32_t { MISSING = 0, PENDING = 1, WINNING = 2, WINNING_REQUEST = 4 };
  static constexpr uint32_t kGroupVoteBit = 0x80000000u;

  // The vote on one resource.
  class UsageDescriptor : public QelGlobClassPool<QelPart::Structure, UsageDescriptor, 512>::Element {
   public:
    UsageDescriptor(QelResource* pResource, uint32_t uStatus) : iv_uUsage(1), iv_uStatus(uStatus), iv_pResource(pResource) {}
    void setVoteStatus(uint32_t uStatus) { iv_uStatus = (iv_uStatus & kGroupVoteBit) | (uStatus & ~kGroupVoteBit); }
    // Clears the group-vote bit; 1 when it was set.
    int resetGroupVoteStatus() {
      int f = (iv_uStatus & kGroupVoteBit) != 0;
      iv_uStatus &= ~kGroupVoteBit;
      return f;
    }
    void setGroupVote() { iv_uStatus |= kGroupVoteBit; }
    uint32_t incUsage() { return ++iv_uUsage; }
    uint32_t decUsage() { return --iv_uUsage; }
    uint32_t getUsage() const { return iv_uUsage; }
    uint32_t getVoteStatus() const { return iv_uStatus & ~kGroupVoteBit; }
    uint32_t getVoteRawStatus() const { return iv_uStatus; }
    QelResource* getResource() const { return iv_pResource; }
    // A block of the resource with the vote's columns on it.
    void query(QelDataVector::OutMsg::Table* pTable, const Vote* pVote) const;

   private:
    uint32_t iv_uUsage;
    uint32_t iv_uStatus;
    QelResource* iv_pResource;
  };
  class UsageKeyOps {
   public:
    typedef QelResource* Key;
    typedef UsageDescriptor* Elem;
    static Key getKey(Elem const& e) { return e->getResource(); }
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->getResource()); }
  };
  typedef QelGlobPoolPtrKeySet<UsageKeyOps, QelPart::Structure, 128, 32, 32, 8> CollOfUsageDescriptors;

  class Evaluation;

  Vote(Request* pRequest, uint32_t uOrderWord);
  // Withdraws the vote from every resource it is cast on.
  ~Vote();

  uint32_t getOrderId() const { return iv_uOrderId & 0xFFu; }
  uint32_t getUnmaskedOrderId() const { return iv_uOrderId; }
  Request* getRequest() const { return iv_pRequest; }
  QelImmStr::Handle* getDescriptorVariable() const { return iv_hVarDescriptor; }
  // Request priority plus the order word (wrapping, unsigned).
  uint32_t getPriority() const { return iv_pRequest->getPriority() + iv_uOrderId; }
  uint32_t getEffectiveRequestPriority() const { return iv_pRequest->getPriority() + (iv_uOrderId & ~0xFFu); }

  UsageDescriptor* getUsageDescriptor(QelResource* pResource) const;
  uint32_t getStatusOn(QelResource* pResource) const {
    UsageDescriptor* p = getUsageDescriptor(pResource);
    return p != nullptr ? p->getVoteStatus() : MISSING;
  }
  uint32_t getRawStatusOn(QelResource* pResource) const {
    UsageDescriptor* p = getUsageDescriptor(pResource);
    return p != nullptr ? p->getVoteRawStatus() : 0;
  }
  bool isWinningOn(QelResource* pResource) const { return (getStatusOn(pResource) & WINNING) != 0; }
  bool isUsedAsGroupVoteOn(QelResource* pResource) const { return (getRawStatusOn(pResource) & kGroupVoteBit) != 0; }

  void addResource(QelResource* pResource, int fGroupVote);
  uint32_t incUsage(QelResource* pResource, int fGroupVote);
  int removeResource(QelResource* pResource);
  int removeFrom(QelResource* pResource);
  int removeFromGroupMember(QelResource* pResource);

  void setWinningState(QelResource* pResource, int fRequestLevel);
  void resetWinningState(QelResource* pResource, int fKeepStatus, int nMode);
  // Whether this vote beats pOther (may be null) on the resource.
  bool isBeating(const Vote* pOther, QelResource* pResource, int fRequestLevel) const;

  const CollOfUsageDescriptors& getUsageDescriptors() const { return iv_collOfUsageDescriptors; }
  // Every usage descriptor's block, in resource order; or those of the
  // resources the table asks for.
  void queryPropagation(QelDataVector::OutMsg::Table* pTable) const;
  void queryQualifiedPropagation(QelDataVector::OutMsg::Table* pTable) const;
  // The live vote of an identity, or null.
  static Vote* resolve(Identity uIdentity);

  int identifiedKind() const override { return 2; }

 private:
  uint32_t iv_uOrderId;
  Request* iv_pRequest;
  QelImmStr::Handle* iv_hVarDescriptor;
  CollOfUsageDescriptors iv_collOfUsageDescriptors;
};

inline uint32_t QelAgent::Request::VoteKeyOps::getKey(Elem const& e) { return e->getUnmaskedOrderId(); }
inline int QelAgent::Request::VoteKeyOps::compare(Key const& k, Elem const& e) {
  return qelCompareKeys(k, e->getUnmaskedOrderId());
}

// Reads the winner of one request id on resources.
class QelAgent::Request::WinningVoteDescriptor {
 public:
  explicit WinningVoteDescriptor(QelImmStr::Handle* hRequestId);
  explicit WinningVoteDescriptor(const char* szRequestId);
  ~WinningVoteDescriptor();
  WinningVoteDescriptor(const WinningVoteDescriptor&) = delete;
  WinningVoteDescriptor& operator=(const WinningVoteDescriptor&) = delete;

  // The winner named by the request-level descriptor variable on the
  // resource, or null.
  static Vote* getWinningVote(QelResource* pResource, QelImmStr::Handle* hVarDescriptor);
  Vote* getWinningVote(QelResource* pResource) const { return getWinningVote(pResource, iv_hVarRequestDescriptor); }
  const QelImmStr& getRequestId() const { return iv_strRequestId; }
  QelImmStr::Handle* getRequestLockVariable() const { return iv_hVarRequestLock; }
  QelImmStr::Handle* getRequestDescriptorVariable() const { return iv_hVarRequestDescriptor; }

 private:
  void setup();
  QelImmStr iv_strRequestId;
  QelImmStr::Handle* iv_hVarRequestLock;
  QelImmStr::Handle* iv_hVarRequestDescriptor;
};

// One pending evaluation of a key: request id and order id, 0x80000000 for
// the request level.
class QelAgent::Request::Vote::Evaluation {
 public:
  static constexpr uint32_t kRequestLevel = 0x80000000u;
  struct Key {
    QelImmStr iv_strRequestId;
    uint32_t iv_uOrderId;
  };
  // Order id first, then the request id handle.
  static int compareKeys(const Key& a, const Key& b) {
    int n = qelCompareKeys(a.iv_uOrderId, b.iv_uOrderId);
    return n != 0 ? n : qelCompareKeys(a.iv_strRequestId.getHandle(), b.iv_strRequestId.getHandle());
  }
  class KeyOps {
   public:
    typedef Evaluation::Key Key;
    typedef Evaluation* Elem;
    static Key const& getKey(Elem const& e) { return e->iv_key; }
    static int compare(Key const& k, Elem const& e) { return compareKeys(k, e->iv_key); }
  };
  class ResourceKeyOps {
   public:
    typedef QelResource* Key;
    typedef QelResource* Elem;
    static Key const& getKey(Elem const& e) { return e; }
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e); }
  };
  typedef QelGlobPoolPtrKeySet<ResourceKeyOps, QelPart::Structure, 64, 8, 64, 8> CollOfResources;

  Evaluation(const Key& key, const Vote* pVote);
  Evaluation(const Key& key, const Evaluation* pEvaluation);
  Evaluation(const Key& key, const WinningVoteDescriptor* pDescriptor);
  // Leaves the structure's queue.
  ~Evaluation();
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;

  const Key& key() const { return iv_key; }
  void addForEvaluation(QelResource* pResource) { iv_collForEvaluation.add(pResource); }
  void removeFromEvaluation(QelResource* pResource) { iv_collForEvaluation.remove(pResource); }
  bool isPending(QelResource* pResource) const { return iv_collForEvaluation.contains(pResource); }
  bool isEmpty() const { return iv_collForEvaluation.isEmpty(); }
  Vote* getWinningVote(QelResource* pResource) const;
  uint32_t getWinningOrderId(QelResource* pResource) const;
  Vote* getRequestWinningVote(QelResource* pResource) const {
    return WinningVoteDescriptor::getWinningVote(pResource, iv_hVarRequestDescriptor);
  }
  QelImmStr::Handle* getVoteDescriptorVariable() const { return iv_hVarVoteDescriptor; }
  QelImmStr::Handle* getRequestDescriptorVariable() const { return iv_hVarRequestDescriptor; }
  // Evaluates every queued resource, then deletes itself.
  void evaluate();

 private:
  Key iv_key;
  CollOfResources iv_collForEvaluation;
  QelImmStr::Handle* iv_hVarVoteDescriptor;
  QelImmStr::Handle* iv_hVarRequestDescriptor;
};
