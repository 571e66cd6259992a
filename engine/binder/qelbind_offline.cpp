// The offline phase: constraint subgroups decided one after another, a
// collocated one on one location that its members can all use (voted by the
// ordered members), any other one resource by resource; a dead end takes the
// latest decision level back and marks its bindings bad choices. Beside it
// the contribution rows of a problem, set up once and reset every pass.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"
#include "binder/qelbind_memory.h"

using namespace qelbind;

namespace {

const int32_t kHeldHere = OPT_PREBOUND | OPT_ONLINE;
const int32_t kBadChoiceVotes = 10000;  // a bad choice's penalty in the vote

int32_t csgOf(const binding_problem_structure* bp, const option_table_structure* ot) {
  return tableInScope(bp, ot) && bp->mra[ot->master_index] != nullptr ? bp->mra[ot->master_index]->const_subgroup : 0;
}

bool usableHere(const option_structure* o) {
  if (o->option_state & (OPT_FORBIDDEN | OPT_AC3_BLOCKED)) return false;
  return !(o->location != nullptr && o->location->excluded) && !(o->resource != nullptr && o->resource->excluded);
}

// Adds the option's location to the list (a new list when there is none),
// with the bad-choice penalty; false when memory ran out.
bool addCandidate(resource_list_structure*& list, option_structure* o) {
  resource_list_structure* e;
  if (list == nullptr) {
    list = new_rl(o->location);
    e = list;
  } else {
    e = add_reslist(list, o->location);
  }
  if (e == nullptr) return false;
  if ((o->option_state & OPT_BAD_CHOICE) && e->votes > -100000) e->votes -= kBadChoiceVotes;
  return true;
}

// The holders the usage limits of the chain's options on loc leave out.
uint32_t usageLost(option_table_structure* chain, const resource_structure* loc) {
  uint32_t lost = 0;
  for (option_table_structure* m = chain; m != nullptr; m = m->next_subgroup)
    for (const option_structure* o = m->options; o != nullptr; o = o->next)
      if (o->location == loc && usableHere(o)) {
        lost += usageShortfall(m, o);
        break;
      }
  return lost;
}

void releaseList(resource_list_structure*& list) {
  free_rl(list, 0);
  list = nullptr;
}

// The status contribution of an option: what its resource and location
// imply. Where the owner does not run and waits for good, the last cycle's
// binding holds nothing: the dependency check gives the owner up anyway.
int32_t statusOf(const binding_problem_structure* bp, const option_structure* o, const resource_structure* owner) {
  int32_t s = 0;
  const resource_structure* r = o->resource;
  if (r == nullptr) return 0;
  if (r->observed_status & OBS_STARTED) s |= OPT_ONLINE;
  if (r->observed_status & OBS_NOT_STARTABLE) s |= OPT_FAILED;
  if ((r->binding_status & BST_BOUND) && ((s & OPT_ONLINE) || !waitsForGood(bp, owner))) s |= OPT_PREBOUND;
  if ((r->desired_status & 0x4) || (o->location != nullptr && o->location->excluded == 1) || r->excluded == 1)
    s |= OPT_FORBIDDEN;
  return s;
}

// Whether ot is a true aggregate set aside that no relaxation takes out (a
// member of a group of priority 300 and above): it runs nowhere, so its
// own collocations ask nothing of the location its partners are decided
// on. A mandatory member of a group that keeps its members together still
// holds the group to a node it does not have, and one that a partner with
// options is collocated with leaves that partner without a location.
bool asksNoLocation(const option_table_structure* ot) {
  const resource_structure* r = ot->resource;
  if (ot->options != nullptr || r == nullptr || !(r->nature & NAT_AGGREGATE_DISCARDED)) return false;
  bool whole = false;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in) {
    const resource_structure* grp = rel->dependent;
    if (!isMembership(rel->reltype) || grp == nullptr || !(grp->nature & NAT_GROUP)) continue;
    if ((grp->nature & NAT_COLLOCATED_MEMBERS) && (r->mandatory || rel->mandatory)) return false;
    whole = whole || grp->priority >= 300;
  }
  // A collocation toward it is broken: its holder finds no location there.
  // A holder set aside without options itself runs nowhere and asks
  // nothing: held by such ones alone, the pair left the subgroup without a
  // location and the sub-problem failed with what is tied to neither.
  bool held = false;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr && whole; rel = rel->next_in)
    if ((rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE) && rel->dependent != nullptr &&
        rel->dependent != r) {
      if (!(rel->dependent->nature & NAT_AGGREGATE_DISCARDED)) return false;
      held = true;
    }
  bool holds = false;
  for (const relationship_structure* rel = r->rels_out; rel != nullptr && !holds; rel = rel->next_out)
    holds = rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE;
  return whole && (holds || held);
}

}  // namespace

long bind_collocated(binding_problem_structure* bp, long csg, IString& iLog) {
  if (bp == nullptr || csg < 1 || csg >= bp->num_csg) return DECISION_BAD;
  if (bp->opt == nullptr) {
    trace("bind_collocated: empty option list");
    return DECISION_DONE;
  }
  resource_list_structure* list = nullptr;
  option_table_structure* chain = nullptr;
  bool empty = true;
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
    if (csgOf(bp, ot) != csg) continue;
    if (asksNoLocation(ot)) {
      QELBIND_TRACE_PARTS("   ...true aggregate ", nameOf(ot->resource), " asks no location...");
      continue;
    }
    empty = false;
    bool skip = false;
    QELBIND_TRACE_PARTS("   ...found member ", nameOf(ot->resource), "...");
    const bool first = chain == nullptr;
    resource_list_structure* old = nullptr;
    if (!first) {
      old = list;
      list = nullptr;
    }
    for (option_structure* o = ot->options; o != nullptr; o = o->next) {
      QELBIND_TRACE_PARTS((first ? "      ...considering location (1st) " : "      ...considering location "),
                          nameOf(o->location), " (", hex8(static_cast<uint32_t>(o->option_state)), ")...");
      if (ot->unique == 1 && (o->option_state & kHeldHere)) {
        QELBIND_TRACE_PARTS("      ...unique resource already online! Only location: ", nameOf(o->location));
        releaseList(list);
        list = new_rl(o->location);
        if (list == nullptr) {
          releaseList(old);
          return DECISION_BAD;
        }
        if (o->option_state & OPT_BIND_HERE) skip = true;
        break;
      }
      if (!usableHere(o) || o->location == nullptr) continue;
      if (!first && !find_resource(old, o->location)) continue;
      QELBIND_TRACE_PARTS((first ? "      ...adding location " : "       ...adding location "),
                          nameOf(o->location));
      if (!addCandidate(list, o)) {
        releaseList(list);
        releaseList(old);
        return DECISION_BAD;
      }
      QELBIND_TRACE_PARTS("       location added ", nameOf(o->location));
    }
    releaseList(old);
    if (list == nullptr) {
      trace("      ...no locations!");
      iLog.set("No location available for ");
      iLog += nameOf(ot->resource);
      return DECISION_REJECTED;
    }
    if (!skip) {
      ot->next_subgroup = chain;
      chain = ot;
    }
  }
  if (empty) {
    trace("      ...finally - no locations for empty subgroup!");
    return DECISION_DONE;
  }
  trace("   ...looking for preferred selection...");
  if (vote_for_locations(bp, list, csg) != 1) return DECISION_BAD;
  // The most votes first; between equal votes the lower sum of the members'
  // ranks there, then the earlier node name: the list's order follows the
  // order of definition, which decides nothing.
  // The sums of every location of the list are taken at once, when first
  // asked: the chain stays as it is meanwhile.
  std::vector<resource_structure*> locs;
  std::vector<long> sums;
  const auto rankSum = [&](resource_structure* loc) {
    if (locs.empty()) {
      for (resource_list_structure* e = list; e != nullptr; e = e->next) locs.push_back(e->resource);
      sums.resize(locs.size());
      location_rank_sums(chain, locs.data(), locs.size(), sums.data());
    }
    for (size_t i = 0; i < locs.size(); ++i)
      if (locs[i] == loc) return sums[i];
    return location_rank_sum(chain, loc);
  };
  const auto ahead = [&](const resource_list_structure* e, const resource_list_structure* c) {
    if (e->votes != c->votes) return e->votes > c->votes;
    const long se = rankSum(e->resource), sc = rankSum(c->resource);
    if (se != sc) return se < sc;
    return strcmp(nameOf(e->resource), nameOf(c->resource)) < 0;
  };
  resource_list_structure* chosen = nullptr;
  int32_t entries = 0;
  for (resource_list_structure* e = list; e != nullptr; e = e->next) {
    QELBIND_TRACE_PARTS("      ...votes for ", nameOf(e->resource), ": ", dec(e->votes), "...");
    ++entries;
    if (e->votes > 0 && (chosen == nullptr || ahead(e, chosen))) chosen = e;
  }
  // Where the members' usage limits on the location voted for leave some
  // of their holders out, a location that is no bad choice and leaves
  // fewer out goes first (the most votes among those).
  if (chosen != nullptr) {
    resource_list_structure* const voted = chosen;
    const uint32_t first = usageLost(chain, voted->resource);
    uint32_t fewest = first;
    for (resource_list_structure* e = list; e != nullptr && first > 0; e = e->next) {
      if (e == voted || e->votes <= -kBadChoiceVotes / 2) continue;
      const uint32_t lost = usageLost(chain, e->resource);
      if (lost < fewest || (lost == fewest && chosen != voted && ahead(e, chosen))) {
        fewest = lost;
        chosen = e;
      }
    }
  }
  if (chosen == nullptr) {
    trace("      ...no preference - random selection...");
    int r = QelBinderMemory::current != nullptr ? QelBinderMemory::current->rand() : 0;
    if (r < 0) r = -r;
    int pos = r % entries;
    chosen = list;
    while (pos-- > 0) chosen = chosen->next;
  }
  resource_structure* loc = chosen->resource;
  QELBIND_TRACE_PARTS("   ...selected location ", nameOf(loc));
  releaseList(list);
  long result = DECISION_DONE;
  bool decided = false;
  bool noWhere = false;
  for (option_table_structure* m = chain; m != nullptr && result == DECISION_DONE; m = m->next_subgroup) {
    option_structure* o = preferred_option(bp, m, loc);
    if (o == nullptr) {
      QELBIND_TRACE_PARTS("   ...no where to bind ", nameOf(m->resource), "!");
      iLog.set("No location available for ");
      iLog += nameOf(m->resource);
      result = DECISION_REJECTED;
      noWhere = true;
      break;
    }
    result = decision_bind(bp, m, o, false);
    if (result >= DECISION_DONE && result <= DECISION_PRELIM) {
      bp->sequence -= 1;
      decided = true;
    } else {
      QELBIND_TRACE_PARTS("   ...bind of ", nameOf(o->resource), " to ", nameOf(loc), "failed!");
    }
  }
  if (decided) bp->sequence += 1;
  if (!noWhere) iLog.set("");
  return result;
}

// The one-instance members are decided in the reverse of the give-up order
// (what runs, then the higher priority, more collocation holders, the
// earlier name): of two that want one node, the one that would be given up
// last takes it, whichever the policy defines first.
long bind_anti_collocated(binding_problem_structure* bp, long csg, IString&) {
  if (bp == nullptr || csg < 1 || csg >= bp->num_csg) return DECISION_BAD;
  long result = DECISION_DONE;
  std::vector<option_table_structure*> unique;
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next)
    if (ot->unique == 1 && csgOf(bp, ot) == csg) unique.push_back(ot);
  if (unique.size() > 1 &&
      std::all_of(unique.begin(), unique.end(), [](const option_table_structure* ot) { return ot->resource != nullptr; })) {
    std::vector<std::pair<GiveUpKey, option_table_structure*>> keyed;
    keyed.reserve(unique.size());
    for (option_table_structure* ot : unique) keyed.emplace_back(giveUpKeyOf(ot), ot);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return b.first.before(a.first); });
    for (size_t k = 0; k < keyed.size(); ++k) unique[k] = keyed[k].second;
  }
  // A supporter whose choice of instance decides how many of its holders
  // the usage limits let run chooses before the partners that could take
  // the node it needs.
  std::stable_partition(unique.begin(), unique.end(), [](const option_table_structure* ot) { return usageAtStake(ot); });
  for (size_t k = 0; k < unique.size() && result == DECISION_DONE; ++k) {
    option_table_structure* ot = unique[k];
    QELBIND_TRACE_PARTS("   ...found unique member ", nameOf(ot->resource), "...");
    result = bind_unique_resource(bp, ot);
  }
  for (option_table_structure* ot = bp->opt; ot != nullptr && result == DECISION_DONE; ot = ot->next) {
    if (ot->unique != 0 || csgOf(bp, ot) != csg) continue;
    QELBIND_TRACE_PARTS("   ...found multiple member ", nameOf(ot->resource), "...");
    result = bind_multiple_resource(bp, ot, 0);
  }
  return result;
}

long bind_unique_resource(binding_problem_structure* bp, option_table_structure* ot) {
  if (bp == nullptr || ot == nullptr) return DECISION_BAD;
  if (ot->options == nullptr && ot->resource != nullptr && (ot->resource->nature & NAT_AGGREGATE_DISCARDED)) {
    QELBIND_TRACE_PARTS("      ...binding true aggregate", nameOf(ot->resource), "...");
    return DECISION_DONE;
  }
  long result = DECISION_DONE;
  bool bound = false;
  for (option_structure* o = ot->options; o != nullptr && result == DECISION_DONE && !bound;) {
    if (!(o->option_state & OPT_REQUIRED)) {
      o = o->next;
      continue;
    }
    QELBIND_TRACE_PARTS("      ...binding to required location ", nameOf(o->location), "...");
    if (o->option_state & OPT_BIND_HERE) {
      trace("         ...already bound...");
      bound = true;
      break;
    }
    result = decision_bind(bp, ot, o, false);
    if (result == DECISION_DONE) {
      bound = true;
    } else if (result >= DECISION_REJECTED && result <= DECISION_PRELIM) {
      undecide_bind(bp, ot, o);
      result = decision_bad_choice(bp, ot, o);
    }
  }
  option_structure* o = preferred_option(bp, ot, nullptr);
  while (o != nullptr && result == DECISION_DONE && !bound) {
    QELBIND_TRACE_PARTS("      ...binding to preferred location ", nameOf(o->location), "...");
    result = decision_bind(bp, ot, o, false);
    if (result == DECISION_DONE) {
      bound = true;
    } else if (result >= DECISION_REJECTED && result <= DECISION_PRELIM) {
      undecide_bind(bp, ot, o);
      result = decision_bad_choice(bp, ot, o);
    }
    if (!bound && result == DECISION_DONE) o = preferred_option(bp, ot, nullptr);
  }
  if (!bound && result == DECISION_DONE) {
    trace("      ...no binding location found!");
    result = DECISION_REJECTED;
  }
  return result;
}

long bind_multiple_resource(binding_problem_structure* bp, option_table_structure* ot, QEL_BOOL independent) {
  if (bp == nullptr || ot == nullptr) return DECISION_BAD;
  if (ot->orphan) {
    QELBIND_TRACE_PARTS("bind_multiple_resource() found orphan ", nameOf(ot->resource));
    return DECISION_DONE;
  }
  long result = DECISION_DONE;
  int32_t bound = 0;
  bool decided = false;
  for (option_structure* o = ot->options; o != nullptr; o = o->next)
    if (o->option_state & OPT_BIND_HERE) ++bound;
  for (option_structure* o = ot->options; o != nullptr && result == DECISION_DONE; o = o->next) {
    if (!(o->option_state & OPT_REQUIRED) || (o->option_state & (OPT_BIND_HERE | OPT_BAD_CHOICE))) continue;
    QELBIND_TRACE_PARTS("      ...binding to required location ", nameOf(o->location), "...");
    result = decision_bind(bp, ot, o, false);
    if (result >= DECISION_DONE && result <= DECISION_PRELIM) {
      bp->sequence -= 1;
      decided = true;
      ++bound;
    }
  }
  option_structure* o = preferred_option(bp, ot, nullptr);
  while (o != nullptr && result == DECISION_DONE &&
         (bound < ot->instances || (o->option_state & (OPT_REQUIRED | OPT_REQUESTED)))) {
    QELBIND_TRACE_PARTS("      ...binding to location ", nameOf(o->location), "...");
    const bool wanted = (o->option_state & (OPT_REQUIRED | OPT_REQUESTED)) != 0;
    result = decision_bind(bp, ot, o, false);
    if (result >= DECISION_DONE && result <= DECISION_PRELIM) {
      bp->sequence -= 1;
      decided = true;
      ++bound;
      if (independent) actualize_relationships(bp, ot, o, 1);
    }
    if (result == DECISION_DONE && (bound < ot->instances || wanted))
      o = preferred_option(bp, ot, nullptr);
    else
      break;
  }
  if (decided) bp->sequence += 1;
  QELBIND_TRACE_PARTS("      ...", dec(bound), " instances bound; target ", dec(ot->instances), "...");
  if (bound < ot->instances) {
    trace("      ...insufficient binding locations found!");
    result = DECISION_REJECTED;
  }
  return result;
}

namespace {

// backtrack's answer, while the offline phase keeps site ties, when it came
// back to the decision level the phase started from.
constexpr long kAtFloor = -2;

// The random draws of a first pass, replayed to the pass after it, so the
// second pass draws what it would have drawn alone.
struct Draws {
  QelBinderMemory::RandFunc draw = nullptr;
  void* ctx = nullptr;
  std::vector<int> taken;
  size_t replayed = 0;
  bool replay = false;
  static int next(void* p) {
    Draws* d = static_cast<Draws*>(p);
    if (d->replay && d->replayed < d->taken.size()) return d->taken[d->replayed++];
    const int r = d->draw(d->ctx);
    if (!d->replay) d->taken.push_back(r);
    return r;
  }
};

long searchFrom(binding_problem_structure* bp, IString& iLog, int32_t csg) {
  long result = DECISION_DONE;
  while (csg > 0 && csg < bp->num_csg && result == DECISION_DONE) {
    QELBIND_TRACE_PARTS("Processing csg ", dec(csg), ":");
    if (csg < bp->num_ccsg) {
      trace("   ...collocated...");
      result = bind_collocated(bp, csg, iLog);
    } else {
      trace("   ...anti_collocated...");
      result = bind_anti_collocated(bp, csg, iLog);
    }
    if (QelBinderMemory::current != nullptr) QelBinderMemory::current->bindLog().appendCR(iLog);
    if (result == DECISION_DONE) {
      ++csg;
    } else if (result == DECISION_REJECTED) {
      const long back = backtrack(bp);
      if (back == kAtFloor) return kAtFloor;
      csg = static_cast<int32_t>(back);
      if (csg > 0) result = DECISION_DONE;
    }
  }
  return result;
}

}  // namespace

// The search first keeps every site collocation between one-instance
// resources as a rule (decision_bind), within the offline decisions. When
// that search comes back to where it started after such a rule rejected a
// decision, it is done again without them, from the same state and with
// the same draws, so it ends as it would have alone (the placement check
// then gives up the holder whose partner is on another site). Without such
// a rejection the two searches are the same, and the search goes on.
long decide_offline(binding_problem_structure* bp) {
  if (bp == nullptr) return DECISION_BAD;
  IString iLog(binderPool());
  QELBIND_TRACE_PARTS("   ...", dec(bp->num_csg - 1), " constraint subgroup(s) to process...");
  QelBinderMemory* m = QelBinderMemory::current;
  const unsigned int logMark = m != nullptr ? m->bindLog().length() : 0;
  Draws draws;
  if (m != nullptr) {
    draws.draw = m->randFunc();
    draws.ctx = m->randCtx();
    m->setRand(Draws::next, &draws);
  }
  bp->offline_floor = bp->sequence;
  bp->site_ties = true;
  bp->site_tie_rejected = false;
  long result = searchFrom(bp, iLog, 1);
  if (result == kAtFloor) {
    bp->site_ties = false;
    if (bp->site_tie_rejected) {
      trace("   ...site ties kept no solution, deciding again without them...");
      if (m != nullptr) {
        const std::string kept(m->bindLog().c_str() != nullptr ? m->bindLog().c_str() : "", logMark);
        m->bindLog().set(kept.c_str());
      }
      draws.replay = true;
      iLog.set("");
      result = searchFrom(bp, iLog, 1);
    } else {
      const long back = backtrack(bp);
      result = back > 0 ? searchFrom(bp, iLog, static_cast<int32_t>(back)) : DECISION_REJECTED;
    }
  }
  bp->site_ties = false;
  if (m != nullptr) m->setRand(draws.draw, draws.ctx);
  return result;
}

long backtrack(binding_problem_structure* bp) {
  if (bp == nullptr) return 0;
  int32_t csg = -1;
  bool abort = false;
  while (csg == -1 && bp->sequence > 0 && !abort) {
    if (bp->site_ties && bp->sequence <= bp->offline_floor) return kAtFloor;
    QELBIND_TRACE_PARTS("   ...backtracking decision ", dec(bp->sequence), "...");
    const int32_t level = bp->sequence;
    for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
      QELBIND_TRACE_PARTS("      ...option sequence ", dec(ot->sequence), " for ", nameOf(ot->resource),
                          "...");
      if (ot->sequence != bp->sequence) continue;
      for (option_structure* o = ot->options; o != nullptr; o = o->next) {
        if (o->sequence < bp->sequence || !(o->option_state & OPT_BIND_HERE)) continue;
        QELBIND_TRACE_PARTS("      ...unbinding ", nameOf(o->resource), " from ", nameOf(o->location), "...");
        undecide_bind(bp, ot, o);
        if (decision_bad_choice(bp, ot, o) == 2) {
          csg = csgOf(bp, ot);
        } else {
          trace("   ...cannot backtrack decision, aborting...");
          abort = true;
          bp->sequence += 1;
        }
      }
    }
    (void)level;
    if (csg != -1 && !abort) break;
    int32_t target;
    // After a site tie rejected a decision, the search without them starts
    // from the offline phase's own start.
    const bool toFloor = abort && bp->site_ties && bp->site_tie_rejected;
    if (toFloor) {
      target = bp->offline_floor;
    } else if (abort) {
      trace("   ...backtracking all decisions, aborting...");
      target = 0;
    } else {
      trace("   ...nothing unbound, backtracking further...");
      target = bp->sequence - 1;
    }
    while (bp->sequence > target) {
      bp->sequence -= 1;
      for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
        if (ot->sequence <= bp->sequence) continue;
        int32_t top = -1;
        for (option_structure* o = ot->options; o != nullptr; o = o->next) {
          if (o->sequence > bp->sequence) {
            if (o->option_state & OPT_BAD_CHOICE) {
              QELBIND_TRACE_PARTS("      ...undoing bad choice for ", nameOf(o->resource), " on ",
                                  nameOf(o->location), "...");
              undecide_bad_choice(bp, ot, o);
              bp->sequence += 1;
            }
            if (o->option_state & OPT_BIND_HERE) {
              QELBIND_TRACE_PARTS("      ...undoing bind for ", nameOf(o->resource), " on ",
                                  nameOf(o->location), "...");
              undecide_bind(bp, ot, o);
              bp->sequence += 1;
            }
          }
          if (o->sequence > top) top = o->sequence;
        }
        ot->sequence = top;
      }
    }
    if (toFloor) return kAtFloor;
  }
  if (bp->site_ties && csg == -1 && !abort && bp->sequence <= bp->offline_floor) return kAtFloor;
  if (abort) {
    csg = -1;
    trace("   ...backtrack abort complete...");
  }
  QELBIND_TRACE_PARTS("   ...backtracked to decision ", dec(bp->sequence), " (csg ", dec(csg), ")");
  return csg;
}

QEL_BOOL setup_contributions(binding_problem_structure* bp) {
  if (bp == nullptr) return 0;
  if (bp->num_res <= 0) return 1;
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next)
    for (option_structure* o = ot->options; o != nullptr; o = o->next) {
      o->contributions = new_contribution_row(bp->num_res);
      if (o->contributions == nullptr) return 0;
    }
  return 1;
}

QEL_BOOL reset_contributions(binding_problem_structure* bp, QEL_BOOL resetArcInconsistent) {
  if (bp == nullptr) return 1;
  // The decisions go with the contributions, so do their usage charges:
  // the next round charges what it decides again.
  unchargeAll(bp);
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
    const int32_t idx = ot->master_index;
    for (option_structure* o = ot->options; o != nullptr; o = o->next) {
      const bool blocked = (o->option_state & OPT_AC3_BLOCKED) != 0;
      clear_contributions(o->contributions);
      if (resetArcInconsistent) o->option_state &= ~OPT_AC3_BLOCKED;
      // A block kept over the reset stays the option's own contribution.
      if (blocked && !resetArcInconsistent) set_contribution(bp, ot, o, idx, OPT_AC3_BLOCKED);
      const int32_t status = statusOf(bp, o, ot->resource);
      if ((status & OPT_PREBOUND) && !(status & OPT_ONLINE) && ot->resource != nullptr) ot->resource->heldBinding = 1;
      if (bp->relax == 2 && (o->option_state & OPT_FORBIDDEN) && !(status & OPT_FORBIDDEN))
        remove_contribution(bp, ot, o, idx, OPT_FORBIDDEN);
      // A forbid or bad choice that another's decision left on an option
      // not decided itself (an online phase that failed is never undone)
      // goes with the decisions: left there, the partner of a resource
      // relaxation gave up stayed forbidden by it in the rounds after. An
      // option whose own online decision failed keeps what that phase left.
      const int32_t stale =
          (o->option_state & OPT_BIND_HERE) ? 0 : o->option_state & (OPT_FORBIDDEN | OPT_BAD_CHOICE) & ~status;
      if (stale) {
        o->option_state &= ~stale;
        if (stale & OPT_FORBIDDEN) ot->open_options += 1;
      }
      set_contribution(bp, ot, o, idx, status);
    }
    if (tableInScope(bp, ot) && bp->mra != nullptr && bp->mra[ot->master_index] != nullptr)
      bp->mra[ot->master_index]->const_subgroup = 0;
  }
  bp->num_csg = 0;
  bp->num_ccsg = 0;
  return 1;
}
