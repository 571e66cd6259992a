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
// freed at the next reset); null when binder memory cannot give them.
resource_structure* binder_resource_array(int32_t count);
relationship_structure* binder_relationship_array(int32_t count);
// Fills the record and links it at the head of dep's rels_out and sup's
// rels_in; a HasMember, bind/HasMember or Selects member loses NAT_UNGROUPED.
void binder_link_relationship(relationship_structure* rel, resource_structure* dep, resource_structure* sup,
                              int32_t reltype, int32_t relcond, int32_t order);
