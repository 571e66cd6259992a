// The signal dispositions a daemon had when it started. CDaemon::init fills
// the table once; the child-command runner restores from it in a child
// before the exec. Empty (count 0) in a process without a daemon object.
#pragma once

#include <signal.h>

#include "qz_dev_export.h"

namespace kelvo_base {

// Room for signals 1 to 32 and one spare.
constexpr int kSavedSignalSlots = 33;

// Number of entries in use.
extern QZ_DEV_EXPORT int _CNUMSIG;
// Signal numbers, entry by entry.
extern QZ_DEV_EXPORT int _CSIGNAL[kSavedSignalSlots];
// The action each signal had, entry by entry.
extern QZ_DEV_EXPORT struct sigaction _CSIGACT[kSavedSignalSlots];

}  // namespace kelvo_base
