#include "qz_dev_msg.h"

// Keep in step with qz_dev.msg, the catalog's source.
extern "C" {
const char* const cu_mesgtbl_qz_dev_set[QZ_DEV_MSG_COUNT] = {
    "Reserved: DO NOT USE!",
    "2645-200 An unexpected exception %1$s was caught with error code %2$d.\n",
    "2645-201 An unexpected exception %1$s was caught.\n",
    "2645-202 The user name \"%1$s\" that was specified for running the command does not exist.\n",
};
const char cu_badid_qz_dev_set[] = "Bad message id for message set qz_dev_set";
}
