// A binder memory with its history captured, and builders of small problems
// made directly from resource and relationship records.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_cycle.h"
#include "binder/qelbind_internal.h"
#include "binder/qelbind_memory.h"

// Builds small binding problems by hand and captures what the binder logs while it works on them.
// A test makes resource records with res(), ties them with rel(), and passes them to problem(),
// which adds them in the given order and sets up the constraints. Each history line lands in
// lines, with its category at the same index in categories, so logged() and count() can match
// whole lines.
class BinderTest : public ::testing::Test {
 protected:
  BinderTest() {
    mem.setHistorySink(
        [](void* ctx, uint32_t category, const char* text) {
          auto* self = static_cast<BinderTest*>(ctx);
          self->lines.push_back(text);
          self->categories.push_back(category);
        },
        this);
    mem.setTraceLevel(0xFF);
  }

  resource_structure* res(const char* name, uint32_t nature) {
    // The record keeps just a pointer to its name, so the text lives in a deque: adding at its end
    // leaves earlier strings where they are, and names, resources and relationships stay valid as
    // pointers for the whole test.
    names.emplace_back(name);
    resource_structure& r = resources.emplace_back();
    memset(&r, 0, sizeof r);
    r.name = names.back().c_str();
    r.nature = nature;
    r.observed_status = 0x200;
    return &r;
  }
  relationship_structure* rel(resource_structure* dep, int32_t type, resource_structure* sup, int32_t cond = 0,
                              int32_t order = -1) {
    relationship_structure& r = rels.emplace_back();
    memset(&r, 0, sizeof r);
    binder_link_relationship(&r, dep, sup, type, cond, order);
    return &r;
  }
  // A problem of the resources in this order with its constraints set up.
  binding_problem_structure* problem(std::initializer_list<resource_structure*> rs, int32_t trace = 0) {
    binding_problem_structure* bp = new_bp(trace);
    for (resource_structure* r : rs) addRes(bp, r);
    EXPECT_EQ(setup_constraints(bp), 1);
    return bp;
  }
  int32_t code(binding_problem_structure* bp, resource_structure* a, resource_structure* b) {
    int i = index(bp, a), j = index(bp, b);
    return qelbind::conCode(bp, i, j);
  }
  // A resource that is not in the problem fails the test and yields 0, so the caller still gets a
  // number.
  int index(binding_problem_structure* bp, resource_structure* r) {
    for (int i = 0; i < bp->num_res; ++i)
      if (bp->mra[i]->resource == r) return i;
    ADD_FAILURE() << "not in problem";
    return 0;
  }
  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  int count(const std::string& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }

  QelBinderMemory mem;
  std::vector<std::string> lines;
  std::vector<uint32_t> categories;
  std::deque<std::string> names;
  std::deque<resource_structure> resources;
  std::deque<relationship_structure> rels;
};
