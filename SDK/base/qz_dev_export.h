// Visibility of what libqz_dev exports.
#ifndef QZ_DEV_EXPORT_H
#define QZ_DEV_EXPORT_H

#define QZ_DEV_EXPORT __attribute__((visibility("default")))

#endif
