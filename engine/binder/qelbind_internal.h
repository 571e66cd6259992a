// Private helpers of the binder's sources: building and recording trace
// lines, and number texts in the forms the lines use.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_memory.h"

namespace qelbind {

// True while the bind history records lines: hot loops test it before they
// format a line.
inline bool historyOn() {
  return QelBinderMemory::current != nullptr && QelBinderMemory::current->traceLevel() != 0;
}
// Records the line in the bind history (category 1). The sink takes the
// text as it is; a copy on the binder's string pool is made only where it
// would raise the pool's high-water mark ("Max IStrings" reports it), so the
// mark is what it would be with a copy of every line.
inline void trace(const char* line) {
  if (!historyOn()) return;
  QelBinderMemory* m = QelBinderMemory::current;
  qel_mempool* pool = m->pool();
  if (pool != nullptr && pool->objs >= pool->max_objs) {
    IString s(pool, line);
    m->recordHistory(1, s);
    return;
  }
  m->recordHistory(1, line);
}
inline void trace(const std::string& line) { trace(line.c_str()); }

// A line made of pieces (texts, strings, characters) is built in one buffer
// that every such line reuses. Each piece comes with its length, taken
// where the line is traced, so a literal's length is known when compiled.
using Piece = QelTextPiece;
inline Piece pieceOf(const char* s) { return s != nullptr ? Piece{s, strlen(s)} : Piece{"", 0}; }
inline Piece pieceOf(const std::string& s) { return Piece{s.data(), s.size()}; }
// A character piece is the caller's own char (a converted one would be a
// temporary gone before the line is built).
template <class C, class = std::enable_if_t<std::is_same_v<C, char>>>
inline Piece pieceOf(const C& c) {
  return Piece{&c, 1};
}
// Records the line the pieces make, length bytes in all
// (qelbind_memory.cpp).
void traceLine(const Piece* pieces, size_t count, size_t length);
// The pieces are evaluated before the line is built (one of them may come
// from a call that traced a line itself); the lengths of literals add up
// where compiled.
template <class... Pieces>
inline __attribute__((always_inline)) void traceParts(const Pieces&... pieces) {
  if (!historyOn()) return;
  const Piece parts[] = {pieceOf(pieces)...};
  size_t length = 0;
  for (const Piece& p : parts) length += p.length;
  traceLine(parts, sizeof...(Pieces), length);
}
inline void traceIf(uint32_t traceLevel, const std::string& line) {
  if (traceLevel & BIND_TRACE_DETAIL) trace(line);
}
inline void traceIf(uint32_t traceLevel, const char* line) {
  if (traceLevel & BIND_TRACE_DETAIL) trace(line);
}
inline const char* nameOf(const resource_structure* r) { return r != nullptr && r->name != nullptr ? r->name : ""; }
// Eight upper-case hexadecimal digits.
inline std::string hex8(uint32_t v) {
  char b[8];
  for (int i = 7; i >= 0; --i, v >>= 4) b[i] = "0123456789ABCDEF"[v & 0xF];
  return std::string(b, 8);
}
// Lower-case hexadecimal without leading zeros.
inline std::string hexlc(uint32_t v) {
  char b[8];
  int i = 8;
  do {
    b[--i] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  return std::string(b + i, static_cast<size_t>(8 - i));
}
inline std::string dec(long v) { return std::to_string(v); }
inline std::string udec(uint32_t v) { return std::to_string(v); }
// A link from a group to one of its members.
inline bool isMembership(int32_t t) { return t == REL_HASMEMBER || t == REL_BIND_HASMEMBER; }

}  // namespace qelbind


// Solving helpers: a line is built only while the history records.
#define QELBIND_TRACE(line)                               \
  do {                                                    \
    if (::qelbind::historyOn()) ::qelbind::trace(line);   \
  } while (0)
#define QELBIND_TRACE_PARTS(...)                                    \
  do {                                                              \
    if (::qelbind::historyOn()) ::qelbind::traceParts(__VA_ARGS__); \
  } while (0)

namespace qelbind {

// Whether option o may be used: not failed, its node and member not excluded.
inline bool usableOption(const option_structure* o) {
  if (o->option_state & OPT_FAILED) return false;
  return !((o->location != nullptr && o->location->excluded) || (o->resource != nullptr && o->resource->excluded));
}

// Whether a collocation of kind type between a and b is one they are also
// kept from: a separation between them (either way) or, for one node, a
// group of theirs that keeps its members apart.
inline bool keptApart(const resource_structure* a, const resource_structure* b, int32_t type) {
  for (int k = 0; k < 2; ++k) {
    const resource_structure* x = k == 0 ? a : b;
    const resource_structure* y = k == 0 ? b : a;
    for (const relationship_structure* rel = x->rels_out; rel != nullptr; rel = rel->next_out)
      if (rel->supporting == y && (rel->reltype == REL_ANTICOLLOCATEDSITE ||
                                   (type == REL_COLLOCATED && rel->reltype == REL_ANTI_COLLOCATED)))
        return true;
  }
  if (type != REL_COLLOCATED) return false;
  for (const relationship_structure* rel = a->rels_in; rel != nullptr; rel = rel->next_in) {
    const resource_structure* grp = rel->dependent;
    if ((rel->reltype != REL_HASMEMBER && rel->reltype != REL_BIND_HASMEMBER) || grp == nullptr ||
        !(grp->nature & NAT_ANTI_COLLOCATED_MEMBERS))
      continue;
    for (const relationship_structure* m = grp->rels_out; m != nullptr; m = m->next_out)
      if ((m->reltype == REL_HASMEMBER || m->reltype == REL_BIND_HASMEMBER) && m->supporting == b) return true;
  }
  return false;
}

inline bool fixedCannotRun(const resource_structure* s);
inline bool desiredOffline(const resource_structure* r, int depth);

// The member placement that a group holding both a and b asks of the two:
// NAT_COLLOCATED_MEMBERS, NAT_ANTI_COLLOCATED_MEMBERS, both or neither.
inline uint32_t sharedPlacement(const resource_structure* a, const resource_structure* b) {
  uint32_t placement = 0;
  for (const relationship_structure* rel = a->rels_in; rel != nullptr; rel = rel->next_in) {
    const resource_structure* grp = rel->dependent;
    if (!isMembership(rel->reltype) || grp == nullptr || !(grp->nature & NAT_GROUP) ||
        !(grp->nature & (NAT_COLLOCATED_MEMBERS | NAT_ANTI_COLLOCATED_MEMBERS)))
      continue;
    for (const relationship_structure* m = grp->rels_out; m != nullptr; m = m->next_out)
      if (isMembership(m->reltype) && m->supporting == b)
        placement |= grp->nature & (NAT_COLLOCATED_MEMBERS | NAT_ANTI_COLLOCATED_MEMBERS);
  }
  return placement;
}

// Whether a usable option of r and one of p (both of one instance, with
// their tables at hand) keep what each of asks asks of the pair: a
// collocation or a site collocation (tie, the rel type, or 0 for none),
// and the member placement of a group of both. True when the tables are
// not at hand.
inline bool pairFits(const resource_structure* r, const resource_structure* p, int32_t tie) {
  const option_table_structure* a = r->option;
  const option_table_structure* b = p->option;
  if (a == nullptr || b == nullptr || a->resource != r || b->resource != p || a->unique != 1 || b->unique != 1)
    return true;
  const uint32_t placement = sharedPlacement(r, p);
  for (const option_structure* o = a->options; o != nullptr; o = o->next)
    for (const option_structure* q = b->options; q != nullptr && usableOption(o); q = q->next)
      if (usableOption(q) && (tie != REL_COLLOCATED || optionIsCollocated(o, q)) &&
          (tie != REL_COLLOCATEDSITE || optionIsSiteCollocated(o, q)) &&
          (!(placement & NAT_COLLOCATED_MEMBERS) || optionIsCollocated(o, q)) &&
          (!(placement & NAT_ANTI_COLLOCATED_MEMBERS) || optionIsAntiCollocated(o, q)))
        return true;
  return false;
}

// Whether option o of r keeps r's collocations (site ones too) along their
// chain: each partner has a usable option that holds the tie beside o and
// keeps the partner's own collocations in turn (from: the resource that led
// to r; the walk ends at depth 3, judged as fitting).
inline bool optionFitsAlong(const resource_structure* r, const option_structure* o, const resource_structure* from,
                            int depth) {
  if (depth > 3) return true;
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out) {
    const resource_structure* p = rel->supporting;
    if ((rel->reltype != REL_COLLOCATED && rel->reltype != REL_COLLOCATEDSITE) || p == nullptr || p == r ||
        p == from)
      continue;
    const option_table_structure* b = p->option;
    if (b == nullptr || b->resource != p || b->unique != 1) continue;
    bool fits = false;
    for (const option_structure* q = b->options; q != nullptr && !fits; q = q->next)
      fits = usableOption(q) &&
             (rel->reltype == REL_COLLOCATED ? optionIsCollocated(o, q) : optionIsSiteCollocated(o, q)) &&
             optionFitsAlong(p, q, r, depth + 1);
    if (!fits) return false;
  }
  return true;
}

// Whether r runs nowhere, whatever the rest does: an aggregate without
// options, one that depends on a fixed resource that cannot run, the
// holder of a collocation (a site one too) toward one that runs nowhere or
// is desired offline (it is not started), that it is also kept apart from,
// or that has no usable option beside any usable one of r (as the tie and
// the member placement of a group of both ask), or a member of a group
// that keeps its members together with a mandatory member, or a member r
// depends on, that has no usable option beside any usable one of r; or one
// none of whose usable options keeps its collocations along their chain.
inline bool runsNowhere(const resource_structure* r, int depth = 0) {
  if (r == nullptr || depth > 8) return false;
  if (r->nature & NAT_AGGREGATE_DISCARDED) return true;
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out) {
    const resource_structure* p = rel->supporting;
    if ((rel->reltype == REL_DEPENDSON || rel->reltype == REL_BIND_DEPENDSON) && p != nullptr &&
        (p->nature & NAT_FIXED) && fixedCannotRun(p))
      return true;
    if ((rel->reltype != REL_COLLOCATED && rel->reltype != REL_COLLOCATEDSITE) || p == nullptr || p == r) continue;
    if (desiredOffline(p, 0) || runsNowhere(p, depth + 1) || keptApart(r, p, rel->reltype)) return true;
    if (!pairFits(r, p, rel->reltype)) return true;
  }
  // Each tie may fit while their chain does not (a partner's option beside
  // r leaves its own partner no node).
  if (depth == 0 && r->option != nullptr && r->option->resource == r && r->option->unique == 1) {
    bool usable = false, fits = false;
    for (const option_structure* o = r->option->options; o != nullptr && !fits; o = o->next)
      if (usableOption(o)) usable = true, fits = optionFitsAlong(r, o, nullptr, 0);
    if (usable && !fits) return true;
  }
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in) {
    const resource_structure* grp = rel->dependent;
    if (!isMembership(rel->reltype) || grp == nullptr || !(grp->nature & NAT_GROUP) ||
        !(grp->nature & NAT_COLLOCATED_MEMBERS))
      continue;
    auto dependsOn = [r](const resource_structure* p) {
      for (const relationship_structure* d = r->rels_out; d != nullptr; d = d->next_out)
        if ((d->reltype == REL_DEPENDSON || d->reltype == REL_BIND_DEPENDSON) && d->supporting == p) return true;
      return false;
    };
    for (const relationship_structure* m = grp->rels_out; m != nullptr; m = m->next_out)
      if (isMembership(m->reltype) && m->supporting != nullptr && m->supporting != r &&
          (m->supporting->mandatory || m->mandatory || dependsOn(m->supporting)) &&
          !(m->supporting->nature & NAT_GROUP) && !pairFits(r, m->supporting, 0))
        return true;
  }
  return false;
}

// Whether r is desired offline, itself or through a group that holds it
// (a member of such a group is not started, whatever it wants itself).
inline bool desiredOffline(const resource_structure* r, int depth = 0) {
  if (r == nullptr) return false;
  if ((r->desired_status & 0x2) != 0) return true;
  if (depth >= 8) return false;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if ((rel->reltype == REL_HASMEMBER || rel->reltype == REL_BIND_HASMEMBER) && rel->dependent != nullptr &&
        (rel->dependent->nature & NAT_GROUP) && desiredOffline(rel->dependent, depth + 1))
      return true;
  return false;
}

// Whether r is wanted online, itself or, with no wish of its own, through
// a group that holds it.
inline bool wantedOnline(const resource_structure* r, int depth = 0) {
  if (r == nullptr) return false;
  if (r->desired_status != 0) return (r->desired_status & 0x1) != 0;
  if (depth >= 8) return false;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if ((rel->reltype == REL_HASMEMBER || rel->reltype == REL_BIND_HASMEMBER) && rel->dependent != nullptr &&
        (rel->dependent->nature & NAT_GROUP) && wantedOnline(rel->dependent, depth + 1))
      return true;
  return false;
}

// Whether the instance c can be started: not failed nor gone, and neither
// it nor the node it runs on excluded.
inline bool instanceStartable(const resource_structure* c) {
  if (c == nullptr || c->excluded || (c->observed_status & OBS_NOT_STARTABLE)) return false;
  for (const relationship_structure* rel = c->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->reltype == REL_RUNSON && rel->supporting != nullptr && rel->supporting->excluded) return false;
  return true;
}

// Whether a member of a group has an instance that can be started: a fixed
// member, or a floating one selecting an instance that can be started
// (through nested groups).
inline bool memberStartable(const resource_structure* m, int depth = 0) {
  if (m == nullptr) return false;
  if (m->nature & NAT_GROUP) {
    if (depth >= 8) return true;
    for (const relationship_structure* rel = m->rels_out; rel != nullptr; rel = rel->next_out)
      if (isMembership(rel->reltype) && memberStartable(rel->supporting, depth + 1)) return true;
    return false;
  }
  if (!(m->nature & NAT_FLOATING)) return true;
  for (const relationship_structure* c = m->rels_out; c != nullptr; c = c->next_out)
    if (c->reltype == REL_SELECT && instanceStartable(c->supporting)) return true;
  return false;
}

// Whether a bound DependsOn holder h takes a user of its supporter's
// usage limit: one desired offline (itself or through its group) is not
// started, so it takes no room from one that runs; nor does a group none
// of whose members can be started (it is bound, but nothing of it runs).
inline bool takesUsage(const resource_structure* h) {
  if (h == nullptr || desiredOffline(h)) return false;
  return !(h->nature & NAT_GROUP) || (h->nature & NAT_SERVER_GROUP) || memberStartable(h);
}

// Whether the fixed resource s neither runs nor is to be started: not
// online, and failed or gone, or (started by nothing that selects it) not
// wanted online. What depends on it cannot run, what starts after it waits.
inline bool fixedCannotRun(const resource_structure* s) {
  if ((s->observed_status & 0x600) != 0) return false;
  if ((s->observed_status & 0xC00A) != 0) return true;
  for (const relationship_structure* rel = s->rels_in; rel != nullptr; rel = rel->next_in)
    if (rel->reltype == REL_SELECT) return false;
  return !wantedOnline(s);
}

// Whether f is a member of a group that was given up whole (it stays out
// with its group).
inline bool inGroupGivenUp(const binding_problem_structure* bp, const resource_structure* f) {
  for (const relationship_structure* rel = f->rels_in; rel != nullptr; rel = rel->next_in) {
    if (rel->reltype != REL_HASMEMBER && rel->reltype != REL_BIND_HASMEMBER) continue;
    if (rel->dependent != nullptr && (rel->dependent->nature & NAT_DISCARDED)) return true;
    for (const group_data_structure* g = bp->gdiscard; g != nullptr; g = g->next)
      if (g->group == rel->dependent) return true;
  }
  return false;
}

// Whether r is a vorla group: a group that is no aggregate of options.
inline bool isVorlaGroup(const resource_structure* r) {
  return (r->nature & NAT_GROUP) && !(r->nature & (NAT_FLOATING | NAT_EQUIVALENCY | NAT_CONCURRENT));
}

// The vorla groups that hold r, nested ones too: their dependencies and
// start orders are held by their members.
inline void holdingGroups(const resource_structure* r, std::vector<const resource_structure*>& out, int depth = 0) {
  if (depth > 8) return;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in) {
    const resource_structure* g = rel->dependent;
    if (!isMembership(rel->reltype) || g == nullptr || !isVorlaGroup(g) ||
        std::find(out.begin(), out.end(), g) != out.end())
      continue;
    out.push_back(g);
    holdingGroups(g, out, depth + 1);
  }
}

// Dependencies and start orders: the bind forms, and the plain forms a
// floating resource holds toward a fixed one.
inline bool isPlainOrder(int32_t t) { return t == REL_DEPENDSON || t == REL_STARTSAFTER; }
inline bool isOrder(int32_t t) { return isPlainOrder(t) || t == REL_BIND_DEPENDSON || t == REL_BIND_STARTSAFTER; }
inline bool isStartOrder(int32_t t) { return t == REL_BIND_STARTSAFTER || t == REL_STARTSAFTER; }

// Calls fn(rel, plain) for each dependency and start order that r holds,
// its vorla groups' too (a member holds them), until fn returns true;
// whether one did.
template <class Fn>
bool anyOrderHeld(const resource_structure* r, Fn fn) {
  std::vector<const resource_structure*> holders{r};
  holdingGroups(r, holders);
  for (const resource_structure* h : holders)
    for (const relationship_structure* rel = h->rels_out; rel != nullptr; rel = rel->next_out)
      if (isOrder(rel->reltype) && fn(rel, isPlainOrder(rel->reltype))) return true;
  return false;
}

// Whether option o is where its resource is placed: bound or prebound
// there, or online there and not under our control.
inline bool placedOption(const option_structure* o) {
  return (o->option_state & (OPT_BIND_HERE | OPT_PREBOUND)) ||
         ((o->option_state & OPT_ONLINE) && o->resource != nullptr && (o->resource->nature & NAT_UNCONTROLLABLE));
}

// Whether the (anti-)collocation and site codes in c hold between options
// p and q.
inline bool tiesHold(int32_t c, const option_structure* p, const option_structure* q) {
  return !(((c & CON_COLLOCATED) && !optionIsCollocated(p, q)) ||
           ((c & CON_SITE_COLLOCATED) && !optionIsSiteCollocated(p, q)) ||
           ((c & CON_ANTI_COLLOCATED) && !optionIsAntiCollocated(p, q)) ||
           ((c & CON_SITE_ANTI_COLLOCATED) && !optionIsSiteAntiCollocated(p, q)));
}

// Whether a and b can never run together: one keeps the other apart (an
// anti-collocation or a site one) and no usable options of the two are
// apart so.
inline bool neverTogether(const resource_structure* a, const resource_structure* b) {
  int32_t apart = 0;
  for (int k = 0; k < 2; ++k)
    for (const relationship_structure* rel = (k == 0 ? a : b)->rels_out; rel != nullptr; rel = rel->next_out)
      if (rel->supporting == (k == 0 ? b : a)) {
        if (rel->reltype == REL_ANTI_COLLOCATED) apart |= CON_ANTI_COLLOCATED;
        if (rel->reltype == REL_ANTICOLLOCATEDSITE) apart |= CON_SITE_ANTI_COLLOCATED;
      }
  const option_table_structure* ta = a->option;
  const option_table_structure* tb = b->option;
  if (apart == 0 || ta == nullptr || tb == nullptr || ta->resource != a || tb->resource != b || ta->unique != 1 ||
      tb->unique != 1)
    return false;
  for (const option_structure* o = ta->options; o != nullptr; o = o->next)
    for (const option_structure* q = tb->options; q != nullptr && usableOption(o); q = q->next)
      if (usableOption(q) && tiesHold(apart, o, q)) return false;
  return true;
}

// Whether a and b can never both run: one keeps the other apart, or a
// group of both keeps its members apart, and no usable options of the two
// are apart so.
inline bool neverBoth(const resource_structure* a, const resource_structure* b) {
  return neverTogether(a, b) || ((sharedPlacement(a, b) & NAT_ANTI_COLLOCATED_MEMBERS) && !pairFits(a, b, 0));
}

// Whether r holds or supports a bound dependency, whose usage charge a move
// would have to count again.
inline bool hasBindDependency(const resource_structure* r) {
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->reltype == REL_BIND_DEPENDSON) return true;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if (rel->reltype == REL_BIND_DEPENDSON) return true;
  return false;
}
// Whether option o keeps its hard ties toward a partner whose options
// are given, counting those that runs(p) accepts: held is what o's
// resource holds toward the partner, c that with what the partner holds
// toward it. A partner desired offline runs nowhere.
template <class Runs>
bool keepsTiesWith(const option_structure* o, const option_structure* partner, bool partnerOffline, int32_t held,
                   int32_t c, Runs runs) {
  bool any = false, together = false, sameSite = false, apart = true, siteApart = true;
  for (const option_structure* p = partnerOffline ? nullptr : partner; p != nullptr; p = p->next) {
    if (!runs(p)) continue;
    any = true;
    together = together || optionIsCollocated(o, p);
    sameSite = sameSite || optionIsSiteCollocated(o, p);
    apart = apart && optionIsAntiCollocated(o, p);
    siteApart = siteApart && optionIsSiteAntiCollocated(o, p);
  }
  if ((held & (CON_COLLOCATED | CON_SITE_COLLOCATED | CON_IS_STARTABLE)) && !any) return false;
  if ((c & CON_COLLOCATED) && any && !together) return false;
  if ((c & CON_SITE_COLLOCATED) && any && !sameSite) return false;
  if ((c & CON_ANTI_COLLOCATED) && !apart) return false;
  if ((c & CON_SITE_ANTI_COLLOCATED) && !siteApart) return false;
  return true;
}

// Tables of the problem proper (master_index below num_res).
inline bool tableInScope(const binding_problem_structure* bp, const option_table_structure* ot) {
  return ot->master_index >= 0 && ot->master_index < bp->num_res;
}
// Puts ot at the head of the problem's option tables, newest stamp first.
inline void listAtHead(binding_problem_structure* bp, option_table_structure* ot) {
  if (bp->opt != nullptr) bp->opt->listed_after = ot;
  ot->next = bp->opt;
  bp->opt = ot;
  ot->listed_in = bp;
  ot->stamp = --bp->opt_stamp;
  ot->listed_after = nullptr;
}
// The resource of entry i of mra, or null.
inline resource_structure* mraResource(const binding_problem_structure* bp, int32_t i) {
  if (bp == nullptr || bp->mra == nullptr || i < 0 || i >= bp->num_res || bp->mra[i] == nullptr) return nullptr;
  return bp->mra[i]->resource;
}
// Whether the entry has its row of constraint codes.
inline bool hasRow(const constraint_table_structure* e) {
  return e != nullptr && (e->rescon != nullptr || e->num_listed >= 0);
}
// The slot of the code toward master index j: null in a sparse row that
// does not list j (the code is 0), or without a row.
inline int32_t* rowSlot(const constraint_table_structure* e, int32_t j) {
  if (e->rescon != nullptr) return &e->rescon[j];
  if (e->num_listed <= 0) return nullptr;
  const int32_t* end = e->listed + e->num_listed;
  const int32_t* at = std::lower_bound(static_cast<const int32_t*>(e->listed), end, j);
  return at != end && *at == j ? &e->listed_code[at - e->listed] : nullptr;
}
inline int32_t rowCode(const constraint_table_structure* e, int32_t j) {
  const int32_t* slot = rowSlot(e, j);
  return slot != nullptr ? *slot : 0;
}
// Writes a code. A sparse row takes a code that is not 0 only where it
// lists one: every write after set-up clears codes or puts back codes read
// before, so nothing is ever added; false for a code it cannot hold.
inline bool setCode(constraint_table_structure* e, int32_t j, int32_t code) {
  int32_t* slot = rowSlot(e, j);
  if (slot != nullptr) *slot = code;
  return slot != nullptr || code == 0;
}
// The codes of a row that are not 0, by ascending master index:
//   for (RowCodes c(e, n); c.next();) use(c.index(), c.code());
class RowCodes {
 public:
  RowCodes(const constraint_table_structure* e, int32_t n)
      : e_(e), n_(e == nullptr ? 0 : e->rescon != nullptr ? n : e->num_listed > 0 ? e->num_listed : 0) {}
  bool next() {
    while (++at_ < n_)
      if (code() != 0) return true;
    return false;
  }
  int32_t index() const { return e_->rescon != nullptr ? at_ : e_->listed[at_]; }
  int32_t code() const { return e_->rescon != nullptr ? e_->rescon[at_] : e_->listed_code[at_]; }
  // The slot of the current code, to change it in place.
  int32_t& slot() const { return e_->rescon != nullptr ? e_->rescon[at_] : e_->listed_code[at_]; }

 private:
  const constraint_table_structure* e_;
  int32_t n_;
  int32_t at_ = -1;
};
// Constraint code from resource i to resource j, 0 without a row.
inline int32_t conCode(const binding_problem_structure* bp, int32_t i, int32_t j) {
  if (bp->mra == nullptr || i < 0 || i >= bp->num_res || j < 0 || j >= bp->num_res || !hasRow(bp->mra[i]))
    return 0;
  return rowCode(bp->mra[i], j);
}
// Makes the column index of bp (the rows holding a code toward each index:
// col_start, col_rows, dense_rows) unless it has one; false without binder
// memory for it. The rows keep their shape after set-up, so it is made once.
bool problemColumns(binding_problem_structure* bp);
// The tables of bp's opt list, other than ot, with a code toward or from
// master index idx that is not 0, in list order; false (out untouched)
// when they cannot be found that way and the list must be walked.
bool partnerTables(binding_problem_structure* bp, const option_table_structure* ot, int32_t idx,
                   std::vector<option_table_structure*>& out);
// The tables of bp's opt list that may hold a code toward or from idx, in
// list order: the partners when they are found from the codes, else every
// table of the list. Nothing may change the list meanwhile.
//   for (TableWalk w(bp, ot, idx); option_table_structure* t = w.next();) ...
class TableWalk {
 public:
  TableWalk(binding_problem_structure* bp, const option_table_structure* ot, int32_t idx)
      : found_(partnerTables(bp, ot, idx, partners_)), t_(found_ ? nullptr : bp->opt) {}
  option_table_structure* next() {
    if (found_) return at_ < partners_.size() ? partners_[at_++] : nullptr;
    option_table_structure* t = t_;
    if (t != nullptr) t_ = t->next;
    return t;
  }

 private:
  std::vector<option_table_structure*> partners_;
  bool found_;
  option_table_structure* t_;
  size_t at_ = 0;
};
// Appends one line, made of up to four pieces, to the binder log and writes
// it to the bind history; the log takes the pieces without a copy.
inline void bindLogLine(const char* a, const char* b = "", const char* c = "", const char* d = "") {
  if (QelBinderMemory::current == nullptr) return;
  QelBinderMemory* m = QelBinderMemory::current;
  m->appendLog(a);
  m->appendLog(b);
  m->appendLog(c);
  m->appendLog(d);
  m->appendLog('\n');
  traceParts(a, b, c, d);
}
// The binder gives a problem up for want of binder memory: the binder log
// and the bind history say at which step and for how many resources.
inline void reportNoMemory(const std::string& step, int32_t numRes) {
  const std::string n = dec(numRes);
  bindLogLine("Binder memory cannot hold the binding problem (", step.c_str(), (", " + n).c_str(), " resources)");
}
// Takes back the usage charges recorded for the decision on od (none when
// it has none).
void unchargeDecision(binding_problem_structure* bp, option_structure* od);
// The dependents of the floating supporter S that run and have no decision
// yet, own's resource left out: the room a dependent that does not run yet
// leaves them under a usage limit.
uint32_t runningUndecided(const resource_structure* S, const option_table_structure* own);
// The holders of the floating supporter S, other than own, that have no
// decision yet and come before own for a user under S's usage limit: those
// that run and, byPriority (own does not run), those of higher priority
// that may run, where both hold nothing but their dependency on S (the
// other one may also be a member of a group of higher priority, 300 and
// above, that holds nothing else, unless its members need more users of S
// than limit, when limit is not 0), and where own holds nothing but its
// dependency and separations (apartHolder), loose ones of no lower priority
// (of any priority where costs: own's place costs a resource kept apart
// from it its own).
uint32_t undecidedAhead(const resource_structure* S, const resource_structure* own, bool byPriority,
                        uint32_t limit = 0, bool costs = false);
// Whether h holds nothing but its dependency on S (no other tie, order or
// group, nothing tied to it).
bool looseHolder(const resource_structure* h, const resource_structure* S);
// Whether h, a floating resource in no group, holds nothing but its
// dependency on S and separations (anti-collocations, site ones,
// anti-affinities), at least one, and nothing but separations is tied to it.
bool apartHolder(const resource_structure* h, const resource_structure* S);
// Whether own placed on od leaves a resource kept apart from it (an
// anti-collocation or a site one), wanted online and of one instance,
// without any usable option apart from od; one given up counts.
bool costsPartner(const resource_structure* own, const option_structure* od);
// The binding priority of the groups of priority 300 and above that hold
// h, when those memberships and its dependency on S are all h holds and
// nothing else is tied to it; -1 otherwise.
int64_t wholeGroupPriority(const resource_structure* h, const resource_structure* S, uint32_t limit = 0);
// Whether the holder h may run: wanted online, not desired offline, and
// with an option (or, its table still to come, a member) it can use.
bool mayRun(const resource_structure* h);
// Whether the holder h runs: itself or one of the members it selects.
bool holderRuns(const resource_structure* h);
// How many of the floating supporter's holders that could run the usage
// limit of o's instance leaves out (0 without a limit).
uint32_t usageShortfall(const option_table_structure* ot, const option_structure* o);
// Whether the floating supporter's eligible options differ in the holders
// their usage limits leave out.
bool usageAtStake(const option_table_structure* ot);
// Takes back every usage charge recorded on the problem.
void unchargeAll(binding_problem_structure* bp);
// Whether a dependent that can run holds the resource whose incoming
// relationships start at rel by an order or a dependency (a stop order only
// when byStops); one without options (given up as a true aggregate) never
// runs and holds nothing.
bool heldByRunnable(const relationship_structure* rel, bool byStops = true);
// Charges count users to res for the placement on od, taken back with it.
void chargeDecision(binding_problem_structure* bp, option_structure* od, resource_structure* res, uint32_t count);

// The order in which resources are given up: one not online before one
// online, then the lower binding priority, then the one fewer live
// resources are collocated with (giving a partner up would leave its
// holders apart from it), then the later name (never the order the policy
// defines them in).
struct GiveUpKey {
  bool online;
  int32_t priority;
  int32_t holders;
  const char* name;
  bool before(const GiveUpKey& o) const {
    if (online != o.online) return !online;
    if (priority != o.priority) return priority < o.priority;
    if (holders != o.holders) return holders < o.holders;
    return strcmp(name, o.name) > 0;
  }
};
// The live resources that hold a collocation toward r.
inline int32_t collocationHolders(const resource_structure* r) {
  int32_t n = 0;
  for (const relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
    if (rel->reltype == REL_COLLOCATED && rel->dependent != nullptr && !(rel->dependent->nature & NAT_DISCARDED)) ++n;
  return n;
}
inline bool online(const resource_structure* r) { return (r->observed_status & OBS_ONLINE) != 0; }
// Whether t's resource runs: itself, or through one of its options.
inline bool tableOnline(const option_table_structure* t) {
  bool on = online(t->resource);
  for (const option_structure* o = t->options; o != nullptr && !on; o = o->next) on = (o->option_state & OPT_ONLINE) != 0;
  return on;
}
// Where t's resource stands in the give-up order.
inline GiveUpKey giveUpKeyOf(const option_table_structure* t) {
  return GiveUpKey{tableOnline(t), t->resource->priority, collocationHolders(t->resource), nameOf(t->resource)};
}
// The rank f's selection gives option o (its last Selects toward o's
// member); after every ranked one when it has none.
inline int64_t selectionOrder(const resource_structure* f, const option_structure* o) {
  int64_t order = INT64_MAX - 1;
  for (const relationship_structure* rel = f->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->reltype == REL_SELECT && rel->supporting == o->resource) order = rel->order;
  return order;
}
// The rank the selection of ot's resource gives its most preferred usable
// option (lower is preferred); INT64_MAX when none is usable.
inline int64_t bestSelectionRank(const option_table_structure* ot) {
  int64_t best = INT64_MAX;
  for (const option_structure* o = ot->options; o != nullptr; o = o->next)
    if (usableOption(o)) best = std::min(best, selectionOrder(ot->resource, o));
  return best;
}
inline bool uncontrollableEquiv(const resource_structure* r) {
  return (r->nature & NAT_EQUIVALENCY) && (r->nature & NAT_UNCONTROLLABLE);
}

// Whether the resource s is placed: by a live table of bp, or by a
// sub-problem solved before this one (its table folded back into the
// master).
inline bool placedByProblem(const binding_problem_structure* bp, const resource_structure* s) {
  const option_table_structure* t = s->option;
  if (t == nullptr || t->resource != s || (s->nature & NAT_DISCARDED)) return false;
  const bool here = t->listed_in == bp && tableInScope(bp, t);
  if (!here && (bp->master == nullptr || t->listed_in != nullptr)) return false;
  for (const option_structure* p = t->options; p != nullptr; p = p->next)
    if (placedOption(p)) return true;
  return false;
}
// Whether s, the supporter of a dependency or a start order, cannot run in
// this cycle: a fixed resource not online that failed or is not to be
// started; an aggregate without options, one of a binding subgroup without
// a solution (solved before this one), desired offline (itself or through
// its group), a member of a group given up whole, or one given up and not
// placed again (here or in a sub-problem solved before this one), but a
// failback on its way to its preferred option; or, along a chain, one that
// depends on a supporter that cannot run for good (fixed and not to run,
// without options, unsolved, desired offline), or starts after one while
// it does not run itself. What depends on it cannot run; what starts after
// it and does not run waits.
bool supporterCannotRun(const binding_problem_structure* bp, const resource_structure* s);
// Whether r waits for good: a supporter of its dependency, or of its start
// order while it does not run, cannot run for good (fixed and not to run,
// without options, unsolved, desired offline), itself or along its chain.
bool waitsForGood(const binding_problem_structure* bp, const resource_structure* r);
// The supporter that keeps r from being started where it does not run: of
// a dependency or a start order, one that is not to run (a fixed resource
// that cannot run; one desired offline, given up, or chosen among members
// and not placed); null when there is none. placed(s) tells of the
// supporters that a move places beside r.
template <class Placed>
const resource_structure* startBlockedBy(const binding_problem_structure* bp, const resource_structure* r,
                                         Placed placed) {
  const resource_structure* blocking = nullptr;
  anyOrderHeld(r, [&](const relationship_structure* rel, bool plain) {
    const resource_structure* s = rel->supporting;
    if (s == nullptr || placed(s)) return false;
    if (s->nature & NAT_FIXED) return fixedCannotRun(s) && (blocking = s) != nullptr;
    if (plain) return false;
    if (desiredOffline(s) || (s->nature & NAT_DISCARDED) || supporterCannotRun(bp, s) ||
        ((s->nature & (NAT_FLOATING | NAT_EQUIVALENCY | NAT_CONCURRENT)) && !placedByProblem(bp, s)))
      blocking = s;
    return blocking != nullptr;
  });
  return blocking;
}
// Binds the solved table t on to instead of from. The decisions'
// contributions are spent once the problem is solved: what stays is the one
// option bound.
void rebindSolved(binding_problem_structure* bp, option_table_structure* t, option_structure* from,
                  option_structure* to);

// Whether t's resource may be placed on o by a move: where it runs, or
// where its supporters let it start.
template <class Placed>
bool mayStartOn(const binding_problem_structure* bp, const option_table_structure* t, const option_structure* o,
                Placed placed) {
  return (o->option_state & OPT_ONLINE) || startBlockedBy(bp, t->resource, placed) == nullptr;
}
inline bool mayStartOn(const binding_problem_structure* bp, const option_table_structure* t,
                       const option_structure* o) {
  return mayStartOn(bp, t, o, [](const resource_structure*) { return false; });
}

}  // namespace qelbind
