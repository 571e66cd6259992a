/*
 * Drives the table registry through its C functions and checks return codes, stored values and
 * what survives a reopen. The fixture tests each start with a new tree and a temporary directory
 * mounted at "/Server", fill a table, then read it back through the same handle, a second one or a
 * reopened tree. The last test builds its own tree and compares selections and deletes with an
 * in-memory SQLite table holding the same rows. Texts and other pointer values read from a row are
 * heap blocks that the tests free themselves.
 */
#include "qz_sr.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sr_test_values.h"
#include "temp_dir.h"

namespace {

// The registry takes pointers to values; these forms take the values' array.
std::vector<qz_value_t*> ptrsOf(qz_value_t* v, uint32_t n) {
  // The pointers lead into the caller's array, so the result is usable only while that array
  // lives.
  std::vector<qz_value_t*> p;
  for (uint32_t k = 0; k < n; ++k) p.push_back(&v[k]);
  return p;
}
int sr_get_fields_by_index_1(sr_opaque_handle_t t, uint32_t i, const char** n, qz_value_t* v, uint32_t c) {
  // The leading :: names the registry's function, not this wrapper. The temporary vector lives
  // until the end of the full expression, so its data stays valid throughout the call.
  return ::sr_get_fields_by_index_1(t, i, n, ptrsOf(v, c).data(), c);
}
int sr_get_fields_by_key_1(sr_opaque_handle_t t, qz_value_t k, const char** n, qz_value_t* v, uint32_t c) {
  return ::sr_get_fields_by_key_1(t, k, n, ptrsOf(v, c).data(), c);
}
int sr_set_fields_by_index_1(sr_opaque_handle_t t, uint32_t i, const char** n, qz_value_t* v, uint32_t c) {
  return ::sr_set_fields_by_index_1(t, i, n, ptrsOf(v, c).data(), c);
}
int sr_set_fields_by_key_1(sr_opaque_handle_t t, qz_value_t k, const char** n, qz_value_t* v, uint32_t c) {
  return ::sr_set_fields_by_key_1(t, k, n, ptrsOf(v, c).data(), c);
}
int sr_add_row_1(sr_opaque_handle_t t, const char** n, qz_value_t* v, uint32_t c) {
  return ::sr_add_row_1(t, n, ptrsOf(v, c).data(), c);
}

using qel::testsupport::TempDir;

// The tests call this directly after the failing call whose code they expect. The id is copied out
// before the error object is released.
int lastErrorId() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  int id = e->cu_error_id;
  cu_rel_error_1(e);
  return id;
}

using srtest::i32;
using srtest::str;

// A tree with dir mounted at "/Server".
struct QzSr : ::testing::Test {
  // Lives as long as the fixture, so reopen() mounts the same directory again and finds the tables
  // written before.
  TempDir dir;
  sr_opaque_handle_t tree = nullptr;
  void SetUp() override { open(); }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, when there may be no tree. Some
    // tests leave table handles open, so closing the tree has to return 0 then too.
    if (tree != nullptr) {
      EXPECT_EQ(sr_close_tree_1(tree), 0);
    }
  }
  // The ASSERT macros return from the enclosing function without a value, so helpers that use them
  // must be void.
  void open() {
    ASSERT_EQ(sr_open_tree_1(&tree, nullptr, 0, 0), 0);
    ASSERT_EQ(sr_mount_local_tree_1(tree, "/Server", dir.path.c_str(), 1), 0);
  }
  void reopen() {
    // Table handles from the old tree are not used after this; a test opens its tables again on
    // the new one.
    ASSERT_EQ(sr_close_tree_1(tree), 0);
    open();
  }
  // Name (string key), Count (int32, default 7), Note (string, default "n/a").
  sr_opaque_handle_t create(const char* path, uint32_t mode = 2) {
    // Static storage keeps the default text valid after this function returns.
    static char defNote[] = "n/a";
    sr_column_struct_t cols[3] = {};
    cols[0] = {const_cast<char*>("Name"), QZ_CHAR_PTR, SR_PRIMARY_KEY, 0, nullptr, {}};
    cols[1] = {const_cast<char*>("Count"), QZ_INT32, SR_STANDARD, 5, nullptr, i32(7)};
    cols[2] = {const_cast<char*>("Note"), QZ_CHAR_PTR, SR_STANDARD, 0, nullptr, str(defNote)};
    sr_opaque_handle_t t = nullptr;
    // EXPECT, because ASSERT cannot be used in a function that returns a handle.
    EXPECT_EQ(sr_create_table_1(tree, path, cols, 3, mode, &t), 0);
    return t;
  }
  // Note is left out, so each row added here takes that column's default, "n/a".
  static void add(sr_opaque_handle_t t, const char* name, int32_t count) {
    const char* names[] = {"Name", "Count"};
    qz_value_t vals[] = {str(name), i32(count)};
    ASSERT_EQ(sr_add_row_1(t, names, vals, 2), 0);
  }
  // "name:count" of every row in order.
  static std::string rows(sr_opaque_handle_t t) {
    // The walk goes up from index 0 and stops at the first nonzero code. A read error therefore
    // looks like the end of the table and shows up as missing rows in the compared text.
    std::string out;
    const char* names[] = {"Name", "Count"};
    qz_value_t v[2];
    for (uint32_t i = 0; sr_get_fields_by_index_1(t, i, names, v, 2) == 0; ++i) {
      out += std::string(out.empty() ? "" : " ") + v[0].ptr_char + ":" + std::to_string(v[1].val_int32);
      // The name was copied into out by the line above, so its block can go now.
      free(v[0].ptr_char);
    }
    return out;
  }
  // Comparing this number before and after a group of calls shows whether they changed the table.
  // Calls that read column_definitions pass 1 as the second argument; only the counter is needed
  // here.
  static int64_t counter(sr_opaque_handle_t t) {
    sr_table_metadata_t* md = nullptr;
    EXPECT_EQ(sr_get_table_metadata_1(t, 0, &md), 0);
    int64_t c = md->table_change_counter;
    sr_free_table_metadata_1(md);
    return c;
  }
};

// One table is carried through the whole test: written, reopened, changed, moved and deleted. Each
// part relies on the rows and names the part before it left behind.
TEST_F(QzSr, TablesPersistUnderTheMountAndLocalOnesDie) {
  sr_opaque_handle_t t = create("/Server/Res");
  add(t, "a", 1);
  add(t, "b", 2);
  sr_opaque_handle_t again = nullptr;
  // A different layout under a name already taken: the create must fail because of the name and
  // leave the two rows alone, which the read after the reopen confirms.
  sr_column_struct_t one = {const_cast<char*>("X"), QZ_INT32, SR_STANDARD, 0, nullptr, {}};
  EXPECT_EQ(sr_create_table_1(tree, "/Server/Res", &one, 1, 2, &again), SR_TABLE_EXISTS);
  EXPECT_EQ(lastErrorId(), SR_TABLE_EXISTS);
  sr_opaque_handle_t local = create("/Res");  // same name, other part
  add(local, "z", 9);
  EXPECT_EQ(rows(local), "z:9");
  EXPECT_EQ(sr_close_table_1(t), 0);
  // The table at "/Res" is still open here and goes away with the tree, as it lies outside the
  // mounted directory.
  reopen();
  ASSERT_EQ(sr_open_table_1(tree, "/Server/Res", 2, &t), 0);
  EXPECT_EQ(rows(t), "a:1 b:2");
  EXPECT_EQ(sr_open_table_1(tree, "/Res", 2, &local), SR_NO_TABLE);
  // A failed open sets the output to null; until then the variable still held a handle of the
  // closed tree.
  EXPECT_EQ(local, nullptr);

  // Keys, indexes and their codes.
  const char* names[] = {"Count", "Note"};
  qz_value_t v[2];
  ASSERT_EQ(sr_get_fields_by_key_1(t, str("b"), names, v, 2), 0);
  EXPECT_EQ(v[0].val_int32, 2);
  EXPECT_STREQ(v[1].ptr_char, "n/a");  // the default
  free(v[1].ptr_char);
  EXPECT_EQ(sr_get_fields_by_key_1(t, str("nope"), names, v, 2), SR_NO_ROW);
  // With two rows the valid indexes are 0 and 1, so 2 is the first one past the end and gives the
  // same code as a missing key.
  EXPECT_EQ(sr_get_fields_by_index_1(t, 2, names, v, 2), SR_NO_ROW);
  qz_value_t nine = i32(9);
  // The count of 1 uses only the first name, Count, so Note is not written. This call changes row
  // a by key and the next changes row b by its index 1, hence "a:9 b:9".
  EXPECT_EQ(sr_set_fields_by_key_1(t, str("a"), names, &nine, 1), 0);
  EXPECT_EQ(sr_set_fields_by_index_1(t, 1, names, &nine, 1), 0);
  EXPECT_EQ(rows(t), "a:9 b:9");
  EXPECT_EQ(sr_close_table_1(t), 0);

  // Move and delete.
  create("/Server/Other");
  // The last argument decides what happens when the target exists: 0 refuses and keeps both
  // tables, 1 replaces the target, so the empty table gives way to the rows of "/Server/Res".
  EXPECT_EQ(sr_move_table_by_name_1(tree, "/Server/Res", "/Server/Other", 0), SR_TABLE_EXISTS);
  EXPECT_EQ(sr_move_table_by_name_1(tree, "/Server/Res", "/Server/Other", 1), 0);
  EXPECT_EQ(sr_open_table_1(tree, "/Server/Res", 2, &t), SR_NO_TABLE);
  ASSERT_EQ(sr_open_table_1(tree, "/Server/Other", 2, &t), 0);
  EXPECT_EQ(rows(t), "a:9 b:9");
  EXPECT_EQ(sr_move_table_by_name_1(tree, "/Server/Gone", "/Server/X", 1), SR_NO_TABLE);
  // The source is under the mount and the target is not, so the move is refused. The table stays
  // where it was, since the delete on the next line still finds it.
  EXPECT_EQ(sr_move_table_by_name_1(tree, "/Server/Other", "/Local", 1), SR_BAD_ARGUMENT);
  EXPECT_EQ(sr_delete_table_1(tree, "/Server/Other"), 0);
  EXPECT_EQ(sr_delete_table_1(tree, "/Server/Other"), SR_NO_TABLE);

  // Unmounted, "/Server/..." is a local path; names never leave their directory.
  EXPECT_EQ(sr_unmount_local_tree_1(tree, "/Server"), 0);
  EXPECT_EQ(sr_unmount_local_tree_1(tree, "/Server"), SR_NOT_MOUNTED);
  EXPECT_EQ(sr_open_table_1(tree, "/Server/Res", 2, &t), SR_NO_TABLE);
  ASSERT_EQ(sr_mount_local_tree_1(tree, "/Server", dir.path.c_str(), 1), 0);
  EXPECT_EQ(sr_mount_local_tree_1(tree, "/Server", dir.path.c_str(), 1), SR_ALREADY_MOUNTED);
  char file[512];
  // Joined to the directory as it stands, "../x/.." would resolve to the directory's parent. The
  // file chosen for this name must still lie directly in the mounted directory.
  ASSERT_EQ(sr_test_table_file(tree, "/Server/../x/..", file, sizeof file), 0);
  EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(dir.path));
}

// The failing calls share one table with the single row a:1, so the change counter and the row
// text can show at the end that none of them wrote to it.
TEST_F(QzSr, FailedWritesReturnTheirCodesAndChangeNothing) {
  sr_opaque_handle_t t = create("/Server/T");
  add(t, "a", 1);
  sr_opaque_handle_t ro = nullptr;
  ASSERT_EQ(sr_open_table_1(tree, "/Server/T", 1, &ro), 0);
  int64_t before = counter(t);
  // With a count of 1 this names only Count, so the missing key or missing row is what fails. With
  // 2 it includes Bogus; an add that lacks the key as well must still answer SR_UNKNOWN_COLUMN.
  const char* a[] = {"Count", "Bogus"};
  const char* twice[] = {"Count", "Count"};
  const char* note[] = {"Note"};
  const char* nameCount[] = {"Name", "Count"};
  qz_value_t vals[] = {i32(5), i32(6)};
  qz_value_t absent[] = {str(nullptr)};
  // Key "a" exists already, so a writable handle answers SR_DUPLICATE_KEY. The same row through
  // the read-only handle must give SR_READ_ONLY: the handle's mode takes precedence over the key.
  qz_value_t dupKey[] = {str("a"), i32(2)};
  // The calls run while the array is being initialised, in the order written, and got keeps each
  // result. The loop afterwards only compares, so one wrong code does not stop the other cases.
  struct Case {
    const char* what;
    int rc;
    int got;
  } cases[] = {
      {"unknown column", SR_UNKNOWN_COLUMN, sr_set_fields_by_key_1(t, str("a"), a, vals, 2)},
      {"column twice", SR_DUPLICATE_COLUMN, sr_set_fields_by_index_1(t, 0, twice, vals, 2)},
      {"absent string", SR_BAD_VALUE, sr_set_fields_by_key_1(t, str("a"), note, absent, 1)},
      {"add without key", SR_BAD_VALUE, sr_add_row_1(t, a, vals, 1)},
      {"unknown column on add", SR_UNKNOWN_COLUMN, sr_add_row_1(t, a, vals, 2)},
      {"duplicate key", SR_DUPLICATE_KEY, sr_add_row_1(t, nameCount, dupKey, 2)},
      {"no such key", SR_NO_ROW, sr_set_fields_by_key_1(t, str("q"), a, vals, 1)},
      {"read-only handle", SR_READ_ONLY, sr_add_row_1(ro, nameCount, dupKey, 2)},
      {"bad selection", SR_BAD_SELECTION, sr_delete_rows_1(t, "Count ==")},
      {"selection of an unknown column", SR_BAD_SELECTION, sr_delete_rows_1(t, "Nope == 1")},
      {"nothing matched", SR_NO_MATCH, sr_delete_rows_1(t, "Count > 100")},
      {"not a table", SR_BAD_ARGUMENT, sr_delete_rows_1(reinterpret_cast<void*>(&before), "")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.rc) << c.what;
  EXPECT_EQ(counter(t), before);
  EXPECT_EQ(rows(t), "a:1");
  sr_opaque_handle_t sel = nullptr;
  EXPECT_EQ(sr_select_1(t, a, 2, &sel, nullptr), SR_UNKNOWN_COLUMN);
  EXPECT_EQ(sr_select_1(t, nullptr, 0, &sel, "Count <"), SR_BAD_SELECTION);
  EXPECT_EQ(lastErrorId(), SR_BAD_SELECTION);
  // A selection that succeeds is needed here to show that its result is a handle which refuses
  // writes.
  ASSERT_EQ(sr_select_1(t, nullptr, 0, &sel, ""), 0);
  EXPECT_EQ(sr_add_row_1(sel, nameCount, dupKey, 2), SR_READ_ONLY);
}

TEST_F(QzSr, MetadataAndTypedValuesRoundTrip) {
  // A structured-data column with two fields and array columns.
  alignas(8) unsigned char sdDefBuf[sizeof(sr_sd_def_t) + sizeof(sr_sd_field_t)] = {};
  // The count and the fields lie in one block, so the test lays the definition out in a raw
  // buffer, aligned to 8 for the pointers inside it.
  auto* sdDef = reinterpret_cast<sr_sd_def_t*>(sdDefBuf);
  sdDef->number_of_fields = 2;
  sdDef->fields[0] = {QZ_INT32, const_cast<char*>("Port")};
  sdDef->fields[1] = {QZ_CHAR_PTR, const_cast<char*>("Host")};
  sr_column_struct_t cols[] = {
      {const_cast<char*>("Id"), QZ_UINT64, SR_PRIMARY_KEY, 0, nullptr, {}},
      {const_cast<char*>("Info"), QZ_SD_PTR, SR_STANDARD, 0, sdDef, {}},
      {const_cast<char*>("Names"), QZ_CHAR_PTR_ARRAY, SR_STANDARD, 0, nullptr, {}},
      {const_cast<char*>("Handle"), QZ_RSRC_HANDLE_PTR, SR_STANDARD, 0, nullptr, {}},
      {const_cast<char*>("Blob"), QZ_BINARY_PTR, SR_STANDARD, 0, nullptr, {}},
  };
  sr_opaque_handle_t t = nullptr;
  ASSERT_EQ(sr_create_table_1(tree, "/Server/Typed", cols, 5, 2, &t), 0);

  char host[] = "alpha";
  // Eight bytes for the count with its padding, then two elements of 16 bytes each.
  alignas(8) unsigned char sdBuf[8 + 32] = {};
  auto* sd = reinterpret_cast<qz_structured_data_t*>(sdBuf);
  sd->element_count = 2;
  sd->elements[0].data_type = QZ_INT32;
  sd->elements[0].value.val_int32 = 80;
  sd->elements[1].data_type = QZ_CHAR_PTR;
  sd->elements[1].value.ptr_char = host;
  // Eight bytes for the count with its padding, then three pointers of 8 bytes each.
  alignas(8) unsigned char arrBuf[8 + 24] = {};
  auto* arr = reinterpret_cast<qz_array_t*>(arrBuf);
  arr->element_count = 3;
  // The array holds "x", a null and an empty text; the last two must come back as different
  // things, null and "".
  char x[] = "x", y[] = "";
  arr->elements[0].ptr_char = x;
  arr->elements[1].ptr_char = nullptr;  // absent elements stay absent
  arr->elements[2].ptr_char = y;
  qz_resource_handle_t h{0x00010002u, {{1, 2, 3, 4}}};
  // The first four bytes are the length, 3 in little-endian order, and the data follows. The zero
  // byte in the middle would cut the value short if it were handled as a C string.
  alignas(8) unsigned char binBuf[8] = {3, 0, 0, 0, 'a', 0, 'b'};
  qz_value_t v[5];
  // The largest unsigned value lies beyond SQLite's signed 64-bit integers, so this checks that
  // such a key is stored and found again without loss.
  v[0].val_uint64 = 0xFFFFFFFFFFFFFFFFull;
  v[1].ptr_sd = sd;
  v[2].ptr_array = arr;
  v[3].ptr_rsrc_handle = &h;
  v[4].ptr_binary = reinterpret_cast<qz_binary_t*>(binBuf);
  const char* names[] = {"Id", "Info", "Names", "Handle", "Blob"};
  ASSERT_EQ(sr_add_row_1(t, names, v, 5), 0);

  qz_value_t key{};
  key.val_uint64 = 0xFFFFFFFFFFFFFFFFull;
  qz_value_t out[4];
  // Starting at names + 1 skips Id, so out[0] is Info, out[1] Names, out[2] Handle and out[3]
  // Blob.
  ASSERT_EQ(sr_get_fields_by_key_1(t, key, names + 1, out, 4), 0);
  ASSERT_EQ(out[0].ptr_sd->element_count, 2u);
  EXPECT_EQ(out[0].ptr_sd->elements[0].value.val_int32, 80);
  EXPECT_STREQ(out[0].ptr_sd->elements[1].value.ptr_char, "alpha");
  ASSERT_EQ(out[1].ptr_array->element_count, 3u);
  EXPECT_STREQ(out[1].ptr_array->elements[0].ptr_char, "x");
  EXPECT_EQ(out[1].ptr_array->elements[1].ptr_char, nullptr);
  EXPECT_STREQ(out[1].ptr_array->elements[2].ptr_char, "");
  EXPECT_EQ(memcmp(out[2].ptr_rsrc_handle, &h, 20), 0);
  EXPECT_EQ(out[3].ptr_binary->length, 3u);
  EXPECT_EQ(memcmp(out[3].ptr_binary->data, "a\0b", 3), 0);
  // The value is a union, so ptr_char reaches the block whichever pointer member was filled in.
  // Nested texts belong to that block and must not be freed on their own.
  for (auto& o : out) free(o.ptr_char);  // each one block


  // Selection by a field and by a handle text.
  sr_opaque_handle_t sel = nullptr;
  // The result carries only Id, yet the condition tests columns outside it. In the handle's text
  // form the low half of the first word comes first, so 0x00010002 is written 0x0002 0x0001,
  // followed by the four other words. The blob is its bytes in hex: 'a', 0, 'b' give 0x610062.
  ASSERT_EQ(sr_select_1(t, names, 1, &sel,
                        "Info.Host == \"alpha\" && Handle == \"0x0002 0x0001 0x00000001 0x00000002 0x00000003 "
                        "0x00000004\" && Blob == \"0x610062\""),
            0);
  sr_table_metadata_t* md = nullptr;
  ASSERT_EQ(sr_get_table_metadata_1(sel, 1, &md), 0);
  EXPECT_EQ(md->number_of_rows, 1);
  EXPECT_EQ(md->number_of_columns, 1);
  EXPECT_STREQ(md->column_definitions[0].name, "Id");
  sr_free_table_metadata_1(md);
  EXPECT_EQ(sr_close_table_1(sel), 0);

  ASSERT_EQ(sr_get_table_metadata_1(t, 1, &md), 0);
  // The table's own name does not contain the mount point.
  EXPECT_STREQ(md->name, "/Typed");
  EXPECT_EQ(md->number_of_columns, 5);
  // One row has been added, so the counter stands at 1: creating the table does not count as a
  // change.
  EXPECT_EQ(md->table_change_counter, 1);
  EXPECT_EQ(md->column_definitions[0].qualifier, SR_PRIMARY_KEY);
  ASSERT_NE(md->column_definitions[1].sd_defn, nullptr);
  EXPECT_EQ(md->column_definitions[1].sd_defn->number_of_fields, 2u);
  EXPECT_STREQ(md->column_definitions[1].sd_defn->fields[1].name, "Host");
  EXPECT_EQ(md->column_definitions[1].sd_defn->fields[1].data_type, QZ_CHAR_PTR);
  sr_free_table_metadata_1(md);

  // Structured data of short elements (a one-character text) reads back too.
  char shortHost[] = "h";
  // v[1] still points at this structure, so changing its element changes the next row to be added.
  // The new Id of 1 avoids a duplicate key.
  sd->elements[1].value.ptr_char = shortHost;
  v[0].val_uint64 = 1;
  ASSERT_EQ(sr_add_row_1(t, names, v, 5), 0);
  key.val_uint64 = 1;
  ASSERT_EQ(sr_get_fields_by_key_1(t, key, names + 1, out, 1), 0);
  EXPECT_STREQ(out[0].ptr_sd->elements[1].value.ptr_char, "h");
  free(out[0].ptr_sd);

  // Malformed stored data is reported, not followed.
  char file[512];
  ASSERT_EQ(sr_test_table_file(tree, "/Server/Typed", file, sizeof file), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file, &db), SQLITE_OK);
  const unsigned char junk[] = {1, 0xff, 0xff, 0xff, 0x7f, 2};
  sqlite3_stmt* st = nullptr;
  // The parameter ?1 appears twice, so a single bind fills both columns, and without a WHERE
  // clause both rows get the bytes. This goes through a separate SQLite connection while t stays
  // open.
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE sr_rows SET c1 = ?1, c2 = ?1", -1, &st, nullptr), SQLITE_OK);
  sqlite3_bind_blob(st, 1, junk, sizeof junk, SQLITE_STATIC);
  ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
  // The statement must be finalized first, as sqlite3_close refuses to close a connection that
  // still has one.
  sqlite3_finalize(st);
  sqlite3_close(db);
  // Both ways of reaching the stored bytes have to report the error: reading the fields, and
  // evaluating a condition on one of them.
  EXPECT_EQ(sr_get_fields_by_index_1(t, 0, names + 1, out, 2), SR_STORAGE);
  EXPECT_EQ(sr_select_1(t, nullptr, 0, &sel, "Info.Port == 1"), SR_STORAGE);

  // A table file that is not one.
  ASSERT_EQ(sr_test_table_file(tree, "/Server/Junk", file, sizeof file), 0);
  // No table of this name was created; the text is written to the path where its file would be.
  FILE* f = fopen(file, "w");
  ASSERT_NE(f, nullptr);
  fputs("not a table at all, just some bytes", f);
  fclose(f);
  sr_opaque_handle_t notTable = nullptr;
  EXPECT_EQ(sr_open_table_1(tree, "/Server/Junk", 2, &notTable), SR_STORAGE);
  EXPECT_EQ(notTable, nullptr);

}

// The handle tx keeps its writes to itself until the commit, while other, a read-only handle on
// the same table, shows what has been committed so far.
TEST_F(QzSr, TransactionsApplyCommitAbortAndReopen) {
  sr_opaque_handle_t tx = create("/Server/Tx", 2 | 4);
  sr_opaque_handle_t other = nullptr;
  ASSERT_EQ(sr_open_table_1(tree, "/Server/Tx", 1, &other), 0);
  add(tx, "a", 1);
  add(tx, "b", 2);
  add(tx, "c", 3);
  EXPECT_EQ(rows(tx), "a:1 b:2 c:3");  // the writer sees its pending rows
  EXPECT_EQ(rows(other), "");
  ASSERT_EQ(sr_apply_1(tx, 0x500000001ull), 0);
  ASSERT_EQ(sr_commit_1(tx), 0);
  EXPECT_EQ(rows(other), "a:1 b:2 c:3");
  uint64_t version = 0;
  ASSERT_EQ(sr_get_table_version_1(other, &version), 0);
  // The version needs more than 32 bits; cut to 32 it would read back as 1.
  EXPECT_EQ(version, 0x500000001ull);

  // A pending delete shifts the indexes of the writer only; abort undoes it,
  // applied or not.
  ASSERT_EQ(sr_delete_rows_1(tx, "Name == \"a\""), 0);
  const char* names[] = {"Name"};
  qz_value_t v;
  ASSERT_EQ(sr_get_fields_by_index_1(tx, 0, names, &v, 1), 0);
  EXPECT_STREQ(v.ptr_char, "b");
  free(v.ptr_char);
  // The writer has two rows left, b at index 0 and c at index 1.
  EXPECT_EQ(sr_get_fields_by_index_1(tx, 2, names, &v, 1), SR_NO_ROW);
  // This sets a new version as well. The abort must take it back together with the delete, so the
  // version read afterwards is 0x500000001 again.
  ASSERT_EQ(sr_apply_1(tx, 0x600000002ull), 0);
  ASSERT_EQ(sr_abort_1(tx), 0);
  EXPECT_EQ(rows(tx), "a:1 b:2 c:3");
  ASSERT_EQ(sr_get_table_version_1(tx, &version), 0);
  EXPECT_EQ(version, 0x500000001ull);

  // A failed call inside a transaction takes back only itself.
  add(tx, "d", 4);
  const char* dup[] = {"Name", "Count"};
  qz_value_t dv[] = {str("a"), i32(0)};
  EXPECT_EQ(sr_add_row_1(tx, dup, dv, 2), SR_DUPLICATE_KEY);
  EXPECT_EQ(rows(tx), "a:1 b:2 c:3 d:4");
  // Closing with pending changes discards them.
  EXPECT_EQ(sr_close_table_1(tx), 0);
  EXPECT_EQ(sr_close_table_1(other), 0);
  reopen();
  ASSERT_EQ(sr_open_table_1(tree, "/Server/Tx", 2 | 4, &tx), 0);
  EXPECT_EQ(rows(tx), "a:1 b:2 c:3");
  // Apply and commit without changes, and on a table without transactions.
  EXPECT_EQ(sr_commit_1(tx), 0);
  EXPECT_EQ(sr_abort_1(tx), 0);
  sr_opaque_handle_t plain = create("/Server/Plain");
  EXPECT_EQ(sr_apply_1(plain, 7), 0);
  EXPECT_EQ(sr_commit_1(plain), 0);
}

// Selections and deletes agree with the same condition in SQL on random tables.
TEST(QzSrDifferential, SelectionsAndDeletesMatchSql) {
  TempDir dir;
  sr_opaque_handle_t tree = nullptr;
  ASSERT_EQ(sr_open_tree_1(&tree, nullptr, 0, 0), 0);
  ASSERT_EQ(sr_mount_local_tree_1(tree, "/Server", dir.path.c_str(), 1), 0);
  // The fixed seed makes each run draw the same tables and conditions. Adding, removing or
  // reordering a draw changes all the data that follows it.
  std::mt19937 rng(3501);
  sqlite3* ref = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &ref), SQLITE_OK);
  // Includes the empty text and one with a double quote, which the selection syntax needs escaped.
  // None has a single quote, so the words can go into the SQL text unchanged.
  const char* words[] = {"", "a", "ab", "b", "ba", "m", "zz", "q\"x"};
  for (int round = 0; round < 12; ++round) {
    // The reference table is rebuilt in each round, while the registry gets a new table name,
    // because tables of earlier rounds stay in the directory.
    sqlite3_exec(ref, "DROP TABLE IF EXISTS r; CREATE TABLE r(seq INTEGER, a INTEGER, b INTEGER, s TEXT)",
                 nullptr, nullptr, nullptr);
    sr_column_struct_t cols[] = {
        {const_cast<char*>("Seq"), QZ_INT32, SR_PRIMARY_KEY, 0, nullptr, {}},
        {const_cast<char*>("A"), QZ_INT32, SR_STANDARD, 0, nullptr, {}},
        {const_cast<char*>("B"), QZ_INT64, SR_STANDARD, 0, nullptr, {}},
        {const_cast<char*>("S"), QZ_CHAR_PTR, SR_STANDARD, 0, nullptr, {}},
    };
    std::string path = "/Server/R" + std::to_string(round);
    sr_opaque_handle_t t = nullptr;
    ASSERT_EQ(sr_create_table_1(tree, path.c_str(), cols, 4, 2, &t), 0);
    int n = 20 + int(rng() % 60);
    const char* names[] = {"Seq", "A", "B", "S"};
    for (int k = 0; k < n; ++k) {
      qz_value_t v[4];
      v[0].val_int32 = k;
      // Only 21 values, -10 to 10, so that == and the range limits often meet equal numbers.
      v[1].val_int32 = int32_t(rng() % 21) - 10;
      // Runs from -2^40 to just under 2^52 - 2^40 in steps of 2^20, so most values do not fit in
      // 32 bits.
      v[2].val_int64 = (int64_t(rng()) << 20) - (int64_t(1) << 40);
      v[3].ptr_char = const_cast<char*>(words[rng() % 8]);
      ASSERT_EQ(sr_add_row_1(t, names, v, 4), 0);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(ref, "INSERT INTO r VALUES(?1, ?2, ?3, ?4)", -1, &st, nullptr);
      sqlite3_bind_int(st, 1, k);
      sqlite3_bind_int(st, 2, v[1].val_int32);
      sqlite3_bind_int64(st, 3, v[2].val_int64);
      sqlite3_bind_text(st, 4, v[3].ptr_char, -1, SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_finalize(st);
    }
    // A random condition, written in both languages.
    auto atom = [&](std::string& ours, std::string& sql) {
      // The two lists run in parallel: one index picks the same comparison in both languages.
      static const char* ops[] = {"==", "!=", "<", ">", "<=", ">="};
      static const char* sqlOps[] = {"=", "!=", "<", ">", "<=", ">="};
      int op = int(rng() % 6);
      switch (rng() % 3) {
        case 0: {
          int c = int(rng() % 21) - 10;
          ours = std::string("A ") + ops[op] + " " + std::to_string(c);
          sql = std::string("a ") + sqlOps[op] + " " + std::to_string(c);
          break;
        }
        case 1: {
          int64_t c = (int64_t(rng()) << 20) - (int64_t(1) << 40);
          ours = std::string("B ") + ops[op] + " " + std::to_string(c);
          sql = std::string("b ") + sqlOps[op] + " " + std::to_string(c);
          break;
        }
        default: {
          std::string w = words[rng() % 8], q, sq;
          for (char ch : w) {
            // The word q"x becomes q\"x for the selection and stays q"x in the SQL literal.
            if (ch == '"' || ch == '\\') q.push_back('\\');
            q.push_back(ch);
            sq.push_back(ch);
          }
          ours = std::string("S ") + ops[op] + " \"" + q + "\"";
          // SQLite compares this column byte by byte by default, so the registry must order texts
          // the same way: "" before "a" before "ab" before "b".
          sql = std::string("s ") + sqlOps[op] + " '" + sq + "'";
        }
      }
    };
    auto cond = [&](std::string& ours, std::string& sql) {
      std::string o1, s1, o2, s2, o3, s3;
      atom(o1, s1);
      atom(o2, s2);
      atom(o3, s3);
      bool neg = rng() % 2;
      // The negation covers only the bracketed pair: !(x && y) || z here and NOT (x AND y) OR z in
      // SQL, which both languages group alike.
      ours = (neg ? "!(" : "(") + o1 + " && " + o2 + ") || " + o3;
      sql = (neg ? "NOT (" : "(") + s1 + " AND " + s2 + ") OR " + s3;
    };
    auto refSeqs = [&](const std::string& where) {
      std::vector<int> out;
      sqlite3_stmt* st = nullptr;
      std::string q = "SELECT seq FROM r" + (where.empty() ? "" : " WHERE " + where) + " ORDER BY seq";
      sqlite3_prepare_v2(ref, q.c_str(), -1, &st, nullptr);
      while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int(st, 0));
      sqlite3_finalize(st);
      return out;
    };
    auto ourSeqs = [&](sr_opaque_handle_t h) {
      std::vector<int> out;
      qz_value_t v;
      for (uint32_t i = 0; sr_get_fields_by_index_1(h, i, names, &v, 1) == 0; ++i) out.push_back(v.val_int32);
      return out;
    };
    for (int q = 0; q < 8; ++q) {
      std::string ours, sql;
      cond(ours, sql);
      sr_opaque_handle_t sel = nullptr;
      // The result holds only Seq and A, while the condition may also test B and S.
      ASSERT_EQ(sr_select_1(t, names, 2, &sel, ours.c_str()), 0) << ours;
      EXPECT_EQ(ourSeqs(sel), refSeqs(sql)) << ours;
      sr_close_table_1(sel);
    }
    std::string ours, sql;
    cond(ours, sql);
    int rc = sr_delete_rows_1(t, ours.c_str());
    sqlite3_exec(ref, ("DELETE FROM r WHERE " + sql).c_str(), nullptr, nullptr, nullptr);
    // A random condition may match nothing, and SR_NO_MATCH must appear exactly when SQLite
    // deleted no row. Any other failure shows in the comparison of the remaining rows below.
    EXPECT_EQ(rc == SR_NO_MATCH, sqlite3_changes(ref) == 0) << ours;
    EXPECT_EQ(ourSeqs(t), refSeqs("")) << ours;
    sr_close_table_1(t);
  }
  sqlite3_close(ref);
  EXPECT_EQ(sr_close_tree_1(tree), 0);
}

}  // namespace
