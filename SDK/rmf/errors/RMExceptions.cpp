#include "errors/RMExceptions.h"

#include <cassert>
#include <cstdarg>
#include <string>

#include "errors/RMErrors.h"
#include "trace/RMFTrace.h"
#include "errors/RMMessages.h"

namespace kelvo_rmf {

namespace {

constexpr unsigned kAnyId = unsigned(-1);

// Records the error a family constructor packaged (nothing when none).
void recordOwn(CErrorException& x, unsigned traceId, const char* routine, unsigned line,
               const char* file) {
  cu_error_t* e = x.getError();
  RMTraceRecordError(traceId, routine, int(line), file, e);
  cu_rel_error_1(e);
}

#define RMF_BASE(Desc, Fn, Ln, File, TraceId, Id, Qvdr, Msg)                                 \
  CErrorException(Desc, Fn, Ln, File, nullptr, TraceId, RMF_TRACE_ERRORS, 1, Id, Qvdr,        \
                  RMF_CATALOG, RMF_MSG_SET, Msg, RMMsgDefault(Msg)

}  // namespace

#define RMF_DEFINE_SITE_EXCEPTION(Name, Desc, Id, Msg)                                    \
  Name::Name(const char* theFunctionName, unsigned theLineNumber, const char* theFileName) \
      : RMF_BASE(Desc, theFunctionName, theLineNumber, theFileName, kAnyId, Id, nullptr,   \
                 Msg)) {                                                                   \
    recordOwn(*this, kAnyId, theFunctionName, theLineNumber, theFileName);               \
  }                                                                                        \
  Name::~Name() = default;
RMF_SITE_EXCEPTION_LIST(RMF_DEFINE_SITE_EXCEPTION)
#undef RMF_DEFINE_SITE_EXCEPTION

// The message of RMInvClassName names a class that its constructor is not
// given: the value is left empty.
RMClassNameMissing::RMClassNameMissing() : RMClassNameMissing("Unknown", 0, "Unknown") {}
RMClassNameMissing::RMClassNameMissing(const char* fn, unsigned ln, const char* file)
    : RMF_BASE("RMClassNameMissing", fn, ln, file, kAnyId, 0x1800a, nullptr, 6)) {
  recordOwn(*this, kAnyId, fn, ln, file);
}
RMClassNameMissing::~RMClassNameMissing() = default;

RMInvalidPeriod::RMInvalidPeriod(const char* fn, int period, unsigned ln, const char* file)
    : RMF_BASE("RMInvalidPeriod", fn, ln, file, kAnyId, 0x18008, nullptr, 4), period) {
  recordOwn(*this, kAnyId, fn, ln, file);
}
RMInvalidPeriod::~RMInvalidPeriod() = default;

namespace {

// The internal error's message with the site's line and file as values,
// made from an argument array so that a message whose conversions differ
// never reads values it was not given.
cu_error_t* internalError(uint32_t msgNum, unsigned line, const char* file) {
  cu_arg_t args[2] = {};
  args[0].cu_arg_type = CU_ARG_INT32;
  args[0].cu_arg_value.cu_int32 = int32_t(line);
  args[1].cu_arg_type = CU_ARG_CHAR_STR;
  args[1].cu_arg_value.cu_str = const_cast<char*>(file != nullptr ? file : "");
  cu_error_t* e = nullptr;
  if (cu_apkg_error_1(&e, RMF_ERR_INTERNAL, nullptr, RMF_CATALOG, RMF_MSG_SET, int32_t(msgNum),
                      RMMsgDefault(msgNum), 2, args) == -1)
    e = nullptr;
  return e;
}

// Releases an error once the expression that borrows it has ended.
struct ReleaseAfter {
  cu_error_t* e;
  ~ReleaseAfter() { cu_rel_error_1(e); }
};

}  // namespace

RMInternalError::RMInternalError(const char* fn, unsigned ln, const char* file, uint32_t msgNum)
    : CErrorException("RMInternalError", ReleaseAfter{internalError(msgNum, ln, file)}.e) {
  itsErrorCode = RMF_ERR_INTERNAL;
  recordOwn(*this, kAnyId, fn, ln, file);
}
RMInternalError::~RMInternalError() = default;

RMWarning::RMWarning(const char* fn, unsigned ln, const char* file, const char* called, int rc)
    : RMF_BASE("RMWarning", fn, ln, file, 1, RMF_ERR_WARNING, nullptr, 9), called, rc) {
  recordOwn(*this, 1, fn, ln, file);
}
RMWarning::~RMWarning() = default;

RMOperError::RMOperError(const char* fn, unsigned ln, const char* file, const char* called, int rc)
    : RMF_BASE("RMOperError", fn, ln, file, 1, RMF_ERR_OPER_FAILED, nullptr, 1), rc, called) {
  recordOwn(*this, 1, fn, ln, file);
}
RMOperError::RMOperError(const char* fn, unsigned ln, const char* file, const char* qvdrId,
                         const char* called, int rc)
    : RMF_BASE("RMOperError", fn, ln, file, 1, RMF_ERR_OPER_FAILED, qvdrId, 1), rc, called) {
  recordOwn(*this, 1, fn, ln, file);
}
RMOperError::RMOperError(const char* fn, unsigned ln, const char* file, const char* called,
                         const char* exceptionName)
    : RMF_BASE("RMOperError", fn, ln, file, 1, RMF_ERR_OPER_FAILED, nullptr, 5), exceptionName,
      called) {
  recordOwn(*this, 1, fn, ln, file);
}
RMOperError::RMOperError(const char* fn, unsigned ln, const char* file, const char* qvdrId,
                         const char* called, const char* exceptionName, int rc)
    : RMF_BASE("RMOperError", fn, ln, file, 1, RMF_ERR_OPER_FAILED, qvdrId, 7), exceptionName,
      called, rc) {
  recordOwn(*this, 1, fn, ln, file);
}
RMOperError::~RMOperError() = default;

RMRmcRespError::RMRmcRespError(const char* fn, unsigned ln, const char* file, uint32_t code,
                               const char* message)
    : RMF_BASE("RMRmcRespError", fn, ln, file, 1, 0x18028, nullptr, 46), code,
      message != nullptr ? message : "") {
  recordOwn(*this, 1, fn, ln, file);
}
RMRmcRespError::~RMRmcRespError() = default;

RMMutexInitError::RMMutexInitError(unsigned ln, const char* file)
    : RMF_BASE("RMMutexInitError", "Unknown", ln, file, 1, RMF_ERR_OPER_FAILED, nullptr, 1), -1,
      "pthread_mutex_init") {
  recordOwn(*this, 1, "Unknown", ln, file);
}
RMMutexInitError::~RMMutexInitError() = default;

RMAllocError::RMAllocError(unsigned ln, const char* file)
    : RMF_BASE("RMAllocError", "Unknown", ln, file, 1, RMF_ERR_OPER_FAILED, nullptr, 1), -1,
      "malloc") {
  recordOwn(*this, 1, "Unknown", ln, file);
}
RMAllocError::~RMAllocError() = default;

#define RMF_DEFINE_PLAIN(Name)         \
  Name::Name() : CException(#Name, 0) {} \
  Name::~Name() = default;
RMF_DEFINE_PLAIN(RMNoTrace)
RMF_DEFINE_PLAIN(RMPathTooLong)
RMF_DEFINE_PLAIN(RMMutexAttrInitError)
RMF_DEFINE_PLAIN(RMAllocFailed)
RMF_DEFINE_PLAIN(RMRcpNotFound)
#undef RMF_DEFINE_PLAIN

void RMTraceError(const char* routine, int line, const char* file, uint32_t traceId, int errorId,
                  const char* qvdrId, const char* msgCat, int msgSet, int msgNum,
                  const char* msgDefault, ...) {
  cu_error_t* e = nullptr;
  va_list ap;
  va_start(ap, msgDefault);
  int rc = cu_vpkg_error_1(&e, errorId, qvdrId, msgCat, msgSet, msgNum, msgDefault, ap);
  va_end(ap);
  if (rc == 0 && e != nullptr) RMTraceRecordError(traceId, routine, line, file, e);
  cu_rel_error_1(e);
}

void RMException(const char* routine, uint32_t line, const char* file, cu_error_t* pError) {
  RMTraceRecordError(kAnyId, routine, int(line), file, pError);
  throw CErrorException(pError);
}

void RMExceptionMsg(const char* routine, uint32_t line, const char* file, uint32_t errorId,
                    uint32_t msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  CErrorException x(routine, line, file, nullptr, kAnyId, RMF_TRACE_ERRORS, 1, int(errorId),
                    nullptr, RMF_CATALOG, RMF_MSG_SET, int(msgNum), RMMsgDefault(msgNum), ap);
  va_end(ap);
  recordOwn(x, kAnyId, routine, line, file);
  throw x;
}

void RMCommonErrorException(const char* routine, uint32_t line, const char* file, int errorId,
                            ...) {
  cu_error_t* e = nullptr;
  va_list ap;
  va_start(ap, errorId);
  int rc = RMPkgCommonErrorV(errorId, nullptr, ap, &e);
  va_end(ap);
  assert(rc == 0 && "RMCommonErrorException: not a common or framework error id");
  if (rc != 0) abort();
  RMException(routine, line, file, e);
}

namespace {

// The calling thread's error when it carries returnCode, else null.
cu_error_t* threadErrorWith(int returnCode) {
  cu_error_t* e = nullptr;
  if (cu_get_error_1(&e) != 0 || e == nullptr) return nullptr;
  if (e->cu_error_id != returnCode) {
    cu_rel_error_1(e);
    return nullptr;
  }
  return e;
}

}  // namespace

void RMMapErrorToException(const char* routine, uint32_t line, const char* file,
                           const char* calledFunction, int returnCode) {
  cu_error_t* e = threadErrorWith(returnCode);
  if (e != nullptr) RMTraceRecordError(kAnyId, routine, int(line), file, e);
  RMOperError x(routine, line, file, e != nullptr ? e->cu_qvdr_id : nullptr, calledFunction,
                returnCode);
  cu_rel_error_1(e);
  throw x;
}

void RMProcessError(int returnCode, const char** pQvdrId, uint32_t traceId, const char* routine,
                    int line, const char* file) {
  // The id handed back stays readable on this thread until the next call.
  thread_local std::string kept;
  cu_error_t* e = threadErrorWith(returnCode);
  if (e == nullptr) return;
  RMTraceRecordError(traceId, routine, line, file, e);
  if (pQvdrId != nullptr) {
    if (e->cu_qvdr_id != nullptr) {
      kept = e->cu_qvdr_id;
      *pQvdrId = kept.c_str();
    } else {
      *pQvdrId = nullptr;
    }
  }
  cu_rel_error_1(e);
}

cu_error_t* RMMapExceptionToError(std::exception& ex) {
  if (auto* ce = dynamic_cast<CErrorException*>(&ex)) return ce->getError();
  cu_error_t* e = nullptr;
  if (auto* c = dynamic_cast<CException*>(&ex)) {
    cu_pkg_error_1(&e, RMF_ERR_OPER_FAILED, nullptr, RMF_CATALOG, RMF_MSG_SET, 10,
                   RMMsgDefault(10), c->what(), c->getErrorCode());
  } else {
    cu_pkg_error_1(&e, RMF_ERR_OPER_FAILED, nullptr, RMF_CATALOG, RMF_MSG_SET, 11,
                   RMMsgDefault(11), ex.what());
  }
  return e;
}

void RMMapException(const char* routine, int line, const char* file, const char* calledMethod,
                    std::exception& ex) {
  if (auto* ce = dynamic_cast<CErrorException*>(&ex)) {
    cu_error_t* e = ce->getError();
    RMOperError x(routine, unsigned(line), file, e != nullptr ? e->cu_qvdr_id : nullptr,
                  calledMethod, ce->what(), e != nullptr ? e->cu_error_id : ce->getErrorCode());
    cu_rel_error_1(e);
    throw x;
  }
  if (auto* c = dynamic_cast<CException*>(&ex))
    throw RMOperError(routine, unsigned(line), file, nullptr, calledMethod, c->what(),
                      c->getErrorCode());
  throw RMOperError(routine, unsigned(line), file, calledMethod, ex.what());
}

}  // namespace kelvo_rmf
