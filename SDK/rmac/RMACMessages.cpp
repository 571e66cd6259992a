#include "RMACMessages.h"

// Keep in step with qz_rmac.msg, the catalog's source.
extern "C" {
const char* const cu_mesgtbl_qz_rmac_set[RMAC_MSG_COUNT] = {
    "Reserved: DO NOT USE!",
    "2645-200 Operation failed due to error %1$d returned from %2$s.\n",
    "2645-201 An unexpected exception %1$s was caught with error code %2$d.\n",
    "2645-202 An unexpected exception %1$s was caught.\n",
    "2645-203 Operation failed due to exception %1$s from %2$s.\n",
    "2645-204 Operation failed due to exception %1$s from %2$s with error code %3$d.\n",
    "2645-205 Operation failed due to exception %1$s from %2$s with error code %3$d.\n",
    "2645-206 Internal Error - Location in group table does not match the index that the group has.\n",
    "2645-207 Internal Error - commandGroupCount is negative.\n",
    "2645-208 RMC session is not active.",
    "2645-209 The session [%1$p] provided does not match the one [%2$p] associated with request %3$p.\n",
    "2645-210 The group [%1$p] provided does not match the one [%2$p] associated with request %3$p.\n",
    "2645-211 A resource class name must be specified.\n",
    "2645-212 The request cannot be submitted to the group because the group has not been started "
    "successfully.\n",
    "2645-213 An action name must be specified.\n",
};
const char cu_badid_qz_rmac_set[] = "Bad message id for message set qz_rmac_set";
}

const char* RMACMessageText(int msgId) {
  if (msgId < 1 || msgId >= RMAC_MSG_COUNT) return cu_badid_qz_rmac_set;
  return cu_mesgtbl_qz_rmac_set[msgId];
}
