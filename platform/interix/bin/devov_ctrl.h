// winnetconf's dead-man switch request: the driver's kernel service
// installed, started and stopped, and the switch driven through its device.
#pragma once

#include <stdint.h>

#define SIOHADMSCTRL_CODE ((int32_t)0xC0106928u)
#define HADMSREQ_SIZE 16

// The driver's control codes (device type 0x9C40, buffered, any access).
#define DEVOV_IOCTL_SHUTDOWN 0x9C402400u
#define DEVOV_IOCTL_REARM_DMS 0x9C402404u
#define DEVOV_IOCTL_SUSPEND_DMS 0x9C402408u
#define DEVOV_IOCTL_QUERY_STATE 0x9C402414u

#define HADMS_LOAD 1
#define HADMS_UNLOAD 2
#define HADMS_QUERY 3
#define HADMS_REARM 4
#define HADMS_SUSPEND 5
#define HADMS_SHUTDOWN 6

struct hadmsstatus {
  int32_t suspended;
  int32_t expiration_msec;
};

struct hadmsreq {
  int32_t request;
  int32_t param;
  struct hadmsstatus status;
};

// Runs the request, updating it in place (the query fills status); its
// retcode, with errno left as the reply's errnum.
int ioctl_SIOHADMSCTRL(struct hadmsreq* req);

// One control request to the device; for the query the answer (with its
// NUL, cut to outLen) goes to out and its length to *outUsed. 0, or -1 with
// errno 2, 9 or 5.
int devovCommand(uint32_t code, int32_t param, char* out, int outLen, int* outUsed);
int loadDEVOVDriver(void);
int unloadDEVOVDriver(void);
// The decimal value after "key=" in the driver's answer, up to a blank; -1
// when the key or its value is missing.
int valueFromResponse(const char* key, const char* answer);
// 1 on x64, 0 on x86, -1 on other machines, -2 when the probe is missing.
int system64(void);
