// Installing a table: refresh, or apply and commit. The new version is
// assembled in memory, written to a temporary file beside the table with at
// most five writes and one fdatasync, and put in place by the daemon, or by
// a rename here when the daemon is not running.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "dil_internal.h"

// Builds a new table file from the records held in a handle and puts it in place. The entry points
// lock the handle, test its flags and mode, and use build to write the temporary file and install
// to hand it over; refresh does both in one call, while apply and commit split them. The flags
// carry the outcome from call to call, so commit depends on an earlier apply. A failure in build
// or install marks the handle unusable, and these calls then refuse it.
#define DIL_SOURCE "dil_install"

namespace {

void step(int n) {
  if (dil_test_step_hook != nullptr) dil_test_step_hook(n);
}

bool updateMode(uint32_t mode) {
  return mode == DI_MODE_REPLACE || mode == DI_MODE_ADD || mode == DI_MODE_DELETE ||
         mode == DI_MODE_MODIFY;
}

uint32_t xorAll(const char* p, uint32_t n) {
  uint32_t x = 0;
  for (uint32_t i = 0; i + 4 <= n; i += 4) {
    uint32_t w;
    memcpy(&w, p + i, 4);
    x ^= w;
  }
  return x;
}

bool writeAll(int fd, const void* p, size_t n) {
  ssize_t w;
  do {
    w = write(fd, p, n);
  } while (w < 0 && errno == EINTR);
  if (w >= 0 && static_cast<size_t>(w) != n) errno = EIO;
  return w >= 0 && static_cast<size_t>(w) == n;
}

// An empty replacement is valid, and so is a delete without new records once something was
// deleted; an add or modify without new records gives DI_ENOENTRIES.
bool somethingToInstall(const dil_table* t) {
  return t->n_count > 0 || t->mode == DI_MODE_REPLACE ||
         (t->mode == DI_MODE_DELETE && (t->flags & DIL_F_DELETED));
}

bool nothingChanged(const dil_table* t) {
  // A replacement carries no old records over, so a differing count is a change even with no flag
  // set: 2 new records against 3 on disk need writing.
  return !(t->flags & (DIL_F_DELETED | DIL_F_ADDED | DIL_F_CHANGED)) &&
         (t->mode != DI_MODE_REPLACE || t->n_count == t->d_count);
}

// Builds and writes the new version; the handle becomes unusable on failure.
int build(dil_table* t) {
  int rc = 0;
  if (t->mode != DI_MODE_REPLACE) rc = dil_copy_survivors(t);
  if (rc == 0) rc = dil_flush_current_table(t);
  if (rc != 0) t->flags |= DIL_F_UNUSABLE;
  return rc;
}

void sleepOneSecond() {
  struct timespec want = {1, 0}, left;
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

// Asks the daemon to take the temporary file, renaming it here when the
// daemon is not running.
int install(dil_table* t) {
  int rc = 0;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    // Only a busy answer is repeated: at most five requests with four one-second sleeps between
    // them, after which DI_EDAEMONBUSY is handled like other errors.
    rc = dil_send_request_to_daemon(t->request_code, 0, t->pid_text);
    if (rc == DI_EDAEMONBUSY && attempt < 5) {
      sleepOneSecond();
      continue;
    }
    break;
  }
  if (rc == -1) {
    step(9);
    // Both names are in one directory, so the rename replaces the table in a single step: a reader
    // opens either the old file or the new one.
    if (rename(t->tmp_path, t->path) != 0) {
      int e = errno;
      unlink(t->tmp_path);
      t->flags |= DIL_F_UNUSABLE;
      return DIL_SYSCALL("rename", e);
    }
    step(10);
    rc = 0;
  }
  if (rc != 0) {
    unlink(t->tmp_path);
    t->flags |= DIL_F_UNUSABLE;
    return rc;
  }
  t->flags |= DIL_F_COMPLETED;
  return 0;
}

int prepared(dil_table* t) {
  if (!somethingToInstall(t)) return dil_set_error(DI_ENOENTRIES);
  return 0;
}

}  // namespace

int dil_flush_current_table(dil_table* t) {
  if (t->tmp_path == nullptr) {
    size_t n = strlen(t->path) + 1 + strlen(t->pid_text) + 1;
    t->tmp_path = static_cast<char*>(dil_malloc(n));
    if (t->tmp_path == nullptr) return DI_EINTERNAL;
    snprintf(t->tmp_path, n, "%s.%s", t->path, t->pid_text);
  }
  // Rounded up so the strings fill whole words for the check: 13 bytes used become 16. With 96
  // bytes of records, 8 of vectors and 32 of addresses, the areas start at 80, 176, 184 and 216,
  // and the length is 232.
  const uint32_t str_size = (t->n_str.used + 3) & ~3u;
  dil_header h{};
  h.sequence = t->next_seq;
  h.kind = t->kind;
  h.signature = t->signature;
  h.ent_off = DIL_HDR_SIZE;
  h.ent_size = t->n_ent.used;
  h.ent_count = t->n_count;
  h.vec_off = h.ent_off + h.ent_size;
  h.vec_size = t->n_vec.used;
  h.vec_count = t->n_vec.used / 4;
  h.ip_off = h.vec_off + h.vec_size;
  h.ip_size = t->n_ip.used;
  h.ip_count = t->n_ip.used / 16;
  h.str_off = h.ip_off + h.ip_size;
  h.str_size = h.ent_size != 0 ? str_size : 0;
  if (h.ent_size == 0) h.vec_size = h.vec_count = h.ip_size = h.ip_count = 0;
  h.length = h.str_off + h.str_size;
  // The check field is still zero here and does not affect the XOR. The areas can be folded in
  // separately because XOR does not depend on order.
  uint32_t x = xorAll(reinterpret_cast<const char*>(&h), sizeof h);
  if (h.ent_size != 0)
    x ^= xorAll(t->n_ent.p, h.ent_size) ^ xorAll(t->n_vec.p, h.vec_size) ^ xorAll(t->n_ip.p, h.ip_size) ^
         xorAll(t->n_str.p, h.str_size);
  h.check = dil_check_word(h.signature, x);

  const char* what = "open";
  // Created afresh: a left-over or planted entry under the name is removed
  // and never followed.
  unlink(t->tmp_path);
  int fd = open(t->tmp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    step(1);
    // Naming the call before making it lets the failure path report the one that failed; later
    // writes are skipped once ok is false.
    bool ok = (what = "write(hdr)", writeAll(fd, &h, sizeof h));
    step(2);
    if (ok && h.ent_size != 0) {
      ok = (what = "write(tbl)", writeAll(fd, t->n_ent.p, h.ent_size));
      step(3);
      if (ok && h.vec_size != 0) ok = (what = "write(vec)", writeAll(fd, t->n_vec.p, h.vec_size));
      step(4);
      if (ok && h.ip_size != 0) ok = (what = "write(IP)", writeAll(fd, t->n_ip.p, h.ip_size));
      step(5);
      if (ok && h.str_size != 0) ok = (what = "write(str)", writeAll(fd, t->n_str.p, h.str_size));
      step(6);
    }
    // The data must reach the disk before the file replaces the table; otherwise a crash after the
    // rename could leave a table with missing contents.
    if (ok) ok = (what = "fdatasync", fdatasync(fd) == 0);
    step(7);
    if (ok) {
      what = "close";
      int c = close(fd);
      // Cleared before the result is tested, so the failure path does not close the descriptor a
      // second time.
      fd = -1;
      ok = c == 0;
    }
    step(8);
    if (ok) return 0;
  }
  int e = errno;
  if (fd >= 0) close(fd);
  unlink(t->tmp_path);
  return DIL_SYSCALL(what, e);
}

extern "C" {

// A handle with both APPLIED and COMPLETED set gets DI_EAPPLIED here but DI_ECOMPLETED from apply,
// as the two test the flags in opposite order.
int di_refresh_table_1(di_table_handle_t t) {
  int rc = dil_lock_table(t);
  if (rc != 0) return rc;
  if (t->flags & DIL_F_UNUSABLE) rc = dil_set_error(DI_EUNUSABLE);
  else if (!updateMode(t->mode)) rc = dil_set_error(DI_EINVALOP);
  else if (t->flags & DIL_F_APPLIED) rc = dil_set_error(DI_EAPPLIED);
  else if (t->flags & DIL_F_COMPLETED) rc = dil_set_error(DI_ECOMPLETED);
  else if ((rc = prepared(t)) == 0) {
    if (nothingChanged(t)) t->flags |= DIL_F_COMPLETED;
    else if ((rc = build(t)) == 0) rc = install(t);
  }
  return dil_unlock_table(t, rc);
}

int di_apply_table_1(di_table_handle_t t) {
  int rc = dil_lock_table(t);
  if (rc != 0) return rc;
  if (t->flags & DIL_F_UNUSABLE) rc = dil_set_error(DI_EUNUSABLE);
  else if (!updateMode(t->mode)) rc = dil_set_error(DI_EINVALOP);
  else if (t->flags & DIL_F_COMPLETED) rc = dil_set_error(DI_ECOMPLETED);
  else if (t->flags & DIL_F_APPLIED) rc = dil_set_error(DI_EAPPLIED);
  else if ((rc = prepared(t)) == 0) {
    if (!nothingChanged(t)) rc = build(t);
    // Set for an unchanged table too; build was then skipped and tmp_path is null, which tells
    // commit there is nothing to install.
    if (rc == 0) t->flags |= DIL_F_APPLIED;
  }
  return dil_unlock_table(t, rc);
}

int di_commit_table_1(di_table_handle_t t) {
  int rc = dil_lock_table(t);
  if (rc != 0) return rc;
  if (t->flags & DIL_F_UNUSABLE) rc = dil_set_error(DI_EUNUSABLE);
  else if (!updateMode(t->mode)) rc = dil_set_error(DI_EINVALOP);
  else if (!(t->flags & DIL_F_APPLIED)) rc = dil_set_error(DI_ENOTAPPLIED);
  else if (t->flags & DIL_F_COMPLETED) rc = dil_set_error(DI_ECOMPLETED);
  else if (t->tmp_path == nullptr) t->flags |= DIL_F_COMPLETED;  // nothing was written
  else rc = install(t);
  return dil_unlock_table(t, rc);
}

}  // extern "C"
