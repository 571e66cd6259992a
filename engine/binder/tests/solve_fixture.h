// Small bind cycles built from records as the driver builds them: an array
// of resources (nodes, fixed members, floating and concurrent resources,
// groups), relationships linked by the driver's rule, discovery and resolve.
// The random draws are scripted.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <string>
#include <vector>

#include "binder_fixture.h"

class SolveTest : public BinderTest {
 public:
  // The generated-problem tests' own random sequence (a linear congruential
  // generator: the same problems on every machine); seed it per run.
  uint32_t seed = 1;
  uint32_t next() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFFF;
  }
  uint32_t below(uint32_t n) { return next() % n; }

 protected:
  static constexpr uint32_t kOnline = 0x200;
  static constexpr uint32_t kOffline = 0x4;
  static constexpr uint32_t kFailed = 0x8;

  SolveTest() {
    arr.reserve(256);
    mem.setRand([](void* ctx) { return static_cast<SolveTest*>(ctx)->nextRand(); }, this);
  }

  ~SolveTest() override {
    if (getenv("QELBIND_TEST_HISTORY") != nullptr)
      for (const std::string& l : lines) printf("%s\n", l.c_str());
  }

  int nextRand() {
    if (draws.empty()) return 0;
    int v = draws.front();
    draws.pop_front();
    return v;
  }

  resource_structure* add(const char* name, uint32_t nature, uint32_t observed = kOffline) {
    names.emplace_back(name);
    resource_structure& r = arr.emplace_back();
    memset(&r, 0, sizeof r);
    r.name = names.back().c_str();
    r.nature = nature;
    r.observed_status = observed;
    r.desired_status = 1;
    return &r;
  }
  resource_structure* node(const char* name) { return add(name, NAT_NODE, kOnline); }
  // A fixed resource on its node.
  resource_structure* fixed(const char* name, resource_structure* on, uint32_t observed = kOffline) {
    resource_structure* r = add(name, NAT_FIXED | NAT_UNGROUPED, observed);
    rel(r, REL_RUNSON, on);
    return r;
  }
  // A floating resource selecting one fixed member per node, member names
  // name + node name, orders 1, 2, ...
  resource_structure* floating(const char* name, std::initializer_list<resource_structure*> nodes,
                               uint32_t nature = NAT_FLOATING | NAT_UNGROUPED) {
    resource_structure* f = add(name, nature);
    f->selPol = 0x80;
    int order = 1;
    for (resource_structure* n : nodes) {
      resource_structure* m = fixed((std::string(name) + "@" + n->name).c_str(), n);
      rel(f, REL_SELECT, m, 0, order++);
      m->nature &= ~NAT_UNGROUPED;
    }
    return f;
  }
  // f runs through its member on n.
  void online(resource_structure* f, resource_structure* n) {
    f->observed_status = kOnline;
    member(f, n)->observed_status = kOnline;
  }
  resource_structure* member(resource_structure* f, resource_structure* n) {
    const std::string want = std::string(f->name) + "@" + n->name;
    for (resource_structure& r : arr)
      if (want == r.name) return &r;
    ADD_FAILURE() << "no member " << want;
    return nullptr;
  }
  // The driver's array: every resource made so far.
  binding_problem_structure* discover(int32_t trace = 0) {
    return binder_discovery(arr.data(), static_cast<int32_t>(arr.size()), trace);
  }
  // Discovery and resolve; the resolve result in *ok.
  binding_problem_structure* run(bool* ok = nullptr, int32_t trace = 0) {
    binding_problem_structure* bp = discover(trace);
    EXPECT_NE(bp, nullptr);
    const QEL_BOOL r = binder_resolve(bp);
    if (ok != nullptr) *ok = r != 0;
    return bp;
  }
  std::string bindLog() { return mem.bindLog().c_str(); }
  bool bindLogHas(const std::string& text) { return bindLog().find(text) != std::string::npos; }
  // The node a resource was bound to through act of its floating resource, by
  // the member's own RunsOn.
  static resource_structure* nodeOf(const resource_structure* m) {
    relationship_structure* r = findForwardRel(m->rels_out, REL_RUNSON);
    return r != nullptr ? r->supporting : nullptr;
  }

  std::vector<resource_structure> arr;
  std::deque<int> draws;
};
