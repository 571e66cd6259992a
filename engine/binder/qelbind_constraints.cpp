// Pairwise constraints: one code per ordered pair of a problem's resources,
// derived from relationships, memberships and group member placements.
#include <string.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

struct Kind {
  int32_t type;
  long bit;
  const char* direct;
  const char* group;
};
const Kind kKinds[] = {
    {REL_COLLOCATED, CON_COLLOCATED, "...direct collocation...", "...collocated with group "},
    {REL_AFFINITY, CON_AFFINITY, "...direct affinity...", "...affinity with group "},
    {REL_ANTI_COLLOCATED, CON_ANTI_COLLOCATED, "...direct anti-collocation...", "...anti-collocated with group "},
    {REL_ANTI_AFFINITY, CON_ANTI_AFFINITY, "...direct anti-affinity...", "...anti-affinity with group "},
    {REL_ISSTARTABLE, CON_IS_STARTABLE, "...direct isStartable...", "...isstartable with group "},
    {REL_COLLOCATEDSITE, CON_SITE_COLLOCATED, "...direct site-collocation...", "...site-collocated with group "},
    {REL_ANTICOLLOCATEDSITE, CON_SITE_ANTI_COLLOCATED, "...direct site-anti-collocation...",
     "...site-anti-collocated with group "},
};

const Kind* kindOf(int32_t type) {
  for (const Kind& k : kKinds)
    if (k.type == type) return &k;
  return nullptr;
}

// Placement bits in table order, with the texts of each stage.
struct Placement {
  uint32_t bit;
  long code;
  const char* member;     // stage B a
  const char* through;    // stage B b
  const char* ofGroup;    // stage C b
  const char* shared;     // stage C c
};
const Placement kPlacements[] = {
    {NAT_COLLOCATED_MEMBERS, CON_COLLOCATED, "...collocated member ", "...checked through collocated member ",
     "...member of collocated group ", "...checking shared collocated group "},
    {NAT_AFFINITY_MEMBERS, CON_AFFINITY, "...affinity member ", "...checked through affinity member ",
     "...member of affinity group ", "...checking shared affinity group "},
    {NAT_ANTI_COLLOCATED_MEMBERS, CON_ANTI_COLLOCATED, "...anti-collocated member ",
     "...checked through anti-collocated member ", "...member of anti-collocated group ",
     "...checking shared anti-collocated group "},
    {NAT_ANTI_AFFINITY_MEMBERS, CON_ANTI_AFFINITY, "...anti-affinity member ",
     "...checked through anti-affinity member ", "...member of anti-affinity group ",
     "...checking shared anti-affinity group "},
};

}  // namespace

long merge_constraints(long con1, long con2) {
  if (con2 == 0 || con2 == CON_VISITED) return 0;
  if (con2 == CON_GROUP_MEMBER) return con1;
  long r = 0;
  auto any = [con2](long bits) { return (con2 & bits) != 0; };
  switch (con1) {
    case CON_COLLOCATED:
      if (any(CON_COLLOCATED)) r |= CON_COLLOCATED;
      if (any(CON_AFFINITY)) r |= CON_AFFINITY;
      if (any(CON_IS_STARTABLE)) r |= CON_IS_STARTABLE;
      if (any(CON_SITE_COLLOCATED)) r |= CON_SITE_COLLOCATED;
      break;
    case CON_AFFINITY:
      if (any(CON_COLLOCATED | CON_AFFINITY)) r |= CON_AFFINITY;
      break;
    case CON_ANTI_COLLOCATED:
      if (any(CON_COLLOCATED | CON_ANTI_COLLOCATED | CON_SITE_ANTI_COLLOCATED)) r |= CON_ANTI_COLLOCATED;
      if (any(CON_AFFINITY | CON_ANTI_AFFINITY)) r |= CON_ANTI_AFFINITY;
      break;
    case CON_ANTI_AFFINITY:
      if (any(CON_COLLOCATED | CON_ANTI_COLLOCATED | CON_AFFINITY | CON_ANTI_AFFINITY | CON_SITE_ANTI_COLLOCATED))
        r |= CON_ANTI_AFFINITY;
      break;
    case CON_IS_STARTABLE:
      if (any(CON_COLLOCATED | CON_IS_STARTABLE | CON_SITE_COLLOCATED)) r |= CON_IS_STARTABLE;
      if (any(CON_COLLOCATED | CON_SITE_COLLOCATED)) r |= CON_SITE_COLLOCATED;
      break;
    case CON_SITE_COLLOCATED:
      if (any(CON_COLLOCATED | CON_SITE_COLLOCATED)) r |= CON_SITE_COLLOCATED;
      if (any(CON_IS_STARTABLE)) r |= CON_IS_STARTABLE;
      break;
    case CON_SITE_ANTI_COLLOCATED:
      if (any(CON_COLLOCATED | CON_ANTI_COLLOCATED | CON_SITE_COLLOCATED | CON_SITE_ANTI_COLLOCATED))
        r |= CON_SITE_ANTI_COLLOCATED;
      if (any(CON_AFFINITY | CON_ANTI_AFFINITY)) r |= CON_ANTI_AFFINITY;
      break;
    default: return 0;
  }
  if (r != 0 && any(CON_OPTIONAL)) r |= CON_OPTIONAL;
  return r;
}

int isGroupMember(resource_structure* group, resource_structure* member) {
  if (group == nullptr || member == nullptr) return 0;
  // The holders passed so far: a membership cycle ends the climb. Chains are
  // short; the heap is used only past the inline slots (constraint set-up
  // calls this once per pair of resources).
  const resource_structure* inlineSeen[16];
  size_t numSeen = 0;
  std::vector<const resource_structure*> moreSeen;
  resource_structure* cur = member;
  relationship_structure* rel = cur->rels_in;
  while (rel != nullptr) {
    if (!isMembership(rel->reltype) || rel->dependent == nullptr) {
      rel = rel->next_in;
      continue;
    }
    resource_structure* holder = rel->dependent;
    if (holder->name != nullptr && group->name != nullptr && strcmp(holder->name, group->name) == 0) return 1;
    for (size_t i = 0; i < numSeen && i < 16; ++i)
      if (inlineSeen[i] == holder) return 0;
    for (const resource_structure* s : moreSeen)
      if (s == holder) return 0;
    if (numSeen < 16)
      inlineSeen[numSeen] = holder;
    else
      moreSeen.push_back(holder);
    ++numSeen;
    rel = holder->rels_in;
  }
  return 0;
}

long constraint(resource_structure* res1, resource_structure* res2, resource_list_structure* rl,
                uint32_t _traceLevel) {
  if (res1 == nullptr || res2 == nullptr) return CON_BAD_RESOURCE;
  const bool t = (_traceLevel & BIND_TRACE_DETAIL) != 0;
  // Names stay unformatted unless a line is traced.
  const char* const n1 = nameOf(res1);
  const char* const n2 = nameOf(res2);
  if (t) traceParts("Calculating constraint from ", n1, " to ", n2, "...");
  long code = 0;
  resource_list_structure* own = nullptr;
  if (rl == nullptr) {
    own = rl = new_rl(res1);
    if (own == nullptr) return 0;  // no memory for the visited list
  } else if (find_resource(rl, res1)) {
    if (t) trace("...been here before...");
    return CON_VISITED;
  } else if (add_reslist(rl, res1) == nullptr) {
    return CON_VISITED;  // an unmarked resource could be entered again
  }
  if (res1 == res2) {
    if (t) trace("...self collocated...");
    free_rl(own, 0);
    return CON_COLLOCATED;
  }

  // Stage A: res1's own relationships, directly and through groups.
  for (relationship_structure* rel = res1->rels_out; rel != nullptr; rel = rel->next_out) {
    const Kind* k = kindOf(rel->reltype);
    if (k == nullptr) continue;
    if (rel->supporting == res2 && relCondOk(rel)) {
      code |= k->bit;
      if (t) trace(k->direct);
      if (rel->relcond != 0) code |= CON_OPTIONAL;
    }
    resource_structure* g = rel->supporting;
    if (g != nullptr && (g->nature & NAT_GROUP) && relCondOk(rel)) {
      if (t) traceParts("...checking through group ", nameOf(g), "...");
      long con2 = constraint(g, res2, rl, _traceLevel);
      if (con2 == 0 && isGroupMember(g, res2) == 1) con2 = CON_GROUP_MEMBER;
      if (t) traceParts(k->group, nameOf(g), "...");
      code |= merge_constraints(k->bit, con2);
    }
  }

  // Stage B: res1 as a group with member placement.
  if ((res1->nature & NAT_GROUP) && (res1->nature & NAT_PLACEMENT)) {
    for (relationship_structure* rel = res1->rels_out; rel != nullptr; rel = rel->next_out) {
      if (!isMembership(rel->reltype) || rel->supporting == nullptr) continue;
      resource_structure* m = rel->supporting;
      if (m == res2) {
        for (const Placement& p : kPlacements)
          if (res1->nature & p.bit) {
            if (t) traceParts(p.member, n2, "...");
            code |= p.code;
          }
      } else if (m->nature & NAT_GROUP) {
        if (t) traceParts("...checking through member ", nameOf(m), "...");
        long con2 = constraint(m, res2, rl, _traceLevel);
        for (const Placement& p : kPlacements)
          if (res1->nature & p.bit) {
            if (t) traceParts(p.through, nameOf(m), "...");
            con2 = merge_constraints(p.code, con2);
          }
        code |= con2;
      }
    }
  }

  // Stage C: the holders of res1.
  for (relationship_structure* rel = res1->rels_in; rel != nullptr; rel = rel->next_in) {
    if (!isMembership(rel->reltype) || rel->dependent == nullptr) continue;
    resource_structure* g = rel->dependent;
    if ((g->nature & NAT_PLACEMENT) == 0) {
      if (t) traceParts("...checking through supergroup ", nameOf(g), "...");
      code |= constraint(g, res2, rl, _traceLevel);
    } else if (g == res2) {
      for (const Placement& p : kPlacements)
        if (g->nature & p.bit) {
          if (t) traceParts(p.ofGroup, n2, "...");
          code |= p.code;
        }
    } else {
      if (t) traceParts("...checking through resource ", nameOf(g), "...");
      long con2;
      if (isGroupMember(g, res2) == 1 && isGroupMember(res1, res2) == 1) {
        // g places res1 as one member; what lies inside res1 is placed by
        // res1's own member placement alone.
        if (t) traceParts(" ... member inside ", n1, "...");
        con2 = 0;
      } else if (isGroupMember(g, res2) == 1) {
        if (t) traceParts(" ... group member of ", nameOf(g), "...");
        con2 = (g->nature & NAT_COLLOCATED_MEMBERS)        ? CON_COLLOCATED
               : (g->nature & NAT_ANTI_COLLOCATED_MEMBERS) ? CON_ANTI_COLLOCATED
               : (g->nature & NAT_AFFINITY_MEMBERS)        ? CON_AFFINITY
                                                           : CON_ANTI_AFFINITY;
      } else {
        con2 = constraint(g, res2, rl, _traceLevel);
      }
      for (const Placement& p : kPlacements)
        if (res1->nature & p.bit) {
          if (t) traceParts(p.shared, n1, "...");
          con2 = merge_constraints(p.code, con2);
        }
      code |= con2;
    }
  }

  free_rl(own, 0);
  if (t) {
    traceParts("...", n1, "->", n2, "...");
    if (code == 0) trace("  none...");
    static const struct {
      long bit;
      const char* text;
    } kSummary[] = {{CON_COLLOCATED, "  collocated..."},           {CON_ANTI_COLLOCATED, "  anti-collocated..."},
                    {CON_SITE_COLLOCATED, "  site-collocated..."}, {CON_SITE_ANTI_COLLOCATED, "  site-anti-collocated..."},
                    {CON_AFFINITY, "  affinity..."},               {CON_ANTI_AFFINITY, "  anti-affinity..."},
                    {CON_OPTIONAL, "  optional..."}};
    for (const auto& s : kSummary)
      if (code & s.bit) trace(s.text);
  }
  return code;
}

namespace {

// Values by the address of a record: open addressing, at most half full,
// grown by doubling. Nothing walks it, so its order is of no matter.
class RecordMap {
 public:
  explicit RecordMap(size_t expect = 0) {
    size_t cap = 16;
    while (cap < 2 * expect) cap <<= 1;
    resize(cap);
  }
  // The value of key, inserted as v when absent; second: whether it was.
  std::pair<int32_t*, bool> emplace(const void* key, int32_t v) {
    if (key == nullptr) {
      const bool fresh = !hasNull_;
      if (fresh) hasNull_ = true, nullValue_ = v;
      return {&nullValue_, fresh};
    }
    if (2 * (n_ + 1) > keys_.size()) resize(2 * keys_.size());
    size_t i = slotOf(key);
    while (keys_[i] != nullptr) {
      if (keys_[i] == key) return {&values_[i], false};
      i = (i + 1) & (keys_.size() - 1);
    }
    keys_[i] = key;
    values_[i] = v;
    ++n_;
    return {&values_[i], true};
  }
  // The value of key, or null.
  const int32_t* find(const void* key) const {
    if (key == nullptr) return hasNull_ ? &nullValue_ : nullptr;
    for (size_t i = slotOf(key); keys_[i] != nullptr; i = (i + 1) & (keys_.size() - 1))
      if (keys_[i] == key) return &values_[i];
    return nullptr;
  }

 private:
  size_t slotOf(const void* key) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) >> 3) * 0x9E3779B97F4A7C15ull >> shift_);
  }
  void resize(size_t cap) {
    std::vector<const void*> keys(cap, nullptr);
    std::vector<int32_t> values(cap, 0);
    int bits = 0;
    while ((size_t{1} << bits) < cap) ++bits;
    shift_ = 64 - bits;
    keys.swap(keys_);
    values.swap(values_);
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == nullptr) continue;
      size_t i = slotOf(keys[k]);
      while (keys_[i] != nullptr) i = (i + 1) & (cap - 1);
      keys_[i] = keys[k];
      values_[i] = values[k];
    }
  }

  std::vector<const void*> keys_;
  std::vector<int32_t> values_;
  size_t n_ = 0;
  int shift_ = 60;
  bool hasNull_ = false;
  int32_t nullValue_ = 0;
};

// Finds, for one resource at a time, the problem's resources toward which
// `constraint` can give anything but its background code: the code it
// gives toward a resource that none of its tests can meet. That is the
// resource itself, the partners of the seven kinds' relationships, the
// members and holders of the groups the walk passes, and every member
// below a group whose membership is tested; the walk follows the same links
// as `constraint` does. Toward every other resource the code is the
// background, which is 0 unless the walk meets a resource it has visited
// before (a membership cycle or two ways to one holder).
class Reach {
 public:
  explicit Reach(binding_problem_structure* bp)
      : bp_(bp), index_(static_cast<size_t>(bp->num_res)), seen_(static_cast<size_t>(bp->num_res), -1) {
    for (int32_t i = 0; i < bp->num_res; ++i)
      if (!index_.emplace(bp->mra[i]->resource, i).second) twice_ = true;
    // The holders above the problem's resources, as isGroupMember climbs to
    // them, with the members each holds.
    std::vector<const resource_structure*> up;
    for (int32_t i = 0; i < bp->num_res; ++i) up.push_back(bp->mra[i]->resource);
    RecordMap climbed(up.size());
    for (const resource_structure* r : up) climbed.emplace(r, 0);
    while (!up.empty()) {
      const resource_structure* m = up.back();
      up.pop_back();
      for (relationship_structure* rel = m->rels_in; rel != nullptr; rel = rel->next_in) {
        if (!isMembership(rel->reltype) || rel->dependent == nullptr) continue;
        const resource_structure* h = rel->dependent;
        members_[h].push_back(m);
        if (h->name != nullptr) {
          auto named = holderNamed_.emplace(std::string_view(h->name), h);
          if (!named.second && named.first->second != h) aliased_ = true;
        }
        if (climbed.emplace(h, 0).second) up.push_back(h);
      }
    }
  }

  // The master indices toward which resource i's code must be derived, or
  // false when a holder's name is shared and the row is derived whole.
  bool row(int32_t i, std::vector<int32_t>* out) {
    out->clear();
    if (twice_) return false;
    out_ = out;
    row_ = i;
    stale_ = false;
    std::vector<const resource_structure*>& walk = walk_;
    walk.clear();
    auto enter = [&](const resource_structure* r) {
      if (r == nullptr) return;
      int32_t& stamp = *walked_.emplace(r, -1).first;
      if (stamp == row_) return;
      stamp = row_;
      walk.push_back(r);
    };
    enter(bp_->mra[i]->resource);
    while (!walk.empty() && !stale_) {
      const resource_structure* x = walk.back();
      walk.pop_back();
      note(x);
      for (relationship_structure* rel = x->rels_out; rel != nullptr; rel = rel->next_out) {
        if (kindOf(rel->reltype) == nullptr || rel->supporting == nullptr) continue;
        note(rel->supporting);
        if (rel->supporting->nature & NAT_GROUP) {
          enter(rel->supporting);
          below(rel->supporting);
        }
      }
      if ((x->nature & NAT_GROUP) && (x->nature & NAT_PLACEMENT)) {
        for (relationship_structure* rel = x->rels_out; rel != nullptr; rel = rel->next_out) {
          if (!isMembership(rel->reltype) || rel->supporting == nullptr) continue;
          note(rel->supporting);
          if (rel->supporting->nature & NAT_GROUP) enter(rel->supporting);
        }
      }
      for (relationship_structure* rel = x->rels_in; rel != nullptr; rel = rel->next_in) {
        if (!isMembership(rel->reltype) || rel->dependent == nullptr) continue;
        note(rel->dependent);
        enter(rel->dependent);
        if (rel->dependent->nature & NAT_PLACEMENT) below(rel->dependent);
      }
    }
    return !stale_;
  }

 private:
  void note(const resource_structure* r) {
    const int32_t* at = index_.find(r);
    if (at == nullptr || seen_[static_cast<size_t>(*at)] == row_) return;
    seen_[static_cast<size_t>(*at)] = row_;
    out_->push_back(*at);
  }
  // Every problem resource below g, the ones isGroupMember(g, _) can find.
  void below(const resource_structure* g) {
    if (g->name == nullptr) return;  // isGroupMember never matches it
    auto named = holderNamed_.find(std::string_view(g->name));
    if (named == holderNamed_.end()) return;  // no problem resource is below
    if (named->second != g || aliased_) {
      stale_ = true;  // names are compared there: derive the row whole
      return;
    }
    auto cached = below_.find(g);
    if (cached == below_.end()) {
      std::vector<int32_t> found;
      std::unordered_set<const resource_structure*> done{g};
      std::vector<const resource_structure*> todo{g};
      while (!todo.empty()) {
        const resource_structure* h = todo.back();
        todo.pop_back();
        auto m = members_.find(h);
        if (m == members_.end()) continue;
        for (const resource_structure* r : m->second) {
          if (!done.insert(r).second) continue;
          if (const int32_t* at = index_.find(r)) found.push_back(*at);
          todo.push_back(r);
        }
      }
      cached = below_.emplace(g, std::move(found)).first;
    }
    for (int32_t j : cached->second)
      if (seen_[static_cast<size_t>(j)] != row_) {
        seen_[static_cast<size_t>(j)] = row_;
        out_->push_back(j);
      }
  }

  binding_problem_structure* bp_;
  RecordMap index_;
  std::unordered_map<const resource_structure*, std::vector<const resource_structure*>> members_;
  std::unordered_map<std::string_view, const resource_structure*> holderNamed_;
  std::unordered_map<const resource_structure*, std::vector<int32_t>> below_;
  RecordMap walked_;  // row that walked it
  std::vector<const resource_structure*> walk_;                     // row's walk, kept for its room
  std::vector<int32_t> seen_;
  std::vector<int32_t>* out_ = nullptr;
  int32_t row_ = -1;
  bool aliased_ = false;
  bool twice_ = false;  // a resource in two entries
  bool stale_ = false;
};

}  // namespace

QEL_BOOL setup_constraints(binding_problem_structure* bp) {
  if (bp == nullptr || bp->num_res < 0) return 0;
  const int64_t n = bp->num_res;
  const int64_t arrayBytes = n * static_cast<int64_t>(sizeof(constraint_table_structure*));
  const int64_t rowBytes = n * static_cast<int64_t>(sizeof(int32_t));
  if (arrayBytes > INT32_MAX || rowBytes > INT32_MAX) return 0;
  bp->mra = static_cast<constraint_table_structure**>(perm_mem(static_cast<int32_t>(arrayBytes)));
  if (bp->mra == nullptr) return 0;
  int32_t k = 0;
  for (constraint_table_structure* e = bp->mct; e != nullptr && k < bp->num_res; e = e->next) bp->mra[k++] = e;
  for (int32_t i = k; i < bp->num_res; ++i) bp->mra[i] = nullptr;
  for (int32_t i = 0; i < bp->num_res; ++i)
    if (bp->mra[i] == nullptr) return 0;
  const uint32_t traceLevel = static_cast<uint32_t>(bp->traceLevel);
  // With the detail trace every pair's derivation is written; with a
  // resource missing every code is a bad one. Both take the whole square.
  bool whole = (traceLevel & BIND_TRACE_DETAIL) != 0;
  for (int32_t i = 0; i < bp->num_res && !whole; ++i) whole = bp->mra[i]->resource == nullptr;
  std::unique_ptr<Reach> reach(whole ? nullptr : new Reach(bp));
  // Meets no test of any walk: no links and not in the problem.
  resource_structure none;
  memset(&none, 0, sizeof none);
  none.name = "";
  std::vector<int32_t> toward;
  std::vector<std::pair<int32_t, int32_t>> codes;  // (index, code), the codes not 0
  for (int32_t i = 0; i < bp->num_res; ++i) {
    constraint_table_structure* e = bp->mra[i];
    e->rescon = nullptr;
    e->num_listed = -1;
    int32_t background = 0;
    codes.clear();
    if (reach != nullptr && reach->row(i, &toward)) {
      background = static_cast<int32_t>(constraint(e->resource, &none, nullptr, traceLevel));
      std::sort(toward.begin(), toward.end());
      for (int32_t j : toward)
        codes.emplace_back(j, static_cast<int32_t>(constraint(e->resource, bp->mra[j]->resource, nullptr, traceLevel)));
    } else {
      for (int32_t j = 0; j < bp->num_res; ++j)
        codes.emplace_back(j, static_cast<int32_t>(constraint(e->resource, bp->mra[j]->resource, nullptr, traceLevel)));
    }
    if (background == 0) {
      size_t kept = 0;
      for (const auto& c : codes)
        if (c.second != 0) codes[kept++] = c;
      codes.resize(kept);
    }
    // A row is sparse unless that takes as much memory as the dense row.
    if (background == 0 && 2 * static_cast<int64_t>(codes.size()) < n) {
      e->num_listed = static_cast<int32_t>(codes.size());
      if (codes.empty()) continue;
      const int32_t bytes = static_cast<int32_t>(codes.size() * sizeof(int32_t));
      e->listed = static_cast<int32_t*>(perm_mem(bytes));
      e->listed_code = e->listed != nullptr ? static_cast<int32_t*>(perm_mem(bytes)) : nullptr;
      if (e->listed_code == nullptr) return 0;
      for (size_t k = 0; k < codes.size(); ++k) {
        e->listed[k] = codes[k].first;
        e->listed_code[k] = codes[k].second;
      }
      continue;
    }
    e->rescon = static_cast<int32_t*>(perm_mem(static_cast<int32_t>(rowBytes)));
    if (e->rescon == nullptr) return 0;
    for (int32_t j = 0; j < bp->num_res; ++j) e->rescon[j] = background;
    for (const auto& c : codes) e->rescon[c.first] = c.second;
  }
  return 1;
}
