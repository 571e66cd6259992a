// The solve loop of one problem and the binder's second entry.
//
// solve builds the options and contribution rows, takes out groups without
// members and null elements, then iterates online decisions, arc
// consistency, constraint subgroups, offline decisions and relaxation until
// the problem is solved or given up, and actualizes the outcome.
// binder_resolve solves the master in place when it has one binding
// subgroup, else one sub-problem per subgroup, folding each one's option
// tables and actualized relationships back into the master.
//
// A problem whose null elements cannot be relaxed away is abandoned and
// counts as solved, with no decision taken.
//
// Binding subgroups are independent: a sub-problem without a solution is
// actualized as a failure and recorded on the master (failures, binder
// log), its resources marked as given up; the others keep their solutions.
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"
#include "binder/qelbind_memory.h"

using namespace qelbind;

namespace {

void recordDump(binding_problem_structure* bp, const char* title) {
  if (!(bp->traceLevel & BIND_TRACE_DUMP) || !historyOn()) return;
  IString report(binderPool());
  dump_bp(bp, report, title);
  recordBindHistory(report);
}

void recordAudit(binding_problem_structure* bp) {
  if (!historyOn()) return;
  IString text(binderPool(), bp->auditTrail != nullptr ? bp->auditTrail->value : "");
  recordAuditBindHistory(text);
}

// The problem cannot be set up for solving: its options or contribution
// rows do not fit the binder memory.
constexpr long kNoMemory = -1;

// solve, telling a problem given up for want of memory (kNoMemory) from one
// solved (1) or not (0); where names the problem in the memory report.
long solveProblem(binding_problem_structure* bp, const std::string& where) {
  recordDump(bp, "Problem to solve");
  if (!build_options(bp)) {
    reportNoMemory("options" + where, bp->num_res);
    return kNoMemory;
  }
  if (!setup_contributions(bp)) {
    reportNoMemory("contributions" + where, bp->num_res);
    return kNoMemory;
  }
  trace("Eliminating null elements...");
  for (group_data_structure *g = bp->groups, *next; g != nullptr; g = next) {
    next = g->next;
    if (g->group == nullptr || !g->group->hasNoMember) continue;
    QELBIND_TRACE_PARTS("Eliminating group ", nameOf(g->group), " with observed state unknown");
    discard_group(bp, g->group, 1, nullptr);
  }
  QEL_BOOL solved = 0, abandonded = 0, online_ok = 0;
  uint32_t preliminaryCount = 0;
  bp->relax = 2;
  trace("Resetting contributions BEFORE \"discard\"...");
  if (!reset_contributions(bp, 1)) abandonded = 1;
  eliminate_orphans(bp);
  for (;;) {
    if (!null_elements(bp, 0, &abandonded) || abandonded) break;
    trace("Eliminating null elements");
    if (!relax(bp, 1)) {
      abandonded = 1;
      trace("Abandoned: Eliminating null elements");
    }
  }
  if (abandonded) {
    null_elements(bp, 1, nullptr);
    solved = 1;
    trace("Abandoned : Eliminating null elements");
    bp->abandoned = true;
    abandonded = 0;
  }
  trace("Eliminating null elements - fin");
  bp->relax = 0;
  while (!solved && !abandonded) {
    trace("Resetting contributions...");
    if (!reset_contributions(bp, (online_ok || preliminaryCount == 0) ? 1 : 0)) abandonded = 1;
    trace("Checking online resources...");
    online_ok = 0;
    if (!abandonded) {
      const long rc = decide_online(bp, preliminaryCount);
      if (rc == DECISION_DONE) {
        trace("Decide_online succeeded!");
        online_ok = 1;
      } else if (rc == DECISION_BAD) {
        trace("Decide_online messed up!");
        abandonded = 1;
      } else if (decisionPreliminary(rc)) {
        QELBIND_TRACE_PARTS(
            "Decide_online has to consider either failback resources or other online binding obstacles - "
            "decision "
            "level: ",
            dec(rc));
        preliminaryCount += 1;
        if (preliminaryCount <= 1)
          ac_3_check(bp);
        else
          trace("Decide_online failed second time!");
      } else {
        preliminaryCount = 0;
        trace("Decide_online failed!");
      }
    }
    trace("Assigning constraint subgroups...");
    if (!abandonded && online_ok) {
      preliminaryCount = 0;
      if (!set_const_subgroups(bp)) {
        abandonded = 1;
        trace("Constraint subgroup setup failed");
      }
    }
    if (!abandonded && online_ok) ac_3_check(bp);
    trace("Checking Offline resources...");
    if (!abandonded && online_ok) {
      const long rc = decide_offline(bp);
      if (rc == DECISION_DONE) {
        solved = 1;
        trace("Decide_offline succeeded!");
      } else if (rc == DECISION_BAD) {
        trace("Decide_offline screwed up!");
        abandonded = 1;
      } else {
        trace("Decide_offline failed!");
      }
    }
    recordDump(bp, "Solution after decide offline");
    trace("Checking for relaxation...");
    if (!solved && preliminaryCount != 1) {
      if (!relax(bp, 0))
        abandonded = 1;
      else
        preliminaryCount = 0;
    }
  }
  // From here on holders and supporters are placed and given up one at a
  // time: the usage counts are read from the placement.
  if (!bp->abandoned) usage_from_placement(bp, !solved);
  // What the placement breaks is given up; what was given up may fit
  // beside the final placement.
  if (solved && !bp->abandoned) enforce_placement(bp);
  if (solved && bp->given_up != nullptr) restore_given_up(bp);
  // A dependent cannot start without its supporter; what it held a
  // collocation with goes with it, and what they leave free may fit then.
  // Every round gives a resource up for good (restore_given_up brings back
  // none whose supporter or partner stays out); the bound is a guard.
  for (int32_t round = 0; solved && !bp->abandoned && round <= bp->num_res && enforce_dependencies(bp) > 0; ++round) {
    enforce_placement(bp);
    restore_given_up(bp);
  }
  // What stays out for want of its collocated partners' node may run with
  // them on another; what that frees may fit then.
  if (solved && !bp->abandoned && bp->given_up != nullptr && failover_given_up(bp) > 0) restore_given_up(bp);
  // One placed resource that alone keeps two or more given-up ones out
  // yields to them.
  if (solved && !bp->abandoned && exchange_given_up(bp) > 0) {
    enforce_placement(bp);
    restore_given_up(bp);
  }
  // A group given up whole while the problem was relaxed may fit beside
  // the final placement.
  if (solved && !bp->abandoned && bp->gdiscard != nullptr && restore_groups(bp) > 0) restore_given_up(bp);
  // What runs where every rule holds stays unless the new placement ranks
  // strictly higher; the rest is completed around it.
  if (solved && !bp->abandoned && hold_running(bp) > 0) {
    enforce_placement(bp);
    restore_given_up(bp);
  }
  // Without a solution the rest fails; what relaxation gave up of the
  // resources in no group may still run where it fits beside that. What
  // runs where every rule holds keeps running unless that placement ranks
  // strictly higher, and the rest is completed around it.
  if (!solved && !bp->abandoned) {
    restore_beside_failure(bp);
    if (hold_beside_failure(bp) > 0) restore_beside_failure(bp);
  }
  usage_release(bp);
  if (bp->contrib_no_memory) {
    reportNoMemory("contributions" + where, bp->num_res);
    return kNoMemory;
  }
  recordAudit(bp);
  actualize(bp, solved);
  recordDump(bp, "Solution...");
  return solved ? 1 : 0;
}

// Marks a resource of a problem without a solution, and the members its
// options start that are no problem resources of their own.
void markGivenUp(resource_structure* r) {
  r->gave_up = BIND_GAVE_UP_PROBLEM;
  if (r->option == nullptr) return;
  for (option_structure* o = r->option->options; o != nullptr; o = o->next)
    if (o->resource != nullptr && (o->resource == r || o->resource->ct == nullptr))
      o->resource->gave_up = BIND_GAVE_UP_PROBLEM;
}

// The master's entries cut by binding subgroup once, in master order: what
// each sub-problem takes, and the groups whose members it may hold.
struct SubgroupIndex {
  // Entries with a resource, per subgroup 0 .. num_bsg.
  std::vector<std::vector<constraint_table_structure*>> entries;
  // Entries of each subgroup, with a resource or not.
  std::vector<int32_t> count;
  // The master's groups and each one's position in its list. Sub-problems
  // add HasMember links as they actualize; a group is found from its
  // members' incoming links, which always hold the current ones.
  std::vector<resource_structure*> groups;
  std::unordered_map<const resource_structure*, int32_t> groupAt;

  explicit SubgroupIndex(binding_problem_structure* bp)
      : entries(static_cast<size_t>(bp->num_bsg) + 1), count(static_cast<size_t>(bp->num_bsg) + 1, 0) {
    for (int32_t i = 0; i < bp->num_res && bp->mra != nullptr; ++i) {
      constraint_table_structure* e = bp->mra[i];
      if (e == nullptr || e->bind_subgroup < 0 || e->bind_subgroup > bp->num_bsg) continue;
      ++count[static_cast<size_t>(e->bind_subgroup)];
      if (e->resource != nullptr) entries[static_cast<size_t>(e->bind_subgroup)].push_back(e);
    }
    for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) {
      if (g->group == nullptr) continue;
      if (groupAt.emplace(g->group, static_cast<int32_t>(groups.size())).second) groups.push_back(g->group);
    }
  }

  // The positions of the master's groups with a HasMember link to a
  // resource of the sub-problem, ascending, each once.
  void groupsOfMembers(const binding_problem_structure* sbp, std::vector<int32_t>& out) const {
    out.clear();
    for (constraint_table_structure* c = sbp->mct; c != nullptr; c = c->next) {
      if (c->resource == nullptr) continue;
      for (relationship_structure* rel = c->resource->rels_in; rel != nullptr; rel = rel->next_in) {
        if (rel->reltype != REL_HASMEMBER && rel->reltype != REL_BIND_HASMEMBER) continue;
        auto it = groupAt.find(rel->dependent);
        if (it != groupAt.end()) out.push_back(it->second);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
};

// Records that binding subgroup n (every resource when n is 0: the problem
// solved whole) has no solution: on the master's failures, in the binder
// log, and on the resources. Runs while the sub-problem's tables live. With
// an index, the subgroup's entries come from it, not from a master scan;
// tail is the master's last failure link.
void recordFailure(binding_problem_structure* master, const binding_problem_structure* solved, int32_t n,
                   const SubgroupIndex* index = nullptr, bind_failure_structure*** tail = nullptr) {
  int32_t count = 0;
  if (index != nullptr && n != 0) {
    count = index->count[static_cast<size_t>(n)];
  } else {
    for (int32_t i = 0; i < master->num_res; ++i)
      if (master->mra[i] != nullptr && (n == 0 || master->mra[i]->bind_subgroup == n)) ++count;
  }
  auto* f = static_cast<bind_failure_structure*>(perm_mem(static_cast<int32_t>(sizeof(bind_failure_structure))));
  auto* list = count > 0 ? static_cast<resource_structure**>(
                               perm_mem(static_cast<int32_t>(sizeof(resource_structure*)) * count))
                         : nullptr;
  std::string names;
  int32_t k = 0;
  auto give = [&](constraint_table_structure* e) {
    // Placed again beside the failure: not the failure's.
    if (e->resource->option != nullptr && e->resource->option->beside_failure) return;
    markGivenUp(e->resource);
    if (list != nullptr) list[k++] = e->resource;
    names += (names.empty() ? "" : ", ") + std::string(nameOf(e->resource));
  };
  if (index != nullptr && n != 0) {
    for (constraint_table_structure* e : index->entries[static_cast<size_t>(n)]) give(e);
  } else {
    for (int32_t i = 0; i < master->num_res; ++i) {
      constraint_table_structure* e = master->mra[i];
      if (e == nullptr || e->resource == nullptr || (n != 0 && e->bind_subgroup != n)) continue;
      give(e);
    }
  }
  const char* last = solved->relax_last;
  const std::string head = "Binding subgroup " + dec(n == 0 ? 1 : n) + " not solved (";
  bindLogLine(head.c_str(), last, "): ", names.c_str());
  // Without binder memory for the record the log line and the marks stand.
  if (f == nullptr) return;
  memset(static_cast<void*>(f), 0, sizeof *f);
  f->bind_subgroup = n == 0 ? 1 : n;
  f->num_res = list != nullptr ? k : 0;
  f->resources = list;
  snprintf(f->last_line, sizeof f->last_line, "%s", last);
  bind_failure_structure** link = tail != nullptr ? *tail : &master->failures;
  while (*link != nullptr) link = &(*link)->next;
  *link = f;
  if (tail != nullptr) *tail = &f->next;
}

// Appends a master resource to a sub-problem at its table's tail; the
// master's entries name each resource once, so no search is needed.
QEL_BOOL appendRes(binding_problem_structure* sbp, resource_structure* res, constraint_table_structure*** tail) {
  constraint_table_structure* e = new_ct(res);
  if (e == nullptr) return 0;
  **tail = e;
  *tail = &e->next;
  sbp->num_res += 1;
  res->ct = e;
  return 1;
}

}  // namespace

QEL_BOOL solve(binding_problem_structure* bp) {
  if (bp == nullptr) return 0;
  return solveProblem(bp, "") == 1 ? 1 : 0;
}

QEL_BOOL binder_resolve(binding_problem_structure* bp) {
  if (bp == nullptr) return 0;
  if (bp->num_bsg == 1) {
    trace("Fastpath - only 1 sub group");
    const long rc = solveProblem(bp, "");
    if (rc == 1) {
      bp->num_solved = 1;
      return 1;
    }
    if (rc != kNoMemory) recordFailure(bp, bp, 0);
    return 0;
  }
  QEL_BOOL all_solved = 1;
  const SubgroupIndex index(bp);
  // The tails of the master's chains that each sub-problem extends.
  relationship_structure* actTail = bp->act_rels;
  bind_failure_structure** failTail = &bp->failures;
  std::vector<int32_t> groupsHere;
  for (int32_t n = 1; n <= bp->num_bsg; ++n) {
    QELBIND_TRACE_PARTS("Processing binding subgroup ", dec(n), ":");
    const std::string where = " of binding subgroup " + dec(n);
    binding_problem_structure* sbp = nullptr;
    constraint_table_structure** ctTail = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1 && sbp == nullptr) break;
      const int32_t want = pass == 0 ? n : 0;
      for (constraint_table_structure* e : index.entries[static_cast<size_t>(want)]) {
        if (sbp == nullptr) {
          sbp = new_bp(bp->traceLevel);
          if (sbp == nullptr) {
            reportNoMemory("sub-problem" + where, index.count[static_cast<size_t>(n)]);
            bp->num_solved = 0;
            return 0;
          }
          sbp->master = bp;
          ctTail = &sbp->mct;
        }
        // The resource's ct now points at the sub-problem's entry; the
        // master's entries are read through mra, never through ct.
        if (!appendRes(sbp, e->resource, &ctTail)) {
          reportNoMemory("constraint table" + where, sbp->num_res + 1);
          free_bp(sbp);
          bp->num_solved = 0;
          return 0;
        }
        QELBIND_TRACE_PARTS((pass == 0 ? "   ...added to sbp: " : "   ...added equivalencies to sbp: "),
                            nameOf(e->resource));
      }
    }
    trace("   ...resources copied.");
    if (sbp == nullptr) {
      trace("...no resources!");
      continue;
    }
    if (!setup_constraints(sbp)) {
      reportNoMemory("constraints" + where, sbp->num_res);
      free_bp(sbp);
      bp->num_solved = 0;
      return 0;
    }
    trace("   ...constraints setup.");
    const bool detail = (bp->traceLevel & BIND_TRACE_DETAIL) != 0;
    if (!detail) {
      // The groups with a member in the sub-problem, in master order.
      index.groupsOfMembers(sbp, groupsHere);
      for (int32_t at : groupsHere) addGroup(sbp, index.groups[static_cast<size_t>(at)]);
    }
    for (group_data_structure* g = detail ? bp->groups : nullptr; g != nullptr; g = g->next) {
      if (g->group == nullptr) continue;
      if (detail) QELBIND_TRACE_PARTS("   ...considering group ", nameOf(g->group), "...");
      bool copied = false;
      for (relationship_structure* rel = g->group->rels_out; rel != nullptr && !copied; rel = rel->next_out) {
        if (rel->reltype != REL_HASMEMBER && rel->reltype != REL_BIND_HASMEMBER) continue;
        if (detail) QELBIND_TRACE_PARTS("      ...searching match for ", nameOf(rel->supporting), "...");
        for (constraint_table_structure* c = sbp->mct; c != nullptr; c = c->next) {
          if (c->resource != rel->supporting) {
            if (detail) QELBIND_TRACE_PARTS("         ...not matched: ", nameOf(c->resource));
            continue;
          }
          addGroup(sbp, g->group);
          if (detail) QELBIND_TRACE_PARTS("      ...copied group ", nameOf(g->group), "...");
          copied = true;
          break;
        }
      }
    }
    trace("...groups copied.");
    const long rc = solveProblem(sbp, where);
    if (rc == kNoMemory) {
      free_bp(sbp);
      bp->num_solved = 0;  // the cycle is given up whole
      return 0;
    }
    if (rc == 1) {
      ++bp->num_solved;
    } else {
      all_solved = 0;
      recordFailure(bp, sbp, n, &index, &failTail);
    }
    trace("Solved!");
    if (sbp->act_rels != nullptr) {
      if (bp->act_rels == nullptr) {
        bp->act_rels = sbp->act_rels;
      } else {
        while (actTail->next_act != nullptr) actTail = actTail->next_act;
        actTail->next_act = sbp->act_rels;
      }
      actTail = sbp->act_rels;
      sbp->act_rels = nullptr;
    }
    if (sbp->opt != nullptr) {
      // The contribution rows go with the sub-problem.
      for (option_table_structure* t = sbp->opt; t != nullptr; t = t->next) {
        t->listed_in = nullptr;
        for (option_structure* o = t->options; o != nullptr; o = o->next) o->contributions = nullptr;
      }
      option_table_structure* last = sbp->opt;
      while (last->next != nullptr) last = last->next;
      last->next = bp->opt;
      bp->opt = sbp->opt;
      sbp->opt = nullptr;
    }
    free_bp(sbp);
    trace("Freed!");
  }
  return all_solved;
}
