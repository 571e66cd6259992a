// Initialisation, service tokens, logins and the identity queries of the
// host-based module.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "hba2_int.h"
#include "mpm_bytes.h"
#include "mpm_os.h"
#include "qz_acl.h"
#include "qz_cas.h"
#include "qz_idm.h"

// Callbacks registered with the identity mapping and access control
// libraries (hba2_idm.cpp).
int hba2_mpm__idm_native_translator(sec_idm_native_entry_s* entry, const char* netid, sec_idm_native_rule_s* rule,
                                    sec_idm_native_id_s* id);
void hba2_mpm__idm_native_cleanup(sec_idm_native_rule_s* rule, sec_idm_native_id_s* id);
int hba2_mpm__acl_id_expander(const char* netid, const char* entry);
int hba2_mpm__acl_id_matcher(const char* first, const char* second);

namespace {

struct mpm_cfg_info_s {
  pthread_mutex_t mci_mutex;
  uint32_t mci_state;
  timeval mci_itime, mci_mtime, mci_atime;
};

mpm_cfg_info_s hba2_mpm_cfginfo;
pthread_once_t g_initOnce = PTHREAD_ONCE_INIT;

void initialize() {
  memset(&hba2_mpm_cfginfo, 0, sizeof hba2_mpm_cfginfo);
  pthread_mutex_init(&hba2_mpm_cfginfo.mci_mutex, nullptr);
  hba2_mpm_cfginfo.mci_state = 1;
  gettimeofday(&hba2_mpm_cfginfo.mci_itime, nullptr);
  hba2_mpm_cfginfo.mci_mtime = hba2_mpm_cfginfo.mci_atime = hba2_mpm_cfginfo.mci_itime;
  (void)sec_idm_register_translator(1, "hba2", hba2_mpm__idm_native_translator, hba2_mpm__idm_native_cleanup);
  (void)sec__register_id_handler(2, "hba2", hba2_mpm__acl_id_matcher);
  (void)sec__register_id_handler(1, "hba2", hba2_mpm__acl_id_expander);
  if (hba2_svcmap_init_mapping() != 0) hba2::trace.text(hba2::TR_INFO, 1, "service name map not initialised");
  hba2_mpm_cfginfo.mci_state = 0x10;
  gettimeofday(&hba2_mpm_cfginfo.mci_mtime, nullptr);
  hba2_mpm_cfginfo.mci_atime = hba2_mpm_cfginfo.mci_mtime;
}

size_t pwBufferSize() {
  long n = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (n <= 0) n = 1024;
  return static_cast<size_t>(n) * 2;
}

struct WorkBuffer {
  char* p;
  size_t n;
};

void releaseWork(void* arg) {
  auto* wb = static_cast<WorkBuffer*>(arg);
  if (wb->p != nullptr) mpm::wipeFree(wb->p, wb->n);
  wb->p = nullptr;
}

// hba2_mpm__get_username.
int getUsername(uid_t uid, char** name) {
  if (name == nullptr) return hba2::argError("hba2_mpm__get_username", 2, name);
  *name = nullptr;
  WorkBuffer wb{static_cast<char*>(calloc(1, pwBufferSize())), pwBufferSize()};
  if (wb.p == nullptr) return hba2::memError("hba2_mpm__get_username", wb.n);
  passwd pw{}, *res = nullptr;
  int rc;
  // The work buffer is released also when the thread is cancelled in the lookup.
  pthread_cleanup_push(releaseWork, &wb);
  rc = mpm::os::getpwuid_r(uid, &pw, wb.p, wb.n, &res);
  pthread_cleanup_pop(0);
  int out = 0;
  if (rc != 0 || res == nullptr || pw.pw_uid != uid || pw.pw_name == nullptr) {
    out = hba2::err(SEC_S_USERDB_ERR, MPM_M_073);
  } else {
    *name = strdup(pw.pw_name);
    if (*name == nullptr) out = hba2::memError("hba2_mpm__get_username", strlen(pw.pw_name) + 1);
  }
  releaseWork(&wb);
  return out;
}

void freeString(char* s) {
  if (s != nullptr) mpm::wipeFree(s, strlen(s));
}

}  // namespace

using namespace hba2;

MPM_EXPORT void mpm_init(void) {
  trace.ensureRegistered();
  pthread_once(&g_initOnce, initialize);
}

MPM_EXPORT int mpm_start(uint32_t* min, uint32_t, mpm_token_t* svc) {
  static const char* const routine = "mpm_start";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (svc == nullptr) return argError(routine, 3, svc);
  auto* t = static_cast<mpm_svc_token_s*>(calloc(1, sizeof(mpm_svc_token_s)));
  if (t == nullptr) return memError("mpm_start()", sizeof(mpm_svc_token_s));
  t->mst_magic = HBA2_SVC_MAGIC;
  t->mst_state = HBA2_SVC_STARTED;
  *svc = t;
  trace.data(TR_SVCTKN, "service token", t, sizeof *t);
  return 0;
}

MPM_EXPORT int mpm_end(uint32_t* min, uint32_t, mpm_token_t svcH) {
  static const char* const routine = "mpm_end";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (svcH == nullptr) return argError(routine, 3, svcH);
  mpm_svc_token_s* t = asService(svcH);
  if (t == nullptr) return tokenError();
  freePac(&t->mst_pac);
  mpm::wipeFree(t, sizeof *t);
  return 0;
}

MPM_EXPORT int mpm_cleanup(uint32_t* min, uint32_t, mpm_token_t) {
  if (min != nullptr) *min = 0;
  return 0;
}

MPM_EXPORT int mpm_login_as_user(uint32_t* min, sec_buffer_t identity, void*, uint32_t, mpm_token_t svcH) {
  static const char* const routine = "mpm_login_as_user";
  trace.entry(TR_API, routine);
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (identity == nullptr) return argError(routine, 2, identity);
  if (svcH == nullptr) return argError(routine, 5, svcH);
  mpm_svc_token_s* t = asService(svcH);
  if (t == nullptr || (t->mst_state & (0x1u | 0x80u)) != 0) return tokenError();
  // Type byte, user id, and a string that ends inside the buffer.
  if (identity->value == nullptr || identity->length < 6 || identity->value[0] == 0 ||
      memchr(identity->value + 5, 0, static_cast<size_t>(identity->length - 5)) == nullptr)
    return err(SEC_S_BUFFER_ERR, MPM_M_041);
  uid_t uid;
  memcpy(&uid, identity->value + 1, sizeof(uint32_t));
  const char* idstr = reinterpret_cast<const char*>(identity->value + 5);
  char* name = nullptr;
  int rc = getUsername(uid, &name);
  if (rc != 0) return rc;
  if (name[0] == '\0') {
    freeString(name);
    return err(SEC_S_USERDB_ERR, MPM_M_073);
  }
  char* copy = dupString(idstr, routine, &rc);
  if (copy == nullptr) {
    freeString(name);
    return rc;
  }
  char* at = strchr(copy, '@');
  if (at != nullptr) *at = '\0';
  if (copy[0] == '\0' || strcmp(copy, name) != 0) rc = err(SEC_S_USERDB_ERR, MPM_M_073);
  const uid_t before = mpm::os::getuid();
  // The operating system's rules on changing the user id decide: the
  // authenticator is not examined.
  if (rc == 0 && mpm::os::setuid(uid) != 0) rc = err(SEC_S_USERDB_ERR, MPM_M_073);
  if (rc == 0) {
    freeString(t->mst_pac.mhp_user.mhi_uname);
    t->mst_pac.mhp_user.mhi_uname = nullptr;
    t->mst_pac.mhp_user.mhi_uid = uid;
    t->mst_pac.mhp_user.mhi_uname = strdup(name);
    if (t->mst_pac.mhp_user.mhi_uname == nullptr) {
      (void)mpm::os::setuid(before);
      rc = memError(routine, strlen(name) + 1);
    } else {
      t->mst_state = (t->mst_state & ~HBA2_SVC_STARTED) | HBA2_SVC_IDENTITY;
    }
  }
  freeString(name);
  freeString(copy);
  trace.exit(TR_API, routine, rc);
  return rc;
}

MPM_EXPORT int mpm_login_as_service(uint32_t* min, const char* service, mpm_token_t svcH) {
  static const char* const routine = "mpm_login_as_service";
  trace.entry(TR_API, routine);
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (svcH == nullptr) return argError(routine, 3, svcH);
  mpm_svc_token_s* t = asService(svcH);
  if (t == nullptr || t->mst_state != HBA2_SVC_STARTED) return tokenError();
  char* local = nullptr;
  if (service == nullptr || hba2_svcmap_translate_name(service, &local) != 0 || local == nullptr)
    return err(MPM_S_SVCNAME_ERR, MPM_M_081, kName, service != nullptr ? service : "");
  const size_t size = pwBufferSize();
  char* buf = static_cast<char*>(calloc(1, size));
  int rc = 0;
  passwd pw{}, *res = nullptr;
  if (buf == nullptr) {
    rc = memError(routine, size);
  } else if (mpm::os::getpwnam_r(local, &pw, buf, size, &res) != 0 || res == nullptr || pw.pw_name == nullptr ||
             strncmp(pw.pw_name, local, size) != 0) {
    rc = err(SEC_S_USERDB_ERR, MPM_M_073);
  } else {
    const uid_t before = mpm::os::geteuid();
    if (before != pw.pw_uid && mpm::os::seteuid(pw.pw_uid) != 0)
      rc = err(MPM_S_NOT_PERMITTED, MPM_M_059, static_cast<int>(before), static_cast<int>(pw.pw_uid));
    if (rc == 0) {
      char* copy = strdup(local);
      if (copy == nullptr) {
        if (before != pw.pw_uid) (void)mpm::os::seteuid(before);
        rc = memError(routine, strlen(local) + 1);
      } else {
        freeString(t->mst_pac.mhp_user.mhi_uname);
        t->mst_pac.mhp_user.mhi_uid = mpm::os::geteuid();
        t->mst_pac.mhp_user.mhi_uname = copy;
        t->mst_pid = mpm::os::getpid();
        t->mst_state = (t->mst_state & ~HBA2_SVC_STARTED) | HBA2_SVC_IDENTITY;
      }
    }
  }
  free(local);
  if (buf != nullptr) mpm::wipeFree(buf, size);
  trace.exit(TR_API, routine, rc);
  return rc;
}

MPM_EXPORT int mpm_renew_identity(uint32_t* min, mpm_token_t svcH, int32_t* lifetime) {
  static const char* const routine = "mpm_renew_identity";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (svcH == nullptr) return argError(routine, 2, svcH);
  if (lifetime == nullptr) return argError(routine, 3, lifetime);
  mpm_svc_token_s* t = asService(svcH);
  if (t == nullptr || (t->mst_state & HBA2_SVC_IDENTITY) == 0) return tokenError();
  *lifetime = -1;
  return 0;
}

MPM_EXPORT int mpm_release_identity(uint32_t* min, void* p) {
  if (min != nullptr) *min = 0;
  free(p);
  return 0;
}

MPM_EXPORT int mpm_release_buffer(uint32_t* min, sec_buffer_t b) {
  if (min != nullptr) *min = 0;
  if (b == nullptr) return 0;
  if (b->value != nullptr) mpm::wipeFree(b->value, static_cast<size_t>(b->length > 0 ? b->length : 0));
  b->value = nullptr;
  b->length = 0;
  return 0;
}

namespace {

// Common checks of the identity queries; *c is the context found.
int queryContext(const char* routine, uint32_t* min, mpm_token_t ctx, int32_t* length, void* buffer,
                 bool allowIdContext, mpm_ctx_token_s** c) {
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (length == nullptr) return argError(routine, 3, length);
  if (buffer == nullptr) return argError(routine, 4, buffer);
  if (ctx == nullptr) return argError(routine, 2, ctx);
  if ((*c = asContext(ctx)) != nullptr) {
    if ((*c)->mct_state == 0) return tokenError();
    if (int rc = checkExpiry(*c)) return rc;
  } else if (!allowIdContext || (*c = asIdContext(ctx)) == nullptr) {
    return tokenError();
  }
  const char* name = (*c)->mct_pac.mhp_user.mhi_uname;
  if (name == nullptr || name[0] == '\0') return tokenError();
  return 0;
}

}  // namespace

MPM_EXPORT int mpm_get_client_id(uint32_t* min, mpm_token_t ctx, int32_t* length, void* buffer) {
  static const char* const routine = "mpm_get_client_id";
  mpm_ctx_token_s* c = nullptr;
  if (int rc = queryContext(routine, min, ctx, length, buffer, false, &c)) return rc;
  const char* name = c->mct_pac.mhp_user.mhi_uname;
  const size_t needed = strlen(name) + 6;
  if (needed > INT32_MAX) return tokenError();
  if (*length < static_cast<int32_t>(needed)) {
    const int given = *length;
    *length = static_cast<int32_t>(needed);
    return err(SEC_S_MEMORY_ERR, MPM_M_082, kName, routine, given, static_cast<int>(needed));
  }
  auto* p = static_cast<unsigned char*>(buffer);
  memset(p, 0, static_cast<size_t>(*length));
  p[0] = 1;
  const uint32_t uid = c->mct_pac.mhp_user.mhi_uid;
  memcpy(p + 1, &uid, 4);
  memcpy(p + 5, name, needed - 5);
  *length = static_cast<int32_t>(needed);
  return 0;
}

MPM_EXPORT int mpm_get_client_name(uint32_t* min, mpm_token_t ctx, int32_t* length, char* buffer) {
  static const char* const routine = "mpm_get_client_name";
  mpm_ctx_token_s* c = nullptr;
  if (int rc = queryContext(routine, min, ctx, length, buffer, true, &c)) return rc;
  const char* name = c->mct_pac.mhp_user.mhi_uname;
  const size_t needed = strlen(name) + 1;
  if (needed > INT32_MAX) return tokenError();
  if (*length < static_cast<int32_t>(needed)) {
    const int given = *length;
    *length = static_cast<int32_t>(needed);
    return err(SEC_S_MEMORY_ERR, MPM_M_082, kName, routine, given, static_cast<int>(needed));
  }
  memset(buffer, 0, static_cast<size_t>(*length));
  memcpy(buffer, name, needed);
  *length = static_cast<int32_t>(needed);
  return 0;
}

MPM_EXPORT int mpm_create_id_context(uint32_t* min, uint32_t kind, void* input, mpm_token_t* out) {
  static const char* const routine = "mpm_create_id_context";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (kind != MPM_IDCTX_FROM_CONTEXT && kind != MPM_IDCTX_FROM_NETID) return argError(routine, 2, kind);
  if (input == nullptr) return argError(routine, 3, input);
  if (out == nullptr) return argError(routine, 4, out);
  const char* source = nullptr;
  if (kind == MPM_IDCTX_FROM_CONTEXT) {
    mpm_ctx_token_s* c = asContext(input);
    if (c == nullptr || (c->mct_state & (HBA2_CTX_ESTABLISHED | HBA2_CTX_PEND_COMPLETE)) == 0) return tokenError();
    if (int rc = checkExpiry(c)) return rc;
    source = c->mct_pac.mhp_user.mhi_uname;
    if (source == nullptr) return tokenError();
  } else {
    source = static_cast<const char*>(input);
    if (mpm::netidAt(source, false) == nullptr)
      return err(SEC_S_ARGS_ERR, MPM_M_079, kName, source, "hba2_mpm__idctx_from_netid");
  }
  mpm_ctx_token_s* id = nullptr;
  if (int rc = allocContext(nullptr, HBA2_IDCTX_MAGIC, &id)) return rc;
  id->mct_pac.mhp_user.mhi_uname = strdup(source);
  if (id->mct_pac.mhp_user.mhi_uname == nullptr) {
    releaseContext(id);
    return memError(routine, strlen(source) + 1);
  }
  *out = id;
  return 0;
}

MPM_EXPORT int mpm_user_valid(uint32_t* min, mpm_token_t idctx, const char* local) {
  static const char* const routine = "mpm_user_valid";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (local == nullptr) return argError(routine, 3, local);
  if (idctx == nullptr) return argError(routine, 2, idctx);
  mpm_ctx_token_s* c = asIdContext(idctx);
  if (c == nullptr) return tokenError();
  const char* id = c->mct_pac.mhp_user.mhi_uname;
  const char* at = mpm::netidAt(id, false);
  if (at == nullptr) return err(SEC_S_ARGS_ERR, MPM_M_079, kName, id != nullptr ? id : "", routine);
  const size_t userLen = static_cast<size_t>(at - id);
  // A remote user name must fit the 255 characters the check allows.
  if (userLen > 255) return err(MPM_S_NOT_PERMITTED, MPM_M_061, id);
  const std::string ruser(id, userLen);
  const int super = mpm::os::geteuid() == 0 ? 1 : 0;
  // Trust by host equivalence, as the system's rules for it say.
  if (mpm::os::ruserok(at + 1, super, ruser.c_str(), local) != 0) return err(MPM_S_NOT_PERMITTED, MPM_M_061, id);
  return 0;
}
