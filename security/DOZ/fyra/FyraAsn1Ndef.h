// BER indefinite lengths: detection, the definite (DER) rewrite and its
// size, the rewrite the other way, and a structure dump in the notation of
// the template language (tags in hex, "#" for the indefinite form, "[...]"
// for primitive values, "(...)" for constructed ones). Tags are single
// octets; nesting deeper than 64 levels is refused as a bad encoding.
#pragma once

#include <cstdint>

#include "FyraObject.h"

extern "C" {

// 1 when an element of the run uses the indefinite form, 0 when none does,
// or an error (Fyra_ERR_BAD_DATA for null data, Fyra_ERR_BAD_ENCODING).
int32_t Fyra_isIndefiniteEnc(const uint8_t* data, int32_t len);
// The size of the run with every length in shortest definite form.
int32_t Fyra_definiteSize(const uint8_t* data, int32_t len);
// Writes the definite form into out (Fyra_definiteSize octets); its size.
int32_t Fyra_expandIndefinite(const uint8_t* data, int32_t len, uint8_t* out);
// Workers: octets consumed or an error. ndef2def adds the definite size to
// *outSize and counts indefinite elements in *count (either may be null);
// def2ndef writes every constructed element in the indefinite form at
// out + *position (out null: measuring). inside: the run ends at 00 00.
int32_t ndef2def(const uint8_t* data, int32_t len, uint8_t* out, int32_t* outSize,
                 int32_t inside, int32_t* count);
int32_t def2ndef(const uint8_t* data, int32_t len, uint8_t* out, int32_t* position,
                 int32_t inside);
// The structure text with its NUL. text null: measures. *textLen is the
// size of text on entry (when text is given; the dump stops there) and
// receives the whole size, also when the dump fails at a "!" mark. flags
// bit 0 adds the value lengths. Returns that size or an error.
int32_t Fyra_asn1_structure(const uint8_t* data, int32_t len, char* text, int32_t* textLen,
                            int32_t flags);
// Octets of a DER length field for n.
int32_t lenbytes(int32_t n);
// The offset behind the first empty string of a run of NUL-terminated
// strings, or Fyra_ERR_BAD_DATA when it is not closed within len octets.
int32_t ndefFieldLen(const char* strings, int32_t len);

}  // extern "C"
