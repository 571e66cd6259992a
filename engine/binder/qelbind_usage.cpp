// Usage counts after the solve. The decisions charge each bound DependsOn
// pair when its second side is decided and take the charge back when a
// decision is undone. The steps after the solve (the placement and
// dependency checks, the re-placement, the moves, the hold) place, give up
// and move holders and supporters one at a time in any order: a holder
// placed before its supporter, or a supporter given up and placed again
// under holders that stay, would be charged twice or not at all. So from the
// end of the solve the count of each limited instance the problem uses is
// read from the placement: what the cycle charged it besides those pairs
// (holders of other sub-problems' own, fixed holders), plus one for each
// placed holder that takes usage and is bound to a supporter placed on it.
#include <stdint.h>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

// Calls f on each limited instance a dependency of r uses or a holder of
// r's would use: r's supporters (their members), and r's own members.
template <typename F>
void limitedOf(const resource_structure* r, F f) {
  auto members = [&](const resource_structure* s) {
    if (!(s->nature & NAT_FLOATING)) {
      if (s->usage_limit != 0) f(const_cast<resource_structure*>(s));
      return;
    }
    for (const relationship_structure* rel = s->rels_out; rel != nullptr; rel = rel->next_out)
      if (rel->reltype == REL_SELECT && rel->supporting != nullptr && rel->supporting->usage_limit != 0)
        f(rel->supporting);
  };
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->reltype == REL_BIND_DEPENDSON && rel->supporting != nullptr) members(rel->supporting);
  members(r);
}

// The placed holders charged to the instance m: those bound to m itself
// and those bound to an aggregate placed on m.
uint32_t placedHolders(const binding_problem_structure* bp, resource_structure* m, bool failed) {
  uint32_t n = 0;
  auto holdersOf = [&](resource_structure* s) {
    if (s->nature & NAT_DISCARDED) return;
    for (const relationship_structure* rel = s->rels_in; rel != nullptr; rel = rel->next_in) {
      const resource_structure* h = rel->dependent;
      if (rel->reltype != REL_BIND_DEPENDSON || h == nullptr || !takesUsage(h) || h->option == nullptr ||
          h->option->resource != h || !placed_in(bp, h, failed))
        continue;
      if (dependency_target(bp, s, failed) == m) ++n;
    }
  };
  holdersOf(m);
  for (const relationship_structure* rel = m->rels_in; rel != nullptr; rel = rel->next_in)
    if (rel->reltype == REL_SELECT && rel->dependent != nullptr && (rel->dependent->nature & NAT_FLOATING))
      holdersOf(rel->dependent);
  return n;
}

const bind_usage_structure* entryOf(const binding_problem_structure* bp, const resource_structure* s) {
  for (const bind_usage_structure* u = bp->usage_base; u != nullptr; u = u->next)
    if (u->res == s) return u;
  return nullptr;
}

}  // namespace

void usage_from_placement(binding_problem_structure* bp, bool failed) {
  if (bp == nullptr || bp->mra == nullptr) return;
  bp->usage_base = nullptr;
  bp->usage_failed = failed;
  auto add = [&](resource_structure* m) {
    if (entryOf(bp, m) != nullptr) return;
    auto* u = static_cast<bind_usage_structure*>(perm_mem(sizeof(bind_usage_structure)));
    // Without a record the instance keeps the decisions' count.
    if (u == nullptr) return;
    const uint32_t here = placedHolders(bp, m, failed);
    u->res = m;
    u->outside = m->usage_test > here ? m->usage_test - here : 0;
    u->next = bp->usage_base;
    bp->usage_base = u;
  };
  for (const option_table_structure* t : {bp->opt, bp->discard})
    for (; t != nullptr; t = t->next)
      if (tableInScope(bp, t) && t->resource != nullptr) limitedOf(t->resource, add);
}

uint32_t usage_now(const binding_problem_structure* bp, const resource_structure* s) {
  if (bp != nullptr)
    if (const bind_usage_structure* u = entryOf(bp, s))
      return s->usage_count + u->outside + placedHolders(bp, u->res, bp->usage_failed);
  return s->usage_count + s->usage_test;
}

void usage_release(binding_problem_structure* bp) {
  if (bp == nullptr) return;
  for (bind_usage_structure* u = bp->usage_base; u != nullptr; u = u->next)
    u->res->usage_test = u->outside + placedHolders(bp, u->res, bp->usage_failed);
  bp->usage_base = nullptr;
}
