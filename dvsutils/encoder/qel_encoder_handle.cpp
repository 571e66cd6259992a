// The instruction handle, its parameter and if-state stacks, and the
// encoder's message routing.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "util/qel_catalog.h"
#include "encoder/qel_enc_scratch.h"
#include "encoder/qel_encoder.h"
#include "util/qel_memory.h"
#include "encoder/qel_operand.h"

namespace {

constexpr uint32_t kStackSlots = 40;
constexpr uint32_t kTokenCapacity = 4;

void vreport(InstructionHandle* ih, qel::EncLevel level, const char* origin, int set, int number, const char* dflt,
             va_list ap) {
  qel_trace_handler* h = ih != nullptr && ih->cs != nullptr ? ih->cs->trace_handler : nullptr;
  if (!qel::encLevelOn(ih, level)) return;
  const char* fmt = number != 0 ? qel::catfmt(set, number, dflt) : dflt;
  if (h == nullptr) {
    vprintf(fmt, ap);
    return;
  }
  vsnprintf(h->message, sizeof h->message, fmt, ap);
  switch (level) {
    case qel::kEncFine: qel_trace_fine(h, origin, h->message); break;
    case qel::kEncFiner: qel_trace_finer(h, origin, h->message); break;
    case qel::kEncFinest: qel_trace_finest(h, origin, h->message); break;
    case qel::kEncSevere: qel_trace_severe(h, origin, h->message); break;
    case qel::kEncWarning: qel_trace_warning(h, origin, h->message); break;
    case qel::kEncInfo: qel_trace_info(h, origin, h->message); break;
  }
}

void releaseEntry(InstructionHandle* ih, DictEntry& e) {
  if (qel::borrows(e)) qel::scratchOf(ih).release();
  else if (qel::borrowsIn(e)) qel::releaseBorrowingArray(ih, e.type, e.string);
  else if (e.string != nullptr && e.type == 15) qel::deleteQuery(static_cast<qel_table_desc*>(e.string));
  else if (e.string != nullptr && e.type != 1) qel_deleteData(static_cast<int32_t>(e.type), e.string);
  e = DictEntry{};
}

}  // namespace

namespace qel {
void deleteQuery(qel_table_desc* q) {
  if (q == nullptr) return;
  for (uint32_t i = 0; q->fixcolentrymap.qualifier != nullptr && i < q->fixcolentrymap.len; ++i)
    qel_free(q->fixcolentrymap.qualifier[i]);
  qel_deleteQelTableDesc(q);
}

void encSend(InstructionHandle* ih, EncLevel level, const char* origin, int set, int number, const char* dflt, ...) {
  va_list ap;
  va_start(ap, dflt);
  vreport(ih, level, origin, set, number, dflt, ap);
  va_end(ap);
}

void encDebugSend(InstructionHandle* ih, const char* origin, int set, int number, const char* dflt, ...) {
  qel_trace_handler* h = ih != nullptr && ih->cs != nullptr ? ih->cs->trace_handler : nullptr;
  if (h == nullptr) return;
  va_list ap;
  va_start(ap, dflt);
  vsnprintf(h->message, sizeof h->message, number != 0 ? qel::catfmt(set, number, dflt) : dflt, ap);
  va_end(ap);
  qel_trace_info(h, origin, h->message);
}
}  // namespace qel

extern "C" {

InstructionHandle* qel_createInstructionHandle(CompleteStream* cs) {
  auto* ih = static_cast<InstructionHandle*>(qel::mallocOrDie(sizeof(InstructionHandle)));
  ih->cs = cs;
  ih->stack = qel_create_dicti(kStackSlots);
  ih->ifstate = qel_create_dicti(kStackSlots);
  ih->token = qel_createVarString(kTokenCapacity);
  ih->tp = time(nullptr);
  return ih;
}

void qel_deleteInstructionHandle(InstructionHandle* ih) {
  if (ih == nullptr) return;
  for (uint32_t i = 0; i < ih->stack->used; ++i) releaseEntry(ih, ih->stack->entries[i]);
  qel_free(ih->stack);
  qel_free(ih->ifstate);
  qel_free(ih->globalPath);
  qel_free_dict(ih->varheap);
  qel_free_dict(ih->where.includes);
  qel_free_dict(ih->where.if_places);
  qel_free_dict(ih->where.branch_places);
  delete static_cast<qel::HandleScratch*>(ih->scratch);
  qel_free(ih);
}

void qel_stack_store(InstructionHandle* ih, void* data, uint32_t type) {
  DictEntry e{};
  e.type = type;
  e.string = data;
  ih->stack = qel::dictAppend(ih->stack, e);
}

void qel_stack_free(InstructionHandle* ih, int32_t position) {
  if (position < 0) {
    qel::encReportAt(ih, qel::kEncSevere, "qel_stack_free", 5, 5208, "Negative stack position\n");
    return;
  }
  ih->add_to_stack = 0;
  uint32_t pos = static_cast<uint32_t>(position);
  if (ih->stack->_stack_pos != 0) {
    pos = ih->stack->_stack_pos;
    ih->stack->_stack_pos = 0;
    ih->add_to_stack = 1;
  }
  for (uint32_t i = ih->stack->used; i-- > pos;) releaseEntry(ih, ih->stack->entries[i]);
  if (pos < ih->stack->used) ih->stack->used = pos;
}

void* qel_stack_gettop(InstructionHandle* ih) { return qel_stack_getpos(ih, 1); }
uint32_t qel_stack_gettopi(InstructionHandle* ih) { return qel_stack_getposi(ih, 1); }

void* qel_stack_getpos(InstructionHandle* ih, uint32_t distance) {
  if (distance == 0 || distance > ih->stack->used) return nullptr;
  return ih->stack->entries[ih->stack->used - distance].string;
}

uint32_t qel_stack_getposi(InstructionHandle* ih, uint32_t distance) {
  if (distance == 0 || distance > ih->stack->used) return 0;
  return ih->stack->entries[ih->stack->used - distance].type;
}

void qel_stack_print(InstructionHandle* ih) {
  printf(qel::catfmt(5, 5100, "stk at %d\n"), static_cast<int>(ih->stack->used));
  for (uint32_t i = 0; i < ih->stack->used; ++i)
    printf(qel::catfmt(5, 5101, "entry %3d: '%p %x'\n"), static_cast<int>(i), ih->stack->entries[i].string,
           ih->stack->entries[i].type);
}

void qel_test_stack(InstructionHandle* ih, uint32_t count) {
  uint32_t n = count < ih->stack->used ? count : ih->stack->used;
  for (uint32_t i = ih->stack->used - n; i < ih->stack->used; ++i) {
    const DictEntry& e = ih->stack->entries[i];
    if (e.string == nullptr || e.type >= 0x80 || e.type == 1) continue;
    qel::encReportAt(ih, qel::kEncSevere, "qel_test_stack", 5, 5102, "MEMORY LEAK\n");
    qel_trace_handler* h = ih->cs != nullptr ? ih->cs->trace_handler : nullptr;
    if (h != nullptr && h->debug != 0) qel_stack_print(ih);
    abort();
  }
}

int qel_eval_ifstate(InstructionHandle* ih) {
  for (uint32_t i = 0; i < ih->ifstate->used; ++i) {
    int64_t v = ih->ifstate->entries[i].num;
    if (v != 0 && v != QEL_IF_TRUE && v != QEL_ELSE_OF_FALSE) return 0;
  }
  return 1;
}

void qel_if_ifstate(InstructionHandle* ih, int condition) {
  ih->ifstate = qel_add_numentry(ih->ifstate, condition != 0 ? QEL_IF_TRUE : QEL_IF_FALSE);
}

void qel_else_ifstate(InstructionHandle* ih) {
  if (ih->ifstate->used == 0) return;
  int64_t& v = ih->ifstate->entries[ih->ifstate->used - 1].num;
  v = (v & ~int64_t{4}) | 8;
}

void qel_end_ifstate(InstructionHandle* ih) {
  if (ih->ifstate->used > 0) --ih->ifstate->used;
}

void qel_print_ifstate(InstructionHandle* ih) {
  qel_trace_handler* h = ih->cs != nullptr ? ih->cs->trace_handler : nullptr;
  if (h != nullptr && h->debug != 0) {
    for (uint32_t i = 0; i < ih->ifstate->used; ++i)
      printf("If Clause %d: %p\n", static_cast<int>(i), reinterpret_cast<void*>(ih->ifstate->entries[i].num));
  }
  putchar('\n');
}

}  // extern "C"
