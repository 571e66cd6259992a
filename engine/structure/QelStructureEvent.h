// QelStructure::Event: an event definition of the structure, the data an
// automation event of one kind carries. A kind is named by two numbers, its
// family and its type; the definition lists its parameters in order, each
// naming where its value comes from: the resource's name (type 1), or the
// number (2), the text (3) or both (4) of the resource variable its
// qualifier names.
//
// generate writes one event of a resource into an agent proxy's events
// table: a row of family and type, then a block per parameter.
//
// So far the definition itself: built by its owner, which deletes it while
// the structure partition exists. Every parameter holds one use of its
// qualifier.
#ifndef ENGINE_STRUCTURE_QELSTRUCTUREEVENT_H
#define ENGINE_STRUCTURE_QELSTRUCTUREEVENT_H

#include <stdint.h>

#include "containers/QelImmStr.h"
#include "containers/QelList.h"
#include "memory/QelClassPool.h"
#include "memory/QelPart.h"

class QelAgentProxy;
class QelResource;

class QelStructureEvent : public QelGlobClassPool<QelPart::Structure, QelStructureEvent, 64>::Element {
 public:
  class Param;
  typedef QelListFor<QelStructureEvent, Param> CollOfParams;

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

  // Parameter type ids.
  enum ParamType : uint32_t { ptResourceName = 1, ptVariableNumber = 2, ptVariableText = 3, ptVariableBoth = 4 };

  // A new definition without parameters.
  QelStructureEvent(uint32_t uFamily, uint32_t uType) : iv_key(uFamily, uType) {}
  // Removes every parameter.
  ~QelStructureEvent() { cleanupParams(); }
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

 private:
  Key iv_key;
  CollOfParams iv_params;
};

class QelStructureEvent::Param : public QelGlobClassPool<QelPart::Structure, QelStructureEvent::Param, 128>::Element,
                                 public QelListFor<QelStructureEvent, QelStructureEvent::Param>::Element {
 public:
  // Takes one use of the qualifier.
  Param(uint32_t uTypeId, QelImmStr::Handle* hQualifier) : iv_uTypeId(uTypeId), iv_strQualifier(hQualifier) {}

  uint32_t getTypeId() const { return iv_uTypeId; }
  QelImmStr::Handle* getQualifier() const { return iv_strQualifier.getHandle(); }

 private:
  uint32_t iv_uTypeId;
  QelImmStr iv_strQualifier;
};

#endif
