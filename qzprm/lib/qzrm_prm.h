// The calls of reliable messaging in cluster mode: start, settings, sending,
// the protocol engine's steering calls and receiving.
#pragma once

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
// Refreshes the cluster key from the topology daemon; returns whether
// security is on and stores the current key's version when version is set.
QZ_PRM_EXPORT int PrmSecStatus(long* version);

// Sending. The caller's buffers stay in use until the message completes.
QZ_PRM_EXPORT int PrmSendMsg(int node, const struct iovec* iov, int iovCnt, int applHandle, int flags);
QZ_PRM_EXPORT int PrmSendTo(int node, const void* message, int length, int applHandle, int flags);
QZ_PRM_EXPORT int PrmMcastMsg(const int* nodes, int nodeCnt, const struct iovec* iov, int iovCnt,
                              int applHandle, int flags);
QZ_PRM_EXPORT int PrmMcastTo(const int* nodes, int nodeCnt, const void* message, int length,
                             int applHandle, int flags);
// Builds and sends one packet of the given type to the node.
QZ_PRM_EXPORT int PrmXmit(uint16_t msgType, PrmNodeCB_t* pNode, PrmMsg_t** ppMsg);

// The protocol engine and the caller's steering calls.
QZ_PRM_EXPORT int PrmSet(int intervalSecs, int intervals, int totalSecs, int sendWindow);
QZ_PRM_EXPORT struct timeval PrmNextTime(void);
QZ_PRM_EXPORT int PrmRetry(void);
QZ_PRM_EXPORT int PrmWaiting(void);
QZ_PRM_EXPORT int PrmKickProtocol(int node);
QZ_PRM_EXPORT int PrmGiveUp(PrmResult_t result, int oneOrAll);
QZ_PRM_EXPORT int PrmTryAgain(PrmResult_t result);
QZ_PRM_EXPORT int PrmPurge(int applHandle);
QZ_PRM_EXPORT int PrmPurgeDestinations(int count, const int* destList, int doCallback);
QZ_PRM_EXPORT int PrmQueryActiveDestinations(int applHandle, int* listSize, int* nodeList);

// Completions of the message in the node's window (or the given one).
QZ_PRM_EXPORT void PrmSuccess(PrmNodeCB_t* pNode);
QZ_PRM_EXPORT void PrmTimedOut(PrmNodeCB_t* pNode);
QZ_PRM_EXPORT void PrmUnreach(PrmNodeCB_t* pNode);
QZ_PRM_EXPORT void PrmPortUnreach(PrmNodeCB_t* pNode);
QZ_PRM_EXPORT void PrmSuccessNoack(PrmMsg_t* pMsg, PrmNodeCB_t* pNode);
QZ_PRM_EXPORT void PrmUnreachNoack(PrmMsg_t* pMsg, PrmNodeCB_t* pNode);

// Receiving: 0 delivered, -1 error, -2 nothing to deliver, -3 security
// check failed, -7 nothing waiting (with PRM_INIT_ENABLE_EAGAIN).
QZ_PRM_EXPORT int PrmRecvMsg(int* node, struct iovec* iov, int iovCnt, int* length,
                             unsigned long* flags);
QZ_PRM_EXPORT int PrmRecvFrom(int* node, void* message, int* length, unsigned long* flags);
QZ_PRM_EXPORT int PrmRecvICMP(void);

#ifdef __cplusplus
}
#endif
