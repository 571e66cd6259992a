// The message catalog of libengcodec.
//
// The catalog "qel_cat.cat" is opened from its installed place (or from the
// absolute path in the setting QEL_CATALOG), never from the current
// directory, when the library loads; every lookup
// falls back to the built-in default text, so a lookup never fails. A catalog
// text that will be used as a format goes through qel_catfmt, which keeps the
// default unless the catalog text's conversions match it exactly.
#pragma once

#include <nl_types.h>

#include "util/qel_export.h"

QEL_C_BEGIN

// The library-wide catalog descriptor; null when opening it failed.
QEL_EXPORT extern nl_catd qel_catalog;

// The catalog file: the environment setting QEL_CATALOG when it is an
// absolute path, else the installed catalog.
QEL_EXPORT const char* qel_catalog_path(void);
// Opens the catalog file into qel_catalog.
QEL_EXPORT void qel_init_msg(void);
// Closes qel_catalog.
QEL_EXPORT void qel_exit_msg(void);
// The catalog's text for (set, message), or the default when the descriptor
// is null or the catalog lacks the message.
QEL_EXPORT const char* qel_catgets(nl_catd catalog, int set, int msg, const char* dflt);

QEL_C_END

#ifdef __cplusplus
namespace qel {
// qel_catgets for a text used as a printf format: the catalog's text only when
// its conversion specifications match those of the default, else the default.
const char* catfmt(int set, int msg, const char* dflt);
// True when the two formats take the same arguments in the same order.
bool sameConversions(const char* a, const char* b);
}  // namespace qel
#endif
