// The message catalog of libengcodec.
//
// The catalog "./qel_cat.cat" is opened when the library loads; every lookup
// falls back to the built-in default text, so a lookup never fails. A catalog
// text that will be used as a format goes through qel_catfmt, which keeps the
// default unless the catalog text's conversions match it exactly.
#ifndef QEL_CATALOG_H
#define QEL_CATALOG_H

#include <nl_types.h>

#include "qel_export.h"

QEL_C_BEGIN

// The library-wide catalog descriptor; null when opening it failed.
QEL_EXPORT extern nl_catd qel_catalog;

// Opens the catalog file (locale-dependent lookup) into qel_catalog.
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

#endif
