// Placeholders of the event integration functions: the plug-in library
// sends nothing itself; the console's program brings the working ones.
#include "PubLUMQ.h"

extern "C" {
int pub_nrx_open(void**, const char*) { return -1; }
int pub_nrx_publish(void**, const char*) { return -1; }
void pub_nrx_close(void**) {}
}
