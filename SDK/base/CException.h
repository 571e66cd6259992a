// The base library's exceptions.
//
// CException carries a description (what()) and an error code.
// CErrorException adds a cluster error object that it owns and releases.
// Ownership: the one-argument constructor with an error object takes that
// object over; every other form given an error object keeps a duplicate and
// leaves the caller's object to the caller. The traced constructors also
// write an error entry to a trace component when the entry's level allows.
// Packaging or duplication failures do not throw: the exception then holds
// no error object and keeps its error code.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

#include "qz_cu.h"
#include "qz_dev_export.h"

namespace kelvo_base {

class CTraceComponent;

class QZ_DEV_EXPORT CException : public std::exception {
 public:
  CException();
  explicit CException(const std::string& what_arg);
  explicit CException(int theErrorCode);
  CException(const char* pName, int theErrorCode);
  // Traced: records theFunctionName, line and file at theTraceDetail.
  CException(const char* theFunctionName, int theErrorCode, unsigned theLineNumber,
             const char* theFileName, CTraceComponent* theComponent, unsigned theTraceId,
             unsigned theTraceCategory, unsigned theTraceDetail);
  CException(const char* pName, const char* theFunctionName, int theErrorCode,
             unsigned theLineNumber, const char* theFileName, CTraceComponent* theComponent,
             unsigned theTraceId, unsigned theTraceCategory, unsigned theTraceDetail);
  ~CException() override;

  const char* what() const noexcept override;
  virtual int getErrorCode() const;

 protected:
  int itsErrorCode;

 private:
  std::string desc;
};

class QZ_DEV_EXPORT CErrorException : public CException {
 public:
  // A copy of the calling thread's current error.
  CErrorException();
  explicit CErrorException(const char* pName);
  CErrorException(const char* theFunctionName, unsigned theLineNumber, const char* theFileName,
                  CTraceComponent* theComponent, unsigned theTraceId, unsigned theTraceCategory,
                  unsigned theTraceDetail);
  CErrorException(const char* pName, const char* theFunctionName, unsigned theLineNumber,
                  const char* theFileName, CTraceComponent* theComponent, unsigned theTraceId,
                  unsigned theTraceCategory, unsigned theTraceDetail);
  // Takes theError over.
  explicit CErrorException(cu_error_t* theError);
  // These keep a duplicate of theError (none when it is null).
  CErrorException(const char* pName, cu_error_t* theError);
  CErrorException(const char* theFunctionName, cu_error_t* theError, unsigned theLineNumber,
                  const char* theFileName, CTraceComponent* theComponent, unsigned theTraceId,
                  unsigned theTraceCategory, unsigned theTraceDetail);
  CErrorException(const char* pName, const char* theFunctionName, cu_error_t* theError,
                  unsigned theLineNumber, const char* theFileName, CTraceComponent* theComponent,
                  unsigned theTraceId, unsigned theTraceCategory, unsigned theTraceDetail);
  // A new error packaged from the message and its values.
  CErrorException(int error_id, const char* qvdr_id, const char* msg_cat, int msg_set, int msg_num,
                  const char* msg_default, ...);
  CErrorException(const char* pName, int error_id, const char* qvdr_id, const char* msg_cat,
                  int msg_set, int msg_num, const char* msg_default, ...);
  CErrorException(const char* theFunctionName, unsigned theLineNumber, const char* theFileName,
                  CTraceComponent* theComponent, unsigned theTraceId, unsigned theTraceCategory,
                  unsigned theTraceDetail, int error_id, const char* qvdr_id, const char* msg_cat,
                  int msg_set, int msg_num, const char* msg_default, ...);
  CErrorException(const char* pName, const char* theFunctionName, unsigned theLineNumber,
                  const char* theFileName, CTraceComponent* theComponent, unsigned theTraceId,
                  unsigned theTraceCategory, unsigned theTraceDetail, int error_id,
                  const char* qvdr_id, const char* msg_cat, int msg_set, int msg_num,
                  const char* msg_default, ...);
  CErrorException(const char* theFunctionName, unsigned theLineNumber, const char* theFileName,
                  CTraceComponent* theComponent, unsigned theTraceId, unsigned theTraceCategory,
                  unsigned theTraceDetail, int error_id, const char* qvdr_id, const char* msg_cat,
                  int msg_set, int msg_num, const char* msg_default, va_list pArg);
  CErrorException(const CErrorException& other);
  CErrorException& operator=(const CErrorException& other);
  ~CErrorException() override;

  // A duplicate of the held error (null when none); the caller releases it.
  virtual cu_error_t* getError();

 private:
  void takeCurrent();
  void keepDuplicate(cu_error_t* theError);
  void package(int error_id, const char* qvdr_id, const char* msg_cat, int msg_set, int msg_num,
               const char* msg_default, va_list pArg);
  void trace(const char* theFunctionName, unsigned theLineNumber, const char* theFileName,
             CTraceComponent* theComponent, unsigned theTraceId, unsigned theTraceCategory,
             unsigned theTraceDetail);

  cu_error_t* itsError;  // owned; null when none
};

// The library's own failures; the description is the class name.
#define QZ_DEV_PLAIN_EXCEPTION(Name) \
  class QZ_DEV_EXPORT Name : public CException { \
   public: \
    Name() : CException(#Name, 0) {} \
  };
#define QZ_DEV_CODE_EXCEPTION(Name) \
  class QZ_DEV_EXPORT Name : public CException { \
   public: \
    explicit Name(int code) : CException(#Name, code) {} \
  };

QZ_DEV_PLAIN_EXCEPTION(CInvalidParameter)
QZ_DEV_PLAIN_EXCEPTION(CInternal)
QZ_DEV_PLAIN_EXCEPTION(CGeneralException)
QZ_DEV_PLAIN_EXCEPTION(CNoResources)
QZ_DEV_PLAIN_EXCEPTION(CNoMemory)
QZ_DEV_CODE_EXCEPTION(CBadOpenDir)
QZ_DEV_CODE_EXCEPTION(CBadReadDir)
QZ_DEV_CODE_EXCEPTION(CBadStat)
QZ_DEV_CODE_EXCEPTION(CBadStatfs)
QZ_DEV_CODE_EXCEPTION(CBadCd)
QZ_DEV_PLAIN_EXCEPTION(CNoRuntimeDir)
QZ_DEV_PLAIN_EXCEPTION(CPathTooLong)
QZ_DEV_CODE_EXCEPTION(CTraceLibError)
QZ_DEV_CODE_EXCEPTION(CPthreadMutexError)
QZ_DEV_CODE_EXCEPTION(CPthreadCondError)
QZ_DEV_CODE_EXCEPTION(CPipeError)
QZ_DEV_CODE_EXCEPTION(CForkError)
QZ_DEV_CODE_EXCEPTION(CExecError)
QZ_DEV_CODE_EXCEPTION(CGetpwnamError)
QZ_DEV_CODE_EXCEPTION(CChdirError)
QZ_DEV_CODE_EXCEPTION(CWaitpidError)
QZ_DEV_CODE_EXCEPTION(COpenError)
QZ_DEV_PLAIN_EXCEPTION(CNoMapAFS)
QZ_DEV_PLAIN_EXCEPTION(CNotRegFile)
QZ_DEV_CODE_EXCEPTION(CBadWrite)
QZ_DEV_CODE_EXCEPTION(CBadMMap)

#undef QZ_DEV_PLAIN_EXCEPTION
#undef QZ_DEV_CODE_EXCEPTION

// Any caught exception as a new cluster error the caller releases:
// a CErrorException's own error, else message 2645-200 (a CException's
// description and code) or 2645-201 (what() of any other exception).
QZ_DEV_EXPORT cu_error_t* CMapExceptionToError(std::exception& e);

}  // namespace kelvo_base
