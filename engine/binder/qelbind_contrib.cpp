// Contributions (an option's state is the union of what each resource
// contributes) and the selectors that find the resource playing a partner's
// role through an aggregate's bound option.
#include <string.h>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

// Guards each use of an option table's master index, which entryOf and the constraint lookups take
// as a subscript of mra without a check of their own. Callers skip tables that fail it.
bool inScope(const binding_problem_structure* bp, const option_table_structure* ot) {
  return ot->master_index >= 0 && ot->master_index < bp->num_res;
}

// Precondition: inScope holds for ot. A null result covers a missing master array, an empty slot
// and an entry without a resource alike.
resource_structure* entryOf(const binding_problem_structure* bp, const option_table_structure* ot) {
  if (bp->mra == nullptr || bp->mra[ot->master_index] == nullptr) return nullptr;
  return bp->mra[ot->master_index]->resource;
}

// The member of the decision in place on ot. The decision's own mark in
// the contributions tells: a reset clears them, while an option's state may
// keep the mark of a decision of an earlier round (one the online phase
// rejected), which would count its pairs' usage twice.
resource_structure* firstBound(const option_table_structure* ot) {
  // Options without a contribution row are judged by their state alone. The first match in list
  // order wins.
  for (option_structure* od = ot->options; od != nullptr; od = od->next)
    if ((od->option_state & OPT_BIND_HERE) &&
        (od->contributions == nullptr || (contribution_at(od, ot->master_index) & OPT_BIND_HERE)))
      return od->resource;
  return nullptr;
}

// Listed indices a row holds before it takes a row over every index.
constexpr int32_t kListedMax = 16;

// The slot of index in the row, or null when it has none.
int32_t* slotOf(contribution_row_structure* row, int32_t index) {
  // Once dense is set it is the only truth: the listed arrays are no longer read, and a miss can
  // only mean that index is out of range.
  if (row->dense != nullptr) return index >= 0 && index < row->num_res ? &row->dense[index] : nullptr;
  for (int32_t k = 0; k < row->count; ++k)
    if (row->index[k] == index) return &row->flags[k];
  return nullptr;
}

// The slot of index, made when the row has none; null without binder memory.
int32_t* takeSlot(contribution_row_structure* row, int32_t index) {
  // A returned slot is good only until the next takeSlot on the same row, since growth or the
  // switch to dense moves the flags to new memory while the old pointer still addresses the old
  // array.
  if (int32_t* at = slotOf(row, index)) return at;
  if (row->dense != nullptr || index < 0 || index >= row->num_res) return nullptr;
  if (row->count == row->capacity) {
    // Capacity runs 2, 4, 8, 16; a seventeenth distinct index then turns the row dense, where a
    // lookup is one subscript instead of a scan. If that allocation fails, the listed row is left
    // as it was.
    if (row->capacity >= kListedMax) {
      auto* dense = static_cast<int32_t*>(perm_mem(static_cast<int32_t>(sizeof(int32_t)) * row->num_res));
      if (dense == nullptr) return nullptr;
      memset(dense, 0, sizeof(int32_t) * static_cast<size_t>(row->num_res));
      // Indices that were not listed must read as 0, hence the memset before this copy.
      for (int32_t k = 0; k < row->count; ++k) dense[row->index[k]] = row->flags[k];
      row->dense = dense;
      return &dense[index];
    }
    const int32_t more = row->capacity * 2;
    // One block serves both arrays: with capacity 2 growing to 4, eight integers are taken, the
    // first four for index and the last four for flags. The row is changed only after the
    // allocation has succeeded.
    auto* grown = static_cast<int32_t*>(perm_mem(static_cast<int32_t>(sizeof(int32_t)) * 2 * more));
    if (grown == nullptr) return nullptr;
    memcpy(grown, row->index, sizeof(int32_t) * static_cast<size_t>(row->count));
    memcpy(grown + more, row->flags, sizeof(int32_t) * static_cast<size_t>(row->count));
    row->index = grown;
    row->flags = grown + more;
    row->capacity = more;
  }
  row->index[row->count] = index;
  // The slot has to be zeroed here: new arrays are not cleared when allocated, and a row emptied
  // by clear_contributions still holds its old flags. Callers or their bits into whatever is
  // found.
  row->flags[row->count] = 0;
  return &row->flags[row->count++];
}

// Rebuilds an option's state from scratch, so a bit survives as long as one contributor still
// holds it.
int32_t unionOf(const contribution_row_structure* row) {
  int32_t all = 0;
  if (row->dense != nullptr)
    for (int32_t i = 0; i < row->num_res; ++i) all |= row->dense[i];
  else
    for (int32_t k = 0; k < row->count; ++k) all |= row->flags[k];
  return all;
}

}  // namespace

// The row and its first two index and two flag slots share one allocation, so an option with one
// or two contributors needs no second one. Returns null when there is no memory.
contribution_row_structure* new_contribution_row(int32_t num_res) {
  constexpr int32_t first = 2;
  auto* row = static_cast<contribution_row_structure*>(
      perm_mem(static_cast<int32_t>(sizeof(contribution_row_structure) + 2 * first * sizeof(int32_t))));
  if (row == nullptr) return nullptr;
  // The slots begin directly behind the structure. They stay uninitialised, which is harmless
  // because count is 0 and takeSlot writes a slot before it is read.
  auto* slots = reinterpret_cast<int32_t*>(row + 1);
  row->count = 0;
  row->capacity = first;
  row->index = slots;
  row->flags = slots + first;
  row->dense = nullptr;
  row->num_res = num_res;
  return row;
}

// Gives 0 alike for no option, no row, an index out of range and a resource that contributed
// nothing. It never creates a slot.
int32_t contribution_at(const option_structure* od, int32_t index) {
  if (od == nullptr || od->contributions == nullptr) return 0;
  const int32_t* at = slotOf(od->contributions, index);
  return at != nullptr ? *at : 0;
}

// True when a resource other than except holds at least one of the bits in flags; all of them are
// not required. An option without a row gives false, whatever its state says.
bool contributed_elsewhere(const option_structure* od, int32_t except, int32_t flags) {
  const contribution_row_structure* row = od != nullptr ? od->contributions : nullptr;
  if (row == nullptr) return false;
  if (row->dense != nullptr) {
    for (int32_t i = 0; i < row->num_res; ++i)
      if (i != except && (row->dense[i] & flags)) return true;
    return false;
  }
  for (int32_t k = 0; k < row->count; ++k)
    if (row->index[k] != except && (row->flags[k] & flags)) return true;
  return false;
}

// Empties the row but keeps its memory and form: a listed row keeps its capacity, and a dense one
// stays dense. The option's state and the table's open_options are not touched here, so the caller
// has to bring them in line.
void clear_contributions(contribution_row_structure* row) {
  if (row == nullptr) return;
  row->count = 0;
  if (row->dense != nullptr) memset(row->dense, 0, sizeof(int32_t) * static_cast<size_t>(row->num_res));
}

// Adds cont to what index contributes and to the option's state. The state is updated even when no
// slot could be had; for a valid index that failure is recorded in contrib_no_memory, so the
// return value 1 does not prove that the contribution was stored.
QEL_BOOL set_contribution(binding_problem_structure* bp, option_table_structure* ot, option_structure* od, int index,
                          long cont) {
  if (ot == nullptr || od == nullptr) return 0;
  if (od->contributions != nullptr) {
    int32_t* at = takeSlot(od->contributions, index);
    if (at != nullptr)
      *at |= static_cast<int32_t>(cont);
    else if (bp != nullptr && index >= 0 && index < od->contributions->num_res)
      bp->contrib_no_memory = true;
  }
  // Must run before the state takes the new bits: open_options falls only when the option turns
  // forbidden, not when a second resource forbids it again.
  if ((cont & OPT_FORBIDDEN) && !(od->option_state & OPT_FORBIDDEN)) ot->open_options -= 1;
  od->option_state |= static_cast<int32_t>(cont);
  return 1;
}

// Withdraws cont for one index only. If resources 0 and 3 both forbid an option, removing the bit
// for 0 leaves the union forbidden and open_options unchanged; removing it for 3 as well clears
// the bit and raises the count by one.
QEL_BOOL remove_contribution(binding_problem_structure* bp, option_table_structure* ot, option_structure* od,
                             int index, long cont) {
  if (ot == nullptr || od == nullptr) return 0;
  const bool wasForbidden = (od->option_state & OPT_FORBIDDEN) != 0;
  if (od->contributions != nullptr) {
    if (int32_t* at = slotOf(od->contributions, index)) *at &= ~static_cast<int32_t>(cont);
    od->option_state = bp != nullptr ? unionOf(od->contributions) : 0;
  } else {
    // With no row there is no record of who set a bit, so it goes for everyone.
    od->option_state &= ~static_cast<int32_t>(cont);
  }
  if (wasForbidden && !(od->option_state & OPT_FORBIDDEN)) ot->open_options += 1;
  return 1;
}

// Finds the resource bound for a partner matched by identity, first in this problem and then in
// its master problem. Here res and od1 are only checked for null; the choice does not depend on
// them.
resource_structure* single_select(binding_problem_structure* bp, resource_structure* res, option_structure* od1,
                                  resource_structure* sup_res) {
  if (bp == nullptr || res == nullptr || od1 == nullptr || sup_res == nullptr) return nullptr;
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
    if (!inScope(bp, ot)) continue;
    resource_structure* e = entryOf(bp, ot);
    if ((bp->traceLevel & BIND_TRACE_DETAIL) && historyOn())
      QELBIND_TRACE_PARTS("...single_select(): considering ", nameOf(e),
                          "... looking for: ", nameOf(sup_res));
    // The first matching table settles the answer: if nothing is bound there yet, the result is
    // null and the master problem is not consulted.
    if (e == sup_res) return firstBound(ot);
  }
  // The master's tables are matched by their own resource, since entryOf would look their index up
  // in this problem's mra.
  if (bp->master != nullptr)
    for (option_table_structure* ot = bp->master->opt; ot != nullptr; ot = ot->next)
      if (ot->resource == sup_res) return firstBound(ot);
  return nullptr;
}

// Picks, among the partner's bound options, the first whose placement relative to od1 fits the
// constraint between the two. badChoice may be null; otherwise it is cleared first, so it is
// defined on every early return.
resource_structure* multi_select(binding_problem_structure* bp, resource_structure* res, option_structure* od1,
                                 resource_structure* sup_res, QEL_BOOL* badChoice, QEL_BOOL back_check) {
  if (badChoice != nullptr) *badChoice = 0;
  if (bp == nullptr || res == nullptr || od1 == nullptr || sup_res == nullptr) return nullptr;
  option_table_structure* partner = nullptr;
  option_table_structure* own = nullptr;
  for (option_table_structure* ot = bp->opt; ot != nullptr && (partner == nullptr || own == nullptr); ot = ot->next) {
    if (!inScope(bp, ot)) continue;
    resource_structure* e = entryOf(bp, ot);
    if (partner == nullptr && e == sup_res) partner = ot;
    if (own == nullptr) {
      bool holds = e == res;
      // The table of od1 is also recognised by its option list, which covers a res that is not
      // itself the table's entry.
      for (option_structure* od = ot->options; !holds && od != nullptr; od = od->next) holds = od == od1;
      if (holds) own = ot;
    }
  }
  bool local = partner != nullptr;
  if (partner == nullptr && bp->master != nullptr)
    for (option_table_structure* ot = bp->master->opt; ot != nullptr; ot = ot->next)
      if (inScope(bp, ot) && ot->resource == sup_res) {
        partner = ot;
        break;
      }
  if (own == nullptr) {
    trace("...Unable to find ot1");
    return nullptr;
  }
  if (partner == nullptr) {
    trace("...Unable to find ot2");
    return nullptr;
  }
  option_table_structure* from = own;
  option_table_structure* to = partner;
  // Constraint codes belong to ordered pairs, so a search from the supporting side back to the
  // dependent reads the row the other way round. The swap affects only this lookup; the options
  // walked below are still the partner's.
  if (back_check == 1) std::swap(from, to);
  QELBIND_TRACE_PARTS("...Checking from ", nameOf(entryOf(bp, from)), " to ", nameOf(to->resource));
  bool coll = false, site = false, anti = false, siteAnti = false;
  if (local) {
    constraint_table_structure* fe = bp->mra[from->master_index];
    // An entry without a row counts as code 0, that is, unconstrained.
    int32_t k = hasRow(fe) ? rowCode(fe, to->master_index) : 0;
    QELBIND_TRACE_PARTS("...constraint is ", hex8(static_cast<uint32_t>(k)), "...");
    // Collocation and affinity are treated alike here, as are their two opposites below.
    coll = (k & (CON_COLLOCATED | CON_AFFINITY)) != 0;
    site = (k & CON_SITE_COLLOCATED) != 0;
    anti = (k & (CON_ANTI_COLLOCATED | CON_ANTI_AFFINITY)) != 0;
    siteAnti = (k & CON_SITE_ANTI_COLLOCATED) != 0;
    const std::string n = historyOn() ? nameOf(to->resource) : "";
    if (coll)
      QELBIND_TRACE_PARTS("...Collocated with ", n, "...");
    else if (site)
      QELBIND_TRACE_PARTS("...Site-collocated with ", n, "...");
    else if (anti)
      QELBIND_TRACE_PARTS("...Anti-Collocated with ", n, "...");
    else if (siteAnti)
      QELBIND_TRACE_PARTS("...Site-anti-Collocated with ", n, "...");
    else
      QELBIND_TRACE_PARTS("...unconstrained with ", n, "...");
  } else {
    trace("...No constraints from non-local suporting resource ");
  }
  option_structure* result = nullptr;
  for (option_structure* o = partner->options; o != nullptr && result == nullptr; o = o->next) {
    // This comes before the bound test on purpose of order: a blocked option counts even if it is
    // not bound. The walk ends at the first result, so blocked options behind it go unreported.
    if (badChoice != nullptr && (o->option_state & OPT_AC3_BLOCKED) && coll && optionIsCollocated(o, od1)) {
      QELBIND_TRACE_PARTS("...Collocation from ", nameOf(od1->resource), " to ", nameOf(o->resource),
                          " is bad choice");
      *badChoice = 1;
    }
    if (!(o->option_state & OPT_BIND_HERE)) continue;
    if (coll && optionIsCollocated(o, od1)) {
      QELBIND_TRACE_PARTS("...Collocation from ", nameOf(od1->resource), " to ", nameOf(o->resource), " ");
      result = o;
    } else if ((site && optionIsSiteCollocated(o, od1)) || (anti && optionIsAntiCollocated(o, od1)) ||
               (siteAnti && optionIsSiteAntiCollocated(o, od1)) || (!coll && !site && !anti && !siteAnti)) {
      result = o;
    }
  }
  return result != nullptr ? result->resource : nullptr;
}

// Resolves the supporting end of a relationship to a concrete resource. NAT_FLOATING is tested
// first and so wins over the other two natures; a resource with none of them is returned as it is.
resource_structure* supporting(binding_problem_structure* bp, resource_structure* res, option_structure* od,
                               relationship_structure* rel) {
  if (rel == nullptr) return nullptr;
  resource_structure* s = rel->supporting;
  if (s != nullptr && (s->nature & NAT_FLOATING)) {
    trace("...unique selector...");
    s = single_select(bp, res, od, s);
  } else if (s != nullptr && (s->nature & (NAT_EQUIVALENCY | NAT_CONCURRENT))) {
    trace("...multiple selector...");
    s = multi_select(bp, res, od, s, nullptr, 0);
  }
  if (s == nullptr)
    QELBIND_TRACE("...NULL supporting resource!");
  else
    QELBIND_TRACE_PARTS("...supporting resource is ", nameOf(s), "...");
  return s;
}

// Mirrors supporting for the other end, with back_check 1 so that the constraint is read from the
// dependent's side. Unlike supporting, it drops a result that this problem is itself binding.
resource_structure* dependent(binding_problem_structure* bp, resource_structure* res, option_structure* od,
                              relationship_structure* rel) {
  if (rel == nullptr) return nullptr;
  resource_structure* d = rel->dependent;
  if (d != nullptr && (d->nature & NAT_FLOATING)) {
    trace("...unique selector...");
    d = single_select(bp, res, od, d);
  } else if (d != nullptr && (d->nature & (NAT_EQUIVALENCY | NAT_CONCURRENT))) {
    trace("...multiple selector...");
    d = multi_select(bp, res, od, d, nullptr, 1);
  }
  if (d == nullptr)
    QELBIND_TRACE("...NULL dependent resource!");
  else
    QELBIND_TRACE_PARTS("...dependent resource is ", nameOf(d), "...");
  for (option_table_structure* ot = bp != nullptr ? bp->opt : nullptr; d != nullptr && ot != nullptr; ot = ot->next) {
    if (!inScope(bp, ot)) continue;
    // A resource counts as being bound here if it is a table's entry or the resource of one of its
    // options, whether or not that option is chosen. Setting d to null also ends the outer loop.
    bool bound = entryOf(bp, ot) == d;
    for (option_structure* o = ot->options; !bound && o != nullptr; o = o->next) bound = o->resource == d;
    if (bound) {
      trace("...rejected - also being bound...");
      d = nullptr;
    }
  }
  return d;
}
