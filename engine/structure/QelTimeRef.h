// QelTime::Ref: a named, persistent offset from GMT in which policies give
// times of a local zone.
//
// The structure keeps its references by name. A reference that follows the
// local offset is created or set with QelTime::kLocalOffset; it then holds
// the local offset itself (0), never the reserved value. Changing an offset
// re-bases every pending timeout bound to the reference's name. References
// come from the structure partition's class pool and reach the structure
// only through QelStructure::current.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/IBoolean.h"
#include "memory/QelClassPool.h"
#include "containers/QelImmStr.h"
#include "memory/QelPart.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "base/QelTime.h"
#include "dvect/qeldvect_outmsg.h"

class QelTime::Ref : public QelGlobClassPool<QelPart::Structure, QelTime::Ref, 64>::Element,
                     public QelPersistentInstance<QelTime::Ref> {
 public:
  // The saved form: four 32-bit words, the names as storage addresses of
  // their saved texts.
  typedef QelPersistentRecord::TimeRef PersistentDescriptor;
  class Factory;

  // Columns of a reference's row in a response table.
  enum QueryColumn : uint32_t {
    TimeRefName = 0x15011,
    TimeRefDesc = 0x15021,
    TimeRefLocalFlag = 0x15030,
    TimeRefOffset = 0x15040
  };

  // A reference of the name and description (counted references taken);
  // kLocalOffset makes it follow the local offset.
  Ref(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription, uint32_t uOffsetFromGMT);
  // A reference rebuilt from its saved form; the names are found in the
  // structure's dictionary.
  explicit Ref(const PersistentDescriptor* pDescriptor);
  // Takes the reference out of the structure.
  ~Ref() override;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getDescription() const { return iv_strDescription; }
  void setDescription(QelImmStr::Handle* hDescription) { iv_strDescription.setHandle(hDescription); }
  bool isLocal() const { return iv_fLocal != 0; }
  uint32_t getOffsetFromGMT() const { return iv_uOffsetFromGMT; }

  // Sets the offset (kLocalOffset: follow the local one); the local flag
  // follows even when the offset stays. When the offset changes, the
  // structure re-bases the timeouts bound to this name and the result is
  // true; the caller then marks the reference changed.
  bool setOffsetFromGMT(uint32_t uOffsetFromGMT);

  // Fills the saved form from the fields, names as persistent handles.
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;
  // Adds this reference's row to a response table.
  void query(QelDataVector::OutMsg::Table* pTable) const;

  using QelGlobClassPool<QelPart::Structure, QelTime::Ref, 64>::Element::operator new;
  using QelGlobClassPool<QelPart::Structure, QelTime::Ref, 64>::Element::operator delete;

 private:
  QelImmStr iv_strId;           // name, interned in the structure partition
  QelImmStr iv_strDescription;  // free text
  IBoolean iv_fLocal;           // follows the local offset
  uint32_t iv_uOffsetFromGMT;   // sign-and-magnitude offset
};

static_assert(sizeof(QelTime::Ref::PersistentDescriptor) == 16, "saved time reference layout");
static_assert(offsetof(QelTime::Ref::PersistentDescriptor, hId) == 0);
static_assert(offsetof(QelTime::Ref::PersistentDescriptor, hDescription) == 4);
static_assert(offsetof(QelTime::Ref::PersistentDescriptor, fLocal) == 8);
static_assert(offsetof(QelTime::Ref::PersistentDescriptor, uOffsetFromGMT) == 12);

class QelTime::Ref::Factory {
 public:
  // Rebuilds a reference from its saved form and hands it to the structure,
  // which replaces a reference of the same name.
  static Ref* restoreObject(const PersistentDescriptor* pDescriptor);
  // Called for every restored reference after a restore when set; unset.
  static void (*completeRestoreMethod)(Ref*);
};
