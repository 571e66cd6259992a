// Resources and relationships, as far as the name spaces file them.
//
// QelResource: a resource of the automation domain, filed by its name in the
// structure's resource name space; its identifier is the interned path it is
// filed under, and it keeps one relationship name space per relationship
// direction. QelRelationship: a relationship of a resource, filed in one of
// its resource's relationship name spaces; its identifier stays when it is
// taken out. Neither owns the other: their owners create, file, remove and
// destroy them.
#ifndef QEL_RES_H
#define QEL_RES_H

#include "containers/QelImmStr.h"
#include "namespace/qelhns.h"

class QelRelationship : public QelRelHNS::Object {
 public:
  QelRelationship() = default;
  QelRelationship(const QelRelationship&) = delete;
  QelRelationship& operator=(const QelRelationship&) = delete;
  ~QelRelationship() override = default;

  // The identifier: the interned path the relationship was last filed under.
  const QelImmStr& getId() const { return iv_strId; }

  const QelImmStr& getPathId() const override { return iv_strId; }
  // Holds the new path as the identifier.
  void addedToHNS(QelImmStr::Handle* pPathId) override { iv_strId.setHandle(pPathId); }
  // Keeps the identifier.
  void removedFromHNS() override {}

 private:
  QelImmStr iv_strId;
};

class QelResource : public QelResHNS::Object {
 public:
  // The two relationship name spaces, one per direction.
  static constexpr int NUM_OF_REL_DIRECTIONS = 2;

  QelResource() = default;
  QelResource(const QelResource&) = delete;
  QelResource& operator=(const QelResource&) = delete;
  // The relationship name spaces go with the resource; their relationships
  // are told removedFromHNS and stay alive.
  ~QelResource() override = default;

  // The identifier: the interned name the resource is filed under, null
  // while it is filed nowhere.
  const QelImmStr& getId() const { return iv_strId; }

  const QelImmStr& getPathId() const override { return iv_strId; }
  // Holds the new name as the identifier.
  void addedToHNS(QelImmStr::Handle* pPathId) override { iv_strId.setHandle(pPathId); }
  // Empties the identifier.
  void removedFromHNS() override { iv_strId.setToNull(); }

  // The relationship name spaces, indexed by direction.
  QelRelHNS::RootDir iv_hnsRelationships[NUM_OF_REL_DIRECTIONS];

 private:
  QelImmStr iv_strId;
};

#endif
