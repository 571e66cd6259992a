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
#ifndef ENGINE_INTERFACE_QEL_ZANDU_H
#define ENGINE_INTERFACE_QEL_ZANDU_H

#include <stdint.h>

#include "qel_export.h"

#ifdef __cplusplus
class Qel_ZANDU;
class Qel_Lock;
class AgentOrder;
class AgentQueue;
class QelResource;
#else
#include <stdbool.h>
typedef struct Qel_ZANDU Qel_ZANDU;
typedef struct Qel_Lock Qel_Lock;
typedef struct AgentOrder AgentOrder;
typedef struct AgentQueue AgentQueue;
typedef struct QelResource QelResource;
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

QEL_C_END

#endif
