/*
 * Turns C callbacks of the mc_ interface into calls on C++ callback objects. A response stub
 * passes its session handle, record and cookie to runStub, which checks the cookie, wraps the
 * record in a response object and calls handleCallback with it; the default handleCallback checks
 * the response's class and runs its processResponse. The completion stub goes its own way, since
 * it brings an error code and no record. A callback object must be bound to its session before a
 * callback arrives, because the delivered handle is compared with the stored one.
 */
#include "RMACCallbacks.h"

#include <cstring>
#include <exception>
#include <memory>

#include "RMACRequestRootV1.h"
#include "RMACTrace.h"

namespace {

// Every record here uses the callback category. kFyi marks the normal flow, kErr a rejected cookie
// or a caught exception.
const unsigned kCat = RMACTrace::RMAC_TRACE_CATEGORY_CALLBACK;
const unsigned kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
const unsigned kErr = RMACTrace::RMAC_TRACE_LEVEL_ERROR;

// Trace identifiers of one stub: entry, exit, wrong object, wrong session.
struct StubIds {
  unsigned entry, exit, wrongObject, wrongSession;
};

// Records the pointer values themselves and not what they point to, so it can run before the
// cookie and the record have been checked.
void traceEntry(const StubIds& ids, mc_sess_hndl_t h, const void* rsp, const void* cookie) {
  rmac_trace::data(kCat, kFyi, ids.entry, &h, sizeof h, &rsp, sizeof rsp, &cookie, sizeof cookie);
}

// The callback of class CB the cookie names, bound to the session h; null
// (and a trace record) otherwise.
template <typename CB>
CB* checkCookie(const StubIds& ids, mc_sess_hndl_t h, void* cookie) {
  // The cookie must have been made from an RMACCallbackBaseV1 pointer, since static_cast from
  // void* only gives back the type that went in. A derived pointer could have another address.
  // After that, dynamic_cast can test for the wanted class; a null cookie skips both casts.
  CB* cb = cookie != nullptr ? dynamic_cast<CB*>(static_cast<RMACCallbackBaseV1*>(cookie)) : nullptr;
  if (cb == nullptr) {
    rmac_trace::data(kCat, kErr, ids.wrongObject, &cookie, sizeof cookie);
    return nullptr;
  }
  // Compares with the handle that setSession stored. An object that was never bound still holds 0
  // there.
  if (cb->getSessionHandle() != h) {
    mc_sess_hndl_t bound = cb->getSessionHandle();
    rmac_trace::data(kCat, kErr, ids.wrongSession, &h, sizeof h, &bound, sizeof bound);
    return nullptr;
  }
  return cb;
}

// An exception of a user's handleCallback ends at the stub.
void traceCaught(const StubIds& ids, const char* what) {
  const char* t = rmac_trace::text(what);
  // The length includes the terminating zero, so "abc" is recorded as 4 bytes. The exit identifier
  // is used at error level here; the ordinary exit record still follows from the stub.
  rmac_trace::data(kCat, kErr, ids.exit, t, strlen(t) + 1);
}

// Steps of every response stub: the response record is owned by the stub
// from the call on and freed on every path.
template <typename CB, typename Resp, typename R, typename Build>
void runStub(const StubIds& ids, mc_sess_hndl_t h, R* rsp, void* cookie, Build build) {
  traceEntry(ids, h, rsp, cookie);
  CB* cb = checkCookie<CB>(ids, h, cookie);
  if (cb == nullptr) {
    // No response object exists yet to take over the record, so a rejected cookie has to free it
    // here.
    if (rsp != nullptr) mc_free_response_1(rsp);
    rmac_trace::id(kCat, kFyi, ids.exit);
    return;
  }
  try {
    // Declared inside the outer try, so the response is destroyed before an exception is traced
    // and before the exit record is written.
    std::unique_ptr<Resp> response;
    try {
      // build runs only after the cookie check, so cb is never null in it.
      response.reset(build(cb, rsp));
    } catch (...) {
      // If building fails, no response has taken over the record. It is freed here, and the
      // exception goes on to the outer handlers to be traced.
      if (rsp != nullptr) mc_free_response_1(rsp);
      throw;
    }
    // The response dies at the end of this block, so a handler must not keep the pointer. The
    // returned value is not used.
    cb->handleCallback(response.get());
  } catch (const std::exception& e) {
    traceCaught(ids, e.what());
  } catch (...) {
    traceCaught(ids, "unknown exception");
  }
  rmac_trace::id(kCat, kFyi, ids.exit);
}

// Common body of the default handlers. dynamic_cast gives null both for a null response and for
// one of another class, so either case returns -1 and nothing is processed.
template <typename Resp>
int defaultHandle(RMACResponseBaseV1* theResponse) {
  if (dynamic_cast<Resp*>(theResponse) == nullptr) return -1;
  return theResponse->processResponse();
}

}  // namespace

RMACCallbackBaseV1::RMACCallbackBaseV1()
    : session(nullptr), sessionHandle(0), groupIndex(0), group(nullptr), request(nullptr) {}

RMACCallbackBaseV1::RMACCallbackBaseV1(RMACSessionV1* theSession)
    : session(nullptr), sessionHandle(0), groupIndex(0), group(nullptr), request(nullptr) {
  setSession(theSession);
}

// Copies the handle now, and checkCookie later compares against this copy. Setting it to 0 first
// means that a null session does not leave the handle of the former session behind.
void RMACCallbackBaseV1::setSession(RMACSessionV1* theSession) {
  session = theSession;
  sessionHandle = 0;
  if (theSession != nullptr) theSession->getHandle(&sessionHandle);
}

RMACCompletionCallbackV1::RMACCompletionCallbackV1() : errorCode(0), errorBlock(nullptr) {
  // Each constructor writes an identifier of its own and then the common 0x44, so the trace shows
  // which one ran.
  rmac_trace::id(kCat, kFyi, 0x41);
  rmac_trace::id(kCat, kFyi, 0x44);
}

RMACCompletionCallbackV1::RMACCompletionCallbackV1(RMACSessionV1* theSession)
    : RMACCallbackBaseV1(theSession), errorCode(0), errorBlock(nullptr) {
  rmac_trace::id(kCat, kFyi, 0x42);
  rmac_trace::id(kCat, kFyi, 0x44);
}

RMACCompletionCallbackV1::RMACCompletionCallbackV1(RMACSessionV1* theSession, SessionCommandGroup_t index)
    : RMACCallbackBaseV1(theSession), errorCode(0), errorBlock(nullptr) {
  rmac_trace::data(kCat, kFyi, 0x43, &index, sizeof index);
  rmac_trace::id(kCat, kFyi, 0x44);
}

RMACCompletionCallbackV1::~RMACCompletionCallbackV1() {
  rmac_trace::id(kCat, kFyi, 0x45);
  // The error block fetched by setErrorCode belongs to this object and is released with it. It is
  // still null if no error was ever set.
  cu_rel_error_1(errorBlock);
  errorBlock = nullptr;
  errorCode = 0;
  rmac_trace::id(kCat, kFyi, 0x46);
}

// For a non-zero code the block held so far is released before a new one is fetched, because only
// one pointer is kept and the old block would leak. With 0 nothing is fetched.
void RMACCompletionCallbackV1::setErrorCode(int code) {
  errorCode = code;
  if (code != 0) {
    cu_rel_error_1(errorBlock);
    errorBlock = nullptr;
    cu_get_error_1(&errorBlock);
  }
}

// The parameter has no name because a completion brings no response; the stub passes null. An
// object that belongs to a group hands the work on to that group, and one without a group only
// traces.
int RMACCompletionCallbackV1::handleCallback(RMACResponseBaseV1*) {
  rmac_trace::id(kCat, kFyi, 0x3f);
  if (group != nullptr) group->processResponse();
  rmac_trace::id(kCat, kFyi, 0x40);
  return 0;
}

// Defines a handleCallback that accepts one response class. Resp must be the class that the stub
// of the same callback builds: a wrong pair here would still compile, but the handler would return
// -1 at run time without processing the response.
#define RMAC_DEFAULT_HANDLE(Callback, Resp) \
  int Callback::handleCallback(RMACResponseBaseV1* theResponse) { return defaultHandle<Resp>(theResponse); }

// The two flags are copied from the request at this moment, so later changes to the request do not
// show in them. A null request sets both to false.
#define RMAC_QUERY_SET_REQUEST(Callback)                                                          \
  void Callback::setRequest(RMACRequestRootV1* theRequest) {                                      \
    request = theRequest;                                                                         \
    gettingPersistentAttributes = theRequest != nullptr && theRequest->getPersistentAttributes(); \
    gettingDynamicAttributes = theRequest != nullptr && theRequest->getDynamicAttributes();       \
  }

// These two classes are the ones served by RMAC_QUERY_STUB, which asks the callback for its
// attribute settings when it builds the response. The request therefore has to be set before the
// response arrives.
RMAC_QUERY_SET_REQUEST(RMACQueryResourcesCallbackV1)
RMAC_QUERY_SET_REQUEST(RMACQueryResourceClassCallbackV1)

RMAC_DEFAULT_HANDLE(RMACQueryResourcesCallbackV1, RMACQueryResourcesResponseV1)
RMAC_DEFAULT_HANDLE(RMACQueryResourceClassCallbackV1, RMACQueryResourceClassResponseV1)
RMAC_DEFAULT_HANDLE(RMACEventCallbackV1, RMACEventResponseV1)
RMAC_DEFAULT_HANDLE(RMACClassEventCallbackV1, RMACClassEventResponseV1)
RMAC_DEFAULT_HANDLE(RMACEventRegCallbackV1, RMACRegistrationResponseV1)
RMAC_DEFAULT_HANDLE(RMACUnregEventCallbackV1, RMACUnregEventResponseV1)
RMAC_DEFAULT_HANDLE(RMACQdefResClassCallbackV1, RMACQdefResClassResponseV1)
RMAC_DEFAULT_HANDLE(RMACQdefPAttrCallbackV1, RMACQdefPAttrResponseV1)
RMAC_DEFAULT_HANDLE(RMACQdefDAttrCallbackV1, RMACQdefDAttrResponseV1)
RMAC_DEFAULT_HANDLE(RMACQdefSDCallbackV1, RMACQdefSDResponseV1)
RMAC_DEFAULT_HANDLE(RMACQdefVVCallbackV1, RMACQdefVVResponseV1)
RMAC_DEFAULT_HANDLE(RMACQdefActionCallbackV1, RMACQdefActionResponseV1)
RMAC_DEFAULT_HANDLE(RMACEnumerateResourcesCallbackV1, RMACEnumerateResourcesResponseV1)
RMAC_DEFAULT_HANDLE(RMACDefineResourceCallbackV1, RMACDefineResourceResponseV1)
RMAC_DEFAULT_HANDLE(RMACUndefineResourceCallbackV1, RMACUndefineResourceResponseV1)
RMAC_DEFAULT_HANDLE(RMACClassActionCallbackV1, RMACClassActionResponseV1)
RMAC_DEFAULT_HANDLE(RMACActionCallbackV1, RMACActionResponseV1)
RMAC_DEFAULT_HANDLE(RMACOnlineCallbackV1, RMACOnlineResponseV1)
RMAC_DEFAULT_HANDLE(RMACOfflineCallbackV1, RMACOfflineResponseV1)
RMAC_DEFAULT_HANDLE(RMACResetCallbackV1, RMACResetResponseV1)
RMAC_DEFAULT_HANDLE(RMACValidateRHCallbackV1, RMACValidateRHResponseV1)
RMAC_DEFAULT_HANDLE(RMACRefreshCallbackV1, RMACRefreshResponseV1)
RMAC_DEFAULT_HANDLE(RMACSetResAttrCallbackV1, RMACSetResAttrResponseV1)
RMAC_DEFAULT_HANDLE(RMACSetClassAttrCallbackV1, RMACSetClassAttrResponseV1)

extern "C" void RMACStubCompletionCallback(mc_sess_hndl_t session, int errorCode, void* cookie) {
  // The values follow the field order of StubIds and not their numeric order: 0x3d entry, 0x3e
  // exit, 0x3b wrong object, 0x3c wrong session.
  static const StubIds ids{0x3d, 0x3e, 0x3b, 0x3c};
  // There is no response record, so null is traced in its place.
  traceEntry(ids, session, nullptr, cookie);
  if (auto* cb = checkCookie<RMACCompletionCallbackV1>(ids, session, cookie)) {
    try {
      // The code is stored before the handler runs, so that an override of handleCallback can
      // already use it.
      cb->setErrorCode(errorCode);
      cb->handleCallback(nullptr);
    } catch (const std::exception& e) {
      traceCaught(ids, e.what());
    } catch (...) {
      traceCaught(ids, "unknown exception");
    }
  }
  rmac_trace::id(kCat, kFyi, ids.exit);
}

// A stub whose response is built from the record alone (single) or with a
// count of 1 (array).
#define RMAC_SINGLE_STUB(Stub, R, CB, Resp, a, b, c, d)                                                  \
  extern "C" void Stub(mc_sess_hndl_t session, R* response, void* cookie) {                             \
    static const StubIds ids{a, b, c, d};                                                                \
    runStub<CB, Resp>(ids, session, response, cookie, [](CB*, R* r) { return new Resp(r); });           \
  }
// The 1 is the element count, as one callback delivers one record. The unused CB* parameter stays
// because runStub calls every builder as build(cb, rsp).
#define RMAC_ARRAY_STUB(Stub, R, CB, Resp, a, b, c, d)                                                   \
  extern "C" void Stub(mc_sess_hndl_t session, R* response, void* cookie) {                             \
    static const StubIds ids{a, b, c, d};                                                                \
    runStub<CB, Resp>(ids, session, response, cookie, [](CB*, R* r) { return new Resp(r, 1); });        \
  }
// The only builder that uses the callback object: its attribute settings are passed to the
// response constructor along with the record and the count of 1.
#define RMAC_QUERY_STUB(Stub, R, CB, Resp, a, b, c, d)                                                   \
  extern "C" void Stub(mc_sess_hndl_t session, R* response, void* cookie) {                             \
    static const StubIds ids{a, b, c, d};                                                                \
    runStub<CB, Resp>(ids, session, response, cookie, [](CB* cb, R* r) {                                \
      return new Resp(r, 1, cb->getPersistentAttributes(), cb->getDynamicAttributes());                 \
    });                                                                                                  \
  }

// The four numbers are entry, exit, wrong object and wrong session. For example, a cookie whose
// object is not an RMACEventCallbackV1 gives the records 0x47, 0x49 and 0x48, and the event record
// is freed without reaching any handler. The record type, callback class and response class of a
// line must belong together.
RMAC_SINGLE_STUB(RMACStubEventCallback, mc_event_2_t, RMACEventCallbackV1, RMACEventResponseV1, 0x47, 0x48, 0x49,
                 0x4a)
RMAC_SINGLE_STUB(RMACStubClassEventCallback, mc_class_event_1_t, RMACClassEventCallbackV1, RMACClassEventResponseV1,
                 0x4e, 0x4f, 0x50, 0x51)
RMAC_SINGLE_STUB(RMACStubEventRegCallback, mc_reg_rsp_t, RMACEventRegCallbackV1, RMACRegistrationResponseV1, 0x55,
                 0x56, 0x57, 0x58)
RMAC_ARRAY_STUB(RMACStubUnregEventCallback, mc_unreg_rsp_t, RMACUnregEventCallbackV1, RMACUnregEventResponseV1, 0xdb,
                0xdc, 0xdd, 0xde)
RMAC_ARRAY_STUB(RMACStubQdefClassCallback, mc_qdef_rsrc_class_rsp_t, RMACQdefResClassCallbackV1,
                RMACQdefResClassResponseV1, 0x5c, 0x5d, 0x5e, 0x5f)
RMAC_ARRAY_STUB(RMACStubQdefPAttrCallback, mc_qdef_pattr_rsp_t, RMACQdefPAttrCallbackV1, RMACQdefPAttrResponseV1,
                0x1af, 0x1b0, 0x1b1, 0x1b2)
RMAC_ARRAY_STUB(RMACStubQdefDAttrCallback, mc_qdef_dattr_rsp_t, RMACQdefDAttrCallbackV1, RMACQdefDAttrResponseV1,
                0x1c7, 0x1c8, 0x1c9, 0x1ca)
RMAC_ARRAY_STUB(RMACStubQdefSDCallback, mc_qdef_sd_rsp_t, RMACQdefSDCallbackV1, RMACQdefSDResponseV1, 0x1df, 0x1e0,
                0x1e1, 0x1e2)
RMAC_ARRAY_STUB(RMACStubQdefVVCallback, mc_qdef_valid_vals_rsp_t, RMACQdefVVCallbackV1, RMACQdefVVResponseV1, 0x1f7,
                0x1f8, 0x1f9, 0x1fa)
RMAC_ARRAY_STUB(RMACStubQdefActionCallback, mc_qdef_actions_rsp_t, RMACQdefActionCallbackV1,
                RMACQdefActionResponseV1, 0x20f, 0x210, 0x211, 0x212)
RMAC_ARRAY_STUB(RMACStubEnumerateResourcesCallback, mc_enumerate_rsp_t, RMACEnumerateResourcesCallbackV1,
                RMACEnumerateResourcesResponseV1, 0x63, 0x64, 0x65, 0x66)
RMAC_QUERY_STUB(RMACStubQueryResourcesCallback, mc_query_rsp_t, RMACQueryResourcesCallbackV1,
                RMACQueryResourcesResponseV1, 0x6a, 0x6b, 0x6c, 0x6d)
RMAC_QUERY_STUB(RMACStubQueryResourceClassCallback, mc_class_query_rsp_1_t, RMACQueryResourceClassCallbackV1,
                RMACQueryResourceClassResponseV1, 0x71, 0x72, 0x73, 0x74)
RMAC_ARRAY_STUB(RMACStubDefineResourceCallback, mc_define_rsrc_rsp_t, RMACDefineResourceCallbackV1,
                RMACDefineResourceResponseV1, 0xf1, 0xf2, 0xf3, 0xf4)
RMAC_ARRAY_STUB(RMACStubUndefineResourceCallback, mc_undefine_rsrc_rsp_t, RMACUndefineResourceCallbackV1,
                RMACUndefineResourceResponseV1, 0x107, 0x108, 0x109, 0x10a)
RMAC_ARRAY_STUB(RMACStubClassActionCallback, mc_class_action_rsp_2_t, RMACClassActionCallbackV1,
                RMACClassActionResponseV1, 0x11d, 0x11e, 0x11f, 0x120)
RMAC_ARRAY_STUB(RMACStubActionCallback, mc_action_rsp_t, RMACActionCallbackV1, RMACActionResponseV1, 0x133, 0x134,
                0x135, 0x136)
RMAC_ARRAY_STUB(RMACStubOnlineCallback, mc_rsrc_hndl_rsp_t, RMACOnlineCallbackV1, RMACOnlineResponseV1, 0x149, 0x14a,
                0x14b, 0x14c)
RMAC_ARRAY_STUB(RMACStubOfflineCallback, mc_rsrc_hndl_rsp_t, RMACOfflineCallbackV1, RMACOfflineResponseV1, 0x15f,
                0x160, 0x161, 0x162)
RMAC_ARRAY_STUB(RMACStubResetCallback, mc_rsrc_hndl_rsp_t, RMACResetCallbackV1, RMACResetResponseV1, 0x175, 0x176,
                0x177, 0x178)
RMAC_ARRAY_STUB(RMACStubValidateRHCallback, mc_rsrc_hndl_rsp_t, RMACValidateRHCallbackV1, RMACValidateRHResponseV1,
                0x18b, 0x18c, 0x18d, 0x18e)
RMAC_ARRAY_STUB(RMACStubRefreshCallback, mc_class_name_rsp_t, RMACRefreshCallbackV1, RMACRefreshResponseV1, 0x225,
                0x226, 0x227, 0x228)
RMAC_ARRAY_STUB(RMACStubSetResAttrCallback, mc_set_rsp_t, RMACSetResAttrCallbackV1, RMACSetResAttrResponseV1, 0x238,
                0x239, 0x23a, 0x23b)
RMAC_ARRAY_STUB(RMACStubSetClassAttrCallback, mc_class_set_rsp_1_t, RMACSetClassAttrCallbackV1,
                RMACSetClassAttrResponseV1, 0x24b, 0x24c, 0x24d, 0x24e)
