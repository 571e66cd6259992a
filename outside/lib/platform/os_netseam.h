// A send seam for datagram sockets: callers send through os_seam_sendmsg,
// which passes datagrams on as sendmsg does, or, once configured, drops,
// duplicates and reorders them at the given rates (a stand-in for a lossy
// network on a kernel without netem).
#pragma once

#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct os_seam_config {
  uint32_t drop_pct;     // datagrams silently lost
  uint32_t dup_pct;      // datagrams sent twice
  uint32_t reorder_pct;  // datagrams held back and sent after the next one
  uint32_t seed;         // of the seam's own random sequence
} os_seam_config_t;

typedef struct os_seam_stats {
  uint64_t passed, dropped, duplicated, reordered;
} os_seam_stats_t;

// Null restores plain pass-through (a held datagram is sent first).
// Rates above 100 count as 100.
void os_seam_configure(const os_seam_config_t* pConfig);
// As sendmsg; a dropped or held datagram reports its full length as sent.
ssize_t os_seam_sendmsg(int fd, const struct msghdr* pMsg, int flags);
// Sends a datagram held back for reordering, if any.
void os_seam_flush(void);
void os_seam_get_stats(os_seam_stats_t* pStats);

#ifdef __cplusplus
}
#endif
