// topsvcs --socket <path> --script <file>: serves one node's topology from a
// script until SIGTERM or SIGINT, then removes its socket, key file, shared
// memory and semaphores.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "TopoDaemon.h"

int main(int argc, char** argv) {
  std::string socketPath, scriptPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--socket") == 0) socketPath = argv[i + 1];
    else if (strcmp(argv[i], "--script") == 0) scriptPath = argv[i + 1];
  }
  if (socketPath.empty() || scriptPath.empty()) {
    fprintf(stderr, "usage: topsvcs --socket <path> --script <file>\n");
    return 2;
  }
  std::ifstream f(scriptPath);
  std::stringstream text;
  text << f.rdbuf();
  if (!f) {
    fprintf(stderr, "topsvcs: cannot read %s\n", scriptPath.c_str());
    return 2;
  }
  topsvcs::Script script;
  std::vector<std::pair<int, std::vector<Hb_IP_address6>>> routes;
  std::vector<int> nonip;
  int bad = 0;
  if (!topsvcs::parseScript(text.str(), &script, &routes, &nonip, &bad)) {
    fprintf(stderr, "topsvcs: %s: error at line %d\n", scriptPath.c_str(), bad);
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the serving thread starts
  topsvcs::TopoDaemon d;
  if (!d.start(socketPath, script)) {
    fprintf(stderr, "topsvcs: cannot serve %s\n", socketPath.c_str());
    return 1;
  }
  for (auto& r : routes)
    d.setRoute(r.first, r.second, std::find(nonip.begin(), nonip.end(), r.first) != nonip.end());
  printf("ready\n");
  fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  d.stop();
  return 0;
}
