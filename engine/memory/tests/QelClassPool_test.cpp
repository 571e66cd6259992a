#include "memory/QelClassPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "memory/QelPart.h"

namespace {

// A global partition of this test only.
struct TestPart {};

using Descriptors = QelGlobMemAllocDescriptor<TestPart>;

// 48 bytes on every layout.
struct Pooled48 : QelGlobClassPool<TestPart, Pooled48, 8>::Element {
  unsigned char bytes[48];
};

// Another class of the same size and count: the same size class.
struct Other48 : QelGlobClassPool<TestPart, Other48, 8>::Element {
  uint64_t words[6];
};

// A class that declares its own operators, forwarding to its class pool.
struct Forwarding : QelGlobClassPool<TestPart, Forwarding, 4>::Element {
  typedef QelGlobClassPool<TestPart, Forwarding, 4>::Element Pooled;
  static void* operator new(std::size_t n) { return Pooled::operator new(n); }
  static void operator delete(void* p, std::size_t n) { Pooled::operator delete(p, n); }
  void* link[5];
};

// A polymorphic pooled class and a larger class derived from it that does not
// declare operators of its own.
struct Base : QelGlobClassPool<TestPart, Base, 2>::Element {
  virtual ~Base() = default;
  void* p[3];
};
struct Derived : Base {
  unsigned char more[200];
};

// An object that needs the strictest fundamental alignment.
struct alignas(std::max_align_t) Aligned : QelGlobClassPool<TestPart, Aligned, 3>::Element {
  unsigned char bytes[alignof(std::max_align_t) + 8];
};

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The test partition's allocator for the length of one test.
class ClassPoolTest : public ::testing::Test {
 protected:
  QelMemAlloc alloc{Descriptors::getInstance().getBlockAllocatorDescriptorList()};
};

TEST_F(ClassPoolTest, NewMakesOneSegmentAndDeleteThenNewReusesTheBlock) {
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
  auto* a = new Pooled48;
  QelMemAlloc::PoolSegment* seg = alloc.locatePoolSegment(a);
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(addr(a), addr(seg) + QelMemAlloc::SEGMENT_HEADER_SIZE);  // the first block
  EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);
  auto* b = new Pooled48;
  delete a;
  auto* c = new Pooled48;
  EXPECT_EQ(c, a);
  delete b;
  delete c;
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
}

TEST_F(ClassPoolTest, EqualSizeAndCountShareOneSizeClassAndInterleave) {
  static_assert(sizeof(Pooled48) == sizeof(Other48));
  using P48 = QelGlobPoolAllocator<TestPart, sizeof(Pooled48), 8>;
  using O48 = QelGlobPoolAllocator<TestPart, sizeof(Other48), 8>;
  EXPECT_EQ(&P48::cv_descriptor, &O48::cv_descriptor);
  QelMemAlloc::Pool* pool = alloc.locatePool(QelMemAlloc::blockSizeFor(48));
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->getPoolDim(), 8u);  // the shared count enters once
  std::vector<Pooled48*> p;
  std::vector<Other48*> o;
  for (int i = 0; i < 4; ++i) {
    p.push_back(new Pooled48);
    o.push_back(new Other48);
  }
  EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);
  EXPECT_EQ(addr(o[0]), addr(p[0]) + 48);
  for (auto* x : p) delete x;
  EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);  // the other class still holds it
  for (auto* x : o) delete x;
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
}

TEST_F(ClassPoolTest, ForwardingOperatorsTakeABlockOfTheirOwnSize) {
  auto* f = new Forwarding;
  QelMemAlloc::PoolSegment* seg = alloc.locatePoolSegment(f);
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(seg->uNumOfBlocks, 4u);
  EXPECT_EQ(alloc.locatePool(QelMemAlloc::blockSizeFor(sizeof(Forwarding)))->getPoolDim(), 4u);
  delete f;
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
}

// A larger derived class would overrun the base's block: it is served by the
// heap, and deleting it through the base gives the memory back there.
TEST_F(ClassPoolTest, LargerDerivedClassComesFromTheHeap) {
  std::unique_ptr<Base> b(new Base);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);
  Base* d = new Derived;
  static_cast<Derived*>(d)->more[199] = 1;
  EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);
  EXPECT_EQ(alloc.locatePoolSegment(b.get())->uNumOfBlocksUsed, 1u);
  delete d;
  EXPECT_EQ(alloc.locatePoolSegment(b.get())->uNumOfBlocksUsed, 1u);
  b.reset();
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
}

TEST_F(ClassPoolTest, ObjectsAreAlignedForTheirClass) {
  std::vector<Aligned*> v;
  for (int i = 0; i < 7; ++i) {
    v.push_back(new Aligned);
    EXPECT_EQ(addr(v.back()) % alignof(Aligned), 0u);
  }
  for (auto* x : v) delete x;
}

// The test's classes in the LP64 layout, written out: their block sizes and
// counts, and the dimension and segment bytes of the pool that serves them.
TEST_F(ClassPoolTest, LP64Figures) {
  if (sizeof(void*) != 8 || alignof(std::max_align_t) != 16) GTEST_SKIP() << "not the LP64 layout of x86-64";
  struct Row {
    const QelMemAlloc::BlockAllocator::Descriptor* sizeClass;
    uint32_t uBlockSize, uCount, uPoolDim, uSegmentBytes;
  };
  const Row rows[] = {
      {Pooled48::sizeClass(), 48, 8, 8, 400},
      {Forwarding::sizeClass(), 40, 4, 4, 176},
      // A virtual table and three pointers, and 24 bytes rounded up to their
      // alignment of 16: one pool of the two counts.
      {Base::sizeClass(), 32, 2, 5, 176},
      {Aligned::sizeClass(), 32, 3, 5, 176},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.uBlockSize);
    EXPECT_EQ(r.sizeClass->getBlockSize(), r.uBlockSize);
    EXPECT_EQ(r.sizeClass->getPoolDim(), r.uCount);
    QelMemAlloc::Pool* pool = alloc.locatePool(r.uBlockSize);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->getPoolDim(), r.uPoolDim);
    EXPECT_EQ(QelMemAlloc::PoolSegment::arraySize(pool->getPoolDim(), pool->getBlockSize()), r.uSegmentBytes);
  }
}

TEST(ClassPoolRegistryTest, EverySizeClassStandsOnceWithIndicesInOrder) {
  // Size classes of this test: 48x8 (two classes), Forwarding x4, Base x2,
  // Aligned x3.
  uint32_t n = 0;
  for (QelMemAlloc::BlockAllocator::Descriptor* d = Descriptors::getInstance().getBlockAllocatorDescriptorList();
       d != nullptr; d = d->getNext()) {
    EXPECT_EQ(d->getIndex(), 3 - n);
    ++n;
  }
  EXPECT_EQ(n, 4u);
}

// The request kind: records in the table the request partition publishes.
struct Transient : QelThrdClassPool<QelPart::Request, Transient, 16>::Element {
  void* p[4];
};

TEST(ThrdClassPoolTest, RequestObjectsComeFromTheInstalledTable) {
  EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), nullptr);
  {
    QelMemAlloc alloc(&QelPart::Request::setThrdAllocInfo,
                      QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList());
    ASSERT_NE(QelPart::Request::getThrdAllocInfo(), nullptr);
    EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), alloc.getThrdAllocInfo());
    auto* t = new Transient;
    auto* u = new Transient;
    QelMemAlloc::PoolSegment* seg = alloc.locatePoolSegment(t);
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->uNumOfBlocks, 16u);
    EXPECT_EQ(addr(u), addr(t) + QelMemAlloc::blockSizeFor(sizeof(Transient)));
    delete t;
    delete u;
    EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
  }
  EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), nullptr);
}

}  // namespace
