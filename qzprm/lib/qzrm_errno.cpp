// Error texts of reliable messaging.
#include "qzrm_errno.h"

#include <string.h>

extern "C" {

// Holds either a system errno value or one of the PRM_ codes; PrmStrerror accepts both kinds.
int32_t PrmErrno = 0;

namespace {

// Indexed by code minus PRM_EUNKNOWN, so the order of the texts must follow the order of the
// codes.
const char* const kTexts[] = {
    "Unknown PRM error",
    "PRM queue full",
    "PRM queue empty",
    "Local node not in configuration for PRM",
    "No PRM route to destination",
    "Bad PRM message",
    "Short PRM ICMP message",
    "No such PRM message",
    "No such PRM service",
    "Cannot send PRM message to self",
    "Cannot allocate PRM init data",
    "Cannot open PRM UDP socket",
    "Cannot open PRM ICMP socket",
    "Cannot allocate memory for PRM",
    "Cannot enqueue PRM message",
    "Destination node not in configuration for PRM",
    "Specified PRM handle does not exist",
    "PRM send window empty",
    "Bad PRM message seqence number receipt",
    "PRM time not set",
    "Unknown PRM state",
    "Daemon routing API returned error",
    "No Security service is available",
    "No key or keyfile exist",
    "PRM message might be corrupted or damaged",
    "PRM message is not secured but expected secure",
    "PRM message is secure but expected not-secure",
    "The received msg is too old",
    "PrmGiveUp() removes PrmPreTxQ msgs",
    "DRC node up",
    "DRC node down",
    "DRC node removed",
    "Cluster type not initialized",
    "There are no DRC nodes defined",
    "Heartbeat was not scheduled",
    "Unable to receive or decrypt session key",
    "Unable to generate or send session key - using asym keys",
    "DRC node down on data xmit - heartbeat may be UP",
    "DRC node has been SUSPENDED",
};
// Catches a code added without its text, or the reverse, at compile time. It compares counts and
// cannot notice two texts that changed places.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == PRM_EDRCSUSPENDED - PRM_EUNKNOWN + 1);

}  // namespace

const char* PrmStrerror(int err) {
  // Numbers below 1000 belong to the system, whose strerror supplies the text.
  if (err < 1000) return strerror(err);
  // This code has no text in the table and is therefore answered separately.
  if (err == PRM_EINTERNAL) return "Internal PRM error";
  if (err <= PRM_EDRCSUSPENDED) return kTexts[err - PRM_EUNKNOWN];
  // Codes past the end of the table share the text for unknown errors.
  return kTexts[0];
}

}  // extern "C"
