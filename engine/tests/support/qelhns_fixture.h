// A structure partition for name-space tests: its allocator, its dictionary,
// a request partition for result sets, resources and relationships that count
// how often the name space tells them they were filed or taken out, and the
// root of a resource name space. Members are declared so that the root goes
// first, then the objects, then the dictionary and the allocators.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "containers/QelGlobDictionary.h"
#include "memory/QelPart.h"
#include "memory/QelMemAlloc.h"
#include "memory/QelMemAllocDescriptor.h"
#include "memory/QelPart.h"
#include "namespace/qelhns.h"
#include "support/hns_objects.h"

class CountingResource : public TestResource {
 public:
  explicit CountingResource(std::string name) : name(std::move(name)) {}
  void addedToHNS(QelImmStr::Handle* pPathId) override {
    ++nAdded;
    TestResource::addedToHNS(pPathId);
  }
  void removedFromHNS() override {
    ++nRemoved;
    TestResource::removedFromHNS();
  }
  std::string name;  // the test's own label
  int nAdded = 0;
  int nRemoved = 0;
};

class CountingRelationship : public TestRelationship {
 public:
  void removedFromHNS() override { ++nRemoved; }
  int nRemoved = 0;
};

typedef QelGlobDictionary<QelPart::Structure> StructureDictionary;

class HnsTest : public ::testing::Test {
 protected:
  // A new resource that lives until the end of the test.
  CountingResource* res(const std::string& label = "") {
    resources.push_back(std::make_unique<CountingResource>(label));
    return resources.back().get();
  }
  // Files a new resource under path; expects the add to succeed.
  CountingResource* file(const char* path) {
    CountingResource* r = res(path);
    EXPECT_NE(root.add(path, r, nullptr), nullptr) << path;
    return r;
  }
  // The handle of text when it is interned, or null.
  QelImmStr::Handle* interned(const char* text) { return dict.locateHandle(text); }
  // The paths of the resources in a result set.
  static std::set<std::string> paths(const TestResHNS::ObjectSet& set) {
    std::set<std::string> out;
    TestResHNS::ObjectSet::Cursor c(set);
    for (bool f = c.setToFirst(); f; f = c.setToNext())
      out.insert(static_cast<const char*>(c.element()->getId().getText()));
    return out;
  }
  // Number of directories of the name space (the global collection's count).
  unsigned numberOfDirs() const {
    return root.getGlobalCollOfDirs() != nullptr ? root.getGlobalCollOfDirs()->numberOfElements() : 0;
  }

  QelMemAlloc structureAlloc{
      QelGlobMemAllocDescriptor<QelPart::Structure>::getInstance().getBlockAllocatorDescriptorList()};
  QelMemAlloc requestAlloc{
      &QelPart::Request::setThrdAllocInfo,
      QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList()};
  StructureDictionary dict{&QelGlobPartFor<QelPart::Structure>::current, 1};
  std::vector<std::unique_ptr<CountingResource>> resources;
  TestResHNS::RootDir root;
};
