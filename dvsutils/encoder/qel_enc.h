// The instruction data-vector writer: opens an instruction stream, writes
// p-code instructions with typed parameters into one procedure, and closes
// the stream into a complete data vector (prefix, header, signature,
// procedure sub-vector, dictionary sub-vector, length and check word).
//
// Words are 32 bits in the host's byte order. Texts are written as
// dictionary references (0 for none or "", else index + 1); each text is kept
// once per vector. The output buffer grows at least geometrically, so a
// vector of n bytes costs O(n) copying.
//
// 64-bit: every parameter of _qel_gen_inst travels as one intptr_t (an
// integer, or the address of a text or parameter record), since a 32-bit
// word cannot hold an address.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "util/qel_arrays.h"
#include "util/qel_export.h"
#include "decoder/qel_stream.h"
#include "util/qel_tabledesc.h"

QEL_C_BEGIN

// Kinds of the vector and of its sub-vectors, and the prefix words.
#define QEL_ENC_BYTE_ORDER 0x12345678u
#define QEL_ENC_ASCII 0x00002100u
#define QEL_ENC_KIND_INSTRUCTIONS 0x00010001u
#define QEL_ENC_KIND_DICTIONARY 0x00020001u
#define QEL_ENC_KIND_EVENTS 0x00050001u
#define QEL_ENC_HEADER_LEN 72
// Offsets of the total length, the check word and the first sub-vector
// with the default signature.
#define QEL_ENC_OFF_LENGTH 8
#define QEL_ENC_OFF_CHECK 28
#define QEL_ENC_DEFAULT_SIGNATURE "93438---000B28E0000084B5"

// Parameter codes: one byte per parameter of an instruction, in order, with
// the keyword that stands for each in "instdesc.txt". A parameter on the
// encoder's stack carries its code as its type.
enum qel_parm_code {
  QEL_CODE_INT = 1,                       // "int": the integer itself
  QEL_CODE_INT_ARRAY = 2,                 // "int[]": qel_int_array
  QEL_CODE_STRING = 3,                    // "string": a text
  QEL_CODE_STRING_ARRAY = 4,              // "string[]": qel_string_array
  QEL_CODE_CHARACTER_CONSTANT = 5,        // "character_constant": a text
  QEL_CODE_INLINE_STRING = 6,             // "inline_string": a text
  QEL_CODE_SUBSTREAM = 7,                 // "substream": CompleteStream
  QEL_CODE_VARIABLE = 8,                  // "variable": qel_var
  QEL_CODE_VARIABLE_ARRAY = 9,            // "variable[]": qel_var_array
  QEL_CODE_INT_VARIABLE = 10,             // "#variable": qel_int_var
  QEL_CODE_INT_VARIABLE_ARRAY = 11,       // "#variable[]": qel_int_var_array
  QEL_CODE_STRING_VARIABLE = 12,          // "$variable": qel_string_var
  QEL_CODE_STRING_VARIABLE_ARRAY = 13,    // "$variable[]": qel_string_var_array
  QEL_CODE_COMPARITOR_ARRAY = 14,         // "comparitor[]": qel_comparitor_array
  QEL_CODE_QUERY = 15,                    // "query": qel_table_desc
  QEL_CODE_RELSPEC_ARRAY = 16,            // "relSpec[]": qel_relspec_array
  QEL_CODE_COPYSPEC_ARRAY = 17,           // "copy_spec[]": qel_copyspec_array
  QEL_CODE_INTERVAL_ARRAY = 18,           // "interval[]": qel_interval
  QEL_CODE_VARMAP_ARRAY = 19,             // "varmap[]": qel_varmap_array
  QEL_CODE_EVENTDESC_ARRAY = 20,          // "eventdesc[]": qel_eventdesc_array
  QEL_CODE_TABLE = 27,                    // "table"
  QEL_CODE_SUPERSTRING = 30,              // "superstring": the text up to ";"
  QEL_CODE_OPTIONAL = 0x80,               // bit of a parameter marked "-*"
  QEL_CODE_UNKNOWN = 255                  // a keyword not in the list
};

// A new stream with prefix, header and signature (the default for null) written.
QEL_EXPORT CompleteStream* qel_new_instruction_stream(const char* signature, qel_trace_handler* handler);
// Writes instruction name with one intptr_t argument per parameter code.
// Ends the process for an unknown name and for Branch and Label.
QEL_EXPORT void _qel_gen_inst(CompleteStream* cs, const char* name, ...);
QEL_EXPORT void qel_gen_instv(CompleteStream* cs, const char* name, va_list args);
// Writes one parameter of the given code (codes with bit 0x80 and unknown
// codes write nothing).
QEL_EXPORT void qel_encParm(CompleteStream* cs, int code, intptr_t parm);
// Completes the vector: procedure names, branch targets, dictionary, length
// and check word; writes it to fd's open file when fd is given.
QEL_EXPORT void qel_close_instruction_stream(CompleteStream* cs, qel_fileDesc* fd);

QEL_EXPORT void qel_enc_set_variable(CompleteStream* cs, const char* key, int32_t value, const char* qualifier);
QEL_EXPORT void qel_enc_add_by_name(CompleteStream* cs, const char* name);
QEL_EXPORT void qel_enc_copy_variable(CompleteStream* cs, const char* source, const char* dest);

QEL_EXPORT void qel_encInstWorkItem(OutputStream* os, const char* signature);
QEL_EXPORT void qel_encMajVector(OutputStream* os, const char* signature);
QEL_EXPORT void qel_encSubstreamHeader(CompleteStream* cs);
QEL_EXPORT void qel_encEventSubstreamHeader(CompleteStream* cs, const char* cluster);
QEL_EXPORT void qel_encDict(OutputStream* os, Dictionary* dict, qel_trace_handler* handler);
QEL_EXPORT void qel_endWorkItem(OutputStream* os, qel_fileDesc* fd);
QEL_EXPORT void qel_encInt(OutputStream* os, int32_t value);
QEL_EXPORT void qel_encInta(void* address, int32_t value);
QEL_EXPORT void qel_encInterval(OutputStream* os, const qel_SVP* svp);
// The text without its NUL, padded with NULs to a multiple of 4; nothing for null.
QEL_EXPORT void qel_encConst(OutputStream* os, const char* text, int nopad);
// The text with its NUL, unpadded; nothing for null.
QEL_EXPORT void qel_encString(OutputStream* os, const char* text);
QEL_EXPORT void qel_encByteString(OutputStream* os, const void* bytes, int32_t len);
// The dictionary reference of text, entering it when new.
QEL_EXPORT int32_t qel_encStringInDictionary(CompleteStream* cs, const char* text);

QEL_C_END

#ifdef __cplusplus
#include <string.h>

#include <functional>
#include <string>
namespace qel {
// Bytes written so far.
inline uint32_t written(const OutputStream* os) { return static_cast<uint32_t>(os->input - os->start); }
// The number of branches of cs whose label is not defined.
uint32_t unresolvedBranches(const CompleteStream* cs);
// Makes room for n more bytes, growing the buffer at least geometrically.
void ensureRoom(OutputStream* os, uint32_t n);
// qel_encInt, the word stored in place while the buffer has room for it.
inline void encWord(OutputStream* os, int32_t value) {
  if (os->input - os->start + 4 > os->maxSize) ensureRoom(os, 4);
  memcpy(os->input, &value, 4);
  os->input += 4;
}
// The place of branch b (its entry in cs->branch) as a message prefix.
using BranchPlace = std::function<std::string(uint32_t b)>;
// qel_close_instruction_stream, naming each branch whose label is not
// defined by its place when place is given.
void closeInstructionStream(CompleteStream* cs, qel_fileDesc* fd, const BranchPlace& place);
}  // namespace qel
#endif
