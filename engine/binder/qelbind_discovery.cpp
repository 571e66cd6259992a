// Problem discovery: the driver's resource records become the master
// binding problem with its constraint table, groups, constraints and binding
// subgroups.
#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

QEL_BOOL addRes(binding_problem_structure* bp, resource_structure* res) {
  if (bp == nullptr || res == nullptr) return 0;
  constraint_table_structure* last = nullptr;
  for (constraint_table_structure* e = bp->mct; e != nullptr; e = e->next) {
    if (e->resource == res) return 1;
    last = e;
  }
  constraint_table_structure* e = new_ct(res);
  if (e == nullptr) return 0;
  if (last == nullptr)
    bp->mct = e;
  else
    last->next = e;
  bp->num_res += 1;
  res->ct = e;
  return 1;
}

QEL_BOOL removeRes(binding_problem_structure* bp, resource_structure* res) {
  if (bp == nullptr || res == nullptr) return 0;
  constraint_table_structure** link = &bp->mct;
  while (*link != nullptr && (*link)->resource != res) link = &(*link)->next;
  if (*link == nullptr) return 1;
  constraint_table_structure* e = *link;
  *link = e->next;
  res->ct = nullptr;
  e->next = nullptr;
  free_ct(e, 0);
  bp->num_res -= 1;
  return 1;
}

QEL_BOOL hasGroup(binding_problem_structure* bp, resource_structure* group) {
  if (bp == nullptr) return 0;
  for (group_data_structure* gd = bp->groups; gd != nullptr; gd = gd->next)
    if (gd->group == group) return 1;
  return 0;
}

QEL_BOOL addGroup(binding_problem_structure* bp, resource_structure* group) {
  if (bp == nullptr || group == nullptr) return 0;
  if (hasGroup(bp, group)) return 1;
  if (bp->traceLevel & BIND_TRACE_DETAIL) trace(std::string("      ...Adding group ") + nameOf(group) + "...");
  group_data_structure* gd = new_gd(group);
  if (gd == nullptr) return 0;
  gd->next = bp->groups;
  bp->groups = gd;
  // The record is in before the climb, so a membership cycle ends here.
  for (relationship_structure* rel = group->rels_in; rel != nullptr; rel = rel->next_in) {
    if (rel->reltype != REL_HASMEMBER && rel->reltype != REL_BIND_HASMEMBER) continue;
    if (rel->dependent != nullptr && !hasGroup(bp, rel->dependent) && !addGroup(bp, rel->dependent)) return 0;
  }
  for (relationship_structure* rel = group->rels_out; rel != nullptr; rel = rel->next_out) {
    if (rel->reltype != REL_HASMEMBER && rel->reltype != REL_BIND_HASMEMBER) continue;
    if (rel->supporting != nullptr && !rel->supporting->mandatory) gd->non_mand_member_count += 1;
  }
  return 1;
}

QEL_BOOL expand_list(binding_problem_structure* bp) {
  for (constraint_table_structure* e = bp->mct; e != nullptr; e = e->next) {
    resource_structure* r = e->resource;
    for (relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
      if (isBindingRelType(rel->reltype) && rel->supporting != nullptr && !addRes(bp, rel->supporting)) return 0;
    for (relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
      if (isBindingRelType(rel->reltype) && rel->dependent != nullptr && !addRes(bp, rel->dependent)) return 0;
  }
  return 1;
}

QEL_BOOL cullRes(binding_problem_structure* bp) {
  constraint_table_structure* next;
  for (constraint_table_structure* e = bp->mct; e != nullptr; e = next) {
    next = e->next;
    resource_structure* r = e->resource;
    if (r->nature & NAT_NODE) {
      if (bp->traceLevel & BIND_TRACE_DETAIL) trace(std::string("Culled Node ") + nameOf(r));
      removeRes(bp, r);
    } else if (r->nature & NAT_GROUP) {
      if (bp->traceLevel & BIND_TRACE_DETAIL) trace(std::string("Culled Group ") + nameOf(r));
      addGroup(bp, r);
      removeRes(bp, r);
    } else if ((r->nature & NAT_FIXED) && findBackwardRel(r->rels_in, REL_SELECT) != nullptr &&
               findBackwardRel(r->rels_in, REL_BIND_HASMEMBER) == nullptr) {
      if (bp->traceLevel & BIND_TRACE_DETAIL) trace(std::string("Culled selectable resource ") + nameOf(r));
      removeRes(bp, r);
    }
  }
  return 1;
}

binding_problem_structure* binder_discovery(resource_structure* resources, int32_t count, int32_t traceLevel) {
  if (historyOn()) trace("Invoking binder compiled:" __DATE__ " " __TIME__);
  binding_problem_structure* bp = nullptr;
  for (int32_t i = 0; i < count && resources != nullptr; ++i) {
    if (bp == nullptr) {
      bp = new_bp(traceLevel);
      if (bp == nullptr) return nullptr;
    }
    addRes(bp, &resources[i]);
  }
  if (bp == nullptr) return nullptr;
  if (!expand_list(bp)) {
    reportNoMemory("constraint table", bp->num_res);
    free_bp(bp);
    return nullptr;
  }
  cullRes(bp);
  if (bp->num_res == 0) {
    free_bp(bp);
    return nullptr;
  }
  if (!setup_constraints(bp)) {
    reportNoMemory("constraints", bp->num_res);
    free_bp(bp);
    return nullptr;
  }
  if (!set_bind_subgroups(bp)) {
    free_bp(bp);
    return nullptr;
  }
  bp->problem_state = 1;
  return bp;
}
