// The relaxation driver: techniques tried in a fixed order from the
// problem's level on until one changes the problem; the level stays on a
// technique that succeeded, so it is repeated while it finds something.
// Beside the driver the techniques that are no group passes: non-preferred
// options, affinities, desired-offline resources and the final clean-up.
//
// Every successful round changes the problem, which bounds the rounds; a
// count of rounds per problem is kept as a second guard.
//
// The last technique gives up plain floating resources, one a round, when
// every other one has failed: no technique before it takes a floating
// resource that belongs to no group and is wanted online. Once the rest is
// solved, the re-placement (qelbind_replace.cpp) places again what fits.
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

const char* const qel_relaxName[9] = {"Non preferred", "Affinities",  "Offline",           "Offline 2",
                                      "Non mandatory Members", "Server Groups", "Groups", "Cleanup",
                                      "Floating resources"};

namespace {

bool bindOrder(int32_t t) {
  return t == REL_BIND_DEPENDSON || t == REL_BIND_STARTSAFTER || t == REL_BIND_STOPSAFTER || t == REL_BIND_FORCEDOWN;
}

bool live(const resource_structure* r) { return r != nullptr && !(r->nature & NAT_DISCARDED); }


// Whether r is a member of grp.
bool memberOf(const resource_structure* r, const resource_structure* grp) {
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if (isMembership(rel->reltype) && rel->dependent == grp) return true;
  return false;
}

// Whether r has a tie or an order of its own with a resource outside grp.
bool tiedOutside(const resource_structure* r, const resource_structure* grp) {
  auto tie = [](int32_t t) { return !isMembership(t) && t != REL_RUNSON && t != REL_SELECT && t < REL_SHADOW; };
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
    if ((tie(rel->reltype) || rel->reltype == REL_COLLOCATEDSITE || rel->reltype == REL_ANTICOLLOCATEDSITE) &&
        rel->supporting != nullptr && !memberOf(rel->supporting, grp))
      return true;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if ((tie(rel->reltype) || rel->reltype == REL_COLLOCATEDSITE || rel->reltype == REL_ANTICOLLOCATEDSITE) &&
        rel->dependent != nullptr && rel->dependent != grp && !memberOf(rel->dependent, grp))
      return true;
  return false;
}

// Whether r is a member of a group whose binding priority is 300 or more,
// which relaxation keeps whole, with no tie of its own outside the group:
// only the group's own rules can stand in its way.
bool inWholeGroup(const binding_problem_structure* bp, const resource_structure* r) {
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in) {
    if (!isMembership(rel->reltype)) continue;
    for (const group_data_structure* g = bp->groups; g != nullptr; g = g->next)
      if (g->group == rel->dependent && g->priority >= 300 && live(g->group) && !tiedOutside(r, g->group))
        return true;
  }
  return false;
}

// Levels of relaxation; at kRelaxLevels every technique has failed.
constexpr int32_t kRelaxLevels = 9;
// The first group technique, and the last technique (plain floating
// resources).
constexpr int32_t kFirstGroupLevel = 4;
constexpr int32_t kFloatingLevel = 8;

// The line goes to the binder log, and is kept as the problem's last.
void relaxLine(binding_problem_structure* bp, const char* a, const char* b = "", const char* c = "") {
  bindLogLine(a, b, c);
  snprintf(bp->relax_last, sizeof bp->relax_last, "%s%s%s", a, b, c);
}

// Rounds a problem may relax: every round removes a table or a group, turns
// a master/slave resource single-instance, or drops the affinities once.
int32_t roundBound(const binding_problem_structure* bp) {
  int32_t groups = 0;
  for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) ++groups;
  for (group_data_structure* g = bp->gdiscard; g != nullptr; g = g->next) ++groups;
  return 2 * (bp->num_res + groups) + 16;
}

// Gives up the plain floating resource of ot: discard_option keeps its
// codes for restore_given_up.
QEL_BOOL giveUpFloating(binding_problem_structure* bp, option_table_structure* ot) {
  if (!discard_option(bp, ot, 0)) return 0;
  ot->resource->gave_up = BIND_GAVE_UP_RESOURCE;
  for (option_structure* o = ot->options; o != nullptr; o = o->next)
    if (o->resource != nullptr) o->resource->gave_up = BIND_GAVE_UP_RESOURCE;
  return 1;
}

// Whether the table is a plain floating resource that the last technique
// may give up.
bool plainFloating(const binding_problem_structure* bp, const option_table_structure* ot) {
  const resource_structure* r = mraResource(bp, ot->master_index);
  return r != nullptr && r == ot->resource && (r->nature & NAT_FLOATING) && (r->nature & NAT_UNGROUPED) &&
         !(r->nature & (NAT_DISCARDED | NAT_UNCONTROLLABLE));
}

// Whether a resource still in the problem holds a collocation (a site one
// too) toward r.
bool collocationPartner(const resource_structure* r) {
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if ((rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE) && live(rel->dependent)) return true;
  return false;
}

// The plain floating resource first in the give-up order that is wanted
// online, does not run, is held by no dependent and is no collocation's
// partner, and of which `pred` holds.
template <class Pred>
option_table_structure* firstLooseFloating(binding_problem_structure* bp, Pred pred) {
  option_table_structure* pick = nullptr;
  GiveUpKey best{};
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
    if (!plainFloating(bp, ot) || tableOnline(ot)) continue;
    const resource_structure* r = ot->resource;
    if (desiredOffline(r) || !wantedOnline(r) || heldByRunnable(r->rels_in) || collocationPartner(r) || !pred(r))
      continue;
    const GiveUpKey key = giveUpKeyOf(ot);
    if (pick == nullptr || key.before(best)) {
      pick = ot;
      best = key;
    }
  }
  return pick;
}

// The last technique's give-up of a plain floating resource wanted online
// that does not run and runs nowhere whatever the rest does (runsNowhere:
// without options, say, or holding a collocation none of its options can
// keep), held by no dependent and by no collocation of a resource still in
// the problem, taken before the group techniques. Kept in, it left its
// collocated constraint subgroup without a location, and the techniques
// gave up for it what could run (a group member, or a partner first in the
// give-up order). The holder of a collocation toward it goes on its own:
// given up first, the partner would take the holder's codes with it, and
// the holder would be decided where its tie breaks. The supporters of its
// orders that are wanted online of their own stay: it never runs, and
// taken out with it as orphans they came back only where the rest, decided
// without them, left room. The first in the give-up order goes, one a call.
QEL_BOOL discardRunsNowhere(binding_problem_structure* bp) {
  option_table_structure* pick = firstLooseFloating(bp, [](const resource_structure* r) { return runsNowhere(r); });
  if (pick == nullptr) return 0;
  relaxLine(bp, "Relaxation technique ", qel_relaxName[kFloatingLevel]);
  trace("   ...giving up a plain floating resource that runs nowhere...");
  bp->keep_wanted_orphans = true;
  const QEL_BOOL done = giveUpFloating(bp, pick);
  bp->keep_wanted_orphans = false;
  return done;
}

// The last technique's give-up, before the group techniques, of a plain
// floating resource wanted online that does not run, that no dependent
// holds and toward which no resource still in the problem holds a
// collocation, kept apart for good (neverTogether) from a resource still in
// the problem that a dependent holds and whose priority is not lower: one
// of the two goes, and the one nothing needs costs no more. Left to the group techniques, they gave up
// members that the holder of the other needs, with their chains.
QEL_BOOL discardApartFromHeld(binding_problem_structure* bp) {
  option_table_structure* pick = firstLooseFloating(bp, [bp](const resource_structure* r) {
    for (int k = 0; k < 2; ++k)
      for (const relationship_structure* rel = k == 0 ? r->rels_out : r->rels_in; rel != nullptr;
           rel = k == 0 ? rel->next_out : rel->next_in) {
        const resource_structure* u = k == 0 ? rel->supporting : rel->dependent;
        if (rel->reltype != REL_ANTI_COLLOCATED && rel->reltype != REL_ANTICOLLOCATEDSITE) continue;
        if (live(u) && u->option != nullptr && u->option->listed_in == bp && !desiredOffline(u) &&
            u->priority >= r->priority && heldByRunnable(u->rels_in, false) && neverTogether(r, u))
          return true;
      }
    return false;
  });
  if (pick == nullptr) return 0;
  relaxLine(bp, "Relaxation technique ", qel_relaxName[kFloatingLevel]);
  trace("   ...giving up a plain floating resource kept apart from a held one...");
  return giveUpFloating(bp, pick);
}

// The last technique's give-up, before the group techniques, of a plain
// floating resource wanted online that does not run, that no dependent
// holds and toward which no resource still in the problem holds a
// collocation, kept apart for good (neverTogether) from two or more group
// members still in the problem, of no lower priority, that could run
// beside each other: the group techniques come first, and gave those
// members up for it one at a time (a tie toward a group that asks nothing
// of its members cost them all) where it alone kept them out.
QEL_BOOL discardApartFromMembers(binding_problem_structure* bp) {
  option_table_structure* pick = firstLooseFloating(bp, [bp](const resource_structure* r) {
    std::vector<const resource_structure*> apart;
    for (int k = 0; k < 2; ++k)
      for (const relationship_structure* rel = k == 0 ? r->rels_out : r->rels_in; rel != nullptr;
           rel = k == 0 ? rel->next_out : rel->next_in) {
        const resource_structure* u = k == 0 ? rel->supporting : rel->dependent;
        if (rel->reltype != REL_ANTI_COLLOCATED && rel->reltype != REL_ANTICOLLOCATEDSITE) continue;
        if (live(u) && (u->nature & NAT_FLOATING) && !(u->nature & NAT_UNGROUPED) && u->option != nullptr &&
            u->option->listed_in == bp && !desiredOffline(u) && u->priority >= r->priority && !runsNowhere(u) &&
            neverTogether(r, u) && std::find(apart.begin(), apart.end(), u) == apart.end())
          apart.push_back(u);
      }
    for (size_t i = 0; i < apart.size(); ++i)
      for (size_t j = i + 1; j < apart.size(); ++j)
        if (!neverBoth(apart[i], apart[j])) return true;
    return false;
  });
  if (pick == nullptr) return 0;
  relaxLine(bp, "Relaxation technique ", qel_relaxName[kFloatingLevel]);
  trace("   ...giving up a plain floating resource kept apart from group members...");
  return giveUpFloating(bp, pick);
}

}  // namespace

QEL_BOOL relax(binding_problem_structure* bp, QEL_BOOL discard_null_elements) {
  trace("Relaxing problem...");
  if (bp == nullptr) return 0;
  QEL_BOOL result = 0;
  if (bp->relax < kRelaxLevels && ++bp->relax_rounds > roundBound(bp)) {
    char rounds[16];
    snprintf(rounds, sizeof rounds, "%d", bp->relax_rounds - 1);
    relaxLine(bp, "Relaxation stopped after ", rounds, " rounds");
    bp->relax = kRelaxLevels;
  }
  while (bp->relax < kRelaxLevels && !result) {
    // Before each group technique; with null elements left, as for the last
    // technique, none is given up. One kept apart from a held one goes
    // before the affinities are relaxed too: no preference brings the two
    // together.
    if (bp->relax < kFloatingLevel && !discard_null_elements &&
        ((bp->relax >= kFirstGroupLevel && (result = discardRunsNowhere(bp))) ||
         (bp->relax >= 1 && ((result = discardApartFromHeld(bp)) || (result = discardApartFromMembers(bp))))))
      break;
    relaxLine(bp, "Relaxation technique ", qel_relaxName[bp->relax]);
    result = relax_nonPreferred(bp);
    if (!result) {
      switch (bp->relax) {
        case 0: result = relax_nonPreferred(bp); break;
        case 1:
          result = relax_affinities(bp);
          if (result) bp->relax += 1;
          break;
        case 2: result = discard_offline(bp, discard_null_elements, 0); break;
        case 3: result = discard_offline(bp, discard_null_elements, 1); break;
        case 4: result = discard_groups_nonmand(bp, 0, discard_null_elements); break;
        case 5: result = discard_groups_nonmand(bp, 1, discard_null_elements); break;
        case 6: result = discard_groups(bp, discard_null_elements); break;
        case 7: result = discard_cleanup(bp, 1); break;
        // A null element is no floating resource: giving one up would not
        // remove it.
        default: result = discard_null_elements ? 0 : discard_floating(bp); break;
      }
    }
    if (!result) bp->relax += 1;
  }
  relaxLine(bp, result ? "Relaxation successful !" : "Relaxation failed !");
  return result;
}

QEL_BOOL discard_floating(binding_problem_structure* bp) {
  trace("   ...giving up plain floating resources...");
  if (bp == nullptr) return 0;
  option_table_structure* pick = nullptr;
  GiveUpKey best{};
  // A stop order asks nothing of its supporter before the holder is
  // placed: when nothing else may go, its supporter may, rather than leave
  // the sub-problem without a solution. One without any option, or that runs
  // nowhere, never runs: it goes before any that could (a collocated
  // subgroup it is in finds no location while it is there), and no stop
  // order holds it.
  for (int pass = 0; pass < 2 && pick == nullptr; ++pass)
    for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
      if (!plainFloating(bp, ot)) continue;
      const bool none = ot->options == nullptr || runsNowhere(ot->resource);
      if (heldByRunnable(ot->resource->rels_in, pass == 0 && !none)) continue;
      const GiveUpKey key = giveUpKeyOf(ot);
      const bool pickNone = pick != nullptr && (pick->options == nullptr || runsNowhere(pick->resource));
      if (pick == nullptr || (none && !pickNone) || (none == pickNone && key.before(best))) {
        pick = ot;
        best = key;
      }
    }
  return pick != nullptr ? giveUpFloating(bp, pick) : 0;
}

QEL_BOOL relax_nonPreferred(binding_problem_structure* bp) {
  trace("   ...removing non preferred options ...");
  if (bp == nullptr || bp->mra == nullptr) return 0;
  QEL_BOOL result = 0;
  for (option_table_structure *ot = bp->opt, *next; ot != nullptr; ot = next) {
    next = ot->next;
    bool candidate = false, failback = false;
    for (option_structure* o = ot->options; o != nullptr && !candidate; o = o->next) {
      if (o->resource == nullptr) continue;
      const uint32_t w = o->resource->wasBound;
      candidate = w == 5 || (bp->relax > 4 && (w == 4 || w == 6));
      failback = w == 5;
    }
    if (!candidate) continue;
    resource_structure* r = mraResource(bp, ot->master_index);
    bool spared = false;
    for (relationship_structure* rel = r != nullptr ? r->rels_in : nullptr; rel != nullptr && !spared;
         rel = rel->next_in)
      spared = bindOrder(rel->reltype) && live(rel->dependent);
    // A running member of a group kept whole is no obstacle to give up on
    // its own: the sub-problem is solved with the group whole or fails with
    // it, whichever running member the online phase met first.
    if (spared || (!failback && r != nullptr && tableOnline(ot) && inWholeGroup(bp, r))) continue;
    if (failback) {
      // On its way to a preferred option: not given up, nothing to restore.
      bp->keep_off += 1;
      if (discard_option(bp, ot, 1)) result = 1;
      bp->keep_off -= 1;
      continue;
    }
    // An obstacle to the online decisions: given up so the rest can be
    // solved, and placed again where it fits beside the final placement
    // (a resource that runs stays where it runs).
    if (!discard_option(bp, ot, 1)) continue;
    result = 1;
    ot->resource->gave_up = BIND_GAVE_UP_RESOURCE;
    for (option_structure* o = ot->options; o != nullptr; o = o->next)
      if (o->resource != nullptr) o->resource->gave_up = BIND_GAVE_UP_RESOURCE;
  }
  return result;
}

QEL_BOOL relax_affinities(binding_problem_structure* bp) {
  trace("   ...removing affinity and anti-affinity constraints...");
  if (bp == nullptr || bp->mra == nullptr) return 0;
  QEL_BOOL result = 0;
  for (int32_t i = 0; i < bp->num_res; ++i) {
    if (!hasRow(bp->mra[i])) return 0;
    for (RowCodes c(bp->mra[i], bp->num_res); c.next();) {
      int32_t& k = c.slot();
      if (k & CON_AFFINITY) {
        k &= ~CON_AFFINITY;
        result = 1;
      } else if (k & CON_ANTI_AFFINITY) {
        k &= ~CON_ANTI_AFFINITY;
        result = 1;
      }
    }
  }
  return result;
}

QEL_BOOL discard_offline(binding_problem_structure* bp, QEL_BOOL discard_null_elements, QEL_BOOL discard_more) {
  trace("   ...removing desired offline resources...");
  if (bp == nullptr) return 0;
  QEL_BOOL result = 0;
  for (option_table_structure *ot = bp->opt, *next; ot != nullptr; ot = next) {
    next = ot->next;
    resource_structure* res = mraResource(bp, ot->master_index);
    if (res == nullptr) continue;
    const bool offline = (res->desired_status & 0x2) != 0;
    const bool equiv = (res->nature & NAT_EQUIVALENCY) != 0;
    // A mandatory member desired offline is not started either: the second
    // pass takes it too.
    const bool a = discard_more && offline && !equiv;
    const bool b = ot->options == nullptr && offline && (!equiv || !(res->selPol & 0x10));
    if ((a || b) && can_be_discarded(res->rels_in) && discard_option(bp, ot, discard_null_elements)) result = 1;
  }
  if (result) return 1;
  // A floating resource in no group that depends on, or has yet to start
  // after, one desired offline waits for good (the placement check gives it
  // up after the solve): it goes now, before the group techniques take
  // members beside it. One that runs already is no longer ordered by its
  // start order.
  std::vector<option_table_structure*> waiting;
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
    resource_structure* d = mraResource(bp, ot->master_index);
    if (d == nullptr || d != ot->resource || !(d->nature & NAT_FLOATING) || !(d->nature & NAT_UNGROUPED) ||
        (d->nature & (NAT_DISCARDED | NAT_UNCONTROLLABLE)) || desiredOffline(d))
      continue;
    const bool runs = tableOnline(ot);
    for (const relationship_structure* rel = d->rels_out; rel != nullptr; rel = rel->next_out)
      if ((rel->reltype == REL_BIND_DEPENDSON || (rel->reltype == REL_BIND_STARTSAFTER && !runs)) &&
          rel->supporting != nullptr && !(rel->supporting->nature & NAT_DISCARDED) &&
          desiredOffline(rel->supporting)) {
        waiting.push_back(ot);
        break;
      }
  }
  for (option_table_structure* ot : waiting)
    if (ot->listed_in == bp && discard_option(bp, ot, discard_null_elements)) result = 1;
  if (result) return 1;
  unsigned int groups = 0;
  for (group_data_structure *g = bp->groups, *next; g != nullptr; g = next) {
    next = g->next;
    if (g->group != nullptr && g->group->desired_status != 1)
      groups |= discard_group(bp, g->group, discard_null_elements, nullptr);
  }
  return groups != 0 ? 1 : 0;
}

QEL_BOOL discard_cleanup(binding_problem_structure* bp, QEL_BOOL discard_null_elements) {
  trace(" discard: final cleanup: ");
  if (bp == nullptr) return 0;
  QEL_BOOL result = 0;
  for (group_data_structure* g = bp->gdiscard; g != nullptr; g = g->next) {
    resource_structure* G = g->group;
    if (G == nullptr) continue;
    QELBIND_TRACE_PARTS(" ... discarding orphans : ", nameOf(G));
    for (relationship_structure* rel = G->rels_out; rel != nullptr && !result; rel = rel->next_out) {
      if ((rel->reltype != REL_HASMEMBER && rel->reltype != REL_BIND_HASMEMBER) || !live(rel->supporting)) continue;
      resource_structure* m = rel->supporting;
      relationship_structure* block = nullptr;
      for (relationship_structure* r2 = m->rels_in; r2 != nullptr && block == nullptr; r2 = r2->next_in)
        if ((r2->reltype == REL_BIND_DEPENDSON || r2->reltype == REL_DEPENDSON) && live(r2->dependent) &&
            !isGroupMember(G, r2->dependent))
          block = r2;
      if (block != nullptr) {
        QELBIND_TRACE_PARTS("discard_cleanup() cannot discard ", nameOf(m), " because it is blocked by ",
                            nameOf(block->dependent));
        continue;
      }
      result = discard_option(bp, m->option, discard_null_elements);
    }
  }
  return result;
}
