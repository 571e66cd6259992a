// The program entry of tovapolicy.
#include "tovapolicy.h"

int main(int argc, char** argv) { return tovapolicy::policyMain(argc, argv); }
