#include "CException.h"

#include "CTraceComponent.h"
#include "qz_dev_msg.h"

namespace kelvo_base {

namespace {
const char kCException[] = "CException";
const char kCErrorException[] = "CErrorException";
}  // namespace

CException::CException() : itsErrorCode(0), desc(kCException) {}
CException::CException(const std::string& what_arg) : itsErrorCode(0), desc(what_arg) {}
CException::CException(int theErrorCode) : itsErrorCode(theErrorCode), desc(kCException) {}
CException::CException(const char* pName, int theErrorCode)
    : itsErrorCode(theErrorCode), desc(pName != nullptr ? pName : kCException) {}

CException::CException(const char* theFunctionName, int theErrorCode, unsigned theLineNumber,
                       const char* theFileName, CTraceComponent* theComponent, unsigned theTraceId,
                       unsigned theTraceCategory, unsigned theTraceDetail)
    : CException(kCException, theFunctionName, theErrorCode, theLineNumber, theFileName,
                 theComponent, theTraceId, theTraceCategory, theTraceDetail) {}

CException::CException(const char* pName, const char* theFunctionName, int theErrorCode,
                       unsigned theLineNumber, const char* theFileName,
                       CTraceComponent* theComponent, unsigned theTraceId,
                       unsigned theTraceCategory, unsigned theTraceDetail)
    : CException(pName, theErrorCode) {
  if (theComponent != nullptr)
    theComponent->recordError(theTraceCategory, theTraceDetail, theTraceId, theFunctionName,
                              theLineNumber, theFileName, nullptr);
}

CException::~CException() = default;

const char* CException::what() const noexcept { return desc.c_str(); }

int CException::getErrorCode() const { return itsErrorCode; }

// CErrorException

void CErrorException::takeCurrent() {
  cu_error_t* e = nullptr;
  if (cu_get_error_1(&e) == 0 && e != nullptr) {
    itsError = e;
    itsErrorCode = e->cu_error_id;
  }
}

void CErrorException::keepDuplicate(cu_error_t* theError) {
  cu_error_t* d = nullptr;
  if (theError != nullptr && cu_dup_error_1(theError, &d) == 0 && d != nullptr) {
    itsError = d;
    itsErrorCode = d->cu_error_id;
  }
}

void CErrorException::package(int error_id, const char* qvdr_id, const char* msg_cat, int msg_set,
                              int msg_num, const char* msg_default, va_list pArg) {
  itsErrorCode = error_id;
  cu_error_t* e = nullptr;
  if (cu_vpkg_error_1(&e, error_id, qvdr_id, msg_cat, msg_set, msg_num, msg_default, pArg) == 0)
    itsError = e;
  else
    cu_rel_error_1(e);
}

void CErrorException::trace(const char* theFunctionName, unsigned theLineNumber,
                            const char* theFileName, CTraceComponent* theComponent,
                            unsigned theTraceId, unsigned theTraceCategory,
                            unsigned theTraceDetail) {
  if (theComponent != nullptr && itsError != nullptr)
    theComponent->recordError(theTraceCategory, theTraceDetail, theTraceId, theFunctionName,
                              theLineNumber, theFileName, &itsError);
}

CErrorException::CErrorException() : CException(kCErrorException, 0), itsError(nullptr) {
  takeCurrent();
}

CErrorException::CErrorException(const char* pName) : CException(pName, 0), itsError(nullptr) {
  takeCurrent();
}

CErrorException::CErrorException(const char* theFunctionName, unsigned theLineNumber,
                                 const char* theFileName, CTraceComponent* theComponent,
                                 unsigned theTraceId, unsigned theTraceCategory,
                                 unsigned theTraceDetail)
    : CErrorException(kCErrorException, theFunctionName, theLineNumber, theFileName, theComponent,
                      theTraceId, theTraceCategory, theTraceDetail) {}

CErrorException::CErrorException(const char* pName, const char* theFunctionName,
                                 unsigned theLineNumber, const char* theFileName,
                                 CTraceComponent* theComponent, unsigned theTraceId,
                                 unsigned theTraceCategory, unsigned theTraceDetail)
    : CException(pName, 0), itsError(nullptr) {
  takeCurrent();
  trace(theFunctionName, theLineNumber, theFileName, theComponent, theTraceId, theTraceCategory,
        theTraceDetail);
}

CErrorException::CErrorException(cu_error_t* theError)
    : CException(kCErrorException, 0), itsError(theError) {
  if (theError != nullptr) itsErrorCode = theError->cu_error_id;
}

CErrorException::CErrorException(const char* pName, cu_error_t* theError)
    : CException(pName, 0), itsError(nullptr) {
  keepDuplicate(theError);
}

CErrorException::CErrorException(const char* theFunctionName, cu_error_t* theError,
                                 unsigned theLineNumber, const char* theFileName,
                                 CTraceComponent* theComponent, unsigned theTraceId,
                                 unsigned theTraceCategory, unsigned theTraceDetail)
    : CErrorException(kCErrorException, theFunctionName, theError, theLineNumber, theFileName,
                      theComponent, theTraceId, theTraceCategory, theTraceDetail) {}

CErrorException::CErrorException(const char* pName, const char* theFunctionName,
                                 cu_error_t* theError, unsigned theLineNumber,
                                 const char* theFileName, CTraceComponent* theComponent,
                                 unsigned theTraceId, unsigned theTraceCategory,
                                 unsigned theTraceDetail)
    : CException(pName, 0), itsError(nullptr) {
  keepDuplicate(theError);
  trace(theFunctionName, theLineNumber, theFileName, theComponent, theTraceId, theTraceCategory,
        theTraceDetail);
}

CErrorException::CErrorException(int error_id, const char* qvdr_id, const char* msg_cat,
                                 int msg_set, int msg_num, const char* msg_default, ...)
    : CException(kCErrorException, 0), itsError(nullptr) {
  va_list ap;
  va_start(ap, msg_default);
  package(error_id, qvdr_id, msg_cat, msg_set, msg_num, msg_default, ap);
  va_end(ap);
}

CErrorException::CErrorException(const char* pName, int error_id, const char* qvdr_id,
                                 const char* msg_cat, int msg_set, int msg_num,
                                 const char* msg_default, ...)
    : CException(pName, 0), itsError(nullptr) {
  va_list ap;
  va_start(ap, msg_default);
  package(error_id, qvdr_id, msg_cat, msg_set, msg_num, msg_default, ap);
  va_end(ap);
}

CErrorException::CErrorException(const char* theFunctionName, unsigned theLineNumber,
                                 const char* theFileName, CTraceComponent* theComponent,
                                 unsigned theTraceId, unsigned theTraceCategory,
                                 unsigned theTraceDetail, int error_id, const char* qvdr_id,
                                 const char* msg_cat, int msg_set, int msg_num,
                                 const char* msg_default, ...)
    : CException(kCErrorException, 0), itsError(nullptr) {
  va_list ap;
  va_start(ap, msg_default);
  package(error_id, qvdr_id, msg_cat, msg_set, msg_num, msg_default, ap);
  va_end(ap);
  trace(theFunctionName, theLineNumber, theFileName, theComponent, theTraceId, theTraceCategory,
        theTraceDetail);
}

CErrorException::CErrorException(const char* pName, const char* theFunctionName,
                                 unsigned theLineNumber, const char* theFileName,
                                 CTraceComponent* theComponent, unsigned theTraceId,
                                 unsigned theTraceCategory, unsigned theTraceDetail, int error_id,
                                 const char* qvdr_id, const char* msg_cat, int msg_set,
                                 int msg_num, const char* msg_default, ...)
    : CException(pName, 0), itsError(nullptr) {
  va_list ap;
  va_start(ap, msg_default);
  package(error_id, qvdr_id, msg_cat, msg_set, msg_num, msg_default, ap);
  va_end(ap);
  trace(theFunctionName, theLineNumber, theFileName, theComponent, theTraceId, theTraceCategory,
        theTraceDetail);
}

CErrorException::CErrorException(const char* theFunctionName, unsigned theLineNumber,
                                 const char* theFileName, CTraceComponent* theComponent,
                                 unsigned theTraceId, unsigned theTraceCategory,
                                 unsigned theTraceDetail, int error_id, const char* qvdr_id,
                                 const char* msg_cat, int msg_set, int msg_num,
                                 const char* msg_default, va_list pArg)
    : CException(kCErrorException, 0), itsError(nullptr) {
  package(error_id, qvdr_id, msg_cat, msg_set, msg_num, msg_default, pArg);
  trace(theFunctionName, theLineNumber, theFileName, theComponent, theTraceId, theTraceCategory,
        theTraceDetail);
}

CErrorException::CErrorException(const CErrorException& other)
    : CException(other), itsError(nullptr) {
  cu_error_t* d = nullptr;
  if (other.itsError != nullptr && cu_dup_error_1(other.itsError, &d) == 0) itsError = d;
}

CErrorException& CErrorException::operator=(const CErrorException& other) {
  if (this == &other) return *this;
  cu_error_t* d = nullptr;
  if (other.itsError != nullptr && cu_dup_error_1(other.itsError, &d) != 0) d = nullptr;
  CException::operator=(other);
  cu_rel_error_1(itsError);
  itsError = d;
  return *this;
}

CErrorException::~CErrorException() {
  if (itsError != nullptr) cu_rel_error_1(itsError);
}

cu_error_t* CErrorException::getError() {
  cu_error_t* d = nullptr;
  if (itsError != nullptr && cu_dup_error_1(itsError, &d) != 0) d = nullptr;
  return d;
}

cu_error_t* CMapExceptionToError(std::exception& e) {
  cu_error_t* err = nullptr;
  if (auto* ee = dynamic_cast<CErrorException*>(&e)) return ee->getError();
  if (auto* ce = dynamic_cast<CException*>(&e)) {
    cu_pkg_error_1(&err, QZ_DEV_ERR_UNEXPECTED, nullptr, QZ_DEV_CATALOG, QZ_DEV_MSG_SET,
                   QZ_DEV_MSG_UNEXPECTED_CODE, cu_mesgtbl_qz_dev_set[QZ_DEV_MSG_UNEXPECTED_CODE],
                   ce->what(), ce->getErrorCode());
    return err;
  }
  cu_pkg_error_1(&err, QZ_DEV_ERR_UNEXPECTED, nullptr, QZ_DEV_CATALOG, QZ_DEV_MSG_SET,
                 QZ_DEV_MSG_UNEXPECTED, cu_mesgtbl_qz_dev_set[QZ_DEV_MSG_UNEXPECTED], e.what());
  return err;
}

}  // namespace kelvo_base
