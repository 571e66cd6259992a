// The conversions of a message text, for deciding whether a text may be used
// as a format: positional ("%1$s") or plain ("%d") conversions, each with the
// kind of value it reads.
#pragma once

#include <cstdint>
#include <map>

#include "qz_cu.h"

namespace kelvo_rmf {

enum class RMValueKind { Int, Long, LongLong, Double, String, Pointer };

struct RMFormatInfo {
  bool valid = false;       // every conversion understood, not mixed
  bool positional = false;  // conversions carry "n$"
  unsigned count = 0;       // conversions in the text
  std::map<unsigned, RMValueKind> kinds;  // by 1-based index; one kind each
};

// Scans text ("%%" is a literal percent sign).
RMFormatInfo RMScanFormat(const char* text);
// True when `candidate` reads the same values as `reference`.
bool RMSameConversions(const char* candidate, const char* reference);
// The kind a cluster error argument of this type fills.
bool RMArgKind(cu_arg_type_t type, RMValueKind& kind);

}  // namespace kelvo_rmf
