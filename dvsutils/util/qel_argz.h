// Argument vectors: texts laid end to end, each ended by a zero byte, held
// with the vector's length in bytes.
//
// A vector made from a separated text has the text's length, so its last
// entry is ended by the byte just past the length; entries are counted and
// walked so that such a last entry is included. Vectors come from the
// platform allocator; the caller releases them with free (or qel_free).
#pragma once

#include <stddef.h>

#include "util/qel_export.h"

QEL_C_BEGIN

// *argz = a copy of text in which every separator became a zero byte,
// *len = the text's length. Returns 0. A null text gives a null vector.
QEL_EXPORT int qel_argz_create_sep(const char* text, int sep, char** argz, size_t* len);
// *argz = the vector of the text's entries: a quote (') opens or closes a
// quoted part and is not copied, a closing quote ends an entry, and the
// vector always ends with a zero byte. Returns the vector's length.
QEL_EXPORT size_t qel_argz_gather_strings(const char* text, char** argz, size_t* len);
// The number of entries in argz[0, len).
QEL_EXPORT size_t qel_argz_count(const char* argz, size_t len);
// The first entry for a null entry; otherwise the entry after entry, or null
// when entry is the last one or lies beyond the length.
QEL_EXPORT char* qel_argz_next(const char* argz, size_t len, const char* entry);
// Stores the entries in order into argv (qel_argz_count slots; no null after).
QEL_EXPORT void qel_argz_extract(const char* argz, size_t len, char** argv);

QEL_C_END
