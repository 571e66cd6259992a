// Test support for the storage's media: a persistent class of small records
// (an id, a value, a reference to another item and an eight-byte text), a
// media directory, and helpers that run an update and a whole
// load and restore.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "persistent/QelPersistentMediaAccess.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStore.h"

namespace testitems {

using QelPersistent::Handle;
using QelPersistent::Storage;

class Item : public QelPersistentInstance<Item> {
 public:
  struct PersistentDescriptor : QelPersistentStorageRegion<PersistentDescriptor>::Element {
    uint32_t uId;
    uint32_t uValue;
    Handle hOther;
    char text[8];
    uint32_t uCheck;
  };
  struct Factory {
    static Item* restoreObject(const PersistentDescriptor* d) {
      char text[sizeof d->text];
      std::memcpy(text, d->text, sizeof text);
      Storage::current->translateChars(text, sizeof text);
      Item* p = new Item(d->uId, d->uValue, std::string(text, strnlen(text, sizeof text)));
      p->uSavedCheck = d->uCheck;
      p->hSavedOther = d->hOther;
      restored().push_back(p);
      return p;
    }
    static void completeRestore(Item* p) {
      Item* pOther = QelPersistentStore<Item>::current->locateObject(p->hSavedOther);
      p->pOther = pOther;
      p->uOtherId = pOther != nullptr ? pOther->uId : 0;
    }
    static inline void (*completeRestoreMethod)(Item*) = &completeRestore;
  };

  Item(uint32_t id, uint32_t value, std::string t = "") : uId(id), uValue(value), text(std::move(t)) {}

  static uint32_t check(uint32_t id, uint32_t value) { return id * 2654435761u ^ value; }
  void setupPersistentDescriptor(PersistentDescriptor* d) {
    d->uId = uId;
    d->uValue = uValue;
    d->hOther = pOther != nullptr ? pOther->getPersistentHandle() : 0;
    std::memset(d->text, 0, sizeof d->text);
    std::memcpy(d->text, text.data(), text.size() < sizeof d->text ? text.size() : sizeof d->text);
    d->uCheck = check(uId, uValue);
  }
  void changed() { QelPersistentStore<Item>::current->handleUpdate(this); }

  // Items restored since the last clearRestored, owned by the list.
  static std::vector<Item*>& restored() {
    static std::vector<Item*> v;
    return v;
  }
  static void clearRestored() {
    for (Item* p : restored()) delete p;
    restored().clear();
  }

  uint32_t uId, uValue;
  std::string text;
  Item* pOther = nullptr;
  uint32_t uOtherId = 0, uSavedCheck = 0;
  Handle hSavedOther = 0;
};

const int kItemSlot = 10;

inline struct ItemRegistration {
  ItemRegistration() { Storage::registerStore(kItemSlot, &QelPersistentStore<Item>::create); }
} s_itemRegistration;

// A state of the model: value (and other's id) by item id.
typedef std::map<uint32_t, std::pair<uint32_t, uint32_t>> State;

// A fresh media directory, removed with its files; under /dev/shm where there
// is one: flushes to it cost nothing. Built from an existing path, it takes
// that directory over.
struct MediaDir : qel::testsupport::TempDir {
  MediaDir() : qel::testsupport::TempDir(inMemory("qelmedia")) {}
  explicit MediaDir(std::string existing) : qel::testsupport::TempDir(adopt(std::move(existing))) {}
};

// Load report that keeps the last failure.
struct Report : QelPersistent::LoadReport {
  void setRetCode(QelDataVector::RetCode c, QelDataVector::RetCodeReason r, const char* d) override {
    code = c;
    reason = r;
    details = d != nullptr ? d : "";
  }
  unsigned code = 0, reason = 0;
  std::string details;
};

// A whole update; false when writing is (or was switched) off.
inline bool commit(Storage& storage) {
  storage.completeUpdate(storage.update(0));
  return !storage.areUpdatesDisabled();
}

// Loads and restores the storage's media into a fresh storage of the kind;
// the restored state, or false in *pfLoaded.
inline State loadState(const std::string& dir, QelPersistent::Media media, uint32_t uSegmentSize,
                       bool* pfLoaded, Report* pReport = nullptr, int fDeleteImages = 0) {
  Item::clearRestored();
  Storage storage(media, uSegmentSize);
  storage.setMediaDirectory(dir.c_str());
  Report local;
  Report& r = pReport != nullptr ? *pReport : local;
  IString set, level, version, location;
  State state;
  *pfLoaded = storage.initLoad(&r, set, level, version, location, nullptr, nullptr);
  if (*pfLoaded) *pfLoaded = storage.load(&r);
  if (!*pfLoaded) {
    storage.cancelLoad();
  } else {
    storage.restore(fDeleteImages);
    for (Item* p : Item::restored()) {
      if (p->uSavedCheck != Item::check(p->uId, p->uValue)) *pfLoaded = false;
      state[p->uId] = {p->uValue, p->uOtherId};
    }
  }
  Item::clearRestored();
  // Leaves the media as it is.
  storage.disableUpdates();
  return state;
}

}  // namespace testitems
