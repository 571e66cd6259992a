// The VFS every table connection opens through: the default one, except
// that each region of the shared-memory file SQLite maps is given its disk
// blocks before SQLite writes to it. SQLite grows the file by writing one
// byte per memory page; on a file system of blocks smaller than a page the
// rest of the page is a hole, and a store into it on a full disk raises
// SIGBUS. With the blocks allocated, a full disk fails the call instead.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <string>

#include "sr_internal.h"

namespace qz_sr {

namespace {

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs{};

// A main database file: its name (valid until close) and, after it, the
// base VFS's file.
struct File {
  sqlite3_file base;
  const char* name;
};

size_t innerOffset() {
  return (sizeof(File) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}
sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + innerOffset()); }
const sqlite3_io_methods* m(sqlite3_file* f) { return real(f)->pMethods; }

int xClose(sqlite3_file* f) {
  int rc = m(f)->xClose(real(f));
  f->pMethods = nullptr;
  return rc;
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) { return m(f)->xRead(real(f), p, n, off); }
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) { return m(f)->xWrite(real(f), p, n, off); }
int xTruncate(sqlite3_file* f, sqlite3_int64 size) { return m(f)->xTruncate(real(f), size); }
int xSync(sqlite3_file* f, int flags) { return m(f)->xSync(real(f), flags); }
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return m(f)->xFileSize(real(f), size); }
int xLock(sqlite3_file* f, int l) { return m(f)->xLock(real(f), l); }
int xUnlock(sqlite3_file* f, int l) { return m(f)->xUnlock(real(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return m(f)->xCheckReservedLock(real(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return m(f)->xFileControl(real(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return m(f)->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return m(f)->xDeviceCharacteristics(real(f)); }

int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** pp) {
  if (m(f)->iVersion < 2) return SQLITE_IOERR;
  int rc = m(f)->xShmMap(real(f), region, size, extend, pp);
  if (rc != SQLITE_OK || *pp == nullptr) return rc;
  // The region is mapped, and this connection has written nothing into it
  // yet (a file of the right size may still have holes, as one left by a
  // process that was killed). Faulted in for writing here, the file system
  // allocates its blocks or fails the call, where a store would raise
  // SIGBUS. (No descriptor of the file is opened: closing one would drop
  // the process's locks on it.)
  // the process's locks on it.) A file this process cannot write is mapped
  // read-only, and SQLite writes nothing into it.
  if (access((std::string(reinterpret_cast<File*>(f)->name) + "-shm").c_str(), W_OK) != 0) return rc;
  if (madvise(const_cast<void*>(*pp), size_t(size), MADV_POPULATE_WRITE) == 0 || errno == EINVAL) return rc;
  *pp = nullptr;  // SQLite keeps what it is given, failure or not
  return SQLITE_IOERR_SHMSIZE;
}
int xShmLock(sqlite3_file* f, int off, int n, int flags) {
  return m(f)->iVersion < 2 ? SQLITE_IOERR : m(f)->xShmLock(real(f), off, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
  if (m(f)->iVersion >= 2) m(f)->xShmBarrier(real(f));
}
int xShmUnmap(sqlite3_file* f, int del) { return m(f)->iVersion < 2 ? SQLITE_OK : m(f)->xShmUnmap(real(f), del); }
int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** pp) {
  if (m(f)->iVersion < 3) {
    *pp = nullptr;
    return SQLITE_OK;
  }
  return m(f)->xFetch(real(f), off, n, pp);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return m(f)->iVersion < 3 ? SQLITE_OK : m(f)->xUnfetch(real(f), off, p);
}

const sqlite3_io_methods kMethods = {3,        xClose,   xRead,           xWrite,
                                     xTruncate, xSync,   xFileSize,       xLock,
                                     xUnlock,  xCheckReservedLock, xFileControl, xSectorSize,
                                     xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier,
                                     xShmUnmap, xFetch,  xUnfetch};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  f->pMethods = nullptr;
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || name == nullptr)
    return g_base->xOpen(g_base, name, f, flags, outFlags);  // the base's file in place
  reinterpret_cast<File*>(f)->name = name;
  int rc = g_base->xOpen(g_base, name, real(f), flags, outFlags);
  if (real(f)->pMethods != nullptr) f->pMethods = &kMethods;
  return rc;
}

int xDelete(sqlite3_vfs*, const char* name, int sync) { return g_base->xDelete(g_base, name, sync); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_base->xFullPathname(g_base, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void xDlError(sqlite3_vfs*, int n, char* out) { g_base->xDlError(g_base, n, out); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_base->xDlSym(g_base, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { g_base->xDlClose(g_base, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int xSleep(sqlite3_vfs*, int us) { return g_base->xSleep(g_base, us); }
int xCurrentTime(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return g_base->xGetLastError(g_base, n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  if (g_base->iVersion >= 2 && g_base->xCurrentTimeInt64 != nullptr) return g_base->xCurrentTimeInt64(g_base, out);
  double d = 0;
  int rc = g_base->xCurrentTime(g_base, &d);
  *out = sqlite3_int64(d * 86400000.0);
  return rc;
}

}  // namespace

const char* tableVfs() {
  static std::once_flag once;
  static const char* name = nullptr;
  std::call_once(once, [] {
    sqlite3_initialize();
    g_base = sqlite3_vfs_find(nullptr);
    if (g_base == nullptr) return;
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = int(innerOffset()) + g_base->szOsFile;
    g_vfs.mxPathname = g_base->mxPathname;
    g_vfs.zName = "qz_sr";
    g_vfs.xOpen = xOpen;
    g_vfs.xDelete = xDelete;
    g_vfs.xAccess = xAccess;
    g_vfs.xFullPathname = xFullPathname;
    g_vfs.xDlOpen = xDlOpen;
    g_vfs.xDlError = xDlError;
    g_vfs.xDlSym = xDlSym;
    g_vfs.xDlClose = xDlClose;
    g_vfs.xRandomness = xRandomness;
    g_vfs.xSleep = xSleep;
    g_vfs.xCurrentTime = xCurrentTime;
    g_vfs.xGetLastError = xGetLastError;
    g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    if (sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK) name = g_vfs.zName;
  });
  return name;
}

}  // namespace qz_sr
