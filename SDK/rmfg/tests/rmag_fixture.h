// Aggregate classes over a live RM API: the class "Kv.Ag" (id 7) of the RM
// "RMT" in a private /var/qz with the fake RMC daemon, a peer-domain control
// point with the resource manager's session and node table over the
// monitoring stand-in's node fixture (this node is 0x1111, number 1), an
// update group double, resources that record their control operations and
// responses that record their answers. Needs root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <algorithm>
#include <functional>
#include <vector>

#include "CException.h"
#include "RMAgRccp.h"
#include "RMAgRcp.h"
#include "control/RMClasses.h"
#include "registry/RMClassDef.h"
#include "RMNodeTable.h"
#include "RMRmcpGbl.h"
#include "RMSession.h"
#include "update/RMVerUpd.h"
#include "qz_mc_rmac.h"
#include "rm_test_support.h"
#include "rmcd_support.h"

namespace kelvo_rmf3v {
// Reaches the control point's data, so that the fixture can put in a session and a node table of
// its own.
struct RMRmcpGblTestPeer {
  static RMRmcpGblData& data(RMRmcpGbl& r) { return *r.pItsData; }
};
}  // namespace kelvo_rmf3v

namespace agtest {

using namespace kelvo_rmf3v;
namespace fs = std::filesystem;

// Polls f every 5 ms, 1000 times for the default, and asks once more after the last pause. f runs
// on the test's thread, so it has to lock whatever another thread writes.
template <typename F>
bool eventually(F f, int ms = 5000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

// The first three are the nodes of the fixture's node file, numbered 1 to 3; kUnknown is missing
// there, for lookups that must fail.
constexpr uint64_t kSelf = 0x1111, kNode2 = 0x2222, kNode3 = 0x3333, kUnknown = 0x9999;

// Persistent: 0 ResourceHandle, 1 Name, 2 ProtectionMode, 3 AggregateResource;
// dynamic: 0 Other, 1 OpState.
inline kelvo_rmf::RMPersAttrDefs gPers[] = {
    {"ResourceHandle", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}},
    {"Name", QZ_CHAR_PTR, nullptr, "", 0, 0, {}},
    {"ProtectionMode", QZ_UINT32, nullptr, nullptr, 0, 0, {}},
    {"AggregateResource", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}},
};
inline kelvo_rmf::RMDynAttrDefs gDyn[] = {
    {"Other", QZ_INT32, nullptr, 2, 0, {}},
    {"OpState", QZ_INT32, nullptr, 2, 0, {}},
};
// These ids are the positions in gDyn, so the two have to change together.
constexpr int kOpStateId = 1, kOtherId = 0;

// The definition points into the shared tables above and copies nothing. A persCount of 3 drops
// AggregateResource, the last entry, and gives a class without that attribute.
inline kelvo_rmf::RMClassDef classDef(uint32_t persCount = 4) {
  kelvo_rmf::RMClassDef d{};
  d.pClassName = "Kv.Ag";
  d.pPersResAttrs = gPers;
  d.persResAttrCount = persCount;
  d.pDynResAttrs = gDyn;
  d.dynResAttrCount = 2;
  return d;
}

// The header holds the class id 7. A constituent carries its node id in the first two words, so
// node 0x1111 gives 0 and 0x1111; an aggregate has 0x10000000 and 0 there, whatever node is
// passed. id4 is the number by which the logs name the resource.
inline qz_resource_handle_t handle(uint32_t id4, uint64_t node, bool aggregate = false) {
  qz_resource_handle_t h{};
  h.qz_header = 7;
  h.qz_id.qz_id[0] = aggregate ? 0x10000000u : uint32_t(node >> 32);
  h.qz_id.qz_id[1] = aggregate ? 0 : uint32_t(node);
  h.qz_id.qz_id[2] = 0xA6;
  h.qz_id.qz_id[3] = id4;
  return h;
}

struct Log {
  std::mutex m;
  std::vector<std::string> lines;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(s);
  }
  // Copies and empties under one lock, so a line added by another thread lands either in this
  // result or in the next.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(m);
    auto out = lines;
    lines.clear();
    return out;
  }
  size_t size() {
    std::lock_guard<std::mutex> g(m);
    return lines.size();
  }
};

// Cuts the default text to its message number, so expectations do not depend on the wording. No
// error and an error without text both give "".
inline std::string msgOf(const cu_error_t* e) {
  if (e == nullptr || e->cu_msg_default == nullptr) return "";
  return std::string(e->cu_msg_default).substr(0, 8);  // "2645-0xx"
}

// Answers "ok", "error <message number>" or "redirect <node>".
struct SimpleRsp : RMSimpleResponse {
  explicit SimpleRsp(Log* l) : RMSimpleResponse(nullptr), log(l) {}
  Log* log;
  // The answer ends the response's life: it deletes itself, so it must come from new and may be
  // answered only once, here or by a redirect.
  int simpleResponse(cu_error_t* e) override {
    log->add(e == nullptr ? "ok" : "error " + msgOf(e));
    delete this;
    return 0;
  }
  int redirectResponse(unsigned long long node) override {
    char b[32];
    snprintf(b, sizeof b, "redirect %llx", node);
    log->add(b);
    delete this;
    return 0;
  }
  int getClientLocale(rm_get_locale_type_t, int, char** out) override {
    *out = nullptr;
    return 0;
  }
};

// Monitoring answers: "value <id>", "error <id>", "warning <id>", "id <id>"
// (with " err" for an error), "complete".
template <class Base>
struct MonRsp : Base {
  explicit MonRsp(Log* l) : Base(nullptr), log(l) {}
  Log* log;
  // Values, errors and warnings may come in any number before this call; it deletes the response,
  // so nothing may use it afterwards.
  int responseComplete() override {
    log->add("complete");
    delete this;
    return 0;
  }
  int redirectResponse(unsigned long long) override { return 0; }
  int getClientLocale(rm_get_locale_type_t, int, char** out) override {
    *out = nullptr;
    return 0;
  }
};

struct ValueRsp : MonRsp<RMAttributeValueResponse> {
  using MonRsp::MonRsp;
  int attributeValueResponse(rm_attribute_value_t* v, unsigned int n) override {
    for (unsigned int i = 0; i < n; ++i) log->add("value " + std::to_string(v[i].rm_attribute_id));
    return 0;
  }
  int attributeValueErrorResponse(int id, cu_error_t*) override {
    log->add("error " + std::to_string(id));
    return 0;
  }
  int attributeValueWarningResponse(cu_error_t* e, rm_attribute_value_t* v) override {
    log->add("warning " + std::to_string(v->rm_attribute_id) + " " + msgOf(e));
    return 0;
  }
};

struct IdRsp : MonRsp<RMAttributeIdResponse> {
  using MonRsp::MonRsp;
  int attributeIdResponse(int id, cu_error_t* e) override {
    log->add("id " + std::to_string(id) + (e != nullptr ? " err" : ""));
    return 0;
  }
};

// Records doOnline/doOffline/doReset; completes at once when asked to.
struct TestRcp : RMAgRcp {
  TestRcp(const qz_resource_handle_t& h, RMRccp* c, uint64_t node, qz_resource_handle_t* ag, uint32_t type,
          Log* l, std::string n)
      : RMAgRcp(&h, c, node, ag, type, 0, 1), log(l), name(std::move(n)) {}
  Log* log;
  std::string name;
  // Set to false, it leaves an operation pending, and the test calls opComplete itself when it
  // wants the operation to end.
  bool autoComplete = true;
  bool resetFails = false;
  // Logs the name, the count and the last id word of each supporter, as in "online a 2 5 6". The
  // line goes in before opComplete, so anything the completion sets off appears after it.
  void doOnline(qz_resource_handle_t* s, uint32_t count) override {
    std::string line = "online " + name + " " + std::to_string(count);
    for (uint32_t i = 0; i < count; ++i) line += " " + std::to_string(s[i].qz_id.qz_id[3]);
    log->add(line);
    if (autoComplete) opComplete(nullptr);
  }
  void doOffline() override {
    log->add("offline " + name);
    if (autoComplete) opComplete(nullptr);
  }
  void doReset() override {
    log->add("reset " + name);
    // The failure has to be reported while the reset is still running, so it comes before
    // opComplete.
    if (resetFails) resetResult(1);
    if (autoComplete) opComplete(nullptr);
  }
  // The resource manager's own monitoring starts and stops at once.
  void startMonitoring(int id, unsigned int) override {
    // The completion carries the attribute's id with the type QZ_UNKNOWN, that is, no value yet.
    rm_attribute_value_t v{};
    v.rm_attribute_id = id;
    v.rm_data_type = QZ_UNKNOWN;
    startMonitoringComplete(&v, nullptr, 0);
  }
  void stopMonitoring(int id) override { stopMonitoringComplete(id, nullptr); }
  std::vector<int> reported;
  void reportDynAttributeValues(const int32_t* ids, uint32_t n, RMAttributeValueResponse*) override {
    for (uint32_t i = 0; i < n; ++i) reported.push_back(ids[i]);
  }
};

struct TestRccp : RMAgRccp {
  // The class is told to create neither an update group nor tables; makeClass attaches the group
  // double with setVerUpd instead.
  TestRccp(kelvo_rmf::RMClassDef* d, RMRmcp* r) : RMAgRccp(d, r, RMRCCP_NO_VERUPD | RMRCCP_NO_TABLES) {}
};

// The update group as the aggregate classes see it; it records commands.
struct Group final : RMVerUpd, RMAgGroup {
  Group(RMVuObject* list, RMRmcp* r) : RMVerUpd(list, 1, r, "IW", "agg") {}
  // Node 3 is a host but no member of the group, so the two questions can be told apart. Tests
  // change these sets and the leader to play other memberships.
  std::set<uint32_t> members{1, 2};
  std::set<int> hosts{1, 2, 3};
  uint64_t leader = kSelf;
  std::vector<std::string> cmds;
  uint32_t agIsMember(uint32_t n) override { return members.count(n) ? 1 : 0; }
  bool agIsInHostMembership(int n) override { return hosts.count(n) != 0; }
  uint64_t agGroupLeaderNodeId() override { return leader; }
  // Writes one line per command: the op, then t with each target's id, c with each count and s
  // with each supporter, as in "cmd 1 t5 c2 s6 s7". Null supporters are left out while the counts
  // stay as given. The null error reports success.
  void agSendCmd(uint32_t op, uint32_t numTargets, qz_value_t* t, qz_value_t* counts, qz_value_t* s, uint32_t ns,
                 cu_error_t** ppError) override {
    std::string line = "cmd " + std::to_string(op);
    for (uint32_t i = 0; i < numTargets; ++i) line += " t" + std::to_string(t[i].ptr_rsrc_handle->qz_id.qz_id[3]);
    if (counts != nullptr)
      for (uint32_t i = 0; i < numTargets; ++i) line += " c" + std::to_string(counts[i].val_uint32);
    for (uint32_t i = 0; s != nullptr && i < ns; ++i)
      if (s[i].ptr_rsrc_handle != nullptr) line += " s" + std::to_string(s[i].ptr_rsrc_handle->qz_id.qz_id[3]);
    cmds.push_back(line);
    *ppError = nullptr;
  }
};

inline char gGroupFile[] = "/var/qz/%s/agg.conf";

// The control point with the RM API (deleted through its own type).
struct LiveGbl final : RMRmcpGbl {
  LiveGbl() : RMRmcpGbl("RMT", 0x50021, nullptr, 0, 0) {}
};

class AgBed : public testing::Test {
 protected:
  // The order matters: the private trees and the RM's definition must exist before the daemon and
  // the control point read them, and the daemon has to be listening before start connects to it.
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::freshTrees();
    fs::create_directories("/var/qz/IW/registry/local_tree");
    cu_assume_utf8_1();
    // Hexadecimal without a prefix: the same node as kSelf and as the first line of the node file.
    setenv("QZ_CU_NODE_ID", "1111", 1);
    rmtest::ClassSpec c;
    c.id = 7;
    c.name = "Kv.Ag";
    rmtest::installRM("RMT", 0x21, {c});
    mc_test_reset();
    std::ofstream("/var/qz/nodes") << "a 1 0x1111 1 alpha\nb 2 0x2222 1 beta\nc 3 0x3333 1 gamma\n";
    mc_test_set_node_file("/var/qz/nodes");
    daemon_ = std::make_unique<rmtest::Daemon>();
    ASSERT_TRUE(daemon_->start("hello 1 0\nclosed\nend\n"));
    rmcp = new LiveGbl();
    rmcp->start(nullptr);
    RMRmcpGblData& d = RMRmcpGblTestPeer::data(*rmcp);
    d.pItsRMSession = new kelvo_rmf::RMSession(nullptr, MC_SESSION_OPTS_SR_SCOPE, 1, 657);
    d.pItsNodeTable = new RMNodeTable(rmcp);
    // Shows that the table has read the node file before any test relies on it.
    ASSERT_EQ(rmcp->lookupNodeNumber(kNode3), 3);
  }
  // Also runs after a skipped or failed SetUp, so every pointer may still be null. The class goes
  // first because it refers to the control point and the group.
  void TearDown() override {
    delete cls;
    cls = nullptr;
    delete group;
    group = nullptr;
    // The RM API ends first: a callback still arriving must not meet a
    // control point that is being destroyed.
    if (rmcp != nullptr) rmcp->termRMapi();
    delete rmcp;
    rmcp = nullptr;
    if (daemon_ != nullptr) daemon_->finish();
    daemon_.reset();
    fs::remove(rmtest::kLog);
    mc_test_reset();
    unsetenv("QZ_CU_NODE_ID");
  }
  // The class with its group double.
  TestRccp* makeClass(uint32_t persCount = 4) {
    def = classDef(persCount);
    cls = new TestRccp(&def, rmcp);
    group = new Group(list, rmcp);
    cls->setVerUpd(group);
    return cls;
  }
  // Needs makeClass first, since the resource is attached to cls; its operations are recorded in
  // the fixture's log.
  TestRcp* add(const qz_resource_handle_t& h, uint64_t node, qz_resource_handle_t* ag, uint32_t type,
               const std::string& name) {
    return new TestRcp(h, cls, node, ag, type, &log, name);
  }
  // The InformCritRsrc codes sent since the last call.
  std::vector<int> critReports() {
    std::string calls = mc_test_rmac_calls();
    std::vector<int> codes;
    // Searches only the text added since the last call. In a matching line the code is the number
    // after the first ",u", so ",u2" gives 2.
    size_t at = seen;
    for (;;) {
      size_t p = calls.find("\"InformCritRsrc\"", at);
      if (p == std::string::npos) break;
      size_t u = calls.find(",u", p);
      size_t eol = calls.find('\n', p);
      // The comparison with the line's end keeps a call without a code from borrowing one from a
      // later line.
      if (u != std::string::npos && u < eol) codes.push_back(atoi(calls.c_str() + u + 2));
      at = p + 1;
    }
    seen = calls.size();
    return codes;
  }

  std::unique_ptr<rmtest::Daemon> daemon_;
  LiveGbl* rmcp = nullptr;
  kelvo_rmf::RMClassDef def{};
  TestRccp* cls = nullptr;
  Group* group = nullptr;
  RMVuObject list[1] = {{1, 1, gGroupFile}};
  // Resources and responses keep a pointer to this log, so it has to outlive them; as a member it
  // is destroyed only after TearDown.
  Log log;
  size_t seen = 0;
};

}  // namespace agtest
