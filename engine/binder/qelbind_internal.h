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

#endif
