// Loading the configuration database and the class definition files, and
// refusing damaged ones.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "qz_tr_ext.h"
#include "rm_test_support.h"
#include "rmi_api.h"
#include "rmi_cdb.h"

namespace {

using rmtest::Bytes;
using rmtest::ClassSpec;

// Each test lays out files under the fixed trees, calls load() and checks its return code and the
// cdb member. A refused load has to leave cdb null, while a good one leaves a block that TearDown
// frees.
class RmCdb : public ::testing::Test {
 protected:
  // Without the private mounts the test is skipped before freshTrees, which would otherwise delete
  // the machine's own directories. The retry pause drops to 1000 microseconds so that tests
  // without a database do not wait long.
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmi_api_once();
    rmtest::freshTrees();
    rmi_cdb_retry_usec = 1000;
  }
  // This also runs after a skip or a failed assertion. The hook is a global of the library, so
  // leaving it set would carry one test's hook into the next.
  void TearDown() override {
    rmi_free_cdb(&cdb);
    rmi_cdb_block_hook = nullptr;
  }

  // The default id 7 matches the key 7 that these tests write into their databases. The result
  // lands in the cdb member, so a test that loads again after a success frees the first block
  // itself.
  int load(const char* rm = "RMT", uint32_t id = 7) {
    rmi_error_context_t ctx = RMI_API_CONTEXT;
    return rmi_load_cdefs(&cdb, rm, id, nullptr, &ctx);
  }
  // Valid only after a failed call, because the fetched error is dereferenced without a null
  // check. The caller's reference is given back after the id has been copied out.
  int32_t threadError() {
    cu_error_t* e = nullptr;
    cu_get_error_1(&e);
    int32_t id = e->cu_error_id;
    cu_rel_error_1(e);
    return id;
  }
  // The four attribute lists have different lengths (2, 0, 1 and 3), so a load that mixes up two
  // of them shows in the counts. The class-level dynamic list stays empty on purpose, to cover the
  // "no array" marker.
  static ClassSpec sample() {
    ClassSpec c;
    c.id = 3;
    c.name = "Kv.Sample";
    c.pattrsC = {4, 8};
    c.dattrs = {{2, 1}, {5, 3}, {9, 0}};
    c.pattrs = {11};
    return c;
  }

  // Starts null, so EXPECT_EQ(cdb, nullptr) after a refused load shows that nothing was handed
  // out.
  rmi_cdb_t* cdb = nullptr;
};

TEST_F(RmCdb, LoadsClassesIntoOneBlock) {
  ClassSpec a = sample();
  ClassSpec b;
  b.id = 1;
  b.name = "Kv.Other";
  b.flags = 1;
  // The maximum class id 5 is larger than the ids in use, 1 and 3. The table therefore has 6
  // slots, 0 to 5, and the four unused ones must be null.
  rmtest::installRM("RMT", 7, {a, b}, 5);
  // Only the low 16 bits of 0x7ff10007 equal the key 7 in the database, so this load also shows
  // that the upper half of the id does not take part in the match.
  ASSERT_EQ(load("RMT", 0x7ff10007u), 0);
  ASSERT_NE(cdb, nullptr);
  EXPECT_EQ(cdb->kind, RMI_CDB_KIND);
  EXPECT_STREQ(cdb->rm_name, "RMT");
  EXPECT_EQ(cdb->class_table_size, 6u);
  for (uint32_t id : {0u, 2u, 4u, 5u}) EXPECT_EQ(cdb->class_table[id], nullptr);
  const rsrc_class_t* c = rmi_cdb_class(cdb, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->u_rc_name, "Kv.Sample");
  // The definition file carries 0xBEEF in this field; the 3 must come from the database record.
  EXPECT_EQ(c->rc_class_id, 3);
  EXPECT_EQ(c->rc_num_pattrsC, 2);
  EXPECT_EQ(rmi_pattr_data_type(c->u_rc_pattrsC, 1), 8u);
  // An empty list is written as offset 0xFFFFFFFF with count 0, and the load turns that into a
  // null pointer instead of an address.
  EXPECT_EQ(c->u_rc_dattrsC, nullptr);
  EXPECT_EQ(c->rc_num_dattrs, 3);
  EXPECT_EQ(rmi_dattr_data_type(c->u_rc_dattrs, 1), 5u);
  EXPECT_EQ(rmi_dattr_var_type(c->u_rc_dattrs, 1), 3u);
  EXPECT_EQ(rmi_pattr_data_type(c->u_rc_pattrs, 0), 11u);
  EXPECT_EQ(rmi_cdb_class_id(cdb, "Kv.Other"), 1);
  EXPECT_EQ(rmi_cdb_class_id(cdb, "Kv.None"), -1);
  // The block holds only the served sections: the files can go.
  std::filesystem::remove_all("/var/qz/IW/cfg/rmdefs");
  // Class 1 has flag bit 0 set, so its file was in the directory just removed. Its name can only
  // come from the loaded block.
  EXPECT_STREQ(rmi_cdb_class(cdb, 1)->u_rc_name, "Kv.Other");
}

TEST_F(RmCdb, EmptyClassList) {
  // With no classes the table is still sized by the maximum id: 2 gives slots 0 to 2, all null.
  rmtest::installRM("RMT", 7, {}, 2);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(cdb->class_table_size, 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(cdb->class_table[i], nullptr);
  EXPECT_STREQ(cdb->rm_name, "RMT");
}

TEST_F(RmCdb, DirectoryFollowsTheFlagWithoutFallback) {
  ClassSpec c = sample();
  c.flags = 1;
  rmtest::installRM("RMT", 7, {c});
  // The other directory's copy does not help.
  std::filesystem::copy_file(rmtest::cdefPath(c), "/usr/sbin/kelvo/cfg/rmdefs/Kv.Sample.cdef");
  // The only remaining copy is in the directory the flag does not select. A load that fell back to
  // it would return 0 here.
  std::filesystem::remove(rmtest::cdefPath(c));
  EXPECT_EQ(load(), RM_E_SYSCALL);
  EXPECT_EQ(cdb, nullptr);
}

TEST_F(RmCdb, WrongRMKeyNamesTheRM) {
  // The database itself is sound but carries key 8, while the load asks for 7. The answer is
  // therefore "not found" and not a damage code.
  rmtest::installRM("RMT", 8, {sample()});
  EXPECT_EQ(load("RMT", 7), RM_E_RM_NOT_FOUND);
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  char* t = nullptr;
  cu_get_error_message_1(e, &t);
  EXPECT_STREQ(t, "2610-912 The resource manager name, RMT, was not found in the local \nConfiguration Database.\n");
  // The message text is a separate allocation that the caller frees; the error object is released
  // on its own.
  free(t);
  cu_rel_error_1(e);
}

TEST_F(RmCdb, AnyFlippedBitOfTheDatabaseIsRefused) {
  rmtest::installRM("RMT", 7, {sample()});
  Bytes good;
  {
    std::ifstream in("/var/qz/cfg/mc.RMT.cdb", std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Starts at word 2 because words 0 and 1 are the length and the checksum. Each later word goes
  // into the XOR, so one flipped bit always changes the sum.
  for (size_t word = 2; word < good.size() / 4; ++word) {
    for (int bit : {0, 13, 31}) {
      Bytes b = good;
      // Maps a bit number to a byte and a mask: bit 13 is byte 1 with mask 0x20, bit 31 is byte 3
      // with mask 0x80. Each round starts from the good bytes, so exactly one bit differs.
      b[word * 4 + size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
      rmtest::writeFile("/var/qz/cfg/mc.RMT.cdb", b);
      SCOPED_TRACE(word);
      EXPECT_EQ(load(), RM_E_CDB_LOAD);
      EXPECT_EQ(cdb, nullptr);
    }
  }
  Bytes shorter = good;
  // The length word is left as it was, so it now names 4 bytes more than the file has.
  shorter.resize(good.size() - 4);
  rmtest::writeFile("/var/qz/cfg/mc.RMT.cdb", shorter);
  // The refusal is the thread's error and, with the Errors category on, a record.
  std::vector<std::string> records;
  // The hook gets its vector through the untyped second argument, as a lambda with captures could
  // not be passed as a plain function pointer.
  tr_test_set_record_hook(
      [](const tr_test_record_t* r, void* out) { static_cast<std::vector<std::string>*>(out)->push_back(r->text); },
      &records);
  // The category is on for this one load only, so exactly one record is expected below.
  tr_set_trace_levels_1("_RMA:Errors=1");
  EXPECT_EQ(load(), RM_E_CDB_LOAD);
  tr_set_trace_levels_1("_RMA:Errors=0");
  // The hook points at a local vector and has to be removed before that goes out of scope.
  tr_test_set_record_hook(nullptr, nullptr);
  EXPECT_EQ(threadError(), RM_E_CDB_LOAD);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("rmi_cdb.cpp"), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("2610-909 An error was detected"), std::string::npos) << records[0];
}

TEST_F(RmCdb, FlippedBitOfADefinitionFileIsRefused) {
  ClassSpec c = sample();
  rmtest::installRM("RMT", 7, {c});
  Bytes f = rmtest::cdefFile(c);
  // Byte 30 of the section lies between two offset fields and is zero in the written file, so only
  // the checksum can reveal the change. The stored checksum still equals the database's record,
  // which keeps this apart from the mismatch that ends the process.
  f[rmtest::kSectionAt + 30] ^= 0x10;
  rmtest::writeFile(rmtest::cdefPath(c), f);
  EXPECT_EQ(load(), RM_E_CDB_LOAD);
  // The anchors begin at byte 80, so 79 bytes cannot hold even the header.
  Bytes tiny(79, 0);
  rmtest::writeFile(rmtest::cdefPath(c), tiny);
  EXPECT_EQ(load(), RM_E_CDB_LOAD);
}

// Resealed files whose offsets or lengths point outside: refused as damaged,
// never read out of bounds.
TEST_F(RmCdb, DamagedOffsetsAreRefusedLikeABadChecksum) {
  using rmtest::put32;
  using rmtest::put16;
  // The flag selects which of the two files is damaged. The damage function works on the finished
  // bytes, and the file is sealed again afterwards so that length and checksum agree.
  struct Case {
    const char* what;
    bool inDatabase;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"class count past the file", true, [](Bytes& b) { put32(b, 24, 1000); }},
      {"string pool past the file", true, [](Bytes& b) { put32(b, 32, 0x7fffffff); }},
      {"class name past the file", true, [](Bytes& b) { put32(b, 48 + 24, 0x7ffffff0); }},
      {"class name without its NUL", true,
       [](Bytes& b) {
         // Overwrites everything from the pool to the end of the file, padding included, so no NUL
         // is left to stop a scan for the end of the name.
         size_t pool = rmtest::get32(b, 32);
         for (size_t i = pool; i < b.size(); ++i) b[i] = 'A';
       }},
      {"anchor count past the file", false, [](Bytes& b) { put32(b, 24, 0x10000000); }},
      {"section past the file", false, [](Bytes& b) { put32(b, 100, 0x7ffffff0); }},
      {"string pool past the section", false, [](Bytes& b) { put32(b, rmtest::kSectionAt + 160, 0xfffff); }},
      {"name past the section", false, [](Bytes& b) { put32(b, rmtest::kSectionAt + 8, 0xfffff); }},
      {"attribute array past the section", false, [](Bytes& b) { put16(b, rmtest::kSectionAt + 174, 500); }},
      {"no array but a count", false, [](Bytes& b) { put16(b, rmtest::kSectionAt + 170, 2); }},
      {"attribute offset past the section", false,
       [](Bytes& b) { put32(b, rmtest::kSectionAt + 40, 0xffffff00); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rmtest::freshTrees();
    ClassSpec cls = sample();
    Bytes def = rmtest::cdefFile(cls);
    // A definition file is damaged before the database is built, because the record below takes
    // its checksum from the resealed bytes. With the old checksum the load would end the process
    // instead of reaching the offset checks.
    if (!c.inDatabase) {
      c.damage(def);
      rmtest::seal(def);
    }
    rmtest::writeFile(rmtest::cdefPath(cls), def);
    Bytes db = rmtest::cdbFile(7, 3, {{3, cls.name, rmtest::get32(def, 4), rmtest::sectionSize(def), 0}});
    if (c.inDatabase) {
      c.damage(db);
      rmtest::seal(db);
    }
    rmtest::writeFile("/var/qz/cfg/mc.RMT.cdb", db);
    EXPECT_EQ(load(), RM_E_CDB_LOAD);
    EXPECT_EQ(cdb, nullptr);
  }
}

TEST_F(RmCdb, SectionAndClassIdMismatchesAreInternal) {
  ClassSpec a = sample();
  ClassSpec b = sample();
  b.name = "Kv.Twin";
  // Two records with the same class id.
  rmtest::installRM("RMT", 7, {a, b});
  // The twin has its own name and its own file, so the repeated id 3 is the only conflict.
  EXPECT_EQ(load(), RM_E_INTERNAL);
  // Section length differs from the record's.
  rmtest::freshTrees();
  Bytes def = rmtest::cdefFile(a);
  rmtest::writeFile(rmtest::cdefPath(a), def);
  // The checksum in the record is right and only the section length is 8 too large, so this
  // reaches the length comparison.
  rmtest::writeFile("/var/qz/cfg/mc.RMT.cdb",
                    rmtest::cdbFile(7, 3, {{3, a.name, rmtest::get32(def, 4), rmtest::sectionSize(def) + 8, 0}}));
  EXPECT_EQ(load(), RM_E_INTERNAL);
  // No class section.
  rmtest::put32(def, 96, 4);
  // The class anchor's type word was changed from 5 to 4. Sealing makes the file valid again, and
  // the new database record takes the new checksum, so only the absent class section is left to
  // refuse.
  rmtest::seal(def);
  rmtest::writeFile(rmtest::cdefPath(a), def);
  rmtest::writeFile("/var/qz/cfg/mc.RMT.cdb",
                    rmtest::cdbFile(7, 3, {{3, a.name, rmtest::get32(def, 4), rmtest::sectionSize(def), 0}}));
  EXPECT_EQ(load(), RM_E_INTERNAL);
  // Class id beyond the table.
  rmtest::freshTrees();
  def = rmtest::cdefFile(a);
  rmtest::writeFile(rmtest::cdefPath(a), def);
  // A maximum id of 2 gives a table with slots 0 to 2, while the record's class id is 3.
  rmtest::writeFile("/var/qz/cfg/mc.RMT.cdb",
                    rmtest::cdbFile(7, 2, {{3, a.name, rmtest::get32(def, 4), rmtest::sectionSize(def), 0}}));
  EXPECT_EQ(load(), RM_E_INTERNAL);
}

// The block is sized from the records' section lengths only once every
// definition file has shown its section to be that long.
std::vector<uint64_t> g_blocks;
// The library's hook is a plain function without a context argument, so the sizes go to a global
// that the tests clear before each case.
void recordBlock(uint64_t bytes) { g_blocks.push_back(bytes); }

TEST_F(RmCdb, BlockIsSizedOnlyFromSectionsCheckedInTheirFiles) {
  rmi_cdb_block_hook = recordBlock;
  ClassSpec c = sample();
  Bytes def = rmtest::cdefFile(c);
  uint32_t sum = rmtest::get32(def, 4), section = rmtest::sectionSize(def);
  struct Case {
    const char* what;
    bool writeDef;
    uint32_t dsectSize;
    int rc;
  } cases[] = {
      {"a 2.6 GB section the file lacks", true, 0x9C000000u, RM_E_INTERNAL},
      {"a 2.6 GB section and no file", false, 0x9C000000u, RM_E_SYSCALL},
      {"one byte more than the file's section", true, section + 1, RM_E_INTERNAL},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    rmtest::freshTrees();
    g_blocks.clear();
    // Without the file the load fails on opening it, hence a system call error instead of the
    // length mismatch.
    if (k.writeDef) rmtest::writeFile(rmtest::cdefPath(c), def);
    Bytes db = rmtest::cdbFile(7, 3, {{3, c.name, sum, k.dsectSize, 0}});
    rmtest::writeFile("/var/qz/cfg/mc.RMT.cdb", db);
    // The 48-byte header, one 32-byte record and an 11-byte pool make 91 bytes, padded to 92. A
    // tiny database can thus name a section of 2.6 GB.
    EXPECT_LE(db.size(), 104u);
    EXPECT_EQ(load(), k.rc);
    EXPECT_EQ(cdb, nullptr);
    // An error code alone would not do: the size must be refused before any block is requested.
    EXPECT_TRUE(g_blocks.empty());
  }
  // A good one: header, class table, the section and the name, nothing more.
  rmtest::freshTrees();
  g_blocks.clear();
  rmtest::installRM("RMT", 7, {c});
  ASSERT_EQ(load(), 0);
  // The header is rounded up to 8 bytes and followed by 4 table pointers, for ids 0 to 3.
  size_t head = (sizeof(rmi_cdb_t) + 7) / 8 * 8 + 4 * sizeof(rsrc_class_t*);
  ASSERT_EQ(g_blocks.size(), 1u);
  // The section is rounded up to a multiple of 8, and the last 4 bytes hold "RMT" with its NUL.
  EXPECT_EQ(g_blocks[0], head + (section + 7) / 8 * 8 + 4);
}

// Each definition file serves one record, so the block never holds a file
// more than once; a class name cannot lead out of the definitions folder,
// and a FIFO there is not waited on.
TEST_F(RmCdb, DefinitionFilesCountOnceAndStayInTheirFolder) {
  rmi_cdb_block_hook = recordBlock;
  ClassSpec c = sample();
  Bytes def = rmtest::cdefFile(c);
  uint32_t sum = rmtest::get32(def, 4), section = rmtest::sectionSize(def);
  const std::string dir = "/usr/sbin/kelvo/cfg/rmdefs/";
  // The planted files are valid copies with matching checksums and lengths, so a refusal can only
  // come from how the file is named or shared. The FIFO is the exception: there the load has to
  // return at all, as a blocking open without a writer would hang.
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::vector<rmtest::CdbClass> records;
    int rc;
  } cases[] = {
      {"60 records naming one file", [] {},
       [&] {
         // The ids 1 to 60 differ and fit the table, so the repeated file is the only ground for
         // refusal.
         std::vector<rmtest::CdbClass> r;
         for (uint16_t id = 1; id <= 60; ++id) r.push_back({id, c.name, sum, section, 0});
         return r;
       }(),
       RM_E_INTERNAL},
      {"a second name linked to the file",
       [&] { std::filesystem::create_symlink(c.name + ".cdef", dir + "Kv.Link.cdef"); },
       {{3, c.name, sum, section, 0}, {4, "Kv.Link", sum, section, 0}}, RM_E_INTERNAL},
      {"a name leading up and out",
       [&] { rmtest::writeFile("/var/qz/Kv.Out.cdef", def); },
       {{3, "../../../../../var/qz/Kv.Out", sum, section, 0}}, RM_E_CDB_LOAD},
      {"a name leading into a subfolder",
       [&] { rmtest::writeFile(dir + "sub/Kv.Sub.cdef", def); },
       {{3, "sub/Kv.Sub", sum, section, 0}}, RM_E_CDB_LOAD},
      {"a FIFO as the definition file", [&] { ASSERT_EQ(mkfifo((dir + "Kv.Pipe.cdef").c_str(), 0600), 0); },
       {{3, "Kv.Pipe", sum, section, 0}}, RM_E_CDB_LOAD},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Keeps the rounds independent: had an earlier case loaded by mistake, its block would be
    // freed here.
    rmi_free_cdb(&cdb);
    rmtest::freshTrees();
    g_blocks.clear();
    rmtest::writeFile(rmtest::cdefPath(c), def);
    k.plant();
    rmtest::writeFile("/var/qz/cfg/mc.RMT.cdb", rmtest::cdbFile(7, 60, k.records));
    EXPECT_EQ(load(), k.rc);
    EXPECT_EQ(cdb, nullptr);
    EXPECT_TRUE(g_blocks.empty());
  }
  // Two classes, each with its own file, still load.
  rmtest::freshTrees();
  ClassSpec other = sample();
  other.id = 4;
  other.name = "Kv.Other";
  // The two classes have the same attributes but separate files, so the rule is about the file and
  // not about similar content.
  rmtest::installRM("RMT", 7, {c, other});
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(rmi_cdb_class_id(cdb, "Kv.Other"), 4);
}

// A definition file cut short after its check (here while the block is
// sized, between the check and the copy) changes nothing the load uses:
// what lands in the block is what was checked.
std::vector<std::string> g_cut;
// Uses the block size hook only for its timing: it runs after the files were checked and before
// the load returns.
void cutFiles(uint64_t) {
  for (const std::string& f : g_cut) ASSERT_EQ(truncate(f.c_str(), 0), 0);
}

TEST_F(RmCdb, DefinitionFilesCutShortAfterTheirCheckLoadWhatWasChecked) {
  ClassSpec a = sample();
  ClassSpec b = sample();
  b.id = 1;
  b.name = "Kv.Other";
  b.flags = 1;
  rmtest::installRM("RMT", 7, {a, b}, 5);
  // One file from each definitions directory, so both are emptied during the load.
  g_cut = {rmtest::cdefPath(a), rmtest::cdefPath(b)};
  rmi_cdb_block_hook = cutFiles;
  ASSERT_EQ(load(), 0);
  // Proves that the hook did run; otherwise the checks below would pass on untouched files.
  EXPECT_EQ(std::filesystem::file_size(rmtest::cdefPath(a)), 0u);
  const rsrc_class_t* c = rmi_cdb_class(cdb, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->u_rc_name, "Kv.Sample");
  EXPECT_EQ(c->rc_num_dattrs, 3);
  EXPECT_EQ(rmi_dattr_var_type(c->u_rc_dattrs, 1), 3u);
  EXPECT_EQ(rmi_pattr_data_type(c->u_rc_pattrs, 0), 11u);
  EXPECT_STREQ(rmi_cdb_class(cdb, 1)->u_rc_name, "Kv.Other");
  // Read again, the emptied files are damaged.
  rmi_free_cdb(&cdb);
  // The second load must meet files that are already empty, without the hook's help.
  rmi_cdb_block_hook = nullptr;
  EXPECT_EQ(load(), RM_E_CDB_LOAD);
  EXPECT_EQ(cdb, nullptr);
}

// A definition file of 2 GiB (sparse) costs no more than the bytes the load
// uses: a long tail behind the checked bytes is not read, a class section
// there is read on its own, and checked bytes (the length word) that long
// are refused.
TEST_F(RmCdb, ALongDefinitionFileIsNotReadIntoMemory) {
  // The cast comes before the shift because 2 << 30 does not fit a 32-bit int.
  constexpr off_t kLong = off_t(2) << 30;
  struct Case {
    const char* what;
    // The value written to the length word, which is 4 less than the checked bytes. 108
    // (kSectionAt - 4) ends them at byte 112, exactly where the class section starts.
    uint32_t length;  // 0: the file's own
    int rc;
  } cases[] = {
      {"a long tail behind the checked bytes", 0, 0},
      {"the class section behind the checked bytes", uint32_t(rmtest::kSectionAt - 4), 0},
      {"the length word naming the whole file", uint32_t(kLong - 4), RM_E_CDB_LOAD},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    rmtest::freshTrees();
    ClassSpec c = sample();
    Bytes def = rmtest::cdefFile(c);
    if (k.length != 0) {
      uint32_t sum = k.length;
      // Recomputes the checksum over the bytes the new length covers. For 108 the last word taken
      // is at 108; for the 2 GiB length the loop stops at the end of the real data.
      for (size_t at = 8; at + 4 <= def.size() && at + 4 <= size_t(k.length) + 4; at += 4)
        sum ^= rmtest::get32(def, at);
      rmtest::put32(def, 0, k.length);
      rmtest::put32(def, 4, sum);  // the zeros of the tail change no sum
    }
    rmtest::writeFile(rmtest::cdefPath(c), def);
    rmtest::writeFile(
        "/var/qz/cfg/mc.RMT.cdb",
        rmtest::cdbFile(7, 3, {{3, c.name, rmtest::get32(def, 4), rmtest::sectionSize(def), 0}}));
    // Extends the file with a hole that reads as zeros and takes no disk space. It comes after the
    // write, which would otherwise set the size again.
    ASSERT_EQ(truncate(rmtest::cdefPath(c).c_str(), kLong), 0);
    // The peak resident set is a high-water mark that does not fall again, so each case is
    // measured in its own process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      int rc = load();
      getrusage(RUSAGE_SELF, &after);
      const long grewKb = after.ru_maxrss - before.ru_maxrss;
      // The result is judged before the memory, so codes 2 and 3 take precedence over 1. The child
      // leaves with _exit so that it does not go on running the test program.
      if (rc != k.rc) _exit(2);
      if (rc == 0 && rmi_cdb_class_id(cdb, "Kv.Sample") != 3) _exit(3);
      _exit(grewKb < 64 * 1024 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0)
        << "1: the resident set grew by 64 MiB or more; 2: another result; 3: no class";
  }
}

TEST_F(RmCdb, DatabaseAppearingLaterIsLoaded) {
  // The pause of 0.1 s is shorter than the 150 ms delay, so the first look finds no database and a
  // later one does.
  rmi_cdb_retry_usec = 100000;
  std::thread late([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // installRM writes the definition file before the database, so a load that sees the database
    // finds its class too.
    rmtest::installRM("RMT", 7, {sample()});
  });
  auto t0 = std::chrono::steady_clock::now();
  int rc = load();
  late.join();
  EXPECT_EQ(rc, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
}

TEST_F(RmCdb, MissingDatabaseEndsTheProcessWith87) {
  // The load ends the process instead of returning, so it runs in a child. The short retry pause
  // from SetUp keeps the wait small.
  EXPECT_EXIT(load(), ::testing::ExitedWithCode(87), "");
}

TEST_F(RmCdb, DefinitionOfAnotherDatabaseEndsTheProcessWith88) {
  ClassSpec c = sample();
  Bytes def = rmtest::cdefFile(c);
  rmtest::writeFile(rmtest::cdefPath(c), def);
  // The file is intact, but the record's checksum differs from it in the lowest bit. That is
  // treated as belonging to another database: the process ends with 88 instead of a damage code
  // being returned.
  rmtest::writeFile("/var/qz/cfg/mc.RMT.cdb",
                    rmtest::cdbFile(7, 3, {{3, c.name, rmtest::get32(def, 4) ^ 1, rmtest::sectionSize(def), 0}}));
  EXPECT_EXIT(load(), ::testing::ExitedWithCode(88), "");
}

}  // namespace
