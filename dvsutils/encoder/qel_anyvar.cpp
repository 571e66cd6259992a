/*
 * Creates, shares and releases typed elements on top of variable strings, leaving the counting to
 * the string functions and adding the care a matrix needs.
 */
#include "encoder/qel_anyvar.h"

#include "encoder/qel_matrix.h"

namespace {
// Drops the other bits of the type word, so that kinds compare equal whatever those bits are.
uint32_t kindOf(const qel_anyvar* v) { return v->type & QEL_VS_KIND_MASK; }
}  // namespace

extern "C" {

qel_anyvar* qel_createAnyVar(int32_t type, int32_t capacity, int32_t number, const char* text,
                             const Matrix* matrix) {
  qel_anyvar* v = nullptr;
  switch (type) {
    case QEL_VS_NUMBER:
      v = qel_createVarString(capacity);
      v->type = QEL_VS_NUMBER;
      v->u8val = number;
      break;
    case QEL_VS_STRING:
      v = qel_addString2VarString(nullptr, qel_createVarString(capacity), text);
      v->u8val = 0;
      break;
    case QEL_VS_MATRIX:
      v = qel_createVarString(capacity);
      v->type = QEL_VS_MATRIX;
      v->matrix = matrix != nullptr ? *matrix : Matrix{};
      break;
    default:
      break;
  }
  return v;
}

qel_anyvar* qel_copyAnyVar(qel_anyvar* element) {
  if (element == nullptr || kindOf(element) == QEL_VS_MATRIX) return nullptr;
  return qel_cloneVarString(element);
}

void qel_deleteAnyVar(qel_anyvar* element) {
  if (element == nullptr || element->ref == 0) return;
  // Only the last holder frees the dictionaries, and clearing the matrix keeps the freed pointers
  // out of the string's own release.
  if (element->ref == 1 && kindOf(element) == QEL_VS_MATRIX) {
    qel_freeMatrix(element->matrix.heap, element->matrix.allocator);
    element->matrix = Matrix{};
  }
  qel_deleteVarString(nullptr, element);
}

}  // extern "C"
