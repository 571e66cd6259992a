// Plain objects for name-space tests and benchmarks: a resource-like object
// named by the path it is filed under, with one relationship name space per
// direction, and a relationship-like object that keeps its path.
#pragma once

#include "containers/QelImmStr.h"
#include "namespace/qelhns.h"

class TestResource;
class TestRelationship;
typedef QelHNS<TestResource, QelPart::Structure, 128, 64, 64, 8> TestResHNS;
typedef QelHNS<TestRelationship, QelPart::Structure, 8, 4, 4, 4> TestRelHNS;

class TestRelationship : public TestRelHNS::Object {
 public:
  TestRelationship() = default;
  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getPathId() const override { return iv_strId; }
  void addedToHNS(QelImmStr::Handle* pPathId) override { iv_strId.setHandle(pPathId); }
  void removedFromHNS() override {}

 private:
  QelImmStr iv_strId;
};

class TestResource : public TestResHNS::Object {
 public:
  TestResource() = default;
  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getPathId() const override { return iv_strId; }
  void addedToHNS(QelImmStr::Handle* pPathId) override { iv_strId.setHandle(pPathId); }
  void removedFromHNS() override { iv_strId.setToNull(); }

  TestRelHNS::RootDir iv_hnsRelationships[2];

 private:
  QelImmStr iv_strId;
};
