#include "encoder/qel_matrix.h"

#include <stdarg.h>
#include <stdio.h>

#include "util/qel_catalog.h"
#include "util/qel_memory.h"

namespace {

// A value element: adm 0 or below the empty-group mark.
bool isValue(const qel_heap_element* e) { return e->adm == 0 || e->adm < QEL_HEAP_EMPTY_GROUP; }

void releaseEntries(Dictionary* d, void (*dflt)(void*)) {
  if (d == nullptr) return;
  for (uint32_t i = 0; i < d->used; ++i) {
    DictEntry& e = d->entries[i];
    if (e.string == nullptr) continue;
    if (e._free_entry != nullptr)
      e._free_entry(e.string);
    else
      dflt(e.string);
  }
  qel_free(d);
}

void freeText(void* p) { qel_deleteVarString(nullptr, static_cast<qel_varstring*>(p)); }

// The text of the allocator entry that a text value names; "" when none.
const char* textAt(const Dictionary* allocator, const qel_heap_element* e) {
  uintptr_t index = reinterpret_cast<uintptr_t>(e->ptr);
  if (allocator == nullptr || index >= allocator->used) return "";
  const auto* s = static_cast<const qel_varstring*>(allocator->entries[index].string);
  return s != nullptr ? s->value : "";
}

[[gnu::format(printf, 2, 3)]] void printPiece(qel_trace_handler* h, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (h != nullptr) {
    vsnprintf(h->message, sizeof h->message, fmt, ap);
    qel_trace_finer(h, "qel_printMatrix", h->message);
  } else {
    vprintf(fmt, ap);
  }
  va_end(ap);
}

}  // namespace

extern "C" {

void qel_freeMatrix(Dictionary* heap, Dictionary* allocator) {
  releaseEntries(heap, qel_free);
  releaseEntries(allocator, freeText);
}

qel_heap_element* qel_getHeapEl(const Matrix* matrix, uint32_t i) {
  if (matrix == nullptr || matrix->heap == nullptr || i >= matrix->heap->used) return nullptr;
  return static_cast<qel_heap_element*>(matrix->heap->entries[i].string);
}

uint32_t qel_ele_get_nesting(const qel_heap_element* e) {
  if (e->adm < QEL_HEAP_EMPTY_GROUP) return static_cast<uint32_t>(-3 - static_cast<int64_t>(e->adm));
  if (e->adm == 0) return 0;
  return e->nesting;
}

void qel_ele_set_nesting(qel_heap_element* e, uint32_t depth) {
  if (isValue(e))
    e->adm = static_cast<int32_t>(-3 - static_cast<int64_t>(depth));
  else
    e->nesting = depth;
}

void qel_ele_inc_nesting(qel_heap_element* e) {
  if (!isValue(e))
    ++e->nesting;
  else if (e->adm == 0)
    e->adm = -4;  // depth 0 held as 0 becomes depth 1; -1 would read as a closing bracket
  else
    --e->adm;
}

int32_t qel_pop_last_entry(Dictionary** dict, qel_varstring** string, int32_t discard) {
  if (dict == nullptr || *dict == nullptr || (*dict)->used == 0) return 0;
  DictEntry& e = (*dict)->entries[(*dict)->used - 1];
  if (discard == 0 && string != nullptr)
    *string = qel_addString2VarString(nullptr, *string, static_cast<const char*>(e.string));
  if (e._free_entry != nullptr && e.string != nullptr) e._free_entry(e.string);
  e = DictEntry{};
  --(*dict)->used;
  return -1;
}

void qel_printMatrix(const Matrix* matrix, qel_trace_handler* h) {
  if (matrix == nullptr || matrix->heap == nullptr) return;
  // Lines the handler drops are not formatted: a debug print per value added
  // would otherwise cost the square of the list's length.
  if (h != nullptr && (static_cast<uint32_t>(h->debug) & (QEL_TRACE_FINER | QEL_TRACE_FINEST)) == 0) return;
  for (uint32_t i = 0; i < matrix->heap->used; ++i) {
    const qel_heap_element* e = qel_getHeapEl(matrix, i);
    if (e == nullptr) continue;
    if (e->adm == QEL_HEAP_CLOSE) {
      printPiece(h, "}(%d)\n", static_cast<int>(e->nesting));
    } else if (e->adm > 0) {
      printPiece(h, "(%d{ (%d)\n", static_cast<int>(qel_ele_get_nesting(e)), static_cast<int>(e->adm));
    } else if (e->adm == QEL_HEAP_EMPTY_GROUP) {
      printPiece(h, "((--) (%d)\n", static_cast<int>(e->nesting));
    } else if ((e->type & QEL_VS_KIND_MASK) == QEL_VS_NUMBER) {
      printPiece(h, qel::catfmt(7, 7045, " Val(%x, %d) "), static_cast<unsigned>(e->val),
                 static_cast<int>(qel_ele_get_nesting(e)));
    } else if ((e->type & QEL_VS_KIND_MASK) == QEL_VS_STRING) {
      printPiece(h, qel::catfmt(7, 7046, " Val('%s', %d) "), textAt(matrix->allocator, e),
                 static_cast<int>(qel_ele_get_nesting(e)));
    }
  }
}

}  // extern "C"
