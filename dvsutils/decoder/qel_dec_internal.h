// Internals shared by the decoder, the table printers, the event rows and the
// function table: the two routes of dump and trace lines, and the tables of
// the p-code encoder, which this library reaches only when the encoder is
// linked in (weak references: null or absent until then).
#pragma once

#include <stdint.h>

#include "util/qel_hash.h"
#include "decoder/qel_stream.h"

extern "C" {
// Loaded by the encoder's qel_init: variable names by number (kind 0x10 table
// scopes, 0x11 table columns), instructions by name and by number.
extern qel_hash_data* var_htab_l __attribute__((weak));
extern qel_hash_data* inst_htab __attribute__((weak));
extern qel_hash_data* inst_htab_l __attribute__((weak));
char* qel_retrieve_instv(qel_hash_data* inst, qel_hash_data* instl, int32_t number, char** parms,
                         int32_t* version) __attribute__((weak));
}

namespace qel {

enum TraceLevel { kFine, kFiner, kFinest };

// A trace line of routine: formatted into the handler's message buffer and
// traced at level, or printed on standard output without a handler. Skipped
// when the handler's level word leaves the level off.
void traceLine(CompleteStream* cs, TraceLevel level, const char* routine, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// A dump line: with a handler formatted into its message buffer and appended
// to os (standard output for null); without one printed on standard output.
void dumpLine(CompleteStream* cs, OutputStream* os, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The variable table's name of (number, kind), or "" when the table is not
// loaded or lacks it (the table reports the latter).
const char* tableVarName(uint32_t number, int32_t kind);
// The readable text of dictionary entry index of cs, or "" when it has none.
const char* dictText(CompleteStream* cs, uint32_t index);

}  // namespace qel
