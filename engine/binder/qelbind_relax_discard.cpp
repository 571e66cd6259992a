// Taking resources and groups out of a problem: discarding one option table
// with the orphans it alone pulled in, the members of a group that a discard
// case allows, a whole group with its nested groups; and the two scans the
// solve loop runs first (orphans, and tables without any option).
//
// The members a discard case allows go one a call, one that cannot be
// placed first; the relaxation driver repeats the case while it finds one.
//
// A kept uncontrollable online resource is no change: discard_option reports
// FALSE for it, so no caller counts it as progress.
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

bool holdsResource(int32_t t) {
  switch (t) {
    case REL_DEPENDSON:
    case REL_STARTSAFTER:
    case REL_STOPSAFTER:
    case REL_FORCEDOWN:
    case REL_BIND_DEPENDSON:
    case REL_BIND_STARTSAFTER:
    case REL_BIND_STOPSAFTER:
    case REL_BIND_FORCEDOWN:
      return true;
    default:
      return false;
  }
}

// A stop order asks nothing of its supporter before the holder is placed.
bool stopOrder(int32_t t) {
  return t == REL_STOPSAFTER || t == REL_FORCEDOWN || t == REL_BIND_STOPSAFTER || t == REL_BIND_FORCEDOWN;
}

bool orphanLink(int32_t t) {
  return t == REL_BIND_DEPENDSON || t == REL_BIND_STARTSAFTER || t == REL_BIND_STOPSAFTER || t == REL_BIND_FORCEDOWN;
}


bool live(const resource_structure* r) { return r != nullptr && !(r->nature & NAT_DISCARDED); }

bool notStartable(const resource_structure* r) { return (r->observed_status & OBS_NOT_STARTABLE) != 0 || r->excluded; }

// Whether r, a member of grp, runs nowhere for a collocation (a site one
// too) toward a resource outside grp, whatever the rest does: the partner
// runs nowhere or is desired offline, is kept apart from r, or has no
// usable option beside any usable one of r. A member that runs nowhere for
// the rules among the members leaves its group of priority 300 without a
// solution; this one costs the group nothing the group itself asks.
bool runsNowhereForOutside(const resource_structure* r, const resource_structure* grp) {
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out) {
    const resource_structure* p = rel->supporting;
    if ((rel->reltype != REL_COLLOCATED && rel->reltype != REL_COLLOCATEDSITE) || p == nullptr || p == r) continue;
    bool member = false;
    for (const relationship_structure* m = p->rels_in; m != nullptr && !member; m = m->next_in)
      member = isMembership(m->reltype) && m->dependent == grp;
    if (member) continue;
    if (desiredOffline(p, 0) || runsNowhere(p, 1) || keptApart(r, p, rel->reltype) || !pairFits(r, p, rel->reltype))
      return true;
  }
  return false;
}

// Whether d, which does not run, never starts: two floating resources it
// needs placed to start (the supporters of its dependencies and start
// orders, its groups' too, and the partners of its own collocations) can
// never both run.
bool neverStarts(const resource_structure* d) {
  if (d->option != nullptr && d->option->resource == d ? tableOnline(d->option) : online(d)) return false;
  std::vector<const resource_structure*> needs;
  anyOrderHeld(d, [&](const relationship_structure* rel, bool plain) {
    const resource_structure* s = rel->supporting;
    if (!plain && s != nullptr && s != d && !(s->nature & NAT_FIXED)) needs.push_back(s);
    return false;
  });
  for (const relationship_structure* rel = d->rels_out; rel != nullptr; rel = rel->next_out) {
    const resource_structure* p = rel->supporting;
    if ((rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE) && p != nullptr && p != d &&
        !(p->nature & NAT_FIXED))
      needs.push_back(p);
  }
  for (size_t i = 0; i < needs.size(); ++i)
    for (size_t j = i + 1; j < needs.size(); ++j)
      if (needs[i] != needs[j] && neverBoth(needs[i], needs[j])) return true;
  return false;
}

// The signed value's text in lower-case hexadecimal (two's complement).
std::string hexOf(int32_t v) { return hexlc(static_cast<uint32_t>(v)); }

unsigned int discardGroup(binding_problem_structure* bp, resource_structure* group, QEL_BOOL dne,
                          unsigned int* discardStatus, resource_list_structure*& visited);

// The most partners of a collocation with ot's resource (still in the
// problem, with options) that have a usable option on one node with a
// usable option of its own; count is set to how many partners there are.
uint32_t partnersOnOneNode(binding_problem_structure* bp, option_table_structure* ot, uint32_t& count) {
  const int32_t me = ot->master_index;
  std::vector<const option_table_structure*> partners;
  for (TableWalk w(bp, ot, me); option_table_structure* t = w.next();)
    if (t != ot && t->listed_in == bp && t->options != nullptr && live(t->resource) &&
        ((conCode(bp, me, t->master_index) | conCode(bp, t->master_index, me)) & CON_COLLOCATED))
      partners.push_back(t);
  count = static_cast<uint32_t>(partners.size());
  uint32_t best = 0;
  for (const option_structure* o = ot->options; o != nullptr && best < partners.size(); o = o->next) {
    if (!usableOption(o)) continue;
    uint32_t n = 0;
    for (const option_table_structure* t : partners)
      for (const option_structure* q = t->options; q != nullptr; q = q->next)
        if (usableOption(q) && optionIsCollocated(o, q)) {
          ++n;
          break;
        }
    best = std::max(best, n);
  }
  return best;
}

// Where ot stands among the members a group pass may give up: one with
// collocation partners whose running option the online phase rejected (a
// partner decided first holds another node) keeps no place by running, so
// it counts as not online. It goes before one whose place stands, and the
// re-placement puts it back beside its partners where it has an option
// there.
GiveUpKey memberKeyOf(const option_table_structure* ot, bool collocated) {
  GiveUpKey k = giveUpKeyOf(ot);
  for (const option_structure* o = ot->options; o != nullptr && k.online && collocated; o = o->next)
    if ((o->option_state & OPT_ONLINE) && o->resource != nullptr && o->resource->wasBound != 0) k.online = false;
  return k;
}

}  // namespace

bool qelbind::problemColumns(binding_problem_structure* bp) {
  if (bp->col_start != nullptr) return true;
  if (bp->mra == nullptr) return false;
  const int32_t n = bp->num_res;
  int64_t listed = 0;
  int32_t dense = 0;
  for (int32_t i = 0; i < n; ++i) {
    const constraint_table_structure* e = bp->mra[i];
    if (e == nullptr) continue;
    if (e->rescon != nullptr)
      ++dense;
    else if (e->num_listed > 0)
      listed += e->num_listed;
  }
  const int64_t words = static_cast<int64_t>(n) + 1 + listed + dense;
  if (words * static_cast<int64_t>(sizeof(int32_t)) > INT32_MAX) return false;
  auto* start = static_cast<int32_t*>(perm_mem(static_cast<int32_t>((static_cast<int64_t>(n) + 1) * sizeof(int32_t))));
  auto* rows = start != nullptr && listed > 0 ? static_cast<int32_t*>(perm_mem(static_cast<int32_t>(listed * sizeof(int32_t))))
                                              : nullptr;
  auto* dn = start != nullptr && dense > 0 ? static_cast<int32_t*>(perm_mem(static_cast<int32_t>(dense * sizeof(int32_t))))
                                           : nullptr;
  if (start == nullptr || (listed > 0 && rows == nullptr) || (dense > 0 && dn == nullptr)) return false;
  for (int32_t j = 0; j <= n; ++j) start[j] = 0;
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    const constraint_table_structure* e = bp->mra[i];
    if (e == nullptr) continue;
    if (e->rescon != nullptr) {
      dn[k++] = i;
      continue;
    }
    for (int32_t a = 0; a < e->num_listed; ++a) ++start[e->listed[a] + 1];
  }
  for (int32_t j = 0; j < n; ++j) start[j + 1] += start[j];
  // Filled from each column's start, then moved back by one column.
  for (int32_t i = 0; i < n; ++i) {
    const constraint_table_structure* e = bp->mra[i];
    if (e == nullptr || e->rescon != nullptr) continue;
    for (int32_t a = 0; a < e->num_listed; ++a) rows[start[e->listed[a]]++] = i;
  }
  for (int32_t j = n; j > 0; --j) start[j] = start[j - 1];
  start[0] = 0;
  bp->col_start = start;
  bp->col_rows = rows;
  bp->dense_rows = dn;
  bp->num_dense = dense;
  return true;
}

bool qelbind::partnerTables(binding_problem_structure* bp, const option_table_structure* ot, int32_t idx,
                            std::vector<option_table_structure*>& out) {
  if (!bp->opt_stamped || bp->mra == nullptr || idx < 0 || idx >= bp->num_res || !problemColumns(bp)) return false;
  out.clear();
  auto take = [&](int32_t j) {
    resource_structure* r = mraResource(bp, j);
    option_table_structure* t = r != nullptr ? r->option : nullptr;
    if (t != nullptr && t != ot && t->listed_in == bp && t->master_index == j) out.push_back(t);
  };
  for (RowCodes c(bp->mra[idx], bp->num_res); c.next();) take(c.index());
  for (int32_t k = 0; k < bp->num_dense; ++k)
    if (bp->mra[bp->dense_rows[k]]->rescon[idx] != 0) take(bp->dense_rows[k]);
  for (int32_t k = bp->col_start[idx]; k < bp->col_start[idx + 1]; ++k)
    if (rowCode(bp->mra[bp->col_rows[k]], idx) != 0) take(bp->col_rows[k]);
  std::sort(out.begin(), out.end(),
            [](const option_table_structure* a, const option_table_structure* b) { return a->stamp < b->stamp; });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

namespace {

// A resource a discard gives up keeps a copy of its codes: the final pass
// places one wanted online again where it fits, and gives up what holds a
// collocation toward one that stays out. One taken out on its way to a
// preferred option is kept for that check, and, when nothing of it runs,
// for the move of its collocated set (failover_given_up). Without binder
// memory for the copy it stays given up.
void keepGivenUp(binding_problem_structure* bp, option_table_structure* ot) {
  resource_structure* r = ot->resource;
  const int32_t me = ot->master_index;
  const bool runs = r != nullptr && tableOnline(ot);
  if (r == nullptr || (r->nature & NAT_UNCONTROLLABLE) || (bp->keep_off != 0 && collocationHolders(r) == 0 && runs) ||
      bp->mra == nullptr || me < 0 || me >= bp->num_res)
    return;
  auto* kept = static_cast<bind_given_up_structure*>(perm_mem(static_cast<int32_t>(sizeof(bind_given_up_structure))));
  const int32_t bytes = static_cast<int32_t>(sizeof(int32_t)) * bp->num_res;
  int32_t* row = kept != nullptr ? static_cast<int32_t*>(perm_mem(bytes)) : nullptr;
  int32_t* col = row != nullptr ? static_cast<int32_t*>(perm_mem(bytes)) : nullptr;
  if (col == nullptr) return;
  for (int32_t i = 0; i < bp->num_res; ++i) {
    row[i] = conCode(bp, me, i);
    col[i] = conCode(bp, i, me);
  }
  kept->ot = ot;
  kept->row = row;
  kept->col = col;
  kept->on_way = bp->keep_off != 0;
  kept->by_check = false;
  kept->next = bp->given_up;
  bp->given_up = kept;
}

// Clears every code of row me and every code toward me.
void clearCodes(binding_problem_structure* bp, int32_t me) {
  if (!problemColumns(bp)) {
    // Without memory for the index: every row is looked up.
    for (int32_t i = 0; i < bp->num_res; ++i) {
      if (hasRow(bp->mra[i])) setCode(bp->mra[i], me, 0);
      if (hasRow(bp->mra[me])) setCode(bp->mra[me], i, 0);
    }
    return;
  }
  for (RowCodes c(bp->mra[me], bp->num_res); c.next();) c.slot() = 0;
  for (int32_t k = 0; k < bp->num_dense; ++k) bp->mra[bp->dense_rows[k]]->rescon[me] = 0;
  for (int32_t k = bp->col_start[me]; k < bp->col_start[me + 1]; ++k) setCode(bp->mra[bp->col_rows[k]], me, 0);
}

}  // namespace

QEL_BOOL can_be_discarded(relationship_structure* rel) {
  for (; rel != nullptr; rel = rel->next_in)
    if (live(rel->dependent) && holdsResource(rel->reltype)) return 0;
  return 1;
}

bool qelbind::heldByRunnable(const relationship_structure* rel, bool byStops) {
  for (; rel != nullptr; rel = rel->next_in) {
    const resource_structure* d = rel->dependent;
    if (!live(d) || !holdsResource(rel->reltype) || (!byStops && stopOrder(rel->reltype)) ||
        (d->nature & NAT_AGGREGATE_DISCARDED))
      continue;
    // A floating resource that selects nothing (in another sub-problem,
    // not yet found as a null element) runs nowhere either, nor does one
    // that never starts.
    bool selects = !(d->nature & NAT_FLOATING);
    for (const relationship_structure* s = d->rels_out; s != nullptr && !selects; s = s->next_out)
      selects = s->reltype == REL_SELECT;
    if (selects && !neverStarts(d)) return true;
  }
  return false;
}

QEL_BOOL discard_option(binding_problem_structure* bp, option_table_structure* ot, QEL_BOOL discard_null_elements) {
  if (bp == nullptr || ot == nullptr) return 0;
  resource_structure* r = ot->resource;
  if (r != nullptr && (r->nature & NAT_DISCARDED)) return 0;
  // A table of another problem (a member reached through a shared record)
  // is not this problem's to move.
  if (r != nullptr && mraResource(bp, ot->master_index) != r) return 0;
  if (r != nullptr && (r->nature & NAT_UNCONTROLLABLE) && !(r->nature & (NAT_FLOATING | NAT_EQUIVALENCY | NAT_CONCURRENT)) &&
      online(r)) {
    QELBIND_TRACE_PARTS("      ...resource ", nameOf(r), "cannot be discarded (uncontrollable)...");
    return 0;
  }
  QELBIND_TRACE_PARTS("DISCARD: ", nameOf(r), "...");
  keepGivenUp(bp, ot);
  if (QelBinderMemory::current != nullptr) {
    QelBinderMemory* m = QelBinderMemory::current;
    m->appendLog("Discarded ");
    m->appendLog(nameOf(r));
    m->appendLog('\n');
  }
  if (r != nullptr) r->nature |= NAT_DISCARDED;
  // Unlinked at the table before it when the hint holds, else found from
  // the head.
  option_table_structure* before = ot->listed_after;
  option_table_structure** link = before != nullptr ? &before->next : &bp->opt;
  if (ot->listed_in != bp || *link != ot) {
    link = nullptr;
    before = nullptr;
    for (option_table_structure** p = &bp->opt; *p != nullptr; before = *p, p = &(*p)->next)
      if (*p == ot) {
        link = p;
        break;
      }
  }
  if (link != nullptr) {
    *link = ot->next;
    if (ot->next != nullptr) ot->next->listed_after = before;
  }
  ot->listed_in = nullptr;
  ot->next = bp->discard;
  bp->discard = ot;
  // A resource given up uses nothing: its decisions' charges go with it.
  for (option_structure* o = ot->options; o != nullptr; o = o->next) unchargeDecision(bp, o);
  const int32_t me = ot->master_index;
  if (bp->mra != nullptr && me >= 0 && me < bp->num_res) clearCodes(bp, me);
  discard_orphans(bp, r, discard_null_elements);
  return 1;
}

QEL_BOOL discard_orphans(binding_problem_structure* bp, resource_structure* res, QEL_BOOL discard_null_elements) {
  QEL_BOOL result = 0;
  if (bp == nullptr || res == nullptr) return 0;
  for (relationship_structure* rel = res->rels_out; rel != nullptr; rel = rel->next_out) {
    resource_structure* sup = rel->supporting;
    if (sup == nullptr || !(sup->nature & NAT_UNGROUPED) || (sup->nature & NAT_DISCARDED) || !orphanLink(rel->reltype))
      continue;
    const QEL_BOOL d = can_be_discarded(sup->rels_in);
    const bool keep = !d || (bp->keep_wanted_orphans && wantedOnline(sup)) ||
                      (sup->required_online && !discard_null_elements && !uncontrollableEquiv(sup) &&
                       !sup->isIndependent && !(sup->selPol & 0x10));
    if (keep) {
      QELBIND_TRACE_PARTS("      ...keeping orphan ", nameOf(sup), "... reason: discard ", dec(d ? 1 : 0),
                          "  req_online ", dec(sup->required_online), "  null_elements",
                          dec(discard_null_elements ? 1 : 0));
      continue;
    }
    QELBIND_TRACE_PARTS("      ...discarding orphan ", nameOf(sup), "...");
    result = discard_option(bp, sup->option, discard_null_elements);
  }
  return result;
}

QEL_BOOL eliminate_orphans(binding_problem_structure* bp) {
  trace("Eliminate orphans");
  if (bp == nullptr) return 0;
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
    resource_structure* r = ot->resource;
    if (r != nullptr && (uncontrollableEquiv(r) || r->isIndependent)) {
      if (r->isIndependent) bind_multiple_resource(bp, ot, 1);
      ot->orphan = 1;
    } else {
      ot->orphan = 0;
    }
  }
  for (constraint_table_structure* e = bp->mct; e != nullptr; e = e->next) {
    if (e->resource == nullptr || !hasRow(e)) continue;
    for (RowCodes c(e, bp->num_res); c.next();) {
      resource_structure* ri = mraResource(bp, c.index());
      if (ri == nullptr || ri == e->resource || ri->option == nullptr || !ri->option->orphan)
        continue;
      ri->option->orphan = 0;
      QELBIND_TRACE_PARTS("Unmark resource as orphan: ", nameOf(e->resource));
    }
  }
  return 0;
}

// A fixed resource left without an option (its node failed, gone or
// excluded, or it failed itself) runs nowhere, as an aggregate without
// options does: no relaxation can take it out, so keeping it as a null
// element abandoned the whole problem, and with it every rule toward it.
// An independent or uncontrollable one keeps abandoning the problem.
namespace {
bool fixedRunsNowhere(const option_table_structure* ot) {
  const resource_structure* r = ot->resource;
  return (r->nature & NAT_FIXED) && !ot->orphan && !r->isIndependent && !uncontrollableEquiv(r);
}
}  // namespace

QEL_BOOL null_elements(binding_problem_structure* bp, QEL_BOOL abandoned, QEL_BOOL* abandon) {
  if (bp == nullptr) return 0;
  for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
    resource_structure* r = ot->resource;
    if (r == nullptr) continue;
    if (ot->options == nullptr) {
      QELBIND_TRACE_PARTS("Found null element ", nameOf(r));
      if ((r->selPol & 0x80) || fixedRunsNowhere(ot)) {
        QELBIND_TRACE_PARTS("Discarding true aggregate ", nameOf(r));
        r->nature |= NAT_AGGREGATE_DISCARDED;
      } else if (ot->orphan) {
        QELBIND_TRACE_PARTS("Ignoring orphan ", nameOf(r));
      } else if (!abandoned) {
        if ((uncontrollableEquiv(r) || r->isIndependent) && abandon != nullptr) *abandon = 1;
        return 1;
      }
    }
    if (abandoned) {
      if (r->noControlAndUnbindable) {
        QELBIND_TRACE_PARTS("Eliminate resource ", nameOf(r));
        r->binding_status = 0x80000001u;
      } else {
        QELBIND_TRACE_PARTS("Sparing resource ", nameOf(r));
      }
    }
  }
  return 0;
}

bool group_can_be_discarded(group_data_structure* group, unsigned int _case) {
  if (group == nullptr || group->group == nullptr || (group->group->nature & NAT_DISCARDED)) return false;
  resource_structure* g = group->group;
  if (_case <= 5)
    for (relationship_structure* rel = g->rels_out; rel != nullptr; rel = rel->next_out) {
      if (rel->dependent != g || !live(rel->supporting) || !isMembership(rel->reltype)) continue;
      QELBIND_TRACE_PARTS("group_can_be_discarded(): do not discard group: ", nameOf(g), " ,  rel <",
                          nameOf(rel->supporting), ">--[", hexOf(rel->reltype), "]--> <",
                          nameOf(rel->dependent), ">");
      return false;
    }
  return can_be_discarded(g->rels_in) != 0;
}

QEL_BOOL group_has_members(group_data_structure* group, unsigned int specifier) {
  if (group == nullptr || group->group == nullptr || specifier > 1) return 0;
  for (relationship_structure* rel = group->group->rels_out; rel != nullptr; rel = rel->next_out)
    if (isMembership(rel->reltype) && live(rel->supporting) && (specifier == 0 || rel->supporting->mandatory == 0))
      return 1;
  return 0;
}

QEL_BOOL discard_non_mandatory(binding_problem_structure* bp, group_data_structure* group, unsigned int _case,
                               QEL_BOOL discard_null_elements) {
  if (bp == nullptr || group == nullptr || group->group == nullptr) return 0;
  resource_structure* g = group->group;
  QELBIND_TRACE_PARTS("      ...discarding non-mandatory resources from group ", nameOf(g), "...");
  QEL_BOOL result = 0;
  // The members the case lets go: those that cannot be placed, the rest,
  // and last those that only another member's anti-collocation holds.
  std::vector<option_table_structure*> candidates[3];
  for (option_table_structure *ot = bp->opt, *next; ot != nullptr; ot = next) {
    next = ot->next;
    resource_structure* res = mraResource(bp, ot->master_index);
    if (res == nullptr) continue;
    const bool ms = (res->selPol & 0x300) != 0;
    bool handled = false;
    for (relationship_structure* rel = res->rels_in; rel != nullptr && !handled; rel = rel->next_in) {
      if (rel->dependent != g) continue;
      if (!(_case == 6 || ms || !res->mandatory || (_case > 2 && (g->nature & NAT_SERVER_GROUP)))) continue;
      QELBIND_TRACE_PARTS("discard_non_mandatory considering resource: ", nameOf(res), " - Case ",
                          udec(_case), ", MasterSlave ", (ms ? "1" : "0"), ", Mandatory ",
                          dec(res->mandatory), ", ServerGroupMbr", hexOf(static_cast<int32_t>(g->nature)));
      // A member without options (given up as a true aggregate) supports
      // nothing where it is not, nor does one that waits for good.
      const bool forGood = waitsForGood(bp, res);
      bool heldApart = false;
      if (!ms && !(res->nature & NAT_AGGREGATE_DISCARDED) && !forGood) {
        relationship_structure *needs = nullptr, *apart = nullptr;
        for (relationship_structure* r2 = res->rels_in; r2 != nullptr && needs == nullptr; r2 = r2->next_in) {
          resource_structure* d = r2->dependent;
          // A floating resource without options (given up as a true
          // aggregate) runs nowhere and keeps nothing. One that relaxation
          // gave up may be placed again: it lets the member go last, as a
          // preference does, by such a tie or its dependency (below).
          if (d == nullptr || d == res || (d->nature & NAT_AGGREGATE_DISCARDED)) continue;
          const bool givenUp = (d->nature & NAT_DISCARDED) != 0;
          if (givenUp && (!wantedOnline(d) || runsNowhere(d))) continue;
          // Nor does one that selects nothing (in another sub-problem, not
          // yet found as a null element).
          bool selects = !(d->nature & NAT_FLOATING);
          for (const relationship_structure* s = d->rels_out; s != nullptr && !selects; s = s->next_out)
            selects = s->reltype == REL_SELECT;
          if (!selects) continue;
          const int32_t t = r2->reltype;
          if (isMembership(t) || t == REL_STOPSAFTER || t == REL_BIND_STOPSAFTER) continue;
          // Nor does one that never starts: desired offline, or waiting for
          // good (the dependency check gives it up).
          if (desiredOffline(d) || waitsForGood(bp, d) || neverStarts(d)) continue;
          // A start order holds nothing once its holder runs; a supporter
          // that does not run may then go (a running one stays, so the
          // passes do not stop it where its holder could move beside it).
          if ((t == REL_STARTSAFTER || t == REL_BIND_STARTSAFTER) &&
              (online(d) || (!tableOnline(ot) && d->option != nullptr && tableOnline(d->option))))
            continue;
          if (t == REL_FORCEDOWN || t == REL_BIND_FORCEDOWN) continue;
          // A preference (an affinity, or an anti-affinity from a member)
          // asks nothing of a member that may run: its holder runs with the
          // member given up as well as beside it, so it only lets the
          // member go last, as apart does. Otherwise the member was never
          // given up and its group went whole, or of two members tied by
          // preferences the one held by the stronger kind stayed.
          const bool fromMember = [&] {
            for (const relationship_structure* m = d->rels_in; m != nullptr; m = m->next_in)
              if (isMembership(m->reltype) && m->dependent == g) return true;
            return false;
          }();
          // A holder outside the group reaches the member through its tie
          // toward the group; one tied to the member itself keeps it, and
          // the other techniques give that holder up instead.
          const bool towardGroup = [&] {
            for (const relationship_structure* m = d->rels_out; m != nullptr; m = m->next_out)
              if (m->reltype == t && m->supporting == g) return true;
            return false;
          }();
          if (((t == REL_AFFINITY && (fromMember || towardGroup)) || (t == REL_ANTI_AFFINITY && fromMember)) &&
              !desiredOffline(res)) {
            if (apart == nullptr) apart = r2;
            continue;
          }
          // A tie that keeps its holder away asks nothing of the member:
          // from outside the group it holds nothing; an anti-collocation
          // from a member only lets the holder go first (apart).
          if (t == REL_ANTI_COLLOCATED || t == REL_ANTICOLLOCATEDSITE || t == REL_ANTI_AFFINITY) {
            if (!fromMember) continue;
            if (t != REL_ANTI_AFFINITY) {
              if (apart == nullptr) apart = r2;
              continue;
            }
          }
          if (r2->relcond != 0 && res->excluded && !res->mandatory) continue;
          const int32_t c = r2->relcond;
          if (c == RELCOND_IFONLINE && !online(res)) continue;
          if (c == RELCOND_IFNOTOFFLINE && !(res->observed_status & OBS_STARTED)) continue;
          if (c == RELCOND_IFOFFLINE && !(res->observed_status & OBS_OFFLINE)) continue;
          if (c == RELCOND_IFNOTONLINE && online(res)) continue;
          // The holder of a dependency that relaxation gave up may be
          // placed again where the member runs: the member goes last.
          // Taken once its holder was out, it went for another member's
          // conflict, and the holder could not come back.
          if (givenUp) {
            if (apart == nullptr && (t == REL_DEPENDSON || t == REL_BIND_DEPENDSON)) apart = r2;
            continue;
          }
          needs = r2;
        }
        if (needs == nullptr) needs = apart;
        if (needs != nullptr) {
          QELBIND_TRACE_PARTS("do not discard non_mandatory resource: ", nameOf(res), " as it supports ",
                              nameOf(needs->dependent), "  - reltype ", dec(needs->reltype));
          if (needs != apart) continue;
          // One desired offline does not run: it is not kept for last.
          heldApart = !desiredOffline(res);
        }
      }
      // A member without any option cannot be placed anywhere, nor can one
      // that waits for good (the dependency check gives it up whatever is
      // decided): it counts as not startable. So does, in a group of
      // priority 300 and above, one that runs nowhere for its collocation
      // toward a resource outside the group: kept, it left its collocated
      // subgroup without a location, and the techniques after gave up that
      // partner, which could run, and then the rest of the group.
      const bool unplaceable = notStartable(res) || ot->options == nullptr || forGood ||
                               (group->priority >= 300 && runsNowhereForOutside(res, g));
      bool allowed;
      switch (_case) {
        case 2:
        case 5:
        case 6: allowed = true; break;
        case 1:
        case 4: allowed = unplaceable || !(res->observed_status & OBS_STARTED); break;
        default: allowed = unplaceable; break;
      }
      if (!allowed || !isMembership(rel->reltype)) continue;
      if (ms) {
        res->selPol &= ~0x300u;
        res->instances = 1;
        ot->instances = 1;
        result = 1;
        QELBIND_TRACE_PARTS("      ...discarding master slave resource ", nameOf(res));
      } else {
        candidates[heldApart ? 2 : unplaceable ? 0 : 1].push_back(ot);
      }
      handled = true;
    }
  }
  // One member a call: the solve is tried again before the next goes, so
  // members that could run beside the others are not stopped with it. One
  // that cannot be placed goes first, else the first in table order.
  // A member that discard_option keeps (uncontrollable and online) is
  // passed over.
  for (int k = 0; k < 3; ++k) {
    // A member desired offline goes first: it does not run anyway. Then
    // one that can share a node with fewer of its collocation partners:
    // given up first, the one that fits beside none leaves the rest
    // together, whichever the names or the order of definition.
    struct Keyed {
      option_table_structure* ot;
      uint32_t sharing, partners;
    };
    std::vector<Keyed> keyed;
    for (option_table_structure* ot : candidates[k]) {
      Keyed e{ot, 0, 0};
      if (candidates[k].size() > 1) e.sharing = partnersOnOneNode(bp, ot, e.partners);
      keyed.push_back(e);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      const bool offA = desiredOffline(a.ot->resource), offB = desiredOffline(b.ot->resource);
      if (offA != offB) return offA;
      if (a.sharing != b.sharing) return a.sharing < b.sharing;
      // Then the give-up order, with the member that would run on a less
      // preferred option before the name.
      const GiveUpKey ka = memberKeyOf(a.ot, a.partners > 0), kb = memberKeyOf(b.ot, b.partners > 0);
      if (ka.online != kb.online || ka.priority != kb.priority || ka.holders != kb.holders)
        return ka.before(kb);
      const int64_t ra = bestSelectionRank(a.ot), rb = bestSelectionRank(b.ot);
      if (ra != rb) return ra > rb;
      return ka.before(kb);
    });
    for (size_t i = 0; i < keyed.size(); ++i) candidates[k][i] = keyed[i].ot;
    for (option_table_structure* ot : candidates[k])
      if (discard_option(bp, ot, discard_null_elements)) {
        QELBIND_TRACE_PARTS("      ...gave up member ", nameOf(ot->resource), " of group ", nameOf(g),
                            (k == 0 ? " (cannot be placed)" : ""));
        return 1;
      }
  }
  return result;
}

namespace {

unsigned int discardGroup(binding_problem_structure* bp, resource_structure* group, QEL_BOOL dne,
                          unsigned int* discardStatus, resource_list_structure*& visited) {
  unsigned int state = 3;
  if (discardStatus != nullptr) *discardStatus = 3;
  if (bp == nullptr || group == nullptr || (group->nature & NAT_DISCARDED)) return 0;
  // A group is taken through once per top-level call, also when its
  // memberships loop.
  if (find_resource(visited, group)) return 0;
  if (visited == nullptr)
    visited = new_rl(group);
  else if (add_reslist(visited, group) == nullptr)
    return 0;
  if (visited == nullptr) return 0;
  QELBIND_TRACE_PARTS("discard_group(): group ", nameOf(group), "...");
  if (!can_be_discarded(group->rels_in)) {
    QELBIND_TRACE_PARTS("discard_group(): group cannot be discarded as relationship supporter", nameOf(group),
                        "...");
    return 0;
  }
  // The members among the tables, in list order. The walk is kept for the
  // trace, and taken up where a discard moved the table after the current
  // one out of the list (the walk then follows that table's chain).
  auto visit = [&](option_table_structure* ot) {
    resource_structure* res = ot->resource;
    QELBIND_TRACE_PARTS("      ...checking ", nameOf(res), "...");
    for (relationship_structure* rel = res->rels_in; rel != nullptr; rel = rel->next_in) {
      QELBIND_TRACE_PARTS("         ...considering ", dec(rel->reltype), " from ", nameOf(rel->dependent),
                          "...");
      if (rel->dependent != group || !isMembership(rel->reltype)) continue;
      // A member given up before (the walk may follow a discarded table's
      // chain into the discarded ones) is gone, not kept.
      if ((res->nature & NAT_DISCARDED) && ot->listed_in != bp) break;
      const bool d = discard_option(bp, ot, dne) != 0;
      if (state == 3)
        state = d ? 2 : 0;
      else if (state == 0 && d)
        state = 1;
      else if (state == 2 && !d)
        state = 1;
      break;
    }
  };
  option_table_structure* walkFrom = bp->opt;
  if (!historyOn() && bp->opt_stamped) {
    std::vector<option_table_structure*> members;
    for (relationship_structure* rel = group->rels_out; rel != nullptr; rel = rel->next_out) {
      resource_structure* m = rel->supporting;
      if (rel->dependent != group || !isMembership(rel->reltype) || m == nullptr) continue;
      option_table_structure* t = m->option;
      if (t != nullptr && t->listed_in == bp && t->resource == m) members.push_back(t);
    }
    std::sort(members.begin(), members.end(),
              [](const option_table_structure* a, const option_table_structure* b) { return a->stamp < b->stamp; });
    members.erase(std::unique(members.begin(), members.end()), members.end());
    walkFrom = nullptr;
    for (option_table_structure* ot : members) {
      if (ot->listed_in != bp) continue;  // discarded meanwhile: the walk would not meet it
      option_table_structure* after = ot->next;
      visit(ot);
      if (after != nullptr && after->listed_in != bp) {
        walkFrom = after;
        break;
      }
    }
  }
  for (option_table_structure *ot = walkFrom, *next; ot != nullptr; ot = next) {
    next = ot->next;
    if (ot->resource != nullptr) visit(ot);
  }
  // A walk that followed a discarded table's chain left the list: the
  // members still listed are taken now, so none stays behind its group.
  // Each is taken once (one that cannot be discarded stays listed).
  std::vector<const option_table_structure*> swept;
  for (bool again = true; again;) {
    again = false;
    for (option_table_structure* ot = bp->opt; ot != nullptr && !again; ot = ot->next) {
      resource_structure* res = ot->resource;
      if (res == nullptr || (res->nature & NAT_DISCARDED) ||
          std::find(swept.begin(), swept.end(), ot) != swept.end())
        continue;
      for (relationship_structure* rel = res->rels_in; rel != nullptr && !again; rel = rel->next_in)
        if (rel->dependent == group && isMembership(rel->reltype)) {
          swept.push_back(ot);
          visit(ot);
          // The visit may have changed the list: from its head again.
          again = true;
        }
    }
  }
  for (relationship_structure* rel = group->rels_out; rel != nullptr; rel = rel->next_out) {
    QELBIND_TRACE_PARTS("      ...considering [for nested group removal] ", dec(rel->reltype), " to ",
                        nameOf(rel->supporting), "...");
    if (!isMembership(rel->reltype) || rel->supporting == nullptr || !(rel->supporting->nature & NAT_GROUP)) continue;
    unsigned int n = 3;
    discardGroup(bp, rel->supporting, dne, &n, visited);
    if (state == 3)
      state = n;
    else if (state == 0 && (n == 1 || n == 2))
      state = 1;
    else if (state == 2 && n != 2)
      state = 1;
  }
  if (state == 2) {
    group->nature |= NAT_DISCARDED;
    for (group_data_structure** p = &bp->groups; *p != nullptr; p = &(*p)->next)
      if ((*p)->group == group) {
        group_data_structure* g = *p;
        *p = g->next;
        g->next = bp->gdiscard;
        bp->gdiscard = g;
        break;
      }
    discard_orphans(bp, group, dne);
  }
  if (discardStatus != nullptr) *discardStatus = state;
  return state == 3 ? 0 : state;
}

}  // namespace

unsigned int discard_group(binding_problem_structure* bp, resource_structure* group, QEL_BOOL discard_null_elements,
                           unsigned int* discardStatus) {
  resource_list_structure* visited = nullptr;
  const unsigned int r = discardGroup(bp, group, discard_null_elements, discardStatus, visited);
  free_rl(visited, 0);
  return r;
}
