// Test support for the class and resource control points: a small class
// definition "Kv.Res", an RM control point with a live RM API instance
// against the fake RMC daemon in the private /var/qz, rows written to the
// class's resource table, and response objects that record their answers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/RMClasses.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "control/RMRmcp.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "update/RMVerUpd.h"
#include "rm_test_support.h"
#include "rmcd_support.h"

namespace rccptest {

using namespace kelvo_rmf3v;
using kelvo_rmf::RMDynAttrDefs;
using kelvo_rmf::RMPersAttrDefs;

inline const uint32_t kVarietyDefault = 3;
inline const uint32_t kOne = 1;

// Resource attributes: 0 ResourceHandle, 1 Name, 2 Variety, 3 Count.
inline RMPersAttrDefs gResAttrs[] = {
    {"ResourceHandle", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}},
    {"Name", QZ_CHAR_PTR, nullptr, "", 0, 0, {}},
    {"Variety", QZ_UINT32, nullptr, &kVarietyDefault, 0, 0, {}},
    {"Count", QZ_UINT32, nullptr, nullptr, 0, 0, {}},
};
inline RMPersAttrDefs gClassAttrs[] = {
    {"Variety", QZ_UINT32, nullptr, &kOne, 0, 0, {}},
    {"Level", QZ_UINT32, nullptr, nullptr, 0, 0, {}},
};
// Dynamic resource attributes: 0 a state, 1 a counter (polled).
inline RMDynAttrDefs gDynAttrs[] = {
    {"State", QZ_INT32, nullptr, 2, 0, {}},
    {"Hits", QZ_UINT64, nullptr, 0, 0, {}},
};
// Read for every resource control point: ResourceHandle and Variety.
inline const uint8_t gReqdRcp[] = {0x05};

inline RMClassDef classDef(const char* name = "Kv.Res", uint32_t properties = 0) {
  RMClassDef d{};
  d.pClassName = name;
  d.properties = properties;
  d.pPersClassAttrs = gClassAttrs;
  d.persClassAttrCount = 2;
  d.pPersResAttrs = gResAttrs;
  d.persResAttrCount = 4;
  d.pDynResAttrs = gDynAttrs;
  d.dynResAttrCount = 2;
  d.pReqdRcpAttrs = gReqdRcp;
  return d;
}

// A control point with the RM API against the daemon and the cluster tree
// of "IW" (deleted through its own type).
struct LiveRmcp final : RMRmcp {
  LiveRmcp() : RMRmcp("RMT", 0x50021, nullptr, 0, 0) {}
};

// A known class whose table paths do not fit their buffers.
inline const std::string kLongName = "Kv." + std::string(120, 'L');

// Root: the private /var/qz with the RM "RMT" and its class "Kv.Res" (id 7).
class Live : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::freshTrees();
    std::filesystem::create_directories("/var/qz/IW/registry/local_tree");
    cu_assume_utf8_1();
    rmtest::ClassSpec c, longer, plain;
    c.id = 7;
    c.name = "Kv.Res";
    longer.id = 8;
    longer.name = kLongName;
    plain.id = 9;
    plain.name = "FooBar";  // gives no table paths
    rmtest::installRM("RMT", 0x21, {c, longer, plain});
  }
  void TearDown() override { stop(); }
  // Starts the daemon and a control point; again after stop() for a restart.
  RMRmcp* start() {
    stop();
    daemon_ = std::make_unique<rmtest::Daemon>();
    EXPECT_TRUE(daemon_->start("hello 1 0\nclosed\nend\n"));
    rmcp_ = std::make_unique<LiveRmcp>();
    rmcp_->start(nullptr);  // a callback thread, so the RM API instance can end
    return rmcp_.get();
  }
  void stop() {
    // The RM API ends first: a callback still arriving must not meet a
    // control point that is being destroyed.
    if (rmcp_ != nullptr) rmcp_->termRMapi();
    rmcp_.reset();
    if (daemon_ != nullptr) daemon_->finish();
    daemon_.reset();
    std::filesystem::remove(rmtest::kLog);  // the next daemon's "listening" is awaited
  }
  std::unique_ptr<rmtest::Daemon> daemon_;
  std::unique_ptr<LiveRmcp> rmcp_;
};

// Adds one resource row and commits it when the table is transactional.
inline void addResource(kelvo_rmf::RMBaseTable* t, const qz_resource_handle_t& h, const char* name,
                        uint32_t variety, uint32_t count) {
  qz_value_t vh, vn, vv, vc;
  vh.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&h);
  vn.ptr_char = const_cast<char*>(name);
  vv.val_uint32 = variety;
  vc.val_uint32 = count;
  t->addRowV(4, "ResourceHandle", &vh, int(QZ_RSRC_HANDLE_PTR), "Name", &vn, int(QZ_CHAR_PTR), "Variety", &vv,
             int(QZ_UINT32), "Count", &vc, int(QZ_UINT32));
  t->applyChanges(0);
  t->commitChanges();
}

// A handle of class 7 fixed to a node (or of an aggregate) whose fourth id
// word is id4.
inline qz_resource_handle_t handle(uint32_t id4, uint32_t node = 5, bool aggregate = false) {
  qz_resource_handle_t h{};
  h.qz_header = 7;
  h.qz_id.qz_id[0] = aggregate ? 0x10000000u : 0;
  h.qz_id.qz_id[1] = aggregate ? 0 : node;
  h.qz_id.qz_id[2] = 0x1234;
  h.qz_id.qz_id[3] = id4;
  return h;
}

inline int errorId(const cu_error_t* e) { return e == nullptr ? 0 : int(e->cu_error_id); }
inline std::string errorText(const cu_error_t* e) {
  return e != nullptr && e->cu_msg_default != nullptr ? e->cu_msg_default : "";
}

// Response objects without an RM API structure that record what they get.
struct Log {
  std::vector<std::string> lines;
  void add(const std::string& s) { lines.push_back(s); }
};

inline std::string errorLine(const char* what, int id, const cu_error_t* e) {
  return std::string(what) + " " + std::to_string(id) + (e != nullptr ? " err " + std::to_string(errorId(e)) : "");
}

struct ValueRsp : RMAttributeValueResponse {
  explicit ValueRsp(Log* l) : RMAttributeValueResponse(nullptr), log(l) {}
  Log* log;
  int attributeValueResponse(rm_attribute_value_t* v, unsigned int n) override {
    for (unsigned int i = 0; i < n; ++i) {
      std::string s = "value " + std::to_string(v[i].rm_attribute_id);
      if (v[i].rm_data_type == QZ_UINT32) s += "=" + std::to_string(v[i].rm_value.val_uint32);
      if (v[i].rm_data_type == QZ_CHAR_PTR && v[i].rm_value.ptr_char != nullptr)
        s += "=" + std::string(v[i].rm_value.ptr_char);
      log->add(s);
    }
    return 0;
  }
  int attributeValueErrorResponse(int id, cu_error_t* e) override {
    log->add(errorLine("error", id, e));
    return 0;
  }
  int attributeValueWarningResponse(cu_error_t* e, rm_attribute_value_t* v) override {
    log->add(errorLine("warning", v->rm_attribute_id, e));
    return 0;
  }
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

struct IdRsp : RMAttributeIdResponse {
  explicit IdRsp(Log* l) : RMAttributeIdResponse(nullptr), log(l) {}
  Log* log;
  int attributeIdResponse(int id, cu_error_t* e) override {
    log->add(errorLine("id", id, e));
    return 0;
  }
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

}  // namespace rccptest
