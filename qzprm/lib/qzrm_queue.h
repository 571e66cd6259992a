// Pre-transmit queue of a destination: entries pointing at messages that
// wait for its send window. Expedited entries overtake normal ones.
#pragma once

#include "qzrm_cb.h"

#ifdef __cplusplus
extern "C" {
#endif

QZ_PRM_EXPORT int InitQ(PrmPreTxQ_t* pQ);
QZ_PRM_EXPORT int EnqMsg(PrmMsg_t* pM, PrmPreTxQ_t* pQ);
QZ_PRM_EXPORT int EnqUrgentMsg(PrmMsg_t* pM, PrmPreTxQ_t* pQ);
QZ_PRM_EXPORT int DeqMsg(PrmMsg_t** ppM, PrmPreTxQ_t* pQ);
QZ_PRM_EXPORT int PurgeMsgFromQ(PrmPreTxQ_t* pQ, int32_t applHandle);
QZ_PRM_EXPORT int SizeQ(const PrmPreTxQ_t* pQ);
QZ_PRM_EXPORT int EmptyQ(const PrmPreTxQ_t* pQ);
QZ_PRM_EXPORT int FullQ(const PrmPreTxQ_t* pQ);
QZ_PRM_EXPORT void DisplayQ(const PrmPreTxQ_t* pQ);

#ifdef __cplusplus
}
#endif
