/*
 * Keeps the state that expression parsers share during a parse: the read position, the allocator
 * that owns strings and arrays, and the diagnostics. String and array operands hold slot numbers
 * in the allocator, not pointers; storeLval hands slots out and releaseLval takes them back, both
 * keeping a hint to the first slot that may be free. Comparator arrays grow in place, with their
 * capacity kept in a side map by address. Call measureText after setting hvs, so that nextChar
 * need not search for the end.
 */
#include "encoder/qel_parse_control.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <unordered_map>

#include "util/qel_catalog.h"
#include "util/qel_memory.h"

int qel_comp_debug = 0;
int qel_arith_debug = 0;

namespace {

constexpr uint32_t kAllocatorSlots = 10;

void freeString(void* p) { qel_deleteVarStringS(static_cast<qel_varstring*>(p)); }

DictEntry asEntry(const stack_lval& v) {
  DictEntry e{};
  e.type = static_cast<uint32_t>(v.type);
  e.num = v.val;
  return e;
}

}  // namespace

namespace qel {

using Rooms = std::unordered_map<const void*, uint32_t>;

// Without a measured length the var string finds the end itself. At a known end the position stays
// put, so further calls keep giving -1.
int nextChar(qel_parse_control* pc) {
  qel_varstring* t = pc->hvs;
  if (pc->length < 0) return qel_incPosVarString(t);
  if (t == nullptr || t->u8val < 0 || t->u8val >= pc->length) return -1;
  // The unsigned cast keeps byte 0xFF as 255, which would otherwise look like the -1 for the end.
  return static_cast<unsigned char>(t->value[t->u8val++]);
}

void backChar(qel_parse_control* pc) { qel_decPosVarString(pc->hvs); }

void measureText(qel_parse_control* pc) {
  // The search stops at len, so text filling its buffer without a zero byte is not overrun. A null
  // hvs gives -1, which sends nextChar down the unmeasured path.
  pc->length = pc->hvs != nullptr ? static_cast<int64_t>(strnlen(pc->hvs->value, pc->hvs->len)) : -1;
}

uint32_t arrayRoom(const qel_parse_control* pc, const qel_comparitor_array* a) {
  if (a == nullptr) return 0;
  if (pc->rooms != nullptr) {
    const Rooms& r = *static_cast<const Rooms*>(pc->rooms);
    auto it = r.find(a);
    if (it != r.end()) return it->second;
  }
  return a->len;
}

// Room 4 and need 5 give 8 entries; room 4 and need 20 give 20. len is left alone, so raising it
// is up to the caller.
qel_comparitor_array* growArray(qel_parse_control* pc, qel_comparitor_array* a, uint32_t need) {
  uint32_t room = arrayRoom(pc, a);
  if (need <= room) return a;
  // At least double, so that a sequence of merges copies each entry O(1) times.
  uint64_t want = 2ull * room > need ? 2ull * room : need;
  // The doubling is done in 64 bits: a room of 3000000000 doubles to 6000000000 and is cut to
  // 4294967295, which still covers need.
  if (want > UINT32_MAX) want = UINT32_MAX;
  if (pc->rooms == nullptr) pc->rooms = new Rooms;
  Rooms& r = *static_cast<Rooms*>(pc->rooms);
  // The record is keyed by address and the block may move, so the old key goes before the call.
  r.erase(a);
  auto* grown = static_cast<qel_comparitor_array*>(
      qel_realloc(a, qel::arrayBytes<qel_comparitor_array>(static_cast<uint32_t>(want))));
  if (grown == nullptr) memory_problem(QEL_MP_NO_MEMORY);
  r[grown] = static_cast<uint32_t>(want);
  return grown;
}

qel_trace_handler* parseHandler(const qel_parse_control* pc) {
  return pc != nullptr && pc->ih != nullptr && pc->ih->cs != nullptr ? pc->ih->cs->trace_handler : nullptr;
}

// Whether the handler records messages of the level (severe always), so that
// a message nobody sees is not formatted.
bool levelOn(const qel_trace_handler* h, ParseLevel level) {
  uint32_t on = 0;
  switch (level) {
    case kParseFine: on = QEL_TRACE_FINE | QEL_TRACE_FINER | QEL_TRACE_FINEST; break;
    case kParseFiner: on = QEL_TRACE_FINER | QEL_TRACE_FINEST; break;
    case kParseFinest: on = QEL_TRACE_FINEST; break;
    case kParseWarning: on = QEL_TRACE_WARNING | QEL_TRACE_INFO; break;
    case kParseSevere: return true;
  }
  return (static_cast<uint32_t>(h->debug) & on) != 0;
}

void parseReport(qel_parse_control* pc, ParseLevel level, const char* origin, int number, const char* dflt, ...) {
  if (const qel_trace_handler* handler = parseHandler(pc); handler != nullptr && !levelOn(handler, level)) return;
  const char* fmt = number != 0 ? catfmt(7, number, dflt) : dflt;
  va_list ap;
  va_start(ap, dflt);
  va_list again;
  // The first vsnprintf, which only measures, uses up ap, so the second needs its own copy.
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(text.data(), text.size() + 1, fmt, again);
  va_end(again);
  qel_trace_handler* h = parseHandler(pc);
  // Diagnostics name the statement's place in the command text and the
  // offset in the expression where they arose.
  std::string place, where;
  bool diagnostic = level == kParseWarning || level == kParseSevere;
  if (diagnostic && pc != nullptr) {
    place = placeText(pc->ih, statementPlace(pc->ih));
    if (pc->hvs != nullptr && pc->position >= 0) {
      char buf[64];
      snprintf(buf, sizeof buf, " (expression offset %lld)", static_cast<long long>(pc->position));
      where = buf;
    }
  }
  bool newline = !where.empty() && !text.empty() && text.back() == '\n';
  if (newline) text.pop_back();
  if (h != nullptr) {
    // The message buffer holds the text cut to fit, the place kept whole.
    size_t keep = place.size() + where.size() + (newline ? 1 : 0);
    // One byte is kept for the terminator: a 100-byte buffer with 30 bytes of place, offset and
    // newline leaves 69 for the text.
    size_t room = sizeof h->message - 1 > keep ? sizeof h->message - 1 - keep : 0;
    if (text.size() > room) text.resize(room);
  }
  text = place + text + where;
  if (newline) text += '\n';
  if (h == nullptr) {
    fputs(text.c_str(), stdout);
    return;
  }
  // The finished text is passed as an argument, since it may quote an expression such as 1 % 2
  // whose percent sign must not be read as a format here.
  snprintf(h->message, sizeof h->message, "%s", text.c_str());
  switch (level) {
    case kParseFine: qel_trace_fine(h, origin, h->message); break;
    case kParseFiner: qel_trace_finer(h, origin, h->message); break;
    case kParseFinest: qel_trace_finest(h, origin, h->message); break;
    case kParseWarning: qel_trace_warning(h, origin, h->message); break;
    case kParseSevere: qel_trace_severe(h, origin, h->message); break;
  }
}

qel_varstring* lvalString(const qel_parse_control* pc, const stack_lval& v) {
  if (v.type != QEL_LVAL_STRING || pc == nullptr || pc->allocator == nullptr || v.val < 0 ||
      static_cast<uint64_t>(v.val) >= pc->allocator->used)
    return nullptr;
  return static_cast<qel_varstring*>(pc->allocator->entries[v.val].string);
}

// With slots 0 to 4 full, releasing 2 sets the hint to 2; the next store fills 2 and sets 3, and
// the one after finds 3 and 4 taken and appends 5.
stack_lval storeLval(qel_parse_control* pc, int32_t kind, void (*release)(void*), void* data) {
  Dictionary* d = pc->allocator;
  uint32_t slot = pc->free_hint;
  while (d != nullptr && slot < d->used && d->entries[slot].type != 0) ++slot;
  if (d == nullptr || slot >= d->used) {
    // The returned dictionary replaces the control's pointer; its last entry is the new one,
    // filled in below.
    pc->allocator = d = qel_add_refentry(d, nullptr);
    slot = d->used - 1;
  }
  DictEntry& e = d->entries[slot];
  e.type = static_cast<uint32_t>(kind);
  e._free_entry = release;
  e.string = data;
  pc->free_hint = slot + 1;
  return stack_lval{kind, slot};
}

void storeString(qel_parse_control* pc, qel_varstring* s, stack_lval* v) {
  *v = storeLval(pc, QEL_LVAL_STRING, freeString, s);
}

void releaseLval(qel_parse_control* pc, stack_lval* v) {
  // An array leaves the room records before its block goes: a later block
  // at the same address has its own room.
  if (v->type == QEL_LVAL_COMPARRAY && pc != nullptr && pc->rooms != nullptr && pc->allocator != nullptr &&
      v->val >= 0 && static_cast<uint64_t>(v->val) < pc->allocator->used)
    static_cast<Rooms*>(pc->rooms)->erase(pc->allocator->entries[v->val].string);
  DictEntry e = asEntry(*v);
  qel_invalidate_entry(pc != nullptr ? pc->allocator : nullptr, &e);
  // Only a slot below the hint lowers it, which keeps the slots under the hint occupied.
  if (pc != nullptr && (v->type == QEL_LVAL_STRING || v->type == QEL_LVAL_COMPARRAY) && v->val >= 0 &&
      static_cast<uint64_t>(v->val) < pc->free_hint)
    pc->free_hint = static_cast<uint32_t>(v->val);
  // Only this operand is reset; a copy made earlier still names the slot, which a later store can
  // fill with something else.
  v->type = QEL_LVAL_INVALID;
  v->val = 0;
}

}  // namespace qel

extern "C" {

qel_parse_control* qel_createParseControl(InstructionHandle* ih, int accept_undefd_vars) {
  auto* pc = static_cast<qel_parse_control*>(qel::mallocOrDie(sizeof(qel_parse_control)));
  *pc = qel_parse_control{};
  pc->ih = ih;
  pc->accept_undefd_vars = accept_undefd_vars;
  pc->position = -1;
  pc->length = -1;
  pc->allocator = qel_create_dicti(kAllocatorSlots);
  pc->allocator->size_inc = 1;
  return pc;
}

void qel_deleteParseControl(qel_parse_control* pc) {
  if (pc == nullptr) return;
  // An allocator that is to outlive the control must be taken out of the field first, or it is
  // freed here.
  if (pc->allocator != nullptr) qel_free_dict(pc->allocator);
  delete static_cast<qel::Rooms*>(pc->rooms);
  qel_free(pc);
}

void qel_printleft(stack_lval left, qel_parse_control* pc) {
  qel_trace_handler* h = qel::parseHandler(pc);
  // Returning here without a handler keeps traces off standard output, where parseReport would
  // send them.
  if (h == nullptr || h->debug == 0) return;
  const char* o = "qel_printleft";
  switch (left.type) {
    case QEL_LVAL_INT:
      qel::parseReport(pc, qel::kParseFinest, o, 7017, "Integer %x\n", static_cast<unsigned>(left.val));
      break;
    case QEL_LVAL_STRING: {
      qel_varstring* s = qel::lvalString(pc, left);
      qel::parseReport(pc, qel::kParseFinest, o, 7018, "String %s\n", s != nullptr ? s->value : "");
      break;
    }
    case QEL_LVAL_COMPARRAY: {
      qel::parseReport(pc, qel::kParseFinest, o, 7019, "ComparitorArray\n");
      DictEntry e = qel_get_entry(pc->allocator, static_cast<uint32_t>(left.val));
      if (left.val >= 0 && e.string != nullptr)
        qel_printQelComparitorArray(h, static_cast<const qel_comparitor_array*>(e.string));
      break;
    }
    default:
      qel::parseReport(pc, qel::kParseFinest, o, 7021, "Other Type %x\n", static_cast<unsigned>(left.type));
  }
}

void qel_parse_debug(int step, qel_parse_control* pc) {
  // Indexed by step; null marks the steps without a trace text, 7, 8 and 18. The texts serve as
  // format strings, so a percent sign in one would have to be doubled.
  static const char* const kSteps[] = {
      "COMPARITOR\n", "COMP & COMP\n", "COMP | COMP\n", "(COMP)\n", "!(COMP)\n", "VAR in fix\n",
      "VAR in var\n", nullptr, nullptr, "Found set\n", "ARITH\n", "ARITH * ARITH\n", "ARITH / ARITH\n",
      "ARITH + ARITH\n", "ARITH - ARITH\n", "ARITH & ARITH\n", "ARITH | ARITH\n", "(ARITH)\n", nullptr,
      "ELEMENT ARITH\n", "ELEMENT LIST\n", "ELEMENT NEST\n", "ELEMENT EMPTY\n"};
  qel_trace_handler* h = qel::parseHandler(pc);
  if (h == nullptr || h->debug == 0 || step < 0 || step >= static_cast<int>(sizeof kSteps / sizeof *kSteps) ||
      kSteps[step] == nullptr)
    return;
  // Steps 0 to 9 map to catalog numbers 7022 to 7031; from 10 on the number is 0 and the text is
  // used as it stands.
  qel::parseReport(pc, qel::kParseFinest, "qel_parse_debug", step <= 9 ? 7022 + step : 0, kSteps[step]);
}

int qel_generrorok(stack_lval*) { return -1; }
void qel_comp_error(const char*) {}
void qel_arith_error(const char*) {}

}  // extern "C"
