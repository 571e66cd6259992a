// A control point with the resource manager's session and node table over
// the monitoring stand-in's node fixture file, and a listener that records
// what the table reports. Included once per interface version.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RMNodeTable.h"
#include "RMRmcpGbl.h"
#include "qz_mc_rmac.h"

namespace RMF_NS {
struct RMRmcpGblTestPeer {
  static RMRmcpGblData& data(RMRmcpGbl& r) { return *r.pItsData; }
};
}  // namespace RMF_NS

namespace nt {

using namespace RMF_NS;

template <typename F>
bool eventually(F f, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

struct Change {
  uint32_t what;
  uint32_t number, oldNumber;
  uint64_t id, oldId;
  std::vector<std::string> names, oldNames;
};

inline std::vector<std::string> namesOf(char** p, uint32_t n) {
  std::vector<std::string> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(p[i]);
  return v;
}

// Records additions, removals and changes; the storage handed over is
// copied at once.
template <typename Base>
struct Recorder : Base {
  std::mutex m;
  std::vector<uint64_t> added, removed;
  std::vector<Change> changes;
  void nodesAdded(uint64_t* ids, uint32_t n) override {
    std::lock_guard<std::mutex> g(m);
    added.insert(added.end(), ids, ids + n);
  }
  void nodesRemoved(uint64_t* ids, uint32_t n) override {
    std::lock_guard<std::mutex> g(m);
    removed.insert(removed.end(), ids, ids + n);
  }
  void record(RMNodeTableChange* c, uint32_t n) {
    std::lock_guard<std::mutex> g(m);
    for (uint32_t i = 0; i < n; ++i)
      changes.push_back({c[i].whatChanged, c[i].nodeNumber, c[i].oldNodeNumber, *c[i].pNodeID, *c[i].pOldNodeID,
                         namesOf(c[i].ppNodeNames, c[i].nodeNamesCount),
                         namesOf(c[i].ppOldNodeNames, c[i].oldNodeNamesCount)});
  }
  size_t events() {
    std::lock_guard<std::mutex> g(m);
    return added.size() + removed.size() + changes.size();
  }
};

constexpr int kLocal = RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI;

class NodeBed : public testing::Test {
 protected:
  void SetUp() override {
    mc_test_reset();
    char tmpl[] = "/tmp/rmfgnodesXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    file = tmpl;
    mc_test_set_node_file(file.c_str());
  }
  void TearDown() override {
    delete rmcp;
    rmcp = nullptr;
    mc_test_reset();
    EXPECT_EQ(mc_test_live_responses(), 0);
    unlink(file.c_str());
  }
  // Replaces the file at once: the dispatch threads read it at any time.
  void write(const std::string& text) {
    std::string next = file + ".next";
    std::ofstream(next, std::ios::trunc) << text;
    std::rename(next.c_str(), file.c_str());
  }
  // The control point with a session of one dispatch thread, and the table.
  RMNodeTable* open(const std::string& nodes) {
    write(nodes);
    rmcp = new RMRmcpGbl("RMT", 1, nullptr, 0, kLocal);
    RMRmcpGblData& d = RMRmcpGblTestPeer::data(*rmcp);
    d.pItsRMSession = new kelvo_rmf::RMSession(nullptr, MC_SESSION_OPTS_SR_SCOPE, 1, 657);
    d.pItsNodeTable = new RMNodeTable(rmcp);
    return d.pItsNodeTable;
  }
  // Edits the fixture and waits until the listener heard `more` reports.
  template <typename R>
  bool edit(R& rec, const std::string& nodes, size_t more = 1) {
    size_t want = rec.events() + more;
    write(nodes);
    mc_test_nodes_changed();
    return eventually([&] { return rec.events() >= want; });
  }

  std::string file;
  RMRmcpGbl* rmcp = nullptr;
};

}  // namespace nt
