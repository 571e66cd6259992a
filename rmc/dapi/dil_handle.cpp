// Table handles: creation and release, the busy marking that serialises
// calls, binding to a kind with the loading and locking of its table file,
// and the growth of the new version's areas.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dil_internal.h"
#include "qz_cu.h"
#include "qz_cu_api.h"
#include "qz_cu_ext.h"

// Manages the one table handle a process can have, from creation through binding and growth to
// release. A handle is published in dil_lib_tbl_anchor, and the mutex guards that pointer and the
// busy flag for short moments, while the flag itself covers a whole call between dil_lock_table
// and dil_unlock_table. The first dil_bind fixes the kind, locks the table file and copies its
// contents into the d_ areas. New content is appended to the n_ areas and addressed by byte
// offset, because growth may move them.
#define DIL_SOURCE "dil_handle"

// Null or the one live handle. Callers' handles are compared with it before being dereferenced, so
// a stale pointer is rejected without being read.
dil_table* dil_lib_tbl_anchor = nullptr;
pthread_mutex_t dil_lib_tbl_mutex = PTHREAD_MUTEX_INITIALIZER;
void (*dil_test_step_hook)(int step) = nullptr;

namespace {

bool validMode(int mode) {
  switch (mode) {
    case DI_MODE_REPLACE:
    case DI_MODE_ADD:
    case DI_MODE_DELETE:
    case DI_MODE_MODIFY:
    case DI_MODE_DUMP:
    case DI_MODE_READ:
      return true;
    default:
      return false;
  }
}

int lockMutex() {
  int e = pthread_mutex_lock(&dil_lib_tbl_mutex);
  if (e != 0) return DIL_SYSCALL("pthread_mutex_lock", e);
  return 0;
}

void logInternal(uint32_t value, const char* text) {
  DIL_LOG(DIL_M_INTERNAL, value, 0u, text != nullptr ? text : "", "");
}

// Copies n bytes of the mapped file into a new owned area (none for n 0).
int copyArea(const unsigned char* base, uint32_t off, uint32_t n, char** out, uint32_t* size) {
  *out = nullptr;
  *size = n;
  // An empty area succeeds with a null pointer, so readers have to go by the size.
  if (n == 0) return 0;
  char* p = static_cast<char*>(dil_malloc(n));
  if (p == nullptr) return DI_EINTERNAL;
  memcpy(p, base + off, n);
  *out = p;
  return 0;
}

// Grows an area to hold need more bytes, by at least grow bytes.
int growArea(dil_area& a, uint64_t need, uint32_t grow, bool zero) {
  // The sum is 64-bit so it cannot wrap. For a name list with cap 64 and used 60, a need of 8
  // makes 68, and the area grows by 64 to 128.
  if (uint64_t{a.used} + need <= a.cap) return 0;
  uint64_t cap = uint64_t{a.cap} + (need > grow ? need : grow);
  // Keeps the capacity, and with it every offset into the area, within 32 bits.
  if (cap > UINT32_MAX - 4096) {
    DIL_LOG(DIL_M_NOMEM, static_cast<int>(cap > INT32_MAX ? INT32_MAX : cap), "realloc");
    return dil_set_error(DI_EINTERNAL);
  }
  char* p = static_cast<char*>(dil_realloc(a.p, static_cast<size_t>(cap)));
  if (p == nullptr) return DI_EINTERNAL;
  if (zero) memset(p + a.cap, 0, static_cast<size_t>(cap - a.cap));
  // The area changes only after realloc succeeded; on failure the old block and its capacity stay
  // valid.
  a.p = p;
  a.cap = static_cast<uint32_t>(cap);
  return 0;
}

}  // namespace

void* dil_malloc(size_t n) {
  // malloc(0) may return null, so one byte is requested to let null mean failure alone.
  void* p = malloc(n != 0 ? n : 1);
  if (p == nullptr) {
    DIL_LOG(DIL_M_NOMEM, static_cast<int>(n > INT32_MAX ? INT32_MAX : n), "malloc");
    dil_set_error(DI_EINTERNAL);
  }
  return p;
}

void* dil_realloc(void* old, size_t n) {
  void* p = realloc(old, n != 0 ? n : 1);
  if (p == nullptr) {
    DIL_LOG(DIL_M_NOMEM, static_cast<int>(n > INT32_MAX ? INT32_MAX : n), "realloc");
    dil_set_error(DI_EINTERNAL);
  }
  return p;
}

extern "C" int di_init_table_1(int mode, di_table_handle_t* handle) {
  if (!validMode(mode) || handle == nullptr) return dil_set_error(DI_EINVALOP);
  int rc = lockMutex();
  if (rc != 0) return rc;
  // A second table is refused with DI_EBUSY until the first has been freed.
  if (dil_lib_tbl_anchor != nullptr) {
    pthread_mutex_unlock(&dil_lib_tbl_mutex);
    return dil_set_error(DI_EBUSY);
  }
  dil_table* t = static_cast<dil_table*>(dil_malloc(sizeof(dil_table)));
  if (t == nullptr) {
    pthread_mutex_unlock(&dil_lib_tbl_mutex);
    return DI_EINTERNAL;
  }
  // Zeroing makes kind 0 mean unbound and leaves the area pointers null, so a table that was never
  // bound can still be freed.
  memset(static_cast<void*>(t), 0, sizeof *t);
  t->eyecatcher = DIL_TABLE_EYE;
  t->mode = static_cast<uint32_t>(mode);
  // Zero is a valid descriptor, so -1 marks that no file is open.
  t->fd = -1;
  t->last_rec = -1;
  dil_init_trees(t);
  snprintf(t->pid_text, sizeof t->pid_text, "%d", static_cast<int>(getpid()));
  dil_lib_tbl_anchor = t;
  *handle = t;
  pthread_mutex_unlock(&dil_lib_tbl_mutex);
  return dil_no_error();
}

extern "C" int di_free_table_1(di_table_handle_t t) {
  int rc = lockMutex();
  if (rc != 0) return rc;
  if (t == nullptr || t != dil_lib_tbl_anchor) {
    pthread_mutex_unlock(&dil_lib_tbl_mutex);
    return dil_set_error(DI_EHANDLE);
  }
  if (t->flags & DIL_F_BUSY) {
    pthread_mutex_unlock(&dil_lib_tbl_mutex);
    return dil_set_error(DI_EBUSY);
  }
  t->eyecatcher = 0;
  if (t->fd >= 0) {
    struct stat st;
    // A recorded size of 0 means the table file was empty. It is removed only if the path still
    // leads to the same device and inode, so a file put there since is kept. This happens before
    // close, which drops the fcntl lock.
    if (t->size == 0 && t->path != nullptr && stat(t->path, &st) == 0 &&
        static_cast<uint64_t>(st.st_dev) == t->dev && static_cast<uint64_t>(st.st_ino) == t->ino)
      unlink(t->path);
    close(t->fd);
  }
  for (rst_tree& tree : t->trees) rst_clean(&tree);
  free(t->spare);
  free(t->d_ent);
  free(t->d_vec);
  free(t->d_ip);
  free(t->d_str);
  free(t->n_ent.p);
  free(t->n_vec.p);
  free(t->n_ip.p);
  free(t->n_str.p);
  free(t->path);
  // A temporary file still recorded here is deleted together with its path.
  if (t->tmp_path != nullptr) {
    unlink(t->tmp_path);
    free(t->tmp_path);
  }
  free(t);
  dil_lib_tbl_anchor = nullptr;
  cu_set_no_error_1();
  pthread_mutex_unlock(&dil_lib_tbl_mutex);
  return 0;
}

// Marks the table busy instead of holding the mutex, so an overlapping call fails at once with
// DI_EBUSY rather than waiting. A successful call must be paired with dil_unlock_table.
int dil_lock_table(dil_table* t) {
  int rc = lockMutex();
  if (rc != 0) return rc;
  if (t == nullptr || t != dil_lib_tbl_anchor) rc = dil_set_error(DI_EHANDLE);
  else if (t->flags & DIL_F_BUSY) rc = dil_set_error(DI_EBUSY);
  else t->flags |= DIL_F_BUSY;
  pthread_mutex_unlock(&dil_lib_tbl_mutex);
  return rc;
}

// Takes the result of the finished call and passes it on. An earlier failure wins over a failure
// to unlock, and the stored error is cleared only when rc is 0, so the caller can still fetch the
// details.
int dil_unlock_table(dil_table* t, int rc) {
  int e = pthread_mutex_lock(&dil_lib_tbl_mutex);
  if (e != 0) {
    int r = DIL_SYSCALL("pthread_mutex_lock", e);
    return rc == 0 ? r : rc;
  }
  if (t != nullptr && t == dil_lib_tbl_anchor && (t->flags & DIL_F_BUSY)) {
    t->flags &= ~DIL_F_BUSY;
    if (rc == 0) cu_set_no_error_1();
  } else {
    // 64-bit: the log shows the low 32 bits of the current table's address.
    logInternal(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dil_lib_tbl_anchor)), "");
    if (rc == 0) rc = dil_set_error(DI_EINTERNAL);
  }
  pthread_mutex_unlock(&dil_lib_tbl_mutex);
  return rc;
}

// For steps that must run between dil_lock_table and dil_unlock_table; it tests the busy mark
// without changing it.
int dil_check_table_locked(dil_table* t) {
  int rc = lockMutex();
  if (rc != 0) return rc;
  bool ok = t != nullptr && t == dil_lib_tbl_anchor && (t->flags & DIL_F_BUSY);
  pthread_mutex_unlock(&dil_lib_tbl_mutex);
  return ok ? 0 : dil_set_error(DI_EINVALOP);
}

int dil_bind(dil_table* t, uint32_t kind, bool with_request_code) {
  // The kind is fixed by the first bind. Binding again to the same kind returns 0 without
  // reloading, and another kind gives DI_EKIND.
  if (t->kind != 0) return t->kind == kind ? 0 : dil_set_error(DI_EKIND);
  t->kind = kind;
  t->signature = dil_signature(kind);
  t->rec_size = dil_record_size(kind);
  if (with_request_code) t->request_code = static_cast<uint16_t>(kind == DIL_MN    ? 0
                                                                 : kind == DIL_NGN ? 1
                                                                 : kind == DIL_MCP ? 2
                                                                                   : 3);
  int rc = dil_cache_current_table(t);
  // The kind stays set after a failed load, so the flag is what records the failure for later
  // calls.
  if (rc != 0) t->flags |= DIL_F_UNUSABLE;
  return rc;
}

int dil_cache_current_table(dil_table* t) {
  const char* fmt = dil_table_path_fmt(t->kind);
  if (fmt == nullptr) {
    logInternal(t->kind, "");
    return dil_set_error(DI_EINTERNAL);
  }
  char path[256];
  if (t->kind == DIL_SRCN) {
    cu_cluster_info_t info;
    int rc = cu_get_cluster_info_1(&info);
    if (rc != 0) {
      cu_error_t* err = nullptr;
      char* text = nullptr;
      cu_get_error_1(&err);
      cu_get_errmsg_1(err, &text);
      logInternal(static_cast<uint32_t>(rc), text);
      cu_rel_errmsg_1(text);
      cu_rel_error_1(err);
      return dil_set_error(DI_EINTERNAL);
    }
    snprintf(t->cluster, sizeof t->cluster, "%.63s", info.cu_cluster_name);
    snprintf(path, sizeof path, fmt, t->cluster);
  } else {
    snprintf(path, sizeof path, "%s", fmt);
  }
  t->path_size = strlen(path) + 1;
  t->path = static_cast<char*>(dil_malloc(t->path_size));
  if (t->path == nullptr) return DI_EINTERNAL;
  memcpy(t->path, path, t->path_size);

  // O_CREAT makes an empty file on first use, and the write lock below needs a descriptor open for
  // writing.
  int fd = open(t->path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return DIL_SYSCALL("open", errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return DIL_SYSCALL("fstat", e);
  }
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  // F_SETLK does not wait: if another process holds the lock, the bind ends with DI_EBUSY. The
  // lock lasts until the descriptor is closed.
  if (fcntl(fd, F_SETLK, &fl) != 0) {
    int e = errno;
    close(fd);
    if (e == EACCES || e == EAGAIN) return dil_set_error(DI_EBUSY);
    return DIL_SYSCALL("fcntl", e);
  }
  // From here the table owns the descriptor and di_free_table_1 closes it; the failures above had
  // to close it themselves.
  t->fd = fd;
  t->size = static_cast<uint64_t>(st.st_size);
  t->dev = static_cast<uint64_t>(st.st_dev);
  t->ino = static_cast<uint64_t>(st.st_ino);
  // An empty file has no header to validate and cannot be mapped, so the table starts without
  // records at sequence 1.
  if (st.st_size == 0) {
    t->next_seq = 1;
    return 0;
  }
  if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
    DIL_LOG(DIL_M_DAMAGED, t->path, 1);
    return dil_set_error(DI_EINTERNAL);
  }
  size_t n = static_cast<size_t>(st.st_size);
  void* m = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
  if (m == MAP_FAILED) return DIL_SYSCALL("mmap", errno);
  int rc = dil_load_image(t, static_cast<const unsigned char*>(m), n);
  // The mapping can go because dil_load_image copied the areas.
  munmap(m, n);
  return rc;
}

int dil_load_image(dil_table* t, const unsigned char* base, size_t n) {
  int reason = dil_validate(base, n, t->kind);
  if (reason != 0) {
    DIL_LOG(DIL_M_DAMAGED, t->path != nullptr ? t->path : "", reason);
    return dil_set_error(DI_EINTERNAL);
  }
  dil_header h;
  memcpy(&h, base, sizeof h);
  int rc = 0;
  if (h.ent_size != 0) rc = copyArea(base, h.ent_off, h.ent_size, &t->d_ent, &t->d_ent_size);
  if (rc == 0) rc = copyArea(base, h.vec_off, h.vec_size, &t->d_vec, &t->d_vec_size);
  if (rc == 0) rc = copyArea(base, h.ip_off, h.ip_size, &t->d_ip, &t->d_ip_size);
  if (rc == 0) rc = copyArea(base, h.str_off, h.str_size, &t->d_str, &t->d_str_size);
  // Areas copied before a failure stay with the table and are released by di_free_table_1.
  if (rc != 0) return rc;
  t->d_count = h.ent_count;
  t->next_seq = h.sequence + 1;
  return dil_init_rsts(t);
}

// Appends a zeroed record and returns its byte offset. With 40-byte records the third one gets
// offset 80 and last_rec becomes 2. Record pointers taken earlier may be invalid afterwards.
int dil_get_next_table_entry(dil_table* t, uint32_t* offset) {
  const uint32_t rs = t->rec_size;
  if (t->n_ent.used + rs > t->n_ent.cap) {
    int rc = growArea(t->n_ent, rs, 16 * rs, true);
    if (rc != 0) return rc;
  }
  *offset = t->n_ent.used;
  memset(t->n_ent.p + *offset, 0, rs);
  t->n_ent.used += rs;
  t->last_rec = *offset / rs;
  ++t->n_count;
  return 0;
}

int dil_free_last_table_entry(dil_table* t, uint32_t offset) {
  // Only the newest record can be given back, and only once, since last_rec is then reset to -1.
  if (t->last_rec < 0 || static_cast<uint64_t>(t->last_rec) * t->rec_size != offset ||
      offset + t->rec_size != t->n_ent.used) {
    logInternal(offset, "");
    return dil_set_error(DI_EINTERNAL);
  }
  t->n_ent.used -= t->rec_size;
  memset(t->n_ent.p + t->n_ent.used, 0, t->rec_size);
  --t->n_count;
  t->last_rec = -1;
  return 0;
}

int dil_get_string_table_space(dil_table* t, uint32_t n, uint32_t* offset) {
  if (t->n_str.used + uint64_t{n} > t->n_str.cap) {
    // Strings are packed without padding, but capacity grows in multiples of 4: 5001 bytes ask for
    // 5004. The spare bytes are zero.
    uint32_t grow = n > 4096 ? (n + 3) & ~3u : 4096;
    int rc = growArea(t->n_str, (n + 3) & ~3u, grow, true);
    if (rc != 0) return rc;
  }
  *offset = t->n_str.used;
  t->n_str.used += n;
  t->last_str_off = *offset;
  t->last_str_len = n;
  return 0;
}

int dil_free_last_string_table_space(dil_table* t, uint32_t offset) {
  // Undoes just the latest reservation; a length of 0 means there is none left to undo.
  if (t->last_str_len == 0 || offset != t->last_str_off ||
      offset + t->last_str_len != t->n_str.used) {
    logInternal(offset, "");
    return dil_set_error(DI_EINTERNAL);
  }
  t->n_str.used = offset;
  memset(t->n_str.p + offset, 0, t->last_str_len);
  t->last_str_len = 0;
  return 0;
}

// Reserves 4-byte slots and returns a byte offset, not a slot index: 3 slots move used on by 12.
int dil_get_vec_space(dil_table* t, uint32_t slots, uint32_t* offset) {
  int rc = growArea(t->n_vec, uint64_t{slots} * 4, 16 * 4, true);
  if (rc != 0) return rc;
  *offset = t->n_vec.used;
  t->n_vec.used += slots * 4;
  return 0;
}

// Works like dil_get_vec_space with 16 bytes per address, growing by at least 16 addresses at a
// time.
int dil_get_ip_space(dil_table* t, uint32_t slots, uint32_t* offset) {
  int rc = growArea(t->n_ip, uint64_t{slots} * 16, 16 * 16, true);
  if (rc != 0) return rc;
  *offset = t->n_ip.used;
  t->n_ip.used += slots * 16;
  return 0;
}
