#include "PubError.h"

#include "qz_cu.h"

namespace {
void releaseError(void* p) { cu_rel_error_1(static_cast<cu_error_t*>(p)); }
}  // namespace

PubError::PubError(int retCodeReason, const std::string& details, void* pError)
    : iv_retCodeReason(retCodeReason), iv_strDetails(details) {
  if (pError != nullptr) iv_pError.reset(pError, releaseError);
}

PubError::~PubError() = default;
