// Column changes and table listing of the registry stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

#include "qz_sr.h"

namespace {

using qel::testsupport::TempDir;

// Gives each test a table of three int32 columns without a primary key, filled with two rows. The
// helpers read through tab, so a test that reopens the table must store the new handle there.
struct SrColumns : ::testing::Test {
  TempDir dir;
  sr_opaque_handle_t tree = nullptr;
  sr_opaque_handle_t tab = nullptr;
  void SetUp() override {
    ASSERT_EQ(sr_open_tree_1(&tree, nullptr, 0, 0), 0);
    ASSERT_EQ(sr_mount_local_tree_1(tree, "/Server", dir.path.c_str(), 1), 0);
    sr_column_struct_t cols[3] = {};
    const char* names[3] = {"A", "B", "C"};
    for (int k = 0; k < 3; ++k) {
      cols[k].name = const_cast<char*>(names[k]);
      cols[k].type = QZ_INT32;
      cols[k].qualifier = SR_STANDARD;
    }
    ASSERT_EQ(sr_create_table_1(tree, "/Server/T/Resources", cols, 3, 2, &tab), 0);
    for (int r = 0; r < 2; ++r) {
      qz_value_t v[3];
      // Row 0 holds 0, 1, 2 and row 1 holds 10, 11, 12, so a value tells which row and column it
      // came from.
      for (int k = 0; k < 3; ++k) v[k].val_int32 = 10 * r + k;
      const qz_value_t* p[3] = {&v[0], &v[1], &v[2]};
      ASSERT_EQ(sr_add_row_1(tab, names, p, 3), 0);
    }
  }
  // Closes the tree with tab still open.
  void TearDown() override { EXPECT_EQ(sr_close_tree_1(tree), 0); }

  // Returns the values in the order of the names asked for. The vector v has its full size before
  // pointers into it are taken, so they stay valid.
  std::vector<int32_t> row(uint32_t index, std::vector<const char*> names) {
    std::vector<qz_value_t> v(names.size());
    std::vector<qz_value_t*> p;
    for (auto& x : v) p.push_back(&x);
    EXPECT_EQ(sr_get_fields_by_index_1(tab, index, names.data(), p.data(), uint32_t(names.size())), 0);
    std::vector<int32_t> out;
    for (auto& x : v) out.push_back(x.val_int32);
    return out;
  }
  std::vector<std::string> columns() {
    sr_table_metadata_t* md = nullptr;
    EXPECT_EQ(sr_get_table_metadata_1(tab, 1, &md), 0);
    std::vector<std::string> out;
    for (int32_t k = 0; k < md->number_of_columns; ++k) out.push_back(md->column_definitions[k].name);
    // The names were copied into strings above, as they go away with this block.
    sr_free_table_metadata_1(md);
    return out;
  }
};

TEST_F(SrColumns, AddDeleteAndDefaults) {
  sr_column_struct_t add[1] = {};
  add[0].name = const_cast<char*>("D");
  add[0].type = QZ_INT32;
  add[0].qualifier = SR_STANDARD;
  add[0].default_value.val_int32 = 7;
  // Rows stored before the column existed must show its default: row 1 becomes 10, 11, 12, 7.
  ASSERT_EQ(sr_add_columns_1(tab, add, 1), 0);
  EXPECT_EQ(row(1, {"A", "B", "C", "D"}), (std::vector<int32_t>{10, 11, 12, 7}));
  EXPECT_EQ(sr_add_columns_1(tab, add, 1), SR_DUPLICATE_COLUMN);

  const char* del[] = {"B"};
  ASSERT_EQ(sr_delete_columns_1(tab, del, 1), 0);
  EXPECT_EQ(columns(), (std::vector<std::string>{"A", "C", "D"}));
  // C keeps its own value 2 after B, which stood before it, is gone.
  EXPECT_EQ(row(0, {"A", "C", "D"}), (std::vector<int32_t>{0, 2, 7}));
  EXPECT_EQ(sr_delete_columns_1(tab, del, 1), SR_UNKNOWN_COLUMN);

  qz_value_t nine;
  nine.val_int32 = 9;
  ASSERT_EQ(sr_change_default_value_1(tab, "C", nine), 0);
  const char* a[] = {"A"};
  qz_value_t one;
  one.val_int32 = 1;
  const qz_value_t* p[] = {&one};
  // Only A is given, so C takes the changed default 9 and D its 7.
  ASSERT_EQ(sr_add_row_1(tab, a, p, 1), 0);
  EXPECT_EQ(row(2, {"A", "C", "D"}), (std::vector<int32_t>{1, 9, 7}));

  // The change survives reopening.
  ASSERT_EQ(sr_close_table_1(tab), 0);
  ASSERT_EQ(sr_open_table_1(tree, "/Server/T/Resources", 2, &tab), 0);
  EXPECT_EQ(columns(), (std::vector<std::string>{"A", "C", "D"}));
  EXPECT_EQ(row(1, {"D", "A"}), (std::vector<int32_t>{7, 10}));
}

TEST_F(SrColumns, ReadOnlyHandlesAreRefused) {
  sr_opaque_handle_t ro = nullptr;
  ASSERT_EQ(sr_open_table_1(tree, "/Server/T/Resources", 1, &ro), 0);
  const char* del[] = {"A"};
  // The column exists and tab could delete it; only the handle's mode stands in the way.
  EXPECT_EQ(sr_delete_columns_1(ro, del, 1), SR_READ_ONLY);
  sr_close_table_1(ro);
}

TEST_F(SrColumns, ListsFullNames) {
  sr_column_struct_t col[1] = {};
  col[0].name = const_cast<char*>("X");
  col[0].type = QZ_CHAR_PTR;
  col[0].qualifier = SR_STANDARD;
  sr_opaque_handle_t other = nullptr;
  // The space and the percent sign must come back unchanged in the listing.
  ASSERT_EQ(sr_create_table_1(tree, "/Server/Other Mgr/tab%1", col, 1, 2, &other), 0);
  sr_close_table_1(other);
  char** names = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(sr_list_tables_1(tree, "/Server", &names, &count), 0);
  ASSERT_EQ(count, 2u);
  // This table was created last but is listed first, in name order.
  EXPECT_STREQ(names[0], "/Server/Other Mgr/tab%1");
  EXPECT_STREQ(names[1], "/Server/T/Resources");
  sr_free_table_list_1(names, count);
  EXPECT_EQ(sr_list_tables_1(tree, "/Nowhere", &names, &count), SR_NOT_MOUNTED);
}

}  // namespace
