// The constraint table is derived only toward the resources a walk can
// reach; the rest take the row's background code. Checked against the
// whole square, derived here pair by pair, and end to end against the
// binder run with the detail trace (which derives every pair) on generated
// policies of every kind of tie.
#include <ctype.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "solve_fixture.h"

namespace {

class Derive : public SolveTest {
 protected:
  // A policy of about n resources in the problem: fixed and floating
  // resources (some moving), the seven kinds of ties with and without
  // conditions, dependencies, nested groups of every member placement,
  // server groups, ties to groups and membership cycles and diamonds.
  void generate(uint32_t s, int n, bool chained = false) {
    seed = s;
    arr.clear();
    arr.reserve(static_cast<size_t>(n) * 6 + 64);  // records must not move
    std::vector<resource_structure*> ns, work, groups;
    const int nodes = 3 + static_cast<int>(below(3));
    for (int k = 0; k < nodes; ++k) ns.push_back(node(("n" + std::to_string(k)).c_str()));
    for (int i = 0; i < n; ++i) {
      const std::string name = "r" + std::to_string(i);
      resource_structure* r;
      if (below(4) == 0) {
        r = fixed(name.c_str(), ns[below(static_cast<uint32_t>(nodes))], below(3) == 0 ? kOnline : kOffline);
      } else {
        r = add(name.c_str(), NAT_FLOATING | NAT_UNGROUPED);
        r->selPol = 0x80 | (below(3) == 0 ? 0x1 : 0);
        r->move_origin = below(20) == 0;
        int order = 1;
        for (resource_structure* nd : ns) {
          if (below(3) == 0) continue;
          const uint32_t state = below(6) == 0 ? kOnline : below(8) == 0 ? kFailed : kOffline;
          resource_structure* m = add((name + "@" + nd->name).c_str(), NAT_FIXED, state);
          rel(m, REL_RUNSON, nd);
          rel(r, REL_SELECT, m, 0, order++);
          if (state == kOnline) r->observed_status = kOnline;
        }
      }
      r->mandatory = below(3) == 0;
      work.push_back(r);
    }
    static const int32_t kTies[] = {REL_COLLOCATED,   REL_AFFINITY,         REL_ANTI_COLLOCATED,
                                    REL_ANTI_AFFINITY, REL_ISSTARTABLE,     REL_COLLOCATEDSITE,
                                    REL_ANTICOLLOCATEDSITE, REL_DEPENDSON,  REL_BIND_DEPENDSON,
                                    REL_STARTSAFTER};
    static const int32_t kConds[] = {RELCOND_NONE, RELCOND_NONE, RELCOND_NONE, RELCOND_IFONLINE,
                                     RELCOND_IFNOTONLINE, RELCOND_IFOFFLINE, RELCOND_IFNOTOFFLINE};
    auto tie = [&](resource_structure* a, resource_structure* b) {
      if (a == b) return;
      rel(a, kTies[below(sizeof kTies / sizeof kTies[0])], b, kConds[below(sizeof kConds / sizeof kConds[0])]);
    };
    // Mostly near neighbours, so that the problem falls into subgroups.
    for (int i = 1; i < n; ++i) {
      if (chained) rel(work[i], kTies[below(7)], work[i - 1]);  // one binding subgroup
      if (below(2) == 0) tie(work[i], work[i - 1 - below(static_cast<uint32_t>(std::min(i, 6)))]);
      if (below(40) == 0) tie(work[i], work[below(static_cast<uint32_t>(n))]);
    }
    static const uint32_t kPlacements[] = {0,
                                           0,
                                           NAT_COLLOCATED_MEMBERS,
                                           NAT_AFFINITY_MEMBERS,
                                           NAT_ANTI_COLLOCATED_MEMBERS,
                                           NAT_ANTI_AFFINITY_MEMBERS,
                                           NAT_COLLOCATED_MEMBERS | NAT_AFFINITY_MEMBERS};
    const int numGroups = 1 + n / 7;
    for (int k = 0; k < numGroups; ++k) {
      uint32_t nature = NAT_GROUP | kPlacements[below(sizeof kPlacements / sizeof kPlacements[0])];
      if (below(6) == 0) nature |= NAT_SERVER_GROUP;
      resource_structure* g = add(("g" + std::to_string(k)).c_str(), nature);
      g->mandatory = below(2);
      g->priority = static_cast<int32_t>(below(5));
      const int at = static_cast<int>(below(static_cast<uint32_t>(n)));
      for (int m = static_cast<int>(below(4)); m >= 0; --m) {
        resource_structure* r = work[std::min(n - 1, at + static_cast<int>(below(4)))];
        rel(g, below(2) == 0 ? REL_HASMEMBER : REL_BIND_HASMEMBER, r);
      }
      if (!groups.empty() && below(3) == 0)
        rel(g, REL_HASMEMBER, groups[below(static_cast<uint32_t>(groups.size()))]);  // nested
      if (groups.size() > 1 && below(12) == 0)
        rel(groups[below(static_cast<uint32_t>(groups.size()))], REL_HASMEMBER, g);  // a cycle or a diamond
      if (below(3) == 0) tie(work[below(static_cast<uint32_t>(n))], g);             // a tie to a group
      if (!groups.empty() && below(8) == 0) tie(g, groups[below(static_cast<uint32_t>(groups.size()))]);
      groups.push_back(g);
    }
  }

  struct Outcome {
    bool found = false;
    bool solved = false;
    std::vector<std::string> order;
    std::vector<std::vector<int32_t>> codes;
    std::vector<int32_t> bsg, csg;
    std::string discovered, dump, log;
    std::vector<std::string> records;  // per resource: status, nature, decision
  };

  // Every row of the problem held dense.
  static void densify(binding_problem_structure* bp) {
    for (int32_t i = 0; i < bp->num_res; ++i) {
      constraint_table_structure* e = bp->mra[i];
      if (e->rescon != nullptr) continue;
      auto* row = static_cast<int32_t*>(perm_mem(static_cast<int32_t>(sizeof(int32_t)) * bp->num_res));
      ASSERT_NE(row, nullptr);
      for (int32_t j = 0; j < bp->num_res; ++j) row[j] = qelbind::rowCode(e, j);
      e->rescon = row;
      e->num_listed = -1;
    }
  }

  Outcome cycle(uint32_t s, int n, int32_t trace, bool history, bool reference, bool chained = false,
                bool dense = false) {
    binder_begin_cycle();
    lines.clear();
    mem.bindLog().set("");
    mem.setTraceLevel(history ? 0xFF : 0);
    generate(s, n, chained);
    Outcome o;
    binding_problem_structure* bp = discover(trace);
    if (bp == nullptr) return o;
    o.found = true;
    for (int32_t i = 0; i < bp->num_res; ++i) {
      o.order.push_back(bp->mra[i]->resource->name);
      o.codes.emplace_back();
      for (int32_t j = 0; j < bp->num_res; ++j) o.codes.back().push_back(qelbind::conCode(bp, i, j));
      o.bsg.push_back(bp->mra[i]->bind_subgroup);
    }
    if (reference) {
      // The whole square, pair by pair.
      for (int32_t i = 0; i < bp->num_res; ++i)
        for (int32_t j = 0; j < bp->num_res; ++j) {
          const int32_t want =
              static_cast<int32_t>(constraint(bp->mra[i]->resource, bp->mra[j]->resource, nullptr, 0));
          if (o.codes[i][j] != want) {
            ADD_FAILURE() << "seed " << s << " n " << n << ": " << o.order[i] << "->" << o.order[j] << " "
                          << std::hex << o.codes[i][j] << " instead of " << want;
            return o;
          }
        }
    }
    if (dense) densify(bp);
    IString before;
    dump_bp(bp, before, "discovered");
    o.discovered = before.c_str();
    o.solved = binder_resolve(bp) != 0;
    for (int32_t i = 0; i < bp->num_res; ++i) o.csg.push_back(bp->mra[i]->const_subgroup);
    IString after;
    dump_bp(bp, after, "resolved");
    o.dump = after.c_str();
    o.log = bindLog();
    for (const resource_structure& r : arr) {
      std::string line = std::string(r.name) + " " + std::to_string(r.binding_status) + " " +
                         std::to_string(r.nature) + " " + std::to_string(r.gave_up) + " " +
                         std::to_string(r.usage_test);
      for (option_structure* od = r.option != nullptr ? r.option->options : nullptr; od != nullptr; od = od->next)
        if (od->option_state & OPT_BIND_HERE) line += std::string(" @") + od->location->name;
      o.records.push_back(line);
    }
    free_bp(bp);
    return o;
  }

  static std::string withoutAddress(std::string line) {
    for (size_t at = line.find("ADDR:"); at != std::string::npos; at = line.find("ADDR:", at + 5)) {
      size_t end = at + 5;
      while (end < line.size() && isxdigit(static_cast<unsigned char>(line[end]))) ++end;
      line.erase(at + 5, end - at - 5);
    }
    return line;
  }

  static void expectSame(const Outcome& a, const Outcome& b, const std::string& what) {
    ASSERT_EQ(a.found, b.found) << what;
    EXPECT_EQ(a.order, b.order) << what;
    EXPECT_TRUE(a.codes == b.codes) << what;
    EXPECT_EQ(a.bsg, b.bsg) << what;
    EXPECT_EQ(a.csg, b.csg) << what;
    EXPECT_EQ(a.discovered, b.discovered) << what;
    EXPECT_EQ(a.solved, b.solved) << what;
    EXPECT_EQ(a.dump, b.dump) << what;
    EXPECT_EQ(a.log, b.log) << what;
    EXPECT_EQ(a.records, b.records) << what;
  }
};

TEST_F(Derive, CodesAndEveryLaterStepAsTheWholeSquareGivesThem) {
  static const struct {
    int n;
    uint32_t seeds;
  } kSizes[] = {{5, 40}, {9, 40}, {20, 30}, {60, 12}, {200, 4}, {700, 2}, {1400, 1}};
  int found = 0, cyclic = 0;
  for (const auto& size : kSizes)
    for (uint32_t s = 1; s <= size.seeds; ++s) {
      const std::string what = "n " + std::to_string(size.n) + " seed " + std::to_string(s);
      const Outcome fast = cycle(s, size.n, 0, false, true);
      if (::testing::Test::HasFailure()) return;
      // The binder with every pair derived, end to end; at the larger sizes
      // the codes alone (the steps after them read nothing else).
      if (size.n <= 200) {
        const Outcome whole = cycle(s, size.n, BIND_TRACE_DETAIL, false, false);
        expectSame(fast, whole, what);
        if (::testing::Test::HasFailure()) return;
      }
      found += fast.found;
      for (const auto& row : fast.codes)
        for (int32_t c : row) cyclic += c == CON_VISITED;
    }
  // The generator reaches problems and rows whose background is not 0.
  EXPECT_GT(found, 60);
  EXPECT_GT(cyclic, 0);
}

TEST_F(Derive, SparseRowsSolveAsDenseRows) {
  // One binding subgroup: the master problem is solved in place, every pass
  // over its codes reads the rows as set up, or the same rows held dense.
  int relaxed = 0;
  for (int n : {6, 15, 40, 100})
    for (uint32_t s = 1; s <= 8; ++s) {
      const std::string what = "n " + std::to_string(n) + " seed " + std::to_string(s);
      const Outcome sparse = cycle(s, n, BIND_TRACE_DUMP | BIND_TRACE_AC3, true, false, true);
      const std::vector<std::string> sparseLines = lines;
      const Outcome dense = cycle(s, n, BIND_TRACE_DUMP | BIND_TRACE_AC3, true, false, true, true);
      expectSame(sparse, dense, what);
      // The history names records by address: the dense rows move them.
      EXPECT_EQ(sparseLines.size(), lines.size()) << what;
      for (size_t k = 0; k < std::min(sparseLines.size(), lines.size()); ++k)
        if (sparseLines[k] != lines[k] && withoutAddress(sparseLines[k]) != withoutAddress(lines[k])) {
          ADD_FAILURE() << what << " line " << k << ": " << sparseLines[k] << " | " << lines[k];
          break;
        }
      if (::testing::Test::HasFailure()) return;
      relaxed += sparse.log.find("Relaxation successful") != std::string::npos;
    }
  EXPECT_GT(relaxed, 0);
}

TEST_F(Derive, HoldersSharingANameAreTestedByName) {
  // Membership is tested by name: a group named like another resource's
  // holder finds that resource as its member, and the row is derived whole.
  resource_structure* n1 = node("n1");
  resource_structure* a = fixed("a", n1);
  resource_structure* b = fixed("b", n1);
  resource_structure* holder = add("G", NAT_GROUP);
  resource_structure* twin = add("G", NAT_GROUP | NAT_COLLOCATED_MEMBERS);
  rel(holder, REL_HASMEMBER, b);
  rel(a, REL_AFFINITY, twin);
  binding_problem_structure* bp = discover(0);
  ASSERT_NE(bp, nullptr);
  for (int32_t i = 0; i < bp->num_res; ++i)
    for (int32_t j = 0; j < bp->num_res; ++j)
      EXPECT_EQ(qelbind::conCode(bp, i, j), constraint(bp->mra[i]->resource, bp->mra[j]->resource, nullptr, 0))
          << bp->mra[i]->resource->name << "->" << bp->mra[j]->resource->name;
  EXPECT_EQ(code(bp, a, b), CON_AFFINITY);
  free_bp(bp);
}

}  // namespace
