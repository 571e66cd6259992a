// QelStructure::Event: an event definition of the structure, the data an
// automation event of one kind carries. A kind is named by two numbers, its
// family and its type; the definition lists its parameters in order, each
// naming where its value comes from: the resource's name (type 1), or the
// number (2), the text (3) or both (4) of the resource variable its
// qualifier names.
//
// generate writes one event of a resource into an agent proxy's events
// table: a row of family and type, then a block per parameter; query writes
// the definition itself as a row of a query table.
//
// A definition is a configuration object of the structure partition (its
// id is "family:type"), owned by the structure's collection of events and
// saved through its typed store. Every parameter holds one use of its
// qualifier. Its destructor takes it out of the structure.
#pragma once

#include <stdint.h>

#include "config/qelcfg.h"
#include "containers/QelImmStr.h"
#include "containers/QelList.h"
#include "memory/QelClassPool.h"
#include "dvect/qeldvect_outmsg.h"
#include "memory/QelPart.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"

class QelAgentProxy;
class QelResource;

class QelStructureEvent : public QelGlobClassPool<QelPart::Structure, QelStructureEvent, 64>::Element,
                          public QelConfigFor<QelPart::Structure>::Object,
                          public QelPersistentInstance<QelStructureEvent> {
 public:
  class Param;
  typedef QelListFor<QelStructureEvent, Param> CollOfParams;
  typedef QelPersistentRecord::StructureEvent PersistentDescriptor;

  // The identity of a definition; ordered by family, then type, both
  // unsigned.
  class Key {
   public:
    Key(uint32_t uFamily, uint32_t uType) : iv_uFamily(uFamily), iv_uType(uType) {}
    uint32_t getFamily() const { return iv_uFamily; }
    uint32_t getType() const { return iv_uType; }
    // -1, 0 or 1 as this key lies below, at or above the other.
    int operator-(const Key& other) const;

   private:
    uint32_t iv_uFamily;
    uint32_t iv_uType;
  };

  // The nature "Event": deletes definitions and restores them from their
  // records.
  class Factory : public QelConfig::Object::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary)
        : QelConfig::Object::Factory("Event", pDictionary, &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* pObject) override {
      if (pObject != nullptr) delete static_cast<QelStructureEvent*>(pObject);
    }
    // A definition from the record, handed to the structure
    // (addOrReplaceEvent), which deletes one of the same key.
    static QelStructureEvent* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(QelStructureEvent*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // Parameter type ids.
  enum ParamType : uint32_t { ptResourceName = 1, ptVariableNumber = 2, ptVariableText = 3, ptVariableBoth = 4 };

  // A new definition without parameters, of the update configuration
  // source (none without an open update).
  QelStructureEvent(uint32_t uFamily, uint32_t uType);
  // A saved definition with its parameters.
  explicit QelStructureEvent(const PersistentDescriptor* pDescriptor);
  // Removes every parameter and leaves the structure.
  ~QelStructureEvent() override;
  QelStructureEvent(const QelStructureEvent&) = delete;
  QelStructureEvent& operator=(const QelStructureEvent&) = delete;

  const Key& getKey() const { return iv_key; }
  uint32_t getFamily() const { return iv_key.getFamily(); }
  uint32_t getType() const { return iv_key.getType(); }

  // Appends a parameter holding one use of the qualifier (interned in the
  // structure's dictionary for the text form; null: none).
  void addParam(uint32_t uTypeId, QelImmStr::Handle* hQualifier);
  void addParam(uint32_t uTypeId, const char* szQualifier);
  // Removes every parameter, last to first.
  void cleanupParams();
  const CollOfParams& getParams() const { return iv_params; }

  // One event of the resource into the proxy's events table: the row of
  // family and type (getEventTable), then per parameter a block with its
  // type (0x16040), qualifier (0x16051) and value: the resource name as text
  // (0x16071) for type 1; else the variable's number (0x16060, not for type
  // 3) and its text (0x16071, not for type 2), where the resource has them.
  void generate(QelAgentProxy* pProxy, QelResource* pResource) const;
  // A row of family (0x16010) and type (0x16020), then a block per
  // parameter with its type (0x16040) and qualifier (0x16051).
  void query(QelDataVector::OutMsg::Table* pTable) const;

  // Configuration and persistence.
  //
  // "family:type" in decimal.
  void getConfigObjectId(IString& strId) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override { QelPersistentInstance<QelStructureEvent>::handlePersistentUpdate(); }
  // A redefinition adds its parameters again.
  void setDefaultConfigState() override { cleanupParams(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

 private:
  Key iv_key;
  CollOfParams iv_params;
};

class QelStructureEvent::Param : public QelGlobClassPool<QelPart::Structure, QelStructureEvent::Param, 128>::Element,
                                 public QelListFor<QelStructureEvent, QelStructureEvent::Param>::Element {
 public:
  // Takes one use of the qualifier.
  Param(uint32_t uTypeId, QelImmStr::Handle* hQualifier) : iv_uTypeId(uTypeId), iv_strQualifier(hQualifier) {}
  virtual ~Param() = default;

  uint32_t getTypeId() const { return iv_uTypeId; }
  QelImmStr::Handle* getQualifier() const { return iv_strQualifier.getHandle(); }

 private:
  uint32_t iv_uTypeId;
  QelImmStr iv_strQualifier;
};
