// The binder's records: constructors, destructors, relationships, lists,
// relationship conditions and option comparisons.
#include <string.h>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"
#include "binder/qelbind_memory.h"

using namespace qelbind;

// Creates, recycles and links the binder's records, and answers questions about relationships,
// their conditions and pairs of options. The new_ functions take a record from the free chain of
// its kind, or fresh binder memory when that chain is empty, and fill it in; the free_ functions
// clear records and splice them back for reuse. Both sides work on QelBinderMemory::current, so a
// record must go back while the memory it came from is still current. Relationships have no free
// chain: add_rel hangs each on two lists at once, one per end, which the find functions walk.
const char relnames[REL_NUM_TYPES][20] = {
    "X",          "RunsOn",          "DependsOn",   "StartsAfter",    "HasMember",       "Bind_DependsOn",
    "Bind_StartsAfter", "Bind_HasMember", "Collocated", "Affinity",   "Anti_Collocated", "Anti_Affinity",
    "IsStartable", "Select",         "StopsAfter",  "ForceDown",      "Bind_StopsAfter", "Bind_ForceDown",
    "Shadow",     "MakesWay",        "CollocatedSite", "AntiCollocatedSite", "HasMonitor", "CleanUp"};

// The range test relies on the numeric order of the REL_ constants: a type numbered between
// REL_HASMEMBER and REL_SELECT counts as binding without being named here, while later ones must
// be listed singly.
bool isBindingRelType(int32_t t) {
  return (t >= REL_HASMEMBER && t <= REL_SELECT) || t == REL_BIND_STOPSAFTER || t == REL_BIND_FORCEDOWN ||
         t == REL_COLLOCATEDSITE || t == REL_ANTICOLLOCATEDSITE;
}

namespace {

// Null when no binder memory exists, so callers test it before they touch a free chain.
QelBinderMemory* mem() { return QelBinderMemory::current; }

// The head of a free chain, or fresh binder memory.
template <typename T>
T* takeRecord(T*& chain) {
  // A recycled record still holds old values and fresh binder memory is not zeroed, so the caller
  // must set the fields it relies on. The chained records lie in binder memory themselves: a chain
  // kept over perm_mem_reset would hand out bytes that the blocks hand out again, which is why
  // perm_chain_reset exists.
  if (chain != nullptr) {
    T* r = chain;
    chain = r->next;
    return r;
  }
  return static_cast<T*>(perm_mem(static_cast<int32_t>(sizeof(T))));
}

// Clears each record from first on with clear(); puts the chain, or the one
// record, back as the free chain's head.
template <typename T, typename Clear>
void releaseChain(T* first, QEL_BOOL nonRecursive, T*& chain, Clear clear) {
  if (first == nullptr) return;
  if (nonRecursive) {
    clear(first);
    return;
  }
  T* last = first;
  for (T* r = first; r != nullptr; r = r->next) {
    // clear() must leave next alone, because the loop reads it afterwards to go on.
    clear(r);
    last = r;
  }
  // The whole chain goes in front of the records already free: releasing A, B onto a free chain C
  // gives A, B, C.
  last->next = chain;
  chain = first;
}

}  // namespace

resource_list_structure* new_rl(resource_structure* resource) {
  if (resource == nullptr || mem() == nullptr) return nullptr;
  resource_list_structure* rl = takeRecord(mem()->iv_free_rl_chain);
  if (rl == nullptr) return nullptr;
  rl->resource = resource;
  rl->votes = 0;
  rl->next = nullptr;
  return rl;
}

option_structure* new_od(resource_structure* resource, resource_structure* location) {
  if (resource == nullptr || location == nullptr || mem() == nullptr) return nullptr;
  option_structure* od = takeRecord(mem()->iv_free_od_chain);
  if (od == nullptr) return nullptr;
  od->resource = resource;
  od->location = location;
  od->option_state = 0;
  // -1 lies below every decision level, so the option does not count as decided even while the
  // problem's sequence is 0.
  od->sequence = -1;
  od->contributions = nullptr;
  od->next = nullptr;
  return od;
}

// Needs bp->mra and bp->num_res filled in first, since the index is checked against them. The
// table is not put on any list of the problem; that is left to the caller.
option_table_structure* new_ot(binding_problem_structure* bp, int32_t index) {
  if (bp == nullptr || bp->mra == nullptr || index < 0 || index >= bp->num_res || mem() == nullptr) return nullptr;
  constraint_table_structure* e = bp->mra[index];
  if (e == nullptr || e->resource == nullptr) return nullptr;
  option_table_structure* ot = takeRecord(mem()->iv_free_ot_chain);
  if (ot == nullptr) return nullptr;
  ot->master_index = index;
  ot->unique = 1;
  ot->orphan = 0;
  ot->instances = 0;
  ot->sequence = -1;
  ot->total_options = 0;
  ot->open_options = 0;
  ot->options = nullptr;
  ot->next = nullptr;
  ot->next_subgroup = nullptr;
  ot->resource = e->resource;
  ot->listed_in = nullptr;
  ot->stamp = 0;
  ot->listed_after = nullptr;
  ot->beside_failure = false;
  // The resource points back at its newest table; making a second one for the same resource
  // replaces the link.
  e->resource->option = ot;
  return ot;
}

group_data_structure* new_gd(resource_structure* group) {
  if (group == nullptr || mem() == nullptr) return nullptr;
  group_data_structure* gd = takeRecord(mem()->iv_free_gd_chain);
  if (gd == nullptr) return nullptr;
  // temp_priority keeps what it held: relaxation sets it before reading it.
  gd->group = group;
  gd->priority = group->priority;
  gd->non_mand_member_count = 0;
  gd->try_relax = 0;
  gd->next = nullptr;
  return gd;
}

constraint_table_structure* new_ct(resource_structure* resource) {
  if (resource == nullptr || mem() == nullptr) return nullptr;
  constraint_table_structure* ct = takeRecord(mem()->iv_free_ct_chain);
  if (ct == nullptr) return nullptr;
  ct->resource = resource;
  ct->bind_subgroup = 0;
  // Subgroup 0 means none: the offline search starts at 1 and bind_collocated refuses anything
  // lower.
  ct->const_subgroup = 0;
  ct->rescon = nullptr;
  ct->num_listed = -1;
  ct->listed = nullptr;
  ct->listed_code = nullptr;
  ct->next = nullptr;
  return ct;
}

binding_problem_structure* new_bp(int32_t traceLevel) {
  if (mem() == nullptr) return nullptr;
  binding_problem_structure* bp = takeRecord(mem()->iv_free_bp_chain);
  if (bp == nullptr) return nullptr;
  // Wipes what a recycled record held, so fields can only be set after this line.
  memset(static_cast<void*>(bp), 0, sizeof *bp);
  bp->traceLevel = traceLevel;
  // The result is not checked here; with a null trail the problem still works and bp_audit_append
  // does nothing.
  bp->auditTrail = qel_createVarStringFromPool(binderPool(), 200);
  return bp;
}

void free_rl(resource_list_structure* rl, QEL_BOOL nonRecursive) {
  if (mem() == nullptr) return;
  releaseChain(rl, nonRecursive, mem()->iv_free_rl_chain, [](resource_list_structure* r) {
    r->resource = nullptr;
    r->votes = 0;
  });
}

void free_od(option_structure* od, QEL_BOOL nonRecursive) {
  if (mem() == nullptr) return;
  releaseChain(od, nonRecursive, mem()->iv_free_od_chain, [](option_structure* o) {
    o->resource = nullptr;
    o->location = nullptr;
    o->option_state = 0;
    o->sequence = 0;
    o->contributions = nullptr;
  });
}

void free_ot(option_table_structure* ot, QEL_BOOL nonRecursive) {
  if (mem() == nullptr) return;
  releaseChain(ot, nonRecursive, mem()->iv_free_ot_chain, [](option_table_structure* t) {
    t->master_index = 0;
    t->unique = 0;
    t->instances = 0;
    t->sequence = -1;
    t->total_options = 0;
    t->open_options = 0;
    t->next_subgroup = nullptr;
    t->listed_in = nullptr;
    // Must run before t->resource is cleared. The comparison keeps the link when a newer table of
    // the same resource has taken it over.
    if (t->resource != nullptr && t->resource->option == t) t->resource->option = nullptr;
    t->resource = nullptr;
    // The options go back with their table, as the whole list, so no pointer to one of them may be
    // used after this.
    free_od(t->options, 0);
    t->options = nullptr;
  });
}

void free_gd(group_data_structure* gd, QEL_BOOL nonRecursive) {
  if (mem() == nullptr) return;
  releaseChain(gd, nonRecursive, mem()->iv_free_gd_chain, [](group_data_structure* g) {
    g->group = nullptr;
    g->priority = 0;
  });
}

void free_ct(constraint_table_structure* ct, QEL_BOOL nonRecursive) {
  if (mem() == nullptr) return;
  releaseChain(ct, nonRecursive, mem()->iv_free_ct_chain, [](constraint_table_structure* c) {
    c->resource = nullptr;
    c->bind_subgroup = 0;
    c->const_subgroup = 0;
    c->rescon = nullptr;
    c->num_listed = -1;
    c->listed = nullptr;
    c->listed_code = nullptr;
  });
}

// Takes one problem, not a list: bp->next is overwritten when the record joins the free chain, so
// a caller walking a list must read next beforehand. The records hanging on the problem are
// released first, while its pointers to them still stand.
void free_bp(binding_problem_structure* bp) {
  if (bp == nullptr || mem() == nullptr) return;
  bp->mra = nullptr;
  free_ct(bp->mct, 0);
  bp->mct = nullptr;
  free_ot(bp->opt, 0);
  bp->opt = nullptr;
  free_ot(bp->discard, 0);
  bp->discard = nullptr;
  free_gd(bp->groups, 0);
  bp->groups = nullptr;
  free_gd(bp->gdiscard, 0);
  bp->gdiscard = nullptr;
  qel_deleteVarString(binderPool(), bp->auditTrail);
  bp->auditTrail = nullptr;
  bp->problem_state = 0;
  bp->num_res = 0;
  bp->num_bsg = 0;
  bp->num_csg = 0;
  bp->num_ccsg = 0;
  bp->sequence = 0;
  bp->relax = 0;
  bp->traceLevel = 0;
  bp->act_rels = nullptr;
  bp->next = mem()->iv_free_bp_chain;
  mem()->iv_free_bp_chain = bp;
}

void bp_audit_append(binding_problem_structure* bp, const char* text) {
  if (bp == nullptr || bp->auditTrail == nullptr) return;
  // The append returns the string to use from now on, so the result has to be stored back.
  bp->auditTrail = qel_addString2VarString(binderPool(), bp->auditTrail, text);
}

// Duplicates are not looked for: a second call with the same ends and type adds a second link. The
// caller sets mandatory, instances and order afterwards where the defaults do not fit.
relationship_structure* add_rel(resource_structure* from, resource_structure* to, int32_t reltype, int32_t relcond,
                                int32_t traceLevel) {
  if (from == nullptr || to == nullptr) return nullptr;
  auto* rel = static_cast<relationship_structure*>(perm_mem(static_cast<int32_t>(sizeof(relationship_structure))));
  if (rel == nullptr) return nullptr;
  rel->dependent = from;
  rel->supporting = to;
  rel->reltype = reltype;
  rel->relcond = relcond;
  rel->mandatory = 0;
  rel->instances = 0;
  rel->order = -1;
  rel->next_act = nullptr;
  // Both lists grow at the head, so walking them meets the latest relationship first.
  rel->next_out = from->rels_out;
  from->rels_out = rel;
  rel->next_in = to->rels_in;
  to->rels_in = rel;
  if (static_cast<uint32_t>(traceLevel) & BIND_TRACE_DETAIL) {
    // A type outside the table is traced as "?" instead of reading past relnames.
    const char* type = reltype >= 0 && reltype < REL_NUM_TYPES ? relnames[reltype] : "?";
    traceParts("Link: ", nameOf(from), " ", type, " ", nameOf(to));
  }
  to->actualized = 1;
  return rel;
}

// Every outgoing relationship counts, whatever its type; the nature of the supporting resource
// alone decides. The status is replaced as a whole, so bits missing from the argument are lost.
void setAggrMembers(resource_structure* res, uint32_t status) {
  if (res == nullptr) return;
  for (relationship_structure* r = res->rels_out; r != nullptr; r = r->next_out)
    if (r->supporting != nullptr && (r->supporting->nature & (NAT_FLOATING | NAT_CONCURRENT)))
      r->supporting->binding_status = status;
}

// Compares pointers, not names. bind_collocated uses it to intersect locations: with N1, N2 listed
// so far and a member that can use N2, N3, only N2 stays.
QEL_BOOL find_resource(resource_list_structure* list, resource_structure* res) {
  if (res == nullptr) return 0;
  for (; list != nullptr; list = list->next)
    if (list->resource == res) return 1;
  return 0;
}

// Returns the entry of the resource, not the head of the list. An entry already there comes back
// with its votes intact, so penalties add up on it. An empty list cannot be extended here; the
// first entry comes from new_rl.
resource_list_structure* add_reslist(resource_list_structure* list, resource_structure* res) {
  if (list == nullptr || res == nullptr) return nullptr;
  resource_list_structure* last = list;
  for (resource_list_structure* e = list; e != nullptr; e = e->next) {
    if (e->resource == res) return e;
    last = e;
  }
  resource_list_structure* e = new_rl(res);
  if (e == nullptr) return nullptr;
  last->next = e;
  return e;
}

// Passing the next_out of a match as first continues the search to the following one.
relationship_structure* findForwardRel(relationship_structure* first, int32_t reltype) {
  for (; first != nullptr; first = first->next_out)
    if (first->reltype == reltype) return first;
  return nullptr;
}

relationship_structure* findBackwardRel(relationship_structure* first, int32_t reltype) {
  for (; first != nullptr; first = first->next_in)
    if (first->reltype == reltype) return first;
  return nullptr;
}

QEL_BOOL relCondOk(const relationship_structure* rel) {
  if (rel == nullptr || rel->dependent == nullptr || rel->supporting == nullptr) return 0;
  if (rel->relcond == RELCOND_NONE) return 1;
  // A condition can only hold while the dependent is offline; an unconditional relationship has
  // already passed above.
  if ((rel->dependent->observed_status & OBS_OFFLINE) == 0) return 0;
  uint32_t s = rel->supporting->observed_status;
  switch (rel->relcond) {
    case RELCOND_IFONLINE: return (s & OBS_ONLINE) != 0;
    // Online and offline are separate bits, so "not online" is wider than "offline": with neither
    // bit set, IFNOTONLINE holds and IFOFFLINE does not.
    case RELCOND_IFNOTONLINE: return (s & OBS_ONLINE) == 0;
    case RELCOND_IFOFFLINE: return (s & OBS_OFFLINE) != 0;
    case RELCOND_IFNOTOFFLINE: return (s & OBS_OFFLINE) == 0;
    default: return 0;
  }
}

QEL_BOOL optionIsCollocated(const option_structure* a, const option_structure* b) {
  return a != nullptr && b != nullptr && a->location == b->location;
}

// Not the plain opposite of optionIsCollocated: with a null option both answer 0.
QEL_BOOL optionIsAntiCollocated(const option_structure* a, const option_structure* b) {
  return a != nullptr && b != nullptr && a->location != b->location;
}

QEL_BOOL optionIsSiteCollocated(const option_structure* a, const option_structure* b) {
  if (a == nullptr || b == nullptr) return 0;
  if (a->location == nullptr || b->location == nullptr) return 1;
  // Color 0 gives no site to compare, so it never rules the pair out. Colors 1 and 2 answer 0,
  // colors 0 and 2 answer 1.
  if (a->location->color == 0 || b->location->color == 0) return 1;
  return a->location->color == b->location->color;
}

QEL_BOOL optionIsSiteAntiCollocated(const option_structure* a, const option_structure* b) {
  if (a == nullptr || b == nullptr) return 0;
  if (a->location == nullptr || b->location == nullptr) return 1;
  // Without two colors to compare, different locations are enough. Two nodes colored 0 and 2 thus
  // pass both site tests, while one node of color 0 paired with itself passes only the collocated
  // one.
  if (a->location->color == 0 || b->location->color == 0) return a->location != b->location;
  return a->location->color != b->location->color;
}
