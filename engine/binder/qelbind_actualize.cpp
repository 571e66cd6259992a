// Actualization: the outcome of a solve written into the resource records
// (binding statuses of resources and groups), and the relationships implied
// by every bound option, made concrete toward the chosen members and chained
// on the problem's act_rels for the driver.
#include <string>
#include <string_view>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"
// Layering: a group's observed status is read from its engine resource.
#include "resource/QelResource.h"

using namespace qelbind;

namespace {

// Walks the option tables of a finished solve and settles what becomes of each option. actualize
// runs the discarded tables first, because they tell whether something online still has to stop;
// that answer then steers the groups and the kept tables. While a stop is pending, decided options
// that are offline wait; otherwise they are bound at once. Options bound by decision go through
// actualize_relationships, which moves the master resource's relationships onto the chosen member.
// Without a solution, tables get failure statuses unless marked beside_failure.
const uint32_t kUpStates[] = {0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};

// The actualized kind of a binder relationship, or 0 when it has none.
int32_t actualKind(int32_t t) {
  switch (t) {
    case REL_BIND_DEPENDSON: return REL_DEPENDSON;
    case REL_BIND_STARTSAFTER: return REL_STARTSAFTER;
    case REL_BIND_HASMEMBER: return REL_HASMEMBER;
    case REL_BIND_STOPSAFTER: return REL_STOPSAFTER;
    case REL_BIND_FORCEDOWN: return REL_FORCEDOWN;
    default: return 0;
  }
}

// Pushing at the head means the list runs from the newest relationship to the oldest. A null from
// add_rel is dropped here, so callers need not check.
void pushAct(binding_problem_structure* bp, relationship_structure* r) {
  if (r == nullptr) return;
  r->next_act = bp->act_rels;
  bp->act_rels = r;
}

// Whether the group is up: its observed status, from the engine resource
// when there is one, is one of the started states.
bool groupUp(const resource_structure* g) {
  uint32_t s = g->observed_status;
  if (g->resQEL != nullptr) s = g->resQEL->getVariable("status/observed");
  // The status must equal a listed value, not merely share a bit: 0x200 counts as up, 0x300 does
  // not.
  for (uint32_t u : kUpStates)
    if (s == u) return true;
  return false;
}

std::string tableName(binding_problem_structure* bp, option_table_structure* ot) {
  resource_structure* r = mraResource(bp, ot->master_index);
  return nameOf(r != nullptr ? r : ot->resource);
}

}  // namespace

// Relationships are read from R, the resource at the table's master index, and recreated on M, the
// chosen option's resource. With independent set, the outgoing ones are skipped and the actualized
// flag is left alone.
void actualize_relationships(binding_problem_structure* bp, option_table_structure* ot, option_structure* od,
                             QEL_BOOL independent) {
  if (bp == nullptr || ot == nullptr || od == nullptr) return;
  resource_structure* T = ot->resource;
  resource_structure* M = od->resource;
  if (T == nullptr || M == nullptr) return;
  // An independent concurrent table does this once. With three bound options and T itself as
  // master resource, the first call sets the flag below and the other two return here, so only the
  // first member gets the relationships.
  if (uncontrollableEquiv(T) || ((T->nature & NAT_CONCURRENT) && T->actualized && T->isIndependent)) {
    trace("         actualize_relationship() skip uncontrollable equivalencies");
    return;
  }
  resource_structure* R = mraResource(bp, ot->master_index);
  if (R == nullptr) R = T;
  if (!independent) {
    R->actualized = 1;
    relationship_structure* const head = R->rels_out;
    for (relationship_structure* rel = head; rel != nullptr; rel = rel->next_out) {
      QELBIND_TRACE_PARTS("         ...checking supporting ", dec(rel->reltype), " to ",
                          nameOf(rel->dependent), " from ", nameOf(rel->supporting), "...");
      const int32_t kind = actualKind(rel->reltype);
      if (kind == 0) continue;
      resource_structure* s = supporting(bp, R, od, rel);
      if (s == nullptr || (s->nature & NAT_DISCARDED)) continue;
      QELBIND_TRACE_PARTS("         ...create ", relnames[kind], " to ", nameOf(s), "...");
      // Only DependsOn carries its condition over; the other kinds are created with 0.
      pushAct(bp, add_rel(M, s, kind, kind == REL_DEPENDSON ? rel->relcond : 0, bp->traceLevel));
    }
  }
  const bool concInd = (T->nature & NAT_CONCURRENT) && T->isIndependent;
  for (relationship_structure* rel = R->rels_in; rel != nullptr; rel = rel->next_in) {
    QELBIND_TRACE_PARTS("         ...checking dependent ", dec(rel->reltype), " to ", nameOf(rel->dependent),
                        " from ", nameOf(rel->supporting), "...");
    const bool hasMember = rel->reltype == REL_BIND_HASMEMBER;
    // For an independent concurrent table, an independent call handles only HasMember, and a
    // normal call the other kinds. HasMember joins the normal call once T is flagged, which has
    // just happened if R is T.
    if (concInd && ((independent && !hasMember) || (!independent && hasMember && !T->actualized))) {
      QELBIND_TRACE_PARTS("         ...checking dependent skipped for resource ", nameOf(R));
      continue;
    }
    const int32_t kind = actualKind(rel->reltype);
    if (kind == 0) continue;
    resource_structure* d = dependent(bp, R, od, rel);
    if (d == nullptr || (d->nature & NAT_DISCARDED) || (hasMember && M->isIndependent)) continue;
    QELBIND_TRACE_PARTS("         ...create ", relnames[kind], " from ", nameOf(d), "...");
    pushAct(bp, add_rel(d, M, kind, kind == REL_DEPENDSON ? rel->relcond : 0, bp->traceLevel));
  }
}

// Returns 1 when at least one option is online and controllable, the case in which the kept tables
// have to wait.
QEL_BOOL actualize_sacrifice(binding_problem_structure*, option_table_structure* ot) {
  QEL_BOOL stopping = 0;
  for (option_structure* o = ot->options; o != nullptr; o = o->next) {
    resource_structure* R = o->resource;
    if (R == nullptr) continue;
    const std::string r = nameOf(R), l = nameOf(o->location);
    // Offline is tested first, so an uncontrollable resource is sacrificed too when offline.
    // Online, it stays bound and does not count as stopping.
    if (!(o->option_state & OPT_ONLINE)) {
      R->binding_status = BST_SACRIFICED;
      QELBIND_TRACE_PARTS("      ...", r, " sacrificed on ", l, "...");
    } else if (!(R->nature & NAT_UNCONTROLLABLE)) {
      R->binding_status = BST_SACRIFICAL;
      stopping = 1;
      QELBIND_TRACE_PARTS("      ...", r, " sacrifical on ", l, "...");
    } else {
      R->binding_status = BST_BOUND;
      QELBIND_TRACE_PARTS("      ...", r, " cannot be sacrificed on ", l, "; Uncontrollable...");
    }
  }
  return stopping;
}

void actualize_failure(binding_problem_structure*, option_table_structure* ot) {
  for (option_structure* o = ot->options; o != nullptr; o = o->next) {
    resource_structure* R = o->resource;
    if (R == nullptr) continue;
    // A prebound option keeps the binding status its record already has, even if it is also
    // uncontrollable and online.
    if (o->option_state & OPT_PREBOUND) {
      QELBIND_TRACE_PARTS("      ...", nameOf(R), " prebound to ", nameOf(o->location), "...");
    } else if ((o->option_state & OPT_ONLINE) && (R->nature & NAT_UNCONTROLLABLE)) {
      R->binding_status = BST_BOUND;
      QELBIND_TRACE_PARTS("      ...bind ", nameOf(R), " to ", nameOf(o->location),
                          " (uncontrollable and online)...");
    } else {
      R->binding_status = BST_UNBINDABLE;
      QELBIND_TRACE_PARTS("      ...", nameOf(R), " unbindable on ", nameOf(o->location), "...");
    }
  }
}

void actualize_wait(binding_problem_structure* bp, option_table_structure* ot) {
  for (option_structure* o = ot->options; o != nullptr; o = o->next) {
    resource_structure* R = o->resource;
    if (R == nullptr) continue;
    // Online goes before prebound: an option with both is bound and gets its relationships, while
    // an offline prebound one keeps its status. Waiting options get no relationships in this pass.
    if (o->option_state & OPT_ONLINE) {
      R->binding_status = BST_BOUND;
      QELBIND_TRACE_PARTS("      ...", nameOf(R), " online on ", nameOf(o->location), "...");
      QELBIND_TRACE_PARTS("      ...bind ", nameOf(R), " to ", nameOf(o->location), "...");
      actualize_relationships(bp, ot, o, 0);
    } else if (o->option_state & OPT_PREBOUND) {
      QELBIND_TRACE_PARTS("      ...", nameOf(R), " prebound to ", nameOf(o->location), "...");
    } else if (o->option_state & OPT_BIND_HERE) {
      // Only the option decided waits: the next cycle holds the resource
      // there, also one that runs elsewhere until then.
      R->binding_status = BST_WAITING;
      QELBIND_TRACE_PARTS("      ...", nameOf(R), " waiting on ", nameOf(o->location), "...");
    } else {
      R->binding_status = BST_UNWANTED;
      QELBIND_TRACE_PARTS("      ...", nameOf(R), " unwanted on ", nameOf(o->location), "...");
    }
  }
}

void actualize_binding(binding_problem_structure* bp, option_table_structure* ot) {
  resource_structure* T = ot->resource;
  for (option_structure* o = ot->options; o != nullptr; o = o->next) {
    resource_structure* R = o->resource;
    if (R == nullptr) continue;
    const bool online = (o->option_state & OPT_ONLINE) != 0;
    const bool uncontrollable = (R->nature & NAT_UNCONTROLLABLE) != 0;
    // An instance of a concurrent resource that the last cycle bound and
    // this one forbids (a collocation decided elsewhere) is not chosen
    // again: bound, the group would keep it and stop the one decided.
    const bool dropped = T != nullptr && (T->nature & NAT_CONCURRENT) && !(o->option_state & OPT_BIND_HERE) &&
                         (o->option_state & OPT_FORBIDDEN) && !uncontrollable;
    // In a concurrent table, a controllable option that is prebound and forbidden but lacks
    // OPT_BIND_HERE fails here and falls to the later branches. With OPT_BIND_HERE it is bound,
    // since this cycle decided it.
    if ((o->option_state & (OPT_BIND_HERE | OPT_PREBOUND)) && !dropped) {
      // A decision cannot start an uncontrollable resource. The early continue also keeps
      // relationships from being created for it.
      if (uncontrollable && !online) {
        R->binding_status = BST_UNBINDABLE;
        QELBIND_TRACE_PARTS("      ...unbindable ", nameOf(R), " to ", nameOf(o->location),
                            " (uncontrollable and offline)...");
        continue;
      }
      QELBIND_TRACE_PARTS("      ...bind ", nameOf(R), " to ", nameOf(o->location), "...");
      R->binding_status = BST_BOUND;
      actualize_relationships(bp, ot, o, 0);
      // Set after the call above: a blocked instance still goes through relationship creation but
      // ends as sacrifical instead of bound.
      if (T != nullptr && (T->nature & NAT_CONCURRENT) && (o->option_state & OPT_AC3_BLOCKED))
        R->binding_status = BST_SACRIFICAL;
    } else if (online && uncontrollable) {
      R->binding_status = BST_BOUND;
      QELBIND_TRACE_PARTS("      ...bind ", nameOf(R), " to ", nameOf(o->location),
                          " (uncontrollable and online)...");
    } else if (T != nullptr && (T->nature & NAT_EQUIVALENCY) && (T->selPol & 0x4)) {
      R->binding_status = BST_BOUND;
      QELBIND_TRACE_PARTS("      ...bind ", nameOf(R), " to ", nameOf(o->location),
                          " (hotstandby equivalency resource)...");
    } else {
      R->binding_status = BST_UNWANTED;
      QELBIND_TRACE_PARTS("      ...", nameOf(R), " unwanted on ", nameOf(o->location), "...");
    }
  }
}

void actualize_Groups(binding_problem_structure* bp, QEL_BOOL solved, QEL_BOOL stopping) {
  trace("  ...actualizing groups...");
  for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) {
    resource_structure* G = g->group;
    if (G == nullptr) continue;
    uint32_t st;
    // A kept group waits only if something is stopping and the group is not up; one that is
    // already up stays bound through the stop.
    if (!solved) {
      st = BST_UNBINDABLE;
    } else if (!stopping || groupUp(G)) {
      QELBIND_TRACE_PARTS("      ...group ", nameOf(G), " bound.");
      st = BST_BOUND;
    } else {
      QELBIND_TRACE_PARTS("      ...group ", nameOf(G), " waiting.");
      st = BST_WAITING;
    }
    G->binding_status = st;
    setAggrMembers(G, st);
  }
  for (group_data_structure* g = bp->gdiscard; g != nullptr; g = g->next) {
    resource_structure* G = g->group;
    if (G == nullptr) continue;
    const bool up = groupUp(G);
    // Without a solution, a discarded group that is up keeps its status, and setAggrMembers is not
    // called for it.
    if (up && !solved) continue;
    const uint32_t st = up ? BST_SACRIFICAL : solved ? BST_SACRIFICED : BST_UNBINDABLE;
    QELBIND_TRACE_PARTS("      ...group ", nameOf(G),
                        (up       ? " sacrifical."
                         : solved ? " sacrificed."
                                  : " unbindable."));
    setAggrMembers(G, st);
    G->binding_status = st;
  }
}

// Only the value 1 counts as solved; another nonzero value takes the failure path. The result is 1
// even for a failure and 0 only for a null problem.
QEL_BOOL actualize(binding_problem_structure* bp, QEL_BOOL solved) {
  if (bp == nullptr) return 0;
  trace(solved == 1 ? "Actualizing Solution..." : "Actualizing Failure...");
  QEL_BOOL stopping = 0;
  // One online controllable option in a discarded table is enough to set stopping for the whole
  // problem, so all of these tables must be done before groups and kept tables are looked at.
  for (option_table_structure* ot = bp->discard; ot != nullptr; ot = ot->next) {
    QELBIND_TRACE_PARTS("   ...resource ", tableName(bp, ot), "...");
    if (solved == 1)
      stopping |= actualize_sacrifice(bp, ot);
    else
      actualize_failure(bp, ot);
  }
  actualize_Groups(bp, solved == 1, stopping);
  trace(stopping ? "Actualizing STOPPING..." : "Actualizing WAITING...");
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
    QELBIND_TRACE_PARTS("   ...resource ", tableName(bp, ot), "...");
    // A table marked beside_failure is bound although the problem failed. Stopping is still 0
    // then, since only actualize_sacrifice raises it, so no table waits after a failure.
    if (solved != 1 && !ot->beside_failure)
      actualize_failure(bp, ot);
    else if (solved != 1)
      actualize_binding(bp, ot);
    else if (stopping)
      actualize_wait(bp, ot);
    else
      actualize_binding(bp, ot);
  }
  return 1;
}
