#include "helper_frame.h"

int main(int argc, char** argv) { return windiskhelper_main(argc, argv); }
