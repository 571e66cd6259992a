// Re-placement after a solve: each resource wanted online that a discard
// gave up (but a failback's) is placed again where it fits beside the final
// placement, in the reverse of the give-up order and round after round while
// one fits. One that fits nowhere may be placed by moving others: what it is
// collocated with moves together to a node where every rule holds, or the
// one resource it must be apart from moves to another node; no move puts a
// holder where it would start while its supporter is not placed. Last, one
// desired offline that does not run is bound again where it fits. Beside a
// sub-problem without a solution, restore_beside_failure places the plain
// floating resources that can run beside what cannot be stopped.
#include <stdint.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

// Whether option o of table t stays where it is: beside a problem without
// a solution only what cannot be stopped and what was placed again does.
bool stays(const option_table_structure* t, const option_structure* o, bool failed) {
  if (!failed || t->beside_failure) return placedOption(o);
  return (o->option_state & OPT_ONLINE) && o->resource != nullptr && (o->resource->nature & NAT_UNCONTROLLABLE);
}

// The option s is placed on: by a live table of the problem, or by a
// sub-problem solved before this one (its table folded back into the
// master); null when it is not placed.
const option_structure* aggregateOption(const binding_problem_structure* bp, const resource_structure* s,
                                        bool failed) {
  const option_table_structure* t = s->option;
  if (t == nullptr || t->resource != s) return nullptr;
  const bool here = t->listed_in == bp && tableInScope(bp, t);
  if (!here && (bp->master == nullptr || t->listed_in != nullptr)) return nullptr;
  for (const option_structure* p = t->options; p != nullptr; p = p->next)
    if (here ? stays(t, p, failed) : placedOption(p)) return p;
  return nullptr;
}

bool aggregatePlaced(const binding_problem_structure* bp, const resource_structure* s, bool failed) {
  return aggregateOption(bp, s, failed) != nullptr;
}

// The resource a dependency of the given-up resource toward s uses: s
// itself, or for a floating s the member it is placed on (as the decisions
// select it); null when there is none.
resource_structure* dependencyTarget(const binding_problem_structure* bp, resource_structure* s, bool failed) {
  if (!(s->nature & NAT_FLOATING)) return s;
  const option_structure* p = aggregateOption(bp, s, failed);
  return p != nullptr ? p->resource : nullptr;
}

// Whether s can take n more users under its usage limit.
bool hasRoom(const binding_problem_structure* bp, const resource_structure* s, uint32_t n = 1) {
  return s->usage_limit == 0 || usage_now(bp, s) + n <= s->usage_limit;
}

// Whether rel, a tie toward a vorla group, stands for the member ties that
// discovery added: one without a condition toward a group of plain members.
bool boundThroughMembers(const relationship_structure* rel) {
  const resource_structure* g = rel->supporting;
  if (rel->relcond != 0 || !(g->nature & NAT_GROUP) || (g->nature & NAT_SERVER_GROUP)) return false;
  for (const relationship_structure* m = g->rels_out; m != nullptr; m = m->next_out)
    if (isMembership(m->reltype) && m->supporting != nullptr && (m->supporting->nature & NAT_GROUP)) return false;
  return true;
}

// Whether, beside a problem without a solution, no member of the vorla
// group g (of its nested groups either) runs: each is without options,
// given up, or of this problem and not kept. One of another problem that
// is not placed yet is taken to run (its own solve decides it).
bool groupRunsNowhereBesideFailure(const binding_problem_structure* bp, const resource_structure* g, int depth = 0) {
  if (depth > 8) return false;
  for (const relationship_structure* rel = g->rels_out; rel != nullptr; rel = rel->next_out) {
    const resource_structure* m = rel->supporting;
    if (!isMembership(rel->reltype) || m == nullptr) continue;
    if (isVorlaGroup(m)) {
      if (!groupRunsNowhereBesideFailure(bp, m, depth + 1)) return false;
      continue;
    }
    const option_table_structure* t = m->option;
    if (t == nullptr || t->resource != m || (m->nature & NAT_DISCARDED)) continue;
    const bool here = t->listed_in == bp && tableInScope(bp, t);
    if (!here && (bp->master == nullptr || t->listed_in != nullptr)) return false;
    if (aggregatePlaced(bp, m, true)) return false;
  }
  return true;
}

// Whether r may run beside a problem without a solution as a resource in
// no group does: each vorla group that holds it (nested ones too) is below
// priority 300 and has no mandatory member, so it asks nothing of the
// members that fail with the problem.
bool freeBesideFailure(const resource_structure* r) {
  if (r->nature & NAT_UNGROUPED) return true;
  std::vector<const resource_structure*> groups;
  holdingGroups(r, groups);
  if (groups.empty()) return false;
  for (const resource_structure* g : groups) {
    if (g->priority >= 300 || (g->nature & NAT_SERVER_GROUP)) return false;
    for (const relationship_structure* m = g->rels_out; m != nullptr; m = m->next_out)
      if (isMembership(m->reltype) && (m->mandatory || (m->supporting != nullptr && m->supporting->mandatory)))
        return false;
  }
  // Held by something else than vorla groups (a server group, say).
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if (isMembership(rel->reltype) && rel->dependent != nullptr && !isVorlaGroup(rel->dependent)) return false;
  return true;
}

// Whether the relationships of the given-up resource f let it run again:
// its collocations have a partner that runs (or one of along, placed with
// it), its orders a supporter placed.
bool relsAllow(binding_problem_structure* bp, const resource_structure* f, bool failed,
               const std::vector<const resource_structure*>* along = nullptr, const option_structure* at = nullptr) {
  for (relationship_structure* rel = f->rels_out; rel != nullptr; rel = rel->next_out) {
    // What waits for a fixed resource that neither runs nor is to be
    // started is not placed.
    if (isOrder(rel->reltype) && rel->supporting != nullptr && (rel->supporting->nature & NAT_FIXED) &&
        fixedCannotRun(rel->supporting))
      return false;
    // A collocation of its own toward a resource that stays out, or that
    // is desired offline, cannot be met. One toward a group binds the
    // members it reaches, each by a tie of its own.
    if ((rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE) && rel->supporting != nullptr &&
        !boundThroughMembers(rel) &&
        ((rel->supporting->nature & NAT_DISCARDED) || desiredOffline(rel->supporting)) &&
        (along == nullptr || std::find(along->begin(), along->end(), rel->supporting) == along->end()))
      return false;
    if (rel->reltype != REL_BIND_DEPENDSON && rel->reltype != REL_BIND_STARTSAFTER &&
        rel->reltype != REL_BIND_STOPSAFTER && rel->reltype != REL_BIND_FORCEDOWN)
      continue;
    // A stop or force-down order asks nothing of where or whether its
    // supporter runs.
    if (rel->reltype == REL_BIND_STOPSAFTER || rel->reltype == REL_BIND_FORCEDOWN) continue;
    const resource_structure* s = rel->supporting;
    // Placed where it runs, it is not started: a start order asks nothing.
    if (rel->reltype == REL_BIND_STARTSAFTER && at != nullptr && (at->option_state & OPT_ONLINE) &&
        f->option != nullptr && tableOnline(f->option))
      continue;
    // A supporter placed with it (a set placed at once) runs beside it.
    if (rel->reltype == REL_BIND_DEPENDSON && along != nullptr && s != nullptr &&
        std::find(along->begin(), along->end(), s) != along->end())
      continue;
    if (s == nullptr || (s->nature & NAT_DISCARDED)) return false;
    // A supporter that cannot run (along its chain too) keeps a dependent
    // out, and a start-order holder that does not run yet; beside a
    // failure so does a group none of whose members is kept (the cycle
    // of orders that put the holder into the failed problem with them).
    if ((rel->reltype == REL_BIND_DEPENDSON || f->option == nullptr || !tableOnline(f->option)) &&
        (supporterCannotRun(bp, s) || (failed && isVorlaGroup(s) && groupRunsNowhereBesideFailure(bp, s))))
      return false;
    // A supporter desired offline is not started: what waits for it waits
    // for good.
    if ((rel->reltype == REL_BIND_DEPENDSON || rel->reltype == REL_BIND_STARTSAFTER) && desiredOffline(s)) return false;
    if (s->nature & (NAT_FLOATING | NAT_EQUIVALENCY | NAT_CONCURRENT)) {
      // An order toward an aggregate ties nothing to a location: it is
      // actualized toward the member the placement chose. A dependency on
      // a floating resource uses the member it is placed on; one on an
      // equivalency or concurrent resource chooses among members, which is
      // the decisions' to do: not done here.
      if (!aggregatePlaced(bp, s, failed)) return false;
      if (rel->reltype != REL_BIND_DEPENDSON) continue;
      if (!(s->nature & NAT_FLOATING)) return false;
      if (!takesUsage(f)) continue;
      const resource_structure* m = dependencyTarget(bp, rel->supporting, failed);
      // One that does not run yet takes no room from those that do, nor
      // from those of higher priority still to be decided.
      const bool runs = f->option != nullptr && tableOnline(f->option);
      if (m == nullptr ||
          !hasRoom(bp, m,
                   1 + (runs ? 0
                             : undecidedAhead(rel->supporting, f, true, m->usage_limit,
                                              at != nullptr && costsPartner(f, at)))))
        return false;
      continue;
    }
    if (rel->reltype == REL_BIND_DEPENDSON && takesUsage(f) && !hasRoom(bp, s)) return false;
  }
  // A member holds its groups' orders: not placed while their supporters
  // cannot run (a start order only while it does not run).
  std::vector<const resource_structure*> groups;
  holdingGroups(f, groups);
  for (const resource_structure* g : groups)
    for (const relationship_structure* rel = g->rels_out; rel != nullptr; rel = rel->next_out) {
      if (rel->reltype != REL_BIND_DEPENDSON && rel->reltype != REL_BIND_STARTSAFTER) continue;
      const resource_structure* s = rel->supporting;
      if (s == nullptr || (rel->reltype == REL_BIND_STARTSAFTER && f->option != nullptr && tableOnline(f->option)))
        continue;
      if ((s->nature & NAT_FIXED) ? fixedCannotRun(s)
                                  : supporterCannotRun(bp, s) || desiredOffline(s) ||
                                        (failed && isVorlaGroup(s) && groupRunsNowhereBesideFailure(bp, s)))
        return false;
    }
  return true;
}

// Whether the given-up resource of g may take option o beside the placement
// of every live table: its separations and collocations (either direction)
// hold, the resources it is bound to are live and have room for one more. A
// partner desired offline runs nowhere, unless bound is set: then its
// binding counts too (one desired offline is bound where its ties hold
// toward every binding, as the decisions bind it).
bool fitsPlacement(binding_problem_structure* bp, const bind_given_up_structure* g, const option_structure* o,
                   bool failed, bool bound = false, const std::vector<const resource_structure*>* along = nullptr,
                   const option_table_structure* without = nullptr) {
  if (!usableOption(o) || !relsAllow(bp, g->ot->resource, failed, along, o)) return false;
  // One that runs elsewhere would start here: its start orders need their
  // supporters (where it runs, a start order asks nothing).
  if (tableOnline(g->ot) && !mayStartOn(bp, g->ot, o)) return false;
  for (option_table_structure* t = bp->opt; t != nullptr; t = t->next) {
    if (t == g->ot || t == without || !tableInScope(bp, t)) continue;
    // What f holds toward t needs t placed; what t holds toward f binds f
    // only where t is placed (a collocation with a resource not placed
    // is the holder's to give up, not f's). The copy lacks the codes
    // toward a resource given up before f; a restore before this one has
    // put those back in the rows.
    const int32_t me = g->ot->master_index, j = t->master_index;
    const int32_t held = g->row[j] | conCode(bp, me, j);
    const int32_t c = held | g->col[j] | conCode(bp, j, me);
    const int32_t hard = CON_COLLOCATED | CON_ANTI_COLLOCATED | CON_SITE_COLLOCATED | CON_SITE_ANTI_COLLOCATED |
                         CON_IS_STARTABLE;
    if (!(c & hard)) continue;
    if (!keepsTiesWith(o, t->options, !bound && desiredOffline(t->resource), held, c,
                       [&](const option_structure* p) { return stays(t, p, failed); }))
      return false;
  }
  return true;
}

// Places the given-up resource of g again where it fits; false when it is
// placed already or fits nowhere.
bool restoreOne(binding_problem_structure* bp, bind_given_up_structure* g, bool failed,
                option_structure* forced = nullptr, bool bound = false) {
  option_table_structure* ot = g->ot;
  resource_structure* f = ot->resource;
  if (!(f->nature & NAT_DISCARDED) || !tableInScope(bp, ot)) return false;
  // Where it runs, else the first member in the order of its selection.
  option_structure* pick = forced;
  int64_t pickOrder = INT64_MAX;
  for (option_structure* o = forced == nullptr ? ot->options : nullptr; o != nullptr; o = o->next) {
    if (!fitsPlacement(bp, g, o, failed, bound)) continue;
    if (o->option_state & OPT_ONLINE) {
      pick = o;
      break;
    }
    const int64_t order = selectionOrder(f, o);
    if (order < pickOrder) {
      pick = o;
      pickOrder = order;
    }
  }
  if (pick == nullptr) return false;
  for (option_table_structure** p = &bp->discard; *p != nullptr; p = &(*p)->next)
    if (*p == ot) {
      *p = ot->next;
      break;
    }
  listAtHead(bp, ot);
  f->nature &= ~static_cast<uint32_t>(NAT_DISCARDED);
  const int32_t me = ot->master_index;
  for (int32_t i = 0; i < bp->num_res; ++i) {
    // The codes go back where discarding cleared them; a code an
    // earlier restore put back stays.
    if (g->row[i] != 0 && hasRow(bp->mra[me])) setCode(bp->mra[me], i, g->row[i]);
    if (g->col[i] != 0 && hasRow(bp->mra[i])) setCode(bp->mra[i], me, g->col[i]);
  }
  // Decisions taken on the table before it went are void. The options
  // not taken are no longer where it stays bound either: only the one
  // taken is written back as bound.
  for (option_structure* o = ot->options; o != nullptr; o = o->next) {
    if (o->resource != nullptr) o->resource->gave_up = 0;
    const long prebound = o != pick ? OPT_PREBOUND : 0;
    remove_contribution(bp, ot, o, me, OPT_BIND_HERE | OPT_REQUIRED | OPT_FORBIDDEN | prebound);
    if (o != pick) set_contribution(bp, ot, o, me, OPT_FORBIDDEN);
  }
  f->gave_up = 0;
  set_contribution(bp, ot, pick, me, OPT_BIND_HERE | OPT_REQUIRED);
  for (relationship_structure* rel = f->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->reltype == REL_BIND_DEPENDSON && rel->supporting != nullptr && takesUsage(f))
      if (resource_structure* s = dependencyTarget(bp, rel->supporting, failed)) s->usage_test += 1;
  ot->beside_failure = failed;
  bindLogLine("Restored ", nameOf(f), " on ", nameOf(pick->location));
  return true;
}

}  // namespace

// Binds the solved table t on to instead of from. The decisions'
// contributions are spent once the problem is solved: what stays is the one
// option bound.
void qelbind::rebindSolved(binding_problem_structure* bp, option_table_structure* t, option_structure* from,
                           option_structure* to) {
  const int32_t me = t->master_index;
  from->contributions = nullptr;
  to->contributions = nullptr;
  remove_contribution(bp, t, from, me, OPT_BIND_HERE | OPT_REQUIRED | OPT_PREBOUND);
  set_contribution(bp, t, from, me, OPT_FORBIDDEN);
  remove_contribution(bp, t, to, me, OPT_FORBIDDEN);
  set_contribution(bp, t, to, me, OPT_BIND_HERE | OPT_REQUIRED);
}

namespace {

// The one option t is placed on (bound here or kept bound), or null.
option_structure* decidedOption(const option_table_structure* t) {
  option_structure* at = nullptr;
  for (option_structure* o = t->options; o != nullptr; o = o->next) {
    if (o->option_state & (OPT_BIND_HERE | OPT_PREBOUND)) {
      if (at != nullptr) return nullptr;
      at = o;
    }
  }
  return at;
}

// Whether t, placed, is only bound where it is: desired offline, not
// running (or, with stopping, running: it is stopped either way), and no
// dependent still in the problem holds it. A move leaves such a one out
// and gives it up; one that does not run is bound again where it fits.
bool boundOnly(const option_table_structure* t, bool stopping = false) {
  const resource_structure* r = t->resource;
  if (r == nullptr || !desiredOffline(r) || (!stopping && tableOnline(t)) || t->unique != 1 ||
      (r->nature & NAT_UNCONTROLLABLE))
    return false;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if (rel->reltype == REL_BIND_DEPENDSON && rel->dependent != nullptr && !(rel->dependent->nature & NAT_DISCARDED))
      return false;
  return true;
}

// A given-up resource that fits nowhere beside the final placement may fit
// where the resources it is collocated with can go together: the placed
// resources tied to it by collocations (site ones too), moved as one to a
// node (or, tied by sites alone, to its site) where each has a usable member
// and every rule toward the rest holds. Nothing that cannot be stopped
// moves, nor a dependent whose supporter's member would change; the
// charges of a moved supporter's dependents move with it.
struct MoveTogether {
  binding_problem_structure* bp;
  bind_given_up_structure* g;
  std::vector<option_table_structure*> tables;  // the placed ones tied to g
  std::vector<option_structure*> target;        // each one's option at the node tried
  std::vector<option_table_structure*> staying;  // of tables, the ones that keep their option
  std::vector<option_table_structure*> unbind;   // only bound beside them: given up by the move

  // The code between master indices i and j (either direction), with g's
  // codes as it held them.
  int32_t code(int32_t i, int32_t j) const {
    const int32_t me = g->ot->master_index;
    int32_t c = conCode(bp, i, j) | conCode(bp, j, i);
    if (i == me) c |= g->row[j] | g->col[j];
    if (j == me) c |= g->row[i] | g->col[i];
    return c;
  }

  // The code that the resource at index i holds toward the one at j.
  int32_t heldBy(int32_t i, int32_t j) const {
    const int32_t me = g->ot->master_index;
    int32_t c = conCode(bp, i, j);
    if (i == me) c |= g->row[j];
    if (j == me) c |= g->col[i];
    return c;
  }

  static bool runs(const option_table_structure* t) { return tableOnline(t); }

  // Whether t holds a collocation toward the resource at index i, its own
  // or as a member of a group with collocated members that holds both.
  bool yields(const option_table_structure* t, int32_t i) const {
    const resource_structure* p = i == g->ot->master_index ? g->ot->resource : mraResource(bp, i);
    if (p == nullptr) return false;
    for (const relationship_structure* rel = t->resource->rels_out; rel != nullptr; rel = rel->next_out)
      if ((rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE) && rel->supporting == p) return true;
    for (const relationship_structure* rel = t->resource->rels_in; rel != nullptr; rel = rel->next_in) {
      const resource_structure* grp = rel->dependent;
      if ((rel->reltype != REL_HASMEMBER && rel->reltype != REL_BIND_HASMEMBER) || grp == nullptr ||
          !(grp->nature & NAT_COLLOCATED_MEMBERS))
        continue;
      for (const relationship_structure* m = p->rels_in; m != nullptr; m = m->next_in)
        if ((m->reltype == REL_HASMEMBER || m->reltype == REL_BIND_HASMEMBER) && m->dependent == grp) return true;
    }
    return false;
  }

  bool inside(const option_table_structure* t) const {
    return t == g->ot || std::find(tables.begin(), tables.end(), t) != tables.end();
  }
  // Inside, or left out of the move and given up by it.
  bool aside(const option_table_structure* t) const {
    return inside(t) || std::find(unbind.begin(), unbind.end(), t) != unbind.end();
  }

  // The placed tables reached from g through collocations; false when one
  // of them may not move.
  bool collect() {
    std::vector<int32_t> todo{g->ot->master_index};
    while (!todo.empty()) {
      const int32_t i = todo.back();
      todo.pop_back();
      for (option_table_structure* t = bp->opt; t != nullptr; t = t->next) {
        if (!tableInScope(bp, t) || aside(t) || !(code(i, t->master_index) & (CON_COLLOCATED | CON_SITE_COLLOCATED)))
          continue;
        const resource_structure* r = t->resource;
        // One not placed that only holds the tie toward the set does not
        // move with it: the rule is its own to break.
        if (r != nullptr && decidedOption(t) == nullptr && !(heldBy(i, t->master_index) & (CON_COLLOCATED | CON_SITE_COLLOCATED)))
          continue;
        if (decidedOption(t) != nullptr && boundOnly(t, true)) {
          unbind.push_back(t);
          continue;
        }
        if (r == nullptr || t->unique != 1 || desiredOffline(r) || (r->desired_status & 0x4) ||
            (r->nature & (NAT_UNCONTROLLABLE | NAT_EQUIVALENCY | NAT_CONCURRENT)) || decidedOption(t) == nullptr)
          return false;
        // What runs moves only as a holder that yields to its supporter
        // (as the placement check gives a holder up), or for a given-up
        // holder that runs itself: given up it stops, moved beside it both
        // run. Any other supporter placed where it runs stays there (the set
        // may still gather on its node); one the solve moved already moves
        // on at no further cost.
        if (runs(t) && !yields(t, i) && !runs(g->ot) && (decidedOption(t)->option_state & OPT_ONLINE))
          staying.push_back(t);
        tables.push_back(t);
        todo.push_back(t->master_index);
      }
    }
    // A moved resource's dependency keeps its charge where it is: on a
    // floating supporter that does not move.
    for (const option_table_structure* t : tables)
      for (const relationship_structure* rel = t->resource->rels_out; rel != nullptr; rel = rel->next_out) {
        if (rel->reltype != REL_BIND_DEPENDSON) continue;
        const resource_structure* s = rel->supporting;
        if (s == nullptr || !(s->nature & NAT_FLOATING) || s == g->ot->resource ||
            std::any_of(tables.begin(), tables.end(), [&](const option_table_structure* u) { return u->resource == s; }))
          return false;
      }
    return !tables.empty();
  }

  // How many placed dependents charge their dependency on the member t is
  // placed on; a move takes those charges along.
  int32_t charges(const option_table_structure* t) const {
    int32_t n = 0;
    for (const relationship_structure* rel = t->resource->rels_in; rel != nullptr; rel = rel->next_in) {
      const resource_structure* d = rel->dependent;
      if (rel->reltype != REL_BIND_DEPENDSON || d == nullptr || !takesUsage(d) || (d->nature & NAT_DISCARDED) || d->option == nullptr ||
          d == g->ot->resource || decidedOption(d->option) == nullptr)
        continue;
      ++n;
    }
    return n;
  }

  // Whether option o of the table at index i keeps its rules toward every
  // placed table outside the moved ones.
  bool keepsOutside(int32_t i, const option_structure* o) const {
    for (option_table_structure* t = bp->opt; t != nullptr; t = t->next) {
      if (!tableInScope(bp, t) || aside(t)) continue;
      const int32_t c = code(i, t->master_index);
      if (!(c & (CON_COLLOCATED | CON_ANTI_COLLOCATED | CON_SITE_COLLOCATED | CON_SITE_ANTI_COLLOCATED |
                 CON_IS_STARTABLE)))
        continue;
      const option_structure* p = nullptr;
      for (const option_structure* q = t->options; q != nullptr && p == nullptr; q = q->next)
        if (placedOption(q)) p = q;
      // A partner that does not run: a collocation or a start condition
      // toward it cannot be met; one it holds itself binds nothing.
      if (p == nullptr || desiredOffline(t->resource)) {
        if (heldBy(i, t->master_index) & (CON_COLLOCATED | CON_SITE_COLLOCATED | CON_IS_STARTABLE)) return false;
        continue;
      }
      if ((c & CON_COLLOCATED) && !optionIsCollocated(o, p)) return false;
      if ((c & CON_SITE_COLLOCATED) && !optionIsSiteCollocated(o, p)) return false;
      if ((c & CON_ANTI_COLLOCATED) && !optionIsAntiCollocated(o, p)) return false;
      if ((c & CON_SITE_ANTI_COLLOCATED) && !optionIsSiteAntiCollocated(o, p)) return false;
    }
    return true;
  }

  // Whether every moved table has a usable option beside option o of g
  // (filling target) and all of them keep their rules there.
  bool fitsWith(const option_structure* o) {
    const int32_t me = g->ot->master_index;
    if (!usableOption(o) || !keepsOutside(me, o)) return false;
    target.assign(tables.size(), nullptr);
    // Every tie among them holds where they go.
    auto holds = [&](int32_t i, const option_structure* p, int32_t j, const option_structure* q) {
      const int32_t c = code(i, j);
      return !(((c & CON_COLLOCATED) && !optionIsCollocated(p, q)) ||
               ((c & CON_SITE_COLLOCATED) && !optionIsSiteCollocated(p, q)) ||
               ((c & CON_ANTI_COLLOCATED) && !optionIsAntiCollocated(p, q)) ||
               ((c & CON_SITE_ANTI_COLLOCATED) && !optionIsSiteAntiCollocated(p, q)));
    };
    for (size_t k = 0; k < tables.size(); ++k) {
      // On g's node, else (tied by sites alone) on its site; either one
      // keeping its ties toward g.
      const int32_t tk = tables[k]->master_index;
      const bool stays = std::find(staying.begin(), staying.end(), tables[k]) != staying.end();
      auto may = [&](const option_structure* q) {
        return usableOption(q) && (!stays || q == decidedOption(tables[k])) && holds(me, o, tk, q) && keepsOutside(tk, q);
      };
      for (option_structure* q = tables[k]->options; q != nullptr && target[k] == nullptr; q = q->next)
        if (optionIsCollocated(q, o) && may(q)) target[k] = q;
      for (option_structure* q = tables[k]->options; q != nullptr && target[k] == nullptr; q = q->next)
        if (optionIsSiteCollocated(q, o) && may(q)) target[k] = q;
      if (target[k] == nullptr) return false;
      // Placed anywhere but where it runs it starts: its supporters must be
      // placed (beside it or as members of the move).
      if (!mayStartOn(bp, tables[k], target[k], [&](const resource_structure* s) {
            return s == g->ot->resource || (s->option != nullptr && s->option->resource == s && inside(s->option));
          }))
        return false;
      // The member moved to takes the charges of the dependents.
      const uint32_t n = static_cast<uint32_t>(charges(tables[k]));
      if (n > 0 && target[k] != decidedOption(tables[k]) && !hasRoom(bp, target[k]->resource, n)) return false;
    }
    for (size_t a = 0; a < tables.size(); ++a) {
      if (!holds(me, o, tables[a]->master_index, target[a])) return false;
      for (size_t b = a + 1; b < tables.size(); ++b)
        if (!holds(tables[a]->master_index, target[a], tables[b]->master_index, target[b])) return false;
    }
    return true;
  }

  // Moves the tables to their targets.
  void move() {
    for (size_t k = 0; k < tables.size(); ++k) {
      option_table_structure* t = tables[k];
      option_structure* from = decidedOption(t);
      option_structure* to = target[k];
      if (from == to) continue;
      rebindSolved(bp, t, from, to);
      const uint32_t n = static_cast<uint32_t>(charges(t));
      if (n > 0 && from->resource != nullptr && to->resource != nullptr) {
        from->resource->usage_test = from->resource->usage_test >= n ? from->resource->usage_test - n : 0;
        to->resource->usage_test += n;
      }
      bindLogLine("Moved ", nameOf(t->resource), " to ", nameOf(to->location));
    }
  }
};

// Places the given-up resource of g by moving what it is collocated with;
// false when no node takes them all.
bool placeMoving(binding_problem_structure* bp, bind_given_up_structure* g) {
  option_table_structure* ot = g->ot;
  resource_structure* f = ot->resource;
  if (!(f->nature & NAT_DISCARDED) || !tableInScope(bp, ot) || ot->unique != 1) return false;
  MoveTogether m{bp, g, {}, {}, {}, {}};
  if (!m.collect()) return false;
  // Where it runs, else in the order of its selection.
  std::vector<std::pair<int64_t, option_structure*>> tries;
  for (option_structure* o = ot->options; o != nullptr; o = o->next) {
    tries.push_back({(o->option_state & OPT_ONLINE) ? INT64_MIN : selectionOrder(f, o), o});
  }
  std::stable_sort(tries.begin(), tries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [order, o] : tries) {
    if (!relsAllow(bp, f, false, nullptr, o) || (tableOnline(ot) && !mayStartOn(bp, ot, o)) || !m.fitsWith(o))
      continue;
    m.move();
    for (option_table_structure* t : m.unbind)
      if (discard_option(bp, t, 0)) t->resource->gave_up = BIND_GAVE_UP_RESOURCE;
    return restoreOne(bp, g, false, o);
  }
  return false;
}

// Whether t, placed, may move on its own: nothing ties it to where another
// one runs, and the move recounts no usage. A dependency of its own ties
// no location: its charge stays on the supporter's instance, which does
// not move, and the target is checked for a supporter placed.
bool movesAlone(const binding_problem_structure* bp, const option_table_structure* t) {
  const resource_structure* r = t->resource;
  if (r == nullptr || t->unique != 1 || desiredOffline(r) || (r->desired_status & 0x4) ||
      (r->nature & (NAT_UNCONTROLLABLE | NAT_EQUIVALENCY | NAT_CONCURRENT)) || decidedOption(t) == nullptr)
    return false;
  const int32_t together = CON_COLLOCATED | CON_SITE_COLLOCATED | CON_IS_STARTABLE;
  // A resource without options (a true aggregate given up) ties nothing.
  for (const option_table_structure* u = bp->opt; u != nullptr; u = u->next)
    if (u != t && tableInScope(bp, u) && u->options != nullptr &&
        ((conCode(bp, t->master_index, u->master_index) | conCode(bp, u->master_index, t->master_index)) & together))
      return false;
  return true;
}

// Where the one resource b that option o of g's resource is kept apart
// from finds no other option on its own: an option of b where it is kept
// apart from one other placed resource alone, which moves on its own to an
// option that keeps every rule (where b was, say), so that two resources
// kept apart swap their nodes. Sets m's tables and targets to the two
// moves; false when there is none.
bool swapApart(binding_problem_structure* bp, MoveTogether& m, const option_structure* o, option_table_structure* b) {
  const int32_t me = m.g->ot->master_index, bi = b->master_index;
  const int32_t hard = CON_COLLOCATED | CON_SITE_COLLOCATED | CON_ANTI_COLLOCATED | CON_SITE_ANTI_COLLOCATED;
  const option_structure* from = decidedOption(b);
  const uint32_t carried = static_cast<uint32_t>(m.charges(b));
  option_structure *bestQ = nullptr, *bestR = nullptr;
  option_table_structure* bestD = nullptr;
  int64_t bestOrder = INT64_MAX;
  for (option_structure* q = b->options; q != nullptr; q = q->next) {
    if (q == from || !usableOption(q) || !mayStartOn(bp, b, q) || !tiesHold(m.code(me, bi) & hard, o, q)) continue;
    if (carried > 0 && !hasRoom(bp, q->resource, carried)) continue;
    const int64_t order = selectionOrder(b->resource, q);
    if (order >= bestOrder) continue;
    // The one placed resource besides g's that b on q breaks a rule with.
    option_table_structure* d = nullptr;
    int32_t breaks = 0;
    for (option_table_structure* t = bp->opt; t != nullptr && breaks < 2; t = t->next) {
      if (!tableInScope(bp, t) || t == m.g->ot || t == b || !(m.code(bi, t->master_index) & hard)) continue;
      const option_structure* pt = decidedOption(t);
      if (pt == nullptr || tiesHold(m.code(bi, t->master_index), q, pt)) continue;
      d = t;
      ++breaks;
    }
    if (breaks != 1 || !movesAlone(bp, d)) continue;
    const int32_t di = d->master_index;
    if (m.code(bi, di) & ~(CON_ANTI_COLLOCATED | CON_SITE_ANTI_COLLOCATED) & hard) continue;
    MoveTogether two{bp, m.g, {b, d}, {}, {}, {}};
    if (!two.keepsOutside(bi, q)) continue;
    const option_structure* fromD = decidedOption(d);
    const uint32_t carriedD = static_cast<uint32_t>(two.charges(d));
    option_structure* r = nullptr;
    int64_t rOrder = INT64_MAX;
    for (option_structure* p = d->options; p != nullptr; p = p->next) {
      if (p == fromD || !usableOption(p) || !two.keepsOutside(di, p) || !mayStartOn(bp, d, p) ||
          !tiesHold(two.code(bi, di) & hard, q, p) || !tiesHold(two.code(me, di) & hard, o, p))
        continue;
      if (carriedD > 0 && !hasRoom(bp, p->resource, carriedD)) continue;
      const int64_t pOrder = selectionOrder(d->resource, p);
      if (pOrder < rOrder) r = p, rOrder = pOrder;
    }
    if (r == nullptr) continue;
    bestQ = q, bestR = r, bestD = d, bestOrder = order;
  }
  if (bestQ == nullptr) return false;
  m.tables = {b, bestD};
  m.target = {bestQ, bestR};
  return true;
}

// Places the given-up resource of g on a node where one resource it must
// be apart from runs, by moving that one to another node where it keeps
// every rule (or swapping it with one it is kept apart from); false when
// no such moves exist.
bool placeMovingApart(binding_problem_structure* bp, bind_given_up_structure* g) {
  option_table_structure* ot = g->ot;
  resource_structure* f = ot->resource;
  if (!(f->nature & NAT_DISCARDED) || !tableInScope(bp, ot) || ot->unique != 1 || !relsAllow(bp, f, false))
    return false;
  const int32_t me = ot->master_index;
  const int32_t apart = CON_ANTI_COLLOCATED | CON_SITE_ANTI_COLLOCATED;
  for (option_structure* o = ot->options; o != nullptr; o = o->next) {
    if (!usableOption(o)) continue;
    MoveTogether m{bp, g, {}, {}, {}, {}};
    // The one placed resource that o breaks a separation with.
    for (option_table_structure* t = bp->opt; t != nullptr; t = t->next) {
      if (!tableInScope(bp, t) || t == ot || !(m.code(me, t->master_index) & apart)) continue;
      const option_structure* pt = decidedOption(t);
      if (pt == nullptr) continue;
      const int32_t c = m.code(me, t->master_index);
      if (((c & CON_ANTI_COLLOCATED) && !optionIsAntiCollocated(o, pt)) ||
          ((c & CON_SITE_ANTI_COLLOCATED) && !optionIsSiteAntiCollocated(o, pt)))
        m.tables.push_back(t);
    }
    if (m.tables.size() != 1 || !movesAlone(bp, m.tables[0]) || !m.keepsOutside(me, o)) continue;
    option_table_structure* b = m.tables[0];
    const option_structure* from = decidedOption(b);
    const int32_t c = m.code(me, b->master_index);
    if (c & (CON_COLLOCATED | CON_SITE_COLLOCATED | CON_IS_STARTABLE)) continue;
    // Its other members in the order of its selection.
    option_structure* to = nullptr;
    int64_t toOrder = INT64_MAX;
    const uint32_t carried = static_cast<uint32_t>(m.charges(b));
    for (option_structure* q = b->options; q != nullptr; q = q->next) {
      if (q == from || !usableOption(q) || !m.keepsOutside(b->master_index, q) || !mayStartOn(bp, b, q)) continue;
      if (carried > 0 && !hasRoom(bp, q->resource, carried)) continue;
      if (((c & CON_ANTI_COLLOCATED) && !optionIsAntiCollocated(o, q)) ||
          ((c & CON_SITE_ANTI_COLLOCATED) && !optionIsSiteAntiCollocated(o, q)))
        continue;
      const int64_t order = selectionOrder(b->resource, q);
      if (order < toOrder) to = q, toOrder = order;
    }
    if (to == nullptr) {
      if (!swapApart(bp, m, o, b)) continue;
    } else {
      m.target.assign(1, to);
    }
    m.move();
    return restoreOne(bp, g, false, o);
  }
  return false;
}

// The placed option of t, or null.
const option_structure* placedAt(const option_table_structure* t) {
  for (const option_structure* q = t->options; q != nullptr; q = q->next)
    if (placedOption(q)) return q;
  return nullptr;
}

// Places the given-up resource of g on a node where the one resource it
// must be apart from runs, when that one moves to another node together
// with everything it is collocated with (all on one node, every rule
// toward the rest kept); false when no such move exists. What moves keeps
// its own ties, so a supporter that runs moves only with its holders.
bool placeMovingApartSet(binding_problem_structure* bp, bind_given_up_structure* g) {
  option_table_structure* ot = g->ot;
  resource_structure* f = ot->resource;
  if (!(f->nature & NAT_DISCARDED) || !tableInScope(bp, ot) || ot->unique != 1 || !relsAllow(bp, f, false))
    return false;
  const int32_t me = ot->master_index;
  const int32_t apart = CON_ANTI_COLLOCATED | CON_SITE_ANTI_COLLOCATED;
  const int32_t together = CON_COLLOCATED | CON_SITE_COLLOCATED;
  const int32_t hard = together | apart | CON_IS_STARTABLE;
  auto codeOf = [&](int32_t i, int32_t j) {
    int32_t c = conCode(bp, i, j) | conCode(bp, j, i);
    if (i == me) c |= g->row[j] | g->col[j];
    if (j == me) c |= g->row[i] | g->col[i];
    return c;
  };
  auto movable = [&](const option_table_structure* t) {
    const resource_structure* r = t->resource;
    if (r == nullptr || t->unique != 1 || desiredOffline(r) || (r->desired_status & 0x4) ||
        (r->nature & (NAT_UNCONTROLLABLE | NAT_EQUIVALENCY | NAT_CONCURRENT)) || decidedOption(t) == nullptr)
      return false;
    return !hasBindDependency(r);
  };
  for (option_structure* o = ot->options; o != nullptr; o = o->next) {
    if (!usableOption(o)) continue;
    option_table_structure* b = nullptr;
    int32_t obstacles = 0;
    for (option_table_structure* t = bp->opt; t != nullptr; t = t->next) {
      if (!tableInScope(bp, t) || t == ot) continue;
      const int32_t c = codeOf(me, t->master_index);
      const option_structure* pt = decidedOption(t);
      if (!(c & apart) || pt == nullptr || tiesHold(c & apart, o, pt)) continue;
      b = t;
      ++obstacles;
    }
    if (obstacles != 1 || movesAlone(bp, b) || !movable(b)) continue;
    // b and the placed tables tied to it by collocations. One desired
    // offline that does not run is only bound there: it stays out of the
    // move and is given up, then bound again where it fits.
    std::vector<option_table_structure*> set{b}, unbind;
    bool ok = true;
    for (size_t k = 0; k < set.size() && ok; ++k)
      for (option_table_structure* t = bp->opt; t != nullptr && ok; t = t->next) {
        if (!tableInScope(bp, t) || t == ot || std::find(set.begin(), set.end(), t) != set.end()) continue;
        if (!(codeOf(set[k]->master_index, t->master_index) & together)) continue;
        // One not placed that only holds the tie does not move with it.
        if (decidedOption(t) == nullptr && !(conCode(bp, set[k]->master_index, t->master_index) & together)) continue;
        if (decidedOption(t) != nullptr && boundOnly(t)) {
          if (std::find(unbind.begin(), unbind.end(), t) == unbind.end()) unbind.push_back(t);
        } else if (!movable(t) || (codeOf(me, t->master_index) & together)) {
          ok = false;
        } else {
          set.push_back(t);
        }
      }
    if (!ok || set.size() + unbind.size() < 2) continue;
    auto inSet = [&](const option_table_structure* t) { return std::find(set.begin(), set.end(), t) != set.end(); };
    auto unbound = [&](const option_table_structure* t) {
      return std::find(unbind.begin(), unbind.end(), t) != unbind.end();
    };
    // Each member's option on the node tried and its rules toward the rest.
    auto keepsRest = [&](const option_table_structure* t, const option_structure* q) {
      if (!usableOption(q)) return false;
      const int32_t c = codeOf(t->master_index, me);
      if ((c & hard) && !tiesHold(c, q, o)) return false;
      for (option_table_structure* u = bp->opt; u != nullptr; u = u->next) {
        if (!tableInScope(bp, u) || inSet(u) || unbound(u) || u == ot) continue;
        const int32_t cu = codeOf(t->master_index, u->master_index);
        if (!(cu & hard)) continue;
        const option_structure* pu = placedAt(u);
        if (pu == nullptr || desiredOffline(u->resource)) {
          if (conCode(bp, t->master_index, u->master_index) & (together | CON_IS_STARTABLE)) return false;
          continue;
        }
        if (!tiesHold(cu, q, pu)) return false;
      }
      return true;
    };
    const option_structure* fromB = decidedOption(b);
    std::vector<std::pair<int64_t, option_structure*>> nodes;
    for (option_structure* q = b->options; q != nullptr; q = q->next)
      if (q != fromB) nodes.push_back({selectionOrder(b->resource, q), q});
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [rank, q] : nodes) {
      std::vector<option_structure*> to(set.size(), nullptr);
      bool fits = true;
      for (size_t k = 0; k < set.size() && fits; ++k) {
        for (option_structure* p = set[k]->options; p != nullptr && to[k] == nullptr; p = p->next)
          if ((k == 0 ? p == q : optionIsCollocated(p, q)) && keepsRest(set[k], p) &&
              mayStartOn(bp, set[k], p, [&](const resource_structure* s) {
                return s == f || (s->option != nullptr && s->option->resource == s && inSet(s->option));
              }))
            to[k] = p;
        fits = to[k] != nullptr;
      }
      for (size_t a = 0; a < set.size() && fits; ++a)
        for (size_t c = a + 1; c < set.size() && fits; ++c)
          fits = tiesHold(codeOf(set[a]->master_index, set[c]->master_index), to[a], to[c]);
      if (!fits) continue;
      std::vector<option_structure*> from(set.size(), nullptr);
      for (size_t k = 0; k < set.size(); ++k) {
        from[k] = decidedOption(set[k]);
        if (from[k] != to[k]) rebindSolved(bp, set[k], from[k], to[k]);
      }
      // The resource placed must keep every rule of its own there too.
      if (!fitsPlacement(bp, g, o, false)) {
        for (size_t k = 0; k < set.size(); ++k)
          if (from[k] != to[k]) rebindSolved(bp, set[k], to[k], from[k]);
        continue;
      }
      for (size_t k = 0; k < set.size(); ++k)
        if (from[k] != to[k]) bindLogLine("Moved ", nameOf(set[k]->resource), " to ", nameOf(to[k]->location));
      for (option_table_structure* t : unbind)
        if (discard_option(bp, t, 0)) t->resource->gave_up = BIND_GAVE_UP_RESOURCE;
      return restoreOne(bp, g, false, o);
    }
  }
  return false;
}

// Given-up resources whose collocations (site ones too) reach only one
// another, as a ring of ties does, fit nowhere one at a time: each waits for
// a partner placed. Such a set, reached from order[first] through the
// collocations among those still given up, is placed at once where each
// member fits beside the placement and every tie among them holds, found by
// a bounded search in the order of their selections. Nothing placed moves,
// so the placement only gains what runs. A set with a dependency is left
// alone (its members' charges would be checked one at a time), but for one
// on a member of the set whose instances have no usage limit.
// Whether s is one of along whose every instance is without a usage limit:
// a dependency on it is met by placing the set and charges nothing.
bool chargeFree(const std::vector<const resource_structure*>& along, const resource_structure* s) {
  if (s == nullptr || std::find(along.begin(), along.end(), s) == along.end() || s->option == nullptr) return false;
  for (const option_structure* o = s->option->options; o != nullptr; o = o->next)
    if (o->resource == nullptr || o->resource->usage_limit != 0) return false;
  return true;
}

bool placeTogether(binding_problem_structure* bp, const std::vector<bind_given_up_structure*>& order, size_t first) {
  constexpr size_t kMaxSet = 12;
  constexpr int kBudget = 20000;
  constexpr int32_t kTogether = CON_COLLOCATED | CON_SITE_COLLOCATED;
  auto live = [bp](const bind_given_up_structure* h) {
    const resource_structure* r = h->ot->resource;
    // One without options runs nowhere and waits for nothing.
    return (r->nature & NAT_DISCARDED) && tableInScope(bp, h->ot) && h->ot->unique == 1 && h->ot->options != nullptr;
  };
  if (!live(order[first])) return false;
  std::vector<bind_given_up_structure*> set{order[first]};
  for (size_t k = 0; k < set.size() && set.size() <= kMaxSet; ++k)
    for (bind_given_up_structure* h : order) {
      if (!live(h) || std::find(set.begin(), set.end(), h) != set.end()) continue;
      const int32_t i = set[k]->ot->master_index, j = h->ot->master_index;
      if ((set[k]->row[j] | set[k]->col[j] | h->row[i] | h->col[i]) & kTogether) set.push_back(h);
    }
  if (set.size() < 2 || set.size() > kMaxSet) return false;
  std::vector<const resource_structure*> along;
  for (const bind_given_up_structure* h : set) along.push_back(h->ot->resource);
  for (const bind_given_up_structure* h : set)
    for (const relationship_structure* rel = h->ot->resource->rels_out; rel != nullptr; rel = rel->next_out)
      if ((rel->reltype == REL_BIND_DEPENDSON || rel->reltype == REL_DEPENDSON) && !chargeFree(along, rel->supporting))
        return false;
  // Each member's options that fit beside the placement, where it runs
  // first, then in the order of its selection.
  std::vector<std::vector<option_structure*>> fits(set.size());
  for (size_t k = 0; k < set.size(); ++k) {
    std::vector<std::pair<int64_t, option_structure*>> tries;
    for (option_structure* o = set[k]->ot->options; o != nullptr; o = o->next)
      if (fitsPlacement(bp, set[k], o, false, false, &along))
        tries.push_back({(o->option_state & OPT_ONLINE) ? INT64_MIN : selectionOrder(set[k]->ot->resource, o), o});
    if (tries.empty()) return false;
    std::stable_sort(tries.begin(), tries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& t : tries) fits[k].push_back(t.second);
  }
  auto holds = [&](size_t a, const option_structure* p, size_t b, const option_structure* q) {
    const int32_t i = set[a]->ot->master_index, j = set[b]->ot->master_index;
    const int32_t c = set[a]->row[j] | set[a]->col[j] | set[b]->row[i] | set[b]->col[i];
    return !(((c & CON_COLLOCATED) && !optionIsCollocated(p, q)) ||
             ((c & CON_SITE_COLLOCATED) && !optionIsSiteCollocated(p, q)) ||
             ((c & CON_ANTI_COLLOCATED) && !optionIsAntiCollocated(p, q)) ||
             ((c & CON_SITE_ANTI_COLLOCATED) && !optionIsSiteAntiCollocated(p, q)));
  };
  std::vector<size_t> at(set.size(), 0);
  int budget = kBudget;
  for (size_t k = 0; k < set.size();) {
    bool ok = false;
    for (; at[k] < fits[k].size() && !ok && budget > 0; --budget) {
      ok = true;
      for (size_t b = 0; b < k && ok; ++b) ok = holds(k, fits[k][at[k]], b, fits[b][at[b]]);
      if (!ok) ++at[k];
    }
    if (ok) {
      ++k;
      continue;
    }
    if (k == 0 || budget <= 0) return false;
    at[k] = 0;
    ++at[--k];
  }
  for (size_t k = 0; k < set.size(); ++k) restoreOne(bp, set[k], false, fits[k][at[k]]);
  return true;
}

int32_t restoreGivenUp(binding_problem_structure* bp, bool failed) {
  int32_t restored = 0;
  // In a fixed order, the reverse of the order of giving up: one online,
  // then the higher priority, then the one whose most preferred usable
  // option ranks higher (as the group passes give up the other first),
  // then the earlier name first. Of two that contend for one place, the
  // one the hold ranks higher takes it at once: placed by name, the other
  // took it, and the next cycle stopped it for the better one. A round
  // that places one may make room for another (a collocated partner), so
  // the rounds go on while one places something.
  std::vector<bind_given_up_structure*> order, offline;
  for (bind_given_up_structure* g = bp->given_up; g != nullptr; g = g->next) {
    resource_structure* f = g->ot->resource;
    if (f == nullptr || g->on_way || inGroupGivenUp(bp, f)) continue;
    // One desired offline that does not run is bound again where it fits
    // once the rest is placed, as the next cycle's decisions would bind it.
    if (desiredOffline(f)) {
      if (!failed && !tableOnline(g->ot) && std::find_if(offline.begin(), offline.end(), [&](const auto* h) {
                                               return h->ot == g->ot;
                                             }) == offline.end())
        offline.push_back(g);
      continue;
    }
    // Beside a failure only what belongs to no group, or to groups that
    // ask nothing of the members that fail: a member stays with its group
    // otherwise.
    if (failed && !freeBesideFailure(f)) continue;
    if (std::find_if(order.begin(), order.end(), [&](const bind_given_up_structure* h) { return h->ot == g->ot; }) ==
        order.end())
      order.push_back(g);
  }
  std::stable_sort(order.begin(), order.end(), [](const bind_given_up_structure* a, const bind_given_up_structure* b) {
    const GiveUpKey ka = giveUpKeyOf(a->ot), kb = giveUpKeyOf(b->ot);
    if (ka.online == kb.online && ka.priority == kb.priority && ka.holders == kb.holders) {
      const int64_t ra = bestSelectionRank(a->ot), rb = bestSelectionRank(b->ot);
      if (ra != rb) return ra < rb;
    }
    return kb.before(ka);
  });
  // A partner that a given-up holder's collocation waits for is placed in
  // the holder's turn, just before it: placed in its own later turn, what
  // came between (one kept apart from the holder) took the node, and the
  // holder, which ranks higher, stayed out in one order of definition.
  {
    std::unordered_map<const resource_structure*, size_t> index;
    for (size_t k = 0; k < order.size(); ++k) index.emplace(order[k]->ot->resource, k);
    std::vector<bind_given_up_structure*> sorted;
    sorted.reserve(order.size());
    std::vector<bool> seen(order.size(), false);
    // Depth first, each partner ahead of its holder (a ring is cut where
    // it is entered).
    std::vector<std::pair<size_t, const relationship_structure*>> stack;
    for (size_t first = 0; first < order.size(); ++first) {
      if (seen[first]) continue;
      seen[first] = true;
      stack.push_back({first, order[first]->ot->resource->rels_out});
      while (!stack.empty()) {
        auto& [k, rel] = stack.back();
        while (rel != nullptr && !(rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE)) rel = rel->next_out;
        if (rel == nullptr) {
          sorted.push_back(order[k]);
          stack.pop_back();
          continue;
        }
        const auto p = index.find(rel->supporting);
        rel = rel->next_out;
        if (p != index.end() && !seen[p->second]) {
          seen[p->second] = true;
          stack.push_back({p->second, order[p->second]->ot->resource->rels_out});
        }
      }
    }
    order.swap(sorted);
  }
  for (bool more = true; more;) {
    more = false;
    for (bind_given_up_structure* g : order)
      if (restoreOne(bp, g, failed)) {
        ++restored;
        more = true;
      }
    // One that fits nowhere may fit where what it is collocated with can
    // move; then the rounds go on.
    for (size_t k = 0; k < order.size() && !more && !failed; ++k)
      if (placeMoving(bp, order[k]) || placeMovingApart(bp, order[k]) || placeMovingApartSet(bp, order[k]) ||
          placeTogether(bp, order, k)) {
        ++restored;
        more = true;
      }
  }
  for (bind_given_up_structure* g : offline) restored += restoreOne(bp, g, failed, nullptr, true) ? 1 : 0;
  return restored;
}

}  // namespace

resource_structure* dependency_target(const binding_problem_structure* bp, resource_structure* s, bool failed) {
  return dependencyTarget(bp, s, failed);
}

namespace {

constexpr int32_t kExchangeApart = CON_ANTI_COLLOCATED | CON_SITE_ANTI_COLLOCATED;

// Whether r is other than a plain floating resource in no group, or holds
// or supports an order, or is a partner of a collocation either way: what
// an exchange leaves alone.
bool tiedBeyondSeparations(const resource_structure* r) {
  if (!(r->nature & NAT_FLOATING) || !(r->nature & NAT_UNGROUPED) || (r->nature & (NAT_GROUP | NAT_UNCONTROLLABLE)) ||
      desiredOffline(r))
    return true;
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
    if (isOrder(rel->reltype) || rel->reltype == REL_BIND_STOPSAFTER || rel->reltype == REL_BIND_FORCEDOWN ||
        rel->reltype == REL_STOPSAFTER || rel->reltype == REL_FORCEDOWN || rel->reltype == REL_COLLOCATED ||
        rel->reltype == REL_COLLOCATEDSITE)
      return true;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if (isOrder(rel->reltype) || rel->reltype == REL_BIND_STOPSAFTER || rel->reltype == REL_BIND_FORCEDOWN ||
        rel->reltype == REL_STOPSAFTER || rel->reltype == REL_FORCEDOWN || rel->reltype == REL_COLLOCATED ||
        rel->reltype == REL_COLLOCATEDSITE)
      return true;
  return false;
}

// The codes between the given-up resource of g and the table t, both ways.
int32_t codesWith(const binding_problem_structure* bp, const bind_given_up_structure* g,
                  const option_table_structure* t) {
  const int32_t me = g->ot->master_index, j = t->master_index;
  return g->row[j] | g->col[j] | conCode(bp, me, j) | conCode(bp, j, me);
}

}  // namespace

int32_t exchange_given_up(binding_problem_structure* bp) {
  if (bp == nullptr || bp->mra == nullptr || bp->given_up == nullptr) return 0;
  int32_t exchanged = 0;
  // Each exchange runs at least one more: the rounds are bounded by the
  // problem's size.
  for (int32_t round = 0; round < bp->num_res; ++round) {
    std::vector<bind_given_up_structure*> out;
    for (bind_given_up_structure* g = bp->given_up; g != nullptr; g = g->next) {
      resource_structure* f = g->ot->resource;
      if (f == nullptr || !(f->nature & NAT_DISCARDED) || g->on_way || !tableInScope(bp, g->ot) ||
          g->ot->unique != 1 || inGroupGivenUp(bp, f) || tiedBeyondSeparations(f) ||
          std::find_if(out.begin(), out.end(), [&](const bind_given_up_structure* h) { return h->ot == g->ot; }) !=
              out.end())
        continue;
      out.push_back(g);
    }
    if (out.size() < 2) break;
    std::sort(out.begin(), out.end(), [](const bind_given_up_structure* a, const bind_given_up_structure* b) {
      return strcmp(nameOf(a->ot->resource), nameOf(b->ot->resource)) < 0;
    });
    std::vector<option_table_structure*> placed;
    for (option_table_structure* t = bp->opt; t != nullptr; t = t->next) {
      resource_structure* x = t->resource;
      if (!tableInScope(bp, t) || x == nullptr || t->unique != 1 || mraResource(bp, t->master_index) != x ||
          (x->nature & NAT_DISCARDED) || tableOnline(t) || tiedBeyondSeparations(x))
        continue;
      bool at = false;
      for (const option_structure* o = t->options; o != nullptr && !at; o = o->next) at = placedOption(o);
      if (at) placed.push_back(t);
    }
    std::sort(placed.begin(), placed.end(), [](const option_table_structure* a, const option_table_structure* b) {
      return strcmp(nameOf(a->resource), nameOf(b->resource)) < 0;
    });
    bool done = false;
    for (option_table_structure* x : placed) {
      // The given-up ones that only x keeps out: kept apart from x alone,
      // of no lower priority, each fitting where x is taken out, none tied
      // to another of them.
      std::vector<bind_given_up_structure*> take;
      for (bind_given_up_structure* g : out) {
        const int32_t c = codesWith(bp, g, x);
        if (!(c & kExchangeApart) || (c & ~kExchangeApart) != 0 || g->ot->resource->priority < x->resource->priority)
          continue;
        bool free = true;
        for (const bind_given_up_structure* h : take) free = free && (codesWith(bp, g, h->ot) == 0);
        if (!free) continue;
        bool fits = false;
        for (const option_structure* o = g->ot->options; o != nullptr && !fits; o = o->next)
          fits = fitsPlacement(bp, g, o, false, false, nullptr, x);
        if (fits) take.push_back(g);
      }
      if (take.size() < 2) continue;
      resource_structure* xr = x->resource;
      bindLogLine("Placement breaks a rule: ", nameOf(xr), " yields to ", nameOf(take.front()->ot->resource));
      if (!discard_option(bp, x, 0)) continue;
      xr->gave_up = BIND_GAVE_UP_RESOURCE;
      int32_t back = 0;
      for (bind_given_up_structure* g : take) back += restoreOne(bp, g, false) ? 1 : 0;
      if (back < 2) {
        // Not run as judged: x goes back where it was.
        for (bind_given_up_structure* g = bp->given_up; g != nullptr; g = g->next)
          if (g->ot == x && restoreOne(bp, g, false)) break;
        continue;
      }
      ++exchanged;
      done = true;
      break;
    }
    if (!done) break;
  }
  return exchanged;
}

bool placed_in(const binding_problem_structure* bp, const resource_structure* r, bool failed) {
  return (r->nature & NAT_DISCARDED) == 0 && aggregatePlaced(bp, r, failed);
}

int32_t restore_given_up(binding_problem_structure* bp) {
  return bp != nullptr ? restoreGivenUp(bp, false) : 0;
}

int32_t restore_groups(binding_problem_structure* bp) {
  if (bp == nullptr || bp->mra == nullptr) return 0;
  int32_t revived = 0;
  auto member = [](const relationship_structure* rel) {
    return rel->reltype == REL_HASMEMBER || rel->reltype == REL_BIND_HASMEMBER;
  };
  for (group_data_structure** p = &bp->gdiscard; *p != nullptr;) {
    group_data_structure* gd = *p;
    resource_structure* grp = gd->group;
    // Groups of resources only (no server group), wanted online, in no
    // group given up.
    bool plain = grp != nullptr && (grp->nature & NAT_GROUP) && !(grp->nature & NAT_SERVER_GROUP) &&
                 !desiredOffline(grp) && !(grp->nature & NAT_AGGREGATE_DISCARDED) &&
                 !grp->hasNoMember && !inGroupGivenUp(bp, grp);
    std::vector<option_table_structure*> members;
    for (const relationship_structure* rel = plain ? grp->rels_out : nullptr; rel != nullptr && plain;
         rel = rel->next_out) {
      if (!member(rel)) continue;
      resource_structure* m = rel->supporting;
      plain = m != nullptr && !(m->nature & NAT_GROUP) && m->option != nullptr && m->option->resource == m &&
              tableInScope(bp, m->option) && m->option->unique == 1;
      if (plain) members.push_back(m->option);
    }
    if (!plain || members.empty()) {
      p = &gd->next;
      continue;
    }
    // Back among the groups; its members placed again where they fit.
    *p = gd->next;
    gd->next = bp->groups;
    bp->groups = gd;
    grp->nature &= ~static_cast<uint32_t>(NAT_DISCARDED);
    std::vector<option_table_structure*> out;
    for (option_table_structure* t : members)
      if (t->resource->nature & NAT_DISCARDED) out.push_back(t);
    // What else is given up now: placed in this attempt only beside the
    // members (the restore before placed all that fits without them), it
    // goes again with them when the group does.
    std::vector<option_table_structure*> beside;
    for (bind_given_up_structure* g = bp->given_up; g != nullptr; g = g->next) {
      option_table_structure* t = g->ot;
      if (t->resource != nullptr && (t->resource->nature & NAT_DISCARDED) &&
          std::find(members.begin(), members.end(), t) == members.end() &&
          std::find(beside.begin(), beside.end(), t) == beside.end())
        beside.push_back(t);
    }
    // The members first, round after round while one fits: what is placed
    // only beside them comes after, so it takes no room (a user under a
    // usage limit) that a member needs.
    std::vector<bind_given_up_structure*> first;
    for (bind_given_up_structure* g = bp->given_up; g != nullptr; g = g->next)
      if (std::find(out.begin(), out.end(), g->ot) != out.end() && !g->on_way && !desiredOffline(g->ot->resource))
        first.push_back(g);
    std::stable_sort(first.begin(), first.end(), [](const bind_given_up_structure* a, const bind_given_up_structure* b) {
      return giveUpKeyOf(b->ot).before(giveUpKeyOf(a->ot));
    });
    for (bool more = true; more;) {
      more = false;
      for (bind_given_up_structure* g : first) more = restoreOne(bp, g, false) || more;
    }
    restoreGivenUp(bp, false);
    // A group that stays whole (priority 300 and above), or a mandatory
    // member, needs every such member placed: else the group goes again.
    // Below 300 a mandatory member that runs nowhere (without any option,
    // or holding a collocation toward one that runs nowhere) does not hold
    // the group back: relaxation or the placement check gives it up alone.
    bool whole = true;
    for (option_table_structure* t : members)
      if ((gd->priority >= 300 || t->resource->mandatory) && (t->resource->nature & NAT_DISCARDED) &&
          !desiredOffline(t->resource) &&
          (gd->priority >= 300 || (t->options != nullptr && !runsNowhere(t->resource))))
        whole = false;
    size_t placed = 0;
    for (option_table_structure* t : out) placed += (t->resource->nature & NAT_DISCARDED) ? 0 : 1;
    if (whole && placed > 0) {
      bindLogLine("Restored group ", nameOf(grp));
      ++revived;
      p = &bp->gdiscard;
      continue;
    }
    for (option_table_structure* t : out)
      if (!(t->resource->nature & NAT_DISCARDED)) {
        uncharge_placement(bp, t->resource);
        discard_option(bp, t, 0);
      }
    for (option_table_structure* t : beside)
      if (!(t->resource->nature & NAT_DISCARDED)) {
        uncharge_placement(bp, t->resource);
        discard_option(bp, t, 0);
      }
    for (group_data_structure** q = &bp->groups; *q != nullptr; q = &(*q)->next)
      if (*q == gd) {
        *q = gd->next;
        break;
      }
    grp->nature |= NAT_DISCARDED;
    gd->next = *p;
    *p = gd;
    p = &gd->next;
  }
  return revived;
}

void uncharge_placement(binding_problem_structure* bp, const resource_structure* f) {
  if (bp == nullptr || f == nullptr) return;
  for (const relationship_structure* rel = f->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->reltype == REL_BIND_DEPENDSON && rel->supporting != nullptr && takesUsage(f))
      if (resource_structure* s = dependencyTarget(bp, rel->supporting, false); s != nullptr && s->usage_test > 0)
        s->usage_test -= 1;
}

bool restore_on(binding_problem_structure* bp, bind_given_up_structure* g, option_structure* o) {
  return bp != nullptr && g != nullptr && o != nullptr && restoreOne(bp, g, false, o);
}

bool keep_beside_failure(binding_problem_structure* bp, option_table_structure* ot, option_structure* o) {
  if (bp == nullptr || ot == nullptr || o == nullptr || ot->beside_failure) return false;
  resource_structure* f = ot->resource;
  if (f->nature & NAT_DISCARDED) {
    for (bind_given_up_structure* g = bp->given_up; g != nullptr; g = g->next)
      if (g->ot == ot && !g->on_way) return restoreOne(bp, g, true, o);
    return false;
  }
  // Still in the problem: its decisions were all taken back, so the
  // contributions are spent; what stays is the one option it runs on.
  const int32_t me = ot->master_index;
  for (option_structure* p = ot->options; p != nullptr; p = p->next) {
    p->contributions = nullptr;
    if (p->resource != nullptr) p->resource->gave_up = 0;
    remove_contribution(bp, ot, p, me, OPT_BIND_HERE | OPT_REQUIRED | OPT_FORBIDDEN | (p != o ? OPT_PREBOUND : 0));
    if (p != o) set_contribution(bp, ot, p, me, OPT_FORBIDDEN);
  }
  f->gave_up = 0;
  set_contribution(bp, ot, o, me, OPT_BIND_HERE | OPT_REQUIRED);
  for (relationship_structure* rel = f->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->reltype == REL_BIND_DEPENDSON && rel->supporting != nullptr && takesUsage(f))
      if (resource_structure* s = dependencyTarget(bp, rel->supporting, true)) s->usage_test += 1;
  ot->beside_failure = true;
  bindLogLine("Kept ", nameOf(f), " on ", nameOf(o->location));
  return true;
}

int32_t restore_beside_failure(binding_problem_structure* bp) {
  if (bp == nullptr) return 0;
  // The floating resources in no group (or in groups that ask nothing of
  // the failure, freeBesideFailure) that relaxation could not take out
  // (what depends on them kept them) are given up with the failure first,
  // so that they too may run beside it.
  for (option_table_structure *ot = bp->opt, *next; ot != nullptr; ot = next) {
    next = ot->next;
    resource_structure* r = mraResource(bp, ot->master_index);
    if (r == nullptr || r != ot->resource || !(r->nature & NAT_FLOATING) || !freeBesideFailure(r) ||
        (r->nature & (NAT_DISCARDED | NAT_UNCONTROLLABLE)) || desiredOffline(r) || ot->unique != 1 ||
        ot->beside_failure)
      continue;
    if (discard_option(bp, ot, 1)) next = bp->opt;  // orphans may have left the list
  }
  return restoreGivenUp(bp, true);
}
