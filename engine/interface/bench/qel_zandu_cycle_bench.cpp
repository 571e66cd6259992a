// The whole cycle as the host runs it on synthetic clusters: a TVS work item
// that queues every floating resource for the binder (the evaluation cycle
// binds at its end), a second one that sends the start order to every bound
// constituent, and the drain of the agent order queue.
//
// Cluster: 8 nodes; n floating resources in chains of 5, each resource
// "StartsAfter" and "Collocated" with the one before it in its chain; every
// resource has constituents on three nodes ranked by "Selects/1..3" (chain c
// prefers node c mod 8, then the next two). The anchor is the same two work
// items without "Bind": the engine's own work-item cost on the same model.
//
// Each size runs in a child process, so its peak resident size (ru_maxrss)
// is its own. Usage: engine_qel_zandu_cycle_bench [n ...] (default 100 500
// 2000 5000).
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "interface/Qel_ZANDU.h"
#include "interface/qel_zandu.h"
#include "encoder/qel_enc.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "decoder/qel_stream.h"
#include "structure/QelStructure.h"
#include "support/traced_problems.h"
#include "vorla_host.h"

namespace {

constexpr int kNodes = 8;
constexpr int kChain = 5;
constexpr int kRanks = 3;

struct Engine {
  Engine() : e(new_Qel_ZANDU()), h(qel_createTraceHandler(nullptr, nullptr, 0, 0)) {}
  ~Engine() {
    qel_deleteTraceHandler(h);
    delete_Qel_ZANDU(e);
  }
  // Encodes and runs one work item; its return code.
  Qel_Int run(const std::string& statements) {
    std::string text = "workitem 'w' " + statements + " END";
    CompleteStream* cs = qel_new_instruction_stream(nullptr, h);
    InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
    fflush(stdout);
    int saved = dup(1);  // the encoder reports to standard output
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    int r = qel_encodeBuffer(cs, is, 1, " ");
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    Qel_Int rc = 12;
    if (r != 1) fprintf(stderr, "encoder: %d for %.200s\n", r, text.c_str());
    if (r == 1) {
      std::vector<uint32_t> words(qel::written(cs->os) / 4 + 1);
      memcpy(words.data(), cs->os->start, qel::written(cs->os));
      char* rsp = nullptr;
      uint32_t len = 0;
      qel_host_trace_clear();
      rc = QELinsExecuteWorkitem(e, words.data(), qel::written(cs->os), &rsp, &len);
      delete[] rsp;
      if (rc > 4)
        for (const std::string& p : tracedProblems()) fprintf(stderr, "  %s in %.150s\n", p.c_str(), text.c_str());
      qel_host_trace_clear();
    }
    qel_deleteStream(is);
    qel_deleteCStream(cs);
    return rc;
  }
  size_t drain() {
    size_t n = 0;
    AgentQueue* q = QELgetAgentQueue(e);
    while (AgentQueueHasMoreOrders(q)) {
      delete_AgentOrder(AgentQueueDequeue(q));
      ++n;
    }
    return n;
  }
  Qel_ZANDU* e;
  qel_trace_handler* h;
};

// Formatted, not concatenated: g++ 12 warns falsely (-Wrestrict) on
// "r" + std::to_string(i) once inlined.
std::string res(int i) {
  char sz[16];
  snprintf(sz, sizeof sz, "r%d", i);
  return sz;
}
std::string part(int i, int node) { return res(i) + "@n" + std::to_string(node); }
int nodeOf(int i, int rank) { return (i / kChain + rank) % kNodes; }

std::string names(const std::vector<std::string>& v) {
  std::string t = std::to_string(v.size());
  for (const std::string& s : v) t += " '" + s + "'";
  return t;
}

bool build(Engine& g, int n) {
  if (g.run("UpdateConfiguration 1 'agents' AddAgentRole 'Automation' 0 0 '' "
            "AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0 CreateAgent 'agent1' CompleteConfiguration") != 0)
    return false;
  std::string t = "UpdateConfiguration 1 'cfg' ";
  for (int k = 0; k < kNodes; ++k)
    t += "CreateResource 'n" + std::to_string(k) + "' SetNumericVariable 2 'resource/nature' 32 'status/observed' 512 ";
  if (g.run(t + "CompleteConfiguration") != 0) return false;
  for (int base = 0; base < n; base += 100) {
    t = "UpdateConfiguration 1 'cfg' ";
    std::vector<std::string> parts;
    for (int i = base; i < std::min(n, base + 100); ++i) {
      for (int r = 0; r < kRanks; ++r) {
        const int node = nodeOf(i, r);
        parts.push_back(part(i, node));
        t += "CreateResource '" + parts.back() +
             "' SetNumericVariable 1 'resource/nature' 1 AddRelationship 'RunsOn' 'n" + std::to_string(node) + "' ";
      }
      t += "CreateResource '" + res(i) +
           "' SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 'policy/selection' 1 ";
      for (int r = 0; r < kRanks; ++r)
        t += "AddRelationship 'Selects/" + std::to_string(r + 1) + "' '" + part(i, nodeOf(i, r)) + "' ";
      if (i % kChain != 0)
        t += "AddRelationship 'StartsAfter' '" + res(i - 1) + "' AddRelationship 'Collocated' '" + res(i - 1) + "' ";
    }
    if (g.run(t + "CompleteConfiguration") != 0) return false;
    if (g.run("AddByName " + names(parts) + " SelectAgent 'agent1' LinkToAgent 1 'Automation'") != 0) return false;
  }
  return true;
}

long maxrssKiB() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One size in this process: prints one line.
int runSize(int n) {
  if (qel_init() != 0) return 1;
  long rssStart = maxrssKiB();
  // The work-item history file goes to a directory of this run.
  char dir[] = "/tmp/qelcycleXXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  Engine g;
  QelStructure::current->setHistoryFileDirectory(dir);
  if (!build(g, n)) {
    fprintf(stderr, "n=%d: model not built\n", n);
    std::filesystem::remove_all(dir);
    return 1;
  }
  long rssModel = maxrssKiB();
  std::vector<std::string> apps, parts;
  for (int i = 0; i < n; ++i) {
    apps.push_back(res(i));
    for (int r = 0; r < kRanks; ++r) parts.push_back(part(i, nodeOf(i, r)));
  }
  const std::string bind = "AddByName " + names(apps) + " Bind";
  const std::string noBind = "AddByName " + names(apps);
  // The policy's start step: the floating resources wanted online, then
  // their constituents that the binder bound (later cycles: bound with the
  // was-bound marker, 0x202).
  const std::string wanted = "AddByName " + names(apps) +
                             " FilterByVariableValues 1 'status/desired' 1 AddByRelationship 1 1 1 'Selects' 0 "
                             "FilterByVariableValues 1 'status/binding' ";
  const std::string start = wanted + "2 SendOrder 'Automation' 1";
  const std::string startAgain = wanted + "514 SendOrder 'Automation' 1";
  typedef std::chrono::steady_clock Clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

  double cycle[3];
  size_t orders[3];
  Qel_Int rcBind[3];
  for (int k = 0; k < 3; ++k) {
    auto t0 = Clock::now();
    rcBind[k] = g.run(bind);
    g.run(k == 0 ? start : startAgain);
    orders[k] = g.drain();
    cycle[k] = ms(Clock::now() - t0);
  }
  long rssCycle = maxrssKiB();
  // What the binder left on the constituents: status/binding value -> count.
  std::map<uint32_t, int> statuses;
  for (const std::string& p : parts) {
    QelResource* r = g.e->findResource(p.c_str());
    if (r != nullptr) ++statuses[r->getVariable(QelImmStr("status/binding", QelStructure::current).getHandle())];
  }
  std::string tally;
  for (const auto& [v, c] : statuses) {
    char sz[32];
    snprintf(sz, sizeof sz, " %u:%d", v, c);
    tally += sz;
  }
  double anchor = 1e300;
  for (int k = 0; k < 3; ++k) {
    auto t0 = Clock::now();
    g.run(noBind);
    g.run(startAgain);
    g.drain();
    anchor = std::min(anchor, ms(Clock::now() - t0));
  }
  const double best = std::min(cycle[1], cycle[2]);
  printf(
      "n=%5d records=%6d | first cycle %9.2f ms, %5zu orders (rc %d) | later cycles %9.2f ms, %5zu orders | "
      "anchor (no Bind) %8.2f ms, ratio %6.1fx | maxrss KiB: start %ld model %ld cycle %ld | binding:%s\n",
      n, n * (kRanks + 1) + kNodes, cycle[0], orders[0], rcBind[0], best, orders[1], anchor, best / anchor, rssStart,
      rssModel, rssCycle, tally.c_str());
  fflush(stdout);
  std::filesystem::remove_all(dir);
  qel_destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(atoi(argv[i]));
  if (sizes.empty()) sizes = {100, 500, 2000, 5000};
  int status = 0;
  for (int n : sizes) {
    pid_t p = fork();
    if (p == 0) _exit(runSize(n));
    int ws = 0;
    waitpid(p, &ws, 0);
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
      printf("n=%5d: child %s %d\n", n, WIFEXITED(ws) ? "exit" : "signal",
             WIFEXITED(ws) ? WEXITSTATUS(ws) : WTERMSIG(ws));
      status = 1;
    }
  }
  return status;
}
