// The Zelm probe: never one on this platform.
#include "qz_hasvcs.h"

extern "C" {

char diag_cu_is_running_on_an_mm_zelm[256] = {};

uint32_t cu_is_running_on_an_mm_zelm_1(void) { return 0; }

}  // extern "C"
