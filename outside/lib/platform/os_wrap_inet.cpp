// Address text conversions of the porting library.
#include <arpa/inet.h>

#include "os_platform.h"

extern "C" {

int __wrap_inet_pton(int af, const char* src, void* dst) { return inet_pton(af, src, dst); }

const char* __wrap_inet_ntop(int af, const void* src, char* dst, socklen_t size) {
  return inet_ntop(af, src, dst, size);
}

}  // extern "C"
