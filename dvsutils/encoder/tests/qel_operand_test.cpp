#include "encoder/qel_operand.h"

#include <gtest/gtest.h>
#include <string.h>

#include "util/qel_arrays.h"
#include "util/qel_memory.h"
#include "util/qel_tabledesc.h"
#include "util/qel_varstring.h"

namespace {

char* text(const char* s) { return qel::strdupOrDie(s); }

// Every owning type releases its operand with what it holds; ASan reports a
// leak or a wrong release.
TEST(DeleteData, ReleasesByType) {
  for (int32_t t : {2, 3, 6, 18}) qel_deleteData(t, text("block"));

  qel_string_array* s = qel_createQelStringArray(1);
  s->len = 1;
  s->content[0] = text("s");
  qel_deleteData(4, s);

  qel_var_array* v = qel_createQelVarArray(1);
  v->len = 1;
  v->content[0] = {text("k"), 1, text("q")};
  qel_deleteData(9, v);

  qel_int_var_array* iv = qel_createQelIntVarArray(1);
  iv->len = 1;
  iv->content[0] = {text("k"), 1};
  qel_deleteData(11, iv);

  qel_string_var_array* sv = qel_createQelStringVarArray(1);
  sv->len = 1;
  sv->content[0] = {text("k"), text("q")};
  qel_deleteData(13, sv);

  qel_comparitor_array* c = qel_createQelComparitorArray(1);
  c->content[0] = {1, text("l"), text("r"), 0};
  qel_deleteData(14, c);

  qel_table_desc* d = qel_createQelTableDesc();
  qel_addFixColEntryMap(d, 2);
  qel_addVarColEntryMap(d, 2);
  qel_deleteData(15, d);

  qel_relspec_array* r = qel_createQelRelSpecArray(1);
  r->len = 1;
  r->content[0] = {text("rel"), 0};
  qel_deleteData(16, r);

  qel_copyspec_array* cp = qel_createQelCopySpecArray(1);
  cp->len = 1;
  cp->content[0] = {text("a"), text("b")};
  qel_deleteData(17, cp);

  qel_varmap_array* m = qel_createQelVarMapArray(1);
  m->len = 1;
  m->content[0] = {0, text("m")};
  qel_deleteData(19, m);

  qel_eventdesc_array* e = qel_createQelEventDescArray(1);
  e->len = 1;
  e->content[0] = {0, text("q")};
  qel_deleteData(20, e);

  qel_deleteData(30, qel_createVarStringFromString("vs"));

  // A shared variable string only loses one use.
  qel_varstring* shared = qel_cloneVarString(qel_createVarStringFromString("shared"));
  qel_deleteData(30, shared);
  EXPECT_EQ(shared->ref, 1u);
  qel_deleteVarString(nullptr, shared);
}

// Types without owned data, and unknown types, leave the payload alone.
TEST(DeleteData, OtherTypesReleaseNothing) {
  char* block = text("untouched");
  for (int32_t t : {0, 1, 5, 7, 8, 10, 12, 21, 25, 29, 31, 100, -1}) {
    qel_deleteData(t, block);
    EXPECT_STREQ(block, "untouched") << t;
  }
  qel_free(block);
  for (int32_t t = 0; t <= 31; ++t) qel_deleteData(t, nullptr);
}

}  // namespace
