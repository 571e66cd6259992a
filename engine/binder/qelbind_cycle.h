// The bind cycle's frame around discovery: what the driver does with the
// binder memory before and after the binder runs, its record arrays and the
// linking of its relationship records.
#pragma once

#include "binder/qelbind.h"

// Frees the last cycle's problem, resets the binder memory and empties the
// free chains.
void binder_begin_cycle();
// Keeps the problem (null when discovery failed) as the last problem, its
// audit trail moved to the heap, and clears the binder's string pool.
void binder_end_cycle(binding_problem_structure* bp);
// Zeroed arrays of the driver's records, from binder memory (an array over
// one block is a heap request of its own, charged against the ceiling and
// freed at the next reset); null when binder memory cannot give them. A
// relationship array not zeroed is the caller's to fill whole.
resource_structure* binder_resource_array(int32_t count);
relationship_structure* binder_relationship_array(int32_t count, bool fZeroed = true);
// Fills the record and links it at the head of dep's rels_out and sup's
// rels_in; a HasMember, bind/HasMember or Selects member loses NAT_UNGROUPED.
void binder_link_relationship(relationship_structure* rel, resource_structure* dep, resource_structure* sup,
                              int32_t reltype, int32_t relcond, int32_t order);

// Discovers the problem of the records and solves it with resolve (solved:
// what resolve answered). *problem names the problem from its discovery on
// (so a solve left by an exception leaves it named), null when discovery
// failed. Where the solve held the last cycle's binding of a resource that
// does not run (heldBinding) and left that resource placed nowhere, it
// decided the rest around a binding the cycle drops itself: unless that
// solve stops what runs (an instance that runs, sacrificed or unwanted), the
// records (and rels, nrels of them) go back to what they were, those
// bindings as this solve left them, and the problem is discovered and solved
// again, at most kCycleSolves times in all; the binder log keeps the last
// solve's lines.
constexpr int32_t kCycleSolves = 3;
void binder_solve_cycle(resource_structure* records, int32_t count, relationship_structure* rels, int32_t nrels,
                        int32_t traceLevel, QEL_BOOL (*resolve)(binding_problem_structure*),
                        binding_problem_structure** problem, QEL_BOOL* solved);
