// Simple parameter decoders: 32-bit words, counted arrays of word tuples,
// intervals, character constants, inline strings and query operands, read
// from a decoded stream in the vector's byte order (status bit
// QEL_STREAM_SWAP reverses every word), plus qel_encTraceString.
//
// Every read is bounded by the stream's eof: a word that does not fit reads
// as 0 and leaves the position at eof. A negative count or length, or one
// that runs past eof, is malformed: nothing after it is read, the lists come
// back empty and the result is -1 (null for texts).
#pragma once

#include <stdint.h>

#include "util/qel_arrays.h"
#include "util/qel_export.h"
#include "decoder/qel_stream.h"

QEL_C_BEGIN

typedef union qel_endian {
  int32_t i;
  unsigned char s[4];
} qel_endian;

// One word at the position; the position moves by 4.
QEL_EXPORT int32_t qel_decInt(InputStream* is);
// The word at start + offset; the position does not move. 0 outside the data.
QEL_EXPORT int32_t qel_decIntA(const InputStream* is, int32_t offset);
QEL_EXPORT void qel_dec2Ints(InputStream* is, int32_t* int1, int32_t* int2);
QEL_EXPORT void qel_dec3Ints(InputStream* is, int32_t* int1, int32_t* int2, int32_t* int3);
QEL_EXPORT void qel_dec4Ints(InputStream* is, int32_t* int1, int32_t* int2, int32_t* int3, int32_t* int4);
// A count n, then n words (or tuples): new lists (qel_malloc, caller frees
// with qel_free) through the arguments; returns n.
QEL_EXPORT int32_t qel_decIntArray(InputStream* is, int32_t** array);
QEL_EXPORT int32_t qel_dec2IntArray(InputStream* is, int32_t** array1, int32_t** array2);
QEL_EXPORT int32_t qel_dec3IntArray(InputStream* is, int32_t** array1, int32_t** array2, int32_t** array3);
QEL_EXPORT int32_t qel_dec4IntArray(InputStream* is, int32_t** array1, int32_t** array2, int32_t** array3,
                                    int32_t** array4);
// 13 words into svp->arr.
QEL_EXPORT void qel_decInterval(InputStream* is, qel_SVP* svp);
// len characters as a new zero-ended text; the position moves by len
// rounded up to 4. Null for len 0.
QEL_EXPORT char* qel_decCharConstant(InputStream* is, int32_t len);
// A length word, then qel_decCharConstant of that length.
QEL_EXPORT char* qel_decInlineString(InputStream* is);
// Reads a query table-descriptor operand and drops it.
QEL_EXPORT void qel_decQuery(InputStream* is);
// Appends str to os (grown as needed), or prints it on standard output when
// os is null. The first argument is not used.
QEL_EXPORT void qel_encTraceString(void* dummy, OutputStream* os, const char* str);

QEL_C_END

#ifdef __cplusplus
namespace qel {
// Bytes left between the position and eof (0 when the position is past it).
inline int64_t streamLeft(const InputStream* is) {
  return is->eof > is->input ? static_cast<int64_t>(is->eof - is->input) : 0;
}
}  // namespace qel
#endif
