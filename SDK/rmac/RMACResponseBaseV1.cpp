/*
 * Starts a response empty, traces its construction and destruction, and derives the first record's
 * error on demand through the concrete class's extractRMCError.
 */
#include "RMACResponseBaseV1.h"

#include "RMACTrace.h"

namespace {
const unsigned kCat = RMACTrace::RMAC_TRACE_CATEGORY_RESPONSE;
const unsigned kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
}  // namespace

RMACResponseBaseV1::RMACResponseBaseV1()
    : responsePointer(nullptr),
      responseUint32(0),
      responseInt32(0),
      session(nullptr),
      group(nullptr),
      callback(nullptr),
      request(nullptr),
      checkedForError(false),
      errorCode(0),
      errorRMC(nullptr) {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 0x86, &self, sizeof self);
  rmac_trace::id(kCat, kFyi, 0x87);
}

RMACResponseBaseV1::~RMACResponseBaseV1() {
  const void* self = this;
  rmac_trace::data(kCat, kFyi, 0x88, &self, sizeof self);
  rmac_trace::id(kCat, kFyi, 0x89);
}

// The first call latches the result, even when no response is held, so the response pointer has to
// be filled before it. errorRMC points into the held response and stays null when the number is 0.
uint32_t RMACResponseBaseV1::setErrorInfo() {
  if (checkedForError) return errorCode;
  if (responsePointer != nullptr) {
    mc_errnum_t* block = extractRMCError();
    if (block != nullptr) {
      errorCode = static_cast<uint32_t>(block->mc_errnum);
      if (errorCode != 0) errorRMC = block;
    }
  }
  checkedForError = true;
  return errorCode;
}
