// Typed arrays: the small operand arrays of the encoder and decoder.
//
// Every array is one block: a count `len` followed by an inline array of
// elements. Create gives a zero-filled block with room for n elements and
// (except for comparator arrays) len 0 for the caller to set. Texts in the
// elements are zero-ended strings owned by the element; delete releases the
// non-null texts of the first len elements, then the block. Grow reallocates
// the block (it may move; the result is the array to keep) and leaves len and
// the new room as they are. Allocation failure ends the process.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "util/qel_export.h"

QEL_C_BEGIN

// Schedule elements.
typedef struct qel_time_slot {
  int16_t stop;
  int16_t start;
} qel_time_slot;

typedef struct qel_schedule {
  uint32_t priority;
  qel_time_slot timeSlot[5];
} qel_schedule;

typedef struct _daily_schedule {
  uint32_t day;
  qel_schedule schedule[2];
} _daily_schedule;

typedef union qel_SVP {
  _daily_schedule daily;
  int32_t arr[13];
} qel_SVP;

// Elements with texts.
typedef struct qel_var {
  char* key;
  int32_t num_value;
  char* qualifier;
} qel_var;

typedef struct qel_int_var {
  char* key;
  int32_t num_value;
} qel_int_var;

typedef struct qel_string_var {
  char* key;
  char* qualifier;
} qel_string_var;

// A comparison (left set) or a bracket (left null): an opening bracket holds
// the joining operator in relation, a closing one -1, and
// QEL_CMP_NEUTRAL marks an entry that is neither.
typedef struct qel_comparitor {
  int32_t relation;
  char* left;
  char* right;
  int32_t value;
} qel_comparitor;

#define QEL_CMP_CLOSE (-1)
#define QEL_CMP_NEUTRAL 0x10800

typedef struct qel_relspec {
  char* rel;
  int32_t dir;
} qel_relspec;

typedef struct qel_copyspec {
  char* source;
  char* dest;
} qel_copyspec;

typedef struct qel_varmap {
  int32_t value;
  char* map;
} qel_varmap;

typedef struct qel_eventdesc {
  int32_t type;
  char* qualifier;
} qel_eventdesc;

// The arrays.
#define QEL_ARRAY_OF(name, element) \
  typedef struct name {             \
    uint32_t len;                   \
    element content[];              \
  } name

QEL_ARRAY_OF(qel_int_array, int32_t);
QEL_ARRAY_OF(qel_interval, qel_SVP);
QEL_ARRAY_OF(qel_string_array, char*);
QEL_ARRAY_OF(qel_var_array, qel_var);
QEL_ARRAY_OF(qel_int_var_array, qel_int_var);
QEL_ARRAY_OF(qel_string_var_array, qel_string_var);
QEL_ARRAY_OF(qel_comparitor_array, qel_comparitor);
QEL_ARRAY_OF(qel_relspec_array, qel_relspec);
QEL_ARRAY_OF(qel_copyspec_array, qel_copyspec);
QEL_ARRAY_OF(qel_varmap_array, qel_varmap);
QEL_ARRAY_OF(qel_eventdesc_array, qel_eventdesc);

#undef QEL_ARRAY_OF

// Zero-filled arrays with room for n elements and len 0.
QEL_EXPORT qel_int_array* qel_createQelIntArray(uint32_t n);
QEL_EXPORT qel_interval* qel_createQelInterval(uint32_t n);
QEL_EXPORT qel_string_array* qel_createQelStringArray(uint32_t n);
QEL_EXPORT qel_var_array* qel_createQelVarArray(uint32_t n);
QEL_EXPORT qel_int_var_array* qel_createQelIntVarArray(uint32_t n);
QEL_EXPORT qel_string_var_array* qel_createQelStringVarArray(uint32_t n);
QEL_EXPORT qel_relspec_array* qel_createQelRelSpecArray(uint32_t n);
QEL_EXPORT qel_copyspec_array* qel_createQelCopySpecArray(uint32_t n);
QEL_EXPORT qel_varmap_array* qel_createQelVarMapArray(uint32_t n);
QEL_EXPORT qel_eventdesc_array* qel_createQelEventDescArray(uint32_t n);
// A zero-filled comparator array of n elements, len n.
QEL_EXPORT qel_comparitor_array* qel_createQelComparitorArray(uint32_t n);

// The array reallocated to room for n elements (never fewer than len).
QEL_EXPORT qel_comparitor_array* qel_growQelComparitorArray(qel_comparitor_array* array, uint32_t n);
QEL_EXPORT qel_relspec_array* qel_growQelRelSpecArray(qel_relspec_array* array, uint32_t n);
QEL_EXPORT qel_copyspec_array* qel_growQelCopySpecArray(qel_copyspec_array* array, uint32_t n);
QEL_EXPORT qel_varmap_array* qel_growQelVarMapArray(qel_varmap_array* array, uint32_t n);
QEL_EXPORT qel_eventdesc_array* qel_growQelEventDescArray(qel_eventdesc_array* array, uint32_t n);

// Release the block (null is ignored).
QEL_EXPORT void qel_deleteQelIntArray(qel_int_array* array);
QEL_EXPORT void qel_deleteQelInterval(qel_interval* array);
// Release the texts of the first len elements and the block (null is ignored).
QEL_EXPORT void qel_deleteQelStringArray(qel_string_array* array);
QEL_EXPORT void qel_deleteQelVarArray(qel_var_array* array);
QEL_EXPORT void qel_deleteQelIntVarArray(qel_int_var_array* array);
QEL_EXPORT void qel_deleteQelStringVarArray(qel_string_var_array* array);
QEL_EXPORT void qel_deleteQelComparitorArray(qel_comparitor_array* array);
QEL_EXPORT void qel_deleteQelRelSpecArray(qel_relspec_array* array);
QEL_EXPORT void qel_deleteQelCopySpecArray(qel_copyspec_array* array);
QEL_EXPORT void qel_deleteQelVarMapArray(qel_varmap_array* array);
QEL_EXPORT void qel_deleteQelEventDescArray(qel_eventdesc_array* array);

QEL_C_END

#ifdef __cplusplus
namespace qel {
// Bytes of an array block of type A with room for n elements.
template <typename A>
constexpr size_t arrayBytes(uint32_t n) {
  return sizeof(A) + static_cast<size_t>(n) * sizeof(A::content[0]);
}
}  // namespace qel
#endif
