// The configuration layer's surroundings for tests: the administration
// structure (its partition, storage, schedule structure and manager), the
// Structure partition with its owner, a concrete configuration object
// class, a work item that preprocesses and runs test part files, and
// writers of set files.
//
// A test part file is a 16-byte prefix and a payload text. The work item's
// preprocessing rejects a payload beginning with "BAD" (reporting 12). Its
// processing runs the payload: words "source:mode:obj,obj,..." open an
// update of the source in the structure's owner (mode C complete, P
// partial), declare the objects and complete it; "RC8" makes the part end
// with return code 8.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "memory/QelPart.h"
#include "persistent/QelPersistentStorage.h"
#include "config/qelcfg.h"
#include "config/qelcfg_path.h"
#include "structure/QelAdmStructure.h"
#include "structure/QelSchStructure.h"

namespace cfgtest {

using QelPersistent::Storage;
typedef QelConfigFor<QelPart::Structure> Struc;
typedef QelConfigFor<QelPart::Schedule> Sched;

// A configuration object of the resource structure, named by a text.
class Thing : public Struc::Object, public QelPersistentInstance<Thing> {
 public:
  struct PersistentDescriptor : QelConfig::Object::PersistentDescriptor,
                                QelPersistentStorageRegion<PersistentDescriptor>::Element {
    QelPersistent::Handle hName;
  };
  struct Factory : QelConfig::Object::Factory {
    Factory(QelImmStr::Dictionary* pDictionary) : QelConfig::Object::Factory("Thing", pDictionary, &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* pObject) override {
      ++cv_nDeleted;
      delete static_cast<Thing*>(pObject);
    }
    static Thing* restoreObject(const PersistentDescriptor* pDescriptor) { return new Thing(pDescriptor); }
    static constexpr void (*completeRestoreMethod)(Thing*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;
  static inline int cv_nDeleted = 0;
  static constexpr int kStoreSlot = 11;

  Thing(const char* szName, QelConfig::Source* pSource)
      : Struc::Object(pSource), iv_strName(szName, QelGlobPartFor<QelPart::Structure>::current) {}
  explicit Thing(const PersistentDescriptor* pDescriptor)
      : Struc::Object(pDescriptor),
        iv_strName(QelGlobPartFor<QelPart::Structure>::current->locateHandle(pDescriptor->hName)) {}

  void getConfigObjectId(IString& strId) const override { strId = iv_strName.getText(); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override { QelPersistentInstance<Thing>::handlePersistentUpdate(); }
  void setDefaultConfigState() override { ++iv_nResets; }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
    Struc::Object::setupPersistentDescriptor(pDescriptor);
    pDescriptor->hName = iv_strName.getPersistentHandle();
  }

  std::string name() const { return iv_strName.getText().c_str(); }
  int resets() const { return iv_nResets; }

 private:
  QelImmStr iv_strName;
  int iv_nResets = 0;
};

// Registers the test objects' store (the configuration classes and the
// dictionaries register their own).
inline void registerStores() {
  Storage::registerStore(Thing::kStoreSlot, &QelPersistentStore<Thing>::create);
}

inline const bool kStoresRegistered = (registerStores(), true);

// Names of the objects of a list, first to last.
inline std::vector<std::string> names(const QelConfig::Source::ObjectList& list) {
  std::vector<std::string> v;
  QelConfig::Source::ObjectList::Cursor c(list);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(static_cast<Thing*>(c.element())->name());
  return v;
}

// The engine's configuration surroundings: the administration structure
// (the Admin partition with the storage, the schedule structure and the
// manager) first, so that the dictionaries' entries are saved, then the
// Structure partition with its owner. The storage's image files go to
// mediaDirectory.
class Engine {
 public:
  explicit Engine(const std::string& mediaDirectory)
      : admin(makeAdmin(mediaDirectory)),
        adminDict(admin.get()),
        storage(adminDict.getPersistentStorage()),
        schedDict(*adminDict.getScheduleStructure()),
        schedOwner(schedDict),
        manager(*adminDict.getConfigManager()),
        factory(&strucDict) {}

  // Ends the administration structure last, as the engine does.
  struct AdminHolder {
    ~AdminHolder() { QelAdmStructure::destroyInstance(); }
    QelAdmStructure& get() const { return *QelAdmStructure::current; }
  };
  static AdminHolder makeAdmin(const std::string& mediaDirectory) {
    // Again at run time: the engine's own registrations, made during static
    // initialisation in an unspecified order, may have taken the slot.
    registerStores();
    QelAdmStructure::createInstance();
    QelAdmStructure::current->getPersistentStorage()->setMediaDirectory(mediaDirectory.c_str());
    return AdminHolder();
  }

  AdminHolder admin;
  QelAdmStructure& adminDict;
  Storage* storage;
  QelSchStructure& schedDict;
  Sched::Owner& schedOwner;
  QelConfig::Manager& manager;
  QelPart::Structure strucDict;
  Thing::Factory factory;
  Struc::Owner strucOwner;
};

// The bytes of a test part file.
inline std::string partFile(const std::string& payload, bool fOtherOrder = false, int nLengthDelta = 0) {
  std::string body = payload;
  while (body.size() % 4 != 0) body += ' ';
  uint32_t words[4] = {QelDataVector::boSameOrder, QelDataVector::ceASCII,
                       static_cast<uint32_t>(16 + body.size() + nLengthDelta), QelDataVector::mvAdministrationWorkItem};
  if (fOtherOrder)
    for (uint32_t& w : words) w = __builtin_bswap32(w);
  return std::string(reinterpret_cast<const char*>(words), sizeof words) + body;
}

// A temporary directory, configured as the directory of configuration
// locations while the object lives, holding the location "cfg/".
class ConfigDir {
 public:
  ConfigDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qelcfgXXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    if (p == nullptr) throw std::runtime_error("mkdtemp");
    iv_root = std::string(p) + "/";
    std::filesystem::create_directory(iv_root + kLocation);
    std::filesystem::create_directory(images());
    iv_scope = std::make_unique<QelConfinedPath::Scope>(QelConfinedPath::ConfigLocation, iv_root.c_str());
  }
  ~ConfigDir() {
    iv_scope.reset();
    std::filesystem::remove_all(iv_root);
  }
  ConfigDir(const ConfigDir&) = delete;
  ConfigDir& operator=(const ConfigDir&) = delete;

  // The location: a directory with its trailing "/", relative to the
  // configured directory.
  std::string location() const { return kLocation; }
  // The configured directory itself (absolute, with its "/").
  const std::string& root() const { return iv_root; }
  // The directory of the storage's image files (absolute).
  std::string images() const { return iv_root + "images/"; }
  void write(const std::string& member, const std::string& bytes) const {
    qel::testsupport::writeFile(iv_root + kLocation + member, bytes);
  }
  // A map naming set member SET for CFG1, and a set file of the lines.
  void writeSet(const std::string& lines, const std::string& set = "SET1") const {
    write(QelConfig::Manager::kMapMember, "* map\ncfg1 x " + set + "\n");
    write(set, lines);
  }

 private:
  static constexpr const char* kLocation = "cfg/";
  std::string iv_root;
  std::unique_ptr<QelConfinedPath::Scope> iv_scope;
};

// One administration work item.
class WorkItem : public QelConfig::WorkItem {
 public:
  struct Row {
    unsigned int uRetCode;
    QelDataVector::RetCodeReason nReason;
    std::string details;
    bool operator==(const Row&) const = default;
  };
  struct Table {
    std::string level, location;
    int fNew, fObsolete, fNonParts;
    bool operator==(const Table&) const = default;
  };
  class Message : public QelConfig::PartMessage {
   public:
    Message(QelConfig::PartData* pData, std::string strPayload)
        : PartMessage(pData), payload(std::move(strPayload)) {}
    std::string payload;
  };

  explicit WorkItem(Engine& engine) : iv_engine(engine) {}

  void setRetCode(QelDataVector::RetCode uRetCode, QelDataVector::RetCodeReason nReason,
                  const char* szDetails) override {
    rows.push_back({uRetCode, nReason, szDetails != nullptr ? szDetails : ""});
    raiseRetCode(uRetCode);
  }
  void raiseRetCode(unsigned int uRetCode) override {
    if (uRetCode > retCode) retCode = uRetCode;
  }
  unsigned int getRetCode() const override { return retCode; }
  void addReadResponseTable(const ReadResponse& row) override {
    tables.push_back({row.szLevel, row.szLocation, row.fNewPartsFound, row.fObsoletePartsFound,
                      row.fNonPartsConfigChange});
  }
  QelConfig::PartMessage* preprocessPart(int nPartType, QelConfig::PartData* pData, const char* szPartId) override {
    preprocessed.push_back(szPartId);
    const char* p = static_cast<const char*>(pData->getData());
    std::string payload = stripped(std::string(p + 16, pData->getLength() - 16));
    if (payload.rfind("BAD", 0) == 0) {
      setRetCode(QelDataVector::rcWorkItemError, QelDataVector::rsnUnknownInstruction, szPartId);
      return nullptr;
    }
    (void)nPartType;
    return new Message(pData, payload);
  }
  unsigned int processPart(int nPartType, QelConfig::PartMessage* pMessage) override {
    Message* pMsg = static_cast<Message*>(pMessage);
    slaves.emplace_back(pMsg);
    processed.push_back(pMsg->payload);
    types.push_back(nPartType);
    if (holdData) held.push_back(pMsg->getWorkItemData()->acquire());
    unsigned int uRetCode = 0;
    std::istringstream in(pMsg->payload);
    std::string w;
    while (in >> w) {
      if (w == "RC8") {
        uRetCode = 8;
        continue;
      }
      run(w);
    }
    return uRetCode;
  }
  void evaluateStructure() override { ++evaluations; }
  void recordDiagInfo(DiagRecordType type, const QelConfig::PartData* pData) override {
    recorded.push_back({type, pData->getLength()});
  }

  // "source:C|P:a,b,c"
  void run(const std::string& w) {
    size_t c1 = w.find(':'), c2 = w.find(':', c1 + 1);
    std::string source = w.substr(0, c1);
    QelConfig::UpdateMode mode = w.substr(c1 + 1, c2 - c1 - 1) == "P" ? QelConfig::PartialUpdate : QelConfig::CompleteUpdate;
    Struc::Owner& owner = iv_engine.strucOwner;
    owner.prepareConfigUpdate(source.c_str(), mode);
    QelConfig::Source* pSource = owner.getUpdateConfigSource();
    std::istringstream objs(w.substr(c2 + 1));
    std::string name;
    while (std::getline(objs, name, ',')) {
      Thing* pFound = nullptr;
      for (const auto* list : {&pSource->currentObjects(), &pSource->updatedObjects()}) {
        QelConfig::Source::ObjectList::Cursor cur(*list);
        for (bool f = cur.setToFirst(); f; f = cur.setToNext())
          if (static_cast<Thing*>(cur.element())->name() == name) pFound = static_cast<Thing*>(cur.element());
      }
      if (pFound != nullptr)
        pFound->performConfigUpdate(pSource);
      else
        new Thing(name.c_str(), owner.getUpdateConfigSource());
    }
    owner.completeConfigUpdate();
  }

  // Reasons of the rows, in order.
  std::vector<QelDataVector::RetCodeReason> reasons() const {
    std::vector<QelDataVector::RetCodeReason> v;
    for (const Row& r : rows) v.push_back(r.nReason);
    return v;
  }

  ~WorkItem() override {
    for (QelConfig::PartData* p : held) p->release();
  }

  std::vector<Row> rows;
  std::vector<Table> tables;
  std::vector<std::string> preprocessed, processed;
  std::vector<std::pair<DiagRecordType, uint32_t>> recorded;  // type and length of recorded part data
  std::vector<int> types;
  std::vector<std::unique_ptr<Message>> slaves;  // deleted with the work item
  std::vector<QelConfig::PartData*> held;        // references of "procedures"
  bool holdData = false;
  unsigned int retCode = 0;
  int evaluations = 0;

 private:
  static std::string stripped(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  Engine& iv_engine;
};

}  // namespace cfgtest
