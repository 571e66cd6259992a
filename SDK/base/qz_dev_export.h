// Visibility of what libqz_dev exports.
#pragma once

#define QZ_DEV_EXPORT __attribute__((visibility("default")))
