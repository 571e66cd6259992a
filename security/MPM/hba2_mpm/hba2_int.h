// Internals of the host-based mechanism module (hba2mech): its tokens, the
// module's trace component and error recording, and the routines the entry
// points share.
//
// Tokens are heap records, zero-filled when made and again before release,
// told apart by their first word. A token is used by one thread at a time.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "mpm_entry_decl.h"
#include "mpm_error.h"
#include "mpm_trace.h"
#include "mpm_types.h"

enum : uint32_t {
  HBA2_SVC_MAGIC = 0x4BA20005,
  HBA2_CTX_MAGIC = 0x4BA2005C,
  HBA2_IDCTX_MAGIC = 0x4BA2001C
};

// Service token states.
enum : uint32_t { HBA2_SVC_STARTED = 0x2, HBA2_SVC_IDENTITY = 0x4 };

// Security context states.
enum : uint32_t {
  HBA2_CTX_INIT = 0x1,
  HBA2_CTX_AWAIT_MUTUAL = 0x2,
  HBA2_CTX_PEND_COMPLETE = 0x4,
  HBA2_CTX_ESTABLISHED = 0x8,
  HBA2_CTX_MUTUAL = 0x100,
  HBA2_CTX_SKEY = 0x8000,
  HBA2_CTX_MAPPED = 0x10000,
  HBA2_CTX_F400 = 0x100000,
  HBA2_CTX_CLIENT = 0x1000000,
  HBA2_CTX_LIFETIME = 0x2000000
};

// Protection available on a context.
enum : uint32_t { HBA2_CRYPT_INTEGRITY = 0x1000, HBA2_CRYPT_PRIVACY = 0x2000 };

// Option bits of the context control data.
enum : uint8_t { HBA2_CCD_MARKER = 0x20, HBA2_OPT_MUTUAL = 0x01, HBA2_OPT_F400 = 0x02,
                 HBA2_OPT_INTEGRITY = 0x40, HBA2_OPT_PRIVACY = 0x80 };

// Prepared data packet.
enum : uint32_t { HBA2_PKT_TYPE = 0x10, HBA2_PKT_VERSION = 1, HBA2_PKT_COUNT = 1, HBA2_PKT_HEAD = 20 };

constexpr int64_t HBA2_NO_EXPIRY = INT64_MAX;

struct mpm_hba2_id_s {
  uid_t mhi_uid;
  char* mhi_uname;
};

struct mpm_hba2_pac_s {
  int32_t mhp_sockid;
  char* mhp_path;
  mpm_hba2_id_s mhp_user;
  mpm_hba2_id_s mhp_group;
  int32_t mhp_grpcnt;
  mpm_hba2_id_s* mhp_grplist;
};

struct mpm_svc_token_s {
  uint32_t mst_magic;
  uint32_t mst_state;
  pid_t mst_pid;
  mpm_hba2_pac_s mst_pac;
};

struct mpm_ctx_token_s {
  uint32_t mct_magic;
  uint32_t mct_state;
  uint32_t mct_crypt;
  uint32_t mct_padding;
  int64_t mct_expire;
  mpm_hba2_pac_s mct_pac;
  mpm_svc_token_s* mct_stoken;
  sec_key_desc mct_skey;
  sec_buffer_desc mct_mapname;
  char* mct_tname;
};

namespace hba2 {

extern mpm::TraceComponent trace;

enum : uint32_t { TR_ERRORS, TR_INFO, TR_API, TR_SVCTKN, TR_CTXTKN, TR_IDM, TR_ACL, TR_CRED, TR_AUTH };

constexpr const char* kName = "hba2_mpm";

// Records the error of the message with its arguments; returns code.
int err(int code, int32_t msgnum, ...);
// Code 4 with message 2649-027 for a bad argument at a position.
int argError(const char* routine, int position, const void* value);
int argError(const char* routine, int position, uint32_t value);
// Code 6 with message 2649-028.
int memError(const char* routine, size_t bytes);
// Code 5 with message 2649-037.
int tokenError();

// The current time in whole seconds (the cluster utilities' clock).
int64_t now();

mpm_ctx_token_s* asContext(mpm_token_t h);    // a security context or null
mpm_ctx_token_s* asIdContext(mpm_token_t h);  // an identity context or null
mpm_svc_token_s* asService(mpm_token_t h);
// 24 with message 2649-083 when a context with lifetime enforcement expired.
int checkExpiry(const mpm_ctx_token_s* c);

int freePac(mpm_hba2_pac_s* pac);
int allocContext(mpm_svc_token_s* svc, uint32_t magic, mpm_ctx_token_s** out);
void releaseContext(mpm_ctx_token_s* c);

// ASCII case-insensitive comparisons of the POSIX locale.
int strcasecmpPosix(const char* a, const char* b);
char* dupString(const char* s, const char* routine, int* rc);

// Host-based daemon exchange.
struct DaemonResult {
  char* identity = nullptr;  // name@registry
  sec_buffer_desc skey{};
  int32_t lifetime = 0;
  sec_buffer_desc ccdb{};
  void release();
};
int requestDaemon(uint32_t flags, uint32_t msgtype, const sec_buffer_desc* ccdb, const char* tname,
                  const char* trgyname, DaemonResult* out);

// The context control data after its first two bytes: the signature and the
// rest (the block with its zero byte), bounded by the buffer.
struct CcdView {
  uint8_t marker = 0, options = 0;
  const unsigned char* sig = nullptr;
  uint32_t sigLen = 0;
  const unsigned char* rest = nullptr;
  uint32_t restLen = 0;
};
// 0, or 7 with message 2649-041 for a buffer too short for what it declares.
int parseCcd(const sec_buffer_desc* in, CcdView* v);
// Builds a CCD buffer in out: options, a signature over the two header
// bytes when the context holds a session key, the block and a zero byte.
int buildCcd(mpm_ctx_token_s* c, uint8_t options, const sec_buffer_desc* block, sec_buffer_t out, const char* routine);

}  // namespace hba2
