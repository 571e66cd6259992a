// The encoder's process-wide tables: the instruction pool (by name and by
// value), the constant pool (by name and by value and class), the global
// constant table and the lookups built on them.
//
// qel_init builds them once per process from the tables compiled into the
// library (generated at build time from desc/*.txt), or, when a compiled-in
// table is empty, from the description files in the working directory.
// Nothing here takes a lock: start-up and shut-down are serialised by the
// caller, and lookups after start-up only read.
#pragma once

#include <stdint.h>

#include "util/qel_dictionary.h"
#include "util/qel_export.h"
#include "util/qel_hash.h"
#include "util/qel_safe_string.h"

QEL_C_BEGIN

// Kinds of a constant's type word (class x 0x10000 + kind).
#define QEL_CONST_HEX 1
#define QEL_CONST_TEXT 3
// The class of a name that begins with none of the prefixes.
#define QEL_CONST_NO_CLASS 53

// Rows of the compiled-in tables.
typedef struct qel_inst_row {
  int32_t value;
  int16_t parm[16];
  const char* name;
} qel_inst_row;
typedef struct qel_lookup_row {
  int32_t type;
  uint32_t value;
  const char* name;
} qel_lookup_row;
typedef struct qel_var_row {
  int32_t type;
  uint32_t value;
  const char* name;
  const char* qual;
} qel_var_row;

QEL_EXPORT extern const qel_inst_row qel_inst_pool[];
QEL_EXPORT extern const qel_lookup_row qel_instl_pool[];
QEL_EXPORT extern const qel_var_row qel_var_pool[];
QEL_EXPORT extern const qel_lookup_row qel_varl_pool[];

// Operator and flag values the expression parsers and the command encoder
// use, each the value of its constant (0 when the constant is missing).
typedef struct qel_global_table {
  uint32_t op_Close, op_Or, op_And, op_Not, op_Logic, op_Base_Element, op_Base_LessThan, op_Base_LessEquals,
      op_Base_Equals, op_Base_GreaterEquals, op_Base_GreaterThan, op_Numeric, op_Plus, op_Minus, op_Times,
      op_Divide, op_Max, op_Min, op_Union, op_Intersect, op_Set, op_LAST;
  uint32_t rel_0fwd, rel_0bck, rel_0sub, rel_0nsb;
  uint32_t states_0two, states_0three;
  uint32_t flag_0yes, flag_0no, flag_0enabled, flag_0disabled;
  uint32_t mode_0online, mode_0offline, mode_0stopping;
  uint32_t session_0insession, session_0outofsession;
  uint32_t vorlart_0cluster, vorlart_0node, vorlart_0fixed, vorlart_0floating, vorlart_0concurrent, vorlart_0rg,
      vorlart_0equivalency;
  uint32_t request_0ds_0MA, request_0ds_0MU, request_0ds_0MASA, request_0ds_0MUSC, request_0lk_0lock;
} qel_global_table;

// A rule for leaving out optional parameters of one instruction.
typedef struct qel_global_optional_parm {
  uint16_t inst;
  int (*parms_check)(uint32_t inst_type, Dictionary* parms);
} qel_global_optional_parm;

QEL_EXPORT extern qel_hash_data* var_htab;     // constants by name (kind 1)
QEL_EXPORT extern qel_hash_data* var_htab_l;   // constant names by (value, class) (kind 2)
QEL_EXPORT extern qel_hash_data* inst_htab;    // instructions by name (kind 3)
QEL_EXPORT extern qel_hash_data* inst_htab_l;  // instruction names by value (kind 2, class 0)
QEL_EXPORT extern qel_global_table* qel_glob;  // set once start-up is complete
QEL_EXPORT extern const qel_global_optional_parm qel_global_optional_parm_table[];
QEL_EXPORT extern const int qel_optional_parms_max;

// 0 when the pools and the global table exist (also when they did already);
// 1 when the instruction pool, 2 when the constant pool could not be built.
QEL_EXPORT int qel_init(void);
// Frees the global table and the two lookup tables with their entries and
// closes the catalog; a later qel_init builds everything again.
QEL_EXPORT void qel_destroy(void);

// Reads a constant file into a new by-name table (returned) and lookup
// table (*lookup); null when the file is missing or a message has no blank.
QEL_EXPORT qel_hash_data* qel_create_varpool(const char* file, qel_hash_data** lookup, int debug);
// Builds the constant tables from the compiled-in rows.
QEL_EXPORT qel_hash_data* qel_load_varpool(qel_hash_data** lookup, int debug);
// Reads an instruction file, then a composition file, into a new by-name
// table (returned) and lookup table; null when the first file is missing.
QEL_EXPORT qel_hash_data* qel_create_instpool(const char* inst_file, const char* comp_file, qel_hash_data** lookup,
                                              int debug);
// Builds the instruction tables from the compiled-in rows.
QEL_EXPORT qel_hash_data* qel_load_instpool(qel_hash_data** lookup, int debug);

// The value of instruction name (one trailing ';' is removed in place), with
// its parameter codes and composition text (owned by the pool); 0 when unknown.
QEL_EXPORT int32_t qel_retrieve_inst(qel_hash_data* inst, char* name, char** parms, char** comp, int32_t* version);
// A new copy of the name of instruction value (caller frees), null when unknown.
QEL_EXPORT char* qel_retrieve_instv(qel_hash_data* inst, qel_hash_data* instl, int32_t value, char** parms,
                                    int32_t* version);

QEL_EXPORT qel_global_table* qel_create_global_table(void);
QEL_EXPORT void qel_destroy_global_table(qel_global_table* table);

// The class of a constant name (position of its prefix), or -1.
QEL_EXPORT int findVarType(const char* name);
// The parameter codes of a version line (new string; caller frees).
QEL_EXPORT char* encodeParms(const char* line);

// Nonzero when the optional parameters from position pos on may be left out.
QEL_EXPORT int qel_global_test_optional_parm(uint32_t inst_type, int pos, Dictionary* parms);
QEL_EXPORT int qel_global_query_data_check(uint32_t inst_type, Dictionary* parms);

// The value of constant name with its place in var_htab; 0 and (-1, -1) when unknown.
QEL_EXPORT uint32_t _qel_my_getVar(const char* name, VarRef* ref);
// 1 when constant name exists (value and qualifier stored through the
// pointers given), else 0 with nothing stored.
QEL_EXPORT int qel_refVar(const char* name, uint32_t* value, const char** qual);

// Every '?' becomes '/' in place; returns name.
QEL_EXPORT char* qel_translate_engine_resname(char* name);
// In a name holding all of the built-in resource words, every '/' before the
// character preceding the first "CleanupFix" becomes '?'; returns name.
QEL_EXPORT char* qel_translate_vorla_resname(char* name);

QEL_C_END
