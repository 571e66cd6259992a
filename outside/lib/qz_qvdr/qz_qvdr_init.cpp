/*
 * Passes a non-empty FC_TEST_INIT_RESULT through atoi as the result, otherwise answers 0.
 */
#include "qz_qvdr_init.h"

#include <stdlib.h>

extern "C" {

int fc_init_1(int options) {
  const char* scripted = getenv("FC_TEST_INIT_RESULT");
  if (scripted != nullptr && *scripted != '\0') return atoi(scripted);
  return 0;
}

}  // extern "C"
