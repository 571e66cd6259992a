// The placement check after a solve: every collocation and anti-collocation
// (site ones too) between one-instance resources holds in the placement the
// problem is left with. The decisions keep resources that run where they
// run, and a discard takes a partner out without its holder; where that
// leaves a rule broken, one of the two is given up here: the holder of a
// collocation whose partner is elsewhere or not placed, and of two
// anti-collocated resources on one node the one that yields first by the
// give-up order. What runs of a resource given up is stopped (its table is
// actualized as a sacrifice); restore_given_up may place it again where it
// fits.
#include <algorithm>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

constexpr int32_t kTogether = CON_COLLOCATED | CON_SITE_COLLOCATED;
constexpr int32_t kApart = CON_ANTI_COLLOCATED | CON_SITE_ANTI_COLLOCATED;

const option_structure* placedAt(const option_table_structure* t) {
  for (const option_structure* o = t->options; o != nullptr; o = o->next)
    if ((o->option_state & (OPT_BIND_HERE | OPT_PREBOUND)) ||
        ((o->option_state & OPT_ONLINE) && o->resource != nullptr && (o->resource->nature & NAT_UNCONTROLLABLE)))
      return o;
  return nullptr;
}

// The table of master index j when it is one of the problem's live tables
// (of one instance, unless any), else null.
option_table_structure* liveTable(const binding_problem_structure* bp, int32_t j, bool any = false) {
  resource_structure* r = mraResource(bp, j);
  option_table_structure* t = r != nullptr ? r->option : nullptr;
  if (t == nullptr || t->resource != r || t->master_index != j || t->listed_in != bp || (t->unique != 1 && !any) ||
      (r->nature & NAT_DISCARDED))
    return nullptr;
  return t;
}

// Whether r holds a collocation of its own toward p (one its group gives
// its members binds only the members that run).
bool holdsCollocation(const resource_structure* r, const resource_structure* p) {
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
    if ((rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE) && rel->supporting == p) return true;
  return false;
}

// The supporter that a dependency or a start order of t's resource waits
// for and that cannot run (supporterCannotRun). A dependency holds while
// its holder runs: the holder goes with its supporter. A start order only
// orders a start: a holder that runs already keeps running, but one placed
// on an option other than the one it runs on starts there.
const resource_structure* missingSupporter(const binding_problem_structure* bp, const option_table_structure* t) {
  const resource_structure* r = t->resource;
  const option_structure* pt = placedAt(t);
  bool elsewhere = false;
  for (const option_structure* o = t->options; o != nullptr && pt != nullptr && !(pt->option_state & OPT_ONLINE);
       o = o->next)
    elsewhere = elsewhere || (o != pt && (o->option_state & OPT_ONLINE));
  // A resource of several instances runs while any of them runs.
  const bool runs = tableOnline(t) && (!elsewhere || t->unique != 1);
  const resource_structure* missing = nullptr;
  anyOrderHeld(r, [&](const relationship_structure* rel, bool plain) {
    const resource_structure* s = rel->supporting;
    if (s == nullptr || (isStartOrder(rel->reltype) && runs)) return false;
    if (((s->nature & NAT_FIXED) && fixedCannotRun(s)) || (!plain && supporterCannotRun(bp, s))) missing = s;
    return missing != nullptr;
  });
  return missing;
}

bool giveUp(binding_problem_structure* bp, option_table_structure* t, const resource_structure* other,
            const char* why) {
  resource_structure* r = t->resource;
  // What discard_option refuses: a resource of another problem, or one
  // that runs and cannot be controlled.
  if (r == nullptr || (r->nature & NAT_DISCARDED) || mraResource(bp, t->master_index) != r ||
      ((r->nature & NAT_UNCONTROLLABLE) && !(r->nature & (NAT_FLOATING | NAT_EQUIVALENCY | NAT_CONCURRENT)) &&
       online(r)))
    return false;
  // The line goes first: the binder log tells why before "Discarded".
  bindLogLine("Placement breaks a rule: ", nameOf(r), why, nameOf(other));
  // A supporter wanted online of its own is no orphan of the one given up:
  // the rounds that follow judge it on its own ties.
  bp->keep_wanted_orphans = true;
  const QEL_BOOL done = discard_option(bp, t, 0);
  bp->keep_wanted_orphans = false;
  if (!done) return false;
  if (bp->given_up != nullptr && bp->given_up->ot == t) bp->given_up->by_check = true;
  r->gave_up = BIND_GAVE_UP_RESOURCE;
  for (option_structure* o = t->options; o != nullptr; o = o->next)
    if (o->resource != nullptr) o->resource->gave_up = BIND_GAVE_UP_RESOURCE;
  return true;
}

// The live tables of the problem that keep, in the order of their
// resources' names, so an outcome does not follow the policy's order.
template <class Keep>
std::vector<option_table_structure*> liveTablesByName(binding_problem_structure* bp, Keep keep, bool any = false) {
  std::vector<option_table_structure*> tables;
  for (option_table_structure* t = bp->opt; t != nullptr; t = t->next)
    if (tableInScope(bp, t) && liveTable(bp, t->master_index, any) == t && keep(t)) tables.push_back(t);
  std::sort(tables.begin(), tables.end(), [](const option_table_structure* a, const option_table_structure* b) {
    return strcmp(nameOf(a->resource), nameOf(b->resource)) < 0;
  });
  return tables;
}

// Whether s holds a collocation (a site one too) toward a resource that is
// never placed: an aggregate without options, a fixed resource that cannot
// run, one desired offline.
bool collocatedWithNone(const resource_structure* s) {
  for (const relationship_structure* rel = s->rels_out; rel != nullptr; rel = rel->next_out) {
    const resource_structure* p = rel->supporting;
    if ((rel->reltype != REL_COLLOCATED && rel->reltype != REL_COLLOCATEDSITE) || p == nullptr || p == s) continue;
    if ((p->nature & NAT_AGGREGATE_DISCARDED) || ((p->nature & NAT_FIXED) && fixedCannotRun(p)) || desiredOffline(p))
      return true;
  }
  return false;
}

// Whether s cannot run whatever the rest of this solve places: a fixed
// resource that cannot run, an aggregate without options, one of a binding
// subgroup without a solution, one desired offline, one collocated with a
// resource that is never placed. (One given up here may still be placed
// again.)
bool cannotRunForGood(const resource_structure* s) {
  if (s->nature & NAT_FIXED) return fixedCannotRun(s);
  return (s->nature & NAT_AGGREGATE_DISCARDED) || s->gave_up == BIND_GAVE_UP_PROBLEM || desiredOffline(s) ||
         collocatedWithNone(s);
}

// Whether s cannot run by its own state in this solve: for good, or given
// up and not placed again.
bool cannotRunItself(const binding_problem_structure* bp, const resource_structure* s) {
  if (cannotRunForGood(s)) return true;
  if ((s->nature & NAT_FIXED) || !(s->nature & NAT_DISCARDED)) return false;
  // Given up and not placed again (by any technique: one that waits for
  // good, a group's member, the check); a failback's give-up is no such
  // mark (it starts on its way back).
  bool onWay = false, checked = false;
  for (const bind_given_up_structure* g = bp->given_up; g != nullptr; g = g->next)
    if (g->ot->resource == s) onWay = onWay || g->on_way, checked = checked || g->by_check;
  // One that runs keeps no record of a failback's give-up.
  for (const option_structure* o = s->option != nullptr ? s->option->options : nullptr; o != nullptr && !onWay;
       o = o->next)
    onWay = o->resource != nullptr && o->resource->wasBound == 5;
  return !onWay || checked || s->gave_up == BIND_GAVE_UP_RESOURCE || inGroupGivenUp(bp, s);
}

bool cannotRunAlong(const binding_problem_structure* bp, const resource_structure* s,
                    std::vector<const resource_structure*>& seen, bool itself);

// Whether m holds a dependency or a start order toward s (a member's
// toward its own group tells nothing of whether the group runs).
bool ordersToward(const resource_structure* m, const resource_structure* s) {
  for (const relationship_structure* rel = m->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->supporting == s && isOrder(rel->reltype)) return true;
  return false;
}

// Whether the fixed member m of group g is an instance bound for another
// member of g, an aggregate that selects it: m runs only as that member
// runs, so the member is judged in its place.
bool instanceOfMember(const resource_structure* m, const resource_structure* g) {
  if (!(m->nature & NAT_FIXED)) return false;
  for (const relationship_structure* sel = m->rels_in; sel != nullptr; sel = sel->next_in) {
    if (sel->reltype != REL_SELECT || sel->dependent == nullptr) continue;
    for (const relationship_structure* rel = g->rels_out; rel != nullptr; rel = rel->next_out)
      if (isMembership(rel->reltype) && rel->supporting == sel->dependent) return true;
  }
  return false;
}

// Whether a supporter of s, along the chain as cannotRunAlong walks it,
// keeps s from running (a member holds its groups' orders).
bool supportersCannotRun(const binding_problem_structure* bp, const resource_structure* s,
                         std::vector<const resource_structure*>& seen) {
  if (s->nature & NAT_FIXED) return false;
  seen.push_back(s);
  const bool runs = s->option != nullptr && s->option->resource == s ? tableOnline(s->option) : online(s);
  return anyOrderHeld(s, [&](const relationship_structure* rel, bool plain) {
    const resource_structure* u = rel->supporting;
    if (u == nullptr || (isStartOrder(rel->reltype) && runs) || std::find(seen.begin(), seen.end(), u) != seen.end())
      return false;
    return plain ? (u->nature & NAT_FIXED) && fixedCannotRun(u) : cannotRunAlong(bp, u, seen, false);
  });
}

// Whether s cannot run, itself or for a supporter along its chain: a
// dependency toward one that cannot run for good takes s with it, a start
// order toward one holds s back while s does not run. Each resource is
// walked once (seen), so a cycle of orders or a supporter shared by many
// ends the walk. itself: judged by its own state too (given up and not
// placed again), not for good only.
bool cannotRunAlong(const binding_problem_structure* bp, const resource_structure* s,
                    std::vector<const resource_structure*>& seen, bool itself) {
  if (itself ? cannotRunItself(bp, s) : cannotRunForGood(s)) return true;
  // A vorla group runs while a member runs: it cannot run when none of its
  // members can, each judged as the group is.
  if (isVorlaGroup(s)) {
    seen.push_back(s);
    bool any = false, none = true;
    for (const relationship_structure* rel = s->rels_out; rel != nullptr && none; rel = rel->next_out) {
      const resource_structure* m = rel->supporting;
      if (!isMembership(rel->reltype) || m == nullptr || std::find(seen.begin(), seen.end(), m) != seen.end() ||
          ordersToward(m, s) || instanceOfMember(m, s))
        continue;
      any = true;
      none = cannotRunAlong(bp, m, seen, itself);
    }
    if (any && none) return true;
  }
  return supportersCannotRun(bp, s, seen);
}

}  // namespace

bool qelbind::supporterCannotRun(const binding_problem_structure* bp, const resource_structure* s) {
  if (s == nullptr) return false;
  // Kept for the thread: the checks ask this for every placed holder.
  thread_local std::vector<const resource_structure*> seen;
  seen.clear();
  return cannotRunAlong(bp, s, seen, true);
}

bool qelbind::waitsForGood(const binding_problem_structure* bp, const resource_structure* r) {
  if (r == nullptr) return false;
  thread_local std::vector<const resource_structure*> seen;
  seen.clear();
  return supportersCannotRun(bp, r, seen);
}

int32_t enforce_placement(binding_problem_structure* bp) {
  if (bp == nullptr || bp->mra == nullptr) return 0;
  int32_t given = 0;
  // Each round gives one resource up or ends; the tables in name order,
  // so the outcome does not follow the order of the policy.
  for (bool again = true; again;) {
    again = false;
    const std::vector<option_table_structure*> tables = liveTablesByName(
        bp, [bp](const option_table_structure* t) { return hasRow(bp->mra[t->master_index]); });
    // A holder whose own collocation breaks goes whatever the rest does, so
    // those go first and two kept apart are read only after: read in the
    // order of the row, a separation could give its partner up for one
    // that went anyway.
    for (int pass = 0; pass < 2 && !again; ++pass) {
      for (option_table_structure* t : tables) {
        const option_structure* pt = placedAt(t);
        if (pt == nullptr) continue;
        option_table_structure* victim = nullptr;
        option_table_structure* partner = nullptr;
        const char* why = "";
        bool apart = false;
        for (RowCodes c(bp->mra[t->master_index], bp->num_res); c.next() && victim == nullptr;) {
          const int32_t k = c.code();
          if (!(k & (kTogether | kApart))) continue;
          option_table_structure* u = liveTable(bp, c.index());
          if (u == nullptr || u == t) continue;
          const option_structure* pu = placedAt(u);
          // A resource desired offline (itself or through its group) does not
          // run where it is placed.
          if (pu == nullptr || (desiredOffline(u->resource) && holdsCollocation(t->resource, u->resource))) {
            if ((k & kTogether) && holdsCollocation(t->resource, u->resource))
              victim = t, partner = u, why = " is collocated with ";
          } else if ((k & CON_COLLOCATED) && !optionIsCollocated(pt, pu)) {
            victim = t, partner = u, why = " is collocated with ";
          } else if ((k & CON_SITE_COLLOCATED) && !optionIsSiteCollocated(pt, pu)) {
            victim = t, partner = u, why = " is site-collocated with ";
          } else if (pass == 1 && (((k & CON_ANTI_COLLOCATED) && !optionIsAntiCollocated(pt, pu)) ||
                                   ((k & CON_SITE_ANTI_COLLOCATED) && !optionIsSiteAntiCollocated(pt, pu)))) {
            const bool first = giveUpKeyOf(t).before(giveUpKeyOf(u));
            victim = first ? t : u, partner = first ? u : t;
            why = (k & CON_ANTI_COLLOCATED) ? " is anti-collocated with " : " is site-anti-collocated with ";
            apart = true;
          }
        }
        // A collocation toward a resource given up (its codes cleared, kept
        // on given_up) is broken too.
        for (bind_given_up_structure* g = bp->given_up; g != nullptr && victim == nullptr; g = g->next) {
          const resource_structure* f = g->ot->resource;
          if (f == nullptr || !(f->nature & NAT_DISCARDED) || !tableInScope(bp, g->ot)) continue;
          if ((g->col[t->master_index] & kTogether) && holdsCollocation(t->resource, f))
            victim = t, partner = g->ot, why = " is collocated with ";
        }
        // Of two that can never run together (held together and kept apart),
        // the one first in the give-up order yields, as for a separation.
        if (victim != nullptr && !apart && partner != nullptr) {
          const int32_t k = conCode(bp, t->master_index, partner->master_index) |
                            conCode(bp, partner->master_index, t->master_index);
          const bool never = ((k & CON_COLLOCATED) && (k & kApart)) ||
                             ((k & CON_SITE_COLLOCATED) && (k & CON_SITE_ANTI_COLLOCATED));
          if (never && liveTable(bp, partner->master_index) == partner && placedAt(partner) != nullptr &&
              giveUpKeyOf(partner).before(giveUpKeyOf(t))) {
            victim = partner, partner = t;
            apart = true;
          }
        }
        if (victim == nullptr) continue;
        // An uncontrollable resource that runs cannot be given up; of two
        // anti-collocated ones the other yields then.
        if (giveUp(bp, victim, partner->resource, why) || (apart && giveUp(bp, partner, victim->resource, why))) {
          ++given;
          again = true;
          break;
        }
      }
    }
  }
  return given;
}

int32_t enforce_dependencies(binding_problem_structure* bp) {
  if (bp == nullptr || bp->mra == nullptr) return 0;
  int32_t given = 0;
  // Giving one up may leave another without its supporter: rounds until
  // none is found, the tables in name order.
  for (bool again = true; again;) {
    again = false;
    // A resource of several instances (a server group) depends as one of
    // one instance does.
    const std::vector<option_table_structure*> tables =
        liveTablesByName(bp, [](const option_table_structure* t) { return placedAt(t) != nullptr; }, true);
    for (option_table_structure* t : tables) {
      const resource_structure* s = missingSupporter(bp, t);
      if (s != nullptr && giveUp(bp, t, s, " waits for ")) {
        ++given;
        again = true;
        break;
      }
    }
  }
  return given;
}
