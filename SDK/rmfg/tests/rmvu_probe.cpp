// A scripted peer-domain resource manager with one update group for the
// test bed: an RMRmcpGbl (controller, session, node table against the
// monitoring stand-in's node file) and an RMVerUpdGbl over one replicated
// registry table "/Rmvu/Rows" (Key text, Value unsigned) of the peer domain
// "PD1". Arguments: node file, node number, directory and, optionally, the
// node id to claim (hex digits; default N000 for node N). The probe enters a
// mount namespace of its own with the directory bound over /var, so each
// node keeps its /var/qz across restarts of its probe.
//
// Lines on standard output: first "JOINED local=V" once the group is
// joined (or "START error TEXT"), then one answer per command:
//   update KEY VALUE -> "UPDATE ok local=V" or "UPDATE error TEXT"
//                       (records the row, distributes it with doUpdates)
//   fill PREFIX N    -> "FILL ok local=V" or "FILL error TEXT": one update
//                       of N rows PREFIX-0000... with values 0...
//   rows             -> "ROWS k=v,..." (the committed table, by key)
//   version          -> "VERSION local=V committed=V"
//   quorum           -> "QUORUM q=Q members=M peers=P leader=L"
//   refresh          -> "REFRESHED" (the stand-in reads its node file again)
//   reject-next      -> "ARMED": the next row applied here fails
//   hold-next        -> "ARMED": the next row applied here blocks the
//                       dispatch thread ("HOLDING" when it does) for good
//   quit             -> leaves the group, "BYE"
// V are 64-bit versions in hex.
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CException.h"
#include "errors/RMExceptions.h"
#include "RMRmcpGbl.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "update/RMVerUpd.h"
#include "RMVerUpdGbl.h"
#include "qz_cu.h"
#include "qz_cu_ext.h"
#include "qz_mc_rmac.h"
#include "pd_probe.h"

namespace {

using namespace kelvo_rmf3v;
using kelvo_rmf::RMColumn_t;

const char kCluster[] = "PD1";
const char kTable[] = "/Rmvu/Rows";
const char kGroup[] = "RmvuProbe";

RMColumn_t gCols[2] = {{"Key", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                       {"Value", QZ_UINT32, SR_STANDARD, nullptr, 0, nullptr}};
RMTableDef gTable = {kTable, gCols, 2};

struct ProbeRmcp final : RMRmcpGbl {
  ProbeRmcp() : RMRmcpGbl("RMVU", 1, nullptr, 0, RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI) {}
  void startRMapi() override {}
};

// The update group with the failures the tests ask for.
struct ProbeGroup final : RMVerUpdGbl {
  using RMVerUpdGbl::RMVerUpdGbl;
  std::atomic<bool> rejectNext{false};
  std::atomic<bool> holdNext{false};

  void addRowApplied(const char*, char**, qz_value_t**, qz_data_type_t*, unsigned int,
                     qz_structured_data_t*) override {
    if (rejectNext.exchange(false))
      throw kelvo_rmf::RMOperError("ProbeGroup::addRowApplied", __LINE__, __FILE__, "reject-next", EPERM);
    if (holdNext.exchange(false)) {
      printf("HOLDING\n");
      for (;;) pause();
    }
  }
};

std::string hex(uint64_t v) {
  char b[24];
  snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// The error's text on one line, with its id.
std::string textOf(const cu_error_t* err) {
  if (err == nullptr) return pd_probe::errorLine(err);
  char id[32];
  snprintf(id, sizeof id, " [id=0x%x]", static_cast<unsigned>(err->cu_error_id));
  return pd_probe::errorLine(err) + id;
}

std::string textOf(std::exception& e) { return pd_probe::exceptionText(e, textOf); }

void record(ProbeGroup& g, const std::string& key, uint32_t value) {
  char* names[2] = {const_cast<char*>("Key"), const_cast<char*>("Value")};
  qz_value_t k{}, v{};
  k.ptr_char = const_cast<char*>(key.c_str());
  v.val_uint32 = value;
  qz_value_t* pv[2] = {&k, &v};
  qz_data_type_t t[2] = {QZ_CHAR_PTR, QZ_UINT32};
  g.addRow(1, names, pv, t, 2, nullptr);
}

std::string rows(ProbeGroup& g) {
  RMVerUpdRdLockForVU guard(&g);
  kelvo_rmf::RMTree* tree = g.getTree();
  tree->mountTree();
  std::vector<std::string> out;
  try {
    kelvo_rmf::RMTable* t = tree->openPersistentTable(kTable, 1);
    kelvo_rmf::RMTableMetadata* m = t->getMetadata(0);
    for (int32_t i = 0; i < m->number_of_rows; ++i) {
      qz_value_t k{}, v{};
      t->getFieldByIndex(i, "Key", &k);
      t->getFieldByIndex(i, "Value", &v);
      out.push_back(std::string(k.ptr_char != nullptr ? k.ptr_char : "") + "=" + std::to_string(v.val_uint32));
      free(k.ptr_char);
    }
    t->freeMetadata(m);
    tree->closeTable(t);
  } catch (...) {
    tree->unmountTree();
    throw;
  }
  tree->unmountTree();
  std::sort(out.begin(), out.end());
  std::string s;
  for (auto& r : out) s += (s.empty() ? "" : ",") + r;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 4) {
    fprintf(stderr, "usage: rmvu_probe NODEFILE NODENUMBER DIR [NODEID]\n");
    return 2;
  }
  int node = atoi(argv[2]);
  // Before any thread: the mount namespace belongs to this thread and those
  // it starts.
  if (!pd_probe::privateVar(argv[3])) {
    printf("START error private /var: %s\n", strerror(errno));
    return 1;
  }
  // A fifth argument claims another node id.
  pd_probe::setNode(kCluster, node, argc > 4 ? argv[4] : nullptr);
  mc_test_set_node_file(argv[1]);

  ProbeRmcp* rmcp = nullptr;
  ProbeGroup* group = nullptr;
  try {
    rmcp = new ProbeRmcp();
    rmcp->connectSubsystems(nullptr, 2);
    RMVuObject objects[1] = {{kelvo_rmf::RMVU_PERSISTENT_TABLE, 1, &gTable}};
    group = new ProbeGroup(objects, 1, rmcp, kCluster, rmcp->getController(), kGroup, rmcp->getNumNodes(),
                           nullptr, RMVU_GBL_NO_SUBCLUSTER);
    printf("JOINED local=%s\n", hex(group->getLocalVersion()).c_str());
  } catch (std::exception& e) {
    printf("START error %s\n", textOf(e).c_str());
    delete rmcp;
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    try {
      if (cmd == "update" || cmd == "fill") {
        std::string key;
        uint32_t value = 0;
        in >> key >> value;
        RMVerUpdWrLock data(group);
        if (cmd == "update") {
          record(*group, key, value);
        } else {
          for (uint32_t i = 0; i < value; ++i) {
            char k[32];
            snprintf(k, sizeof k, "-%04u", i);
            record(*group, key + k, i);
          }
        }
        try {
          group->doUpdates(nullptr);
        } catch (...) {
          group->clearUpdates();
          throw;
        }
        printf("%s ok local=%s\n", cmd == "update" ? "UPDATE" : "FILL", hex(group->getLocalVersion()).c_str());
      } else if (cmd == "rows") {
        printf("ROWS %s\n", rows(*group).c_str());
      } else if (cmd == "version") {
        uint64_t committed = 0;
        group->getCommittedVersion(&committed);
        printf("VERSION local=%s committed=%s\n", hex(group->getLocalVersion()).c_str(), hex(committed).c_str());
      } else if (cmd == "quorum") {
        printf("QUORUM q=%d members=%d peers=%u leader=%d\n", group->evalQuorum(-1), group->getMemberCount(),
               group->getPeerCount(), group->getGroupLeaderNodeNum());
      } else if (cmd == "refresh") {
        mc_test_nodes_changed();
        printf("REFRESHED\n");
      } else if (cmd == "reject-next") {
        group->rejectNext = true;
        printf("ARMED\n");
      } else if (cmd == "hold-next") {
        group->holdNext = true;
        printf("ARMED\n");
      } else if (cmd == "quit") {
        break;
      }
    } catch (std::exception& e) {
      for (char& c : cmd) c = char(toupper(static_cast<unsigned char>(c)));
      printf("%s error %s\n", cmd.c_str(), textOf(e).c_str());
    }
  }
  delete group;
  delete rmcp;
  printf("BYE\n");
  return 0;
}
