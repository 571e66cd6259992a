#include "CMemMap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "CException.h"
#include "files.h"
#include "memmap_walker.h"
#include "trace_capture.h"

using namespace kelvo_base;
namespace fs = std::filesystem;

namespace {

const int kPage = int(sysconf(_SC_PAGESIZE));
constexpr int kHeader = 10;  // first block at 56 + 12 = 68

struct MemMapTest : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qz_memmap." + std::to_string(getpid()) + "." +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "heap").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  WalkResult walk(int header = kHeader) {
    WalkResult r = walkMap(qel::testsupport::readBytes(path), uint32_t(header));
    EXPECT_EQ(r.error, "");
    return r;
  }
  fs::path dir;
  std::string path;
};

TEST_F(MemMapTest, NewFileIsOnePageFormatted) {
  {
    CMemMap m(path.c_str(), kHeader, 0, nullptr);
    EXPECT_EQ(m.getTotalSize(), kPage);
    EXPECT_EQ(m.isCorrupted(), 0);
    EXPECT_EQ(m.getBlockCount(), 0);
    EXPECT_EQ(m.getFreeSize(), kPage - 68 - 20);
    EXPECT_EQ(m.offset(m.getHeader()), 56);
    EXPECT_EQ(std::vector<char>(10, 0),
              std::vector<char>(static_cast<char*>(m.getHeader()), static_cast<char*>(m.getHeader()) + 10));
  }
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<unsigned char> b = qel::testsupport::readBytes(path);
  ASSERT_EQ(int(b.size()), kPage);
  WalkResult r = walkMap(b, kHeader);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.freeOrder, std::vector<int32_t>{68});
  // Past the first free header the page keeps the fill pattern.
  for (int i = 68 + 20; i < kPage; ++i) ASSERT_EQ(b[size_t(i)], i & 0xFF) << i;
}

TEST_F(MemMapTest, BlockSizes) {
  CMemMap m(path.c_str(), kHeader, 0, nullptr);
  struct Case {
    unsigned size;
    int block;
  };
  const Case cases[] = {{0, 20}, {1, 20}, {12, 20}, {13, 24}, {16, 24}, {17, 28}, {100, 108}};
  for (const Case& c : cases) {
    void* p = m.alloc(c.size, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(m.getBlkSize(p), c.block) << c.size;
    EXPECT_EQ(m.offset(p) % 4, 0);
  }
  EXPECT_EQ(m.getBlkHdrSize(), 8);
  EXPECT_EQ(m.getBlockCount(), 7);
  EXPECT_EQ(m.alloc(0xFFFFFFF0u, 1), nullptr);  // no block of that size
  walk();
}

TEST_F(MemMapTest, SmallRemainderIsHandedOutWhole) {
  CMemMap m(path.c_str(), kHeader, 0, nullptr);
  // Fill the page but leave one free block of exactly need + 20 bytes.
  int free = m.getFreeSize() + 20;
  void* a = m.alloc(unsigned(free - 40 - 8), 0);  // leaves 40 bytes free
  ASSERT_NE(a, nullptr);
  void* b = m.alloc(12, 0);  // 20-byte block, 20 left over: handed out whole
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(m.getBlkSize(b), 40);
  EXPECT_EQ(m.getFreeSize(), -20);
  EXPECT_EQ(m.alloc(0, 0), nullptr);
  WalkResult r = walk();
  EXPECT_EQ(r.freeBlocks, 0);
}

TEST_F(MemMapTest, FreeMergesWithBothNeighbours) {
  CMemMap m(path.c_str(), kHeader, 0, nullptr);
  std::vector<void*> p;
  for (int i = 0; i < 5; ++i) p.push_back(m.alloc(32, 0));
  int first = m.offset(p[1]) - 8;
  m.free(p[1]);
  m.free(p[3]);
  EXPECT_EQ(walk().freeOrder.size(), 3u);  // p1, p3 and the tail
  std::vector<int32_t> before = walk().freeOrder;
  m.free(p[2]);  // between two free blocks
  WalkResult r = walk();
  ASSERT_EQ(r.freeOrder.size(), 2u);
  EXPECT_EQ(r.blocks[first], 3 * 40);
  // The merged block keeps the first one's place in the free list.
  std::vector<int32_t> expected = before;
  expected.erase(std::find(expected.begin(), expected.end(), first + 80));
  EXPECT_EQ(r.freeOrder, expected);
  m.free(p[4]);  // joins the tail and the merged block
  m.free(p[0]);
  r = walk();
  EXPECT_EQ(r.freeOrder, std::vector<int32_t>{68});
  EXPECT_EQ(m.getBlockCount(), 0);
  m.free(p[0]);  // freed already: nothing
  EXPECT_EQ(walk().freeOrder, std::vector<int32_t>{68});
}

TEST_F(MemMapTest, GrowthByWholePages) {
  CMemMap m(path.c_str(), kHeader, 0, nullptr);
  EXPECT_EQ(m.alloc(unsigned(kPage), 0), nullptr);
  EXPECT_EQ(m.getTotalSize(), kPage);
  // The last block is free but not at the head of the free list.
  void* a = m.alloc(16, 0);
  void* b = m.alloc(16, 0);
  m.free(a);
  std::strcpy(static_cast<char*>(b), "kept");
  m.putPtr(static_cast<int*>(m.getHeader()), b);  // data refers to data by offset
  void* big = m.alloc(unsigned(kPage), 1);
  ASSERT_NE(big, nullptr);
  int grown = m.getTotalSize() - kPage;
  EXPECT_GE(grown, 16384 - (kPage - 68 - 48));
  EXPECT_EQ(grown % kPage, 0);
  EXPECT_STREQ(static_cast<char*>(m.getPtr(static_cast<int*>(m.getHeader()))), "kept");
  walk();
  EXPECT_EQ(int(qel::testsupport::readBytes(path).size()), m.getTotalSize());
  // A full map grows with a new free block at the old end.
  for (unsigned size : {1000u, 100u, 0u})
    while (m.alloc(size, 0) != nullptr) {
    }
  EXPECT_EQ(m.getFreeSize(), -20);
  EXPECT_EQ(walk().freeBlocks, 0);
  int old = m.getTotalSize();
  void* more = m.alloc(100, 1);
  ASSERT_NE(more, nullptr);
  EXPECT_GE(m.getTotalSize() - old, 16384);
  EXPECT_EQ(m.getTotalSize() % kPage, 0);
  walk();
}

// Random traffic, checked against an independent reading of the file.
TEST_F(MemMapTest, RandomTrafficKeepsTheMapSound) {
  std::mt19937 rng(7);
  std::vector<std::pair<void*, unsigned char>> live;
  {
    CMemMap m(path.c_str(), kHeader, 0, nullptr);
    for (int i = 0; i < 4000; ++i) {
      if (live.empty() || rng() % 3 != 0) {
        unsigned size = 16 + rng() % 241;
        void* p = m.alloc(size, 1);
        ASSERT_NE(p, nullptr);
        unsigned char tag = static_cast<unsigned char>(rng());
        // Growth may move the map: keep offsets, fill through the pointer now.
        std::memset(p, tag, size);
        live.emplace_back(reinterpret_cast<void*>(intptr_t(m.offset(p))), tag);
      } else {
        size_t k = rng() % live.size();
        auto* p = static_cast<unsigned char*>(m.getPtr(int(intptr_t(live[k].first))));
        ASSERT_EQ(p[0], live[k].second);
        m.free(p);
        live[k] = live.back();
        live.pop_back();
      }
      if (i % 500 == 0) {
        WalkResult r = walk();
        EXPECT_EQ(r.allocated, int(live.size()));
        EXPECT_EQ(r.allocated, m.getBlockCount());
      }
    }
  }
  // Reopened, the map is verified and counts the same blocks.
  CMemMap again(path.c_str(), kHeader, 0, nullptr);
  EXPECT_EQ(again.isCorrupted(), 0);
  EXPECT_EQ(again.getBlockCount(), int(live.size()));
  for (auto& l : live)
    EXPECT_EQ(static_cast<unsigned char*>(again.getPtr(int(intptr_t(l.first))))[0], l.second);
}

// The first fit from the head of the free list, read from the mapping.
int32_t expectedFirstFit(CMemMap& m, unsigned size) {
  uint32_t need = std::max((size + 8 + 3) / 4 * 4, 20u);
  auto word = [&](int32_t at) {
    uint32_t v;
    std::memcpy(&v, static_cast<char*>(m.getPtr(at)), 4);
    return v;
  };
  for (int32_t f = int32_t(word(4)); f != 0; f = int32_t(word(f + 12)))
    if (word(f + 16) >= need) return f;
  return 0;
}

// Every allocation takes the block a walk of the free list picks, also after
// the map is reopened and with blocks that outgrow the file.
TEST_F(MemMapTest, AllocationTakesTheFirstFitOfTheFreeList) {
  std::mt19937 rng(19);
  std::vector<int> live;
  auto traffic = [&](CMemMap& m, int steps) {
    for (int i = 0; i < steps; ++i) {
      if (live.empty() || rng() % 5 < 3) {
        unsigned size = rng() % 50 == 0 ? 4000 + rng() % 20000 : 1 + rng() % 300;
        int32_t want = expectedFirstFit(m, size);
        void* p = m.alloc(size, 1);
        ASSERT_NE(p, nullptr);
        if (want != 0) {
          ASSERT_EQ(m.offset(p) - 8, want) << "step " << i;
        }
        live.push_back(m.offset(p));
      } else {
        size_t k = rng() % live.size();
        m.free(m.getPtr(live[k]));
        live[k] = live.back();
        live.pop_back();
      }
    }
  };
  {
    CMemMap m(path.c_str(), kHeader, 0, nullptr);
    traffic(m, 20000);
  }
  walk();
  CMemMap again(path.c_str(), kHeader, 0, nullptr);
  ASSERT_EQ(again.isCorrupted(), 0);
  traffic(again, 20000);
  EXPECT_EQ(again.getBlockCount(), int(live.size()));
}

TEST_F(MemMapTest, ShortFileIsRewrittenAndFormatted) {
  qel::testsupport::writeFile(path, std::vector<unsigned char>(100, 0xAA));
  CMemMap m(path.c_str(), kHeader, 0, nullptr);
  EXPECT_EQ(m.isCorrupted(), 0);
  EXPECT_EQ(m.getTotalSize(), kPage);
  std::vector<unsigned char> b = qel::testsupport::readBytes(path);
  EXPECT_EQ(int(b.size()), kPage);
  EXPECT_EQ(b[99], 99);  // the pattern, not the old bytes
}

// Damaged files are flagged and left exactly as they were.
TEST_F(MemMapTest, DamagedFilesAreRefusedUntouched) {
  {
    CMemMap m(path.c_str(), kHeader, 0, nullptr);
    std::vector<void*> p;
    for (int i = 0; i < 6; ++i) p.push_back(m.alloc(40, 0));
    m.free(p[1]);
    m.free(p[3]);
    m.alloc(5000, 1);  // a second page and more
  }
  const std::vector<unsigned char> sound = qel::testsupport::readBytes(path);
  WalkResult r = walkMap(sound, kHeader);
  ASSERT_EQ(r.error, "");
  ASSERT_GE(r.freeOrder.size(), 2u);
  const int32_t f0 = r.freeOrder[0], f1 = r.freeOrder[1];
  const int32_t a0 = 68;  // first block, allocated
  auto put = [](std::vector<unsigned char>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  struct Case {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> damage;
    int header;
    unsigned traceId;  // the check that finds it
  };
  const Case cases[] = {
      {"wrong magic", [&](auto& b) { put(b, 0, 0x12345678); }, kHeader, 79u},
      {"cyclic free list", [&](auto& b) { put(b, size_t(f1) + 12, uint32_t(f0)); }, kHeader, 78u},
      {"free list into a block", [&](auto& b) { put(b, 4, uint32_t(a0 + 8)); }, kHeader, 85u},
      {"prev link", [&](auto& b) { put(b, size_t(r.blocks.rbegin()->first), 0x44); }, kHeader, 76u},
      {"next past the end", [&](auto& b) { put(b, size_t(a0) + 4, uint32_t(b.size() + 8)); }, kHeader, 75u},
      {"next backwards", [&](auto& b) { put(b, size_t(a0) + 4, uint32_t(a0)); }, kHeader, 75u},
      {"last block", [&](auto& b) { put(b, 12, uint32_t(a0)); }, kHeader, 77u},
      {"length", [&](auto& b) { put(b, size_t(f0) + 16, 0x7fffffff); }, kHeader, 80u},
      {"unmarked free block", [&](auto& b) { put(b, size_t(f0), rd32(b, size_t(f0)) & 0x7fffffffu); }, kHeader, 85u},
      {"header grew", [](auto&) {}, kHeader + 8, 75u},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bad = sound;
    c.damage(bad);
    qel::testsupport::writeFile(path, bad);
    {
      TraceCapture capture;
      CMemMap m(path.c_str(), c.header, 0, nullptr);
      std::vector<unsigned> found;
      for (unsigned id : capture.ids("_SDK"))
        if (id >= 75 && id <= 85) found.push_back(id);
      EXPECT_EQ(found, std::vector<unsigned>{c.traceId}) << c.name;
      EXPECT_EQ(m.isCorrupted(), 1) << c.name;
      EXPECT_EQ(m.alloc(8, 1), nullptr) << c.name;
      m.free(m.getPtr(a0 + 8));
    }
    EXPECT_EQ(qel::testsupport::readBytes(path), bad) << c.name;
  }
  // A smaller header than formatted with is fine.
  qel::testsupport::writeFile(path, sound);
  CMemMap m(path.c_str(), kHeader - 4, 0, nullptr);
  EXPECT_EQ(m.isCorrupted(), 0);
}

TEST_F(MemMapTest, OpenFailures) {
  EXPECT_THROW(CMemMap((dir / "missing" / "heap").c_str(), 0, 0, nullptr), COpenError);
  fs::create_directories(dir / "sub");
  std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO opened read-write does not block; it is no regular file.
  EXPECT_THROW(CMemMap(fifo.c_str(), 0, 0, nullptr), CNotRegFile);
  EXPECT_THROW(CMemMap((dir / "sub").c_str(), 0, 0, nullptr), COpenError);  // EISDIR
  EXPECT_THROW(CMemMap(path.c_str(), kPage, 0, nullptr), CInvalidParameter);
}

TEST_F(MemMapTest, LockHoldsOffOtherThreads) {
  CMemMap m(path.c_str(), kHeader, 0, nullptr);
  std::atomic<bool> done{false};
  std::thread t;
  {
    CLockMemMap lock(&m);
    t = std::thread([&] {
      m.alloc(10, 0);
      done = true;
    });
    usleep(50000);
    EXPECT_FALSE(done.load());
  }
  t.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(m.getBlockCount(), 1);
}

}  // namespace
