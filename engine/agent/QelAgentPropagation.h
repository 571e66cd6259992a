// Propagation rules of votes (included by agent/QelAgent.h).
//
// A propagation belongs to one request id and one source order id; its rules
// (descriptors) name a relationship by id and direction, optionally with the
// relationships below that id, and the order id the propagated vote asks for
// on the partners. The structure keeps at most one propagation per key; a
// propagation lives while it has rules. Rules are configuration objects of
// the structure partition, saved through their typed store.
#pragma once

class QelRelationship;

class QelAgent::Request::Propagation
    : public QelGlobClassPool<QelPart::Structure, QelAgent::Request::Propagation, 64>::Element {
 public:
  class Descriptor;
  struct Key {
    QelImmStr iv_strRequestId;
    uint32_t iv_uSourceOrderId;
  };
  // Request id handle, then source order id.
  static int compareKeys(const Key& a, const Key& b) {
    int n = qelCompareKeys(a.iv_strRequestId.getHandle(), b.iv_strRequestId.getHandle());
    return n != 0 ? n : qelCompareKeys(a.iv_uSourceOrderId, b.iv_uSourceOrderId);
  }

  // The key of a rule: relationship id, direction and sub-relationship flag.
  struct DescriptorKey {
    QelImmStr iv_strRelationshipId;
    uint32_t iv_nRelationshipDir;
    bool iv_fIncludingSubRels;
  };
  // Relationship id handle, then direction, then the flag.
  static int compareKeys(const DescriptorKey& a, const DescriptorKey& b) {
    int n = qelCompareKeys(a.iv_strRelationshipId.getHandle(), b.iv_strRelationshipId.getHandle());
    if (n == 0) n = qelCompareKeys(a.iv_nRelationshipDir, b.iv_nRelationshipDir);
    if (n == 0)
      n = qelCompareKeys(static_cast<uint32_t>(a.iv_fIncludingSubRels), static_cast<uint32_t>(b.iv_fIncludingSubRels));
    return n;
  }
  class DescriptorCollKeyOps {
   public:
    typedef DescriptorKey Key;
    typedef Descriptor* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e);
  };
  typedef QelGlobPoolPtrKeySet<DescriptorCollKeyOps, QelPart::Structure, 8, 4, 8, 4> CollOfDescriptors;

  // An empty propagation of the key (made by the structure only).
  Propagation(QelImmStr::Handle* hRequestId, uint32_t uSourceOrderId);
  // Deletes the rules it still holds.
  ~Propagation();
  Propagation(const Propagation&) = delete;
  Propagation& operator=(const Propagation&) = delete;

  // The rule of the key gets the target order id and is claimed by the
  // update configuration source; a new rule of that source when none.
  Descriptor* createDescriptor(QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels, uint32_t uTargetOrderId);
  // A restored rule: one of the same key is deleted through its factory
  // first, without the propagation going away.
  void addOrReplaceDescriptor(Descriptor* pDescriptor);
  // Takes the rule of the key out and deletes it through its factory; an
  // emptied propagation is destroyed. 1, or 0 when there is none.
  int removeDescriptor(QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels);
  // Takes the rule out; unless a replacement runs, an emptied propagation
  // is destroyed.
  void removeDescriptor(Descriptor* pDescriptor);
  Descriptor* locateDescriptor(QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels) const;
  uint32_t getNumOfDescriptors() const;

  // The vote through every rule to the resource's partners (added, or
  // removed with fWithdraw).
  void propagateVote(Vote* pVote, QelResource* pResource, int fWithdraw);
  // The vote across one relationship to its partner, through the rules that
  // apply to that relationship.
  void propagateWinningVote(Vote* pVote, QelResource* pPartner, QelRelationship* pRel, int fWithdraw);

  // A block per rule in key order: relationship id, direction (1 only for
  // backward), target order id and sub-relationship flag (1 only when set).
  void queryDescriptors(QelDataVector::OutMsg::Table* pTable) const;

  const QelImmStr& getRequestId() const { return iv_key.iv_strRequestId; }
  uint32_t getSourceOrderId() const { return iv_key.iv_uSourceOrderId; }
  const Key& key() const { return iv_key; }

  // True only while addOrReplaceDescriptor replaces a rule.
  static inline bool cv_fReplace = false;

 private:
  Key iv_key;
  CollOfDescriptors iv_collOfDescriptors;
};

class QelAgent::Request::Propagation::Descriptor
    : public QelGlobClassPool<QelPart::Structure, QelAgent::Request::Propagation::Descriptor, 64>::Element,
      public QelPersistentInstance<QelAgent::Request::Propagation::Descriptor>,
      public QelConfigFor<QelPart::Structure>::Object {
 public:
  typedef QelPersistentRecord::PropagationDescriptor PersistentDescriptor;
  typedef DescriptorKey Key;

  class Factory : public QelConfig::Object::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary)
        : QelConfig::Object::Factory("PropagationDescriptor", pDictionary, &cv_pFactory) {}
    // Deletes the rule the object belongs to; nothing for none.
    void deleteConfigObject(QelConfig::Object* pObject) override {
      if (pObject != nullptr) delete static_cast<Descriptor*>(pObject);
    }
    // A rule from the record, handed to its propagation.
    static Descriptor* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(Descriptor*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // A rule of the update configuration source.
  Descriptor(QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels, uint32_t uTargetOrderId,
             Propagation* pPropagation);
  // A saved rule; its propagation is found or added by the saved key.
  explicit Descriptor(const PersistentDescriptor* pDescriptor);
  // Leaves its propagation when still linked to one.
  ~Descriptor() override;

  uint32_t getTargetOrderId() const { return iv_uTargetOrderId; }
  void setTargetOrderId(uint32_t u) { iv_uTargetOrderId = u; }
  const QelImmStr& getRelationshipId() const { return iv_key.iv_strRelationshipId; }
  int getRelationshipDir() const { return static_cast<int>(iv_key.iv_nRelationshipDir); }
  bool isIncludingSubRels() const { return iv_key.iv_fIncludingSubRels; }
  Propagation* getPropagation() const { return iv_pPropagation; }
  const Key& key() const { return iv_key; }
  // The vote's order word with its order id replaced by the target's.
  uint32_t propagatedOrderWord(const Vote* pVote) const;
  // The rule applies to the relationship: same direction and the same id,
  // or an id below it when sub-relationships are included.
  bool appliesTo(const QelRelationship* pRel) const;

  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;
  void getConfigObjectId(IString& strId) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void setDefaultConfigState() override {}
  void handlePersistentUpdate() override { QelPersistentInstance<Descriptor>::handlePersistentUpdate(); }

 private:
  friend class Propagation;
  Key iv_key;
  Propagation* iv_pPropagation;
  uint32_t iv_uTargetOrderId;
};

inline QelAgent::Request::Propagation::DescriptorKey const&
QelAgent::Request::Propagation::DescriptorCollKeyOps::getKey(Elem const& e) {
  return e->key();
}
inline int QelAgent::Request::Propagation::DescriptorCollKeyOps::compare(Key const& k, Elem const& e) {
  return compareKeys(k, e->key());
}
