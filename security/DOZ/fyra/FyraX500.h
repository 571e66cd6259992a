// X.500 names as one-line RFC 2253 style text (most specific RDN first,
// short attribute names, escapes), one attribute's value as UTF-8, and
// object identifiers between DER content and dotted decimal text.
#pragma once

#include <cstdint>

#include "FyraAsn1.h"

extern "C" {

// The name's text, NUL-terminated and cut to outSize; returns the size of
// the whole text with its NUL (0 for a null name). A malformed name gives an
// empty text and Fyra_ERR_BAD_ENCODING.
int32_t Fyra_x500name_utf8(const uint8_t* name, char* out, int32_t outSize);
// The value of the index-th pair (from 0, in encoding order) whose type is
// the dotted oid, as UTF-8 without escapes, cut to outSize; the size with
// the NUL, Fyra_ERR_BAD_ARGUMENT, Fyra_ERR_RANGE (oid too long or not
// dotted decimal), Fyra_ERR_NOT_FOUND or Fyra_ERR_BAD_ENCODING.
int32_t Fyra_x500name_component_utf8(const uint8_t* name, const char* oid, int32_t index,
                                     char* out, int32_t outSize);
// Formatter callback: item->data is dotted decimal text; writes its content
// octets before position (only at offsets >= 0) and returns the new
// position, negative when they did not fit, Fyra_ERR_SYNTAX for text that is
// not at least two dotted decimal arcs.
int32_t Fyra_asn1_encodeOID(uint8_t* buffer, int32_t position, Fyra_asn1_item* item,
                            int32_t index);
// Dotted text of an object identifier element (short length form), cut to
// size - 1 characters and a NUL; the whole text's length, or
// Fyra_ERR_BAD_ENCODING.
int32_t asn1_oid2str(const uint8_t* element, char* buffer, int32_t size);

}  // extern "C"
