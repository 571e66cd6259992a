// The TVS command encoder's state: the instruction handle of one encoding
// run, its parameter and if-state stacks, the tokenizer and the value
// readers and setters of constants, user variables and stems.
//
// A handle belongs to one run on one caller's thread. The token buffer is one
// variable string reused for every token; a holder that keeps a token takes
// a share of it, and the tokenizer then goes on in a new buffer. Values
// handed out (qel_anyvar) belong to the caller. Literal texts on the
// parameter stack are borrowed from the handle's scratch buffer
// (qel_enc_scratch.h) until their entries are released.
#pragma once

#include <stdint.h>
#include <time.h>

#include "encoder/qel_anyvar.h"
#include "util/qel_dictionary.h"
#include "encoder/qel_enc.h"
#include "util/qel_export.h"
#include "util/qel_hash.h"
#include "decoder/qel_stream.h"
#include "util/qel_varstring.h"

QEL_C_BEGIN

// Bits of a value's type word: a reference to a variable entry, a value
// that came from a variable; of a reference's index: the entry lies in the
// user pool; of uservar: a protected assignment is in progress.
#define QEL_ANY_REF 0x80000000u
#define QEL_ANY_FROM_VAR 0x40000000u
#define QEL_REF_USER 0x80000000u
#define QEL_USR_PROTECTED 0x20000000
// If-state values: part bits 4 (if) and 8 (else), condition bits 1 and 2.
#define QEL_IF_TRUE 5
#define QEL_IF_FALSE 6
#define QEL_ELSE_OF_TRUE 9
#define QEL_ELSE_OF_FALSE 10

// A place in the command text for diagnostics: line and column from 1; file
// 0 for the text itself, i for the i-th file included in the run.
typedef struct qel_enc_place {
  uint32_t line;
  uint32_t column;
  uint32_t file;
} qel_enc_place;

// Where the encoder reads, and the state of its include files.
typedef struct qel_enc_where {
  qel_enc_place token;       // first character of the last token read
  qel_enc_place statement;   // first word of the statement being encoded
  uint32_t nested_file;      // file of the included text being read
  // Line counts of the text (0) and of the included text (1), so far.
  struct {
    const InputStream* stream;  // compared, never read through
    const char* start;
    uint32_t offset, line, column;
  } scan[2];
  Dictionary* includes;      // paths of the files included, in order (owned)
  Dictionary* if_places;     // place of each open IfTest, innermost last (owned)
  Dictionary* branch_places; // place of each Branch written, by its label entry (owned)
  uint32_t include_chain;    // includes in a row with no outer text read between
  const char* chain_at;      // the outer text's position at the last include
  int32_t pinned;            // nonzero: tokens keep the statement's place (a template's own text)
} qel_enc_where;

typedef struct InstructionHandle {
  CompleteStream* cs;       // where instructions go
  qel_hash_data* usrPool;   // user variables (kind 1), when enabled
  qel_varstring* token;     // the tokenizer's buffer
  int32_t uservar;          // nonzero: user variables on; QEL_USR_PROTECTED during ":="
  Dictionary* stack;        // parameter stack: entry 0 the name, then the parameters
  int32_t add_to_stack;     // 0 normal, 1 a kept run is due, 2 it runs
  Dictionary* ifstate;      // one numeric entry per open conditional block
  Dictionary* varheap;      // pending tokens, returned last first
  char* globalPath;         // directory of the command file with its "/", or null
  time_t tp;                // creation time
  qel_enc_where where;      // places for diagnostics, include state
  void* scratch;            // what the run keeps beside its stacks (qel::HandleScratch), or null
  uint32_t token_len;       // length of the token as the tokenizer stored it last
} InstructionHandle;

// A new handle for cs: empty stacks, a token buffer of capacity 4.
QEL_EXPORT InstructionHandle* qel_createInstructionHandle(CompleteStream* cs);
// Releases the stacks' entries, the stacks, the path, the pending tokens and
// the handle (not the token buffer and not the user pool).
QEL_EXPORT void qel_deleteInstructionHandle(InstructionHandle* ih);

// Parameter stack.
QEL_EXPORT void qel_stack_store(InstructionHandle* ih, void* data, uint32_t type);
QEL_EXPORT void qel_stack_free(InstructionHandle* ih, int32_t position);
QEL_EXPORT void* qel_stack_gettop(InstructionHandle* ih);
QEL_EXPORT uint32_t qel_stack_gettopi(InstructionHandle* ih);
QEL_EXPORT void* qel_stack_getpos(InstructionHandle* ih, uint32_t distance);
QEL_EXPORT uint32_t qel_stack_getposi(InstructionHandle* ih, uint32_t distance);
QEL_EXPORT void qel_stack_print(InstructionHandle* ih);
// Ends the process when one of the top count entries still holds data of a
// type below 0x80 other than 1.
QEL_EXPORT void qel_test_stack(InstructionHandle* ih, uint32_t count);

// If-state stack.
QEL_EXPORT int qel_eval_ifstate(InstructionHandle* ih);
QEL_EXPORT void qel_if_ifstate(InstructionHandle* ih, int condition);
QEL_EXPORT void qel_else_ifstate(InstructionHandle* ih);
QEL_EXPORT void qel_end_ifstate(InstructionHandle* ih);
QEL_EXPORT void qel_print_ifstate(InstructionHandle* ih);

// The next token in the handle's buffer (code 30 reads a superstring), or
// null; with discard set the characters are consumed and null is returned.
QEL_EXPORT qel_varstring* qel_NextToken(InputStream* is, InstructionHandle* ih, int code, int discard);

// Value readers and setters.
QEL_EXPORT const char* qel_refString(InstructionHandle* ih, qel_anyvar* value, int* valid);
QEL_EXPORT VarEntry* qel_getVar(InstructionHandle* ih, const char* name, VarRef* ref);
QEL_EXPORT uint32_t _qel_getVar(const char* name, VarRef* ref);
QEL_EXPORT qel_anyvar* qel_getAnyVar(InstructionHandle* ih, qel_varstring* token);
QEL_EXPORT qel_int qel_getIntVar(InstructionHandle* ih, InputStream* is, qel_varstring* token);
QEL_EXPORT qel_anyvar* qel_getStrVar(InstructionHandle* ih, InputStream* is, qel_varstring* token);
QEL_EXPORT int32_t qel_getArrayCounterVar(InstructionHandle* ih, qel_varstring* token);
QEL_EXPORT char* qel_getString(InstructionHandle* ih, qel_anyvar* value);
QEL_EXPORT void qel_setVar(InstructionHandle* ih, const char* name, const char* text, uint32_t value, int32_t type);
QEL_EXPORT void qel_setIntVar(InstructionHandle* ih, const char* name, uint32_t value);
QEL_EXPORT int qel_setAnyVar(InstructionHandle* ih, qel_anyvar* value, qel_varstring* name);
QEL_EXPORT void abort_variable_operation(int code);
// Pushes the token's value onto the parameter stack: a name with "." or a
// number read as a value (a text as type 3, else its low 32 bits as type 1),
// a quoted text without its quotes, any other text as it stands (type 3).
// Nothing is pushed for a name that gives no value.
QEL_EXPORT void qel_getAndStoreParameter(InstructionHandle* ih, qel_varstring* token);
// An assignment: sets the variable name (consumed) from the folded
// expression; 0 done or dropped in an inactive block, else a failure.
QEL_EXPORT int qel_set_user_var(InstructionHandle* ih, qel_varstring* name, qel_varstring* expression);

// Reads the parameters of instruction inst (low 16 bits) by its codes onto
// the parameter stack: 0, or -1 when one cannot be read.
QEL_EXPORT int qel_encode_tvs_parms(InputStream* is, InstructionHandle* ih, uint32_t inst, const char* parms);

// Encodes the whole text into cs: 1 when the main procedure ended and cs was
// closed, 0 otherwise (cs then stays open).
QEL_EXPORT int qel_encodeBuffer(CompleteStream* cs, InputStream* is, int uservar, const char* file);
QEL_EXPORT InstructionHandle* qel_prepareEncoding(CompleteStream* cs, int uservar, const char* file);
QEL_EXPORT int qel_encodeBufferIH(InstructionHandle* ih, InputStream* is);
// One statement: -1 failure, 0 done, 1 "END", 2 "AddGlobalProcedure".
QEL_EXPORT int qel_encodeInstruction(InputStream* is, InstructionHandle* ih, qel_varstring* token);
// Writes the instruction on the parameter stack.
QEL_EXPORT void qel_gen_inst(InstructionHandle* ih);

// Expands the superinstruction on the parameter stack (value 0x8000 and
// above; comp the composition text or null): -1 handled, 0 failure.
QEL_EXPORT int qel_handle_superinstruction(InstructionHandle* ih, int32_t value, const char* comp, InputStream* is);
// Points is at text and encodes its first statement: 0 for no text, else the
// result of qel_encodeInstruction.
QEL_EXPORT int qel_quick_encode(InstructionHandle* ih, InputStream* is, const char* text);

QEL_C_END

#ifdef __cplusplus
#include <stdio.h>

#include <string>
namespace qel {
enum EncLevel { kEncFine, kEncFiner, kEncFinest, kEncSevere, kEncWarning, kEncInfo };
// Whether the handler passes messages of level on (severe always), so that
// messages nobody sees are not formatted; every level goes to standard
// output without a handler.
inline bool encLevelOn(const InstructionHandle* ih, EncLevel level) {
  const qel_trace_handler* h = ih != nullptr && ih->cs != nullptr ? ih->cs->trace_handler : nullptr;
  if (h == nullptr) return true;
  uint32_t on = 0;
  switch (level) {
    case kEncFine: on = QEL_TRACE_FINE | QEL_TRACE_FINER | QEL_TRACE_FINEST; break;
    case kEncFiner: on = QEL_TRACE_FINER | QEL_TRACE_FINEST; break;
    case kEncFinest: on = QEL_TRACE_FINEST; break;
    case kEncSevere: return true;
    case kEncWarning: on = QEL_TRACE_WARNING | QEL_TRACE_INFO; break;
    case kEncInfo: on = QEL_TRACE_INFO; break;
  }
  return (static_cast<uint32_t>(h->debug) & on) != 0;
}
// Formats and sends a message that encLevelOn passes (encReport's body).
void encSend(InstructionHandle* ih, EncLevel level, const char* origin, int set, int number, const char* dflt, ...);
// An encoder message: to the stream's trace handler at level under origin,
// or to standard output without one. The default is the format.
template <typename... A>
inline void encReport(InstructionHandle* ih, EncLevel level, const char* origin, int set, int number,
                      const char* dflt, A... args) {
  if (encLevelOn(ih, level)) encSend(ih, level, origin, set, number, dflt, args...);
}
// Releases a query read by the encoder: its qualifier texts (its own
// copies, which the table description does not own) and the description.
void deleteQuery(qel_table_desc* q);
// Formats and sends a debug message (encDebug's body, for a handler with bit on).
void encDebugSend(InstructionHandle* ih, const char* origin, int set, int number, const char* dflt, ...);
// A message shown only to a trace handler whose debug word has bit.
template <typename... A>
inline void encDebug(InstructionHandle* ih, int32_t bit, const char* origin, int set, int number, const char* dflt,
                     A... args) {
  const qel_trace_handler* h = ih != nullptr && ih->cs != nullptr ? ih->cs->trace_handler : nullptr;
  if (h != nullptr && (h->debug & bit) != 0) encDebugSend(ih, origin, set, number, dflt, args...);
}
// encReport with the place of the statement being encoded before the text
// ("line L, column C: ", with the included file's path when it lies there).
void encReportAt(InstructionHandle* ih, EncLevel level, const char* origin, int set, int number, const char* dflt,
                 ...);
// The place of the last token read and of the statement being encoded; no
// place without a handle.
inline qel_enc_place tokenPlace(const InstructionHandle* ih) {
  return ih != nullptr ? ih->where.token : qel_enc_place{};
}
inline qel_enc_place statementPlace(const InstructionHandle* ih) {
  return ih != nullptr ? ih->where.statement : qel_enc_place{};
}
// encReportAt with the place given (tokenPlace for a value just read).
void encReportAt(InstructionHandle* ih, EncLevel level, const char* origin, const qel_enc_place& place, int set,
                 int number, const char* dflt, ...);
// A message printed on out (standard error or output) with the place before it.
void encPrintAt(InstructionHandle* ih, FILE* out, const qel_enc_place& place, int set, int number, const char* dflt,
                ...);
// abort_variable_operation's message with the place of the last token read.
void abortVariableOperation(InstructionHandle* ih, int code);
// The place as encReportAt writes it; empty for no place (line 0: nothing
// was read through the handle, as when a value reader is called directly).
std::string placeText(const InstructionHandle* ih, const qel_enc_place& place);
// Notes the place of a token whose first character was just read from is.
void notePlace(InstructionHandle* ih, InputStream* is);
// Reports each IfTest still open (at the end of the text).
void reportOpenBlocks(InstructionHandle* ih);
// A number or a quoted text as written in a token (no variable): its value
// as qel_getAnyVar reads it.
// Reads the next token as qel_NextToken(is, ih, QEL_CODE_STRING, 0) would
// when it reads it the one-pass way (see PlainPeek), a token of text kind,
// but leaves the token buffer as it is: the token is the bytes [*pBegin,
// *pEnd) of the text. False, with nothing read, for any other token.
bool takePlainToken(InputStream* is, InstructionHandle* ih, const char** pBegin, const char** pEnd);
// Puts the token that takePlainToken read into the token buffer, as
// qel_NextToken would have left it; the buffer.
qel_varstring* holdToken(InstructionHandle* ih, const char* begin, const char* end);
// The number of a number literal of n characters (literal's reading).
int32_t numberOf(const char* p, size_t n);

// The tokens that qel_NextToken would read next, each read the one-pass
// way (the text itself, no comment before it, nothing pending), looked at
// without reading them: the stream and the handle stay as they are.
class PlainPeek {
 public:
  static constexpr size_t kTokens = 20;

  // False when the next token would not be read that way.
  bool start(const InputStream* is, const InstructionHandle* ih);
  // The next token's bytes [*pBegin, *pEnd), as the token would hold them;
  // false when it would not be read the one-pass way, or after kTokens.
  bool next(const char** pBegin, const char** pEnd);
  // Reads the next of the tokens looked at, as takePlainToken reads it.
  void take(InputStream* is, InstructionHandle* ih);
  void take(InputStream* is, InstructionHandle* ih, const char** pBegin, const char** pEnd) {
    *pBegin = tokens_[taken_].begin;
    *pEnd = tokens_[taken_].end;
    take(is, ih);
  }

 private:
  struct Token {
    const char *begin, *end;
    char* after;  // the input once it is read
    bool fNewLine;
  };
  InputStream look_{};
  Token tokens_[kTokens];
  size_t seen_ = 0, taken_ = 0;
};

struct Literal {
  int32_t number;    // a number's value
  const char* text;  // a quoted text's characters between the quotes, in the token
  size_t len;
};
// The kind of the literal token (QEL_VS_NUMBER, QEL_VS_STRING) filling out,
// or 0 for a token that is none (empty, a reference, a variable's name).
uint32_t literal(const qel_varstring* token, Literal* out);
// literal for a token whose text is known to have n characters (a token
// just returned by qel_NextToken has ih->token_len).
uint32_t literal(const qel_varstring* token, size_t n, Literal* out);
}  // namespace qel
#endif
