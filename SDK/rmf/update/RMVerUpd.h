// RMVerUpd: the versioned update object of a set of configuration objects
// of one resource manager (replicated files, registry tables, resource
// classes with their class and resource tables). Every object carries a
// 64-bit committed version, the set a global one; they live in the set's
// control file "/var/qz/<cluster>/registry/<rm>[sub].vu" together with the
// objects' paths. The object registers with its RM control point for its
// whole life.
//
// Lock order: data lock (lockrd/lockwr), then the mutex (lock), then the
// protocol lock (lockrdForVU/lockwrForVU), then table and control point locks.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "registry/RMClassDef.h"
#include "update/RMUpdFormat.h"
#include "qz_cu_types.h"
#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace kelvo_rmf {
class RMTree;
class RMBaseTable;
}  // namespace kelvo_rmf

namespace RMF_NS {

class RMRmcp;
struct UnpackedUpdate;

using kelvo_rmf::RMClassDef;
using kelvo_rmf::RMTableDef;

// One entry of the caller's object list (read during construction only).
struct RMVuObject {
  uint32_t type;  // RMVU_REP_FILE ... RMVU_PERSISTENT_CLASS
  uint32_t id;    // unique in the list; never uses bit 0x10000
  void* pData;    // path format with one "%s", RMTableDef* or RMClassDef*
};

struct RMVuFilePart {
  uint32_t objNdx;
  char* pPath;
};
struct RMVuTablePart {
  uint32_t objNdx;
  RMTableDef* pDef;
  char* pPath;
  kelvo_rmf::RMBaseTable* pTable;
};
struct RMVuClassPart {
  RMClassDef* pDef;
  char* pClsTableName;  // null: no class table
  kelvo_rmf::RMBaseTable* pClsTable;
  uint32_t clsObjNdx;
  char* pResTableName;  // null: no resource table
  kelvo_rmf::RMBaseTable* pResTable;
  uint32_t resObjNdx;
  uint16_t id;  // resource class id
  // Attribute ids, 0xFFFFFFFF when the class has no such attribute.
  uint32_t resHandleId;
  uint32_t clsConfigChangedId;
  uint32_t clsChangedAttributesId;
  uint32_t clsResourceDefinedId;
  uint32_t clsResourceUndefinedId;
  uint32_t resConfigChangedId;
  uint32_t resChangedAttributesId;
};

// One object of the set, in list order.
struct RMVuObjectInt {
  uint32_t type;
  uint32_t object_id;
  union {
    RMVuFilePart file;    // RMVU_REP_FILE
    RMVuTablePart table;  // RMVU_PERSISTENT_TABLE, RMVU_LOCAL_TABLE
    RMVuClassPart cls;    // RMVU_LOCAL_CLASS, RMVU_PERSISTENT_CLASS
  };
};

// Applied state of one control-file slot.
struct RMAppliedInfo {
  uint64_t version;
  RMVuObjectInt* pObjectInfo;
  uint32_t changed;
};

struct RMVerData {
  pthread_mutex_t itsMutex;         // recursive
  pthread_rwlock_t itsRWLock;       // data lock
  pthread_rwlock_t itsRWLockForVU;  // protocol lock
  kelvo_rmf::RMTree* pItsTree;
  RMRmcp* pItsRmcp;
  RMVuObjectInt* pItsObjects;
  uint32_t itsNumObjects;
  char* pItsClusterName;
  char itsClusterId[64];
  ct_resource_id_t itsClusterRsrcId;
  uint64_t itsAppliedVersion;
  uint32_t itsKELVOActiveVersion;
  uint32_t itsProtocolVersion;  // 1, 2 or 3
  char* pItsCtlPath;            // null without persistent objects
  int itsCtlFd;                 // -1 when none
  uint32_t itsCtlFileLen;
  kelvo_rmf::RMCtlFile* pItsCtlFile;
  uint32_t itsNumCtlObjects;
  kelvo_rmf::RMUpdBufInfo itsUpdBuf;  // recording buffer
  kelvo_rmf::RMUpdObjs* pItsUpdObj;
  kelvo_rmf::RMUpdBufInfo itsUpdBufPending;  // hand-out buffer
  kelvo_rmf::RMUpdObjs* pItsUpdObjPending;
  kelvo_rmf::RMVersionInfo* pItsVersionMsg;  // room for either form
  RMAppliedInfo* pItsAppliedInfo;            // one per slot
  UnpackedUpdate* pItsUnpkdUpdHead;
  UnpackedUpdate* pItsUnpkdUpdTail;
  void* pItsCurUpdBuf;
};

class QZ_RMF_EXPORT RMVerUpd {
 public:
  // Opens or creates the objects' tables and files, reads the control file
  // or rebuilds it, and registers with pRmcp. Throws RMRmcpMissing,
  // RMClusterNameMissing, RMObjectListMissing, RMInvalidObject, RMOperError
  // and 2645-063 (0x18022); a failed construction undoes what it did.
  RMVerUpd(RMVuObject* pObjectListIn, uint32_t numObjects, RMRmcp* pRmcp, const char* pClusterName,
           const char* pSubName);
  virtual ~RMVerUpd();
  RMVerUpd(const RMVerUpd&) = delete;
  RMVerUpd& operator=(const RMVerUpd&) = delete;

  // Applies and commits the recorded updates on this node.
  virtual void doUpdates(char* pLocale);
  // Hooks of the update handlers, name first (file path or table name);
  // the defaults do nothing.
  virtual void repFileApplied(const char* pName, void* pData, unsigned int length, qz_structured_data_t* pOptions);
  virtual void repFileCommitted(const char* pName, void* pData, unsigned int length, qz_structured_data_t* pOptions);
  virtual void repFileAborted(const char* pName, void* pData, unsigned int length, qz_structured_data_t* pOptions);
  virtual void addRowApplied(const char* pName, char** pColumns, qz_value_t** ppValues, qz_data_type_t* pTypes,
                             unsigned int count, qz_structured_data_t* pOptions);
  virtual void addRowCommitted(const char* pName, char** pColumns, qz_value_t** ppValues, qz_data_type_t* pTypes,
                               unsigned int count, qz_structured_data_t* pOptions);
  virtual void addRowAborted(const char* pName, char** pColumns, qz_value_t** ppValues, qz_data_type_t* pTypes,
                             unsigned int count, qz_structured_data_t* pOptions);
  virtual void delRowApplied(const char* pName, char* pSelect, qz_structured_data_t* pOptions);
  virtual void delRowCommitted(const char* pName, char* pSelect, qz_structured_data_t* pOptions);
  virtual void delRowAborted(const char* pName, char* pSelect, qz_structured_data_t* pOptions);
  virtual void chgRowByKeyApplied(const char* pName, qz_value_t key, qz_data_type_t keyType, char** pColumns,
                                  qz_value_t** ppValues, qz_data_type_t* pTypes, unsigned int count,
                                  qz_structured_data_t* pOptions);
  virtual void chgRowByKeyCommitted(const char* pName, qz_value_t key, qz_data_type_t keyType, char** pColumns,
                                    qz_value_t** ppValues, qz_data_type_t* pTypes, unsigned int count,
                                    qz_structured_data_t* pOptions);
  virtual void chgRowByKeyAborted(const char* pName, qz_value_t key, qz_data_type_t keyType, char** pColumns,
                                  qz_value_t** ppValues, qz_data_type_t* pTypes, unsigned int count,
                                  qz_structured_data_t* pOptions);
  virtual void chgRowByIndexApplied(const char* pName, unsigned int index, char** pColumns, qz_value_t** ppValues,
                                    qz_data_type_t* pTypes, unsigned int count, qz_structured_data_t* pOptions);
  virtual void chgRowByIndexCommitted(const char* pName, unsigned int index, char** pColumns,
                                      qz_value_t** ppValues, qz_data_type_t* pTypes, unsigned int count,
                                      qz_structured_data_t* pOptions);
  virtual void chgRowByIndexAborted(const char* pName, unsigned int index, char** pColumns, qz_value_t** ppValues,
                                    qz_data_type_t* pTypes, unsigned int count, qz_structured_data_t* pOptions);

  // Recording into the recording buffer; no lock is taken (callers hold
  // the data lock). A null handle records nothing.
  void addResource(unsigned int objectId, qz_resource_handle_t* pHandle, rm_attribute_value_t* pValues,
                   unsigned int count, qz_structured_data_t* pOptions);
  void chgResource(unsigned int objectId, qz_resource_handle_t* pHandle, rm_attribute_value_t* pValues,
                   unsigned int count, qz_structured_data_t* pOptions);
  void delResource(unsigned int objectId, qz_resource_handle_t* pHandle, qz_structured_data_t* pOptions);
  void chgClass(unsigned int objectId, rm_attribute_value_t* pValues, unsigned int count,
                qz_structured_data_t* pOptions);
  void addRow(unsigned int objectId, char** pColumns, qz_value_t** ppValues, qz_data_type_t* pTypes,
              unsigned int count, qz_structured_data_t* pOptions);
  void setFieldsByKey(unsigned int objectId, qz_value_t key, qz_data_type_t keyType, char** pColumns,
                      qz_value_t** ppValues, qz_data_type_t* pTypes, unsigned int count,
                      qz_structured_data_t* pOptions);
  void setFieldsByIndex(unsigned int objectId, unsigned int index, char** pColumns, qz_value_t** ppValues,
                        qz_data_type_t* pTypes, unsigned int count, qz_structured_data_t* pOptions);
  void deleteRows(unsigned int objectId, char* pSelect, qz_structured_data_t* pOptions);
  void replaceFile(unsigned int objectId, char* pFileName, qz_structured_data_t* pOptions);
  void replaceTable(unsigned int objectId, char* pTableName, qz_structured_data_t* pOptions);

  // Hands out the recorded updates with a fresh versions record (null and
  // 0 when there are none); the buffer stays valid until the next
  // getUpdates or clearUpdates.
  void getUpdates(void** ppBuffer, unsigned int* pLength);
  // Discards the handed-out updates.
  void clearUpdates();
  // Phase one: the buffer's changes are applied and left pending; on a
  // failure everything is undone. Bit 0 of merge asks replace-class
  // updates to merge by handle. The buffer must stay unchanged until
  // commitUpdates or abortUpdates returns. The first two forms take the
  // buffer to hold the length its header gives (a buffer of this node); a
  // received buffer comes with the number of bytes received, which bounds
  // every read and swap.
  void applyUpdates(void* pBuffer);
  void applyUpdates(void* pBuffer, int merge);
  void applyUpdates(void* pBuffer, uint32_t bufLen, int merge);
  // Phase two. Commit holds the protocol lock exclusively; once it has
  // begun committing it finishes every slot and handler, then reports the
  // first failure. Both return the applied state to idle.
  void commitUpdates(void* pBuffer);
  void abortUpdates();
  // A catch-up buffer of whole replacements of every object the peer's
  // versions message (null: every object) shows behind; null and 0 when
  // none is. The caller frees the buffer with free.
  void bldChanges(void* pVersionMsg, void** ppBuffer, unsigned int* pLength);

  // Active and protocol versions; 0 re-reads "KELVOActiveVersion".
  void setKELVOActiveVersion(uint32_t version);
  uint32_t getKELVOActiveVersion();
  uint32_t getProtocolVersion();

  // Locks; results are the thread library's.
  int lock();
  int unlock();
  int lockrd();
  int lockwr();
  int unlockrw();
  int lockrdForVU();
  int lockwrForVU();
  int unlockrwForVU();

  // Accessors (no lock taken).
  int isCurrentCluster();
  kelvo_rmf::RMTree* getTree();
  RMRmcp* getRmcp();
  const char* getClusterName() const;
  const char* getClusterId() const;
  ct_resource_id_t* getClusterRsrcId();
  RMVerData* getData() { return pItsData; }

  // Lookups by type and name (file path, table name or class name).
  int isObjectPresent(uint32_t type, const char* pName);
  uint32_t getObjectId(uint32_t type, const char* pName);
  // The persistent class of that name; local classes are not found.
  RMClassDef* getClassDef(const char* pClassName);
  // RMInvalidObject for an id no object has.
  uint32_t getObjectType(uint32_t objectId);
  void getObjectVersion(uint32_t objectId, uint64_t* pVersion);
  // 0, or -1 for an index past the objects.
  int getObjectDesc(uint32_t index, uint32_t* pType, uint32_t* pId, void** ppData);
  void getNumObjects(uint32_t* pCount);
  void getCommittedVersion(uint64_t* pVersion);
  void getAppliedVersion(uint64_t* pVersion);
  // Brings the buffer (which holds the length its header gives) into local
  // byte order and reads its versions record: 0, 1 for a null buffer or one
  // that does not hold together, or the offset of a record whose next_o is 0.
  int getUpdVersion(void* pBuffer, uint64_t* pGblVersion);
  // This node's committed versions; the message stays valid until the
  // next call.
  void getVersions(void** ppMessage, uint32_t* pLength);

  // The version of a dotted "p1.p2.p3.p4" text (parts above 254 left out),
  // and the protocol version of an active version.
  static uint32_t parseActiveVersion(const char* pText);
  static uint32_t protocolOfActiveVersion(uint32_t activeVersion);
  // "KELVOActiveVersion" of the peer domain named pClusterName (by name or
  // resource id) from the stand-alone tree; 0 without one.
  static uint32_t queryKELVOActiveVersion(RMRmcp* pRmcp, const char* pClusterName);

 private:
  RMVerData* pItsData;
};

// Scope guards; a null object makes them do nothing.
class QZ_RMF_EXPORT RMVerUpdLock {
 public:
  explicit RMVerUpdLock(RMVerUpd* p) : pItsObj(p) {
    if (pItsObj != nullptr) pItsObj->lock();
  }
  ~RMVerUpdLock() {
    if (pItsObj != nullptr) pItsObj->unlock();
  }
  RMVerUpdLock(const RMVerUpdLock&) = delete;
  RMVerUpdLock& operator=(const RMVerUpdLock&) = delete;

 private:
  RMVerUpd* pItsObj;
};

#define RMF_VERUPD_GUARD(Name, Take, Release)                     \
  class QZ_RMF_EXPORT Name {                                      \
   public:                                                        \
    explicit Name(RMVerUpd* p) : pItsObject(p) {                  \
      if (pItsObject != nullptr) pItsObject->Take();              \
    }                                                             \
    ~Name() {                                                     \
      if (pItsObject != nullptr) pItsObject->Release();           \
    }                                                             \
    Name(const Name&) = delete;                                   \
    Name& operator=(const Name&) = delete;                        \
                                                                  \
   private:                                                       \
    RMVerUpd* pItsObject;                                         \
  };
RMF_VERUPD_GUARD(RMVerUpdRdLock, lockrd, unlockrw)
RMF_VERUPD_GUARD(RMVerUpdWrLock, lockwr, unlockrw)
RMF_VERUPD_GUARD(RMVerUpdRdLockForVU, lockrdForVU, unlockrwForVU)
RMF_VERUPD_GUARD(RMVerUpdWrLockForVU, lockwrForVU, unlockrwForVU)
#undef RMF_VERUPD_GUARD

// Functions on the data block.
// The object of the id (bit 0x10000 ignored), or null.
QZ_RMF_EXPORT RMVuObjectInt* getObjectInfo(RMVerData* pData, uint32_t objectId);
// The persistent class of that name, or null.
QZ_RMF_EXPORT RMVuObjectInt* getObjectInfo(RMVerData* pData, const char* pClassName);
// The persistent class of that class id, or null.
QZ_RMF_EXPORT RMVuObjectInt* getObjectInfo(RMVerData* pData, uint16_t classId);
// The control-file entry whose id is exactly slotId, or -1.
QZ_RMF_EXPORT int findObjectIndex(RMVerData* pData, uint32_t slotId);
// That entry's version, 0 when no entry has the id.
QZ_RMF_EXPORT uint64_t getVersionFromFile(const kelvo_rmf::RMCtlFile* pFile, uint32_t slotId);
// Writes the whole block at offset 0; RMOperError ("writeFile", "write").
QZ_RMF_EXPORT void writeFile(int fd, const char* pData, int length);

}  // namespace RMF_NS
