// Problem discovery: the driver's resource records become the master
// binding problem with its constraint table, groups, constraints and binding
// subgroups.
#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

#include <stdint.h>

#include <algorithm>
#include <vector>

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

namespace {

// Which of the driver's records discovery has put into the table, and the
// table's last entry: adding is a test and a link, not a walk of the table.
// A record of the array is in the table exactly when its ct is set (they are
// cleared first); a resource outside the array takes addRes.
class TableIndex {
 public:
  TableIndex(resource_structure* base, int32_t count) : base_(base), count_(count > 0 ? count : 0) {
    for (int32_t i = 0; i < count_; ++i) base_[i].ct = nullptr;
  }

  QEL_BOOL add(binding_problem_structure* bp, resource_structure* res) {
    if (indexOf(res) < 0) {
      const QEL_BOOL ok = addRes(bp, res);
      catchUp(bp);
      return ok;
    }
    if (res->ct != nullptr) return 1;
    constraint_table_structure* e = new_ct(res);
    if (e == nullptr) return 0;
    catchUp(bp);
    if (tail_ == nullptr)
      bp->mct = e;
    else
      tail_->next = e;
    tail_ = e;
    bp->num_res += 1;
    res->ct = e;
    return 1;
  }

 private:
  // The record's place in the array, or -1 when it is not one of them.
  int64_t indexOf(const resource_structure* res) const {
    const auto p = reinterpret_cast<uintptr_t>(res), b = reinterpret_cast<uintptr_t>(base_);
    if (base_ == nullptr || p < b) return -1;
    const uintptr_t off = p - b;
    if (off % sizeof(resource_structure) != 0 || off / sizeof(resource_structure) >= static_cast<uintptr_t>(count_))
      return -1;
    return static_cast<int64_t>(off / sizeof(resource_structure));
  }
  void catchUp(binding_problem_structure* bp) {
    if (tail_ == nullptr) tail_ = bp->mct;
    while (tail_ != nullptr && tail_->next != nullptr) tail_ = tail_->next;
  }

  resource_structure* base_;
  int32_t count_;
  constraint_table_structure* tail_ = nullptr;
};

// expand_list, adding through the index when there is one.
QEL_BOOL expandList(binding_problem_structure* bp, TableIndex* index) {
  auto add = [&](resource_structure* r) { return index != nullptr ? index->add(bp, r) : addRes(bp, r); };
  for (constraint_table_structure* e = bp->mct; e != nullptr; e = e->next) {
    resource_structure* r = e->resource;
    for (relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
      if (isBindingRelType(rel->reltype) && rel->supporting != nullptr && !add(rel->supporting)) return 0;
    for (relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
      if (isBindingRelType(rel->reltype) && rel->dependent != nullptr && !add(rel->dependent)) return 0;
  }
  return 1;
}

// The location ties a tie of a group stands for between plain resources.
struct TieKind {
  int32_t type;
  long bit;
};
const TieKind kTieKinds[] = {
    {REL_COLLOCATED, CON_COLLOCATED},         {REL_COLLOCATEDSITE, CON_SITE_COLLOCATED},
    {REL_ANTI_COLLOCATED, CON_ANTI_COLLOCATED}, {REL_ANTICOLLOCATEDSITE, CON_SITE_ANTI_COLLOCATED},
    {REL_AFFINITY, CON_AFFINITY},             {REL_ANTI_AFFINITY, CON_ANTI_AFFINITY},
};

long tieBit(int32_t type) {
  for (const TieKind& k : kTieKinds)
    if (k.type == type) return k.bit;
  return 0;
}

// A vorla group whose members a tie of its own reaches one by one.
bool tieGroup(const resource_structure* r) {
  return r != nullptr && (r->nature & NAT_GROUP) && !(r->nature & NAT_SERVER_GROUP);
}

// The plain members of group g (itself, when it is no such group): the
// ends a tie of g binds.
std::vector<resource_structure*> tieEnds(resource_structure* g) {
  std::vector<resource_structure*> out;
  if (!tieGroup(g)) {
    out.push_back(g);
    return out;
  }
  for (relationship_structure* rel = g->rels_out; rel != nullptr; rel = rel->next_out)
    if (isMembership(rel->reltype) && rel->supporting != nullptr && !(rel->supporting->nature & NAT_GROUP) &&
        std::find(out.begin(), out.end(), rel->supporting) == out.end())
      out.push_back(rel->supporting);
  return out;
}

bool hasTie(const resource_structure* d, const resource_structure* s, int32_t type) {
  for (const relationship_structure* rel = d->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->supporting == s && rel->reltype == type) return true;
  return false;
}

// A link at the end of both lists, so the resources' own come first.
bool appendTie(resource_structure* d, resource_structure* s, int32_t type) {
  auto* rel = static_cast<relationship_structure*>(perm_mem(static_cast<int32_t>(sizeof(relationship_structure))));
  if (rel == nullptr) return false;
  *rel = relationship_structure{};
  rel->dependent = d;
  rel->supporting = s;
  rel->reltype = type;
  rel->order = -1;
  relationship_structure** out = &d->rels_out;
  while (*out != nullptr) out = &(*out)->next_out;
  *out = rel;
  relationship_structure** in = &s->rels_in;
  while (*in != nullptr) in = &(*in)->next_in;
  *in = rel;
  return true;
}

// A location tie with a vorla group at either end (a tie between two
// groups, or between a group and a resource) binds the plain members it
// reaches as ties of their own: from a group, each member holds the tie;
// toward a group, the tie each member gets is the one the constraint code
// gives (the tie merged with the group's member placement: a collocation
// toward a group that keeps its members apart binds none of them). The
// codes stay as derived; the checks after the solve, which read a
// resource's own ties, see them so. A conditional tie, and one through a
// nested group, keep the group form alone.
bool addMemberTies(resource_structure* resources, int32_t count) {
  std::vector<relationship_structure*> ties;
  for (int32_t i = 0; i < count; ++i)
    for (relationship_structure* rel = resources[i].rels_out; rel != nullptr; rel = rel->next_out)
      if (tieBit(rel->reltype) != 0 && rel->relcond == 0 && rel->dependent != nullptr &&
          rel->supporting != nullptr && (tieGroup(rel->dependent) || tieGroup(rel->supporting)))
        ties.push_back(rel);
  for (relationship_structure* rel : ties) {
    const std::vector<resource_structure*> from = tieEnds(rel->dependent), to = tieEnds(rel->supporting);
    for (resource_structure* s : to) {
      long bit = tieBit(rel->reltype);
      if (tieGroup(rel->supporting)) {
        long con2 = constraint(rel->supporting, s, nullptr, 0);
        if (con2 == 0) con2 = CON_GROUP_MEMBER;
        bit = merge_constraints(bit, con2);
      }
      for (resource_structure* d : from)
        for (const TieKind& k : kTieKinds)
          if ((bit & k.bit) && d != s && !hasTie(d, s, k.type) && !appendTie(d, s, k.type)) return false;
    }
  }
  return true;
}

}  // namespace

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
  if (bp->traceLevel & BIND_TRACE_DETAIL) traceParts("      ...Adding group ", nameOf(group), "...");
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

QEL_BOOL expand_list(binding_problem_structure* bp) { return expandList(bp, nullptr); }

QEL_BOOL cullRes(binding_problem_structure* bp) {
  // removeRes unlinked here: the link to the entry is at hand, no search.
  auto cull = [bp](constraint_table_structure** link, constraint_table_structure* e) {
    *link = e->next;
    e->resource->ct = nullptr;
    e->next = nullptr;
    free_ct(e, 0);
    bp->num_res -= 1;
  };
  constraint_table_structure* next;
  constraint_table_structure** link = &bp->mct;
  for (constraint_table_structure* e = bp->mct; e != nullptr; e = next) {
    next = e->next;
    resource_structure* r = e->resource;
    if (r->nature & NAT_NODE) {
      if (bp->traceLevel & BIND_TRACE_DETAIL) traceParts("Culled Node ", nameOf(r));
      cull(link, e);
    } else if (r->nature & NAT_GROUP) {
      if (bp->traceLevel & BIND_TRACE_DETAIL) traceParts("Culled Group ", nameOf(r));
      addGroup(bp, r);
      cull(link, e);
    } else if ((r->nature & NAT_FIXED) && findBackwardRel(r->rels_in, REL_SELECT) != nullptr &&
               findBackwardRel(r->rels_in, REL_BIND_HASMEMBER) == nullptr) {
      if (bp->traceLevel & BIND_TRACE_DETAIL) traceParts("Culled selectable resource ", nameOf(r));
      cull(link, e);
    } else {
      link = &e->next;
    }
  }
  return 1;
}

binding_problem_structure* binder_discovery(resource_structure* resources, int32_t count, int32_t traceLevel) {
  if (historyOn()) trace("Invoking binder compiled:" __DATE__ " " __TIME__);
  binding_problem_structure* bp = nullptr;
  TableIndex index(resources, resources != nullptr ? count : 0);
  for (int32_t i = 0; i < count && resources != nullptr; ++i) {
    if (bp == nullptr) {
      bp = new_bp(traceLevel);
      if (bp == nullptr) return nullptr;
    }
    index.add(bp, &resources[i]);
  }
  if (bp == nullptr) return nullptr;
  if (!addMemberTies(resources, count)) {
    reportNoMemory("member ties", bp->num_res);
    free_bp(bp);
    return nullptr;
  }
  if (!expandList(bp, &index)) {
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
