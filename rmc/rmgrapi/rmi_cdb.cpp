// Loading the configuration database and the class definition files.
#include "rmi_cdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "rmi_trace.h"

static_assert(sizeof(void*) == 8, "a resolved reference fills the 8 bytes of the file's reference");
static_assert(sizeof(rsrc_class_t) == RMI_CLASS_SECTION_SIZE);
static_assert(offsetof(rsrc_class_t, u_rc_name) == 8);
static_assert(offsetof(rsrc_class_t, u_rc_pattrsC) == 24);
static_assert(offsetof(rsrc_class_t, u_rc_dattrs) == 48);
static_assert(offsetof(rsrc_class_t, u_rc_strings) == 160);
static_assert(offsetof(rsrc_class_t, rc_num_pattrsC) == 168);
static_assert(offsetof(rsrc_class_t, rc_varlist_size) == 184);
static_assert(offsetof(rsrc_class_t, rc_class_id) == 208);
static_assert(offsetof(rsrc_class_t, rc_version) == 216);

unsigned rmi_cdb_retry_usec = 1000000;
void (*rmi_cdb_block_hook)(uint64_t bytes) = nullptr;

namespace {

uint32_t u32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

uint16_t u16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// XOR of the length word and every whole word from offset 8 to end.
uint32_t checksum(const unsigned char* p, size_t end, uint32_t length) {
  uint32_t x = length;
  for (size_t at = 8; at + 4 <= end; at += 4) x ^= u32(p + at);
  return x;
}

// A NUL-terminated text starting at off inside [0, limit).
bool textInside(const unsigned char* base, uint64_t off, uint64_t limit) {
  if (off >= limit) return false;
  return memchr(base + off, '\0', size_t(limit - off)) != nullptr;
}

size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

int sysError(rmi_error_context_t* pCtx, const char* call, int err, int line) {
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, line, nullptr,
                                 RM_E_SYSCALL, 39, call, err, "");
}

int damaged(rmi_error_context_t* pCtx, int line) {
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, line, nullptr,
                                 RM_E_CDB_LOAD, 31);
}

struct ClassRecord {
  uint16_t classId;
  uint32_t cdefChecksum;
  uint32_t dsectSize;
  uint16_t flags;
  const char* name;
};

// Copies one class section out of a definition file's bytes into dst and
// turns its references into addresses; the section lies inside the file.
// False when an offset or count inside it points outside the section.
bool resolveSection(unsigned char* dst, uint32_t length, uint16_t classId) {
  auto* rc = reinterpret_cast<rsrc_class_t*>(dst);
  auto offsetAt = [&](size_t fieldOffset) { return u32(dst + fieldOffset); };
  uint32_t strings = offsetAt(160);
  uint32_t name = offsetAt(8);
  if (strings >= length || !textInside(dst, uint64_t(strings) + name, length)) return false;
  struct Array {
    size_t field;
    size_t countField;
    uint32_t size;
    const unsigned char** out;
  } arrays[4] = {{24, 168, RMI_PATTR_SIZE, &rc->u_rc_pattrsC},
                 {32, 170, RMI_DATTR_SIZE, &rc->u_rc_dattrsC},
                 {40, 172, RMI_PATTR_SIZE, &rc->u_rc_pattrs},
                 {48, 174, RMI_DATTR_SIZE, &rc->u_rc_dattrs}};
  const unsigned char* resolved[4];
  for (int i = 0; i < 4; ++i) {
    uint32_t off = offsetAt(arrays[i].field);
    uint16_t count = u16(dst + arrays[i].countField);
    if (off == uint32_t(RMI_NO_REFERENCE)) {
      if (count != 0) return false;
      resolved[i] = nullptr;
    } else {
      if (uint64_t(off) + uint64_t(count) * arrays[i].size > length) return false;
      resolved[i] = dst + off;
    }
  }
  rc->u_rc_strings = reinterpret_cast<const char*>(dst + strings);
  rc->u_rc_name = rc->u_rc_strings + name;
  for (int i = 0; i < 4; ++i) *arrays[i].out = resolved[i];
  rc->rc_class_id = classId;
  return true;
}

// The most of a definition file a load reads: its checked bytes (from the
// start to the length word's end), and a class section lying past them.
// Real files are a few kilobytes; a longer one is refused as damaged, so a
// sparse or huge file never costs its size in memory or time.
constexpr uint64_t kMaxDefinitionBytes = uint64_t(64) << 20;

// A definition file's class section, copied out of the bytes read and
// checked: it lies inside the file and has the record's length. Only these
// bytes are used afterwards, so a file that changes once it has been read
// cannot change what was checked.
struct LoadedClass {
  unsigned char* section;
  dev_t dev;  // the file's identity: one file serves one class record
  ino_t ino;
};

void freeClass(LoadedClass* m) {
  free(m->section);
  *m = LoadedClass{};
}

// Reads size bytes at offset at; false when the file ends sooner (it was
// shortened meanwhile) or a read fails (errno set, 0 for the end).
bool readAt(int fd, unsigned char* dst, size_t size, uint64_t at) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, dst + done, size - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Reads into a new buffer of size bytes at offset at (null with *pRc set
// on failure: a read error, or a file shorter than it was a moment ago,
// which is damaged like a bad checksum).
unsigned char* readNew(int fd, size_t size, uint64_t at, int* pRc, rmi_error_context_t* pCtx) {
  auto* b = static_cast<unsigned char*>(malloc(size > 0 ? size : 1));
  if (b == nullptr) {
    RMI_TRACE_NOMEM(size);
    *pRc = RMI_ERR(pCtx, RM_E_NOMEM);
    return nullptr;
  }
  if (!readAt(fd, b, size, at)) {
    int e = errno;
    free(b);
    *pRc = e != 0 ? sysError(pCtx, "read", e, __LINE__) : damaged(pCtx, __LINE__);
    return nullptr;
  }
  return b;
}

// Reads one definition file's checked bytes and finds its class section.
// 88 ends the process when the file's checksum is not the one the database
// expects.
int loadClass(const ClassRecord& rec, LoadedClass* out, rmi_error_context_t* pCtx) {
  *out = LoadedClass{};
  char path[PATH_MAX];
  int n = snprintf(path, sizeof path, (rec.flags & 1) != 0 ? "/var/qz/IW/cfg/rmdefs/%s.cdef"
                                                          : "/usr/sbin/kelvo/cfg/rmdefs/%s.cdef",
                   rec.name);
  if (n < 0 || size_t(n) >= sizeof path) return sysError(pCtx, "open", ENAMETOOLONG, __LINE__);
  // A FIFO or device in the definitions folder must not hold the open.
  int fd;
  do fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return sysError(pCtx, "open", errno, __LINE__);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  int rc = rmi_set_close_on_exec(fd, pCtx);
  if (rc != 0) return rc;
  struct stat st;
  if (fstat(fd, &st) != 0) return sysError(pCtx, "fstat", errno, __LINE__);
  if (!S_ISREG(st.st_mode) || st.st_size < RMI_CDEF_HEADER_SIZE) return damaged(pCtx, __LINE__);
  const uint64_t size = uint64_t(st.st_size);
  unsigned char head[4];
  if (!readAt(fd, head, sizeof head, 0))
    return errno != 0 ? sysError(pCtx, "read", errno, __LINE__) : damaged(pCtx, __LINE__);
  const uint32_t length = u32(head);
  if (length < RMI_CDEF_HEADER_SIZE || length > size) return damaged(pCtx, __LINE__);
  const uint64_t covered = uint64_t(length) + 4 > size ? size : uint64_t(length) + 4;
  if (covered > kMaxDefinitionBytes) return damaged(pCtx, __LINE__);
  unsigned char* f = readNew(fd, size_t(covered), 0, &rc, pCtx);
  if (f == nullptr) return rc;
  auto refuse = [&](int result) {
    free(f);
    return result;
  };
  // The length word read again with the rest: a file rewritten meanwhile.
  if (u32(f) != length) return refuse(damaged(pCtx, __LINE__));
  uint32_t sum = u32(f + 4);
  if (checksum(f, size_t(covered), length) != sum) return refuse(damaged(pCtx, __LINE__));
  if (sum != rec.cdefChecksum) {
    damaged(pCtx, __LINE__);
    free(f);
    exit(88);
  }
  uint32_t anchors = u32(f + 24);
  if (uint64_t(RMI_CDEF_HEADER_SIZE) + uint64_t(anchors) * RMI_CDEF_ANCHOR_SIZE > covered)
    return refuse(damaged(pCtx, __LINE__));
  const unsigned char* anchor = nullptr;
  for (uint32_t i = 0; i < anchors; ++i) {
    const unsigned char* a = f + RMI_CDEF_HEADER_SIZE + size_t(i) * RMI_CDEF_ANCHOR_SIZE;
    if (u32(a) == RMI_CDEF_CLASS_SECTION) {
      anchor = a;
      break;
    }
  }
  if (anchor == nullptr) return refuse(RMI_INTERNAL(pCtx));
  uint32_t secOff = u32(anchor + 4);
  uint32_t secLen = u32(anchor + 8);
  if (secLen != rec.dsectSize) return refuse(RMI_INTERNAL(pCtx));
  const uint64_t secEnd = uint64_t(secOff) + secLen;
  if (secLen < RMI_CLASS_SECTION_SIZE || secEnd > size || secLen > kMaxDefinitionBytes)
    return refuse(damaged(pCtx, __LINE__));
  unsigned char* section = nullptr;
  if (secEnd <= covered) {
    section = static_cast<unsigned char*>(malloc(secLen));
    if (section == nullptr) {
      RMI_TRACE_NOMEM(secLen);
      return refuse(RMI_ERR(pCtx, RM_E_NOMEM));
    }
    memcpy(section, f + secOff, secLen);
  } else {
    // A section past the checked bytes is read on its own.
    section = readNew(fd, secLen, secOff, &rc, pCtx);
    if (section == nullptr) return refuse(rc);
  }
  free(f);
  *out = LoadedClass{section, st.st_dev, st.st_ino};
  return 0;
}

// Copies a checked section into the block at dst and enters it in the
// class table.
int copyClass(const ClassRecord& rec, const LoadedClass& m, unsigned char* dst, rmi_cdb_t* cdb,
              rmi_error_context_t* pCtx) {
  if (rec.classId >= cdb->class_table_size || cdb->class_table[rec.classId] != nullptr)
    return RMI_INTERNAL(pCtx);
  memcpy(dst, m.section, rec.dsectSize);
  if (!resolveSection(dst, rec.dsectSize, rec.classId)) {
    memset(dst, 0, rec.dsectSize);
    return damaged(pCtx, __LINE__);
  }
  cdb->class_table[rec.classId] = reinterpret_cast<rsrc_class_t*>(dst);
  return 0;
}

}  // namespace

int rmi_set_close_on_exec(int fd, rmi_error_context_t* pCtx) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
    return sysError(pCtx, "fcntl", errno, __LINE__);
  return 0;
}

int rmi_load_cdefs(rmi_cdb_t** ppResult, const char* pRMName, uint32_t rmId, void* pUnused,
                   rmi_error_context_t* pCtx) {
  *ppResult = nullptr;
  char path[PATH_MAX];
  int n = snprintf(path, sizeof path, "/var/qz/cfg/mc.%s.cdb", pRMName);
  if (n < 0 || size_t(n) >= sizeof path) return sysError(pCtx, "open", ENAMETOOLONG, __LINE__);

  int fd = -1;
  int attempts = 0;
  for (;;) {
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) break;
    int e = errno;
    if (e == EINTR) continue;
    if (e == ENOENT && ++attempts < 300) {
      usleep(rmi_cdb_retry_usec);
      continue;
    }
    int rc = sysError(pCtx, "open", e, __LINE__);
    if (e == ENOENT) exit(87);
    return rc;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return sysError(pCtx, "fstat", e, __LINE__);
  }
  size_t size = size_t(st.st_size);
  auto* buf = static_cast<unsigned char*>(malloc(size > 0 ? size : 1));
  if (buf == nullptr) {
    close(fd);
    RMI_TRACE_NOMEM(size);
    return RMI_ERR(pCtx, RM_E_NOMEM);
  }
  errno = 0;
  ssize_t got = read(fd, buf, size);
  int readErr = errno;
  close(fd);
  auto fail = [&](int rc) {
    free(buf);
    return rc;
  };
  if (got < 0 || size_t(got) != size) return fail(sysError(pCtx, "read", readErr, __LINE__));

  // The header, the class records and the string pool must lie in the file.
  if (size < RMI_CDB_HEADER_SIZE || u32(buf) != size - 4 || checksum(buf, size, u32(buf)) != u32(buf + 4))
    return fail(damaged(pCtx, __LINE__));
  if (u16(buf + 40) != uint16_t(rmId)) return fail(RMI_ERR(pCtx, RM_E_RM_NOT_FOUND, pRMName));
  uint32_t classCount = u32(buf + 24);
  uint32_t tableSize = uint32_t(u16(buf + 28)) + 1;
  uint32_t strings = u32(buf + 32);
  if (uint64_t(RMI_CDB_HEADER_SIZE) + uint64_t(classCount) * RMI_CDB_CLASS_SIZE > size ||
      (classCount > 0 && strings >= size))
    return fail(damaged(pCtx, __LINE__));
  ClassRecord* recs = classCount > 0 ? static_cast<ClassRecord*>(calloc(classCount, sizeof(ClassRecord)))
                                     : nullptr;
  if (classCount > 0 && recs == nullptr) {
    RMI_TRACE_NOMEM(classCount * sizeof(ClassRecord));
    return fail(RMI_ERR(pCtx, RM_E_NOMEM));
  }
  for (uint32_t i = 0; i < classCount; ++i) {
    const unsigned char* r = buf + RMI_CDB_HEADER_SIZE + size_t(i) * RMI_CDB_CLASS_SIZE;
    uint32_t nameOff = u32(r + 24);
    if (!textInside(buf, uint64_t(strings) + nameOff, size)) {
      free(recs);
      return fail(damaged(pCtx, __LINE__));
    }
    const char* name = reinterpret_cast<const char*>(buf + strings + nameOff);
    // The name becomes a file name inside the definitions folder: a '/'
    // would lead out of it.
    if (strchr(name, '/') != nullptr) {
      free(recs);
      return fail(damaged(pCtx, __LINE__));
    }
    recs[i] = ClassRecord{u16(r), u32(r + 8), u32(r + 12), u16(r + 16), name};
  }

  // Every definition file is read and its section checked against the
  // file before the block is sized from the records' section lengths. Each
  // file serves one record: records naming one file (by the same name or
  // through links) are refused like a repeated class id, so no file counts
  // more than once and the block stays within the files' own sizes.
  auto* loaded = classCount > 0 ? static_cast<LoadedClass*>(calloc(classCount, sizeof(LoadedClass))) : nullptr;
  if (classCount > 0 && loaded == nullptr) {
    free(recs);
    RMI_TRACE_NOMEM(classCount * sizeof(LoadedClass));
    return fail(RMI_ERR(pCtx, RM_E_NOMEM));
  }
  auto failLoaded = [&](int rc) {
    for (uint32_t i = 0; i < classCount; ++i) freeClass(&loaded[i]);
    free(loaded);
    free(recs);
    return fail(rc);
  };
  std::vector<bool> seen(tableSize);
  std::set<std::pair<dev_t, ino_t>> files;
  uint64_t sections = 0;
  for (uint32_t i = 0; i < classCount; ++i) {
    int rc = loadClass(recs[i], &loaded[i], pCtx);
    if (rc != 0) return failLoaded(rc);
    if (recs[i].classId >= tableSize || seen[recs[i].classId]) return failLoaded(RMI_INTERNAL(pCtx));
    seen[recs[i].classId] = true;
    if (!files.insert({loaded[i].dev, loaded[i].ino}).second) return failLoaded(RMI_INTERNAL(pCtx));
    sections += align8(recs[i].dsectSize);
  }

  size_t nameLen = strlen(pRMName) + 1;
  size_t head = align8(sizeof(rmi_cdb_t)) + align8(size_t(tableSize) * sizeof(rsrc_class_t*));
  uint64_t total = uint64_t(head) + sections + nameLen;
  if (rmi_cdb_block_hook != nullptr) rmi_cdb_block_hook(total);
  auto* block = total <= SIZE_MAX / 2 ? static_cast<unsigned char*>(calloc(1, size_t(total))) : nullptr;
  if (block == nullptr) {
    RMI_TRACE_NOMEM(total);
    return failLoaded(RMI_ERR(pCtx, RM_E_NOMEM));
  }
  auto* cdb = reinterpret_cast<rmi_cdb_t*>(block);
  cdb->kind = RMI_CDB_KIND;
  cdb->class_table = reinterpret_cast<rsrc_class_t**>(block + align8(sizeof(rmi_cdb_t)));
  cdb->class_table_size = tableSize;
  unsigned char* next = block + head;
  for (uint32_t i = 0; i < classCount; ++i) {
    int rc = copyClass(recs[i], loaded[i], next, cdb, pCtx);
    if (rc != 0) {
      free(block);
      return failLoaded(rc);
    }
    next += align8(recs[i].dsectSize);
  }
  memcpy(next, pRMName, nameLen);
  cdb->rm_name = reinterpret_cast<const char*>(next);
  for (uint32_t i = 0; i < classCount; ++i) freeClass(&loaded[i]);
  free(loaded);
  free(recs);
  free(buf);
  *ppResult = cdb;
  return 0;
}

void rmi_free_cdb(rmi_cdb_t** ppCdb) {
  if (ppCdb == nullptr || *ppCdb == nullptr) return;
  free(*ppCdb);
  *ppCdb = nullptr;
}

const rsrc_class_t* rmi_cdb_class(const rmi_cdb_t* pCdb, uint32_t classId) {
  if (pCdb == nullptr || classId >= pCdb->class_table_size) return nullptr;
  return pCdb->class_table[classId];
}

int rmi_cdb_class_id(const rmi_cdb_t* pCdb, const char* pName) {
  if (pCdb == nullptr || pName == nullptr) return -1;
  for (uint32_t i = 0; i < pCdb->class_table_size; ++i)
    if (pCdb->class_table[i] != nullptr && strcmp(pCdb->class_table[i]->u_rc_name, pName) == 0)
      return int(i);
  return -1;
}

uint32_t rmi_pattr_data_type(const unsigned char* pArray, uint32_t id) {
  return u32(pArray + size_t(id) * RMI_PATTR_SIZE + 36);
}

uint32_t rmi_dattr_data_type(const unsigned char* pArray, uint32_t id) {
  return u32(pArray + size_t(id) * RMI_DATTR_SIZE + 104);
}

uint32_t rmi_dattr_var_type(const unsigned char* pArray, uint32_t id) {
  return u32(pArray + size_t(id) * RMI_DATTR_SIZE + 108);
}
