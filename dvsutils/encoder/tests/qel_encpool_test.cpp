#include "encoder/qel_encpool.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "files.h"
#include "temp_dir.h"
#include "util/qel_memory.h"
#include "util/qel_tabledesc.h"

namespace {

class Pools : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }
};

// A scratch directory with description files written by the test.
struct DescDir : qel::testsupport::TempDir {
  DescDir() : TempDir("qel_encpool_") {}
  std::string write(const char* name, const std::string& text) const {
    std::string p = file(name);
    qel::testsupport::writeFile(p, text);
    return p;
  }
};

uint32_t countEntries(const qel_hash_data* t) {
  uint32_t n = 0;
  for (uint32_t b = 0; b < t->size; ++b)
    for (uint32_t i = 0; i < t->buckets[b]->used; ++i) n += t->buckets[b]->entries[i].string != nullptr;
  return n;
}

TEST_F(Pools, InitTwiceBuildsOnce) {
  qel_global_table* g = qel_glob;
  qel_hash_data* v = var_htab;
  EXPECT_EQ(qel_init(), 0);
  EXPECT_EQ(qel_glob, g);
  EXPECT_EQ(var_htab, v);
  EXPECT_EQ(var_htab->size, 503u);
  EXPECT_EQ(var_htab_l->size, 211u);
  EXPECT_EQ(inst_htab->size, 101u);
  EXPECT_EQ(inst_htab_l->size, 53u);
  EXPECT_EQ(countEntries(inst_htab), 169u);
  EXPECT_EQ(countEntries(inst_htab_l), 169u);
}

TEST_F(Pools, InstructionsByNameAndValue) {
  struct Case {
    const char* name;
    int32_t value;
    const char* codes;
  } cases[] = {
      {"Footprint", 0x0101, "\x06"},
      {"SetUserBranchCondition", 0x0108, "\x01\x01"},
      {"AddRequest", 0x0304, "\x03\x03\x01\x01\x01\x01\x01\x01\x01\x03\x09"},
      {"QueryData", 0x0311, "\x0f\x84"},
      {"BuildEvent", 0x8030, "\x03\x0f\x1b"},
      {"HandleComparitors", 0x9001, "\x1e\xff"},
      {"Evaluate", 0x0105, ""},
      {"DisableQueueProcessing", 0x080A, "\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[64];
    snprintf(name, sizeof name, "%s;", c.name);
    char* parms = nullptr;
    char* comp = nullptr;
    int32_t version = 0;
    EXPECT_EQ(qel_retrieve_inst(inst_htab, name, &parms, &comp, &version), c.value);
    EXPECT_STREQ(name, c.name);  // the semicolon is gone
    EXPECT_STREQ(parms, c.codes);
    EXPECT_STREQ(comp, "");
    EXPECT_EQ(version, 1);
    char* back = qel_retrieve_instv(inst_htab, inst_htab_l, c.value, &parms, &version);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, c.name);
    EXPECT_STREQ(parms, c.codes);
    qel_free(back);
  }
  char unknown[] = "NoSuchInstruction";
  testing::internal::CaptureStderr();
  EXPECT_EQ(qel_retrieve_inst(inst_htab, unknown, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(qel_retrieve_instv(inst_htab, inst_htab_l, 0x7777, nullptr, nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unknown Instruction 'NoSuchInstruction'\nUnknown Instruction Value 7777\n");
}

TEST_F(Pools, GlobalTableUsesTheNewOperatorSet) {
  const qel_global_table& g = *qel_glob;
  EXPECT_EQ(g.op_Close, 0xFFFFFFFFu);
  EXPECT_EQ(g.op_Or, 0u);
  EXPECT_EQ(g.op_And, 1u);
  EXPECT_EQ(g.op_Not, 2u);
  EXPECT_EQ(g.op_Base_Equals, 0x300u);
  EXPECT_EQ(g.op_Base_GreaterThan, 0x500u);
  EXPECT_EQ(g.op_Numeric, 0x10000u);
  EXPECT_EQ(g.op_Set, 0x10800u);
  EXPECT_EQ(g.op_LAST, 0x10800u);
  EXPECT_EQ(g.rel_0bck, 1u);
  EXPECT_EQ(g.states_0three, 1u);
  EXPECT_EQ(g.flag_0disabled, 1u);
  EXPECT_EQ(g.mode_0stopping, 2u);
  EXPECT_EQ(g.vorlart_0cluster, 0x40u);
  EXPECT_EQ(g.request_0ds_0MA, 8u);
  EXPECT_EQ(g.request_0ds_0MASA, 0x10u);
  EXPECT_EQ(g.request_0lk_0lock, 1u);
}

TEST_F(Pools, ConstantLookups) {
  uint32_t value = 99;
  const char* qual = "untouched";
  EXPECT_EQ(qel_refVar("no.such", &value, &qual), 0);
  EXPECT_EQ(value, 99u);
  EXPECT_STREQ(qual, "untouched");
  EXPECT_EQ(qel_refVar("scope.0GlbVarHstMaps", &value, &qual), 1);
  EXPECT_EQ(value, 0x80000211u);
  EXPECT_STREQ(qual, "Global");
  VarRef ref;
  EXPECT_EQ(_qel_my_getVar("op.0NotAndLessEquals", &ref), 0x203u);
  EXPECT_GE(ref.bucket, 0);
  EXPECT_EQ(_qel_my_getVar("nothing", &ref), 0u);
  EXPECT_EQ(ref.bucket, -1);
  EXPECT_EQ(ref.index, -1);
  // Reverse mappings under the decoder's classes: columns 17, scopes 16.
  EXPECT_STREQ(qel_getTableVar(var_htab_l, 0x6011, 17), "cols.0AgentRole");
  EXPECT_STREQ(qel_getTableVar(var_htab_l, 0x80000005u, 16), "scope.0ResVotes");
  // Constants without a class have no reverse mapping.
  EXPECT_EQ(qel_hash_searchl(var_htab_l, nullptr, 0x10000, 53u << 16, _FIND), nullptr);
}

// The compiled-in tables hold exactly what the description files give.
TEST_F(Pools, BuiltInTablesEqualTheDescriptionFiles) {
  qel_hash_data* il = nullptr;
  qel_hash_data* vl = nullptr;
  qel_hash_data* i = qel_create_instpool(QEL_DESC_DIR "/instdesc.txt", QEL_DESC_DIR "/cinstdesc.txt", &il, 0);
  qel_hash_data* v = qel_create_varpool(QEL_DESC_DIR "/linconst.txt", &vl, 0);
  ASSERT_NE(i, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(countEntries(i), countEntries(inst_htab));
  EXPECT_EQ(countEntries(v), countEntries(var_htab));
  EXPECT_EQ(countEntries(vl), countEntries(var_htab_l));
  for (uint32_t b = 0; b < v->size; ++b) {
    const Dictionary* d = v->buckets[b];
    for (uint32_t k = 0; k < d->used; ++k) {
      auto* e = static_cast<VarEntry*>(d->entries[k].string);
      if (e == nullptr) continue;
      VarEntry* f = qel_hash_searchv(var_htab, e->name, nullptr, 0, 0, _FIND, nullptr);
      ASSERT_NE(f, nullptr) << e->name;
      EXPECT_EQ(f->type, e->type) << e->name;
      EXPECT_EQ(f->value, e->value) << e->name;
      EXPECT_STREQ(f->qual->value, e->qual->value) << e->name;
    }
  }
  for (uint32_t b = 0; b < i->size; ++b) {
    const Dictionary* d = i->buckets[b];
    for (uint32_t k = 0; k < d->used; ++k) {
      auto* e = static_cast<InstEntry*>(d->entries[k].string);
      if (e == nullptr) continue;
      InstEntry* f = qel_hash_searchi(inst_htab, e->name, nullptr, nullptr, 0, _FIND);
      ASSERT_NE(f, nullptr) << e->name;
      EXPECT_EQ(f->value, e->value);
      EXPECT_STREQ(f->parm, e->parm);
    }
  }
  for (qel_hash_data* t : {i, il, v, vl}) qel_hash_destroy(t, 1);
}

TEST(ConstantFile, LinesAndClasses) {
  DescDir dir;
  std::string f = dir.write("linconst.txt",
                            "COMM a comment\n"
                            "* another\n"
                            "NOTCONST x 1\n"
                            "CONST comp.0or 00000000 Comparitor\n"
                            "CONST op.0Plus 00010000\n"
                            "CONST msg.9 'ABC1I text'\n"
                            "CONST scope.0Trail 80000001 \n"
                            "CONST cols.0Long 6011 " + std::string(45, 'w') + "\n"
                            "CONST rel.0a 1 First\n"
                            "CONST rel.0b 1 Second\n"
                            "CONST lonely\n");
  qel_hash_data* l = nullptr;
  qel_hash_data* t = qel_create_varpool(f.c_str(), &l, 0);
  ASSERT_NE(t, nullptr);
  struct Case {
    const char* name;
    int32_t type;
    uint32_t value;
    const char* qual;
  } cases[] = {
      {"comp.0or", 0x50001, 0, "Comparitor"},
      {"op.0Plus", 0x350001, 0x10000, "00010000"},
      {"msg.9", 0x00003, 0xABC1, "ABC1I text"},
      {"msgId.9", 0x10003, 0xABC1, "ABC1I"},
      {"msgText.9", 0x20003, 0xABC1, "text"},
      {"scope.0Trail", 0x100001, 0x80000001u, ""},  // a blank after the value: empty second word
      {"cols.0Long", 0x110001, 0x6011, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VarEntry* e = qel_hash_searchv(t, c.name, nullptr, 0, 0, _FIND, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, c.type);
    EXPECT_EQ(e->value, c.value);
    if (c.qual != nullptr) EXPECT_STREQ(e->qual->value, c.qual);
    else EXPECT_EQ(strlen(e->qual->value), 39u);
  }
  EXPECT_EQ(qel_hash_searchv(t, "lonely", nullptr, 0, 0, _FIND, nullptr), nullptr);
  LookupEntry* le = qel_hash_searchl(l, nullptr, 0, 0x50000, _FIND);
  ASSERT_NE(le, nullptr);
  EXPECT_STREQ(le->name, "comp.0or");
  EXPECT_STREQ(qel_hash_searchl(l, nullptr, 0xABC1, 0x10000, _FIND)->name, "msg.9");
  EXPECT_STREQ(qel_hash_searchl(l, nullptr, 1, 0x60000, _FIND)->name, "rel.0b");  // the last name wins
  EXPECT_EQ(qel_hash_searchl(l, nullptr, 0x10000, 0x350000, _FIND), nullptr);
  qel_hash_destroy(t, 1);
  qel_hash_destroy(l, 1);

  // The old operator set when "op.0OrElement" is absent.
  qel_hash_data* saved = var_htab;
  var_htab = qel_create_varpool(f.c_str(), &l, 0);
  qel_global_table* g = qel_create_global_table();
  EXPECT_EQ(g->op_LAST, 3u);
  EXPECT_EQ(g->op_Base_Equals, 0u);
  EXPECT_EQ(g->op_Numeric, 0u);
  qel_destroy_global_table(g);
  qel_hash_destroy(var_htab, 1);
  qel_hash_destroy(l, 1);
  var_htab = saved;
}

TEST(ConstantFile, MessageWithoutBlankEndsTheFile) {
  DescDir dir;
  std::string f = dir.write("c.txt", "CONST msg.1 'NOBLANK'\nCONST rel.0x 1\n");
  qel_hash_data* l = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(qel_create_varpool(f.c_str(), &l, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MESSAGE ERROR");
  testing::internal::CaptureStderr();
  EXPECT_EQ(qel_create_varpool((dir.path + "/none.txt").c_str(), &l, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "file " + dir.path + "/none.txt missing\n");
}

TEST(InstructionFile, RecordsAndRedefinitions) {
  DescDir dir;
  std::string inst = dir.write("instdesc.txt",
                               "* comment\n"
                               "Vers      string int-* bogus\n"
                               "Inst 0311 QueryLike   \r\n"
                               "Inst 0105 Evaluate\n"
                               "Vers\n"
                               "Inst 8101 IfTest\n"
                               "Vers      superstring\n");
  std::string comp = dir.write("cinstdesc.txt",
                               "Inst 8101 IfTest\n"
                               "Vers      superstring\n"
                               "Inst 0105 Evaluate\n"
                               "Vers      int\n"
                               "Comp      Evaluate body\n");
  qel_hash_data* l = nullptr;
  qel_hash_data* t = qel_create_instpool(inst.c_str(), comp.c_str(), &l, 0);
  ASSERT_NE(t, nullptr);
  InstEntry* q = qel_hash_searchi(t, "QueryLike", nullptr, nullptr, 0, _FIND);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->value, 0x0311);
  EXPECT_STREQ(q->parm, "\x03\x81\xff");
  // IfTest: Inst and Vers without Comp enter nothing in the composition file;
  // the later Inst line dropped the pending one, so Evaluate is redefined.
  InstEntry* e = qel_hash_searchi(t, "Evaluate", nullptr, nullptr, 0, _FIND);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->parm, "\x01");
  EXPECT_STREQ(e->comp->value, "Evaluate body");
  InstEntry* i = qel_hash_searchi(t, "IfTest", nullptr, nullptr, 0, _FIND);
  ASSERT_NE(i, nullptr);
  EXPECT_STREQ(i->comp->value, "");
  EXPECT_STREQ(qel_hash_searchl(l, nullptr, 0x0105, 0, _FIND)->name, "Evaluate");
  qel_hash_destroy(t, 1);
  qel_hash_destroy(l, 1);
  testing::internal::CaptureStderr();
  EXPECT_NE(t = qel_create_instpool(inst.c_str(), (dir.path + "/none").c_str(), &l, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "file " + dir.path + "/none missing\n");
  qel_hash_destroy(t, 1);
  qel_hash_destroy(l, 1);
}

TEST(EncoderHelpers, ClassesCodesAndNames) {
  EXPECT_EQ(findVarType("msg.1"), 0);
  EXPECT_EQ(findVarType("msgId.1"), 1);
  EXPECT_EQ(findVarType("msgText.1"), 2);
  EXPECT_EQ(findVarType("scope.0x"), 16);
  EXPECT_EQ(findVarType("cols.0x"), 17);
  EXPECT_EQ(findVarType("usr.0x"), 52);
  EXPECT_EQ(findVarType("op.0Plus"), -1);
  char* codes = encodeParms("Vers      STRING int[]-* relSpec[]-x");
  EXPECT_STREQ(codes, "\x03\x82\x10");
  qel_free(codes);
  codes = encodeParms("Vers");
  EXPECT_STREQ(codes, "");
  qel_free(codes);
  char* t = _erase_blanks("text \t\r\n");
  EXPECT_STREQ(t, "text");
  qel_free(t);
  EXPECT_EQ(_erase_blanks(nullptr), nullptr);

  char a[] = "a?b?c";
  EXPECT_STREQ(qel_translate_engine_resname(a), "a/b/c");
  char b[] = "Node/ResGroup/Equivalency/Float/Concurrent/Fixed/Relationship/CleanupAnchor/x/CleanupFix/y";
  EXPECT_STREQ(qel_translate_vorla_resname(b),
               "Node?ResGroup?Equivalency?Float?Concurrent?Fixed?Relationship?CleanupAnchor?x/CleanupFix/y");
  char c[] = "Node/ResGroup";
  EXPECT_STREQ(qel_translate_vorla_resname(c), "Node/ResGroup");
}

TEST(EncoderHelpers, OptionalQueryParameters) {
  qel_table_desc td{};
  Dictionary* d = qel_create_dicti(2);
  d = qel_add_numentry(d, 1);
  d = qel_add_refentry(d, &td);
  EXPECT_NE(qel_global_test_optional_parm(0x0311, 1, d), 0);
  td.nr_rows = 2;
  EXPECT_EQ(qel_global_test_optional_parm(0x00010311, 1, d), 0);
  EXPECT_NE(qel_global_test_optional_parm(0x0313, 1, d), 0);
  d = qel_add_numentry(d, 3);
  EXPECT_NE(qel_global_query_data_check(0x0311, d), 0);
  qel_free_dict(d);
}

}  // namespace
