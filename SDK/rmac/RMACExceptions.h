// The access client's exceptions, each carrying an error packed from the
// "qz_rmac.cat" message set and recorded in the "_RCA" trace while built,
// and the conversions between client API errors, exceptions and error
// objects.
#pragma once

#include <exception>

#include "CException.h"
#include "RMACMessages.h"
#include "qz_cu.h"

enum : int {
  RMAC_ERR_OPER = 0x19001,
  RMAC_ERR_INTERNAL = 0x19002,
  RMAC_ERR_NO_GROUP = 0x19003,
  RMAC_ERR_NO_SESSION = 0x19004,
  RMAC_ERR_WRONG_SESSION = 0x19005,
  RMAC_ERR_WRONG_GROUP = 0x19006,
  RMAC_ERR_NO_CLASS_NAME = 0x19007,
  RMAC_ERR_GROUP_NOT_STARTED = 0x19008,
  RMAC_ERR_NO_ACTION_NAME = 0x19009
};

class QZ_RMAC_EXPORT RMACOperErrorV1 : public kelvo_base::CErrorException {
 public:
  // Message 1: the API's error number and the call's name.
  RMACOperErrorV1(unsigned category, const char* pFuncName, unsigned theLineNumber, const char* pFileName,
                  const char* pAPIName, int errorCode);
  RMACOperErrorV1(unsigned category, const char* pFuncName, unsigned theLineNumber, const char* pFileName,
                  const char* pQvdrid, const char* pAPIName, int errorCode);
  // Message 4: an exception that a call threw.
  RMACOperErrorV1(unsigned category, const char* pFuncName, unsigned theLineNumber, const char* pFileName,
                  const char* pAPIName, const char* pExceptionName);
  // Message 5: an exception with its error code.
  RMACOperErrorV1(unsigned category, const char* pFuncName, unsigned theLineNumber, const char* pFileName,
                  const char* pQvdrid, const char* pAPIName, const char* pExceptionName, int errorCode);
};

class QZ_RMAC_EXPORT RMACInternalErrorV1 : public kelvo_base::CErrorException {
 public:
  // The default text is the table's entry msgId, the bad-id text outside 1..14.
  RMACInternalErrorV1(unsigned category, const char* pFuncName, unsigned theLineNumber, const char* pFileName,
                      int msgId);
};

#define RMAC_DECLARE_PLAIN_EXCEPTION(Name)                                                   \
  class QZ_RMAC_EXPORT Name : public kelvo_base::CErrorException {                          \
   public:                                                                                   \
    Name(const char* pFuncName, unsigned theLineNumber, const char* pFileName);              \
  };

RMAC_DECLARE_PLAIN_EXCEPTION(RMACNoGroupV1)
RMAC_DECLARE_PLAIN_EXCEPTION(RMACNoSessionV1)
RMAC_DECLARE_PLAIN_EXCEPTION(RMACNoClassNameV1)
RMAC_DECLARE_PLAIN_EXCEPTION(RMACGroupNotStartedV1)
RMAC_DECLARE_PLAIN_EXCEPTION(RMACNoActionNameV1)
#undef RMAC_DECLARE_PLAIN_EXCEPTION

class QZ_RMAC_EXPORT RMACWrongSessionV1 : public kelvo_base::CErrorException {
 public:
  RMACWrongSessionV1(const char* pFuncName, unsigned theLineNumber, const char* pFileName,
                     const void* pSessionParm, const void* pSession, const void* pRequest);
};

class QZ_RMAC_EXPORT RMACWrongGroupV1 : public kelvo_base::CErrorException {
 public:
  RMACWrongGroupV1(const char* pFuncName, unsigned theLineNumber, const char* pFileName, const void* pGroupParm,
                   const void* pGroup, const void* pRequest);
};

// Throws RMACOperErrorV1 for a failed client API call; the thread's last
// error lends its Qvdr identifier when it carries the same number.
[[noreturn]] QZ_RMAC_EXPORT void RMACMapErrorToExceptionV1(unsigned category, const char* pFuncName,
                                                           unsigned theLineNumber, const char* pFileName,
                                                           const char* pCalledFunc, int errorCode);
// A new error object for a caught exception; the caller releases it.
QZ_RMAC_EXPORT cu_error_t* RMACMapExceptionToErrorV1(const std::exception& e);
// Records the thread's last error when it carries errorCode and hands out a
// copy of its Qvdr identifier (free()); *pQvdrid is untouched otherwise.
QZ_RMAC_EXPORT void RMACProcessError(unsigned category, int errorCode, char** pQvdrid, unsigned unused,
                                     const char* pFuncName, unsigned theLineNumber, const char* pFileName);
