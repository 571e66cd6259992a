// Fuzz target: arbitrary text for the TVS command encoder.
//
// The text is encoded with user variables on. A run that reports success
// must leave a closed, sound vector: the decoder reads it back, its length
// word and check word hold, and the engine's preprocessor either accepts it
// or refuses an instruction or operand it does not take (never its frame).
// The same text is also compiled as a comparator expression: a result must
// be a finished array whose brackets pair up.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "engine_accepts.h"
#include "qel_dec.h"
#include "qel_enc_compare.h"
#include "qel_encoder.h"
#include "qel_encpool.h"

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
  if (qel_encodeBuffer(cs, is, 1, " ") == 1) {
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
    // The encoder does not check operand values: the engine may refuse an
    // instruction's operands ("<procedure>.<n>( <code> ): ..."), or a
    // procedure without instructions, which the encoder writes as such. A
    // refusal of the vector's frame or of an instruction's length is a fault.
    std::string r = engineRejection(cs->os->start, n);
    bool operands = r.find("( 0x") != std::string::npos && r.find("LENGTH") == std::string::npos;
    bool noInstructions = r.find("INSTRUCTIONS ARE MISSING") != std::string::npos;
    if (!r.empty() && !operands && !noInstructions) {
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
