// Visibility of what libqz_rmfg exports.
#ifndef QZ_RMFG_EXPORT_H
#define QZ_RMFG_EXPORT_H
#define QZ_RMFG_EXPORT __attribute__((visibility("default")))
#endif
