// A stand-in for the solver's entry while the solver is not part of the
// build: every problem stays unsolved, so the bind cycle takes its
// no-solution path. It compiles to nothing once engine/binder holds
// qelbind_solve.cpp; it is weak besides, and its name sorts after that file,
// so in the static library the solver's own definition is the one found.
// Delete this file once the solver is in.
#include "binder/qelbind_driver.h"

#if !__has_include("qelbind_solve.cpp")
__attribute__((weak)) QEL_BOOL binder_resolve(binding_problem_structure*) { return 0; }
#endif
