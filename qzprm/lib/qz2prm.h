// The fragmenting message layer over reliable messaging: messages of any
// length to one node or a list of nodes, cut into frames of at most the
// path MTU and put back together on the receiving side in any order; one
// completion per application handle; settings, statistics and an optional
// packet-reading thread.
//
// Frames of a message of more than one frame end with two trailer records
// of big-endian 32-bit words: a start trailer {0, 8} and a fragment trailer
// {1, message id, fragment number from 1, fragment total, 20}, and go with
// PRM_FRAGMENTED.
//
// Receiving: as with the core, the last receive vector needs room for
// PRM_MAX_TRAILER_SIZE bytes beyond its length, unless it has length 0, in
// which case the layer receives into storage of its own and hands back, in
// that vector, a buffer to release with qz2PrmMsgFree.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/uio.h>

#include "qzrm_prm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ApplicationHandle_t;
typedef int PrmInitFlags_t;
typedef void (*qz2PrmCallback_t)(PrmResult_t);

// Frame and fragment bounds: a message has at most this many frames.
enum { QZ2PRM_MAX_FRAGMENTS = 65536 };

// Settings (process-wide, no lock: set them at start-up or from the
// sending thread).
QZ_PRM_EXPORT extern uint32_t QZ2PRM_removeFlagMask;
QZ_PRM_EXPORT extern uint32_t QZ2PRM_insertFlagMask;
QZ_PRM_EXPORT extern bool QZ2PRM_fastTransmit;
QZ_PRM_EXPORT extern bool QZ2PRM_mcastFastTransmit;

// Sending: the core's result for the last frame handed to it; -2 when the
// message has no frame (no core call); -1 with EMSGSIZE, before any frame
// goes, for more than QZ2PRM_MAX_FRAGMENTS frames or more bytes than a
// receiver holds of one sender (see qz2PrmSetParameter). A frame the core
// refuses stops the message: frames already handed over are purged,
// nothing is reported for it and the call returns -1 with the core's
// PrmErrno. The data are copied.
QZ_PRM_EXPORT int qz2PrmSendMsg(int node, const struct iovec* dataVec, int dataCount,
                                ApplicationHandle_t appHandle, unsigned long flags);
QZ_PRM_EXPORT int qz2PrmSendTo(int node, const char* message, int length, ApplicationHandle_t appHandle,
                               unsigned long flags);
// One message per MTU group of the nodes, in ascending MTU order, all under
// the handle; a refused group stops (and purges) the whole call.
QZ_PRM_EXPORT int qz2PrmMcastMsg(const int* nodeList, int nodeCount, const struct iovec* dataVec, int dataCount,
                                 ApplicationHandle_t appHandle, unsigned long flags);
QZ_PRM_EXPORT int qz2PrmMcastTo(const int* nodeList, int nodeCount, const char* message, int length,
                                ApplicationHandle_t appHandle, unsigned long flags);

// Receiving: 0 a whole message (*length, *node, *flags without
// PRM_FRAGMENTED); -2 consumed, nothing delivered; -1 failure (PrmErrno
// 1013 for this layer's own); 22 for dataCount 0 or less; else the core's.
QZ_PRM_EXPORT int qz2PrmRecvMsg(int* node, struct iovec* dataVec, int dataCount, int* length,
                                unsigned long* flags);
// One vector {*message, *length}; *message is that vector's base afterwards.
QZ_PRM_EXPORT int qz2PrmRecvFrom(int* node, void** message, int* length, unsigned long* flags);
QZ_PRM_EXPORT void qz2PrmMsgFree(void* msgBfr);
// MTU of a node's frames; 0 returns it to the default.
QZ_PRM_EXPORT void qz2PrmSetPerHostMTU(unsigned nodeID, unsigned desiredMTU);

// Completions. Inside the callback, give up or try again the failed frame
// the result names (the core's own frame is used).
QZ_PRM_EXPORT int qz2PrmGiveUp(PrmResult_t PrmResult, int clearAllPending);
QZ_PRM_EXPORT int qz2PrmTryAgain(PrmResult_t PrmResult);
// 0 when messages (or a queued completion) of the handle were purged; -1
// with 1007 when it had none.
QZ_PRM_EXPORT int qz2PrmPurge(ApplicationHandle_t applicationHandle);
QZ_PRM_EXPORT int qz2PrmPurgeDestinations(int count, const int* destList, int doCallbacks);
// Sum of the core's counts over the handle's frames; *listSize becomes the
// number of distinct nodes written.
QZ_PRM_EXPORT int qz2PrmQueryActiveDestinations(int applicationHandle, int* listSize, int* nodeList);

// Start, settings and the core's calls under the layer's lock.
QZ_PRM_EXPORT int qz2PrmInit(const char* serviceName, qz2PrmCallback_t callback, int* readFD, int* icmpFD,
                             PrmInitFlags_t initFlags);
QZ_PRM_EXPORT int qz2PrmSet(int intervalLength, int intervalCount, int totalSeconds, int sendWindow);
// Sets a run-time setting by name and returns its old value (0 for a name
// it does not know). Besides the flag, MTU, lifetime and drain settings,
// the bounds of what assemblies (incomplete ones, and delivered ones until
// the sweep) hold: maxAssembliesPerSender, maxAssemblyBytesPerSender,
// maxAssemblies, maxAssemblyBytes (0 restores the default); bytes count the
// data and the memory kept around them. Sending refuses with EMSGSIZE a
// message that a receiver with this node's byte bounds could not hold.
QZ_PRM_EXPORT unsigned qz2PrmSetParameter(const char* parameterName, unsigned parameterValue);
QZ_PRM_EXPORT unsigned qz2PrmGetStatistic(const char* attributeName);
QZ_PRM_EXPORT struct timeval qz2PrmNextTime(void);
QZ_PRM_EXPORT int qz2PrmRetry(void);
QZ_PRM_EXPORT int qz2PrmWaiting(void);
QZ_PRM_EXPORT void qz2PrmDumpAllState(int dumpNodeState);

// The packet-reading thread: *readFD becomes the read end of a pipe that
// holds one byte per waiting message or completion.
QZ_PRM_EXPORT int qz2PrmInitRT(const char* serviceName, qz2PrmCallback_t callback, int* readFD, int* icmpFD,
                               PrmInitFlags_t initFlags);
QZ_PRM_EXPORT int qz2PrmRecvMsgRT(int* node, struct iovec* dataVec, int dataCount, int* length,
                                  unsigned long* flags);
QZ_PRM_EXPORT int qz2PrmRecvFromRT(int* node, void** message, int* length, unsigned long* flags);
QZ_PRM_EXPORT void qz2PrmStopPacketReading(void);

#ifdef __cplusplus
}
#endif
