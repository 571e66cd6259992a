// The peer of a UNIX-domain context, and this host's names.
#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <net/if.h>

#include "qz_cu_ext.h"
#include "qz_cu_net.h"
#include "unix_module.h"
#include "mpm_os.h"

namespace unixmpm {

int nodeIdText(char out[19]) {
  uint64_t id = 0;
  const int rc = cu_get_node_id_1(&id);
  if (rc != 0) return mpm::setError(MPM_S_CONFIG_ERR, MPM_M_064, rc);
  snprintf(out, 19, "0x%016llx", static_cast<unsigned long long>(id));
  return 0;
}

namespace {
void freeOnCancel(void* p) { free(p); }
}  // namespace

int qz__get_username(int32_t uid, char** name) {
  *name = nullptr;
  long rec = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (rec <= 0) rec = 1024;
  const size_t size = static_cast<size_t>(rec) * 2;
  char* work = static_cast<char*>(malloc(size));
  if (work == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  int rc = 0;
  pthread_cleanup_push(freeOnCancel, work);
  struct passwd pw;
  struct passwd* found = nullptr;
  const int err = mpm::os::getpwuid_r(static_cast<uid_t>(uid), &pw, work, size, &found);
  if (err != 0 || found == nullptr || found->pw_uid != static_cast<uid_t>(uid) || found->pw_name == nullptr ||
      found->pw_name[0] == '\0') {
    rc = mpm::setError(SEC_S_USERDB_ERR, MPM_M_073);
  } else {
    *name = strdup(found->pw_name);
    if (*name == nullptr) rc = mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  }
  pthread_cleanup_pop(0);
  free(work);
  return rc;
}

int mpm__get_first_active_if(char* buf, size_t size) {
  ifs_info_array_t* list = nullptr;
  const int got = cu_ifs_getaddrs_2(&list, CU_IFS_IPV4 | CU_IFS_IPV6);
  if ((got != 0 && got != CU_IFS_PARTIAL) || list == nullptr) {
    cu_ifs_free_2(list);
    return -1;
  }
  int rc = -1;
  for (int32_t i = 0; i < list->ifs_i_nelems && rc != 0; ++i) {
    const ifs_info_t* e = list->ifs_i_entries[i];
    if (e == nullptr || (e->ifs_flags & IFF_UP) == 0) continue;
    char text[INET6_ADDRSTRLEN] = "";
    const sa_family_t family = e->ifs_addr.sa.sa_family;
    const void* addr = family == AF_INET6 ? static_cast<const void*>(&e->ifs_addr.sin6.sin6_addr)
                                          : static_cast<const void*>(&e->ifs_addr.sin.sin_addr);
    if ((family != AF_INET && family != AF_INET6) || inet_ntop(family, addr, text, sizeof text) == nullptr)
      continue;
    const size_t n = strlen(text);
    if (n > 0 && n < size) {
      memcpy(buf, text, n + 1);
      rc = 0;
    }
  }
  cu_ifs_free_2(list);
  return rc;
}

namespace {

// The user name extended by an at sign and this host's part.
int appendHost(CtxToken* ctx) {
  char host[256];
  char node[19];
  if ((ctx->state & kCtxNodeIdNames) != 0) {
    const int rc = nodeIdText(node);
    if (rc != 0) return rc;
    snprintf(host, sizeof host, "%s", node);
  } else {
    if (gethostname(host, sizeof host) != 0) return mpm::setError(MPM_S_CONFIG_ERR, MPM_M_065);
    host[sizeof host - 1] = '\0';
    if (host[0] == '\0' && mpm__get_first_active_if(host, sizeof host) != 0) {
      const int rc = nodeIdText(node);
      if (rc != 0) return rc;
      snprintf(host, sizeof host, "%s", node);
    }
  }
  const size_t a = strlen(ctx->pac.uname), b = strlen(host);
  char* s = static_cast<char*>(realloc(ctx->pac.uname, a + b + 2));
  if (s == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  s[a] = '@';
  memcpy(s + a + 1, host, b + 1);
  ctx->pac.uname = s;
  return 0;
}

}  // namespace

int mpm__auth_on_uds(uint32_t* min, CtxToken* ctx, const char* expected, AuthMode mode) {
  *min = 0;
  struct sockaddr_un peer;
  memset(&peer, 0, sizeof peer);
  socklen_t len = sizeof peer;
  if (getpeername(ctx->pac.sock_id, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0 ||
      peer.sun_family != AF_UNIX) {
    *min = static_cast<uint32_t>(errno);
    return mpm::setError(SEC_S_SOCKET_ERR, MPM_M_069, errno);
  }
  // The bound path, never read past what the kernel returned; an unnamed or
  // abstract peer has none.
  const size_t max = len > offsetof(struct sockaddr_un, sun_path) ? len - offsetof(struct sockaddr_un, sun_path) : 0;
  char path[sizeof peer.sun_path + 1];
  const size_t n = strnlen(peer.sun_path, max < sizeof peer.sun_path ? max : sizeof peer.sun_path);
  memcpy(path, peer.sun_path, n);
  path[n] = '\0';
  if (n == 0 || (mode == kProviderInitiated && (expected == nullptr || strcmp(path, expected) != 0))) {
    *min = static_cast<uint32_t>(errno);
    return mpm::setError(SEC_S_AUTHENT_ERR, MPM_M_070);
  }
  // The kernel's word on who holds the other end; the owner of the path
  // must agree, so a path that names someone else is refused.
  struct ucred cred;
  socklen_t clen = sizeof cred;
  if (getsockopt(ctx->pac.sock_id, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 || clen != sizeof cred) {
    *min = static_cast<uint32_t>(errno);
    return mpm::setError(SEC_S_SOCKET_ERR, MPM_M_069, errno);
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    *min = static_cast<uint32_t>(errno);
    return mpm::setError(SEC_S_AUTHENT_ERR, MPM_M_070);
  }
  if (st.st_uid != cred.uid) return mpm::setError(SEC_S_AUTHENT_ERR, MPM_M_070);
  char* name = nullptr;
  int rc = qz__get_username(static_cast<int32_t>(cred.uid), &name);
  if (rc != 0) {
    freePac(&ctx->pac);
    return rc;
  }
  free(ctx->pac.uname);
  ctx->pac.uname = name;
  ctx->pac.uid = static_cast<int32_t>(cred.uid);
  rc = appendHost(ctx);
  if (rc != 0) freePac(&ctx->pac);
  return rc;
}

}  // namespace unixmpm
