// The topology client routines reliable messaging calls, reached through one
// table of routine pointers that cluster mode fills once (PrmLoadHbClient)
// and every call site goes through. Slot order is fixed.
#pragma once

#include <sys/uio.h>

#include "hb_route.h"
#include "qzrm_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _PrmHbClientRoutines {
  Hb_Rc (*GetMyNodeNumber)(Hb_Node_Number*);
  Hb_Rc (*ReadIpRoute)(int, Hb_Source_Route*, uint16_t*);
  int (*GetErrno)(void);
  Hb_Rc (*DaemonRouteMcast)(const struct iovec*, int, int, int*, int);
  Hb_Rc (*ReadRoute)(int, Hb_Source_Route*, uint16_t*);
  Hb_Rc (*GetSecuritySequence)(Hb_Sequence_Number*);
  Hb_Rc (*GetSecurityInformation)(Hb_Security_Status*, Hb_Security_Status*, Hb_Key_Cache*);
  Hb_Rc (*FreeSecurityInfoKeys)(Hb_Security_Status*, Hb_Security_Status*, Hb_Key_Cache*);
} _PrmHbClientRoutines;

QZ_PRM_EXPORT extern _PrmHbClientRoutines PrmHb;
QZ_PRM_EXPORT extern _PrmHbClientRoutines* pPrmHb;

// Stores the eight topology client routines in their slots; returns 0.
QZ_PRM_EXPORT int PrmLoadHbClient(_PrmHbClientRoutines* table);

#ifdef __cplusplus
}
#endif
