// Moving a collocated set whole: the last step after a solve.
//
// The online phase keeps resources where they run or were bound, and
// relaxation then gives up the member of a collocated group or chain that
// cannot run there any more (its constituent on that node failed), while
// the rest stays: restore_given_up cannot bring it back beside partners
// that are on the wrong node. Here each given-up resource wanted online is
// taken with everything tied to it by collocation, placed or given up (the
// set), and when the set lost its node to such a failure it is moved whole
// to one node where every member has a usable option and every rule toward
// the resources outside the set holds; the members given up are placed
// again there, the placed ones move. A move only ever adds resources that
// run and takes none out, so nothing right today is lost; a set that
// cannot move together stays as it was, and a resource alone is left to
// restore_given_up.
//
// Left as they are: sets with a member that is desired offline, is given
// up on its way to a preferred option while it runs, belongs to a group
// given up whole, is not of one instance or cannot be controlled, sets
// with a member bound DependsOn (their usage counts are the decisions' to
// charge), and sets that would start a member (place it where it does not
// run) while a supporter of its start order outside the set is not placed.
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

constexpr int32_t kHard =
    CON_COLLOCATED | CON_ANTI_COLLOCATED | CON_SITE_COLLOCATED | CON_SITE_ANTI_COLLOCATED | CON_IS_STARTABLE;

bool bindOrder(int32_t t) {
  return t == REL_BIND_DEPENDSON || t == REL_BIND_STARTSAFTER || t == REL_BIND_STOPSAFTER || t == REL_BIND_FORCEDOWN;
}

// Whether anything of the table runs: one taken out on its way to a
// preferred option that runs is stopped first and placed by a later cycle.
bool runs(const option_table_structure* t) { return tableOnline(t); }

// A member of the set: its table, and the record of its give-up while it is
// given up (null when it is live).
struct Member {
  int32_t index;
  option_table_structure* ot;
  bind_given_up_structure* given;
};

class Failover {
 public:
  explicit Failover(binding_problem_structure* bp) : bp_(bp) {
    // The latest record of each resource that is given up now.
    for (bind_given_up_structure* g = bp->given_up; g != nullptr; g = g->next) {
      option_table_structure* t = g->ot;
      resource_structure* r = t != nullptr ? t->resource : nullptr;
      if (r == nullptr || !(r->nature & NAT_DISCARDED) || !tableInScope(bp, t) || t->listed_in == bp ||
          mraResource(bp, t->master_index) != r)
        continue;
      if (given_.emplace(t->master_index, g).second) records_.push_back(g);
    }
  }

  // Moves the set of each given-up resource wanted online where it can run
  // whole; the number of sets moved.
  int32_t run() {
    std::vector<bind_given_up_structure*> seeds;
    for (bind_given_up_structure* g : records_)
      if ((!g->on_way || !runs(g->ot)) && !desiredOffline(g->ot->resource)) seeds.push_back(g);
    // In name order, so the outcome does not follow the order of the policy.
    std::sort(seeds.begin(), seeds.end(), [](const bind_given_up_structure* a, const bind_given_up_structure* b) {
      return strcmp(nameOf(a->ot->resource), nameOf(b->ot->resource)) < 0;
    });
    int32_t moved = 0;
    std::unordered_set<int32_t> tried;
    for (bind_given_up_structure* g : seeds) {
      const int32_t me = g->ot->master_index;
      if (tried.count(me) != 0) continue;
      if (!(g->ot->resource->nature & NAT_DISCARDED)) continue;
      std::vector<Member> set;
      const bool usable = collect(me, set);
      for (const Member& m : set) tried.insert(m.index);
      // A resource alone is restore_given_up's to place.
      if (!usable || set.size() < 2 || !failedWhere(set)) continue;
      resource_structure* node = bestNode(set);
      if (node == nullptr) continue;
      move(set, node);
      ++moved;
    }
    return moved;
  }

 private:
  binding_problem_structure* bp_;
  std::unordered_map<int32_t, bind_given_up_structure*> given_;
  std::vector<bind_given_up_structure*> records_;
  // The neighbours found so far, and the given-up resources naming each
  // index (made at the first need).
  std::unordered_map<int32_t, std::vector<int32_t>> near_;
  std::unordered_map<int32_t, std::vector<int32_t>> reverse_;
  bool reverseMade_ = false;
  // The indices of the set being collected or checked.
  std::unordered_set<int32_t> members_;

  bind_given_up_structure* givenAt(int32_t j) const {
    auto it = given_.find(j);
    return it != given_.end() && (it->second->ot->resource->nature & NAT_DISCARDED) ? it->second : nullptr;
  }

  // The live table of master index j, or null.
  option_table_structure* liveAt(int32_t j) const {
    resource_structure* r = mraResource(bp_, j);
    option_table_structure* t = r != nullptr ? r->option : nullptr;
    if (t == nullptr || t->resource != r || t->master_index != j || t->listed_in != bp_ || (r->nature & NAT_DISCARDED))
      return nullptr;
    return t;
  }

  // The code from i toward j, also where discarding cleared it.
  int32_t code(int32_t i, int32_t j) const {
    int32_t c = conCode(bp_, i, j);
    if (const bind_given_up_structure* g = givenAt(i)) c |= g->row[j];
    if (const bind_given_up_structure* g = givenAt(j)) c |= g->col[i];
    return c;
  }

  // Every index with a code toward or from i, each once, live or given
  // up: the codes of the rows (a restore puts codes back there), and the
  // copies kept for what is given up. Made once per index.
  const std::vector<int32_t>& neighbours(int32_t i) {
    auto it = near_.find(i);
    if (it != near_.end()) return it->second;
    if (!reverseMade_) makeReverse();
    std::vector<int32_t> out;
    const int32_t n = bp_->num_res;
    if (problemColumns(bp_)) {
      for (RowCodes c(bp_->mra[i], n); c.next();) out.push_back(c.index());
      for (int32_t k = 0; k < bp_->num_dense; ++k)
        if (bp_->mra[bp_->dense_rows[k]]->rescon[i] != 0) out.push_back(bp_->dense_rows[k]);
      for (int32_t k = bp_->col_start[i]; k < bp_->col_start[i + 1]; ++k)
        if (rowCode(bp_->mra[bp_->col_rows[k]], i) != 0) out.push_back(bp_->col_rows[k]);
    } else {
      for (int32_t j = 0; j < n; ++j)
        if ((conCode(bp_, i, j) | conCode(bp_, j, i)) != 0) out.push_back(j);
    }
    if (const bind_given_up_structure* g = givenAt(i))
      for (int32_t j = 0; j < n; ++j)
        if ((g->row[j] | g->col[j]) != 0) out.push_back(j);
    auto rev = reverse_.find(i);
    if (rev != reverse_.end()) out.insert(out.end(), rev->second.begin(), rev->second.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    out.erase(std::remove(out.begin(), out.end(), i), out.end());
    return near_.emplace(i, std::move(out)).first->second;
  }

  // For every index, the given-up resources whose kept codes name it.
  void makeReverse() {
    reverseMade_ = true;
    for (bind_given_up_structure* h : records_) {
      const int32_t j = h->ot->master_index;
      for (int32_t i = 0; i < bp_->num_res; ++i)
        if (i != j && (h->row[i] | h->col[i]) != 0) reverse_[i].push_back(j);
    }
  }

  static bool inSet(const std::vector<Member>& set, const resource_structure* r) {
    return std::any_of(set.begin(), set.end(), [&](const Member& m) { return m.ot->resource == r; });
  }
  bool inSet(int32_t j) const { return members_.count(j) != 0; }

  // Whether the resource may be moved as a member of a set.
  bool movable(const Member& m) const {
    const resource_structure* r = m.ot->resource;
    if (m.ot->unique != 1 || desiredOffline(r) || (r->nature & NAT_UNCONTROLLABLE) ||
        (m.given != nullptr && m.given->on_way && runs(m.ot)) || inGroupGivenUp(bp_, r))
      return false;
    return !hasBindDependency(r);
  }

  // The set of me: every table tied to it through collocations, live or
  // given up; false when it holds one that cannot move.
  bool collect(int32_t me, std::vector<Member>& set) {
    set.clear();
    members_.clear();
    set.push_back(Member{me, givenAt(me)->ot, givenAt(me)});
    members_.insert(me);
    bool usable = movable(set.front());
    for (size_t k = 0; k < set.size(); ++k) {
      const int32_t i = set[k].index;
      for (int32_t j : neighbours(i)) {
        if (!((code(i, j) | code(j, i)) & CON_COLLOCATED)) continue;
        if (inSet(j)) continue;
        bind_given_up_structure* g = givenAt(j);
        option_table_structure* t = g != nullptr ? g->ot : liveAt(j);
        if (t == nullptr) {
          // A group's own entry carries no placement; anything else
          // outside the problem's tables cannot be moved here.
          const resource_structure* r = mraResource(bp_, j);
          if (r == nullptr || !(r->nature & NAT_GROUP)) usable = false;
          continue;
        }
        set.push_back(Member{j, t, g});
        members_.insert(j);
        usable = usable && movable(set.back());
      }
    }
    return usable;
  }

  // Whether the set lost its node to a failure: a member's constituent
  // failed (or became unusable) on a node where the set is placed, runs or
  // was bound. A set whose member never could run on that node stays: what
  // runs is not moved to make room for it.
  bool failedWhere(const std::vector<Member>& set) const {
    std::vector<const resource_structure*> nodes;
    for (const Member& m : set)
      for (const option_structure* o = m.ot->options; o != nullptr; o = o->next)
        if (((m.given == nullptr && placedOption(o)) || (o->option_state & (OPT_PREBOUND | OPT_ONLINE))) &&
            o->location != nullptr)
          nodes.push_back(o->location);
    constexpr uint32_t kFailed = 0x8 | 0x4000 | 0x8000;
    for (const Member& m : set)
      for (const relationship_structure* rel = m.ot->resource->rels_out; rel != nullptr; rel = rel->next_out) {
        if (rel->reltype != REL_SELECT || rel->supporting == nullptr) continue;
        const resource_structure* c = rel->supporting;
        const relationship_structure* on = findForwardRel(c->rels_out, REL_RUNSON);
        if (on != nullptr && (c->observed_status & kFailed) != 0 &&
            std::find(nodes.begin(), nodes.end(), on->supporting) != nodes.end())
          return true;
      }
    return false;
  }

  static option_structure* optionAt(const option_table_structure* t, const resource_structure* node) {
    for (option_structure* o = t->options; o != nullptr; o = o->next)
      if (o->location == node) return o;
    return nullptr;
  }

  static const option_structure* placedAt(const option_table_structure* t) {
    for (const option_structure* o = t->options; o != nullptr; o = o->next)
      if (placedOption(o)) return o;
    return nullptr;
  }

  // Whether member m may take option o while the rest of the set is on the
  // same node and everything outside the set stays where it is.
  bool fits(const std::vector<Member>& set, const Member& m, const option_structure* o) {
    if (o->option_state & OPT_FAILED) return false;
    if ((o->location != nullptr && o->location->excluded) || (o->resource != nullptr && o->resource->excluded))
      return false;
    const resource_structure* f = m.ot->resource;
    // Placed anywhere but where it runs it starts: its supporters outside
    // the set must be placed.
    if (!mayStartOn(bp_, m.ot, o, [&](const resource_structure* s) { return inSet(set, s); })) return false;
    for (const relationship_structure* rel = f->rels_out; rel != nullptr; rel = rel->next_out) {
      const resource_structure* s = rel->supporting;
      if (s == nullptr || inSet(set, s)) continue;
      if ((rel->reltype == REL_COLLOCATED || rel->reltype == REL_COLLOCATEDSITE) &&
          ((s->nature & NAT_DISCARDED) || desiredOffline(s)))
        return false;
      if (!bindOrder(rel->reltype)) continue;
      if (s->nature & NAT_DISCARDED) return false;
      // A supporter outside the set that is chosen among members must be
      // placed already.
      if (s->nature & (NAT_FLOATING | NAT_EQUIVALENCY | NAT_CONCURRENT)) {
        const option_table_structure* t = s->option;
        if (t == nullptr || t->listed_in != bp_ || placedAt(t) == nullptr) return false;
      }
    }
    for (int32_t j : neighbours(m.index)) {
      const int32_t held = code(m.index, j);
      const int32_t c = held | code(j, m.index);
      if (!(c & kHard)) continue;
      if (inSet(j)) {
        // Members of one set share the node.
        if (c & (CON_ANTI_COLLOCATED | CON_SITE_ANTI_COLLOCATED)) return false;
        continue;
      }
      const option_table_structure* t = liveAt(j);
      if (!keepsTiesWith(o, t != nullptr ? t->options : nullptr, desiredOffline(mraResource(bp_, j)), held, c,
                         placedOption))
        return false;
    }
    return true;
  }

  static int64_t selectOrder(const resource_structure* f, const option_structure* o) {
    for (const relationship_structure* rel = f->rels_out; rel != nullptr; rel = rel->next_out)
      if (rel->reltype == REL_SELECT && rel->supporting == o->resource) return rel->order;
    return 0;
  }

  // The node where the whole set fits: the one with most members placed
  // there already, then the lowest sum of the members' selection orders,
  // then the earlier name; null when there is none.
  resource_structure* bestNode(const std::vector<Member>& set) {
    std::vector<resource_structure*> nodes;
    for (const option_structure* o = set.front().ot->options; o != nullptr; o = o->next)
      if (o->location != nullptr && std::find(nodes.begin(), nodes.end(), o->location) == nodes.end())
        nodes.push_back(o->location);
    std::sort(nodes.begin(), nodes.end(),
              [](const resource_structure* a, const resource_structure* b) { return strcmp(nameOf(a), nameOf(b)) < 0; });
    resource_structure* best = nullptr;
    int32_t bestHere = -1;
    int64_t bestOrder = 0;
    for (resource_structure* node : nodes) {
      int32_t here = 0;
      int64_t order = 0;
      bool ok = true;
      for (const Member& m : set) {
        const option_structure* o = optionAt(m.ot, node);
        if (o == nullptr || !fits(set, m, o)) {
          ok = false;
          break;
        }
        if (m.given == nullptr && placedAt(m.ot) == o) ++here;
        order += selectOrder(m.ot->resource, o);
      }
      if (!ok) continue;
      if (best == nullptr || here > bestHere || (here == bestHere && order < bestOrder)) {
        best = node;
        bestHere = here;
        bestOrder = order;
      }
    }
    return best;
  }

  // Binds the table on its option at node and nowhere else; a given-up
  // table comes back into the problem with its codes.
  void bindAt(const Member& m, resource_structure* node) {
    option_table_structure* ot = m.ot;
    resource_structure* f = ot->resource;
    option_structure* pick = optionAt(ot, node);
    const int32_t me = m.index;
    if (m.given == nullptr && placedAt(ot) == pick && (pick->option_state & OPT_BIND_HERE)) return;
    if (m.given != nullptr) {
      for (option_table_structure** p = &bp_->discard; *p != nullptr; p = &(*p)->next)
        if (*p == ot) {
          *p = ot->next;
          break;
        }
      listAtHead(bp_, ot);
      f->nature &= ~static_cast<uint32_t>(NAT_DISCARDED);
      for (int32_t i = 0; i < bp_->num_res; ++i) {
        if (m.given->row[i] != 0 && hasRow(bp_->mra[me])) setCode(bp_->mra[me], i, m.given->row[i]);
        if (m.given->col[i] != 0 && hasRow(bp_->mra[i])) setCode(bp_->mra[i], me, m.given->col[i]);
      }
    }
    // Decisions taken on the table before are void: only the option at
    // node is written back as bound.
    for (option_structure* o = ot->options; o != nullptr; o = o->next) {
      if (o->resource != nullptr) o->resource->gave_up = 0;
      unchargeDecision(bp_, o);
      const long prebound = o != pick ? OPT_PREBOUND : 0;
      remove_contribution(bp_, ot, o, me, OPT_BIND_HERE | OPT_REQUIRED | OPT_FORBIDDEN | prebound);
      if (o != pick) set_contribution(bp_, ot, o, me, OPT_FORBIDDEN);
    }
    f->gave_up = 0;
    set_contribution(bp_, ot, pick, me, OPT_BIND_HERE | OPT_REQUIRED);
    bindLogLine(m.given != nullptr ? "Restored " : "Moved ", nameOf(f), " on ", nameOf(node));
  }

  void move(const std::vector<Member>& set, resource_structure* node) {
    bindLogLine("Collocated with ", nameOf(set.front().ot->resource), ": moved together to ", nameOf(node));
    for (const Member& m : set) bindAt(m, node);
  }
};

}  // namespace

int32_t failover_given_up(binding_problem_structure* bp) {
  if (bp == nullptr || bp->mra == nullptr || bp->given_up == nullptr) return 0;
  return Failover(bp).run();
}
