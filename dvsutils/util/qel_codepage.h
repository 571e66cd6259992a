// Conversion of EBCDIC texts to ASCII and filtering of ASCII texts.
//
// Flag bit 4 says the text is EBCDIC (code page 037 for the printable
// characters) and is converted; with bit 4 clear the text is ASCII and only
// filtered: printable characters stay, '_' becomes '?', anything else becomes
// a zero byte. The tilde, square and curly brackets and the backslash never
// result from a conversion: those EBCDIC bytes are not translated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "util/qel_export.h"

QEL_C_BEGIN

#define QEL_CP_EBCDIC 4       // text is EBCDIC: convert it
#define QEL_CP_ASCII 8        // text is ASCII: filter it
#define QEL_E2A_BUFFER_SIZE 300

// Converts buffer[0, length) in place by flag (with bit 4 an untranslated
// byte becomes '.', without it a filtered byte becomes zero; a zero byte
// stays zero) and stores a zero byte at buffer[length], so the buffer needs
// length + 1 bytes.
QEL_EXPORT void qel_e2e(char* buffer, size_t length, int32_t flag);
// Writes into buffer (QEL_E2A_BUFFER_SIZE bytes) at most 299 characters of
// text, zero-ended: copied unchanged when flag has neither bit 4 nor bit 8,
// converted otherwise, an untranslated byte ending the text. A null text
// gives the empty text. Returns buffer.
QEL_EXPORT char* e2a(const char* text, char* buffer, int32_t flag);
// The text's length (0 for null); length is not used.
QEL_EXPORT size_t _a2e_l(const char* text, size_t length);

QEL_C_END
