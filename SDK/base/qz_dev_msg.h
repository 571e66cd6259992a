// The library's message set, catalog "qz_dev.cat" set 1: default texts by
// message number, published for the cluster utilities' message functions.
#pragma once

#include "qz_dev_export.h"

#define QZ_DEV_CATALOG "qz_dev.cat"
#define QZ_DEV_MSG_SET 1

enum {
  QZ_DEV_MSG_RESERVED = 0,
  QZ_DEV_MSG_UNEXPECTED_CODE = 1,  // 2645-200
  QZ_DEV_MSG_UNEXPECTED = 2,       // 2645-201
  QZ_DEV_MSG_NO_USER = 3,          // 2645-202
  QZ_DEV_MSG_COUNT = 4
};

// Error identifier of the mapped unexpected exceptions.
#define QZ_DEV_ERR_UNEXPECTED 0x18001

extern "C" {
QZ_DEV_EXPORT extern const char* const cu_mesgtbl_qz_dev_set[QZ_DEV_MSG_COUNT];
QZ_DEV_EXPORT extern const char cu_badid_qz_dev_set[];
}
