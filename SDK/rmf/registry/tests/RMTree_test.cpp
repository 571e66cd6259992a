/*
 * Checks the tree that creates, opens, moves and deletes registry tables, and its counting of
 * table references and mounts. An open table is one shared object per name and kind, so each
 * create or open needs its own closeTable(). The tests build their trees as locals, which lets one
 * tree end and another start on the same directory. Row content is written and read through the
 * raw registry handle, independent of the table methods.
 */
#include "registry/RMTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "errors/RMExceptions.h"
#include "trace/RMTrace.h"

using namespace kelvo_rmf;

namespace {

// The registry takes pointers to values; these forms take the values' array.
std::vector<qz_value_t*> ptrsOf(qz_value_t* v, uint32_t n) {
  // The pointers refer into the caller's array, which has to outlive them.
  std::vector<qz_value_t*> p;
  for (uint32_t k = 0; k < n; ++k) p.push_back(&v[k]);
  return p;
}
int sr_get_fields_by_key_1(sr_opaque_handle_t t, qz_value_t k, const char** n, qz_value_t* v, uint32_t c) {
  // The :: picks the registry's function; the bare name would find this wrapper. The temporary
  // vector lives until the end of the statement, so data() stays valid during the call.
  return ::sr_get_fields_by_key_1(t, k, n, ptrsOf(v, c).data(), c);
}
int sr_add_row_1(sr_opaque_handle_t t, const char** n, qz_value_t* v, uint32_t c) {
  return ::sr_add_row_1(t, n, ptrsOf(v, c).data(), c);
}

std::string messageOf(kelvo_base::CErrorException& e, int* pId = nullptr) {
  cu_error_t* err = e.getError();
  char* text = nullptr;
  cu_get_error_message_1(err, &text);
  std::string s = text != nullptr ? text : "";
  // The id must be read before the release below; it is -1 when the exception carries no error.
  if (pId != nullptr) *pId = err != nullptr ? err->cu_error_id : -1;
  free(text);
  cu_rel_error_1(err);
  return s;
}

struct RMTreeTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char t[] = "/tmp/rmtree_test.XXXXXX";
    dir = mkdtemp(t);
    kelvo_rmf3v::RMTraceInit();
  }
  void TearDown() override {
    kelvo_rmf3v::RMTraceTerm();
    std::filesystem::remove_all(dir);
  }
  RMColumn_t cols[2] = {{"Name", QZ_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
                        {"Count", QZ_INT32, SR_STANDARD, nullptr, 0, nullptr}};
  // Reading Count succeeds even though addRow() sets just Name, so the result tells whether row k
  // exists. Any failing read counts as no row.
  bool hasRow(RMBaseTable* t) {
    qz_value_t key;
    key.ptr_char = const_cast<char*>("k");
    const char* names[] = {"Count"};
    qz_value_t v;
    return sr_get_fields_by_key_1(t->getHandle(), key, names, &v, 1) == 0;
  }
  void addRow(RMBaseTable* t) {
    const char* names[] = {"Name"};
    qz_value_t v;
    v.ptr_char = const_cast<char*>("k");
    // A fatal assertion in a helper returns from the helper only; the calling test goes on.
    ASSERT_EQ(sr_add_row_1(t->getHandle(), names, &v, 1), 0);
  }
};

TEST_F(RMTreeTest, TablesAreSharedByNameAndKind) {
  RMTree tree(dir.c_str());
  EXPECT_STREQ(tree.getPath(), dir.c_str());
  EXPECT_STREQ(tree.getMountPoint(), "/Server");
  RMTable* p = tree.createServerTable("/Res", cols, 2);
  EXPECT_STREQ(p->getTableName(), "/Res");
  EXPECT_STREQ(p->getFullPath(), "/Server/Res");
  EXPECT_EQ(p->getMode(), 2u);  // bit 1 cleared beside bit 2
  EXPECT_EQ(tree.openServerTable("/Res"), p);
  EXPECT_EQ(tree.openPersistentTable("/Res", 2), p);

  // A table of the same name but another kind is not found, and the local one created next is a
  // separate object.
  EXPECT_THROW(tree.openLocalTable("/Res"), RMNoTable);
  RMTable* l = tree.createLocalTable("Res", cols, 2);  // the "/" is added
  EXPECT_STREQ(l->getTableName(), "/Res");
  EXPECT_STREQ(l->getFullPath(), "/Res");
  EXPECT_NE(l, p);
  // l now has two references, one from the create and one from this open.
  EXPECT_EQ(tree.openLocalTable("/Res"), l);
  EXPECT_EQ(tree.isTableOpen("/Res", RM_TABLE_LOCAL), 1);

  // Three references on p: two closes keep it, the third deletes it.
  tree.closeTable(p);
  tree.closeTable(p);
  EXPECT_EQ(tree.isTableOpen("/Res", RM_TABLE_PERSISTENT), 1);
  tree.closeTable(p);
  EXPECT_EQ(tree.isTableOpen("/Res", RM_TABLE_PERSISTENT), 0);
  EXPECT_EQ(tree.isTableOpen("/Res", RM_TABLE_LOCAL), 1);
  // l stays open twice; the destructor closes it twice and deletes it once.
}

TEST_F(RMTreeTest, ErrorsCarryTheirMessages) {
  RMTree tree(dir.c_str());
  RMTable* t = tree.createServerTable("/T", cols, 2);
  try {
    tree.createServerTable("/T", cols, 2);
    FAIL();
  } catch (RMTableExists& e) {
    EXPECT_EQ(e.getErrorCode(), 0x1800d);
    EXPECT_NE(messageOf(e).find("2645-012 Registry table cannot be created because it already exists."),
              std::string::npos);
  }
  int bogus = 0;
  try {
    // The address of an int stands for a pointer the tree never handed out. It has to be looked up
    // among the open tables, not read as a table.
    tree.closeTable(reinterpret_cast<RMBaseTable*>(&bogus));
    FAIL();
  } catch (RMInvalidTablePointer& e) {
    EXPECT_NE(messageOf(e).find("2645-014 The specified pointer does not identify an existing table."),
              std::string::npos);
  }
  EXPECT_EQ(tree.isTableOpen("/T", RM_TABLE_PERSISTENT), 1);
  try {
    tree.openServerTable("/Missing");
    FAIL();
  } catch (RMNoTable& e) {
    EXPECT_NE(messageOf(e).find("2645-026"), std::string::npos);
  }
  // Deleting a server table that does not exist is no error, whereas a malformed path in the local
  // call below is.
  EXPECT_NO_THROW(tree.deleteServerTable("/Missing"));
  try {
    tree.deleteLocalTable("no-slash");  // no table path: the registry's own error
    FAIL();
  } catch (kelvo_base::CErrorException& e) {
    int id = 0;
    EXPECT_NE(messageOf(e, &id).find("not a table path"), std::string::npos);
    EXPECT_EQ(id, SR_BAD_ARGUMENT);
  }

  // Moves honour overwrite 0; migration's overwrite 1 replaces.
  addRow(t);
  tree.closeTable(t);
  RMTable* other = tree.createServerTable("/Other", cols, 2);
  tree.closeTable(other);
  try {
    // With overwrite 0 an existing target stops the move, and /Other must still be the empty
    // table.
    tree.moveServerTable("/T", "/Other", 0);
    FAIL();
  } catch (kelvo_base::CErrorException& e) {
    int id = 0;
    messageOf(e, &id);
    EXPECT_EQ(id, SR_TABLE_EXISTS);
  }
  other = tree.openServerTable("/Other");
  EXPECT_FALSE(hasRow(other));  // untouched
  tree.closeTable(other);
  tree.movePersistentTable("/T", "/Other", 1);
  // The move leaves nothing under the old name, and the marker row has arrived under the new one.
  EXPECT_THROW(tree.openServerTable("/T"), RMNoTable);
  other = tree.openServerTable("/Other");
  EXPECT_TRUE(hasRow(other));
  tree.closeTable(other);
  tree.deleteServerTable("/Other");
  EXPECT_THROW(tree.openServerTable("/Other"), RMNoTable);

  RMTable* a = tree.createLocalTable("/A", cols, 2);
  tree.closeTable(a);
  tree.moveLocalTable("/A", "/B", 0);
  tree.closeTable(tree.openLocalTable("/B"));
  tree.deleteLocalTable("/B");
}

TEST_F(RMTreeTest, MountsAreCountedAndTablesPersist) {
  {
    RMTree tree(dir.c_str());
    addRow(tree.createServerTable("/Keep", cols, 2));
    // The constructor's mount counts as one. Two more make three and two unmounts bring it back to
    // one, so the tree is still mounted for the next open.
    tree.mountTree();
    tree.mountTree();
    tree.unmountTree();
    tree.unmountTree();
    RMTable* t = tree.openServerTable("/Keep");  // still mounted
    // Two closes, for the reference from the create above and the one from this open.
    tree.closeTable(t);
    tree.closeTable(t);
    tree.unmountTree();  // the constructor's mount
    // At a count of zero the table can no longer be found, though its data remains: the second
    // tree below reads the row.
    EXPECT_THROW(tree.openServerTable("/Keep"), RMNoTable);
    tree.mountTree();
  }
  // The first tree has ended with its scope, so the row can only come from the directory.
  RMTree again(dir.c_str());
  RMTable* t = again.openServerTable("/Keep");
  EXPECT_TRUE(hasRow(t));
  again.closeTable(t);
}

TEST_F(RMTreeTest, CachedTablesSitOverLocalOrPersistentTables) {
  RMTree tree(dir.c_str());
  RMCachedTable* c = tree.createCachedTable("/Cls", cols, 2, 3 | 0x80000000u, "Count > 0");
  EXPECT_EQ(c->getType(), RM_TABLE_CACHED);
  EXPECT_STREQ(c->getFullPath(), "/Cls");  // the backing table is local
  EXPECT_EQ(tree.isTableOpen("/Cls", RM_TABLE_LOCAL), 0);  // its object was closed at once
  // Opens the backing table directly in the registry, which shows that it exists although its
  // table object is closed.
  sr_opaque_handle_t h = nullptr;
  ASSERT_EQ(sr_open_table_1(tree.getRegistryTree(), "/Cls", 1, &h), 0);
  sr_close_table_1(h);
  // The request for another subset still returns the same object and adds a reference, hence the
  // two closes below.
  EXPECT_EQ(tree.openCachedTable("/Cls", 3, "Count < 0"), c);  // shared whatever its subset
  tree.invalidateCache("/Cls");
  // Invalidating a name that is not open is ignored.
  tree.invalidateCache("/NotOpen");
  tree.closeTable(c);
  tree.closeTable(c);

  // Created without a mode, the cache sits over a persistent table, as the /Server prefix of its
  // path shows.
  RMCachedTable* p = tree.createCachedTable("/Pers", cols, 2, nullptr);
  EXPECT_STREQ(p->getFullPath(), "/Server/Pers");
  EXPECT_STREQ(p->getTableName(), "/Pers");
  EXPECT_EQ(tree.isTableOpen("/Pers", RM_TABLE_CACHED), 1);
  // Opening a cache does not create the table beneath it.
  EXPECT_THROW(tree.openCachedTable("/None", 3, nullptr), RMNoTable);
}

}  // namespace
