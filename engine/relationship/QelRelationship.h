// QelRelationship: a named, directed relationship of a resource, filed in one
// of its resource's two relationship name spaces. Its identifier is the path
// it was last filed under and stays when it is taken out. The resource owns
// and deletes its relationships; links to partners belong to the kinds of
// relationship that keep them.
#ifndef ENGINE_RELATIONSHIP_QELRELATIONSHIP_H
#define ENGINE_RELATIONSHIP_QELRELATIONSHIP_H

#include "containers/QelImmStr.h"
#include "namespace/qelhns.h"

class QelResource;

class QelRelationship : public QelRelHNS::Object {
 public:
  enum DIRECTION { FORWARD = 0, BACKWARD = 1 };

  QelRelationship() = default;
  QelRelationship(const QelRelationship&) = delete;
  QelRelationship& operator=(const QelRelationship&) = delete;
  ~QelRelationship() override = default;

  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getPathId() const override { return iv_strId; }
  // Holds the new path as the identifier.
  void addedToHNS(QelImmStr::Handle* pPathId) override { iv_strId.setHandle(pPathId); }
  // Keeps the identifier.
  void removedFromHNS() override {}

  // The partner of the first link when it is intact, else null (a
  // relationship without links has none).
  virtual QelResource* getFirstPartner() const { return nullptr; }
  // The partners' links to the resource become broken dependencies.
  virtual void breakInverseDependencies(QelResource*) {}

 private:
  QelImmStr iv_strId;
};

#endif
