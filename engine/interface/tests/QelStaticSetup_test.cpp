// The lists the load-time set-up fills, against the size classes and
// factories of the engine written out here class by class: the four
// partitions' classes in their 32-bit layout with the users of each, the
// block sizes of the persistent storage, and the factory objects. Every
// class whose users are built must be registered (in this build's sizes),
// and nothing else may be.
//
// This program builds no partition and no collection and defines no pooled
// class: the lists hold what the engine's set-up registers, and a class that
// only its users' code would register is missing here.
#include "memory/QelStaticSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/qelcfg.h"
#include "containers/QelGlobDictionary.h"
#include "containers/QelThrdDictionary.h"
#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"
#include "memory/QelDynamicPtrColl.h"
#include "memory/QelPart.h"
#include "memory/QelPoolKeySetNodeOps.h"
#include "namespace/qelhns.h"
#include "agent/QelAgent.h"
#include "agent/QelAgentProxy.h"
#include "pcode/qelpcode_procedure.h"
#include "persistent/QelPersistentStorage.h"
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
#include "resource/QelVariable.h"
#include "structure/QelStructure.h"
#include "structure/QelTimeRef.h"

namespace {

// One registered size class. The tests read its block size, its pool dimension and its index, and
// follow getNext() to walk a partition's list.
typedef QelMemAlloc::BlockAllocator::Descriptor SizeClass;
// What tells two size classes apart: blocks of 48 bytes are a different class with a count of 8
// than with a count of 16. A pair is ordered, so it can serve as the key of the sets and maps
// below.
typedef std::pair<uint32_t, uint32_t> SizeAndCount;

// ---------------------------------------------------------------------------
// The lists, as written for the 32-bit layout, with the users of each class.

// One user of a size class: a pooled class or the nodes of a node layout.
struct User {
  // Used in failure messages only; no check compares it.
  std::string name;
  uint32_t uSize32;  // block size in the 32-bit layout
  uint32_t uCount;   // a node layout's count; 0: the class's
  uint32_t uSize;    // block size in this build, for a built user
  bool fBuilt;       // the user's class is built and takes its blocks from the pool
};

// A size class: index, block size (32-bit layout) and count.
struct Entry {
  uint32_t uIndex;
  uint32_t uSize32;
  uint32_t uCount;
  // The users must agree in their 32-bit block size, but may differ in this build's. Such a row
  // then stands for several registered classes, one for each distinct uSize of its built users.
  std::vector<User> users;
};

constexpr bool kBuilt = true;
constexpr bool kLater = false;

// A built pooled class C.
template <class C>
User pooled(const char* szName, uint32_t uSize32) {
  // The 32-bit size is written by hand while this build's comes from sizeof, so adding a member to
  // C moves the expected registration by itself. The count of 0 leaves the count to the row that
  // lists the user.
  return {szName, uSize32, 0, static_cast<uint32_t>(sizeof(C)), true};
}
// A pooled class of later work.
User later(const char* szName, uint32_t uSize32) { return {szName, uSize32, 0, 0, false}; }
// A built class whose blocks hold more than the class (a header and its
// B-tree node in one block), of the LP64 block size given.
User blocks(const char* szName, uint32_t uSize32, uint32_t uSizeLP64) {
  // sizeof the class would be too small here, so the LP64 size is a literal and has to be
  // corrected by hand when the header or the node changes.
  return {szName, uSize32, 0, uSizeLP64, true};
}
// A class that is built but whose objects still come from the general heap.
User unpooled(const char* szName, uint32_t uSize32) {
  // With fBuilt false no registration is expected for this user. Once its class takes blocks from
  // a pool, the row has to change to pooled(), or the registration is reported as one that no
  // built class accounts for.
  return {std::string(szName) + " (from the heap so far)", uSize32, 0, 0, false};
}

// A node layout of the pool node operations and the collections that use it.
struct Layout {
  // A layout describes two kinds of node at once. outer() and inner() each take one half, and the
  // halves usually land in different rows of the table.
  std::string name;
  bool fBuilt;  // a built collection uses it
  uint32_t uOuter32, uInner32;
  uint32_t uOuterCount, uInnerCount;
  uint32_t uOuter, uInner;
};

// The name is for messages. Any type other than the first three is reported as the Request
// partition, so a fifth partition would need its own line here.
template <class P>
const char* partName() {
  if constexpr (std::is_same_v<P, QelPart::Structure>) return "QelPart::Structure";
  if constexpr (std::is_same_v<P, QelPart::Admin>) return "QelPart::Admin";
  if constexpr (std::is_same_v<P, QelPart::Schedule>) return "QelPart::Schedule";
  return "QelPart::Request";
}

// Works out both sizes of both node kinds. For orders 8 and 4 the 32-bit outer node takes 12 + 4 *
// 8 = 44 bytes and the inner node 12 + 8 * 4 + 4 = 48, the figures of many rows below.
template <class P, unsigned OuterDim, unsigned InnerDim, int OuterOrder, int InnerOrder>
Layout nodes(bool fBuilt, const std::string& users) {
  // The Request partition uses the thread variant of the node operations and the other three the
  // global one. This build's node sizes are read from the chosen type, so it has to be the one the
  // collections really use.
  typedef std::conditional_t<std::is_same_v<P, QelPart::Request>,
                             QelThrdPoolKeySetNodeOps<QelKeySetWord, P, OuterDim, InnerDim, OuterOrder, InnerOrder>,
                             QelGlobPoolKeySetNodeOps<QelKeySetWord, P, OuterDim, InnerDim, OuterOrder, InnerOrder> >
      Ops;
  const std::string name = std::string(std::is_same_v<P, QelPart::Request> ? "QelThrdPoolKeySetNodeOps"
                                                                           : "QelGlobPoolKeySetNodeOps") +
                           "<unsigned int, " + partName<P>() + ", " + std::to_string(OuterDim) + ", " +
                           std::to_string(InnerDim) + ", " + std::to_string(OuterOrder) + ", " +
                           std::to_string(InnerOrder) + "> (" + users + ")";
  // 32-bit nodes: a 12-byte header, then 4-byte slots and, for an inner
  // node, one 4-byte link per slot and one more.
  return {name,
          fBuilt,
          12 + 4 * OuterOrder,
          12 + 8 * InnerOrder + 4,
          OuterDim,
          InnerDim,
          static_cast<uint32_t>(Ops::OUTER_NODE_SIZE),
          static_cast<uint32_t>(Ops::INNER_NODE_SIZE)};
}
// A node layout whose slots hold more than one word: the 32-bit sizes as
// above (one 4-byte word a slot), this build's from the slot's bytes given.
// The LP64 node is the tree's node header (a 32-bit child index, the parent
// pointer, a 32-bit count), the slots and, for an inner node, the child
// links from the next pointer-aligned offset.
template <class P, unsigned OuterDim, unsigned InnerDim, int OuterOrder, int InnerOrder>
Layout wideNodes(bool fBuilt, const std::string& users, size_t uSlotSize) {
  // Stands in for the tree's node header so that the compiler works out its padding: on LP64 the
  // pointer starts at offset 8 and the structure takes 24 bytes.
  struct Header {
    int32_t nChild;
    void* pParent;
    int32_t nNumOfElems;
  };
  // Rounds the end of the slots up to a multiple of the pointer's alignment. With a 24-byte header
  // and four slots of 16 bytes the slots end at 88, already a multiple of 8, so the links start
  // there.
  const size_t uLinks = (sizeof(Header) + InnerOrder * uSlotSize + alignof(void*) - 1) / alignof(void*) * alignof(void*);
  // Name, counts and 32-bit sizes are taken over from the plain layout; the name and this build's
  // two sizes are then replaced, as the plain ones assume slots of one word.
  Layout l = nodes<P, OuterDim, InnerDim, OuterOrder, InnerOrder>(fBuilt, users);
  l.name = "slots of " + std::to_string(uSlotSize) + " bytes, " + l.name;
  // For 32 slots of 16 bytes on LP64 this gives 24 + 512 = 536 bytes.
  l.uOuter = static_cast<uint32_t>(sizeof(Header) + OuterOrder * uSlotSize);
  // An inner node has one link more than slots: from offset 88, five links of 8 bytes end at 128.
  l.uInner = static_cast<uint32_t>(uLinks + (InnerOrder + 1) * sizeof(void*));
  return l;
}
User outer(const Layout& l) {
  // A layout not yet built gets size 0 as well as fBuilt false, so its node size in this build is
  // never expected among the registrations.
  return {"outer nodes of " + l.name, l.uOuter32, l.uOuterCount, l.fBuilt ? l.uOuter : 0, l.fBuilt};
}
User inner(const Layout& l) {
  return {"inner nodes of " + l.name, l.uInner32, l.uInnerCount, l.fBuilt ? l.uInner : 0, l.fBuilt};
}
// The seed leaves of nOrder slots that a layout's sets start on, from a
// class of their own count.
User seeds(const Layout& l, int nOrder, uint32_t uCount) {
  // The leaf size is asked of the tree for nOrder slots of one word. In the 32-bit layout two
  // slots give 12 + 4 * 2 = 20 bytes, which is the row that lists the seeds. The count is passed
  // separately because it is not the layout's own outer count: the seeds of resourceLinks come
  // from a class of 512, its outer nodes from one of 256.
  const uint32_t uSize = static_cast<uint32_t>(QelBTree::leafNodeSize(sizeof(QelKeySetWord), nOrder));
  return {"seed leaves of " + l.name, 12 + 4 * static_cast<uint32_t>(nOrder), uCount, l.fBuilt ? uSize : 0, l.fBuilt};
}

typedef QelPart::Structure S;
typedef QelPart::Admin A;
typedef QelPart::Schedule Sc;
typedef QelPart::Request R;

// First names the node layouts, then lists the size classes row by row with their users. A row's
// place must equal its index. A new layout needs its outer and its inner nodes entered, each in
// the row with its 32-bit size and count; otherwise its registration shows up as unexpected,
// unless another user already accounts for it.
std::vector<Entry> structureClasses() {
  // Node layouts of the Structure partition.
  const Layout relDirs = nodes<S, 4, 4, 4, 4>(kBuilt, "QelHNS<QelRelationship, QelPart::Structure, 8, 4, 4, 4>::Dir::DirCollKeyOps");
  // Outer nodes of order 4 take 12 + 16 = 28 bytes and stand alone in row 64; the inner nodes, 48
  // bytes with a count of 64, share row 3.
  const Layout explicitLinks = nodes<S, 256, 64, 4, 4>(kBuilt, "QelResource::TriggerLinks::ExplicitLinkCollKeyOps");
  const Layout groupFactories = nodes<S, 2, 1, 8, 4>(kBuilt, "QelObjectCollByIdKeyOps<QelResourceGroup::Factory>");
  // Many collections share this one layout and so its two rows, 37 for the outer nodes (44 bytes,
  // count 8) and 36 for the inner ones (48 bytes, count 4).
  const Layout small = nodes<S, 8, 4, 8, 4>(
      kBuilt,
      "QelObjectCollByIdKeyOps<QelConfig::Source>, "
      "QelHNS<QelRelationship, QelPart::Structure, 8, 4, 4, 4>::Dir::ObjCollKeyOps, "
      "QelObjectCollByIdKeyOps<QelAgent::Request::Source>, QelStructure::VoteEvaluationCollKeyOps, "
      "QelAgent::Request::Propagation::DescriptorCollKeyOps, QelAgent::Role::OrderCollKeyOps, "
      "two pointer sets of QelAgent::Role");
  const Layout dependencies = nodes<S, 16, 8, 8, 4>(kBuilt, "QelObjectCollByIdKeyOps<QelRelationship::Dependency>");
  // The outer nodes are as large as those of dependencies, 44 bytes, but their count is 64 instead
  // of 16, which puts them in row 54 rather than 59. The inner nodes agree in both and share row
  // 27.
  const Layout votes = nodes<S, 64, 8, 8, 4>(kBuilt,
                                             "QelAgent::Request::VoteCollKeyOps, "
                                             "QelObjectCollByIdKeyOps<QelAgent::Request::Variable>, "
                                             "QelAgent::RoleLinksCollKeyOps");
  const Layout roles = nodes<S, 64, 16, 8, 4>(
      kBuilt,
      "QelObjectCollByIdKeyOps<QelAgent::Role>, pointer sets of QelTrigger::Action; later: pointer sets of "
      "QelTrigger::Correlation");
  const Layout moveGroups = nodes<S, 64, 32, 8, 4>(
      kBuilt, "QelMoveGroup::CollForSelectedMembersKeyOps, QelObjectCollByIdKeyOps<QelMoveGroup::GroupMemberPolicy>");
  // Outer nodes go to row 43 (44 bytes, count 256) and inner ones to row 65 (48 bytes, count 128).
  // Sets of this layout also start on two-slot seed leaves, listed in row 66.
  const Layout resourceLinks = nodes<S, 256, 128, 8, 4>(
      kBuilt,
      "QelResource::RequestCollKeyOps, QelResource::CollOfVotes, QelResource::AgentLinksCollKeyOps, "
      "QelResource::TimeoutCollKeyOps; later: QelResource::TriggerLinksCollKeyOps");
  const Layout relationshipLinks = nodes<S, 512, 256, 8, 4>(kBuilt, "QelObjectCollByIdKeyOps<QelRelationship::Link>");
  // Order 16 makes the outer node 12 + 4 * 16 = 76 bytes. With a count of 32 it has row 28 to
  // itself, while orderTexts and maps, with 64, share row 1.
  const Layout correlations = nodes<S, 32, 8, 16, 4>(kBuilt, "QelObjectCollByIdKeyOps<QelTrigger::Correlation>");
  const Layout orderTexts = nodes<S, 64, 8, 16, 4>(kBuilt, "the handle set of QelAgent::Order");
  const Layout maps = nodes<S, 64, 16, 16, 4>(
      kBuilt, "QelVariable::HistoryMap::MapKeyOps, QelRelationship::Class::MapKeyOps");
  const Layout messageTexts = nodes<S, 128, 64, 16, 4>(kBuilt, "the handle set of QelResource::Message");
  // A resource's variables keep the identifier handle beside the variable
  // pointer in each slot, two pointers wide on LP64.
  const Layout variables = wideNodes<S, 512, 16, 32, 4>(
      kBuilt, "QelResource::VariableCollKeyOps", sizeof(QelImmStr::Handle*) + sizeof(QelResource::Variable*));
  // Inner order 8 gives 12 + 8 * 8 + 4 = 80 bytes and outer order 32 gives 12 + 4 * 32 = 140, the
  // sizes of rows 38 and 39.
  const Layout dynamicPtrColls = nodes<S, 32, 8, 32, 8>(
      kBuilt, "QelDynamicPtrColl<QelPart::Structure, ...>::Coll, QelResource::RelationshipLinksContext");
  // Ties the second user named above to the layout's actual parameters: should that collection
  // change its node operations, the build stops here instead of the table silently naming a wrong
  // user.
  static_assert(std::is_same_v<QelResource::RelationshipLinksContext::CollOfLinks::NodeOps,
                               QelGlobPoolKeySetNodeOps<QelKeySetWord, S, 32, 8, 32, 8> >);
  const Layout deps = nodes<S, 64, 16, 32, 8>(
      kBuilt, "QelObjectCollByIdKeyOps<QelDependencies<QelPart::Structure, ...>::Deps> of the five dependency tables");
  const Layout usages = nodes<S, 128, 32, 32, 8>(
      kBuilt, "QelAgent::Request::Vote::UsageDescriptorKeyOps, QelResource::Timer::TimeoutKeyOps");
  // Outer nodes of order 64 take 12 + 4 * 64 = 268 bytes. The count of 8 separates them (row 72)
  // from those of histories with 16 (row 76), though the inner nodes of both share row 71.
  const Layout namedColls = nodes<S, 8, 4, 64, 8>(
      kBuilt,
      "QelObjectCollByIdKeyOps<QelVariable::HistoryMap>, QelStructure::RequestPropagationCollKeyOps, "
      "QelObjectCollByIdKeyOps<QelRelationship::Class>, QelObjectCollByIdKeyOps<QelStructure::Procedure>, "
      "QelStructure::HistoryCollKeyOps");
  const Layout histories = nodes<S, 16, 4, 64, 8>(kBuilt, "QelStructure::History::ResourceHistoryKeyOps");
  const Layout resDirs = nodes<S, 64, 8, 64, 8>(
      kBuilt,
      "QelHNS<QelResource, QelPart::Structure, 128, 64, 64, 8>::Dir::DirCollKeyOps, the resource set of "
      "QelAgent::Request::Vote::Evaluation; later: the resource set of QelRelationship::Dependency");
  const Layout timeRefs = nodes<S, 64, 16, 64, 8>(
      kBuilt,
      "QelObjectCollByIdKeyOps<QelTime::Ref>, QelStructure::TimeoutCollKeyOps, "
      "QelObjectCollByIdKeyOps<QelResource::Timer>, QelObjectCollByIdKeyOps<QelResource::Message>, "
      "QelStructure::EventCollKeyOps; later: QelObjectCollByIdKeyOps<QelResource::Trigger>");
  const Layout roleLinks = nodes<S, 128, 32, 64, 8>(
      kBuilt, "QelAgent::RoleLinks::LinkCollKeyOps, QelAgent::RoleLinks::CollOfDisconnectedLinks");
  // The same outer nodes as resDirs and timeRefs, 268 bytes with a count of 64, but inner nodes of
  // order 32: 12 + 8 * 32 + 4 = 272 bytes, alone in row 32.
  const Layout agentSets = nodes<S, 64, 32, 64, 32>(
      kBuilt, "the pointer sets of QelAgent::Role and QelRelationship::Class::CheckForRelationshipsLoopContext");
  // Order 128 outside and 64 inside give 524 and 528 bytes. The inner node is the larger one in
  // spite of half the slots, because of its links.
  const Layout dictionary = nodes<S, 64, 32, 128, 64>(kBuilt, "QelGlobDictionary<QelPart::Structure>::CollKeyOps");
  const Layout resObjs = nodes<S, 128, 64, 128, 64>(
      kBuilt,
      "QelHNS<QelResource, QelPart::Structure, 128, 64, 64, 8>::Dir::ObjCollKeyOps, the resource set of "
      "QelStructure::Procedure; later: the resource sets of QelResource::Trigger and QelTrigger::Correlation");

  typedef QelDynamicPtrColl<QelPart::Structure, int>::Coll DynamicPtrColl;  // one layout for every element
  typedef QelResource::VarDeps VarDeps;  // one layout for every dependency table
  typedef QelAgent::Request Request;
  // Each row gives index, 32-bit block size, count and users. Row 60 shows why users carry their
  // own size: the inner nodes of roles, maps and variables all take 48 bytes in the 32-bit layout,
  // but with two-pointer slots those of variables take 128 on LP64. Row 26 has no built user, so
  // nothing is expected to be registered for it.
  return {
      {0, 36, 64, {pooled<QelTime::Ref>("QelTime::Ref", 36), pooled<QelTrigger::Correlation::CompoundOperator>("QelTrigger::Correlation::CompoundOperator", 36)}},
      {1, 76, 64, {pooled<QelVariable::HistoryMap>("QelVariable::HistoryMap", 76), outer(orderTexts), outer(maps)}},
      {2, 32, 32,
       {pooled<DynamicPtrColl>("QelDynamicPtrColl<QelPart::Structure, ...>::Coll of the five collections", 32),
        pooled<VarDeps::CollOfDeps>("QelDependencies<QelPart::Structure, ...>::CollOfDeps of the five dependency tables",
                                    32)}},
      {3, 48, 64, {pooled<QelTrigger::Correlation::GlobalOperator>("QelTrigger::Correlation::GlobalOperator", 48), inner(explicitLinks), inner(messageTexts)}},
      {4, 56, 1024, {pooled<QelRelationship::ForwardLink>("QelRelationship::ForwardLink", 56)}},
      {5, 296, 64, {pooled<QelRelationship::Condition>("QelRelationship::Condition", 296)}},
      {6, 364, 64, {pooled<QelRelationship::Dependency>("QelRelationship::Dependency", 364)}},
      {7, 80, 16, {pooled<QelRelationship::Class>("QelRelationship::Class", 80), inner(deps), inner(timeRefs)}},
      {8, 196, 64, {pooled<QelAgent::Role>("QelAgent::Role", 196)}},
      {9, 124, 64, {pooled<QelAgent::Order>("QelAgent::Order", 124)}},
      {10, 60, 64, {pooled<QelStructure::Event>("QelStructure::Event", 60), pooled<Request::Propagation::Descriptor>("QelAgent::Request::Propagation::Descriptor", 60)}},
      {11, 8, 512,
       {pooled<QelResource::History::Record>("QelResource::History::Record", 8),
        pooled<QelStructure::History::Record>("QelStructure::History::Record", 8)}},
      {12, 280, 64, {pooled<QelResource::Trigger::Correlation>("QelResource::Trigger::Correlation", 280)}},
      {13, 144, 64, {pooled<QelResource::Trigger>("QelResource::Trigger", 144)}},
      {14, 44, 512, {pooled<QelResource::TriggerLinks::ExplicitLink>("QelResource::TriggerLinks::ExplicitLink", 44), outer(relationshipLinks)}},
      {15, 80, 128, {pooled<QelResource::Message>("QelResource::Message", 80)}},
      {16, 132, 64, {pooled<QelResource::Timer>("QelResource::Timer", 132)}},
      {17, 376, 64, {pooled<QelAgentProxy>("QelAgentProxy", 376)}},
      {18, 76, 1024, {pooled<QelAgentProxy::LinkInstance>("QelAgentProxy::LinkInstance", 76)}},
      {19, 24, 512, {pooled<QelResourceGroup::GroupObserverLink>("QelResourceGroup::GroupObserverLink", 24)}},
      {20, 24, 256, {pooled<QelResourceGroup::GroupAutomaterLink>("QelResourceGroup::GroupAutomaterLink", 24)}},
      {21, 64, 512, {pooled<QelMoveGroup::MoveGroupObserverLink>("QelMoveGroup::MoveGroupObserverLink", 64)}},
      {22, 232, 512, {pooled<QelResourceInstance>("QelResourceInstance", 232)}},
      {23, 312, 256,
       {pooled<QelBasicGroupInstance>("QelBasicGroupInstance", 312),
        pooled<QelVorlaGroupInstance>("QelVorlaGroupInstance", 312)}},
      {24, 400, 256, {pooled<QelMoveGroupInstance>("QelMoveGroupInstance", 400)}},
      {25, 416, 256, {pooled<QelServerGroupInstance>("QelServerGroupInstance", 416)}},
      {26, 156, 64, {unpooled("QelStructure::Procedure", 156)}},
      {27, 48, 8, {inner(dependencies), inner(votes), inner(correlations), inner(orderTexts)}},
      {28, 76, 32, {outer(correlations)}},
      {29, 140, 64, {outer(deps)}},
      {30, 12, 256,
       {pooled<VarDeps::Deps>("QelDependencies<QelPart::Structure, ...>::Deps of the five dependency tables", 12)}},
      {31, 48, 256, {inner(relationshipLinks)}},
      {32, 272, 32, {inner(agentSets)}},
      {33, 268, 64, {outer(resDirs), outer(timeRefs), outer(agentSets)}},
      {34, 80, 32, {inner(usages), inner(roleLinks)}},
      {35, 268, 128, {outer(roleLinks)}},
      {36, 48, 4, {inner(relDirs), inner(small)}},
      {37, 44, 8, {outer(small)}},
      {38, 80, 8, {inner(dynamicPtrColls), inner(resDirs)}},
      {39, 140, 32, {outer(dynamicPtrColls)}},
      {40, 528, 32, {inner(dictionary)}},
      {41, 524, 64, {outer(dictionary)}},
      {42, 40, 512,
       {pooled<QelGlobDictionary<QelPart::Structure>::Entry>("QelGlobDictionary<QelPart::Structure>::Entry", 40),
        pooled<QelMoveGroup::GroupMemberPolicy>("QelMoveGroup::GroupMemberPolicy", 40)}},
      {43, 44, 256,
       {pooled<Request::Vote>("QelAgent::Request::Vote", 44), pooled<QelAgent::RoleLinks>("QelAgent::RoleLinks", 44),
        outer(resourceLinks)}},
      {44, 16, 256, {pooled<Request::Variable>("QelAgent::Request::Variable", 16)}},
      {45, 20, 64, {pooled<QelRelationship::Dependency::Aggrigator>("QelRelationship::Dependency::Aggrigator", 20)}},
      {46, 228, 128, {pooled<QelResource::Request>("QelResource::Request", 228)}},
      {47, 60, 1024, {pooled<QelRelationship>("QelRelationship", 60)}},
      {48, 52, 512,
       {pooled<QelResHNS::Dir>("QelHNS<QelResource, QelPart::Structure, 128, 64, 64, 8>::Dir", 52),
        pooled<QelRelHNS::Dir>("QelHNS<QelRelationship, QelPart::Structure, 8, 4, 4, 4>::Dir", 52),
        pooled<QelResource::TriggerLinks>("QelResource::TriggerLinks", 52)}},
      {49, 32, 512,
       {pooled<QelResHNS::Dir::GlobalCollOfDirs>("QelHNS<QelResource, ...>::Dir::GlobalCollOfDirs", 32),
        pooled<QelResHNS::Dir::GlobalCollOfObjs>("QelHNS<QelResource, ...>::Dir::GlobalCollOfObjs", 32),
        pooled<QelRelHNS::Dir::GlobalCollOfDirs>("QelHNS<QelRelationship, ...>::Dir::GlobalCollOfDirs", 32),
        pooled<QelRelHNS::Dir::GlobalCollOfObjs>("QelHNS<QelRelationship, ...>::Dir::GlobalCollOfObjs", 32),
        pooled<QelResource::CollOfRequests>("QelResource::CollOfRequests", 32),
        pooled<QelResource::CollOfVariables>("QelResource::CollOfVariables", 32),
        pooled<QelResource::CollOfVotes>("QelResource::CollOfVotes", 32),
        pooled<QelResource::CollOfAgentLinks>("QelResource::CollOfAgentLinks", 32),
        pooled<QelResource::CollOfTimeouts>("QelResource::CollOfTimeouts", 32),
        pooled<QelResource::CollOfTriggerLinks>("QelResource::CollOfTriggerLinks", 32)}},
      {50, 220, 256, {pooled<QelResourceGroup::GroupRequest>("QelResourceGroup::GroupRequest", 220)}},
      {51, 88, 512, {pooled<QelStructure::History>("QelStructure::History", 88)}},
      {52, 24, 128, {pooled<QelStructure::Event::Param>("QelStructure::Event::Param", 24)}},
      {53, 32, 64,
       {pooled<QelAgent::RoleLinks::CollOfDisconnectedLinks>("QelAgent::RoleLinks::CollOfDisconnectedLinks", 32),
        pooled<QelTrigger::Correlation::LocalOperator>("QelTrigger::Correlation::LocalOperator", 32)}},
      {54, 44, 64, {outer(votes), outer(roles), outer(moveGroups)}},
      {55, 16, 64, {pooled<Request::Source>("QelAgent::Request::Source", 16)}},
      {56, 140, 128, {outer(usages)}},
      {57, 12, 512, {pooled<Request::Vote::UsageDescriptor>("QelAgent::Request::Vote::UsageDescriptor", 12)}},
      {58, 12, 1024, {pooled<QelRelationship::BackwardLink>("QelRelationship::BackwardLink", 12)}},
      {59, 44, 16, {outer(dependencies)}},
      {60, 48, 16, {inner(roles), inner(maps), inner(variables)}},
      {61, 12, 64, {pooled<QelRelationship::Class::MapElem>("QelRelationship::Class::MapElem", 12)}},
      {62, 528, 64, {inner(resObjs)}},
      {63, 524, 128, {outer(resObjs)}},
      {64, 28, 256, {outer(explicitLinks)}},
      {65, 48, 128, {inner(resourceLinks)}},
      {66, 20, 512, {pooled<QelResource::AgentLinks>("QelResource::AgentLinks", 20),
        pooled<QelResource::History>("QelResource::History", 20), seeds(relationshipLinks, 2, 512),
        seeds(resourceLinks, 2, 512)}},
      {67, 140, 512, {outer(variables)}},
      {68, 16, 1024, {pooled<QelResource::Variable>("QelResource::Variable", 16)}},
      {69, 76, 128, {outer(messageTexts)}},
      {70, 48, 32, {inner(moveGroups)}},
      {71, 80, 4, {inner(namedColls), inner(histories)}},
      {72, 268, 8, {outer(namedColls)}},
      {73, 48, 1, {inner(groupFactories)}},
      {74, 44, 2, {outer(groupFactories)}},
      {75, 40, 64, {pooled<Request::Propagation>("QelAgent::Request::Propagation", 40)}},
      {76, 268, 16, {outer(histories)}},
      {77, 12, 128, {pooled<QelVariable::HistoryMap::MapElem>("QelVariable::HistoryMap::MapElem", 12)}},
      {78, 84, 16, {pooled<QelConfigFor<QelPart::Structure>::Source>("QelConfigFor<QelPart::Structure>::Source", 84)}},
      {79, 28, 4, {outer(relDirs)}},
  };
}

// The dictionary rows repeat the sizes and counts of the Structure partition. That is no clash,
// since each partition has its own list and is checked by itself.
std::vector<Entry> adminClasses() {
  const Layout dictionary = nodes<A, 64, 32, 128, 64>(kBuilt, "QelGlobDictionary<QelPart::Admin>::CollKeyOps");
  // Outer nodes of 44 bytes with a count of 8 in row 7, inner nodes of 48 with a count of 4 in row
  // 6.
  const Layout parts = nodes<A, 8, 4, 8, 4>(kBuilt, "QelObjectCollByIdKeyOps<QelConfig::Part>");
  return {
      {0, 528, 32, {inner(dictionary)}},
      {1, 524, 64, {outer(dictionary)}},
      {2, 40, 512,
       {pooled<QelGlobDictionary<QelPart::Admin>::Entry>("QelGlobDictionary<QelPart::Admin>::Entry", 40)}},
      {3, 60, 8, {pooled<QelConfig::Part>("QelConfig::Part", 60)}},
      // The storage's segment-map nodes (their class-specific operators).
      {4, 1064, 64, {blocks("QelPersistent::Storage::SegmentMapNode", 1064, 2120)}},
      {5, 1040, 64, {blocks("QelPersistent::Storage::LoadedSegmentMapNode", 1040, 2088)}},
      {6, 48, 4, {inner(parts)}},
      {7, 44, 8, {outer(parts)}},
  };
}

// Each of the six rows has a single user here: the dictionary's nodes and entries, and the sources
// with the nodes of their collection.
std::vector<Entry> scheduleClasses() {
  const Layout dictionary = nodes<Sc, 64, 32, 128, 64>(kBuilt, "QelGlobDictionary<QelPart::Schedule>::CollKeyOps");
  // The same orders and counts as the Admin partition's parts, and so the same two sizes, under
  // other indexes.
  const Layout sources = nodes<Sc, 8, 4, 8, 4>(kBuilt, "QelObjectCollByIdKeyOps<QelConfig::Source>");
  return {
      {0, 528, 32, {inner(dictionary)}},
      {1, 524, 64, {outer(dictionary)}},
      {2, 40, 512,
       {pooled<QelGlobDictionary<QelPart::Schedule>::Entry>("QelGlobDictionary<QelPart::Schedule>::Entry", 40)}},
      {3, 48, 4, {inner(sources)}},
      {4, 44, 8, {outer(sources)}},
      {5, 84, 16, {pooled<QelConfigFor<QelPart::Schedule>::Source>("QelConfigFor<QelPart::Schedule>::Source", 84)}},
  };
}

// The one partition whose descriptor list and node operations are the thread variants; nodes() and
// registered() both switch on its type.
std::vector<Entry> requestClasses() {
  typedef QelDataVector::OutMsg OutMsg;
  const Layout tables = nodes<R, 64, 8, 8, 4>(kBuilt, "QelDataVector::OutMsg::TableCollKeyOps");
  // Outer nodes of order 16 take 76 bytes and share row 2 with those of columns. The inner nodes
  // share row 1 with those of tables, 48 bytes with a count of 8.
  const Layout branches = nodes<R, 64, 8, 16, 4>(
      kBuilt,
      "QelDataVector::InpMsg::BranchDescriptorCollKeyOps, the handle set of QelDataVector::OutMsg::Table; later: "
      "QelPCode::Interpreter::Context::SuppressedWarnings::RetCodeReasonCollKeyOps, "
      "QelPCode::Interpreter::Context::SuppressedWarningsCollKeyOps, the agent set of "
      "QelStructure::QueryInterpreter::Context");
  // Differs from branches only in the inner count, 16 instead of 8, which moves the inner nodes to
  // row 3.
  const Layout columns = nodes<R, 64, 16, 16, 4>(
      kBuilt,
      "QelDataVector::OutMsg::Table::BlockColumnCollKeyOps, QelDataVector::OutMsg::Table::FixedColumnCollKeyOps, "
      "QelObjectCollByIdKeyOps<QelDataVector::InpMsg::Procedure>");
  const Layout dictionary = nodes<R, 64, 32, 128, 64>(
      kBuilt, "QelThrdDictionary<QelPart::Request>::CollKeyOps, the name spaces' object sets");
  // The same orders as the dictionary above, hence 524 and 528 bytes again, but counts of 512 and
  // 256 and so rows of their own, 7 and 6.
  const Layout outDictionary = nodes<R, 512, 256, 128, 64>(kBuilt, "QelDataVector::OutMsg::Dictionary::EntryCollKeyOps");
  // The first and the last row have no built user, so they hold their index in the table while no
  // registration is expected for them.
  return {
      {0, 32, 64, {unpooled("QelPCode::Procedure", 32)}},
      {1, 48, 8, {inner(tables), inner(branches)}},
      {2, 76, 64, {outer(branches), outer(columns)}},
      {3, 48, 16, {inner(columns)}},
      {4, 528, 32, {inner(dictionary)}},
      {5, 524, 64, {outer(dictionary)}},
      {6, 528, 256, {inner(outDictionary)}},
      {7, 524, 512, {outer(outDictionary)}},
      {8, 44, 64, {outer(tables)}},
      {9, 24, 512,
       {pooled<QelThrdDictionary<QelPart::Request>::Entry>("QelThrdDictionary<QelPart::Request>::Entry", 24)}},
      {10, 48, 32, {pooled<QelDataVector::InpMsg::BranchDescriptor>("QelDataVector::InpMsg::BranchDescriptor", 48)}},
      {11, 208, 64, {pooled<OutMsg::Table>("QelDataVector::OutMsg::Table", 208)}},
      {12, 40, 64, {pooled<QelAgentProxy::OutMsg>("QelAgentProxy::OutMsg", 40)}},
      {13, 16, 128, {pooled<OutMsg::Table::FixedColumn>("QelDataVector::OutMsg::Table::FixedColumn", 16)}},
      {14, 8, 128, {pooled<OutMsg::Table::BlockColumn>("QelDataVector::OutMsg::Table::BlockColumn", 8)}},
      {15, 8, 512, {pooled<OutMsg::Dictionary::Entry>("QelDataVector::OutMsg::Dictionary::Entry", 8)}},
      {16, 36, 64, {later("QelPCode::Interpreter::Context::SuppressedWarnings", 36)}},
  };
}

// ---------------------------------------------------------------------------
// The registrations.

// The classes of a list, first registered first.
template <class Descriptor>
std::vector<const SizeClass*> classesOf(Descriptor* pHead) {
  // The list's head is the class registered last. Reversing the walk puts the classes in
  // registration order, which the index test relies on when it compares getIndex() with the
  // position.
  std::vector<const SizeClass*> classes;
  for (const SizeClass* p = pHead; p != nullptr; p = p->getNext()) classes.push_back(p);
  std::reverse(classes.begin(), classes.end());
  return classes;
}

template <class P>
std::vector<const SizeClass*> registered() {
  // The branch has to be taken at compile time, as the two descriptor templates are different
  // types. The pointer type of either list is left for classesOf to deduce.
  if constexpr (std::is_same_v<P, QelPart::Request>)
    return classesOf(QelThrdMemAllocDescriptor<P>::getInstance().getBlockAllocatorDescriptorList());
  else
    return classesOf(QelGlobMemAllocDescriptor<P>::getInstance().getBlockAllocatorDescriptorList());
}

// Puts what the tables say beside what the engine registered, so that a test can compare the two
// in one loop over the partitions.
struct Partition {
  const char* szName;
  std::vector<Entry> entries;
  // A literal, not entries.size(), so that a row dropped from or added to a table is noticed.
  size_t uClasses;  // as many as the 32-bit layout has
  std::vector<const SizeClass*> registrations;
};

std::vector<Partition> partitions() {
  // The order Structure, Admin, Schedule, Request is relied on: the set-up test below pairs these
  // elements by position with its own array of tables.
  return {{"Structure", structureClasses(), 80, registered<S>()},
          {"Admin", adminClasses(), 8, registered<A>()},
          {"Schedule", scheduleClasses(), 6, registered<Sc>()},
          {"Request", requestClasses(), 17, registered<R>()}};
}

// Nothing was built yet, and the lists are full.
TEST(StaticSetupTest, CompleteBeforeTheFirstCall) {
  // Shows that the lists were filled without a partition being built. A test added to this program
  // that builds one could break this check, depending on the order in which the tests run.
  EXPECT_EQ(QelGlobPartFor<QelPart::Structure>::current, nullptr);
  EXPECT_EQ(QelPart::Request::getCurrent(), nullptr);
  EXPECT_TRUE(QelStaticSetup::isComplete());
}

// The lists above hold what the 32-bit layout gives: every index once, each
// user of the block size and count of its class, no class twice.
TEST(StaticSetupTest, TheListsAreTheLayoutsClasses) {
  for (const Partition& p : partitions()) {
    SCOPED_TRACE(p.szName);
    // A failed ASSERT leaves the whole test, so the partitions after the failing one are then not
    // looked at.
    ASSERT_EQ(p.entries.size(), p.uClasses);
    std::set<SizeAndCount> classes;
    for (size_t i = 0; i < p.entries.size(); ++i) {
      const Entry& e = p.entries[i];
      // The table is indexed by position, so a row inserted in the middle fails here for each row
      // after it until the indexes are renumbered.
      EXPECT_EQ(e.uIndex, i);
      // insert() reports false in second when the pair of size and count is already there. Equal
      // sizes alone are allowed, such as the 48 bytes of rows 27 and 60 with counts of 8 and 16.
      EXPECT_TRUE(classes.insert({e.uSize32, e.uCount}).second) << "class " << e.uIndex << " twice";
      EXPECT_FALSE(e.users.empty()) << e.uIndex;
      for (const User& u : e.users) {
        EXPECT_EQ(u.uSize32, e.uSize32) << e.uIndex << ": " << u.name;
        // Zero marks a pooled class, which has no count of its own to compare. Nodes and seed
        // leaves carry one, so a layout entered in a row of the right size but the wrong count is
        // caught here.
        if (u.uCount != 0) {
          EXPECT_EQ(u.uCount, e.uCount) << e.uIndex << ": " << u.name;
        }
      }
    }
  }
}

// Every class whose users are built is registered, in this build's block
// size, and nothing else is; users of one size and count share one class.
TEST(StaticSetupTest, RegistrationsAreTheBuiltClassesOfTheLists) {
  for (const Partition& p : partitions()) {
    SCOPED_TRACE(p.szName);
    // Keyed by this build's size and the row's count, with the users as values. Users from
    // different rows may meet under one key when their sizes coincide in this build; they then
    // count as one expected class.
    std::map<SizeAndCount, std::vector<std::string> > expected;
    for (const Entry& e : p.entries)
      for (const User& u : e.users)
        if (u.fBuilt) expected[{u.uSize, e.uCount}].push_back(std::to_string(e.uIndex) + ": " + u.name);
    // As a set this would hide a class registered twice; the index test below looks for that.
    std::set<SizeAndCount> registrations;
    for (const SizeClass* c : p.registrations) registrations.insert({c->getBlockSize(), c->getPoolDim()});
    // First direction: each expected class must be registered. The message names the first user,
    // with its row's index in front.
    for (const auto& [sizeAndCount, users] : expected)
      EXPECT_EQ(registrations.count(sizeAndCount), 1u)
          << "not registered: " << sizeAndCount.first << "x" << sizeAndCount.second << " for " << users.front();
    // Second direction: a registration with no built user behind it fails. That is what happens
    // when a class is built but its row still says unpooled or later.
    for (const SizeAndCount& r : registrations)
      EXPECT_EQ(expected.count(r), 1u) << "registered, but no built class of the list: " << r.first << "x"
                                       << r.second;
  }
}

// The set-up names every registered class itself, so that none depends on
// which of its users a program links.
TEST(StaticSetupTest, TheSetUpHoldsEveryRegisteredClass) {
  // The order must be that of partitions(), because the loop uses one index for both.
  const QelStaticSetup::SizeClassTable* tables[] = {&QelStaticSetup::cv_structureClasses,
                                                    &QelStaticSetup::cv_adminClasses,
                                                    &QelStaticSetup::cv_scheduleClasses,
                                                    &QelStaticSetup::cv_requestClasses};
  std::vector<Partition> all = partitions();
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].szName);
    // Holds addresses of descriptors, not sizes. A registration from elsewhere fails even when its
    // size and count equal those of a class the set-up holds.
    const std::set<const SizeClass*> held(tables[i]->ppClasses, tables[i]->ppClasses + tables[i]->uNumOfClasses);
    for (const SizeClass* c : all[i].registrations)
      EXPECT_EQ(held.count(c), 1u) << "not in the set-up: " << c->getBlockSize() << "x" << c->getPoolDim();
  }
}

TEST(StaticSetupTest, IndexesRunInRegistrationOrderAndEachClassStandsOnce) {
  for (const Partition& p : partitions()) {
    SCOPED_TRACE(p.szName);
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(p.registrations.empty());
    std::set<SizeAndCount> seen;
    for (size_t i = 0; i < p.registrations.size(); ++i) {
      // The index is the position in registration order, from 0 and without gaps.
      EXPECT_EQ(p.registrations[i]->getIndex(), i);
      // Compares size and count rather than addresses, so two descriptors for the same class are
      // found although they are different objects.
      EXPECT_TRUE(seen.insert({p.registrations[i]->getBlockSize(), p.registrations[i]->getPoolDim()}).second)
          << "a size class registered twice";
    }
  }
}

TEST(StaticSetupTest, EveryPersistentBlockSizeOnce) {
  std::vector<uint32_t> sizes;
  // getList() gives the address of the list's head pointer, so it is dereferenced once to reach
  // the first descriptor.
  for (const QelPersistent::Storage::Region::Descriptor* p = *QelPersistent::Storage::Region::Descriptor::getList();
       p != nullptr; p = p->iv_pNext) {
    sizes.push_back(p->iv_uBlockSize);
    // No storage has been made in this program, so no descriptor may have a region attached yet.
    EXPECT_EQ(p->iv_pRegion, nullptr);
  }
  // Sorting makes the comparison independent of registration order. Duplicates stay in the vector,
  // so a block size registered twice makes it longer than the expected one and fails.
  std::sort(sizes.begin(), sizes.end());
  // 52, 72, 28, 12, 20, 24, 36, 132, 68, 100, 524, 400, 16, 32, 44, 8, 196, 64, 80
  const std::vector<uint32_t> expected = {8, 12, 16, 20, 24, 28, 32, 36, 44, 52, 64, 68, 72, 80, 100, 132, 196, 400, 524};
  EXPECT_EQ(sizes, expected);
}

// ---------------------------------------------------------------------------
// The class-wide factory objects: each built one is the set-up's, of the
// base its users call it through.

TEST(StaticSetupTest, TheSetUpHoldsEveryBuiltFactory) {
  // These relations are checked by the compiler, so a factory that no longer derives from the base
  // its users call it through stops the build instead of failing a run.
  static_assert(std::is_base_of_v<QelDataVector::InpMsg::Procedure::Factory, QelPCode::Procedure::Factory>);
  static_assert(std::is_base_of_v<QelConfig::Source::Factory, QelConfigFor<QelPart::Schedule>::Source::Factory>);
  static_assert(std::is_base_of_v<QelConfig::Source::Factory, QelConfigFor<QelPart::Structure>::Source::Factory>);
  static_assert(std::is_base_of_v<QelAgent::Request::Factory, QelResource::Request::Factory>);
  static_assert(std::is_base_of_v<QelAgent::Request::Factory, QelResourceGroup::GroupRequest::Factory>);
  static_assert(std::is_base_of_v<QelAgent::Link::Factory, QelResourceGroup::GroupObserverLink::Factory>);
  static_assert(std::is_base_of_v<QelAgent::Link::Factory, QelMoveGroup::MoveGroupObserverLink::Factory>);
  // Pairs each factory's address with its name, which is needed only for the message.
  struct Factory {
    const char* szName;
    const void* pFactory;  // null while its class is not built
  };
  const Factory factories[] = {
      {"QelAgentProxy::LinkInstance::cv_factory", &QelAgentProxy::LinkInstance::cv_factory},
      {"QelPCode::Procedure::cv_factory", &QelPCode::Procedure::cv_factory},
      {"QelRelationship::Dependency::Aggrigator::cv_factory", &QelRelationship::Dependency::Aggrigator::cv_factory},
      {"QelResource::Request::cv_factory", &QelResource::Request::cv_factory},
      {"QelResourceGroup::GroupRequest::cv_factory", &QelResourceGroup::GroupRequest::cv_factory},
      {"QelResourceGroup::GroupAutomaterLink::cv_factory", &QelResourceGroup::GroupAutomaterLink::cv_factory},
      {"QelResourceGroup::GroupObserverLink::cv_factory", &QelResourceGroup::GroupObserverLink::cv_factory},
      {"QelMoveGroup::MoveGroupObserverLink::cv_factory", &QelMoveGroup::MoveGroupObserverLink::cv_factory},
      {"QelTrigger::Correlation::LocalOperator::cv_factory", &QelTrigger::Correlation::LocalOperator::cv_factory},
      {"QelTrigger::Correlation::GlobalOperator::cv_factory", &QelTrigger::Correlation::GlobalOperator::cv_factory},
      {"QelTrigger::Correlation::CompoundOperator::cv_factory", &QelTrigger::Correlation::CompoundOperator::cv_factory},
      {"QelConfigFor<QelPart::Schedule>::Source::cv_factory", &QelConfigFor<QelPart::Schedule>::Source::cv_factory},
      {"QelConfigFor<QelPart::Structure>::Source::cv_factory", &QelConfigFor<QelPart::Structure>::Source::cv_factory},
  };
  // (The set-up's fourteenth class-wide object is the null interned text.)
  static_assert(sizeof factories / sizeof factories[0] == 13);
  // Copies the set-up's table as plain addresses, using its count as the end; the checks below
  // compare identity and never call a factory.
  const std::vector<const void*> held(QelStaticSetup::cv_factories.ppFactories,
                                      QelStaticSetup::cv_factories.ppFactories +
                                          QelStaticSetup::cv_factories.uNumOfFactories);
  std::set<const void*> built;
  for (const Factory& f : factories) {
    // An entry without an address is passed over and also stays out of built, so the set-up may
    // not hold it either.
    if (f.pFactory == nullptr) continue;
    built.insert(f.pFactory);
    // Exactly one: 0 means the set-up lacks the factory, 2 that it names it twice.
    EXPECT_EQ(std::count(held.begin(), held.end(), f.pFactory), 1) << f.szName;
  }
  // The other direction: a factory added to the set-up must be added to the list above as well,
  // and the number in the static_assert raised with it.
  for (const void* p : held) EXPECT_EQ(built.count(p), 1u) << "a factory the list does not name";
}

}  // namespace
