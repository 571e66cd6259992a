// The unix module's initialisation, service token, logins and the identity
// queries made after a context is established.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mpm_bytes.h"
#include "unix_idm.h"
#include "unix_map.h"
#include "unix_module.h"
#include "unix_records.h"
#include "mpm_os.h"

using namespace unixmpm;

namespace {

uint32_t g_ignored;
pthread_once_t g_once = PTHREAD_ONCE_INIT;

uint32_t* minOf(uint32_t* min) {
  uint32_t* m = min != nullptr ? min : &g_ignored;
  *m = 0;
  return m;
}

void mpm__initialize() {
  (void)mapCreate();
  registerCallbacks();
  (void)mpm__get_config();
}

bool established(const void* h) {
  return isCtx(h) && (static_cast<const CtxToken*>(h)->state & kCtxEstablished) != 0;
}

// A client identity buffer: type 1, the user id in host order, the identity
// string with its zero byte.
size_t clientIdSize(const CtxToken* ctx) { return strlen(ctx->pac.uname) + 6; }

}  // namespace

MPM_EXPORT void mpm_init(void) {
  pthread_once(&g_once, mpm__initialize);
  trace().ensureRegistered();
}

MPM_EXPORT int mpm_start(uint32_t* min, uint32_t flags, mpm_token_t* handle) {
  return traced("mpm_start", [&]() -> int {
    minOf(min);
    if (handle == nullptr) return argsError("mpm_start()");
    *handle = nullptr;
    SvcToken* s = static_cast<SvcToken*>(calloc(1, sizeof(SvcToken)));
    if (s == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    s->magic = kSvcMagic;
    s->state = kSvcStarted | ((flags & 0x40) != 0 ? kSvcNodeIdNames : 0u);
    *handle = s;
    return 0;
  });
}

MPM_EXPORT int mpm_end(uint32_t* min, uint32_t, mpm_token_t svc) {
  return traced("mpm_end", [&]() -> int {
    minOf(min);
    if (svc == nullptr) return argsError("mpm_end()");
    if (!isSvc(svc)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    SvcToken* s = static_cast<SvcToken*>(svc);
    freePac(&s->pac);
    mpm::wipeFree(s, sizeof *s);
    return 0;
  });
}

MPM_EXPORT int mpm_cleanup(uint32_t* min, uint32_t, mpm_token_t) {
  return traced("mpm_cleanup", [&]() -> int {
    minOf(min);
    return 0;
  });
}

MPM_EXPORT int mpm_login_as_service(uint32_t* min, const char* service, mpm_token_t svc) {
  return traced("mpm_login_as_service", [&]() -> int {
    minOf(min);
    if (svc == nullptr) return argsError("mpm_acquire_server_creds()");
    SvcToken* s = static_cast<SvcToken*>(svc);
    if (!isSvc(s) || (s->state & kSvcStarted) == 0) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    if (service == nullptr) return argsError("mpm_acquire_server_creds()");
    char* override = nullptr;
    const int rc = mpm__check_config(service, &override);
    if (rc != 0) return rc;
    free(override);
    s->pid = static_cast<int32_t>(mpm::os::getpid());
    s->state |= kSvcReady;
    return 0;
  });
}

MPM_EXPORT int mpm_login_as_client(uint32_t* min, void*, mpm_token_t svc) {
  return traced("mpm_login_as_client", [&]() -> int {
    minOf(min);
    if (svc == nullptr) return SEC_S_ARGS_ERR;
    if (!isSvc(svc)) return SEC_S_TOKEN_ERR;
    if (mpm::os::geteuid() != 0) return mpm::setError(SEC_S_CREDS_ERR, MPM_M_071);
    SvcToken* s = static_cast<SvcToken*>(svc);
    char* root = strdup("root");
    if (root == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    free(s->pac.uname);
    s->pac.uname = root;
    s->pac.uid = 0;
    return 0;
  });
}

MPM_EXPORT int mpm_login_as_user(uint32_t* min, sec_buffer_t identity, void*, uint32_t, mpm_token_t svc) {
  return traced("mpm_login_as_user", [&]() -> int {
    minOf(min);
    if (svc == nullptr) return argsError("mpm_login_as_user()");
    if (!isSvc(svc)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    // Type byte, user id, and a zero-terminated string inside the buffer.
    const unsigned char* p;
    size_t n;
    if (!viewOf(identity, &p, &n) || n < 6 || p[0] == 0 || memchr(p + 5, '\0', n - 5) == nullptr)
      return mpm::setError(SEC_S_BUFFER_ERR, MPM_M_041);
    int32_t uid;
    memcpy(&uid, p + 1, sizeof uid);
    const char* id = reinterpret_cast<const char*>(p + 5);
    char* name = nullptr;
    int rc = qz__get_username(uid, &name);
    if (rc != 0) return rc;
    const size_t userLen = strcspn(id, "@");
    const bool same = strlen(name) == userLen && memcmp(name, id, userLen) == 0;
    free(name);
    if (!same) return mpm::setError(SEC_S_USERDB_ERR, MPM_M_073);
    if (mpm::os::setuid(static_cast<uid_t>(uid)) != 0) return mpm::setError(SEC_S_USERDB_ERR, MPM_M_073);
    char* copy = strdup(id);
    if (copy == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    SvcToken* s = static_cast<SvcToken*>(svc);
    free(s->pac.uname);
    s->pac.uname = copy;
    s->pac.uid = uid;
    return 0;
  });
}

MPM_EXPORT int mpm_renew_identity(uint32_t* min, mpm_token_t, int32_t* lifetime) {
  return traced("mpm_renew_identity", [&]() -> int {
    minOf(min);
    if (lifetime != nullptr) *lifetime = -1;
    return 0;
  });
}

MPM_EXPORT int mpm_release_identity(uint32_t* min, void* pointer) {
  return traced("mpm_release_identity", [&]() -> int {
    minOf(min);
    free(pointer);
    return 0;
  });
}

MPM_EXPORT int mpm_release_buffer(uint32_t* min, sec_buffer_t buffer) {
  return traced("mpm_release_buffer", [&]() -> int {
    minOf(min);
    if (buffer == nullptr) return 0;
    if (buffer->length != 0 && buffer->value != nullptr) free(buffer->value);
    buffer->length = 0;
    buffer->value = nullptr;
    return 0;
  });
}

MPM_EXPORT int mpm_get_client_id(uint32_t* min, mpm_token_t handle, int32_t* length, void* buffer) {
  return traced("mpm_get_client_id", [&]() -> int {
    if (min == nullptr || handle == nullptr || length == nullptr || buffer == nullptr)
      return argsError("mpm_get_client_id()");
    *min = 0;
    if (!established(handle)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    const CtxToken* ctx = static_cast<const CtxToken*>(handle);
    if (ctx->pac.uname == nullptr) return mpm::setError(SEC_S_INTERNAL_ERR, MPM_M_038);
    const size_t need = clientIdSize(ctx);
    if (*length < 0 || static_cast<size_t>(*length) < need) {
      *length = static_cast<int32_t>(need);
      return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    }
    unsigned char* out = static_cast<unsigned char*>(buffer);
    out[0] = 1;
    memcpy(out + 1, &ctx->pac.uid, sizeof ctx->pac.uid);
    memcpy(out + 5, ctx->pac.uname, need - 5);
    *length = static_cast<int32_t>(need);
    return 0;
  });
}

MPM_EXPORT int mpm_get_client_name(uint32_t* min, mpm_token_t handle, int32_t* length, char* buffer) {
  return traced("mpm_get_client_name", [&]() -> int {
    if (min == nullptr || handle == nullptr || length == nullptr || buffer == nullptr)
      return argsError("mpm_get_client_name()");
    *min = 0;
    if (!established(handle) && !isIdCtx(handle)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
    const CtxToken* ctx = static_cast<const CtxToken*>(handle);
    if (ctx->pac.uname == nullptr) return mpm::setError(SEC_S_INTERNAL_ERR, MPM_M_038);
    const size_t need = strlen(ctx->pac.uname) + 1;
    if (*length < 0 || static_cast<size_t>(*length) < need) {
      *length = static_cast<int32_t>(need);
      return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_039);
    }
    memcpy(buffer, ctx->pac.uname, need);
    *length = static_cast<int32_t>(need);
    return 0;
  });
}

MPM_EXPORT int mpm_create_id_context(uint32_t* min, uint32_t kind, void* input, mpm_token_t* handle) {
  return traced("mpm_create_id_context", [&]() -> int {
    if (min == nullptr) return paramError("mpm_create_id_context", 1, min);
    if (input == nullptr) return paramError("mpm_create_id_context", 3, input);
    if (handle == nullptr) return paramError("mpm_create_id_context", 4, handle);
    *min = 0;
    *handle = nullptr;
    const char* from;
    if ((kind & MPM_IDCTX_FROM_CONTEXT) != 0) {
      if (!established(input)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_037);
      from = static_cast<const CtxToken*>(input)->pac.uname;
      if (from == nullptr) return mpm::setError(SEC_S_INTERNAL_ERR, MPM_M_038);
    } else if ((kind & MPM_IDCTX_FROM_NETID) != 0) {
      from = static_cast<const char*>(input);
    } else {
      return paramError("mpm_create_id_context", 2, reinterpret_cast<const void*>(static_cast<uintptr_t>(kind)));
    }
    CtxToken* id = newCtx(kIdCtxMagic);
    char* copy = id != nullptr ? strdup(from) : nullptr;
    if (copy == nullptr) {
      if (id != nullptr) freeCtx(id);
      return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_050, "mpm_create_id_context", 80);
    }
    id->pac.uname = copy;
    *handle = id;
    return 0;
  });
}

MPM_EXPORT int mpm_user_valid(uint32_t* min, mpm_token_t handle, const char* local_user) {
  return traced("mpm_user_valid", [&]() -> int {
    if (min == nullptr) return paramError("mpm_user_valid", 1, min);
    if (handle == nullptr) return paramError("mpm_user_valid", 2, handle);
    if (local_user == nullptr) return paramError("mpm_user_valid", 3, local_user);
    *min = 0;
    if (!isIdCtx(handle)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_060);
    const char* id = static_cast<const CtxToken*>(handle)->pac.uname;
    const char* at = id != nullptr ? strrchr(id, '@') : nullptr;
    if (at == nullptr || at[1] == '\0') return mpm::setError(MPM_S_NO_MATCH, MPM_M_053, id != nullptr ? id : "");
    const size_t n = static_cast<size_t>(at - id);
    char* user = static_cast<char*>(malloc(n + 1));
    if (user == nullptr) return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_050, "mpm_user_valid", static_cast<int>(n + 1));
    memcpy(user, id, n);
    user[n] = '\0';
    const int refused = mpm::os::ruserok(at + 1, mpm::os::geteuid() == 0 ? 1 : 0, user, local_user);
    free(user);
    if (refused != 0) return mpm::setError(MPM_S_NOT_PERMITTED, MPM_M_061, id);
    return 0;
  });
}

MPM_EXPORT int mpm_get_mapped_name(uint32_t* min, mpm_token_t handle, int32_t* length, char* buffer) {
  return traced("mpm_get_mapped_name", [&]() -> int {
    if (handle == nullptr) return paramError("mpm_get_mapped_name", 2, handle);
    if (length == nullptr || *length <= 0) return paramError("mpm_get_mapped_name", 3, length);
    if (buffer == nullptr) return paramError("mpm_get_mapped_name", 4, buffer);
    if (!established(handle) && !isIdCtx(handle)) return mpm::setError(SEC_S_TOKEN_ERR, MPM_M_060);
    CtxToken* ctx = static_cast<CtxToken*>(handle);
    if (ctx->mapped.value == nullptr && (ctx->state & kCtxMapTried) == 0) {
      ctx->state |= kCtxMapTried;
      const int rc = mpm__get_mapid_from_idm(ctx, &ctx->mapped);
      if (rc != 0) {
        *length = 0;
        return rc;
      }
    }
    if (ctx->mapped.value == nullptr || ctx->mapped.length <= 0) {
      *length = 0;
      return 0;
    }
    if (ctx->mapped.length > *length) {
      *length = ctx->mapped.length;
      return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_048, "mpm_get_mapped_name", 3,
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(length)));
    }
    memset(buffer, 0, static_cast<size_t>(ctx->mapped.length));
    memcpy(buffer, ctx->mapped.value, static_cast<size_t>(ctx->mapped.length));
    *length = ctx->mapped.length;
    return 0;
  });
}

MPM_EXPORT int mpm_get_error_msg(uint32_t* min, ...) {
  return traced("mpm_get_error_msg", [&]() -> int {
    minOf(min);
    return 0;
  });
}

MPM_EXPORT int mpm_get_my_id(uint32_t* min, ...) {
  return traced("mpm_get_my_id", [&]() -> int {
    minOf(min);
    return 0;
  });
}
