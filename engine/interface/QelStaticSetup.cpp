#include "memory/QelStaticSetup.h"

#include <cassert>
#include <type_traits>

#include "memory/QelDynamicPtrColl.h"
#include "memory/QelPart.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStorageAllocator.h"
#include "persistent/QelPersistentStore.h"
#include "persistent/QelPersistentStoreSlots.h"
#include "memory/QelPoolAllocator.h"
#include "structure/QelStructure.h"
#include "structure/QelStructureProcedure.h"
#include "structure/QelTimeRef.h"
#include "config/qelcfg.h"
#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"
#include "namespace/qelhns.h"
#include "agent/QelAgent.h"
#include "agent/QelAgentProxy.h"
#include "pcode/qelpcode_procedure.h"
#include "group/QelGroupInstances.h"
#include "group/QelMoveGroup.h"
#include "group/QelResourceGroup.h"
#include "relationship/QelRelationship.h"
#include "relationship/QelRelationshipClass.h"
#include "resource/QelResource.h"
#include "resource/QelResourceInstance.h"
#include "resource/QelResourceTimers.h"
#include "resource/QelResourceTriggers.h"
#include "relationship/QelRelationshipTrigger.h"
#include "structure/QelTrigger.h"
#include "resource/QelVariable.h"

// The size classes of each partition, by the classes they serve: a class
// pool's own class, or the outer and inner nodes of a collection. Naming a
// class's descriptor instantiates it, and its constructor registers the class
// in its partition's list during static initialisation. Collections of one
// node layout share their two classes and stand once here.

namespace {

typedef QelStaticSetup::SizeClass SizeClass;

template <class Coll>
constexpr const SizeClass* outerNodes() {
  return &Coll::NodeOps::OuterAllocator::cv_descriptor;
}
template <class Coll>
constexpr const SizeClass* innerNodes() {
  return &Coll::NodeOps::InnerAllocator::cv_descriptor;
}

template <class P>
using GlobDictionary = QelGlobDictionary<P>;
typedef QelThrdDictionary<QelPart::Request> RequestDictionary;
// Every element type gives the same sizes.
typedef QelDynamicPtrColl<QelPart::Structure, void>::Coll DynamicPtrColl;
typedef QelDataVector::InpMsg InpMsg;
typedef QelDataVector::OutMsg OutMsg;
typedef QelConfigFor<QelPart::Structure> StructureConfig;
typedef QelConfigFor<QelPart::Schedule> ScheduleConfig;
typedef QelResHNS::Dir ResourceDir;
typedef QelRelHNS::Dir RelationshipDir;
typedef QelResource::VarDeps VariableDeps;
typedef QelStructure::ResourceDeps ResourceDeps;
typedef QelAgent::Request Request;
typedef QelAgent::Request::Vote Vote;

static_assert(std::is_same_v<QelMoveGroup::CollForSelectedMembers::NodeOps,
                             QelMoveGroup::CollOfGroupMemberPolicies::NodeOps>,
              "a move group's selection shares the node layout of its policy collection");
static_assert(std::is_same_v<QelResource::CollOfAgentLinks::NodeOps::SeedAllocator,
                             QelRelationship::CollOfLinks::NodeOps::SeedAllocator>,
              "a resource's agent links start on the seed leaves of the relationships' links");
static_assert(std::is_same_v<QelResource::RelationshipLinksContext::CollOfLinks::NodeOps, DynamicPtrColl::NodeOps>,
              "the relationship-links context's nodes are the dynamic pointer collections' classes");
static_assert(std::is_same_v<QelRelationshipClass::Map::NodeOps, QelVariable::HistoryMap::Map::NodeOps> &&
                  std::is_same_v<QelRelationshipClass::CheckForRelationshipsLoopContext::CollOfResources,
                                 QelResHNS::ObjectSet>,
              "relationship classes share the node layouts registered for the history maps and object sets");

}  // namespace

const SizeClass* const QelStaticSetup::cv_apStructureClasses[] = {
    // interned texts
    GlobDictionary<QelPart::Structure>::Entry::sizeClass(),
    outerNodes<GlobDictionary<QelPart::Structure>::EntryColl>(),
    innerNodes<GlobDictionary<QelPart::Structure>::EntryColl>(),
    // dynamic pointer collections (their nodes also the relationship-links
    // context's)
    DynamicPtrColl::sizeClass(),
    outerNodes<DynamicPtrColl>(),
    innerNodes<DynamicPtrColl>(),
    // configuration sources and their owner's collection
    StructureConfig::Source::sizeClass(),
    outerNodes<StructureConfig::Owner::SourceColl>(),
    innerNodes<StructureConfig::Owner::SourceColl>(),
    // time references, and the structure's references and timeouts
    QelTime::Ref::sizeClass(),
    outerNodes<QelStructure::CollOfTimeRefs>(),
    innerNodes<QelStructure::CollOfTimeRefs>(),
    // the name spaces of resources and relationships: directories and their
    // collections of subdirectories and objects
    ResourceDir::sizeClass(),
    ResourceDir::GlobalCollOfDirs::sizeClass(),
    outerNodes<ResourceDir::GlobalCollOfDirs>(),
    innerNodes<ResourceDir::GlobalCollOfDirs>(),
    ResourceDir::GlobalCollOfObjs::sizeClass(),
    outerNodes<ResourceDir::GlobalCollOfObjs>(),
    innerNodes<ResourceDir::GlobalCollOfObjs>(),
    RelationshipDir::sizeClass(),
    RelationshipDir::GlobalCollOfDirs::sizeClass(),
    outerNodes<RelationshipDir::GlobalCollOfDirs>(),
    innerNodes<RelationshipDir::GlobalCollOfDirs>(),
    RelationshipDir::GlobalCollOfObjs::sizeClass(),
    outerNodes<RelationshipDir::GlobalCollOfObjs>(),
    innerNodes<RelationshipDir::GlobalCollOfObjs>(),
    // dependents by name (one layout for every target and dependent kind)
    VariableDeps::Deps::sizeClass(),
    VariableDeps::CollOfDeps::sizeClass(),
    outerNodes<VariableDeps::CollOfDeps>(),
    innerNodes<VariableDeps::CollOfDeps>(),
    ResourceDeps::Deps::sizeClass(),
    ResourceDeps::CollOfDeps::sizeClass(),
    // resources: variables, their collections, requests and votes, and the
    // history records of a work item
    QelResource::Variable::sizeClass(),
    QelResource::CollOfVariables::sizeClass(),
    outerNodes<QelResource::CollOfVariables>(),
    innerNodes<QelResource::CollOfVariables>(),
    QelResource::CollOfRequests::sizeClass(),
    QelResource::CollOfVotes::sizeClass(),
    outerNodes<QelResource::CollOfVotes>(),  // also the requests'
    innerNodes<QelResource::CollOfVotes>(),
    QelResource::Request::sizeClass(),
    // the agent links of resources, per role, and their collection (the
    // node layout of the votes')
    QelResource::AgentLinks::sizeClass(),
    QelResource::CollOfAgentLinks::sizeClass(),
    QelResource::History::sizeClass(),
    // timers and the resources' collections of their timeouts (the nodes of
    // both timeout collections have the votes' and the vote usages' layouts)
    QelResource::Timer::sizeClass(),
    QelResource::CollOfTimeouts::sizeClass(),
    // the owners of an action's slots
    outerNodes<QelTrigger::Action::CollOfOwners>(),
    innerNodes<QelTrigger::Action::CollOfOwners>(),
    // triggers: correlations by id, their operators, resource triggers and
    // their correlations, the resources' trigger links and explicit links
    // (the resource sets have the procedures' and the triggers' required
    // sets the owners' node layouts), relationship dependencies with their
    // aggregators and sub-levels (their resource sets the resource
    // directories' layout), relationship conditions
    outerNodes<QelTrigger::CollOfCorrelations>(),
    innerNodes<QelTrigger::CollOfCorrelations>(),
    QelGlobClassPool<QelPart::Structure, QelTrigger::Correlation::LocalOperator, 64>::Element::sizeClass(),
    QelGlobClassPool<QelPart::Structure, QelTrigger::Correlation::GlobalOperator, 64>::Element::sizeClass(),
    QelTrigger::Correlation::CompoundOperator::sizeClass(),
    QelResource::Trigger::sizeClass(),
    QelResource::Trigger::Correlation::sizeClass(),
    QelResource::TriggerLinks::sizeClass(),
    QelResource::TriggerLinks::ExplicitLink::sizeClass(),
    outerNodes<QelResource::TriggerLinks::CollOfExplicitLinks>(),
    innerNodes<QelResource::TriggerLinks::CollOfExplicitLinks>(),
    QelResource::CollOfTriggerLinks::sizeClass(),
    QelRelationshipDependency::sizeClass(),
    QelRelationshipDependency::Aggrigator::sizeClass(),
    outerNodes<QelRelationshipDependency::CollOfDependencies>(),
    innerNodes<QelRelationshipDependency::CollOfDependencies>(),
    QelRelationshipCondition::sizeClass(),
    QelResource::History::Record::sizeClass(),
    // variable history maps, their entries and the structure's collection
    // of them; the structure's resource histories
    QelVariable::HistoryMap::sizeClass(),
    QelVariable::HistoryMap::MapElem::sizeClass(),
    outerNodes<QelVariable::HistoryMap::Map>(),
    innerNodes<QelVariable::HistoryMap::Map>(),
    outerNodes<QelStructure::CollOfHistoryMaps>(),
    innerNodes<QelStructure::CollOfHistoryMaps>(),
    // the structure's histories (their collection has the history maps'
    // node layout), their records and the resource histories of each
    QelStructure::History::sizeClass(),
    QelStructure::History::Record::sizeClass(),
    outerNodes<QelStructure::History::CollOfResourceHistories>(),
    innerNodes<QelStructure::History::CollOfResourceHistories>(),
    // relationships, their links and the links' collection
    QelRelationship::sizeClass(),
    QelRelationship::SharedLinks::sizeClass(),
    QelRelationship::ForwardLink::sizeClass(),
    QelRelationship::BackwardLink::sizeClass(),
    outerNodes<QelRelationship::CollOfLinks>(),
    innerNodes<QelRelationship::CollOfLinks>(),
    // the seed leaves of the links' collections (also the resources' agent
    // links')
    &QelRelationship::CollOfLinks::NodeOps::SeedAllocator::cv_descriptor,
    // relationship classes, their entries (the history maps' node layout),
    // the structure's collection of them (the history maps' collection's
    // layout) and the loop check's links (its resource sets are the
    // request partition's object sets)
    QelRelationshipClass::sizeClass(),
    QelRelationshipClass::MapElem::sizeClass(),
    outerNodes<QelRelationshipClass::CheckForRelationshipsLoopContext::CollOfLinks>(),
    innerNodes<QelRelationshipClass::CheckForRelationshipsLoopContext::CollOfLinks>(),
    // vote propagations and their rules (the rules' collection has the
    // sources' node layout, the structure's propagations the history maps')
    QelAgent::Request::Propagation::sizeClass(),
    QelAgent::Request::Propagation::Descriptor::sizeClass(),
    // agents: roles and their orders (the orders' collection has the
    // sources' node layout), role links and their links; the structure's
    // roles, the roles' agents and the orders' variable ids
    QelAgent::Role::sizeClass(),
    QelAgent::Order::sizeClass(),
    QelAgent::RoleLinks::sizeClass(),
    QelAgent::RoleLinks::CollOfDisconnectedLinks::sizeClass(),
    outerNodes<QelAgent::RoleLinks::CollOfLinks>(),  // also the disconnected links'
    innerNodes<QelAgent::RoleLinks::CollOfLinks>(),
    outerNodes<QelStructure::CollOfRoles>(),
    innerNodes<QelStructure::CollOfRoles>(),
    outerNodes<QelAgent::Role::CollOfAgents>(),
    innerNodes<QelAgent::Role::CollOfAgents>(),
    outerNodes<QelAgent::Order::CollOfVariableIds>(),
    innerNodes<QelAgent::Order::CollOfVariableIds>(),
    // groups: their links, their group requests and the structure's group
    // nature factories
    QelResourceGroup::GroupObserverLink::sizeClass(),
    QelResourceGroup::GroupAutomaterLink::sizeClass(),
    QelResourceGroup::GroupRequest::sizeClass(),
    // plain resources and the four group instance classes
    QelResourceInstance::sizeClass(),
    QelBasicGroupInstance::sizeClass(),
    QelMoveGroupInstance::sizeClass(),
    QelServerGroupInstance::sizeClass(),
    QelVorlaGroupInstance::sizeClass(),
    outerNodes<QelStructure::CollOfResourceGroupFactories>(),
    innerNodes<QelStructure::CollOfResourceGroupFactories>(),
    // move groups: their observer links and member policies, and the nodes
    // of their policy collections (also their selections')
    QelMoveGroup::MoveGroupObserverLink::sizeClass(),
    QelMoveGroup::GroupMemberPolicy::sizeClass(),
    outerNodes<QelMoveGroup::CollOfGroupMemberPolicies>(),
    innerNodes<QelMoveGroup::CollOfGroupMemberPolicies>(),
    // agent proxies and their link instances
    QelAgentProxy::sizeClass(),
    QelAgentProxy::LinkInstance::sizeClass(),
    // policy messages and their class sets (the structure's collection of
    // them has the time references' node layout)
    QelResource::Message::sizeClass(),
    outerNodes<QelResource::Message::CollOfClasses>(),
    innerNodes<QelResource::Message::CollOfClasses>(),
    // event definitions and their parameters
    QelStructure::Event::sizeClass(),
    QelStructure::Event::Param::sizeClass(),
    // requests: sources, variables, votes and their use on resources (the
    // vote evaluations' resource sets share the resource directories' nodes)
    Request::Source::sizeClass(),
    Request::Variable::sizeClass(),
    outerNodes<Request::CollOfVariables>(),  // also the votes'
    innerNodes<Request::CollOfVariables>(),
    Vote::sizeClass(),
    Vote::UsageDescriptor::sizeClass(),
    outerNodes<Vote::CollOfUsageDescriptors>(),
    innerNodes<Vote::CollOfUsageDescriptors>(),
};

const SizeClass* const QelStaticSetup::cv_apAdminClasses[] = {
    GlobDictionary<QelPart::Admin>::Entry::sizeClass(),
    outerNodes<GlobDictionary<QelPart::Admin>::EntryColl>(),
    innerNodes<GlobDictionary<QelPart::Admin>::EntryColl>(),
    // configuration parts and the configuration manager's collection of them
    QelConfig::Part::sizeClass(),
    outerNodes<QelConfig::Manager::PartColl>(),
    innerNodes<QelConfig::Manager::PartColl>(),
    // the persistent storage's segment-map nodes, current and loaded
    QelPersistent::Storage::SegmentMapNode::sizeClass(),
    QelPersistent::Storage::LoadedSegmentMapNode::sizeClass(),
};

const SizeClass* const QelStaticSetup::cv_apScheduleClasses[] = {
    GlobDictionary<QelPart::Schedule>::Entry::sizeClass(),
    outerNodes<GlobDictionary<QelPart::Schedule>::EntryColl>(),
    innerNodes<GlobDictionary<QelPart::Schedule>::EntryColl>(),
    // configuration sources and their owner's collection
    ScheduleConfig::Source::sizeClass(),
    outerNodes<ScheduleConfig::Owner::SourceColl>(),
    innerNodes<ScheduleConfig::Owner::SourceColl>(),
};

const SizeClass* const QelStaticSetup::cv_apRequestClasses[] = {
    // the partition's interned texts
    RequestDictionary::Entry::sizeClass(),
    outerNodes<RequestDictionary::EntryColl>(),
    innerNodes<RequestDictionary::EntryColl>(),
    // input messages: branch descriptors, and the collections of procedures
    // and branches (node layouts shared with the out messages' collections)
    InpMsg::BranchDescriptor::sizeClass(),
    outerNodes<InpMsg::ProcedureColl>(),
    innerNodes<InpMsg::ProcedureColl>(),
    outerNodes<InpMsg::BranchColl>(),
    innerNodes<InpMsg::BranchColl>(),
    // out messages: dictionary entries, tables, qualifiers and columns
    OutMsg::Dictionary::Entry::sizeClass(),
    outerNodes<OutMsg::Dictionary::EntryColl>(),
    innerNodes<OutMsg::Dictionary::EntryColl>(),
    outerNodes<OutMsg::TableColl>(),
    innerNodes<OutMsg::TableColl>(),
    OutMsg::Table::sizeClass(),
    outerNodes<OutMsg::Table::QualifierColl>(),
    innerNodes<OutMsg::Table::QualifierColl>(),
    outerNodes<OutMsg::Table::FixedColumnColl>(),  // also the block columns'
    innerNodes<OutMsg::Table::FixedColumnColl>(),
    OutMsg::Table::FixedColumn::sizeClass(),
    OutMsg::Table::BlockColumn::sizeClass(),
    // the agent proxies' externalized out messages
    QelAgentProxy::OutMsg::sizeClass(),
    // sets of the objects a name-space query selects (both name spaces; the
    // node layout of the partition's dictionary)
    outerNodes<QelResHNS::ObjectSet>(),
    innerNodes<QelResHNS::ObjectSet>(),
};

// The class-wide factory objects (classes with virtual operations), each
// defined in its class's source.
const void* const QelStaticSetup::cv_apFactories[] = {
    &QelAgentProxy::LinkInstance::cv_factory,
    &QelPCode::Procedure::cv_factory,
    &QelResource::Request::cv_factory,
    &QelResourceGroup::GroupRequest::cv_factory,
    &QelResourceGroup::GroupAutomaterLink::cv_factory,
    &QelResourceGroup::GroupObserverLink::cv_factory,
    &QelMoveGroup::MoveGroupObserverLink::cv_factory,
    &StructureConfig::Source::cv_factory,
    &ScheduleConfig::Source::cv_factory,
    &QelTrigger::Correlation::LocalOperator::cv_factory,
    &QelTrigger::Correlation::GlobalOperator::cv_factory,
    &QelTrigger::Correlation::CompoundOperator::cv_factory,
    &QelRelationshipDependency::Aggrigator::cv_factory,
};

#define QEL_TABLE(a) {a, sizeof(a) / sizeof(a[0])}
const QelStaticSetup::SizeClassTable QelStaticSetup::cv_structureClasses = QEL_TABLE(cv_apStructureClasses);
const QelStaticSetup::SizeClassTable QelStaticSetup::cv_adminClasses = QEL_TABLE(cv_apAdminClasses);
const QelStaticSetup::SizeClassTable QelStaticSetup::cv_scheduleClasses = QEL_TABLE(cv_apScheduleClasses);
const QelStaticSetup::SizeClassTable QelStaticSetup::cv_requestClasses = QEL_TABLE(cv_apRequestClasses);
const QelStaticSetup::FactoryTable QelStaticSetup::cv_factories = QEL_TABLE(cv_apFactories);
#undef QEL_TABLE

namespace {

typedef QelPersistent::Storage::Region::Descriptor RegionDescriptor;

// The block sizes of the persistent storage's regions, in registration order.
// Saved records keep their designed sizes, so these are plain numbers. The
// allocators are instantiated (and register) in their own source; the
// table's references to them link that object in wherever the set-up goes.
struct PersistentBlockSize {
  unsigned uBlockSize;
  QelPersistent::Storage::Region* (*funcGetRegion)();
};
template <unsigned N>
constexpr PersistentBlockSize blockSize() {
  return {N, &QelPersistentStorageAllocator<N>::getRegion};
}
[[gnu::used]] const PersistentBlockSize s_aPersistentBlockSizes[] = {
    blockSize<52>(),  blockSize<72>(),  blockSize<28>(),  blockSize<12>(), blockSize<20>(),
    blockSize<24>(),  blockSize<36>(),  blockSize<132>(), blockSize<68>(), blockSize<100>(),
    blockSize<524>(), blockSize<400>(), blockSize<16>(),  blockSize<32>(), blockSize<44>(),
    blockSize<8>(),   blockSize<196>(), blockSize<64>(),  blockSize<80>(),
};

// The entry stores of the three global dictionaries: the storage creates and
// restores them before every other store.
QelPersistentStoreRegistration<QelGlobDictionary<QelPart::Admin>::Entry, QelPersistent::SLOT_ADMIN_DICTIONARY_ENTRY>
    s_adminDictionaryStore;
QelPersistentStoreRegistration<QelGlobDictionary<QelPart::Structure>::Entry,
                               QelPersistent::SLOT_STRUCTURE_DICTIONARY_ENTRY>
    s_structureDictionaryStore;
QelPersistentStoreRegistration<QelGlobDictionary<QelPart::Schedule>::Entry,
                               QelPersistent::SLOT_SCHEDULE_DICTIONARY_ENTRY>
    s_scheduleDictionaryStore;
// The stores of the model's persistent classes.
QelPersistentStoreRegistration<QelVariable::HistoryMap, QelPersistent::SLOT_VARIABLE_HISTORY_MAP> s_historyMapStore;
QelPersistentStoreRegistration<QelResource::Request, QelPersistent::SLOT_RESOURCE_REQUEST> s_resourceRequestStore;
QelPersistentStoreRegistration<QelAgent::Request::Propagation::Descriptor, QelPersistent::SLOT_PROPAGATION_DESCRIPTOR>
    s_propagationDescriptorStore;
QelPersistentStoreRegistration<QelRelationship::ForwardLink, QelPersistent::SLOT_RELATIONSHIP_FORWARD_LINK>
    s_forwardLinkStore;
QelPersistentStoreRegistration<QelResourceInstance, QelPersistent::SLOT_RESOURCE_INSTANCE> s_resourceInstanceStore;
QelPersistentStoreRegistration<QelBasicGroupInstance, QelPersistent::SLOT_BASIC_GROUP_INSTANCE> s_basicGroupStore;
QelPersistentStoreRegistration<QelMoveGroupInstance, QelPersistent::SLOT_MOVE_GROUP_INSTANCE> s_moveGroupStore;
QelPersistentStoreRegistration<QelServerGroupInstance, QelPersistent::SLOT_SERVER_GROUP_INSTANCE> s_serverGroupStore;
QelPersistentStoreRegistration<QelVorlaGroupInstance, QelPersistent::SLOT_VORLA_GROUP_INSTANCE> s_vorlaGroupStore;
QelPersistentStoreRegistration<QelResourceGroup::GroupRequest, QelPersistent::SLOT_GROUP_REQUEST> s_groupRequestStore;
QelPersistentStoreRegistration<QelMoveGroup::GroupMemberPolicy, QelPersistent::SLOT_GROUP_MEMBER_POLICY>
    s_groupMemberPolicyStore;
QelPersistentStoreRegistration<QelAgent::Role, QelPersistent::SLOT_AGENT_ROLE> s_agentRoleStore;
QelPersistentStoreRegistration<QelAgent::Order, QelPersistent::SLOT_AGENT_ORDER> s_agentOrderStore;
QelPersistentStoreRegistration<QelRelationshipClass, QelPersistent::SLOT_RELATIONSHIP_CLASS> s_relationshipClassStore;
QelPersistentStoreRegistration<QelResource::Timer, QelPersistent::SLOT_RESOURCE_TIMER> s_timerStore;
QelPersistentStoreRegistration<QelResource::Timer::Timeout, QelPersistent::SLOT_TIMER_TIMEOUT> s_timerTimeoutStore;
QelPersistentStoreRegistration<QelAgentProxy, QelPersistent::SLOT_AGENT_PROXY> s_agentProxyStore;
QelPersistentStoreRegistration<QelResource::Trigger, QelPersistent::SLOT_RESOURCE_TRIGGER> s_resourceTriggerStore;
QelPersistentStoreRegistration<QelResource::Trigger::Correlation, QelPersistent::SLOT_RESOURCE_TRIGGER_CORRELATION>
    s_resourceTriggerCorrelationStore;
QelPersistentStoreRegistration<QelRelationshipDependency, QelPersistent::SLOT_RELATIONSHIP_DEPENDENCY>
    s_relationshipDependencyStore;
QelPersistentStoreRegistration<QelRelationshipCondition, QelPersistent::SLOT_RELATIONSHIP_CONDITION>
    s_relationshipConditionStore;
QelPersistentStoreRegistration<QelResource::TriggerLinks::ExplicitLink, QelPersistent::SLOT_TRIGGER_EXPLICIT_LINK>
    s_triggerExplicitLinkStore;
QelPersistentStoreRegistration<QelAgentProxy::LinkInstance, QelPersistent::SLOT_AGENT_PROXY_LINK_INSTANCE>
    s_agentProxyLinkInstanceStore;
QelPersistentStoreRegistration<QelResource::Message, QelPersistent::SLOT_RESOURCE_MESSAGE> s_resourceMessageStore;
QelPersistentStoreRegistration<QelStructure::Procedure, QelPersistent::SLOT_STRUCTURE_PROCEDURE> s_structureProcedureStore;
QelPersistentStoreRegistration<QelStructure::Event, QelPersistent::SLOT_STRUCTURE_EVENT> s_structureEventStore;
QelPersistentStoreRegistration<QelStructure::History, QelPersistent::SLOT_STRUCTURE_HISTORY> s_structureHistoryStore;
// Built after the registrations above, in the order of this file.
struct Registered {
  bool f = false;
  Registered() { f = true; }
} s_dictionaryStoresRegistered;

// Whether every class of the table stands in the list that begins at pHead.
bool allListed(const SizeClass* pHead, const QelStaticSetup::SizeClassTable& table) {
  for (std::size_t i = 0; i < table.uNumOfClasses; ++i) {
    const SizeClass* p = pHead;
    while (p != nullptr && p != table.ppClasses[i]) p = p->getNext();
    if (p == nullptr) return false;
  }
  return true;
}

bool isRegionListed(unsigned uBlockSize) {
  for (const RegionDescriptor* p = *RegionDescriptor::getList(); p != nullptr; p = p->iv_pNext)
    if (p->iv_uBlockSize == uBlockSize) return true;
  return false;
}

}  // namespace

bool QelStaticSetup::isComplete() {
  if (!allListed(QelGlobMemAllocDescriptor<QelPart::Structure>::getInstance().getBlockAllocatorDescriptorList(),
                 cv_structureClasses) ||
      !allListed(QelGlobMemAllocDescriptor<QelPart::Admin>::getInstance().getBlockAllocatorDescriptorList(),
                 cv_adminClasses) ||
      !allListed(QelGlobMemAllocDescriptor<QelPart::Schedule>::getInstance().getBlockAllocatorDescriptorList(),
                 cv_scheduleClasses) ||
      !allListed(QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList(),
                 cv_requestClasses))
    return false;
  for (const PersistentBlockSize& blockSize : s_aPersistentBlockSizes)
    if (!isRegionListed(blockSize.uBlockSize)) return false;
  return s_dictionaryStoresRegistered.f;
}

void QelStaticSetup::confirm() {
  // The lists are complete before main; a partition built earlier, from
  // another object's static initialisation, would miss classes.
  assert(isComplete());
}
