// Byte-order repair of data vectors and reading whole files into streams.
//
// Every data vector begins with a 12-byte prefix of 32-bit words: word 0 is
// the byte-order mark, which reads 0x12345678 in the reader's byte order, and
// word 2 the vector's total length in bytes (prefix included).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "util/qel_export.h"
#include "decoder/qel_stream.h"

QEL_C_BEGIN

#define QEL_DVS_BYTE_ORDER_MARK 0x12345678u
#define QEL_DVS_PREFIX_SIZE 12

// Reverses the byte order of every non-zero word of words[0, count) in place.
QEL_EXPORT void qel_translate(uint32_t* words, uint32_t count);
// The length word of the data vector at dvs (which needs 12 readable bytes),
// byte-swapped when its mark is not in the reader's byte order.
QEL_EXPORT uint32_t qel_get_dvs_size(const void* dvs);
// Reads one whole data vector from an open file: the prefix at the current
// position, then, after a rewind, the vector's length in bytes. Closes the
// file. Null when the file is null, the prefix is short, the length word lies
// outside [12, file size] or the vector is short.
QEL_EXPORT InputStream* qel_read_dvs_buffer(FILE* file);
// Reads the descriptor's open stream to its end into an owned, zero-padded
// block (grown in steps of 1000 bytes; maxSize is the block's size, eof the
// end of the data). The file stays open. Null on a read error or when the
// descriptor has no open stream.
QEL_EXPORT InputStream* qel_read_buffer(qel_fileDesc* fd);

QEL_C_END
