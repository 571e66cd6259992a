// The daemon's error templates: one row per logged error, descriptions and
// detail labels in set 2 of "Vantor.ZovazodiRU.cat".
#include "rmd_msglog.h"

namespace {
// Rows 7 and 8 share their details.
const fc_err_detail_t kDetails2[] = {
    {10, 2, 13, "Check if this message is displayed from the log msg. ", FC_ERROR_DETAIL_DEC},
};
// The number in each array name is the index of the table row that uses it, counted from 0, so
// inserting a row in the middle puts the names out of step.
const fc_err_detail_t kDetails3[] = {
    {4, 2, 18, "Node number = ", FC_ERROR_DETAIL_DEC},
};
// Same label as kDetails3 but its own message number, 23 instead of 18, so the two rows cannot
// share one array.
const fc_err_detail_t kDetails4[] = {
    {4, 2, 23, "Node number = ", FC_ERROR_DETAIL_DEC},
};
// Row 6 needs the number because its description does not say which node took over. Row 5, where
// this node becomes the master, has no detail.
const fc_err_detail_t kDetails6[] = {
    {4, 2, 32, "Node number of the new master = ", FC_ERROR_DETAIL_DEC},
};
// The order matters for reading: the second label opens with a semicolon to continue the first.
// Both rows that use this array state a count of 2, so a new entry means changing both.
const fc_err_detail_t kDetails7[] = {
    {4, 2, 37, "My node number = ", FC_ERROR_DETAIL_DEC},
    {4, 2, 38, "; Master node number = ", FC_ERROR_DETAIL_DEC},
};
// The description covers both a stop by command and an exit on an error, so this id is the only
// detail that can tell them apart.
const fc_err_detail_t kDetails11[] = {
    {4, 2, 55, "Error id ", FC_ERROR_DETAIL_DEC},
};
// The last decimal detail in the table; the arrays from kDetails16 on are all of the ALPHA type.
const fc_err_detail_t kDetails12[] = {
    {4, 2, 59, "GS_JOIN_RETRY_COUNT  ", FC_ERROR_DETAIL_DEC},
};
// The description speaks only of a bad return code, so the internal message text carries the
// specifics.
const fc_err_detail_t kDetails16[] = {
    {80, 2, 72, "Internal error message was: ", FC_ERROR_DETAIL_ALPHA},
};
// Rows 17 to 20 have the same description apart from their error number, so the reason for the
// exit stands in the label itself.
const fc_err_detail_t kDetails17[] = {
    {80, 2, 76, "Exit reason: Our install version (IVN) is incompatible to the current active version (AVN). ", FC_ERROR_DETAIL_ALPHA},
};
// Narrower than row 17: here the install version is lower than the active one, not just
// incompatible with it.
const fc_err_detail_t kDetails18[] = {
    {80, 2, 80, "Exit reason: Our install version (IVN) is lower than the current active version (AVN). ", FC_ERROR_DETAIL_ALPHA},
};
// Here the active version comes from the local registry and is compared with the install version.
const fc_err_detail_t kDetails19[] = {
    {80, 2, 84, "Exit reason: Our local registry active version (AVN) is higher than our install version (IVN).", FC_ERROR_DETAIL_ALPHA},
};
// Also starts from the local registry's active version, but compares it with the group state
// value.
const fc_err_detail_t kDetails20[] = {
    {80, 2, 88, "Exit reason: Our local registry active version (AVN) is higher than group state value (GAVN).", FC_ERROR_DETAIL_ALPHA},
};
// This label recurs in kDetails22 to kDetails25, each time under its own message number (92, 96,
// 100, 104, 108), so a change of wording has to be made in five places.
const fc_err_detail_t kDetails21[] = {
    {80, 2, 92, "Publisher configuration file name: ", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetails22[] = {
    {80, 2, 96, "Publisher configuration file name: ", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetails23[] = {
    {80, 2, 100, "Publisher configuration file name: ", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetails24[] = {
    {80, 2, 104, "Publisher configuration file name: ", FC_ERROR_DETAIL_ALPHA},
};
// Row 25 repeats the description wording of row 22; only the symbol, the error number and the
// message numbers differ.
const fc_err_detail_t kDetails25[] = {
    {80, 2, 108, "Publisher configuration file name: ", FC_ERROR_DETAIL_ALPHA},
};
// Row 27 concerns a single publisher and so names it. Row 26, which concerns all publishers, has
// no detail.
const fc_err_detail_t kDetails27[] = {
    {80, 2, 115, "Publisher name: ", FC_ERROR_DETAIL_ALPHA},
};
// Row 35 uses the same label and description wording, with message number 145 for its label
// instead of 127.
const fc_err_detail_t kDetails30[] = {
    {80, 2, 127, "Resource handle: ", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetails33[] = {
    {80, 2, 137, "Resource class name: ", FC_ERROR_DETAIL_ALPHA},
};
// Row 34 repeats the wording of row 33 under a symbol ending in _I instead of _ER, and its label
// has its own message number, 141.
const fc_err_detail_t kDetails34[] = {
    {80, 2, 141, "Resource class name: ", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetails35[] = {
    {80, 2, 145, "Resource handle: ", FC_ERROR_DETAIL_ALPHA},
};
}  // namespace

// Each row ends with its detail count and array, which must agree: kDetails7 has two entries and
// its rows say 2, while rows without details hold 0 and nullptr. A detail's message number follows
// its description's, as in row 11 with 52 and 55. There are 36 rows; more than RMD_ERR_TBL_SIZE
// would not compile, and fewer would leave zeroed rows at the end. The extern keyword gives this
// const table external linkage, and other files reach the detail arrays only through its pointers.
extern "C" const fc_err_tbl_t ZovazodiRU_err_tbl[RMD_ERR_TBL_SIZE] = {
    {0, "ZOVAZODIRU_INFO_0_ST", 2, 1, "Vantor.ZovazodiRU daemon has started. ", 0, nullptr},
    {0, "ZOVAZODIRU_INFO_1_ST", 2, 5, "Vantor.ZovazodiRU daemon is stopped.", 0, nullptr},
    {0, "ZOVAZODIRU_INFO_2_ST", 2, 9, "Generic template msg - the messages is just to test Qvdr under Linux - this message should be displayed.", 1, kDetails2},
    {0, "ZOVAZODIRU_INFO_3_ST", 2, 14, "A new member has joined.", 1, kDetails3},
    {0, "ZOVAZODIRU_INFO_4_ST", 2, 19, "A  member has left.", 1, kDetails4},
    {0, "ZOVAZODIRU_INFO_5_ST", 2, 24, "Master has left, this node is now the master.", 0, nullptr},
    {0, "ZOVAZODIRU_INFO_6_ST", 2, 28, "Master has left, a new master has taken over.", 1, kDetails6},
    {0, "ZOVAZODIRU_INFO_7_ST", 2, 33, "This node has joined the Vantor.ZovazodiRU group.", 2, kDetails7},
    {0, "ZOVAZODIRU_INFO_8_ST", 2, 33, "This node has joined the Vantor.ZovazodiRU group.", 2, kDetails7},
    {0, "ZOVAZODIRU_2621_400_ER", 2, 45, "2621-400 Resource manager asynchronous error.", 0, nullptr},
    {0, "ZOVAZODIRU_2621_401_ER", 2, 49, "2621-401 Vantor.ZovazodiRU daemon exiting - cluster is running in IW mode.", 0, nullptr},
    {0, "ZOVAZODIRU_2621_402_ER", 2, 52, "2621-402 Vantor.ZovazodiRU daemon stopped by SVK command or exiting due to an error condition .", 1, kDetails11},
    {0, "ZOVAZODIRU_2621_403_ER", 2, 56, "2621-403 Internal error - GS_JOIN_RETRY_COUNT exceeded limit .", 1, kDetails12},
    {0, "ZOVAZODIRU_2621_404_ER", 2, 60, "2621-404 Internal error - Group Services(GS) has died abruptly.", 0, nullptr},
    {0, "ZOVAZODIRU_2621_405_ER", 2, 63, "2621-405 Vantor.ZovazodiRU group has been dissolved .", 0, nullptr},
    {0, "ZOVAZODIRU_2621_406_ER", 2, 66, "2621-406 Received an EXPEL-PROTOCOL, stopping Vantor.ZovazodiRU daemon .", 0, nullptr},
    {0, "ZOVAZODIRU_2621_407_ER", 2, 69, "2621-407 Received an bad return code from ZAND, There may be a configuration error.", 1, kDetails16},
    {0, "ZOVAZODIRU_2621_408_ER", 2, 73, "2621-408 Vantor.ZovazodiRU daemon is exiting. ", 1, kDetails17},
    {0, "ZOVAZODIRU_2621_409_ER", 2, 77, "2621-409 Vantor.ZovazodiRU daemon is exiting. ", 1, kDetails18},
    {0, "ZOVAZODIRU_2621_410_ER", 2, 81, "2621-410 Vantor.ZovazodiRU daemon is exiting. ", 1, kDetails19},
    {0, "ZOVAZODIRU_2621_411_ER", 2, 85, "2621-411 Vantor.ZovazodiRU daemon is exiting. ", 1, kDetails20},
    {0, "ZOVAZODIRU_2621_500_ER", 2, 89, "2621-500 Vantor.ZovazodiRU publisher configuration file syntax error.", 1, kDetails21},
    {0, "ZOVAZODIRU_2621_501_ER", 2, 93, "2621-501 Vantor.ZovazodiRU publisher configuration file not found.", 1, kDetails22},
    {0, "ZOVAZODIRU_2621_502_ER", 2, 97, "2621-502 Vantor.ZovazodiRU publisher shared library load error.", 1, kDetails23},
    {0, "ZOVAZODIRU_2621_503_ER", 2, 101, "2621-503 Vantor.ZovazodiRU publisher configuration problem.", 1, kDetails24},
    {0, "ZOVAZODIRU_2621_504_ER", 2, 105, "2621-504 Vantor.ZovazodiRU publisher configuration file not found.", 1, kDetails25},
    {0, "ZOVAZODIRU_2621_505_ER", 2, 109, "2621-505 Vantor.ZovazodiRU publisher configuration causes problems and all publishers will be disabled when the Vantor.ZovazodiRU restarts. Fix the problem with the publisher configuration files and enable the publishers by using the 'tovactrl -e <publisher>' command.", 0, nullptr},
    {0, "ZOVAZODIRU_2621_506_ER", 2, 112, "2621-506 One Vantor.ZovazodiRU publisher caused problems and is now disabled. Fix the problem with the publisher configuration files and enable this publisher by using the 'tovactrl -e <publisher>' command.", 1, kDetails27},
    {0, "ZOVAZODIRU_2621_507_ST", 2, 116, "2621-507 Tova MP is now operating in manual mode.", 0, nullptr},
    {0, "ZOVAZODIRU_2621_508_ST", 2, 120, "2621-508 Tova MP is now operating in automation mode.", 0, nullptr},
    {0, "ZOVAZODIRU_2621_509_ER", 2, 124, "2621-509 The validation of a resource handle that is referenced by a Tova MP resource configuration failed.", 1, kDetails30},
    {0, "ZOVAZODIRU_2621_510_ER", 2, 128, "2621-510 The registration of dynamic state of Vantor.PeerNode instances failed.", 0, nullptr},
    {0, "ZOVAZODIRU_2621_511_ER", 2, 131, "2621-511 The registration for quorum type failed.", 0, nullptr},
    {0, "ZOVAZODIRU_2621_512_ER", 2, 134, "2621-512 Querying for class attributes failed.", 1, kDetails33},
    {0, "ZOVAZODIRU_2621_513_I", 2, 138, "2621-513 Querying for class attributes failed.", 1, kDetails34},
    {0, "ZOVAZODIRU_2621_514_I", 2, 142, "2621-514 The validation of a resource handle that is referenced by a Tova MP resource configuration failed.", 1, kDetails35},
};
