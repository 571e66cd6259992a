// Group relaxation passes: groups worked through lowest working priority
// first, each through the discard cases until something is given up; a group
// that yields nothing is raised by 20 so that the next one gets its turn.
// discard_groups ends with at most one forced pass.
//
// A miss changes nothing in the problem, so the same group (or the same
// pass) would miss again at each step of 20 until another group comes in
// reach: the working priority jumps straight there, in steps of 20 counted
// in 64 bits, with one history line per jump. The decisions are those of
// the single steps; only their repeats are left out.
#include <algorithm>
#include <string_view>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

const char* const discard_groups_msg[7] = {"non-mandatory [not-startable]",
                                           "non-mandatory [not-online]",
                                           "non-mandatory [all]",
                                           "server group member [not-startable]",
                                           "server group member [not-online]",
                                           "server group member [all]",
                                           "[all]"};

namespace {

std::string hexOf(int32_t v) { return hexlc(static_cast<uint32_t>(v)); }

std::string layout(const group_data_structure* g) {
  const resource_structure* r = g->group;
  return std::string(nameOf(r)) + " nature: " + hexOf(r != nullptr ? static_cast<int32_t>(r->nature) : 0) +
         " mandatory: " + hexOf(r != nullptr ? r->mandatory : 0) + " priority: " + hexOf(g->temp_priority);
}

bool live(const resource_structure* r) { return r != nullptr && !(r->nature & NAT_DISCARDED); }

uint32_t memberCount(const resource_structure* g) {
  uint32_t n = 0;
  if (g != nullptr)
    for (const relationship_structure* m = g->rels_out; m != nullptr; m = m->next_out) n += isMembership(m->reltype);
  return n;
}

// Whether g holds, at any depth, a group of binding priority 300 or more.
// The passes leave such a group alone, so they do not give it up whole
// through a group that holds it either.
bool holdsWholeGroup(const binding_problem_structure* bp, const resource_structure* g,
                     std::vector<const resource_structure*>& seen) {
  if (std::find(seen.begin(), seen.end(), g) != seen.end()) return false;
  seen.push_back(g);
  for (const relationship_structure* rel = g->rels_out; rel != nullptr; rel = rel->next_out) {
    const resource_structure* m = rel->supporting;
    if (rel->dependent != g || !isMembership(rel->reltype) || !live(m) || !(m->nature & NAT_GROUP)) continue;
    for (const group_data_structure* h = bp->groups; h != nullptr; h = h->next)
      if (h->group == m && h->priority >= 300) return true;
    if (holdsWholeGroup(bp, m, seen)) return true;
  }
  return false;
}

// discard_group for the passes: a group that holds one they leave alone
// stays.
unsigned int discardWhole(binding_problem_structure* bp, resource_structure* g, QEL_BOOL dne) {
  std::vector<const resource_structure*> seen;
  if (holdsWholeGroup(bp, g, seen)) {
    QELBIND_TRACE_PARTS(" discard_groups(): keep ", nameOf(g), " (holds a group of priority 300 or more)");
    return 0;
  }
  return discard_group(bp, g, dne, nullptr);
}

// The group records, fewer members first, then by name, so that a pass
// gives up the group that costs least and does not follow the order in
// which the cycle gathered its resources.
void inPassOrder(binding_problem_structure* bp) {
  std::vector<group_data_structure*> v;
  for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) v.push_back(g);
  std::stable_sort(v.begin(), v.end(), [](const group_data_structure* a, const group_data_structure* b) {
    const uint32_t ma = memberCount(a->group), mb = memberCount(b->group);
    if (ma != mb) return ma < mb;
    return std::string_view(nameOf(a->group)) < std::string_view(nameOf(b->group));
  });
  for (size_t i = 0; i < v.size(); ++i) v[i]->next = i + 1 < v.size() ? v[i + 1] : nullptr;
  bp->groups = v.front();
}

void resetPriorities(binding_problem_structure* bp) {
  for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) g->temp_priority = g->priority;
}

// Whether find_min_pri_group may return the record (at a priority below 300).
bool eligible(const group_data_structure* g, QEL_BOOL _server_group) {
  if (g->group != nullptr && (g->group->nature & NAT_DISCARDED)) return false;
  if (_server_group && (g->group == nullptr || !(g->group->nature & NAT_SERVER_GROUP))) return false;
  return g->temp_priority < 300;
}

// p raised by the fewest steps of 20 (at least one) that reach target.
int32_t raisedTo(int32_t p, int64_t target) {
  const int64_t gap = target - p;
  const int64_t steps = gap <= 20 ? 1 : (gap + 19) / 20;
  return static_cast<int32_t>(p + 20 * steps);
}

// The priority g, which just missed, is raised to: the first step of 20 at
// which a group that has not missed yet in this case takes the turn, or at
// which g leaves the range below 300. A group that missed misses again, so
// steps that would return to one are left out. Among equal priorities the
// group with fewer non-mandatory members, then the first in the list, is
// chosen (find_min_pri_group).
int32_t nextTurn(binding_problem_structure* bp, group_data_structure* g, QEL_BOOL _server_group,
                 const std::vector<const group_data_structure*>& missed) {
  int64_t target = 300;
  int index = 0, gIndex = 0;
  for (group_data_structure* h = bp->groups; h != nullptr; h = h->next, ++index)
    if (h == g) gIndex = index;
  index = 0;
  for (group_data_structure* h = bp->groups; h != nullptr; h = h->next, ++index) {
    if (h == g || !eligible(h, _server_group)) continue;
    if (std::find(missed.begin(), missed.end(), h) != missed.end()) continue;
    const bool winsTie = h->non_mand_member_count < g->non_mand_member_count ||
                         (h->non_mand_member_count == g->non_mand_member_count && index < gIndex);
    target = std::min<int64_t>(target, int64_t{h->temp_priority} + (winsTie ? 0 : 1));
  }
  return raisedTo(g->temp_priority, target);
}

}  // namespace

group_data_structure* find_min_pri_group(binding_problem_structure* bp, QEL_BOOL _server_group) {
  if (bp == nullptr) return nullptr;
  int32_t best = 300;
  group_data_structure* choice = nullptr;
  for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) {
    if (g->group != nullptr && (g->group->nature & NAT_DISCARDED)) continue;
    if (_server_group && (g->group == nullptr || !(g->group->nature & NAT_SERVER_GROUP))) continue;
    if (g->temp_priority > 300) continue;
    if (g->temp_priority < best ||
        (g->temp_priority == best && choice != nullptr && choice->non_mand_member_count > g->non_mand_member_count)) {
      choice = g;
      best = g->temp_priority;
    }
  }
  return choice;
}

QEL_BOOL discard_groups_nonmand(binding_problem_structure* bp, QEL_BOOL _server_group, QEL_BOOL discard_null_elements) {
  if (bp == nullptr || bp->groups == nullptr) return 0;
  QEL_BOOL found = 0;
  const unsigned int first = _server_group ? 3 : 0;
  std::vector<const group_data_structure*> missed;
  for (unsigned int c = first; c < first + 3 && !found; ++c) {
    QELBIND_TRACE_PARTS("discard_groups_nonmand(): removing low priority ", discard_groups_msg[c],
                        " resources and groups...");
    resetPriorities(bp);
    missed.clear();
    while (!found) {
      group_data_structure* g = find_min_pri_group(bp, _server_group);
      if (g == nullptr) break;
      QELBIND_TRACE_PARTS(" discard_groups_nonmand: Consider ", layout(g));
      found |= discard_non_mandatory(bp, g, c, discard_null_elements);
      if (!found && g->group != nullptr && !g->group->mandatory) {
        QELBIND_TRACE_PARTS(" discard_groups_nonmand: Consider again ", nameOf(g->group),
                            " (non-mandatory group)");
        found |= discard_non_mandatory(bp, g, 6, discard_null_elements);
      }
      if (group_can_be_discarded(g, c)) {
        QELBIND_TRACE_PARTS(" discard_groups_nonmand(): Look at ", layout(g));
        if ((g->group->nature & NAT_TOP_GROUP) || !g->group->mandatory)
          found |= static_cast<QEL_BOOL>(discardWhole(bp, g->group, discard_null_elements));
      }
      if (!found) {
        if (std::find(missed.begin(), missed.end(), g) == missed.end()) missed.push_back(g);
        g->temp_priority = nextTurn(bp, g, _server_group, missed);
        QELBIND_TRACE_PARTS(" discard_groups_nonmand(): Increase temp priority of group ", layout(g));
      }
    }
    // A member that cannot be started runs nowhere: giving it up costs
    // nothing, also in a group of priority 300 and above, which the passes
    // leave alone otherwise. Left in, it would keep its partners from
    // running and later techniques would give those up instead.
    if (c == 0 || c == 3)
      for (group_data_structure* g = bp->groups; g != nullptr && !found; g = g->next) {
        if (g->priority < 300 || !live(g->group) ||
            (_server_group && !(g->group->nature & NAT_SERVER_GROUP)))
          continue;
        QELBIND_TRACE_PARTS(" discard_groups_nonmand: Consider ", layout(g));
        found |= discard_non_mandatory(bp, g, c, discard_null_elements);
      }
  }
  return found;
}

namespace {

// After a normal pass that found nothing and asks for another normal one:
// while the groups it reached, raised alike, stay the only ones at or below
// the next pass priority and below 300, every further pass would repeat it
// step for step. Those passes are left out and the groups take the priority
// the last of them would leave.
void skipRepeatedPasses(binding_problem_structure* bp,
                        const std::vector<std::pair<group_data_structure*, int32_t>>& reached,
                        int32_t passPriority) {
  if (reached.empty()) return;
  const int64_t step = int64_t{reached.front().first->temp_priority} - passPriority;
  if (step <= 0) return;
  bool anyEligible = false;
  for (const auto& [g, before] : reached) {
    if (before != passPriority || int64_t{g->temp_priority} - before != step) return;
    anyEligible = anyEligible || eligible(g, 0);
  }
  if (!anyEligible) return;
  int64_t limit = 300;
  for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) {
    const bool inPass = std::any_of(reached.begin(), reached.end(), [g](const auto& r) { return r.first == g; });
    if (!inPass) limit = std::min<int64_t>(limit, g->temp_priority);
  }
  const int64_t next = passPriority + step;
  if (next >= limit) return;
  const int64_t passes = (limit - next + step - 1) / step;
  for (const auto& [g, before] : reached) {
    g->temp_priority = static_cast<int32_t>(next + passes * step);
    QELBIND_TRACE_PARTS(" discard_groups(): Increase temp priority of group ", layout(g));
  }
}

}  // namespace

QEL_BOOL discard_groups(binding_problem_structure* bp, QEL_BOOL discard_null_elements) {
  if (bp == nullptr || bp->groups == nullptr) return 0;
  inPassOrder(bp);
  QEL_BOOL found = 0;
  unsigned int retry = 1;
  resetPriorities(bp);
  while (retry != 0) {
    if (retry <= 1) retry = 0;
    group_data_structure* pass = find_min_pri_group(bp, 0);
    if (pass == nullptr) return found;
    const int32_t passPriority = pass->temp_priority;
    const bool normalPass = retry != 2;
    // The groups the pass reaches, with their priorities before it.
    std::vector<std::pair<group_data_structure*, int32_t>> reached;
    for (group_data_structure* g = bp->groups; g != nullptr; g = g->next)
      if (g->temp_priority <= passPriority) reached.emplace_back(g, g->temp_priority);
    QELBIND_TRACE_PARTS("discard_groups(): discard non-mandatory and mandatory resources... - Retry: ",
                        udec(retry));
    if (retry != 2)
      for (unsigned int c = 0; c <= 6 && !found; ++c) {
        QELBIND_TRACE_PARTS(".. discard_groups(): removing low priority ", discard_groups_msg[c],
                            " resources and groups...");
        for (group_data_structure *g = bp->groups, *next; g != nullptr; g = next) {
          next = g->next;
          if (g->temp_priority > passPriority) continue;
          const bool mandatory = g->group != nullptr && g->group->mandatory;
          if (c <= 5 || !mandatory) {
            QELBIND_TRACE_PARTS("  discard_groups(): Remove non mand members first ", layout(g));
            found |= discard_non_mandatory(bp, g, c, discard_null_elements);
            if (!found && !mandatory) {
              QELBIND_TRACE_PARTS(" discard_groups: Consider again ", nameOf(g->group),
                                  " (non-mandatory group)");
              found |= discard_non_mandatory(bp, g, 6, discard_null_elements);
            }
          }
          const bool can = group_can_be_discarded(g, c);
          if (!found && can && live(g->group)) {
            QELBIND_TRACE_PARTS(" discard_groups(): Look at ", layout(g));
            if ((g->group->nature & NAT_TOP_GROUP) || !mandatory) {
              found |= static_cast<QEL_BOOL>(
                  discardWhole(bp, g->group, (discard_null_elements || c == 6) ? 1 : 0));
            } else {
              g->temp_priority += 20;
              if (retry == 0) retry = 1;
            }
          }
          if (!found && c == 6) {
            QELBIND_TRACE_PARTS(" discard_groups: Increase priority of ", nameOf(g->group));
            g->temp_priority += 20;
            if (retry == 0) retry = 1;
          } else if (found) {
            break;
          }
          if (c > g->try_relax) g->try_relax = c;
        }
      }
    if (!found && retry != 2)
      for (group_data_structure *g = bp->groups, *next; g != nullptr; g = next) {
        next = g->next;
        if (g->temp_priority <= passPriority && live(g->group) && !g->group->mandatory)
          found |= static_cast<QEL_BOOL>(discardWhole(bp, g->group, discard_null_elements));
      }
    if (!found)
      for (group_data_structure *g = bp->groups, *next; g != nullptr && !found; g = next) {
        next = g->next;
        if (!live(g->group)) continue;
        if (!((g->group->nature & NAT_TOP_GROUP) || !g->group->mandatory || retry == 2)) continue;
        if (g->temp_priority <= passPriority) found |= static_cast<QEL_BOOL>(discardWhole(bp, g->group, 1));
      }
    if (found) {
      retry = 0;
    } else if (retry != 0) {
      bool pending = false;
      for (group_data_structure* g = bp->groups; g != nullptr && !pending; g = g->next) pending = g->try_relax <= 5;
      if (!pending) retry = retry == 2 ? 0 : 2;
    }
    if (!found && normalPass && retry == 1) skipRepeatedPasses(bp, reached, passPriority);
  }
  for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) g->try_relax = 0;
  return found;
}
