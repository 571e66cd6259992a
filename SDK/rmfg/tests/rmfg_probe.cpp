// A scripted peer-domain controller over libqz_rmfg.so for the test bed:
// builds the version-3 RMController at start and answers commands read
// from standard input, one line each:
//   sub            -> "SUB rc=R"            (subscribeHostMembership)
//   hosts N...     -> "HOSTS N=0|1 ..."     (isInHostMembership per node)
//   version        -> "VERSION 0x..."
//   quit           -> destroys the controller, "BYE"
// The first line is "CTL rc=0" or "CTL error TEXT".
#include <stdio.h>
#include <string.h>

#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "RMController.h"

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  kelvo_rmf3v::RMController* ctl = nullptr;
  try {
    ctl = new kelvo_rmf3v::RMController(0);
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
    } else if (cmd == "quit") {
      break;
    }
  }
  delete ctl;
  printf("BYE\n");
  return 0;
}
