// The model's surroundings for tests: a structure (the structure partition
// and its dictionary), the structure's configuration owner with a source, a
// concrete persistent resource class with its factory, and a watcher of
// resource variables that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/qelcfg.h"
#include "persistent/QelPersistentStoreSlots.h"
#include "resource/QelLogic.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"
#include "vorla_host.h"

namespace modeltest {

// A plain resource saved in the resource-instance record.
class Res : public QelResource, public QelPersistentInstance<Res> {
 public:
  typedef QelPersistentRecord::ResourceInstance PersistentDescriptor;
  class Factory : public QelResource::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary) : QelResource::Factory("Resource", pDictionary, &cv_pFactory) {}
    void deleteResource(QelResource* pResource) override {
      ++cv_nDeleted;
      delete pResource;
    }
    static Res* restoreObject(const PersistentDescriptor* pDescriptor) {
      Res* pRes = new Res(pDescriptor);
      QelImmStr strId(pRes->getId());
      QelStructure::current->addOrReplaceResource(pRes);
      // A refused record has deleted the resource.
      return QelStructure::current->locateResource(strId.getHandle()) == pRes ? pRes : nullptr;
    }
    static constexpr void (*completeRestoreMethod)(Res*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;
  static inline int cv_nDeleted = 0;

  explicit Res(QelConfig::Source* pSource) : QelResource(pSource) {}
  explicit Res(const PersistentDescriptor* pDescriptor) : QelResource(pDescriptor) {}

  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override {
    ++nPersistentUpdates;
    QelPersistentInstance<Res>::handlePersistentUpdate();
  }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
    QelResource::setupPersistentDescriptor(pDescriptor);
  }

  int nPersistentUpdates = 0;
};

inline void registerStores() {
  QelPersistent::Storage::registerStore(QelPersistent::SLOT_RESOURCE_INSTANCE, &QelPersistentStore<Res>::create);
}

// A watcher of resource variables: records each notice and what it read,
// and follows the resource by name when it goes and comes back.
class Watcher : public QelVariable::Dependent {
 public:
  struct Notice {
    std::string strVariable;
    uint32_t uNumber;
    bool fText;
  };
  Watcher(QelResource* pResource, const char* szVariable)
      : iv_strVariable(szVariable, QelStructure::current), iv_pResource(pResource) {
    pResource->addDependency(iv_strVariable.getHandle(), this);
  }
  ~Watcher() {
    if (iv_pResource != nullptr) iv_pResource->removeDependency(iv_strVariable.getHandle(), this);
    if (QelStructure::current != nullptr) QelStructure::current->removeBrokenDependencies(this);
  }
  void breakDependency(QelResource* pResource) override {
    ++nBroken;
    pResource->removeDependency(iv_strVariable.getHandle(), this);
    QelStructure::current->addBrokenDependency(pResource->getId().getHandle(), this);
    iv_pResource = nullptr;
  }
  void restoreDependency(QelResource* pResource) override {
    ++nRestored;
    QelStructure::current->removeBrokenDependency(pResource->getId().getHandle(), this);
    pResource->addDependency(iv_strVariable.getHandle(), this);
    iv_pResource = pResource;
  }
  void variableChanged(QelVariable::ChangeDescriptor* d) override {
    QelImmStr::Handle* hText = nullptr;
    uint32_t u = d->iv_pResource->getVariable(d->iv_hVariable, hText);
    notices.push_back({static_cast<const char*>(QelImmStr::getText(d->iv_hVariable)), u, hText != nullptr});
  }
  QelResource* resource() const { return iv_pResource; }

  std::vector<Notice> notices;
  int nBroken = 0;
  int nRestored = 0;

 private:
  QelImmStr iv_strVariable;
  QelResource* iv_pResource;
};

// A structure, its configuration owner and a source "src"; resources made
// here are named in the structure and owned by the source.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_host_trace_clear();
    QelStructure::createInstance();
    owner = std::make_unique<QelConfigFor<QelPart::Structure>::Owner>();
    factory = std::make_unique<Res::Factory>(QelStructure::current);
    source = owner->locateOrAddConfigSource("src");
  }
  void TearDown() override {
    owner.reset();
    factory.reset();
    QelStructure::destroyInstance();
  }

  static QelStructure& structure() { return *QelStructure::current; }
  static QelImmStr str(const char* text) { return QelImmStr(text, QelStructure::current); }
  static QelImmStr::Handle* h(const char* text) { return QelStructure::current->locateHandle(text); }
  static std::string text(QelImmStr::Handle* hText) { return static_cast<const char*>(QelImmStr::getText(hText)); }

  // A new resource named name, entered and set up.
  Res* make(const char* name) {
    Res* r = new Res(source);
    EXPECT_EQ(r, structure().addResource(r, name)) << name;
    r->setup();
    return r;
  }
  // The number and text of a variable of a resource.
  static uint32_t num(const QelResource* r, const char* id) { return r->getVariable(id); }
  static std::string txt(const QelResource* r, const char* id) {
    const char* sz = r->getVarStr(id);
    return sz != nullptr ? sz : "";
  }

  std::unique_ptr<QelConfigFor<QelPart::Structure>::Owner> owner;
  std::unique_ptr<Res::Factory> factory;
  QelConfig::Source* source = nullptr;
};

}  // namespace modeltest
