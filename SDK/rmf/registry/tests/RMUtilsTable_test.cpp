/*
 * Runs the table-creating helpers against a real registry tree in a new temporary directory and
 * checks what happens to stored rows when a table is created again with other definitions. The
 * migration tests build a table from old definitions, fill and close it, then open it under the
 * same name with new ones and read the rows back. A leftover "_tmp" table is planted on the way:
 * if it is gone afterwards the table was rebuilt, and if it is still there the table was merely
 * opened. Other tests cover migrations that fail, class tables and the attribute lookups.
 */
#include "registry/RMUtilsTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "errors/RMExceptions.h"
#include "trace/RMTrace.h"
#include "registry/RMUtils.h"

using namespace kelvo_rmf;

namespace {

// Definitions hold only the address of a default, so these live at namespace scope and outlast
// every table call that reads them.
const int32_t kSeven = 7, kNine = 9;
const double kHalf = 1.5;
const int32_t kPair[] = {4, 5};

// Members not set here stay zero through the empty braces. The scalar defaults in these tests are
// passed with numDefaults left at 0.
RMPersAttrDefs def(const char* name, qz_data_type_t t, const void* dflt = nullptr, uint32_t n = 0,
                   sr_sd_def_t* sd = nullptr) {
  RMPersAttrDefs d{};
  d.pName = name;
  d.dataType = t;
  d.pSdDef = sd;
  d.pDefaultValue = dflt;
  d.numDefaults = n;
  return d;
}

// A structured-data definition of (name, type) fields; freed by the fixture.
struct SdDef {
  // Owned: the destructor frees it, so an SdDef must not be copied, and it has to stay in scope
  // while a definition that points at p is in use.
  sr_sd_def_t* p;
  explicit SdDef(std::vector<std::pair<const char*, qz_data_type_t>> f) {
    p = static_cast<sr_sd_def_t*>(calloc(1, sizeof(sr_sd_def_t) + sizeof(sr_sd_field_t) * f.size()));
    p->number_of_fields = uint32_t(f.size());
    // The names are borrowed, not copied. The tests pass string literals, which outlive the
    // definition.
    for (size_t k = 0; k < f.size(); ++k) p->fields[k] = {f[k].second, const_cast<char*>(f[k].first)};
  }
  ~SdDef() { free(p); }
};

struct RMUtilsTableTest : ::testing::Test {
  std::string dir;
  RMTree* tree = nullptr;
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char t[] = "/tmp/rmutilstable_test.XXXXXX";
    dir = mkdtemp(t);
    kelvo_rmf3v::RMTraceInit();
    tree = new RMTree(dir.c_str());
  }
  void TearDown() override {
    // The reverse of SetUp: the tree goes while tracing is still up and before its directory is
    // removed.
    delete tree;
    kelvo_rmf3v::RMTraceTerm();
    std::filesystem::remove_all(dir);
  }
  // The name is given as for the tree calls, "/R_tmp" say, and is looked up as "/Server/R_tmp".
  // Any open that fails counts as absent.
  bool exists(const char* name) {
    sr_opaque_handle_t h = nullptr;
    if (sr_open_table_1(tree->getRegistryTree(), (std::string("/Server") + name).c_str(), 1, &h) != 0) return false;
    sr_close_table_1(h);
    return true;
  }
  // Creates "/R" from the old definitions with the rows the writer adds,
  // leaves a stale "/R_tmp", then opens "/R" with the new definitions.
  RMCachedTable* migrate(std::vector<RMPersAttrDefs> from, const std::function<void(RMCachedTable*)>& rows,
                         std::vector<RMPersAttrDefs> to) {
    // Removes what an earlier case in the same test may have left, so that the first create starts
    // from the old definitions.
    tree->deleteServerTable("/R");
    RMCachedTable* t = RMCreateResourceTable(tree, "/R", from.data(), uint32_t(from.size()), "Name", nullptr, 0);
    rows(t);
    tree->closeTable(t);
    tree->deleteServerTable("/R_tmp");
    // The stale table has just the key column, so a migration that took it over as it stands would
    // lack the other columns.
    RMColumn_t stale = {"Name", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr};
    tree->closeTable(tree->createServerTable("/R_tmp", &stale, 1));
    // The caller owns the returned table and must close it.
    return RMCreateResourceTable(tree, "/R", to.data(), uint32_t(to.size()), "Name", nullptr, 0);
  }
  static void addRow(RMBaseTable* t, const char* name, const char* col, qz_value_t v, qz_data_type_t type) {
    // addRowV takes its columns as variable arguments in groups of name, value address and type.
    // The types are cast to int to give them a fixed width there.
    qz_value_t n;
    n.ptr_char = const_cast<char*>(name);
    t->addRowV(2, "Name", &n, int(QZ_CHAR_PTR), col, &v, int(type));
  }
  static qz_value_t get(RMBaseTable* t, const char* name, const char* col) {
    qz_value_t k, v;
    k.ptr_char = const_cast<char*>(name);
    // Narrow types fill only part of the slot, so it is cleared first. For array and structured
    // values the caller frees the block that comes back. An unknown column ends in an exception
    // from getFieldByKey.
    v.val_uint64 = 0;
    t->getFieldByKey(k, col, &v);
    return v;
  }
};

qz_value_t i32(int32_t i) {
  qz_value_t v;
  // Clearing all eight bytes keeps the half that val_int32 does not cover defined. i32(-1)
  // therefore holds 0xFFFFFFFF beside a zero half, and a raw copy of the slot could not pass for
  // the sign-extended UINT64_MAX.
  v.val_uint64 = 0;
  v.val_int32 = i;
  return v;
}

TEST_F(RMUtilsTableTest, ValuesConvertWithTheirColumns) {
  const RMPersAttrDefs key = def("Name", QZ_CHAR_PTR);
  struct Case {
    const char* what;
    qz_data_type_t from, to;
    qz_value_t value;
    std::function<void(const qz_value_t&)> check;
  } cases[] = {
      {"int32 to float64", QZ_INT32, QZ_FLOAT64, i32(-7), [](const qz_value_t& v) { EXPECT_EQ(v.val_float64, -7.0); }},
      {"int32 to uint64 sign-extends", QZ_INT32, QZ_UINT64, i32(-1),
       [](const qz_value_t& v) { EXPECT_EQ(v.val_uint64, UINT64_MAX); }},
      {"scalar to array", QZ_INT32, QZ_INT32_ARRAY, i32(7),
       [](const qz_value_t& v) {
         // An ASSERT in a lambda leaves only the lambda, so the loop still closes and deletes the
         // table after a failed check.
         ASSERT_NE(v.ptr_array, nullptr);
         ASSERT_EQ(v.ptr_array->element_count, 1u);
         EXPECT_EQ(v.ptr_array->elements[0].val_int32, 7);
         free(v.ptr_array);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RMCachedTable* t = migrate({key, def("V", c.from)}, [&](RMCachedTable* t) { addRow(t, "a", "V", c.value, c.from); },
                               {key, def("V", c.to)});
    // Proves that the definitions were seen as different and the table was rebuilt, clearing the
    // stale copy.
    EXPECT_FALSE(exists("/R_tmp"));
    c.check(get(t, "a", "V"));
    tree->closeTable(t);
    tree->deleteServerTable("/R");
  }
  // An array back to a scalar keeps the first element; an empty one gives 0.
  RMCachedTable* t = migrate(
      {key, def("V", QZ_INT32_ARRAY)},
      [&](RMCachedTable* t) {
        qz_value_t a;
        a.ptr_array = RMMakeArray(QZ_INT32_ARRAY, 2, kPair);
        addRow(t, "a", "V", a, QZ_INT32_ARRAY);
        // Freed straight after the insert, so the later reads show that the row does not depend on
        // the caller's array.
        free(a.ptr_array);
        a.ptr_array = RMMakeArray(QZ_INT32_ARRAY, 0, nullptr);
        addRow(t, "b", "V", a, QZ_INT32_ARRAY);
        free(a.ptr_array);
      },
      {key, def("V", QZ_INT64)});
  // Row "a" held {4, 5}, so 4 remains, and row "b" held no element.
  EXPECT_EQ(get(t, "a", "V").val_int64, 4);
  EXPECT_EQ(get(t, "b", "V").val_int64, 0);
  tree->closeTable(t);
}

TEST_F(RMUtilsTableTest, ColumnsAddedDroppedOrWithNewDefaultsMigrate) {
  const RMPersAttrDefs key = def("Name", QZ_CHAR_PTR);
  // The row names no column but the key and "A", so others such as "Old" are left to the table.
  auto one = [](RMCachedTable* t) { addRow(t, "a", "A", i32(1), QZ_INT32); };
  // The same definitions: the table is only opened (the stale "_tmp" stays).
  RMCachedTable* t = migrate({key, def("A", QZ_INT32, &kSeven)}, one, {key, def("A", QZ_INT32, &kSeven)});
  EXPECT_TRUE(exists("/R_tmp"));
  tree->closeTable(t);
  // A new column takes its default in every row; a dropped one is gone.
  t = migrate({key, def("A", QZ_INT32), def("Old", QZ_INT32)}, one,
              {key, def("A", QZ_INT32), def("B", QZ_FLOAT64, &kHalf)});
  EXPECT_FALSE(exists("/R_tmp"));
  EXPECT_EQ(get(t, "a", "A").val_int32, 1);
  EXPECT_EQ(get(t, "a", "B").val_float64, 1.5);
  EXPECT_THROW(get(t, "a", "Old"), kelvo_base::CErrorException);
  tree->closeTable(t);
  // Only a default changed.
  t = migrate({key, def("A", QZ_INT32, &kSeven)}, one, {key, def("A", QZ_INT32, &kNine)});
  EXPECT_FALSE(exists("/R_tmp"));
  RMTableMetadata* md = t->getMetadata(1);
  for (int32_t c = 0; c < md->number_columns; ++c) {
    if (strcmp(md->column_definitions[c].name, "A") == 0) {
      EXPECT_EQ(*static_cast<const int32_t*>(md->column_definitions[c].default_value_p), 9);
    }
  }
  t->freeMetadata(md);
  // The row was written with an explicit 1, and a new default of 9 does not replace a stored
  // value.
  EXPECT_EQ(get(t, "a", "A").val_int32, 1);
  tree->closeTable(t);
}

TEST_F(RMUtilsTableTest, FailedMigrationsLeaveTheTableAsItWas) {
  const RMPersAttrDefs key = def("Name", QZ_CHAR_PTR);
  auto one = [](RMCachedTable* t) { addRow(t, "a", "A", i32(1), QZ_INT32); };
  // There is no conversion from a number to a string, so the create call throws. Opening with the
  // old definitions below must then find the row unchanged.
  EXPECT_THROW(migrate({key, def("A", QZ_INT32)}, one, {key, def("A", QZ_CHAR_PTR)}), RMOperError);
  // The temporary vector lives until the end of the full expression, so data() stays valid for the
  // whole call.
  RMCachedTable* t = RMCreateResourceTable(tree, "/R", std::vector<RMPersAttrDefs>{key, def("A", QZ_INT32)}.data(), 2,
                                           "Name", nullptr, 0);
  EXPECT_EQ(get(t, "a", "A").val_int32, 1);
  tree->closeTable(t);
  tree->deleteServerTable("/R");

  // Keys that collide once converted: no row is dropped while success is reported.
  const RMPersAttrDefs fkey = def("Name", QZ_FLOAT64), ikey = def("Name", QZ_INT32);
  t = RMCreateResourceTable(tree, "/F", &fkey, 1, "Name", nullptr, 0);
  // 1.2 and 1.7 are distinct float64 keys, but both become 1 once the fraction is dropped for
  // int32.
  for (double d : {1.2, 1.7}) {
    qz_value_t v;
    v.val_float64 = d;
    t->addRowV(1, "Name", &v, int(QZ_FLOAT64));
  }
  tree->closeTable(t);
  EXPECT_THROW(RMCreateResourceTable(tree, "/F", &ikey, 1, "Name", nullptr, 0), kelvo_base::CErrorException);
  // The half-built copy is removed on failure, and the checks below find both rows and the float64
  // key type still in place.
  EXPECT_FALSE(exists("/F_tmp"));
  t = RMCreateResourceTable(tree, "/F", &fkey, 1, "Name", nullptr, 0);
  RMTableMetadata* md = t->getMetadata(1);
  EXPECT_EQ(md->number_of_rows, 2);
  EXPECT_EQ(md->column_definitions[0].type, QZ_FLOAT64);
  t->freeMetadata(md);
  tree->closeTable(t);
}

TEST_F(RMUtilsTableTest, StructuredDataMigratesByFieldName) {
  SdDef v1({{"Host", QZ_CHAR_PTR}, {"Port", QZ_INT32}});
  SdDef swapped({{"Port", QZ_INT32}, {"Host", QZ_CHAR_PTR}});
  SdDef grown({{"Host", QZ_CHAR_PTR}, {"Port", QZ_INT64}, {"Weight", QZ_FLOAT64}});
  const RMPersAttrDefs key = def("Name", QZ_CHAR_PTR);
  auto one = [](RMCachedTable* t) {
    qz_value_t v;
    v.ptr_sd = RMMakeSdImm(2, int(QZ_CHAR_PTR), "h1", int(QZ_INT32), uint32_t(80));
    addRow(t, "a", "Addr", v, QZ_SD_PTR);
    // The builder returns one block with "h1" inside it, so a single free is enough.
    free(v.ptr_sd);
  };
  struct Case {
    sr_sd_def_t* to;
    // Where the two old fields are expected in the new layout: {1, 0} once swapped, {0, 1} when a
    // field is added behind them.
    int hostAt, portAt;
    uint32_t fields;
  } cases[] = {{swapped.p, 1, 0, 2}, {grown.p, 0, 1, 3}};
  for (const Case& c : cases) {
    RMCachedTable* t = migrate({key, def("Addr", QZ_SD_PTR, nullptr, 0, v1.p)}, one,
                               {key, def("Addr", QZ_SD_PTR, nullptr, 0, c.to)});
    EXPECT_FALSE(exists("/R_tmp"));
    qz_value_t v = get(t, "a", "Addr");
    ASSERT_NE(v.ptr_sd, nullptr);
    ASSERT_EQ(v.ptr_sd->element_count, c.fields);
    EXPECT_STREQ(v.ptr_sd->elements[c.hostAt].value.ptr_char, "h1");
    // In the swapped layout Port is still int32, so only the low 32 bits of the slot count. In the
    // grown one it has become int64 and all 64 bits must equal 80.
    EXPECT_EQ(v.ptr_sd->elements[c.portAt].value.val_int64 & (c.fields == 3 ? ~0ull : 0xffffffffull), 80u);
    if (c.fields == 3) {
      // Weight has no field of that name in the old data, so it appears with its new type and a
      // zero value.
      EXPECT_EQ(v.ptr_sd->elements[2].data_type, uint32_t(QZ_FLOAT64));
      EXPECT_EQ(v.ptr_sd->elements[2].value.val_float64, 0.0);
    }
    free(v.ptr_sd);
    tree->closeTable(t);
    tree->deleteServerTable("/R");
  }
}

TEST_F(RMUtilsTableTest, ClassTablesGetTheirKeyRowOnce) {
  RMPersAttrDefn defs[] = {{"Variety", QZ_UINT32, &kSeven, 0, 0}, {"Count", QZ_INT32, nullptr, 0, 0}};
  RMCachedTable* t = RMCreateClassTable(tree, "/Cls", defs, 2, "Variety");
  // A second create of an open class table returns the same object and adds no second row. Each
  // call needs its own closeTable, hence the two at the end.
  EXPECT_EQ(RMCreateClassTable(tree, "/Cls", defs, 2, "Variety"), t);
  RMTableMetadata* md = t->getMetadata(0);
  EXPECT_EQ(md->number_of_rows, 1);
  t->freeMetadata(md);
  qz_value_t v;
  t->getFieldByIndex(0, "Variety", &v);
  // The one row was made by the create call, with its key taken from the default of "Variety".
  EXPECT_EQ(v.val_uint32, 7u);
  tree->closeTable(t);
  tree->closeTable(t);

  RMPersAttrDefs full[] = {def("A", QZ_INT32), def("B", QZ_INT32)};
  EXPECT_EQ(RMlookupPersAttrId(full, 2, "B"), 1);
  // A failed id lookup gives 0xFFFF, also for a null list whatever count is passed with it, while
  // the definition lookup gives null.
  EXPECT_EQ(RMlookupPersAttrId(full, 2, "C"), 0xFFFF);
  EXPECT_EQ(RMlookupPersAttrId(nullptr, 2, "A"), 0xFFFF);
  EXPECT_EQ(RMlookupPersAttrDef(full, 2, "C"), nullptr);
}

}  // namespace
