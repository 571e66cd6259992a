// Visibility of what libqz_rmf exports.
#pragma once
#define QZ_RMF_EXPORT __attribute__((visibility("default")))
