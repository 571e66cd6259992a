// topsvcs --socket <path> (--script <file> | --corosync): serves one node's
// topology, from a script or fed by the node's Corosync, until SIGTERM or
// SIGINT, then removes its socket, key file, shared memory and semaphores.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "CorosyncFeed.h"
#include "TopoDaemon.h"

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

int serveCorosync(const std::string& socketPath) {
  sigset_t set = stopSignals();
  // Blocked before the feed and the daemon start, because threads inherit the mask of the thread
  // that creates them. A SIGTERM then waits for signalfd instead of killing the process before the
  // cleanup in stop().
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sfd = signalfd(-1, &set, SFD_CLOEXEC);
  topsvcs::CorosyncFeed feed;
  topsvcs::Script script;
  std::string why;
  if (sfd < 0 || !feed.open(&why) || !feed.script(&script, &why)) {
    fprintf(stderr, "topsvcs: %s\n", why.c_str());
    return 1;
  }
  topsvcs::TopoDaemon d;
  if (!d.start(socketPath, script)) {
    fprintf(stderr, "topsvcs: cannot serve %s\n", socketPath.c_str());
    return 1;
  }
  // One round runs before "ready", so the feed has been read and published once by the time a
  // waiting parent sees that line.
  feed.dispatch();
  feed.publish(d);
  printf("ready\n");
  fflush(stdout);
  // Link state has no event of its own: look again every 250 ms.
  for (;;) {
    pollfd fds[2] = {{sfd, POLLIN, 0}, {feed.fd(), POLLIN, 0}};
    // On a timeout n is 0 and on an error -1; revents is then ignored, and the loop still
    // publishes.
    int n = poll(fds, 2, 250);
    if (n > 0 && fds[0].revents != 0) break;
    // Tested before the dispatch below, which would otherwise take a hangup for input. Leaving
    // here counts as a normal stop, with status 0.
    if (n > 0 && (fds[1].revents & (POLLHUP | POLLERR)) != 0) break;  // Corosync went away
    if (n > 0 && fds[1].revents != 0) feed.dispatch();
    feed.publish(d);
  }
  d.stop();
  close(sfd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath, scriptPath;
  bool corosync = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--corosync") == 0) corosync = true;
    else if (strcmp(argv[i], "--socket") == 0 && i + 1 < argc) socketPath = argv[++i];
    else if (strcmp(argv[i], "--script") == 0 && i + 1 < argc) scriptPath = argv[++i];
  }
  // Both sides equal means neither or both sources were given. With only --socket it is true ==
  // true, with --script and --corosync together false == false; either prints the usage.
  if (socketPath.empty() || scriptPath.empty() == !corosync) {
    fprintf(stderr, "usage: topsvcs --socket <path> (--script <file> | --corosync)\n");
    return 2;
  }
  if (corosync) return serveCorosync(socketPath);
  std::ifstream f(scriptPath);
  std::stringstream text;
  text << f.rdbuf();
  // A failed open shows in f. An empty file sets the fail bit of text instead and goes on to the
  // parser.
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
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the serving thread starts
  topsvcs::TopoDaemon d;
  if (!d.start(socketPath, script)) {
    fprintf(stderr, "topsvcs: cannot serve %s\n", socketPath.c_str());
    return 1;
  }
  for (auto& r : routes)
    d.setRoute(r.first, r.second, std::find(nonip.begin(), nonip.end(), r.first) != nonip.end());
  printf("ready\n");
  // Stdout to a pipe is fully buffered, so without the flush a parent waiting for "ready" would
  // block.
  fflush(stdout);
  int sig = 0;
  // A signal that came during the start is still pending and ends this wait at once.
  sigwait(&set, &sig);
  d.stop();
  return 0;
}
