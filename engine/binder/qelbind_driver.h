// The binder driver: the side of the bind cycle that faces the model.
//
// QelStructure::bindResources (defined in qelbind_driver.cpp) grows the
// structure's resources-for-binding list along the binder relationships,
// turns every resource into a resource_structure and every relationship
// between two of them into a relationship_structure, runs discovery and the
// solver, and writes the results back (qelbind_apply.cpp). The binder reads
// and writes only the records, never the model.
//
// Relationship ids map to binder types by name prefix (parseRelForBinder)
// and back (actualizedRelId); records are found by the identity of their
// interned id text (locateBindResource). Every walk callback here returns 1.
#pragma once

#include <stdint.h>

#include <vector>

#include "binder/qelbind.h"

class QelResource;

// The solver the bind cycle calls (binder_resolve, qelbind.h, unless a test
// put its own in its place; null restores binder_resolve). Answers the
// previous one.
typedef QEL_BOOL (*BinderResolveFunc)(binding_problem_structure* bp);
BinderResolveFunc binder_set_resolver(BinderResolveFunc func);
// Seconds the solver has taken in this process, over every cycle.
double binder_solve_seconds();

// Relationship mapping.
//
// 1 when the id names a binder relationship, with the four outputs set;
// 0 otherwise, outputs untouched.
int parseRelForBinder(const char* szRelId, int32_t* reltype, int32_t* relcond, int32_t* order, QEL_BOOL* mandatory);
// The id of the relationship to create for a binder type and condition, or
// null when either cannot be named. One buffer, overwritten by each call.
const char* actualizedRelId(int32_t reltype, int32_t relcond, bool noPlainMember);
// The record whose name is the same interned text as szId, or null.
resource_structure* locateBindResource(const char* szId, uint32_t numBindResources,
                                       resource_structure* arrBindResources);

// Walk callbacks (QelResource::forEachRelationshipPartner2): the expansion
// of the resources-for-binding list. The forward one takes the walked
// resource as its data and also marks resources excluded by a move.
int expandForwardRelsForBinder(const char* szRelId, QelResource* pPartner, void* pData);
int expandBackwardRelsForBinder(const char* szRelId, QelResource* pPartner, void* pData);
int expandBackwardRelsOfFixedForBinder(const char* szRelId, QelResource* pPartner, void* pData);

// The records of a cycle by the identity of their name text, the first
// record of a name kept (locateBindResource's answer): open addressing, at
// most three quarters full. A slot keeps the text's address beside the
// record's number, so that a probe reads no record. Holds while the records
// do.
class BindRecordIndex {
 public:
  BindRecordIndex(resource_structure* arr, uint32_t n);
  BindRecordIndex(const BindRecordIndex&) = delete;
  BindRecordIndex& operator=(const BindRecordIndex&) = delete;
  // The record named by that very text, or null.
  resource_structure* find(const char* szName) const;

 private:
  struct Slot {
    const char* szName = nullptr;  // null: a free slot
    uint32_t uRecord = 0;
  };
  size_t slotOf(const char* szName) const;
  resource_structure* iv_arr;
  std::vector<Slot> iv_slots;  // a power of two
  int iv_shift = 64;           // 64 minus the table's bits
};

// What setupRelsForBinder fills: the next free relationship record, the
// resource records, and the record whose relationships are walked.
struct SetupRelsForBinderContext {
  relationship_structure* pBindRel;
  uint32_t numBindResources;
  resource_structure* arrBindResources;
  resource_structure* pDependentBindRes;
  // One past the last record of the array: a walk never fills beyond it.
  relationship_structure* pBindRelEnd;
  // The records by name text, first one of a name (locateBindResource's
  // answer); without it the array is searched.
  const BindRecordIndex* pByName = nullptr;
};

// Walk callbacks (QelResource::forEachRelationshipPartner): data points to
// a uint32_t counter, and to a SetupRelsForBinderContext.
int countRelsForBinder(const char* szRelId, const char* szPartnerId, void* pData);
int setupRelsForBinder(const char* szRelId, const char* szPartnerId, void* pData);

// The record of a resource as the cycle reads it; fInMove is set when the
// resource is the origin of a move. Writes "flag/bind/participation" and
// removes "flag/primary" on the resource.
void binder_fill_resource(resource_structure* rec, QelResource* pResource, bool fFirstBindCycle, bool* pfInMove);

// The resource records of the running cycle and their number; null outside
// a cycle. The solver stand-ins of tests read and write them.
resource_structure* binder_cycle_records(uint32_t* pCount);

// Applying results (qelbind_apply.cpp).
//
// A solved problem: the actualized relationships under the dynamic binder
// source with the agent detached and events off (restored on every exit),
// then every record's status, usage count and order bind phase. A record
// the binder gave up (gave_up) gets the fallback status of
// binder_apply_no_solution instead. Also for a problem of which only some
// binding subgroups were solved.
void binder_apply_solution(binding_problem_structure* bp, resource_structure* arr, uint32_t count,
                           bool fInMove = false);
// No problem or no solution: the fallback binding status of every record.
void binder_apply_no_solution(resource_structure* arr, uint32_t count, bool fInMove);
// The walk over the problem's actualized relationships.
void binder_actualize_relationships(binding_problem_structure* bp);
// A move or server group's policies after the binder chose a member.
void binder_actualize_group(relationship_structure* selectingRel, relationship_structure* actualizedRel);
