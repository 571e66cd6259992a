// The requester's side of the Svk stand-in: a reply socket bound to a path
// of its own, requests to a subsystem's socket, and the registry of started
// subsystems. Used by svkctl and svkstop.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "svk.h"

#ifdef __cplusplus
extern "C" {
#endif

struct svk_client {
  int fd;
  char path[SVK_PATHSZ];
};

// Binds a reply socket in dir (null: "$TMPDIR", else "/tmp"). 0, or -1.
int svk_client_open(struct svk_client* c, const char* dir);
// Sends one request to the socket at to, with extra data after it.
int svk_client_send(struct svk_client* c, const char* to, const struct subreq* rq,
                    const void* extra, size_t extra_len);
// Sends the first n bytes of a request of code 0 (zeros past its end).
int svk_client_send_raw(struct svk_client* c, const char* to, size_t n);
// Receives one packet within timeout_ms: its length, 0 on timeout, -1.
ssize_t svk_client_recv(struct svk_client* c, void* buf, size_t cap, int timeout_ms);
void svk_client_close(struct svk_client* c);

// Registry entries: "<dir>/<name>" holding "<pid> <socket path>".
int svk_registry_add(const char* name, pid_t pid, const char* sock);
void svk_registry_remove(const char* name);
// Finds a subsystem by name (non-empty) or else by pid: 0 with name, pid
// and socket path filled (name SVK_NAMESZ, sock SVK_PATHSZ bytes), or -1.
int svk_registry_find(const char* name, pid_t pid, char* name_out, pid_t* pid_out,
                      char* sock_out);

#ifdef __cplusplus
}
#endif
