// The bind cycle's frame around discovery.
#include "binder/qelbind_cycle.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "binder/qelbind_internal.h"
#include "binder/qelbind_memory.h"
#include "memory/QelMemAlloc.h"

namespace {

// An array of binder memory, zeroed unless asked not to be (one request,
// the heap past one block).
// Its records are filled front to back right after: the pages are faulted
// in at once.
void* recordArray(int32_t count, size_t size, bool fZeroed = true) {
  if (count <= 0 || QelBinderMemory::current == nullptr) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(count) * size;
  if (bytes > static_cast<uint64_t>(INT32_MAX)) return nullptr;
  QelBinderMemory* m = QelBinderMemory::current;
  void* p = fZeroed ? m->perm_mem_zeroed(static_cast<int32_t>(bytes)) : m->perm_mem(static_cast<int32_t>(bytes));
  if (p != nullptr) QelMemAlloc::populate(p, bytes);
  return p;
}

// Whether a resource's binding is one of the last cycle where it does not
// run (the only kind the solve may hold and drop).
bool boundIdle(const resource_structure& r) {
  return (r.binding_status & BST_BOUND) && !(r.observed_status & OBS_STARTED);
}

// Whether the solve stops r: an instance that runs, sacrificed or unwanted.
bool stoppedBySolve(const resource_structure& r) {
  return (r.nature & NAT_FIXED) && (r.observed_status & OBS_STARTED) &&
         (r.binding_status & (BST_SACRIFICAL | BST_UNWANTED));
}

// Whether the solve left one of r's selected options bound or waiting.
bool placedAfterSolve(const resource_structure* r) {
  for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
    if (rel->reltype == REL_SELECT && rel->supporting != nullptr &&
        (rel->supporting->binding_status & (BST_BOUND | BST_WAITING)))
      return true;
  return false;
}

}  // namespace

void binder_solve_cycle(resource_structure* records, int32_t count, relationship_structure* rels, int32_t nrels,
                        int32_t traceLevel, QEL_BOOL (*resolve)(binding_problem_structure*),
                        binding_problem_structure** problem, QEL_BOOL* solved) {
  *solved = 0;
  *problem = nullptr;
  bool idle = false;
  for (int32_t k = 0; k < count && !idle; ++k) idle = boundIdle(records[k]);
  // The records before discovery, kept only where a binding may be held
  // and dropped.
  std::vector<resource_structure> keptRecords;
  std::vector<relationship_structure> keptRels;
  QelBinderMemory* m = QelBinderMemory::current;
  unsigned int logMark = 0;
  if (idle) {
    keptRecords.assign(records, records + count);
    if (rels != nullptr && nrels > 0) keptRels.assign(rels, rels + nrels);
    if (m != nullptr) logMark = m->bindLog().length();
  }
  for (int32_t attempt = 1;; ++attempt) {
    binding_problem_structure* bp = binder_discovery(records, count, traceLevel);
    *problem = bp;
    *solved = bp != nullptr && resolve(bp);
    if (bp == nullptr || !idle || attempt == kCycleSolves) return;
    // A solve that stops what runs may be the first half of a change the
    // next cycle completes on a state without those: it stands.
    bool stops = false;
    for (int32_t k = 0; k < count && !stops; ++k) stops = stoppedBySolve(records[k]);
    if (stops) return;
    // Each binding dropped goes as the solve left it: every further solve
    // holds fewer, so the attempts are bounded by the bindings too.
    std::vector<std::pair<int32_t, uint32_t>> lost;
    std::string names;
    for (int32_t k = 0; k < count; ++k) {
      const resource_structure* r = &records[k];
      if (!r->heldBinding || placedAfterSolve(r)) continue;
      names += names.empty() ? "" : ", ";
      names += r->name != nullptr ? r->name : "?";
      for (const relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out) {
        const resource_structure* o = rel->supporting;
        if (rel->reltype == REL_SELECT && o >= records && o < records + count && boundIdle(keptRecords[o - records]))
          lost.emplace_back(static_cast<int32_t>(o - records), o->binding_status);
      }
    }
    if (lost.empty()) return;
    qelbind::traceParts("Solving again: the solve held and dropped the bindings of ", names);
    *problem = nullptr;
    *solved = 0;
    free_bp(bp);
    for (const auto& [at, status] : lost) keptRecords[static_cast<size_t>(at)].binding_status = status;
    std::copy(keptRecords.begin(), keptRecords.end(), records);
    std::copy(keptRels.begin(), keptRels.end(), rels);
    if (m != nullptr) {
      const char* text = m->bindLog().c_str();
      const std::string kept = std::string(text != nullptr ? text : "").substr(0, logMark);
      m->bindLog().set(kept.c_str());
    }
    bool still = false;
    for (int32_t k = 0; k < count && !still; ++k) still = boundIdle(records[k]);
    idle = still;
  }
}

void binder_begin_cycle() {
  QelBinderMemory* m = QelBinderMemory::current;
  if (m == nullptr) return;
  free_bp(m->iv_last_bp);
  m->iv_last_bp = nullptr;
  m->perm_mem_reset();
  m->perm_chain_reset();
}

void binder_end_cycle(binding_problem_structure* bp) {
  QelBinderMemory* m = QelBinderMemory::current;
  if (m == nullptr) return;
  // The pool clear drops every pool string: the kept audit trail moves out.
  if (bp != nullptr && bp->auditTrail != nullptr) {
    qel_varstring* kept = qel_createVarStringFromString(bp->auditTrail->value);
    qel_deleteVarString(m->pool(), bp->auditTrail);
    bp->auditTrail = kept;
  }
  m->iv_last_bp = bp;
  m->bindLog();  // the collected lines into the log the host reads
  qel_clear_mempool(m->pool());
}

resource_structure* binder_resource_array(int32_t count) {
  QelBinderMemory* m = QelBinderMemory::current;
  if (m == nullptr) return nullptr;
  return static_cast<resource_structure*>(recordArray(count, sizeof(resource_structure)));
}

relationship_structure* binder_relationship_array(int32_t count, bool fZeroed) {
  QelBinderMemory* m = QelBinderMemory::current;
  if (m == nullptr) return nullptr;
  return static_cast<relationship_structure*>(recordArray(count, sizeof(relationship_structure), fZeroed));
}

void binder_link_relationship(relationship_structure* rel, resource_structure* dep, resource_structure* sup,
                              int32_t reltype, int32_t relcond, int32_t order) {
  if (rel == nullptr || dep == nullptr || sup == nullptr) return;
  rel->dependent = dep;
  rel->supporting = sup;
  rel->reltype = reltype;
  rel->relcond = relcond;
  rel->order = order;
  rel->instances = 0;
  rel->mandatory = 0;
  rel->next_act = nullptr;
  rel->next_out = dep->rels_out;
  dep->rels_out = rel;
  rel->next_in = sup->rels_in;
  sup->rels_in = rel;
  if (reltype == REL_HASMEMBER || reltype == REL_BIND_HASMEMBER || reltype == REL_SELECT)
    sup->nature &= ~static_cast<uint32_t>(NAT_UNGROUPED);
}
