// The online phase (resources stay where they run or are bound) and the
// choice rules: the option to try next (ordered by Select order, with a
// failback equivalency and a primary penalty, else a random draw) and the
// votes of ordered resources for a collocated subgroup's location.
#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

const int32_t kIneligible = OPT_FORBIDDEN | OPT_FAILED | OPT_AC3_BLOCKED | OPT_BIND_HERE | OPT_BAD_CHOICE;  // 0x30601
const uint32_t kSelectable = NAT_FLOATING | NAT_EQUIVALENCY | NAT_CONCURRENT;

bool eligible(const option_structure* o, const resource_structure* loc) {
  if (loc != nullptr && o->location != loc) return false;
  if ((o->location != nullptr && o->location->excluded) || (o->resource != nullptr && o->resource->excluded))
    return false;
  return (o->option_state & kIneligible) == 0;
}

// The equivalency with the failback bit that R depends on, or null.
resource_structure* failbackSource(const resource_structure* R) {
  for (relationship_structure* rel = R->rels_out; rel != nullptr; rel = rel->next_out) {
    if (rel->reltype != REL_BIND_DEPENDSON) continue;
    resource_structure* f = rel->supporting;
    if (f == nullptr || !(f->nature & NAT_EQUIVALENCY) || !(f->selPol & 0x2)) continue;
    QELBIND_TRACE_PARTS("         ...found failback ", nameOf(f), " nature(", udec(f->nature), ") policy(",
                        udec(f->selPol), ")");
    return f;
  }
  return nullptr;
}

resource_structure* nodeOf(const resource_structure* m) {
  relationship_structure* r = findForwardRel(m->rels_out, REL_RUNSON);
  return r != nullptr ? r->supporting : nullptr;
}

// The groups of binding priority 300 and above of bp, sorted.
std::vector<const resource_structure*> wholeGroups(const binding_problem_structure* bp) {
  std::vector<const resource_structure*> out;
  for (const group_data_structure* g = bp->groups; g != nullptr; g = g->next)
    if (g->group != nullptr && g->priority >= 300) out.push_back(g->group);
  std::sort(out.begin(), out.end(), std::less<const resource_structure*>());
  return out;
}

bool memberOfAny(const std::vector<const resource_structure*>& groups, const resource_structure* r) {
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if (isMembership(rel->reltype) &&
        std::binary_search(groups.begin(), groups.end(), rel->dependent, std::less<const resource_structure*>()))
      return true;
  return false;
}

bool tie(int32_t t) {
  return t == REL_COLLOCATED || t == REL_ANTI_COLLOCATED || t == REL_AFFINITY || t == REL_ANTI_AFFINITY ||
         t == REL_COLLOCATEDSITE || t == REL_ANTICOLLOCATEDSITE;
}

// Whether r is a member of one of groups, or tied to one.
bool besideWholeGroup(const std::vector<const resource_structure*>& groups, const resource_structure* r) {
  if (memberOfAny(groups, r)) return true;
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
    if (tie(rel->reltype) && rel->supporting != nullptr && memberOfAny(groups, rel->supporting)) return true;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if (tie(rel->reltype) && rel->dependent != nullptr && memberOfAny(groups, rel->dependent)) return true;
  return false;
}

// Reorders the tables at the positions `at` of order so that the holder of
// a tie of the kind reltype (a site collocation, say) comes before its
// partner, else in list order (a ring of such ties is cut at its first
// table in list order).
void holdersFirst(std::vector<option_table_structure*>& order, const std::vector<size_t>& at, int32_t reltype) {
  std::unordered_map<const resource_structure*, size_t> index;
  for (size_t k = 0; k < at.size(); ++k) index.emplace(order[at[k]]->resource, k);
  std::vector<std::vector<size_t>> partners(at.size());
  std::vector<size_t> holders(at.size(), 0);
  for (size_t k = 0; k < at.size(); ++k)
    for (const relationship_structure* rel = order[at[k]]->resource->rels_out; rel != nullptr; rel = rel->next_out) {
      if (rel->reltype != reltype) continue;
      auto p = index.find(rel->supporting);
      if (p == index.end() || p->second == k) continue;
      partners[k].push_back(p->second);
      ++holders[p->second];
    }
  std::vector<option_table_structure*> out;
  std::vector<bool> done(at.size(), false);
  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
  for (size_t k = 0; k < at.size(); ++k)
    if (holders[k] == 0) ready.push(k);
  size_t next = 0;
  while (out.size() < at.size()) {
    size_t k;
    if (!ready.empty()) {
      k = ready.top();
      ready.pop();
      if (done[k]) continue;
    } else {
      while (done[next]) ++next;
      k = next;
    }
    done[k] = true;
    out.push_back(order[at[k]]);
    for (size_t p : partners[k])
      if (!done[p] && --holders[p] == 0) ready.push(p);
  }
  for (size_t k = 0; k < at.size(); ++k) order[at[k]] = out[k];
}

bool siteTied(const resource_structure* r) {
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->reltype == REL_COLLOCATEDSITE) return true;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if (rel->reltype == REL_COLLOCATEDSITE) return true;
  return false;
}

// The option where t runs, else the one it is bound to, or null.
const option_structure* heldOption(const option_table_structure* t) {
  const option_structure* bound = nullptr;
  for (const option_structure* o = t->options; o != nullptr; o = o->next) {
    if (o->option_state & OPT_ONLINE) return o;
    if (bound == nullptr && (o->option_state & OPT_PREBOUND)) bound = o;
  }
  return bound;
}

// Reorders the tables of order outside the positions at and sited that run
// or are bound beside partners of a collocation: among themselves, the one
// whose place leaves fewer of those partners without a usable option there
// comes first; of those that keep as many, the holder of a collocation
// before its partner, else in list order. Decided first, its place stands
// and the partners join it; met after one that keeps fewer, it was
// forbidden, and what ran together followed the order of definition. A
// holder met first keeps its option beside the partner's, as a site
// holder does, and the placement check and the re-placement move it; met
// after, its option was forbidden, and which of the two kept running
// followed the order of definition.
void collocatedKeepingMostFirst(binding_problem_structure* bp, std::vector<option_table_structure*>& order,
                                const std::vector<size_t>& at, const std::vector<size_t>& sited) {
  std::vector<bool> fixed(order.size(), false);
  for (size_t k : at) fixed[k] = true;
  for (size_t k : sited) fixed[k] = true;
  std::vector<size_t> pos;
  std::vector<std::pair<uint32_t, option_table_structure*>> keyed;
  for (size_t k = 0; k < order.size(); ++k) {
    option_table_structure* t = order[k];
    const option_structure* o = fixed[k] ? nullptr : heldOption(t);
    if (o == nullptr || t->resource == nullptr) continue;
    const int32_t me = t->master_index;
    uint32_t partners = 0, left = 0;
    for (TableWalk w(bp, t, me); const option_table_structure* u = w.next();) {
      if (u == t || u->options == nullptr ||
          !((conCode(bp, me, u->master_index) | conCode(bp, u->master_index, me)) & CON_COLLOCATED))
        continue;
      ++partners;
      bool there = false;
      for (const option_structure* q = u->options; q != nullptr && !there; q = q->next)
        there = usableOption(q) && optionIsCollocated(o, q);
      left += there ? 0 : 1;
    }
    if (partners == 0) continue;
    pos.push_back(k);
    keyed.emplace_back(left, t);
  }
  if (pos.size() < 2) return;
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t k = 0; k < pos.size(); ++k) order[pos[k]] = keyed[k].second;
  for (size_t k = 0; k < pos.size();) {
    size_t end = k + 1;
    while (end < pos.size() && keyed[end].first == keyed[k].first) ++end;
    if (end - k > 1) holdersFirst(order, std::vector<size_t>(pos.begin() + static_cast<std::ptrdiff_t>(k),
                                                              pos.begin() + static_cast<std::ptrdiff_t>(end)),
                                  REL_COLLOCATED);
    k = end;
  }
}

// The tables in the order the online phase decides them: the list's, but
// the members of a group of binding priority 300 and above and what is
// tied to them take their places among themselves in the give-up order.
// Of two of them that cannot both stay, the one met first is the one
// whose decision fails (the obstacle relaxation gives up, or the member
// with which the sub-problem fails) or that forbids the other; so that
// choice follows the problem, not the order of definition. Among the
// others a site collocation's holder comes before its partner: its option
// stands beside the partner's, and the placement check moves it.
std::vector<option_table_structure*> onlineOrder(binding_problem_structure* bp) {
  std::vector<option_table_structure*> order;
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next)
    if (ot->unique == 1) order.push_back(ot);
  const std::vector<const resource_structure*> groups = wholeGroups(bp);
  std::vector<size_t> at, sited;
  std::vector<option_table_structure*> near;
  for (size_t k = 0; k < order.size(); ++k) {
    const resource_structure* r = order[k]->resource;
    if (r == nullptr) continue;
    if (!groups.empty() && besideWholeGroup(groups, r)) {
      at.push_back(k);
      near.push_back(order[k]);
    } else if (siteTied(r)) {
      sited.push_back(k);
    }
  }
  if (sited.size() > 1) holdersFirst(order, sited, REL_COLLOCATEDSITE);
  std::sort(near.begin(), near.end(), [](const option_table_structure* a, const option_table_structure* b) {
    return giveUpKeyOf(a).before(giveUpKeyOf(b));
  });
  for (size_t k = 0; k < at.size(); ++k) order[at[k]] = near[k];
  collocatedKeepingMostFirst(bp, order, at, sited);
  return order;
}

}  // namespace

long decide_online(binding_problem_structure* bp, uint32_t preliminaryCount) {
  if (bp == nullptr) return DECISION_BAD;
  long result = DECISION_DONE;
  // What runs is decided before what is only bound: of a running resource
  // and a bound one that cannot stay together, the running one keeps its
  // place whichever the policy defines first.
  const std::vector<option_table_structure*> order = onlineOrder(bp);
  for (int pass = 0; pass < 2 && result == DECISION_DONE; ++pass)
  for (size_t at = 0; at < order.size() && result == DECISION_DONE; ++at) {
    option_table_structure* ot = order[at];
    for (option_structure* od = ot->options; od != nullptr && result == DECISION_DONE; od = od->next) {
      if (!(od->option_state & (OPT_PREBOUND | OPT_ONLINE))) continue;
      if ((pass == 0) != ((od->option_state & OPT_ONLINE) != 0)) continue;
      result = decision_bind(bp, ot, od, true);
      if (result == DECISION_DONE) continue;
      resource_structure* r = od->resource;
      if ((ot->resource != nullptr && ot->resource->inForceDown) || (r != nullptr && r->inForceDown)) {
        QELBIND_TRACE_PARTS("Resource ", nameOf(r),
                            " is undergoing forcedown, accept binding choice for now");
        return DECISION_DONE;
      }
      if (decisionPreliminary(result) && preliminaryCount == 0) {
        const long rc = undecide_bind(bp, ot, od);
        QELBIND_TRACE_PARTS("Unbinding resource ", nameOf(r), " due to failback -  rc: ", dec(rc));
      } else {
        QELBIND_TRACE_PARTS("Marking resource ", nameOf(r), " as was bound -  rc: ", dec(result));
        if (r != nullptr) r->wasBound = static_cast<uint32_t>(result);
      }
    }
  }
  return result;
}

namespace {

// The users a supporter S would have under a usage limit: its DependsOn
// holders that take usage, are wanted online and still have an option to
// run on. One that relaxation gave up counts too: the re-placement puts it
// back where the supporter's instance leaves it room.
uint32_t usageDemand(const resource_structure* S) {
  uint32_t n = 0;
  for (const relationship_structure* rel = S->rels_in; rel != nullptr; rel = rel->next_in) {
    const resource_structure* h = rel->dependent;
    if (rel->reltype == REL_BIND_DEPENDSON && h != nullptr && mayRun(h)) ++n;
  }
  return n;
}

// How many of want users the option's instance takes under its limit.
uint32_t roomFor(const option_structure* o, uint32_t want) {
  const resource_structure* r = o->resource;
  if (r == nullptr || r->usage_limit == 0) return want;
  const uint32_t used = r->usage_count + r->usage_test;
  const uint32_t room = r->usage_limit > used ? r->usage_limit - used : 0;
  return room < want ? room : want;
}

// The option to try instead of o for a floating supporter whose holders
// o's usage limit cannot all take: the first eligible one that takes more
// of them (an instance without a limit takes every one); o itself when
// none does, or when o is required or requested.
option_structure* roomierOption(option_table_structure* ot, option_structure* o) {
  const resource_structure* S = ot->resource;
  if (o == nullptr || o->resource == nullptr || o->resource->usage_limit == 0 || S == nullptr ||
      !(S->nature & NAT_FLOATING) || (o->option_state & (OPT_REQUIRED | OPT_REQUESTED)))
    return o;
  const uint32_t want = usageDemand(S);
  uint32_t best = roomFor(o, want);
  option_structure* pick = o;
  for (option_structure* p = ot->options; p != nullptr && best < want; p = p->next) {
    if (p == o || !eligible(p, nullptr)) continue;
    const uint32_t n = roomFor(p, want);
    if (n > best) {
      best = n;
      pick = p;
    }
  }
  if (pick != o)
    QELBIND_TRACE_PARTS("      ...", nameOf(pick->resource), " takes more users than ", nameOf(o->resource), "...");
  return pick;
}

}  // namespace

uint32_t qelbind::usageShortfall(const option_table_structure* ot, const option_structure* o) {
  const resource_structure* S = ot->resource;
  if (o->resource == nullptr || o->resource->usage_limit == 0 || S == nullptr || !(S->nature & NAT_FLOATING)) return 0;
  const uint32_t want = usageDemand(S);
  return want - roomFor(o, want);
}

bool qelbind::usageAtStake(const option_table_structure* ot) {
  const resource_structure* S = ot->resource;
  if (S == nullptr || !(S->nature & NAT_FLOATING)) return false;
  bool any = false;
  uint32_t fewest = 0, most = 0;
  for (const option_structure* o = ot->options; o != nullptr; o = o->next) {
    if (!eligible(o, nullptr)) continue;
    const uint32_t lost = usageShortfall(ot, o);
    fewest = any ? std::min(fewest, lost) : lost;
    most = any ? std::max(most, lost) : lost;
    any = true;
  }
  return most > fewest;
}

option_structure* preferred_option(binding_problem_structure* bp, option_table_structure* ot, resource_structure* loc) {
  if (bp == nullptr || ot == nullptr) return nullptr;
  const uint32_t pol = ot->resource != nullptr ? ot->resource->selPol : 0;
  QELBIND_TRACE_PARTS("      ...selection policy for ", nameOf(ot->resource), " is ", udec(pol), "...");
  option_structure* o = nullptr;
  if (pol & 0x1) o = pref_ordered_option(bp, ot, loc);
  if (o == nullptr) o = pref_any_option(bp, ot, loc);
  // Of the supporter's free choices, one whose usage limit lets more of
  // its holders run goes first.
  if (loc == nullptr) o = roomierOption(ot, o);
  return o;
}

option_structure* pref_any_option(binding_problem_structure* bp, option_table_structure* ot, resource_structure* loc) {
  if (bp == nullptr || ot == nullptr) return nullptr;
  trace("      ...random selection...");
  int count = 0;
  for (option_structure* o = ot->options; o != nullptr; o = o->next) {
    if (!eligible(o, loc)) continue;
    if (o->option_state & (OPT_REQUIRED | OPT_REQUESTED)) {
      QELBIND_TRACE_PARTS("         ...fast path for ", nameOf(o->resource), "!");
      return o;
    }
    ++count;
    QELBIND_TRACE_PARTS("            ...", nameOf(o->resource), " eligible (",
                        hex8(static_cast<uint32_t>(o->option_state)), ")...");
  }
  QELBIND_TRACE_PARTS("            ...", dec(count), " options available...");
  if (count == 0) return nullptr;
  int number = 1;
  if (count > 1) {
    int r = QelBinderMemory::current != nullptr ? QelBinderMemory::current->rand() : 0;
    if (r < 0) r = -r;
    number = r % count + 1;
  }
  QELBIND_TRACE_PARTS("            ...selected number ", dec(number), "...");
  for (option_structure* o = ot->options; o != nullptr && number > 0; o = o->next) {
    if (!eligible(o, loc) || (o->option_state & (OPT_REQUIRED | OPT_REQUESTED))) continue;
    if (--number == 0) {
      QELBIND_TRACE_PARTS("            ...returning ", nameOf(o->resource), "...");
      return o;
    }
    QELBIND_TRACE_PARTS("            ...skipping ", nameOf(o->resource), "...");
  }
  return nullptr;
}

namespace {

// The ordered choice among the eligible options that accept takes.
template <typename Accept>
option_structure* orderedOption(binding_problem_structure* bp, option_table_structure* ot, resource_structure* loc,
                                Accept accept) {
  if (bp == nullptr || ot == nullptr || ot->resource == nullptr) return nullptr;
  resource_structure* R = ot->resource;
  QELBIND_TRACE_PARTS("      ...running pref_ordered_option for ", nameOf(R), "...");
  if (!(R->nature & kSelectable)) return nullptr;
  resource_structure* F = failbackSource(R);
  option_structure* best = nullptr;
  long bestValue = 2147483647;
  for (option_structure* o = ot->options; o != nullptr; o = o->next) {
    if (!eligible(o, loc) || !accept(o)) continue;
    if (o->option_state & (OPT_REQUIRED | OPT_REQUESTED)) {
      QELBIND_TRACE_PARTS("         ...fast path for ", nameOf(o->resource), "!");
      return o;
    }
    relationship_structure* ranks = nullptr;
    if (F != nullptr) {
      for (relationship_structure* s = F->rels_out; s != nullptr && ranks == nullptr; s = s->next_out) {
        if (s->reltype != REL_SELECT || s->supporting == nullptr || s->supporting->rels_out == nullptr) continue;
        resource_structure* M = s->supporting;
        QELBIND_TRACE_PARTS("         ...failback test ", nameOf(M), " .");
        resource_structure* N = nodeOf(M);
        if (N == nullptr) continue;
        QELBIND_TRACE_PARTS("         ...failback test for location ", nameOf(N), " .");
        if (N == o->location) ranks = s;
      }
    } else if (o->resource != nullptr) {
      for (relationship_structure* s = o->resource->rels_in; s != nullptr && ranks == nullptr; s = s->next_in)
        if (s->reltype == REL_SELECT && s->dependent == R) ranks = s;
    }
    if (ranks == nullptr) continue;
    long value = ranks->order;
    if (o->resource != nullptr && o->resource->primary && !(o->option_state & (OPT_PREBOUND | OPT_ONLINE)) &&
        (R->selPol & 0x400))
      value += 200;
    QELBIND_TRACE_PARTS("         ...considering SELECT to ", nameOf(o->resource), " (seq ", dec(value),
                        ")...");
    if (value < bestValue) {
      best = o;
      bestValue = value;
    }
  }
  return best;
}

// Whether o, an option of ot's resource, puts it on another site than a
// holder of a site collocation toward it that runs and is decided already.
bool leavesSiteHolder(binding_problem_structure* bp, option_table_structure* ot, const option_structure* o) {
  const int32_t idx = ot->master_index;
  for (TableWalk w(bp, ot, idx); option_table_structure* t = w.next();) {
    if (t == ot || !tableInScope(bp, t) || !(conCode(bp, t->master_index, idx) & CON_SITE_COLLOCATED)) continue;
    for (const option_structure* h = t->options; h != nullptr; h = h->next)
      if ((h->option_state & OPT_ONLINE) && (h->option_state & (OPT_REQUIRED | OPT_PREBOUND)) &&
          !optionIsSiteCollocated(h, o))
        return true;
  }
  return false;
}

}  // namespace

option_structure* pref_ordered_option(binding_problem_structure* bp, option_table_structure* ot,
                                      resource_structure* loc) {
  option_structure* o = orderedOption(bp, ot, loc, [](const option_structure*) { return true; });
  // A free choice that a running holder of a site collocation, decided
  // already, would not follow yields to one it keeps where there is one.
  if (o == nullptr || loc != nullptr || ot->unique != 1 || (o->option_state & (OPT_REQUIRED | OPT_REQUESTED)) ||
      !leavesSiteHolder(bp, ot, o))
    return o;
  option_structure* kept =
      orderedOption(bp, ot, loc, [&](const option_structure* p) { return !leavesSiteHolder(bp, ot, p); });
  if (kept != nullptr)
    QELBIND_TRACE_PARTS("      ...", nameOf(kept->resource), " keeps a running site holder...");
  return kept != nullptr ? kept : o;
}

QEL_BOOL vote_for_locations(binding_problem_structure* bp, resource_list_structure* loclist, long csg) {
  if (bp == nullptr || loclist == nullptr || csg < 1 || csg >= bp->num_csg) return 0;
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
    if (!tableInScope(bp, ot) || bp->mra[ot->master_index]->const_subgroup != csg) continue;
    const uint32_t pol = ot->resource != nullptr ? ot->resource->selPol : 0;
    QELBIND_TRACE_PARTS("      ...selection policy for ", nameOf(ot->resource), " is ", udec(pol), "...");
    if ((pol & 0x1) && vote_ordered_location(bp, ot, loclist, static_cast<long>(pol)) != 1) return 0;
  }
  return 1;
}

namespace {

// The value an ordered vote gives the selection s of a resource whose
// selection policy is selPol (lower is preferred), and the node it is on.
resource_structure* selectValue(const relationship_structure* s, long selPol, long& value) {
  resource_structure* M = s->supporting;
  // The plain order is the value wherever the policy leaves it open (the
  // primary penalty's bit without the ordering bit, for a member that is
  // not a started or bound primary).
  value = s->order;
  if (selPol & 0x40) value = M->ordering;
  if (!(selPol & 0x400))
    value = s->order;
  else if (M->primary && ((M->observed_status & OBS_STARTED) || (M->binding_status & BST_BOUND)))
    value = s->order + 200;
  resource_structure* N = nodeOf(M);
  if (N != nullptr && (selPol & 0x20)) value = N->ordering;
  return N;
}

// The ordered resource's selections, as its vote reads them.
template <typename Visit>
void forEachSelect(option_table_structure* ot, long selPol, Visit visit) {
  resource_structure* R = ot->resource;
  if (!(R->nature & kSelectable)) return;
  resource_structure* F = failbackSource(R);
  resource_structure* source = F != nullptr ? F : R;
  for (relationship_structure* s = source->rels_out; s != nullptr; s = s->next_out) {
    if (s->reltype != REL_SELECT || s->supporting == nullptr) continue;
    long value = 0;
    resource_structure* N = selectValue(s, selPol, value);
    visit(s, N, value);
  }
}

}  // namespace

QEL_BOOL vote_ordered_location(binding_problem_structure* bp, option_table_structure* ot,
                               resource_list_structure* loclist, long selPol) {
  if (bp == nullptr || ot == nullptr || loclist == nullptr || ot->resource == nullptr) return 0;
  QELBIND_TRACE_PARTS("      ...running vote_ordered_location for ", nameOf(ot->resource), "...");
  resource_structure* bestLoc = nullptr;
  long bestValue = 2147483647;
  forEachSelect(ot, selPol, [&](const relationship_structure* s, resource_structure* N, long value) {
    QELBIND_TRACE_PARTS("         ...considering SELECT to ", nameOf(s->supporting), " (seq ", dec(s->order), ")...");
    if (N != nullptr && value < bestValue && find_resource(loclist, N)) {
      bestLoc = N;
      bestValue = value;
    }
  });
  if (bestLoc != nullptr)
    for (resource_list_structure* e = loclist; e != nullptr; e = e->next)
      if (e->resource == bestLoc) e->votes += 1;
  return 1;
}

void location_rank_sums(option_table_structure* chain, resource_structure* const* locs, size_t n, long* sums) {
  std::fill(sums, sums + n, 0L);
  std::vector<long> best(n);
  std::vector<char> found(n);
  for (option_table_structure* ot = chain; ot != nullptr; ot = ot->next_subgroup) {
    if (ot->resource == nullptr || !(ot->resource->selPol & 0x1)) continue;
    std::fill(found.begin(), found.end(), 0);
    forEachSelect(ot, static_cast<long>(ot->resource->selPol),
                  [&](const relationship_structure*, resource_structure* N, long value) {
                    if (N == nullptr) return;
                    for (size_t i = 0; i < n; ++i)
                      if (locs[i] == N && (!found[i] || value < best[i])) {
                        found[i] = 1;
                        best[i] = value;
                      }
                  });
    for (size_t i = 0; i < n; ++i)
      if (found[i]) sums[i] += best[i];
  }
}

long location_rank_sum(option_table_structure* chain, resource_structure* loc) {
  long sum = 0;
  for (option_table_structure* ot = chain; ot != nullptr && loc != nullptr; ot = ot->next_subgroup) {
    if (ot->resource == nullptr || !(ot->resource->selPol & 0x1)) continue;
    bool found = false;
    long best = 0;
    forEachSelect(ot, static_cast<long>(ot->resource->selPol),
                  [&](const relationship_structure*, resource_structure* N, long value) {
                    if (N == loc && (!found || value < best)) {
                      found = true;
                      best = value;
                    }
                  });
    if (found) sum += best;
  }
  return sum;
}
