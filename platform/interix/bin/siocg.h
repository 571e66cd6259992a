// Request and reply headers of the helper programs' packets (32-bit
// little-endian fields; msglen is filled in by the packet writer).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct msg_basehdr {
  int32_t msglen;
};

struct siocg_reqhdr {
  int32_t msglen;
  int32_t cmd;
};

struct siocg_outhdr {
  int32_t msglen;
  int32_t cmd;
  int32_t retcode;
  int32_t errnum;
};

// How the starting side keeps a running helper.
struct siocg_control_info {
  int32_t siocg_winnetconf_pid;
  int32_t siocg_pipeout;
  int32_t siocg_pipein;
};

#define SIOCG_BODY_MAX 1024

#ifdef __cplusplus
}
#endif
