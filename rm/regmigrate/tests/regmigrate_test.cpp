// The migration tool run as a program in a private mount namespace, whose
// /var/qz and /tmp/rmTrace are the test directory's, against a registry built
// here.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "private_mounts.h"
#include "qz_cu_rsrc.h"
#include "qz_cu_types.h"
#include "qz_sr.h"

namespace {

namespace fs = std::filesystem;

// Runs the migration program as a child process and checks its exit status, its trace and the
// registry it leaves behind. A test first builds old-style tables through the open tree; run()
// closes that tree, lets the program work on the same directory through private mounts, then opens
// it again so that results can be read back. Comparing file contents before and after shows
// whether a run changed anything. The tests pick the five paths below by position, so their order
// matters.
const char* const kOld[5] = {"/Server/Vantor/Condition/Resources", "/Server/Vantor/EventResponse/Resources",
                             "/Server/Vantor/Association/Resources", "/Server/Vantor/ServiceEvent/Resources",
                             "/Server/Vantor/Program/Resources"};
const char kClass[] = "/Server/Vantor/ServiceEvent/Class";
const char kForeign[] = "/Server/OtherManager/Resources";

// Makes a handle from a newly generated id, so handle(0x32) called twice gives two handles of one
// class. memcpy carries the bytes between the ct_ and qz_ types without aliasing one struct as the
// other.
qz_resource_handle_t handle(uint16_t cls) {
  qz_resource_id_t id;
  EXPECT_EQ(cu_gen_rsrc_ids_1(&id, 1), 0);
  ct_resource_id_t ct;
  memcpy(&ct, &id, sizeof ct);
  ct_resource_handle_t h = cu_mk_resource_handle_1(ct, cls, 1);
  qz_resource_handle_t out;
  memcpy(&out, &h, sizeof out);
  return out;
}

bool same(const qz_resource_handle_t& a, const qz_resource_handle_t& b) { return memcmp(&a, &b, sizeof a) == 0; }

sr_column_struct_t col(const char* name, qz_data_type_t type) {
  sr_column_struct_t c{};
  c.name = const_cast<char*>(name);
  c.type = type;
  c.qualifier = SR_STANDARD;
  return c;
}

// One malloc-free holder for the indirect values a test row needs.
struct Blob {
  // Starts as zero bytes, so a Blob of sizeof(qz_array_t) already reads as an array with
  // element_count 0. Pointers from as() are valid while the Blob lives.
  std::vector<unsigned char> bytes;
  explicit Blob(size_t n) : bytes(n) {}
  template <class T>
  T* as() {
    return reinterpret_cast<T*>(bytes.data());
  }
};

// Holds the test's root directory, the registry directory inside it and the tree opened on that.
// Tests close their table handles before run(), which replaces the tree.
struct Regmigrate : ::testing::Test {
  std::string dir;
  sr_opaque_handle_t tree = nullptr;
  std::string regDir;

  void SetUp() override {
    // A skip leaves dir empty and tree null. GoogleTest still calls TearDown after it, and the two
    // checks there rely on these values.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    char t[] = "/tmp/regmigrate_test.XXXXXX";
    // mkdtemp writes the chosen name over the X characters, hence a writable array.
    dir = mkdtemp(t);
    regDir = dir + "/var/qz/IW/registry/local_tree";
    fs::create_directories(regDir);
    fs::create_directories(dir + "/tmp");
    ASSERT_EQ(cu_gen_rsrc_ids_init_1(), 0);
    openTree();
  }
  void TearDown() override {
    if (tree != nullptr) sr_close_tree_1(tree);
    if (!dir.empty()) fs::remove_all(dir);
  }
  void openTree() {
    if (tree != nullptr) sr_close_tree_1(tree);
    ASSERT_EQ(sr_open_tree_1(&tree, nullptr, 0, 0), 0);
    ASSERT_EQ(sr_mount_local_tree_1(tree, "/Server", regDir.c_str(), 1), 0);
  }

  // Runs the program with the test directory's qz as /var/qz and its rmTrace as
  // /tmp/rmTrace; its exit status.
  int run(std::vector<std::string> args) {
    // Closed before the fork, so neither this process nor the child holds the registry open while
    // the program works on its files.
    sr_close_tree_1(tree);
    tree = nullptr;
    pid_t pid = fork();
    // The mounts are entered in the child, so the test process keeps its own /var and /tmp and
    // reads results through dir. Codes 120 and 121 differ from the statuses the tests expect (0,
    // 1, 4 and 5), so a failed set-up is not taken for a result.
    if (pid == 0) {
      using namespace qel::testsupport;
      if (!enterPrivateMounts() || !shadowEntries("/var", {"qz"}, dir + "/var") ||
          !shadowEntries("/tmp", {"rmTrace"}, dir + "/tmp"))
        _exit(120);
      std::vector<char*> argv = {const_cast<char*>(REGMIGRATE)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(REGMIGRATE, argv.data());
      _exit(121);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Reopened after the program has ended, so that later reads see what it wrote.
    openTree();
    // Death by a signal is mapped above 128: signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string traceText() {
    // A missing trace file gives an empty string, so it shows up as a failed search in the caller.
    std::ifstream in(dir + "/tmp/rmTrace", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A listing of the registry directory's files and their contents.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> out;
    // Keyed by file name, so comparing two maps reveals added and removed files as well as changed
    // bytes.
    for (auto& e : fs::directory_iterator(regDir)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out[e.path().filename()] = s.str();
    }
    return out;
  }

  sr_opaque_handle_t create(const char* name, std::vector<sr_column_struct_t> cols) {
    sr_opaque_handle_t t = nullptr;
    EXPECT_EQ(sr_create_table_1(tree, name, cols.data(), uint32_t(cols.size()), 2, &t), 0) << name;
    return t;
  }
  void addRow(sr_opaque_handle_t t, std::vector<const char*> names, std::vector<qz_value_t> values) {
    // Pointers are gathered once values is complete, so no growing vector can leave them dangling.
    // names and values run in parallel, and what the values point to must live until the call
    // returns.
    std::vector<const qz_value_t*> p;
    for (auto& v : values) p.push_back(&v);
    ASSERT_EQ(sr_add_row_1(t, names.data(), p.data(), uint32_t(names.size())), 0);
  }
  std::vector<std::string> columns(sr_opaque_handle_t t) {
    sr_table_metadata_t* md = nullptr;
    EXPECT_EQ(sr_get_table_metadata_1(t, 1, &md), 0);
    std::vector<std::string> out;
    for (int32_t k = 0; k < md->number_of_columns; ++k) out.push_back(md->column_definitions[k].name);
    sr_free_table_metadata_1(md);
    return out;
  }
  sr_opaque_handle_t open(const char* name) {
    sr_opaque_handle_t t = nullptr;
    EXPECT_EQ(sr_open_table_1(tree, name, 1, &t), 0) << name;
    return t;
  }
  // Row values of the named columns (indirect ones as malloc blocks to free).
  std::vector<qz_value_t> fetch(sr_opaque_handle_t t, uint32_t row, std::vector<const char*> names) {
    std::vector<qz_value_t> v(names.size());
    std::vector<qz_value_t*> p;
    for (auto& x : v) p.push_back(&x);
    EXPECT_EQ(sr_get_fields_by_index_1(t, row, names.data(), p.data(), uint32_t(names.size())), 0);
    return v;
  }
};

TEST_F(Regmigrate, BadOptionExitsFiveAndLeavesTheRegistryAlone) {
  sr_opaque_handle_t t = create(kOld[0], {col("ResourceHandle", QZ_RSRC_HANDLE_PTR)});
  sr_close_table_1(t);
  sr_close_tree_1(tree);
  tree = nullptr;
  const auto before = snapshot();
  // The valid -t in front does not help: one unknown option is enough for status 5.
  EXPECT_EQ(run({"-t", "-x"}), 5);
  EXPECT_EQ(snapshot(), before);
  const std::string tr = traceText();
  EXPECT_NE(tr.find(" Bad cmd line arg. Only -t is valid"), std::string::npos) << tr;
  EXPECT_EQ(tr.find("migrateRequired"), std::string::npos);
  EXPECT_EQ(fs::status(dir + "/tmp/rmTrace").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Regmigrate, TraceFileThroughALinkIsRefused) {
  fs::create_symlink(dir + "/victim", dir + "/tmp/rmTrace");
  // The link's target does not exist, so opening through it with creation would make victim
  // appear. Status 5 still comes from the bad option; refusing the trace file does not change the
  // outcome.
  EXPECT_EQ(run({"-x"}), 5);
  EXPECT_FALSE(fs::exists(dir + "/victim"));
}

TEST_F(Regmigrate, NothingToMigrate) {
  // No condition table; the service events already have "NodeIDs".
  sr_opaque_handle_t t = create(kOld[3], {col("ResourceHandle", QZ_RSRC_HANDLE_PTR), col("NodeIDs", QZ_UINT64_ARRAY)});
  sr_close_table_1(t);
  EXPECT_EQ(run({"-t"}), 1);
  std::string tr = traceText();
  const size_t notRequired = tr.find(" Migration had been checked to be not required. ");
  ASSERT_NE(notRequired, std::string::npos) << tr;
  EXPECT_LT(notRequired, tr.find(" No migration is processed"));
  // Without -t the status is 1 as well, so it means nothing to do in both modes.
  EXPECT_EQ(run({}), 1);
}

// Old tables of all five groups, a class table and another manager's table.
TEST_F(Regmigrate, MigratesEveryGroupEndToEnd) {
  // erMissing has the class of an event response but is given to no row of that table; the
  // association below uses it as a reference that cannot be mapped.
  const qz_resource_handle_t cond = handle(0x31), er = handle(0x32), erMissing = handle(0x32);
  const qz_resource_handle_t assoc = handle(0x33), se = handle(0x34), prog = handle(0x35);

  sr_opaque_handle_t t = create(kOld[0], {col("ResourceHandle", QZ_RSRC_HANDLE_PTR), col("Name", QZ_CHAR_PTR),
                                          col("NodeNames", QZ_CHAR_PTR_ARRAY)});
  {
    Blob names(sizeof(qz_array_t));
    names.as<qz_array_t>()->element_count = 1;
    names.as<qz_array_t>()->elements[0].ptr_char = const_cast<char*>("node1");
    qz_value_t v[3];
    v[0].ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&cond);
    v[1].ptr_char = const_cast<char*>("cond1");
    v[2].ptr_array = names.as<qz_array_t>();
    addRow(t, {"ResourceHandle", "Name", "NodeNames"}, {v[0], v[1], v[2]});
  }
  sr_close_table_1(t);

  sr_opaque_handle_t erTbl = create(kOld[1], {col("ResourceHandle", QZ_RSRC_HANDLE_PTR), col("Actions", QZ_SD_PTR_ARRAY)});
  {
    // One action of nine fields.
    Blob sd(offsetof(qz_structured_data_t, elements) + 9 * sizeof(qz_sd_element_t));
    auto* a = sd.as<qz_structured_data_t>();
    a->element_count = 9;
    const qz_data_type_t types[9] = {QZ_CHAR_PTR, QZ_UINT32_ARRAY, QZ_UINT32_ARRAY, QZ_UINT32_ARRAY, QZ_CHAR_PTR,
                                     QZ_UINT32,   QZ_UINT32,       QZ_INT32,        QZ_UINT32};
    for (int f = 0; f < 9; ++f) {
      a->elements[f].data_type = types[f];
      // Clears the whole value first, so fields 5, 6 and 8, which are not set below, are zero.
      a->elements[f].value.val_uint64 = 0;
    }
    a->elements[0].value.ptr_char = const_cast<char*>("mail");
    for (int f : {1, 2, 3}) a->elements[f].value.ptr_array = cu_ptr_empty_array_1;
    a->elements[4].value.ptr_char = const_cast<char*>("/bin/true");
    a->elements[7].value.val_int32 = -3;
    Blob arr(sizeof(qz_array_t));
    arr.as<qz_array_t>()->element_count = 1;
    arr.as<qz_array_t>()->elements[0].ptr_sd = a;
    qz_value_t rh, acts, noActs;
    rh.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&er);
    acts.ptr_array = arr.as<qz_array_t>();
    addRow(erTbl, {"ResourceHandle", "Actions"}, {rh, acts});
    Blob empty(sizeof(qz_array_t));
    noActs.ptr_array = empty.as<qz_array_t>();  // an event response without actions
    qz_value_t rh2;
    const qz_resource_handle_t er2 = handle(0x32);
    rh2.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&er2);
    addRow(erTbl, {"ResourceHandle", "Actions"}, {rh2, noActs});
  }
  sr_close_table_1(erTbl);

  t = create(kOld[2], {col("ResourceHandle", QZ_RSRC_HANDLE_PTR), col("ConditionHandle", QZ_RSRC_HANDLE_PTR),
                       col("EventResponseHandle", QZ_RSRC_HANDLE_PTR)});
  {
    qz_value_t v[3];
    v[0].ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&assoc);
    // v[1] refers to a row that will be migrated, v[2] to one that does not exist.
    v[1].ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&cond);
    v[2].ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&erMissing);
    addRow(t, {"ResourceHandle", "ConditionHandle", "EventResponseHandle"}, {v[0], v[1], v[2]});
  }
  sr_close_table_1(t);

  t = create(kOld[3], {col("ResourceHandle", QZ_RSRC_HANDLE_PTR), col("Nodes", QZ_SD_PTR_ARRAY)});
  {
    Blob sd(offsetof(qz_structured_data_t, elements) + 20 * sizeof(qz_sd_element_t));
    auto* s = sd.as<qz_structured_data_t>();
    s->element_count = 20;
    // Each of these fields holds its own index, so a shifted field would show: element 18 must
    // still read 18 at the end.
    for (int f = 0; f < 19; ++f) {
      s->elements[f].data_type = QZ_UINT32;
      s->elements[f].value.val_uint32 = uint32_t(f);
    }
    s->elements[19].data_type = QZ_RSRC_HANDLE_PTR;
    // The record repeats the handle of its own row; the migration must renew both alike, which is
    // checked against newSe.
    s->elements[19].value.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&se);
    Blob arr(sizeof(qz_array_t));
    arr.as<qz_array_t>()->element_count = 1;
    arr.as<qz_array_t>()->elements[0].ptr_sd = s;
    qz_value_t v[2];
    v[0].ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&se);
    v[1].ptr_array = arr.as<qz_array_t>();
    addRow(t, {"ResourceHandle", "Nodes"}, {v[0], v[1]});
  }
  sr_close_table_1(t);

  t = create(kOld[4], {col("ResourceHandle", QZ_RSRC_HANDLE_PTR), col("Command", QZ_CHAR_PTR)});
  {
    qz_value_t v[2];
    v[0].ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(&prog);
    v[1].ptr_char = const_cast<char*>("/bin/ls");
    addRow(t, {"ResourceHandle", "Command"}, {v[0], v[1]});
  }
  sr_close_table_1(t);
  sr_close_table_1(create(kClass, {col("Name", QZ_CHAR_PTR)}));
  sr_close_table_1(create(kForeign, {col("Name", QZ_CHAR_PTR)}));

  // Check mode changes nothing.
  sr_close_tree_1(tree);
  tree = nullptr;
  const auto before = snapshot();
  // A repeated -t is accepted, and its message must appear at least twice; the second search below
  // starts one character past the first hit.
  EXPECT_EQ(run({"-t", "-t"}), 0);
  EXPECT_EQ(snapshot(), before);
  const std::string checkTrace = traceText();
  EXPECT_NE(checkTrace.find(" Migration had been checked to be required. "), std::string::npos);
  const std::string minusT = " Cmd -t is specified for checking if Migration is required. ";
  const size_t first = checkTrace.find(minusT);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(checkTrace.find(minusT, first + 1), std::string::npos);

  ASSERT_EQ(run({}), 0) << traceText();

  char** list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(sr_list_tables_1(tree, "/Server", &list, &count), 0);
  // Copied before the list is released. The whole sequence is compared in sorted order, so a
  // leftover working table fails the test just as a missing one does.
  std::vector<std::string> names(list, list + count);
  sr_free_table_list_1(list, count);
  std::vector<std::string> expected = {kForeign, kClass};
  for (const char* o : kOld) expected.push_back(o);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  uint64_t node = 0;
  ASSERT_EQ(cu_get_node_id_1(&node), 0);
  // Checks what holds for a migrated row of any of the five tables: a new handle of the same
  // class, and NodeIDs with just this node's id. The handle is copied out before its block is
  // freed. A failed ASSERT leaves the lambda, not the test.
  auto checkCommon = [&](sr_opaque_handle_t tbl, const qz_resource_handle_t& old, uint16_t cls,
                         qz_resource_handle_t* newOut, uint32_t row = 0) {
    auto v = fetch(tbl, row, {"ResourceHandle", "NodeIDs"});
    EXPECT_FALSE(same(*v[0].ptr_rsrc_handle, old));
    ct_resource_handle_t ct;
    memcpy(&ct, v[0].ptr_rsrc_handle, sizeof ct);
    EXPECT_EQ(cu_get_resource_class_id_1(ct), cls);
    ASSERT_EQ(v[1].ptr_array->element_count, 1u);
    EXPECT_EQ(v[1].ptr_array->elements[0].val_uint64, node);
    if (newOut != nullptr) *newOut = *v[0].ptr_rsrc_handle;
    free(v[0].ptr_rsrc_handle);
    free(v[1].ptr_array);
  };

  // Filled from the condition and service event tables and compared with references to them later,
  // so the condition table must be read before the association table.
  qz_resource_handle_t newCond{}, newSe{};
  t = open(kOld[0]);
  // New columns follow the old ones. ManagementScope is expected here but not in the event
  // response or program tables.
  EXPECT_EQ(columns(t), (std::vector<std::string>{"ResourceHandle", "Name", "NodeNames", "ManagementScope", "NodeIDs"}));
  checkCommon(t, cond, 0x31, &newCond);
  {
    auto v = fetch(t, 0, {"Name", "NodeNames", "ManagementScope"});
    EXPECT_STREQ(v[0].ptr_char, "cond1");
    EXPECT_EQ(v[1].ptr_array->element_count, 0u);
    EXPECT_EQ(v[2].val_int32, 1);
    free(v[0].ptr_char);
    free(v[1].ptr_array);
  }
  sr_close_table_1(t);

  t = open(kOld[1]);
  EXPECT_EQ(columns(t), (std::vector<std::string>{"ResourceHandle", "Actions", "NodeIDs"}));
  checkCommon(t, er, 0x32, nullptr);
  {
    auto v = fetch(t, 0, {"Actions"});
    const qz_array_t* a = v[0].ptr_array;
    ASSERT_EQ(a->element_count, 1u);
    const qz_structured_data_t* act = a->elements[0].ptr_sd;
    // Nine old fields plus two appended ones, 9 and 10; the ASSERT guards the indexing that
    // follows.
    ASSERT_EQ(act->element_count, 11u);
    EXPECT_STREQ(act->elements[0].value.ptr_char, "mail");
    EXPECT_STREQ(act->elements[4].value.ptr_char, "/bin/true");
    EXPECT_EQ(act->elements[7].value.val_int32, -3);
    EXPECT_EQ(act->elements[9].data_type, uint32_t(QZ_CHAR_PTR_ARRAY));
    EXPECT_EQ(act->elements[9].value.ptr_array->element_count, 0u);
    EXPECT_EQ(act->elements[10].data_type, uint32_t(QZ_INT32));
    EXPECT_EQ(act->elements[10].value.val_int32, 0);
    free(v[0].ptr_array);
    // Row 1 was created without actions, and its array must stay empty.
    auto w = fetch(t, 1, {"Actions"});
    EXPECT_EQ(w[0].ptr_array->element_count, 0u);
    free(w[0].ptr_array);
  }
  sr_close_table_1(t);

  t = open(kOld[2]);
  checkCommon(t, assoc, 0x33, nullptr);
  {
    auto v = fetch(t, 0, {"ConditionHandle", "EventResponseHandle"});
    // The reference must follow the condition to its new handle, so the mapping of old to new
    // handles has to work across tables.
    EXPECT_TRUE(same(*v[0].ptr_rsrc_handle, newCond));
    EXPECT_TRUE(same(*v[1].ptr_rsrc_handle, qz_resource_handle_t{}));  // not in the map: null handle
    free(v[0].ptr_rsrc_handle);
    free(v[1].ptr_rsrc_handle);
  }
  sr_close_table_1(t);

  t = open(kOld[3]);
  checkCommon(t, se, 0x34, &newSe);
  {
    auto v = fetch(t, 0, {"Nodes"});
    const qz_structured_data_t* s = v[0].ptr_array->elements[0].ptr_sd;
    EXPECT_TRUE(same(*s->elements[19].value.ptr_rsrc_handle, newSe));
    EXPECT_EQ(s->elements[18].value.val_uint32, 18u);
    free(v[0].ptr_array);
  }
  sr_close_table_1(t);

  t = open(kOld[4]);
  EXPECT_EQ(columns(t), (std::vector<std::string>{"ResourceHandle", "Command", "NodeIDs"}));
  checkCommon(t, prog, 0x35, nullptr);
  sr_close_table_1(t);

  // A second run finds nothing to do.
  EXPECT_EQ(run({}), 1);
}

TEST_F(Regmigrate, FailedOpenOtherThanMissingEndsInStatusFour) {
  // A condition table file that is no table: the group counts as required
  // and the migration fails.
  sr_close_tree_1(tree);
  tree = nullptr;
  // The file name is the table path below the /Server mount with each slash written as %2F, plus
  // .srt, so the program meets this text where it looks for the table.
  std::ofstream(regDir + "/Vantor%2FCondition%2FResources.srt") << "not a table";
  EXPECT_EQ(run({}), 4);
  const std::string tr = traceText();
  EXPECT_NE(tr.find("tbl /Server/Vantor/Condition/Resources is required for migration"), std::string::npos) << tr;
  EXPECT_NE(tr.find(" Any other error... "), std::string::npos);
  EXPECT_TRUE(fs::exists(regDir + "/Vantor%2FCondition%2FResources.srt"));
}

}  // namespace
