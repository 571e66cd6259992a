#include "QelPart.h"

// Constant-initialised: null before any static constructor runs.
QelMemAlloc::AllocInfo* QelPart::Request::s_pThrdAllocInfo = nullptr;
