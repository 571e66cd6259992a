// The framework's exceptions.
//
// Almost every class derives from CErrorException and carries a framework
// message of "qz_rmf.cat" built by its constructor, which also records the
// error once in the framework's trace ("_RMF"); copies are not recorded
// again. Five classes derive from CException alone and carry only their
// name (error code 0). what() is the class's description, getErrorCode()
// the error id.
#pragma once

#include <cstdint>
#include <exception>

#include "CException.h"
#include "qz_cu.h"
#include "qz_rmf_export.h"

namespace kelvo_rmf {

using kelvo_base::CErrorException;
using kelvo_base::CException;

// The classes without message values: name, description, error id and
// catalog number. Their constructors take the throw site.
#define RMF_SITE_EXCEPTION_LIST(X) \
  X(RMTooManyThreads, "RMTooManyThreads", 0x1800b, 8) \
  X(RMNoFunction, "RMNoFunction", 0x18007, 2) \
  X(RMNoOperationName, "RMNoOperationName", 0x18009, 3) \
  X(RMClassDefMissing, "RMClassDefMissing", 0x18023, 37) \
  X(RMInvClassName, "RMInvClassName", 0x10009, 38) \
  X(RMIllegalNesting, "RMIllegalNesting", 0x1800a, 6) \
  X(RMTooManyParms, "RMTooManyParms", 0x1800c, 12) \
  X(RMTableExists, "RMTableExists", 0x1800d, 13) \
  X(RMInvalidTableName, "RMInvalidTableName", 0x1800e, 14) \
  X(RMInvalidTablePointer, "RMInvalidTablePointer", 0x1800f, 15) \
  X(RMNoTables, "RMNoTables", 0x1800f, 16) \
  X(RMNoGlobalScope, "RMGlobalScope", 0x18010, 17) \
  X(RMTableInBothLists, "RMTableInBothLists", 0x18011, 18) \
  X(RMLockSetActive, "RMLockSetActive", 0x18012, 19) \
  X(RMInvalidLockSet, "RMInvalidLockSet", 0x18013, 20) \
  X(RMLockSetWrongThread, "RMLockSetWrongThread", 0x18014, 21) \
  X(RMTransactionActive, "RMTransactionActive", 0x18015, 22) \
  X(RMNoExclusiveTables, "RMNoExclusiveTables", 0x18016, 23) \
  X(RMLocalTableInvalid, "RMLocalTableInvalid", 0x18017, 24) \
  X(RMTransactionNotSupported, "RMTransactionNotSupported", 0x18018, 25) \
  X(RMNoTable, "RMNoTable", 0x1801a, 27) \
  X(RMTablesLockedShared, "RMTablesLockedShared", 0x1801b, 28) \
  X(RMNoTransaction, "RMNoTransaction", 0x1801d, 30) \
  X(RMRmcpMissing, "RMRmcpMissing", 0x1801e, 32) \
  X(RMTreeMissing, "RMTreeMissing", 0x1801f, 33) \
  X(RMClusterNameMissing, "RMClusterNameMissing", 0x18020, 34) \
  X(RMObjectListMissing, "RMObjectListMissing", 0x18021, 35) \
  X(RMInvalidObject, "RMInvalidObject", 0x18022, 36)

#define RMF_DECLARE_SITE_EXCEPTION(Name, Desc, Id, Msg)                                  \
  class QZ_RMF_EXPORT Name : public CErrorException {                                   \
   public:                                                                              \
    Name(const char* theFunctionName, unsigned theLineNumber, const char* theFileName); \
    Name(const Name&) = default;                                                        \
    ~Name() override;                                                                   \
  };
RMF_SITE_EXCEPTION_LIST(RMF_DECLARE_SITE_EXCEPTION)
#undef RMF_DECLARE_SITE_EXCEPTION

class QZ_RMF_EXPORT RMClassNameMissing : public CErrorException {
 public:
  // Without a site: routine "Unknown", line 0, file "Unknown".
  RMClassNameMissing();
  RMClassNameMissing(const char* theFunctionName, unsigned theLineNumber, const char* theFileName);
  RMClassNameMissing(const RMClassNameMissing&) = default;
  ~RMClassNameMissing() override;
};

class QZ_RMF_EXPORT RMInvalidPeriod : public CErrorException {
 public:
  RMInvalidPeriod(const char* theFunctionName, int thePeriod, unsigned theLineNumber,
                  const char* theFileName);
  RMInvalidPeriod(const RMInvalidPeriod&) = default;
  ~RMInvalidPeriod() override;
};

// An internal error with any framework message; its values are the throw
// site's line and file.
class QZ_RMF_EXPORT RMInternalError : public CErrorException {
 public:
  RMInternalError(const char* theFunctionName, unsigned theLineNumber, const char* theFileName,
                  uint32_t msgNum);
  RMInternalError(const RMInternalError&) = default;
  ~RMInternalError() override;
};

// A non-fatal failure of a called function (2645-008).
class QZ_RMF_EXPORT RMWarning : public CErrorException {
 public:
  RMWarning(const char* theFunctionName, unsigned theLineNumber, const char* theFileName,
            const char* calledFunction, int returnCode);
  RMWarning(const RMWarning&) = default;
  ~RMWarning() override;
};

// A failed call (2645-000), or a call that ended in an exception (2645-004,
// 2645-006). The first-failure data capture id, when given, becomes the
// error's.
class QZ_RMF_EXPORT RMOperError : public CErrorException {
 public:
  RMOperError(const char* theFunctionName, unsigned theLineNumber, const char* theFileName,
              const char* calledFunction, int returnCode);
  RMOperError(const char* theFunctionName, unsigned theLineNumber, const char* theFileName,
              const char* qvdrId, const char* calledFunction, int returnCode);
  RMOperError(const char* theFunctionName, unsigned theLineNumber, const char* theFileName,
              const char* calledFunction, const char* exceptionName);
  RMOperError(const char* theFunctionName, unsigned theLineNumber, const char* theFileName,
              const char* qvdrId, const char* calledFunction, const char* exceptionName,
              int returnCode);
  RMOperError(const RMOperError&) = default;
  ~RMOperError() override;
};

class QZ_RMF_EXPORT RMRmcRespError : public CErrorException {
 public:
  RMRmcRespError(const char* theFunctionName, unsigned theLineNumber, const char* theFileName,
                 uint32_t rmcErrorCode, const char* rmcMessage);
  RMRmcRespError(const RMRmcRespError&) = default;
  ~RMRmcRespError() override;
};

class QZ_RMF_EXPORT RMMutexInitError : public CErrorException {
 public:
  RMMutexInitError(unsigned theLineNumber, const char* theFileName);
  RMMutexInitError(const RMMutexInitError&) = default;
  ~RMMutexInitError() override;
};

class QZ_RMF_EXPORT RMAllocError : public CErrorException {
 public:
  RMAllocError(unsigned theLineNumber, const char* theFileName);
  RMAllocError(const RMAllocError&) = default;
  ~RMAllocError() override;
};

#define RMF_PLAIN_EXCEPTION(Name)                  \
  class QZ_RMF_EXPORT Name : public CException {   \
   public:                                         \
    Name();                                        \
    ~Name() override;                              \
  };

RMF_PLAIN_EXCEPTION(RMNoTrace)
RMF_PLAIN_EXCEPTION(RMPathTooLong)
RMF_PLAIN_EXCEPTION(RMMutexAttrInitError)
RMF_PLAIN_EXCEPTION(RMAllocFailed)
RMF_PLAIN_EXCEPTION(RMRcpNotFound)

#undef RMF_PLAIN_EXCEPTION

// Packages an error, records it at the trace id and releases it.
QZ_RMF_EXPORT void RMTraceError(const char* routine, int line, const char* file,
                                uint32_t traceId, int errorId, const char* qvdrId,
                                const char* msgCat, int msgSet, int msgNum,
                                const char* msgDefault, ...);
// Records pError and throws a CErrorException that takes it over.
[[noreturn]] QZ_RMF_EXPORT void RMException(const char* routine, uint32_t line, const char* file,
                                            cu_error_t* pError);
// Throws a CErrorException with the framework message msgNum.
[[noreturn]] QZ_RMF_EXPORT void RMExceptionMsg(const char* routine, uint32_t line,
                                               const char* file, uint32_t errorId,
                                               uint32_t msgNum, ...);
// Throws the packaged common or framework error; a refused id is a
// programming error and stops the process.
[[noreturn]] QZ_RMF_EXPORT void RMCommonErrorException(const char* routine, uint32_t line,
                                                       const char* file, int errorId, ...);
// Throws RMOperError for a failed call; the thread's error, when it carries
// returnCode, is recorded and lends its first-failure data capture id.
[[noreturn]] QZ_RMF_EXPORT void RMMapErrorToException(const char* routine, uint32_t line,
                                                      const char* file,
                                                      const char* calledFunction,
                                                      int returnCode);
// When the thread's error carries returnCode: records it and stores its
// first-failure data capture id in *pQvdrId (valid on this thread until the
// next call). Otherwise *pQvdrId is left as it was.
QZ_RMF_EXPORT void RMProcessError(int returnCode, const char** pQvdrId, uint32_t traceId,
                                  const char* routine, int line, const char* file);
// A new error describing a caught exception (the caller releases it).
QZ_RMF_EXPORT cu_error_t* RMMapExceptionToError(std::exception& e);
// Throws an RMOperError describing a caught exception of calledMethod.
[[noreturn]] QZ_RMF_EXPORT void RMMapException(const char* routine, int line, const char* file,
                                               const char* calledMethod, std::exception& e);

}  // namespace kelvo_rmf
