/*
 * Keeps the shared table of topology client routines and fills it on request. The slots are null
 * until PrmLoadHbClient has run on PrmHb, so callers must test a slot before using it.
 */
#include "qzrm_topo.h"

_PrmHbClientRoutines PrmHb;
_PrmHbClientRoutines* pPrmHb = &PrmHb;

int PrmLoadHbClient(_PrmHbClientRoutines* table) {
  table->GetMyNodeNumber = hb_get_my_node_number;
  table->ReadIpRoute = hb_read_ip_route;
  table->GetErrno = hb_get_errno;
  table->DaemonRouteMcast = hb_daemon_route_mcast;
  table->ReadRoute = hb_read_route;
  table->GetSecuritySequence = hb_get_security_sequence;
  table->GetSecurityInformation = hb_get_security_infomation;
  table->FreeSecurityInfoKeys = hb_free_security_info_keys;
  return 0;
}
