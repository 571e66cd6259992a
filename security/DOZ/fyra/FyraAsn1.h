// DER and BER through one template language. A format string is a row of
// elements: a tag (two hex digits, X for any, * for the rest of a level),
// modifiers (? optional, @ indefinite length allowed, : whole element not
// stored), an index [n] with flags + (whole element) and & (formatting by
// the item's callback), and a group ( ... ) of the value's elements. A bare
// tag stands for one literal octet.
//
// The scanner never copies: items point into the caller's data (only an
// indefinite value that is joined is rewritten in place). Every header and
// value is bounded by the data's end. The formatter writes backwards from
// the end of the caller's buffer and stores nothing at negative offsets, so a
// call with end 0 measures.
#pragma once

#include <cstdint>

#include "FyraObject.h"

extern "C" {

typedef struct Fyra_asn1_item Fyra_asn1_item;
// Formatting callback: writes before position, returns the new position.
typedef int32_t (*Fyra_asn1_encodeFn)(uint8_t* buffer, int32_t position, Fyra_asn1_item* item,
                                      int32_t index);

struct Fyra_asn1_item {
  int32_t tag;
  int32_t len;
  uint8_t* data;
  const char* fmtPos;  // where a scan failed (item 0 only)
  Fyra_asn1_encodeFn encode;
};

// The diagnostic texts, numbered from 1 (row 0 is message 1).
extern const char errors[10][33];

// Matches the element at data (len octets; negative: the size its header
// gives) against format: len, or an error; item 0 holds the diagnostic of a
// failure.
int32_t Fyra_asn1_scan(const char* format, uint8_t* data, int32_t len, Fyra_asn1_item* items);
// The same; a failure returns minus the message number and stores what the
// given out pointers ask for.
int32_t Fyra_asn1_scan_diags(const char* format, uint8_t* data, int32_t len, Fyra_asn1_item* items,
                             const char** formatPos, uint8_t** dataPos, const char** message);
// Builds the encoding ending at offset end of buffer: its start offset,
// minus the octets missing before offset 0, or Fyra_ERR_SYNTAX.
int32_t Fyra_asn1_format(const char* format, uint8_t* buffer, int32_t end, Fyra_asn1_item* items);

// The scan engine over a region: the format from *fmt up to terminator
// (NUL or ')'), the data from *pos to end. 0 or a message number (1 to 10);
// the positions are left where the scan stopped.
int32_t asn1_scanRegion(char terminator, const char** fmt, uint8_t** pos, uint8_t* end,
                        Fyra_asn1_item* items);
// The format engine over format[0..fmtLen): the new position (below end) or
// Fyra_ERR_SYNTAX with *failed set.
int32_t asn1_formatRegion(const char* format, int32_t fmtLen, uint8_t* buffer, int32_t end,
                          Fyra_asn1_item* items, int32_t* failed);

// Size of the element at p read from its header (unbounded), or
// Fyra_ERR_STRUCTURE for the indefinite form.
int32_t Fyra_asn1_size(const uint8_t* p);
// The value length of the element at *pos, moving *pos to the value; end
// null: unbounded.
int32_t asn1_rdLen(const uint8_t** pos, const uint8_t* end);
// Complete elements from p to end, or -1.
int32_t asn1_cntElements(const uint8_t* p, const uint8_t* end);
// The whole length of the attribute of type oid (index < 0) or of its value
// number index, its start through out; -2 no such type, -1 no such value.
int32_t Fyra_asn1_findAttribute(uint8_t* attributes, const uint8_t* oid, int32_t index,
                                uint8_t** out);
// 1 equal, 0 equal but for the tag, -1 different (element is short).
int32_t asn1_cmp(const Fyra_asn1_item* item, const uint8_t* element);
// Dispatch hash of an object identifier element.
uint32_t asn1_oidcrc(const uint8_t* element);

int32_t asn1_rdInt(const uint8_t* element);
int32_t asn1_ckInt(Fyra_asn1_item* item);
int32_t asn1_encodeInt(uint8_t* buffer, int32_t position, Fyra_asn1_item* item, int32_t index);
int32_t asn1_encodeIntFromBytes(uint8_t* buffer, int32_t position, Fyra_asn1_item* item,
                                int32_t index);
int32_t asn1_prependTag(uint8_t* buffer, int32_t position, int32_t length, int32_t tag);

typedef struct Fyra_time {
  int16_t year, month, day, hour, minute, second, millisecond;
} Fyra_time;

// A UTCTime or GeneralizedTime element as UTC: 0, Fyra_ERR_BAD_ENCODING or
// Fyra_ERR_RANGE.
int32_t asn1_parseTime(const uint8_t* element, Fyra_time* out);
// The same as YYYYMMDDHHMMSS and a NUL.
int32_t asn1_normalizeTime(const uint8_t* element, char* text);

}  // extern "C"
