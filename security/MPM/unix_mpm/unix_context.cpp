// Security contexts of the unix module: created per socket, established by
// the client's start and complete and the server's receive.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "mpm_bytes.h"
#include "unix_casd.h"
#include "unix_map.h"
#include "unix_module.h"
#include "unix_records.h"

using namespace unixmpm;

namespace {

uint32_t g_ignored;

// The caller's minor status, or a scratch word when none was given.
uint32_t* minOf(uint32_t* min) {
  uint32_t* m = min != nullptr ? min : &g_ignored;
  *m = 0;
  return m;
}

void emptyBuffer(sec_buffer_t b) {
  if (b != nullptr) *b = sec_buffer_desc{0, nullptr};
}

bool oneKind(const CtxToken* ctx) {
  const uint32_t k = ctx->state & (kCtxUds | kCtxInet);
  return k == kCtxUds || k == kCtxInet;
}

char* joinAt(const char* a, const char* b) {
  const size_t n = strlen(a), m = strlen(b);
  char* s = static_cast<char*>(malloc(n + m + 2));
  if (s == nullptr) return nullptr;
  memcpy(s, a, n);
  s[n] = '@';
  memcpy(s + n + 1, b, m + 1);
  return s;
}

int mpm__set_uds_info(uint32_t* min, CtxToken* ctx, const SockInfo* info) {
  if (info->fd < 0) return mpm::setError(SEC_S_SOCKET_ERR, MPM_M_044);
  struct sockaddr_un addr;
  socklen_t len = sizeof addr;
  memset(&addr, 0, sizeof addr);
  if (getsockname(info->fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0 || addr.sun_family != AF_UNIX) {
    *min = static_cast<uint32_t>(errno);
    return mpm::setError(SEC_S_SOCKET_ERR, MPM_M_069, errno);
  }
  ctx->pac.sock_id = info->fd;
  if ((info->type & kSockNoPath) == 0) {
    ctx->pac.sock_path = strdup(info->path);
    if (ctx->pac.sock_path == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
  }
  ctx->protection = SEC_C_PROT_INTEGRITY | SEC_C_PROT_PRIVACY;
  ctx->state |= kCtxUds;
  return 0;
}

// The target host of an internet context as the daemon names it.
int resolveHost(const char* host, uint32_t flags, char* out, size_t size) {
  unsigned char addr[16];
  const bool v4 = inet_pton(AF_INET, host, addr) == 1;
  const bool v6 = !v4 && inet_pton(AF_INET6, host, addr) == 1;
  if ((flags & SEC_F_NO_RESOLVE) != 0) {
    if (!v4 && !v6) return mpm::setError(MPM_S_HOST_ERR, MPM_M_066);
    if (v6) {
      if (inet_ntop(AF_INET6, addr, out, static_cast<socklen_t>(size)) == nullptr)
        return mpm::setError(MPM_S_HOST_ERR, MPM_M_074);
    } else if (strlen(host) >= size) {
      return mpm::setError(MPM_S_HOST_ERR, MPM_M_074);
    } else {
      strcpy(out, host);
    }
    return 0;
  }
  if (v4 || v6) {
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t sl;
    if (v4) {
      auto* sin = reinterpret_cast<struct sockaddr_in*>(&ss);
      sin->sin_family = AF_INET;
      memcpy(&sin->sin_addr, addr, 4);
      sl = sizeof *sin;
    } else {
      auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(&ss);
      sin6->sin6_family = AF_INET6;
      memcpy(&sin6->sin6_addr, addr, 16);
      sl = sizeof *sin6;
    }
    char name[256];
    if (getnameinfo(reinterpret_cast<struct sockaddr*>(&ss), sl, name, sizeof name, nullptr, 0, 0) != 0 ||
        strlen(name) >= size)
      return mpm::setError(MPM_S_HOST_ERR, MPM_M_074);
    strcpy(out, name);
    return 0;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr)
    return mpm::setError(MPM_S_HOST_ERR, MPM_M_074);
  int rc = 0;
  if (list->ai_canonname == nullptr || list->ai_canonname[0] == '\0' || strlen(list->ai_canonname) >= size)
    rc = mpm::setError(MPM_S_HOST_ERR, MPM_M_074);
  else
    strcpy(out, list->ai_canonname);
  freeaddrinfo(list);
  return rc;
}

// Splits at the first at sign; each part must fit its 256 bytes.
int mpm__split_target_name(const char* target, char service[256], char host[256]) {
  const char* at = strchr(target, '@');
  const size_t n = at != nullptr ? static_cast<size_t>(at - target) : strlen(target);
  const char* h = at != nullptr ? at + 1 : "";
  if (n >= 256 || strlen(h) >= 256) return argsError("mpm_start_sec_context()");
  memcpy(service, target, n);
  service[n] = '\0';
  strcpy(host, h);
  return 0;
}

int mpm__acquire_client_creds(uint32_t flags, const char* target, CtxToken* ctx, sec_buffer_t out) {
  const bool mutual = (flags & SEC_F_MUTUAL_AUTH) != 0;
  int rc;
  if ((ctx->state & kCtxUds) != 0) {
    // A context made without a path has nothing the server could check.
    if (ctx->pac.sock_path == nullptr) return mpm::setError(SEC_S_CREDS_ERR, MPM_M_071);
    rc = buildUdsClientCcd(mutual, ctx->pac.sock_path, out);
  } else if ((ctx->state & kCtxInet) != 0) {
    char service[256], host[256];
    rc = mpm__split_target_name(target, service, host);
    if (rc != 0) return rc;
    CasdResult r{};
    rc = casdExchange(kCasdAcquire, flags, service, host, nullptr, 0, &r);
    if (rc != 0) return rc;
    if (r.creds.value == nullptr || r.creds.length <= 0) {
      casdRelease(&r);
      return mpm::setError(SEC_S_INTERNAL_ERR, MPM_M_038);
    }
    if (r.skey.value != nullptr) rc = installSessionKey(ctx, &r.skey);
    if (rc == 0) rc = buildInetClientCcd(mutual, r.creds.value, static_cast<size_t>(r.creds.length), out);
    casdRelease(&r);
  } else {
    return mpm::setError(SEC_S_CREDS_ERR, MPM_M_071);
  }
  if (rc != 0) return rc;
  return mutual ? MPM_S_CONTINUE : 0;
}

// Takes an identity from the daemon into the PAC of an internet context.
int takeIdentity(CtxToken* ctx, CasdResult* r) {
  if ((r->flags & 0x40000000) != 0) ctx->state |= kCtxDaemonFlag;
  int rc = 0;
  if (r->skey.value != nullptr) rc = installSessionKey(ctx, &r->skey);
  if (rc != 0) return rc;
  free(ctx->pac.uname);
  ctx->pac.uname = r->identity;
  r->identity = nullptr;
  ctx->pac.uid = -1;
  return 0;
}

int authenticateInetRequestor(CtxToken* ctx, const sec_buffer_desc* in, bool mutual, sec_buffer_t out) {
  const unsigned char* creds;
  size_t n;
  int rc = ccdInetCreds(in, &creds, &n);
  if (rc != 0) return rc;
  CasdResult r{};
  rc = casdExchange(mutual ? kCasdAuthAcquire : kCasdAuthenticate, mutual ? 0x1 : 0, "none", "none", creds, n, &r);
  if (rc != 0) return rc;
  if (mutual && (r.creds.value == nullptr || r.creds.length <= 0))
    rc = mpm::setError(SEC_S_INTERNAL_ERR, MPM_M_038);
  else if (r.identity == nullptr || r.identity[0] == '\0')
    rc = mpm::setError(SEC_S_INTERNAL_ERR, MPM_M_057);
  if (rc == 0) rc = takeIdentity(ctx, &r);
  if (rc == 0 && mutual) rc = buildInetResponse(r.creds.value, static_cast<size_t>(r.creds.length), out);
  casdRelease(&r);
  return rc;
}

// The server's check of the client's buffer. released tells whether the
// context was given up.
int mpm__authenticate_requestor_via_qzcasd(uint32_t* min, CtxToken* ctx, const sec_buffer_desc* in, sec_buffer_t out,
                                           bool* released) {
  *released = false;
  uint8_t opt;
  int rc = ccdOptions(in, &opt);
  if (rc != 0) return rc;
  const bool mutual = (opt & kCcdMutual) != 0;
  const uint8_t kind = opt & (kCcdUds | kCcdInet);
  if (kind != kCcdUds && kind != kCcdInet) return mpm::setError(SEC_S_CREDS_ERR, MPM_M_071);
  if ((kind == kCcdUds) != ((ctx->state & kCtxUds) != 0)) return mpm::setError(SEC_S_CREDS_ERR, MPM_M_071);
  if (kind == kCcdUds) {
    const char* path;
    rc = ccdUdsPath(in, &path);
    if (rc == 0) rc = mpm__auth_on_uds(min, ctx, path, kProviderInitiated);
    if (rc == 0 && mutual) rc = buildUdsResponse(out);
  } else {
    rc = authenticateInetRequestor(ctx, in, mutual, out);
  }
  if (rc == 0) {
    ctx->state |= kCtxEstablished | (mutual ? kCtxMutual : 0u);
    return 0;
  }
  releaseBuffer(out);
  freeCtx(ctx);
  *released = true;
  return rc;
}

// Service parts equal byte for byte, host parts ignoring case.
bool sameNetworkName(const char* identity, const char* target) {
  if (identity == nullptr || target == nullptr) return false;
  const char* a = strchr(identity, '@');
  const char* b = strchr(target, '@');
  if (a == nullptr || b == nullptr) return false;
  if (a - identity != b - target || memcmp(identity, target, static_cast<size_t>(a - identity)) != 0) return false;
  return strcasecmp(a + 1, b + 1) == 0;
}

int mpm__authenticate_provider(uint32_t* min, CtxToken* ctx, const sec_buffer_desc* in) {
  uint8_t opt;
  int rc = ccdOptions(in, &opt);
  if (rc != 0) return rc;
  const uint8_t kind = opt & (kCcdUds | kCcdInet);
  if (kind != kCcdUds && kind != kCcdInet) return mpm::setError(SEC_S_CREDS_ERR, MPM_M_071);
  if ((kind == kCcdUds) != ((ctx->state & kCtxUds) != 0)) return mpm::setError(SEC_S_CREDS_ERR, MPM_M_071);
  if (kind == kCcdUds) return mpm__auth_on_uds(min, ctx, nullptr, kRequestorInitiated);
  const unsigned char* creds;
  size_t n;
  rc = ccdInetCreds(in, &creds, &n);
  if (rc != 0) return rc;
  CasdResult r{};
  rc = casdExchange(kCasdAuthenticate, 0x400000, "none", "none", creds, n, &r);
  if (rc != 0) return rc;
  if (!sameNetworkName(r.identity, ctx->target)) rc = mpm::setError(SEC_S_AUTHENT_ERR, MPM_M_070);
  casdRelease(&r);
  return rc;
}

}  // namespace

MPM_EXPORT int mpm_set_ctx_attribute(uint32_t* min, mpm_token_t svc, int32_t attribute, void* data, mpm_token_t* out) {
  return traced("mpm_set_ctx_attribute", [&]() -> int {
    min = minOf(min);
    if (svc == nullptr || out == nullptr || data == nullptr || attribute != 1)
      return argsError("mpm_set_ctx_attribute()");
    SvcToken* s = static_cast<SvcToken*>(svc);
    if (!isSvc(s) || (s->state & kSvcStarted) == 0) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    *out = nullptr;
    const SockInfo* info = static_cast<const SockInfo*>(data);
    const uint32_t kind = info->type & (kSockUds | kSockInet);
    if (kind != kSockUds && kind != kSockInet) return argsError("mpm_set_ctx_attribute()");
    if (kind == kSockUds && (info->type & kSockNoPath) == 0 &&
        (info->path == nullptr || strnlen(info->path, 105) > 104))
      return argsError("mpm_set_ctx_attribute()");
    CtxToken* ctx = newCtx(kCtxMagic);
    if (ctx == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    ctx->state = kCtxCreated;
    ctx->svc = s;
    if (kind == kSockUds) {
      const int rc = mpm__set_uds_info(min, ctx, info);
      if (rc != 0) {
        freeCtx(ctx);
        return rc;
      }
    } else {
      ctx->state |= kCtxInet;
    }
    *out = ctx;
    return 0;
  });
}

MPM_EXPORT int mpm_start_sec_context(uint32_t* min, mpm_token_t svc, const char* target_name, const char* target_host,
                                     uint32_t flags, mpm_token_t* handle, sec_buffer_t out) {
  return traced("mpm_start_sec_context", [&]() -> int {
    min = minOf(min);
    if (svc == nullptr || target_name == nullptr || target_host == nullptr || handle == nullptr ||
        *handle == nullptr || out == nullptr)
      return argsError("mpm_start_sec_context()");
    SvcToken* s = static_cast<SvcToken*>(svc);
    if (!isSvc(s)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    s->state |= kSvcReady;
    emptyBuffer(out);
    CtxToken* ctx = static_cast<CtxToken*>(*handle);
    if (!isCtx(ctx)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    char* target = nullptr;
    int rc = 0;
    if (!oneKind(ctx)) {
      rc = mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    } else if ((ctx->state & kCtxInet) != 0 && target_host[0] == '\0') {
      rc = mpm::setError(MPM_S_HOST_ERR, MPM_M_074);
    } else if ((ctx->state & kCtxUds) != 0) {
      target = target_host[0] != '\0' ? joinAt(target_name, target_host) : strdup(target_name);
      if (target == nullptr) rc = mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    } else {
      char host[256];
      rc = resolveHost(target_host, flags, host, sizeof host);
      if (rc == 0) rc = mpm__get_network_name(target_name, host, &target);
    }
    if (rc == 0) rc = mpm__acquire_client_creds(flags, target, ctx, out);
    if (rc > MPM_S_CONTINUE) {
      free(target);
      freeCtx(ctx);
      *handle = nullptr;
      releaseBuffer(out);
      return rc;
    }
    free(ctx->target);
    ctx->target = target;
    if ((flags & SEC_F_MUTUAL_AUTH) != 0)
      ctx->state |= kCtxAwaiting | kCtxMutual;
    else
      ctx->state |= kCtxEstablished;
    return MPM_S_CONTINUE;
  });
}

MPM_EXPORT int mpm_receive_sec_context(uint32_t* min, mpm_token_t svc, sec_buffer_t in, mpm_token_t* handle,
                                       sec_buffer_t out, uint32_t* delegation) {
  return traced("mpm_receive_sec_context", [&]() -> int {
    if (delegation != nullptr) *delegation = 0;
    min = minOf(min);
    if (svc == nullptr || handle == nullptr || *handle == nullptr || in == nullptr || out == nullptr)
      return argsError("mpm_receive_sec_context()");
    emptyBuffer(out);
    const SvcToken* s = static_cast<const SvcToken*>(svc);
    CtxToken* ctx = static_cast<CtxToken*>(*handle);
    if (!isSvc(s) || (s->state & kSvcReady) == 0 || !isCtx(ctx) || !oneKind(ctx))
      return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    if ((s->state & kSvcNodeIdNames) != 0) ctx->state |= kCtxNodeIdNames;
    bool released = false;
    int rc = mpm__authenticate_requestor_via_qzcasd(min, ctx, in, out, &released);
    if (released) *handle = nullptr;
    if (rc == 0 && out->value == nullptr) rc = buildNoMutualResponse(out);
    return rc == kDaemonRefused ? MPM_S_AUTH_FAILED : rc;
  });
}

MPM_EXPORT int mpm_complete_sec_context(uint32_t* min, sec_buffer_t in, mpm_token_t handle, sec_buffer_t out) {
  return traced("mpm_complete_sec_context", [&]() -> int {
    min = minOf(min);
    emptyBuffer(out);
    if (handle == nullptr) return argsError("mpm_complete()");
    CtxToken* ctx = static_cast<CtxToken*>(handle);
    if (!isCtx(ctx)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    if ((ctx->state & kCtxMutual) != 0 && ((ctx->state & kCtxAwaiting) == 0 || (ctx->state & kCtxEstablished) != 0))
      return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    if (in == nullptr || in->value == nullptr || in->length <= 0) return argsError("mpm_complete()");
    if ((ctx->state & kCtxMutual) == 0 && in->value[0] == kCcdNoMutualReply) return 0;
    const int rc = mpm__authenticate_provider(min, ctx, in);
    if (rc != 0) {
      freeCtx(ctx);
      return rc;
    }
    ctx->state |= kCtxEstablished;
    return 0;
  });
}

MPM_EXPORT int mpm_end_context(uint32_t* min, mpm_token_t handle) {
  return traced("mpm_end_context", [&]() -> int {
    minOf(min);
    if (handle == nullptr) return argsError("mpm_end_context()");
    if (!isCtx(handle) && !isIdCtx(handle)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    // The socket path belongs to whoever bound it; the module bound none.
    return freeCtx(static_cast<CtxToken*>(handle));
  });
}

MPM_EXPORT int mpm_get_ctx_flags(uint32_t* min, mpm_token_t handle, uint32_t* flags) {
  return traced("mpm_get_ctx_flags", [&]() -> int {
    if (min == nullptr || handle == nullptr || flags == nullptr) return argsError("mpm_get_ctx_flags()");
    if (!isCtx(handle)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    *min = 0;
    const CtxToken* ctx = static_cast<const CtxToken*>(handle);
    uint32_t f = 0;
    if ((ctx->state & kCtxEstablished) != 0) f |= SEC_C_CTX_ESTABLISHED;
    if ((ctx->state & kCtxMutual) != 0) f |= SEC_C_CTX_MUTUAL;
    if ((ctx->state & kCtxNodeIdNames) != 0) f |= 0x2;
    if ((ctx->state & kCtxDaemonFlag) != 0) f |= 0x400;
    f |= ctx->protection & (SEC_C_PROT_INTEGRITY | SEC_C_PROT_PRIVACY);
    *flags = f;
    return 0;
  });
}

MPM_EXPORT int mpm_get_ctx_lifetime(uint32_t* min, mpm_token_t, int32_t* lifetime) {
  return traced("mpm_get_ctx_lifetime", [&]() -> int {
    minOf(min);
    if (lifetime != nullptr) *lifetime = -1;
    return 0;
  });
}
