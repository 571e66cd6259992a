// The host's reads and writes of the model between work items: requests,
// votes, resources, their variables, partners and history messages. Each
// forwards to the model; none runs the evaluation cycle.
#include "agent/QelAgent.h"
#include "interface/Qel_ZANDU.h"
#include "resource/QelResource.h"
#include "resource/QelVariable.h"
#include "structure/QelStructure.h"

namespace {

// The cast does no check of its own: the handle has to be a request pointer, such as requestStep
// passes to the host's callback.
QelAgent::Request* request(QelRequest h) { return static_cast<QelAgent::Request*>(h); }
QelAgent::Request::Vote* vote(QelVote h) { return static_cast<QelAgent::Request::Vote*>(h); }

// Shared by the request and the vote getters, so that a vote names the same source as the request
// it stands for.
const char* sourceText(const QelAgent::Request* pRequest) {
  return pRequest->getSource()->getId().getText();
}

// A variable name interned in the structure partition for one call.
class VariableName {
 public:
  // Acquire and release are paired by the object's lifetime, so the handle is given back even when
  // the model call throws. A copy would release the same handle twice, hence the deleted copy
  // operations.
  explicit VariableName(const char* szName) : iv_hId(QelVariable::acquireHandle(szName)) {}
  ~VariableName() { QelVariable::releaseHandle(iv_hId); }
  VariableName(const VariableName&) = delete;
  VariableName& operator=(const VariableName&) = delete;
  QelImmStr::Handle* handle() const { return iv_hId; }

 private:
  QelImmStr::Handle* iv_hId;
};

// Carries a typed host callback and its context through the single void* that the model's walks
// pass along. It lives on the exported function's stack, so its address must not be kept after the
// walk.
template <class Func>
struct Walk {
  Func callback;
  void* pContext;
};

// The callback's result goes back to the model's walk unchanged.
int requestStep(QelAgent::Request* pRequest, void* pData) {
  auto* w = static_cast<Walk<QelRequestFunc>*>(pData);
  return w->callback(pRequest, w->pContext);
}

int voteStep(QelAgent::Request::Vote* pVote, void* pData) {
  auto* w = static_cast<Walk<QelVoteFunc>*>(pData);
  return w->callback(pVote, w->pContext);
}

}  // namespace

// Requests and votes.

const IString& QELRequestGetType(QelRequest _request) { return request(_request)->getId().getText(); }

const char* QELRequestGetSource(QelRequest _request) { return sourceText(request(_request)); }

Qel_Int QELRequestGetOrderId(QelRequest _request) { return static_cast<Qel_Int>(request(_request)->getOrderId()); }

Qel_Int QELRequestGetPriority(QelRequest _request) {
  return static_cast<Qel_Int>(request(_request)->getPriority());
}

bool QELRequestIsLocked(QelRequest _request) { return request(_request)->isLock(); }

const IString& QELVoteGetType(QelVote _vote) { return vote(_vote)->getRequest()->getId().getText(); }

const char* QELVoteGetSource(QelVote _vote) { return sourceText(vote(_vote)->getRequest()); }

// The resource that owns the request behind the vote. The resource a vote is judged on is a
// separate argument, see QELVoteIsWinning.
const char* QELVoteGetOwnerResource(QelVote _vote) {
  return vote(_vote)->getRequest()->getOwnerResource()->getId().getText();
}

Qel_Int QELVoteGetOrderId(QelVote _vote) { return static_cast<Qel_Int>(vote(_vote)->getOrderId()); }

Qel_Int QELVoteGetPriority(QelVote _vote) { return static_cast<Qel_Int>(vote(_vote)->getPriority()); }

// A vote's status is asked for per resource, so the same vote can win on one and not on another.
// Only the one flag counts; other status bits are masked out.
bool QELVoteIsWinning(QelVote _vote, QelResource* _res) {
  return (vote(_vote)->getStatusOn(_res) & QelAgent::Request::Vote::WINNING_REQUEST) != 0;
}

// Resources.

QelResource* QELfindResource(Qel_ZANDU* /*_zandu*/, const char* res_name) {
  // The engine argument is not used because the current structure is process-wide. Without a
  // structure the answer is null, the same as for an unknown name.
  return QelStructure::current != nullptr ? QelStructure::current->locateResource(res_name) : nullptr;
}

const char* QelResourceGetName(QelResource* _res) { return _res->getId().getText(); }

void QELResourceSetVar(QelResource* _res, const char* var_name, long int_val, const char* str_val) {
  VariableName name(var_name);
  // The number is cut to its low 32 bits: -1 is passed on as 4294967295, and QELResourceGetVarInt
  // turns that word back into -1.
  _res->setVariable(name.handle(), static_cast<uint32_t>(int_val), str_val, 1, nullptr);
}

void QELResourceSetVarInt(QelResource* _res, const char* var_name, long int_val) {
  // A null text marks a purely numeric set.
  QELResourceSetVar(_res, var_name, int_val, nullptr);
}

// A read looks the name up without interning it: a name no variable uses is
// not in the dictionary, and reads as unset.
long QELResourceGetVarInt(QelResource* _res, const char* var_name) {
  // The word reads as the signed 32-bit number it was set from.
  return static_cast<int32_t>(_res->getVariable(var_name));
}

const char* QELResourceGetVarStr(QelResource* _res, const char* var_name) { return _res->getVarStr(var_name); }

void QELResourceRecordVariableHistory(QelResource* _res, const char* var_name) {
  // The model takes a handle here, not a text, so the name is interned for the length of the call.
  VariableName name(var_name);
  _res->recordVariableHistory(name.handle());
}

void QELResourceForEachRelationshipPartner(QelResource* _res, long direction, QelRelationshipPartnerFunc callback,
                                           void* pContext) {
  // Each direction other than 0 counts as 1, so -1 and 2 walk the same way as 1.
  _res->forEachRelationshipPartner(direction == 0 ? 0 : 1, callback, pContext);
}

void QELResourceForEachVariable(QelResource* _res, QelVariableFunc callback, void* pContext) {
  _res->forEachVariable(callback, pContext);
}

IBoolean QELforEachRequest(QelResource* _res, QelRequestFunc callback, void* pContext) {
  Walk<QelRequestFunc> walk = {callback, pContext};
  // The walk's own outcome is not passed on: the function answers 1 even if the callback ended the
  // walk early.
  _res->forEachRequest(&requestStep, &walk);
  return 1;
}

IBoolean QELforEachVote(QelResource* _res, QelVoteFunc callback, void* pContext) {
  Walk<QelVoteFunc> walk = {callback, pContext};
  _res->forEachVote(&voteStep, &walk);
  return 1;
}

IBoolean QELResourceForEachHistoryMsg(QelResource* _res, QelHistoryMsgFunc callback, void* pContext) {
  // The member's 1 or 0 is dropped here. A host that must know whether the walk was stopped has to
  // note it in pContext.
  Qel_ZANDU::forEachHistoryMsg(_res, callback, pContext);
  return 1;
}

IBoolean QELforEachResourceHistoryMsg(QelResource* _res, QelHistoryMsgFunc callback, void* pContext) {
  return QELResourceForEachHistoryMsg(_res, callback, pContext);
}
