// Decisions and their undoing: a bind decision is marked, checked and
// propagated (usage of dependents and supporting resources, the resource's
// other options, its site, the co-constraint resources); a bad choice forbids
// one option. Every decision is numbered; rejected and preliminary ones keep
// their marks for the caller to take back.
//
// Usage charges are recorded per decision (bind_charge_structure), so that a
// rejection in the supporting phase and the undo take back exactly the units
// charged, and no counter goes below zero.
#include <charconv>
#include <inttypes.h>

#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

const int32_t kUnusable = OPT_FORBIDDEN | OPT_FAILED | OPT_AC3_BLOCKED;  // 0x601
const int32_t kHeld = OPT_REQUIRED | OPT_PREBOUND | OPT_ONLINE;          // 0x10A

std::string hexAddr(const void* p) {
  char b[24];
  snprintf(b, sizeof b, "%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return b;
}

int32_t contAt(const option_structure* o, int32_t idx) { return contribution_at(o, idx); }

// Takes one contribution back only where it is held: a flag never set at idx
// has nothing to take back.
void takeBack(binding_problem_structure* bp, option_table_structure* t, option_structure* o, int32_t idx, int32_t cont) {
  if (o->contributions != nullptr && (contribution_at(o, idx) & cont) == 0) return;
  remove_contribution(bp, t, o, idx, cont);
}

bool decided(const resource_structure* r);

// Whether the offline phase keeps the site tie between the holder h and
// its partner p as a rule: both are to run (one desired offline, itself or
// through its group, is not started, and the placement check settles such
// a tie), or h is to run and holds the tie toward p, desired offline, only
// through a group: the placement check gives up only a holder whose own
// tie it is, so p is bound on h's site, as a collocation through a group
// binds it beside h.
bool keepsSiteTie(const binding_problem_structure* bp, const resource_structure* h, const resource_structure* p) {
  if (!bp->site_ties || !wantedOnline(h) || desiredOffline(h)) return false;
  if (!desiredOffline(p)) return wantedOnline(p);
  for (const relationship_structure* rel = h->rels_out; rel != nullptr; rel = rel->next_out)
    if ((rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE) && rel->supporting == p) return false;
  return true;
}

// Whether o is the option of t decided in this round.
bool boundHere(const option_table_structure* t, const option_structure* o) {
  return (o->option_state & OPT_BIND_HERE) &&
         (o->contributions == nullptr || (contribution_at(o, t->master_index) & OPT_BIND_HERE));
}

resource_structure* selectPartner(binding_problem_structure* bp, resource_structure* e, option_structure* od,
                                  resource_structure* p, QEL_BOOL* bad, QEL_BOOL backCheck) {
  if (bad != nullptr) *bad = 0;
  if (p == nullptr) return nullptr;
  if (p->nature & NAT_FLOATING) return single_select(bp, e, od, p);
  if (p->nature & (NAT_EQUIVALENCY | NAT_CONCURRENT)) return multi_select(bp, e, od, p, bad, backCheck);
  // A resource of the problem decides for itself (its table may be built
  // only with a later sub-problem): the pair is charged by the second of
  // the two decisions, as with an aggregate.
  if (p->ct != nullptr && !decided(p)) return nullptr;
  return p;
}

// Whether r's table has a decision in place. The decision's own mark in
// the contributions tells: a reset clears the contributions, while the
// option's state may keep the mark of a decision of an earlier round
// (one rejected in the online phase), which is no decision of this one.
bool decided(const resource_structure* r) {
  const option_table_structure* t = r->option;
  if (t == nullptr) return false;
  for (const option_structure* o = t->options; o != nullptr; o = o->next)
    if ((o->option_state & OPT_BIND_HERE) &&
        (o->contributions == nullptr || (contribution_at(o, t->master_index) & OPT_BIND_HERE)))
      return true;
  return false;
}

// Affinities and anti-affinities: preferences, loosened where they cost.
bool isPreference(int32_t t) { return t == REL_AFFINITY || t == REL_ANTI_AFFINITY; }

// The members of the group g that take a user of S by a dependency.
uint32_t usersOf(const resource_structure* g, const resource_structure* S) {
  uint32_t n = 0;
  for (const relationship_structure* m = g->rels_out; m != nullptr; m = m->next_out) {
    const resource_structure* h = m->supporting;
    if ((m->reltype != REL_HASMEMBER && m->reltype != REL_BIND_HASMEMBER) || h == nullptr || !takesUsage(h)) continue;
    for (const relationship_structure* d = h->rels_out; d != nullptr; d = d->next_out)
      if ((d->reltype == REL_BIND_DEPENDSON || d->reltype == REL_DEPENDSON) && d->supporting == S) {
        ++n;
        break;
      }
  }
  return n;
}

// Whether every mandatory member of the group g has an instance that can
// be started.
bool mandatoryStartable(const resource_structure* g) {
  for (const relationship_structure* m = g->rels_out; m != nullptr; m = m->next_out)
    if (isMembership(m->reltype) && m->supporting != nullptr && (m->mandatory || m->supporting->mandatory) &&
        !memberStartable(m->supporting))
      return false;
  return true;
}

}  // namespace

// The dependents of the floating supporter S that run, other than own's,
// and have no decision yet (in this sub-problem or one still to come):
// a new dependent leaves their charges room, so they keep their place.

uint32_t qelbind::runningUndecided(const resource_structure* S, const option_table_structure* own) {
  return undecidedAhead(S, own != nullptr ? own->resource : nullptr, false);
}

// Whether h, of one instance, has a usable option where its place costs no
// resource kept apart from it its own.
static bool placeCostsNothing(const resource_structure* h);

// Whether h holds nothing but its dependency on S and is held by partners
// that need it running beside them (a collocation, a site one too) and hold
// nothing else, nothing else tied to them: given the user, h runs with them,
// so more run than with a loose holder, and nothing else decides whether
// they can.
static bool carriesPartner(const resource_structure* h, const resource_structure* S) {
  auto only = [](const resource_structure* r, const resource_structure* to, bool tie) {
    if (!(r->nature & NAT_FLOATING) || !(r->nature & NAT_UNGROUPED)) return false;
    for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out) {
      if (rel->reltype == REL_SELECT) continue;
      if (rel->supporting == to && (tie ? (rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE)
                                        : (rel->reltype == REL_BIND_DEPENDSON || rel->reltype == REL_DEPENDSON)))
        continue;
      return false;
    }
    return true;
  };
  if (h == nullptr || !only(h, S, false) || runsNowhere(h)) return false;
  bool carries = false;
  for (const relationship_structure* rel = h->rels_in; rel != nullptr; rel = rel->next_in) {
    const resource_structure* d = rel->dependent;
    if ((rel->reltype != REL_COLLOCATED && rel->reltype != REL_COLLOCATEDSITE) || d == nullptr || d == h ||
        d->rels_in != nullptr || !only(d, h, true))
      return false;
    if (!(d->nature & NAT_DISCARDED) && mayRun(d) && !runsNowhere(d)) carries = true;
  }
  return carries;
}

uint32_t qelbind::undecidedAhead(const resource_structure* S, const resource_structure* own, bool byPriority,
                                 uint32_t limit, bool costs) {
  uint32_t n = 0;
  // By priority only between holders that hold nothing else: a slot left
  // to one of higher priority takes from no other rule. A member of a
  // group that runs whole (300 and above) and holds nothing but that
  // counts by the group's priority: the group needs a user for each such
  // member, whichever binding subgroup is decided first.
  // One held apart from others (and nothing else) leaves the user to a
  // loose holder of no lower priority: taken by the loose one, the user
  // costs nothing, while this one's place may be what a resource kept apart
  // from it needs. Where its place costs such a resource its own (costs),
  // to a loose holder of any priority: one more runs.
  const bool loose = byPriority && looseHolder(own, S);
  const bool apart = byPriority && !loose && apartHolder(own, S);
  for (const relationship_structure* rel = S->rels_in; rel != nullptr; rel = rel->next_in) {
    const resource_structure* h = rel->dependent;
    if (rel->reltype != REL_BIND_DEPENDSON || h == nullptr || (h->nature & NAT_DISCARDED) || h == own ||
        !takesUsage(h) || decided(h))
      continue;
    if (holderRuns(h) ||
        (loose && mayRun(h) &&
         ((h->priority > own->priority && (looseHolder(h, S) || (apartHolder(h, S) && placeCostsNothing(h)))) ||
          wholeGroupPriority(h, S, limit) > own->priority || carriesPartner(h, S))) ||
        (apart && mayRun(h) && (costs || h->priority >= own->priority) && looseHolder(h, S)))
      ++n;
  }
  return n;
}

int64_t qelbind::wholeGroupPriority(const resource_structure* h, const resource_structure* S, uint32_t limit) {
  int64_t priority = -1;
  if (h == nullptr) return priority;
  for (const relationship_structure* rel = h->rels_in; rel != nullptr; rel = rel->next_in) {
    const resource_structure* g = rel->dependent;
    // A preference toward it decides nothing of where the group runs.
    if (isPreference(rel->reltype)) continue;
    if ((rel->reltype != REL_HASMEMBER && rel->reltype != REL_BIND_HASMEMBER) || g == nullptr ||
        !(g->nature & NAT_GROUP) || g->priority < 300)
      return -1;
    // A group whose members need more users of S than the limit holds
    // never runs whole: no room is kept for it.
    if (limit != 0 && usersOf(g, S) > limit) return -1;
    // Nor for one with a mandatory member that can never be started.
    if (!mandatoryStartable(g)) return -1;
    priority = std::max<int64_t>(priority, g->priority);
  }
  // A group holder's own members are its instances, as selections are.
  for (const relationship_structure* rel = h->rels_out; rel != nullptr; rel = rel->next_out) {
    if (rel->reltype == REL_SELECT || isMembership(rel->reltype) || isPreference(rel->reltype)) continue;
    if ((rel->reltype == REL_BIND_DEPENDSON || rel->reltype == REL_DEPENDSON) && rel->supporting == S) continue;
    return -1;
  }
  return priority;
}

// Whether h holds nothing but its dependency on S: no tie, order or group
// of its own and nothing tied to it, so where it runs decides nothing else.
bool qelbind::looseHolder(const resource_structure* h, const resource_structure* S) {
  if (h == nullptr || h->rels_in != nullptr) return false;
  for (const relationship_structure* rel = h->rels_out; rel != nullptr; rel = rel->next_out) {
    if (rel->reltype == REL_SELECT) continue;
    if ((rel->reltype == REL_BIND_DEPENDSON || rel->reltype == REL_DEPENDSON) && rel->supporting == S) continue;
    return false;
  }
  return true;
}

namespace {

// The nodes r may be placed on: its usable options, or, its table still to
// come, the nodes of the instances it selects that can be started.
std::vector<const resource_structure*> usableNodes(const resource_structure* r) {
  std::vector<const resource_structure*> out;
  if (r->option != nullptr && r->option->resource == r) {
    for (const option_structure* o = r->option->options; o != nullptr; o = o->next)
      if (usableOption(o) && o->location != nullptr) out.push_back(o->location);
    return out;
  }
  for (const relationship_structure* c = r->rels_out; c != nullptr; c = c->next_out) {
    if (c->reltype != REL_SELECT || !instanceStartable(c->supporting)) continue;
    for (const relationship_structure* n = c->supporting->rels_out; n != nullptr; n = n->next_out)
      if (n->reltype == REL_RUNSON && n->supporting != nullptr) out.push_back(n->supporting);
  }
  return out;
}

// Whether nodes a and b keep a separation of type t (an anti-collocation
// or a site one), as the options on them would.
bool nodesApart(const resource_structure* a, const resource_structure* b, int32_t t) {
  if (t == REL_ANTI_COLLOCATED || a->color == 0 || b->color == 0) return a != b;
  return a->color != b->color;
}

// Whether own placed on node at leaves a resource kept apart from it, wanted
// online and of one instance, without any node apart from at.
bool costsAt(const resource_structure* own, const resource_structure* at) {
  auto costs = [&](const resource_structure* p, int32_t t) {
    if (p == nullptr || p == own || !wantedOnline(p) || desiredOffline(p) ||
        (p->option != nullptr && p->option->resource == p && p->option->unique != 1))
      return false;
    for (const resource_structure* n : usableNodes(p))
      if (nodesApart(n, at, t)) return false;
    return true;
  };
  for (const relationship_structure* rel = own->rels_out; rel != nullptr; rel = rel->next_out)
    if ((rel->reltype == REL_ANTI_COLLOCATED || rel->reltype == REL_ANTICOLLOCATEDSITE) &&
        costs(rel->supporting, rel->reltype))
      return true;
  for (const relationship_structure* rel = own->rels_in; rel != nullptr; rel = rel->next_in)
    if ((rel->reltype == REL_ANTI_COLLOCATED || rel->reltype == REL_ANTICOLLOCATEDSITE) &&
        costs(rel->dependent, rel->reltype))
      return true;
  return false;
}

}  // namespace

bool qelbind::costsPartner(const resource_structure* own, const option_structure* od) {
  return own != nullptr && od != nullptr && od->location != nullptr && costsAt(own, od->location);
}

static bool placeCostsNothing(const resource_structure* h) {
  for (const resource_structure* n : usableNodes(h))
    if (!costsAt(h, n)) return true;
  return false;
}

bool qelbind::apartHolder(const resource_structure* h, const resource_structure* S) {
  if (h == nullptr || !(h->nature & NAT_FLOATING) || !(h->nature & NAT_UNGROUPED)) return false;
  auto separation = [](int32_t t) {
    return t == REL_ANTI_COLLOCATED || t == REL_ANTICOLLOCATEDSITE || t == REL_ANTI_AFFINITY;
  };
  bool kept = false;
  for (const relationship_structure* rel = h->rels_in; rel != nullptr; rel = rel->next_in) {
    if (!separation(rel->reltype)) return false;
    kept = true;
  }
  for (const relationship_structure* rel = h->rels_out; rel != nullptr; rel = rel->next_out) {
    if (rel->reltype == REL_SELECT) continue;
    if ((rel->reltype == REL_BIND_DEPENDSON || rel->reltype == REL_DEPENDSON) && rel->supporting == S) continue;
    if (!separation(rel->reltype)) return false;
    kept = true;
  }
  return kept;
}

bool qelbind::mayRun(const resource_structure* h) {
  if (!wantedOnline(h) || desiredOffline(h)) return false;
  if (h->option != nullptr) {
    // One given up keeps the forbids of the round that gave it up; the
    // re-placement judges it afresh, beside the final placement.
    const bool givenUp = (h->nature & NAT_DISCARDED) != 0;
    for (const option_structure* o = h->option->options; o != nullptr; o = o->next)
      if (usableOption(o) && (givenUp || (o->option_state & OPT_BIND_HERE) ||
                              !(o->option_state & (OPT_FORBIDDEN | OPT_AC3_BLOCKED | OPT_BAD_CHOICE))))
        return true;
    return false;
  }
  // Its table comes with a later sub-problem: a member it selects that can
  // be started.
  for (const relationship_structure* c = h->rels_out; c != nullptr; c = c->next_out)
    if (c->reltype == REL_SELECT && instanceStartable(c->supporting)) return true;
  return false;
}

// Whether the holder h runs: itself or one of the members it selects.
bool qelbind::holderRuns(const resource_structure* h) {
  bool runs = online(h) || (h->option != nullptr && tableOnline(h->option));
  for (const relationship_structure* c = h->rels_out; c != nullptr && !runs; c = c->next_out)
    runs = c->reltype == REL_SELECT && c->supporting != nullptr && online(c->supporting);
  return runs;
}

namespace {

void charge(binding_problem_structure* bp, option_structure* od, resource_structure* r, uint32_t count) {
  r->usage_test += count;
  bind_charge_structure* c = bp->free_charges;
  if (c != nullptr)
    bp->free_charges = c->next;
  else
    c = static_cast<bind_charge_structure*>(perm_mem(sizeof(bind_charge_structure)));
  // Without a record the charge cannot be taken back exactly; it stays, as
  // it would without any bookkeeping.
  if (c == nullptr) return;
  c->od = od;
  c->res = r;
  c->count = count;
  c->next = bp->charges;
  bp->charges = c;
}

void uncharge(bind_charge_structure* c) {
  c->res->usage_test = c->res->usage_test >= c->count ? c->res->usage_test - c->count : 0;
}

// Takes back the charges pushed since upTo (the records at the head).
void unchargeSince(binding_problem_structure* bp, bind_charge_structure* upTo) {
  while (bp->charges != nullptr && bp->charges != upTo) {
    bind_charge_structure* c = bp->charges;
    bp->charges = c->next;
    uncharge(c);
    c->next = bp->free_charges;
    bp->free_charges = c;
  }
}

}  // namespace

void qelbind::unchargeAll(binding_problem_structure* bp) { unchargeSince(bp, nullptr); }

void qelbind::chargeDecision(binding_problem_structure* bp, option_structure* od, resource_structure* res,
                             uint32_t count) {
  charge(bp, od, res, count);
}

// Takes back every charge recorded for the decision on od.
void qelbind::unchargeDecision(binding_problem_structure* bp, option_structure* od) {
  for (bind_charge_structure** p = &bp->charges; *p != nullptr;) {
    bind_charge_structure* c = *p;
    if (c->od != od) {
      p = &c->next;
      continue;
    }
    *p = c->next;
    uncharge(c);
    c->next = bp->free_charges;
    bp->free_charges = c;
  }
}

namespace {

// The decision line: its pieces go into the binder log one by one, the
// whole text is built only for the bind history.
struct DecisionLine {
  int32_t seq;
  const option_structure* od;
  // The line alone, and followed by the reason (and a further piece).
  void traceLine(const char* reason = "", const char* more = "") const {
    traceParts("[decision ", dec(seq), ", bind ", nameOf(od->resource), " to ", nameOf(od->location), "] ", reason,
               more);
  }
  // The decision line followed by the reason (and a further piece), as one
  // line of the binder log and of the bind history.
  void log(const char* reason, const char* more = "") const {
    char seqText[16];
    *std::to_chars(seqText, seqText + sizeof seqText - 1, seq).ptr = '\0';
    if (QelBinderMemory::current == nullptr) return;
    QelBinderMemory* m = QelBinderMemory::current;
    m->appendLog("[decision ");
    m->appendLog(seqText);
    m->appendLog(", bind ");
    m->appendLog(nameOf(od->resource));
    m->appendLog(" to ");
    m->appendLog(nameOf(od->location));
    m->appendLog("] ");
    m->appendLog(reason);
    m->appendLog(more);
    m->appendLog('\n');
    if (historyOn()) traceLine(reason, more);
  }
};

// Whether the decided resource need not take od: another of its options is
// usable on another location, or it is a floating resource that relaxation
// may give up (alone, or as a group member).
bool hasWayOut(const option_table_structure* ot, const option_structure* od) {
  const resource_structure* S = ot->resource;
  if (S != nullptr && (S->nature & NAT_FLOATING) && !(S->nature & NAT_UNCONTROLLABLE)) return true;
  for (const option_structure* o = ot->options; o != nullptr; o = o->next) {
    if (o == od || o->location == od->location || (o->option_state & (kUnusable | OPT_BAD_CHOICE))) continue;
    if ((o->location != nullptr && o->location->excluded) || (o->resource != nullptr && o->resource->excluded))
      continue;
    return true;
  }
  return false;
}

// Whether o is the one option of the floating supporter of t whose
// instance's usage limit leaves the fewest of its holders out, fewer than
// every other usable option: an anti-affinity that moved the supporter off
// it (its partner having no other place) would cost a holder, and a
// preference costs none.
bool roomiest(const option_table_structure* t, const option_structure* o) {
  if (t->resource == nullptr || !(t->resource->nature & NAT_FLOATING) || !usableOption(o)) return false;
  const uint32_t here = usageShortfall(t, o);
  bool other = false;
  for (const option_structure* p = t->options; p != nullptr; p = p->next) {
    if (p == o || !usableOption(p) || (p->option_state & OPT_BAD_CHOICE)) continue;
    if (usageShortfall(t, p) <= here) return false;
    other = true;
  }
  return other;
}

// The one instance left to the floating supporter S of this problem that
// has no decision yet: its one option that is usable and not forbidden,
// when that instance has a usage limit; null otherwise.
const resource_structure* onlyInstance(const binding_problem_structure* bp, const resource_structure* S) {
  if (S == nullptr || !(S->nature & NAT_FLOATING) || S->option == nullptr || S->option->resource != S ||
      !tableInScope(bp, S->option) || decided(S))
    return nullptr;
  const option_structure* only = nullptr;
  for (const option_structure* o = S->option->options; o != nullptr; o = o->next) {
    if (!usableOption(o) || (o->option_state & (kUnusable | OPT_BAD_CHOICE))) continue;
    if (only != nullptr) return nullptr;
    only = o;
  }
  return only != nullptr && only->resource != nullptr && only->resource->usage_limit != 0 ? only->resource : nullptr;
}

// Whether t has an option other than self, away from the partner's option
// p, that nothing but the decision on self forbids (decided, a one-instance
// resource forbids its other options itself).
bool optionApart(const option_table_structure* t, const option_structure* self, const option_structure* p) {
  auto forbiddenElsewhere = [&](const option_structure* q) {
    if (!(q->option_state & OPT_FORBIDDEN)) return false;
    if (q->contributions == nullptr || !(self->option_state & OPT_BIND_HERE)) return true;
    return contributed_elsewhere(q, t->master_index, OPT_FORBIDDEN);
  };
  for (const option_structure* q = t->options; q != nullptr; q = q->next)
    if (q != self && usableOption(q) && !(q->option_state & (OPT_FAILED | OPT_AC3_BLOCKED | OPT_BAD_CHOICE)) &&
        !forbiddenElsewhere(q) && optionIsAntiCollocated(q, p))
      return true;
  return false;
}

// Phase 5: the constraints toward every other resource of the problem.
long coConstraints(binding_problem_structure* bp, option_table_structure* ot, option_structure* od, int32_t idx,
                   const DecisionLine& line) {
  QELBIND_TRACE("   ZKVW - test co-constraint resources ");
  const bool notHeld = (od->option_state & (OPT_ONLINE | OPT_PREBOUND)) == 0;
  // Only the tables with a code toward or from the decided resource have
  // anything to do.
  for (TableWalk w(bp, ot, idx); option_table_structure* t = w.next();) {
    if (t == ot || !tableInScope(bp, t)) continue;
    const int32_t k = conCode(bp, t->master_index, idx);
    const int32_t k2 = conCode(bp, idx, t->master_index);
    const bool violates = notHeld || (k & CON_OPTIONAL);
    if (ot->unique == 1 && (k & (CON_COLLOCATED | CON_AFFINITY))) {
      for (option_structure* o = t->options; o != nullptr; o = o->next) {
        if (optionIsCollocated(o, od) || !(o->option_state & OPT_ONLINE)) continue;
        if (o->option_state & (OPT_REQUIRED | OPT_PREBOUND)) {
          QELBIND_TRACE_PARTS("         ...oh-oh: ", nameOf(o->resource), " is Required and collocated!");
          if (violates) {
            line.log("   ...not-online and violating a non-optional constraint!");
            return DECISION_REJECTED;
          }
        }
        set_contribution(bp, t, o, idx, OPT_FORBIDDEN);
      }
    }
    if (ot->unique == 1 && (k & CON_SITE_COLLOCATED)) {
      // A holder decided already on another site loses its partner.
      if (t->unique == 1 && keepsSiteTie(bp, t->resource, ot->resource))
        for (const option_structure* o = t->options; o != nullptr; o = o->next)
          if (boundHere(t, o) && !optionIsSiteCollocated(o, od)) {
            if (historyOn()) line.traceLine("   ...site-collocated holder decided on another site!");
            bp->site_tie_rejected = true;
            return DECISION_REJECTED;
          }
      for (option_structure* o = t->options; o != nullptr; o = o->next) {
        const bool sc = optionIsSiteCollocated(o, od) != 0;
        QELBIND_TRACE_PARTS("ZKVW: COLLOCATEDSITE with", nameOf(o->resource), " ", nameOf(od->location),
                            "is site collocated ", (sc ? " yes " : " no "), " option ",
                            hexlc(static_cast<uint32_t>(o->option_state)));
        if (sc || !(o->option_state & OPT_ONLINE)) continue;
        if (o->option_state & (OPT_REQUIRED | OPT_PREBOUND)) {
          QELBIND_TRACE_PARTS("         ...oh-oh: ", nameOf(o->resource),
                              " is Required and site-collocated!");
          if (violates) line.log("   ...not-online and violating a non-optional constraint!");
        }
        QELBIND_TRACE_PARTS("ZKVW: forbid: ", nameOf(o->resource), " due to collocated site constraints !");
        set_contribution(bp, t, o, idx, OPT_FORBIDDEN);
      }
    }
    // A separation holds whichever of the two resources states it: a
    // decision that is not online does not land beside an online partner
    // while the decided resource has a way out (the codes are directional).
    const bool separated = ((k | k2) & CON_ANTI_COLLOCATED) != 0;
    for (int rule = 0; rule < 2; ++rule) {
      const int32_t bits = rule == 0 ? (CON_ANTI_COLLOCATED | CON_ANTI_AFFINITY) : CON_SITE_ANTI_COLLOCATED;
      const bool own = (k & bits) != 0;
      if (!own && !(rule == 0 && separated)) continue;
      const char* what = rule == 0 ? "anti-collocated!" : "site-anti-collocated!";
      for (option_structure* o = t->options; o != nullptr; o = o->next) {
        const bool apart = rule == 0 ? optionIsAntiCollocated(o, od) != 0 : optionIsSiteAntiCollocated(o, od) != 0;
        if (apart) continue;
        if (o->option_state & OPT_ONLINE) {
          QELBIND_TRACE_PARTS("         ...oh-oh: ", nameOf(o->resource), " is Online and not ", what);
          if (rule == 0 && separated && notHeld && hasWayOut(ot, od)) {
            QELBIND_TRACE("         ...not-online and violating a non-optional constraint!");
            return DECISION_REJECTED;
          }
          continue;
        }
        if (!own) continue;
        if (rule == 0 && !(k & CON_ANTI_COLLOCATED) && !separated &&
            ((roomiest(t, o) && !optionApart(ot, od, o)) || (roomiest(ot, od) && !optionApart(t, o, od)))) {
          QELBIND_TRACE_PARTS("         ...anti-affinity with ", nameOf(o->resource), " yields to usage limits");
          continue;
        }
        if (o->option_state & (OPT_REQUIRED | OPT_PREBOUND)) {
          QELBIND_TRACE_PARTS("         ...oh-oh: ", nameOf(o->resource), " is Required and ", what);
          if (violates) {
            QELBIND_TRACE("         ...not-online and violating a non-optional constraint!");
            return DECISION_REJECTED;
          }
        }
        set_contribution(bp, t, o, idx, OPT_FORBIDDEN);
      }
    }
    if (t->unique == 0 && (k2 & (CON_COLLOCATED | CON_AFFINITY))) {
      option_structure* pick = nullptr;
      for (option_structure* o = t->options; o != nullptr && pick == nullptr; o = o->next)
        if ((o->option_state & OPT_ONLINE) && optionIsCollocated(o, od)) pick = o;
      for (option_structure* o = t->options; o != nullptr && pick == nullptr; o = o->next)
        if (optionIsCollocated(o, od)) pick = o;
      if (pick != nullptr) set_contribution(bp, t, pick, idx, OPT_REQUESTED);
    }
  }
  return DECISION_DONE;
}

}  // namespace

long decision_bind(binding_problem_structure* bp, option_table_structure* ot, option_structure* od,
                   bool _onlineBinding) {
  if (bp == nullptr || ot == nullptr || od == nullptr) {
    trace("...bad parms!");
    return DECISION_BAD;
  }
  const int32_t idx = ot->master_index;
  resource_structure* E = mraResource(bp, idx);
  resource_structure* R = od->resource;
  resource_structure* S = ot->resource;
  resource_structure* L = od->location;
  if (E == nullptr || R == nullptr) {
    trace("...bad parms!");
    return DECISION_BAD;
  }
  QELBIND_TRACE_PARTS("Bind resource ", nameOf(R), " State:", hexlc(static_cast<uint32_t>(od->option_state)),
                      "  ADDR:", hexAddr(od), "  Loc:", (L != nullptr ? nameOf(L) : "EMPTY"));
  if ((od->option_state & OPT_BIND_HERE) && !(od->option_state & OPT_AC3_BLOCKED)) R->wasBound = 0;
  // Deciding an option again (the online phase of every pass does) replaces
  // its earlier decision: that decision's charges are taken back first.
  unchargeDecision(bp, od);
  set_contribution(bp, ot, od, idx, OPT_BIND_HERE | OPT_REQUIRED);
  const int32_t seq = bp->sequence + 1;
  ot->sequence = od->sequence = bp->sequence = seq;
  const DecisionLine line{seq, od};
  if (historyOn()) line.traceLine();

  if (od->option_state & kUnusable) {
    char tail[64];
    snprintf(tail, sizeof tail, "%x  Online Binding: %x", static_cast<uint32_t>(od->option_state),
             _onlineBinding ? 1u : 0u);
    line.log("...forbidden or failed!  - OptionState: ", tail);
    if (!_onlineBinding) return DECISION_REJECTED;
    const bool mand = S != nullptr && S->mandatory;
    if (mand) return (S->nature & NAT_CONCURRENT) ? DECISION_PRELIM_MANDATORY : DECISION_REJECTED;
    return DECISION_PRELIM;
  }
  if ((L != nullptr && L->excluded == 1) || R->excluded == 1) {
    trace("...excluded!");
    return DECISION_REJECTED;
  }
  if ((R->nature & NAT_UNCONTROLLABLE) && !(od->option_state & OPT_ONLINE)) {
    trace("...Offline and Uncontrollable!");
    return DECISION_REJECTED;
  }
  if ((E->selPol & 0x2) && E->option != nullptr) {
    for (option_structure* o = E->option->options; o != nullptr; o = o->next) {
      if (o == od || o->resource == nullptr || o->resource->nonPreferred == 1) continue;
      if ((o->location != nullptr && o->location->excluded == 1) || o->resource->excluded == 1) continue;
      if (o->option_state & kUnusable) continue;
      QELBIND_TRACE_PARTS("Should have chosen preferred constituent ! ", nameOf(o->resource), "   ",
                          hexlc(static_cast<uint32_t>(o->option_state)));
      return DECISION_PRELIM_NOT_PREFERRED;
    }
  }
  // Collocated, affine and IsStartable partners need an acceptable option here.
  for (TableWalk w(bp, ot, idx); option_table_structure* t = w.next();) {
    if (!tableInScope(bp, t) || t->master_index == idx) continue;
    const int32_t k = conCode(bp, idx, t->master_index);
    if (!(k & (CON_COLLOCATED | CON_IS_STARTABLE | CON_AFFINITY))) continue;
    bool found = false;
    for (option_structure* o = t->options; o != nullptr && !found; o = o->next) {
      if (!optionIsCollocated(o, od)) continue;
      if ((o->option_state & OPT_FAILED) || o->resource == nullptr || (o->resource->nature & NAT_NOT_IN_SYNC)) continue;
      if (!(k & CON_IS_STARTABLE) && (o->option_state & (OPT_BAD_CHOICE | OPT_AC3_BLOCKED | OPT_FORBIDDEN))) continue;
      found = true;
    }
    if (found) continue;
    const char* kind = (k & CON_COLLOCATED) ? "Collocated" : (k & CON_AFFINITY) ? "Affinity" : "IsStartable";
    QELBIND_TRACE_PARTS("...no option for ", kind, " resource ", nameOf(mraResource(bp, t->master_index)),
                        "!");
    resource_structure* T = t->resource;
    const bool sEquiv = S != nullptr && (S->nature & NAT_EQUIVALENCY);
    const bool sMand = S != nullptr && S->mandatory;
    if (T != nullptr && (T->nature & NAT_CONCURRENT) && !sEquiv && _onlineBinding) {
      line.log("Preliminarily flagged as bad decision - floater depends on concurrent resource or online binding");
      if (R->observed_status & OBS_OFFLINE) R->binding_status = BST_NONE;
      return sMand ? DECISION_PRELIM_MANDATORY : DECISION_PRELIM;
    }
    if ((S != nullptr && (S->nature & NAT_CONCURRENT)) || (!sEquiv && _onlineBinding)) {
      line.log("Preliminarily flagged as bad decision - either concurrent resource or online binding");
      return sMand ? DECISION_REJECTED : DECISION_PRELIM;
    }
    line.log("Bad decision");
    return DECISION_REJECTED;
  }
  // While the offline phase keeps site ties, a one-instance holder of a
  // site collocation needs a usable option of its one-instance partner on
  // this site (the one decided, once the partner is).
  if (bp->site_ties && !_onlineBinding && ot->unique == 1)
    for (TableWalk w(bp, ot, idx); option_table_structure* t = w.next();) {
      if (!tableInScope(bp, t) || t->master_index == idx || t->unique != 1 ||
          !(conCode(bp, idx, t->master_index) & CON_SITE_COLLOCATED) || !keepsSiteTie(bp, S, t->resource))
        continue;
      bool found = false;
      for (const option_structure* o = t->options; o != nullptr && !found; o = o->next)
        found = optionIsSiteCollocated(o, od) &&
                !(o->option_state & (OPT_FAILED | OPT_BAD_CHOICE | OPT_AC3_BLOCKED | OPT_FORBIDDEN));
      if (found) continue;
      QELBIND_TRACE_PARTS("...no option on this site for site-collocated resource ",
                          nameOf(mraResource(bp, t->master_index)), "!");
      if (historyOn()) line.traceLine("Bad decision");
      bp->site_tie_rejected = true;
      return DECISION_REJECTED;
    }

  // Phase 1: the decided resource carries its bound Bind_DependsOn dependents.
  QELBIND_TRACE_PARTS("...checking usage thresholds for ", nameOf(R), "...");
  uint32_t delta = 0;
  bool idle = false;  // a holder charged here does not run
  for (relationship_structure* rel = E->rels_in; rel != nullptr; rel = rel->next_in) {
    QELBIND_TRACE_PARTS("         ...relationship ", dec(rel->reltype), " from ", nameOf(rel->dependent),
                        "...");
    if (rel->reltype != REL_BIND_DEPENDSON || !takesUsage(rel->dependent)) continue;
    resource_structure* d = selectPartner(bp, E, od, rel->dependent, nullptr, 1);
    if (d != nullptr) {
      QELBIND_TRACE_PARTS("            ...dependsOn from ", nameOf(d), "...");
      delta += 1;
      idle = idle || !holderRuns(rel->dependent);
    } else {
      trace("         ...no dependent resource found!");
    }
  }
  QELBIND_TRACE_PARTS("      ...limit ", udec(R->usage_limit), " <= usage ", udec(R->usage_count), " + test ",
                      udec(R->usage_test), " + delta ", udec(delta), "...");
  // A holder that does not run takes no room from the running holders
  // still to be decided, whichever binding subgroup comes first.
  const uint32_t room = R->usage_limit != 0 && idle && !_onlineBinding && (E->nature & NAT_FLOATING)
                            ? runningUndecided(E, nullptr)
                            : 0;
  if (R->usage_limit != 0 && R->usage_test + R->usage_count + delta + room > R->usage_limit) {
    line.log("      ...usage threshold exceeded ! ");
    return DECISION_REJECTED;
  }
  if (delta != 0) charge(bp, od, R, delta);

  // Phase 2: every Bind_DependsOn supporting resource takes one more user.
  bind_charge_structure* const beforePhase2 = bp->charges;
  for (relationship_structure* rel = E->rels_out; rel != nullptr; rel = rel->next_out) {
    QELBIND_TRACE_PARTS("         ...relationship ", dec(rel->reltype), " to ", nameOf(rel->supporting),
                        "...");
    if (rel->reltype != REL_BIND_DEPENDSON) continue;
    QEL_BOOL bad = 0;
    resource_structure* s = selectPartner(bp, E, od, rel->supporting, &bad, 0);
    if (s != nullptr && !takesUsage(E)) continue;
    // One that does not run yet takes no room from those that do, nor
    // from those of higher priority still to be decided; one only bound
    // (decided by the online phase) no more than one decided afresh.
    auto full = [&](const resource_structure* m) {
      const bool idleHolder = !holderRuns(E);
      const uint32_t kept = m->usage_limit != 0 && (!_onlineBinding || idleHolder) && rel->supporting != nullptr &&
                                    (rel->supporting->nature & NAT_FLOATING)
                                ? undecidedAhead(rel->supporting, ot->resource, idleHolder, m->usage_limit,
                                                 idleHolder && costsPartner(ot->resource, od))
                                : 0;
      return m->usage_limit != 0 && m->usage_count + m->usage_test + kept >= m->usage_limit;
    };
    if (s != nullptr) {
      QELBIND_TRACE_PARTS("      ...limit ", udec(s->usage_limit), " <= usage ", udec(s->usage_count),
                          " + test ", udec(s->usage_test), "...");
      if (full(s)) {
        QELBIND_TRACE_PARTS("      ...usage threshold exceeded for ", nameOf(R), "!");
        unchargeSince(bp, beforePhase2);
        return DECISION_REJECTED;
      }
      charge(bp, od, s, 1);
      continue;
    }
    // A floating supporter still to be decided that has one instance left
    // charges this holder at its own decision, which keeps no room for the
    // others: the room is judged here, whichever of the two comes first.
    if (takesUsage(E) && !_onlineBinding)
      if (const resource_structure* m = onlyInstance(bp, rel->supporting); m != nullptr && full(m)) {
        QELBIND_TRACE_PARTS("      ...usage threshold of ", nameOf(m), " exceeded for ", nameOf(R), "!");
        unchargeSince(bp, beforePhase2);
        return DECISION_REJECTED;
      }
    trace("         ...no supporting resource found!");
    if (bad && S != nullptr && (S->nature & NAT_CONCURRENT) && rel->supporting != nullptr &&
        (rel->supporting->nature & NAT_EQUIVALENCY)) {
      line.log("      ...bad decision");
      return DECISION_REJECTED;
    }
  }

  // Phase 3: a one-instance resource gives up its other options.
  if (ot->unique == 1)
    for (option_structure* o = ot->options; o != nullptr; o = o->next) {
      if (o == od) continue;
      if (contAt(o, idx) & kHeld) {
        line.log("   ...other option required, Online or Prebound!");
        return DECISION_REJECTED;
      }
      set_contribution(bp, ot, o, idx, OPT_FORBIDDEN);
    }
  // Phase 4: the site policy gives up the other options on the same site.
  if (S != nullptr && (S->selPol & 0x200))
    for (option_structure* o = ot->options; o != nullptr; o = o->next) {
      if (o == od || !optionIsSiteCollocated(o, od)) continue;
      if (contAt(o, idx) & kHeld) {
        trace("         ...other option required, Online or Prebound!");
        return DECISION_REJECTED;
      }
      set_contribution(bp, ot, o, idx, OPT_FORBIDDEN);
    }
  if (coConstraints(bp, ot, od, idx, line) != DECISION_DONE) return DECISION_REJECTED;
  trace("...ok...");
  return DECISION_DONE;
}

long decision_bad_choice(binding_problem_structure* bp, option_table_structure* ot, option_structure* od) {
  if (bp == nullptr || ot == nullptr || od == nullptr) {
    trace("...bad parms!");
    return DECISION_BAD;
  }
  if (od->option_state & (OPT_REQUIRED | OPT_PREBOUND | OPT_ONLINE)) {
    trace("...Online, Required or Prebound!");
    return DECISION_REJECTED;
  }
  set_contribution(bp, ot, od, ot->master_index, OPT_BAD_CHOICE | OPT_FORBIDDEN);
  const int32_t seq = bp->sequence + 1;
  od->sequence = ot->sequence = bp->sequence = seq;
  QELBIND_TRACE_PARTS("[decision ", dec(seq), ", do not bind ", nameOf(od->resource), " to ",
                      nameOf(od->location), "]");
  return DECISION_DONE;
}

long undecide_bad_choice(binding_problem_structure* bp, option_table_structure* ot, option_structure* od) {
  if (bp == nullptr || ot == nullptr || od == nullptr) return DECISION_BAD;
  if (!(od->option_state & OPT_BAD_CHOICE)) return DECISION_REJECTED;
  remove_contribution(bp, ot, od, ot->master_index, OPT_BAD_CHOICE | OPT_FORBIDDEN);
  if (od->sequence >= bp->sequence) bp->sequence -= 1;
  od->sequence = ot->sequence = -1;
  return DECISION_DONE;
}

long undecide_bind(binding_problem_structure* bp, option_table_structure* ot, option_structure* od) {
  if (bp == nullptr || ot == nullptr || od == nullptr) return DECISION_BAD;
  if (!(od->option_state & OPT_BIND_HERE)) return DECISION_REJECTED;
  const int32_t idx = ot->master_index;
  remove_contribution(bp, ot, od, idx, OPT_BIND_HERE | OPT_REQUIRED);
  unchargeDecision(bp, od);
  for (option_structure* o = ot->options; o != nullptr; o = o->next)
    if (o != od) takeBack(bp, ot, o, idx, OPT_FORBIDDEN);
  for (TableWalk w(bp, ot, idx); option_table_structure* t = w.next();) {
    if (t == ot || !tableInScope(bp, t)) continue;
    const int32_t k = conCode(bp, t->master_index, idx);
    const int32_t k2 = conCode(bp, idx, t->master_index);
    // The decision forbade by the decided table's instances, so the undo
    // looks at both tables' instances.
    const bool unique = t->unique == 1 || ot->unique == 1;
    for (option_structure* o = t->options; o != nullptr; o = o->next) {
      if (unique && (k & (CON_COLLOCATED | CON_AFFINITY)) && !optionIsCollocated(o, od))
        takeBack(bp, t, o, idx, OPT_FORBIDDEN);
      if (unique && (k & CON_SITE_COLLOCATED) && !optionIsSiteCollocated(o, od)) takeBack(bp, t, o, idx, OPT_FORBIDDEN);
      if ((k & (CON_ANTI_COLLOCATED | CON_ANTI_AFFINITY)) && !optionIsAntiCollocated(o, od))
        takeBack(bp, t, o, idx, OPT_FORBIDDEN);
      if ((k & CON_SITE_ANTI_COLLOCATED) && !optionIsSiteAntiCollocated(o, od)) takeBack(bp, t, o, idx, OPT_FORBIDDEN);
      if (t->unique == 0 && (k2 & (CON_COLLOCATED | CON_AFFINITY)) && optionIsCollocated(o, od))
        takeBack(bp, t, o, idx, OPT_REQUESTED);
    }
  }
  if (od->sequence >= bp->sequence) bp->sequence -= 1;
  ot->sequence = od->sequence = -1;
  return DECISION_DONE;
}
