// The bind cycle's frame around discovery.
#include "binder/qelbind_cycle.h"

#include <stdint.h>
#include <string.h>

#include "binder/qelbind_memory.h"

namespace {

// A zeroed array of binder memory (one request, the heap past one block).
void* recordArray(int32_t count, size_t size) {
  if (count <= 0 || QelBinderMemory::current == nullptr) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(count) * size;
  if (bytes > static_cast<uint64_t>(INT32_MAX)) return nullptr;
  void* p = perm_mem(static_cast<int32_t>(bytes));
  if (p != nullptr) memset(p, 0, bytes);
  return p;
}

}  // namespace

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

relationship_structure* binder_relationship_array(int32_t count) {
  QelBinderMemory* m = QelBinderMemory::current;
  if (m == nullptr) return nullptr;
  return static_cast<relationship_structure*>(recordArray(count, sizeof(relationship_structure)));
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
