// Visibility of what libqz_rmf exports.
#ifndef QZ_RMF_EXPORT_H
#define QZ_RMF_EXPORT_H
#define QZ_RMF_EXPORT __attribute__((visibility("default")))
#endif
