// Binding subgroups (parts of the master problem solved one after another,
// sorted by dependency) and constraint subgroups (sets placed together or
// apart).
#include <algorithm>
#include <iterator>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

constraint_table_structure* E(binding_problem_structure* bp, int32_t i) { return bp->mra[i]; }

// Kept out of the binding subgroups: an uncontrollable equivalency, or an
// independent resource.
bool detached(const resource_structure* r) {
  return ((r->nature & NAT_EQUIVALENCY) && (r->nature & NAT_UNCONTROLLABLE)) || r->isIndependent;
}

// A code that ties two resources into one binding subgroup: the mark of a
// derivation walk that met a holder again (a dense row's background) ties
// nothing.
bool binds(int32_t code) { return (code & ~CON_VISITED) != 0; }

// The groups passed below one top-level group, for the cycle check.
struct Seen {
  // Holds the first sixteen groups without a heap allocation; from the seventeenth on, add() puts
  // them in the vector. count runs on past 16, so has() bounds its scan by both count and the
  // array size.
  const resource_structure* inlineSlots[16];
  size_t count = 0;
  std::vector<const resource_structure*> more;
  bool has(const resource_structure* g) const {
    for (size_t i = 0; i < count && i < 16; ++i)
      if (inlineSlots[i] == g) return true;
    for (const resource_structure* s : more)
      if (s == g) return true;
    return false;
  }
  void add(const resource_structure* g) {
    if (count < 16)
      inlineSlots[count] = g;
    else
      more.push_back(g);
    ++count;
  }
};

// Walks nested groups depth first and writes the number straight into the members' table entries.
// Nested groups are reached through REL_HASMEMBER, resources through REL_BIND_HASMEMBER; a
// resource without a table entry is passed over. The number is overwritten without a look at the
// old one, so a resource under two top-level groups ends with the number of the later walk.
void prime(binding_problem_structure* bp, resource_structure* group, int32_t number, Seen& seen) {
  if (seen.has(group)) return;  // a membership cycle below a top-level group
  seen.add(group);
  for (relationship_structure* rel = group->rels_out; rel != nullptr; rel = rel->next_out) {
    resource_structure* m = rel->supporting;
    if (m == nullptr) continue;
    if (rel->reltype == REL_HASMEMBER && (m->nature & NAT_GROUP)) {
      prime(bp, m, number, seen);
    } else if (rel->reltype == REL_BIND_HASMEMBER &&
               (m->nature & (NAT_FIXED | NAT_FLOATING | NAT_EQUIVALENCY | NAT_CONCURRENT)) && m->ct != nullptr) {
      m->ct->bind_subgroup = number;
    }
  }
}

// The binding subgroup numbers of a problem's entries while they are set
// up: each number's entries form a set; a merge moves the smaller set's
// entries into the larger one, which takes the number kept. A set's list
// may hold entries that have left it; they are passed over.
class Numbers {
 public:
  // Starts from the numbers the priming left in the entries. From then on the entries themselves
  // are not touched, so the caller must copy the results back with of().
  explicit Numbers(binding_problem_structure* bp) : setOf_(static_cast<size_t>(bp->num_res), -1) {
    for (int32_t i = 0; i < bp->num_res; ++i) put(i, E(bp, i)->bind_subgroup);
  }
  int32_t of(int32_t i) const {
    const int32_t s = setOf_[static_cast<size_t>(i)];
    return s < 0 ? 0 : number_[static_cast<size_t>(s)];
  }
  // Entry i takes number g (0: none).
  void put(int32_t i, int32_t g) {
    // Only the entry's own set index is cleared. Its place in the old set's list stays behind,
    // which is why merge() checks setOf_ before it moves anything.
    if (g <= 0) {
      setOf_[static_cast<size_t>(i)] = -1;
      return;
    }
    const int32_t s = setOfNumber(g);
    setOf_[static_cast<size_t>(i)] = s;
    members_[static_cast<size_t>(s)].push_back(i);
  }
  // Every entry of number drop takes number keep.
  void merge(int32_t keep, int32_t drop) {
    // keep and drop must be different numbers: with equal ones the last assignment below would cut
    // the number off from its set. The caller compares them first.
    const int32_t a = setOfNumber(keep), b = setOfNumber(drop);
    // The list sizes also count entries that have left, so this is an estimate of the larger set.
    // It affects the cost only, since the number kept is set separately below.
    const bool aLarger = members_[static_cast<size_t>(a)].size() >= members_[static_cast<size_t>(b)].size();
    const int32_t into = aLarger ? a : b, from = aLarger ? b : a;
    std::vector<int32_t>& to = members_[static_cast<size_t>(into)];
    for (int32_t i : members_[static_cast<size_t>(from)])
      if (setOf_[static_cast<size_t>(i)] == from) {
        // Changing the set index before going on also makes an entry that is listed twice move
        // only once, because its second listing no longer matches from.
        setOf_[static_cast<size_t>(i)] = into;
        to.push_back(i);
      }
    std::vector<int32_t>().swap(members_[static_cast<size_t>(from)]);
    // The surviving set may be the one that carried drop, so it is relabelled. For example,
    // merging keep 1 with two entries and drop 3 with five moves the two into the five, and that
    // set then answers to 1.
    number_[static_cast<size_t>(into)] = keep;
    setAt_[static_cast<size_t>(keep)] = into;
    // The dropped number is free again: a later put() with it opens a new, empty set.
    // set_bind_subgroups relies on this when it reuses its open number after a merge.
    setAt_[static_cast<size_t>(drop)] = -1;
  }

 private:
  int32_t setOfNumber(int32_t g) {
    // The resize comes before the reference is taken, as growing the vector afterwards would leave
    // the reference dangling.
    if (static_cast<size_t>(g) >= setAt_.size()) setAt_.resize(static_cast<size_t>(g) + 1, -1);
    int32_t& s = setAt_[static_cast<size_t>(g)];
    if (s < 0) {
      s = static_cast<int32_t>(number_.size());
      number_.push_back(g);
      members_.emplace_back();
    }
    return s;
  }
  std::vector<int32_t> setOf_;   // per entry, -1 for number 0
  std::vector<int32_t> number_;  // per set
  std::vector<std::vector<int32_t>> members_;
  std::vector<int32_t> setAt_;  // per number, -1 without a set
};

}  // namespace

// Each call starts with an empty Seen, so a nested group shared by two top-level groups is walked
// for both. A null problem or group counts as success with nothing to do.
QEL_BOOL prime_bind_subgroup(binding_problem_structure* bp, resource_structure* group, int32_t number) {
  if (bp == nullptr || group == nullptr) return 1;
  Seen seen;
  prime(bp, group, number, seen);
  return 1;
}

// keep and drop are entry indices here, while swap_bind_subgroups and combine_bind_subgroups take
// subgroup numbers.
void merge_bind_subgroups(binding_problem_structure* bp, int32_t keep, int32_t drop) {
  // Both numbers are read before the loop, because the loop rewrites the entry drop itself and
  // later entries must still be compared with its old number.
  const int32_t K = E(bp, keep)->bind_subgroup, D = E(bp, drop)->bind_subgroup;
  for (int32_t i = 0; i < bp->num_res; ++i)
    if (E(bp, i)->bind_subgroup == D) {
      E(bp, i)->bind_subgroup = K;
      if (bp->traceLevel & BIND_TRACE_DETAIL)
        traceParts("...moved resource ", nameOf(E(bp, i)->resource), " to binding subgroup ", dec(K), "...");
    }
}

// Exchanges two numbers in one pass. The else is needed: an entry just changed from one to two
// would otherwise be changed straight back.
QEL_BOOL swap_bind_subgroups(binding_problem_structure* bp, int32_t one, int32_t two) {
  traceIf(bp->traceLevel, "   ...swapping bind subgroups " + dec(one) + " and " + dec(two) + "...");
  for (int32_t i = 0; i < bp->num_res; ++i) {
    int32_t& n = E(bp, i)->bind_subgroup;
    if (n == one)
      n = two;
    else if (n == two)
      n = one;
  }
  return 1;
}

// Folds dropped into base and closes the gap, so base must be the lower number. With base 2 and
// dropped 4, entries of 4 become 2, those of 5 become 4, and 3 stays.
QEL_BOOL combine_bind_subgroups(binding_problem_structure* bp, int32_t base, int32_t dropped) {
  traceIf(bp->traceLevel, "   ...combining bind subgroups " + dec(base) + " and " + dec(dropped) + "...");
  for (int32_t i = 0; i < bp->num_res; ++i) {
    int32_t& n = E(bp, i)->bind_subgroup;
    if (n == dropped)
      n = base;
    else if (n > dropped)
      n -= 1;
  }
  bp->num_bsg -= 1;
  return 1;
}

// Renumbers until no entry has an ordering relationship toward a higher-numbered subgroup, so that
// what others depend on comes first. Subgroups that depend on each other can never be ordered by
// swaps and end up combined.
QEL_BOOL sort_bind_subgroups(binding_problem_structure* bp) {
  traceIf(bp->traceLevel, "...sorting bind subgroups...");
  // Each subgroup's entries in index order, kept beside the numbers as
  // they are swapped and combined, so a pass takes each entry once.
  std::vector<std::vector<int32_t>> members(static_cast<size_t>(bp->num_bsg) + 1);
  // Slot 0 stays empty: entries with number 0 belong to no subgroup and take no part in the
  // ordering. The ascending index order set up here is what the std::merge below requires.
  for (int32_t i = 0; i < bp->num_res; ++i) {
    const int32_t g = E(bp, i)->bind_subgroup;
    if (g >= 1 && g <= bp->num_bsg) members[static_cast<size_t>(g)].push_back(i);
  }
  bool done = false;
  int32_t swaps = 0;
  // num_bsg is read afresh on each round since combining lowers it; with one subgroup left there
  // is nothing to order.
  while (!done && bp->num_bsg > 1) {
    done = true;
    // Any change clears done, which ends both inner loops and restarts from subgroup 1, as
    // subgroups already passed may have a new number.
    for (int32_t g = 1; g <= bp->num_bsg && done; ++g) {
      for (size_t at = 0; at < members[static_cast<size_t>(g)].size() && done; ++at) {
        const int32_t i = members[static_cast<size_t>(g)][at];
        // Stays 0 when nothing this entry orders itself after lies in a later subgroup. Otherwise
        // it ends as the highest such number, and that subgroup changes places with g.
        int32_t highest = 0;
        const auto later = [&](const resource_structure* r) {
          const constraint_table_structure* ct = r != nullptr ? r->ct : nullptr;
          if (ct != nullptr && ct->bind_subgroup > g && ct->bind_subgroup > highest) highest = ct->bind_subgroup;
        };
        // A member holds its groups' orders; an order toward a group is
        // toward its members.
        std::vector<const resource_structure*> holders{E(bp, i)->resource};
        holdingGroups(E(bp, i)->resource, holders);
        for (const resource_structure* h : holders)
          for (const relationship_structure* rel = h->rels_out; rel != nullptr; rel = rel->next_out) {
            if (rel->reltype != REL_BIND_DEPENDSON && rel->reltype != REL_BIND_STARTSAFTER &&
                rel->reltype != REL_BIND_STOPSAFTER && rel->reltype != REL_BIND_FORCEDOWN)
              continue;
            const resource_structure* sup = rel->supporting;
            // Considers the supporter's own entry. A group without an entry has no number itself,
            // so the lines below look at its members instead.
            later(sup);
            if (sup != nullptr && sup->ct == nullptr && isVorlaGroup(sup))
              for (const relationship_structure* m = sup->rels_out; m != nullptr; m = m->next_out)
                if (isMembership(m->reltype)) later(m->supporting);
          }
        if (highest > 0) {
          ++swaps;
          QEL_BOOL ok;
          // More swaps than subgroups is taken as a sign of a cycle. Take A in 1 and B in 2, each
          // depending on the other: two swaps bring back the start, the third exceeds num_bsg of
          // 2, so 2 is combined into 1 and the loop ends.
          if (swaps > bp->num_bsg) {
            ok = combine_bind_subgroups(bp, g, highest);
            swaps = 0;
            std::vector<int32_t>& base = members[static_cast<size_t>(g)];
            std::vector<int32_t>& gone = members[static_cast<size_t>(highest)];
            std::vector<int32_t> both;
            both.reserve(base.size() + gone.size());
            std::merge(base.begin(), base.end(), gone.begin(), gone.end(), std::back_inserter(both));
            base.swap(both);
            // Erasing the slot shifts the higher lists down by one, just as combine_bind_subgroups
            // lowered their numbers. It comes last because base and gone refer to elements of this
            // vector.
            members.erase(members.begin() + highest);
          } else {
            ok = swap_bind_subgroups(bp, g, highest);
            members[static_cast<size_t>(g)].swap(members[static_cast<size_t>(highest)]);
          }
          if (!ok) return 0;
          done = false;
        }
      }
    }
  }
  return 1;
}

// Numbers the subgroups in three steps: one number per top-level group, then ties from the
// constraint rows that join entries or merge numbers, then the sort by dependency. The two
// branches follow the same rules and differ in where the numbers live meanwhile.
QEL_BOOL set_bind_subgroups(binding_problem_structure* bp) {
  trace("...priming up binding subgroups...");
  int32_t n = 0;
  for (group_data_structure* gd = bp->groups; gd != nullptr; gd = gd->next) {
    resource_structure* g = gd->group;
    // Only groups that are not themselves members of a group get a number; nested ones are reached
    // by the walk from above.
    if (g == nullptr || findBackwardRel(g->rels_in, REL_HASMEMBER) != nullptr) continue;
    g->nature |= NAT_TOP_GROUP;
    ++n;
    if (!prime_bind_subgroup(bp, g, n)) return 0;
  }
  // From here n is the open number, one past those in use. With two top-level groups it is 3.
  ++n;
  trace("...setting up binding subgroups...");
  // The detail trace names every resource a merge moves, in index order;
  // without it the numbers are kept by sets, merged smaller into larger.
  if (!(bp->traceLevel & BIND_TRACE_DETAIL)) {
    Numbers num(bp);
    for (int32_t i = 0; i < bp->num_res; ++i) {
      resource_structure* ri = E(bp, i)->resource;
      if (detached(ri))
        num.put(i, 0);
      else if (num.of(i) == 0)
        num.put(i, n);
      if (historyOn())
        traceParts("...setting up binding subgroups... putting resource ", nameOf(ri), " into group ",
                   dec(num.of(i)));
      for (RowCodes c(E(bp, i), bp->num_res); c.next();) {
        if (!binds(c.code())) continue;
        const int32_t j = c.index();
        const int32_t gi = num.of(i), gj = num.of(j);
        // A detached partner is skipped even if priming gave it a number; that number is cleared
        // when its own turn comes.
        if (gi == gj || detached(ri) || detached(E(bp, j)->resource)) continue;
        if (j < i && gi == n)
          num.put(i, gj);
        else if (j > i && gj == 0)
          num.put(j, gi);
        else
          num.merge(gj, gi);
      }
      // The open number is used up only if entry i still has it. Say n is 3 and entry 0 takes 3,
      // then its row ties it to entry 4, primed with 1: the merge gives entry 0 number 1, and 3 is
      // offered to the next entry.
      if (num.of(i) == n) ++n;
    }
    // The sort reads and rewrites the numbers in the entries, so they must be written back before
    // it runs.
    for (int32_t i = 0; i < bp->num_res; ++i) E(bp, i)->bind_subgroup = num.of(i);
    // n is the next unused number, so n - 1 is the highest handed out. Numbers emptied by a merge
    // of two older subgroups are still counted.
    bp->num_bsg = n - 1;
    if (bp->num_bsg > 1 && !sort_bind_subgroups(bp)) return 0;
    return 1;
  }
  for (int32_t i = 0; i < bp->num_res; ++i) {
    constraint_table_structure* ei = E(bp, i);
    resource_structure* ri = ei->resource;
    if (detached(ri))
      ei->bind_subgroup = 0;
    else if (ei->bind_subgroup == 0)
      ei->bind_subgroup = n;
    if (historyOn())
      traceParts("...setting up binding subgroups... putting resource ", nameOf(ri), " into group ",
                 dec(ei->bind_subgroup));
    for (RowCodes c(ei, bp->num_res); c.next();) {
      if (!binds(c.code())) continue;
      const int32_t j = c.index();
      constraint_table_structure* ej = E(bp, j);
      if (ei->bind_subgroup == ej->bind_subgroup) continue;
      if (detached(ri) || detached(ej->resource)) continue;
      if (j < i) {
        // Still on the open number, entry i can simply join the earlier entry's subgroup. With an
        // older number, others may share it, so the whole subgroup has to move.
        if (ei->bind_subgroup == n) {
          ei->bind_subgroup = ej->bind_subgroup;
          if (bp->traceLevel & BIND_TRACE_DETAIL)
            traceParts("...assigned resource ", nameOf(ri), " to binding subgroup ", dec(ei->bind_subgroup),
                       "...");
        } else {
          merge_bind_subgroups(bp, j, i);
        }
      } else {
        if (ej->bind_subgroup == 0) {
          ej->bind_subgroup = ei->bind_subgroup;
          if (bp->traceLevel & BIND_TRACE_DETAIL)
            traceParts("...assigned resource ", nameOf(ej->resource), " to binding subgroup ",
                       dec(ej->bind_subgroup), "...");
        } else {
          merge_bind_subgroups(bp, j, i);
        }
      }
    }
    if (bp->traceLevel & BIND_TRACE_DETAIL)
      traceParts("...resource ", nameOf(ri), " in binding subgroup ", dec(ei->bind_subgroup), "...");
    if (ei->bind_subgroup == n) ++n;
  }
  bp->num_bsg = n - 1;
  if (bp->num_bsg > 1 && !sort_bind_subgroups(bp)) return 0;
  return 1;
}

// Takes entry indices, not numbers, and reads both numbers before the loop overwrites them.
void merge_const_subgroups(binding_problem_structure* bp, int32_t keep, int32_t drop) {
  const int32_t K = E(bp, keep)->const_subgroup, D = E(bp, drop)->const_subgroup;
  for (int32_t i = 0; i < bp->num_res; ++i)
    if (E(bp, i)->const_subgroup == D) E(bp, i)->const_subgroup = K;
}

// Number 0 means not yet assigned, and nothing here resets it, so entries must arrive with 0.
// Numbers from 1 up to below num_ccsg go to the collocated sets, those from num_ccsg up to below
// num_csg to the rest.
QEL_BOOL set_const_subgroups(binding_problem_structure* bp) {
  const int32_t n = bp->num_res;
  auto C = [bp](int32_t i) -> int32_t& { return bp->mra[i]->const_subgroup; };
  auto placed = [bp](int32_t i) { return (bp->mra[i]->resource->nature & (NAT_FIXED | NAT_FLOATING)) != 0; };
  const int32_t kColloc = CON_COLLOCATED | CON_AFFINITY;
  const int32_t kSep = CON_ANTI_COLLOCATED | CON_ANTI_AFFINITY | CON_SITE_ANTI_COLLOCATED;
  int32_t next = 1;
  // 1: collocated sets toward fixed or floating partners.
  for (int32_t i = 0; i < n; ++i)
    for (RowCodes c(bp->mra[i], n); c.next();) {
      const int32_t j = c.index();
      if (j == i || !(c.code() & kColloc) || !placed(j)) continue;
      if (C(i) == 0 && C(j) == 0) {
        C(i) = C(j) = next++;
      } else if (C(i) == 0) {
        C(i) = C(j);
      } else if (C(j) == 0) {
        C(j) = C(i);
      } else if (C(i) != C(j)) {
        // The lower number survives, so merges tend to free the high end of the range, which step
        // 2 can then take back.
        if (C(i) < C(j))
          merge_const_subgroups(bp, i, j);
        else
          merge_const_subgroups(bp, j, i);
      }
    }
  // 2: close the collocated range.
  int32_t top = 1;
  for (int32_t i = 0; i < n; ++i)
    if (C(i) > top) top = C(i);
  // With sets 1, 2 and 3 made and 3 merged into 1, next is 4 but top is 2, so next drops to 3.
  // Gaps lower in the range remain.
  if (next > top + 1) next = top + 1;
  // The boundary for the steps below: a number under ccsg marks a collocated set, which they leave
  // as it is.
  const int32_t ccsg = next;
  // 3: single collocated resources.
  for (int32_t i = 0; i < n; ++i)
    for (RowCodes c(bp->mra[i], n); c.next();)
      if (c.index() != i && (c.code() & kColloc) && placed(i) && C(i) == 0) C(i) = next++;
  // 4: separated sets.
  for (int32_t i = 0; i < n; ++i)
    for (RowCodes c(bp->mra[i], n); c.next();) {
      const int32_t j = c.index();
      if (j == i || !(c.code() & kSep)) continue;
      // An unassigned entry joins a partner's set only at or above ccsg. With ccsg 3, a partner in
      // set 4 passes 4 on, while one in collocated set 2 leaves the entry at 0 for another partner
      // or for step 5.
      if (C(i) == 0) {
        if (C(j) == 0)
          C(i) = C(j) = next++;
        else if (C(j) >= ccsg)
          C(i) = C(j);
      } else if (C(i) >= ccsg) {
        if (C(j) == 0)
          C(j) = C(i);
        else if (C(j) >= ccsg && C(j) != C(i))
          merge_const_subgroups(bp, i, j);
      }
    }
  // 5: singles.
  for (int32_t i = 0; i < n; ++i)
    if (C(i) == 0) C(i) = next++;
  bp->num_ccsg = ccsg;
  // One past the last number handed out, not a count of sets: merges in step 4 can leave numbers
  // below it without entries.
  bp->num_csg = next;
  return 1;
}
