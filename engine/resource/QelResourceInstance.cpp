// The plain resource and its factory.
#include "resource/QelResourceInstance.h"

#include "structure/QelStructure.h"

// The persistent instance goes first (its base destructor runs before the
// resource part's): what the resource's clean-up changes is not saved.
QelResourceInstance::~QelResourceInstance() = default;

void QelResourceInstance::Factory::deleteResource(QelResource* pResource) {
  delete static_cast<QelResourceInstance*>(pResource);
}

QelResourceInstance* QelResourceInstance::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  QelResourceInstance* pResource = new QelResourceInstance(pDescriptor);
  QelImmStr strId(pResource->getId());
  QelStructure::current->addOrReplaceResource(pResource);
  // A refused name has deleted the resource.
  return QelStructure::current->locateResource(strId.getHandle()) == pResource ? pResource : nullptr;
}
