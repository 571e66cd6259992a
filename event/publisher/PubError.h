// PubError: the publisher framework's exception. It carries a return code
// (the packaged message number, or 126 for a missing configuration key), a
// reason text and the packaged cu_error_t made by publisher_pkgError. The
// packaged error is shared by the copies of one exception and released with
// the last of them.
#pragma once

#include <exception>
#include <memory>
#include <string>

#define PUB_EXPORT __attribute__((visibility("default")))

class PUB_EXPORT PubError : public std::exception {
 public:
  // Takes over pError (a cu_error_t or null).
  PubError(int retCodeReason, const std::string& details, void* pError = nullptr);
  ~PubError() override;

  int getRetCodeReason() const { return iv_retCodeReason; }
  const char* getDetails() const { return iv_strDetails.c_str(); }
  void* getError() const { return iv_pError.get(); }

 private:
  int iv_retCodeReason;
  std::string iv_strDetails;
  std::shared_ptr<void> iv_pError;
};
