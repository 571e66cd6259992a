#include "memory/QelPart.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memory/QelClassPool.h"
#include "containers/QelImmStr.h"

namespace {

// Pooled objects of each partition kind.
struct StructureThing : QelGlobClassPool<QelPart::Structure, StructureThing, 16>::Element {
  void* a[3];
};
struct AdminThing : QelGlobClassPool<QelPart::Admin, AdminThing, 16>::Element {
  void* a[5];
};
struct RequestThing : QelThrdClassPool<QelPart::Request, RequestThing, 16>::Element {
  void* a[7];
};

template <class Part>
QelImmStr::Dictionary* registered() {
  return QelGlobPartFor<Part>::current;
}

TEST(PartTest, GlobalPartitionsRegisterTheirDictionaryWhileTheyLive) {
  EXPECT_EQ(registered<QelPart::Structure>(), nullptr);
  EXPECT_EQ(registered<QelPart::Admin>(), nullptr);
  EXPECT_EQ(registered<QelPart::Schedule>(), nullptr);
  {
    QelPart::Structure structure;
    QelPart::Admin admin;
    QelPart::Schedule schedule;
    EXPECT_EQ(registered<QelPart::Structure>(), &structure);
    EXPECT_EQ(registered<QelPart::Admin>(), &admin);
    EXPECT_EQ(registered<QelPart::Schedule>(), &schedule);
    EXPECT_STREQ(structure.getPartId(), "Structure");
    EXPECT_STREQ(admin.getPartId(), "Admin");
    EXPECT_STREQ(schedule.getPartId(), "Schedule");
    // Only the resource structure's partition starts without usage tracking.
    EXPECT_FALSE(structure.isTrackingUsage());
    EXPECT_TRUE(admin.isTrackingUsage());
    EXPECT_TRUE(schedule.isTrackingUsage());
  }
  EXPECT_EQ(registered<QelPart::Structure>(), nullptr);
  EXPECT_EQ(registered<QelPart::Admin>(), nullptr);
  EXPECT_EQ(registered<QelPart::Schedule>(), nullptr);
}

TEST(PartTest, PartitionsComeAndGoInAnyOrder) {
  // Destroyed in the order they were built, and in reverse.
  for (bool fReverse : {false, true}) {
    auto admin = std::make_unique<QelPart::Admin>();
    auto structure = std::make_unique<QelPart::Structure>();
    auto request = std::make_unique<QelPart::Request>();
    QelImmStr a("a", admin.get()), s("s", structure.get()), r("r", request.get());
    a.setToNull();
    s.setToNull();
    r.setToNull();
    if (fReverse) {
      request.reset();
      structure.reset();
      admin.reset();
    } else {
      admin.reset();
      structure.reset();
      request.reset();
    }
    EXPECT_EQ(registered<QelPart::Admin>(), nullptr);
    EXPECT_EQ(registered<QelPart::Structure>(), nullptr);
    EXPECT_EQ(QelPart::Request::getCurrent(), nullptr);
    EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), nullptr);
  }
}

TEST(PartTest, APartitionIsTheDictionaryOfItsTexts) {
  QelPart::Structure structure;
  const unsigned uEmptySegments = structure.numberOfPoolSegments();  // the empty collection's
  QelImmStr::Dictionary* pDictionary = &structure;
  QelImmStr name("resource", pDictionary);
  EXPECT_EQ(name.getHandle()->getDictionary(), pDictionary);
  EXPECT_EQ(structure.locateHandle("resource"), name.getHandle());
  EXPECT_EQ(structure.numberOfEntries(), 1u);
  // The entry lives in the partition's own pools.
  EXPECT_NE(structure.locatePoolSegment(name.getHandle()), nullptr);
  name.setToNull();
  EXPECT_EQ(structure.numberOfEntries(), 0u);
  EXPECT_EQ(structure.numberOfPoolSegments(), uEmptySegments);
}

TEST(PartTest, DestroyingAGlobalPartitionGivesBackTheTextsLeftInIt) {
  // Entries still referenced by bare handles are deleted with the partition;
  // the leak check shows their segments went back to the heap.
  auto structure = std::make_unique<QelPart::Structure>();
  std::vector<QelImmStr::Handle*> handles;
  for (int i = 0; i < 2000; ++i) handles.push_back(structure->acquireHandle(("name" + std::to_string(i)).c_str()));
  EXPECT_EQ(structure->numberOfEntries(), 2000u);
  EXPECT_GT(structure->numberOfPoolSegments(), 1u);
  structure.reset();
  EXPECT_EQ(registered<QelPart::Structure>(), nullptr);
}

TEST(PartTest, PooledObjectsTakeTheirBlocksFromTheLivePartitionOfTheirKind) {
  for (int round = 0; round < 2; ++round) {
    QelPart::Structure structure;
    QelPart::Admin admin;
    const unsigned uStructureSegments = structure.numberOfPoolSegments();
    const unsigned uAdminSegments = admin.numberOfPoolSegments();
    auto* s = new StructureThing;
    auto* a = new AdminThing;
    EXPECT_NE(structure.locatePoolSegment(s), nullptr);
    // The admin partition may hold a segment below s: never the one s is in.
    EXPECT_NE(admin.locatePoolSegment(s), structure.locatePoolSegment(s));
    EXPECT_NE(admin.locatePoolSegment(a), nullptr);
    delete s;
    delete a;
    EXPECT_EQ(structure.numberOfPoolSegments(), uStructureSegments);
    EXPECT_EQ(admin.numberOfPoolSegments(), uAdminSegments);
  }
}

TEST(PartTest, RequestPartitionIsCurrentAndPublishesItsTable) {
  EXPECT_EQ(QelPart::Request::getCurrent(), nullptr);
  EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), nullptr);
  {
    QelPart::Request request;
    EXPECT_EQ(QelPart::Request::getCurrent(), &request);
    EXPECT_EQ(QelPart::Request::current, &request);
    ASSERT_NE(QelPart::Request::getThrdAllocInfo(), nullptr);
    EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), request.getThrdAllocInfo());
    EXPECT_STREQ(request.getPartId(), "Request");
    EXPECT_TRUE(request.isTrackingUsage());

    // The table has a record for every size class, by index.
    const QelMemAlloc::BlockAllocator::ThrdDescriptor* pHead =
        QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList();
    ASSERT_NE(pHead, nullptr);
    for (const QelMemAlloc::BlockAllocator::Descriptor* p = pHead; p != nullptr; p = p->getNext())
      EXPECT_NE(request.getThrdAllocInfo()[p->getIndex()].pPool, nullptr) << p->getIndex();

    // Request objects and texts live in the request partition's pools.
    auto* t = new RequestThing;
    EXPECT_NE(request.locatePoolSegment(t), nullptr);
    QelImmStr text("column", &request);
    EXPECT_EQ(text.getHandle()->getDictionary(), &request);
    EXPECT_NE(request.locatePoolSegment(text.getHandle()), nullptr);
    delete t;
    // The request dictionary is registered nowhere.
    EXPECT_EQ(registered<QelPart::Structure>(), nullptr);
  }
  EXPECT_EQ(QelPart::Request::getCurrent(), nullptr);
  EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), nullptr);
}

TEST(PartTest, RequestPartitionKeepsItsTableUntilItsTextsAreGone) {
  // Texts left in the request dictionary give their blocks back through the
  // published table while the partition is torn down, so the table is
  // withdrawn only after the dictionary (the leak check shows the blocks
  // went back).
  auto request = std::make_unique<QelPart::Request>();
  for (int i = 0; i < 1000; ++i) request->acquireHandle(("text" + std::to_string(i)).c_str());
  EXPECT_GT(request->numberOfPoolSegments(), 1u);
  request.reset();
  EXPECT_EQ(QelPart::Request::getCurrent(), nullptr);
  EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), nullptr);
}

TEST(PartTest, RequestPartitionBuiltAgainPublishesTheNewTable) {
  auto first = std::make_unique<QelPart::Request>();
  QelImmStr text("x", first.get());
  text.setToNull();
  first.reset();
  QelPart::Request second;
  EXPECT_EQ(QelPart::Request::getCurrent(), &second);
  EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), second.getThrdAllocInfo());
  auto* t = new RequestThing;
  EXPECT_NE(second.locatePoolSegment(t), nullptr);
  delete t;
}

}  // namespace
