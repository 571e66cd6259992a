// Arc consistency: revise passes, until one blocks nothing, block the options
// that find no support in a collocated, site-collocated or IsStartable
// partner; a bound floating resource has its other options blocked; the
// audit trail then names every resource left without a usable option, and
// concurrent resources get as many instances as they have usable options.
#include <string>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

const int32_t kLinked = CON_COLLOCATED | CON_IS_STARTABLE | CON_SITE_COLLOCATED;
const int32_t kUnusable = OPT_FORBIDDEN | OPT_FAILED | OPT_AC3_BLOCKED;

bool ac3Traced(const binding_problem_structure* bp) { return (bp->traceLevel & BIND_TRACE_AC3) != 0 && historyOn(); }

// A block is the option's own contribution, so taking back a decision's
// contributions (backtracking) does not free an option without support.
void block(binding_problem_structure* bp, option_table_structure* t, option_structure* o) {
  set_contribution(bp, t, o, t->master_index, OPT_AC3_BLOCKED);
}

constexpr int32_t kApart = CON_ANTI_COLLOCATED | CON_SITE_ANTI_COLLOCATED;

// Whether option o of the concurrent table T is kept out by a one-instance
// partner held apart from T whose every usable option is where o would
// break the separation: placed, that partner leaves o no room. An option
// that runs or is bound already counts as it stands.
bool keptOutByPartner(binding_problem_structure* bp, option_table_structure* T, const option_structure* o) {
  if (o->option_state & (OPT_ONLINE | OPT_BIND_HERE)) return false;
  const int32_t me = T->master_index;
  for (TableWalk w(bp, T, me); option_table_structure* q = w.next();) {
    if (q == T || q->unique != 1 || !tableInScope(bp, q)) continue;
    const int32_t c = (conCode(bp, me, q->master_index) | conCode(bp, q->master_index, me)) & kApart;
    if (c == 0) continue;
    bool any = false, room = false;
    for (const option_structure* p = q->options; p != nullptr && !room; p = p->next) {
      if (p->option_state & kUnusable) continue;
      any = true;
      room = tiesHold(c, o, p);
    }
    if (any && !room) return true;
  }
  return false;
}

}  // namespace

QEL_BOOL ac_3_check(binding_problem_structure* bp) {
  if (bp == nullptr) return 0;
  trace("AC 3 checking");
  QEL_BOOL cont = 1;
  const bool traced = ac3Traced(bp);
  // The passes go on while one blocks an option: a block found late in a
  // pass may leave an option revised earlier without support, and only the
  // fixpoint is the same whatever the order of the rows.
  for (bool blocked = true; blocked;) {
    blocked = false;
    for (constraint_table_structure* e = bp->mct; e != nullptr; e = e->next) {
      resource_structure* R = e->resource;
      if (R == nullptr || !hasRow(e) || R->option == nullptr) continue;
      option_table_structure* T = R->option;
      cont = 0;
      if (traced) {
        traceParts("Find isstartable linked resource to ", nameOf(R));
        traceParts("Find collocated linked resource to ", nameOf(R));
      }
      for (RowCodes c(e, bp->num_res); c.next();) {
        const int32_t j = c.index();
        const int32_t k = c.code();
        if (!(k & kLinked)) continue;
        resource_structure* Q = mraResource(bp, j);
        if (Q == nullptr) continue;
        if (Q == R) {
          if (traced) traceParts("skip resource ", nameOf(Q));
          continue;
        }
        if (traced) traceParts("... with resource ", nameOf(Q));
        if (Q->option == nullptr) {
          if (traced) trace("no option for 2nd resource - collocation");
          for (option_structure* o = T->options; o != nullptr; o = o->next) {
            blocked = blocked || !(o->option_state & OPT_AC3_BLOCKED);
            block(bp, T, o);
            if (traced)
              traceParts("forbid option ", nameOf(o->location), " of resource ", nameOf(o->resource),
                         " - collocated resource has no option");
            cont = 1;
          }
          continue;
        }
        for (option_structure* o = T->options; o != nullptr; o = o->next) {
          bool unsupported = (o->option_state & kUnusable) == 0;
          if (unsupported && traced) traceParts("check option ", nameOf(o->location));
          for (option_structure* p = Q->option->options; p != nullptr && unsupported; p = p->next) {
            if (traced)
              traceParts(" ... with option ", nameOf(p->location),
                         " state: ", hexlc(static_cast<uint32_t>(p->option_state)));
            if (optionIsCollocated(p, o)) {
              if (p->option_state & (OPT_FAILED | OPT_AC3_BLOCKED)) {
                // A site collocation alone may still find its support on
                // another node of the site, whichever partner the pass
                // revised first.
                if ((k & (CON_COLLOCATED | CON_IS_STARTABLE)) || !(k & CON_SITE_COLLOCATED)) break;
                continue;
              }
              if (!(p->option_state & OPT_FORBIDDEN) || (k & CON_IS_STARTABLE)) {
                unsupported = false;
                break;
              }
            } else if ((k & CON_SITE_COLLOCATED) && optionIsSiteCollocated(p, o)) {
              unsupported = false;
            }
          }
          if (unsupported) {
            blocked = true;
            block(bp, T, o);
            if (traced)
              traceParts("forbid option ", nameOf(o->location), " of resource ", nameOf(o->resource),
                         " - this option is not available for the collocated resource");
          }
          cont = cont || unsupported;
        }
      }
    }
  }
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
    if (ot->resource == nullptr || !(ot->resource->nature & NAT_FLOATING)) continue;
    option_structure* bound = nullptr;
    for (option_structure* o = ot->options; o != nullptr && bound == nullptr; o = o->next)
      if (o->option_state & OPT_BIND_HERE) bound = o;
    if (bound == nullptr) continue;
    for (option_structure* o = ot->options; o != nullptr; o = o->next) {
      if (o == bound) continue;
      block(bp, ot, o);
      if (traced)
        traceParts("Prebound resource - Forbid option: ", nameOf(o->location), " of resource ",
                   nameOf(o->resource));
    }
  }
  if (traced) trace("AC 3 checking passed");
  if (bp->auditTrail != nullptr && bp->auditTrail->len > 0) bp->auditTrail->value[0] = '\0';
  // The trail is written once: appending line by line to the var string
  // would take its whole length each time.
  std::string audit;
  for (int32_t i = 0; i < bp->num_res; ++i) {
    resource_structure* R = mraResource(bp, i);
    if (R == nullptr) continue;
    option_table_structure* T = R->option;
    if (T == nullptr) {
      audit.append("Resource ").append(nameOf(R)).append(" qel no options\n");
      continue;
    }
    int32_t n = 0;
    for (option_structure* o = T->options; o != nullptr; o = o->next)
      if (!(o->option_state & kUnusable)) ++n;
    if (n == 0) audit.append("Resource ").append(nameOf(R)).append(" has no usable options\n");
    if (R->nature & NAT_CONCURRENT) {
      // The instances a partner held apart leaves no room for are not
      // asked for: binding them would fail the decision, and relaxation
      // would give up a whole resource where the concurrent one can do
      // with fewer instances.
      if (T->listed_in == bp && tableInScope(bp, T))
        for (option_structure* o = T->options; o != nullptr; o = o->next)
          if (!(o->option_state & kUnusable) && keptOutByPartner(bp, T, o)) --n;
      if (n < 1) n = 1;
      if (T->instances > n && !(T->resource != nullptr && T->resource->isIndependent))
        QELBIND_TRACE_PARTS("Concurrent resource ", nameOf(T->resource), " instances number lowered to ",
                            dec(n));
      T->instances = n;
      R->instances = static_cast<uint32_t>(n);
    }
  }
  if (!audit.empty()) bp_audit_append(bp, audit.c_str());
  trace("AC 3 checking done");
  return cont;
}
