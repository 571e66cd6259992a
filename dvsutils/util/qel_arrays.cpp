/*
 * Implements the typed arrays with three templates that create, grow and destroy any block made of
 * a count and inline elements. The exported functions bind these templates to concrete types, and
 * the delete functions also name the text fields an element owns. The count len ties them
 * together: growing never cuts below it, and deleting releases texts only up to it.
 */
#include "util/qel_arrays.h"

#include "util/qel_memory.h"

namespace {

template <typename A>
A* create(uint32_t n) {
  // Nothing here writes len, so the promised count of 0 rests on the allocator returning
  // zero-filled memory.
  return static_cast<A*>(qel::mallocOrDie(qel::arrayBytes<A>(n)));
}

// Never shrinks below len, so the elements counted stay inside the block.
template <typename A>
A* grow(A* array, uint32_t n) {
  // With len 5 and n 3, the block keeps room for 5 elements. The null test comes first because a
  // null array has no len to read.
  if (array != nullptr && n < array->len) n = array->len;
  return static_cast<A*>(qel::reallocOrDie(array, qel::arrayBytes<A>(n)));
}

// Releases the texts that the fields name in each of the first len elements,
// then the block.
template <typename A, typename... Fields>
void destroy(A* array, Fields... fields) {
  if (array == nullptr) return;
  // The fold releases the named fields of one element in the order given. Texts stored at or past
  // len are not visited, so a caller must raise len as it fills elements.
  for (uint32_t i = 0; i < array->len; ++i) (qel_free(array->content[i].*fields), ...);
  qel_free(array);
}

}  // namespace

extern "C" {

qel_int_array* qel_createQelIntArray(uint32_t n) { return create<qel_int_array>(n); }
qel_interval* qel_createQelInterval(uint32_t n) { return create<qel_interval>(n); }
qel_string_array* qel_createQelStringArray(uint32_t n) { return create<qel_string_array>(n); }
qel_var_array* qel_createQelVarArray(uint32_t n) { return create<qel_var_array>(n); }
qel_int_var_array* qel_createQelIntVarArray(uint32_t n) { return create<qel_int_var_array>(n); }
qel_string_var_array* qel_createQelStringVarArray(uint32_t n) { return create<qel_string_var_array>(n); }
qel_relspec_array* qel_createQelRelSpecArray(uint32_t n) { return create<qel_relspec_array>(n); }
qel_copyspec_array* qel_createQelCopySpecArray(uint32_t n) { return create<qel_copyspec_array>(n); }
qel_varmap_array* qel_createQelVarMapArray(uint32_t n) { return create<qel_varmap_array>(n); }
qel_eventdesc_array* qel_createQelEventDescArray(uint32_t n) { return create<qel_eventdesc_array>(n); }

qel_comparitor_array* qel_createQelComparitorArray(uint32_t n) {
  auto* a = create<qel_comparitor_array>(n);
  // Since len covers all the room from the start, delete visits elements the caller never filled;
  // their texts are still null.
  a->len = n;
  return a;
}

// Growing leaves len alone, so here, unlike after create, the new elements are not counted until
// the caller raises len.
qel_comparitor_array* qel_growQelComparitorArray(qel_comparitor_array* a, uint32_t n) { return grow(a, n); }
qel_relspec_array* qel_growQelRelSpecArray(qel_relspec_array* a, uint32_t n) { return grow(a, n); }
qel_copyspec_array* qel_growQelCopySpecArray(qel_copyspec_array* a, uint32_t n) { return grow(a, n); }
qel_varmap_array* qel_growQelVarMapArray(qel_varmap_array* a, uint32_t n) { return grow(a, n); }
qel_eventdesc_array* qel_growQelEventDescArray(qel_eventdesc_array* a, uint32_t n) { return grow(a, n); }

// These elements hold plain numbers and own no texts, so releasing the block is enough.
void qel_deleteQelIntArray(qel_int_array* a) { qel_free(a); }
void qel_deleteQelInterval(qel_interval* a) { qel_free(a); }

void qel_deleteQelStringArray(qel_string_array* a) {
  if (a == nullptr) return;
  // The element is itself the text pointer, with no member for destroy to name, hence the separate
  // loop.
  for (uint32_t i = 0; i < a->len; ++i) qel_free(a->content[i]);
  qel_free(a);
}

void qel_deleteQelVarArray(qel_var_array* a) { destroy(a, &qel_var::key, &qel_var::qualifier); }
void qel_deleteQelIntVarArray(qel_int_var_array* a) { destroy(a, &qel_int_var::key); }
void qel_deleteQelStringVarArray(qel_string_var_array* a) {
  destroy(a, &qel_string_var::key, &qel_string_var::qualifier);
}
void qel_deleteQelComparitorArray(qel_comparitor_array* a) {
  destroy(a, &qel_comparitor::left, &qel_comparitor::right);
}
void qel_deleteQelRelSpecArray(qel_relspec_array* a) { destroy(a, &qel_relspec::rel); }
void qel_deleteQelCopySpecArray(qel_copyspec_array* a) {
  destroy(a, &qel_copyspec::source, &qel_copyspec::dest);
}
void qel_deleteQelVarMapArray(qel_varmap_array* a) { destroy(a, &qel_varmap::map); }
void qel_deleteQelEventDescArray(qel_eventdesc_array* a) { destroy(a, &qel_eventdesc::qualifier); }

}  // extern "C"
