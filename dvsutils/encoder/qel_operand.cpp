/*
 * Releases an operand whose pointer arrives untyped, by switching on the data-type number passed
 * with it. Four kinds go straight to qel_free as one block; the other kinds that own data are cast
 * and passed to the delete function of their own type.
 */
#include "encoder/qel_operand.h"

#include "encoder/qel_enc.h"
#include "util/qel_arrays.h"
#include "util/qel_memory.h"
#include "util/qel_tabledesc.h"
#include "util/qel_varstring.h"

extern "C" {

// The casts are unchecked, so type must be the kind p was built as: a wrong number runs the wrong
// release on the block. p comes by value, and the caller's own pointer is not cleared.
void qel_deleteData(int32_t type, void* p) {
  if (p == nullptr) return;
  switch (type) {
    case QEL_CODE_INT_ARRAY:
    case QEL_CODE_STRING:
    case QEL_CODE_INLINE_STRING:
    case QEL_CODE_INTERVAL_ARRAY:
      // Nothing inside the payload is followed for these kinds.
      qel_free(p);
      break;
    case QEL_CODE_STRING_ARRAY:
      qel_deleteQelStringArray(static_cast<qel_string_array*>(p));
      break;
    case QEL_CODE_VARIABLE_ARRAY:
      qel_deleteQelVarArray(static_cast<qel_var_array*>(p));
      break;
    case QEL_CODE_INT_VARIABLE_ARRAY:
      qel_deleteQelIntVarArray(static_cast<qel_int_var_array*>(p));
      break;
    case QEL_CODE_STRING_VARIABLE_ARRAY:
      qel_deleteQelStringVarArray(static_cast<qel_string_var_array*>(p));
      break;
    case QEL_CODE_COMPARITOR_ARRAY:
      qel_deleteQelComparitorArray(static_cast<qel_comparitor_array*>(p));
      break;
    case QEL_CODE_QUERY:
      qel_deleteQelTableDesc(static_cast<qel_table_desc*>(p));
      break;
    case QEL_CODE_RELSPEC_ARRAY:
      qel_deleteQelRelSpecArray(static_cast<qel_relspec_array*>(p));
      break;
    case QEL_CODE_COPYSPEC_ARRAY:
      qel_deleteQelCopySpecArray(static_cast<qel_copyspec_array*>(p));
      break;
    case QEL_CODE_VARMAP_ARRAY:
      qel_deleteQelVarMapArray(static_cast<qel_varmap_array*>(p));
      break;
    case QEL_CODE_EVENTDESC_ARRAY:
      qel_deleteQelEventDescArray(static_cast<qel_eventdesc_array*>(p));
      break;
    case QEL_CODE_SUPERSTRING:
      qel_deleteVarString(nullptr, static_cast<qel_varstring*>(p));
      break;
    default:  // 0, 1, 5, 7, 8, 10, 12, 21 to 29: nothing owned; others unknown
      break;
  }
}

}  // extern "C"
