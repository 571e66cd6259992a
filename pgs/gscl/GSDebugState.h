// The debug level as the library's own hot paths read it (internal to the
// library): a category that is off costs two atomic loads and no call.
#pragma once

#include <atomic>

#include "GSDebug.h"

namespace kelvo_gscl {

// Set from GSCL_DBGLVL on first use (dbg_inited then 1), or by GSSetDebugLevel.
extern std::atomic<int> dbg_level;
extern std::atomic<int> dbg_inited;

// The same answer as GSDebugging(mask).
inline bool gscl_debugging(int mask) {
  if (!dbg_inited.load(std::memory_order_acquire)) return GSDebugging(mask) != 0;
  return mask == 0 || (mask & dbg_level.load(std::memory_order_relaxed)) != 0;
}

}  // namespace kelvo_gscl

// GSdebugf whose arguments (a client's id text, say) are evaluated only
// when the level is on.
#define GSCL_TRACE(level, ...)                                               \
  do {                                                                       \
    if (kelvo_gscl::gscl_debugging(level)) GSdebugf((level), __VA_ARGS__);   \
  } while (0)
