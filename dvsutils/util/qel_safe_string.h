// String helpers that accept null texts.
//
// Comparisons order null before every text and two nulls as equal; otherwise
// they give the platform's comparison.
#pragma once

#include <stddef.h>

#include "util/qel_export.h"

QEL_C_BEGIN

// The text's length; 0 for null.
QEL_EXPORT size_t qel_strlen(const char* text);
QEL_EXPORT int qel_strcmp(const char* a, const char* b);
// Ignoring case.
QEL_EXPORT int qel_strcasecmp(const char* a, const char* b);
// At most n characters, ignoring case.
QEL_EXPORT int qel_strncasecmp(const char* a, const char* b, size_t n);
// Whether a begins with b, ignoring case: 0 when it does.
QEL_EXPORT int qel_str2casecmp(const char* a, const char* b);
// A new copy (platform allocation) of text without its trailing white-space
// and control characters; null for null.
QEL_EXPORT char* _erase_blanks(const char* text);

QEL_C_END
