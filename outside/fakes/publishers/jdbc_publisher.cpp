// JDBCPublisher: stores the changed status events it reads from its pipe in
// a SQLite table. The database file is the configuration's
// "reporting-dorbex-name"; in test mode the program only checks that it can
// open the database and its table.
#include <sqlite3.h>

#include <string>

#include "PubData.h"
#include "PubError.h"
#include "PubJDBC.h"
#include "PubModule.h"
#include "pub_program.h"
#include "publisher_trace.h"

namespace {

const char kCreate[] =
    "CREATE TABLE IF NOT EXISTS tova_events (id INTEGER PRIMARY KEY AUTOINCREMENT, domain TEXT, category INTEGER,"
    " resource TEXT, reason TEXT, severity INTEGER, message TEXT, common_observed TEXT, common_desired TEXT,"
    " common_control TEXT, consumers TEXT, origin TEXT)";
const char kInsert[] =
    "INSERT INTO tova_events (domain, category, resource, reason, severity, message, common_observed,"
    " common_desired, common_control, consumers, origin) VALUES (?,?,?,?,?,?,?,?,?,?,?)";

// How long a statement waits for another program's lock on the database.
constexpr int kBusyTimeoutMs = 30000;

// Set when the publisher could not store an event (or never could): the
// program then exits 1 rather than report success.
bool g_eventLost = false;

// Opens the database and its table; null on failure. The wait for locks is
// set first: another program may be creating the table at the same moment.
sqlite3* openDatabase(const std::string& path) {
  if (path.empty()) return nullptr;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK ||
      sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

class SqlitePublisher : public PubJDBC {
 public:
  SqlitePublisher(const char* config, const char* name) : PubJDBC(config, name) {}
  ~SqlitePublisher() override { close(); }
  void init() override {
    iv_db = openDatabase(pubProgramKey(iv_configName, "reporting-dorbex-name"));
    if (iv_db == nullptr || sqlite3_prepare_v2(iv_db, kInsert, -1, &iv_insert, nullptr) != SQLITE_OK) {
      g_eventLost = true;
      throw PubError(24, "database cannot be opened");
    }
  }
  void destroy() override { close(); }
  void publish(void* event) override {
    auto* row = static_cast<qel_evt_table_row_t*>(event);
    auto text = [&](int i) {
      const char* t = qel_evt_getTableRowStrVal(row, i);
      return t != nullptr ? t : "";
    };
    sqlite3_reset(iv_insert);
    sqlite3_bind_text(iv_insert, 1, text(PUB_COL_DOMAIN), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(iv_insert, 2, qel_evt_getTableRowIntVal(row, PUB_COL_CATEGORY));
    sqlite3_bind_text(iv_insert, 3, text(PUB_COL_RESOURCE), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(iv_insert, 4, text(PUB_COL_REASON), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(iv_insert, 5, qel_evt_getTableRowIntVal(row, PUB_COL_SEVERITY));
    sqlite3_bind_text(iv_insert, 6, text(PUB_COL_MESSAGE), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(iv_insert, 7, text(PUB_COL_COMMON_OBSERVED), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(iv_insert, 8, text(PUB_COL_COMMON_DESIRED), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(iv_insert, 9, text(PUB_COL_COMMON_CONTROL), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(iv_insert, 10, text(PUB_COL_PUBLISH), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(iv_insert, 11, getIpAddress(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(iv_insert);
    PubData::deleteDVSTableRow(row);
    if (rc != SQLITE_DONE) {
      g_eventLost = true;
      throw PubError(24, "database insert failed");
    }
  }

 private:
  void close() {
    sqlite3_finalize(iv_insert);
    iv_insert = nullptr;
    sqlite3_close(iv_db);
    iv_db = nullptr;
  }
  sqlite3* iv_db = nullptr;
  sqlite3_stmt* iv_insert = nullptr;
};

}  // namespace

// The program's own entries: its in-process publisher stores into SQLite.
extern "C" int pub_plugin_init(void* p) {
  auto* m = static_cast<PubModule*>(p);
  m->setPublisher(static_cast<PubPublisher*>(new SqlitePublisher(m->getParam("CONFIGPATH"), m->getPublisherName())));
  return 0;
}

extern "C" int pub_plugin_publish(void*, void*) { return 0; }

extern "C" void pub_plugin_destroy(void* p) {
  auto* m = static_cast<PubModule*>(p);
  delete static_cast<SqlitePublisher*>(static_cast<PubPublisher*>(m->getPublisher()));
  m->setPublisher(nullptr);
}

int main(int argc, char** argv) {
  PubProgramArgs args;
  if (!pubProgramSetUp(argc, argv, args)) return 1;
  if (args.test) {
    sqlite3* db = openDatabase(pubProgramKey(args.config, "reporting-dorbex-name"));
    sqlite3_close(db);
    return db != nullptr ? 0 : 1;
  }
  int rc = pubProgramPush(args);
  return rc == 0 && g_eventLost ? 1 : rc;
}
