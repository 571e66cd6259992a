// A scripted peer-domain resource manager with aggregate resources for the
// test bed: an RMRmcpGbl against the monitoring stand-in's node file, the
// aggregate class "Kv.Ag" (id 7, no RM API), and its RMAgVerUpd in the peer
// domain "PD1". Every node holds the same resources: the aggregate A
// (several constituents online at a time) and its constituents c1, c2, c3,
// bound to nodes 1, 2 and 3. Arguments: node file, node number, directory
// (bound over /var in a mount namespace of the probe's own).
//
// Lines on standard output: "JOINED" once the group is joined (or "START
// error TEXT"); "CMD op=O phase=P" for every command this member applies;
// "DO online|offline|reset cN" when it runs a local constituent's
// operation; and the answers:
//   agonline | agoffline -> "AGONLINE ok" / "AGOFFLINE error TEXT" (A's
//                           request, answered through its response)
//   cstate N S           -> "CSTATE told=R" (the stand-in's monitoring daemon
//                           sets cN's OpState to S and raises its events)
//   monitor              -> "MONITOR complete" (A's OpState monitored)
//   agstate              -> "AGSTATE s=S" (A's OpState)
//   quorum               -> "QUORUM q=Q members=M"
//   quit                 -> "BYE"
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "CException.h"
#include "RMAgRccp.h"
#include "RMAgRcp.h"
#include "RMAgVerUpd.h"
#include "control/RMClasses.h"
#include "RMRmcpGbl.h"
#include "qz_cu.h"
#include "qz_cu_ext.h"
#include "qz_mc_rmac.h"
#include "pd_probe.h"

namespace {

using namespace kelvo_rmf3v;

const char kCluster[] = "PD1";
constexpr uint16_t kClassId = 7;
char gFile[] = "/var/qz/%s/rmag.conf";

kelvo_rmf::RMPersAttrDefs gPers[] = {
    {"ResourceHandle", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}},
    {"Name", QZ_CHAR_PTR, nullptr, "", 0, 0, {}},
    {"ProtectionMode", QZ_UINT32, nullptr, nullptr, 0, 0, {}},
    {"AggregateResource", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}},
};
kelvo_rmf::RMDynAttrDefs gDyn[] = {
    {"Other", QZ_INT32, nullptr, 2, 0, {}},
    {"OpState", QZ_INT32, nullptr, 2, 0, {}},
};
constexpr int kOpStateId = 1;

struct ProbeRmcp final : RMRmcpGbl {
  ProbeRmcp() : RMRmcpGbl("RMAG", 1, nullptr, 0, RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI) {}
  void startRMapi() override {}
};

// Constituents fixed to node N carry its id; the aggregate is not fixed.
qz_resource_handle_t handle(uint32_t id4, uint64_t node, bool aggregate) {
  qz_resource_handle_t h{};
  h.qz_header = kClassId;
  h.qz_id.qz_id[0] = aggregate ? 0x10000000u : uint32_t(node >> 32);
  h.qz_id.qz_id[1] = aggregate ? 0 : uint32_t(node);
  h.qz_id.qz_id[2] = 0xA6;
  h.qz_id.qz_id[3] = id4;
  return h;
}

std::string textOf(const cu_error_t* err) { return pd_probe::errorLine(err); }
std::string textOf(std::exception& e) { return pd_probe::exceptionText(e, textOf); }

struct Rsp : RMSimpleResponse {
  explicit Rsp(std::string w) : RMSimpleResponse(nullptr), what(std::move(w)) {}
  std::string what;
  int simpleResponse(cu_error_t* e) override {
    printf("%s %s\n", what.c_str(), e == nullptr ? "ok" : ("error " + textOf(e)).c_str());
    delete this;
    return 0;
  }
  int redirectResponse(unsigned long long node) override {
    printf("%s redirect 0x%llx\n", what.c_str(), node);
    delete this;
    return 0;
  }
  int getClientLocale(rm_get_locale_type_t, int, char** out) override {
    *out = nullptr;
    return 0;
  }
};

struct MonRsp : RMAttributeValueResponse {
  MonRsp() : RMAttributeValueResponse(nullptr) {}
  int attributeValueResponse(rm_attribute_value_t*, unsigned int) override { return 0; }
  int attributeValueErrorResponse(int id, cu_error_t* e) override {
    printf("MONITOR error %d %s\n", id, textOf(e).c_str());
    return 0;
  }
  int attributeValueWarningResponse(cu_error_t* e, rm_attribute_value_t*) override {
    printf("MONITOR warning %s\n", textOf(e).c_str());
    return 0;
  }
  int responseComplete() override {
    printf("MONITOR complete\n");
    delete this;
    return 0;
  }
  int redirectResponse(unsigned long long) override { return 0; }
  int getClientLocale(rm_get_locale_type_t, int, char** out) override {
    *out = nullptr;
    return 0;
  }
};

// A resource whose operations complete at once.
struct ProbeRcp final : RMAgRcp {
  ProbeRcp(const qz_resource_handle_t& h, RMRccp* c, uint64_t node, qz_resource_handle_t* ag, uint32_t type,
           std::string n)
      : RMAgRcp(&h, c, node, ag, type, 0, 1), name(std::move(n)) {}
  std::string name;
  void doOnline(qz_resource_handle_t*, uint32_t) override {
    printf("DO online %s\n", name.c_str());
    opComplete(nullptr);
  }
  void doOffline() override {
    printf("DO offline %s\n", name.c_str());
    opComplete(nullptr);
  }
  void doReset() override {
    printf("DO reset %s\n", name.c_str());
    opComplete(nullptr);
  }
  void startMonitoring(int id, unsigned int) override {
    rm_attribute_value_t v{};
    v.rm_attribute_id = id;
    v.rm_data_type = QZ_UNKNOWN;
    startMonitoringComplete(&v, nullptr, 0);
  }
  void stopMonitoring(int id) override { stopMonitoringComplete(id, nullptr); }
  void reportDynAttributeValues(const int32_t*, uint32_t, RMAttributeValueResponse*) override {}
};

struct ProbeAgGroup final : RMAgVerUpd {
  using RMAgVerUpd::RMAgVerUpd;
  int applyMessage(int phase, uint32_t reqCode, int sender, void* pData, uint32_t length) override {
    uint32_t op = 0;
    if (length >= 4) memcpy(&op, pData, 4);
    printf("CMD op=%u phase=%d\n", op, phase);
    return RMAgVerUpd::applyMessage(phase, reqCode, sender, pData, length);
  }
};

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 4) {
    fprintf(stderr, "usage: rmag_probe NODEFILE NODENUMBER DIR\n");
    return 2;
  }
  int node = atoi(argv[2]);
  if (!pd_probe::privateVar(argv[3])) {
    printf("START error private /var: %s\n", strerror(errno));
    return 1;
  }
  pd_probe::setNode(kCluster, node, nullptr);
  cu_assume_utf8_1();
  mc_test_set_node_file(argv[1]);
  mc_test_add_class("Kv.Ag", kClassId);

  kelvo_rmf::RMClassDef def{};
  def.pClassName = "Kv.Ag";
  def.pPersResAttrs = gPers;
  def.persResAttrCount = 4;
  def.pDynResAttrs = gDyn;
  def.dynResAttrCount = 2;

  ProbeRmcp* rmcp = nullptr;
  RMAgRccp* cls = nullptr;
  ProbeAgGroup* group = nullptr;
  qz_resource_handle_t ag = handle(1, 0, true);
  ProbeRcp* a = nullptr;
  ProbeRcp* cons[4] = {};
  try {
    rmcp = new ProbeRmcp();
    rmcp->connectSubsystems(nullptr, 2);
    cls = new RMAgRccp(rmcp, &def, kClassId);
    RMVuObject objects[1] = {{kelvo_rmf::RMVU_REP_FILE, 1, gFile}};
    group = new ProbeAgGroup(objects, 1, rmcp, kCluster, rmcp->getController(), "RmagProbe", rmcp->getNumNodes(),
                             "ag", RMVU_GBL_NO_SUBCLUSTER);
    cls->setVerUpd(group);
    a = new ProbeRcp(ag, cls, 0, nullptr, RMAG_AGGREGATE_MANY, "A");
    for (int n = 1; n <= 3; ++n)
      cons[n] = new ProbeRcp(handle(10 + n, uint64_t(n) << 12, false), cls, uint64_t(n) << 12, &ag, RMAG_CONSTITUENT,
                             "c" + std::to_string(n));
    printf("JOINED\n");
  } catch (std::exception& e) {
    printf("START error %s\n", textOf(e).c_str());
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    try {
      if (cmd == "agonline") {
        a->online(new Rsp("AGONLINE"), nullptr, 0, nullptr);
      } else if (cmd == "agoffline") {
        a->offline(new Rsp("AGOFFLINE"), 0, nullptr);
      } else if (cmd == "cstate") {
        int n = 0, s = 0;
        in >> n >> s;
        if (n < 1 || n > 3) continue;
        printf("CSTATE told=%d\n", mc_test_set_op_state("Kv.Ag", cons[n]->getResourceHandle(), &ag, s));
      } else if (cmd == "monitor") {
        rm_monitoring_data_t m{kOpStateId, 0};
        a->startMonitoringResourceAttrs(new MonRsp(), &m, 1);
      } else if (cmd == "quorum") {
        printf("QUORUM q=%d members=%d\n", group->evalQuorum(-1), group->getMemberCount());
      } else if (cmd == "agstate") {
        printf("AGSTATE s=%d\n", int(a->getOpState()));
      } else if (cmd == "quit") {
        break;
      }
    } catch (std::exception& e) {
      for (char& c : cmd) c = char(toupper(static_cast<unsigned char>(c)));
      printf("%s error %s\n", cmd.c_str(), textOf(e).c_str());
    }
  }
  // The class deletes its resources.
  delete cls;
  delete group;
  delete rmcp;
  printf("BYE\n");
  return 0;
}
