// QelConfig::Manager: brings a configuration set into the engine in two
// steps and keeps track of what is applied.
//
// A read finds the set (location, map member, set file), reads and
// preprocesses every part that is new or changed, registers it and reports
// what an apply would change; nothing in the model changes. An apply runs
// the procedure of every new part, deletes the parts the set no longer names
// with everything they configured, and makes the set current; a cancel
// throws the read away. Any failure of a read undoes the read.
//
// Invariant between operations: every registered part is in exactly one of
// the two lists. The current list holds the applied parts (during a pending
// update only the obsolete ones); the updated list holds, while an update is
// pending, every part the new set names in the order of its lines. A part is
// new while it holds its message: from its read until its apply.
//
// Included by qelcfg.h; not to be included on its own.
#pragma once

class QelConfig::Manager {
 public:
  enum ReadAction { Initial = 0, Refresh = 1, Recover = 2 };
  enum ApplyAction { UpdateConfig = 1, CancelConfigUpdate = 2 };

  // The failure of a read: the reason and its details.
  class ConfigReadError {
   public:
    ConfigReadError(QelDataVector::RetCodeReason nReason, const IString& strDetails)
        : iv_retCodeReason(nReason), iv_strDetails(strDetails) {}
    QelDataVector::RetCodeReason getRetCodeReason() const { return iv_retCodeReason; }
    const IString& getDetails() const { return iv_strDetails; }

   private:
    QelDataVector::RetCodeReason iv_retCodeReason;
    IString iv_strDetails;
  };

  // Closes the stream it holds (if any) on every path.
  class FileCloser {
   public:
    explicit FileCloser(FILE* pFile) : iv_pFile(pFile) {}
    ~FileCloser() {
      if (iv_pFile != nullptr) fclose(iv_pFile);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    FILE* get() const { return iv_pFile; }

   private:
    FILE* iv_pFile;
  };

  // The read response table: id and scope, and its five columns (level,
  // location, new parts, obsolete parts, non-parts change).
  static constexpr unsigned int kReadResponseTableId = 0x80000101u;
  static constexpr unsigned int kReadResponseColumns[5] = {0x9011, 0x9021, 0x9030, 0x9040, 0x9050};
  // Its table descriptor (a QelDataVector::TableDescriptor).
  static const unsigned int cv_readConfigResponseTableDescriptorData[16];
  // The fixed member name of the map in a location without parenthesis.
  static constexpr const char* kMapMember = "QJRBNDMP";

  // Idle, no parts. The engine's manager is the administration
  // structure's.
  Manager();
  // Deletes every part.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Reads the set of szConfigId at szConfigLocation and registers its parts;
  // a failure undoes the read and is reported as return code 8.
  void readConfig(WorkItem* pWorkItem, const char* szConfigId, const char* szConfigLocation);
  // No effect.
  void recoverConfig(WorkItem*, int) {}
  // Applies the pending read.
  void updateConfig(WorkItem* pWorkItem);
  // Throws the pending read away: 1, or 0 when nothing was pending (with a
  // work item then reported as return code 4).
  int cancelConfigUpdate(WorkItem* pWorkItem);
  // Throws a pending read away as a cancel does, but reports and saves
  // nothing; true when something was pending. For the engine's teardown:
  // the new parts' messages hold texts and procedures of the request and
  // Structure partitions, so they must go before those partitions do.
  bool discardConfigUpdate();
  // The part whose procedure runs during an apply, else null.
  Part* getCurrentConfigPart() const { return iv_pCurrentConfigPart; }
  // Files a restored part as applied, replacing one of the same id.
  void addOrReplaceConfigPart(Part* pPart);
  // Rows of the applied set's name, level and version, then the rows of
  // every applied part.
  void queryConfigInfo(Table* pTable) const;
  // Switches the storage's writing on with the media kind and saves
  // everything anew.
  void saveConfig(QelPersistent::Media media);

  // The file side of a read (static: they touch no manager state).
  //
  // Splits a location into the prefix of member names and the map's name.
  static void parseConfigLocation(IString& strConfigPDS, IString& strConfigMAP, const char* szConfigLocation);
  // The set file's name for the configuration id, from the map.
  static void getConfigSet(const char* szConfigId, IString& strConfigSET, const IString& strConfigPDS,
                           const IString& strConfigMAP);
  // The file name of a member: prefix + member (+ ")" (+ "'")). Members
  // that would leave the location are refused.
  static IString memberName(const IString& strConfigPDS, const IString& strMember);
  // The bytes of a part file, every length checked against the file.
  static PartData* readConfigPartFile(const IString& strConfigPART);

  // State, for queries and tests.
  const IString& getConfigSet() const { return iv_strConfigSet; }
  const IString& getConfigLevel() const { return iv_strConfigLevel; }
  const IString& getConfigVersion() const { return iv_strConfigVersion; }
  const IString& getConfigLocation() const { return iv_strConfigLocation; }
  const IString& getNewConfigSet() const { return iv_strNewConfigSet; }
  const IString& getNewConfigLevel() const { return iv_strNewConfigLevel; }
  const IString& getNewConfigVersion() const { return iv_strNewConfigVersion; }
  const IString& getNewConfigLocation() const { return iv_strNewConfigLocation; }
  bool obsoletePartsFound() const { return iv_fObsoletePartsFound; }
  bool nonPartsConfigChange() const { return iv_fNonPartsConfigChange; }
  typedef QelListFor<QelConfig::Manager, QelConfig::Part> PartList;
  const PartList& currentParts() const { return *iv_pListOfCurrentParts; }
  const PartList& updatedParts() const { return *iv_pListOfUpdatedParts; }
  unsigned int numberOfParts() const { return iv_collOfParts.numberOfElements(); }
  // The registered part of the id text, or null.
  Part* locatePart(const char* szPartId) const;

 private:
  friend class ::QelStaticSetup;  // lists the collection's size classes

  typedef QelGlobPoolPtrKeySet<QelObjectCollByIdKeyOps<QelConfig::Part>, QelPart::Admin, 8, 4, 8, 4> PartColl;

  void readConfigSet(WorkItem* pWorkItem, const IString& strConfigSET, const IString& strConfigPDS,
                     int& fNewPartsFound);
  void registerPartLine(WorkItem* pWorkItem, const IString& strPartName, Part::Type type,
                        const IString& strConfigPART, const IString& strPartId, int& fNewPartsFound);
  PartMessage* readConfigPart(WorkItem* pWorkItem, Part::Type partType, const IString& strConfigPART,
                              const IString& strConfigPartId);
  void endRead(WorkItem* pWorkItem, const IString& strConfigPDS, const IString& strConfigSET, int fNewPartsFound);
  void completeConfigUpdate(int fCanceled);
  void toggleListsOfParts();
  void saveChanges();
  void cleanupParts();
  void removePart(Part* pPart);

  // Every registered part, new or applied, by its interned id; owned.
  PartColl iv_collOfParts;
  int32_t iv_nListToggle;
  // The applied configuration's texts and those of the pending read.
  IString iv_strConfigSet, iv_strConfigLevel, iv_strConfigVersion, iv_strConfigLocation;
  IString iv_strNewConfigSet, iv_strNewConfigLevel, iv_strNewConfigVersion, iv_strNewConfigLocation;
  // The two lists in their present roles.
  PartList* iv_pListOfCurrentParts;
  PartList* iv_pListOfUpdatedParts;
  PartList iv_arrListOfParts[2];
  Part* iv_pCurrentConfigPart;
  bool iv_fObsoletePartsFound;
  bool iv_fNonPartsConfigChange;
};
