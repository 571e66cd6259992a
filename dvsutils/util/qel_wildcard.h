// A wildcard pattern matcher with the calling shape of the POSIX
// regular-expression functions (compile, execute, error text, free).
//
// A pattern is literal text in which every '*' stands for any sequence of
// characters. A compiled pattern is a Dictionary of entries in pattern order:
// a literal piece is an owned text (possibly empty), a '*' is an entry with a
// null payload; the entry after a star is always a piece.
//
// The types keep the names of <regex.h> but are the library's own; in C++
// they live in namespace qel so that both headers can be included together.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "util/qel_dictionary.h"
#include "util/qel_export.h"

#ifdef __cplusplus
namespace qel {
#endif

typedef struct qel_regex_t {
  Dictionary* patterns;  // the compiled pattern; replaced as it grows
} regex_t;

// Never filled; kept for the calling shape.
typedef int32_t regmatch_t;

#ifdef __cplusplus
}  // namespace qel
#define QEL_REGEX_T qel::regex_t
#define QEL_REGMATCH_T qel::regmatch_t
#else
#define QEL_REGEX_T regex_t
#define QEL_REGMATCH_T regmatch_t
#endif

QEL_C_BEGIN

// Compiles pattern (null gives an empty pattern) into preg; always 0.
QEL_EXPORT int qel_regcomp(QEL_REGEX_T* preg, const char* pattern, int cflags);
// 0 when text matches the compiled pattern, 1 when it does not.
QEL_EXPORT int qel_regexec(const QEL_REGEX_T* preg, const char* text, size_t nmatch, QEL_REGMATCH_T pmatch[],
                           int eflags);
// 0; nothing is written.
QEL_EXPORT size_t qel_regerror(int errcode, const QEL_REGEX_T* preg, char* errbuf, size_t errbuf_size);
// Releases the compiled pattern and its pieces.
QEL_EXPORT void qel_regfree(QEL_REGEX_T* preg);
// Prints each entry of the compiled pattern to standard output.
QEL_EXPORT void qel_regprint(const QEL_REGEX_T* preg);

QEL_C_END
