// QelResource::Message: a policy message, a named text that the policy
// defines once with the message classes it belongs to. Sending it about a
// resource (QelResource::sendMessage) gives every agent proxy that
// subscribed, for some subscriber, to one of its classes on that resource one
// row in the proxy's messages table.
//
// Subscriptions are relationships of the subscribing resources to the
// resource: in the resource's backward relationships, the directory
// "Subscribe" holds one directory per subscriber (the last part of its path
// is the subscriber id), and each relationship in it stands for one class
// (the last part of its id). A proxy receives at most one row per subscriber
// and send, however many of the message's classes the subscriber holds.
//
// A message is a configuration object of the structure partition, owned by
// the structure and saved through its typed store. It holds one use of its
// id, its text and each class id.
#pragma once

#include <stdint.h>

#include "config/qelcfg.h"
#include "containers/QelImmStr.h"
#include "memory/QelClassPool.h"
#include "memory/QelPoolPtrSet.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "resource/QelResource.h"

class QelResource::Message : public QelGlobClassPool<QelPart::Structure, QelResource::Message, 128>::Element,
                             public QelPersistentInstance<QelResource::Message>,
                             public QelConfigFor<QelPart::Structure>::Object {
 public:
  typedef QelPersistentRecord::ResourceMessage PersistentDescriptor;
  // The class ids, by handle identity; each holds one use.
  typedef QelGlobPoolPtrSet<QelImmStr::Handle*, QelPart::Structure, 128, 64, 16, 4> CollOfClasses;

  // The nature "Message": deletes messages and restores them from their
  // records.
  class Factory : public QelConfig::Object::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary)
        : QelConfig::Object::Factory("Message", pDictionary, &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* pObject) override {
      if (pObject != nullptr) delete static_cast<Message*>(pObject);
    }
    // A message from the record, handed to the structure (addOrReplaceMessage);
    // null for a record without id.
    static Message* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(Message*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // A message of the update configuration source without classes; one use
  // of each handle.
  Message(QelImmStr::Handle* hId, QelImmStr::Handle* hText);
  // A saved message with its classes.
  explicit Message(const PersistentDescriptor* pDescriptor);
  // Releases its classes and leaves the structure.
  ~Message() override;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getText() const { return iv_strText; }
  void setText(QelImmStr::Handle* hText) { iv_strText.setHandle(hText); }

  // Classes.
  //
  // Adds the class (interned in the structure's dictionary, one use taken);
  // a class already held stays once, with one use.
  void addClass(const char* szClassId);
  void addClass(QelImmStr::Handle* hClassId);
  // Takes over one use of the handle: inserted, or released again when the
  // class is held already.
  void addClassId(QelImmStr::Handle* hClassId);
  // Whether the class is held; a text that is not interned is no class of
  // any message (nothing is interned).
  bool hasClass(QelImmStr::Handle* hClassId) const;
  bool hasClass(const char* szClassId) const;
  // Removes every class and releases its use.
  void cleanupClasses();
  uint32_t getNumOfClasses() const { return iv_collOfClasses.numberOfElements(); }
  const CollOfClasses& getClasses() const { return iv_collOfClasses; }

  // A row: id, text and the configuration source, then a block per class.
  void query(QelDataVector::OutMsg::Table* pTable) const;

  // Configuration and persistence.
  void getConfigObjectId(IString& strId) const override { strId = iv_strId.getText(); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  // A reload's new definition adds the classes again.
  void setDefaultConfigState() override { cleanupClasses(); }
  void handlePersistentUpdate() override { QelPersistentInstance<Message>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

 private:
  QelImmStr iv_strId;
  QelImmStr iv_strText;
  CollOfClasses iv_collOfClasses;
};
