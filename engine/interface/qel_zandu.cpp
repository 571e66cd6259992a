// The exported functions of the engine object, its work items and the
// direct instructions: each passes its arguments to the engine object's
// member and returns its result.
#include "interface/qel_zandu.h"

#include "interface/Qel_ZANDU.h"

// The caller owns the object returned and gives it back through delete_Qel_ZANDU, so that
// construction and destruction both happen where the full class is known. The interface header
// only declares the class.
Qel_ZANDU* new_Qel_ZANDU(void) { return new Qel_ZANDU; }

// Deleting needs the complete type, which the include of Qel_ZANDU.h supplies. A null pointer is
// accepted, as delete does nothing for it.
void delete_Qel_ZANDU(Qel_ZANDU* _zandu) { delete _zandu; }

// The engine pointer is used to call the member at once, so it must be a live object from
// new_Qel_ZANDU. The same holds for the wrappers below that take _zandu.
Qel_Int QELinsExecuteWorkitem(Qel_ZANDU* _zandu, void* buf, uint32_t length, char** response, uint32_t* rsp_length) {
  return _zandu->executeWorkitem(buf, length, response, rsp_length);
}

Qel_Int QELinsStartWorkitem(Qel_ZANDU* _zandu) { return _zandu->Qel_Ins_Start_Workitem(); }

// The member takes a third argument that the C interface does not offer; this path passes null for
// it.
Qel_Int QELinsEndWorkitem(Qel_ZANDU* _zandu, char** response, uint32_t* rsp_length) {
  return _zandu->Qel_Ins_End_Workitem(response, rsp_length, nullptr);
}

// The queue stays the engine's: the host drains it but does not pass it to delete_AgentQueue.
AgentQueue* QELgetAgentQueue(Qel_ZANDU* _zandu) { return _zandu->agentQueue(); }

Qel_Int QELinsSetClusterName(Qel_ZANDU* _zandu, Qel_String cluster_name) {
  return _zandu->Qel_Ins_Set_Cluster_Name(cluster_name);
}

Qel_Int QELinsUpdateConfiguration(Qel_ZANDU* _zandu, Qel_String cfg_name, Qel_Int mode) {
  return _zandu->Qel_Ins_Update_Configuration(cfg_name, mode);
}

Qel_Int QELinsCompleteConfiguration(Qel_ZANDU* _zandu) { return _zandu->Qel_Ins_Complete_Configuration(); }

Qel_Int QELinsCreateResource(Qel_ZANDU* _zandu, Qel_String res_name) {
  return _zandu->Qel_Ins_Create_Resource(res_name);
}

// No name is passed, so the resource meant comes from what earlier instructions left on the
// engine's context. The order of the host's calls therefore matters.
Qel_Int QELinsDeleteResource(Qel_ZANDU* _zandu) { return _zandu->Qel_Ins_Delete_Resource(); }

Qel_Int QELinsCreateGroup(Qel_ZANDU* _zandu, Qel_String grp_type, Qel_String grp_name) {
  return _zandu->Qel_Ins_Create_Group(grp_type, grp_name);
}

Qel_Int QELinsAddGroupMember(Qel_ZANDU* _zandu, Qel_String member_name) {
  return _zandu->Qel_Ins_Add_Group_Member(member_name);
}

Qel_Int QELinsAddRelationship(Qel_ZANDU* _zandu, Qel_String rel_name, Qel_String supp_res_name) {
  return _zandu->Qel_Ins_Add_Relationship(rel_name, supp_res_name);
}

Qel_Int QELinsRemoveRelationship(Qel_ZANDU* _zandu, Qel_String rel_name, Qel_String supp_res_name, Qel_Int subrels) {
  return _zandu->Qel_Ins_Remove_Relationship(rel_name, supp_res_name, subrels);
}

Qel_Int QELinsLinkToAgent(Qel_ZANDU* _zandu, const Qel_String_Array_Structure* roles) {
  return _zandu->Qel_Ins_Link_To_Agent(roles);
}

Qel_Int QELinsLinkToTrigger(Qel_ZANDU* _zandu, const Qel_String_Array_Structure* triggers) {
  return _zandu->Qel_Ins_Link_To_Trigger(triggers);
}

Qel_Int QELinsClearResourceSelection(Qel_ZANDU* _zandu) { return _zandu->Qel_Ins_Clear_Resource_Selection(); }

Qel_Int QELinsAddByName(Qel_ZANDU* _zandu, const Qel_String_Array_Structure* res_names) {
  return _zandu->Qel_Ins_Add_By_Name(res_names);
}

Qel_Int QELinsRemoveByName(Qel_ZANDU* _zandu, const Qel_String_Array_Structure* res_names) {
  return _zandu->Qel_Ins_Remove_By_Name(res_names);
}

// The flag and the depth are both Qel_Int, so swapping them still compiles; keep the order the
// same here, in the header and in the member.
Qel_Int QELinsAddByRelationship(Qel_ZANDU* _zandu, Qel_Int fIncludingSubRels, Qel_Int nDepth,
                                const Qel_RelSpec_Array_Structure* rels) {
  return _zandu->Qel_Ins_Add_By_Relationship(fIncludingSubRels, nDepth, rels);
}

// The filter's elements hold a name and a number but no text, so text values cannot be given here.
Qel_Int QELinsFilterByVariableValues(Qel_ZANDU* _zandu, const Qel_Num_Variable_Array_Structure* filter) {
  return _zandu->Qel_Ins_Filter_By_Variable_Values(filter);
}

Qel_Int QELinsClearAgentSelection(Qel_ZANDU* _zandu) { return _zandu->Qel_Ins_Clear_Agent_Selection(); }

Qel_Int QELinsSelectAgent(Qel_ZANDU* _zandu, Qel_String agent_name) {
  return _zandu->Qel_Ins_Select_Agent(agent_name);
}

Qel_Int QELdefineSoftwareAgent(Qel_ZANDU* _zandu, Qel_String agent_name) {
  return _zandu->defineSoftwareAgent(agent_name);
}

// Five Qel_Int arguments follow three strings, and the compiler accepts any exchange within either
// run. Compare the order with the header and the member when changing one of them.
Qel_Int QELinsAddRequest(Qel_ZANDU* _zandu, Qel_String type, Qel_String origin, Qel_String description,
                         Qel_Int action, Qel_Int priority, Qel_Int modifiers, Qel_Int timeout_date,
                         Qel_Int timeout_time, const Qel_Variable_Array_Structure* request_parms) {
  return _zandu->Qel_Ins_Add_Request(type, origin, description, action, priority, modifiers, timeout_date,
                                     timeout_time, request_parms);
}

// The request is named by type and origin alone; the action, priority and timeout it was added
// with are not asked for.
Qel_Int QELinsRemoveRequest(Qel_ZANDU* _zandu, Qel_String type, Qel_String origin) {
  return _zandu->Qel_Ins_Remove_Request(type, origin);
}

Qel_Int QELinsEvaluate(Qel_ZANDU* _zandu) { return _zandu->Qel_Ins_Evaluate(); }
