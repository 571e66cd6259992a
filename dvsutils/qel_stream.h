// Byte streams of the codec and its open-file record.
//
// An InputStream is a buffer with a read/write position: the data lies in
// [start, eof) and the next byte is at `input`. A stream owns its buffer
// exactly when maxSize > 0; deleting the stream then frees the buffer. A
// nested stream (extIs) is read before this one continues, is owned by it and
// is deleted with it. OutputStream is the same record.
#ifndef QEL_STREAM_H
#define QEL_STREAM_H

#include <stdint.h>
#include <stdio.h>

#include "qel_export.h"

QEL_C_BEGIN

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

QEL_C_END

#endif
