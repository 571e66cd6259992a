// The binder driver's tests: a model with groups and the binder's dynamic
// relationship sources, a solver stand-in that a test scripts, the bind
// history lines from the host trace, and records made directly for model
// resources.
#pragma once

#include <string.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_cycle.h"
#include "binder/qelbind_driver.h"
#include "binder/qelbind_memory.h"
#include "group/tests/group_fixture.h"
#include "pcode/qelpcode_context.h"

class DriverTest : public grouptest::GroupTest {
 protected:
  typedef modeltest::Res Res;

 protected:
  void SetUp() override {
    GroupTest::SetUp();
    structure().setupInternalConfigSources();
    binder = QelStructure::currentBinderRelsSource();
    ASSERT_NE(nullptr, binder);
    solver() = nullptr;
    binder_set_resolver(&scripted);
    qel_host_trace_clear();
  }
  void TearDown() override {
    binder_set_resolver(nullptr);
    solver() = nullptr;
    GroupTest::TearDown();
  }

  // The solver stand-in: the test's function, else "no solution".
  static std::function<QEL_BOOL(binding_problem_structure*)>& solver() {
    static std::function<QEL_BOOL(binding_problem_structure*)> f;
    return f;
  }
  static QEL_BOOL scripted(binding_problem_structure* bp) { return solver() ? solver()(bp) : 0; }

  // One evaluation cycle, which binds what is queued.
  void evaluate() {
    QelPCode::Interpreter::Context context;
    structure().evaluate(&context, 0);
  }

  // The bind history lines traced since the last clear: the structure's
  // history records of no resource under the bind template, which the host
  // stand-in keeps as "1490|<text>|(none)".
  static std::vector<std::string> lines() {
    static const std::string head = std::to_string(0x5D2) + "|", tail = "|(none)";
    std::vector<std::string> v;
    for (unsigned i = 0; i < qel_host_history_trace_count(); ++i) {
      unsigned category = 0, level = 0;
      const char* sz = qel_host_history_trace_line(i, &category, &level);
      if (sz == nullptr) continue;
      std::string line(sz);
      if (line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        v.push_back(line.substr(head.size(), line.size() - head.size() - tail.size()));
    }
    return v;
  }
  static bool traced(const std::string& line) {
    std::vector<std::string> v = lines();
    return std::find(v.begin(), v.end(), line) != v.end();
  }
  static int countTraced(const std::string& line) {
    std::vector<std::string> v = lines();
    return static_cast<int>(std::count(v.begin(), v.end(), line));
  }

  // A record standing for a model resource (null: a record of no resource).
  // The records of a test form one array, as a cycle's do.
  resource_structure* rec(QelResource* p, uint32_t nature, const char* name = nullptr) {
    if (records.capacity() == 0) records.reserve(kMaxRecords);
    EXPECT_LT(records.size(), kMaxRecords) << "the array must not move";
    resource_structure& r = records.emplace_back();
    memset(&r, 0, sizeof r);
    r.resQEL = p;
    r.name = p != nullptr ? static_cast<const char*>(p->getId().getText()) : name;
    r.nature = nature;
    return &r;
  }
  relationship_structure* link(resource_structure* dep, int32_t type, resource_structure* sup, int32_t cond = 0) {
    relationship_structure& r = rels.emplace_back();
    memset(&r, 0, sizeof r);
    binder_link_relationship(&r, dep, sup, type, cond, -1);
    return &r;
  }
  // An actualized relationship appended to the problem's list.
  relationship_structure* actualized(binding_problem_structure* bp, resource_structure* dep, int32_t type,
                                     resource_structure* sup, int32_t cond = 0) {
    relationship_structure& r = rels.emplace_back();
    memset(&r, 0, sizeof r);
    r.dependent = dep;
    r.supporting = sup;
    r.reltype = type;
    r.relcond = cond;
    relationship_structure** pp = &bp->act_rels;
    while (*pp != nullptr) pp = &(*pp)->next_act;
    *pp = &r;
    return &r;
  }
  // A relationship the binder made (owned by its source).
  void bound(QelResource* from, const char* rel, QelResource* to) {
    QelConfig::Source* pOld = owner->setUpdateConfigSource(binder);
    ASSERT_EQ(1, from->addRelationship(rel, to->getId().getHandle(), to)) << rel;
    owner->setUpdateConfigSource(pOld);
  }
  static bool hasRel(QelResource* from, const char* rel, QelResource* to) {
    QelImmStr strRel(rel, QelStructure::current);
    return from->hasRelationshipTo(QelRelationship::FORWARD, strRel.getHandle(), to->getId().getHandle()) != 0;
  }

  QelConfig::Source* binder = nullptr;
  static constexpr size_t kMaxRecords = 64;
  std::vector<resource_structure> records;
  std::deque<relationship_structure> rels;
};
