// A scripted peer-domain resource manager over libqz_rmfg.so for the test
// bed. Without arguments it builds the version-3 RMController alone; with
// a node fixture file it builds an RMRmcpGbl and connects its subsystems
// (controller, session, node table) against the monitoring stand-in, which
// reads that file (there is no RM API daemon on the bed, so the RM API
// session is not started). Commands, one line each, from standard input:
//   sub            -> "SUB rc=R"            (subscribeHostMembership)
//   hosts N...     -> "HOSTS N=0|1 ..."     (isInHostMembership per node)
//   version        -> "VERSION 0x..."
//   nodes          -> "NODES count=C N:name ..." (the node table, in order)
//   refresh        -> "REFRESHED" (the stand-in reads its node file again)
//   quit           -> destroys what was built, "BYE"
// The first line is "CTL rc=0" or "CTL error TEXT".
#include <stdio.h>
#include <string.h>

#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "RMController.h"
#include "RMRmcpGbl.h"
#include "qz_mc_rmac.h"

namespace {

struct ProbeRmcp final : kelvo_rmf3v::RMRmcpGbl {
  ProbeRmcp() : RMRmcpGbl("RMP", 1, nullptr, 0, kelvo_rmf3v::RMRMCP_NO_CLUSTER_TREE | kelvo_rmf3v::RMRMCP_DEFER_RMAPI) {}
  void startRMapi() override {}
};

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  kelvo_rmf3v::RMController* ctl = nullptr;
  ProbeRmcp* rmcp = nullptr;
  try {
    if (argc > 1) {
      mc_test_set_node_file(argv[1]);
      rmcp = new ProbeRmcp();
      rmcp->connectSubsystems(nullptr, 2);
      ctl = rmcp->getController();
    } else {
      ctl = new kelvo_rmf3v::RMController(0);
    }
    printf("CTL rc=0\n");
  } catch (std::exception& e) {
    printf("CTL error %s\n", e.what());
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "sub") {
      printf("SUB rc=%d\n", ctl->subscribeHostMembership());
    } else if (cmd == "hosts") {
      std::string out = "HOSTS";
      for (int n; in >> n;) out += " " + std::to_string(n) + "=" + (ctl->isInHostMembership(n) ? "1" : "0");
      printf("%s\n", out.c_str());
    } else if (cmd == "version") {
      printf("VERSION 0x%x\n", ctl->getKELVOActiveVersion());
    } else if (cmd == "nodes") {
      std::string out = "NODES";
      if (rmcp != nullptr) {
        uint32_t n = rmcp->getNumNodes();
        out += " count=" + std::to_string(n);
        for (uint32_t i = 0; i < n; ++i) {
          const char* name = rmcp->lookupNodeNameAtIndex(i);
          out += " " + std::to_string(rmcp->lookupNodeNumberAtIndex(i)) + ":" + (name != nullptr ? name : "-");
        }
      }
      printf("%s\n", out.c_str());
    } else if (cmd == "refresh") {
      mc_test_nodes_changed();
      printf("REFRESHED\n");
    } else if (cmd == "quit") {
      break;
    }
  }
  if (rmcp != nullptr)
    delete rmcp;
  else
    delete ctl;
  printf("BYE\n");
  return 0;
}
