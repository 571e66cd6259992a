// The interface of libzandu that the host daemon drives: flat functions with
// C linkage over opaque handles.
//
// The host creates the one engine object, runs work items (a data vector, or
// direct instructions closed by QELinsEndWorkitem), drains the agent order
// queue after each work item, sets group policies and serialises its threads
// with the owner lock. The engine owns every object it hands out except the
// response buffers (released with delete[]) and the orders the host dequeues
// (released with delete_AgentOrder). Nothing here is thread-safe: the host
// brackets its calls with the owner lock (or another of its own).
#pragma once

#include <stdint.h>

#include "base/IBoolean.h"
#include "util/qel_export.h"

#ifdef __cplusplus
class Qel_ZANDU;
class Qel_Lock;
class AgentOrder;
class AgentQueue;
class QelResource;
class IString;
class IFile;
#else
#include <stdbool.h>
typedef struct Qel_ZANDU Qel_ZANDU;
typedef struct Qel_Lock Qel_Lock;
typedef struct AgentOrder AgentOrder;
typedef struct AgentQueue AgentQueue;
typedef struct QelResource QelResource;
typedef struct IString IString;
typedef struct IFile IFile;
#endif

QEL_C_BEGIN

// The engine's integer: return codes (0, 2, 4, 8, 12), counts, values.
typedef int32_t Qel_Int;
typedef const char* Qel_String;

typedef struct Qel_String_Array_Structure {
  Qel_Int number;
  const Qel_String* values;
} Qel_String_Array_Structure, Qel_String_Array;

typedef struct Qel_Variable_Structure {
  Qel_String name;
  Qel_Int int_value;
  Qel_String str_value;
} Qel_Variable_Structure, Qel_Variable;

typedef struct Qel_Variable_Array_Structure {
  Qel_Int number;
  const Qel_Variable_Structure* values;
} Qel_Variable_Array_Structure, Qel_Variable_Array;

typedef struct Qel_Num_Variable_Structure {
  Qel_String name;
  Qel_Int int_value;
} Qel_Num_Variable_Structure, Qel_Num_Variable;

typedef struct Qel_Num_Variable_Array_Structure {
  Qel_Int number;
  const Qel_Num_Variable_Structure* values;
} Qel_Num_Variable_Array_Structure, Qel_Num_Variable_Array;

typedef struct Qel_RelSpec_Structure {
  Qel_String name;
  Qel_Int int_dir;
} Qel_RelSpec_Structure, Qel_RelSpec;

typedef struct Qel_RelSpec_Array_Structure {
  Qel_Int number;
  const Qel_RelSpec_Structure* rel_specs;
} Qel_RelSpec_Array_Structure, Qel_RelSpec_Array;

// Engine object and work items. A response, when the work item produced
// one, is a new array of *rsp_length bytes stored in *response (the host
// presets both; they are left alone when there is no response).
QEL_EXPORT Qel_ZANDU* new_Qel_ZANDU(void);
QEL_EXPORT void delete_Qel_ZANDU(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELinsExecuteWorkitem(Qel_ZANDU* _zandu, void* buf, uint32_t length, char** response,
                                         uint32_t* rsp_length);
QEL_EXPORT Qel_Int QELinsStartWorkitem(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELinsEndWorkitem(Qel_ZANDU* _zandu, char** response, uint32_t* rsp_length);
QEL_EXPORT AgentQueue* QELgetAgentQueue(Qel_ZANDU* _zandu);

// Direct instructions: each runs its p-code instruction at once on the
// engine's context and returns the worst code it recorded.
QEL_EXPORT Qel_Int QELinsSetClusterName(Qel_ZANDU* _zandu, Qel_String cluster_name);
QEL_EXPORT Qel_Int QELinsUpdateConfiguration(Qel_ZANDU* _zandu, Qel_String cfg_name, Qel_Int mode);
QEL_EXPORT Qel_Int QELinsCompleteConfiguration(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELinsCreateResource(Qel_ZANDU* _zandu, Qel_String res_name);
QEL_EXPORT Qel_Int QELinsDeleteResource(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELinsCreateGroup(Qel_ZANDU* _zandu, Qel_String grp_type, Qel_String grp_name);
QEL_EXPORT Qel_Int QELinsAddGroupMember(Qel_ZANDU* _zandu, Qel_String member_name);
QEL_EXPORT Qel_Int QELinsAddRelationship(Qel_ZANDU* _zandu, Qel_String rel_name, Qel_String supp_res_name);
QEL_EXPORT Qel_Int QELinsRemoveRelationship(Qel_ZANDU* _zandu, Qel_String rel_name, Qel_String supp_res_name,
                                            Qel_Int subrels);
QEL_EXPORT Qel_Int QELinsLinkToAgent(Qel_ZANDU* _zandu, const Qel_String_Array_Structure* roles);
QEL_EXPORT Qel_Int QELinsLinkToTrigger(Qel_ZANDU* _zandu, const Qel_String_Array_Structure* triggers);
QEL_EXPORT Qel_Int QELinsClearResourceSelection(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELinsAddByName(Qel_ZANDU* _zandu, const Qel_String_Array_Structure* res_names);
QEL_EXPORT Qel_Int QELinsRemoveByName(Qel_ZANDU* _zandu, const Qel_String_Array_Structure* res_names);
QEL_EXPORT Qel_Int QELinsAddByRelationship(Qel_ZANDU* _zandu, Qel_Int fIncludingSubRels, Qel_Int nDepth,
                                           const Qel_RelSpec_Array_Structure* rels);
QEL_EXPORT Qel_Int QELinsFilterByVariableValues(Qel_ZANDU* _zandu, const Qel_Num_Variable_Array_Structure* filter);
QEL_EXPORT Qel_Int QELinsClearAgentSelection(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELinsSelectAgent(Qel_ZANDU* _zandu, Qel_String agent_name);
QEL_EXPORT Qel_Int QELdefineSoftwareAgent(Qel_ZANDU* _zandu, Qel_String agent_name);
QEL_EXPORT Qel_Int QELinsAddRequest(Qel_ZANDU* _zandu, Qel_String type, Qel_String origin, Qel_String description,
                                    Qel_Int action, Qel_Int priority, Qel_Int modifiers, Qel_Int timeout_date,
                                    Qel_Int timeout_time, const Qel_Variable_Array_Structure* request_parms);
QEL_EXPORT Qel_Int QELinsRemoveRequest(Qel_ZANDU* _zandu, Qel_String type, Qel_String origin);
QEL_EXPORT Qel_Int QELinsEvaluate(Qel_ZANDU* _zandu);

// The owner lock: recursive for its owner; 0 obtained or released, 4 busy
// (held by another thread and wait 0).
QEL_EXPORT Qel_Lock* new_Qel_Lock(void);
QEL_EXPORT void delete_Qel_Lock(Qel_Lock* _lock);
QEL_EXPORT Qel_Int QelLockObtain(Qel_Lock* _lock, int wait);
QEL_EXPORT Qel_Int QelLockRelease(Qel_Lock* _lock);

// The agent order queue and its orders. Texts handed out point into the
// order and live as long as it does.
QEL_EXPORT bool AgentQueueHasMoreOrders(AgentQueue* queue);
QEL_EXPORT AgentOrder* AgentQueueDequeue(AgentQueue* queue);
QEL_EXPORT void delete_AgentOrder(AgentOrder* _order);
QEL_EXPORT void delete_AgentQueue(AgentQueue* _queue);
QEL_EXPORT uint32_t getOrderId(AgentOrder* order);
QEL_EXPORT const char* getOrderRole(AgentOrder* order);
QEL_EXPORT const char* getOrderName(AgentOrder* order);
QEL_EXPORT bool find_inAgentOrder(AgentOrder* order, const char* varName, Qel_Int* intVal, const char** strVal);

// Group policies: a server group's targets, a move or server group member's
// preference and adjustment, one policy item per call of the group.
QEL_EXPORT void QELsetGroupPolicy(QelResource* group, uint32_t avtgt, uint32_t sattgt);
QEL_EXPORT void QELsetGroupMemberPolicy(Qel_ZANDU* _zandu, QelResource* group, const char* memberName, uint32_t pref,
                                        uint32_t prefadj);

// Persistent state, binder controls, trace levels, queries. The persistent
// state functions answer the worst code recorded on the engine's context (8
// for a state that cannot be read or written), which stays there for the
// next direct instruction or end of a work item. Callbacks return 0 to stop
// a walk; the caller's parameter is passed through. The engine owns every
// object and text handed out; a saved bind-loop protection list is the
// caller's until it is handed back to QELrestoreBindLoopProtectionData.
// Requests and votes as the host holds them.
typedef void* QelRequest;
typedef void* QelVote;
// One history message: its history's token, begin date and time, end date
// and time, footprint (null for none), the message and the caller's
// parameter; 0 stops the walk.
typedef int (*QelHistoryMsgFunc)(uint32_t uToken, uint32_t uBegDate, uint32_t uBegTime, uint32_t uEndDate,
                                 uint32_t uEndTime, const char* szFootprint, const char* szMessage, void* pParam);
// One resource of the selection; 0 stops the walk.
typedef int (*QelSelectedResourceFunc)(QelResource* pResource, void* pParam);
typedef int (*QelRelationshipPartnerFunc)(const char* szRelName, const char* szPartnerName, void* pParam);
typedef int (*QelVariableFunc)(const char* szName, uint32_t uNumber, const char* szText, void* pParam);
typedef int (*QelRequestFunc)(QelRequest request, void* pParam);
typedef int (*QelVoteFunc)(QelVote vote, void* pParam);

// The exported functions. Each passes its arguments to the engine object's
// operation (or to the model) and returns its result; the engine owns every
// object and text handed out.
#ifdef __cplusplus
// The engine's string class receives the state's four texts, and is the
// interned text of a request's id.
QEL_EXPORT Qel_Int QELsimulationInitLoad(Qel_ZANDU* _zandu, IString& strConfigSet, IString& strConfigLevel,
                                         IString& strConfigVersion, IString& strConfigLocation,
                                         IFile* pSnapshotImageFile, int* pfPlaybackInfoAvail);
QEL_EXPORT const IString& QELRequestGetType(QelRequest _request);
QEL_EXPORT const IString& QELVoteGetType(QelVote _vote);
#endif
QEL_EXPORT Qel_Int QELsimulationLoad(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELsimulationRestore(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELsimulationPersistencyCompletion(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELsimulationRecordSnapshot(Qel_ZANDU* _zandu, IFile* pImageFile);
QEL_EXPORT void QELsetCodeLevel(Qel_ZANDU* _zandu, Qel_Int codeLevel);
QEL_EXPORT void QELsetTraceLevel(Qel_ZANDU* _zandu, Qel_Int traceLevel);
QEL_EXPORT void QELsetBinderMemoryCeiling(Qel_ZANDU* _zandu, uint64_t bytes);
// Seconds the binder's solver has taken in this process, over every cycle.
QEL_EXPORT double QELbinderSolveSeconds(void);
QEL_EXPORT Qel_Int QELnewBinderImplementation(Qel_ZANDU* _zandu);
QEL_EXPORT void* QELgetLastBinderResults(Qel_ZANDU* _zandu);
QEL_EXPORT IString* QELgetLastBinderLog(Qel_ZANDU* _zandu);
QEL_EXPORT void QELresetLoopProtection(Qel_ZANDU* _zandu);
QEL_EXPORT void QELsetSuspendResetLoopProtection(Qel_ZANDU* _zandu, int _suspend);
QEL_EXPORT void* QELsaveBindLoopProtectionData(Qel_ZANDU* _zandu);
QEL_EXPORT void QELrestoreBindLoopProtectionData(Qel_ZANDU* _zandu, void* _saveList);
QEL_EXPORT int QELforEachGlobalHistoryMsg(Qel_ZANDU* _zandu, QelHistoryMsgFunc callback, void* pParam);
QEL_EXPORT int QELforEachSelectedResource(Qel_ZANDU* _zandu, QelSelectedResourceFunc callback, void* pParam);
QEL_EXPORT intptr_t QELgetConfigPointerValue(Qel_ZANDU* _zandu);

// Requests and votes handed out by QELforEachRequest and QELforEachVote.
QEL_EXPORT const char* QELRequestGetSource(QelRequest _request);
QEL_EXPORT Qel_Int QELRequestGetOrderId(QelRequest _request);
QEL_EXPORT Qel_Int QELRequestGetPriority(QelRequest _request);
QEL_EXPORT bool QELRequestIsLocked(QelRequest _request);
QEL_EXPORT const char* QELVoteGetSource(QelVote _vote);
QEL_EXPORT const char* QELVoteGetOwnerResource(QelVote _vote);
QEL_EXPORT Qel_Int QELVoteGetOrderId(QelVote _vote);
QEL_EXPORT Qel_Int QELVoteGetPriority(QelVote _vote);
QEL_EXPORT bool QELVoteIsWinning(QelVote _vote, QelResource* _res);

// Resources. A variable number is a 32-bit word: it is set from the low 32
// bits of int_val and read back sign-extended.
QEL_EXPORT QelResource* QELfindResource(Qel_ZANDU* _zandu, const char* res_name);
QEL_EXPORT const char* QelResourceGetName(QelResource* _res);
QEL_EXPORT void QELResourceSetVar(QelResource* _res, const char* var_name, long int_val, const char* str_val);
QEL_EXPORT void QELResourceSetVarInt(QelResource* _res, const char* var_name, long int_val);
QEL_EXPORT long QELResourceGetVarInt(QelResource* _res, const char* var_name);
QEL_EXPORT const char* QELResourceGetVarStr(QelResource* _res, const char* var_name);
QEL_EXPORT void QELResourceRecordVariableHistory(QelResource* _res, const char* var_name);
QEL_EXPORT void QELResourceForEachRelationshipPartner(QelResource* _res, long direction,
                                                      QelRelationshipPartnerFunc callback, void* pContext);
QEL_EXPORT void QELResourceForEachVariable(QelResource* _res, QelVariableFunc callback, void* pContext);
QEL_EXPORT IBoolean QELforEachRequest(QelResource* _res, QelRequestFunc callback, void* pContext);
QEL_EXPORT IBoolean QELforEachVote(QelResource* _res, QelVoteFunc callback, void* pContext);
QEL_EXPORT IBoolean QELResourceForEachHistoryMsg(QelResource* _res, QelHistoryMsgFunc callback, void* pContext);
QEL_EXPORT IBoolean QELforEachResourceHistoryMsg(QelResource* _res, QelHistoryMsgFunc callback, void* pContext);

QEL_C_END
