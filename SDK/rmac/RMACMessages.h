// The access client's message set, catalog "qz_rmac.cat" set 1: default
// texts by message number. The numbers 2645-200 to 2645-202 also exist in
// the base library's catalog with other texts, so a message is always named
// by catalog, set and number together.
#pragma once

#define QZ_RMAC_EXPORT __attribute__((visibility("default")))

#define QZ_RMAC_CATALOG "qz_rmac.cat"
#define QZ_RMAC_MSG_SET 1

enum {
  RMAC_MSG_RESERVED = 0,
  RMAC_MSG_OPER_ERROR = 1,              // 2645-200
  RMAC_MSG_UNEXPECTED_CODE = 2,         // 2645-201
  RMAC_MSG_UNEXPECTED = 3,              // 2645-202
  RMAC_MSG_OPER_EXCEPTION = 4,          // 2645-203
  RMAC_MSG_OPER_EXCEPTION_CODE = 5,     // 2645-204
  RMAC_MSG_NO_GROUP = 6,                // 2645-205
  RMAC_MSG_GROUP_LOCATION = 7,          // 2645-206
  RMAC_MSG_GROUP_COUNT = 8,             // 2645-207
  RMAC_MSG_NO_SESSION = 9,              // 2645-208
  RMAC_MSG_WRONG_SESSION = 10,          // 2645-209
  RMAC_MSG_WRONG_GROUP = 11,            // 2645-210
  RMAC_MSG_NO_CLASS_NAME = 12,          // 2645-211
  RMAC_MSG_GROUP_NOT_STARTED = 13,      // 2645-212
  RMAC_MSG_NO_ACTION_NAME = 14,         // 2645-213
  RMAC_MSG_COUNT = 15
};

extern "C" {
QZ_RMAC_EXPORT extern const char* const cu_mesgtbl_qz_rmac_set[RMAC_MSG_COUNT];
QZ_RMAC_EXPORT extern const char cu_badid_qz_rmac_set[];
}

// The default text of RMACNoGroupV1, which passes no values: its number is
// message 6, whose catalog text binds three.
#define RMAC_NO_GROUP_TEXT "2645-205 No command group exists for the index given.\n"

// The default text of a message number; the bad-id text outside the table.
const char* RMACMessageText(int msgId);
