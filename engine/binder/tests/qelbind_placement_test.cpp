// Generated problems judged on their outcome alone: what runs once the
// orders are carried out (a member runs when it is bound) must keep every
// collocation, anti-collocation, node ban and group rule (safety), and no
// resource wanted online may be left out that could run on one of its usable
// nodes beside the rest with every rule kept (maximality). Each problem is
// bound twice, its resources defined in the generated order and reversed,
// and either order places as many. Each cycle reads back the binding
// statuses the last one wrote, as the host's model keeps them: a stop's
// starts wait for the next cycle, which holds them where they were decided.
// The checker reads the problem's description, never the binder's records
// beyond the members' binding statuses. A failing seed prints a policy for
// vorla-sim that reproduces it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "solve_fixture.h"

namespace {

struct Member {
  int node;
  uint32_t observed;  // kOnline, kOffline or kFailed
};
struct Res {
  std::string name;
  bool wanted;  // desired online, else offline
  int32_t priority;
  std::vector<Member> members;  // in the order of selection
  bool inGroup = false;         // a member of the problem's group
};
enum TieKind { kTogether, kApart, kStartsAfter };
struct Tie {
  int a, b;  // a holds the relationship toward b
  TieKind kind;
};
struct Problem {
  int nodes = 1;
  std::vector<Res> res;
  std::vector<Tie> ties;
  bool grouped = false;  // some resources are members of one group
  bool collocatedMembers = false;
  bool antiCollocatedMembers = false;
  int32_t groupPriority = 0;
  // The binding status the last cycle wrote of each record, by name: the
  // host keeps it in its model and the next cycle reads it back.
  std::map<std::string, uint32_t> written;
};

constexpr uint32_t kOnline = 0x200, kOffline = 0x4, kFailed = 0x8;

// -1 where the resource does not run, else its node.
using Placement = std::vector<int>;

std::string why;  // the rule a check found broken

bool usable(const Res& r, int n) {
  for (const Member& m : r.members)
    if (m.node == n) return m.observed != kFailed;
  return false;
}

// Every rule of p kept by at.
bool safe(const Problem& p, const Placement& at) {
  for (size_t i = 0; i < p.res.size(); ++i)
    if (at[i] >= 0 && !usable(p.res[i], at[i])) {
      why = p.res[i].name + " runs where it may not";
      return false;
    }
  for (const Tie& t : p.ties) {
    const int a = at[static_cast<size_t>(t.a)], b = at[static_cast<size_t>(t.b)];
    const std::string pair = p.res[static_cast<size_t>(t.a)].name + " and " + p.res[static_cast<size_t>(t.b)].name;
    if (t.kind == kTogether && a >= 0 && a != b) {
      why = pair + ": collocation broken";
      return false;
    }
    if (t.kind == kApart && a >= 0 && a == b) {
      why = pair + ": anti-collocation broken";
      return false;
    }
  }
  if (p.grouped && (p.collocatedMembers || p.antiCollocatedMembers)) {
    std::vector<int> used;
    for (size_t i = 0; i < at.size(); ++i) {
      if (at[i] < 0 || !p.res[i].inGroup) continue;
      const bool seen = std::find(used.begin(), used.end(), at[i]) != used.end();
      if ((p.collocatedMembers && !used.empty() && !seen) || (p.antiCollocatedMembers && seen)) {
        why = p.collocatedMembers ? "group members apart" : "group members together";
        return false;
      }
      used.push_back(at[i]);
    }
  }
  return true;
}

// Whether resource i may start beside at: what it starts after runs.
bool startable(const Problem& p, const Placement& at, size_t i) {
  for (const Tie& t : p.ties)
    if (t.kind == kStartsAfter && static_cast<size_t>(t.a) == i && at[static_cast<size_t>(t.b)] < 0) return false;
  return true;
}

// A node where resource i, left out, could run beside the rest, or -1.
int fits(const Problem& p, Placement at, size_t i) {
  if (!startable(p, at, i)) return -1;
  for (const Member& m : p.res[i].members) {
    if (m.observed == kFailed) continue;
    at[i] = m.node;
    if (safe(p, at)) return m.node;
  }
  return -1;
}

// The policy of the problem, as vorla-sim reads it.
std::string policy(const Problem& p, const std::vector<size_t>& order) {
  auto q = [](const std::string& s) { return "'" + s + "'"; };
  std::string t = "workitem 'generated'\nUpdateConfiguration 1 'generated'\n"
                  "AddAgentRole 'Automation' 0 0 ''\nAddAgentOrder 'Automation' 1 0 '' 'Start' 0 0\n"
                  "AddAgentOrder 'Automation' 2 0 '' 'Stop' 0 0\nCreateAgent 'agent1'\n";
  for (int n = 0; n < p.nodes; ++n)
    t += "CreateResource 'n" + std::to_string(n) + "' SetNumericVariable 2 'resource/nature' 32 'status/observed' 512\n";
  std::vector<std::string> members;
  for (size_t i : order) {
    const Res& r = p.res[i];
    std::string sel;
    int k = 1;
    for (const Member& m : r.members) {
      const std::string mn = r.name + "@n" + std::to_string(m.node);
      members.push_back(mn);
      t += "CreateResource " + q(mn) + " SetNumericVariable 2 'resource/nature' 1 'status/observed' " +
           std::to_string(m.observed) + " AddRelationship 'RunsOn' 'n" + std::to_string(m.node) + "'\n";
      sel += " AddRelationship 'Selects/" + std::to_string(k++) + "' " + q(mn);
    }
    t += "CreateResource " + q(r.name) + " SetNumericVariable 4 'resource/nature' 2 'status/desired' " +
         (r.wanted ? "1" : "2") + " 'policy/selection' 1 'correlation/group/priority' " + std::to_string(r.priority) + "\n";
    if (!sel.empty()) t += sel.substr(1) + "\n";
  }
  if (p.grouped) {
    t += "CreateGroup 'Vorla' 'grp'\nSetNumericVariable 4 'resource/nature' 8 'status/desired' 1 'group/constraint' " +
         std::string(p.collocatedMembers ? "1" : p.antiCollocatedMembers ? "8" : "0") +
         " 'correlation/group/priority' " + std::to_string(p.groupPriority) + "\n";
    for (size_t i : order)
      if (p.res[i].inGroup) t += "AddRelationship 'HasMember' " + q(p.res[i].name) + "\n";
  }
  // The ties after every resource, so that each names one defined before.
  const char* kinds[] = {"'Collocated' ", "'AntiCollocated' ", "'StartsAfter' "};
  for (size_t i : order)
    for (const Tie& tie : p.ties)
      if (static_cast<size_t>(tie.a) == i)
        t += "ClearResourceSelection AddByName 1 " + q(p.res[i].name) + " AddRelationship " + kinds[tie.kind] +
             q(p.res[static_cast<size_t>(tie.b)].name) + "\n";
  t += "CompleteConfiguration\nClearResourceSelection AddByName " + std::to_string(members.size());
  for (const std::string& m : members) t += " " + q(m);
  return t + "\nClearAgentSelection SelectAgent 'agent1' LinkToAgent 1 'Automation'\nEND\n";
}

class Placements : public SolveTest {
 protected:
  Problem generate() {
    Problem p;
    p.nodes = 1 + static_cast<int>(below(8));
    const int count = 1 + static_cast<int>(below(below(2) == 0 ? 8 : 30));
    for (int i = 0; i < count; ++i) {
      Res r;
      r.name = "f" + std::to_string(i);
      r.wanted = below(8) != 0;
      // Few distinct priorities: most pairs tie.
      r.priority = below(4) == 0 ? static_cast<int32_t>(below(3)) * 100 : 0;
      if (below(10) != 0) {
        std::vector<int> nodes;
        for (int n = 0; n < p.nodes; ++n)
          if (below(3) != 0) nodes.push_back(n);
        for (size_t k = nodes.size(); k > 1; --k) std::swap(nodes[k - 1], nodes[below(static_cast<uint32_t>(k))]);
        // At most one member runs: a one-instance resource online twice
        // is not a placement the binder is asked to make.
        bool running = false;
        for (int n : nodes) {
          uint32_t state = below(6) == 0 ? kOnline : below(8) == 0 ? kFailed : kOffline;
          if (state == kOnline && running) state = kOffline;
          running = running || state == kOnline;
          r.members.push_back({n, state});
        }
      }
      p.res.push_back(r);
    }
    for (int t = static_cast<int>(below(static_cast<uint32_t>(count) + 2)); t > 0; --t) {
      const int a = static_cast<int>(below(static_cast<uint32_t>(count)));
      const int b = static_cast<int>(below(static_cast<uint32_t>(count)));
      if (a == b) continue;
      // Start orders run from a later resource to an earlier one: no cycle.
      const TieKind kind = static_cast<TieKind>(below(3));
      if (kind == kStartsAfter)
        p.ties.push_back({std::max(a, b), std::min(a, b), kind});
      else
        p.ties.push_back({a, b, kind});
    }
    p.grouped = below(5) == 0;
    if (p.grouped) {
      const uint32_t shape = below(3);
      p.collocatedMembers = shape == 1;
      p.antiCollocatedMembers = shape == 2;
      p.groupPriority = below(3) == 0 ? 300 : 0;
      // Most resources in the group, some beside it.
      for (Res& r : p.res) r.inGroup = below(4) != 0;
    }
    return p;
  }

  // Generated problems first .. last - 1, each bound in both orders.
  void checkRuns(int first, int last);

  // Binds the problem, carries out the orders (a bound member of a
  // resource wanted online starts, any other running member stops) and
  // binds again until no order is left, each cycle on the binding
  // statuses the last one wrote (what waits to start is held there); the
  // placement of what runs then.
  // p's observed states are changed as the orders change them; *settled
  // is false when orders are left after the last round.
  Placement settle(Problem& p, const std::vector<size_t>& order, bool* settled) {
    Placement at;
    for (int round = 0; round < 8; ++round) {
      bool waiting = false, changed = false;
      at = bind(p, order, &waiting);
      for (size_t i = 0; i < p.res.size(); ++i)
        for (Member& m : p.res[i].members) {
          if (m.observed == kFailed) continue;
          const uint32_t now = at[i] == m.node ? kOnline : kOffline;
          changed = changed || now != m.observed;
          m.observed = now;
        }
      if (!changed && !waiting) return at;
    }
    *settled = false;
    return at;
  }

  // Binds the problem with its resources defined in order; the members
  // bound, by node; *waiting when a member waits for a stop.
  Placement bind(Problem& p, const std::vector<size_t>& order, bool* waiting) {
    arr.clear();
    rels.clear();
    lines.clear();
    mem.bindLog().set("");
    std::vector<resource_structure*> nodes;
    for (int n = 0; n < p.nodes; ++n) nodes.push_back(node(("n" + std::to_string(n)).c_str()));
    std::vector<resource_structure*> fs(p.res.size());
    std::map<resource_structure*, std::pair<size_t, int>> memberOf;
    for (size_t i : order) {
      const Res& r = p.res[i];
      resource_structure* f = add(r.name.c_str(), r.inGroup ? NAT_FLOATING : NAT_FLOATING | NAT_UNGROUPED);
      f->selPol = 0x80;
      f->desired_status = r.wanted ? 1 : 2;
      f->priority = r.priority;
      int k = 1;
      for (const Member& m : r.members) {
        resource_structure* c = add((r.name + "@n" + std::to_string(m.node)).c_str(), NAT_FIXED, m.observed);
        rel(c, REL_RUNSON, nodes[static_cast<size_t>(m.node)]);
        rel(f, REL_SELECT, c, 0, k++);
        if (m.observed == kOnline) f->observed_status = kOnline;
        memberOf[c] = {i, m.node};
      }
      fs[i] = f;
    }
    for (const Tie& t : p.ties)
      rel(fs[static_cast<size_t>(t.a)],
          t.kind == kTogether ? REL_COLLOCATED : t.kind == kApart ? REL_ANTI_COLLOCATED : REL_BIND_STARTSAFTER,
          fs[static_cast<size_t>(t.b)]);
    if (p.grouped) {
      resource_structure* g = add("grp", NAT_GROUP | (p.collocatedMembers       ? NAT_COLLOCATED_MEMBERS
                                                      : p.antiCollocatedMembers ? NAT_ANTI_COLLOCATED_MEMBERS
                                                                                : 0u));
      g->priority = p.groupPriority;
      for (size_t i : order)
        if (p.res[i].inGroup) rel(g, REL_BIND_HASMEMBER, fs[i]);
    }
    // Read back as the driver reads the model: a floating resource given up
    // while it ran is the last cycle's give-up to repeat.
    for (resource_structure& r : arr) {
      const auto it = p.written.find(r.name);
      if (it == p.written.end()) continue;
      r.binding_status = (r.nature & NAT_FLOATING) && it->second == BST_SACRIFICAL ? BST_SACRIFICAL_BEFORE : it->second;
    }
    binding_problem_structure* bp = discover();
    Placement at(p.res.size(), -1);
    if (bp == nullptr) return at;
    binder_resolve(bp);
    // Written as the write-back writes it: a floating resource the cycle
    // gave up is Sacrifical while it runs, else Sacrificed; one it placed is
    // not given up, whatever the last cycle marked it.
    for (const resource_structure& r : arr) {
      uint32_t st = r.binding_status;
      if (r.gave_up != 0)
        st = (r.observed_status & OBS_STARTED) ? BST_SACRIFICAL : BST_SACRIFICED;
      else if ((r.nature & NAT_FLOATING) && ((st & BST_SACRIFICED) || st == BST_SACRIFICAL_BEFORE))
        st = BST_UNBOUND;
      p.written[r.name] = st;
    }
    // A member that is bound runs (it is started or kept); any other one,
    // and every one of a resource desired offline, is stopped. Two running
    // members of one resource are a fault.
    for (const auto& [c, where] : memberOf) {
      if (c->binding_status == BST_WAITING) *waiting = true;
      if (c->binding_status == BST_BOUND && p.res[where.first].wanted) {
        int& n = at[where.first];
        if (n >= 0) {
          ADD_FAILURE() << p.res[where.first].name << " runs on two nodes";
        }
        n = where.second;
      }
    }
    free_bp(bp);
    return at;
  }
};

void Placements::checkRuns(int first, int last) {
  // One run of any number (QELBIND_PLACEMENT_RUN=N), or runs a to b - 1
  // (QELBIND_PLACEMENT_RANGE=a:b, every fault reported), in the first
  // quarter alone.
  int maxFaults = 5;
  if (const char* only = getenv("QELBIND_PLACEMENT_RUN"); only != nullptr) {
    if (first != 0) return;
    first = atoi(only);
    last = first + 1;
  } else if (const char* range = getenv("QELBIND_PLACEMENT_RANGE"); range != nullptr) {
    if (first != 0) return;
    const char* colon = strchr(range, ':');
    if (colon == nullptr) return;
    first = atoi(range);
    last = atoi(colon + 1);
    maxFaults = last - first;
  }
  int faults = 0;
  for (int run = first; run < last && faults < maxFaults; ++run) {
    seed = 104729u * static_cast<uint32_t>(run) + 7u;
    const Problem generated = generate();
    std::vector<size_t> forward(generated.res.size());
    for (size_t i = 0; i < forward.size(); ++i) forward[i] = i;
    std::vector<size_t> backward(forward.rbegin(), forward.rend());
    int placedBefore = -1;
    for (const std::vector<size_t>* order : {&forward, &backward}) {
      Problem p = generated;
      bool settled = true;
      const Placement at = settle(p, *order, &settled);
      std::string fault;
      if (!settled) fault = "does not settle";
      if (fault.empty() && !safe(p, at)) fault = "unsafe: " + why;
      // Members of a group that the group techniques give up whole stay
      // out with their group: maximality is judged for the resources
      // outside it (those beside a group without a solution too).
      const bool members = getenv("QELBIND_PLACEMENT_GROUPS") != nullptr;
      for (size_t i = 0; i < p.res.size() && fault.empty(); ++i) {
        if (at[i] >= 0 || !p.res[i].wanted || (p.res[i].inGroup && !members)) continue;
        const int n = fits(p, at, i);
        if (n >= 0) fault = "not maximal: " + p.res[i].name + " fits on n" + std::to_string(n);
      }
      // Either order places as many.
      int count = 0;
      for (size_t i = 0; i < at.size(); ++i) count += at[i] >= 0 && p.res[i].wanted ? 1 : 0;
      if (fault.empty() && placedBefore >= 0 && count != placedBefore && (!p.grouped || members)) {
        fault = std::to_string(count) + " placed, " + std::to_string(placedBefore) + " in the generated order";
      }
      placedBefore = count;
      if (fault.empty()) continue;
      ++faults;
      std::string placed;
      for (size_t i = 0; i < at.size(); ++i)
        placed += " " + p.res[i].name + "=" + (at[i] < 0 ? "-" : "n" + std::to_string(at[i]));
      ADD_FAILURE() << "run " << run << (order == &forward ? "" : " (reversed)") << ": " << fault << "\nplaced:"
                    << placed << "\nbinder log:\n"
                    << bindLog() << "policy:\n"
                    << policy(generated, *order);
    }
  }
}

// In quarters, which CTest runs side by side.
TEST_F(Placements, EveryResultIsSafeAndMaximalInEitherOrder) { checkRuns(0, 500); }
TEST_F(Placements, EveryResultIsSafeAndMaximalInEitherOrder2) { checkRuns(500, 1000); }
TEST_F(Placements, EveryResultIsSafeAndMaximalInEitherOrder3) { checkRuns(1000, 1500); }
TEST_F(Placements, EveryResultIsSafeAndMaximalInEitherOrder4) { checkRuns(1500, 2000); }

// Runs beyond those where a cycle stops what runs and leaves starts waiting
// (a swap within a group kept apart, a collocated group moved whole): read
// from what runs alone, the next cycle placed the stopped one again, and
// the two cycles alternated.
TEST_F(Placements, SettlesWhereStopsLeaveStartsWaiting) {
  for (int run : {5364, 6235, 8833, 10406, 12291, 14754, 26064, 28527, 35480, 36279, 36810}) checkRuns(run, run + 1);
}

}  // namespace
