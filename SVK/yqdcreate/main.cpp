/*
 * Hands the command line to compilerMain and returns its result.
 */
#include "yqdcreate.h"

int main(int argc, char** argv) {
    return yqdc::compilerMain(argc, argv);
}
