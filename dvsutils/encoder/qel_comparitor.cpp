#include "encoder/qel_comparitor.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "util/qel_catalog.h"
#include "util/qel_memory.h"

namespace {

// A new array of len n whose entries the caller fills.
qel_comparitor_array* withLen(size_t n) {
  if (n > UINT32_MAX) memory_problem(QEL_MP_NO_MEMORY);
  auto* a = static_cast<qel_comparitor_array*>(
      qel::mallocOrDie(qel::arrayBytes<qel_comparitor_array>(static_cast<uint32_t>(n))));
  a->len = static_cast<uint32_t>(n);
  return a;
}

void copyEntries(qel_comparitor* to, const qel_comparitor* from, uint32_t n) {
  if (n != 0) memcpy(to, from, n * sizeof(qel_comparitor));
}

// One printed line: into the handler's message buffer and out at level finer,
// or to standard output.
[[gnu::format(printf, 3, 4)]] void printLine(qel_trace_handler* h, const char* method, const char* fmt, ...) {
  // A line the handler drops is not formatted.
  if (h != nullptr && (static_cast<uint32_t>(h->debug) & (QEL_TRACE_FINER | QEL_TRACE_FINEST)) == 0) return;
  va_list ap;
  va_start(ap, fmt);
  if (h != nullptr) {
    vsnprintf(h->message, sizeof h->message, fmt, ap);
    qel_trace_finer(h, method, h->message);
  } else {
    vprintf(fmt, ap);
  }
  va_end(ap);
}

}  // namespace

extern "C" {

qel_comparitor_array* qel_insertIntoQelComparitorArray(qel_comparitor_array* array, qel_comparitor entry,
                                                       uint32_t position) {
  if (array == nullptr || position > array->len) return nullptr;
  qel_comparitor_array* a = withLen(static_cast<size_t>(array->len) + 1);
  copyEntries(a->content, array->content, position);
  a->content[position] = entry;
  copyEntries(a->content + position + 1, array->content + position, array->len - position);
  qel_free(array);
  return a;
}

qel_comparitor_array* qel_insertIntoQelComparitorArrayN(qel_comparitor_array* array,
                                                        const qel_comparitor_array* second, uint32_t position) {
  if (array == nullptr || position > array->len) return nullptr;
  uint32_t k = second != nullptr ? second->len : 0;
  qel_comparitor_array* a = withLen(static_cast<size_t>(array->len) + k);
  copyEntries(a->content, array->content, position);
  if (k != 0) copyEntries(a->content + position, second->content, k);
  copyEntries(a->content + position + k, array->content + position, array->len - position);
  return a;
}

qel_comparitor_array* qel_parenthesizeQelComparitorArray(qel_comparitor_array* array, int32_t op) {
  if (array == nullptr) return nullptr;
  qel_comparitor_array* a = withLen(static_cast<size_t>(array->len) + 2);
  a->content[0] = qel_comparitor{op, nullptr, nullptr, 0};
  copyEntries(a->content + 1, array->content, array->len);
  a->content[a->len - 1] = qel_comparitor{QEL_CMP_CLOSE, nullptr, nullptr, 0};
  qel_free(array);
  return a;
}

int32_t qel_nestingLevelQelComparitorArray(const qel_comparitor_array* array, int32_t test) {
  if (array == nullptr || array->len == 0) return -1;
  if (array->content[0].left != nullptr) return array->len != 1 ? 1 : 0;
  if (array->len <= 1) return -1;
  int32_t depth = 1;
  int32_t found = 0;
  for (uint32_t i = 1; i < array->len; ++i) {
    const qel_comparitor& e = array->content[i];
    if (e.left == nullptr) {
      if (e.relation == QEL_CMP_NEUTRAL) {
      } else if (e.relation < 0) {
        --depth;
      } else {
        ++depth;
      }
    }
    if (depth == 0 && i + 1 < array->len) {
      found = 1;
      if (test == 0) return 1;
    }
  }
  return depth != 0 ? -1 : found;
}

void qel_printQelComparitorArray(qel_trace_handler* h, const qel_comparitor_array* array) {
  if (array == nullptr) return;
  static const char kMethod[] = "qel_printQelComparitorArray";
  printLine(h, kMethod, qel::catfmt(1, 1003, "Comparitor Array of size %d\n"), static_cast<int>(array->len));
  for (uint32_t i = 0; i < array->len; ++i) {
    const qel_comparitor& e = array->content[i];
    printLine(h, kMethod, qel::catfmt(1, 1004, "Entry %3d: Relation %x\n"), static_cast<int>(i),
              static_cast<unsigned>(e.relation));
    printLine(h, kMethod, qel::catfmt(1, 1005, "           Left %s\n"),
              e.left != nullptr ? e.left : "EMPTY STRING");
    if (e.right != nullptr)
      printLine(h, kMethod, qel::catfmt(1, 1006, "           Right %s\n"), e.right);
    else
      printLine(h, kMethod, qel::catfmt(1, 1007, "           RightValue %x\n"), static_cast<unsigned>(e.value));
  }
}

}  // extern "C"
