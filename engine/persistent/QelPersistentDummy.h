// QelPersistentDummy: the placeholder class of two store slots that no
// longer hold live objects. Nothing creates such an object; saved entries in
// its slots restore to no object.
#pragma once

#include <cstdint>

#include "persistent/QelPersistentStorageAllocator.h"
#include "persistent/QelPersistentStore.h"

class QelPersistentDummy : public QelPersistentInstance<QelPersistentDummy> {
 public:
  struct PersistentDescriptor : QelPersistentStorageRegion<PersistentDescriptor>::Element {
    QelPersistent::Handle hSomething;
    uint32_t uSomething;
  };

  struct Factory {
    // No object results.
    static QelPersistentDummy* restoreObject(const PersistentDescriptor*) { return nullptr; }
    static constexpr void (*completeRestoreMethod)(QelPersistentDummy*) = nullptr;
  };

  // Writes nothing.
  void setupPersistentDescriptor(PersistentDescriptor*) {}

 private:
  QelPersistentDummy() = delete;
};

static_assert(sizeof(QelPersistentDummy::PersistentDescriptor) == 8, "placeholder record is 8 bytes");
