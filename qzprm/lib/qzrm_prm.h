// The calls of reliable messaging in cluster mode: start, settings, sending,
// the protocol engine's steering calls and receiving.
#ifndef QZRM_PRM_H
#define QZRM_PRM_H

#include <sys/time.h>
#include <sys/uio.h>

#include "qzrm_cb.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PRM_INIT_DEFAULT = 0, PRM_INIT_RR_IP_XMIT = 4, PRM_INIT_ENABLE_REVERSE_HB = 16 };

// Send flags (high four bits; the low 28 must be clear) and flags of a
// delivered message.
enum {
  PRM_NOACKS = (int)0x80000000u,
  PRM_EXPEDITE = 0x40000000,
  PRM_NODEDOWN = 0x20000000,
  PRM_FRAGMENTED = 0x10000000
};

// Pacing: microseconds slept per kilobyte sent, bytes not yet paced and
// kilobytes paced so far.
QZ_PRM_EXPORT extern int32_t PrmDelayUsecPerKB;
QZ_PRM_EXPORT extern int32_t PrmPaceBytes;
QZ_PRM_EXPORT extern int32_t PrmPacedKB;

QZ_PRM_EXPORT int PrmBaseInit(const char* serviceName, int* readSock, int* icmpSock, int initFlags);
QZ_PRM_EXPORT int PrmSvkInit(const char* serviceName, PrmCbFn_t callback, int* readSock,
                             int* icmpSock, int initFlags);
QZ_PRM_EXPORT int PrmInit(const char* serviceName, PrmCbFn_t callback, int* readSock,
                          int* icmpSock);
QZ_PRM_EXPORT void PrmSetDelayFactor(int usec);

#ifdef __cplusplus
}
#endif

#endif
