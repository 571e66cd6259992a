// Start-up and shut-down of the encoder's tables, the global constant table
// and the lookups on the pools.
#include "encoder/qel_encpool.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "util/qel_catalog.h"
#include "util/qel_memory.h"
#include "util/qel_tabledesc.h"

extern "C" {

qel_hash_data* var_htab = nullptr;
qel_hash_data* var_htab_l = nullptr;
qel_hash_data* inst_htab = nullptr;
qel_hash_data* inst_htab_l = nullptr;
qel_global_table* qel_glob = nullptr;

const qel_global_optional_parm qel_global_optional_parm_table[] = {{0x0311, qel_global_query_data_check}};
const int qel_optional_parms_max = 1;

}  // extern "C"

namespace {

constexpr uint16_t kQueryData = 0x0311;

uint32_t constant(const char* name) {
  VarRef ref;
  return _qel_my_getVar(name, &ref);
}

bool hasConstant(const char* name) {
  return qel_hash_searchv(var_htab, name, nullptr, 0, 0, _FIND, nullptr) != nullptr;
}

void destroyTable(qel_hash_data*& t) {
  if (t != nullptr) qel_hash_destroy(t, 1);
  t = nullptr;
}

}  // namespace

extern "C" {

int qel_init(void) {
  if (qel_glob != nullptr) return 0;
  qel_init_msg();
  if (qel_var_pool[0].type != 0) var_htab = qel_load_varpool(&var_htab_l, 0);
  else var_htab = qel_create_varpool("./linconst.txt", &var_htab_l, 0);
  if (var_htab == nullptr) {
    destroyTable(var_htab_l);
    qel_exit_msg();
    return 2;
  }
  if (qel_inst_pool[0].name != nullptr) inst_htab = qel_load_instpool(&inst_htab_l, 0);
  else inst_htab = qel_create_instpool("./instdesc.txt", "./cinstdesc.txt", &inst_htab_l, 0);
  if (inst_htab == nullptr) {
    destroyTable(var_htab_l);
    qel_exit_msg();
    return 1;
  }
  qel_glob = qel_create_global_table();
  return 0;
}

void qel_destroy(void) {
  qel_destroy_global_table(qel_glob);
  qel_glob = nullptr;
  // The by-name tables go too, so that a following qel_init leaks nothing.
  for (qel_hash_data** t : {&var_htab_l, &inst_htab_l, &var_htab, &inst_htab}) destroyTable(*t);
  qel_exit_msg();
}

qel_hash_data* qel_load_varpool(qel_hash_data** lookup, int debug) {
  qel_hash_data* table = qel_hash_create(500, 1);
  qel_hash_data* l = qel_hash_create(200, 2);
  if (table == nullptr || l == nullptr) {
    if (table != nullptr) qel_hash_destroy(table, 1);
    if (l != nullptr) qel_hash_destroy(l, 1);
    return nullptr;
  }
  for (const qel_var_row* r = qel_var_pool; r->type != 0 || r->value != 0; ++r)
    qel_hash_searchv(table, r->name, r->qual, static_cast<int32_t>(r->value), r->type, _ENTER, nullptr);
  for (const qel_lookup_row* r = qel_varl_pool; r->type != 0 || r->value != 0 || r->name != nullptr; ++r)
    qel_hash_searchl(l, r->name, r->value, static_cast<uint32_t>(r->type), _ENTER);
  if (lookup != nullptr) *lookup = l;
  if (debug != 0) fputs(qel::catfmt(3, 3301, "Created Variable Hash\n"), stderr);
  return table;
}

qel_hash_data* qel_load_instpool(qel_hash_data** lookup, int debug) {
  qel_hash_data* table = qel_hash_create(100, 3);
  qel_hash_data* l = qel_hash_create(50, 2);
  if (table == nullptr || l == nullptr) {
    if (table != nullptr) qel_hash_destroy(table, 1);
    if (l != nullptr) qel_hash_destroy(l, 1);
    return nullptr;
  }
  for (const qel_inst_row* r = qel_inst_pool; r->value != 0 || r->name != nullptr; ++r) {
    char codes[QEL_ENTRY_PARM_LEN + 1] = {};
    for (size_t k = 0; k < 16 && (r->parm[k] & 0xFF) != 0; ++k) codes[k] = static_cast<char>(r->parm[k] & 0xFF);
    qel_hash_searchi(table, r->name, codes, nullptr, r->value, _ENTER);
  }
  for (const qel_lookup_row* r = qel_instl_pool; r->value != 0 || r->name != nullptr; ++r)
    qel_hash_searchl(l, r->name, r->value, 0, _ENTER);
  if (lookup != nullptr) *lookup = l;
  if (debug != 0) fputs(qel::catfmt(3, 3308, "Created Instruction Hash\n"), stderr);
  return table;
}

int32_t qel_retrieve_inst(qel_hash_data* inst, char* name, char** parms, char** comp, int32_t* version) {
  if (version != nullptr) *version = 1;
  if (name == nullptr || name[0] == '\0') return 0;
  size_t n = strlen(name);
  if (name[n - 1] == ';') name[n - 1] = '\0';
  InstEntry* e = qel_hash_searchi(inst, name, nullptr, nullptr, 0, _FIND);
  if (e == nullptr) {
    fprintf(stderr, qel::catfmt(3, 3309, "Unknown Instruction '%s'\n"), name);
    return 0;
  }
  if (parms != nullptr) *parms = e->parm;
  if (comp != nullptr) *comp = e->comp != nullptr ? e->comp->value : nullptr;
  return e->value;
}

char* qel_retrieve_instv(qel_hash_data* inst, qel_hash_data* instl, int32_t value, char** parms, int32_t* version) {
  LookupEntry* l = qel_hash_searchl(instl, nullptr, static_cast<uint32_t>(value), 0, _FIND);
  if (l == nullptr) {
    fprintf(stderr, qel::catfmt(3, 3310, "Unknown Instruction Value %x\n"), static_cast<unsigned>(value));
    return nullptr;
  }
  char* name = qel::strdupOrDie(l->name);
  char* comp = nullptr;
  InstEntry* e = qel_hash_searchi(inst, name, nullptr, nullptr, 0, _FIND);
  if (e == nullptr) {
    // Reported as qel_retrieve_inst reports it.
    qel_retrieve_inst(inst, name, parms, &comp, version);
    qel_free(name);
    return nullptr;
  }
  if (version != nullptr) *version = 1;
  if (parms != nullptr) *parms = e->parm;
  return name;
}

qel_global_table* qel_create_global_table(void) {
  auto* g = static_cast<qel_global_table*>(qel::mallocOrDie(sizeof(qel_global_table)));
  g->op_Close = constant("comp.0close");
  if (hasConstant("op.0OrElement")) {
    g->op_Or = constant("op.0OrElement");
    g->op_And = constant("op.0AndElement");
    g->op_Not = constant("op.0NotOrElement");
    g->op_Logic = g->op_Or;
    g->op_Base_Element = g->op_Or;
    g->op_Base_LessThan = constant("op.0OrLessThan");
    g->op_Base_LessEquals = constant("op.0OrLessEquals");
    g->op_Base_Equals = constant("op.0OrEquals");
    g->op_Base_GreaterEquals = constant("op.0OrGreaterEquals");
    g->op_Base_GreaterThan = constant("op.0OrGreaterThan");
    g->op_Numeric = constant("op.0Plus");
    g->op_Plus = constant("op.0Plus");
    g->op_Minus = constant("op.0Minus");
    g->op_Times = constant("op.0Times");
    g->op_Divide = constant("op.0Divide");
    g->op_Max = constant("op.0Max");
    g->op_Min = constant("op.0Min");
    g->op_Union = constant("op.0Union");
    g->op_Intersect = constant("op.0Intersect");
    g->op_Set = constant("op.0Set");
    g->op_LAST = g->op_Set;
  } else {
    g->op_Or = constant("comp.0or");
    g->op_And = constant("comp.0and");
    g->op_Not = constant("comp.0NOTor");
    g->op_Logic = g->op_Or;
    g->op_LAST = 3;
  }
  g->rel_0fwd = constant("rel.0fwd");
  g->rel_0bck = constant("rel.0bck");
  g->rel_0sub = constant("rel.0sub");
  g->rel_0nsb = constant("rel.0nsb");
  g->states_0two = constant("states.0two");
  g->states_0three = constant("states.0three");
  g->flag_0yes = constant("flag.0yes.0yes");
  g->flag_0no = constant("flag.0yes.0no");
  g->flag_0enabled = constant("flag.0dis.0enabled");
  g->flag_0disabled = constant("flag.0dis.0disabled");
  g->mode_0online = constant("mode.0online");
  g->mode_0offline = constant("mode.0offline");
  g->mode_0stopping = constant("mode.0stopping");
  g->session_0insession = constant("session.0inSession");
  g->session_0outofsession = constant("session.0outOfSession");
  g->vorlart_0cluster = constant("vorlart.0cluster");
  g->vorlart_0node = constant("vorlart.0node");
  g->vorlart_0fixed = constant("vorlart.0fixed");
  g->vorlart_0floating = constant("vorlart.0floating");
  g->vorlart_0concurrent = constant("vorlart.0concurrent");
  g->vorlart_0rg = constant("vorlart.0rg");
  g->vorlart_0equivalency = constant("vorlart.0equivalency");
  g->request_0ds_0MA = constant("request.0ds.0MA");
  g->request_0ds_0MU = constant("request.0ds.0MU");
  g->request_0ds_0MASA = constant("request.0ds.0MASA");
  g->request_0ds_0MUSC = constant("request.0ds.0MUSC");
  g->request_0lk_0lock = constant("request.0lk.0lock");
  return g;
}

void qel_destroy_global_table(qel_global_table* table) { qel_free(table); }

int qel_global_test_optional_parm(uint32_t inst_type, int, Dictionary* parms) {
  for (int i = 0; i < qel_optional_parms_max; ++i) {
    const qel_global_optional_parm& row = qel_global_optional_parm_table[i];
    if (row.inst == (inst_type & 0xFFFFu)) return row.parms_check(inst_type & 0xFFFFu, parms) != 0 ? 1 : 0;
  }
  return 1;
}

int qel_global_query_data_check(uint32_t inst_type, Dictionary* parms) {
  if (inst_type != kQueryData) return 1;
  if (parms == nullptr || parms->used != 2) return 1;
  const auto* td = static_cast<const qel_table_desc*>(parms->entries[1].string);
  return td != nullptr && td->nr_rows == 0 ? 1 : 0;
}

uint32_t _qel_my_getVar(const char* name, VarRef* ref) {
  VarRef r{-1, -1};
  VarEntry* e = qel_hash_searchv(var_htab, name, nullptr, 0, 0, _FIND, &r);
  if (e == nullptr) r = VarRef{-1, -1};
  if (ref != nullptr) *ref = r;
  return e != nullptr ? e->value : 0;
}

int qel_refVar(const char* name, uint32_t* value, const char** qual) {
  VarEntry* e = qel_hash_searchv(var_htab, name, nullptr, 0, 0, _FIND, nullptr);
  if (e == nullptr) return 0;
  if (value != nullptr) *value = e->value;
  if (qual != nullptr) *qual = e->qual != nullptr ? e->qual->value : nullptr;
  return 1;
}

char* qel_translate_engine_resname(char* name) {
  if (name == nullptr) return name;
  for (char* p = name; *p != '\0'; ++p) {
    if (*p == '?') *p = '/';
  }
  return name;
}

char* qel_translate_vorla_resname(char* name) {
  if (name == nullptr) return name;
  static const char* const kWords[] = {"Node",         "ResGroup",      "Equivalency", "Float",     "Concurrent",
                                       "Fixed",        "Relationship",  "CleanupAnchor", "CleanupFix"};
  for (const char* w : kWords) {
    if (strstr(name, w) == nullptr) return name;
  }
  char* fix = strstr(name, "CleanupFix");
  for (char* p = name; p + 1 < fix; ++p) {
    if (*p == '/') *p = '?';
  }
  return name;
}

}  // extern "C"
