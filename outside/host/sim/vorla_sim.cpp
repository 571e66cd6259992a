// vorla-sim: a small automation host. It loads a policy written in TVS text
// (encoded with libengcodec's encoder), runs it through libzandu as the
// host daemon does, applies node failures and observed states in order and
// prints what the engine decided: per resource its node, desired and
// observed state and the order sent to which agent.
//
// Only what the real host uses: libzandu's exported functions, the encoder
// and the host's callbacks (outside/host). The engine's persistent state
// lives in the state directory as a recorded snapshot ("model.snap"): an
// orderly end of the engine erases its per-image files, which serve only to
// survive a crash, so a program that ends after each run keeps the
// snapshot, replaced only by a run that succeeds. The engine works in a
// directory of its own inside the state directory; its history file joins
// the state after a run that succeeds.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/IFile.h"
#include "base/IString.h"
#include "interface/qel_zandu.h"
#include "sim_encode.h"
#include "sim_state.h"
#include "vorla_host.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlasim;

// Observed states by name (bits of "status/observed"), with the plain words
// a user types.
struct StateName {
  const char* name;
  long bits;
};
constexpr StateName kObserved[] = {
    {"Null", 0x0},        {"Unknown", 0x1},       {"SysGone", 0x2},     {"SoftDown", 0x4},
    {"HardDown", 0x8},    {"Starting", 0x100},    {"Available", 0x200}, {"Degraded", 0x400},
    {"Problem", 0x800},   {"Stopping", 0x1000},   {"WasAvailable", 0x2000},
    {"StandBy", 0x4000},  {"Inhibited", 0x8000},  {"Online", 0x200},    {"Offline", 0x4},
    {"Failed", 0x8},
};
constexpr long kNodeNature = 0x20;

std::string observedText(long bits) {
  for (const StateName& s : kObserved)
    if (s.bits == bits) return s.name;
  char sz[16];
  snprintf(sz, sizeof sz, "0x%lx", bits);
  return sz;
}
bool observedBits(const std::string& name, long* pBits) {
  for (const StateName& s : kObserved)
    if (strcasecmp(s.name, name.c_str()) == 0) return *pBits = s.bits, true;
  return false;
}
std::string desiredText(long n) {
  switch (n) {
    case 0: return "-";
    case 1: return "Online";
    case 2: return "Offline";
    default: return std::to_string(n);
  }
}
// Orders of the agent role "Automation" by their id.
std::string orderName(uint32_t id) {
  switch (id) {
    case 1: return "start";
    case 2: return "stop";
    default: return "order " + std::to_string(id);
  }
}

// One step of a run: a node that fails, or a resource's observed state.
struct Step {
  enum Kind { Fail, Set } kind;
  std::string name;
  std::string state;
  std::string origin;  // where the step came from, for messages
  bool fQuiet = false;  // an observed state given up front: no transition of its own
  std::string text() const { return kind == Fail ? "fail " + name : "set " + name + "=" + state; }
};

struct Options {
  std::string policy;
  std::string stateDir = "vorla-state";
  std::string observedFile;
  std::vector<Step> steps;
  bool json = false;
  bool fresh = false;
  bool trace = false;
};

bool g_trace = false;

void usage(FILE* f) {
  fputs("usage: vorla-sim [options] [POLICY.tvs]   (the policy may be left out when a state is saved)\n"
        "  --state-dir DIR      keep the engine's persistent state in DIR (default ./vorla-state)\n"
        "  --fresh              ignore a saved state and load the policy again\n"
        "  --observed FILE      observed states, one RESOURCE=STATE a line\n"
        "  --fail NODE          the node fails (a step)\n"
        "  --set RESOURCE=STATE a resource's observed state changes (a step)\n"
        "  --script FILE        steps, one a line: \"fail NODE\" or \"set RESOURCE=STATE\"\n"
        "  --json               print the decisions as JSON\n"
        "  --trace              copy the engine's trace lines to standard error\n"
        "  --help               this text\n",
        f);
}

bool parseSet(const std::string& text, const std::string& origin, Step* pStep) {
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
    fprintf(stderr, "vorla-sim: %s: expected RESOURCE=STATE, got \"%s\"\n", origin.c_str(), text.c_str());
    return false;
  }
  *pStep = Step{Step::Set, text.substr(0, eq), text.substr(eq + 1), origin};
  long bits;
  if (!observedBits(pStep->state, &bits)) {
    fprintf(stderr, "vorla-sim: %s: unknown state \"%s\"\n", origin.c_str(), pStep->state.c_str());
    return false;
  }
  return true;
}

// Reads a file of lines: blank lines and "#" comments are skipped.
bool readLines(const std::string& path, std::vector<std::pair<int, std::string>>* pLines) {
  std::ifstream in(path);
  if (!in) {
    fprintf(stderr, "vorla-sim: cannot read %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos || line[b] == '#') continue;
    size_t e = line.find_last_not_of(" \t\r");
    pLines->push_back({n, line.substr(b, e - b + 1)});
  }
  return true;
}

bool readScript(const std::string& path, std::vector<Step>* pSteps) {
  std::vector<std::pair<int, std::string>> lines;
  if (!readLines(path, &lines)) return false;
  for (const auto& [n, text] : lines) {
    const std::string origin = path + ":" + std::to_string(n);
    std::istringstream words(text);
    std::string verb, arg, extra;
    words >> verb >> arg >> extra;
    if (verb == "fail" && !arg.empty() && extra.empty()) {
      pSteps->push_back(Step{Step::Fail, arg, "", origin});
    } else if (verb == "set" && !arg.empty() && extra.empty()) {
      Step s;
      if (!parseSet(arg, origin, &s)) return false;
      pSteps->push_back(s);
    } else {
      fprintf(stderr, "vorla-sim: %s: expected \"fail NODE\" or \"set RESOURCE=STATE\"\n", origin.c_str());
      return false;
    }
  }
  return true;
}

// Returns 0 when the options are good, 2 otherwise (1 for --help).
int parseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* p) {
      if (i + 1 >= argc) {
        fprintf(stderr, "vorla-sim: %s needs a value\n", a.c_str());
        return false;
      }
      *p = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 1;
    } else if (a == "--json") {
      o->json = true;
    } else if (a == "--trace") {
      o->trace = g_trace = true;
    } else if (a == "--fresh") {
      o->fresh = true;
    } else if (a == "--state-dir") {
      if (!value(&o->stateDir)) return 2;
    } else if (a == "--observed") {
      if (!value(&o->observedFile)) return 2;
    } else if (a == "--fail") {
      if (!value(&v)) return 2;
      o->steps.push_back(Step{Step::Fail, v, "", "--fail"});
    } else if (a == "--set") {
      if (!value(&v)) return 2;
      Step s;
      if (!parseSet(v, "--set", &s)) return 2;
      o->steps.push_back(s);
    } else if (a == "--script") {
      if (!value(&v) || !readScript(v, &o->steps)) return 2;
    } else if (!a.empty() && a[0] == '-') {
      fprintf(stderr, "vorla-sim: unknown option %s\n", a.c_str());
      usage(stderr);
      return 2;
    } else if (o->policy.empty()) {
      o->policy = a;
    } else {
      fprintf(stderr, "vorla-sim: one policy only (%s)\n", a.c_str());
      return 2;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The engine as the host drives it.

struct Row {
  std::string name, node, desired, observed, order, agent;
  bool operator==(const Row&) const = default;
};

class Host {
 public:
  Host() : iv_pEngine(new_Qel_ZANDU()) {}
  ~Host() { delete_Qel_ZANDU(iv_pEngine); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Brings back the state recorded in the snapshot file (in the current
  // directory); the worst code recorded, 12 when the file cannot be read.
  Qel_Int restore(const char* szFile) {
    IFile file;
    if (IFile::fopen(szFile, "rb", &file) == nullptr) return 12;
    IString set, level, version, location;
    int fPlayback = 0;
    Qel_Int rc = QELsimulationInitLoad(iv_pEngine, set, level, version, location, &file, &fPlayback);
    if (rc < 8) rc = std::max(rc, QELsimulationLoad(iv_pEngine));
    if (rc < 8) rc = std::max(rc, QELsimulationRestore(iv_pEngine));
    IFile::fclose(&file);
    return rc;
  }
  // Records the state into the snapshot file: written beside it and renamed
  // over it, so that the old state or the new one is there at any moment.
  Qel_Int save(const char* szFile) {
    const std::string strTemp = std::string(szFile) + ".new";
    IFile file;
    if (IFile::fopen(strTemp.c_str(), "wb", &file) == nullptr) return 12;
    Qel_Int rc = QELsimulationRecordSnapshot(iv_pEngine, &file);
    if (IFile::fflush(&file) != 0) rc = std::max<Qel_Int>(rc, 12);
    if (IFile::fclose(&file) != 0) rc = std::max<Qel_Int>(rc, 12);
    if (rc < 8) {
      int fd = open(strTemp.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || fsync(fd) != 0) rc = 12;
      if (fd >= 0) close(fd);
    }
    if (rc < 8 && rename(strTemp.c_str(), szFile) != 0) rc = 12;
    if (rc >= 8) unlink(strTemp.c_str());
    return rc;
  }

  // One data-vector work item, then the orders it sent.
  Qel_Int execute(std::vector<char>& vector) {
    char* response = nullptr;
    uint32_t length = 0;
    Qel_Int rc = QELinsExecuteWorkitem(iv_pEngine, vector.data(), static_cast<uint32_t>(vector.size()),
                                       &response, &length);
    delete[] response;
    drainOrders();
    return rc;
  }
  // An empty direct-instruction work item: one evaluation cycle.
  Qel_Int cycle() {
    char* response = nullptr;
    uint32_t length = 0;
    QELinsStartWorkitem(iv_pEngine);
    Qel_Int rc = QELinsEndWorkitem(iv_pEngine, &response, &length);
    delete[] response;
    drainOrders();
    return rc;
  }

  QelResource* find(const std::string& name) { return QELfindResource(iv_pEngine, name.c_str()); }
  long var(QelResource* p, const char* szName) { return QELResourceGetVarInt(p, szName); }
  long nature(QelResource* p) { return var(p, "resource/nature") & ~0xC00L; }
  bool isNode(QelResource* p) { return (nature(p) & kNodeNature) != 0; }

  // Every resource by name (names of one to three levels).
  std::vector<std::string> resourceNames() {
    std::vector<std::string> names;
    const Qel_String all[] = {"*", "*/*", "*/*/*"};
    const Qel_String_Array_Structure arr = {3, all};
    QELinsAddByName(iv_pEngine, &arr);
    QELforEachSelectedResource(
        iv_pEngine,
        [](QelResource* p, void* pData) {
          static_cast<std::vector<std::string>*>(pData)->push_back(QelResourceGetName(p));
          return 1;
        },
        &names);
    QELinsClearResourceSelection(iv_pEngine);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The partners of a resource's forward relationships: name, partner.
  std::vector<std::pair<std::string, std::string>> partners(QelResource* p) {
    std::vector<std::pair<std::string, std::string>> v;
    QELResourceForEachRelationshipPartner(
        p, 0,
        [](const char* szRel, const char* szPartner, void* pData) {
          static_cast<std::vector<std::pair<std::string, std::string>>*>(pData)->push_back(
              {szRel != nullptr ? szRel : "", szPartner != nullptr ? szPartner : ""});
          return 1;
        },
        &v);
    return v;
  }

  // The model as the host sees it: what is placed (floating resources and
  // groups, and fixed resources that nothing selects) and the constituents
  // through which a floating resource runs on a node.
  struct Model {
    std::vector<std::string> placed;                           // in name order
    std::map<std::string, std::vector<std::string>> options;   // floating: its constituents, in rank order
    std::vector<std::string> binds;                            // what a cycle binds again
    std::map<std::string, bool> servers;                       // server groups (concurrent, with members)
  };
  Model model() {
    Model m;
    std::map<std::string, bool> selected;
    std::vector<std::string> fixed;
    for (const std::string& name : resourceNames()) {
      QelResource* p = find(name);
      if (p == nullptr || isNode(p)) continue;
      const long n = nature(p);
      if (n & (0x2 | 0x4 | 0x8 | 0x10)) {
        // A floating resource runs through what it selects, in rank
        // order; a group through its members.
        std::vector<std::pair<int, std::string>> ranked, members;
        for (const auto& [rel, partner] : partners(p)) {
          if (rel.rfind("Selects/", 0) == 0) ranked.push_back({atoi(rel.c_str() + 8), partner});
          else if (rel == "HasMember") members.push_back({static_cast<int>(members.size()), partner});
        }
        if (ranked.empty()) ranked = members;
        std::sort(ranked.begin(), ranked.end());
        for (const auto& r : ranked) {
          m.options[name].push_back(r.second);
          selected[r.second] = true;
        }
        if ((n & 0x4) && !members.empty()) m.servers[name] = true;
        m.placed.push_back(name);
        m.binds.push_back(name);
      } else if (n & 0x1) {
        fixed.push_back(name);
      }
    }
    for (const std::string& name : fixed)
      if (!selected[name]) m.placed.push_back(name);
    std::sort(m.placed.begin(), m.placed.end());
    return m;
  }

  static bool online(long observed) { return (observed & (0x100 | 0x200 | 0x400)) != 0; }
  static bool bound(long binding) { return (binding & ~0x200L) == 0x2; }

  // Whether a constituent of a placed resource is to run. The binder binds
  // every usable member of a server group; the group's own evaluation
  // selects as many as its availability target asks for (its variable
  // "group/selected/<group>" on the member), and only those run.
  bool runs(const Model& m, const std::string& owner, QelResource* q) {
    if (!bound(var(q, "status/binding"))) return false;
    return !m.servers.count(owner) || var(q, ("group/selected/" + owner).c_str()) == 1;
  }

  // The decisions: per placed resource, its node (the nodes, for what runs
  // in several places), its desired state, the observed state where it runs
  // and the orders sent for it.
  std::vector<Row> rows() {
    Model m = model();
    std::vector<Row> v;
    auto join = [](const std::vector<std::string>& parts) {
      std::string s;
      for (const std::string& p : parts)
        if (s.empty() || ("," + s + ",").find("," + p + ",") == std::string::npos) s += (s.empty() ? "" : ",") + p;
      return s;
    };
    for (const std::string& name : m.placed) {
      QelResource* p = find(name);
      Row r;
      r.name = name;
      r.desired = desiredText(var(p, "status/desired"));
      r.observed = observedText(var(p, "status/observed"));
      r.node = runsOn(p);
      std::vector<std::string> with = {name};
      auto it = m.options.find(name);
      if (it != m.options.end()) {
        std::vector<std::string> nodes, observed;
        for (const std::string& c : it->second)
          if (QelResource* q = find(c); q != nullptr && runs(m, name, q)) {
            nodes.push_back(runsOn(q));
            observed.push_back(observedText(var(q, "status/observed")));
          }
        r.node = nodes.empty() ? "-" : join(nodes);
        if (!observed.empty()) r.observed = join(observed);
        with = it->second;
      }
      // The orders for it or for what it runs through: "stop on node1;
      // start on node2".
      std::map<std::string, std::vector<std::string>> byOrder;
      std::vector<std::string> kinds, agents;
      for (const std::string& c : with) {
        auto o = iv_lastOrder.find(c);
        if (o == iv_lastOrder.end()) continue;
        if (!byOrder.count(o->second.first)) kinds.push_back(o->second.first);
        QelResource* q = find(c);
        const std::string node = q != nullptr ? runsOn(q) : "-";
        if (c != name && node != "-") byOrder[o->second.first].push_back(node);
        else byOrder[o->second.first];
        agents.push_back(o->second.second);
      }
      std::sort(kinds.begin(), kinds.end(), [](const std::string& a, const std::string& b) {
        return (a == "stop") > (b == "stop");  // stops first, as they are sent
      });
      for (const std::string& k : kinds)
        r.order += (r.order.empty() ? "" : "; ") + k + (byOrder[k].empty() ? "" : " on " + join(byOrder[k]));
      r.agent = join(agents);
      v.push_back(r);
    }
    // A group of floating members is where its members are.
    std::map<std::string, Row> byName;
    for (const Row& r : v) byName[r.name] = r;
    for (Row& r : v) {
      auto it = m.options.find(r.name);
      if (it == m.options.end() || it->second.empty()) continue;
      std::vector<std::string> nodes, observed;
      bool fAllPlaced = true;
      for (const std::string& c : it->second) {
        auto b = byName.find(c);
        if (b == byName.end() || !m.options.count(c)) {
          fAllPlaced = false;
          break;
        }
        if (b->second.node != "-") nodes.push_back(b->second.node);
        observed.push_back(b->second.observed);
      }
      if (!fAllPlaced) continue;
      r.node = nodes.empty() ? "-" : join(nodes);
      r.observed = join(observed);
    }
    return v;
  }
  void forgetOrders() { iv_lastOrder.clear(); }

  // The work item that carries out a cycle's decisions: a start order for
  // every constituent that is to run (bound, and for a server group also
  // selected) and is not online, a stop order for every other one that is,
  // through the agent role "Automation".
  std::string orderText() {
    Model m = model();
    std::vector<std::string> start, stop;
    for (const auto& [name, constituents] : m.options)
      for (const std::string& c : constituents) {
        QelResource* q = find(c);
        if (q == nullptr) continue;
        const bool fBound = runs(m, name, q);
        const bool fOnline = online(var(q, "status/observed"));
        if (fBound && !fOnline) start.push_back(c);
        if (!fBound && fOnline) stop.push_back(c);
      }
    std::string text;
    auto send = [&](const std::vector<std::string>& v, int nOrder) {
      if (v.empty()) return;
      text += (text.empty() ? "" : "ClearResourceSelection ") + std::string("AddByName ") + std::to_string(v.size());
      for (const std::string& c : v) text += " " + quoted(c);
      text += " SendOrder 'Automation' " + std::to_string(nOrder) + "\n";
    };
    send(stop, 2);
    send(start, 1);
    return text;
  }
  // The text that tells the server groups of a change of their members'
  // observed states: order 1 of the role "GroupObserver" to each changed
  // member, which queues its group for evaluation.
  std::string observerText(const std::vector<std::string>& names) {
    Model m = model();
    std::vector<std::string> members;
    for (const std::string& n : names)
      for (const auto& [group, constituents] : m.options)
        if (m.servers.count(group) && std::find(constituents.begin(), constituents.end(), n) != constituents.end()) {
          members.push_back(n);
          break;
        }
    if (members.empty()) return "";
    std::string text = "AddByName " + std::to_string(members.size());
    for (const std::string& n : members) text += " " + quoted(n);
    return text + " SendOrder 'GroupObserver' 1\nClearResourceSelection ";
  }
  // The text that binds the floating resources and groups again.
  std::string bindText() {
    Model m = model();
    if (m.binds.empty()) return "";
    std::string text = "AddByName " + std::to_string(m.binds.size());
    for (const std::string& b : m.binds) text += " " + quoted(b);
    return text + " Bind\n";
  }
  static std::string quoted(const std::string& s) { return "'" + s + "'"; }

  // The lines of the last bind cycle's log that say the binder gave the
  // problem up (nothing is placed then).
  std::vector<std::string> binderGaveUp() {
    std::vector<std::string> lines;
    const IString* pLog = QELgetLastBinderLog(iv_pEngine);
    const char* sz = pLog != nullptr ? static_cast<const char*>(*pLog) : nullptr;
    if (sz == nullptr) return lines;
    std::istringstream in(sz);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Binder memory cannot hold the binding problem", 0) == 0) lines.push_back(line);
    return lines;
  }
  // Runs the statements given, then binds again (see bindText), in one work
  // item; false when the engine refused it. When the binder gave up,
  // *pfGaveUp is set and its log lines go to standard error.
  bool bind(const std::string& statements, bool* pfGaveUp) {
    if (!runText(statements + bindText())) return false;
    const std::vector<std::string> lines = binderGaveUp();
    for (const std::string& line : lines) fprintf(stderr, "vorla-sim: the binder gave up: %s\n", line.c_str());
    *pfGaveUp = !lines.empty();
    return true;
  }

  // Runs a work item made of TVS statements; false when it cannot be
  // encoded or the engine refused it.
  bool runText(const std::string& statements) {
    if (statements.empty()) return true;
    std::vector<char> vector;
    if (!encodeText("workitem 'vorla-sim'\n" + statements + "END\n", "(step)", &vector, g_trace)) return false;
    return execute(vector) < 8;
  }

 private:
  // The node a resource runs on: its "RunsOn" partner that is a node.
  std::string runsOn(QelResource* p) {
    for (const auto& [rel, partner] : partners(p))
      if (rel == "RunsOn") return partner;
    return "-";
  }

  void drainOrders() {
    AgentQueue* q = QELgetAgentQueue(iv_pEngine);
    while (AgentQueueHasMoreOrders(q)) {
      AgentOrder* o = AgentQueueDequeue(q);
      if (o == nullptr) break;
      iv_lastOrder[getOrderName(o)] = {orderName(getOrderId(o)), getOrderRole(o)};
      delete_AgentOrder(o);
    }
    // The instruction errors the engine traced, for the message that
    // refuses a work item.
    iv_errors.clear();
    for (unsigned i = 0; i < qel_host_trace_count(); ++i)
      if (const char* sz = qel_host_trace_line(i, nullptr, nullptr))
        if (strncmp(sz, "ZANDU-SETRETCODE 8:", 19) == 0 || strncmp(sz, "ZANDU-SETRETCODE 12:", 20) == 0)
          iv_errors.push_back(sz + 17);
    if (g_trace) {
      for (unsigned i = 0; i < qel_host_trace_count(); ++i)
        if (const char* sz = qel_host_trace_line(i, nullptr, nullptr)) fprintf(stderr, "trace: %s\n", sz);
      for (unsigned i = 0; i < qel_host_history_trace_count(); ++i)
        if (const char* sz = qel_host_history_trace_line(i, nullptr, nullptr)) fprintf(stderr, "history: %s\n", sz);
    }
    qel_host_trace_clear();
    qel_host_history_trace_clear();
    qel_host_temp_clear();
    qel_host_events_clear();
  }

  Qel_ZANDU* iv_pEngine;
  std::vector<std::string> iv_errors;  // of the last work item: "code:reason:text"

 public:
  void printErrors() const {
    for (const std::string& e : iv_errors) fprintf(stderr, "vorla-sim: engine: %s\n", e.c_str());
  }

 private:
  std::map<std::string, std::pair<std::string, std::string>> iv_lastOrder;  // resource: order, agent
};

// ---------------------------------------------------------------------------
// Output.

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char sz[8];
      snprintf(sz, sizeof sz, "\\u%04x", c);
      out += sz;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

void printTable(const std::vector<Row>& rows) {
  const char* heads[] = {"RESOURCE", "NODE", "DESIRED", "OBSERVED", "ORDER", "AGENT"};
  size_t w[6];
  for (int i = 0; i < 6; ++i) w[i] = strlen(heads[i]);
  auto cells = [](const Row& r) {
    return std::vector<std::string>{r.name, r.node, r.desired, r.observed, r.order.empty() ? "-" : r.order,
                                    r.agent.empty() ? "-" : r.agent};
  };
  for (const Row& r : rows) {
    auto c = cells(r);
    for (int i = 0; i < 6; ++i) w[i] = std::max(w[i], c[i].size());
  }
  auto line = [&](const std::vector<std::string>& c) {
    std::string s;
    for (int i = 0; i < 6; ++i) {
      s += c[i];
      if (i < 5) s += std::string(w[i] - c[i].size() + 2, ' ');
    }
    printf("%s\n", s.c_str());
  };
  line({heads, heads + 6});
  for (const Row& r : rows) line(cells(r));
}

// What changed for each resource between two tables.
std::vector<std::string> changes(const std::vector<Row>& before, const std::vector<Row>& after) {
  std::map<std::string, Row> old;
  for (const Row& r : before) old[r.name] = r;
  std::vector<std::string> v;
  for (const Row& r : after) {
    auto it = old.find(r.name);
    Row o = it != old.end() ? it->second : Row{r.name, "-", "-", "-", "", ""};
    std::string s;
    auto diff = [&](const char* what, const std::string& a, const std::string& b) {
      if (a != b) s += std::string(s.empty() ? "" : ", ") + what + " " + a + " -> " + b;
    };
    diff("node", o.node, r.node);
    diff("desired", o.desired, r.desired);
    diff("observed", o.observed, r.observed);
    if (!r.order.empty()) s += std::string(s.empty() ? "" : ", ") + "order " + r.order + " to " + r.agent;
    if (!s.empty()) v.push_back(r.name + ": " + s);
  }
  return v;
}

struct Transition {
  std::string step;
  std::vector<std::string> changes;
};

void printJson(const std::vector<Row>& rows, const std::vector<Transition>& transitions) {
  printf("{\"cluster\":%s,\"resources\":[", jsonText("VORLA").c_str());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    printf("%s{\"name\":%s,\"node\":%s,\"desired\":%s,\"observed\":%s,\"order\":%s,\"agent\":%s}",
           i ? "," : "", jsonText(r.name).c_str(), jsonText(r.node).c_str(), jsonText(r.desired).c_str(),
           jsonText(r.observed).c_str(), jsonText(r.order).c_str(), jsonText(r.agent).c_str());
  }
  printf("],\"transitions\":[");
  for (size_t i = 0; i < transitions.size(); ++i) {
    printf("%s{\"step\":%s,\"changes\":[", i ? "," : "", jsonText(transitions[i].step).c_str());
    for (size_t k = 0; k < transitions[i].changes.size(); ++k)
      printf("%s%s", k ? "," : "", jsonText(transitions[i].changes[k]).c_str());
    printf("]}");
  }
  printf("]}\n");
}

int run(Options& o) {
  if (!o.observedFile.empty()) {
    std::vector<std::pair<int, std::string>> lines;
    if (!readLines(o.observedFile, &lines)) return 2;
    std::vector<Step> first;
    for (const auto& [n, text] : lines) {
      Step s;
      if (!parseSet(text, o.observedFile + ":" + std::to_string(n), &s)) return 2;
      first.push_back(s);
    }
    o.steps.insert(o.steps.begin(), first.begin(), first.end());
    for (size_t i = 0; i < first.size(); ++i) o.steps[i].fQuiet = true;
  }
  // Everything that can be refused is checked before the state is touched:
  // the policy first, then the directory.
  const fs::path stateDir = fs::absolute(o.stateDir);
  std::vector<char> vector;
  if (!o.policy.empty() && !encodePolicy(o.policy, &vector, g_trace)) return 1;
  bool fCreated = false;
  if (!prepareStateDir(stateDir.string(), &fCreated)) return 1;
  const bool fRestore = !o.fresh && hasSavedState(stateDir.string());
  if (o.policy.empty() && !fRestore) {
    fprintf(stderr, "vorla-sim: no policy given and no saved state in %s\n", stateDir.c_str());
    usage(stderr);
    if (fCreated) rmdir(stateDir.c_str());
    return 2;
  }
  // The engine works in a directory of its own inside the state directory
  // (its history file goes there); only a run that succeeds replaces the
  // saved state, and a directory made for a run that fails goes again.
  WorkDir work(stateDir, fCreated);
  if (!work.enter()) return 1;
  const std::string strSnapshot = (stateDir / kSnapshot).string();

  qel_host_trace_keep(1);
  Host host;
  if (fRestore) {
    // The storage reports a state it cannot read on standard output too.
    CapturedOutput output;
    Qel_Int rc = host.restore(strSnapshot.c_str());
    for (const std::string& line : output.release())
      if (rc >= 8 || g_trace) fprintf(stderr, "vorla-sim: engine: %s\n", line.c_str());
    if (rc >= 8) {
      fprintf(stderr, "vorla-sim: the saved state in %s could not be restored (code %d); use --fresh\n",
              stateDir.c_str(), rc);
      return 1;
    }
    if (!o.policy.empty())
      fprintf(stderr, "vorla-sim: restored the saved state of %s; %s is not loaded again (--fresh loads it)\n",
              stateDir.c_str(), o.policy.c_str());
  } else {
    Qel_Int rc = host.execute(vector);
    if (rc >= 8) {
      fprintf(stderr, "vorla-sim: %s: the engine refused the policy (code %d)\n", o.policy.c_str(), rc);
      host.printErrors();
      return 1;
    }
    // The binder places what the policy defined; the decisions go out as
    // orders.
    bool fGaveUp = false;
    if (!host.bind("", &fGaveUp) || !host.runText(host.orderText())) {
      fprintf(stderr, "vorla-sim: the engine refused the first cycle\n");
      host.printErrors();
      return 1;
    }
    if (fGaveUp) {
      fprintf(stderr, "vorla-sim: %s: nothing is placed\n", o.policy.c_str());
      return 1;
    }
  }
  // Steps name resources and nodes of the model.
  for (const Step& s : o.steps) {
    QelResource* p = host.find(s.name);
    if (p == nullptr) {
      fprintf(stderr, "vorla-sim: %s: unknown %s \"%s\"\n", s.origin.c_str(),
              s.kind == Step::Fail ? "node" : "resource", s.name.c_str());
      return 1;
    }
    if (s.kind == Step::Fail && !host.isNode(p)) {
      fprintf(stderr, "vorla-sim: %s: \"%s\" is not a node\n", s.origin.c_str(), s.name.c_str());
      return 1;
    }
  }

  std::vector<Transition> transitions;
  std::vector<Row> rows = host.rows();
  for (const Step& s : o.steps) {
    // A failed node is gone, and so is what runs on it.
    std::vector<std::string> names = {s.name};
    long bits = 0x2;
    if (s.kind == Step::Set) {
      observedBits(s.state, &bits);
    } else {
      for (const std::string& name : host.resourceNames())
        if (QelResource* q = host.find(name))
          for (const auto& [rel, partner] : host.partners(q))
            if (rel == "RunsOn" && partner == s.name) names.push_back(name);
    }
    std::string text = "AddByName " + std::to_string(names.size());
    for (const std::string& n : names) text += " " + Host::quoted(n);
    text += " SetNumericVariable 1 'status/observed' " + std::to_string(bits) + "\nClearResourceSelection ";
    text += host.observerText(names);
    host.forgetOrders();
    bool fGaveUp = false;
    if (!host.bind(text, &fGaveUp) || !host.runText(host.orderText())) {
      fprintf(stderr, "vorla-sim: %s: the engine refused the step \"%s\"\n", s.origin.c_str(), s.text().c_str());
      host.printErrors();
      return 1;
    }
    if (fGaveUp) {
      fprintf(stderr, "vorla-sim: %s: nothing is placed after the step \"%s\"\n", s.origin.c_str(), s.text().c_str());
      return 1;
    }
    std::vector<Row> next = host.rows();
    if (!s.fQuiet) transitions.push_back({s.text(), changes(rows, next)});
    rows = next;
  }

  Qel_Int rc = host.save(strSnapshot.c_str());
  if (rc >= 8) {
    fprintf(stderr, "vorla-sim: the state could not be saved in %s (code %d)\n", stateDir.c_str(), rc);
    return 1;
  }
  work.succeeded();
  if (o.json) {
    printJson(rows, transitions);
  } else {
    for (const Transition& t : transitions) {
      printf("== %s\n", t.step.c_str());
      if (t.changes.empty()) printf("   (no change)\n");
      for (const std::string& c : t.changes) printf("   %s\n", c.c_str());
    }
    if (!transitions.empty()) printf("\n");
    printTable(rows);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int rc = parseOptions(argc, argv, &o);
  if (rc != 0) return rc == 1 ? 0 : rc;
  return run(o);
}
