// Reading text: whole lines from files, quoted strings with escapes, and the
// scanner's character reader over streams with comments and quoted texts.
//
// A quoted text runs up to a closing quote ('). Inside it a backslash escapes
// a quote or a backslash, and a backslash with three octal digits stands for
// that byte. Every search is bounded by the given maximum, the text's zero
// byte or the stream's end, whichever comes first.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "util/qel_export.h"
#include "decoder/qel_stream.h"
#include "util/qel_varstring.h"

QEL_C_BEGIN

// Modes of qel_readChar.
enum {
  QEL_READ_CHAR = 0,           // the next character
  QEL_READ_LINE_COMMENT = 1,   // skip the rest of the line
  QEL_READ_BLOCK_COMMENT = 2,  // skip past the next "*/"
  QEL_READ_QUOTED = 3          // take the text up to the closing quote
};

// Reads one line from stream, new-line included. Releases *line (qel_free)
// and stores a new zero-ended copy there, its length in *size. Returns the
// characters before the new-line, or -1 when the input ended before any.
QEL_EXPORT ssize_t qel_getline(char** line, size_t* size, FILE* stream);
// text points just past an opening quote. Appends the quoted text, escapes
// resolved, to *string (when string is not null; a null *string is created).
// Returns the closing quote's offset, or -1 when there is none within max.
QEL_EXPORT int32_t qel_extract_string(const char* text, int32_t max, qel_varstring** string);
// text points just past an opening quote: the closing quote's offset,
// skipping escaped quotes; -1 when there is none within max.
QEL_EXPORT int32_t qel_get_next_string(const char* text, int32_t max);
// For a text that begins with a quote: a new text without its first and last
// characters, and text is released (qel_free). Otherwise text itself.
QEL_EXPORT char* qel_strip_quot(char* text);
// The next character of the stream (a signed byte), read from the nested
// stream first while there is one, treated by mode; -1 at the end. Mode 3
// appends the quoted text, escapes as written, to *string (when string is not
// null) and returns the closing quote.
QEL_EXPORT int qel_readChar(InputStream* stream, int mode, qel_varstring** string);

QEL_C_END
