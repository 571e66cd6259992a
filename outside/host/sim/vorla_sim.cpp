// vorla-sim: a small automation host. It loads a policy written in TVS text
// (encoded with libengcodec's encoder), runs it through libzandu as the
// host daemon does, applies node failures, recoveries and observed states in
// order (and, with --settle, the orders as agents would) and prints what the
// engine decided: per resource its node, desired and observed state and the
// order sent to which agent.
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
#include <strings.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include <ctype.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <thread>
#include <vector>

#include "base/IFile.h"
#include "base/IString.h"
#include "decoder/qel_dec.h"
#include "interface/qel_zandu.h"
#include "util/qel_trace.h"
#include "sim_agents.h"
#include "sim_encode.h"
#include "sim_names.h"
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
// The exit status of a run that left a resource wanted online unplaced (1
// is a run that failed, 2 a command line that is wrong).
constexpr int kExitUnplaced = 3;

// The name of observed bits, else their hex text (kept in *pRare, whose
// texts stay where they are as it grows).
std::string_view observedText(long bits, std::deque<std::string>* pRare) {
  for (const StateName& s : kObserved)
    if (s.bits == bits) return s.name;
  char sz[24];
  snprintf(sz, sizeof sz, "0x%lx", bits);
  return pRare->emplace_back(sz);
}
bool observedBits(const std::string& name, long* pBits) {
  for (const StateName& s : kObserved)
    if (strcasecmp(s.name, name.c_str()) == 0) return *pBits = s.bits, true;
  return false;
}
// The desired state's text into *pOut.
void assignDesired(std::string* pOut, long n) {
  switch (n) {
    case 0: pOut->assign("-"); break;
    case 1: pOut->assign("Online"); break;
    case 2: pOut->assign("Offline"); break;
    default: *pOut = std::to_string(n);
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

// One step of a run: a node that fails or comes back, or a resource's
// observed state.
struct Step {
  enum Kind { Fail, Set, Recover } kind;
  std::string name;
  std::string state;
  std::string origin;  // where the step came from, for messages
  bool fQuiet = false;  // an observed state given up front: no transition of its own
  std::string text() const {
    return kind == Fail ? "fail " + name : kind == Recover ? "recover " + name : "set " + name + "=" + state;
  }
};

struct Options {
  std::string policy;
  std::string stateDir = "vorla-state";
  std::string observedFile;
  std::vector<std::string> scripts;  // the files the steps were read from
  std::vector<Step> steps;
  bool json = false;
  bool fresh = false;
  bool trace = false;
  bool allowWarnings = false;
  bool settle = false;
};

bool g_trace = false;

// The time of each phase of the run, printed on standard error when
// VORLA_SIM_PHASES is set. A phase entered inside another stops the outer
// one's clock until it is left; the binder's solver is read from the
// engine and taken out of the evaluation.
class Phases {
 public:
  enum Phase { Encode, Load, Evaluate, Commit, Output, kCount, None = kCount };
  class Scope {
   public:
    Scope(Phases& p, Phase phase) : iv_p(p), iv_outer(p.switchTo(phase)) {}
    ~Scope() { iv_p.switchTo(iv_outer); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Phases& iv_p;
    Phase iv_outer;
  };
  void print() {
    if (getenv("VORLA_SIM_PHASES") == nullptr) return;
    switchTo(iv_current);
    const double bind = QELbinderSolveSeconds();
    fprintf(stderr, "vorla-sim: phases: encode %.6f load %.6f evaluate %.6f bind %.6f commit %.6f output %.6f\n",
            iv_s[Encode], iv_s[Load], std::max(0.0, iv_s[Evaluate] - bind), bind, iv_s[Commit], iv_s[Output]);
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Charges the time since the last switch to the current phase; answers it.
  Phase switchTo(Phase next) {
    const Clock::time_point now = Clock::now();
    if (iv_current != None) iv_s[iv_current] += std::chrono::duration<double>(now - iv_since).count();
    const Phase previous = iv_current;
    iv_current = next;
    iv_since = now;
    return previous;
  }
  double iv_s[kCount] = {};
  Phase iv_current = None;
  Clock::time_point iv_since = Clock::now();
};
Phases g_phases;

void usage(FILE* f) {
  fputs("usage: vorla-sim [options] [POLICY.tvs]   (the policy may be left out when a state is saved)\n"
        "  --state-dir DIR      keep the engine's persistent state in DIR (default ./vorla-state)\n"
        "  --fresh              ignore a saved state and load the policy again\n"
        "  --observed FILE      observed states, one RESOURCE=STATE a line\n"
        "  --fail NODE          the node fails (a step)\n"
        "  --recover NODE       a failed node comes back, what runs on it Offline (a step)\n"
        "  --set RESOURCE=STATE a resource's observed state changes (a step)\n"
        "  --script FILE        steps, one a line: \"fail NODE\", \"recover NODE\" or \"set RESOURCE=STATE\"\n"
        "  --settle             carry out the orders as agents would, cycle after cycle, until none is left\n"
        "  --allow-warnings     load a policy that has warnings (they are still printed)\n"
        "  --json               print the decisions as JSON\n"
        "  --trace              copy the engine's trace lines to standard error\n"
        "  --help               this text\n"
        "exit status: 0 done, 1 the run failed (nothing saved), 2 a wrong command line,\n"
        "  3 done, but a resource wanted online is left unplaced\n"
        "VORLA_SIM_PHASES set in the environment prints the time of each phase on standard error;\n"
        "  a policy of 2 MiB or more runs on a heap of huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=0 not)\n",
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
    if ((verb == "fail" || verb == "recover") && !arg.empty() && extra.empty()) {
      pSteps->push_back(Step{verb == "fail" ? Step::Fail : Step::Recover, arg, "", origin});
    } else if (verb == "set" && !arg.empty() && extra.empty()) {
      Step s;
      if (!parseSet(arg, origin, &s)) return false;
      pSteps->push_back(s);
    } else {
      fprintf(stderr, "vorla-sim: %s: expected \"fail NODE\", \"recover NODE\" or \"set RESOURCE=STATE\"\n",
              origin.c_str());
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
    } else if (a == "--allow-warnings") {
      o->allowWarnings = true;
    } else if (a == "--settle") {
      o->settle = true;
    } else if (a == "--fresh") {
      o->fresh = true;
    } else if (a == "--state-dir") {
      if (!value(&o->stateDir)) return 2;
    } else if (a == "--observed") {
      if (!value(&o->observedFile)) return 2;
    } else if (a == "--fail") {
      if (!value(&v)) return 2;
      o->steps.push_back(Step{Step::Fail, v, "", "--fail"});
    } else if (a == "--recover") {
      if (!value(&v)) return 2;
      o->steps.push_back(Step{Step::Recover, v, "", "--recover"});
    } else if (a == "--set") {
      if (!value(&v)) return 2;
      Step s;
      if (!parseSet(v, "--set", &s)) return 2;
      o->steps.push_back(s);
    } else if (a == "--script") {
      if (!value(&v) || !readScript(v, &o->steps)) return 2;
      o->scripts.push_back(v);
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
  std::string name, node, desired, observed, order, agent, role;
  bool operator==(const Row&) const = default;
};

class Host {
 public:
  Host() : iv_pEngine(new_Qel_ZANDU()) {}
  ~Host() { delete_Qel_ZANDU(iv_pEngine); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Brings back the state recorded in the snapshot file open as FD (named
  // szFile), whose closing it takes over; the worst code recorded, 12 when
  // the file cannot be read.
  Qel_Int restore(int fd, const char* szFile) {
    forgetModel();
    IFile file;
    FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) close(fd);
    if (stream == nullptr || IFile::fadopt(stream, szFile, &file) == nullptr) return 12;
    IString set, level, version, location;
    int fPlayback = 0;
    Qel_Int rc = QELsimulationInitLoad(iv_pEngine, set, level, version, location, &file, &fPlayback);
    if (rc < 8) rc = std::max(rc, QELsimulationLoad(iv_pEngine));
    if (rc < 8) rc = std::max(rc, QELsimulationRestore(iv_pEngine));
    IFile::fclose(&file);
    return rc;
  }
  // Records the state into a new snapshot file in the run's work folder,
  // synced, and commits it to the state directory (renamed over the saved
  // one, with its record, so that the old state or the new one is there at
  // any moment); the worst code, 12 when it is not committed.
  // The history file a work item leaves in the work folder is set aside
  // under another name while the next work item runs: that one's history
  // is then renamed to a free name, which neither frees the old file's
  // blocks nor starts the new one's writeback inside the work item. After
  // it, the old file goes on a thread of its own (or comes back when no
  // history was written); what writes next (a work item, the snapshot's
  // first bytes) waits for it, so that it finds the room the disk had.
  static constexpr const char* kHistoryFile = "wihist.dvs";
  static constexpr const char* kKeptHistoryFile = ".wihist.dvs.kept";
  void keepHistoryFile() {
    awaitHistoryRelease();
    if (rename(kHistoryFile, kKeptHistoryFile) == 0) iv_fHistoryKept = true;
  }
  void releaseKeptHistoryFile() {
    if (!iv_fHistoryKept) return;
    iv_fHistoryKept = false;
    struct stat st;
    if (lstat(kHistoryFile, &st) != 0) {
      rename(kKeptHistoryFile, kHistoryFile);
      return;
    }
    iv_releasing = aside([] { unlink(kKeptHistoryFile); });
  }
  void awaitHistoryRelease() {
    if (iv_releasing.joinable()) iv_releasing.join();
  }
  bool iv_fHistoryKept = false;
  std::thread iv_releasing;

  // The snapshot's stream over its file: the first write waits for the
  // history file being released (see keepHistoryFile).
  struct SnapshotStream {
    int fd;
    Host* pHost;
    bool fWritten = false;
    static ssize_t write(void* pCookie, const char* pData, size_t uBytes) {
      auto* s = static_cast<SnapshotStream*>(pCookie);
      if (!s->fWritten) s->pHost->awaitHistoryRelease(), s->fWritten = true;
      size_t done = 0;
      while (done < uBytes) {
        const ssize_t n = ::write(s->fd, pData + done, uBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
      }
      return static_cast<ssize_t>(done);
    }
    static int seek(void* pCookie, off64_t* pOffset, int whence) {
      const off_t at = lseek(static_cast<SnapshotStream*>(pCookie)->fd, static_cast<off_t>(*pOffset), whence);
      if (at < 0) return -1;
      *pOffset = at;
      return 0;
    }
    static int close(void* pCookie) {
      auto* s = static_cast<SnapshotStream*>(pCookie);
      const int rc = ::close(s->fd);
      delete s;
      return rc;
    }
  };
  // Creates PATH (it must not exist) for the snapshot, as the stream of
  // FILE; false with errno set when it cannot.
  bool openSnapshot(const char* path, IFile* file) {
    auto create = [path] { return open(path, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666); };
    int fd = create();
    // A disk that is full may have room once the history file is released.
    if (fd < 0 && (errno == ENOSPC || errno == EDQUOT) && iv_releasing.joinable()) {
      awaitHistoryRelease();
      fd = create();
    }
    if (fd < 0) return false;
    auto* s = new SnapshotStream{fd, this};
    FILE* stream = fopencookie(s, "wb", cookie_io_functions_t{nullptr, &SnapshotStream::write, &SnapshotStream::seek,
                                                              &SnapshotStream::close});
    if (stream == nullptr) {
      const int e = errno;
      ::close(fd);
      delete s;
      errno = e;
      return false;
    }
    return IFile::fadopt(stream, path, file) != nullptr;
  }

  // FN on a thread of its own, or done at once when no thread can be had.
  template <class Fn>
  static std::thread aside(Fn fn) {
    try {
      return std::thread(fn);
    } catch (const std::system_error&) {
      fn();
      return std::thread();
    }
  }
  // MEANWHILE (when given) runs while the snapshot file is synced, and only
  // once the engine has recorded it.
  Qel_Int save(const fs::path& stateDir, const fs::path& workDir, const std::function<void()>& meanwhile = {}) {
    const fs::path temp = workDir / "model.snap.new";
    // Why the snapshot could not be written, when the system tells.
    int err = 0;
    auto failed = [&](int e) {
      if (err == 0) err = e;
      return Qel_Int{12};
    };
    IFile file;
    if (!openSnapshot(temp.c_str(), &file)) err = errno;
    Qel_Int rc = err != 0 ? 12 : 0;
    if (rc < 8) {
      errno = 0;
      rc = QELsimulationRecordSnapshot(iv_pEngine, &file);
      if (rc >= 8 && (errno == ENOSPC || errno == EDQUOT || errno == EIO || errno == EFBIG)) err = errno;
      if (IFile::fflush(&file) != 0) rc = std::max(rc, failed(errno));
      if (IFile::fclose(&file) != 0) rc = std::max(rc, failed(errno));
    }
    // The sync waits for the disk; meanwhile the file is read for its
    // record's digest (from the pages in memory), the two on threads of
    // their own, and MEANWHILE runs on this one.
    SnapshotDigest digest;
    if (rc < 8) {
      const int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        rc = failed(errno);
      } else {
        int syncErr = 0;
        std::thread syncing = aside([fd, &syncErr] {
          if (fsync(fd) != 0) syncErr = errno;
        });
        std::thread digesting = aside([&] { digest = digestSnapshot(temp); });
        if (meanwhile) meanwhile();
        for (std::thread* t : {&syncing, &digesting})
          if (t->joinable()) t->join();
        close(fd);
        if (syncErr != 0) rc = failed(syncErr);
      }
    }
    if (err != 0)
      fprintf(stderr, "vorla-sim: cannot write the snapshot %s: %s\n", temp.c_str(), strerror(err));
    if (rc < 8 && !commitSnapshot(stateDir, temp, resourceCount(), digest)) rc = 12;
    if (rc >= 8) unlink(temp.c_str());
    return rc;
  }

  // One data-vector work item, then the orders it sent.
  Qel_Int execute(WorkItem& vector) {
    forgetModel();
    char* response = nullptr;
    uint32_t length = 0;
    keepHistoryFile();
    Qel_Int rc = QELinsExecuteWorkitem(iv_pEngine, vector.data(), static_cast<uint32_t>(vector.size()),
                                       &response, &length);
    releaseKeptHistoryFile();
    noteAgents(response, length);
    delete[] response;
    drainOrders();
    return rc;
  }
  // An empty direct-instruction work item: one evaluation cycle.
  Qel_Int cycle() {
    forgetModel();
    char* response = nullptr;
    uint32_t length = 0;
    keepHistoryFile();
    QELinsStartWorkitem(iv_pEngine);
    Qel_Int rc = QELinsEndWorkitem(iv_pEngine, &response, &length);
    releaseKeptHistoryFile();
    noteAgents(response, length);
    delete[] response;
    drainOrders();
    return rc;
  }

  QelResource* find(const std::string& name) { return QELfindResource(iv_pEngine, name.c_str()); }
  long var(QelResource* p, const char* szName) { return QELResourceGetVarInt(p, szName); }
  long nature(QelResource* p) { return var(p, "resource/nature") & ~0xC00L; }
  bool isNode(QelResource* p) { return (nature(p) & kNodeNature) != 0; }

  // Every resource (names of one to three levels) with its name, in name
  // order (fSorted) or as the engine lists them; the pointers hold until the
  // next work item.
  std::vector<std::pair<std::string, QelResource*>> resources(bool fSorted = true) {
    std::vector<std::pair<std::string, QelResource*>> v;
    selectAll(
        [](QelResource* p, void* pData) {
          static_cast<std::vector<std::pair<std::string, QelResource*>>*>(pData)->emplace_back(QelResourceGetName(p),
                                                                                                p);
          return 1;
        },
        &v);
    if (fSorted) std::sort(v.begin(), v.end());
    return v;
  }
  std::vector<std::string> resourceNames() {
    std::vector<std::string> names;
    for (auto& [name, p] : resources()) names.push_back(std::move(name));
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

  // A resource as a walk over them lists it, with its name.
  struct Listed {
    std::string_view name;
    QelResource* p;
  };

  // The model as the host sees it: what is placed (floating resources and
  // groups, and fixed resources that nothing selects) and the constituents
  // through which a floating resource runs on a node. Names are the
  // engine's own texts, which hold as long as the pointers do: until the
  // next work item, when the model is read again. What is asked of the
  // engine about it more than once is kept beside it.
  struct Model {
    // A floating resource or group with constituents.
    struct Floating {
      std::string_view name;
      uint32_t entry = 0;                     // its name's in names
      std::span<const std::string_view> options;  // its constituents, in rank order
      std::span<const uint32_t> entries;          // theirs in names
      bool fServer = false;                   // a server group (concurrent, with members)
      bool fMove = false;                     // a move group (floating, with members)
      bool fGroup = false;                    // a group, its options its members
    };
    Model() = default;
    Model(Model&&) = default;
    Model& operator=(Model&&) = default;
    Model(const Model&) = delete;  // the floating's views are into its own arrays
    std::vector<uint32_t> placed;           // entries of names, in name order
    std::vector<Floating> floating;         // in name order
    // Every floating's options and their entries, one after the other.
    std::vector<std::string_view> optionNames;
    std::vector<uint32_t> optionEntries;
    std::vector<std::string_view> binds;    // what a cycle binds again, in name order
    std::vector<uint32_t> bindEntries;      // theirs in names
    NameTable names;  // every resource, and what it selects
    bool fFull = false;  // all of it; else binds alone
    // Per entry, the desired state of the resource of that name once asked
    // for (kUnasked before).
    static constexpr long kUnasked = LONG_MIN;
    mutable std::vector<long> desired;
    // What a full model was read from, so that a later walk that finds the
    // same need not read it again: the walk's list, each resource's nature,
    // and what the walk over the partners of each that binds (in binds'
    // order) reported; a copy of every text, each ended by a NUL, as it
    // read then (a text freed since may have left its place to another).
    // A partner's text that is a listed name's is the name's copy; each
    // relationship's text is copied once.
    struct Basis {
      struct Link {
        const char* szRel;
        const char* szPartner;
        bool fListedPartner;  // the text of a listed name
      };
      std::vector<const char*> rels;  // the relationships' texts, each once
      TextIndex relIndex;              // their places in rels
      std::vector<Listed> listed;
      std::vector<long> natures;
      std::vector<QelResource*> bindResources;  // in binds' order
      std::vector<Link> links;
      std::vector<uint32_t> linkEnds;  // per bind, where its links end
      // The texts one after the other.
      struct Copies {
        std::unique_ptr<char[]> bytes;
        size_t size = 0, capacity = 0;
        void reserve(size_t n) {
          if (n <= capacity) return;
          std::unique_ptr<char[]> more(new char[n]);
          if (size != 0) memcpy(more.get(), bytes.get(), size);
          bytes = std::move(more);
          capacity = n;
        }
        // n bytes of p, the last of them its NUL.
        void add(const char* p, size_t n) {
          if (size + n > capacity) reserve(2 * (size + n));
          memcpy(bytes.get() + size, p, n);
          size += n;
        }
        const char* data() const { return bytes.get(); }
      } texts, relTexts;  // the names and the partners not listed; rels'
    } basis;

    const Floating* optionsAt(uint32_t entry) const {
      const uint32_t f = names[entry].floating;
      return f != NameTable::kNone ? &floating[f] : nullptr;
    }
    const Floating* options(std::string_view name) const {
      const uint32_t entry = names.indexOf(name);
      return entry != NameTable::kNone ? optionsAt(entry) : nullptr;
    }
  };
  // Constituent i of f, else as the engine finds it.
  QelResource* constituent(const Model& m, const Model::Floating& f, size_t i) {
    QelResource* p = m.names[f.entries[i]].p;
    return p != nullptr ? p : find(std::string(f.options[i]));
  }
  // The resource of an entry of m, else as the engine finds it by name.
  QelResource* resourceAt(const Model& m, uint32_t entry) {
    const NameTable::Entry& e = m.names[entry];
    return e.p != nullptr ? e.p : find(std::string(e.name));
  }
  // The resource of m by a name the engine gave, else as the engine finds it.
  QelResource* find(const Model& m, const char* szName) {
    const uint32_t entry = m.names.byText(szName);
    if (entry != NameTable::kNone && m.names[entry].p != nullptr) return m.names[entry].p;
    return find(m, std::string_view(szName));
  }
  // The resource of m by name, else as the engine finds it.
  QelResource* find(const Model& m, std::string_view name) {
    const NameTable::Entry* slot = m.names.find(name);
    return slot != nullptr && slot->p != nullptr ? slot->p : find(std::string(name));
  }
  // The model as the last work item left it, read once after each (what
  // binds alone, when fFull is false).
  const Model& model(bool fFull = true) {
    if (!iv_fModelRead || (fFull && !iv_model.fFull)) {
      if (fFull && iv_fPrevious && sameBasis(iv_previous.basis)) {
        iv_model = std::move(iv_previous);
        iv_model.desired.assign(iv_model.names.size(), Model::kUnasked);
      } else {
        iv_model = readModel(fFull);
      }
      iv_previous = Model();
      iv_fPrevious = false;
      iv_fModelRead = true;
    }
    return iv_model;
  }
  // Before a work item changes the model: a full one read since the last
  // is kept to be compared with the model that follows (its texts and
  // pointers are not read again); one of what binds alone is dropped.
  void forgetModel() {
    if (iv_fModelRead) {
      iv_fPrevious = iv_model.fFull;
      iv_previous = iv_fPrevious ? std::move(iv_model) : Model();
    }
    iv_model = Model();
    iv_fModelRead = false;
    std::vector<Listed>().swap(iv_listed);
    iv_fListed = false;
  }
  Model readModel(bool fFull) {
    Model m;
    m.fFull = fFull;
    const std::vector<Listed>& all = listed();
    Model::Basis& basis = m.basis;
    // Per resource listed, its name's entry.
    std::vector<uint32_t> entryOf;
    if (fFull) {
      m.names.reserve(all.size());
      entryOf.resize(all.size());
      size_t nText = 0;
      for (const Listed& r : all) nText += r.name.size() + 1;
      basis.texts.reserve(3 * nText);
      constexpr size_t kAhead = 8;
      for (size_t i = 0; i < all.size(); ++i) {
        if (i + kAhead < all.size()) m.names.prefetch(all[i + kAhead].name);
        const Listed& r = all[i];
        const uint32_t entry = m.names.add(r.name);
        NameTable::Entry& e = m.names[entry];
        if (e.p == nullptr) e.p = r.p;
        m.names.indexText(entry);
        entryOf[i] = entry;
        basis.texts.add(r.name.data(), r.name.size() + 1);  // with its NUL
      }
      basis.listed = all;
      basis.natures.resize(all.size());
    }
    // What binds, in name order (the engine's order among resources of one
    // name); fixed resources in the engine's order.
    struct Bind {
      std::string_view name;
      QelResource* p;
      long nature;
      uint32_t listed;
      uint64_t key;  // the name's first 8 bytes, big-endian, zero after its end
    };
    auto keyOf = [](std::string_view name) {
      uint64_t k = 0;
      const size_t n = std::min<size_t>(name.size(), 8);
      for (size_t i = 0; i < n; ++i) k |= static_cast<uint64_t>(static_cast<unsigned char>(name[i])) << (56 - 8 * i);
      return k;
    };
    std::vector<Bind> binds;
    std::vector<uint32_t> fixed;  // listed
    for (uint32_t i = 0; i < all.size(); ++i) {
      const Listed& r = all[i];
      const long n = nature(r.p);
      if (fFull) basis.natures[i] = n;
      if (n & kNodeNature) continue;
      if (n & (0x2 | 0x4 | 0x8 | 0x10))
        binds.push_back(Bind{r.name, r.p, n, i, keyOf(r.name)});
      else if (fFull && (n & 0x1))
        fixed.push_back(i);
    }
    // The keys order names as their bytes do; equal keys leave it to the
    // whole names.
    auto byName = [](const Bind& a, const Bind& b) { return a.key != b.key ? a.key < b.key : a.name < b.name; };
    if (!std::is_sorted(binds.begin(), binds.end(), byName)) std::stable_sort(binds.begin(), binds.end(), byName);
    m.binds.reserve(binds.size());
    for (const Bind& b : binds) m.binds.push_back(b.name);
    if (!fFull) return m;
    m.bindEntries.reserve(binds.size());
    for (const Bind& b : binds) m.bindEntries.push_back(entryOf[b.listed]);
    // A floating resource runs through what it selects, in rank order; a
    // group through its members. Read in name order, resources of one name
    // follow each other and become one entry, the constituents in the order
    // listed (as a map of names keeps them).
    // A relationship that orders what a resource runs through: "Selects/N"
    // (rank N) or "HasMember".
    struct RelKind {
      bool fSelects, fMember;
      int rank;
    };
    // An option: rank, name, entry (kNone when not found by its text).
    using Option = std::tuple<int, std::string_view, uint32_t>;
    struct Constituents {
      std::vector<Option> ranked, members;
      std::vector<RelKind> kinds;  // per rels
      Model::Basis* pBasis;
      const Model* pModel;
    } cs;
    cs.pBasis = &basis;
    cs.pModel = &m;
    basis.relIndex.reserve(64);
    basis.linkEnds.reserve(binds.size());
    basis.links.reserve(8 * binds.size());
    m.optionNames.reserve(8 * binds.size());
    m.optionEntries.reserve(8 * binds.size());
    // Per floating, where its options start (and where the last ends).
    std::vector<uint32_t> firstOption;
    firstOption.reserve(binds.size() + 1);
    basis.bindResources.reserve(binds.size());
    for (const Bind& b : binds) basis.bindResources.push_back(b.p);
    for (size_t k = 0; k < binds.size(); ++k) {
      const Bind& b = binds[k];
      cs.ranked.clear();
      cs.members.clear();
      QELResourceForEachRelationshipPartner(
          b.p, 0,
          [](const char* szRel, const char* szPartner, void* pData) {
            auto* pCs = static_cast<Constituents*>(pData);
            Model::Basis& basis = *pCs->pBasis;
            const Model& m = *pCs->pModel;
            const uint32_t entry = m.names.byText(szPartner);
            const bool fListed = entry != NameTable::kNone;
            basis.links.push_back(Model::Basis::Link{szRel, szPartner, fListed});
            std::string_view partner;
            if (fListed) {
              partner = m.names[entry].name;
            } else {
              partner = szPartner != nullptr ? szPartner : "";
              basis.texts.add(partner.data(), partner.size() + 1);  // with its NUL
            }
            if (szRel == nullptr) return 1;
            uint32_t r = basis.relIndex.find(szRel);
            if (r == TextIndex::kNone) {
              const size_t nRel = strlen(szRel);
              r = static_cast<uint32_t>(basis.rels.size());
              basis.rels.push_back(szRel);
              basis.relIndex.add(szRel, r);
              basis.relTexts.add(szRel, nRel + 1);
              const bool fSelects = strncmp(szRel, "Selects/", 8) == 0;
              pCs->kinds.push_back(RelKind{fSelects, !fSelects && strcmp(szRel, "HasMember") == 0,
                                           fSelects ? atoi(szRel + 8) : 0});
            }
            const RelKind& k = pCs->kinds[r];
            if (k.fSelects)
              pCs->ranked.emplace_back(k.rank, partner, entry);
            else if (k.fMember)
              pCs->members.emplace_back(static_cast<int>(pCs->members.size()), partner, entry);
            return 1;
          },
          &cs);
      basis.linkEnds.push_back(static_cast<uint32_t>(basis.links.size()));
      std::vector<Option>& ranked = cs.ranked.empty() ? cs.members : cs.ranked;
      if (ranked.empty()) continue;
      std::sort(ranked.begin(), ranked.end());
      const bool fServer = (b.nature & 0x4) && !cs.members.empty();
      const bool fMove = (b.nature & 0x2) && !cs.members.empty();
      // Resources of one name follow each other: their options do too.
      if (m.floating.empty() || m.floating.back().name != b.name) {
        m.floating.emplace_back();
        firstOption.push_back(static_cast<uint32_t>(m.optionNames.size()));
        Model::Floating& f = m.floating.back();
        f.name = b.name;
        f.entry = m.bindEntries[k];
      }
      Model::Floating& f = m.floating.back();
      f.fServer = f.fServer || fServer;
      f.fMove = f.fMove || fMove;
      f.fGroup = f.fGroup || !cs.members.empty();
      for (const auto& [rank, name, listedEntry] : ranked) {
        // A partner the walk listed has the text it was listed with.
        const uint32_t entry = listedEntry != NameTable::kNone ? listedEntry : m.names.add(name);
        m.names[entry].fSelected = true;
        m.optionNames.push_back(name);
        m.optionEntries.push_back(entry);
      }
    }
    firstOption.push_back(static_cast<uint32_t>(m.optionNames.size()));
    for (uint32_t i = 0; i < m.floating.size(); ++i) {
      Model::Floating& f = m.floating[i];
      const uint32_t at = firstOption[i], n = firstOption[i + 1] - at;
      f.options = std::span<const std::string_view>(m.optionNames).subspan(at, n);
      f.entries = std::span<const uint32_t>(m.optionEntries).subspan(at, n);
      m.names[f.entry].floating = i;
    }
    // What is placed: what binds, and the fixed resources nothing selects,
    // in name order.
    std::vector<std::pair<std::string_view, uint32_t>> alone;
    for (const uint32_t i : fixed)
      if (!m.names[entryOf[i]].fSelected) alone.emplace_back(all[i].name, entryOf[i]);
    auto first = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(alone.begin(), alone.end(), first)) std::sort(alone.begin(), alone.end(), first);
    m.placed.reserve(binds.size() + alone.size());
    for (size_t i = 0, j = 0; i < binds.size() || j < alone.size();) {
      if (j == alone.size() || (i < binds.size() && !(alone[j].first < binds[i].name)))
        m.placed.push_back(m.bindEntries[i++]);
      else
        m.placed.push_back(alone[j++].second);
    }
    m.desired.assign(m.names.size(), Model::kUnasked);
    return m;
  }

  // Whether a walk over the model now finds what the basis was read from:
  // the same resources under the same texts, natures and partners, so that
  // reading it again would give the same model.
  bool sameBasis(const Model::Basis& basis) {
    const std::vector<Listed>& all = listed();
    if (all.size() != basis.listed.size()) return false;
    struct Texts {
      const char* p;
      const char* pEnd;
      // Whether the next copied text is sz's n characters; steps over it.
      bool next(const char* sz, size_t n) {
        if (static_cast<size_t>(pEnd - p) <= n || (n != 0 && memcmp(p, sz, n) != 0) || p[n] != '\0') return false;
        p += n + 1;
        return true;
      }
    } texts{basis.texts.data(), basis.texts.data() + basis.texts.size};
    for (size_t i = 0; i < all.size(); ++i) {
      const Listed& now = all[i];
      const Listed& then = basis.listed[i];
      if (now.p != then.p || now.name.data() != then.name.data() || now.name.size() != then.name.size() ||
          !texts.next(now.name.data(), now.name.size()))
        return false;
    }
    for (size_t i = 0; i < all.size(); ++i)
      if (nature(all[i].p) != basis.natures[i]) return false;
    // Then the same resources bind, in the same order: their partners, in
    // the order they were read.
    struct Walk {
      const Model::Basis* pBasis;
      Texts* pTexts;
      size_t next, end;
      bool fSame;
    } w{&basis, &texts, 0, 0, true};
    for (size_t k = 0; k < basis.bindResources.size(); ++k) {
      w.end = basis.linkEnds[k];
      QELResourceForEachRelationshipPartner(
          basis.bindResources[k], 0,
          [](const char* szRel, const char* szPartner, void* pData) {
            auto* pw = static_cast<Walk*>(pData);
            const Model::Basis::Link* pThen = pw->next < pw->end ? &pw->pBasis->links[pw->next] : nullptr;
            // A listed name's text was compared with the names; a
            // relationship's is once the walk is over.
            pw->fSame = pThen != nullptr && szRel == pThen->szRel && szPartner == pThen->szPartner &&
                        (pThen->fListedPartner ||
                         pw->pTexts->next(szPartner != nullptr ? szPartner : "", szPartner != nullptr ? strlen(szPartner) : 0));
            ++pw->next;
            return pw->fSame ? 1 : 0;
          },
          &w);
      if (!w.fSame || w.next != w.end) return false;
    }
    // Every relationship's text was met in the walk again, where it was.
    Texts relTexts{basis.relTexts.data(), basis.relTexts.data() + basis.relTexts.size};
    for (const char* sz : basis.rels)
      if (!relTexts.next(sz, strlen(sz))) return false;
    return texts.p == texts.pEnd && relTexts.p == relTexts.pEnd;
  }

  static bool online(long observed) { return (observed & (0x100 | 0x200 | 0x400)) != 0; }
  static bool bound(long binding) { return (binding & ~0x200L) == 0x2; }

  // Whether a constituent of a placed resource is to run. The binder binds
  // every usable member of a server group; the group's own evaluation
  // selects as many as its availability target asks for (its variable
  // "group/selected/<group>" on the member), and only those run.
  bool runs(const Model::Floating& owner, QelResource* q) {
    if (!bound(var(q, "status/binding"))) return false;
    return !owner.fServer || var(q, ("group/selected/" + std::string(owner.name)).c_str()) == 1;
  }

  // Whether the comma-separated list s has part p: ",p," is found in ",s,".
  static bool listHas(const std::string& s, std::string_view p) {
    for (size_t at = s.find(p); at != std::string::npos; at = s.find(p, at + 1))
      if ((at == 0 || s[at - 1] == ',') && (at + p.size() == s.size() || s[at + p.size()] == ',')) return true;
    return false;
  }
  // The parts joined by commas, each once.
  template <class Parts>
  static std::string join(const Parts& parts) {
    std::string s;
    for (const auto& p : parts)
      if (s.empty() || !listHas(s, p)) {
        if (!s.empty()) s += ',';
        s += p;
      }
    return s;
  }

  // The decisions: per placed resource, its node (the nodes, for what runs
  // in several places), its desired state, the observed state where it runs
  // and the orders sent for it.
  std::vector<Row> rows() {
    const Model& m = model();
    std::vector<Row> v;
    v.reserve(m.placed.size());
    // The texts of a row are the engine's (good until the next work item)
    // or constant ones, copied once into the row.
    std::vector<std::string_view> nodes, observed, orderNodes;
    std::vector<std::string_view> agents, roles;
    std::deque<std::string> rare;
    std::vector<const std::string*> kinds;
    // An order for a constituent, and the node it runs on (when it names one).
    struct Sent {
      const OrderSent* pOrder;
      bool fNode;
      std::string_view node;
    };
    std::vector<Sent> sent;
    std::vector<std::optional<std::string_view>> nodeOf;
    // The orders of the last step by the entry of the name they went to.
    std::vector<const OrderSent*> orderOf;
    if (!iv_lastOrder.empty()) {
      orderOf.assign(m.names.size(), nullptr);
      for (const auto& [name, order] : iv_lastOrder)
        if (const uint32_t entry = m.names.indexOf(name); entry != NameTable::kNone) orderOf[entry] = &order;
    }
    for (const uint32_t entry : m.placed) {
      const std::string_view name = m.names[entry].name;
      QelResource* p = resourceAt(m, entry);
      Row& r = v.emplace_back();
      r.name = name;
      assignDesired(&r.desired, var(p, "status/desired"));
      rare.clear();
      r.observed = observedText(var(p, "status/observed"), &rare);
      const Model::Floating* f = m.optionsAt(entry);
      // The node of each constituent, once asked for.
      nodeOf.clear();
      if (f != nullptr) {
        nodeOf.resize(f->options.size());
        nodes.clear();
        observed.clear();
        for (size_t i = 0; i < f->options.size(); ++i)
          if (QelResource* q = constituent(m, *f, i); q != nullptr && runs(*f, q)) {
            nodeOf[i] = runsOn(q);
            nodes.push_back(*nodeOf[i]);
            observed.push_back(observedText(var(q, "status/observed"), &rare));
          }
        r.node = nodes.empty() ? "-" : join(nodes);
        if (!observed.empty()) r.observed = join(observed);
      } else {
        r.node = runsOn(p);
      }
      // The orders for it or for what it runs through: "stop on node1;
      // start on node2" (the nodes of each kind in the order met).
      if (!iv_lastOrder.empty()) {
        kinds.clear();
        agents.clear();
        roles.clear();
        sent.clear();
        const size_t nWith = f != nullptr ? f->options.size() : 1;
        for (size_t i = 0; i < nWith; ++i) {
          const OrderSent* o = orderOf[f != nullptr ? f->entries[i] : entry];
          if (o == nullptr) continue;
          if (std::none_of(kinds.begin(), kinds.end(), [&](const std::string* k) { return *k == o->order; }))
            kinds.push_back(&o->order);
          Sent s{o, false, std::string_view()};
          if (f != nullptr && f->options[i] != name) {
            if (!nodeOf[i])
              if (QelResource* q = constituent(m, *f, i); q != nullptr) nodeOf[i] = runsOn(q);
            if (nodeOf[i] && *nodeOf[i] != "-") s.fNode = true, s.node = *nodeOf[i];
          }
          sent.push_back(s);
          agents.push_back(o->agent);
          roles.push_back(o->role);
        }
        std::sort(kinds.begin(), kinds.end(), [](const std::string* a, const std::string* b) {
          return (*a == "stop") > (*b == "stop");  // stops first, as they are sent
        });
        for (const std::string* k : kinds) {
          orderNodes.clear();
          for (const Sent& o : sent)
            if (o.fNode && o.pOrder->order == *k) orderNodes.push_back(o.node);
          if (!r.order.empty()) r.order += "; ";
          r.order += *k;
          if (!orderNodes.empty()) {
            r.order += " on ";
            r.order += join(orderNodes);
          }
        }
        r.agent = join(agents);
        r.role = join(roles);
      }
    }
    // A group of floating members is where its members are (as the rows
    // above place them).
    constexpr size_t kNoRow = SIZE_MAX;
    std::vector<size_t> rowOf(m.names.size(), kNoRow);
    for (size_t i = 0; i < v.size(); ++i) rowOf[m.placed[i]] = i;
    std::vector<std::pair<size_t, std::pair<std::string, std::string>>> updates;
    for (size_t i = 0; i < v.size(); ++i) {
      const Model::Floating* f = m.optionsAt(m.placed[i]);
      if (f == nullptr || f->options.empty()) continue;
      nodes.clear();
      observed.clear();
      bool fAllPlaced = true;
      for (const uint32_t c : f->entries) {
        const size_t b = rowOf[c];
        if (b == kNoRow || m.optionsAt(c) == nullptr) {
          fAllPlaced = false;
          break;
        }
        const Row& member = v[b];
        if (member.node != "-") nodes.push_back(member.node);
        observed.push_back(member.observed);
      }
      if (!fAllPlaced) continue;
      updates.push_back({i, {nodes.empty() ? "-" : join(nodes), join(observed)}});
    }
    for (auto& [i, u] : updates) {
      v[i].node = std::move(u.first);
      v[i].observed = std::move(u.second);
    }
    return v;
  }
  void forgetOrders() { iv_lastOrder.clear(); }

  // The desired state of a placed resource (1 online, 2 offline, 0 none):
  // its own, unless a group it belongs to is desired offline; a resource
  // that desires nothing takes its group's.
  long desired(const Model& m, QelResource* p, int depth = 0) {
    if (p == nullptr) return 0;
    long d = var(p, "status/desired");
    if (depth > 8) return d;
    std::vector<const char*> groups;
    QELResourceForEachRelationshipPartner(
        p, 1,
        [](const char* szRel, const char* szPartner, void* pData) {
          if (szRel != nullptr && szPartner != nullptr && strcmp(szRel, "HasMember") == 0)
            static_cast<std::vector<const char*>*>(pData)->push_back(szPartner);
          return 1;
        },
        &groups);
    for (const char* g : groups) {
      const long gd = desired(m, find(m, g), depth + 1);
      if (gd == 2) return 2;
      if (d == 0) d = gd;
    }
    return d;
  }
  // desired() of the resource of an entry of m, asked once.
  long desiredAt(const Model& m, uint32_t entry) {
    long& d = m.desired[entry];
    if (d == Model::kUnasked) d = desired(m, resourceAt(m, entry));
    return d;
  }

  // The work item that carries out a cycle's decisions through the agent
  // role "Automation": a start order for every constituent that is to run
  // (bound, and for a server group also selected), whose resource is desired
  // online and that is not online; a stop order for every other one that is
  // online and either is not to run or belongs to a resource desired
  // offline.
  std::string orderText() {
    const Model& m = model();
    std::vector<std::string_view> start, stop;
    for (const Model::Floating& f : m.floating) {
      const long d = desiredAt(m, f.entry);
      for (size_t i = 0; i < f.options.size(); ++i) {
        const std::string_view c = f.options[i];
        QelResource* q = constituent(m, f, i);
        if (q == nullptr) continue;
        const bool fBound = runs(f, q);
        const bool fOnline = online(var(q, "status/observed"));
        if (fBound && d == 1 && !fOnline) start.push_back(c);
        if ((!fBound || d == 2) && fOnline) stop.push_back(c);
      }
    }
    std::string text;
    auto send = [&](const std::vector<std::string_view>& v, int nOrder) {
      if (v.empty()) return;
      if (!text.empty()) text += "ClearResourceSelection ";
      text += "AddByName ";
      text += std::to_string(v.size());
      for (std::string_view c : v) appendQuoted(&text, c);
      text += " SendOrder 'Automation' ";
      text += std::to_string(nOrder);
      text += '\n';
    };
    send(stop, 2);
    send(start, 1);
    return text;
  }
  // The text that tells the server and move groups of a change of their
  // members' observed states: order 1 of the role "GroupObserver" to each
  // changed member, which queues its group for evaluation. A move group
  // keeps its own observed state from what it was told, and the binder
  // reads that state. A broken group (its roles are not all defined) has
  // no observer links to tell.
  std::string observerText(const std::vector<std::string>& names) {
    const Model& m = model();
    constexpr long kBroken = 2;  // "group/flag/startable"
    std::vector<const Model::Floating*> groups;
    for (const Model::Floating& f : m.floating) {
      if (f.fServer) {
        groups.push_back(&f);
      } else if (f.fMove) {
        QelResource* p = resourceAt(m, f.entry);
        if (p != nullptr && var(p, "group/flag/startable") != kBroken) groups.push_back(&f);
      }
    }
    std::vector<std::string_view> members;
    for (const std::string& n : names)
      for (const Model::Floating* f : groups)
        if (std::find(f->options.begin(), f->options.end(), n) != f->options.end()) {
          members.push_back(n);
          break;
        }
    // A group told of its members evaluates its own observed state, and a
    // group it is a member of (a vorla group that holds a move group) reads
    // that state: it is told in a work item of its own once the first is
    // evaluated, and so on up the nesting. Told in the same work item, it
    // read the state its member had before.
    iv_laterTells.clear();
    std::vector<std::string_view> told = members, all = members;
    while (!told.empty() && iv_laterTells.size() < 8) {
      std::vector<std::string_view> next;
      for (const std::string_view t : told)
        for (const Model::Floating& f : m.floating) {
          if (!f.fGroup || std::find(f.options.begin(), f.options.end(), t) == f.options.end()) continue;
          const bool held = std::any_of(m.floating.begin(), m.floating.end(), [&](const Model::Floating& p) {
            return p.fGroup && std::find(p.options.begin(), p.options.end(), f.name) != p.options.end();
          });
          if (held && std::find(all.begin(), all.end(), f.name) == all.end()) {
            next.push_back(f.name);
            all.push_back(f.name);
          }
        }
      if (!next.empty()) iv_laterTells.push_back(tellText(next));
      told = std::move(next);
    }
    return members.empty() ? "" : tellText(members);
  }
  // The statements that send order 1 of the role "GroupObserver" to names.
  static std::string tellText(const std::vector<std::string_view>& names) {
    std::string text = "AddByName " + std::to_string(names.size());
    for (std::string_view n : names) appendQuoted(&text, n);
    return text + " SendOrder 'GroupObserver' 1\nClearResourceSelection ";
  }
  // The text that binds the floating resources and groups again.
  std::string bindText() {
    const Model& m = model(false);
    if (m.binds.empty()) return "";
    std::string text = "AddByName " + std::to_string(m.binds.size());
    for (std::string_view b : m.binds) appendQuoted(&text, b);
    return text + " Bind\n";
  }
  // " 'NAME'" appended to a statement's text.
  static void appendQuoted(std::string* pText, std::string_view name) {
    *pText += " '";
    *pText += name;
    *pText += '\'';
  }
  static std::string quoted(const std::string& s) { return "'" + s + "'"; }

  // Runs the statements given, then binds again (see bindText), in one work
  // item; false when the engine refused it. The resources wanted online
  // that the binder gave up go to standard error, under WHAT, with the
  // binder log's lines; *pGivenUp receives them.
  bool bind(const std::string& statements, const std::string& what, std::vector<std::string>* pGivenUp) {
    pGivenUp->clear();
    // The groups that hold a group told in statements hear of it once
    // that group is evaluated, each level in a work item of its own.
    std::vector<std::string> later;
    later.swap(iv_laterTells);
    if (!later.empty()) {
      if (!runText(statements)) return false;
      for (size_t i = 0; i + 1 < later.size(); ++i)
        if (!runText(later[i])) return false;
    }
    if (!runText((later.empty() ? statements : later.back()) + bindText())) return false;
    bool fNoProblem = false;
    *pGivenUp = givenUp(true, &fNoProblem);
    if (pGivenUp->empty()) return true;
    const std::vector<std::string> lines = giveUpLines(*pGivenUp);
    for (const std::string& line : lines)
      fprintf(stderr, "vorla-sim: %s: the binder gave up: %s\n", what.c_str(), line.c_str());
    if (lines.empty())
      fprintf(stderr, "vorla-sim: %s: the binder gave up %s\n", what.c_str(),
              fNoProblem ? "the binding problem" : "resources");
    return true;
  }

  // Runs a work item made of TVS statements; false when it cannot be
  // encoded or the engine refused it.
  bool runText(const std::string& statements) {
    if (statements.empty()) return true;
    WorkItem vector;
    bool fEncoded;
    {
      Phases::Scope timing(g_phases, Phases::Encode);
      fEncoded = encodeText("workitem 'vorla-sim'\n" + statements + "END\n", "(step)", &vector, g_trace);
    }
    if (!fEncoded) return false;
    const Qel_Int rc = execute(vector);
    return std::max<Qel_Int>(rc, worstReport()) < 8;
  }

 private:
  // Calls fn for every resource (names of one to three levels).
  void selectAll(int (*fn)(QelResource*, void*), void* pData) {
    const Qel_String all[] = {"*", "*/*", "*/*/*"};
    const Qel_String_Array_Structure arr = {3, all};
    QELinsAddByName(iv_pEngine, &arr);
    QELforEachSelectedResource(iv_pEngine, fn, pData);
    QELinsClearResourceSelection(iv_pEngine);
  }

  // The node a resource runs on: its "RunsOn" partner that is a node (the
  // engine's text, good until the next work item).
  std::string_view runsOn(QelResource* p) {
    struct Found {
      bool f = false;
      std::string_view node = "-";
    } found;
    QELResourceForEachRelationshipPartner(
        p, 0,
        [](const char* szRel, const char* szPartner, void* pData) {
          auto* pFound = static_cast<Found*>(pData);
          if (pFound->f || szRel == nullptr || strcmp(szRel, "RunsOn") != 0) return 1;
          pFound->f = true;
          pFound->node = szPartner != nullptr ? szPartner : "";
          return 0;  // the first is the one
        },
        &found);
    return found.node;
  }

  void drainOrders() {
    AgentQueue* q = QELgetAgentQueue(iv_pEngine);
    while (AgentQueueHasMoreOrders(q)) {
      AgentOrder* o = AgentQueueDequeue(q);
      if (o == nullptr) break;
      const std::string resource = getOrderName(o), role = getOrderRole(o);
      const std::optional<std::string_view> a = iv_agents.find(resource, role);
      // Orders come in name order mostly: the end is the place to try first.
      iv_lastOrder.insert_or_assign(
          iv_lastOrder.end(), resource,
          OrderSent{orderName(getOrderId(o)), role, a ? std::string(*a) : "-", getOrderId(o)});
      delete_AgentOrder(o);
    }
    // What the engine reported of the work item: each return code with the
    // instruction it names.
    iv_reports.clear();
    Report pending;
    for (unsigned i = 0; i < qel_host_trace_count(); ++i) {
      const char* sz = qel_host_trace_line(i, nullptr, nullptr);
      if (sz == nullptr) continue;
      if (strncmp(sz, "ZANDU-PCODE ", 12) == 0) {
        notePlace(sz + 12, &pending);
      } else if (strncmp(sz, "ZANDU-SETRETCODE ", 17) == 0) {
        Report r = pending;
        pending = Report();
        int used = 0;
        unsigned reason = 0;
        if (sscanf(sz + 17, "%d:%u:%n", &r.code, &reason, &used) < 2 || used == 0) continue;
        r.reason = reason;
        r.text = sz + 17 + used;
        r.line = sz + 17;
        iv_reports.push_back(r);
      }
    }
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

 public:
  // A return code the engine reported for the last work item, with the
  // instruction it was met at (counted from 1 in its procedure; 0 when the
  // report names none).
  struct Report {
    int code = 0;
    unsigned reason = 0;
    std::string text;       // the engine's text
    std::string line;       // "code:reason:text"
    std::string procedure;  // the procedure's name, "MAIN" for the work item's own
    uint32_t instruction = 0;
    std::string mnemonic;
  };
  const std::vector<Report>& reports() const { return iv_reports; }
  int worstReport() const {
    int worst = 0;
    for (const Report& r : iv_reports) worst = std::max(worst, r.code);
    return worst;
  }
  void printErrors() const {
    for (const Report& r : iv_reports)
      if (r.code >= 8) fprintf(stderr, "vorla-sim: engine: %s\n", r.line.c_str());
  }

  // An order sent in the last step, to a constituent.
  struct OrderSent {
    std::string order, role, agent;
    uint32_t id = 0;
  };
  const std::map<std::string, OrderSent, std::less<>>& lastOrders() const { return iv_lastOrder; }

  // The number of resources of the model (counted once after each work
  // item).
  size_t resourceCount() { return listed().size(); }

  // The placed resources desired online that the binder gave up: the
  // binding status it writes when it finds no solution for a resource (on a
  // group that has none of its own, on every one of its constituents), or,
  // right after a bind cycle, all of them when it built no binding problem
  // at all (*pfNoProblem). A resource that the relaxation of non-preferred
  // options took out is on its way to a preferred option (failback), and is
  // not given up.
  std::vector<std::string> givenUp(bool fAfterBind, bool* pfNoProblem) {
    const Model& m = model();
    *pfNoProblem = fAfterBind && !m.binds.empty() && QELgetLastBinderResults(iv_pEngine) == nullptr;
    const BinderLog log = binderLog();
    auto noSolution = [&](QelResource* p) { return (var(p, "status/binding") & (kSacrificed | kSacrifical)) != 0; };
    std::vector<std::string> v;
    for (size_t k = 0; k < m.binds.size(); ++k) {
      const std::string_view b = m.binds[k];
      const uint32_t entry = m.bindEntries[k];
      QelResource* p = resourceAt(m, entry);
      if (p == nullptr || desiredAt(m, entry) != 1) continue;
      bool f = *pfNoProblem;
      if (!f) {
        const long binding = var(p, "status/binding");
        f = (binding & (kSacrificed | kSacrifical)) != 0;
        if (!f && (binding & ~0x200L) == 0) {
          if (const Model::Floating* o = m.optionsAt(entry)) {
            f = !o->options.empty();
            for (size_t i = 0; f && i < o->options.size(); ++i) {
              QelResource* q = constituent(m, *o, i);
              f = q != nullptr && noSolution(q);
            }
          }
        }
      }
      if (f && !*pfNoProblem && !log.discardedBy.empty()) {
        auto d = log.discardedBy.find(std::string(b));
        if (d != log.discardedBy.end() && d->second == "Non preferred") f = false;
      }
      if (f) v.emplace_back(b);
    }
    return v;
  }
  // The resources wanted online that the model leaves unplaced, whatever
  // made it so: what the binder places (floating resources and groups)
  // with none of its constituents or members bound, and no order of the
  // last step outstanding for any of them (a failback between its stop and
  // its start is on its way).
  std::vector<std::string> unplacedWanted() {
    const Model& m = model();
    std::vector<std::string> v;
    for (size_t k = 0; k < m.binds.size(); ++k) {
      const uint32_t entry = m.bindEntries[k];
      const Model::Floating* f = m.optionsAt(entry);
      if (resourceAt(m, entry) == nullptr || desiredAt(m, entry) != 1) continue;
      // Nothing to run on: no member, no option.
      if (f == nullptr) {
        v.emplace_back(m.binds[k]);
        continue;
      }
      if (!placedThrough(m, *f, 0) && !ordered(m, entry, 0)) v.emplace_back(m.binds[k]);
    }
    return v;
  }
  // Whether f runs somewhere: a constituent bound to run, or for a group a
  // member that runs through its own constituents or members (a floating
  // member's own binding status tells nothing of where it runs, and one
  // that selects nothing runs nowhere).
  bool placedThrough(const Model& m, const Model::Floating& f, int depth) {
    for (size_t i = 0; i < f.options.size(); ++i) {
      const Model::Floating* member = depth < 4 ? m.optionsAt(f.entries[i]) : nullptr;
      if (member != nullptr) {
        if (placedThrough(m, *member, depth + 1)) return true;
      } else if (QelResource* q = constituent(m, f, i);
                 q != nullptr && (nature(q) & (0x2 | 0x4 | 0x8 | 0x10)) == 0 && runs(f, q)) {
        return true;
      }
    }
    return false;
  }
  // Whether the last step sent an order to the resource of entry or to
  // what it runs through (a group's members' constituents too).
  bool ordered(const Model& m, uint32_t entry, int depth) const {
    if (iv_lastOrder.find(m.names[entry].name) != iv_lastOrder.end()) return true;
    const Model::Floating* f = depth < 4 ? m.optionsAt(entry) : nullptr;
    for (size_t i = 0; f != nullptr && i < f->entries.size(); ++i)
      if (ordered(m, f->entries[i], depth + 1)) return true;
    return false;
  }
  // The lines of the last bind cycle's log that tell of the give-up of the
  // resources named: those that name one of them (after the line of the
  // relaxation technique they come under), and those that end the whole
  // problem (the binder's memory, a relaxation that failed or stopped).
  std::vector<std::string> giveUpLines(const std::vector<std::string>& names) {
    std::vector<std::string> lines;
    std::string technique;
    bool fTechniqueShown = false;
    for (const std::string& line : binderLog().lines) {
      if (line.rfind("Relaxation technique ", 0) == 0) {
        technique = line;
        fTechniqueShown = false;
        continue;
      }
      bool f = line.rfind("Binder memory cannot hold", 0) == 0 || line.rfind("Relaxation failed", 0) == 0 ||
               line.rfind("Relaxation stopped", 0) == 0;
      if (!f)
        for (const std::string& n : names)
          if (namesWord(line, n)) f = true;
      if (!f) continue;
      if (!technique.empty() && !fTechniqueShown && line.rfind("Relaxation ", 0) != 0) {
        lines.push_back(technique);
        fTechniqueShown = true;
      }
      if (lines.empty() || lines.back() != line) lines.push_back(line);
    }
    return lines;
  }

 private:
  static constexpr long kSacrificed = 0x10, kSacrifical = 0x20;

  // The last bind cycle's log: its lines, and the relaxation technique
  // under which each resource was discarded ("Discarded NAME").
  struct BinderLog {
    std::vector<std::string> lines;
    std::map<std::string, std::string> discardedBy;
  };
  BinderLog binderLog() {
    BinderLog log;
    const IString* pLog = QELgetLastBinderLog(iv_pEngine);
    const char* sz = pLog != nullptr ? static_cast<const char*>(*pLog) : nullptr;
    if (sz == nullptr) return log;
    std::istringstream in(sz);
    std::string technique;
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      if (line.rfind("Relaxation technique ", 0) == 0) technique = line.substr(21);
      else if (line.rfind("Discarded ", 0) == 0) log.discardedBy[line.substr(10)] = technique;
      log.lines.push_back(line);
    }
    return log;
  }
  // Whether the line names the resource as a word of its own.
  static bool namesWord(const std::string& line, const std::string& name) {
    auto part = [](char c) { return isalnum(static_cast<unsigned char>(c)) || strchr("@/_.-", c) != nullptr; };
    for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1))
      if ((at == 0 || !part(line[at - 1])) && (at + name.size() == line.size() || !part(line[at + name.size()])))
        return true;
    return false;
  }

  // "WORKITEM.PROCEDURE.N:MNEMONIC" of a report's instruction.
  static void notePlace(const char* sz, Report* r) {
    const char* colon = strrchr(sz, ':');
    if (colon == nullptr) return;
    const std::string head(sz, colon);
    const size_t dot = head.rfind('.');
    if (dot == std::string::npos || dot + 1 == head.size() ||
        head.find_first_not_of("0123456789", dot + 1) != std::string::npos)
      return;
    const std::string proc = head.substr(0, dot);
    const size_t pd = proc.rfind('.');
    r->procedure = pd == std::string::npos ? proc : proc.substr(pd + 1);
    r->instruction = static_cast<uint32_t>(strtoul(head.c_str() + dot + 1, nullptr, 10));
    r->mnemonic = colon + 1;
  }

  // The agent each order of a work item's response went to: the response's
  // table of agent orders names agent, resource and role.
  void noteAgents(char* response, uint32_t length) {
    iv_agents.clear();
    if (response == nullptr || length == 0) return;
    // The decoder prints its walk without a trace handler: a silent one.
    static int s_quiet;
    qel_trace_handler* h = qel_createTraceHandler(&s_quiet, &s_quiet, 0, 0);
    h->WyxLog_entering = h->WyxLog_exiting = [](void*, void*, const char*, const char*) {};
    h->WyxLog_fine = h->WyxLog_finer = h->WyxLog_finest = h->WyxLog_config = h->WyxLog_severe =
        h->WyxLog_warning = h->WyxLog_info = [](void*, void*, const char*, const char*, const char*) {};
    CompleteStream* cs = qel_preprocessStream(response, static_cast<int32_t>(length), h);
    if (cs == nullptr) {
      qel_deleteTraceHandler(h);
      return;
    }
    constexpr int32_t kAgentOrders = static_cast<int32_t>(0x80000103u);
    constexpr int32_t kAgentName = 0x6021, kResourceName = 0x1011, kAgentRole = 0x6011;
    for (int32_t t = 0, n = qel_getTableNumber(cs); t < n; ++t) {
      TableDesc* td = qel_getTableDesc(cs, t);
      if (td == nullptr || td->table_id != kAgentOrders) continue;
      Cursor* cr = qel_createCursor(cs);
      cr->tds = td;
      for (uint32_t row = 0; row < td->nr_rows; ++row) {
        cr->row_cnt = row;
        cr->col_cnt = 0;
        cr->num_blk = -1;
        int32_t count = 0;
        char** cols = qel_dec_allocate_col(cr, &count, 0);
        std::string_view agent, resource, role;
        for (int32_t k = 0; cols != nullptr && k < count && k < static_cast<int32_t>(td->td.fixcolentrymap.len);
             ++k) {
          if (cols[k] == nullptr) continue;
          const int32_t id = td->td.fixcolentrymap.column_id[k];
          if (id == kAgentName) agent = cols[k];
          else if (id == kResourceName) resource = cols[k];
          else if (id == kAgentRole) role = cols[k];
        }
        if (!resource.empty()) iv_agents.set(resource, role, agent);
        qel_dec_delete_col(cols, count);
      }
      qel_deleteCursor(cr);
    }
    qel_deleteCStream(cs);
    qel_deleteTraceHandler(h);
  }

  Qel_ZANDU* iv_pEngine;
  std::vector<Report> iv_reports;                                    // of the last work item
  AgentTable iv_agents;  // of the last work item's response
  std::map<std::string, OrderSent, std::less<>> iv_lastOrder;        // by resource
  // Every resource as the last walk over them listed it, in the engine's
  // order, with its name; good until the next work item.
  const std::vector<Listed>& listed() {
    if (!iv_fListed) {
      iv_listed.reserve(iv_nListed);
      selectAll(
          [](QelResource* p, void* pData) {
            const char* sz = QelResourceGetName(p);
            static_cast<std::vector<Listed>*>(pData)->push_back(Listed{sz != nullptr ? sz : "", p});
            return 1;
          },
          &iv_listed);
      iv_nListed = iv_listed.size();
      iv_fListed = true;
    }
    return iv_listed;
  }
  std::vector<Listed> iv_listed;
  bool iv_fListed = false;  // and no work item since
  size_t iv_nListed = 0;    // by the last walk
  // model()'s copy, good until the next work item.
  Model iv_model;
  bool iv_fModelRead = false;
  // Tells that wait for the work item before them (observerText).
  std::vector<std::string> iv_laterTells;
  // The full model of an earlier work item, while the next is not read.
  Model iv_previous;
  bool iv_fPrevious = false;
};

// ---------------------------------------------------------------------------
// Output.

// The length of the well-formed UTF-8 sequence at s[i], 0 when there is none
// (a stray continuation byte, a cut sequence, an overlong form, a surrogate
// or a code point above U+10FFFF).
size_t utf8Length(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// A JSON string appended to *pOut: well-formed UTF-8 as it is, every other
// byte as the character of that value (a Latin-1 name reads as Latin-1).
void appendJson(std::string* pOut, const std::string& s) {
  std::string& out = *pOut;
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      // A run of plain characters at once.
      size_t e = i + 1;
      while (e < s.size()) {
        const unsigned char d = static_cast<unsigned char>(s[e]);
        if (d < 0x20 || d >= 0x7F || d == '"' || d == '\\') break;
        ++e;
      }
      out.append(s, i, e - i);
      i = e;
      continue;
    }
    const size_t n = utf8Length(s, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || n == 0) {
      char sz[8];
      snprintf(sz, sizeof sz, "\\u%04x", c);
      out += sz;
    } else {
      out.append(s, i, n);
      i += n;
      continue;
    }
    ++i;
  }
  out += '"';
}

// The agent an order went to, with its role: "agent1 (Automation)".
std::string agentText(const Row& r) {
  if (r.agent.empty()) return "-";
  return r.agent + (r.role.empty() ? "" : " (" + r.role + ")");
}

// The table of the rows, its columns as wide as their widest cell and two
// spaces apart, written at once.
void printTable(const std::vector<Row>& rows) {
  const std::string_view heads[] = {"RESOURCE", "NODE", "DESIRED", "OBSERVED", "ORDER", "AGENT"};
  // A row's first five cells; the last is agentText's, written in place.
  auto cells = [](const Row& r, std::string_view* c) {
    c[0] = r.name, c[1] = r.node, c[2] = r.desired, c[3] = r.observed;
    c[4] = r.order.empty() ? std::string_view("-") : std::string_view(r.order);
  };
  auto agentWidth = [](const Row& r) {
    return r.agent.empty() ? size_t{1} : r.agent.size() + (r.role.empty() ? 0 : r.role.size() + 3);
  };
  size_t w[5];
  for (int i = 0; i < 5; ++i) w[i] = heads[i].size();
  size_t total = 0;
  std::string_view c[5];
  for (const Row& r : rows) {
    cells(r, c);
    for (int i = 0; i < 5; ++i) w[i] = std::max(w[i], c[i].size());
    total += agentWidth(r) + 1;
  }
  size_t width = 0;
  for (int i = 0; i < 5; ++i) width += w[i] + 2;
  std::string out;
  out.reserve((rows.size() + 1) * width + total + heads[5].size() + 1);
  auto first = [&](const std::string_view* c) {
    for (int i = 0; i < 5; ++i) {
      out += c[i];
      out.append(w[i] - c[i].size() + 2, ' ');
    }
  };
  first(heads);
  out += heads[5];
  out += '\n';
  for (const Row& r : rows) {
    cells(r, c);
    first(c);
    if (r.agent.empty()) {
      out += '-';
    } else {
      out += r.agent;
      if (!r.role.empty()) {
        out += " (";
        out += r.role;
        out += ')';
      }
    }
    out += '\n';
  }
  fwrite(out.data(), 1, out.size(), stdout);
}

// What changed for each resource between two tables.
std::vector<std::string> changes(const std::vector<Row>& before, const std::vector<Row>& after) {
  // The rows before by name, the last of a name the one that counts: they
  // come in name order, else are put in it.
  std::vector<uint32_t> byName(before.size());
  for (uint32_t i = 0; i < before.size(); ++i) byName[i] = i;
  auto less = [&](uint32_t a, uint32_t b) { return before[a].name < before[b].name; };
  if (!std::is_sorted(byName.begin(), byName.end(), less)) std::stable_sort(byName.begin(), byName.end(), less);
  const Row none{"", "-", "-", "-", "", "", ""};
  std::vector<std::string> v;
  for (const Row& r : after) {
    auto it = std::upper_bound(byName.begin(), byName.end(), r.name,
                               [&](const std::string& name, uint32_t i) { return name < before[i].name; });
    const Row& o = it != byName.begin() && before[*(it - 1)].name == r.name ? before[*(it - 1)] : none;
    std::string s;
    auto diff = [&](const char* what, const std::string& a, const std::string& b) {
      if (a != b) s += std::string(s.empty() ? "" : ", ") + what + " " + a + " -> " + b;
    };
    diff("node", o.node, r.node);
    diff("desired", o.desired, r.desired);
    diff("observed", o.observed, r.observed);
    if (!r.order.empty()) s += std::string(s.empty() ? "" : ", ") + "order " + r.order + " to " + agentText(r);
    if (!s.empty()) v.push_back(r.name + ": " + s);
  }
  return v;
}

struct Transition {
  std::string step;
  std::vector<std::string> changes;
};

// The decisions and transitions as one JSON object, written at once.
void printJson(const std::vector<Row>& rows, const std::vector<Transition>& transitions) {
  std::string out;
  out.reserve(128 * (rows.size() + 1));
  out += "{\"cluster\":";
  appendJson(&out, "VORLA");
  out += ",\"resources\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (i) out += ',';
    const std::pair<const char*, const std::string*> fields[] = {
        {"{\"name\":", &r.name},          {",\"node\":", &r.node},   {",\"desired\":", &r.desired},
        {",\"observed\":", &r.observed}, {",\"order\":", &r.order}, {",\"agent\":", &r.agent},
        {",\"role\":", &r.role}};
    for (const auto& [szKey, pValue] : fields) {
      out += szKey;
      appendJson(&out, *pValue);
    }
    out += '}';
  }
  out += "],\"transitions\":[";
  for (size_t i = 0; i < transitions.size(); ++i) {
    if (i) out += ',';
    out += "{\"step\":";
    appendJson(&out, transitions[i].step);
    out += ",\"changes\":[";
    for (size_t k = 0; k < transitions[i].changes.size(); ++k) {
      if (k) out += ',';
      appendJson(&out, transitions[i].changes[k]);
    }
    out += "]}";
  }
  out += "]}\n";
  fwrite(out.data(), 1, out.size(), stdout);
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
  WorkItem vector;
  Encoded encoded;
  {
    Phases::Scope timing(g_phases, Phases::Encode);
    if (!o.policy.empty() && !encodePolicy(o.policy, &vector, g_trace, o.allowWarnings, &encoded)) return 1;
  }
  bool fCreated = false;
  // Held to the end of the run, past the work folder's removal.
  StateLock lock;
  // What a run creates (the snapshot, its record, the engine's files) is
  // its owner's alone, whatever the umask.
  umask(umask(077) | 077);
  if (!prepareStateDir(stateDir.string(), &lock, &fCreated)) return 1;
  const bool fRestore = !o.fresh && hasSavedState(stateDir.string());
  if (o.policy.empty() && !fRestore) {
    fprintf(stderr, "vorla-sim: no policy given and no saved state in %s\n", stateDir.c_str());
    usage(stderr);
    if (fCreated) removeCreatedStateDir(stateDir.string());
    return 2;
  }
  // The engine works in a directory of its own inside the state directory
  // (its history file goes there); only a run that succeeds replaces the
  // saved state, and a directory made for a run that fails goes again.
  WorkDir work(stateDir, fCreated);
  if (!work.enter()) return 1;

  qel_host_trace_keep(1);
  // History lines are only copied out with --trace.
  qel_host_history_trace_keep(g_trace ? 1 : 0);
  // The engine lives until the process ends: freeing its objects one by one
  // takes about as long as building them, and the system takes the memory
  // back at once. Held from a static, it is not counted as a leak.
  static Host* const s_pHost = new Host;
  Host& host = *s_pHost;
  // A history file being released is gone before the work folder goes.
  struct HistoryReleased {
    Host& host;
    ~HistoryReleased() { host.awaitHistoryRelease(); }
  } historyReleased{host};
  // The rows of the output, as the model stands.
  auto readRows = [&] {
    Phases::Scope timing(g_phases, Phases::Output);
    return host.rows();
  };
  // What the binder gave up of the resources wanted online, as the last
  // bind cycle left it: a run that ends so has a status of its own.
  std::vector<std::string> givenUp;
  // One cycle after statements: bind, orders; false after reporting why
  // not. What the binder gave up is reported.
  auto cycle = [&](const std::string& statements, const std::string& what) {
    Phases::Scope timing(g_phases, Phases::Evaluate);
    if (!host.bind(statements, what, &givenUp) || !host.runText(host.orderText())) {
      fprintf(stderr, "vorla-sim: %s: the engine refused the cycle\n", what.c_str());
      host.printErrors();
      return false;
    }
    if (!givenUp.empty()) {
      std::string list;
      for (const std::string& n : givenUp) list += (list.empty() ? "" : ", ") + n;
      fprintf(stderr, "vorla-sim: %s: left unplaced, though wanted online: %s\n", what.c_str(), list.c_str());
    }
    return true;
  };
  // Observed states set, and the server groups told of them.
  auto observe = [&](const std::vector<std::pair<std::string, long>>& states) {
    std::map<long, std::vector<std::string>> byState;
    std::vector<std::string> names;
    for (const auto& [n, bits] : states) byState[bits].push_back(n), names.push_back(n);
    std::string text;
    for (const auto& [bits, v] : byState) {
      text += "AddByName " + std::to_string(v.size());
      for (const std::string& n : v) text += " " + Host::quoted(n);
      text += " SetNumericVariable 1 'status/observed' " + std::to_string(bits) + "\nClearResourceSelection ";
    }
    return text + host.observerText(names);
  };

  const std::string strSnapshot = (stateDir / kSnapshot).string();
  if (fRestore) {
    // A snapshot that is not the one recorded beside it is not restored.
    long saved = -1;
    const char* record = nullptr;
    const int fdSnapshot = openSavedSnapshot(stateDir, &saved, &record);
    if (fdSnapshot < 0) return 1;
    // The storage reports a state it cannot read on standard output too.
    CapturedOutput output;
    Qel_Int rc = host.restore(fdSnapshot, strSnapshot.c_str());
    for (const std::string& line : output.release())
      if (rc >= 8 || g_trace) fprintf(stderr, "vorla-sim: engine: %s\n", line.c_str());
    if (rc >= 8) {
      fprintf(stderr, "vorla-sim: the saved state in %s could not be restored (code %d); use --fresh\n",
              stateDir.c_str(), rc);
      return 1;
    }
    // A state that comes back with other than the resources recorded (or
    // none) is not the state that was saved.
    const size_t restored = host.resourceCount();
    if (restored == 0 || saved < 0 || restored != static_cast<size_t>(saved)) {
      fprintf(stderr,
              "vorla-sim: the saved state in %s came back with %zu resources, but its record %s says %ld (the "
              "record or the snapshot is damaged); both are kept as they are (--fresh would load the policy "
              "again and replace them)\n",
              stateDir.c_str(), restored, (stateDir / (record != nullptr ? record : kResourceCount)).c_str(),
              saved);
      return 1;
    }
    if (!o.policy.empty())
      fprintf(stderr, "vorla-sim: restored the saved state of %s; %s is not loaded again (--fresh loads it)\n",
              stateDir.c_str(), o.policy.c_str());
    // What the last bind cycle before the save gave up is still given up.
    bool fNoProblem = false;
    givenUp = host.givenUp(false, &fNoProblem);
  } else {
    Qel_Int rc;
    {
      Phases::Scope timing(g_phases, Phases::Load);
      // The text is read again only for a report's line.
      encoded.dropText();
      rc = host.execute(vector);
    }
    rc = std::max<Qel_Int>(rc, host.worstReport());
    // Every problem the engine reported for the policy, placed at the
    // statement that wrote the instruction.
    bool fWarned = false;
    for (const Host::Report& r : host.reports()) {
      if (r.code < 4) continue;
      fWarned = true;
      std::string where = o.policy;
      const bool fMain = strcasecmp(r.procedure.c_str(), "MAIN") == 0;
      if (const uint32_t line = fMain ? encoded.lineOf(r.instruction) : 0) where += ":" + std::to_string(line);
      fprintf(stderr, "%s: %sengine: %s (code %d, reason %u%s%s)\n", where.c_str(), r.code >= 8 ? "" : "warning: ",
              r.text.c_str(), r.code, r.reason, r.mnemonic.empty() ? "" : ", ", r.mnemonic.c_str());
    }
    if (rc >= 8) {
      fprintf(stderr, "vorla-sim: %s: the engine refused the policy (code %d)\n", o.policy.c_str(), rc);
      return 1;
    }
    if (fWarned && !o.allowWarnings) {
      fprintf(stderr, "vorla-sim: %s: the engine warned of the policy; nothing is saved (--allow-warnings runs it)\n",
              o.policy.c_str());
      return 1;
    }
    if (host.resourceCount() == 0) {
      fprintf(stderr, "vorla-sim: %s: the policy defines no resources\n", o.policy.c_str());
      return 1;
    }
  }
  // The policy's text and its encoding are not needed past its load: their
  // memory goes back before the cycles.
  vector.clear();
  encoded = Encoded{};
  // Steps name resources and nodes of the model.
  for (const Step& s : o.steps) {
    QelResource* p = host.find(s.name);
    if (p == nullptr) {
      fprintf(stderr, "vorla-sim: %s: unknown %s \"%s\"\n", s.origin.c_str(),
              s.kind == Step::Set ? "resource" : "node", s.name.c_str());
      return 1;
    }
    if (s.kind != Step::Set && !host.isNode(p)) {
      fprintf(stderr, "vorla-sim: %s: \"%s\" is not a node\n", s.origin.c_str(), s.name.c_str());
      return 1;
    }
  }

  std::vector<Transition> transitions;
  std::vector<Row> rows;
  // The rows of the first cycle are read when the host goes on: before a
  // step or a settling asks the engine anything, or, when none follows,
  // while the snapshot syncs.
  bool fFirstRowsPending = false;
  auto readFirstRows = [&] {
    if (!fFirstRowsPending) return;
    fFirstRowsPending = false;
    rows = readRows();
  };
  // Carries out the orders of the last cycle as the agents would (a start
  // makes the constituent Online, a stop Offline), a cycle after each
  // round, until no order is left; each round is a transition, named after
  // the step WHAT (none: the first cycle).
  constexpr int kSettleRounds = 16;
  auto settle = [&](const std::string& what) {
    for (int round = 1;; ++round) {
      readFirstRows();
      std::vector<std::pair<std::string, long>> states;
      for (const auto& [resource, sent] : host.lastOrders())
        if (sent.role == "Automation" && (sent.id == 1 || sent.id == 2))
          states.push_back({resource, sent.id == 1 ? 0x200L : 0x4L});
      if (states.empty()) return true;
      if (round > kSettleRounds) {
        fprintf(stderr, "vorla-sim: %s: does not settle: orders are left after %d rounds\n",
                what.empty() ? "the first cycle" : what.c_str(), kSettleRounds);
        return false;
      }
      const std::string label =
          std::string("settle") + (what.empty() ? "" : " after " + what) + " (round " + std::to_string(round) + ")";
      host.forgetOrders();
      if (!cycle(observe(states), label)) return false;
      std::vector<Row> next = readRows();
      transitions.push_back({label, changes(rows, next)});
      rows = std::move(next);
    }
  };

  // The binder places what the policy defined; the decisions go out as
  // orders. A restored state keeps no orders: settling it starts with a
  // cycle that sends them again.
  if (!fRestore && !cycle("", o.policy)) return 1;
  if (fRestore && o.settle && !cycle("", "the restored state")) return 1;
  fFirstRowsPending = true;
  // Observed states given up front come before the first settling.
  size_t nQuiet = 0;
  while (nQuiet < o.steps.size() && o.steps[nQuiet].fQuiet) ++nQuiet;
  if (o.settle && nQuiet == 0 && !settle("")) return 1;
  for (size_t i = 0; i < o.steps.size(); ++i) {
    const Step& s = o.steps[i];
    readFirstRows();
    // A failed node is gone, and so is what runs on it; a node that comes
    // back is online, and what was gone with it is offline.
    std::vector<std::pair<std::string, long>> states;
    if (s.kind == Step::Set) {
      long bits = 0;
      observedBits(s.state, &bits);
      states.push_back({s.name, bits});
    } else {
      states.push_back({s.name, s.kind == Step::Fail ? 0x2L : 0x200L});
      for (const std::string& name : host.resourceNames())
        if (QelResource* q = host.find(name))
          for (const auto& [rel, partner] : host.partners(q))
            if (rel == "RunsOn" && partner == s.name &&
                (s.kind == Step::Fail || host.var(q, "status/observed") == 0x2))
              states.push_back({name, s.kind == Step::Fail ? 0x2L : 0x4L});
    }
    host.forgetOrders();
    const std::string what = s.origin + ": \"" + s.text() + "\"";
    if (!cycle(observe(states), what)) return 1;
    std::vector<Row> next = readRows();
    if (!s.fQuiet) transitions.push_back({s.text(), changes(rows, next)});
    rows = std::move(next);
    if (o.settle && i + 1 >= nQuiet && !settle(s.fQuiet ? "" : s.text())) return 1;
  }

  if (host.resourceCount() == 0) {
    fprintf(stderr, "vorla-sim: the model has no resources; the saved state is kept as it is\n");
    return 1;
  }
  Qel_Int rc;
  std::vector<std::string> unplaced;
  {
    Phases::Scope timing(g_phases, Phases::Commit);
    // What the run leaves unplaced (and the first cycle's rows, when no
    // step followed) is read while the snapshot syncs.
    rc = host.save(stateDir, work.path(), [&] {
      readFirstRows();
      unplaced = host.unplacedWanted();
    });
  }
  if (rc >= 8) {
    fprintf(stderr, "vorla-sim: the state could not be saved in %s (code %d)\n", stateDir.c_str(), rc);
    return 1;
  }
  work.succeeded();
  readFirstRows();
  Phases::Scope timing(g_phases, Phases::Output);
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
  fflush(stdout);
  g_phases.print();
  // Every resource wanted online that the run leaves unplaced is named,
  // given up by the binder or not.
  if (!unplaced.empty()) {
    std::string list;
    for (const std::string& n : unplaced) list += (list.empty() ? "" : ", ") + n;
    fprintf(stderr, "vorla-sim: unplaced at the end of the run, though wanted online: %s\n", list.c_str());
  }
  return givenUp.empty() && unplaced.empty() ? 0 : kExitUnplaced;
}

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORLA_SIM_OWN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VORLA_SIM_OWN_HEAP 1
#endif
#endif

// From this size on (2,000 resources) a policy builds a model whose heap
// gains from huge pages; at 1,000 the larger pages cost more than they save.
constexpr off_t kHugeHeapPolicyBytes = off_t{2} << 20;

bool isRegularFile(const std::string& path, off_t* pSize) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (pSize != nullptr) *pSize = st.st_size;
  return true;
}

// Whether the kernel gives huge pages to memory that asks for them.
bool hugePagesOnRequest() {
  const int fd = open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char sz[128];
  const ssize_t n = read(fd, sz, sizeof sz - 1);
  close(fd);
  if (n <= 0) return false;
  sz[n] = '\0';
  return strstr(sz, "[always]") != nullptr || strstr(sz, "[madvise]") != nullptr;
}

// Faulting a large model's heap in 4 KiB pages (and unmapping it at the exit)
// takes about a quarter of its run; the C library puts its heap on huge pages
// only when its start-up environment asks. A run with a large policy starts
// itself once more so. Left as it is: a setting of it already given (any
// value), a sanitizer's heap or valgrind's, a secure-mode start (whose
// environment the loader filters), and steps read from other than a regular
// file (the first start has consumed them). When the start fails the run
// goes on here.
void restartWithHugeHeap(char** argv, const Options& o) {
#ifdef VORLA_SIM_OWN_HEAP
  (void)argv;
  (void)o;
#else
  off_t size = 0;
  if (o.policy.empty() || !isRegularFile(o.policy, &size) || size < kHugeHeapPolicyBytes) return;
  for (const std::string& s : o.scripts)
    if (!isRegularFile(s, nullptr)) return;
  const char* tunables = getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && strstr(tunables, "glibc.malloc.hugetlb") != nullptr) return;
  if (getauxval(AT_SECURE) != 0 || !hugePagesOnRequest()) return;
#ifdef RUNNING_ON_VALGRIND
  if (RUNNING_ON_VALGRIND) return;
#endif
  // The program by its path, as it runs now.
  char szSelf[PATH_MAX];
  const ssize_t nSelf = readlink("/proc/self/exe", szSelf, sizeof szSelf - 1);
  if (nSelf <= 0) return;
  szSelf[nSelf] = '\0';
  const std::optional<std::string> before =
      tunables != nullptr ? std::optional<std::string>(tunables) : std::nullopt;
  const std::string value = (before ? *before + ":" : std::string()) + "glibc.malloc.hugetlb=1";
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  fflush(nullptr);
  execv(szSelf, argv);
  if (before) setenv("GLIBC_TUNABLES", before->c_str(), 1);
  else unsetenv("GLIBC_TUNABLES");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int rc = parseOptions(argc, argv, &o);
  if (rc != 0) return rc == 1 ? 0 : rc;
  restartWithHugeHeap(argv, o);
  return run(o);
}
