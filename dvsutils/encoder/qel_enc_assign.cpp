// Assignments to user variables: the expression is folded by the arithmetic
// parser, a scalar result sets the variable itself, a list result sets its
// stem (name.0 the count, name.1 ... the elements, nested lists as stems).
#include <string.h>

#include <string>

#include "encoder/qel_arith.h"
#include "encoder/qel_encoder.h"

namespace {

constexpr int kMaxLevels = 3;

void setElement(InstructionHandle* ih, const std::string& name, qel_anyvar* value) {
  qel_varstring* n = qel_createVarStringFromString(name.c_str());
  qel_setAnyVar(ih, value, n);
  qel_deleteVarStringS(n);
  qel_deleteAnyVar(value);
}

void setInt(InstructionHandle* ih, const std::string& name, int64_t v) {
  setElement(ih, name, qel_createAnyVar(QEL_VS_NUMBER, 0, static_cast<int32_t>(v), nullptr, nullptr));
}

void setText(InstructionHandle* ih, const std::string& name, const char* text) {
  setElement(ih, name, qel_createAnyVar(QEL_VS_STRING, static_cast<int32_t>(strlen(text) + 1), 0, text, nullptr));
}

const char* allocatorText(const Dictionary* allocator, int64_t index) {
  if (allocator == nullptr || index < 0 || static_cast<uint64_t>(index) >= allocator->used) return nullptr;
  const auto* s = static_cast<const qel_varstring*>(allocator->entries[index].string);
  return s != nullptr ? s->value : nullptr;
}

}  // namespace

extern "C" {

int qel_set_user_var(InstructionHandle* ih, qel_varstring* name, qel_varstring* expression) {
  if (ih == nullptr || expression == nullptr) {
    qel_deleteVarStringS(name);
    return -1;
  }
  if (qel_eval_ifstate(ih) == 0) {
    qel_deleteVarStringS(name);
    return 0;
  }
  Matrix m = qel_handle_arith(ih, &expression, 0);
  if (m.heap == nullptr) {
    qel_freeMatrix(nullptr, m.allocator);
    int r = qel_setAnyVar(ih, expression, name);
    qel_deleteVarStringS(name);
    return r;
  }
  qel_trace_handler* h = ih->cs != nullptr ? ih->cs->trace_handler : nullptr;
  if (h != nullptr && h->debug != 0) qel_printMatrix(&m, h);
  if (name == nullptr) {
    qel::abortVariableOperation(ih, -6);
    qel_freeMatrix(m.heap, m.allocator);
    return -1;
  }
  const std::string base = name->value;
  int level = 0;
  int counter[kMaxLevels + 1] = {};
  // The variable for the current level: base.c1.....ck.
  auto current = [&]() {
    std::string n = base;
    for (int i = 1; i <= level; ++i) n += "." + std::to_string(counter[i]);
    return n;
  };
  auto close = [&]() {
    --level;
    if (level > 0 && level <= kMaxLevels) ++counter[level];
  };
  for (uint32_t i = 0; i < m.heap->used; ++i) {
    const qel_heap_element* e = qel_getHeapEl(&m, i);
    if (e == nullptr) continue;
    if (e->adm > 0 || e->adm == QEL_HEAP_EMPTY_GROUP) {
      ++level;
      if (level <= kMaxLevels) {  // deeper lists are not stored
        counter[level] = 0;
        setInt(ih, current(), e->adm > 0 ? e->adm : 0);
        counter[level] = 1;
      }
      if (e->adm == QEL_HEAP_EMPTY_GROUP) close();
    } else if (e->adm == QEL_HEAP_CLOSE) {
      close();
    } else {
      if (level <= kMaxLevels) {
        uint32_t kind = e->type & QEL_VS_KIND_MASK;
        if (kind == QEL_VS_NUMBER) {
          setInt(ih, current(), e->val);
        } else if (kind == QEL_VS_STRING) {
          const char* t = allocatorText(m.allocator, e->val);
          setText(ih, current(), t != nullptr ? t : "");
        }
        if (level > 0) ++counter[level];
      }
    }
  }
  qel_deleteVarStringS(name);
  qel_freeMatrix(m.heap, m.allocator);
  return 0;
}

}  // extern "C"
