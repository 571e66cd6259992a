/*
 * Keeps the run depth that isRunningGlobalProcedure tests, zero at start.
 */
#include "QelStructure.h"

unsigned int QelStructure::cv_uGlobalProcedureDepth = 0;
