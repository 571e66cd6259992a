// qelbind: the resource binder's records and the operations on them.
//
// The binder is plain records linked by pointers and free functions over
// them. Every record of a bind cycle comes from the current binder memory
// (binder/qelbind_memory.h): from its kind's free chain or from the bump
// allocator, and the whole memory is reset at the start of the next cycle.
// Operations return QEL_BOOL (1 success, 0 failure) or a record pointer
// (null for failure). New records go to the head of their chains.
#pragma once

#include <stdint.h>

#include "base/IString.h"

class QelResource;

typedef int32_t QEL_BOOL;

// Relationship types (index into relnames).
enum {
  REL_X = 0,
  REL_RUNSON = 1,
  REL_DEPENDSON = 2,
  REL_STARTSAFTER = 3,
  REL_HASMEMBER = 4,
  REL_BIND_DEPENDSON = 5,
  REL_BIND_STARTSAFTER = 6,
  REL_BIND_HASMEMBER = 7,
  REL_COLLOCATED = 8,
  REL_AFFINITY = 9,
  REL_ANTI_COLLOCATED = 10,
  REL_ANTI_AFFINITY = 11,
  REL_ISSTARTABLE = 12,
  REL_SELECT = 13,
  REL_STOPSAFTER = 14,
  REL_FORCEDOWN = 15,
  REL_BIND_STOPSAFTER = 16,
  REL_BIND_FORCEDOWN = 17,
  REL_SHADOW = 18,
  REL_MAKESWAY = 19,
  REL_COLLOCATEDSITE = 20,
  REL_ANTICOLLOCATEDSITE = 21,
  REL_HASMONITOR = 22,
  REL_CLEANUP = 23,
  REL_NUM_TYPES = 24
};
extern const char relnames[REL_NUM_TYPES][20];
// Types through which discovery pulls a partner in: 4 to 13, 16, 17, 20, 21.
bool isBindingRelType(int32_t reltype);

// Relationship conditions.
enum {
  RELCOND_NONE = 0,
  RELCOND_IFONLINE = 1,
  RELCOND_IFNOTONLINE = 2,
  RELCOND_IFOFFLINE = 3,
  RELCOND_IFNOTOFFLINE = 4,
  RELCOND_IFPOSSIBLE = 5,
  RELCOND_NOLOCAL = 8
};

// Observed status masks.
enum : uint32_t {
  OBS_ONLINE = 0x600,
  OBS_OFFLINE = 0x400F,
  OBS_STARTED = 0x3F00,
  OBS_NOT_STARTABLE = 0xC00A
};

// Binder nature bits.
enum : uint32_t {
  NAT_GROUP = 0x2,
  NAT_NODE = 0x4,
  NAT_FLOATING = 0x8,
  NAT_EQUIVALENCY = 0x10,
  NAT_CONCURRENT = 0x20,
  NAT_COLLOCATED_MEMBERS = 0x100,
  NAT_AFFINITY_MEMBERS = 0x200,
  NAT_ANTI_COLLOCATED_MEMBERS = 0x400,
  NAT_ANTI_AFFINITY_MEMBERS = 0x800,
  NAT_SERVER_GROUP = 0x1000,
  NAT_FIXED = 0x10000,
  NAT_TOP_GROUP = 0x20000,
  NAT_UNGROUPED = 0x40000,
  NAT_DISCARDED = 0x80000,
  NAT_DISALLOWED = 0x100000,
  NAT_UNCONTROLLABLE = 0x200000,
  NAT_AGGREGATE_DISCARDED = 0x400000,
  NAT_NOT_IN_SYNC = 0x800000,
  NAT_PLACEMENT = NAT_COLLOCATED_MEMBERS | NAT_AFFINITY_MEMBERS | NAT_ANTI_COLLOCATED_MEMBERS |
                  NAT_ANTI_AFFINITY_MEMBERS
};

// Binding status bits.
enum : uint32_t {
  BST_NONE = 0,
  BST_UNBOUND = 0x1,
  BST_BOUND = 0x2,
  BST_UNWANTED = 0x4,
  BST_UNBINDABLE = 0x8,
  BST_SACRIFICED = 0x10,
  BST_SACRIFICAL = 0x20,
  BST_WAITING = 0x40,
  // A floating resource's own Sacrifical as the last cycle wrote it (the
  // driver's reading; bit 31 keeps it apart from a mark of this cycle,
  // which replaces the whole value). It still tests as BST_SACRIFICAL.
  BST_SACRIFICAL_BEFORE = 0x80000000u | BST_SACRIFICAL
};

// Option state flags.
enum : int32_t {
  OPT_FORBIDDEN = 0x1,
  OPT_REQUIRED = 0x2,
  OPT_REQUESTED = 0x4,
  OPT_PREBOUND = 0x8,
  OPT_ONLINE = 0x100,
  OPT_FAILED = 0x200,
  OPT_AC3_BLOCKED = 0x400,
  OPT_BIND_HERE = 0x10000,
  OPT_BAD_CHOICE = 0x20000
};

// Trace bits of a problem's traceLevel.
enum : uint32_t { BIND_TRACE_AC3 = 0x20, BIND_TRACE_DUMP = 0x40, BIND_TRACE_DETAIL = 0x80 };

// Constraint codes of an ordered pair of resources.
enum : int32_t {
  CON_COLLOCATED = 0x1,
  CON_ANTI_COLLOCATED = 0x2,
  CON_IS_STARTABLE = 0x4,
  CON_AFFINITY = 0x10,
  CON_ANTI_AFFINITY = 0x20,
  CON_SITE_COLLOCATED = 0x40,
  CON_SITE_ANTI_COLLOCATED = 0x80,
  CON_OPTIONAL = 0x1000,
  CON_GROUP_MEMBER = 0x2000,
  CON_VISITED = 0x4000,
  CON_BAD_RESOURCE = INT32_MIN
};

struct relationship_structure;
struct option_table_structure;
struct constraint_table_structure;

// One resource of a bind cycle; the driver fills it, the binder writes the
// fields it decides.
struct resource_structure {
  const char* name;  // interned id; partners are matched by this pointer
  QelResource* resQEL;
  uint32_t observed_status;
  uint32_t desired_status;
  uint32_t binding_status;
  uint32_t nature;
  int32_t priority;
  // Set when priority holds the raise of 10 for a resource that reads as
  // running in a cycle that binds afresh (the first after a start).
  QEL_BOOL raised;
  uint32_t selPol;
  uint32_t ordering;
  uint32_t usage_limit;
  uint32_t usage_count;
  uint32_t usage_test;
  uint32_t color;
  uint32_t instances;
  QEL_BOOL excluded;
  QEL_BOOL mandatory;
  QEL_BOOL move_origin;
  QEL_BOOL required_online;
  QEL_BOOL nonPreferred;
  QEL_BOOL inForceDown;
  QEL_BOOL primary;
  QEL_BOOL hasNoMember;
  QEL_BOOL noControlAndUnbindable;
  QEL_BOOL isIndependent;
  QEL_BOOL actualized;
  // Set by the solve when the last cycle's binding of one of its options
  // where it does not run held its place (OPT_PREBOUND without OPT_ONLINE).
  QEL_BOOL heldBinding;
  uint32_t wasBound;
  constraint_table_structure* ct;
  relationship_structure* rels_out;
  relationship_structure* rels_in;
  option_table_structure* option;
  // Set by the binder when it gave the resource up (BIND_GAVE_UP_*): the
  // driver writes the no-solution status for it and places the rest.
  uint32_t gave_up;
};

// Why a resource was given up (resource_structure::gave_up).
enum : uint32_t {
  BIND_GAVE_UP_PROBLEM = 1,   // its binding subgroup has no solution
  BIND_GAVE_UP_RESOURCE = 2,  // the last relaxation technique gave it up
};

// One relationship; it sits in its dependent's rels_out and its supporting
// resource's rels_in chain.
struct relationship_structure {
  resource_structure* supporting;
  resource_structure* dependent;
  int32_t reltype;
  int32_t relcond;
  int32_t instances;
  int32_t order;
  QEL_BOOL mandatory;
  relationship_structure* next_out;
  relationship_structure* next_in;
  relationship_structure* next_act;
};

// One element of a resource list (locations with votes, visited lists).
struct resource_list_structure {
  resource_structure* resource;
  int32_t votes;
  resource_list_structure* next;
};

// A resource's entry in one problem's constraint table.
struct constraint_table_structure {
  resource_structure* resource;
  int32_t bind_subgroup;
  int32_t const_subgroup;
  // The codes toward every master index: a dense row of num_res codes, or
  // (rescon null, num_listed >= 0) the codes that are not 0 by ascending
  // index, every other code 0. Read and written through the helpers of
  // qelbind_internal.h.
  int32_t* rescon;
  int32_t num_listed;  // -1 without a sparse row
  int32_t* listed;     // master indices, ascending
  int32_t* listed_code;
  constraint_table_structure* next;
};

// One option: a resource on a location.
struct option_structure {
  resource_structure* resource;
  resource_structure* location;
  int32_t option_state;
  int32_t sequence;
  struct contribution_row_structure* contributions;
  option_structure* next;
};

// What each resource (by master index) contributes to an option's state:
// the indices that contributed since the last reset, in the order they
// came, with their flags; past a few indices, a row over every index.
// Read and written through the helpers of qelbind_contrib.cpp.
struct contribution_row_structure {
  int32_t count;
  int32_t capacity;
  int32_t* index;
  int32_t* flags;
  int32_t* dense;  // num_res flags, or null
  int32_t num_res;
};

// The options of one resource in one problem.
struct option_table_structure {
  int32_t master_index;
  QEL_BOOL unique;
  QEL_BOOL orphan;
  int32_t instances;
  int32_t sequence;
  int32_t total_options;
  int32_t open_options;
  option_structure* options;  // newest first
  option_table_structure* next;
  option_table_structure* next_subgroup;
  resource_structure* resource;
  // The problem whose opt list holds the table (null when none does), and
  // its place there: each table put at the head takes a lower stamp, so the
  // list runs by ascending stamp.
  struct binding_problem_structure* listed_in;
  int64_t stamp;
  // The table before it in that list (null at the head); a hint, checked
  // before use.
  option_table_structure* listed_after;
  // Placed again beside a problem without a solution
  // (restore_beside_failure): bound, while the rest is the failure's.
  bool beside_failure;
};

// One group of a problem.
struct group_data_structure {
  resource_structure* group;
  int32_t priority;
  int32_t temp_priority;
  uint32_t non_mand_member_count;
  uint32_t try_relax;
  group_data_structure* next;
};

// A binding subgroup without a solution (the whole problem when it was
// solved in one piece): its own resources, in master order, and the last
// line relaxation wrote to the binder log. Chained on the master's
// failures in subgroup order; lives in binder memory with the problem.
struct bind_failure_structure {
  int32_t bind_subgroup;
  int32_t num_res;
  resource_structure** resources;
  char last_line[48];
  bind_failure_structure* next;
};

// One binding problem: the master problem of a cycle or a sub-problem.
struct binding_problem_structure {
  constraint_table_structure* mct;
  option_table_structure* opt;
  option_table_structure* discard;
  group_data_structure* groups;
  group_data_structure* gdiscard;
  int32_t problem_state;
  int32_t num_res;
  int32_t num_bsg;
  int32_t num_csg;
  int32_t num_ccsg;
  int32_t sequence;
  int32_t relax;
  constraint_table_structure** mra;
  // Set when a contribution found no binder memory: the solve is given up.
  bool contrib_no_memory;
  bool abandoned;
  binding_problem_structure* next;
  binding_problem_structure* master;
  relationship_structure* act_rels;
  // The audit text, a var string of the binder's pool. The pool is cleared
  // at the end of every cycle while the master problem stays readable, so
  // binder_end_cycle moves the kept problem's text to the heap first;
  // free_bp releases it exactly once, to wherever it lives.
  qel_varstring* auditTrail;
  int32_t traceLevel;
  // Solving state (zeroed by new_bp): the usage charges of the decisions in
  // place, the charge records free for reuse, and the number of relaxation
  // rounds taken, bounded as a guard against relaxation without progress.
  struct bind_charge_structure* charges;
  struct bind_charge_structure* free_charges;
  int32_t relax_rounds;
  // After the solve: the limited instances its holders and supporters use,
  // each with what the cycle charged it outside their pairs, while the
  // count is read from the placement (qelbind_usage.cpp); null otherwise.
  struct bind_usage_structure* usage_base;
  bool usage_failed;
  // The last line relaxation wrote to the binder log ("" before any).
  char relax_last[48];
  // On the master: the sub-problems solved and those without a solution.
  int32_t num_solved;
  bind_failure_structure* failures;
  // The resources wanted online that a discard gave up, latest first,
  // with their constraint codes as they were; while keep_off is not 0
  // (a failback's discard) none is kept.
  struct bind_given_up_structure* given_up;
  int32_t keep_off;
  // While set, a discard keeps the orphans that are wanted online of their
  // own in the problem.
  bool keep_wanted_orphans;
  // The rows holding a code toward each master index, made by the first
  // discard (null until then): the dense rows, and per column the sparse
  // rows that list it (col_start[j] .. col_start[j + 1] of col_rows).
  int32_t* col_start;
  int32_t* col_rows;
  int32_t* dense_rows;
  int32_t num_dense;
  // Set by build_options: every table of opt is stamped (the stamp last
  // given is opt_stamp), so a table's partners can be found from its
  // codes and put in list order without a walk of the list.
  bool opt_stamped;
  int64_t opt_stamp;
  // While the offline phase first keeps every site collocation between
  // one-instance resources as a rule of the search (decide_offline), and
  // whether such a rule rejected a decision.
  bool site_ties;
  bool site_tie_rejected;
  // The decision level the offline phase started from.
  int32_t offline_floor;
};

// A table a discard took out of play, with the row and the column of
// constraint codes that discarding cleared, so that restore_given_up can
// check it against the final placement.
struct bind_given_up_structure {
  option_table_structure* ot;
  int32_t* row;  // the resource toward every master index
  int32_t* col;  // every master index toward the resource
  bind_given_up_structure* next;
  // Taken out on its way to a preferred option: not placed in this cycle,
  // so what holds a collocation toward it breaks the rule, but it is not
  // restored here.
  bool on_way;
  // Given up by the placement check after the solve.
  bool by_check;
};

// One usage charge of a bind decision: count units on res's usage_test,
// taken back exactly when the decision on od is undone.
struct bind_charge_structure {
  option_structure* od;
  resource_structure* res;
  uint32_t count;
  bind_charge_structure* next;
};

// A limited instance while its count is read from the placement: what
// the cycle charged it besides the pairs read.
struct bind_usage_structure {
  resource_structure* res;
  uint32_t outside;
  bind_usage_structure* next;
};

// Model (constructors take from the free chain, else from binder memory).
resource_list_structure* new_rl(resource_structure* resource);
option_structure* new_od(resource_structure* resource, resource_structure* location);
option_table_structure* new_ot(binding_problem_structure* bp, int32_t index);
group_data_structure* new_gd(resource_structure* group);
constraint_table_structure* new_ct(resource_structure* resource);
binding_problem_structure* new_bp(int32_t traceLevel);
// Destructors: nonRecursive false frees the whole chain from the record on.
void free_rl(resource_list_structure* rl, QEL_BOOL nonRecursive);
void free_od(option_structure* od, QEL_BOOL nonRecursive);
void free_ot(option_table_structure* ot, QEL_BOOL nonRecursive);
void free_gd(group_data_structure* gd, QEL_BOOL nonRecursive);
void free_ct(constraint_table_structure* ct, QEL_BOOL nonRecursive);
void free_bp(binding_problem_structure* bp);
// Appends text to the problem's audit trail.
void bp_audit_append(binding_problem_structure* bp, const char* text);

relationship_structure* add_rel(resource_structure* from, resource_structure* to, int32_t reltype, int32_t relcond,
                                int32_t traceLevel);
void setAggrMembers(resource_structure* res, uint32_t status);
QEL_BOOL find_resource(resource_list_structure* list, resource_structure* res);
resource_list_structure* add_reslist(resource_list_structure* list, resource_structure* res);
relationship_structure* findForwardRel(relationship_structure* first, int32_t reltype);
relationship_structure* findBackwardRel(relationship_structure* first, int32_t reltype);
QEL_BOOL relCondOk(const relationship_structure* rel);
QEL_BOOL optionIsCollocated(const option_structure* a, const option_structure* b);
QEL_BOOL optionIsAntiCollocated(const option_structure* a, const option_structure* b);
QEL_BOOL optionIsSiteCollocated(const option_structure* a, const option_structure* b);
QEL_BOOL optionIsSiteAntiCollocated(const option_structure* a, const option_structure* b);

// Pairwise constraints.
QEL_BOOL setup_constraints(binding_problem_structure* bp);
long constraint(resource_structure* res1, resource_structure* res2, resource_list_structure* rl,
                uint32_t _traceLevel);
long merge_constraints(long con1, long con2);
int isGroupMember(resource_structure* group, resource_structure* member);

// Binding and constraint subgroups.
QEL_BOOL set_bind_subgroups(binding_problem_structure* bp);
QEL_BOOL set_const_subgroups(binding_problem_structure* bp);
QEL_BOOL prime_bind_subgroup(binding_problem_structure* bp, resource_structure* group, int32_t number);
void merge_bind_subgroups(binding_problem_structure* bp, int32_t keep, int32_t drop);
QEL_BOOL swap_bind_subgroups(binding_problem_structure* bp, int32_t one, int32_t two);
QEL_BOOL combine_bind_subgroups(binding_problem_structure* bp, int32_t base, int32_t dropped);
QEL_BOOL sort_bind_subgroups(binding_problem_structure* bp);
void merge_const_subgroups(binding_problem_structure* bp, int32_t keep, int32_t drop);

// Problem discovery.
binding_problem_structure* binder_discovery(resource_structure* resources, int32_t count, int32_t traceLevel);
QEL_BOOL addRes(binding_problem_structure* bp, resource_structure* res);
QEL_BOOL removeRes(binding_problem_structure* bp, resource_structure* res);
QEL_BOOL hasGroup(binding_problem_structure* bp, resource_structure* group);
QEL_BOOL addGroup(binding_problem_structure* bp, resource_structure* group);
QEL_BOOL expand_list(binding_problem_structure* bp);
QEL_BOOL cullRes(binding_problem_structure* bp);

// The problem as text, appended to report.
void dump_bp(void* problem, IString& report, const char* title);

// Options.
QEL_BOOL build_options(binding_problem_structure* bp);
QEL_BOOL add_options_fixed(binding_problem_structure* bp, int32_t index);
QEL_BOOL add_options_floating(binding_problem_structure* bp, int32_t index);
QEL_BOOL add_options_equiv(binding_problem_structure* bp, int32_t index);
QEL_BOOL add_options_concur(binding_problem_structure* bp, int32_t index);
QEL_BOOL addOption(option_table_structure* ot, resource_structure* res, resource_structure* location);
void mark_res_unbindable(resource_structure* res);
// True for a table outside the problem, or one without a usable option.
QEL_BOOL is_unusable(binding_problem_structure* bp, option_table_structure* ot);

// Contributions and option selection.
QEL_BOOL set_contribution(binding_problem_structure* bp, option_table_structure* ot, option_structure* od,
                          int index, long cont);
QEL_BOOL remove_contribution(binding_problem_structure* bp, option_table_structure* ot, option_structure* od,
                             int index, long cont);
resource_structure* single_select(binding_problem_structure* bp, resource_structure* res, option_structure* od1,
                                  resource_structure* sup_res);
resource_structure* multi_select(binding_problem_structure* bp, resource_structure* res, option_structure* od1,
                                 resource_structure* sup_res, QEL_BOOL* badChoice, QEL_BOOL back_check);
resource_structure* supporting(binding_problem_structure* bp, resource_structure* res, option_structure* od,
                               relationship_structure* rel);
resource_structure* dependent(binding_problem_structure* bp, resource_structure* res, option_structure* od,
                              relationship_structure* rel);

// Results of a decision (decision_bind, decision_bad_choice, the undoing
// and the online and offline decision steps built on them).
enum : long {
  DECISION_BAD = 1,       // bad arguments or exhausted memory
  DECISION_DONE = 2,      // decided
  DECISION_REJECTED = 3,  // rejected
  // Preliminary: rejected for now, the marks kept. A mandatory resource
  // tied to a concurrent one, or a concurrent one itself.
  DECISION_PRELIM_MANDATORY = 4,
  // A preferred constituent is still usable.
  DECISION_PRELIM_NOT_PREFERRED = 5,
  // An online binding that another pass may take up.
  DECISION_PRELIM = 6,
};
inline bool decisionPreliminary(long rc) { return rc >= DECISION_PRELIM_MANDATORY && rc <= DECISION_PRELIM; }

// Decisions and their undoing; the marks of a rejected or preliminary
// decision stay for the caller to undo.
long decision_bind(binding_problem_structure* bp, option_table_structure* ot, option_structure* od,
                   bool _onlineBinding);
long decision_bad_choice(binding_problem_structure* bp, option_table_structure* ot, option_structure* od);
long undecide_bind(binding_problem_structure* bp, option_table_structure* ot, option_structure* od);
long undecide_bad_choice(binding_problem_structure* bp, option_table_structure* ot, option_structure* od);

// Actualization and actualized relationships.
QEL_BOOL actualize(binding_problem_structure* bp, QEL_BOOL solved);
QEL_BOOL actualize_sacrifice(binding_problem_structure* bp, option_table_structure* ot);
void actualize_failure(binding_problem_structure* bp, option_table_structure* ot);
void actualize_wait(binding_problem_structure* bp, option_table_structure* ot);
void actualize_binding(binding_problem_structure* bp, option_table_structure* ot);
void actualize_Groups(binding_problem_structure* bp, QEL_BOOL solved, QEL_BOOL stopping);
void actualize_relationships(binding_problem_structure* bp, option_table_structure* ot, option_structure* od,
                             QEL_BOOL independent);

// Online decisions, preferences and votes.
long decide_online(binding_problem_structure* bp, uint32_t preliminaryCount);
option_structure* preferred_option(binding_problem_structure* bp, option_table_structure* ot, resource_structure* loc);
option_structure* pref_ordered_option(binding_problem_structure* bp, option_table_structure* ot,
                                      resource_structure* loc);
option_structure* pref_any_option(binding_problem_structure* bp, option_table_structure* ot, resource_structure* loc);
QEL_BOOL vote_for_locations(binding_problem_structure* bp, resource_list_structure* loclist, long csg);
QEL_BOOL vote_ordered_location(binding_problem_structure* bp, option_table_structure* ot,
                               resource_list_structure* loclist, long selPol);
// The sum over the ordered members of a collocated subgroup's chain (linked
// by next_subgroup) of the rank each gives its most preferred selection on
// loc, as their votes read them.
long location_rank_sum(option_table_structure* chain, resource_structure* loc);
// location_rank_sum of each of the n locations at once, into sums.
void location_rank_sums(option_table_structure* chain, resource_structure* const* locs, size_t n, long* sums);

// Collocation, instance binding, the offline phase and backtracking.
long bind_collocated(binding_problem_structure* bp, long csg, IString& iLog);
long bind_anti_collocated(binding_problem_structure* bp, long csg, IString& iLog);
long bind_unique_resource(binding_problem_structure* bp, option_table_structure* ot);
long bind_multiple_resource(binding_problem_structure* bp, option_table_structure* ot, QEL_BOOL independent);
long decide_offline(binding_problem_structure* bp);
long backtrack(binding_problem_structure* bp);
QEL_BOOL setup_contributions(binding_problem_structure* bp);
QEL_BOOL reset_contributions(binding_problem_structure* bp, QEL_BOOL resetArcInconsistent);
// An empty contribution row over num_res indices in binder memory, or null.
contribution_row_structure* new_contribution_row(int32_t num_res);
// The flags index contributes to the option (0 without a row).
int32_t contribution_at(const option_structure* od, int32_t index);
// Whether an index other than except contributes a flag of flags to the
// option (false without a row).
bool contributed_elsewhere(const option_structure* od, int32_t except, int32_t flags);
// Forgets every contribution of the row.
void clear_contributions(contribution_row_structure* row);

// Relaxation.
extern const char* const qel_relaxName[9];
extern const char* const discard_groups_msg[7];
QEL_BOOL relax(binding_problem_structure* bp, QEL_BOOL discard_null_elements);
QEL_BOOL relax_nonPreferred(binding_problem_structure* bp);
QEL_BOOL relax_affinities(binding_problem_structure* bp);
QEL_BOOL discard_offline(binding_problem_structure* bp, QEL_BOOL discard_null_elements, QEL_BOOL discard_more);
QEL_BOOL discard_cleanup(binding_problem_structure* bp, QEL_BOOL discard_null_elements);
QEL_BOOL discard_floating(binding_problem_structure* bp);
int32_t restore_given_up(binding_problem_structure* bp);
// Places the resource given up in g again on o, whatever its rules say.
bool restore_on(binding_problem_structure* bp, bind_given_up_structure* g, option_structure* o);
// Takes each group given up whole back whose members now fit beside the
// placement (every one of a group that stays whole, and its mandatory
// members); the number of groups taken back.
int32_t restore_groups(binding_problem_structure* bp);
// Gives up a placed resource that does not run, holds no order or
// collocation and alone keeps two or more given-up ones of no lower
// priority out, for them, when they then all run; the number of exchanges.
int32_t exchange_given_up(binding_problem_structure* bp);
// Takes back the usage charges the re-placement gave the dependencies of f.
void uncharge_placement(binding_problem_structure* bp, const resource_structure* f);
int32_t restore_beside_failure(binding_problem_structure* bp);
// The resource a holder's dependency toward s uses: s, or the member a
// floating s is placed on (beside a failure, what stays); null without one.
resource_structure* dependency_target(const binding_problem_structure* bp, resource_structure* s, bool failed);
// Whether r is placed: by a live table of bp (beside a failure, one that
// stays), or by a sub-problem solved before.
bool placed_in(const binding_problem_structure* bp, const resource_structure* r, bool failed);
// From the end of the solve on, the count of each limited instance of the
// problem is read from the placement (usage_now), whatever order the
// checks and re-placements place, give up and move holders and
// supporters in; usage_release writes it back into usage_test at the end.
void usage_from_placement(binding_problem_structure* bp, bool failed);
uint32_t usage_now(const binding_problem_structure* bp, const resource_structure* s);
void usage_release(binding_problem_structure* bp);
// Binds ot, of a problem without a solution, on the option o it runs on,
// beside the failure (given up or still in the problem); false when it is
// placed there already or has no record to come back from.
bool keep_beside_failure(binding_problem_structure* bp, option_table_structure* ot, option_structure* o);
// Keeps what runs where every rule holds unless the new placement ranks
// strictly higher (qelbind_hold.cpp); the number of resources it changed.
int32_t hold_running(binding_problem_structure* bp);
// The same for a problem without a solution, after restore_beside_failure:
// what runs where every rule holds is bound beside the failure unless what
// was placed there ranks strictly higher; the number of resources changed.
int32_t hold_beside_failure(binding_problem_structure* bp);
int32_t enforce_placement(binding_problem_structure* bp);
// After the restore: gives up, one a round, each placed one-instance
// resource whose dependency or start order waits for a supporter that
// cannot run (an aggregate without options, one of a binding subgroup
// without a solution, a member of a group given up whole, or one the
// placement check gave up and the restore left out); returns how many it
// gave up.
int32_t enforce_dependencies(binding_problem_structure* bp);
// Moves each set of resources tied by collocations that holds a given-up
// resource wanted online, whole, to a node where every member runs beside
// the rest of the placement; the number of sets moved.
int32_t failover_given_up(binding_problem_structure* bp);
QEL_BOOL discard_non_mandatory(binding_problem_structure* bp, group_data_structure* group, unsigned int _case,
                               QEL_BOOL discard_null_elements);
unsigned int discard_group(binding_problem_structure* bp, resource_structure* group, QEL_BOOL discard_null_elements,
                           unsigned int* discardStatus);
bool group_can_be_discarded(group_data_structure* group, unsigned int _case);
QEL_BOOL group_has_members(group_data_structure* group, unsigned int specifier);
QEL_BOOL can_be_discarded(relationship_structure* rel);
QEL_BOOL discard_option(binding_problem_structure* bp, option_table_structure* ot, QEL_BOOL discard_null_elements);
QEL_BOOL discard_orphans(binding_problem_structure* bp, resource_structure* res, QEL_BOOL discard_null_elements);
QEL_BOOL eliminate_orphans(binding_problem_structure* bp);
QEL_BOOL null_elements(binding_problem_structure* bp, QEL_BOOL abandoned, QEL_BOOL* abandon);
QEL_BOOL discard_groups_nonmand(binding_problem_structure* bp, QEL_BOOL _server_group, QEL_BOOL discard_null_elements);
QEL_BOOL discard_groups(binding_problem_structure* bp, QEL_BOOL discard_null_elements);
group_data_structure* find_min_pri_group(binding_problem_structure* bp, QEL_BOOL _server_group);

// Arc consistency.
QEL_BOOL ac_3_check(binding_problem_structure* bp);

// The solve loop and the binder's second entry.
QEL_BOOL solve(binding_problem_structure* bp);
QEL_BOOL binder_resolve(binding_problem_structure* bp);

// ---------------------------------------------------------------------------
// Constraint kinds: for each, its code, the binder files that handle it
// (qelbind_FILE.cpp) and the placement scenarios that show it
// (scenarios/FOLDER/NAME.tvs; a name ending in -rev is the same scenario
// with its resources defined in the other order).
//
// kind                      code                            files                     scenarios
// RunsOn                    REL_RUNSON 1                    driver options online     every scenario (a constituent on
//                                                                                     its node)
// Selects/N                 REL_SELECT 13                   driver discovery options  preferences/*
//                                                           online apply cycle relax
// DependsOn                 REL_DEPENDSON 2,                driver actualize apply    order/depends-on,
//                           REL_BIND_DEPENDSON 5            decide online subgroups   order/bind-forms,
//                                                           relax relax_discard       order/depends-on-supporter-*,
//                                                           enforce usage hold        order/depends-on-waiting-*,
//                                                                                     order/dependson-holder-waits-*,
//                                                                                     order/usage-limit-* and
//                                                                                     order/settle-loop-usage* (the
//                                                                                     "usage/limit" of a supporter's
//                                                                                     instance), groups/usage-limit-*
// StartsAfter               REL_STARTSAFTER 3,              driver actualize          order/starts-after,
//                           REL_BIND_STARTSAFTER 6          subgroups relax           order/bind-forms,
//                                                           relax_discard enforce     collocation/chain-*,
//                                                           replace failover          collocation/coll-supporter-runs-*,
//                                                                                     order/depends-on-supporter-*,
//                                                                                     order/startsafter-* (a holder
//                                                                                     that runs runs on; one that
//                                                                                     does not waits),
//                                                                                     order/dependson-waits-*,
//                                                                                     groups/startsafter-member-*
// StopsAfter                REL_STOPSAFTER 14,              driver actualize          order/stops-after,
//                           REL_BIND_STOPSAFTER 16          subgroups relax           order/bind-forms
//                                                           relax_discard
// ForceDown                 REL_FORCEDOWN 15,               driver actualize online   order/force-down,
//                           REL_BIND_FORCEDOWN 17           subgroups relax           order/bind-forms
//                                                           relax_discard
// HasMember                 REL_HASMEMBER 4,                driver discovery          groups/*, move-groups/*,
//                           REL_BIND_HASMEMBER 7            constraints subgroups     anti-collocation/anti-group
//                                                           actualize apply cycle
//                                                           solve relax
//                                                           relax_discard
//                                                           relax_groups
// Collocated                REL_COLLOCATED 8,               driver constraints arc    collocation/*,
//                           CON_COLLOCATED 0x1              contrib decide subgroups  groups/group-inherits,
//                                                           relax enforce replace     groups/service-*-fails,
//                                                           failover hold             groups/group-back-*
// AntiCollocated            REL_ANTI_COLLOCATED 10,         driver constraints        anti-collocation/*,
//                           CON_ANTI_COLLOCATED 0x2         contrib decide subgroups  desired-offline/*-gives-way
//                                                           offline relax enforce
//                                                           replace hold
// Affinity                  REL_AFFINITY 9, CON_AFFINITY    driver constraints        affinity/affinity-*
//                           0x10                            contrib decide subgroups
//                                                           relax
// AntiAffinity              REL_ANTI_AFFINITY 11,           driver constraints        affinity/anti-affinity-*
//                           CON_ANTI_AFFINITY 0x20          contrib decide subgroups
//                                                           relax
// IsStartable               REL_ISSTARTABLE 12,             driver constraints arc    startable/is-startable
//                           CON_IS_STARTABLE 0x4            decide relax
// CollocatedSite            REL_COLLOCATEDSITE 20,          driver model constraints  site/site-collocation,
//                           CON_SITE_COLLOCATED 0x40 (a     arc contrib decide relax  site/site-holder-*
//                                                           enforce replace hold
//                                                           online
//                           site: the nodes of one
//                           "flag/color")
// AntiCollocatedSite        REL_ANTICOLLOCATEDSITE 21,      driver model constraints  site/site-collocation,
//                           CON_SITE_ANTI_COLLOCATED 0x80   contrib decide subgroups  site/site-apart-*
//                                                           offline relax
// KIND/CONDITION            RELCOND_IFONLINE 1 to           driver model (relCondOk)  conditions/*-conditions
//                           RELCOND_IFPOSSIBLE 5,           constraints decide
//                           RELCOND_NOLOCAL 8;              relax_discard
//                           CON_OPTIONAL 0x1000
// MakesWay, HasMonitor,     REL_MAKESWAY 19,                none: driver gives them   ignored/ignored-kinds
// CleanUp                   REL_HASMONITOR 22, REL_CLEANUP  no record
//                           23
// AddRelationshipCondition  none                            none: the binder reads a  conditions/relationship-condition
//                                                           relationship's id only
// member placement          "group/constraint":             driver constraints        groups/*
//                           NAT_COLLOCATED_MEMBERS 0x100,
//                           NAT_AFFINITY_MEMBERS 0x200,
//                           NAT_ANTI_COLLOCATED_MEMBERS
//                           0x400,
//                           NAT_ANTI_AFFINITY_MEMBERS
//                           0x800
// a tie of a vorla group     the six location ties with a    discovery (member ties)   groups/group-*-tie-*
//                           group at an end: ties of the    constraints enforce
//                           members it reaches              relax_discard hold
// ban of a node or a        "flag/excluded": excluded       driver options online     preferences/ban-*,
// constituent                                               decide offline relax      collocation/coll-ban*,
//                                                           relax_discard             groups/group-member-banned
// desired offline           "status/desired" 2:             driver offline relax      desired-offline/*,
//                           desired_status                  relax_discard             groups/group-member-desired-*
// binding priority          "correlation/group/priority":   driver model dump relax   groups/group-priority-*,
//                           priority                        relax_groups              groups/priority-edges
// ---------------------------------------------------------------------------
