// Private helpers of the binder's sources: building and recording trace
// lines, and number texts in the forms the lines use.
#ifndef ENGINE_QELBIND_INTERNAL_H
#define ENGINE_QELBIND_INTERNAL_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "binder/qelbind.h"
#include "binder/qelbind_memory.h"

namespace qelbind {

// True while the bind history records lines: hot loops test it before they
// format a line.
inline bool historyOn() {
  return QelBinderMemory::current != nullptr && QelBinderMemory::current->traceLevel() != 0;
}
// Records the line in the bind history (category 1), built on the pool.
inline void trace(const std::string& line) {
  if (!historyOn()) return;
  IString s(binderPool(), line.c_str());
  recordBindHistory(s);
}
// A fixed line costs no copy while the history is off.
inline void trace(const char* line) {
  if (!historyOn()) return;
  IString s(binderPool(), line);
  recordBindHistory(s);
}
inline void traceIf(uint32_t traceLevel, const std::string& line) {
  if (traceLevel & BIND_TRACE_DETAIL) trace(line);
}
inline void traceIf(uint32_t traceLevel, const char* line) {
  if (traceLevel & BIND_TRACE_DETAIL) trace(line);
}
inline const char* nameOf(const resource_structure* r) { return r != nullptr && r->name != nullptr ? r->name : ""; }
// Eight upper-case hexadecimal digits.
inline std::string hex8(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}
// Lower-case hexadecimal without leading zeros.
inline std::string hexlc(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%x", v);
  return b;
}
inline std::string dec(long v) { return std::to_string(v); }
inline std::string udec(uint32_t v) { return std::to_string(v); }

}  // namespace qelbind


// Solving helpers: a line is built only while the history records.
#define QELBIND_TRACE(line)                               \
  do {                                                    \
    if (::qelbind::historyOn()) ::qelbind::trace(line);   \
  } while (0)

namespace qelbind {

// Tables of the problem proper (master_index below num_res).
inline bool tableInScope(const binding_problem_structure* bp, const option_table_structure* ot) {
  return ot->master_index >= 0 && ot->master_index < bp->num_res;
}
// The resource of entry i of mra, or null.
inline resource_structure* mraResource(const binding_problem_structure* bp, int32_t i) {
  if (bp == nullptr || bp->mra == nullptr || i < 0 || i >= bp->num_res || bp->mra[i] == nullptr) return nullptr;
  return bp->mra[i]->resource;
}
// Constraint code from resource i to resource j, 0 without a row.
inline int32_t conCode(const binding_problem_structure* bp, int32_t i, int32_t j) {
  if (bp->mra == nullptr || i < 0 || i >= bp->num_res || j < 0 || j >= bp->num_res || bp->mra[i] == nullptr ||
      bp->mra[i]->rescon == nullptr)
    return 0;
  return bp->mra[i]->rescon[j];
}
// Appends one line, made of up to four pieces, to the binder log and writes
// it to the bind history; the log takes the pieces without a copy.
inline void bindLogLine(const char* a, const char* b = "", const char* c = "", const char* d = "") {
  if (QelBinderMemory::current == nullptr) return;
  IString& log = QelBinderMemory::current->bindLog();
  log += a;
  log += b;
  log += c;
  log += d;
  log += '\n';
  if (historyOn()) trace(std::string(a) + b + c + d);
}
// The binder gives a problem up for want of binder memory: the binder log
// and the bind history say at which step and for how many resources.
inline void reportNoMemory(const std::string& step, int32_t numRes) {
  const std::string n = dec(numRes);
  bindLogLine("Binder memory cannot hold the binding problem (", step.c_str(), (", " + n).c_str(), " resources)");
}
// Takes back the usage charges recorded for the decision on od (none when
// it has none).
void unchargeDecision(binding_problem_structure* bp, option_structure* od);
inline bool online(const resource_structure* r) { return (r->observed_status & OBS_ONLINE) != 0; }
inline bool uncontrollableEquiv(const resource_structure* r) {
  return (r->nature & NAT_EQUIVALENCY) && (r->nature & NAT_UNCONTROLLABLE);
}

}  // namespace qelbind

#endif
