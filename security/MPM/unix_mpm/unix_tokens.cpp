/*
 * Supplies the unix module's trace component and argument-error helpers, and makes and frees its
 * context tokens, releasing the parts a token owns before wiping the token itself.
 */
#include <stdlib.h>
#include <string.h>

#include "mpm_bytes.h"
#include "unix_module.h"
#include "unix_records.h"

namespace unixmpm {

mpm::TraceComponent& trace() {
  static const char* const kCategories[] = {"Errors", "Info", "API", "Buffer", "SvcTkn", "CtxTkn"};
  static mpm::TraceComponent component("_SEU", kCategories, 6);
  return component;
}

int argsError(const char* entry) { return mpm::setError(SEC_S_ARGS_ERR, MPM_M_036, entry); }

// The value is cut to its low 32 bits for the message.
int paramError(const char* routine, int position, const void* value) {
  return mpm::setError(SEC_S_ARGS_ERR, MPM_M_048, routine, position,
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)));
}

void freePac(Pac* pac) {
  free(pac->sock_path);
  pac->sock_path = nullptr;
  free(pac->uname);
  pac->uname = nullptr;
}

CtxToken* newCtx(uint32_t magic) {
  CtxToken* ctx = static_cast<CtxToken*>(calloc(1, sizeof(CtxToken)));
  if (ctx != nullptr) ctx->magic = magic;
  return ctx;
}

// Null counts as already freed. The service token behind svc is not owned and stays untouched.
int freeCtx(CtxToken* ctx) {
  if (ctx == nullptr) return 0;
  if (ctx->skey.value != nullptr || ctx->skey.schedule != nullptr) {
    sec_release_typed_key(&ctx->skey);
    memset(&ctx->skey, 0, sizeof ctx->skey);
  }
  freePac(&ctx->pac);
  releaseBuffer(&ctx->mapped);
  free(ctx->target);
  mpm::wipeFree(ctx, sizeof *ctx);
  return 0;
}

}  // namespace unixmpm
