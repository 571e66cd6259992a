// QelRelationship: one named, directed relationship of a resource, filed in
// one of its resource's two relationship name spaces. A relationship between
// a dependent resource A and a supporting resource S is kept twice: A's
// FORWARD relationship of the name holds a ForwardLink to S (the
// configuration object, saved and restored), S's BACKWARD relationship of the
// same name holds its BackwardLink twin to A (never saved, rebuilt whenever
// the forward link is linked).
//
// Invariants:
// - a linked forward link and its backward twin point at each other;
// - a forward link whose partner does not exist is broken (null inverse) and
//   waits as a broken dependency of the structure under the partner's name;
// - a backward link lives exactly while its forward twin is linked to it;
// - a relationship holds at most one link per partner, keyed by the partner
//   name's handle, and leaves its name space with its last link (except
//   while cv_fReplace is set, during the replacement by a restored copy).
//
// The identifier is the path the relationship was last filed under and stays
// when it is taken out.
#pragma once

#include <stdint.h>

#include <iosfwd>
#include <optional>

#include "config/qelcfg.h"
#include "containers/QelImmStr.h"
#include "containers/QelObjectCollByIdKeyOps.h"
#include "memory/QelClassPool.h"
#include "memory/QelPoolPtrKeySet.h"
#include "namespace/qelhns.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "resource/QelDependencies.h"
#include "resource/QelResource.h"

// The link classes stand at namespace scope so that the resource's
// relationship calls can name them before this header; QelRelationship
// knows them as Link, ForwardLink and BackwardLink.
class QelRelationshipLink;
class QelRelationshipForwardLink;
class QelRelationshipBackwardLink;
class QelRelationshipClass;
// The relationship triggers and their correlations
// (relationship/QelRelationshipTrigger.h).
class QelRelationshipTrigger;
class QelRelationshipDependency;
class QelRelationshipDependencyTrigger;
class QelRelationshipCondition;
class QelRelationshipConditionTrigger;

class QelRelationship;

// The enumerations of relationships, shared with their links.
struct QelRelationshipKinds {
  enum DIRECTION { FORWARD = 0, BACKWARD = 1 };
  enum SIDE { DEPENDENT = 0, SUPPORTING = 1 };
};

// The part common to both link kinds.
class QelRelationshipLink {
 public:
  typedef QelRelationshipKinds::DIRECTION DIRECTION;
  // Takes one use of the partner's name.
  QelRelationshipLink(QelImmStr::Handle* hPartnerId, QelRelationshipLink* pInverse, QelRelationship* pRelationship)
      : iv_pInverseLink(pInverse), iv_pRelationship(pRelationship), iv_strResourceId(hPartnerId) {}
  typedef QelRelationshipLink Link;
  QelRelationshipLink(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  Link* setupInverse(Link* pInverse) {
    iv_pInverseLink = pInverse;
    return this;
  }
  Link* const& getInverse() const { return iv_pInverseLink; }
  QelRelationship* const& getRelationship() const { return iv_pRelationship; }
  const QelImmStr& getId() const { return iv_strResourceId; }
  inline const DIRECTION& getDirection() const;
  inline QelResource* const& getOwningResource() const;
  inline const QelImmStr& getRelationshipId() const;
  // The partner object, or null for a broken link.
  QelResource* getLinkedResource() const {
    return iv_pInverseLink != nullptr && iv_pInverseLink != this ? iv_pInverseLink->getOwningResource() : nullptr;
  }
  int isBroken() const { return iv_pInverseLink == nullptr ? 1 : 0; }
  void queryCondition(QelDataVector::OutMsg::Table* pTable, QelImmStr::Handle* hVariable) const;

 protected:
  ~QelRelationshipLink() = default;
  // The first step of destroying either kind: unlinks the twin (a forward
  // link deletes it, a backward one breaks it), withdraws a broken link's
  // wait (pDep: the forward link's by-name part) and leaves the relationship.
  void unlink(QelDependentOn<QelResource>* pDep);

 private:
  friend class QelRelationship;
  Link* iv_pInverseLink;  // null: broken; this: deleted by its forward twin
  QelRelationship* iv_pRelationship;
  QelImmStr iv_strResourceId;
};

class QelRelationship : public QelRelationshipKinds,
                        public QelRelHNS::Object,
                        public QelGlobClassPool<QelPart::Structure, QelRelationship, 1024>::Element {
 public:
  typedef QelRelationshipLink Link;
  typedef QelRelationshipForwardLink ForwardLink;
  typedef QelRelationshipBackwardLink BackwardLink;
  typedef QelRelationshipClass Class;
  typedef QelRelationshipTrigger Trigger;
  typedef QelRelationshipDependency Dependency;
  typedef QelRelationshipCondition Condition;
  // Most relationships link one partner: their sets start on a seed leaf
  // of two slots instead of a leaf of eight. The seed's block size and count
  // are those of a class the static set-up lists already.
  typedef QelSmallSeededKeySetNodeOps<QelGlobPoolKeySetNodeOps<QelKeySetWord, QelPart::Structure, 512, 256, 8, 4>, 2, 512>
      LinkNodeOps;
  class CollOfLinks : public QelPtrKeySet<QelObjectCollByIdKeyOps<QelRelationshipLink>, LinkNodeOps> {
   public:
    typedef LinkNodeOps NodeOps;
  };
  // The set of a relationship that has held two links.
  class SharedLinks : public QelGlobClassPool<QelPart::Structure, SharedLinks, 512>::Element, public CollOfLinks {};
  // Where the link to a partner is or goes, from one search: locateLink
  // fills it and addLinkAt uses it while the links have not changed.
  class LinkPlace {
   private:
    friend class QelRelationship;
    std::optional<CollOfLinks::Cursor> iv_cursor;  // none while one link or none is held
  };

  // Empty and unnamed; the owner's name space names it when it adds it.
  QelRelationship(DIRECTION nDir, QelResource* pResource);
  QelRelationship(const QelRelationship&) = delete;
  QelRelationship& operator=(const QelRelationship&) = delete;
  // Deletes the links; a named relationship leaves its owner's name space.
  ~QelRelationship() override;

  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getPathId() const final { return iv_strId; }
  void addedToHNS(QelImmStr::Handle* pPathId) override { iv_strId.setHandle(pPathId); }
  void removedFromHNS() override {}

  QelResource* const& getResource() const { return iv_pResource; }
  const DIRECTION& getDirection() const { return iv_nDir; }
  unsigned getNumberOfLinks() const;
  int isEmpty() const { return getNumberOfLinks() == 0 ? 1 : 0; }

  // Adds a new link (an existing one to the same partner stays).
  void addLink(Link* pLink);
  // Puts a restored forward link in place of the one to the same partner,
  // keeping the relationship, and links it.
  void addOrReplaceForwardLink(ForwardLink* pLink);
  // 0 when the link was not here. A relationship left without links leaves
  // its name space and is deleted.
  int removeLink(Link* pLink);
  Link* locateLink(QelImmStr::Handle* hPartnerId) const;
  // The same, leaving place where a link to the partner goes when there is
  // none, for addLinkAt.
  Link* locateLink(QelImmStr::Handle* hPartnerId, LinkPlace& place) const;
  // Adds a link to a partner that locateLink with this place did not find;
  // the links have not changed since.
  void addLinkAt(Link* pLink, LinkPlace& place);
  Link* locateFirstLink() const;
  typedef int (*IterateLinksFunc)(Link* pLink, void* pData);
  // The callback for each link in key order; 0 when one answered 0, else 1.
  int iterateLinks(IterateLinksFunc func, void* pData) const;
  // The partner of the first link when it is intact, else null.
  QelResource* getFirstPartner() const;

  // Deletes every link.
  void cleanupLinks();
  // The owner goes: every forward twin of a backward link becomes broken.
  void breakInverseDependencies(QelResource* pResource);

  // ":<count> < a,BROKEN:b > " style fragment for diagnostics.
  void dumpLinks(std::ostream& os) const;

  // Blocks of the current row of a query table.
  void queryRelationships(QelDataVector::OutMsg::Table* pTable) const;
  void queryRelationshipPartner(QelDataVector::OutMsg::Table* pTable, const Link* pLink) const;
  void queryRelationshipPartners(QelDataVector::OutMsg::Table* pTable, int) const;
  void queryQualifiedRelationshipPartners(QelDataVector::OutMsg::Table* pTable, int) const;
  void queryConditions(QelDataVector::OutMsg::Table* pTable, QelImmStr::Handle* hVariable) const;
  void queryQualifiedConditions(QelDataVector::OutMsg::Table* pTable, QelImmStr::Handle* hVariable) const;

  // Partner iteration over intact links: the context holds the callback and
  // its user data; 0 when the callback stopped it, else 1.
  typedef int (*PartnerFunc)(const char* szRelationship, const char* szPartner, void* pData);
  typedef int (*PartnerFunc2)(const char* szRelationship, QelResource* pPartner, void* pData);
  struct PartnerContext {
    PartnerFunc func;
    void* pData;
  };
  struct PartnerContext2 {
    PartnerFunc2 func;
    void* pData;
  };
  int forEachRelationshipPartner(const PartnerContext* pContext) const;
  int forEachRelationshipPartner2(const PartnerContext2* pContext) const;
  // Both at once: every intact link with the partner's name and the linked
  // partner (null where the link reaches none).
  typedef int (*PartnerFunc3)(const char* szRelationship, const char* szPartner, QelResource* pPartner,
                              void* pData);
  struct PartnerContext3 {
    PartnerFunc3 func;
    void* pData;
  };
  int forEachRelationshipPartner3(const PartnerContext3* pContext) const;

  // Relationship conditions: the level queued for every intact partner;
  // the condition over the partners (relAND: all, also none; a broken link
  // fails it; relOR: any); every intact partner's number folded in.
  void supportingConditionChanged(Dependency* pDependency) const;
  int checkCondition(uint32_t uRel, Condition* pCondition) const;
  void aggregateCondition(Condition* pCondition, int& acc) const;

  // The loop check's step: the class visits every linked link, in partner
  // name order.
  void checkForLoops(Class* pClass) const;

  // Adds (fRemove 0) or removes the vote on every intact partner.
  void propagateVote(QelResource*, QelAgent::Request::Vote* pVote, int fRemove) const;

  // Every partner of a link, in key order, joins the selection (fAdd) or
  // leaves it and counts 1; unless fDirectOnly each partner is then walked
  // along the id in this relationship's direction (QelResource::
  // selectByRelationship); a link without a partner counts in
  // uNumOfBrokenLinks. Returns the partners counted.
  uint32_t selectResources(int fAdd, QelResource::ResourceSet& collSelection, QelResource::ResourceSet& collVisited,
                           QelImmStr::Handle* hRelId, int fIncludingSubRels, int fDirectOnly,
                           uint32_t& uNumOfBrokenLinks) const;

  // Set only while a forward link is replaced by its restored copy.
  static inline uint32_t cv_fReplace = 0;

 private:
  // Sets iv_pFirstLink from the set after a change.
  void refreshFirstLink();
  // Makes the set from the lone link and pLink, a link to another partner.
  void shareLinks(Link* pLink);
  // Calls f(pLink) for each link in key order while it answers true; false
  // when it stopped the walk. A lone link is reached without a set.
  template <class F>
  bool forEachLink(F f) const;

  DIRECTION iv_nDir;
  QelImmStr iv_strId;
  QelResource* iv_pResource;
  // The links keyed by the partner name's handle. Most relationships hold
  // one link: it stands alone in iv_pFirstLink, and the set is made (then
  // kept) when a second one comes.
  SharedLinks* iv_pCollOfLinks = nullptr;
  // The first link in key order, null while there is none.
  Link* iv_pFirstLink = nullptr;
};


template <class F>
bool QelRelationship::forEachLink(F f) const {
  if (iv_pCollOfLinks == nullptr || iv_pCollOfLinks->numberOfElements() == 1)
    return iv_pFirstLink == nullptr || f(iv_pFirstLink);
  CollOfLinks::Cursor c(*iv_pCollOfLinks);
  for (bool fValid = c.setToFirst(); fValid; fValid = c.setToNext())
    if (!f(const_cast<Link*>(c.element()))) return false;
  return true;
}

inline const QelRelationshipLink::DIRECTION& QelRelationshipLink::getDirection() const {
  return iv_pRelationship->getDirection();
}
inline QelResource* const& QelRelationshipLink::getOwningResource() const { return iv_pRelationship->getResource(); }
inline const QelImmStr& QelRelationshipLink::getRelationshipId() const { return iv_pRelationship->getId(); }

class QelRelationshipForwardLink
    : public QelConfigFor<QelPart::Structure>::Object,
      public QelPersistentInstance<QelRelationshipForwardLink>,
      public QelRelationshipLink,
      public QelDependentOn<QelResource>,
      public QelGlobClassPool<QelPart::Structure, QelRelationshipForwardLink, 1024>::Element {
 public:
  typedef QelRelationshipForwardLink ForwardLink;
  typedef QelPersistentRecord::RelationshipForwardLink PersistentDescriptor;
  class Factory : public QelConfig::Object::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary)
        : QelConfig::Object::Factory("Relationship", pDictionary, &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* pObject) override {
      if (pObject != nullptr) delete static_cast<ForwardLink*>(pObject);
    }
    // Rebuilds a saved link on its resource and links it; null when the
    // record names no dependent resource that exists.
    static ForwardLink* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(ForwardLink*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // Owned by the structure's update source.
  QelRelationshipForwardLink(QelImmStr::Handle* hPartnerId, Link* pInverse, QelRelationship* pRelationship);
  ~QelRelationshipForwardLink() override;

  void getConfigObjectId(IString& strId) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override { QelPersistentInstance<ForwardLink>::handlePersistentUpdate(); }
  void setDefaultConfigState() override {}
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

  void breakDependency(QelResource* pPartner) override;
  void restoreDependency(QelResource* pPartner) override;

 private:
  QelRelationshipForwardLink(const PersistentDescriptor* pDescriptor, QelImmStr::Handle* hPartnerId,
                             QelRelationship* pRelationship);
};

class QelRelationshipBackwardLink
    : public QelRelationshipLink,
      public QelGlobClassPool<QelPart::Structure, QelRelationshipBackwardLink, 1024>::Element {
 public:
  // Marks the structure's relationship-loop check pending.
  QelRelationshipBackwardLink(QelImmStr::Handle* hPartnerId, Link* pInverse, QelRelationship* pRelationship);
  ~QelRelationshipBackwardLink() { unlink(nullptr); }
  // The forward twin's breakDependency with the resource.
  void breakInverseDependency(QelResource* pResource);
};
