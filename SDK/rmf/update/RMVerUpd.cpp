#include "update/RMVerUpd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "errors/RMExceptions.h"
#include "trace/RMFTrace.h"
#include "control/RMRmcp.h"
#include "trace/RMTrace.h"
#include "registry/RMTree.h"
#include "update/RMUpdByteOrder.h"
#include "update/RMUpdRecords.h"
#include "registry/RMUtilsTable.h"
#include "byte_order.h"
#include "qz_cu_api.h"
#include "qz_cu_rsrc.h"

namespace RMF_NS {

using kelvo_rmf::RMBaseTable;
using kelvo_rmf::RMCtlFile;
using kelvo_rmf::RMCtlObject;
using kelvo_rmf::RMTree;

namespace {

const char kRoutine[] = "RMVerUpd::RMVerUpd";
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr size_t kTmpPathMax = 256;  // the temporary path with its terminator
constexpr uint32_t kCtlHead = 16;

void traceId(uint32_t id, uint32_t level = 1) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) { c->recordId(kelvo_rmf::RMF_TRACE_INFO, level, id); });
}
template <typename... A>
void traceData(uint32_t id, uint32_t level, const A&... items) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordData(kelvo_rmf::RMF_TRACE_INFO, level, id, uint32_t(sizeof...(items)), &items...,
                  uint32_t(sizeof(A))...);
  });
}
void traceText(uint32_t id, uint32_t level, const char* p) {
  if (p == nullptr) p = "";
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordData(kelvo_rmf::RMF_TRACE_INFO, level, id, p, uint32_t(strlen(p) + 1));
  });
}

[[noreturn]] void operError(const char* routine, unsigned line, const char* call, int err) {
  throw kelvo_rmf::RMOperError(routine, line, __FILE__, call, err);
}
[[noreturn]] void incompatible(unsigned line, uint32_t id) {
  kelvo_rmf::RMExceptionMsg(kRoutine, line, __FILE__, 0x18022, 64, int(id));
}

bool isClass(uint32_t t) { return t == kelvo_rmf::RMVU_LOCAL_CLASS || t == kelvo_rmf::RMVU_PERSISTENT_CLASS; }
bool isTable(uint32_t t) { return t == kelvo_rmf::RMVU_PERSISTENT_TABLE || t == kelvo_rmf::RMVU_LOCAL_TABLE; }
bool isPersistent(uint32_t t) {
  return t == kelvo_rmf::RMVU_REP_FILE || t == kelvo_rmf::RMVU_PERSISTENT_TABLE ||
         t == kelvo_rmf::RMVU_PERSISTENT_CLASS;
}

// A name that becomes one component of a path: no "/" and no "..".
bool safeComponent(const char* p) { return strchr(p, '/') == nullptr && strstr(p, "..") == nullptr; }

// The path format filled with the cluster name. The format must hold
// exactly one "%s"; "%%" stands for "%", any other conversion is refused.
bool fillPathFormat(const char* pFormat, const char* pCluster, std::string* pOut) {
  std::string out;
  int conversions = 0;
  for (const char* p = pFormat; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[1] == 's') {
      out += pCluster;
      ++conversions;
      ++p;
    } else {
      return false;
    }
  }
  if (conversions != 1) return false;
  *pOut = out;
  return true;
}

// "/A/B/Class" and "/A/B/Resources" of the class name "A.B".
bool classTableName(const char* pClassName, const char* pLast, std::string* pOut) {
  const char* dot = strchr(pClassName, '.');
  if (dot == nullptr || dot == pClassName || dot[1] == '\0') return false;
  *pOut = "/" + std::string(pClassName, size_t(dot - pClassName)) + "/" + std::string(dot + 1) + "/" + pLast;
  return true;
}

uint32_t attrId(uint16_t id) { return id == 0xFFFF ? kNone : uint32_t(id); }

int openRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// One control-file slot as the object list defines it.
struct Slot {
  uint32_t id;
  uint16_t type;  // 1, 2 or 0xfd
  std::string path;  // what the entry holds ("/Server" + name for type 2)
  std::string name;  // what a read entry is compared with
  RMVuObjectInt* pObj;
};

// What a construction did, for its undoing.
struct Made {
  bool fileCreated = false;
  bool tableCreated = false;
  bool clsCreated = false;
  bool resCreated = false;
};

}  // namespace

// --- Data block functions ------------------------------------------------------------------

RMVuObjectInt* getObjectInfo(RMVerData* pData, uint32_t objectId) {
  if (pData == nullptr) return nullptr;
  uint32_t id = objectId & ~kelvo_rmf::RMVU_CLASS_TABLE_ID;
  for (uint32_t i = 0; i < pData->itsNumObjects; ++i)
    if (pData->pItsObjects[i].object_id == id) return &pData->pItsObjects[i];
  return nullptr;
}

RMVuObjectInt* getObjectInfo(RMVerData* pData, const char* pClassName) {
  if (pData == nullptr || pClassName == nullptr) return nullptr;
  for (uint32_t i = 0; i < pData->itsNumObjects; ++i) {
    RMVuObjectInt* o = &pData->pItsObjects[i];
    if (o->type == kelvo_rmf::RMVU_PERSISTENT_CLASS && strcmp(o->cls.pDef->pClassName, pClassName) == 0) return o;
  }
  return nullptr;
}

RMVuObjectInt* getObjectInfo(RMVerData* pData, uint16_t classId) {
  if (pData == nullptr) return nullptr;
  for (uint32_t i = 0; i < pData->itsNumObjects; ++i) {
    RMVuObjectInt* o = &pData->pItsObjects[i];
    if (o->type == kelvo_rmf::RMVU_PERSISTENT_CLASS && o->cls.id == classId) return o;
  }
  return nullptr;
}

int findObjectIndex(RMVerData* pData, uint32_t slotId) {
  if (pData == nullptr || pData->pItsCtlFile == nullptr) return -1;
  for (uint32_t i = 0; i < pData->pItsCtlFile->num_objects; ++i)
    if (pData->pItsCtlFile->objects[i].id == slotId) return int(i);
  return -1;
}

uint64_t getVersionFromFile(const RMCtlFile* pFile, uint32_t slotId) {
  if (pFile == nullptr) return 0;
  for (uint32_t i = 0; i < pFile->num_objects; ++i)
    if (pFile->objects[i].id == slotId) return pFile->objects[i].version;
  return 0;
}

void writeFile(int fd, const char* pData, int length) {
  if (lseek(fd, 0, SEEK_SET) < 0) operError("writeFile", __LINE__, "lseek", errno);
  size_t done = 0;
  while (done < size_t(length)) {
    ssize_t n = write(fd, pData + done, size_t(length) - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      operError("writeFile", __LINE__, "write", errno);
    }
    done += size_t(n);
  }
}

// --- Versions ------------------------------------------------------------------------------

uint32_t RMVerUpd::parseActiveVersion(const char* pText) {
  uint32_t version = 0;
  if (pText == nullptr) return 0;
  const char* p = pText;
  for (int part = 0; part < 4; ++part) {
    if (*p < '0' || *p > '9') break;
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
      if (v <= 255) v = v * 10 + uint32_t(*p - '0');  // saturates above 255
      ++p;
    }
    if (v <= 254) version |= v << (24 - 8 * part);
    if (*p != '.') break;
    ++p;
  }
  return version;
}

uint32_t RMVerUpd::protocolOfActiveVersion(uint32_t v) {
  if (v > 0x020302FFu) return 3;
  if (v > 0x020301FFu) return 2;
  return 1;
}

uint32_t RMVerUpd::queryKELVOActiveVersion(RMRmcp* pRmcp, const char* pClusterName) {
  RMTree* tree = pRmcp->openClusterTree("IW");
  bool mounted = false;
  kelvo_rmf::RMBaseTable* table = nullptr;
  kelvo_rmf::RMTableMetadata* meta = nullptr;
  uint32_t result = 0;
  try {
    tree->mountTree();
    mounted = true;
    try {
      table = tree->openPersistentTable("/Vantor/PeerDomain/Resources", 1);
    } catch (const kelvo_rmf::RMNoTable&) {
      table = nullptr;
    }
    if (table != nullptr) {
      meta = table->getMetadata(0);
      int32_t rows = meta->number_of_rows;
      for (int32_t i = 0; i < rows; ++i) {
        const char* names[3] = {"Name", "ResourceHandle", "KELVOActiveVersion"};
        qz_value_t v[3];
        memset(v, 0, sizeof v);
        qz_value_t* pv[3] = {&v[0], &v[1], &v[2]};
        table->getFieldsByIndex(i, names, pv, 3);
        bool match = v[0].ptr_char != nullptr && strcmp(v[0].ptr_char, pClusterName) == 0;
        if (!match && v[1].ptr_rsrc_handle != nullptr) {
          char text[64];
          ct_resource_id_t id;
          memcpy(&id, &v[1].ptr_rsrc_handle->qz_id, sizeof id);
          if (cu_rsrc_id_to_string_1(id, text) == 0) match = strcmp(text, pClusterName) == 0;
        }
        if (match && v[2].ptr_char != nullptr) result = parseActiveVersion(v[2].ptr_char);
        free(v[0].ptr_char);
        free(v[1].ptr_rsrc_handle);
        free(v[2].ptr_char);
        if (match) break;
      }
      table->freeMetadata(meta);
      meta = nullptr;
      tree->closeTable(table);
      table = nullptr;
    }
    tree->unmountTree();
    mounted = false;
  } catch (...) {
    if (meta != nullptr) table->freeMetadata(meta);
    if (table != nullptr) tree->closeTable(table);
    if (mounted) tree->unmountTree();
    pRmcp->closeClusterTree(tree);
    throw;
  }
  pRmcp->closeClusterTree(tree);
  return result;
}

void RMVerUpd::setKELVOActiveVersion(uint32_t version) {
  traceData(0x3f3, 1, version);
  RMVerData* d = pItsData;
  if (version == 0) version = queryKELVOActiveVersion(d->pItsRmcp, d->pItsClusterName);
  uint32_t protocol = protocolOfActiveVersion(version);
  if (version != d->itsKELVOActiveVersion) {
    d->itsUpdBuf.update_v = protocol;
    d->itsUpdBufPending.update_v = protocol;
    traceData(0x3f5, 1, d->itsKELVOActiveVersion, version, protocol);
    __atomic_store_n(&d->itsKELVOActiveVersion, version, __ATOMIC_RELEASE);
  }
  d->itsProtocolVersion = protocol;
  traceId(0x3f4);
}

// Read without the object's lock while the controller thread may set it.
uint32_t RMVerUpd::getKELVOActiveVersion() {
  return __atomic_load_n(&pItsData->itsKELVOActiveVersion, __ATOMIC_ACQUIRE);
}
uint32_t RMVerUpd::getProtocolVersion() { return pItsData->itsProtocolVersion; }

// --- Construction --------------------------------------------------------------------------

namespace {

// Everything construction builds, undone in reverse on failure.
struct Builder {
  RMVerData* d = nullptr;
  std::vector<Made> made;
  bool treeMounted = false;
  bool rwInit = false, rwVUInit = false, mutexInit = false;
  int tmpFd = -1;
  std::string tmpPath;
  char* pStrings = nullptr;  // the record block
  RMCtlFile* pOldImage = nullptr;
  uint32_t oldLen = 0;
  std::vector<Slot> slots;
};

}  // namespace

static void releaseData(Builder& b, bool failed) {
  RMVerData* d = b.d;
  if (d == nullptr) return;
  free(d->pItsVersionMsg);
  free(d->pItsUpdObj);
  free(d->pItsUpdObjPending);
  free(d->itsUpdBuf.update_p);
  free(d->itsUpdBufPending.update_p);
  free(d->pItsAppliedInfo);
  if (b.tmpFd >= 0) {
    close(b.tmpFd);
    unlink(b.tmpPath.c_str());
    b.tmpFd = -1;
  }
  if (d->itsCtlFd >= 0) close(d->itsCtlFd);
  free(d->pItsCtlFile);
  free(d->pItsCtlPath);
  free(b.pOldImage);
  RMTree* tree = d->pItsTree;
  for (uint32_t i = 0; i < d->itsNumObjects; ++i) {
    RMVuObjectInt* o = &d->pItsObjects[i];
    Made m = failed && i < b.made.size() ? b.made[i] : Made{};
    bool local = o->type == kelvo_rmf::RMVU_LOCAL_TABLE || o->type == kelvo_rmf::RMVU_LOCAL_CLASS;
    auto drop = [&](RMBaseTable* t, const char* name, bool created) {
      try {
        if (t != nullptr) tree->closeTable(t);
        if (created && name != nullptr) {
          if (local) tree->deleteLocalTable(name);
          else tree->deletePersistentTable(name);
        }
      } catch (...) {
        // the undoing goes on; the first failure is what the caller sees
      }
    };
    if (o->type == kelvo_rmf::RMVU_REP_FILE) {
      if (m.fileCreated && o->file.pPath != nullptr) unlink(o->file.pPath);
    } else if (isTable(o->type)) {
      drop(o->table.pTable, o->table.pPath, m.tableCreated);
    } else if (isClass(o->type)) {
      drop(o->cls.pClsTable, o->cls.pClsTableName, m.clsCreated);
      drop(o->cls.pResTable, o->cls.pResTableName, m.resCreated);
    }
  }
  if (b.treeMounted) {
    try {
      tree->unmountTree();
    } catch (...) {
    }
  }
  free(b.pStrings);
  if (tree != nullptr) d->pItsRmcp->closeClusterTree(tree);
  if (b.rwVUInit) pthread_rwlock_destroy(&d->itsRWLockForVU);
  if (b.rwInit) pthread_rwlock_destroy(&d->itsRWLock);
  if (b.mutexInit) pthread_mutex_destroy(&d->itsMutex);
  free(d);
  b.d = nullptr;
}

// Reads the control file into the old image; false asks for a rebuild.
static bool readControlFile(Builder& b) {
  RMVerData* d = b.d;
  int fd = openRetry(d->pItsCtlPath, O_RDWR, 0);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    operError(kRoutine, __LINE__, "open", errno);
  }
  d->itsCtlFd = fd;
  struct stat st;
  if (fstat(fd, &st) != 0) operError(kRoutine, __LINE__, "fstat", errno);
  if (st.st_size <= 32) return false;
  if (st.st_size > 0xFFFF + 16 + 16 * 0xFFFFll) return false;  // more than any file this object writes
  uint32_t len = uint32_t(st.st_size);
  auto* img = static_cast<char*>(calloc(1, len + 1));
  if (img == nullptr) operError(kRoutine, __LINE__, "malloc", ENOMEM);
  b.pOldImage = reinterpret_cast<RMCtlFile*>(img);
  uint32_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd, img + done, len - done, off_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      operError(kRoutine, __LINE__, "read", errno);
    }
    if (n == 0) break;  // shrank meanwhile
    done += uint32_t(n);
  }
  b.oldLen = done;
  RMCtlFile* f = b.pOldImage;
  // Only whole entries are looked at, also when the file is rebuilt.
  uint32_t fits = b.oldLen < kCtlHead ? 0 : (b.oldLen - kCtlHead) / 16;
  bool sound = f->num_objects <= fits;
  if (!sound) f->num_objects = fits;
  if (!sound || f->num_objects != d->itsNumCtlObjects) return false;

  bool rebuild = false;
  std::vector<bool> seen(b.slots.size(), false);
  uint32_t pathsStart = kCtlHead + 16 * f->num_objects;
  for (uint32_t i = 0; i < f->num_objects; ++i) {
    RMCtlObject& e = f->objects[i];
    RMVuObjectInt* o = getObjectInfo(d, e.id);
    size_t s = 0;
    while (s < b.slots.size() && b.slots[s].id != e.id) ++s;
    if (o == nullptr || s == b.slots.size() || seen[s]) return false;
    seen[s] = true;
    // The path must lie in the path area and end inside the file.
    if (e.path_o < pathsStart || e.path_o >= b.oldLen ||
        memchr(reinterpret_cast<char*>(f) + e.path_o, '\0', b.oldLen - e.path_o) == nullptr)
      return false;
    const Slot& want = b.slots[s];
    const char* path = reinterpret_cast<char*>(f) + e.path_o;
    if (e.type == kelvo_rmf::RMVU_PERSISTENT_TABLE) {
      if (strncmp(path, RMTree::pRegistryMountPoint, RMTree::lenRegistryMountPoint) != 0) incompatible(__LINE__, o->object_id);
      path += RMTree::lenRegistryMountPoint;
    }
    if (want.name != path) incompatible(__LINE__, o->object_id);
    if (want.type == kelvo_rmf::RMVU_LOCAL_TABLE) e.version = 0;
    if (e.type != want.type) {
      bool moved = (e.type == kelvo_rmf::RMVU_PERSISTENT_TABLE && want.type == kelvo_rmf::RMVU_LOCAL_TABLE) ||
                   (e.type == kelvo_rmf::RMVU_LOCAL_TABLE && want.type == kelvo_rmf::RMVU_PERSISTENT_TABLE);
      if (!moved) incompatible(__LINE__, o->object_id);
      e.version = 0;
      rebuild = true;
    }
  }
  if (rebuild) return false;
  d->pItsCtlFile = f;
  d->itsCtlFileLen = b.oldLen;
  b.pOldImage = nullptr;
  return true;
}

// A new image from the slots, versions kept by slot id; written through
// "<path>.tmp" when the set has a control file.
static void rebuildControlFile(Builder& b) {
  RMVerData* d = b.d;
  size_t len = kCtlHead + 16 * b.slots.size();
  for (const Slot& s : b.slots) len += s.path.size() + 1;
  // path_o is 16 bits: every path must start below 65536. An object list
  // whose paths do not fit is refused, never cut.
  size_t lastPath = len - (b.slots.empty() ? 0 : b.slots.back().path.size() + 1);
  if (lastPath > 0xFFFF) throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);
  auto* img = static_cast<char*>(calloc(1, len));
  if (img == nullptr) operError(kRoutine, __LINE__, "malloc", ENOMEM);
  auto* f = reinterpret_cast<RMCtlFile*>(img);
  f->gbl_version = b.pOldImage != nullptr ? b.pOldImage->gbl_version : 0;
  f->num_objects = uint32_t(b.slots.size());
  size_t at = kCtlHead + 16 * b.slots.size();
  for (size_t i = 0; i < b.slots.size(); ++i) {
    const Slot& s = b.slots[i];
    RMCtlObject& e = f->objects[i];
    e.id = s.id;
    e.type = s.type;
    e.path_o = uint16_t(at);
    e.version = s.type == kelvo_rmf::RMVU_LOCAL_TABLE ? 0 : getVersionFromFile(b.pOldImage, s.id);
    memcpy(img + at, s.path.c_str(), s.path.size() + 1);
    at += s.path.size() + 1;
  }
  if (d->pItsCtlPath != nullptr) {
    try {
      b.tmpPath = std::string(d->pItsCtlPath) + ".tmp";
      b.tmpFd = openRetry(b.tmpPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (b.tmpFd < 0) operError(kRoutine, __LINE__, "open", errno);
      writeFile(b.tmpFd, img, int(len));
      if (fdatasync(b.tmpFd) != 0) operError(kRoutine, __LINE__, "fdatasync", errno);
      if (rename(b.tmpPath.c_str(), d->pItsCtlPath) != 0) operError(kRoutine, __LINE__, "rename", errno);
    } catch (...) {
      free(img);
      throw;
    }
    if (d->itsCtlFd >= 0) close(d->itsCtlFd);
    d->itsCtlFd = b.tmpFd;
    b.tmpFd = -1;
  }
  free(b.pOldImage);
  b.pOldImage = nullptr;
  d->pItsCtlFile = f;
  d->itsCtlFileLen = uint32_t(len);
}

RMVerUpd::RMVerUpd(RMVuObject* pObjectListIn, uint32_t numObjects, RMRmcp* pRmcp, const char* pClusterName,
                   const char* pSubName)
    : pItsData(nullptr) {
  traceData(0x322, 2, numObjects, pRmcp);
  if (pRmcp == nullptr) throw kelvo_rmf::RMRmcpMissing(kRoutine, __LINE__, __FILE__);
  if (pClusterName == nullptr) throw kelvo_rmf::RMClusterNameMissing(kRoutine, __LINE__, __FILE__);
  if (pObjectListIn == nullptr || numObjects == 0)
    throw kelvo_rmf::RMObjectListMissing(kRoutine, __LINE__, __FILE__);
  const char* rmName = pRmcp->getResourceManagerName();
  // The names become path components: nothing that leaves the directory.
  if (!safeComponent(pClusterName) || *pClusterName == '\0' || rmName == nullptr || !safeComponent(rmName) ||
      (pSubName != nullptr && !safeComponent(pSubName)))
    throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);

  Builder b;
  b.d = static_cast<RMVerData*>(calloc(1, sizeof(RMVerData)));
  if (b.d == nullptr) operError(kRoutine, __LINE__, "malloc", ENOMEM);
  RMVerData* d = b.d;
  d->itsCtlFd = -1;
  d->pItsRmcp = pRmcp;
  try {
    RMInitMutex(&d->itsMutex);
    b.mutexInit = true;
    int rc = pthread_rwlock_init(&d->itsRWLock, nullptr);
    if (rc != 0) operError(kRoutine, __LINE__, "pthread_rwlock_init", rc);
    b.rwInit = true;
    rc = pthread_rwlock_init(&d->itsRWLockForVU, nullptr);
    if (rc != 0) operError(kRoutine, __LINE__, "pthread_rwlock_init(reg)", rc);
    b.rwVUInit = true;

    // Cluster and versions.
    d->itsKELVOActiveVersion = queryKELVOActiveVersion(pRmcp, pClusterName);
    d->itsProtocolVersion = protocolOfActiveVersion(d->itsKELVOActiveVersion);
    d->itsUpdBuf.update_v = d->itsUpdBufPending.update_v = d->itsProtocolVersion;
    if (cu_get_cluster_ID_1(pClusterName, d->itsClusterId) != 0) {
      cu_error_t* e = nullptr;
      cu_get_error_1(&e);
      cu_rel_error_1(e);
      snprintf(d->itsClusterId, sizeof d->itsClusterId, "%.63s", pClusterName);
    }
    d->itsClusterId[sizeof d->itsClusterId - 1] = '\0';
    if (!safeComponent(d->itsClusterId)) throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);
    cu_rsrc_id_from_string_1(d->itsClusterId, &d->itsClusterRsrcId);
    d->pItsTree = pRmcp->openClusterTree(d->itsClusterId);

    // First pass: kinds, strings and slots.
    uint32_t persistent = 0, local = 0;
    std::vector<std::string> paths(numObjects);  // file paths
    for (uint32_t i = 0; i < numObjects; ++i) {
      const RMVuObject& in = pObjectListIn[i];
      switch (in.type) {
        case kelvo_rmf::RMVU_REP_FILE:
          if (in.pData == nullptr ||
              !fillPathFormat(static_cast<const char*>(in.pData), pClusterName, &paths[i]))
            throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);
          ++d->itsNumCtlObjects;
          break;
        case kelvo_rmf::RMVU_PERSISTENT_TABLE:
        case kelvo_rmf::RMVU_LOCAL_TABLE: {
          auto* def = static_cast<RMTableDef*>(in.pData);
          if (def == nullptr || def->pTablePath == nullptr)
            throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);
          ++d->itsNumCtlObjects;
          break;
        }
        case kelvo_rmf::RMVU_LOCAL_CLASS:
        case kelvo_rmf::RMVU_PERSISTENT_CLASS: {
          auto* def = static_cast<RMClassDef*>(in.pData);
          if (def == nullptr || def->pClassName == nullptr)
            throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);
          if (def->pPersClassAttrs != nullptr) ++d->itsNumCtlObjects;
          if (def->pPersResAttrs != nullptr) ++d->itsNumCtlObjects;
          break;
        }
        default:
          throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);
      }
      if (in.id & kelvo_rmf::RMVU_CLASS_TABLE_ID) throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);
      for (uint32_t j = 0; j < i; ++j)
        if (pObjectListIn[j].id == in.id) throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);
      if (isPersistent(in.type)) ++persistent;
      else ++local;
    }
    if (persistent != 0 && local != 0) {
      traceData(0x404, 1, uint32_t(0x18022), persistent, local);
      kelvo_rmf::RMExceptionMsg(kRoutine, __LINE__, __FILE__, 0x18022, 64, 0);
    }

    if (persistent != 0) {
      std::string p = "/var/qz/" + std::string(pClusterName) + "/registry/" + rmName +
                      (pSubName != nullptr ? pSubName : "") + ".vu";
      if (p.size() + 4 + 1 > kTmpPathMax) operError(kRoutine, __LINE__, "snprintf", ENAMETOOLONG);
      d->pItsCtlPath = strdup(p.c_str());
      if (d->pItsCtlPath == nullptr) operError(kRoutine, __LINE__, "malloc", ENOMEM);
    }

    // The record block: records, the cluster name, then the strings.
    std::vector<std::string> strs;  // per object: path or table names
    std::vector<std::string> clsNames(numObjects), resNames(numObjects);
    size_t strLen = strlen(pClusterName) + 1;
    for (uint32_t i = 0; i < numObjects; ++i) {
      const RMVuObject& in = pObjectListIn[i];
      if (in.type == kelvo_rmf::RMVU_REP_FILE) {
        strLen += paths[i].size() + 1;
      } else if (isTable(in.type)) {
        paths[i] = static_cast<RMTableDef*>(in.pData)->pTablePath;
        strLen += paths[i].size() + 1;
      } else {
        auto* def = static_cast<RMClassDef*>(in.pData);
        if (def->pPersClassAttrs != nullptr) {
          if (!classTableName(def->pClassName, "Class", &clsNames[i]))
            throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);
          strLen += clsNames[i].size() + 1;
        }
        if (def->pPersResAttrs != nullptr) {
          if (!classTableName(def->pClassName, "Resources", &resNames[i]))
            throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);
          strLen += resNames[i].size() + 1;
        }
      }
    }
    size_t recLen = sizeof(RMVuObjectInt) * numObjects;
    b.pStrings = static_cast<char*>(calloc(1, recLen + strLen));
    if (b.pStrings == nullptr) operError(kRoutine, __LINE__, "malloc", ENOMEM);
    d->pItsObjects = reinterpret_cast<RMVuObjectInt*>(b.pStrings);
    char* at = b.pStrings + recLen;
    auto put = [&](const std::string& s) {
      memcpy(at, s.c_str(), s.size() + 1);
      char* r = at;
      at += s.size() + 1;
      return r;
    };
    d->pItsClusterName = put(pClusterName);
    if (persistent != 0) {
      d->pItsTree->mountTree();
      b.treeMounted = true;
    }

    // Second pass: open or create, in list order.
    b.made.resize(numObjects);
    uint32_t slot = 0;
    for (uint32_t i = 0; i < numObjects; ++i) {
      const RMVuObject& in = pObjectListIn[i];
      RMVuObjectInt* o = &d->pItsObjects[i];
      o->type = in.type;
      o->object_id = in.id;
      d->itsNumObjects = i + 1;  // undone from here on
      traceData(in.type == 1 ? 0x327 : isTable(in.type) ? 0x328 : 0x329, 2, in.type, in.id);
      if (in.type == kelvo_rmf::RMVU_REP_FILE) {
        o->file.objNdx = slot;
        o->file.pPath = put(paths[i]);
        int fd = openRetry(o->file.pPath, O_CREAT | O_EXCL | O_RDWR, 0600);
        if (fd >= 0) {
          close(fd);
          b.made[i].fileCreated = true;
        } else if (errno != EEXIST) {
          operError(kRoutine, __LINE__, "open", errno);
        }
        b.slots.push_back({in.id, 1, o->file.pPath, o->file.pPath, o});
        ++slot;
      } else if (isTable(in.type)) {
        bool pers = in.type == kelvo_rmf::RMVU_PERSISTENT_TABLE;
        auto* def = static_cast<RMTableDef*>(in.pData);
        o->table.objNdx = slot;
        o->table.pDef = def;
        o->table.pPath = put(paths[i]);
        try {
          o->table.pTable = pers ? d->pItsTree->openPersistentTable(o->table.pPath, 7)
                                 : d->pItsTree->openLocalTable(o->table.pPath, 7);
        } catch (const kelvo_rmf::RMNoTable&) {
          traceText(0x41f, 1, o->table.pPath);
          o->table.pTable =
              pers ? d->pItsTree->createPersistentTable(o->table.pPath, def->pColumns, def->numColumns, 7)
                   : d->pItsTree->createLocalTable(o->table.pPath, def->pColumns, def->numColumns, 7);
          b.made[i].tableCreated = true;
        }
        std::string entry = pers ? std::string(RMTree::pRegistryMountPoint) + o->table.pPath : o->table.pPath;
        b.slots.push_back({in.id, uint16_t(in.type), entry, o->table.pPath, o});
        ++slot;
      } else {
        bool pers = in.type == kelvo_rmf::RMVU_PERSISTENT_CLASS;
        auto* def = static_cast<RMClassDef*>(in.pData);
        o->cls.pDef = def;
        o->cls.resHandleId = o->cls.clsConfigChangedId = o->cls.clsChangedAttributesId = kNone;
        o->cls.clsResourceDefinedId = o->cls.clsResourceUndefinedId = kNone;
        o->cls.resConfigChangedId = o->cls.resChangedAttributesId = kNone;
        uint16_t classId = 0;
        if (pRmcp->getResourceClassId(def->pClassName, &classId) != 0)
          throw kelvo_rmf::RMInvalidObject(kRoutine, __LINE__, __FILE__);
        o->cls.id = classId;
        uint32_t flagsLocal = pers ? 0 : kelvo_rmf::RM_TABLE_FLAG_LOCAL;
        uint16_t entryType = pers ? uint16_t(kelvo_rmf::RMVU_PERSISTENT_TABLE) : uint16_t(kelvo_rmf::RMVU_LOCAL_TABLE);
        auto probe = [&](const char* name) {
          try {
            RMBaseTable* t = pers ? d->pItsTree->openPersistentTable(name, 6) : d->pItsTree->openLocalTable(name, 6);
            d->pItsTree->closeTable(t);
            return false;
          } catch (const kelvo_rmf::RMNoTable&) {
            traceText(0x41f, 1, name);
            return true;
          }
        };
        auto entryPath = [&](const char* name) {
          return pers ? std::string(RMTree::pRegistryMountPoint) + name : std::string(name);
        };
        if (def->pPersClassAttrs != nullptr) {
          o->cls.pClsTableName = put(clsNames[i]);
          o->cls.clsObjNdx = slot;
          bool created = probe(o->cls.pClsTableName);
          const char* key = def->persClassAttrCount > 0 ? def->pPersClassAttrs[0].pName : "";
          for (uint32_t k = 0; k < def->persClassAttrCount; ++k)
            if (def->pPersClassAttrs[k].properties & 0x1000) {
              key = def->pPersClassAttrs[k].pName;
              break;
            }
          o->cls.pClsTable = kelvo_rmf::RMCreateClassTable(d->pItsTree, o->cls.pClsTableName, def->pPersClassAttrs,
                                                           def->persClassAttrCount, key, 4 | flagsLocal);
          b.made[i].clsCreated = created;
          b.slots.push_back({in.id | kelvo_rmf::RMVU_CLASS_TABLE_ID, entryType, entryPath(o->cls.pClsTableName),
                             o->cls.pClsTableName, o});
          ++slot;
        }
        o->cls.resHandleId =
            attrId(kelvo_rmf::RMlookupPersAttrId(def->pPersResAttrs, def->persResAttrCount, "ResourceHandle"));
        o->cls.clsConfigChangedId =
            attrId(kelvo_rmf::RMlookupDynAttrId(def->pDynClassAttrs, def->dynClassAttrCount, "ConfigChanged"));
        o->cls.clsResourceDefinedId =
            attrId(kelvo_rmf::RMlookupDynAttrId(def->pDynClassAttrs, def->dynClassAttrCount, "ResourceDefined"));
        o->cls.clsResourceUndefinedId =
            attrId(kelvo_rmf::RMlookupDynAttrId(def->pDynClassAttrs, def->dynClassAttrCount, "ResourceUndefined"));
        o->cls.clsChangedAttributesId =
            attrId(kelvo_rmf::RMlookupDynAttrId(def->pDynClassAttrs, def->dynClassAttrCount, "ChangedAttributes"));
        if (def->pPersResAttrs != nullptr) {
          o->cls.pResTableName = put(resNames[i]);
          o->cls.resObjNdx = slot;
          bool created = probe(o->cls.pResTableName);
          const char* key = "ResourceHandle";
          for (uint32_t k = 0; k < def->persResAttrCount; ++k)
            if (def->pPersResAttrs[k].properties & 0x1000) {
              key = def->pPersResAttrs[k].pName;
              break;
            }
          o->cls.pResTable = kelvo_rmf::RMCreateResourceTable(d->pItsTree, o->cls.pResTableName, def->pPersResAttrs,
                                                              def->persResAttrCount, key, nullptr, 5 | flagsLocal);
          b.made[i].resCreated = created;
          b.slots.push_back({in.id, entryType, entryPath(o->cls.pResTableName), o->cls.pResTableName, o});
          ++slot;
          o->cls.resConfigChangedId =
              attrId(kelvo_rmf::RMlookupDynAttrId(def->pDynResAttrs, def->dynResAttrCount, "ConfigChanged"));
          o->cls.resChangedAttributesId =
              attrId(kelvo_rmf::RMlookupDynAttrId(def->pDynResAttrs, def->dynResAttrCount, "ChangedAttributes"));
        }
      }
    }

    // The control file.
    if (d->pItsCtlPath == nullptr || !readControlFile(b)) rebuildControlFile(b);
    if (b.treeMounted) {
      d->pItsTree->unmountTree();
      b.treeMounted = false;
    }

    // Applied state, flag sets, versions message and the recording buffer.
    uint32_t n = d->itsNumCtlObjects;
    d->pItsAppliedInfo = static_cast<RMAppliedInfo*>(calloc(n == 0 ? 1 : n, sizeof(RMAppliedInfo)));
    size_t flagLen = (size_t(n) + 7) & ~size_t(3);
    if (flagLen < sizeof(kelvo_rmf::RMUpdObjs)) flagLen = sizeof(kelvo_rmf::RMUpdObjs);
    d->pItsUpdObj = static_cast<kelvo_rmf::RMUpdObjs*>(calloc(1, flagLen));
    d->pItsUpdObjPending = static_cast<kelvo_rmf::RMUpdObjs*>(calloc(1, flagLen));
    size_t msgLen = 32 + 16 * size_t(n);
    d->pItsVersionMsg = static_cast<kelvo_rmf::RMVersionInfo*>(calloc(1, msgLen));
    if (d->pItsAppliedInfo == nullptr || d->pItsUpdObj == nullptr || d->pItsUpdObjPending == nullptr ||
        d->pItsVersionMsg == nullptr)
      operError(kRoutine, __LINE__, "malloc", ENOMEM);
    for (const Slot& s : b.slots) d->pItsAppliedInfo[&s - &b.slots[0]].pObjectInfo = s.pObj;
    d->pItsVersionMsg->length = d->pItsVersionMsg->len_v2 = uint32_t(msgLen);
    d->pItsVersionMsg->version = 3;
    d->pItsVersionMsg->content_flags = kelvo_rmf::RMIsLittleEndian() ? kelvo_rmf::RMUPD_LITTLE_ENDIAN : 0;
    d->pItsVersionMsg->num_objects = n;
    getSpace(&d->itsUpdBuf, 32);

    pItsData = d;
    pRmcp->addVerObj(this);
  } catch (...) {
    pItsData = nullptr;
    kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
      c->recordId(kelvo_rmf::RMF_TRACE_ERRORS, 1, 0x324);
    });
    releaseData(b, true);
    throw;
  }
  traceId(0x323);
}

RMVerUpd::~RMVerUpd() {
  traceId(0x325);
  if (pItsData == nullptr) return;
  pItsData->pItsRmcp->removeVerObj(this);
  freeUnpackedUpdates(pItsData->pItsUnpkdUpdHead);
  pItsData->pItsUnpkdUpdHead = pItsData->pItsUnpkdUpdTail = nullptr;
  Builder b;
  b.d = pItsData;
  b.pStrings = reinterpret_cast<char*>(pItsData->pItsObjects);
  b.mutexInit = b.rwInit = b.rwVUInit = true;
  releaseData(b, false);
  pItsData = nullptr;
  traceId(0x326);
}

// --- Virtual operations --------------------------------------------------------------------

void RMVerUpd::repFileApplied(const char*, void*, unsigned int, qz_structured_data_t*) {
  traceId(0x36e);
  traceId(0x36f);
}
void RMVerUpd::repFileCommitted(const char*, void*, unsigned int, qz_structured_data_t*) {
  traceId(0x370);
  traceId(0x371);
}
void RMVerUpd::repFileAborted(const char*, void*, unsigned int, qz_structured_data_t*) {
  traceId(0x372);
  traceId(0x373);
}
void RMVerUpd::addRowApplied(const char*, char**, qz_value_t**, qz_data_type_t*, unsigned int,
                             qz_structured_data_t*) {
  traceId(0x374);
  traceId(0x375);
}
void RMVerUpd::addRowCommitted(const char*, char**, qz_value_t**, qz_data_type_t*, unsigned int,
                               qz_structured_data_t*) {
  traceId(0x376);
  traceId(0x377);
}
void RMVerUpd::addRowAborted(const char*, char**, qz_value_t**, qz_data_type_t*, unsigned int,
                             qz_structured_data_t*) {
  traceId(0x378);
  traceId(0x379);
}
void RMVerUpd::delRowApplied(const char*, char*, qz_structured_data_t*) {
  traceId(0x37a);
  traceId(0x37b);
}
void RMVerUpd::delRowCommitted(const char*, char*, qz_structured_data_t*) {
  traceId(0x37c);
  traceId(0x37d);
}
void RMVerUpd::delRowAborted(const char*, char*, qz_structured_data_t*) {
  traceId(0x37e);
  traceId(0x37f);
}
void RMVerUpd::chgRowByKeyApplied(const char*, qz_value_t, qz_data_type_t, char**, qz_value_t**, qz_data_type_t*,
                                  unsigned int, qz_structured_data_t*) {
  traceId(0x380);
  traceId(0x381);
}
void RMVerUpd::chgRowByKeyCommitted(const char*, qz_value_t, qz_data_type_t, char**, qz_value_t**,
                                    qz_data_type_t*, unsigned int, qz_structured_data_t*) {
  traceId(0x382);
  traceId(0x383);
}
void RMVerUpd::chgRowByKeyAborted(const char*, qz_value_t, qz_data_type_t, char**, qz_value_t**, qz_data_type_t*,
                                  unsigned int, qz_structured_data_t*) {
  traceId(0x384);
  traceId(0x385);
}
void RMVerUpd::chgRowByIndexApplied(const char*, unsigned int, char**, qz_value_t**, qz_data_type_t*,
                                    unsigned int, qz_structured_data_t*) {
  traceId(0x386);
  traceId(0x387);
}
void RMVerUpd::chgRowByIndexCommitted(const char*, unsigned int, char**, qz_value_t**, qz_data_type_t*,
                                      unsigned int, qz_structured_data_t*) {
  traceId(0x388);
  traceId(0x389);
}
void RMVerUpd::chgRowByIndexAborted(const char*, unsigned int, char**, qz_value_t**, qz_data_type_t*,
                                    unsigned int, qz_structured_data_t*) {
  traceId(0x38a);
  traceId(0x38b);
}

// --- Locks and accessors -------------------------------------------------------------------

int RMVerUpd::lock() { return pthread_mutex_lock(&pItsData->itsMutex); }
int RMVerUpd::unlock() { return pthread_mutex_unlock(&pItsData->itsMutex); }
int RMVerUpd::lockrd() { return pthread_rwlock_rdlock(&pItsData->itsRWLock); }
int RMVerUpd::lockwr() { return pthread_rwlock_wrlock(&pItsData->itsRWLock); }
int RMVerUpd::unlockrw() { return pthread_rwlock_unlock(&pItsData->itsRWLock); }
int RMVerUpd::lockrdForVU() { return pthread_rwlock_rdlock(&pItsData->itsRWLockForVU); }
int RMVerUpd::lockwrForVU() { return pthread_rwlock_wrlock(&pItsData->itsRWLockForVU); }
int RMVerUpd::unlockrwForVU() { return pthread_rwlock_unlock(&pItsData->itsRWLockForVU); }

int RMVerUpd::isCurrentCluster() {
  const char* n = pItsData->pItsRmcp->getClusterName();
  const char* i = pItsData->pItsRmcp->getClusterId();
  return (n != nullptr && strcmp(n, pItsData->pItsClusterName) == 0) ||
                 (i != nullptr && strcmp(i, pItsData->pItsClusterName) == 0)
             ? 1
             : 0;
}

kelvo_rmf::RMTree* RMVerUpd::getTree() { return pItsData->pItsTree; }
RMRmcp* RMVerUpd::getRmcp() { return pItsData->pItsRmcp; }
const char* RMVerUpd::getClusterName() const { return pItsData->pItsClusterName; }
const char* RMVerUpd::getClusterId() const { return pItsData->itsClusterId; }
ct_resource_id_t* RMVerUpd::getClusterRsrcId() { return &pItsData->itsClusterRsrcId; }

// --- Lookups -------------------------------------------------------------------------------

static const char* objectName(const RMVuObjectInt* o) {
  if (o->type == kelvo_rmf::RMVU_REP_FILE) return o->file.pPath;
  if (isTable(o->type)) return o->table.pPath;
  if (isClass(o->type)) return o->cls.pDef->pClassName;
  return nullptr;
}

int RMVerUpd::isObjectPresent(uint32_t type, const char* pName) { return getObjectId(type, pName) != 0 ? 1 : 0; }

uint32_t RMVerUpd::getObjectId(uint32_t type, const char* pName) {
  if (pName == nullptr) return 0;
  for (uint32_t i = 0; i < pItsData->itsNumObjects; ++i) {
    const RMVuObjectInt* o = &pItsData->pItsObjects[i];
    if (o->type != type) continue;
    const char* n = objectName(o);
    if (n != nullptr && strcmp(n, pName) == 0) return o->object_id;
  }
  return 0;
}

RMClassDef* RMVerUpd::getClassDef(const char* pClassName) {
  RMVuObjectInt* o = getObjectInfo(pItsData, pClassName);
  return o != nullptr ? o->cls.pDef : nullptr;
}

uint32_t RMVerUpd::getObjectType(uint32_t objectId) {
  RMVuObjectInt* o = getObjectInfo(pItsData, objectId);
  if (o == nullptr) throw kelvo_rmf::RMInvalidObject("getObjectType", __LINE__, __FILE__);
  return o->type;
}

void RMVerUpd::getObjectVersion(uint32_t objectId, uint64_t* pVersion) {
  RMVuObjectInt* o = getObjectInfo(pItsData, objectId);
  if (o == nullptr) throw kelvo_rmf::RMInvalidObject("getObjectVersion", __LINE__, __FILE__);
  uint32_t ndx;
  if (o->type == kelvo_rmf::RMVU_REP_FILE) ndx = o->file.objNdx;
  else if (isTable(o->type)) ndx = o->table.objNdx;
  else if (isClass(o->type) && (objectId & kelvo_rmf::RMVU_CLASS_TABLE_ID) && o->cls.pClsTableName != nullptr)
    ndx = o->cls.clsObjNdx;
  else if (isClass(o->type) && !(objectId & kelvo_rmf::RMVU_CLASS_TABLE_ID) && o->cls.pResTableName != nullptr)
    ndx = o->cls.resObjNdx;
  else
    throw kelvo_rmf::RMInvalidObject("getObjectVersion", __LINE__, __FILE__);
  *pVersion = pItsData->pItsCtlFile->objects[ndx].version;
}

int RMVerUpd::getObjectDesc(uint32_t index, uint32_t* pType, uint32_t* pId, void** ppData) {
  if (index >= pItsData->itsNumObjects) return -1;
  const RMVuObjectInt* o = &pItsData->pItsObjects[index];
  *pType = o->type;
  *pId = o->object_id;
  if (o->type == kelvo_rmf::RMVU_REP_FILE) *ppData = o->file.pPath;
  else if (isTable(o->type)) *ppData = o->table.pDef;
  else *ppData = o->cls.pDef;
  return 0;
}

void RMVerUpd::getNumObjects(uint32_t* pCount) { *pCount = pItsData->pItsCtlFile->num_objects; }

void RMVerUpd::getCommittedVersion(uint64_t* pVersion) {
  traceId(0x342);
  *pVersion = pItsData->pItsCtlFile->gbl_version;
  traceData(0x344, 1, *pVersion);
}

void RMVerUpd::getAppliedVersion(uint64_t* pVersion) {
  traceId(0x347);
  *pVersion = pItsData->itsAppliedVersion;
  traceData(0x349, 1, *pVersion);
}

int RMVerUpd::getUpdVersion(void* pBuffer, uint64_t* pGblVersion) {
  if (pBuffer == nullptr) {
    traceId(0x40e);
    return 1;
  }
  auto* buf = static_cast<char*>(pBuffer);
  const auto* h = reinterpret_cast<const kelvo_rmf::RMExtHdr*>(buf);
  // The buffer is taken to hold the length its header gives.
  bool foreign = (h->content_flags & kelvo_rmf::RMUPD_LITTLE_ENDIAN) !=
                 (kelvo_rmf::RMIsLittleEndian() ? kelvo_rmf::RMUPD_LITTLE_ENDIAN : 0);
  uint32_t room = h->version > 1 && foreign ? plat::swap32(h->len_v2) : h->length;
  int rc;
  try {
    rc = swapUpdByteOrder(pItsData, pBuffer, room);
  } catch (const kelvo_base::CErrorException&) {
    traceData(0x40e, 1, room, pBuffer);
    return 1;
  }
  if (rc != 0) return rc;
  uint32_t length = h->length;
  uint32_t off = h->version <= 1 ? 8 : 16;
  while (off < length) {
    if (length - off < sizeof(kelvo_rmf::RMUpdHdr)) return int(off);
    kelvo_rmf::RMUpdHdr rec;
    memcpy(&rec, buf + off, sizeof rec);
    if (rec.next_o == 0 || rec.next_o > length - off) {
      traceData(0x40e, 1, off, pBuffer);
      return int(off);
    }
    if (rec.type == kelvo_rmf::RMUPD_VERSIONS && rec.next_o >= 24 && pGblVersion != nullptr)
      memcpy(pGblVersion, buf + off + kelvo_rmf::RMUPD_VERS_GBL_O, 8);
    off += rec.next_o;
  }
  return 0;
}

void RMVerUpd::getVersions(void** ppMessage, uint32_t* pLength) {
  RMVerData* d = pItsData;
  const RMCtlFile* f = d->pItsCtlFile;
  uint32_t n = f->num_objects;
  auto* base = reinterpret_cast<char*>(d->pItsVersionMsg);
  memset(base, 0, 32 + 16 * size_t(n));
  uint32_t len;
  if (d->itsProtocolVersion <= 1) {
    auto* m = reinterpret_cast<kelvo_rmf::RMVersionInfoV1*>(base);
    len = 24 + 16 * n;
    m->length = len;
    m->version = 1;
    m->gbl_version = f->gbl_version;
    m->num_objects = n;
    for (uint32_t i = 0; i < n; ++i) {
      m->objects[i].id = f->objects[i].id;
      m->objects[i].version = f->objects[i].version;
    }
  } else {
    auto* m = d->pItsVersionMsg;
    len = 32 + 16 * n;
    m->length = m->len_v2 = len;
    m->version = uint8_t(d->itsProtocolVersion);
    m->content_flags = kelvo_rmf::RMIsLittleEndian() ? kelvo_rmf::RMUPD_LITTLE_ENDIAN : 0;
    m->gbl_version = f->gbl_version;
    m->num_objects = n;
    for (uint32_t i = 0; i < n; ++i) {
      m->objects[i].id = f->objects[i].id;
      m->objects[i].version = f->objects[i].version;
    }
  }
  *ppMessage = base;
  *pLength = len;
}

}  // namespace RMF_NS
