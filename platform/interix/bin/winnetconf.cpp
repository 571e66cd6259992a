#include "helper_frame.h"

int main(int argc, char** argv) { return winnetconf_main(argc, argv); }
