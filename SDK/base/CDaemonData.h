// The private record of CDaemon.
#pragma once

#include <pthread.h>

#include "CTraceComponent.h"
#include "dae.h"

namespace kelvo_base {

// itsFlags bits.
enum : int {
  kDaemonExitOnStop = 1,  // leave the process at once on a stop request
  kDaemonExiting = 16,    // stopExecution ran
};

struct CDaemonData {
  int itsExitCode;
  int itsExitFlag;
  pthread_t itsThreadId;  // the thread last in handleSVK; 0 until then
  int itsInited;
  long itsWorkspaceAllowance;  // bytes; the full long init takes
  int itsFlags;
  CTraceComponent* itsTraceComponent;  // "_SDK"
  int itsTraceSize;
  char* itsDefaultTraceString;      // owned
  char* itsDefaultLongTraceString;  // owned
  dae_req_sock_t itsSVK_callbacks;
  int itsSVK_socket;
  int itsDaemonStarted;  // start-mode mask to and from dae_init
  int itsIgnoreStopFlag;
  pthread_mutex_t itsMutex;
};

}  // namespace kelvo_base
