// The first-failure data capture environment of a process: fc_init_1 sets
// it up and answers 0 (42: already set up, also usable). The stand-in takes
// the answer from the environment variable FC_TEST_INIT_RESULT when it is
// set, so that tests can run a program without the environment.
#pragma once

#include "qz_qvdr.h"

#ifdef __cplusplus
extern "C" {
#endif

QZ_QVDR_EXPORT int fc_init_1(int options);

#ifdef __cplusplus
}
#endif
