// regmigrate [-t]: migrates the event-response manager's registry tables.
#include "regmigrate.h"

int main(int argc, char** argv) { return regmigrate::run(argc, argv, "/tmp/rmTrace"); }
