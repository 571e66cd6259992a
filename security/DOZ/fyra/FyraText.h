// Text services: Base64 (RFC 4648 standard alphabet), ASCII armour around
// it, a bounded UTF-8 text builder that counts what it would need, and
// big-endian UTF-16 to UTF-8.
#pragma once

#include <cstdint>

extern "C" {

// out null: the encoded length ((len + 2) / 3) * 4; else the characters
// written (padded with '=', no line breaks, no NUL).
int32_t Fyra_encodeBase64(const uint8_t* data, int32_t len, char* out);
// out null: an upper bound of the decoded length; else the octets written.
// len > 0 reads len characters, len < 0 up to the first NUL. Characters
// outside the alphabet ('=' and line breaks too) are skipped.
int32_t Fyra_decodeBase64(const char* text, int32_t len, uint8_t* out);
// The armoured text with its NUL: returns its size T, or -T (nothing
// written) when outSize is smaller.
int32_t Fyra_encodeASCIIArmor(const uint8_t* data, int32_t len, const char* label, char* out,
                              int32_t outSize);
// Decodes the first armoured block of NUL-terminated text: the decoded
// length (out null: its bound), minus the bound when outSize is too small,
// or Fyra_ERR_BAD_FORMAT. label/labelLen (when given) receive the BEGIN
// label, which the END line must then repeat; next the text behind the block.
int32_t Fyra_decodeASCIIArmor(const char* text, const char** label, int32_t* labelLen,
                              const char** next, uint8_t* out, int32_t outSize);

typedef struct textbuf {
  char* buf;     // may be null: only counting
  int32_t used;  // characters appended, stored or not
  int32_t cap;   // size of buf
} textbuf;

void append_byte(textbuf* b, uint8_t byte);
void append_string(textbuf* b, const char* text);
// Up to U+FFFF; a multi-octet form is stored only when all of it fits.
void append_utf8char(textbuf* b, uint32_t code);
// Terminates the text (at cap - 1 when it was cut); returns used + 1.
int32_t append_nul(textbuf* b);
// Reverses the stored octets from position from to used - 1.
void buf_reverse(textbuf* b, int32_t from);

// A new NUL-terminated UTF-8 string (free it with free) from big-endian
// UTF-16 of len octets (len < 0: up to a zero unit); null without memory.
char* wc2utf8(const uint8_t* text, int32_t len);
// Octets of a NUL-terminated UTF-8 string, stepping over whole sequences.
int32_t utf8len(const char* text);
char* utf8dup(const char* text);

}  // extern "C"
