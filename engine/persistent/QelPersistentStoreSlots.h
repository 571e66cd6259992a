// The slots of the storage's table of stores: one per persistent class, in
// the order in which the storage updates them (and, but for the two newest
// slots, restores them), with the record that each slot's class saves.
//
// A persistent class takes its slot with one registration object in its
// source, before any storage exists:
//   static QelPersistentStoreRegistration<QelTime::Ref, QelPersistent::SLOT_TIME_REF> s_store;
// which checks at compile time that the class's record is its slot's.
// The placeholder slots are the storage's own.
#pragma once

#include <type_traits>

#include "persistent/QelPersistentDummy.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStore.h"

namespace QelPersistent {

// One number ties together a store's position, the record type written there and the function that
// creates the store. The enumerators give the number, the QelPersistentSlotRecord specializations
// map it to a record at compile time, and the registration template compares that record with the
// Descriptor of the class's traits before passing number and function to Storage::registerStore.
// Nothing is kept here: a registration takes effect in storages constructed after it. A new slot
// needs an enumerator, a record line and a matching Storage::TOTAL_STORES.
enum StoreSlot : int {
  // These values reach saved images: the storage descriptor holds the tree of slot n at
  // btreeDescriptor[1 + n], so slot 5 is at index 6. Renumbering a slot would hand the records of
  // existing images to another class.
  SLOT_ADMIN_DICTIONARY_ENTRY = 0,
  SLOT_STRUCTURE_DICTIONARY_ENTRY = 1,
  SLOT_SCHEDULE_DICTIONARY_ENTRY = 2,
  SLOT_TIME_REF = 3,
  // Parts come before the sources in slots 5 and 6, whose records hold a part's handle. With the
  // order reversed, a source would be written before its part had a handle.
  SLOT_CONFIG_PART = 4,
  SLOT_STRUCTURE_CONFIG_SOURCE = 5,
  SLOT_SCHEDULE_CONFIG_SOURCE = 6,
  SLOT_STRUCTURE_PROCEDURE = 7,
  SLOT_PROPAGATION_DESCRIPTOR = 8,
  SLOT_RESOURCE_MESSAGE = 9,
  SLOT_STRUCTURE_HISTORY = 10,
  SLOT_VARIABLE_HISTORY_MAP = 11,
  SLOT_RESOURCE_TRIGGER = 12,
  SLOT_RESOURCE_TRIGGER_CORRELATION = 13,
  SLOT_RELATIONSHIP_DEPENDENCY = 14,
  SLOT_RELATIONSHIP_CONDITION = 15,
  SLOT_AGENT_ROLE = 16,
  SLOT_AGENT_ORDER = 17,
  SLOT_RESOURCE_INSTANCE = 18,
  SLOT_BASIC_GROUP_INSTANCE = 19,
  SLOT_MOVE_GROUP_INSTANCE = 20,
  SLOT_SERVER_GROUP_INSTANCE = 21,
  SLOT_AGENT_PROXY = 22,
  SLOT_AGENT_PROXY_LINK_INSTANCE = 23,
  SLOT_RELATIONSHIP_CLASS = 24,
  SLOT_RELATIONSHIP_FORWARD_LINK = 25,
  SLOT_TRIGGER_EXPLICIT_LINK = 26,
  SLOT_GROUP_MEMBER_POLICY = 27,
  SLOT_RESOURCE_TIMER = 28,
  SLOT_TIMER_TIMEOUT = 29,
  SLOT_RESOURCE_REQUEST = 30,
  SLOT_GROUP_REQUEST = 31,
  SLOT_PLACEHOLDER = 32,
  SLOT_PLACEHOLDER_CURRENT = 33,
  SLOT_VORLA_GROUP_INSTANCE = 34,
  SLOT_STRUCTURE_EVENT = 35
};
// With the last slot at 35, TOTAL_STORES must be 36. The comparison involves the last enumerator,
// so a slot appended after it has to take over its place here.
static_assert(SLOT_STRUCTURE_EVENT + 1 == Storage::TOTAL_STORES, "one slot per store");

}  // namespace QelPersistent

// The record that the class of a slot saves.
template <int SLOT>
struct QelPersistentSlotRecord;

// SLOT is the bare enumerator name; the macro adds the namespace. The primary template is declared
// but not defined, so registering a class for a slot without a line below fails to compile instead
// of passing unchecked.
#define QEL_SLOT_RECORD(SLOT, R)                     \
  template <>                                        \
  struct QelPersistentSlotRecord<QelPersistent::SLOT> { \
    typedef R Record;                                \
  }
// Slots 0 to 2 share one record type, as do 5 and 6. The type check cannot tell slots within such
// a group apart, so the right number is up to the registering class.
QEL_SLOT_RECORD(SLOT_ADMIN_DICTIONARY_ENTRY, QelPersistentRecord::ImmStrString);
QEL_SLOT_RECORD(SLOT_STRUCTURE_DICTIONARY_ENTRY, QelPersistentRecord::ImmStrString);
QEL_SLOT_RECORD(SLOT_SCHEDULE_DICTIONARY_ENTRY, QelPersistentRecord::ImmStrString);
QEL_SLOT_RECORD(SLOT_TIME_REF, QelPersistentRecord::TimeRef);
QEL_SLOT_RECORD(SLOT_CONFIG_PART, QelPersistentRecord::ConfigPart);
QEL_SLOT_RECORD(SLOT_STRUCTURE_CONFIG_SOURCE, QelPersistentRecord::ConfigSource);
QEL_SLOT_RECORD(SLOT_SCHEDULE_CONFIG_SOURCE, QelPersistentRecord::ConfigSource);
QEL_SLOT_RECORD(SLOT_STRUCTURE_PROCEDURE, QelPersistentRecord::StructureProcedure);
QEL_SLOT_RECORD(SLOT_PROPAGATION_DESCRIPTOR, QelPersistentRecord::PropagationDescriptor);
QEL_SLOT_RECORD(SLOT_RESOURCE_MESSAGE, QelPersistentRecord::ResourceMessage);
QEL_SLOT_RECORD(SLOT_STRUCTURE_HISTORY, QelPersistentRecord::StructureHistory);
QEL_SLOT_RECORD(SLOT_VARIABLE_HISTORY_MAP, QelPersistentRecord::VariableHistoryMap);
QEL_SLOT_RECORD(SLOT_RESOURCE_TRIGGER, QelPersistentRecord::ResourceTrigger);
QEL_SLOT_RECORD(SLOT_RESOURCE_TRIGGER_CORRELATION, QelPersistentRecord::ResourceTriggerCorrelation);
QEL_SLOT_RECORD(SLOT_RELATIONSHIP_DEPENDENCY, QelPersistentRecord::RelationshipDependency);
QEL_SLOT_RECORD(SLOT_RELATIONSHIP_CONDITION, QelPersistentRecord::RelationshipCondition);
QEL_SLOT_RECORD(SLOT_AGENT_ROLE, QelPersistentRecord::AgentRole);
QEL_SLOT_RECORD(SLOT_AGENT_ORDER, QelPersistentRecord::AgentOrder);
QEL_SLOT_RECORD(SLOT_RESOURCE_INSTANCE, QelPersistentRecord::ResourceInstance);
QEL_SLOT_RECORD(SLOT_BASIC_GROUP_INSTANCE, QelPersistentRecord::BasicGroupInstance);
QEL_SLOT_RECORD(SLOT_MOVE_GROUP_INSTANCE, QelPersistentRecord::MoveGroupInstance);
QEL_SLOT_RECORD(SLOT_SERVER_GROUP_INSTANCE, QelPersistentRecord::ServerGroupInstance);
QEL_SLOT_RECORD(SLOT_AGENT_PROXY, QelPersistentRecord::AgentProxy);
QEL_SLOT_RECORD(SLOT_AGENT_PROXY_LINK_INSTANCE, QelPersistentRecord::AgentProxyLinkInstance);
QEL_SLOT_RECORD(SLOT_RELATIONSHIP_CLASS, QelPersistentRecord::RelationshipClass);
QEL_SLOT_RECORD(SLOT_RELATIONSHIP_FORWARD_LINK, QelPersistentRecord::RelationshipForwardLink);
QEL_SLOT_RECORD(SLOT_TRIGGER_EXPLICIT_LINK, QelPersistentRecord::TriggerExplicitLink);
QEL_SLOT_RECORD(SLOT_GROUP_MEMBER_POLICY, QelPersistentRecord::GroupMemberPolicy);
QEL_SLOT_RECORD(SLOT_RESOURCE_TIMER, QelPersistentRecord::ResourceTimer);
QEL_SLOT_RECORD(SLOT_TIMER_TIMEOUT, QelPersistentRecord::TimerTimeout);
QEL_SLOT_RECORD(SLOT_RESOURCE_REQUEST, QelPersistentRecord::ResourceRequest);
QEL_SLOT_RECORD(SLOT_GROUP_REQUEST, QelPersistentRecord::GroupRequest);
QEL_SLOT_RECORD(SLOT_PLACEHOLDER, QelPersistentDummy::PersistentDescriptor);
QEL_SLOT_RECORD(SLOT_PLACEHOLDER_CURRENT, QelPersistentDummy::PersistentDescriptor);
QEL_SLOT_RECORD(SLOT_VORLA_GROUP_INSTANCE, QelPersistentRecord::VorlaGroupInstance);
QEL_SLOT_RECORD(SLOT_STRUCTURE_EVENT, QelPersistentRecord::StructureEvent);
#undef QEL_SLOT_RECORD

// Makes the store of T the store of SLOT at every later storage
// construction.
template <class T, int SLOT>
class QelPersistentStoreRegistration {
 public:
  // Evaluated as soon as the class template is instantiated. SLOT is a plain int, so a literal is
  // accepted too: 31 or 35 compiles, 32, 33 and 36 do not.
  static_assert(SLOT >= 0 && SLOT < QelPersistent::Storage::TOTAL_STORES &&
                    SLOT != QelPersistent::SLOT_PLACEHOLDER &&
                    SLOT != QelPersistent::SLOT_PLACEHOLDER_CURRENT,
                "a slot of a persistent class");

  QelPersistentStoreRegistration() {
    // Standing in the constructor, this is checked where a registration object is defined, not
    // where the type is merely named. The types must be identical: a separate struct with the same
    // layout is refused.
    static_assert(std::is_same<typename QelPersistentTraits<T>::Descriptor,
                               typename QelPersistentSlotRecord<SLOT>::Record>::value,
                  "the class saves the record of its slot");
    // Passes the address of the create function; no store and no T is made at this point.
    QelPersistent::Storage::registerStore(SLOT, &QelPersistentStore<T>::create);
  }
};
