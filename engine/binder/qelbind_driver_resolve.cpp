// A stand-in for the solver's entry while the solver is not part of the
// build: every problem stays unsolved, so the cycle takes its no-solution
// path. It is compiled only while engine/binder has no qelbind_solve.cpp,
// and is weak, so the solver's own definition takes its place.
#include "binder/qelbind_driver.h"

#if !__has_include("qelbind_solve.cpp")
__attribute__((weak)) QEL_BOOL binder_resolve(binding_problem_structure*) { return 0; }
#endif
