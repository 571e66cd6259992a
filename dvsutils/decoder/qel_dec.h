// Data-vector decoder: turns a data vector held in memory into a complete
// stream (qel_stream.h) without copying it: dictionary entries point at the
// strings inside the buffer and tables are described by offsets into it
// (qel_table.h), each row indexed once. The buffer and the trace handler must
// outlive the complete stream.
//
// Every read is bounded by the buffer, the vector's total length and the
// enclosing substream: a substream length below 8 or past its end, a negative
// count, length or offset, a dictionary string that does not end inside its
// substream, a table whose rows run past its body, or nesting deeper than
// QEL_DEC_MAX_DEPTH fails the decode (null), as does an unknown substream kind
// unless the handler's debug word has bit 0x100.
#pragma once

#include <stdint.h>

#include "util/qel_export.h"
#include "decoder/qel_stream.h"
#include "decoder/qel_table.h"

QEL_C_BEGIN

#define QEL_DEC_MAX_DEPTH 8
#define QEL_DEC_TOLERATE_UNKNOWN 0x100
#define QEL_DEC_WALK 0x10

// Decodes buffer[0, len); the caller frees the result with qel_deleteCStream.
QEL_EXPORT CompleteStream* qel_preprocessStream(char* buffer, int32_t len, qel_trace_handler* trace_handler);
// Reads the byte-order and character-encoding words and sets status bits 1 and 2.
QEL_EXPORT void qel_decByteOrder(InputStream* stream, int32_t debug);
// The total length, vector kind, header and all substreams: 0, or 1 on failure.
QEL_EXPORT int32_t qel_decMajVector(CompleteStream* cs, OutputStream* printStream, int32_t debug);
// The header (its length word: at least 72 bytes, a multiple of 4) and the
// signature behind it: 0, or 1 when the length is bad or they do not fit.
QEL_EXPORT int32_t qel_decMajVectHeader(CompleteStream* cs, OutputStream* printStream, int32_t debug);
// One substream at the position: 0 to go on, nonzero to fail.
QEL_EXPORT int32_t qel_decSubStream(CompleteStream* cs, OutputStream* printStream, int32_t debug);
// One table body of bodyLength bytes at the position (event: an event-table
// body): 0, or 1 when it is malformed.
QEL_EXPORT int32_t qel_decTableSubstream(CompleteStream* cs, OutputStream* printStream, int32_t bodyLength,
                                         int32_t event, int32_t debug);
QEL_EXPORT int32_t qel_decDictionary(CompleteStream* cs, OutputStream* printStream, int32_t bodyLength,
                                     int32_t debug);
QEL_EXPORT int32_t qel_decEvent(CompleteStream* cs, OutputStream* printStream, int32_t bodyLength, int32_t debug);
// 1 when no dictionary was decoded; else prints every recorded instruction
// again (qel_decInstructionSubstream with flag QEL_DEC_WALK) and gives 0.
QEL_EXPORT int32_t qel_walk_throughI(CompleteStream* cs, OutputStream* printStream);
// Decodes one instruction: at offset from the buffer's first byte when
// offset > 0 (the position is restored), else at the position (which then
// moves past it by its length). 1 for a length word of 0 or an instruction
// that does not fit, else 0.
QEL_EXPORT int32_t qel_decInstructionSubstream(CompleteStream* cs, OutputStream* printStream, int32_t offset,
                                               int32_t trace);
// Prints every table of cs as tagged lines (event: first the event line);
// 1 when no dictionary was decoded.
QEL_EXPORT int32_t qel_walk_through(CompleteStream* cs, OutputStream* printStream, int32_t event);

// The cells of the cursor's current fixed part (isVarRow 0) or variable
// repeat (1) as new texts ("%x" for numbers); *colNum receives the part's
// column count. Null when the part has no columns.
QEL_EXPORT char** qel_dec_allocate_col(Cursor* cursor, int32_t* colNum, int32_t isVarRow);
// Frees such an array: its first colNum elements that are set, then the array.
QEL_EXPORT void qel_dec_delete_col(char** colArray, int32_t colNum);

QEL_C_END
