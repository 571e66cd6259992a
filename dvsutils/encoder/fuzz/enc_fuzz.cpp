// Fuzz target: arbitrary text for the TVS command encoder.
//
// The text is encoded with user variables on. The encoder answers 1 or 0;
// a run that answers 1 must leave a closed, sound vector: the decoder reads
// it back, its length word and check word hold, and the engine's
// preprocessor accepts it or refuses an operand value (the encoder does not
// check values), never the vector's frame, an instruction's code or length.
// The same text is also compiled as a comparator expression: a result must
// be a finished array whose brackets pair up.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "engine_accepts.h"
#include "decoder/qel_dec.h"
#include "encoder/qel_enc_compare.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"

namespace {

void checkCondition(CompleteStream* cs, const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qel_varstring* s = qel_createVarStringFromString(text.c_str());
  s->type = QEL_VS_STRING;
  InstructionHandle* ih = qel_createInstructionHandle(cs);
  qel_comparitor_array* a = qel_handle_comparitors(ih, s);
  if (a != nullptr) {
    if (a->len == 0) abort();
    int depth = 0;
    for (uint32_t i = 0; i < a->len; ++i) {
      const qel_comparitor& e = a->content[i];
      if (e.relation != -1 && (e.relation & QEL_COMP_FRESH) != 0) abort();
      if (e.left == nullptr) {
        if (e.right != nullptr || e.value != 0) abort();
        // A list's opening bracket carries -1 like a closing one: count
        // brackets without telling them apart.
        ++depth;
      }
    }
    if (depth % 2 != 0) abort();
  }
  qel_deleteQelComparitorArray(a);
  qel_deleteVarStringS(ih->token);
  ih->token = nullptr;
  qel_deleteInstructionHandle(ih);
  qel_deleteVarStringS(s);
}

// The engine's refusals of operand values that the encoder writes as given
// ("<procedure>.<n>( <code> ): <reason>", or "ENC: <reason>" for a table's
// operands), and of a procedure without
// instructions (an empty one, or an event vector, which is no work item).
bool refusedValue(const std::string& r) {
  if (r.find("INSTRUCTIONS ARE MISSING") != std::string::npos) return true;
  // Operands of an event table (its cluster name, its cells), refused by name.
  if (r.find("-- ENC: INVALID PARAMETER '") != std::string::npos) return true;
  size_t at = r.find("( 0x");
  if (at == std::string::npos) return false;
  std::string reason = r.substr(at);
  if (reason.find("'PROCEDURE BLOCK LENGTH'") != std::string::npos) return false;  // the frame of a nested procedure
  for (const char* value : {"): INVALID PARAMETER '", "): BRANCH CONDITION IS NOT SUPPORTED",
                            "): USER BRANCH CONDITION IS NOT VALID", "): DUPLICATE BRANCH LABEL: ",
                            "): INVALID OPERATORS STRUCTURE", "): OPERATOR[ "})
    if (reason.find(value) != std::string::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    // The encoder reports on standard output; keep the fuzzer's output readable.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return qel_init() == 0;
  }();
  if (!ready) abort();
  InputStream* is = qel_allocateStreamFromBuffer(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CompleteStream* cs = qel_new_instruction_stream(nullptr, h);
  int result = qel_encodeBuffer(cs, is, 1, " ");
  if (result != 0 && result != 1) abort();
  if (result == 1) {
    uint32_t n = qel::written(cs->os), x = 0, len;
    memcpy(&len, cs->os->start + 8, 4);
    for (uint32_t off = 0; off + 4 <= n; off += 4) {
      uint32_t w;
      memcpy(&w, cs->os->start + off, 4);
      x ^= w;
    }
    if (n % 4 != 0 || len != n || x != 0) abort();
    CompleteStream* d = qel_preprocessStream(cs->os->start, static_cast<int32_t>(n), nullptr);
    if (d == nullptr) abort();
    qel_deleteCStream(d);
    std::string r = engineRejection(cs->os->start, n);
    if (!r.empty() && !refusedValue(r)) {
      fprintf(stderr, "engine refused the vector: %s\n", r.c_str());
      abort();
    }
  }
  checkCondition(cs, data, size);
  qel_deleteCStream(cs);
  qel_deleteTraceHandler(h);
  qel_deleteStream(is);
  return 0;
}
