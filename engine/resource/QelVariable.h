// QelVariable: a variable value of a resource (identifier, unsigned number,
// optional text), with the interning of variable identifiers in the structure
// partition's dictionary. A number of 0 without a text stands for a variable
// that does not exist.
//
// QelVariable::ChangeDescriptor names a changed variable and its resource for
// the length of one notice; QelVariable::Dependent is what every watcher of
// resource variables implements.
//
// QelVariable::HistoryMap: per variable identifier, a persistent
// configuration object mapping value numbers to history messages, in
// ascending order of the number.
#pragma once

#include <stdint.h>

#include "config/qelcfg.h"
#include "containers/QelImmStr.h"
#include "memory/QelClassPool.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "resource/QelDependencies.h"
#include "resource/QelLogic.h"

class QelResource;

class QelVariable {
 public:
  class ChangeDescriptor;
  class Dependent;
  class HistoryMap;

  // The structure partition's dictionary.
  static QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

  // Interning; null in, null out; each acquire adds one use.
  static QelImmStr::Handle* acquireHandle(const char* szId) {
    return szId != nullptr ? dictionary()->acquireHandle(szId) : nullptr;
  }
  static QelImmStr::Handle* acquireHandle(QelImmStr::Handle* hId) {
    QelImmStr::incUsage(hId);
    return hId;
  }
  static QelImmStr::Handle* acquireHandle(QelImmStr::PersistentHandle hId) {
    return hId != 0 ? dictionary()->acquireHandle(hId) : nullptr;
  }
  // A qualified name "identifier@resource": the identifier's handle (one
  // use), the resource when it exists, else its interned name (one use, the
  // caller's) so that the caller can wait for it.
  static QelImmStr::Handle* acquireHandle(const char* szName, QelResource*& pResource,
                                          QelImmStr::Handle*& hResourceId);
  // The entry of the text, or null; nothing interned, no use added. A text
  // of the engine's vocabulary is the handle the vocabulary holds.
  static QelImmStr::Handle* locateHandle(const char* szId) {
    if (szId == nullptr) return nullptr;
    if (QelImmStr::Handle* h = QelLogic::locateHeldHandle(szId)) return h;
    return dictionary()->locateHandle(szId);
  }
  static void releaseHandle(QelImmStr::Handle* hId) { QelImmStr::decUsage(hId); }
  static void incUsage(QelImmStr::Handle* hId) { QelImmStr::incUsage(hId); }
  static void decUsage(QelImmStr::Handle* hId) { QelImmStr::decUsage(hId); }
  static const IString& getIdText(QelImmStr::Handle* hId) { return QelImmStr::getText(hId); }

  QelVariable(QelImmStr::Handle* hId, uint32_t uNumber, QelImmStr::Handle* hText)
      : iv_strId(hId), iv_uNumber(uNumber), iv_strText(hText) {}
  QelVariable(QelImmStr::Handle* hId, uint32_t uNumber, const char* szText)
      : iv_strId(hId), iv_uNumber(uNumber), iv_strText(szText, dictionary()) {}
  QelVariable(const QelVariable&) = default;
  QelVariable& operator=(const QelVariable&) = default;
  ~QelVariable() = default;

  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getText() const { return iv_strText; }
  QelImmStr::Handle* getHandle() const { return iv_strId.getHandle(); }
  uint32_t getNumber() const { return iv_uNumber; }
  bool hasText() const { return !iv_strText.isNull(); }
  void setNumber(uint32_t uNumber) { iv_uNumber = uNumber; }
  void setText(const char* szText) { iv_strText.setText(szText, dictionary()); }
  void setText(QelImmStr::Handle* hText) { iv_strText.setHandle(hText); }
  void setHandle(QelImmStr::Handle* hId) { iv_strId.setHandle(hId); }

 protected:
  QelImmStr iv_strId;
  uint32_t iv_uNumber;
  QelImmStr iv_strText;
};

class QelVariable::ChangeDescriptor {
 public:
  ChangeDescriptor(QelImmStr::Handle* hVariable, QelResource* pResource)
      : iv_hVariable(hVariable), iv_pResource(pResource) {}
  QelImmStr::Handle* iv_hVariable;
  QelResource* iv_pResource;
};

class QelVariable::Dependent : public QelDependentOn<QelResource> {
 public:
  // A watched variable changed; the new value is read from the resource.
  virtual void variableChanged(ChangeDescriptor* pDescriptor) = 0;

 protected:
  ~Dependent() = default;
};

class QelVariable::HistoryMap : public QelGlobClassPool<QelPart::Structure, QelVariable::HistoryMap, 64>::Element,
                                public QelConfigFor<QelPart::Structure>::Object,
                                public QelPersistentInstance<QelVariable::HistoryMap> {
 public:
  typedef QelPersistentRecord::VariableHistoryMap PersistentDescriptor;

  class MapElem : public QelGlobClassPool<QelPart::Structure, MapElem, 128>::Element {
   public:
    // Takes one use of the message.
    MapElem(uint32_t uNumber, QelImmStr::Handle* hMessage, int32_t fInsertText)
        : iv_uNumber(uNumber), iv_strMessage(hMessage), iv_fInsertText(fInsertText) {}
    uint32_t iv_uNumber;
    QelImmStr iv_strMessage;
    int32_t iv_fInsertText;
  };
  class MapKeyOps {
   public:
    typedef uint32_t Key;
    typedef MapElem* Elem;
    static Key const& getKey(Elem const& e) { return e->iv_uNumber; }
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->iv_uNumber); }
  };
  typedef QelGlobPoolPtrKeySet<MapKeyOps, QelPart::Structure, 64, 16, 16, 4> Map;

  class Factory : public QelConfig::Object::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary)
        : QelConfig::Object::Factory("VariableHistoryMap", pDictionary, &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* pObject) override {
      delete static_cast<HistoryMap*>(pObject);
    }
    // Rebuilds a saved map and hands it to the structure.
    static HistoryMap* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(HistoryMap*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // An empty map of the identifier, owned by the update configuration source.
  explicit HistoryMap(QelImmStr::Handle* hId);
  // A saved map.
  explicit HistoryMap(const PersistentDescriptor* pDescriptor);
  // Empties the map and leaves the structure's collection.
  ~HistoryMap() override;

  // Sets the message of the value (one use of the message kept).
  void addMessage(uint32_t uNumber, QelImmStr::Handle* hMessage);
  void addMessage(uint32_t uNumber, const char* szMessage);
  // 1 when an entry was removed (the map is then queued for saving).
  int removeMessage(uint32_t uNumber);
  // The message of the value and its insert flag; null and 0 without one.
  QelImmStr::Handle* locateMessage(uint32_t uNumber, int32_t& fInsertText) const;
  bool isEmpty() const { return iv_map.isEmpty(); }
  const QelImmStr& getId() const { return iv_strId; }
  const Map& getMap() const { return iv_map; }
  // A row: the identifier, the source, and a block per entry.
  void query(QelDataVector::OutMsg::Table* pTable) const;
  // Frees every entry, last to first.
  void cleanupMap();
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

  void getConfigObjectId(IString& strId) const override { strId = iv_strId.getText(); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override { QelPersistentInstance<HistoryMap>::handlePersistentUpdate(); }
  void setDefaultConfigState() override { cleanupMap(); }

  static constexpr const char cv_szInsertText[] = "%TEXT%";

 private:
  QelImmStr iv_strId;
  Map iv_map;
};
