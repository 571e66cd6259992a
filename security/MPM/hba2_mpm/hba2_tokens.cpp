// Tokens of the host-based module, its trace component and error recording.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "hba2_int.h"
#include "mpm_bytes.h"
#include "qz_cu_ext.h"
#include "qz_cu_net.h"

namespace hba2 {

namespace {
// The order must follow TR_ERRORS to TR_AUTH in the header, since those values 0 to 8 index this
// table; a new category needs an entry here, an enumerator there and a larger count in the trace
// constructor.
const char* const kCategories[] = {"Errors", "Info", "API", "SvcTkn", "CtxTkn", "IDM", "ACL", "Cred", "Auth"};
}

mpm::TraceComponent trace("_SEH", kCategories, 9);

// Hands the code back so that a caller can record and return in one statement.
int err(int code, int32_t msgnum, ...) {
  va_list ap;
  va_start(ap, msgnum);
  mpm::vrecordError(&trace, code, msgnum, ap);
  va_end(ap);
  return code;
}

// Only the low 32 bits of the pointer reach the message, so 0x7F0012345678 is reported as
// 0x12345678.
int argError(const char* routine, int position, const void* value) {
  return err(SEC_S_ARGS_ERR, MPM_M_027, kName, routine, position,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)));
}

int argError(const char* routine, int position, uint32_t value) {
  return err(SEC_S_ARGS_ERR, MPM_M_027, kName, routine, position, static_cast<unsigned>(value));
}

int memError(const char* routine, size_t bytes) {
  return err(SEC_S_MEMORY_ERR, MPM_M_028, kName, routine, static_cast<int>(bytes));
}

int tokenError() { return err(SEC_S_TOKEN_ERR, MPM_M_037); }

int64_t now() {
  timeval tv{};
  if (cu_gettimeofday_1(&tv) != 0) gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec);
}

mpm_ctx_token_s* asContext(mpm_token_t h) {
  return mpm::magicOf(h) == HBA2_CTX_MAGIC ? static_cast<mpm_ctx_token_s*>(h) : nullptr;
}
mpm_ctx_token_s* asIdContext(mpm_token_t h) {
  return mpm::magicOf(h) == HBA2_IDCTX_MAGIC ? static_cast<mpm_ctx_token_s*>(h) : nullptr;
}
mpm_svc_token_s* asService(mpm_token_t h) {
  return mpm::magicOf(h) == HBA2_SVC_MAGIC ? static_cast<mpm_svc_token_s*>(h) : nullptr;
}

// The end is exclusive: with mct_expire equal to now() the context has already expired. Without
// HBA2_CTX_LIFETIME the field is not looked at.
int checkExpiry(const mpm_ctx_token_s* c) {
  if ((c->mct_state & HBA2_CTX_LIFETIME) == 0) return 0;
  if (c->mct_expire > now()) return 0;
  return err(MPM_S_EXPIRED, MPM_M_083, kName);
}

namespace {
void freeString(char*& s) {
  if (s != nullptr) mpm::wipeFree(s, strlen(s));
  s = nullptr;
}
}  // namespace

// The names inside the group list go before the array that holds them. The final memset nulls the
// pointers and the count, so a second call on the same record finds nothing to free.
int freePac(mpm_hba2_pac_s* pac) {
  if (pac == nullptr) return SEC_S_ARGS_ERR;
  freeString(pac->mhp_path);
  freeString(pac->mhp_user.mhi_uname);
  freeString(pac->mhp_group.mhi_uname);
  if (pac->mhp_grplist != nullptr) {
    for (int32_t i = 0; i < pac->mhp_grpcnt; ++i) freeString(pac->mhp_grplist[i].mhi_uname);
    free(pac->mhp_grplist);
  }
  memset(pac, 0, sizeof *pac);
  return 0;
}

// The zero fill lets releaseContext take a context that is only partly filled in. The service
// token is stored but not owned: releaseContext leaves it alone. On failure *out is not written.
int allocContext(mpm_svc_token_s* svc, uint32_t magic, mpm_ctx_token_s** out) {
  auto* c = static_cast<mpm_ctx_token_s*>(calloc(1, sizeof(mpm_ctx_token_s)));
  if (c == nullptr) return memError("hba2_mpm__alloc_secctx_token", sizeof(mpm_ctx_token_s));
  c->mct_magic = magic;
  c->mct_state = magic == HBA2_CTX_MAGIC ? uint32_t{HBA2_CTX_INIT} : 0u;
  c->mct_stoken = svc;
  *out = c;
  return 0;
}

void releaseContext(mpm_ctx_token_s* c) {
  if (c == nullptr) return;
  freePac(&c->mct_pac);
  if (c->mct_skey.value != nullptr) sec_release_typed_key(&c->mct_skey);
  if (c->mct_mapname.value != nullptr)
    mpm::wipeFree(c->mct_mapname.value, static_cast<size_t>(c->mct_mapname.length > 0 ? c->mct_mapname.length : 0));
  freeString(c->mct_tname);
  mpm::wipeFree(c, sizeof *c);
}

// Folds A to Z by hand, so the process locale has no influence. The result is the difference of
// the first unequal folded bytes: "NodeA" against "nodeb" gives -1.
int strcasecmpPosix(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// A null source yields an empty string. *rc is written only on failure, so the caller must set it
// beforehand.
char* dupString(const char* s, const char* routine, int* rc) {
  char* d = strdup(s != nullptr ? s : "");
  if (d == nullptr) *rc = memError(routine, strlen(s != nullptr ? s : "") + 1);
  return d;
}

}  // namespace hba2
