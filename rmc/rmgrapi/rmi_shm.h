// Cells of monitored counter and quantity attributes in the RMC daemon's
// System V shared-memory segment. The daemon creates the segment and reads
// the cells; the library attaches it, hands out one cell to each monitored
// counter or quantity attribute and stores the attribute's values there.
//
// Layout of the segment (shared with the daemon): pages of the system page
// size; page 0 unused; pages 1, 2, ... taken in order, each holding cells
// of one size only (class 0: 4 bytes, class 1: 8 bytes). A cell is named to
// the daemon by its byte offset in the segment. A free cell holds in its
// first 4 bytes the index in its page of the next free cell, -1 at the end.
//
// Cell addresses held by attribute states stay valid until the segment is
// detached: detaching clears every one of them first, and value stores run
// under the read side of a lock that the detach takes exclusively.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#include "rmi_error.h"
#include "rmi_objects.h"

// Variable types of dynamic attributes.
enum { RMC_COUNTER = 0, RMC_QUANTITY = 1, RMC_STATE = 2, RMC_QUANTUM = 3 };
// In the flags byte of a dynamic attribute state: the next value travels in
// a notification even when the attribute has a cell.
enum { RMI_DATTR_REPORT_MARK = 0x08 };
// Monitoring options of the start and stop commands.
enum { RMI_MONITOR_ORDINARY = 1, RMI_MONITOR_OPTION_2 = 2, RMI_MONITOR_SESSION_END = 0xFFF };

// A page in use. The page's address is kept as a native pointer.
typedef struct rmi_shm_page {
  unsigned char* address;
  int32_t first_free;   // index of the first free cell, -1 when none
  uint32_t free_cells;
  uint32_t size_class;
} rmi_shm_page_t;

typedef struct rmi_shmseg_ctrl {
  pthread_mutex_t lock;       // every field below and the free lists in the segment
  int32_t attached;
  int32_t segment_id;         // -1 when none
  unsigned char* address;
  uint32_t page_size;
  uint32_t pages_in_use;      // page 0 included
  uint32_t pages_in_segment;
  rmi_shm_page_t* pages;
  uint32_t cells_per_page[2];
  uint32_t free_cells[2];
  int32_t current_page[2];    // -1 when none
  pthread_rwlock_t cells;     // read: a cell address is used; write: detaching
} rmi_shmseg_ctrl_t;

extern rmi_shmseg_ctrl_t rmi_shmseg;

// Sets up the control record (one-time initialisation); non-zero stops it.
int __rmi_init_shmseg_ctrl(void);
// Attaches the daemon's segment. The segment must belong to the session
// peer's uid or to root, be a whole number of pages and more than one.
int rmi_attach_shmseg(int segmentId, rmi_error_context_t* pCtx);
// The same with the peer's uid given ((uid_t)-1: only root's segments).
int rmi_attach_shmseg_of(int segmentId, uid_t peerUid, rmi_error_context_t* pCtx);
// The attached segment's id, or -1.
int rmi_query_shmseg_id(void);
// Clears the cell of every attribute state, then detaches the segment.
void rmi_detach_shmseg(void);

// Size class of a data type: 0 or 1, -1 for no numeric type.
int rmi_shm_size_class(uint32_t dataType);
// A free cell of the size class; *pOffset (when given) is its offset. A
// segment without a page left is reported to the daemon (0x2009).
int rmi_alloc_shm_cell(void** ppCell, int sizeClass, uint32_t* pOffset, rmi_error_context_t* pCtx);
int rmi_free_shm_cell(void* pCell, rmi_error_context_t* pCtx);

// Start and stop of one dynamic attribute's monitoring by a session. The
// start gives a counter or quantity attribute its cell (on the first
// session) with the value in it and *pOffset its offset.
int rmi_start_monitor_dyn_attr(rmi_base_object_t* pObject, void* pSession, const rm_attribute_value_t* pValue,
                               uint32_t* pOffset, uint16_t option, rmi_error_context_t* pCtx);
int rmi_stop_monitor_dyn_attr(rmi_base_object_t* pObject, rmi_dattr_state_t* pAttr, void* pSession,
                              uint16_t option, rmi_error_context_t* pCtx);

// Stores the value into the attribute's cell when it has one and the
// value's type fills it; false when nothing was stored. The caller holds
// the read side of rmi_shmseg.cells.
bool rmi_store_shm_cell(const rmi_dattr_state_t* pAttr, const rm_attribute_value_t* pValue);
