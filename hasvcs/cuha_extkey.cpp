// The extended cluster key file: "EXTVKEY\0", a big-endian count, then per
// key its version, the length of its marshalled form and the form itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "qz_cu_ext.h"
#include "qz_hasvcs.h"

namespace {

// The closing null is one of the eight bytes in the file, so the array is compared with memcmp at
// its full length.
const char kMagic[8] = {'E', 'X', 'T', 'V', 'K', 'E', 'Y', '\0'};

// The default file name in a new block, or a result code.
int defaultName(char** out) {
  cu_cluster_info_t info{};
  if (cu_get_cluster_info_1(&info) != 0) return CU_EXTKEY_NOCLUSTER;
  // Ends the name inside the array even if it fills every byte, so strlen cannot run past it.
  info.cu_cluster_name[sizeof info.cu_cluster_name - 1] = '\0';
  // The fixed parts of the path take 23 characters and the closing null one more: "clus" needs 28
  // bytes.
  size_t n = strlen(info.cu_cluster_name) + 24;
  *out = static_cast<char*>(malloc(n));
  if (*out == nullptr) return CU_EXTKEY_NOMEM;
  snprintf(*out, n, "/var/qz/%s/cfg/qz_cssk.kf", info.cu_cluster_name);
  return CU_EXTKEY_OK;
}

// A partial write counts as a failure and is not resumed.
bool writeAll(int fd, const void* p, size_t n) { return write(fd, p, n) == static_cast<ssize_t>(n); }

// Forces the directory holding the file to disk, so a rename is kept.
void syncDir(const char* path) {
  // dirname may change its argument, so it works on a copy. Failures here go unreported, as the
  // new file is already in place.
  char* copy = strdup(path);
  if (copy == nullptr) return;
  int d = open(dirname(copy), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  free(copy);
  if (d < 0) return;
  fsync(d);
  close(d);
}

int writeFile(const char* fname, const cu_ext_key_t* keys, int count) {
  // Room for ".tmp" and the closing null.
  size_t n = strlen(fname) + 5;
  char* tmp = static_cast<char*>(malloc(n));
  if (tmp == nullptr) return CU_EXTKEY_NOMEM;
  snprintf(tmp, n, "%s.tmp", fname);
  // A left-over temporary (or anything planted under its name) goes first;
  // the new one is created afresh so a link is never followed.
  unlink(tmp);
  // Mode 0 gives the file no permission bits, and the rename keeps it so. This descriptor can
  // still write, because permissions are checked only when a file is opened.
  int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    free(tmp);
    return CU_EXTKEY_OPEN;
  }
  uint32_t be = htonl(static_cast<uint32_t>(count));
  bool ok = writeAll(fd, kMagic, 8) && writeAll(fd, &be, 4);
  for (int i = 0; ok && i < count; ++i) {
    const cu_ext_key_t& k = keys[i];
    // A negative length, or a positive one without bytes, ends as CU_EXTKEY_WRITE with the
    // temporary file removed.
    if (k.marsh_buf.length < 0 || (k.marsh_buf.length > 0 && k.marsh_buf.value == nullptr)) {
      ok = false;
      break;
    }
    uint32_t hdr[3] = {htonl(k.ext_ver.nodenum), htonl(k.ext_ver.iterator),
                       htonl(static_cast<uint32_t>(k.marsh_buf.length))};
    // Header and form go out in one call; an empty form writes just the 12 header bytes.
    struct iovec v[2] = {{hdr, 12}, {k.marsh_buf.value, static_cast<size_t>(k.marsh_buf.length)}};
    ok = writev(fd, v, 2) == static_cast<ssize_t>(12 + k.marsh_buf.length);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (ok) ok = fsync(fd) == 0;
  if (!ok) {
    close(fd);
    unlink(tmp);
    free(tmp);
    return CU_EXTKEY_WRITE;
  }
  if (close(fd) != 0) {
    unlink(tmp);
    free(tmp);
    return CU_EXTKEY_CLOSE;
  }
  int rc = rename(tmp, fname) == 0 ? CU_EXTKEY_OK : CU_EXTKEY_RENAME;
  if (rc == CU_EXTKEY_OK) syncDir(fname);
  free(tmp);
  return rc;
}

// Also fits a partly filled array: calloc zeroed the entries not reached, and free accepts null.
void freeEntries(cu_ext_key_t* a, int n) {
  for (int i = 0; i < n; ++i) free(a[i].marsh_buf.value);
  free(a);
}

int readFile(const char* fname, cu_ext_key_t** out, int* count) {
  int fd = open(fname, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CU_EXTKEY_OPEN;
  char magic[8];
  if (read(fd, magic, 8) != 8 || memcmp(magic, kMagic, 8) != 0) {
    close(fd);
    return CU_EXTKEY_BADMAGIC;
  }
  uint32_t be = 0;
  if (read(fd, &be, 4) != 4) {
    close(fd);
    return CU_EXTKEY_SHORT;
  }
  uint32_t n = ntohl(be);
  if (n == 0) {
    close(fd);
    *out = nullptr;
    *count = 0;
    return CU_EXTKEY_OK;
  }
  // Every entry takes at least its 12-byte header, so a count the file
  // cannot hold ends early without allocating for it.
  struct stat st{};
  // The 12 subtracted are the magic and the count, already read. A 24-byte file can hold one entry
  // (12 <= 12) but not two (24 > 12). The INT32_MAX limit is there because the count is returned
  // as an int.
  if (fstat(fd, &st) != 0 || n > INT32_MAX || static_cast<uint64_t>(n) * 12 > static_cast<uint64_t>(st.st_size) - 12) {
    close(fd);
    return CU_EXTKEY_SHORT;
  }
  auto* a = static_cast<cu_ext_key_t*>(calloc(n, sizeof(cu_ext_key_t)));
  if (a == nullptr) {
    close(fd);
    return CU_EXTKEY_NOMEM;
  }
  int rc = CU_EXTKEY_OK;
  uint32_t i = 0;
  for (; i < n; ++i) {
    cu_ext_key_t& k = a[i];
    // The fields receive the big-endian words directly and are converted in place below.
    struct iovec v[3] = {{&k.ext_ver.nodenum, 4}, {&k.ext_ver.iterator, 4}, {&k.marsh_buf.length, 4}};
    if (readv(fd, v, 3) != 12) {
      rc = CU_EXTKEY_SHORT;
      break;
    }
    k.ext_ver.nodenum = ntohl(k.ext_ver.nodenum);
    k.ext_ver.iterator = ntohl(k.ext_ver.iterator);
    k.marsh_buf.length = static_cast<int32_t>(ntohl(static_cast<uint32_t>(k.marsh_buf.length)));
    int32_t m = k.marsh_buf.length;
    off_t here = lseek(fd, 0, SEEK_CUR);
    // A stored length of 0x80000000 or more turns negative and is answered with CU_EXTKEY_NOMEM.
    if (m < 0) {
      rc = CU_EXTKEY_NOMEM;
      break;
    }
    // Checked before the allocation, so a length cannot claim more memory than the file has bytes
    // left.
    if (here < 0 || static_cast<uint64_t>(m) > static_cast<uint64_t>(st.st_size - here)) {
      rc = CU_EXTKEY_SHORT;
      break;
    }
    // An empty form still gets one byte, as malloc(0) may return null and would look like a lack
    // of memory.
    k.marsh_buf.value = static_cast<unsigned char*>(malloc(m > 0 ? static_cast<size_t>(m) : 1));
    if (k.marsh_buf.value == nullptr) {
      rc = CU_EXTKEY_NOMEM;
      break;
    }
    if (read(fd, k.marsh_buf.value, static_cast<size_t>(m)) != m) {
      rc = CU_EXTKEY_SHORT;
      break;
    }
    k.unmarshaled = 0;
  }
  close(fd);
  // The caller's array and count are set only on success; otherwise everything read so far is
  // freed and both keep their values.
  if (rc != CU_EXTKEY_OK) {
    freeEntries(a, static_cast<int>(n));
    return rc;
  }
  *out = a;
  *count = static_cast<int>(n);
  return CU_EXTKEY_OK;
}

}  // namespace

extern "C" {

// An empty list is refused here, though the reader accepts a file with a count of 0.
int cu_write_ext_key_file_1(const char* fname, const cu_ext_key_t* keys, int count) {
  if (keys == nullptr || count <= 0) return CU_EXTKEY_BADARG;
  if (fname != nullptr) return writeFile(fname, keys, count);
  char* name = nullptr;
  int rc = defaultName(&name);
  if (rc != CU_EXTKEY_OK) return rc;
  rc = writeFile(name, keys, count);
  free(name);
  return rc;
}

int cu_read_ext_key_file_1(const char* fname, cu_ext_key_t** keys, int* count) {
  if (keys == nullptr || count == nullptr) return CU_EXTKEY_BADARG;
  if (fname != nullptr) return readFile(fname, keys, count);
  char* name = nullptr;
  int rc = defaultName(&name);
  if (rc != CU_EXTKEY_OK) return rc;
  rc = readFile(name, keys, count);
  free(name);
  return rc;
}

int cu_unmarshal_ext_key_1(cu_ext_key_t* key) {
  if (key == nullptr) return CU_EXTKEY_BADARG;
  int rc = sec_unmarshal_typed_key(&key->marsh_buf, &key->key);
  if (rc == 0) {
    // Set only on success, since cu_free_ext_key_1 releases the typed key only when it finds this
    // flag.
    key->unmarshaled = 1;
    return CU_EXTKEY_OK;
  }
  if (rc == 4 || rc == 7) return CU_EXTKEY_BADARG;
  if (rc == 6) return CU_EXTKEY_NOMEM;
  return CU_EXTKEY_UNMARSHAL;
}

void cu_free_ext_key_1(cu_ext_key_t* key) {
  if (key == nullptr) return;
  // Clearing the flag below keeps a second call from releasing the typed key twice. The entry
  // itself belongs to the caller's array and is not freed.
  sec_release_buffer(&key->marsh_buf);
  if (key->unmarshaled != 0) {
    sec_release_typed_key(&key->key);
    key->unmarshaled = 0;
  }
}

// The unsigned difference wraps and is then read as signed: iterators 5 and 7 give -2, and
// 0xFFFFFFFF against 0 gives -1, so an iterator that has wrapped to 0 ranks later. The sign
// follows the plain numeric order only while the values are less than 2^31 apart.
int cu_cmp_ext_key_ver_1(cu_ext_key_ver_t v1, cu_ext_key_ver_t v2) {
  if (v1.nodenum != v2.nodenum) return static_cast<int32_t>(v1.nodenum - v2.nodenum);
  return static_cast<int32_t>(v1.iterator - v2.iterator);
}

}  // extern "C"
