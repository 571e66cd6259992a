// The shared-memory segment of the RMC daemon: attaching and detaching,
// the page and cell allocator, and the start and stop of the monitoring of
// one dynamic attribute.
#include "rmi_shm.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "rmi_api.h"
#include "rmi_notify.h"
#include "rmi_session.h"
#include "rmi_trace.h"

// Ties the life of a shared cell to the monitoring bits of a dynamic attribute. The start by the
// first session takes a cell from a per-page free list and publishes its address in the attribute
// state, stores then write through that address, and the stop that clears the last bit puts the
// cell back. One control record holds the segment and page bookkeeping, so it must be set up
// before anything else here runs. Where both are taken, the cells lock comes before the mutex in
// the record.
rmi_shmseg_ctrl_t rmi_shmseg;

namespace {

enum { kTrAttach = 700, kTrDetach, kTrExhausted };

// Indexed by size class, so class 0 is 4 bytes and class 1 is 8.
const uint32_t kCellSize[2] = {4, 8};

int sysError(rmi_error_context_t* pCtx, const char* call, int err, int line) {
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, line, nullptr, RM_E_SYSCALL, 39,
                                 call, err, strerror(err));
}

int noMemory(rmi_error_context_t* pCtx, size_t size, int line) {
  rmi_trace_location(RMI_TC_ERRORS, RMI_TR_NOMEM, __FILE__, line, int64_t(size), true);
  return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, line, nullptr, RM_E_NOMEM, 2);
}

// Copies bytes, so the cell is never accessed as an int32_t object. In an 8-byte cell only the
// first half carries the link.
int32_t readNext(const unsigned char* cell) {
  int32_t v;
  memcpy(&v, cell, 4);
  return v;
}
void writeNext(unsigned char* cell, int32_t v) { memcpy(cell, &v, 4); }

// The lock is held. Takes the next page of the segment for the class when
// the class has no free cell; *pExhausted tells that none was left.
int extendShmseg(int sizeClass, bool* pExhausted, rmi_error_context_t* pCtx) {
  rmi_shmseg_ctrl_t& c = rmi_shmseg;
  if (c.free_cells[sizeClass] > 0) return 0;
  size_t want = (size_t(c.pages_in_use) + 1) * sizeof(rmi_shm_page_t);
  auto* grown = static_cast<rmi_shm_page_t*>(realloc(c.pages, want));
  if (grown == nullptr) return noMemory(pCtx, want, __LINE__);
  // Stored before the exhaustion test because realloc may have moved the array and freed the old
  // one. On exhaustion the spare entry simply stays, and the next call asks for the same size.
  c.pages = grown;
  uint32_t index = c.pages_in_use;
  if (index >= c.pages_in_segment) {
    *pExhausted = true;
    return RMI_INTERNAL(pCtx);
  }
  ++c.pages_in_use;
  unsigned char* page = c.address + size_t(index) * c.page_size;
  uint32_t cells = c.cells_per_page[sizeClass];
  for (uint32_t i = 0; i < cells; ++i)
    writeNext(page + size_t(i) * kCellSize[sizeClass], i + 1 < cells ? int32_t(i + 1) : -1);
  c.pages[index] = rmi_shm_page_t{page, 0, cells, uint32_t(sizeClass)};
  c.current_page[sizeClass] = int32_t(index);
  c.free_cells[sizeClass] += cells;
  return 0;
}

// The lock is held. Makes the current page of the class one with a free cell.
int locateFreePage(int sizeClass, bool* pExhausted, rmi_error_context_t* pCtx) {
  rmi_shmseg_ctrl_t& c = rmi_shmseg;
  if (c.free_cells[sizeClass] == 0) {
    int rc = extendShmseg(sizeClass, pExhausted, pCtx);
    if (rc != 0) return rc;
  }
  int32_t cur = c.current_page[sizeClass];
  // The current page is only a hint and may have filled up while another page of the class got
  // cells back. Requiring at least 1 rules out both -1 and the unused page 0.
  if (cur >= 1 && uint32_t(cur) < c.pages_in_use && c.pages[cur].free_cells > 0 &&
      c.pages[cur].size_class == uint32_t(sizeClass))
    return 0;
  for (uint32_t i = 1; i < c.pages_in_use; ++i) {
    if (c.pages[i].size_class == uint32_t(sizeClass) && c.pages[i].free_cells > 0) {
      c.current_page[sizeClass] = int32_t(i);
      return 0;
    }
  }
  // Reached only when the class total promises a free cell that no page has, so the bookkeeping
  // disagrees with itself.
  return RMI_INTERNAL(pCtx);
}

uid_t sessionPeerUid() {
  rmi_session_t* s = rmi_get_session();
  pthread_mutex_lock(&s->mutex);
  int fd = s->socket;
  struct ucred cred {};
  socklen_t n = sizeof cred;
  // The zeroed record would read as uid 0 if the lookup failed, so the uid counts only when
  // getsockopt succeeded. Otherwise the result is -1, which stands for an unknown peer.
  bool known = fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) == 0;
  pthread_mutex_unlock(&s->mutex);
  return known ? cred.uid : uid_t(-1);
}

void clearCells(rmi_base_object_t* o) {
  if (o == nullptr || o->dattrs == nullptr) return;
  for (uint16_t i = 0; i < o->dattr_count; ++i) o->dattrs[i].cell = nullptr;
}

// With the write side of the cells lock: every attribute state forgets its cell.
void clearAllCells() {
  rmi_rmcp_t* rm = rmi_api_rmcp();
  if (rm == nullptr) return;
  clearCells(&rm->base);
  if (rm->class_table == nullptr) return;
  for (uint32_t k = 0; k < rm->class_table_size; ++k) {
    rmi_rccp_t* c = rm->class_table[k];
    if (c == nullptr) continue;
    clearCells(&c->base);
    // The class lock is held while its resource table is walked. It is taken inside the cells
    // lock, so code holding a class lock must not wait for the cells lock.
    pthread_mutex_lock(&c->lock);
    for (uint32_t j = 0; j < c->rsrc_capacity && c->rsrc_table != nullptr; ++j)
      if (c->rsrc_table[j] != nullptr) clearCells(&c->rsrc_table[j]->base);
    pthread_mutex_unlock(&c->lock);
  }
}

}  // namespace

// Clears the whole record, locks included, so it may run only once and before any other thread
// uses it. The attach divides by the page size set here.
int __rmi_init_shmseg_ctrl(void) {
  rmi_shmseg_ctrl_t& c = rmi_shmseg;
  memset(&c, 0, sizeof c);
  if (pthread_mutex_init(&c.lock, nullptr) != 0) return RM_E_SYSCALL;
  if (pthread_rwlock_init(&c.cells, nullptr) != 0) return RM_E_SYSCALL;
  long page = sysconf(_SC_PAGESIZE);
  c.page_size = page > 0 ? uint32_t(page) : 4096u;
  for (int k = 0; k < 2; ++k) {
    // Cells must fill a page exactly, so that none crosses a page boundary and a byte offset maps
    // back to one page and one index.
    if (c.page_size % kCellSize[k] != 0) return RM_E_INTERNAL;
    c.cells_per_page[k] = c.page_size / kCellSize[k];
    c.current_page[k] = -1;
  }
  c.attached = 0;
  c.segment_id = -1;
  return 0;
}

int rmi_attach_shmseg(int segmentId, rmi_error_context_t* pCtx) {
  return rmi_attach_shmseg_of(segmentId, sessionPeerUid(), pCtx);
}

int rmi_attach_shmseg_of(int segmentId, uid_t peerUid, rmi_error_context_t* pCtx) {
  rmi_shmseg_ctrl_t& c = rmi_shmseg;
  pthread_mutex_lock(&c.lock);
  int rc = 0;
  // Attaching the same segment again succeeds and changes nothing; another id is refused until the
  // current segment is detached.
  if (c.attached != 0) {
    rc = c.segment_id == segmentId ? 0 : RMI_INTERNAL(pCtx);
    pthread_mutex_unlock(&c.lock);
    return rc;
  }
  int32_t rec = segmentId;
  rmi_trace_values(RMI_TC_PROTOCOL, kTrAttach, 1, &rec);
  auto* pages = static_cast<rmi_shm_page_t*>(calloc(1, sizeof(rmi_shm_page_t)));
  if (pages == nullptr) {
    rc = noMemory(pCtx, sizeof(rmi_shm_page_t), __LINE__);
    pthread_mutex_unlock(&c.lock);
    return rc;
  }
  // The owner is checked before the segment is mapped.
  struct shmid_ds ds {};
  void* at = nullptr;
  if (shmctl(segmentId, IPC_STAT, &ds) != 0) {
    rc = sysError(pCtx, "shmctl", errno, __LINE__);
  } else if (ds.shm_perm.uid != 0 && ds.shm_perm.uid != peerUid) {
    rc = RMI_INTERNAL(pCtx);
  } else if (ds.shm_segsz % c.page_size != 0 || ds.shm_segsz <= c.page_size ||
             ds.shm_segsz / c.page_size > UINT32_MAX) {
    rc = RMI_INTERNAL(pCtx);
  } else {
    at = shmat(segmentId, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      // shmat reports failure as -1, not null. The reset keeps the cleanup below from detaching an
      // address that was never mapped.
      at = nullptr;
      rc = sysError(pCtx, "shmat", errno, __LINE__);
    } else {
      // The size again, from the mapping now held.
      struct shmid_ds now {};
      if (shmctl(segmentId, IPC_STAT, &now) != 0) rc = sysError(pCtx, "shmctl", errno, __LINE__);
      else if (now.shm_segsz != ds.shm_segsz) rc = RMI_INTERNAL(pCtx);
    }
  }
  if (rc != 0) {
    if (at != nullptr) shmdt(at);
    free(pages);
    pthread_mutex_unlock(&c.lock);
    return rc;
  }
  // The record changes only after every check has passed, so a failed attach leaves it detached.
  // Starting at 1 reserves page 0, whose zeroed entry is never searched.
  c.pages_in_use = 1;
  c.address = static_cast<unsigned char*>(at);
  c.pages = pages;
  c.pages_in_segment = uint32_t(ds.shm_segsz / c.page_size);
  c.segment_id = segmentId;
  c.free_cells[0] = c.free_cells[1] = 0;
  c.current_page[0] = c.current_page[1] = -1;
  c.attached = 1;
  pthread_mutex_unlock(&c.lock);
  return 0;
}

int rmi_query_shmseg_id(void) {
  pthread_mutex_lock(&rmi_shmseg.lock);
  int id = rmi_shmseg.attached != 0 ? rmi_shmseg.segment_id : -1;
  pthread_mutex_unlock(&rmi_shmseg.lock);
  return id;
}

// Taking the write side first waits for running starts, stops and stores, and holds off new ones
// until the segment is gone. The mutex is released while the attribute states are cleared, so no
// class lock is taken under it, and the attached flag is tested again afterwards.
void rmi_detach_shmseg(void) {
  rmi_shmseg_ctrl_t& c = rmi_shmseg;
  pthread_rwlock_wrlock(&c.cells);
  pthread_mutex_lock(&c.lock);
  bool attached = c.attached != 0;
  pthread_mutex_unlock(&c.lock);
  if (attached) clearAllCells();
  pthread_mutex_lock(&c.lock);
  if (c.attached != 0) {
    rmi_trace_string(RMI_TC_PROTOCOL, kTrDetach, "detach shared memory");
    shmdt(c.address);
    free(c.pages);
    c.pages = nullptr;
    c.address = nullptr;
    c.pages_in_use = c.pages_in_segment = 0;
    for (int k = 0; k < 2; ++k) {
      c.free_cells[k] = 0;
      c.current_page[k] = -1;
    }
    c.segment_id = -1;
    c.attached = 0;
  }
  pthread_mutex_unlock(&c.lock);
  pthread_rwlock_unlock(&c.cells);
}

// Only the width matters: signed, unsigned and floating types of one size share a class.
int rmi_shm_size_class(uint32_t dataType) {
  switch (dataType) {
    case QZ_INT32: case QZ_UINT32: case QZ_FLOAT32: return 0;
    case QZ_INT64: case QZ_UINT64: case QZ_FLOAT64: return 1;
    default: return -1;
  }
}

// Pops the head of the current page's free list. On a fresh class 1 page at index 1 with 4096-byte
// pages, cell 0 is returned with offset 4096, the head becomes 1 and 511 cells remain. On failure
// *ppCell is null and *pOffset is left alone.
int rmi_alloc_shm_cell(void** ppCell, int sizeClass, uint32_t* pOffset, rmi_error_context_t* pCtx) {
  rmi_shmseg_ctrl_t& c = rmi_shmseg;
  *ppCell = nullptr;
  if (sizeClass != 0 && sizeClass != 1) return RMI_INTERNAL(pCtx);
  pthread_mutex_lock(&c.lock);
  bool exhausted = false;
  int rc = c.attached == 0 ? RMI_INTERNAL(pCtx) : locateFreePage(sizeClass, &exhausted, pCtx);
  unsigned char* cell = nullptr;
  if (rc == 0) {
    rmi_shm_page_t& p = c.pages[c.current_page[sizeClass]];
    uint32_t cells = c.cells_per_page[sizeClass];
    if (p.first_free < 0 || uint32_t(p.first_free) >= cells) {
      rc = RMI_INTERNAL(pCtx);
    } else {
      cell = p.address + size_t(p.first_free) * kCellSize[sizeClass];
      // The free list lies in memory the daemon can write: every index is checked.
      int32_t next = readNext(cell);
      // The link is read once into a local, so the value checked is the value used. It must also
      // agree with the private count: a valid index while more cells remain, -1 exactly when this
      // is the last one. Otherwise nothing is taken and the call fails.
      if (next != -1 && next >= 0 && uint32_t(next) < cells && p.free_cells > 1) p.first_free = next;
      else if (next == -1 && p.free_cells == 1) p.first_free = -1;
      else rc = RMI_INTERNAL(pCtx);
    }
    if (rc == 0) {
      --p.free_cells;
      --c.free_cells[sizeClass];
      if (pOffset != nullptr) *pOffset = uint32_t(cell - c.address);
    }
  }
  pthread_mutex_unlock(&c.lock);
  // Sent after the mutex is released, and with its own error context, so the caller still gets the
  // allocation error.
  if (exhausted) {
    rmi_trace_string(RMI_TC_PROTOCOL, kTrExhausted, "shared memory exhausted");
    rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
    rmi_send_shmseg_exhausted_notification(&quiet);
  }
  if (rc == 0) *ppCell = cell;
  return rc;
}

// Finds the page by dividing the cell's offset by the page size, and refuses addresses in page 0,
// beyond the pages in use or not at the start of a cell. The cell becomes the new head of its
// page's list, so it is the next one that page hands out.
int rmi_free_shm_cell(void* pCell, rmi_error_context_t* pCtx) {
  rmi_shmseg_ctrl_t& c = rmi_shmseg;
  pthread_mutex_lock(&c.lock);
  int rc = 0;
  auto* cell = static_cast<unsigned char*>(pCell);
  uintptr_t at = reinterpret_cast<uintptr_t>(cell), base = reinterpret_cast<uintptr_t>(c.address);
  if (c.attached == 0 || at < base) {
    rc = RMI_INTERNAL(pCtx);
  } else {
    uint64_t page = uint64_t(at - base) / c.page_size;
    if (page < 1 || page >= c.pages_in_use) {
      rc = RMI_INTERNAL(pCtx);
    } else {
      rmi_shm_page_t& p = c.pages[page];
      uint32_t size = kCellSize[p.size_class & 1];
      uint64_t within = uint64_t(cell - p.address);
      if (within % size != 0) {
        rc = RMI_INTERNAL(pCtx);
      } else {
        writeNext(cell, p.first_free);
        p.first_free = int32_t(within / size);
        ++p.free_cells;
        ++c.free_cells[p.size_class];
        // Moving the hint only downwards makes later allocations refill low pages first.
        if (int64_t(page) < c.current_page[p.size_class]) c.current_page[p.size_class] = int32_t(page);
      }
    }
  }
  pthread_mutex_unlock(&c.lock);
  return rc;
}

bool rmi_store_shm_cell(const rmi_dattr_state_t* pAttr, const rm_attribute_value_t* pValue) {
  // Pairs with the release store in the start. Null means the attribute has no cell, and the
  // caller learns that nothing was stored.
  void* cell = __atomic_load_n(&pAttr->cell, __ATOMIC_ACQUIRE);
  if (cell == nullptr) return false;
  int cls = rmi_shm_size_class(pValue->rm_data_type);
  // Both types must have the same width, so a 32-bit value is never written into an 8-byte cell or
  // a 64-bit one into a 4-byte cell.
  if (cls < 0 || cls != rmi_shm_size_class(pAttr->data_type)) return false;
  // One typed store each; the daemon reads the cell without a lock.
  if (cls == 0)
    __atomic_store_n(static_cast<uint32_t*>(cell), pValue->rm_value.val_uint32, __ATOMIC_RELAXED);
  else
    __atomic_store_n(static_cast<uint64_t*>(cell), pValue->rm_value.val_uint64, __ATOMIC_RELAXED);
  return true;
}

int rmi_start_monitor_dyn_attr(rmi_base_object_t* pObject, void* pSession, const rm_attribute_value_t* pValue,
                               uint32_t* pOffset, uint16_t option, rmi_error_context_t* pCtx) {
  int32_t id = pValue->rm_attribute_id;
  if (pObject == nullptr || id < 0 || id >= int32_t(pObject->dattr_count) || pSession == nullptr)
    return RMI_INTERNAL(pCtx);
  rmi_dattr_state_t& a = pObject->dattrs[id];
  uint8_t bit = static_cast<rmi_session_t*>(pSession)->session_bit;
  // These two variable types need only the session's bit: they get no cell, whatever the option,
  // and *pOffset is not written.
  if (a.var_type == RMC_STATE || a.var_type == RMC_QUANTUM) {
    __atomic_fetch_or(&a.monitoring, bit, __ATOMIC_RELAXED);
    return 0;
  }
  if (option == RMI_MONITOR_OPTION_2) return RMI_INTERNAL(pCtx);
  if (option != RMI_MONITOR_ORDINARY) return 0;
  pthread_rwlock_rdlock(&rmi_shmseg.cells);
  int rc = 0;
  // Only the first monitoring session allocates. A later one just adds its bit and shares the
  // cell, and *pOffset then keeps what the caller had in it.
  if (__atomic_load_n(&a.monitoring, __ATOMIC_RELAXED) == 0) {
    int cls = rmi_shm_size_class(a.data_type);
    if (cls < 0) {
      RMI_TRACE_UNEXPECTED(a.data_type);
      rc = RMI_INTERNAL(pCtx);
    } else {
      void* cell = nullptr;
      uint32_t offset = RMI_PKT_NONE;
      rc = rmi_alloc_shm_cell(&cell, cls, &offset, pCtx);
      if (rc == 0) {
        __atomic_store_n(&a.cell, cell, __ATOMIC_RELEASE);
        if (pOffset != nullptr) *pOffset = offset;
        rmi_store_shm_cell(&a, pValue);
      }
    }
  }
  // Set only on success, so after a failed allocation the attribute still counts as unmonitored
  // and the next start tries again.
  if (rc == 0) __atomic_fetch_or(&a.monitoring, bit, __ATOMIC_RELAXED);
  pthread_rwlock_unlock(&rmi_shmseg.cells);
  return rc;
}

int rmi_stop_monitor_dyn_attr(rmi_base_object_t*, rmi_dattr_state_t* pAttr, void* pSession, uint16_t option,
                              rmi_error_context_t* pCtx) {
  if (option != RMI_MONITOR_ORDINARY && option != RMI_MONITOR_SESSION_END) return 0;
  if (pAttr == nullptr || pSession == nullptr) return RMI_INTERNAL(pCtx);
  uint8_t bit = static_cast<rmi_session_t*>(pSession)->session_bit;
  if ((pAttr->monitoring & bit) == 0) return 0;
  // The read side keeps the segment mapped until the cell is back on its list, since freeing
  // writes a link into it.
  pthread_rwlock_rdlock(&rmi_shmseg.cells);
  // With bits 0x01 and 0x02 set, a stop for 0x02 leaves 0x01 and the cell stays; the following
  // stop for 0x01 leaves 0 and the cell is freed.
  uint8_t left = uint8_t(__atomic_and_fetch(&pAttr->monitoring, uint8_t(~bit), __ATOMIC_RELAXED));
  int rc = 0;
  void* cell = __atomic_load_n(&pAttr->cell, __ATOMIC_ACQUIRE);
  if (left == 0 && cell != nullptr) {
    // Withdrawn before the cell is freed, so a store that begins afterwards finds null instead of
    // a cell that now holds a list link. After a detach the address is already null and nothing is
    // freed.
    __atomic_store_n(&pAttr->cell, static_cast<void*>(nullptr), __ATOMIC_RELEASE);
    rc = rmi_free_shm_cell(cell, pCtx);
  }
  pthread_rwlock_unlock(&rmi_shmseg.cells);
  return rc;
}
