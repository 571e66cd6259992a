#include "RMACExceptions.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "RMACTrace.h"

using kelvo_base::CErrorException;
using kelvo_base::CException;

namespace {

const unsigned kNoTraceId = 0xFFFFFFFF;
const unsigned kDetail = 1;

// The fixed head of every constructor's base arguments.
#define RMAC_BASE(name, cat, errId, qvdr, msg, ...)                                                      \
  CErrorException(name, pFuncName, theLineNumber, pFileName, RMACTrace::theRMACTraceComponent, kNoTraceId, \
                  cat, kDetail, errId, qvdr, QZ_RMAC_CATALOG, QZ_RMAC_MSG_SET, msg, __VA_ARGS__)

}  // namespace

RMACOperErrorV1::RMACOperErrorV1(unsigned category, const char* pFuncName, unsigned theLineNumber,
                                 const char* pFileName, const char* pAPIName, int errorCode)
    : RMAC_BASE("RMOperError", category, RMAC_ERR_OPER, nullptr, RMAC_MSG_OPER_ERROR,
                cu_mesgtbl_qz_rmac_set[RMAC_MSG_OPER_ERROR], errorCode, rmac_trace::text(pAPIName)) {}

RMACOperErrorV1::RMACOperErrorV1(unsigned category, const char* pFuncName, unsigned theLineNumber,
                                 const char* pFileName, const char* pQvdrid, const char* pAPIName, int errorCode)
    : RMAC_BASE("RMOperError", category, RMAC_ERR_OPER, pQvdrid, RMAC_MSG_OPER_ERROR,
                cu_mesgtbl_qz_rmac_set[RMAC_MSG_OPER_ERROR], errorCode, rmac_trace::text(pAPIName)) {}

RMACOperErrorV1::RMACOperErrorV1(unsigned category, const char* pFuncName, unsigned theLineNumber,
                                 const char* pFileName, const char* pAPIName, const char* pExceptionName)
    : RMAC_BASE("RMOperError", category, RMAC_ERR_OPER, nullptr, RMAC_MSG_OPER_EXCEPTION,
                cu_mesgtbl_qz_rmac_set[RMAC_MSG_OPER_EXCEPTION], rmac_trace::text(pExceptionName),
                rmac_trace::text(pAPIName)) {}

RMACOperErrorV1::RMACOperErrorV1(unsigned category, const char* pFuncName, unsigned theLineNumber,
                                 const char* pFileName, const char* pQvdrid, const char* pAPIName,
                                 const char* pExceptionName, int errorCode)
    : RMAC_BASE("RMOperError", category, RMAC_ERR_OPER, pQvdrid, RMAC_MSG_OPER_EXCEPTION_CODE,
                cu_mesgtbl_qz_rmac_set[RMAC_MSG_OPER_EXCEPTION_CODE], rmac_trace::text(pExceptionName),
                rmac_trace::text(pAPIName), errorCode) {}

RMACInternalErrorV1::RMACInternalErrorV1(unsigned category, const char* pFuncName, unsigned theLineNumber,
                                         const char* pFileName, int msgId)
    : RMAC_BASE("RMACInternalError", category, RMAC_ERR_INTERNAL, nullptr, msgId, RMACMessageText(msgId)) {}

RMACNoGroupV1::RMACNoGroupV1(const char* pFuncName, unsigned theLineNumber, const char* pFileName)
    : RMAC_BASE("RMACNoGroup", RMACTrace::RMAC_TRACE_CATEGORY_SESSION, RMAC_ERR_NO_GROUP, nullptr, RMAC_MSG_NO_GROUP,
                RMAC_NO_GROUP_TEXT) {}

RMACNoSessionV1::RMACNoSessionV1(const char* pFuncName, unsigned theLineNumber, const char* pFileName)
    : RMAC_BASE("RMACNoSession", RMACTrace::RMAC_TRACE_CATEGORY_SESSION, RMAC_ERR_NO_SESSION, nullptr,
                RMAC_MSG_NO_SESSION, cu_mesgtbl_qz_rmac_set[RMAC_MSG_NO_SESSION]) {}

RMACNoClassNameV1::RMACNoClassNameV1(const char* pFuncName, unsigned theLineNumber, const char* pFileName)
    : RMAC_BASE("RMACNoClassName", RMACTrace::RMAC_TRACE_CATEGORY_SESSION, RMAC_ERR_NO_CLASS_NAME, nullptr,
                RMAC_MSG_NO_CLASS_NAME, cu_mesgtbl_qz_rmac_set[RMAC_MSG_NO_CLASS_NAME]) {}

RMACGroupNotStartedV1::RMACGroupNotStartedV1(const char* pFuncName, unsigned theLineNumber, const char* pFileName)
    : RMAC_BASE("RMACGroupNotStarted", RMACTrace::RMAC_TRACE_CATEGORY_COMMANDGROUP, RMAC_ERR_GROUP_NOT_STARTED,
                nullptr, RMAC_MSG_GROUP_NOT_STARTED, cu_mesgtbl_qz_rmac_set[RMAC_MSG_GROUP_NOT_STARTED]) {}

RMACNoActionNameV1::RMACNoActionNameV1(const char* pFuncName, unsigned theLineNumber, const char* pFileName)
    : RMAC_BASE("RMACNoActionName", RMACTrace::RMAC_TRACE_CATEGORY_SESSION, RMAC_ERR_NO_ACTION_NAME, nullptr,
                RMAC_MSG_NO_ACTION_NAME, cu_mesgtbl_qz_rmac_set[RMAC_MSG_NO_ACTION_NAME]) {}

RMACWrongSessionV1::RMACWrongSessionV1(const char* pFuncName, unsigned theLineNumber, const char* pFileName,
                                       const void* pSessionParm, const void* pSession, const void* pRequest)
    : RMAC_BASE("RMACWrongSession", RMACTrace::RMAC_TRACE_CATEGORY_SESSION, RMAC_ERR_WRONG_SESSION, nullptr,
                RMAC_MSG_WRONG_SESSION, cu_mesgtbl_qz_rmac_set[RMAC_MSG_WRONG_SESSION], pSessionParm, pSession,
                pRequest) {}

RMACWrongGroupV1::RMACWrongGroupV1(const char* pFuncName, unsigned theLineNumber, const char* pFileName,
                                   const void* pGroupParm, const void* pGroup, const void* pRequest)
    : RMAC_BASE("RMACWrongGroup", RMACTrace::RMAC_TRACE_CATEGORY_SESSION, RMAC_ERR_WRONG_GROUP, nullptr,
                RMAC_MSG_WRONG_GROUP, cu_mesgtbl_qz_rmac_set[RMAC_MSG_WRONG_GROUP], pGroupParm, pGroup, pRequest) {}

void RMACMapErrorToExceptionV1(unsigned category, const char* pFuncName, unsigned theLineNumber,
                               const char* pFileName, const char* pCalledFunc, int errorCode) {
  cu_error_t* last = nullptr;
  cu_get_error_1(&last);
  std::string qvdr;
  bool haveQvdr = false;
  if (last != nullptr && last->cu_error_id == errorCode) {
    if (kelvo_base::CTraceComponent* c = rmac_trace::component())
      c->recordError(category, RMACTrace::RMAC_TRACE_LEVEL_ERROR, kNoTraceId, pCalledFunc, theLineNumber, pFileName,
                     &last);
    if (last->cu_qvdr_id != nullptr) {
      qvdr = last->cu_qvdr_id;
      haveQvdr = true;
    }
  }
  cu_rel_error_1(last);
  throw RMACOperErrorV1(category, pFuncName, theLineNumber, pFileName, haveQvdr ? qvdr.c_str() : nullptr,
                        pCalledFunc, errorCode);
}

cu_error_t* RMACMapExceptionToErrorV1(const std::exception& e) {
  cu_error_t* err = nullptr;
  if (auto* ce = dynamic_cast<const CErrorException*>(&e)) {
    err = const_cast<CErrorException*>(ce)->getError();
    if (err != nullptr) return err;
  }
  if (auto* c = dynamic_cast<const CException*>(&e)) {
    cu_pkg_error_1(&err, RMAC_ERR_OPER, nullptr, QZ_RMAC_CATALOG, QZ_RMAC_MSG_SET, RMAC_MSG_UNEXPECTED_CODE,
                   cu_mesgtbl_qz_rmac_set[RMAC_MSG_UNEXPECTED_CODE], rmac_trace::text(c->what()),
                   c->getErrorCode());
    return err;
  }
  cu_pkg_error_1(&err, RMAC_ERR_OPER, nullptr, QZ_RMAC_CATALOG, QZ_RMAC_MSG_SET, RMAC_MSG_UNEXPECTED,
                 cu_mesgtbl_qz_rmac_set[RMAC_MSG_UNEXPECTED], rmac_trace::text(e.what()));
  return err;
}

void RMACProcessError(unsigned category, int errorCode, char** pQvdrid, unsigned /*unused*/,
                      const char* pFuncName, unsigned theLineNumber, const char* pFileName) {
  cu_error_t* last = nullptr;
  cu_get_error_1(&last);
  if (last != nullptr && last->cu_error_id == errorCode) {
    if (kelvo_base::CTraceComponent* c = rmac_trace::component())
      c->recordError(category, RMACTrace::RMAC_TRACE_LEVEL_ERROR, kNoTraceId, pFuncName, theLineNumber, pFileName,
                     &last);
    if (pQvdrid != nullptr) *pQvdrid = last->cu_qvdr_id ? strdup(last->cu_qvdr_id) : nullptr;
  }
  cu_rel_error_1(last);
}
