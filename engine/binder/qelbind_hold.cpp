// Holding still: the last step after a solve. A resource that runs where
// every rule holds toward the others that run (its option usable, wanted
// online, its dependencies running) is stopped or moved by the new placement
// only when that placement ranks strictly higher than the one that keeps
// each such resource where it runs and moves or gives up what stands in
// their way: first more resources wanted online placed, then the higher sum
// of their priorities, then the lower sum of their selection ranks.
// Otherwise they are put back where they run, what breaks a rule beside
// them moves where it keeps every rule or is given up, and the re-placement
// completes the rest. Beside a sub-problem without a solution the new
// placement is what the failure leaves running and what was placed beside
// it; the kept ones are bound beside the failure.
//
// So a cycle on a state its own orders produced keeps what runs, and every
// cycle that stops or moves what runs raises the rank of what runs; over the
// finitely many placements of a problem, settling ends.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

constexpr int32_t kTogether = CON_COLLOCATED | CON_SITE_COLLOCATED;
constexpr int32_t kApart = CON_ANTI_COLLOCATED | CON_SITE_ANTI_COLLOCATED;
constexpr int32_t kHard = CON_COLLOCATED | CON_ANTI_COLLOCATED | CON_SITE_COLLOCATED | CON_SITE_ANTI_COLLOCATED;

// The one option t is bound to, or null.
option_structure* boundOption(const option_table_structure* t) {
  option_structure* at = nullptr;
  for (option_structure* o = t->options; o != nullptr; o = o->next)
    if (o->option_state & (OPT_BIND_HERE | OPT_PREBOUND)) {
      if (at != nullptr) return nullptr;
      at = o;
    }
  return at;
}

// The one option t runs on, or null.
option_structure* runningOption(const option_table_structure* t) {
  option_structure* at = nullptr;
  for (option_structure* o = t->options; o != nullptr; o = o->next)
    if (o->option_state & OPT_ONLINE) {
      if (at != nullptr) return nullptr;
      at = o;
    }
  return at;
}

// Whether the last cycle left t waiting to start.
bool waiting(const option_table_structure* t) {
  for (const option_structure* o = t->options; o != nullptr; o = o->next)
    if (o->resource != nullptr && (o->resource->binding_status & BST_WAITING)) return true;
  return false;
}

int64_t selectionRank(const resource_structure* r, const option_structure* o) {
  int64_t rank = 1 << 20;
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->reltype == REL_SELECT && rel->supporting == o->resource) rank = rel->order;
  return rank;
}


// Whether r is a member of grp.
bool memberOf(const resource_structure* r, const resource_structure* grp) {
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if (isMembership(rel->reltype) && rel->dependent == grp) return true;
  return false;
}

// Whether r holds a collocation of its own toward p.
bool holdsCollocation(const resource_structure* r, const resource_structure* p) {
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
    if ((rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE) && rel->supporting == p) return true;
  return false;
}

struct Entry {
  option_table_structure* t;
  option_structure* runs;  // where it runs, usable; null when it does not
  option_structure* now;   // where the new placement has it; null when given up
  bool kept = false;       // runs where every rule holds: kept where it runs
  bool yields = false;     // placed by the new placement, given up to keep the rest
  bool barred = false;     // not to be kept: a partner of its own collocation yields
  const Entry* by = nullptr;  // the kept one it yields to, or the one it goes with
  // Placed by the last cycle where it does not run, whose start waits for
  // the stops that cycle ordered: held at runs as if it ran there.
  bool waits = false;
  // The limited instance it yields to, when it yields for room.
  const resource_structure* over = nullptr;
  // Placed by the new placement where a kept one stands in its way: the
  // option it moves to instead of yielding, or null.
  option_structure* moved = nullptr;

  // Where the kept placement has it; null when it does not place it.
  const option_structure* keptAt() const { return kept ? runs : yields ? nullptr : moved ? moved : now; }
};

// The usage of limited instances, in the order first met (so that which
// is read first follows the entries, not addresses): from the charges of
// the cycle, as counted on the instance.
struct Usage {
  const binding_problem_structure* bp;
  std::vector<std::pair<const resource_structure*, int64_t>> at;
  int64_t& operator[](const resource_structure* s) {
    for (auto& p : at)
      if (p.first == s) return p.second;
    at.emplace_back(s, static_cast<int64_t>(usage_now(bp, s)));
    return at.back().second;
  }
  auto begin() { return at.begin(); }
  auto end() { return at.end(); }
};

struct Hold {
  binding_problem_structure* bp;
  // A problem without a solution: only what was placed beside the failure
  // is placed, the rest of what runs is stopped.
  bool failed;
  std::vector<Entry> entries;
  std::unordered_map<int32_t, size_t> at;  // master index -> entry
  std::unordered_map<int32_t, std::vector<const bind_given_up_structure*>> kept;

  // The code from master index i toward j, with what discards cleared.
  int32_t code(int32_t i, int32_t j) const {
    int32_t c = conCode(bp, i, j);
    if (auto it = kept.find(i); it != kept.end())
      for (const bind_given_up_structure* g : it->second) c |= g->row[j];
    if (auto it = kept.find(j); it != kept.end())
      for (const bind_given_up_structure* g : it->second) c |= g->col[i];
    return c;
  }

  Entry* entryOf(const resource_structure* r) {
    if (r == nullptr || r->option == nullptr) return nullptr;
    auto it = at.find(r->option->master_index);
    return it != at.end() && entries[it->second].t->resource == r ? &entries[it->second] : nullptr;
  }

  void collect() {
    auto add = [&](option_table_structure* t) {
      resource_structure* r = t->resource;
      if (!tableInScope(bp, t) || t->unique != 1 || r == nullptr || mraResource(bp, t->master_index) != r ||
          (r->nature & (NAT_UNCONTROLLABLE | NAT_EQUIVALENCY | NAT_CONCURRENT)))
        return;
      const bool placed = !(r->nature & NAT_DISCARDED) && (!failed || t->beside_failure);
      Entry e{t, runningOption(t), placed ? boundOption(t) : nullptr};
      if (e.runs != nullptr && !usableOption(e.runs)) e.runs = nullptr;
      at.emplace(t->master_index, entries.size());
      entries.push_back(e);
    };
    for (option_table_structure* t = bp->opt; t != nullptr; t = t->next) add(t);
    for (option_table_structure* t = bp->discard; t != nullptr; t = t->next) add(t);
    std::vector<bool> moving(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) moving[i] = entries[i].runs != nullptr && waitsElsewhere(entries[i]);
    for (size_t i = 0; i < entries.size(); ++i) placeWaiting(entries[i], moving);
  }

  // Whether the last cycle decided e's resource, which runs, on another of
  // its options, whose start waits for the stops that cycle ordered.
  static bool waitsElsewhere(const Entry& e) {
    for (const option_structure* o = e.t->options; o != nullptr; o = o->next)
      if (o != e.runs && o->resource != nullptr && (o->resource->binding_status & BST_WAITING) &&
          !(o->option_state & OPT_ONLINE))
        return true;
    return false;
  }

  // A cycle that stops something leaves what it placed beside the stops
  // waiting to start, on the option it decided; the next cycle holds it
  // there like what runs (one that runs elsewhere until then as moved
  // there), or a cycle on the state those stops produced would place afresh
  // and could undo them. A state saved before the decided option was
  // recorded may have several waiting: the most preferred usable one where
  // every tie toward what runs holds.
  void placeWaiting(Entry& e, const std::vector<bool>& moving) {
    const bool moves = moving[&e - entries.data()];
    if ((e.runs != nullptr && !moves) || (e.now != nullptr && !moves) || desiredOffline(e.t->resource)) return;
    option_structure* best = nullptr;
    int64_t bestRank = 0;
    for (option_structure* o = e.t->options; o != nullptr; o = o->next) {
      if (o->resource == nullptr || !(o->resource->binding_status & BST_WAITING) || !usableOption(o) ||
          (o->option_state & OPT_ONLINE))
        continue;
      bool fits = true;
      for (const Entry& b : entries) {
        if (&b == &e || b.runs == nullptr || b.waits || moving[&b - entries.data()]) continue;
        const int32_t c = code(e.t->master_index, b.t->master_index) | code(b.t->master_index, e.t->master_index);
        if (!tiesHold(c & kHard, o, b.runs)) fits = false;
        if (!fits) break;
      }
      const int64_t rank = selectionRank(e.t->resource, o);
      if (fits && (best == nullptr || rank < bestRank)) best = o, bestRank = rank;
    }
    if (best != nullptr) e.runs = best, e.waits = true;
  }

  // Whether a resource the new placement stops or moves runs where it may
  // be kept: one the new placement gave up must have its codes kept for
  // the re-placement, and none of it is on its way to a preferred option.
  bool displaced(const Entry& e) const {
    if (e.runs == nullptr || e.now == e.runs || desiredOffline(e.t->resource)) return false;
    for (const option_structure* o = e.t->options; o != nullptr; o = o->next)
      if (o->resource != nullptr && o->resource->wasBound == 5) return false;
    if (e.now != nullptr) return true;
    // The failure's own: stopped unless kept.
    if (failed && !(e.t->resource->nature & NAT_DISCARDED)) return true;
    auto it = kept.find(e.t->master_index);
    if (it == kept.end()) return false;
    for (const bind_given_up_structure* g : it->second)
      if (g->on_way) return false;
    return true;
  }

  // Whether r's own collocation toward a kept one has no usable option of
  // r's beside it, or r is kept apart from a kept one outside grp on every
  // usable option of its own and comes first in the give-up order: the
  // placement check would give r up alone. (Between members of grp the
  // group passes decide.)
  bool apartFromKept(const resource_structure* r, const resource_structure* grp) {
    const Entry* a = entryOf(r);
    if (a == nullptr) return false;
    for (const Entry& b : entries) {
      if (&b == a || !b.kept) continue;
      const int32_t i = a->t->master_index, j = b.t->master_index;
      int32_t rule = code(i, j) & kTogether;
      if (rule == 0 || !holdsCollocation(r, b.t->resource))
        rule = !memberOf(b.t->resource, grp) && giveUpKeyOf(a->t).before(giveUpKeyOf(b.t))
                   ? (code(i, j) | code(j, i)) & kApart
                   : 0;
      if (rule == 0) continue;
      bool fits = false;
      for (const option_structure* o = a->t->options; o != nullptr && !fits; o = o->next)
        fits = usableOption(o) && tiesHold(rule, o, b.runs);
      if (!fits) return true;
    }
    return false;
  }

  // Whether a resource wanted online depends on s (relaxation gives no
  // member up that such a one needs). One desired offline is never
  // started, so what depends on it cannot run whatever becomes of it;
  // nor does one of this problem that neither runs nor is placed hold s
  // (relaxation gave it up before s, as it gives up a dependent that
  // selects nothing).
  bool dependedOn(const resource_structure* s) {
    if (desiredOffline(s)) return false;
    for (const relationship_structure* rel = s->rels_in; rel != nullptr; rel = rel->next_in) {
      const resource_structure* d = rel->dependent;
      if ((rel->reltype != REL_DEPENDSON && rel->reltype != REL_BIND_DEPENDSON) || d == nullptr || desiredOffline(d))
        continue;
      const Entry* de = entryOf(d);
      if (de != nullptr && de->runs == nullptr && de->now == nullptr) continue;
      return true;
    }
    return false;
  }

  // A member of a group given up whole may be kept unless a mandatory
  // member of that group stays out; below priority 300 one that runs
  // nowhere does not count (as restore_groups takes it), nor one whose own
  // collocation cannot hold beside the kept ones (the placement check
  // gives it up alone when the rest runs, so keeping the rest is what a
  // cycle with the group stopped would place), nor, in a group that is not
  // mandatory itself, one that the new placement leaves out as well and
  // that nothing depends on (relaxation's last case gives such a member up
  // alone).
  bool groupAllows(const resource_structure* r) {
    for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in) {
      if (rel->reltype != REL_HASMEMBER && rel->reltype != REL_BIND_HASMEMBER) continue;
      const resource_structure* grp = rel->dependent;
      if (grp == nullptr || !(grp->nature & NAT_DISCARDED)) continue;
      for (const relationship_structure* m = grp->rels_out; m != nullptr; m = m->next_out) {
        if (m->reltype != REL_HASMEMBER && m->reltype != REL_BIND_HASMEMBER) continue;
        const resource_structure* s = m->supporting;
        if (s == nullptr || !(s->mandatory || m->mandatory) ||
            (grp->priority < 300 && (runsNowhere(s) || apartFromKept(s, grp) || waitsForGood(bp, s))))
          continue;
        const Entry* e = entryOf(s);
        if (e != nullptr && e->kept) continue;
        if (e != nullptr && e->now == nullptr && grp->priority < 300 && !grp->mandatory && !dependedOn(s)) continue;
        return false;
      }
    }
    return true;
  }

  // Whether the dependencies of e's resource let it run where it runs: a
  // supporter of a dependency runs (a start order asks nothing of one
  // that already runs). A member holds its groups' orders too.
  bool dependenciesHold(const Entry& e) {
    const resource_structure* r = e.t->resource;
    return !anyOrderHeld(r, [&](const relationship_structure* rel, bool plain) {
      const resource_structure* s = rel->supporting;
      if (s == r) return false;
      // Toward a fixed resource the dependency takes its plain form. One
      // that waits to start asks the same of the supporters of its start
      // orders.
      if (plain) {
        return (rel->reltype == REL_DEPENDSON || (e.waits && rel->reltype == REL_STARTSAFTER)) &&
               s != nullptr && (s->nature & NAT_FIXED) && fixedCannotRun(s);
      }
      if (rel->reltype != REL_BIND_DEPENDSON && !(e.waits && rel->reltype == REL_BIND_STARTSAFTER)) return false;
      if (s == nullptr || desiredOffline(s)) return true;
      if (const Entry* se = entryOf(s)) return !se->kept;
      // A floating supporter of a sub-problem solved before stays where
      // that one placed it; the room under its instance's limit is counted
      // with the rest (forCharges).
      // One of a binding subgroup without a solution may still hold the
      // last cycle's binding: it does not run (the dependency check gives
      // its holders up).
      if (s->nature & (NAT_FLOATING | NAT_EQUIVALENCY | NAT_CONCURRENT)) {
        if (!placedByProblem(bp, s) || s->option == nullptr || supporterCannotRun(bp, s)) return true;
        // One of one instance placed where it does not run is started (or
        // moved) by this cycle: it does not run meanwhile.
        const option_table_structure* st = s->option;
        const option_structure* bound = st->unique == 1 && (s->nature & NAT_FLOATING) ? boundOption(st) : nullptr;
        return bound != nullptr && bound != runningOption(st);
      }
      return !online(s) || (s->nature & NAT_DISCARDED);
    });
  }

  // Whether each collocation of a's own toward one that is not kept has
  // that one placed beside it. One not kept stays so, so this holds or
  // fails whatever else is kept.
  bool partnersBeside(const Entry& a) const {
    for (const Entry& b : entries) {
      if (&b == &a || b.kept) continue;
      const int32_t i = a.t->master_index, j = b.t->master_index;
      const int32_t held = code(i, j), c = held | code(j, i);
      if ((held & kTogether) && holdsCollocation(a.t->resource, b.t->resource) &&
          (b.now == nullptr || !tiesHold(c & kTogether, a.runs, b.now)))
        return false;
    }
    return true;
  }

  // Whether a's resource may start beside b where b runs: a usable option
  // of its own there, and no supporter of its orders kept from running.
  bool movesBeside(const Entry& a, const Entry& b, int32_t c) {
    if (startBlockedBy(bp, a.t->resource, [&](const resource_structure* s) {
          const Entry* se = entryOf(s);
          return se != nullptr && se->kept;
        }) != nullptr)
      return false;
    for (const option_structure* o = a.t->options; o != nullptr; o = o->next)
      if (o != a.runs && usableOption(o) && tiesHold(c & kHard, o, b.runs)) return true;
    return false;
  }

  // Of two kept that run apart while each holds the collocation toward the
  // other, which one yields: the one that may start beside the other when
  // that one may not move to it, else the first in the give-up order. Read
  // in the order met, the one met first yielded, also where only it could
  // run beside the other.
  // The give-up order counts every holder of a collocation here, also one
  // given up since: what the online phase met is what the hold judges.
  bool yieldsFirst(const Entry& a, const Entry& b, int32_t c) {
    const bool am = movesBeside(a, b, c), bm = movesBeside(b, a, c);
    if (am != bm) return am;
    auto key = [](const option_table_structure* t) {
      GiveUpKey k = giveUpKeyOf(t);
      k.holders = 0;
      for (const relationship_structure* rel = t->resource->rels_in; rel != nullptr; rel = rel->next_in)
        if (rel->reltype == REL_COLLOCATED && rel->dependent != nullptr) ++k.holders;
      return k;
    };
    return key(a.t).before(key(b.t));
  }

  // Which of those that run are kept: each keeps every rule toward the
  // others kept, and its own collocations have a partner beside it.
  void settle() {
    for (Entry& e : entries) e.kept = e.runs != nullptr && !e.barred && !desiredOffline(e.t->resource);
    for (bool again = true; again;) {
      again = false;
      // What may not run whatever runs beside it goes first, so that the
      // rules between pairs below are read only between those that may:
      // otherwise which of two partners stays would follow the order in
      // which they are met.
      for (bool drop = true; drop;) {
        drop = false;
        for (Entry& a : entries)
          if (a.kept && !(groupAllows(a.t->resource) && dependenciesHold(a) && partnersBeside(a)))
            a.kept = false, drop = true;
      }
      // Beside a failure, two that run apart while each holds the
      // collocation toward the other (members of one group kept together)
      // both go, and so does every other such pair among those kept at this
      // point, read at once: dropped one pair at a time, a member whose
      // partner went with another pair first could stay beside a third, by
      // the order of definition. The next cycle solves without them.
      if (failed) {
        std::vector<bool> apart(entries.size());
        for (size_t x = 0; x < entries.size(); ++x)
          for (size_t y = x + 1; y < entries.size(); ++y) {
            const Entry &a = entries[x], &b = entries[y];
            if (!a.kept || !b.kept) continue;
            const int32_t i = a.t->master_index, j = b.t->master_index;
            if ((code(i, j) & kTogether) && (code(j, i) & kTogether) &&
                !tiesHold((code(i, j) | code(j, i)) & kTogether, a.runs, b.runs))
              apart[x] = apart[y] = true;
          }
        for (size_t x = 0; x < entries.size(); ++x)
          if (apart[x]) entries[x].kept = false, again = true;
        if (again) continue;
      }
      // Each kept one that breaks a rule toward another kept one is read
      // against the kept ones as they stand, and one of those that yield
      // goes a round: the one that breaks rules toward the most kept ones,
      // then the first in the give-up order. Dropped as met, the one met
      // first went, and a partner that the one dropped later would have
      // freed was stopped in that order of definition only.
      Entry* loser = nullptr;
      int32_t loserConflicts = 0;
      std::vector<Entry*> lonely;
      for (Entry& a : entries) {
        if (!a.kept) continue;
        bool ok = true, alone = false;
        int32_t conflicts = 0;
        for (Entry& b : entries) {
          if (&b == &a) continue;
          const int32_t i = a.t->master_index, j = b.t->master_index;
          const int32_t held = code(i, j), c = held | code(j, i);
          if (!(c & (kHard | CON_IS_STARTABLE))) continue;
          if (b.kept) {
            if (tiesHold(c, a.runs, b.runs)) continue;
            ++conflicts;
            // The holder of a collocation yields; of two kept apart, the
            // first in the give-up order.
            const bool together = (c & kTogether) && !tiesHold(c & kTogether, a.runs, b.runs);
            if (together ? (held & kTogether) != 0 && (!(code(j, i) & kTogether) || yieldsFirst(a, b, c))
                         : giveUpKeyOf(a.t).before(giveUpKeyOf(b.t)))
              ok = false;
          } else if ((held & kTogether) && holdsCollocation(a.t->resource, b.t->resource) &&
                     (b.now == nullptr || !tiesHold(c & kTogether, a.runs, b.now))) {
            // Its own collocation toward one that is not placed beside it:
            // it goes whatever else is kept.
            ok = false;
            alone = true;
          }
        }
        if (alone) {
          lonely.push_back(&a);
          continue;
        }
        if (!ok && (loser == nullptr || conflicts > loserConflicts ||
                    (conflicts == loserConflicts && giveUpKeyOf(a.t).before(giveUpKeyOf(loser->t)))))
          loser = &a, loserConflicts = conflicts;
      }
      for (Entry* a : lonely) a->kept = false, again = true;
      if (again) continue;
      if (loser != nullptr) {
        loser->kept = false;
        again = true;
        continue;
      }
      // The kept ones' dependencies within the supporters' usage limits:
      // a holder the new placement places and does not keep takes no room
      // from them (it yields below where they need it).
      if (again) continue;
      Usage use = baseUse();
      for (Entry& a : entries) {
        if (!a.kept) continue;
        forCharges(a, [&](const resource_structure* s) { ++use[s]; });
      }
      // Over a limit, the kept ones given up by the new placement go first,
      // then the later in the give-up order.
      const resource_structure* over = nullptr;
      Entry* drop = firstOverLimit(
          use, [](const Entry& a) { return a.kept; }, [](const Entry& a) { return a.now == nullptr; }, &over);
      if (drop != nullptr) {
        drop->kept = false;
        again = true;
      }
    }
  }

  // The entry that gives way first under the first usage limit that use
  // passes: of the eligible entries charged to that instance, one that is
  // idle first, then the earlier in the give-up order; *over is set to the
  // instance. Null when no limit passed has an eligible entry.
  template <typename Eligible, typename Idle>
  Entry* firstOverLimit(Usage& use, Eligible eligible, Idle idle, const resource_structure** over) {
    for (const auto& charge : use) {
      const resource_structure* s = charge.first;
      if (charge.second <= static_cast<int64_t>(s->usage_limit)) continue;
      Entry* pick = nullptr;
      for (Entry& e : entries) {
        if (!eligible(e)) continue;
        bool here = false;
        forCharges(e, [&](const resource_structure* x) { here = here || x == s; });
        if (!here) continue;
        if (pick == nullptr ||
            (idle(e) != idle(*pick) ? idle(e) : giveUpKeyOf(e.t).before(giveUpKeyOf(pick->t))))
          pick = &e;
      }
      if (pick != nullptr) {
        *over = s;
        return pick;
      }
    }
    return nullptr;
  }

  // Where e's resource ends with its supporters in the kept placement: the
  // instance of each bound dependency whose supporter has a usage limit
  // and is kept, or placed and not yielding. A holder desired offline
  // takes no user.
  template <typename F>
  void forCharges(const Entry& e, F f) {
    if (!takesUsage(e.t->resource)) return;
    for (const relationship_structure* rel = e.t->resource->rels_out; rel != nullptr; rel = rel->next_out) {
      if (rel->reltype != REL_BIND_DEPENDSON || rel->supporting == nullptr) continue;
      const resource_structure* s = rel->supporting;
      if (const Entry* se = entryOf(s)) {
        const option_structure* o = se->keptAt();
        s = o != nullptr ? o->resource : nullptr;
      } else if (s->nature & NAT_FLOATING) {
        // Placed by a sub-problem solved before: the member it stays on.
        s = placedByProblem(bp, s) ? dependency_target(bp, const_cast<resource_structure*>(s), failed) : nullptr;
      }
      if (s != nullptr && s->usage_limit != 0) f(s);
    }
  }

  // The usage of each limited instance without the charges of the entries
  // that the new placement places with their supporters (those that take
  // usage: the count read from the placement holds no other).
  Usage baseUse() {
    Usage use{bp, {}};
    for (const Entry& u : entries) {
      if (u.now == nullptr || !takesUsage(u.t->resource)) continue;
      for (const relationship_structure* rel = u.t->resource->rels_out; rel != nullptr; rel = rel->next_out) {
        if (rel->reltype != REL_BIND_DEPENDSON || rel->supporting == nullptr) continue;
        const resource_structure* s = rel->supporting;
        if (const Entry* se = entryOf(s)) {
          s = se->now != nullptr ? se->now->resource : nullptr;
        } else if (s->nature & NAT_FLOATING) {
          s = placedByProblem(bp, s) ? dependency_target(bp, const_cast<resource_structure*>(s), failed) : nullptr;
        }
        if (s == nullptr || s->usage_limit == 0) continue;
        int64_t& n = use[s];
        n = n > 0 ? n - 1 : 0;
      }
    }
    return use;
  }

  // The rank of what a placement runs, over the entries: each one placed
  // counts, by count, then priority, then the lower selection rank. The
  // priority is read without the raise of a cycle that binds afresh: that
  // raise follows the cycle (the first after a start) and a resource's own
  // observed state, which for a floating one that runs nowhere can still
  // read as running, so a plain run on a settled state would rank its
  // placements otherwise than the cycle that settled it.
  struct Rank {
    int64_t count = 0, priority = 0, selection = 0;
    bool above(const Rank& o) const {
      if (count != o.count) return count > o.count;
      if (priority != o.priority) return priority > o.priority;
      return selection < o.selection;
    }
    void add(const Entry& e, const option_structure* o) {
      if (o == nullptr || desiredOffline(e.t->resource)) return;
      ++count;
      priority += static_cast<int64_t>(e.t->resource->priority) - (e.t->resource->raised ? 10 : 0);
      selection += selectionRank(e.t->resource, o);
    }
  };

  // Another option of u's, not desired offline, where it may start and
  // every hard tie toward what the kept placement places holds (the most
  // preferred such one), or null. Nothing moves beside a failure, nor one
  // desired offline, nor a supporter whose placed holders it charges, nor
  // one with a hard tie toward a resource the hold does not judge.
  option_structure* moveFor(const Entry& u) {
    const resource_structure* r = u.t->resource;
    if (failed || desiredOffline(r)) return nullptr;
    for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
      if (rel->reltype == REL_BIND_DEPENDSON && rel->dependent != nullptr && takesUsage(rel->dependent))
        if (const Entry* d = entryOf(rel->dependent); d == nullptr || d->keptAt() != nullptr) return nullptr;
    const int32_t i = u.t->master_index;
    for (int32_t j = 0; j < bp->num_res; ++j)
      if (j != i && at.find(j) == at.end() && ((conCode(bp, i, j) | conCode(bp, j, i)) & kHard)) return nullptr;
    if (startBlockedBy(bp, r, [&](const resource_structure* s) {
          const Entry* se = entryOf(s);
          return se != nullptr && se->keptAt() != nullptr;
        }) != nullptr)
      return nullptr;
    option_structure* best = nullptr;
    int64_t bestRank = 0;
    for (option_structure* o = u.t->options; o != nullptr; o = o->next) {
      if (o == u.now || !usableOption(o) || o->resource == nullptr || (o->resource->desired_status & 0x4)) continue;
      bool fits = true;
      for (const Entry& b : entries) {
        const option_structure* q = b.keptAt();
        if (&b == &u || q == nullptr) continue;
        const int32_t j = b.t->master_index;
        if (!tiesHold((code(i, j) | code(j, i)) & kHard, o, q)) {
          fits = false;
          break;
        }
      }
      const int64_t rank = selectionRank(r, o);
      if (fits && (best == nullptr || rank < bestRank)) best = o, bestRank = rank;
    }
    return best;
  }

  // Marks what of the new placement breaks a rule beside the kept ones,
  // what holds a collocation toward one that yields (it would stand alone),
  // and what depends on or starts after one that yields.
  void markYielding() {
    for (Entry& e : entries) e.yields = false, e.by = nullptr, e.over = nullptr, e.moved = nullptr;
    for (bool again = true; again;) {
      again = false;
      for (Entry& u : entries) {
        if (u.kept || u.yields || u.now == nullptr) continue;
        const option_structure* up = u.moved != nullptr ? u.moved : u.now;
        for (const Entry& a : entries) {
          if (&a == &u || (!a.kept && !a.yields)) continue;
          const int32_t i = u.t->master_index, j = a.t->master_index;
          const int32_t held = code(i, j), c = held | code(j, i);
          if (!(c & kHard)) continue;
          if (a.kept ? !tiesHold(c, up, a.runs)
                     : (held & kTogether) != 0 && holdsCollocation(u.t->resource, a.t->resource)) {
            // In the way of a kept one only: it moves where it keeps
            // every rule, if it can, rather than go.
            option_structure* m = a.kept && u.moved == nullptr ? moveFor(u) : nullptr;
            if (m != nullptr) {
              u.moved = m;
              u.by = &a;
              again = true;
            } else {
              u.moved = nullptr;
              u.yields = true;
              u.by = &a;
            }
            break;
          }
        }
        for (const relationship_structure* rel = u.t->resource->rels_out; rel != nullptr && !u.yields;
             rel = rel->next_out) {
          if (rel->reltype != REL_BIND_DEPENDSON && rel->reltype != REL_BIND_STARTSAFTER) continue;
          const Entry* s = entryOf(rel->supporting);
          u.yields = s != nullptr && s->yields;
          u.by = s;
        }
        again = again || u.yields;
      }
      if (again) continue;
      // What the new placement places beside the kept ones within the
      // supporters' usage limits: of the holders it places and does not
      // keep, one that does not run yields first, then the first in the
      // give-up order.
      Usage use = baseUse();
      for (const Entry& e : entries)
        if (e.keptAt() != nullptr) forCharges(e, [&](const resource_structure* s) { ++use[s]; });
      const resource_structure* over = nullptr;
      Entry* out = firstOverLimit(
          use, [](const Entry& u) { return !u.kept && !u.yields && u.now != nullptr; },
          [](const Entry& u) { return u.runs == nullptr; }, &over);
      if (out != nullptr) {
        out->yields = true;
        out->by = nullptr;
        out->over = over;
        again = true;
      }
    }
  }
};

// Bars from keeping each kept one whose own collocation partner yields:
// kept, it would run without its partner. False when there is none.
bool barLonely(Hold& h) {
  bool any = false;
  for (Entry& a : h.entries) {
    if (!a.kept) continue;
    for (const Entry& b : h.entries)
      if (&b != &a && b.yields && (h.code(a.t->master_index, b.t->master_index) & kTogether) &&
          holdsCollocation(a.t->resource, b.t->resource)) {
        a.barred = true;
        any = true;
        break;
      }
  }
  return any;
}

// The given-up record of t that keeps its codes, or null.
bind_given_up_structure* recordOf(binding_problem_structure* bp, const option_table_structure* t) {
  for (bind_given_up_structure* g = bp->given_up; g != nullptr; g = g->next)
    if (g->ot == t && !g->on_way) return g;
  return nullptr;
}

// Takes the groups that hold r back from those given up whole.
void reviveGroups(binding_problem_structure* bp, resource_structure* r, int depth = 0) {
  if (depth > 8) return;
  for (relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in) {
    if (rel->reltype != REL_HASMEMBER && rel->reltype != REL_BIND_HASMEMBER) continue;
    resource_structure* grp = rel->dependent;
    if (grp == nullptr || !(grp->nature & NAT_GROUP)) continue;
    for (group_data_structure** p = &bp->gdiscard; *p != nullptr; p = &(*p)->next)
      if ((*p)->group == grp) {
        group_data_structure* g = *p;
        *p = g->next;
        g->next = bp->groups;
        bp->groups = g;
        grp->nature &= ~static_cast<uint32_t>(NAT_DISCARDED | NAT_AGGREGATE_DISCARDED);
        grp->gave_up = 0;
        bindLogLine("Kept group ", nameOf(grp), " for ", nameOf(r));
        break;
      }
    reviveGroups(bp, grp, depth + 1);
  }
}

// Moves the live table t from where it is bound to to, with the usage
// charges of its placed dependents.
void moveBack(binding_problem_structure* bp, option_table_structure* t, option_structure* from, option_structure* to,
              const char* say = "Kept ", const char* on = " on ") {
  rebindSolved(bp, t, from, to);
  uint32_t n = 0;
  for (const relationship_structure* rel = t->resource->rels_in; rel != nullptr; rel = rel->next_in) {
    const resource_structure* d = rel->dependent;
    if (rel->reltype == REL_BIND_DEPENDSON && d != nullptr && takesUsage(d) && !(d->nature & NAT_DISCARDED) && d->option != nullptr &&
        boundOption(d->option) != nullptr)
      ++n;
  }
  if (n > 0 && from->resource != nullptr && to->resource != nullptr) {
    from->resource->usage_test = from->resource->usage_test >= n ? from->resource->usage_test - n : 0;
    to->resource->usage_test += n;
  }
  bindLogLine(say, nameOf(t->resource), on, nameOf(to->location));
}

// Beside a failure, puts the kept ones back where they run, bound: the
// supporters of dependencies first, so that a dependent's charge finds the
// member its supporter is kept on.
int32_t keepBesideFailure(Hold& h) {
  int32_t changed = 0;
  for (bool more = true; more;) {
    more = false;
    for (Entry& e : h.entries) {
      if (!e.kept || !h.displaced(e)) continue;
      option_structure* from = e.t->beside_failure ? boundOption(e.t) : nullptr;
      if (from == e.runs) continue;
      if (from != nullptr) {
        moveBack(h.bp, e.t, from, e.runs);
        ++changed;
        continue;
      }
      bool ready = true;
      for (const relationship_structure* rel = e.t->resource->rels_out; rel != nullptr && ready; rel = rel->next_out)
        if (rel->reltype == REL_BIND_DEPENDSON)
          if (const Entry* s = h.entryOf(rel->supporting); s != nullptr && s != &e && s->kept && !s->t->beside_failure)
            ready = false;
      if (ready && keep_beside_failure(h.bp, e.t, e.runs)) {
        ++changed;
        more = true;
      }
    }
  }
  return changed;
}

int32_t holdRunning(binding_problem_structure* bp, bool failed) {
  if (bp == nullptr || bp->mra == nullptr) return 0;
  // Without anything that runs there is nothing to hold: no set-up.
  bool runs = false;
  for (const option_table_structure* t = bp->opt; t != nullptr && !runs; t = t->next)
    runs = (runningOption(t) != nullptr || (failed && waiting(t))) &&
           ((failed && !t->beside_failure) || boundOption(t) != runningOption(t));
  for (const option_table_structure* t = bp->discard; t != nullptr && !runs; t = t->next)
    runs = runningOption(t) != nullptr || waiting(t);
  if (!runs) return 0;
  Hold h{bp, failed, {}, {}, {}};
  for (const bind_given_up_structure* g = bp->given_up; g != nullptr; g = g->next)
    if (tableInScope(bp, g->ot)) h.kept[g->ot->master_index].push_back(g);
  h.collect();
  if (std::none_of(h.entries.begin(), h.entries.end(), [&](const Entry& e) { return h.displaced(e); })) return 0;
  // Which are kept and what yields to them, until no kept one would be
  // left without the partner of its own collocation.
  do {
    h.settle();
    bool any = false;
    for (const Entry& e : h.entries) any = any || (e.kept && h.displaced(e));
    if (!any) return 0;
    h.markYielding();
  } while (barLonely(h));
  // Only the entries that differ between the two placements count.
  Hold::Rank fresh, keep;
  for (const Entry& e : h.entries) {
    const option_structure* k = e.keptAt();
    if (k == e.now) continue;
    fresh.add(e, e.now);
    keep.add(e, k);
  }
  if (fresh.above(keep)) return 0;
  int32_t changed = 0;
  // What stands in the way goes first.
  for (Entry& e : h.entries) {
    if (!e.yields || e.t->listed_in != bp) continue;
    if (e.over != nullptr)
      bindLogLine("Placement breaks a rule: ", nameOf(e.t->resource), " yields to the usage limit of ", nameOf(e.over));
    else if (e.by != nullptr && e.by->kept)
      bindLogLine("Placement breaks a rule: ", nameOf(e.t->resource), " yields to ", nameOf(e.by->t->resource));
    else
      bindLogLine("Placement breaks a rule: ", nameOf(e.t->resource), " goes with ",
                  e.by != nullptr ? nameOf(e.by->t->resource) : "");
    // A decision's charges go with the discard; those of a re-placement
    // are taken back here.
    bool decided = false;
    for (const bind_charge_structure* c = bp->charges; c != nullptr && !decided; c = c->next) decided = c->od == e.now;
    if (!decided) uncharge_placement(bp, e.t->resource);
    if (discard_option(bp, e.t, 0)) {
      e.t->resource->gave_up = BIND_GAVE_UP_RESOURCE;
      e.t->beside_failure = false;
      ++changed;
    }
  }
  if (failed) return changed + keepBesideFailure(h);
  for (Entry& e : h.entries) {
    if (e.moved == nullptr || e.yields || (e.t->resource->nature & NAT_DISCARDED)) continue;
    option_structure* from = boundOption(e.t);
    if (from == nullptr || from == e.moved) continue;
    moveBack(bp, e.t, from, e.moved, "Moved ", " to ");
    ++changed;
  }
  for (Entry& e : h.entries) {
    if (!e.kept || !h.displaced(e)) continue;
    resource_structure* r = e.t->resource;
    if (!(r->nature & NAT_DISCARDED)) {
      option_structure* from = boundOption(e.t);
      if (from != nullptr && from != e.runs) {
        moveBack(bp, e.t, from, e.runs);
        ++changed;
      }
      continue;
    }
    bind_given_up_structure* g = recordOf(bp, e.t);
    if (g == nullptr) continue;
    reviveGroups(bp, r);
    if (restore_on(bp, g, e.runs)) ++changed;
  }
  return changed;
}

}  // namespace

int32_t hold_running(binding_problem_structure* bp) { return holdRunning(bp, false); }

int32_t hold_beside_failure(binding_problem_structure* bp) { return holdRunning(bp, true); }

