// The group instance classes, their restore and the registration of the
// group natures.
#include "group/QelGroupInstances.h"

#include "structure/QelStructure.h"

template <class Base, class Record, uint32_t NatureId>
QelGroupInstance<Base, Record, NatureId>* QelGroupInstance<Base, Record, NatureId>::Factory::restoreObject(
    const PersistentDescriptor* pDescriptor) {
  QelGroupInstance* pGroup = new QelGroupInstance(pDescriptor);
  QelImmStr strId(pGroup->getId());
  QelStructure::current->addOrReplaceResource(pGroup);
  // A refused name has deleted the group.
  return QelStructure::current->locateResource(strId.getHandle()) == pGroup ? pGroup : nullptr;
}

template class QelGroupInstance<QelBasicGroup, QelPersistentRecord::BasicGroupInstance, 1>;
template class QelGroupInstance<QelMoveGroup, QelPersistentRecord::MoveGroupInstance, 2>;
template class QelGroupInstance<QelServerGroup, QelPersistentRecord::ServerGroupInstance, 4>;
template class QelGroupInstance<QelVorlaGroup, QelPersistentRecord::VorlaGroupInstance, 8>;

void QelResourceGroup::registerGroups() {
  // Each registers itself; the structure deletes them.
  new QelBasicGroupInstance::Factory;
  new QelMoveGroupInstance::Factory;
  new QelServerGroupInstance::Factory;
  new QelVorlaGroupInstance::Factory;
}
