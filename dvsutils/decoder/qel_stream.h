// Byte streams of the codec, its open-file record and the complete stream.
//
// An InputStream is a buffer with a read/write position: the data lies in
// [start, eof) and the next byte is at `input`. A stream owns its buffer
// exactly when maxSize > 0; deleting the stream then frees the buffer. A
// nested stream (extIs) is read before this one continues, is owned by it and
// is deleted with it. OutputStream is the same record. Writers grow a stream
// in steps of 1024 bytes; readers of a decoded stream never grow it.
//
// A CompleteStream is the state of one data vector being encoded or decoded.
// It owns its dictionaries, hash table, table descriptors, stream record and
// conversion buffer; it borrows the trace handler. A complete stream made by
// the decoder reads the caller's buffer in place: that buffer must outlive it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "util/qel_dictionary.h"
#include "util/qel_export.h"
#include "util/qel_hash.h"
#include "util/qel_trace.h"
#include "util/qel_varstring.h"

QEL_C_BEGIN

// Status bits of a stream.
enum {
  QEL_STREAM_SWAP = 1,         // the vector's words are in the other byte order
  QEL_STREAM_BIG_ENDIAN = 2,   // the host is big-endian
  QEL_STREAM_EBCDIC = 4,       // the vector's texts are EBCDIC
  QEL_STREAM_E2E_OTHER = 8     // conversion flag of qel_e2e for the other direction
};

typedef struct InputStream {
  char* start;               // first byte of the buffer, or null
  char* input;               // next byte to read (or write)
  char* eof;                 // first byte past the data
  int32_t status;            // flag bits of the decoder
  int32_t debug;             // nonzero: report growth
  int32_t maxSize;           // bytes in the buffer; <= 0: buffer not owned
  int32_t pushback;          // reserved for the text reader
  struct InputStream* extIs; // nested stream read first, or null; owned
} InputStream;
typedef InputStream OutputStream;

// An open file of the codec.
typedef struct qel_fileDesc {
  const char* fileName;  // the path; borrowed, never freed here
  FILE* fileStream;      // the open buffered stream, or null
  int32_t socket;        // reserved, 0
  int32_t how;           // reserved, 0
} qel_fileDesc;

// A new zeroed stream; for len > 0 with a zero-filled buffer of len bytes that
// it owns (start = input, eof = start + len, maxSize = len).
QEL_EXPORT InputStream* qel_createStream(int32_t len);
// A new stream over buffer[0, len), which the stream adopts (a qel_malloc or
// malloc block) and frees when deleted. With len <= 0 the buffer is released
// at once and the stream is empty (as qel_createStream(0)).
QEL_EXPORT InputStream* qel_createStreamFromBuffer(char* buffer, int32_t len);
// Frees the stream, its buffer when it owns one, and its nested streams.
// Null is ignored.
QEL_EXPORT void qel_deleteStream(InputStream* stream);
// A new stream over a private copy of buffer[0, len) plus a terminating zero
// byte; the stream owns the copy. Null for a null buffer or len < 0.
QEL_EXPORT InputStream* qel_allocateStreamFromBuffer(const char* buffer, int32_t len);
// Re-points a held record at buffer[0, len), which it borrows for reading
// (status, debug, pushback and extIs cleared). Never delete such a record.
QEL_EXPORT void qel_setStreamFromBuffer(InputStream* stream, char* buffer, int32_t len);
// Makes room for len more bytes at the position: 0 when they fit, 1 when the
// buffer grew (by the overshoot rounded down to 1024, plus 1024, and at least
// doubled). Ends the process when memory runs out or the capacity would pass
// 32 bits.
QEL_EXPORT int32_t qel_testStream(InputStream* stream, int32_t len);
// qel_testStream, then advances the position by len.
QEL_EXPORT void qel_incStream(InputStream* stream, int32_t len);
// Advances the position by len without a test (readers of decoded data).
QEL_EXPORT void qel_incStreamNoGrow(InputStream* stream, int32_t len);
// Inserts len bytes of buffer (zeros for null) at offset, moving the data up
// to eof; 0, or -1 with the stream unchanged when offset lies before the
// position or not before eof, or len is negative.
QEL_EXPORT int32_t qel_insertInStream(InputStream* stream, int32_t offset, const char* buffer, int32_t len);
// Writes the stream's content up to the position to the descriptor's open
// file in 4-byte units (a short last unit is zero-padded); 0, or -1 when
// there is no open file or a write fails.
QEL_EXPORT int32_t qel_sendStream(InputStream* stream, qel_fileDesc* fd);
QEL_EXPORT void qel_resetStatus(InputStream* stream);
QEL_EXPORT void qel_setStatus(InputStream* stream, int32_t value);
QEL_EXPORT int32_t qel_getStatus(const InputStream* stream);

// A new descriptor with the borrowed name and no open file.
QEL_EXPORT qel_fileDesc* qel_createFileDesc(const char* fileName);
// Opens the file by mode (1 "rb", 2 "wb", 5 "r", 6 "w"; any other opens
// nothing); 1 when the descriptor holds an open file afterwards, else 0.
QEL_EXPORT int32_t qel_openFileDesc(qel_fileDesc* fd, int32_t how);
// Closes and forgets the open file.
QEL_EXPORT void qel_closeFileDesc(qel_fileDesc* fd);
// Closes the open file and frees the record, not the name (null is ignored).
QEL_EXPORT void qel_deleteFileDesc(qel_fileDesc* fd);

typedef struct CompleteStream {
  Dictionary* dict;               // the vector's strings
  Dictionary* procedure_keyword;  // stream offsets of instructions
  Dictionary* tables;             // references to TableDesc, in decoding order
  Dictionary* branch;             // encoder: branch targets
  Dictionary* label;              // encoder: labels
  qel_hash_data* dictlookup;      // encoder: finds a string already in dict
  InputStream* os;                // the vector's stream
  qel_varstring* e2a_buffer;      // conversion buffer of qel_e2aCStream
  qel_trace_handler* trace_handler;  // borrowed, or null
  int32_t instnr;                 // instruction counter
  uint32_t WI_in_work_offset;     // encoder
  uint32_t first_WI_offset;       // encoder
  const char* procedure_name;     // encoder; "MAIN" at creation
  int32_t dict_okay;              // -1 once a dictionary substream was decoded
  int32_t substream_start;        // reserved
  int32_t write_header;           // encoder; -1 at creation
  int32_t table_id;               // encoder: last table opened
} CompleteStream;

// A new empty complete stream whose stream has capacity bufsize.
QEL_EXPORT CompleteStream* qel_createCStream(int32_t bufsize, qel_trace_handler* trace_handler);
// Frees everything the complete stream owns and the record (null is ignored).
QEL_EXPORT void qel_deleteCStream(CompleteStream* cs);
// A readable copy of text in the complete stream's conversion buffer (EBCDIC
// converted, or control characters raised by 0x20); valid until the next call
// on cs. Null for a null text or complete stream.
QEL_EXPORT char* qel_e2aCStream(CompleteStream* cs, const char* text);

QEL_C_END
