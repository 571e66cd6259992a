// QelResourceInstance: the plain resource, of nature "Resource": a name in
// the structure with variables, relationships, requests and agent links,
// and no behaviour of its own. The structure creates it for CreateResource
// (its operators are public) and deletes it through its factory; objects
// come from a class pool of the structure partition and are members of the
// resource-instance store from construction to destruction.
//
// Destruction drops the store entry and the saved record first, then the
// resource part: the clean-up of the resource raises no persistent update.
#pragma once

#include "memory/QelClassPool.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "resource/QelResource.h"

class QelResourceInstance : public QelResource,
                            public QelGlobClassPool<QelPart::Structure, QelResourceInstance, 512>::Element,
                            public QelPersistentInstance<QelResourceInstance> {
 public:
  typedef QelPersistentRecord::ResourceInstance PersistentDescriptor;

  class Factory : public QelResource::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary) : QelResource::Factory("Resource", pDictionary, &cv_pFactory) {}
    // Destroys the resource; null is ignored.
    void deleteResource(QelResource* pResource) override;
    // A saved resource handed to the structure (addOrReplaceResource); null
    // when it could not be entered.
    static QelResourceInstance* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(QelResourceInstance*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // A resource of the source (may be none), not yet named.
  explicit QelResourceInstance(QelConfig::Source* pSource) : QelResource(pSource) {}
  explicit QelResourceInstance(const PersistentDescriptor* pDescriptor) : QelResource(pDescriptor) {}
  ~QelResourceInstance() override;

  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  // Queues the resource once on the current store for the next save.
  void handlePersistentUpdate() override { QelPersistentInstance<QelResourceInstance>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
    QelResource::setupPersistentDescriptor(pDescriptor);
  }
};
