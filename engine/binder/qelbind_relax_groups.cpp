// Group relaxation passes: groups worked through lowest working priority
// first, each through the discard cases until something is given up; a group
// that yields nothing is raised by 20 so that the next one gets its turn.
// discard_groups ends with at most one forced pass.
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

void resetPriorities(binding_problem_structure* bp) {
  for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) g->temp_priority = g->priority;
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
  for (unsigned int c = first; c < first + 3 && !found; ++c) {
    QELBIND_TRACE(std::string("discard_groups_nonmand(): removing low priority ") + discard_groups_msg[c] +
                  " resources and groups...");
    resetPriorities(bp);
    while (!found) {
      group_data_structure* g = find_min_pri_group(bp, _server_group);
      if (g == nullptr) break;
      QELBIND_TRACE(" discard_groups_nonmand: Consider " + layout(g));
      found |= discard_non_mandatory(bp, g, c, discard_null_elements);
      if (!found && g->group != nullptr && !g->group->mandatory) {
        QELBIND_TRACE(std::string(" discard_groups_nonmand: Consider again ") + nameOf(g->group) +
                      " (non-mandatory group)");
        found |= discard_non_mandatory(bp, g, 6, discard_null_elements);
      }
      if (group_can_be_discarded(g, c)) {
        QELBIND_TRACE(" discard_groups_nonmand(): Look at " + layout(g));
        if ((g->group->nature & NAT_TOP_GROUP) || !g->group->mandatory)
          found |= static_cast<QEL_BOOL>(discard_group(bp, g->group, discard_null_elements, nullptr));
      }
      if (!found) {
        g->temp_priority += 20;
        QELBIND_TRACE(" discard_groups_nonmand(): Increase temp priority of group " + layout(g));
      }
    }
  }
  return found;
}

QEL_BOOL discard_groups(binding_problem_structure* bp, QEL_BOOL discard_null_elements) {
  if (bp == nullptr || bp->groups == nullptr) return 0;
  QEL_BOOL found = 0;
  unsigned int retry = 1;
  resetPriorities(bp);
  while (retry != 0) {
    if (retry <= 1) retry = 0;
    group_data_structure* pass = find_min_pri_group(bp, 0);
    if (pass == nullptr) return found;
    const int32_t passPriority = pass->temp_priority;
    QELBIND_TRACE("discard_groups(): discard non-mandatory and mandatory resources... - Retry: " + udec(retry));
    if (retry != 2)
      for (unsigned int c = 0; c <= 6 && !found; ++c) {
        QELBIND_TRACE(std::string(".. discard_groups(): removing low priority ") + discard_groups_msg[c] +
                      " resources and groups...");
        for (group_data_structure *g = bp->groups, *next; g != nullptr; g = next) {
          next = g->next;
          if (g->temp_priority > passPriority) continue;
          const bool mandatory = g->group != nullptr && g->group->mandatory;
          if (c <= 5 || !mandatory) {
            QELBIND_TRACE("  discard_groups(): Remove non mand members first " + layout(g));
            found |= discard_non_mandatory(bp, g, c, discard_null_elements);
            if (!found && !mandatory) {
              QELBIND_TRACE(std::string(" discard_groups: Consider again ") + nameOf(g->group) + " (non-mandatory group)");
              found |= discard_non_mandatory(bp, g, 6, discard_null_elements);
            }
          }
          const bool can = group_can_be_discarded(g, c);
          if (!found && can && live(g->group)) {
            QELBIND_TRACE(" discard_groups(): Look at " + layout(g));
            if ((g->group->nature & NAT_TOP_GROUP) || !mandatory) {
              found |= static_cast<QEL_BOOL>(
                  discard_group(bp, g->group, (discard_null_elements || c == 6) ? 1 : 0, nullptr));
            } else {
              g->temp_priority += 20;
              if (retry == 0) retry = 1;
            }
          }
          if (!found && c == 6) {
            QELBIND_TRACE(std::string(" discard_groups: Increase priority of ") + nameOf(g->group));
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
          found |= static_cast<QEL_BOOL>(discard_group(bp, g->group, discard_null_elements, nullptr));
      }
    if (!found)
      for (group_data_structure *g = bp->groups, *next; g != nullptr && !found; g = next) {
        next = g->next;
        if (!live(g->group)) continue;
        if (!((g->group->nature & NAT_TOP_GROUP) || !g->group->mandatory || retry == 2)) continue;
        if (g->temp_priority <= passPriority) found |= static_cast<QEL_BOOL>(discard_group(bp, g->group, 1, nullptr));
      }
    if (found) {
      retry = 0;
    } else if (retry != 0) {
      bool pending = false;
      for (group_data_structure* g = bp->groups; g != nullptr && !pending; g = g->next) pending = g->try_relax <= 5;
      if (!pending) retry = retry == 2 ? 0 : 2;
    }
  }
  for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) g->try_relax = 0;
  return found;
}
