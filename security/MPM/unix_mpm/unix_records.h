// Byte formats of the unix module: the context control data (CCD) that
// client and server exchange, and the prepared data packet of protected data.
//
// Client CCD: 0x20, option bits, then the client's socket path with its zero
// byte (UNIX-domain) or the daemon's credentials and a zero byte (internet).
// Server response: 0x20 0x0C 0x00 (UNIX-domain, mutual), 0x20 0x14, the
// daemon's credentials for the client and a zero byte (internet, mutual), or
// the one byte 0x50 without mutual authentication.
// Prepared data packet: big-endian words 0x10, 1, protection type, 1, item
// length L, then the L bytes of the item.
//
// Readers bound every read by the buffer and answer 7 for malformed input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qz_sec.h"

namespace unixmpm {

enum : uint8_t {
  kCcdMarker = 0x20,
  kCcdMutual = 0x04,
  kCcdUds = 0x08,
  kCcdInet = 0x10,
  kCcdNoMutualReply = 0x50
};

enum : uint32_t { kPacketMagic = 0x10, kPacketHeader = 20 };

// Builders fill out with a new malloc'd buffer: 0, or 6 on allocation failure.
int buildCcd(uint8_t options, const unsigned char* body, size_t length, bool trailingZero, sec_buffer_desc* out);
int buildUdsClientCcd(bool mutual, const char* path, sec_buffer_desc* out);
int buildInetClientCcd(bool mutual, const unsigned char* creds, size_t length, sec_buffer_desc* out);
int buildUdsResponse(sec_buffer_desc* out);
int buildInetResponse(const unsigned char* creds, size_t length, sec_buffer_desc* out);
int buildNoMutualResponse(sec_buffer_desc* out);

// The option byte of a received CCD: 7 when the buffer has no value or is
// shorter than two bytes.
int ccdOptions(const sec_buffer_desc* in, uint8_t* options);
// The zero-terminated path from offset 2: 7 when it has no zero byte inside
// the buffer.
int ccdUdsPath(const sec_buffer_desc* in, const char** path);
// The credentials: the bytes from offset 2, the length less 3 of them; 7
// when the buffer is shorter than 3 bytes.
int ccdInetCreds(const sec_buffer_desc* in, const unsigned char** creds, size_t* length);

// A prepared data packet of the item (L + 20 bytes) into out: 0 or 6.
int packData(const unsigned char* item, size_t length, uint32_t protection, sec_buffer_desc* out);
// Checks a packet and copies its item into a new buffer: 0; 7 for a wrong
// word, a zero length or an item beyond the buffer; 6.
int unpackData(const sec_buffer_desc* in, sec_buffer_desc* item, uint32_t* protection);

// The caller's buffer as bytes; false when it has no value or a length
// below 0.
bool viewOf(const sec_buffer_desc* b, const unsigned char** p, size_t* n);
void releaseBuffer(sec_buffer_desc* b);

}  // namespace unixmpm
