// RMVerUpdGbl: construction, dispatch of the group services notifications,
// waits and destruction.
#include "RMVerUpdGbl.h"
