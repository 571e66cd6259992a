// Cells of dynamic attributes in a System V segment: the page and cell
// geometry, refused segments, the free lists, the start and stop of
// monitoring, and the cells read by the fake daemon rmcd from its own
// process.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rm_test_support.h"
#include "rmcd_support.h"
#include "rmi_api.h"
#include "rmi_notify.h"
#include "rmi_session.h"
#include "rmi_shm.h"

namespace {

using rmtest::eventually;

const uint32_t kPage = uint32_t(sysconf(_SC_PAGESIZE));

// A private segment of the given size, removed when the test ends.
struct Segment {
  int id = -1;
  explicit Segment(size_t size) { id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600); }
  ~Segment() {
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
};

class ShmCells : public ::testing::Test {
 protected:
  void SetUp() override {
    rmi_api_once();
    rmi_detach_shmseg();
  }
  void TearDown() override { rmi_detach_shmseg(); }
  // A cell of the class, with its offset.
  uint32_t alloc(int cls) {
    void* cell = nullptr;
    uint32_t off = 0;
    EXPECT_EQ(rmi_alloc_shm_cell(&cell, cls, &off, &ctx), 0);
    EXPECT_EQ(static_cast<unsigned char*>(cell), rmi_shmseg.address + off);
    return off;
  }
  rmi_error_context_t ctx = RMI_API_CONTEXT;
};

TEST_F(ShmCells, PagesAreTakenInOrderOneSizeEach) {
  Segment seg(8 * size_t(kPage));
  EXPECT_EQ(rmi_query_shmseg_id(), -1);
  ASSERT_EQ(rmi_attach_shmseg_of(seg.id, geteuid(), &ctx), 0);
  EXPECT_EQ(rmi_attach_shmseg_of(seg.id, geteuid(), &ctx), 0);  // the same id again
  EXPECT_EQ(rmi_query_shmseg_id(), seg.id);
  EXPECT_EQ(rmi_shmseg.cells_per_page[0], kPage / 4);
  EXPECT_EQ(rmi_shmseg.cells_per_page[1], kPage / 8);
  // Two 8-byte cells on page 1, a 4-byte cell on page 2.
  EXPECT_EQ(alloc(1), kPage);
  EXPECT_EQ(alloc(1), kPage + 8);
  EXPECT_EQ(alloc(0), 2 * kPage);
  // Page 2 holds page size / 4 cells; the next goes to page 3.
  uint32_t last = 0;
  for (uint32_t i = 1; i < kPage / 4; ++i) last = alloc(0);
  EXPECT_EQ(last, 3 * kPage - 4);
  EXPECT_EQ(alloc(0), 3 * kPage);
  // Fill pages 3 and 4, take one of page 5, then free one of page 3: it is
  // taken again before page 5 goes on.
  for (uint32_t i = 1; i < 2 * (kPage / 4); ++i) alloc(0);
  EXPECT_EQ(alloc(0), 5 * kPage);
  EXPECT_EQ(rmi_shmseg.current_page[0], 5);
  EXPECT_EQ(rmi_free_shm_cell(rmi_shmseg.address + 3 * kPage + 40, &ctx), 0);
  EXPECT_EQ(rmi_shmseg.current_page[0], 3);
  EXPECT_EQ(alloc(0), 3 * kPage + 40);
  EXPECT_EQ(alloc(0), 5 * kPage + 4);
  rmi_detach_shmseg();
  EXPECT_EQ(rmi_query_shmseg_id(), -1);
}

TEST_F(ShmCells, RefusedSegmentsAndCells) {
  Segment onePage(kPage), ragged(2 * size_t(kPage) + 100), good(3 * size_t(kPage)), other(2 * size_t(kPage));
  struct shmid_ds ds {};
  ASSERT_EQ(shmctl(other.id, IPC_STAT, &ds), 0);
  ds.shm_perm.uid = 4242;
  ASSERT_EQ(shmctl(other.id, IPC_SET, &ds), 0);
  struct Case {
    int id;
    uid_t peer;
    int want;
  } cases[] = {
      {onePage.id, geteuid(), RM_E_INTERNAL},
      {ragged.id, geteuid(), RM_E_INTERNAL},
      {other.id, geteuid(), RM_E_INTERNAL},  // another uid's segment
      {-5, geteuid(), RM_E_SYSCALL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rmi_attach_shmseg_of(c.id, c.peer, &ctx), c.want) << c.id;
    EXPECT_EQ(rmi_query_shmseg_id(), -1);
  }
  void* cell = reinterpret_cast<void*>(1);
  EXPECT_EQ(rmi_alloc_shm_cell(&cell, 0, nullptr, &ctx), RM_E_INTERNAL);  // nothing attached
  EXPECT_EQ(cell, nullptr);

  // The peer's own segment is taken.
  ASSERT_EQ(rmi_attach_shmseg_of(other.id, 4242, &ctx), 0);
  rmi_detach_shmseg();

  // Three pages give out pages 1 and 2; the next page needed fails every time.
  ASSERT_EQ(rmi_attach_shmseg_of(good.id, geteuid(), &ctx), 0);
  EXPECT_EQ(rmi_attach_shmseg_of(other.id, 4242, &ctx), RM_E_INTERNAL);  // another id while attached
  EXPECT_EQ(alloc(1), kPage);
  EXPECT_EQ(alloc(0), 2 * kPage);
  for (uint32_t i = 1; i < kPage / 8; ++i) alloc(1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rmi_alloc_shm_cell(&cell, 1, nullptr, &ctx), RM_E_INTERNAL);
  EXPECT_EQ(rmi_shmseg.pages_in_use, 3u);

  unsigned char* base = rmi_shmseg.address;
  EXPECT_EQ(rmi_free_shm_cell(base + 8, &ctx), RM_E_INTERNAL);             // page 0
  EXPECT_EQ(rmi_free_shm_cell(base + kPage + 4, &ctx), RM_E_INTERNAL);     // off an 8-byte boundary
  EXPECT_EQ(rmi_free_shm_cell(base + 3 * kPage, &ctx), RM_E_INTERNAL);     // past the pages in use
  // A free list broken from outside is found, not followed.
  int32_t bad = 1 << 30;
  memcpy(base + 2 * kPage + 4, &bad, 4);
  EXPECT_EQ(rmi_alloc_shm_cell(&cell, 0, nullptr, &ctx), RM_E_INTERNAL);
}

TEST_F(ShmCells, MonitoringGivesCountersACellWhileSomeoneMonitors) {
  Segment seg(4 * size_t(kPage));
  ASSERT_EQ(rmi_attach_shmseg_of(seg.id, geteuid(), &ctx), 0);
  rmi_session_t* s = rmi_get_session();
  std::vector<rmi_dattr_state_t> attrs = {
      {QZ_INT32, RMC_COUNTER, 0, 0, nullptr},
      {QZ_FLOAT64, RMC_QUANTITY, 0, 0, nullptr},
      {QZ_INT32, RMC_STATE, 0, 0, nullptr},
      {QZ_CHAR_PTR, RMC_COUNTER, 0, 0, nullptr},
  };
  rmi_base_object_t obj{};
  obj.kind = RMI_KIND_RCCP;
  obj.dattrs = attrs.data();
  obj.dattr_count = uint16_t(attrs.size());
  auto start = [&](int32_t id, uint32_t type, uint64_t v, uint16_t option, uint32_t* off) {
    rm_attribute_value_t a{};
    a.rm_attribute_id = id;
    a.rm_data_type = type;
    a.rm_value.val_uint64 = v;
    return rmi_start_monitor_dyn_attr(&obj, s, &a, off, option, &ctx);
  };
  uint32_t off = RMI_PKT_NONE;
  EXPECT_EQ(start(0, QZ_INT32, 42, RMI_MONITOR_ORDINARY, &off), 0);
  EXPECT_EQ(off, kPage);
  int32_t in;
  memcpy(&in, rmi_shmseg.address + off, 4);
  EXPECT_EQ(in, 42);
  double d = 2.5;
  uint64_t bits;
  memcpy(&bits, &d, 8);
  off = RMI_PKT_NONE;
  EXPECT_EQ(start(1, QZ_FLOAT64, bits, RMI_MONITOR_ORDINARY, &off), 0);
  EXPECT_EQ(off, 2 * kPage);
  memcpy(&d, rmi_shmseg.address + off, 8);
  EXPECT_EQ(d, 2.5);
  struct Case {
    int32_t id;
    uint16_t option;
    int want;
    uint8_t monitoring;
  } cases[] = {
      {0, RMI_MONITOR_ORDINARY, 0, 1},  // monitored already: the cell stays, no offset
      {2, RMI_MONITOR_ORDINARY, 0, 1},  // a state attribute has no cell
      {2, 7, 0, 1},
      {0, RMI_MONITOR_OPTION_2, RM_E_INTERNAL, 1},
      {3, RMI_MONITOR_ORDINARY, RM_E_INTERNAL, 0},  // no numeric type: no cell size
      {9, RMI_MONITOR_ORDINARY, RM_E_INTERNAL, 0},
  };
  for (const Case& c : cases) {
    off = RMI_PKT_NONE;
    EXPECT_EQ(start(c.id, QZ_INT32, 1, c.option, &off), c.want) << c.id;
    EXPECT_EQ(off, RMI_PKT_NONE) << c.id;
    if (c.id < int32_t(attrs.size())) {
      EXPECT_EQ(attrs[size_t(c.id)].monitoring, c.monitoring) << c.id;
    }
  }
  memcpy(&in, rmi_shmseg.address + kPage, 4);
  EXPECT_EQ(in, 42);

  // A second session shares the cell; it is freed when the last one stops.
  attrs[0].monitoring |= 2;
  void* cell = attrs[0].cell;
  EXPECT_EQ(rmi_stop_monitor_dyn_attr(&obj, &attrs[0], s, RMI_MONITOR_ORDINARY, &ctx), 0);
  EXPECT_EQ(attrs[0].cell, cell);
  EXPECT_EQ(rmi_stop_monitor_dyn_attr(&obj, &attrs[0], s, 5, &ctx), 0);  // another option: nothing
  attrs[0].monitoring = 1;
  EXPECT_EQ(rmi_stop_monitor_dyn_attr(&obj, &attrs[0], s, RMI_MONITOR_SESSION_END, &ctx), 0);
  EXPECT_EQ(attrs[0].cell, nullptr);
  EXPECT_EQ(attrs[0].monitoring, 0);
  EXPECT_EQ(rmi_shmseg.free_cells[0], kPage / 4);
}

// The daemon's segment through the session: the cells as the daemon reads
// them, the exhausted segment reported, and the cells forgotten on detach.
class ShmDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::ClassSpec a = rmtest::classSpec(2, "Kv.A");
    a.dattrsC = {{QZ_UINT32, RMC_COUNTER}, {QZ_UINT64, RMC_QUANTITY}};
    rmtest::freshRM({a});
    cu_assume_utf8_1();
    methods = rmi_default_RMCP_methods;
  }
  void TearDown() override {
    if (token == nullptr) return;
    std::vector<std::thread> none;
    rmtest::Ended e = rmtest::quiesceAndTerm(token, methods, none);
    EXPECT_EQ(e.quiesce, 0);
    EXPECT_EQ(e.term, 0);
    EXPECT_EQ(rmi_query_shmseg_id(), -1);
  }
  void start(const std::string& script) {
    ASSERT_TRUE(daemon.start(script));
    ASSERT_EQ(rm_init("RMT", 0x50021, &handle, &methods, 0, &token), 0);
    ASSERT_TRUE(eventually([] { return rmi_query_shmseg_id() != -1; }));
    cls = rmi_api_rmcp()->class_table[2];
    cls->base.rm_handle = &classHandle;
    // As a bind would: the default methods, which the session's clean-up calls.
    rmi_error_context_t mctx = RMI_API_CONTEXT;
    ASSERT_EQ(rmi_copy_methods_to_rccp(cls, nullptr, nullptr, &mctx), 0);
    rmi_bind_object_to_session(&cls->base, rmi_get_session(), 1);
  }
  int startMonitor(int32_t id, uint32_t type, uint64_t v, uint32_t* off) {
    rm_attribute_value_t a{};
    a.rm_attribute_id = id;
    a.rm_data_type = type;
    a.rm_value.val_uint64 = v;
    return rmi_start_monitor_dyn_attr(&cls->base, rmi_get_session(), &a, off, RMI_MONITOR_ORDINARY, &ctx);
  }
  int report(int32_t id, uint32_t type, uint64_t v) {
    rm_attribute_value_t a{};
    a.rm_attribute_id = id;
    a.rm_data_type = type;
    a.rm_value.val_uint64 = v;
    return rmi_NotifyDynamicAttrsModified(&classHandle, cls, &a, 1, &ctx);
  }
  int handle = 0, classHandle = 0;
  rm_RMCP_methods_t methods;
  rm_lib_token_t token = nullptr;
  rmtest::Daemon daemon;
  rmi_rccp_t* cls = nullptr;
  rmi_error_context_t ctx = RMI_API_CONTEXT;
};

TEST_F(ShmDaemon, TheDaemonReadsTheCellsFromItsOwnProcess) {
  // The daemon reads the cells once the marker (new coordinator) has come.
  start("shm 4\nhello 1 0\ndump 2\ncell " + std::to_string(kPage) + " 4\ncell " + std::to_string(2 * kPage) +
        " 8\ndump 1\ncell " + std::to_string(kPage) + " 4\nend\n");
  uint32_t off0 = 0, off1 = 0;
  ASSERT_EQ(startMonitor(0, QZ_UINT32, 7, &off0), 0);
  ASSERT_EQ(startMonitor(1, QZ_UINT64, 1, &off1), 0);
  EXPECT_EQ(off0, kPage);
  EXPECT_EQ(off1, 2 * kPage);
  EXPECT_EQ(report(0, QZ_UINT32, 4000000000u), 0);
  EXPECT_EQ(report(1, QZ_UINT64, 0x1122334455667788ull), 0);
  EXPECT_EQ(rmi_NotifyNewCoordinator(&classHandle, cls, &ctx), 0);
  // Once detached, the attribute states hold no cell and values go nowhere.
  rmi_detach_shmseg();
  EXPECT_EQ(cls->base.dattrs[0].cell, nullptr);
  EXPECT_EQ(cls->base.dattrs[1].cell, nullptr);
  EXPECT_EQ(report(0, QZ_UINT32, 5), 0);
  EXPECT_EQ(rmi_NotifyNewCoordinator(&classHandle, cls, &ctx), 0);
  std::string log = daemon.finish();
  size_t id = log.find("shm id=");
  ASSERT_NE(id, std::string::npos) << log;
  int segId = std::stoi(log.substr(id + 7));
  // The identification was answered with the segment's id.
  size_t note = log.find("note 0x2002 32 ");
  ASSERT_NE(note, std::string::npos) << log;
  uint32_t u = uint32_t(segId);
  char idHex[9];
  snprintf(idHex, sizeof idHex, "%02x%02x%02x%02x", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF, u >> 24);
  EXPECT_EQ(log.substr(note + 15 + 48, 8), idHex) << log;
  EXPECT_NE(log.find("cell " + std::to_string(kPage) + " 4000000000\n"), std::string::npos) << log;
  EXPECT_NE(log.find("cell " + std::to_string(2 * kPage) + " " + std::to_string(0x1122334455667788ull)),
            std::string::npos)
      << log;
  // After the detach the cell kept its last value.
  EXPECT_EQ(rmtest::count(log, "cell " + std::to_string(kPage) + " 4000000000\n"), 2u) << log;
}

TEST_F(ShmDaemon, AnExhaustedSegmentIsReportedAtEveryAllocation) {
  start("shm 2\nhello 1 0\ndump 3\nend\n");
  // One page of 4-byte cells, then none.
  for (uint32_t i = 0; i < kPage / 4; ++i) {
    void* cell = nullptr;
    ASSERT_EQ(rmi_alloc_shm_cell(&cell, 0, nullptr, &ctx), 0);
  }
  uint32_t off = RMI_PKT_NONE;
  EXPECT_EQ(startMonitor(0, QZ_UINT32, 1, &off), RM_E_INTERNAL);
  EXPECT_EQ(startMonitor(1, QZ_UINT64, 1, &off), RM_E_INTERNAL);
  EXPECT_EQ(off, RMI_PKT_NONE);
  EXPECT_EQ(cls->base.dattrs[0].monitoring, 0);
  std::string log = daemon.finish();
  EXPECT_EQ(rmtest::count(log, "note 0x2009 24 "), 2u) << log;
}

TEST_F(ShmDaemon, ASegmentOfAnotherOwnerIsRefusedAndTheSessionGoesOn) {
  // Owned by uid 4242 while the peer is root: refused; an unknown id too.
  start("shm 3 0 4242\nshmid 2147483000\nshm 3\nhello 1 0\ndump 2\nend\n");
  int attached = rmi_query_shmseg_id();
  EXPECT_EQ(rmi_NotifyNewCoordinator(&classHandle, cls, &ctx), 0);  // lets the daemon end
  std::string log = daemon.finish();
  size_t second = log.find("shm id=", log.find("shm id=") + 1);
  ASSERT_NE(second, std::string::npos) << log;
  int segId = std::stoi(log.substr(second + 7));
  EXPECT_EQ(attached, segId);
  size_t note = log.find("note 0x2002 32 ");
  ASSERT_NE(note, std::string::npos) << log;
  uint32_t u = uint32_t(segId);
  char idHex[9];
  snprintf(idHex, sizeof idHex, "%02x%02x%02x%02x", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF, u >> 24);
  EXPECT_EQ(log.substr(note + 15 + 48, 8), idHex) << log;
}

}  // namespace
