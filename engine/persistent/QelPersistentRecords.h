// The saved records of the persistent engine classes.
//
// Every persistent class keeps its saved state in one of these records, in a
// storage block of exactly the record's size; the records are part of the
// storage images, so their layouts are fixed byte for byte:
//  - every field is a 32-bit word (a few are arrays of two or three words),
//    with no padding; a record's size is the sum of its fields;
//  - a record built on base records holds them first, in the order of its
//    bases, then its own fields; the empty region element of a record takes
//    no bytes;
//  - the prefix of a field's name tells its kind: h a handle (0 for none:
//    the persistent handle of an interned text or of another persistent
//    object, never a native pointer), u unsigned, n signed, f a flag (0 for
//    false); a field ending in Section is the 8-byte head of a variable part
//    (its first block's address and its element count) whose elements lie
//    in chained blocks of the storage;
//  - words lie in the writer's byte order; a load of the other order swaps
//    every word, and readers of character sections bring their characters
//    back (the text sections through their restore cursor).
//
// Base records (ConfigObject, Resource ... PCodeProcedure) carry no region
// element and are never allocated on their own; the record of a class
// (TimeRef ... StructureEvent, and the interned texts' own) derives from its
// base records and from its own region element, whose new and delete take
// and give back a block of its size. A record with variable parts constructs them empty and frees
// their blocks when destroyed; a record without them is trivially
// destructible and starts as zero bytes.
//
// A class names its record as its PersistentDescriptor, for example
// `typedef QelPersistentRecord::ResourceInstance PersistentDescriptor;`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "containers/QelImmStr.h"
#include "persistent/QelPersistentDescriptorSection.h"
#include "persistent/QelPersistentStorageAllocator.h"
#include "persistent/QelPersistentStore.h"

namespace QelPersistent {

// The block sizes that the storage's allocators register.
inline constexpr unsigned kRegisteredBlockSizes[] = {8,  12, 16, 20, 24,  28,  32,  36,  44, 52,
                                                     64, 68, 72, 80, 100, 132, 196, 400, 524};

// Whether blocks of n bytes can be had from the storage.
constexpr bool isRegisteredBlockSize(size_t n) {
  for (unsigned s : kRegisteredBlockSizes)
    if (s == n) return true;
  return false;
}

}  // namespace QelPersistent

namespace QelPersistentRecord {

using QelPersistent::Handle;

// A variable part of text handles (for example a list of names).
typedef QelPersistentDescriptorSection<Handle, 4> TextsSection;

// Base records.

// What every configuration object saves: its configuration source (an
// object handle to a structure source; 0 for none) and what the source says
// of the object's update (0 when there is no source).
struct ConfigObject {
  Handle hSource;
  uint32_t fWasUpdated;
};

// A resource: its name and its persistent variables.
struct Resource : ConfigObject {
  // One variable: its name and its number and text values.
  struct Variable {
    Handle hId;
    uint32_t uNumber;
    Handle hText;
  };
  typedef QelPersistentDescriptorSection<Variable, 4> VariablesSection;

  Handle hId;
  VariablesSection variablesSection;
};

struct ResourceGroup : Resource {};

struct BasicGroup : ResourceGroup {
  uint32_t fPassive;
};

struct VorlaGroup : ResourceGroup {
  uint32_t fPassive;
};

struct MoveGroup : BasicGroup {
  uint32_t fRecoveryMode;
  Handle hPolicyAvoid;
  Handle hPolicyExclude;
};

struct ServerGroup : MoveGroup {
  // The last image version written without nSatisTarget and
  // nSatisTargetAdj; images up to it hold 44-byte server group records.
  static const uint32_t kLastVersionWithoutSatisTarget = 0x0202FFFF;

  int32_t nAvailTarget;
  int32_t nAvailTargetAdj;
  int32_t nSatisTarget;
  int32_t nSatisTargetAdj;
};

// A request to an agent.
struct AgentRequest {
  // One variable of the request, laid out as a resource variable.
  struct Variable {
    Handle hId;
    uint32_t uNumber;
    Handle hText;
  };
  typedef QelPersistentDescriptorSection<Variable, 4> VariablesSection;

  Handle hRequestId;
  Handle hSourceId;
  uint32_t uGIdLO;  // global id, low and high words
  uint32_t uGIdHI;
  uint32_t uStatus;
  uint32_t uOrderId;
  uint32_t uPriority;
  Handle hResourceId;
  uint32_t uModifiers;
  uint32_t uCreationDate;
  uint32_t uCreationTime;
  uint32_t uTimeoutDate;
  uint32_t uTimeoutTime;
  uint32_t uExpiredDate;
  uint32_t uExpiredTime;
  Handle hExpiredTimeRefId;
  VariablesSection variablesSection;
};

// A trigger correlation with its operator tree.
struct TriggerCorrelation {
  // One operator: left and right side variable names, a constant and
  // resource names.
  struct Operator {
    uint32_t uAttr;
    Handle hLsVarId;
    Handle hRsVarId;
    uint32_t uRsConst;
    Handle hLsResId;
    Handle hRsResId;
  };
  typedef QelPersistentDescriptorSection<Operator, 4> OperatorSection;

  Handle hId;
  uint32_t uStateModel;
  Handle hVariableId;
  Handle hActionId[2];  // the ids of actions 0 and 1
  uint32_t uEvaluationRank;
  Handle hHistoryMsgId[3];
  OperatorSection operatorSection;
  TextsSection requiredTriggersSection;
};

struct RelationshipTriggerCorrelation : TriggerCorrelation {
  Handle hRelationshipId;
  uint32_t uRelationshipDir;
};

// A p-code procedure: its name, its code bytes and its dictionary of texts.
struct PCodeProcedure {
  typedef QelPersistentDescriptorSection<char, 64> CodeSection;

  Handle hId;
  CodeSection codeSection;
  TextsSection dictionarySection;
};

// Records of the persistent classes, in the order of their stores.

// Interned texts of the three dictionaries: the length and the text in
// pieces of 15 characters and a NUL (QelImmStr.h).
typedef QelImmStr::String::PersistentDescriptor ImmStrString;
typedef QelPersistentDescriptorTextSection<16> ImmStrTextSection;

struct TimeRef : QelPersistentStorageRegion<TimeRef>::Element {
  Handle hId;
  Handle hDescription;
  uint32_t fLocal;
  uint32_t uOffsetFromGMT;
};

struct ConfigPart : QelPersistentStorageRegion<ConfigPart>::Element {
  Handle hId;
  uint32_t uType;
};

// The configuration sources of both partitions.
struct ConfigSource : QelPersistentStorageRegion<ConfigSource>::Element {
  Handle hId;
  uint32_t uUpdateMode;
  Handle hConfigPart;  // object: a configuration part
};

struct StructureProcedure : ConfigObject,
                            PCodeProcedure,
                            QelPersistentStorageRegion<StructureProcedure>::Element {
  uint32_t uEvaluationRank;
};

struct PropagationDescriptor : ConfigObject,
                               QelPersistentStorageRegion<PropagationDescriptor>::Element {
  Handle hRequestId;
  uint32_t uSourceOrderId;
  Handle hRelationshipId;
  uint32_t uRelationshipDir;
  uint32_t fIncludingSubRels;
  uint32_t uTargetOrderId;
};

struct ResourceMessage : ConfigObject, QelPersistentStorageRegion<ResourceMessage>::Element {
  Handle hId;
  Handle hText;
  TextsSection classSection;
};

struct StructureHistory : QelPersistentStorageRegion<StructureHistory>::Element {
  struct Record {
    Handle hResourceId;
    Handle hHistoryMsgId;
  };
  typedef QelPersistentDescriptorSection<Record, 8> RecordsSection;

  uint32_t uToken;
  uint32_t uBegDate;
  uint32_t uBegTime;
  uint32_t uEndDate;
  uint32_t uEndTime;
  Handle hFootprint;
  RecordsSection recordsSection;
};

struct VariableHistoryMap : ConfigObject, QelPersistentStorageRegion<VariableHistoryMap>::Element {
  struct MapElem {
    uint32_t uNumber;
    Handle hMessageId;
    uint32_t fInsertText;
  };
  typedef QelPersistentDescriptorSection<MapElem, 16> MapSection;

  Handle hId;
  MapSection mapSection;
};

struct ResourceTrigger : ConfigObject, QelPersistentStorageRegion<ResourceTrigger>::Element {
  Handle hId;
  Handle hDescription;
  Handle hActionId[2];
};

struct ResourceTriggerCorrelation : ConfigObject,
                                    TriggerCorrelation,
                                    QelPersistentStorageRegion<ResourceTriggerCorrelation>::Element {
  Handle hTrigger;  // object: its resource trigger
};

struct RelationshipDependency : ConfigObject,
                                QelPersistentStorageRegion<RelationshipDependency>::Element {
  uint32_t uRel;
  uint32_t uDir;
  Handle hDependencyId;
  uint32_t uStateModel;
  uint32_t uEvaluationRank;
};

struct RelationshipCondition : ConfigObject,
                               RelationshipTriggerCorrelation,
                               QelPersistentStorageRegion<RelationshipCondition>::Element {
  Handle hConditionId;
};

struct AgentRole : ConfigObject, QelPersistentStorageRegion<AgentRole>::Element {
  Handle hId;
  uint32_t fShared;
  Handle hVarDisconnectId;
  uint32_t uDisconnectOrderId;
  TextsSection requiredTriggersSection;
};

struct AgentOrder : ConfigObject, QelPersistentStorageRegion<AgentOrder>::Element {
  uint32_t uId;
  Handle hRole;  // object: its agent role
  uint32_t uCounterMask;
  Handle hDescription;
  Handle hLockRequestId;
  TextsSection orderVarSection;  // variable names
  TextsSection resetVarSection;
};

struct ResourceInstance : Resource, QelPersistentStorageRegion<ResourceInstance>::Element {};

struct BasicGroupInstance : BasicGroup, QelPersistentStorageRegion<BasicGroupInstance>::Element {};

struct MoveGroupInstance : MoveGroup, QelPersistentStorageRegion<MoveGroupInstance>::Element {};

struct ServerGroupInstance : ServerGroup,
                             QelPersistentStorageRegion<ServerGroupInstance>::Element {};

struct AgentProxy : Resource, QelPersistentStorageRegion<AgentProxy>::Element {
  Handle hVarCommsAddressId;
};

struct AgentProxyLinkInstance : QelPersistentStorageRegion<AgentProxyLinkInstance>::Element {
  Handle hRole;        // object: the agent role
  Handle hResourceId;  // the linked resource, by name
  Handle hAgentProxy;  // object: the link's agent proxy
};

struct RelationshipClass : ConfigObject, QelPersistentStorageRegion<RelationshipClass>::Element {
  struct MapElem {
    Handle hRelationshipId;
    uint32_t uRelationshipDir;
    uint32_t fIncludingSubRels;
  };
  typedef QelPersistentDescriptorSection<MapElem, 16> MapSection;

  Handle hId;
  MapSection mapSection;
};

struct RelationshipForwardLink : ConfigObject,
                                 QelPersistentStorageRegion<RelationshipForwardLink>::Element {
  Handle hDepResourceId;
  Handle hSupResourceId;
  Handle hRelationshipId;
};

struct TriggerExplicitLink : ConfigObject, QelPersistentStorageRegion<TriggerExplicitLink>::Element {
  Handle hTriggerId;
  Handle hResourceId;
};

struct GroupMemberPolicy : QelPersistentStorageRegion<GroupMemberPolicy>::Element {
  Handle hId;
  int32_t nPref;
  int32_t nPrefAdj;
  Handle hSystems;
  Handle hMoveGroupId;
};

struct ResourceTimer : ConfigObject, QelPersistentStorageRegion<ResourceTimer>::Element {
  Handle hId;
  Handle hDescription;
  Handle hActionId;
  Handle hDelayVariableId;
  Handle hStopDateVariableId;
  Handle hStopTimeVariableId;
  Handle hTimeRefVariableId;
  Handle hVariableResourceId;
  uint32_t uModifiers;
};

struct TimerTimeout : QelPersistentStorageRegion<TimerTimeout>::Element {
  Handle hTimer;  // object: its resource timer
  uint32_t uStartDate;
  uint32_t uStartTime;
  uint32_t uStopDate;
  uint32_t uStopTime;
  Handle hTimeRefId;
  Handle hResourceId;
};

struct ResourceRequest : AgentRequest, QelPersistentStorageRegion<ResourceRequest>::Element {};

struct GroupRequest : AgentRequest, QelPersistentStorageRegion<GroupRequest>::Element {
  Handle hGroupResourceId;
  uint32_t fGroupRequestEntryPoint;
};

struct VorlaGroupInstance : VorlaGroup, QelPersistentStorageRegion<VorlaGroupInstance>::Element {};

struct StructureEvent : ConfigObject, QelPersistentStorageRegion<StructureEvent>::Element {
  struct Param {
    uint32_t uTypeId;
    Handle hQualifier;
  };
  typedef QelPersistentDescriptorSection<Param, 16> ParamsSection;

  uint32_t uFamily;
  uint32_t uType;
  ParamsSection paramsSection;
};

}  // namespace QelPersistentRecord

// Layouts. Records with base records are not standard-layout; their field
// offsets are those of the compiler's plain single-and-multiple inheritance
// layout, which is what is stated here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// A server group record of an image that predates nSatisTarget and
// nSatisTargetAdj is 44 bytes long: only that much of it is in the image.
template <>
struct QelPersistentLoadedSize<QelPersistentRecord::ServerGroupInstance> {
  static size_t of(uint32_t uMinorVersion) {
    return uMinorVersion > QelPersistentRecord::ServerGroup::kLastVersionWithoutSatisTarget
               ? sizeof(QelPersistentRecord::ServerGroupInstance)
               : offsetof(QelPersistentRecord::ServerGroupInstance, nSatisTarget);
  }
};

#define QEL_RECORD_AT(R, field, off) \
  static_assert(offsetof(QelPersistentRecord::R, field) == (off), #R "::" #field " at " #off)
#define QEL_BASE_RECORD_SIZE(R, n) \
  static_assert(sizeof(QelPersistentRecord::R) == (n), #R " is " #n " bytes")
#define QEL_RECORD_SIZE(R, n)                                                                   \
  static_assert(sizeof(QelPersistentRecord::R) == (n) &&                                        \
                    QelPersistent::isRegisteredBlockSize(sizeof(QelPersistentRecord::R)),       \
                #R " is " #n " bytes, a registered block size")
#define QEL_SECTION_BLOCK(S)                                                                    \
  static_assert(QelPersistent::isRegisteredBlockSize(sizeof(QelPersistentRecord::S::Block)),   \
                #S " blocks have a registered size")

// Element records and the blocks of their sections.
QEL_BASE_RECORD_SIZE(Resource::Variable, 12);
QEL_BASE_RECORD_SIZE(AgentRequest::Variable, 12);
QEL_BASE_RECORD_SIZE(RelationshipClass::MapElem, 12);
QEL_BASE_RECORD_SIZE(TriggerCorrelation::Operator, 24);
QEL_BASE_RECORD_SIZE(StructureEvent::Param, 8);
QEL_BASE_RECORD_SIZE(StructureHistory::Record, 8);
QEL_BASE_RECORD_SIZE(VariableHistoryMap::MapElem, 12);
QEL_RECORD_AT(TriggerCorrelation::Operator, hRsResId, 20);
QEL_RECORD_AT(VariableHistoryMap::MapElem, fInsertText, 8);
QEL_SECTION_BLOCK(TextsSection);
QEL_SECTION_BLOCK(Resource::VariablesSection);
QEL_SECTION_BLOCK(AgentRequest::VariablesSection);
QEL_SECTION_BLOCK(TriggerCorrelation::OperatorSection);
QEL_SECTION_BLOCK(PCodeProcedure::CodeSection);
QEL_SECTION_BLOCK(ImmStrTextSection);
QEL_SECTION_BLOCK(StructureHistory::RecordsSection);
QEL_SECTION_BLOCK(VariableHistoryMap::MapSection);
QEL_SECTION_BLOCK(RelationshipClass::MapSection);
QEL_SECTION_BLOCK(StructureEvent::ParamsSection);
static_assert(sizeof(QelPersistentRecord::TextsSection) == 8, "a section head is two words");

// Base records.
QEL_BASE_RECORD_SIZE(ConfigObject, 8);
QEL_RECORD_AT(ConfigObject, fWasUpdated, 4);
QEL_BASE_RECORD_SIZE(Resource, 20);
QEL_RECORD_AT(Resource, hId, 8);
QEL_RECORD_AT(Resource, variablesSection, 12);
QEL_BASE_RECORD_SIZE(ResourceGroup, 20);
QEL_BASE_RECORD_SIZE(BasicGroup, 24);
QEL_RECORD_AT(BasicGroup, fPassive, 20);
QEL_BASE_RECORD_SIZE(VorlaGroup, 24);
QEL_RECORD_AT(VorlaGroup, fPassive, 20);
QEL_BASE_RECORD_SIZE(MoveGroup, 36);
QEL_RECORD_AT(MoveGroup, fRecoveryMode, 24);
QEL_RECORD_AT(MoveGroup, hPolicyAvoid, 28);
QEL_RECORD_AT(MoveGroup, hPolicyExclude, 32);
QEL_BASE_RECORD_SIZE(ServerGroup, 52);
QEL_RECORD_AT(ServerGroup, nAvailTarget, 36);
QEL_RECORD_AT(ServerGroup, nAvailTargetAdj, 40);
QEL_RECORD_AT(ServerGroup, nSatisTarget, 44);
QEL_RECORD_AT(ServerGroup, nSatisTargetAdj, 48);
QEL_BASE_RECORD_SIZE(AgentRequest, 72);
QEL_RECORD_AT(AgentRequest, uGIdLO, 8);
QEL_RECORD_AT(AgentRequest, uStatus, 16);
QEL_RECORD_AT(AgentRequest, hResourceId, 28);
QEL_RECORD_AT(AgentRequest, uCreationDate, 36);
QEL_RECORD_AT(AgentRequest, uExpiredTime, 56);
QEL_RECORD_AT(AgentRequest, hExpiredTimeRefId, 60);
QEL_RECORD_AT(AgentRequest, variablesSection, 64);
QEL_BASE_RECORD_SIZE(TriggerCorrelation, 52);
QEL_RECORD_AT(TriggerCorrelation, hVariableId, 8);
QEL_RECORD_AT(TriggerCorrelation, hActionId, 12);
QEL_RECORD_AT(TriggerCorrelation, uEvaluationRank, 20);
QEL_RECORD_AT(TriggerCorrelation, hHistoryMsgId, 24);
QEL_RECORD_AT(TriggerCorrelation, operatorSection, 36);
QEL_RECORD_AT(TriggerCorrelation, requiredTriggersSection, 44);
QEL_BASE_RECORD_SIZE(RelationshipTriggerCorrelation, 60);
QEL_RECORD_AT(RelationshipTriggerCorrelation, hRelationshipId, 52);
QEL_RECORD_AT(RelationshipTriggerCorrelation, uRelationshipDir, 56);
QEL_BASE_RECORD_SIZE(PCodeProcedure, 20);
QEL_RECORD_AT(PCodeProcedure, codeSection, 4);
QEL_RECORD_AT(PCodeProcedure, dictionarySection, 12);

// Records of the classes.
QEL_RECORD_SIZE(ImmStrString, 12);
QEL_RECORD_AT(ImmStrString, uTextLength, 0);
QEL_RECORD_AT(ImmStrString, textSection, 4);
QEL_RECORD_SIZE(TimeRef, 16);
QEL_RECORD_AT(TimeRef, fLocal, 8);
QEL_RECORD_AT(TimeRef, uOffsetFromGMT, 12);
QEL_RECORD_SIZE(ConfigPart, 8);
QEL_RECORD_AT(ConfigPart, uType, 4);
QEL_RECORD_SIZE(ConfigSource, 12);
QEL_RECORD_AT(ConfigSource, uUpdateMode, 4);
QEL_RECORD_AT(ConfigSource, hConfigPart, 8);
QEL_RECORD_SIZE(StructureProcedure, 32);
QEL_RECORD_AT(StructureProcedure, hId, 8);
QEL_RECORD_AT(StructureProcedure, codeSection, 12);
QEL_RECORD_AT(StructureProcedure, dictionarySection, 20);
QEL_RECORD_AT(StructureProcedure, uEvaluationRank, 28);
QEL_RECORD_SIZE(PropagationDescriptor, 32);
QEL_RECORD_AT(PropagationDescriptor, hRequestId, 8);
QEL_RECORD_AT(PropagationDescriptor, uSourceOrderId, 12);
QEL_RECORD_AT(PropagationDescriptor, hRelationshipId, 16);
QEL_RECORD_AT(PropagationDescriptor, uRelationshipDir, 20);
QEL_RECORD_AT(PropagationDescriptor, fIncludingSubRels, 24);
QEL_RECORD_AT(PropagationDescriptor, uTargetOrderId, 28);
QEL_RECORD_SIZE(ResourceMessage, 24);
QEL_RECORD_AT(ResourceMessage, hId, 8);
QEL_RECORD_AT(ResourceMessage, hText, 12);
QEL_RECORD_AT(ResourceMessage, classSection, 16);
QEL_RECORD_SIZE(StructureHistory, 32);
QEL_RECORD_AT(StructureHistory, uBegDate, 4);
QEL_RECORD_AT(StructureHistory, uEndTime, 16);
QEL_RECORD_AT(StructureHistory, hFootprint, 20);
QEL_RECORD_AT(StructureHistory, recordsSection, 24);
QEL_RECORD_SIZE(VariableHistoryMap, 20);
QEL_RECORD_AT(VariableHistoryMap, hId, 8);
QEL_RECORD_AT(VariableHistoryMap, mapSection, 12);
QEL_RECORD_SIZE(ResourceTrigger, 24);
QEL_RECORD_AT(ResourceTrigger, hId, 8);
QEL_RECORD_AT(ResourceTrigger, hDescription, 12);
QEL_RECORD_AT(ResourceTrigger, hActionId, 16);
QEL_RECORD_SIZE(ResourceTriggerCorrelation, 64);
QEL_RECORD_AT(ResourceTriggerCorrelation, hId, 8);
QEL_RECORD_AT(ResourceTriggerCorrelation, operatorSection, 44);
QEL_RECORD_AT(ResourceTriggerCorrelation, requiredTriggersSection, 52);
QEL_RECORD_AT(ResourceTriggerCorrelation, hTrigger, 60);
QEL_RECORD_SIZE(RelationshipDependency, 28);
QEL_RECORD_AT(RelationshipDependency, uRel, 8);
QEL_RECORD_AT(RelationshipDependency, uDir, 12);
QEL_RECORD_AT(RelationshipDependency, hDependencyId, 16);
QEL_RECORD_AT(RelationshipDependency, uStateModel, 20);
QEL_RECORD_AT(RelationshipDependency, uEvaluationRank, 24);
QEL_RECORD_SIZE(RelationshipCondition, 72);
QEL_RECORD_AT(RelationshipCondition, hId, 8);
QEL_RECORD_AT(RelationshipCondition, hRelationshipId, 60);
QEL_RECORD_AT(RelationshipCondition, uRelationshipDir, 64);
QEL_RECORD_AT(RelationshipCondition, hConditionId, 68);
QEL_RECORD_SIZE(AgentRole, 32);
QEL_RECORD_AT(AgentRole, hId, 8);
QEL_RECORD_AT(AgentRole, fShared, 12);
QEL_RECORD_AT(AgentRole, hVarDisconnectId, 16);
QEL_RECORD_AT(AgentRole, uDisconnectOrderId, 20);
QEL_RECORD_AT(AgentRole, requiredTriggersSection, 24);
QEL_RECORD_SIZE(AgentOrder, 44);
QEL_RECORD_AT(AgentOrder, uId, 8);
QEL_RECORD_AT(AgentOrder, hRole, 12);
QEL_RECORD_AT(AgentOrder, uCounterMask, 16);
QEL_RECORD_AT(AgentOrder, hDescription, 20);
QEL_RECORD_AT(AgentOrder, hLockRequestId, 24);
QEL_RECORD_AT(AgentOrder, orderVarSection, 28);
QEL_RECORD_AT(AgentOrder, resetVarSection, 36);
QEL_RECORD_SIZE(ResourceInstance, 20);
QEL_RECORD_AT(ResourceInstance, variablesSection, 12);
QEL_RECORD_SIZE(BasicGroupInstance, 24);
QEL_RECORD_AT(BasicGroupInstance, fPassive, 20);
QEL_RECORD_SIZE(MoveGroupInstance, 36);
QEL_RECORD_AT(MoveGroupInstance, hPolicyExclude, 32);
QEL_RECORD_SIZE(ServerGroupInstance, 52);
QEL_RECORD_AT(ServerGroupInstance, hId, 8);
QEL_RECORD_AT(ServerGroupInstance, fPassive, 20);
QEL_RECORD_AT(ServerGroupInstance, nSatisTarget, 44);
QEL_RECORD_AT(ServerGroupInstance, nSatisTargetAdj, 48);
QEL_RECORD_SIZE(AgentProxy, 24);
QEL_RECORD_AT(AgentProxy, hVarCommsAddressId, 20);
QEL_RECORD_SIZE(AgentProxyLinkInstance, 12);
QEL_RECORD_AT(AgentProxyLinkInstance, hResourceId, 4);
QEL_RECORD_AT(AgentProxyLinkInstance, hAgentProxy, 8);
QEL_RECORD_SIZE(RelationshipClass, 20);
QEL_RECORD_AT(RelationshipClass, hId, 8);
QEL_RECORD_AT(RelationshipClass, mapSection, 12);
QEL_RECORD_SIZE(RelationshipForwardLink, 20);
QEL_RECORD_AT(RelationshipForwardLink, hDepResourceId, 8);
QEL_RECORD_AT(RelationshipForwardLink, hSupResourceId, 12);
QEL_RECORD_AT(RelationshipForwardLink, hRelationshipId, 16);
QEL_RECORD_SIZE(TriggerExplicitLink, 16);
QEL_RECORD_AT(TriggerExplicitLink, hTriggerId, 8);
QEL_RECORD_AT(TriggerExplicitLink, hResourceId, 12);
QEL_RECORD_SIZE(GroupMemberPolicy, 20);
QEL_RECORD_AT(GroupMemberPolicy, nPref, 4);
QEL_RECORD_AT(GroupMemberPolicy, nPrefAdj, 8);
QEL_RECORD_AT(GroupMemberPolicy, hSystems, 12);
QEL_RECORD_AT(GroupMemberPolicy, hMoveGroupId, 16);
QEL_RECORD_SIZE(ResourceTimer, 44);
QEL_RECORD_AT(ResourceTimer, hId, 8);
QEL_RECORD_AT(ResourceTimer, hActionId, 16);
QEL_RECORD_AT(ResourceTimer, hDelayVariableId, 20);
QEL_RECORD_AT(ResourceTimer, hTimeRefVariableId, 32);
QEL_RECORD_AT(ResourceTimer, hVariableResourceId, 36);
QEL_RECORD_AT(ResourceTimer, uModifiers, 40);
QEL_RECORD_SIZE(TimerTimeout, 28);
QEL_RECORD_AT(TimerTimeout, uStartDate, 4);
QEL_RECORD_AT(TimerTimeout, uStopTime, 16);
QEL_RECORD_AT(TimerTimeout, hTimeRefId, 20);
QEL_RECORD_AT(TimerTimeout, hResourceId, 24);
QEL_RECORD_SIZE(ResourceRequest, 72);
QEL_RECORD_AT(ResourceRequest, variablesSection, 64);
QEL_RECORD_SIZE(GroupRequest, 80);
QEL_RECORD_AT(GroupRequest, hGroupResourceId, 72);
QEL_RECORD_AT(GroupRequest, fGroupRequestEntryPoint, 76);
QEL_RECORD_SIZE(VorlaGroupInstance, 24);
QEL_RECORD_AT(VorlaGroupInstance, fPassive, 20);
QEL_RECORD_SIZE(StructureEvent, 24);
QEL_RECORD_AT(StructureEvent, uFamily, 8);
QEL_RECORD_AT(StructureEvent, uType, 12);
QEL_RECORD_AT(StructureEvent, paramsSection, 16);

#undef QEL_RECORD_AT
#undef QEL_BASE_RECORD_SIZE
#undef QEL_RECORD_SIZE
#undef QEL_SECTION_BLOCK

#pragma GCC diagnostic pop
