#include "CSavedSignals.h"

namespace kelvo_base {

int _CNUMSIG = 0;
int _CSIGNAL[kSavedSignalSlots] = {};
struct sigaction _CSIGACT[kSavedSignalSlots] = {};

}  // namespace kelvo_base
