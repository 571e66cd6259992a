#include "encoder/qel_operand.h"

#include "util/qel_arrays.h"
#include "util/qel_memory.h"
#include "util/qel_tabledesc.h"
#include "util/qel_varstring.h"

extern "C" {

void qel_deleteData(int32_t type, void* p) {
  if (p == nullptr) return;
  switch (type) {
    case 2:
    case 3:
    case 6:
    case 18:
      qel_free(p);
      break;
    case 4:
      qel_deleteQelStringArray(static_cast<qel_string_array*>(p));
      break;
    case 9:
      qel_deleteQelVarArray(static_cast<qel_var_array*>(p));
      break;
    case 11:
      qel_deleteQelIntVarArray(static_cast<qel_int_var_array*>(p));
      break;
    case 13:
      qel_deleteQelStringVarArray(static_cast<qel_string_var_array*>(p));
      break;
    case 14:
      qel_deleteQelComparitorArray(static_cast<qel_comparitor_array*>(p));
      break;
    case 15:
      qel_deleteQelTableDesc(static_cast<qel_table_desc*>(p));
      break;
    case 16:
      qel_deleteQelRelSpecArray(static_cast<qel_relspec_array*>(p));
      break;
    case 17:
      qel_deleteQelCopySpecArray(static_cast<qel_copyspec_array*>(p));
      break;
    case 19:
      qel_deleteQelVarMapArray(static_cast<qel_varmap_array*>(p));
      break;
    case 20:
      qel_deleteQelEventDescArray(static_cast<qel_eventdesc_array*>(p));
      break;
    case 30:
      qel_deleteVarString(nullptr, static_cast<qel_varstring*>(p));
      break;
    default:  // 0, 1, 5, 7, 8, 10, 12, 21 to 29: nothing owned; others unknown
      break;
  }
}

}  // extern "C"
