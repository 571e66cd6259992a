// Start of the fragmenting layer from its environment, the UDP receive
// buffer, the settings report, run-time parameters, statistics by name and
// the core's timer and state calls under the layer's lock.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "qz2prm_int.h"
#include "qzrm_debug.h"

namespace {

// Bounds in bytes, 4 MiB and 64 KiB, for the receive buffer that qz2PrmInit requests.
constexpr long kMaxRecvSpace = 4194304;
constexpr long kMinRecvSpace = 65536;

struct Statistic {
  // A null name ends the table; qz2PrmGetStatistic relies on that to stop.
  const char* varName;
  // Points at the core's live counter, so each query reads the current value, under ioMutex.
  uint32_t* value;
};

const Statistic QZ2PRM_statistics[] = {
    {"PRMsendmsgCalls", &PRM_statistics.PRMsendmsgCalls},
    {"PRMsendmsgErrors", &PRM_statistics.PRMsendmsgErrors},
    {"PRMsendmsgBytes", &PRM_statistics.PRMsendmsgBytes},
    {"PRMrecvmsgCalls", &PRM_statistics.PRMrecvmsgCalls},
    {"PRMrecvmsgErrors", &PRM_statistics.PRMrecvmsgErrors},
    {"PRMrecvmsgBytes", &PRM_statistics.PRMrecvmsgBytes},
    {"PRMretriedSyn", &PRM_statistics.PRMretriedSyn},
    {"PRMretriedData", &PRM_statistics.PRMretriedData},
    {nullptr, nullptr},
};

// Flag letters: A PRM_NOACKS, E PRM_EXPEDITE, N PRM_NODEDOWN.
uint32_t letterBits(char c) {
  // Either case is accepted, and any other character gives 0, which leaves a mask built from it
  // unchanged.
  switch (c) {
    case 'A':
    case 'a':
      return 0x80000000u;
    case 'E':
    case 'e':
      return 0x40000000u;
    case 'N':
    case 'n':
      return 0x20000000u;
    default:
      return 0;
  }
}

void report(long recvSpace) {
  const uint32_t r = QZ2PRM_removeFlagMask, i = QZ2PRM_insertFlagMask;
  printf("qz2PrmInit - reconfigurable global settings:\n");
  printf("\tQZ2PRM_removeFlagMask = %u\n", r);
  printf("\tQZ2PRM_insertFlagMask = %u\n", i);
  // The two masks read in opposite senses: a flag is stripped when its bit is clear in the remove
  // mask, and added when its bit is set in the insert mask.
  if (!(r & 0x80000000u)) printf("\t\tPRM_NOACKS flag will be stripped\n");
  if (!(r & 0x40000000u)) printf("\t\tPRM_EXPEDITE flag will be stripped\n");
  if (!(r & 0x20000000u)) printf("\t\tPRM_NODEDOWN flag will be stripped\n");
  if (i & 0x80000000u) printf("\t\tPRM_NOACKS flag will be added\n");
  if (i & 0x40000000u) printf("\t\tPRM_EXPEDITE flag will be added\n");
  if (i & 0x20000000u) printf("\t\tPRM_NODEDOWN flag will be added\n");
  printf("\tQZ2PRM_fastTransmit = %d\n", QZ2PRM_fastTransmit ? 1 : 0);
  printf("\tQZ2PRM_mcastFastTransmit = %d\n", QZ2PRM_mcastFastTransmit ? 1 : 0);
  printf("\tQZRM_Message::defaultMTU = %u\n", QZRM_Message::getDefaultMTU());
  printf("\tQZRM_Message::defaultAssemblyTimeout = %u\n", QZRM_Message::getDefaultAssemblyLifetime());
  printf("\tBuffer drain delay = %d microseconds.\n", PRM_bufferSpaceDelay);
  printf("\tOnly one callback per multicast = %d\n", PRM_onlyOneCallbackPerMulticast);
  printf("\tReset sessions on purge = %d\n", PRM_resetSessionsOnPurge);
  printf("\tMaximum sends without pause = %d\n", PRM_maximumSendsWithoutPause);
  printf("\tMinimum UDP receive buffer size = %ld bytes\n", recvSpace);
  printf("Permanent, compile-time-specified capabilities:\n");
  printf("\tMaximum elements in iovec array = %d\n", PRM_MAX_IOVEC);
  printf("\tDefault MTU = %d bytes\n", static_cast<int>(QZRM_Message::kDefaultMTU));
  printf("\tDefault assembly lifetime = %d seconds\n", static_cast<int>(QZRM_Message::kDefaultLifetime));
  printf("\tPer-destination acknowledgement tracking disabled\n");
  printf("\tSupport for per-host MTUs enabled\n");
  printf("\tSupport for mismatched MTUs enabled\n");
  fflush(stdout);
}

}  // namespace

using namespace qz2prm;

extern "C" {

int qz2PrmInit(const char* serviceName, qz2PrmCallback_t callback, int* readFD, int* icmpFD,
               PrmInitFlags_t initFlags) {
  // Stored before the core is started with handlerForPRMcallbacks, so a completion that comes
  // early already finds the user's callback.
  userCallback = callback;
  if (const char* v = getenv("QZRM_DEFAULT_MTU"))
    QZRM_Message::setDefaultMTU(static_cast<uint32_t>(strtol(v, nullptr, 0)));
  if (const char* v = getenv("QZRM_DEFAULT_ASSEMBLY"))
    QZRM_Message::setDefaultAssemblyLifetime(static_cast<uint32_t>(atoi(v)));
  if (const char* v = getenv("QZ2RM_FAST_FRAME_TRANSMIT")) {
    // Bit 1 is for single destinations and bit 2 for multicast: 3 turns both on, 2 only multicast.
    // Text that is no number gives 0 and turns both off.
    const int bits = atoi(v);
    QZ2PRM_fastTransmit = (bits & 1) != 0;
    QZ2PRM_mcastFastTransmit = (bits & 2) != 0;
  }
  if (const char* v = getenv("QZ2RM_REMOVE_FLAG_MASK")) {
    // Starts with all bits set, and each letter clears its own: "AE" gives 0x3fffffff. The insert
    // mask below is built the other way, from 0, so "N" gives 0x20000000.
    uint32_t mask = 0xffffffffu;
    for (const char* c = v; *c != '\0'; ++c) mask &= ~letterBits(*c);
    QZ2PRM_removeFlagMask = mask;
  }
  if (const char* v = getenv("QZ2RM_INSERT_FLAG_MASK")) {
    uint32_t mask = 0;
    for (const char* c = v; *c != '\0'; ++c) mask |= letterBits(*c);
    QZ2PRM_insertFlagMask = mask;
  }
  if (const char* v = getenv("QZ2RM_DRAIN_DELAY")) PRM_bufferSpaceDelay = atoi(v);
  const char* single = getenv("QZRM_SINGLE_MCAST_CALLBACK");
  // Unlike the settings around it, this one is written even when its variable is absent, which
  // sets it to 0.
  PRM_onlyOneCallbackPerMulticast = single != nullptr ? atoi(single) : 0;
  if (const char* v = getenv("QZ2RM_RESET_SESSIONS")) PRM_resetSessionsOnPurge = atoi(v);
  if (const char* v = getenv("QZ2RM_MAX_SENDS")) PRM_maximumSendsWithoutPause = atoi(v);
  const char* space = getenv("QZ2RM_UDP_RECV_SPACE");
  const long asked = space != nullptr ? strtol(space, nullptr, 0) : 0;

  int rc;
  {
    std::lock_guard<std::recursive_mutex> io(ioMutex);
    // Only the IPv6 start receives initFlags; PrmInit has no parameter for them. Both are given
    // the layer's own handler, not the user's callback, because the core reports single frames.
    if (initFlags & PRM_INIT_USE_AF_INET6_SOCK) {
      prm_dbgf(2, "PRM_qz2PrmInit(): initFlags has IPv6 enabled\n");
      rc = PrmSvkInit(serviceName, handlerForPRMcallbacks, readFD, icmpFD, initFlags);
    } else {
      prm_dbgf(2, "PRM_qz2PrmInit(): initFlags has no IPv6 enabled\n");
      rc = PrmInit(serviceName, handlerForPRMcallbacks, readFD, icmpFD);
      fflush(stdout);
    }
  }
  long recvSpace = asked;
  if (rc == 0 && readFD != nullptr) {
    // No request, or one above the maximum, becomes the maximum, and anything below the minimum is
    // raised to it: 10000000 gives 4194304 and 1000 gives 65536.
    recvSpace = asked == 0 || asked > kMaxRecvSpace ? kMaxRecvSpace : asked;
    if (recvSpace < kMinRecvSpace) recvSpace = kMinRecvSpace;
    int current = 0;
    socklen_t len = sizeof current;
    // The socket is left alone when its buffer already lies between the wanted size and the
    // maximum. If getsockopt fails, current stays 0, so neither branch is taken and the wanted
    // size is what gets reported.
    if (getsockopt(*readFD, SOL_SOCKET, SO_RCVBUF, &current, &len) == 0 &&
        (current < recvSpace || current > kMaxRecvSpace)) {
      int want = static_cast<int>(recvSpace);
      setsockopt(*readFD, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    } else if (current >= recvSpace && current <= kMaxRecvSpace) {
      // An accepted buffer may be larger than asked, and the report should show the size in
      // effect.
      recvSpace = current;
    }
    fflush(stdout);
  }
  // The report depends only on the variable being set, not on its value or on rc. After a failed
  // start it shows the size as asked, without the bounds applied.
  if (getenv("PRM_DBGLVL") != nullptr) report(recvSpace);
  return rc;
}

int qz2PrmSet(int intervalLength, int intervalCount, int totalSeconds, int) {
  std::lock_guard<std::recursive_mutex> io(ioMutex);
  // The caller's fourth argument is ignored; the core is always given 1.
  return PrmSet(intervalLength, intervalCount, totalSeconds, 1);
}

unsigned qz2PrmSetParameter(const char* parameterName, unsigned parameterValue) {
  if (parameterName == nullptr) return 0;
  const std::string name = parameterName;
  // The old value is returned, starting from 0. A null name also returns 0, so that result alone
  // does not show that a parameter was changed.
  unsigned old = 0;
  if (name == "removeFlagMask") {
    old = QZ2PRM_removeFlagMask;
    QZ2PRM_removeFlagMask = parameterValue;
  } else if (name == "fastTransmit") {
    old = QZ2PRM_fastTransmit ? 1 : 0;
    // Any nonzero value turns the switch on, and the old state is returned as 0 or 1.
    QZ2PRM_fastTransmit = parameterValue != 0;
  } else if (name == "mcastFastTransmit") {
    old = QZ2PRM_mcastFastTransmit ? 1 : 0;
    QZ2PRM_mcastFastTransmit = parameterValue != 0;
  } else if (name == "mtu") {
    old = QZRM_Message::getDefaultMTU();
    // A value of 0 restores the built-in MTU, so reading the parameter back then gives that
    // default and not 0.
    QZRM_Message::setDefaultMTU(parameterValue);
  } else if (name == "assemblyLifetime") {
    old = QZRM_Message::getDefaultAssemblyLifetime();
    QZRM_Message::setDefaultAssemblyLifetime(parameterValue);
  } else if (name == "bufferDrainDelay") {
    // This variable belongs to the core, which runs under ioMutex, so it is exchanged under the
    // same lock.
    std::lock_guard<std::recursive_mutex> io(ioMutex);
    old = static_cast<unsigned>(PRM_bufferSpaceDelay);
    PRM_bufferSpaceDelay = static_cast<int32_t>(parameterValue);
  } else if (name == "resetSessions") {
    std::lock_guard<std::recursive_mutex> io(ioMutex);
    old = static_cast<unsigned>(PRM_resetSessionsOnPurge);
    PRM_resetSessionsOnPurge = static_cast<int32_t>(parameterValue);
  } else {
    // Names not matched above are tried as assembly bounds, where a value of 0 restores that
    // bound's default.
    setAssemblyBound(parameterName, parameterValue, &old);
  }
  return old;
}

unsigned qz2PrmGetStatistic(const char* attributeName) {
  // All bits set stands for "no such statistic", for a null name as for an unknown one. Names must
  // match exactly, including case.
  if (attributeName == nullptr) return 0xffffffffu;
  for (const Statistic* s = QZ2PRM_statistics; s->varName != nullptr; ++s)
    if (strcmp(s->varName, attributeName) == 0) {
      std::lock_guard<std::recursive_mutex> io(ioMutex);
      return *s->value;
    }
  return 0xffffffffu;
}

struct timeval qz2PrmNextTime(void) {
  std::lock_guard<std::recursive_mutex> io(ioMutex);
  return PrmNextTime();
}

int qz2PrmRetry(void) {
  std::lock_guard<std::recursive_mutex> io(ioMutex);
  int rc = PrmRetry();
  // A message that finishes during PrmRetry may still be on the core's list when the handler
  // retires it, so it is parked. Once the call is over, the core may have let go of it and it can
  // be deleted.
  sweepRetired();
  return rc;
}

int qz2PrmWaiting(void) {
  std::lock_guard<std::recursive_mutex> io(ioMutex);
  return PrmWaiting();
}

void qz2PrmDumpAllState(int dumpNodeState) {
  std::lock_guard<std::recursive_mutex> io(ioMutex);
  PrmDumpAllState(dumpNodeState);
}

}  // extern "C"
