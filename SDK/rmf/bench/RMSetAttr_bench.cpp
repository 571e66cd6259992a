// 10,000 set-attribute requests (one persistent attribute each) sent to 100
// resources of the class "Kv.Res" through the resource method table, each
// recorded, applied and committed by the class's update object
// (doUpdates), beside raw SQLite updates of the same rows of the same table
// file: per request one prepared UPDATE in its own transaction, with the
// change counter the registry keeps, as the registry commits a change.
// Runs in a private /var/qz (tmpfs) against the fake RMC daemon; needs root.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/RMClasses.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "control/RMRmcp.h"
#include "update/RMVerUpd.h"
#include "rm_test_support.h"
#include "rmcd_support.h"

namespace {

using namespace kelvo_rmf3v;
using kelvo_rmf::RMPersAttrDefs;

constexpr int kRequests = 10000;
constexpr int kResources = 100;

const uint32_t kVarietyDefault = 3;
const uint32_t kOne = 1;
// The requests below address these by position: id 1 is "Name" and id 3 is "Count". Reordering the
// entries would break them.
RMPersAttrDefs gResAttrs[] = {
    {"ResourceHandle", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}},
    {"Name", QZ_CHAR_PTR, nullptr, "", 0, 0, {}},
    {"Variety", QZ_UINT32, nullptr, &kVarietyDefault, 0, 0, {}},
    {"Count", QZ_UINT32, nullptr, nullptr, 0, 0, {}},
};
RMPersAttrDefs gClassAttrs[] = {
    {"Variety", QZ_UINT32, nullptr, &kOne, 0, 0, {}},
};
const uint8_t gReqdRcp[] = {0x05};

struct Rmcp final : RMRmcp {
  Rmcp() : RMRmcp("RMT", 0x50021, nullptr, 0, 0) {}
};

struct Class : RMRccp {
  Class(RMClassDef* d, RMRmcp* r) : RMRccp(d, r, 0) {}
  RMRcp* createRCP(qz_resource_handle_t* h, rm_attribute_value_t* v, unsigned int n) override {
    return new RMRcp(h, this, v, n);
  }
};

// The response callbacks are plain function pointers and cannot capture, so they leave their
// results in these globals.
int g_failed = 0;
qz_resource_handle_t g_made{};

// The RM up with kResources resources, and the file of its resource table.
struct Rm {
  RMClassDef def{};
  std::unique_ptr<rmtest::Daemon> daemon;
  std::unique_ptr<Rmcp> rmcp;
  std::unique_ptr<Class> cls;
  std::vector<RMRcp*> rcps;
  std::string tableFile;
  std::string countCol;
  std::vector<int64_t> rowids;
  bool ok = false;

  // Brings up trees, class definition, daemon, RM and class in that order, then defines the
  // resources. Each early return leaves ok false, which makes both benchmarks skip with an error
  // instead of measuring a partial setup.
  Rm() {
    if (!rmtest::kEntered) return;
    rmtest::freshTrees();
    std::filesystem::create_directories("/var/qz/IW/registry/local_tree");
    cu_assume_utf8_1();
    rmtest::ClassSpec c;
    c.id = 7;
    c.name = "Kv.Res";
    rmtest::installRM("RMT", 0x21, {c});
    daemon = std::make_unique<rmtest::Daemon>();
    if (!daemon->start("hello 1 0\nclosed\nend\n")) return;
    rmcp = std::make_unique<Rmcp>();
    rmcp->start(nullptr);
    def.pClassName = "Kv.Res";
    def.pPersClassAttrs = gClassAttrs;
    def.persClassAttrCount = 1;
    def.pPersResAttrs = gResAttrs;
    def.persResAttrCount = 4;
    def.pReqdRcpAttrs = gReqdRcp;
    cls = std::make_unique<Class>(&def, rmcp.get());
    if (cls->getVerUpd() == nullptr) return;
    rm_define_resource_response_t r{};
    r.GetClientLocale = [](rm_define_resource_response_t*, rm_get_locale_type_t, int, char** out) {
      *out = nullptr;
      return 0;
    };
    r.DefineResourceResponse = [](rm_define_resource_response_t*, const qz_resource_handle_t* h, const cu_error_t* e) {
      // A missing handle counts as a failure just like an error. g_made then keeps the previous
      // handle, but the non-zero g_failed still keeps ok false.
      if (e != nullptr || h == nullptr) ++g_failed;
      else g_made = *h;
      return 0;
    };
    for (int i = 0; i < kResources; ++i) {
      std::string name = "res" + std::to_string(i);
      // Zeroed, so "Count" starts at 0 without being set. The name pointer refers to the local
      // string, which lives until the call has returned.
      rm_attribute_value_t v[2] = {};
      v[0].rm_attribute_id = 1;
      v[0].rm_data_type = QZ_CHAR_PTR;
      v[0].rm_value.ptr_char = name.data();
      v[1].rm_attribute_id = 3;
      v[1].rm_data_type = QZ_UINT32;
      cls->getRccpMethods()->DefineResource(cls.get(), &r, nullptr, v, 2);
      // Reads g_made straight after the call, so the response has to arrive before DefineResource
      // returns.
      RMRcp* p = cls->findRcpByHandle(&g_made);
      if (p == nullptr) return;
      rcps.push_back(p);
    }
    ok = g_failed == 0 && findTableFile();
  }
  ~Rm() {
    // The class goes before the RM control point it was built on, and the daemon is finished only
    // after both are gone.
    cls.reset();
    rmcp.reset();
    if (daemon != nullptr) daemon->finish();
  }

  // The registry file whose columns include "ResourceHandle" and "Count".
  bool findTableFile() {
    for (const auto& e : std::filesystem::recursive_directory_iterator("/var/qz")) {
      if (!e.is_regular_file()) continue;
      sqlite3* db = nullptr;
      // SQLite does not read the file's content on opening, so a file that is no database usually
      // gets this far and fails at the prepare below, leaving found at 0.
      if (sqlite3_open_v2(e.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        int found = 0;
        if (sqlite3_prepare_v2(db, "SELECT pos, name FROM sr_columns", -1, &st, nullptr) == SQLITE_OK) {
          std::string col;
          while (sqlite3_step(st) == SQLITE_ROW) {
            std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            if (name == "ResourceHandle") ++found;
            // Data columns are named by position: a pos of 3 gives "c3". Both expressions joined
            // by the comma belong to the if.
            if (name == "Count") ++found, col = "c" + std::to_string(sqlite3_column_int(st, 0));
          }
          if (found == 2) countCol = col;
        }
        // Finalizing a null statement does nothing, so this also serves the case where the prepare
        // failed.
        sqlite3_finalize(st);
        if (found == 2 && sqlite3_prepare_v2(db, "SELECT rowid FROM sr_rows", -1, &st, nullptr) == SQLITE_OK) {
          while (sqlite3_step(st) == SQLITE_ROW) rowids.push_back(sqlite3_column_int64(st, 0));
          sqlite3_finalize(st);
        }
        sqlite3_close(db);
        if (found == 2) {
          tableFile = e.path().string();
          // The first file with both columns decides; it must hold exactly one row per resource,
          // or the setup counts as failed.
          return rowids.size() == size_t(kResources);
        }
      } else {
        // SQLite normally hands back a connection even when opening fails, and it has to be closed
        // as well.
        sqlite3_close(db);
      }
    }
    return false;
  }
};

Rm& rm() {
  // Built on first use and shared, so both benchmarks work on the same table file and the setup
  // stays outside the timed loops.
  static Rm r;
  return r;
}

void BM_SetAttrThroughStubs(benchmark::State& state) {
  Rm& r = rm();
  if (!r.ok) {
    state.SkipWithError("needs root for a private mount namespace");
    return;
  }
  rm_attribute_id_response_t rsp{};
  rsp.GetClientLocale = [](rm_attribute_id_response_t*, rm_get_locale_type_t, int, char** out) {
    *out = nullptr;
    return 0;
  };
  rsp.AttributeIdResponse = [](rm_attribute_id_response_t*, int32_t, const cu_error_t* e) {
    if (e != nullptr) ++g_failed;
    return 0;
  };
  rsp.ResponseComplete = [](rm_attribute_id_response_t*) { return 0; };
  const rm_RCP_methods_t* m = r.cls->getRcpMethods();
  // Runs on across iterations, so successive requests carry different values: resource 0 gets 1,
  // then 101, then 201. Writing an unchanged value might not cost the same.
  uint32_t n = 0;
  uint64_t before = 0, after = 0;
  // The committed version is compared before and after the loop. If it has not moved, nothing was
  // committed, and the run is reported as failed even when no response carried an error.
  r.cls->getVerUpd()->getCommittedVersion(&before);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      rm_attribute_value_t v{};
      v.rm_attribute_id = 3;
      v.rm_data_type = QZ_UINT32;
      v.rm_value.val_uint32 = ++n;
      // Goes through the method table with the control point as the handle, taking the resources
      // in turn.
      m->SetAttributeValues(r.rcps[size_t(i % kResources)], &rsp, &v, 1);
    }
  }
  r.cls->getVerUpd()->getCommittedVersion(&after);
  if (g_failed != 0 || after == before) state.SkipWithError("a request failed");
  // The value is the count per iteration; the library scales it by the iterations and divides by
  // the time.
  state.counters["requests/s"] = benchmark::Counter(double(kRequests), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RawSqliteUpdate(benchmark::State& state) {
  Rm& r = rm();
  if (!r.ok) {
    state.SkipWithError("needs root for a private mount namespace");
    return;
  }
  sqlite3* db = nullptr;
  // NOMUTEX is enough because this connection is used by one thread only. The busy timeout lets it
  // wait up to 10 seconds if the running RM holds a lock.
  sqlite3_open_v2(r.tableFile.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 10000);
  auto prep = [&](const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    return st;
  };
  // IMMEDIATE takes the write lock at the start of the transaction rather than at the first
  // UPDATE.
  sqlite3_stmt* begin = prep("BEGIN IMMEDIATE");
  // A column name cannot be bound as a parameter, so it is joined into the text; the value and
  // rowid are bound for each request.
  sqlite3_stmt* upd = prep("UPDATE sr_rows SET " + r.countCol + " = ?1 WHERE rowid = ?2");
  sqlite3_stmt* counter = prep("UPDATE sr_info SET v = v + 1 WHERE k = 'change_counter'");
  sqlite3_stmt* commit = prep("COMMIT");
  auto step = [](sqlite3_stmt* st) {
    int rc = sqlite3_step(st);
    // Reset after each step, so that the statement can be bound and run again. These statements
    // return no rows, so success is SQLITE_DONE.
    sqlite3_reset(st);
    return rc == SQLITE_DONE;
  };
  // A failed prepare leaves a null statement, which makes this false: the loop then does no work
  // and the error is reported at the end.
  bool good = begin && upd && counter && commit;
  int64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; good && i < kRequests; ++i) {
      sqlite3_bind_int64(upd, 1, ++n);
      sqlite3_bind_int64(upd, 2, r.rowids[size_t(i % kResources)]);
      // Stops at the first failing step and ends the loop. A transaction left open that way is
      // rolled back when the connection closes.
      good = step(begin) && step(upd) && step(counter) && step(commit);
    }
  }
  // The statements go first, since sqlite3_close refuses a connection that still has some.
  for (sqlite3_stmt* st : {begin, upd, counter, commit}) sqlite3_finalize(st);
  sqlite3_close(db);
  if (!good) state.SkipWithError("an update failed");
  state.counters["requests/s"] = benchmark::Counter(double(kRequests), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_SetAttrThroughStubs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawSqliteUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
