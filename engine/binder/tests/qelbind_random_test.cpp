// Generated problems: floating resources on a few nodes with collocations,
// anti-collocations, groups and a capacity-limited database, solved end to
// end. Every run must end; every solution is checked against the hard
// constraints by a checker written here, from the records alone, and every
// subgroup without a solution by an exhaustive solver of its hard model.
#include <stdint.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>
#include <set>
#include <utility>

#include "solve_fixture.h"

namespace {

class Random : public SolveTest {
 protected:
  struct Tie {
    resource_structure* a;
    resource_structure* b;
    bool together;
  };

  // The node F runs on by the decision in its table, or null.
  static resource_structure* placed(const resource_structure* f) {
    if (f->option == nullptr || (f->nature & NAT_DISCARDED)) return nullptr;
    for (option_structure* o = f->option->options; o != nullptr; o = o->next)
      if (o->option_state & OPT_BIND_HERE) return o->location;
    return nullptr;
  }
  static std::vector<resource_structure*> usableNodes(const resource_structure* f) {
    std::vector<resource_structure*> out;
    for (relationship_structure* r = f->rels_out; r != nullptr; r = r->next_out)
      if (r->reltype == REL_SELECT && !(r->supporting->observed_status & kFailed)) out.push_back(nodeOf(r->supporting));
    return out;
  }
  static int onlineMembers(const resource_structure* f) {
    int on = 0;
    for (relationship_structure* r = f->rels_out; r != nullptr; r = r->next_out)
      if (r->reltype == REL_SELECT && (r->supporting->observed_status & kOnline)) ++on;
    return on;
  }
  // The hard ties between placed resources hold; a resource placed with a
  // partner that is not breaks its collocation.
  static bool keepsTies(const std::map<resource_structure*, resource_structure*>& at, const std::vector<Tie>& ties) {
    for (const Tie& t : ties) {
      resource_structure* pa = at.at(t.a);
      resource_structure* pb = at.at(t.b);
      if (t.together ? (pa != nullptr || pb != nullptr) && pa != pb : pa != nullptr && pa == pb) return false;
    }
    return true;
  }
  // The independent solver: every resource of part placed on one of its
  // usable nodes, the ties, the collocated members and the database's
  // limit kept. Exhaustive; the parts are small.
  static bool solvable(const std::vector<resource_structure*>& part, size_t i,
                       std::map<resource_structure*, resource_structure*>& at, const std::vector<Tie>& ties,
                       bool collocatedMembers, std::map<resource_structure*, bool>& usesDb, uint32_t limit) {
    if (i == part.size()) {
      if (!keepsTies(at, ties)) return false;
      std::set<resource_structure*> nodesUsed;
      uint32_t users = 0;
      for (const auto& [f, n] : at) {
        if (n == nullptr) continue;
        nodesUsed.insert(n);
        if (usesDb[f]) ++users;
      }
      if (collocatedMembers && nodesUsed.size() > 1) return false;
      return limit == 0 || users <= limit;
    }
    resource_structure* f = part[i];
    const std::vector<resource_structure*> nodes = usableNodes(f);
    if (nodes.empty()) return solvable(part, i + 1, at, ties, collocatedMembers, usesDb, limit);
    for (resource_structure* n : nodes) {
      at[f] = n;
      if (solvable(part, i + 1, at, ties, collocatedMembers, usesDb, limit)) return true;
    }
    at[f] = nullptr;
    return false;
  }
  // Whether F's decision keeps a member that runs there.
  static bool keptOnline(const resource_structure* f) {
    for (option_structure* o = f->option != nullptr ? f->option->options : nullptr; o != nullptr; o = o->next)
      if ((o->option_state & OPT_BIND_HERE) && o->resource != nullptr && (o->resource->observed_status & kOnline))
        return true;
    return false;
  }
};

TEST_F(Random, GeneratedProblemsEndAndSolutionsKeepTheHardConstraints) {
  int solvedRuns = 0, failedRuns = 0, relaxedRuns = 0;
  const char* only = getenv("QELBIND_RANDOM_RUN");  // one run, with its history
  for (int run = 0; run < 1000; ++run) {
    if (only != nullptr && run != atoi(only)) continue;
    seed = 7919u * static_cast<uint32_t>(run) + 17u;
    arr.clear();
    rels.clear();
    if (only == nullptr) lines.clear();
    mem.bindLog().set("");
    mem.setTraceLevel(run % 10 == 0 || only != nullptr ? 0xFF : 0);  // some runs with the history on
    mem.setRand([](void* ctx) { return static_cast<int>(static_cast<Random*>(ctx)->next()); }, this);

    const int nodes = 2 + static_cast<int>(below(3));
    std::vector<resource_structure*> ns;
    for (int k = 0; k < nodes; ++k) ns.push_back(node(("n" + std::to_string(k)).c_str()));
    resource_structure* db = fixed("db", ns[0]);
    db->usage_limit = below(3);  // 0 means no limit
    const int count = 2 + static_cast<int>(below(8));
    const bool grouped = below(2) == 0;
    std::vector<resource_structure*> fs;
    std::map<resource_structure*, bool> usesDb;
    for (int i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i);
      resource_structure* f = add(name.c_str(), grouped ? NAT_FLOATING : NAT_FLOATING | NAT_UNGROUPED);
      f->selPol = 0x80 | (below(3) == 0 ? 0x1 : 0);
      int order = 1;
      for (resource_structure* n : ns) {
        if (below(3) == 0) continue;
        const uint32_t state = below(6) == 0 ? kOnline : below(8) == 0 ? kFailed : kOffline;
        resource_structure* m = add((name + "@" + n->name).c_str(), NAT_FIXED, state);
        rel(m, REL_RUNSON, n);
        rel(f, REL_SELECT, m, 0, order++);
        if (state == kOnline) f->observed_status = kOnline;
      }
      if (below(3) == 0) {
        rel(f, REL_BIND_DEPENDSON, db);
        usesDb[f] = true;
      }
      fs.push_back(f);
    }
    std::vector<Tie> ties;
    for (int t = static_cast<int>(below(6)); t > 0; --t) {
      resource_structure* a = fs[below(static_cast<uint32_t>(count))];
      resource_structure* b = fs[below(static_cast<uint32_t>(count))];
      if (a == b) continue;
      const bool together = below(2) == 0;
      rel(a, together ? REL_COLLOCATED : REL_ANTI_COLLOCATED, b);
      ties.push_back({a, b, together});
    }
    bool collocatedMembers = false;
    if (grouped) {
      collocatedMembers = below(2) != 0;
      resource_structure* g = add("grp", NAT_GROUP | (collocatedMembers ? NAT_COLLOCATED_MEMBERS : 0u));
      g->mandatory = static_cast<QEL_BOOL>(below(2));
      for (resource_structure* f : fs) {
        rel(g, REL_BIND_HASMEMBER, f);
        f->mandatory = static_cast<QEL_BOOL>(below(3) == 0);
      }
    }

    binding_problem_structure* bp = discover();
    ASSERT_NE(bp, nullptr) << run;
    const bool ok = binder_resolve(bp) != 0;
    const std::string log = bindLog();
    if (log.find("Relaxation successful") != std::string::npos) ++relaxedRuns;
    if (!ok) {
      // The binder found no solution for some subgroup: the hard model of
      // its resources has none either.
      ++failedRuns;
      for (bind_failure_structure* f = bp->failures; f != nullptr; f = f->next) {
        std::vector<resource_structure*> part;
        for (int32_t k = 0; k < f->num_res; ++k)
          if (std::find(fs.begin(), fs.end(), f->resources[k]) != fs.end()) part.push_back(f->resources[k]);
        std::map<resource_structure*, resource_structure*> at;
        for (resource_structure* g : fs) at[g] = nullptr;
        EXPECT_FALSE(solvable(part, 0, at, ties, collocatedMembers, usesDb, db->usage_limit))
            << run << " subgroup " << f->bind_subgroup;
      }
      free_bp(bp);
      continue;
    }
    ++solvedRuns;
    const bool stopping = log.find("Discarded") != std::string::npos;
    bool tiedOnline = false;  // two running resources tied: left as they run
    for (const Tie& t : ties) tiedOnline = tiedOnline || (keptOnline(t.a) && keptOnline(t.b));
    int keptTogether = 0;  // running members of a group with collocated members
    for (resource_structure* f : fs) keptTogether += collocatedMembers && keptOnline(f) ? 1 : 0;
    if (!stopping && !tiedOnline && keptTogether <= 1) {
      // Nothing given up: the independent solver agrees that the whole
      // hard model has a solution.
      std::map<resource_structure*, resource_structure*> at;
      for (resource_structure* g : fs) at[g] = nullptr;
      EXPECT_TRUE(solvable(fs, 0, at, ties, collocatedMembers, usesDb, db->usage_limit)) << run;
    }
    uint32_t dbUsers = 0;
    for (resource_structure* f : fs) {
      int decided = 0, boundStatus = 0, usable = 0;
      for (relationship_structure* r = f->rels_out; r != nullptr; r = r->next_out) {
        if (r->reltype != REL_SELECT) continue;
        resource_structure* m = r->supporting;
        if (!(m->observed_status & kFailed)) ++usable;
        if (m->binding_status == BST_BOUND) ++boundStatus;
      }
      for (option_structure* o = f->option != nullptr ? f->option->options : nullptr; o != nullptr; o = o->next)
        if (o->option_state & OPT_BIND_HERE) ++decided;
      EXPECT_LE(decided, 1) << run << " " << f->name;
      if (!(f->nature & NAT_DISCARDED) && usable > 0) {
        EXPECT_EQ(decided, 1) << run << " " << f->name;
      }
      if (!stopping && !(f->nature & NAT_DISCARDED)) {
        EXPECT_EQ(boundStatus, decided) << run << " " << f->name;
      }
      if (placed(f) != nullptr && usesDb[f]) ++dbUsers;
    }
    // Every tie is hard, between running resources too: the placement
    // check gives up one of two that break it.
    for (const Tie& t : ties) {
      resource_structure* pa = placed(t.a);
      resource_structure* pb = placed(t.b);
      if (pa == nullptr || pb == nullptr) continue;
      if (t.together)
        EXPECT_EQ(pa, pb) << run << " " << t.a->name << " with " << t.b->name;
      else
        EXPECT_NE(pa, pb) << run << " " << t.a->name << " apart from " << t.b->name;
    }
    if (grouped && collocatedMembers) {
      std::set<resource_structure*> at;
      for (resource_structure* f : fs)
        if (resource_structure* n = placed(f)) at.insert(n);
      EXPECT_LE(at.size(), 1u) << run << " collocated members";
    }
    // A resource the last technique gave up has no node beside the final
    // placement (one online twice cannot be kept on either). Users of a
    // limited database are left out: a later subgroup sees an earlier one's
    // users twice, in the usage count its actualization raised and in the
    // usage under test of its decisions.
    if (!grouped)
      for (resource_structure* f : fs)
        if (f->gave_up == BIND_GAVE_UP_RESOURCE && onlineMembers(f) <= 1 && !(usesDb[f] && db->usage_limit != 0))
          for (resource_structure* n : usableNodes(f)) {
            std::map<resource_structure*, resource_structure*> at;
            for (resource_structure* g : fs) at[g] = placed(g);
            at[f] = n;
            EXPECT_FALSE(keepsTies(at, ties)) << run << " " << f->name << " could run on " << n->name;
          }
    if (db->usage_limit != 0) {
      EXPECT_LE(dbUsers, db->usage_limit) << run;
    }
    EXPECT_EQ(db->usage_test, dbUsers) << run;
    free_bp(bp);
  }
  // The generator reaches every outcome.
  EXPECT_GT(solvedRuns, 0);
  EXPECT_GT(failedRuns + relaxedRuns, 0);
  RecordProperty("solved", solvedRuns);
  RecordProperty("failed", failedRuns);
  RecordProperty("relaxed", relaxedRuns);
}

}  // namespace
