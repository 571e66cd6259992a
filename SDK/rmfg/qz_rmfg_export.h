// Visibility of what libqz_rmfg exports.
#pragma once
#define QZ_RMFG_EXPORT __attribute__((visibility("default")))
