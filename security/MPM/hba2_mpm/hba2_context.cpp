// Security contexts of the host-based module: the three establishment calls
// through the daemon, the context control data, the queries and the end.
#include <arpa/inet.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "hba2_int.h"
#include "mpm_bytes.h"
#include "qz_cas.h"
#include "qz_cu_net.h"

namespace hba2 {

// Carries a context from its first call to an established state and answers questions about it.
// Starting acquires credentials from the daemon and wraps them in a control block; receiving and
// completing parse such a block, have the daemon authenticate it, and install the peer's identity,
// lifetime and session key in the context. State bits decide which call is allowed next, and they
// advance only after the step's work has succeeded. A daemon code of 1 keeps the exchange going
// for another leg, while 0 ends it.
int parseCcd(const sec_buffer_desc* in, CcdView* v) {
  // Six bytes are the fixed head: marker, options and a four-byte signature length. The three
  // reads below therefore cannot fail.
  if (in == nullptr || in->value == nullptr || in->length < 6) return err(SEC_S_BUFFER_ERR, MPM_M_041);
  mpm::Reader r(in->value, static_cast<size_t>(in->length));
  (void)r.u8(&v->marker);
  (void)r.u8(&v->options);
  (void)r.be32(&v->sigLen);
  // At least one byte must follow the signature. In a buffer of 10 bytes a signature length of 3
  // leaves 1 and passes, while 4 leaves none and is refused.
  if (!r.take(v->sigLen, &v->sig) || r.left() < 1) return err(SEC_S_BUFFER_ERR, MPM_M_041);
  v->restLen = static_cast<uint32_t>(r.left());
  (void)r.take(v->restLen, &v->rest);
  // The block ends in a zero byte; a buffer cut short must not reach the
  // daemon, which would use up the credentials it carries.
  if (v->rest[v->restLen - 1] != 0) return err(SEC_S_BUFFER_ERR, MPM_M_041);
  // The view points into the input buffer, so it is valid only as long as that buffer is. An
  // absent signature is shown as null.
  if (v->sigLen == 0) v->sig = nullptr;
  return 0;
}

int buildCcd(mpm_ctx_token_s* c, uint8_t options, const sec_buffer_desc* block, sec_buffer_t out,
             const char* routine) {
  // The result is laid out as marker, options, signature length in big-endian order, signature,
  // block and a closing zero byte, which is the form parseCcd takes apart.
  unsigned char head[2] = {HBA2_CCD_MARKER, options};
  sec_buffer_desc sig{};
  // Before a session key exists the block goes out with signature length 0. Afterwards the two
  // head bytes are signed.
  if (c->mct_state & HBA2_CTX_SKEY) {
    sec_buffer_desc signedPart{2, head};
    if (sec_sign_message(&c->mct_skey, &signedPart, &sig) != 0 || sig.length < 0) {
      mpm::traceCurrentError(&trace, "sec_sign_message");
      sec_release_buffer(&sig);
      return SEC_S_INTERNAL_ERR;
    }
  }
  const size_t blockLen = block != nullptr && block->value != nullptr && block->length > 0
                              ? static_cast<size_t>(block->length) : 0;
  // The 7 is two head bytes, four length bytes and the closing zero. A 16-byte signature and a
  // 100-byte block give 123.
  const size_t total = 7 + static_cast<size_t>(sig.length) + blockLen;
  // The length field of the buffer is a signed 32-bit number, so a larger total could not be
  // expressed.
  if (total > INT32_MAX) {
    sec_release_buffer(&sig);
    return err(SEC_S_INTERNAL_ERR, MPM_M_086, kName);
  }
  auto* p = static_cast<unsigned char*>(malloc(total));
  if (p == nullptr) {
    sec_release_buffer(&sig);
    return memError(routine, total);
  }
  p[0] = head[0];
  p[1] = head[1];
  mpm::putBe32(p + 2, static_cast<uint32_t>(sig.length));
  if (sig.length > 0) memcpy(p + 6, sig.value, static_cast<size_t>(sig.length));
  if (blockLen > 0) memcpy(p + 6 + sig.length, block->value, blockLen);
  // parseCcd refuses a block whose last byte is not zero.
  p[total - 1] = 0;
  if (sig.value != nullptr) mpm::wipe(sig.value, static_cast<size_t>(sig.length));
  sec_release_buffer(&sig);
  // The output is set only on success, and the caller then owns the memory.
  out->value = p;
  out->length = static_cast<int32_t>(total);
  return 0;
}

namespace {

void wipeBuffer(sec_buffer_desc* b) {
  if (b == nullptr) return;
  if (b->value != nullptr) mpm::wipeFree(b->value, static_cast<size_t>(b->length > 0 ? b->length : 0));
  b->value = nullptr;
  b->length = 0;
}

uint8_t cryptOptions(const mpm_ctx_token_s* c) {
  // Tells the peer what protection this context has; its authCreds reads the privacy bit when it
  // picks its own.
  uint8_t o = 0;
  if (c->mct_crypt & HBA2_CRYPT_INTEGRITY) o |= HBA2_OPT_INTEGRITY;
  if (c->mct_crypt & HBA2_CRYPT_PRIVACY) o |= HBA2_OPT_PRIVACY;
  return o;
}

bool verifyHeader(const mpm_ctx_token_s* c, const CcdView& v) {
  // Rebuilds the same two bytes that buildCcd signed. The key is read from the context, so it must
  // be installed there before this is called.
  unsigned char head[2] = {v.marker, v.options};
  sec_buffer_desc data{2, head};
  sec_buffer_desc sig{static_cast<int32_t>(v.sigLen), const_cast<unsigned char*>(v.sig)};
  return sec_verify_message(&c->mct_skey, &data, &sig) == 0;
}

// hba2_mpm__auth_creds: authenticates a received CCD buffer through the
// daemon and installs the identity, lifetime and session key it yields.
int authCreds(const sec_buffer_desc* in, sec_buffer_desc* peerCcdb, mpm_ctx_token_s* c) {
  if (in == nullptr || in->value == nullptr || in->length <= 0) return err(SEC_S_BUFFER_ERR, MPM_M_041);
  CcdView v;
  int rc = parseCcd(in, &v);
  if (rc != 0) return rc;
  // Only the part after the signature goes to the daemon. The header and its signature are handled
  // here.
  sec_buffer_desc rest{static_cast<int32_t>(v.restLen), const_cast<unsigned char*>(v.rest)};
  DaemonResult res;
  // buildRequest refuses empty names, and authentication has no target to give, so placeholders
  // are passed.
  rc = requestDaemon(0, CAS_MSG_AUTHENTICATE, &rest, "[none]", "[none]", &res);
  if (rc == 16) rc = MPM_S_AUTH_FAILED;
  if (rc != 0 && rc != 1) {
    res.release();
    return rc;
  }
  // Kept apart because it is the answer on success: 0 for finished, 1 for another leg.
  const int daemonCode = rc;
  // These record what has been changed in the context, so that fail undoes exactly that.
  bool identityInstalled = false, keyInstalled = false;
  char* oldName = nullptr;
  // Every refusal from here on goes through this. It wipes the peer block, drops a key installed
  // by this call, puts the former name back and releases the result.
  auto fail = [&](int code) {
    if (peerCcdb != nullptr) wipeBuffer(peerCcdb);
    if (keyInstalled) {
      sec_release_typed_key(&c->mct_skey);
      memset(&c->mct_skey, 0, sizeof c->mct_skey);
      // The state bit has to go together with the key, or a later buffer would be checked against
      // a zeroed key.
      c->mct_state &= ~HBA2_CTX_SKEY;
      c->mct_crypt &= ~(HBA2_CRYPT_INTEGRITY | HBA2_CRYPT_PRIVACY);
    }
    if (identityInstalled) {
      free(c->mct_pac.mhp_user.mhi_uname);
      c->mct_pac.mhp_user.mhi_uname = oldName;
      oldName = nullptr;
    }
    res.release();
    return code;
  };
  // The identity counts only on the daemon's final answer. With code 1 the name and expiry stay as
  // they were.
  if (daemonCode == 0) {
    if (res.identity == nullptr || res.identity[0] == '\0') return fail(MPM_S_AUTH_FAILED);
    // The former name is held until the signature checks are over, since fail may need to restore
    // it.
    oldName = c->mct_pac.mhp_user.mhi_uname;
    c->mct_pac.mhp_user.mhi_uname = res.identity;
    // The context owns the string now, so releasing the result must not free it.
    res.identity = nullptr;
    identityInstalled = true;
    // A lifetime of -1 means no expiry. Other values are read as unsigned seconds: 600 gives now
    // plus 600, and -2 gives now plus 4294967294 rather than a time in the past.
    c->mct_expire = res.lifetime == -1 ? HBA2_NO_EXPIRY
                                       : now() + static_cast<int64_t>(static_cast<uint32_t>(res.lifetime));
  }
  if (res.ccdb.value != nullptr) {
    // A caller without room for the daemon's block could not pass it on to the peer, so the step
    // fails.
    if (peerCcdb == nullptr) return fail(err(SEC_S_INTERNAL_ERR, MPM_M_088, kName, "qzcas"));
    *peerCcdb = res.ccdb;
    // Ownership has moved to the caller's buffer, which fail wipes if a later check refuses.
    res.ccdb = sec_buffer_desc{};
  }
  // First leg for this side: the daemon must deliver the session key.
  if ((c->mct_state & HBA2_CTX_SKEY) == 0) {
    if (res.skey.value == nullptr) return fail(err(MPM_S_SKEY_ERR, MPM_M_045));
    sec_key_desc k{};
    if (sec_unmarshal_typed_key(&res.skey, &k) != 0) {
      mpm::traceCurrentError(&trace, "sec_unmarshal_typed_key");
      return fail(MPM_S_AUTH_FAILED);
    }
    c->mct_skey = k;
    keyInstalled = true;
    // The key is already in the context because verifyHeader looks for it there, while the state
    // bit waits until the signature has passed. A first buffer without a signature is accepted.
    if (v.sigLen > 0 && !verifyHeader(c, v)) return fail(MPM_S_AUTH_FAILED);
    c->mct_state |= HBA2_CTX_SKEY;
    c->mct_crypt |= HBA2_CRYPT_INTEGRITY;
    // The receiving side always tries for privacy, since it sets the lifetime bit before calling.
    // A client tries only if the peer's options offer it, and so follows the server's choice.
    const bool ask = (c->mct_state & HBA2_CTX_LIFETIME) != 0 || (v.options & HBA2_OPT_PRIVACY) != 0;
    if (ask && sec_check_typed_key(c->mct_skey.type) == 0) c->mct_crypt |= HBA2_CRYPT_PRIVACY;
  } else {
    // A peer that holds the key signs every later buffer; the signature is
    // checked before anything of the reply is trusted.
    if (v.sigLen == 0 || !verifyHeader(c, v)) return fail(MPM_S_AUTH_FAILED);
    // A context keeps one key for its whole life, so a second one is refused.
    if (res.skey.value != nullptr) return fail(err(MPM_S_SKEY_ERR, MPM_M_090, kName, "qzcas"));
  }
  // Nothing can fail any more, so the former name is no longer needed.
  if (oldName != nullptr) mpm::wipeFree(oldName, strlen(oldName));
  res.release();
  return daemonCode;
}

// hba2_mpm__comp_authid_to_intended.
int compareWithIntended(const mpm_ctx_token_s* c) {
  const char* auth = c->mct_pac.mhp_user.mhi_uname;
  const char* want = c->mct_tname;
  // Without both names there is nothing to compare, which is reported as an internal error and not
  // as a mismatch.
  if (auth == nullptr || want == nullptr) return SEC_S_INTERNAL_ERR;
  std::string a(auth, strnlen(auth, 511)), w(want, strnlen(want, 511));
  // The split is at the first at sign, and something must follow it in both names.
  const size_t ia = a.find('@'), iw = w.find('@');
  if (ia == std::string::npos || iw == std::string::npos || ia + 1 == a.size() || iw + 1 == w.size())
    return SEC_S_INTERNAL_ERR;
  // The service part must match exactly, but the host part ignores case: qzsvc@NodeA matches
  // qzsvc@nodea, and QZSVC@nodea does not.
  if (a.compare(0, ia, w, 0, iw) != 0) return SEC_S_AUTHENT_ERR;
  if (strcasecmpPosix(a.c_str() + ia + 1, w.c_str() + iw + 1) != 0) return SEC_S_AUTHENT_ERR;
  return 0;
}

// The host part of the intended target, as step 4 of starting decides it.
int targetHost(const char* host, uint32_t flags, std::string* out) {
  unsigned char a4[4], a6[16];
  // The text is tried as an IPv4 and then as an IPv6 address; if neither fits, it is taken for a
  // host name.
  const bool v4 = inet_pton(AF_INET, host, a4) == 1;
  const bool v6 = !v4 && inet_pton(AF_INET6, host, a6) == 1;
  if (flags & SEC_F_NO_RESOLVE) {
    // Without resolving, a host name cannot be turned into an address, so only literals are
    // accepted.
    if (!v4 && !v6) return err(MPM_S_HOST_ERR, MPM_M_085, kName);
    if (v6) {
      char text[INET6_ADDRSTRLEN];
      // Converting back gives one spelling for each address: 0:0:0:0:0:0:0:1 becomes ::1. An IPv4
      // literal is used as written.
      if (inet_ntop(AF_INET6, a6, text, sizeof text) == nullptr) return err(MPM_S_HOST_ERR, MPM_M_087, kName, host);
      *out = text;
    } else {
      *out = host;
    }
    return 0;
  }
  // One byte more than the 256 passed to the calls below, so the zero byte at the end survives a
  // full-length copy.
  char name[257] = {0};
  if (v4 || v6) {
    sockaddr_storage ss{};
    socklen_t len;
    if (v4) {
      auto* s = reinterpret_cast<sockaddr_in*>(&ss);
      s->sin_family = AF_INET;
      memcpy(&s->sin_addr, a4, 4);
      len = sizeof(sockaddr_in);
    } else {
      auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
      s->sin6_family = AF_INET6;
      memcpy(&s->sin6_addr, a6, 16);
      len = sizeof(sockaddr_in6);
    }
    // No flags are given, so an address that has no name may come back as numeric text instead of
    // an error.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, name, 256, nullptr, 0, 0) != 0)
      return err(MPM_S_HOST_ERR, MPM_M_087, kName, host);
  } else {
    addrinfo hints{};
    // Asks for the canonical name, which is reported in the first list entry. An alias is thus
    // replaced by the name it stands for.
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (cu_getaddrinfo_1(host, nullptr, &hints, &list) != 0 || list == nullptr)
      return err(MPM_S_HOST_ERR, MPM_M_087, kName, host);
    if (list->ai_canonname != nullptr) strncpy(name, list->ai_canonname, 256);
    freeaddrinfo(list);
  }
  // The lookup succeeded but gave no name, which has a code of its own.
  if (name[0] == '\0') return err(SEC_S_TOKEN_ERR, MPM_M_087, kName, host);
  *out = name;
  return 0;
}

}  // namespace

}  // namespace hba2

using namespace hba2;

MPM_EXPORT int mpm_set_ctx_attribute(uint32_t* min, mpm_token_t svcH, int32_t, void* data, mpm_token_t* ctx) {
  static const char* const routine = "mpm_set_ctx_attribute";
  trace.entry(TR_API, routine);
  int rc = 0;
  // The next condition clears the minor status through a comma expression, so that happens only
  // once the pointer is known to be there.
  if (min == nullptr) rc = argError(routine, 1, min);
  else if ((*min = 0, svcH == nullptr)) rc = argError(routine, 2, svcH);
  else if (data == nullptr) rc = argError(routine, 4, data);
  else if (ctx == nullptr) rc = argError(routine, 5, ctx);
  else {
    mpm_svc_token_s* svc = asService(svcH);
    // Either bit is enough, so a service handle can create a context before it has logged in.
    if (svc == nullptr || (svc->mst_state & (HBA2_SVC_STARTED | HBA2_SVC_IDENTITY)) == 0) {
      rc = tokenError();
    } else if (*ctx == nullptr) {
      mpm_ctx_token_s* c = nullptr;
      rc = allocContext(svc, HBA2_CTX_MAGIC, &c);
      // The handle is written only on success. A handle that already names a valid context is left
      // as it is.
      if (rc == 0) *ctx = c;
    } else if (asContext(*ctx) == nullptr) {
      rc = argError(routine, 5, *ctx);
    }
  }
  trace.exit(TR_API, routine, rc);
  return rc;
}

MPM_EXPORT int mpm_start_sec_context(uint32_t* min, mpm_token_t svcH, const char* tname, const char* thost,
                                     uint32_t flags, mpm_token_t* ctx, sec_buffer_t out) {
  static const char* const routine = "mpm_start_sec_context";
  trace.entry(TR_API, routine);
  int rc = 0;
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  // The chain stops at the first bad argument. Nothing has been allocated yet, so the call can
  // simply return.
  if (svcH == nullptr) rc = argError(routine, 2, svcH);
  else if (tname == nullptr || tname[0] == '\0') rc = argError(routine, 3, tname);
  else if (ctx == nullptr) rc = argError(routine, 6, ctx);
  else if (out == nullptr) rc = argError(routine, 7, out);
  else if (thost == nullptr || thost[0] == '\0') rc = err(MPM_S_HOST_ERR, MPM_M_074);
  if (rc != 0) {
    trace.exit(TR_API, routine, rc);
    return rc;
  }
  // Cleared before any work, so the caller can release the buffer whatever the outcome.
  out->length = 0;
  out->value = nullptr;
  mpm_svc_token_s* svc = asService(svcH);
  if (svc == nullptr || (svc->mst_state & (HBA2_SVC_STARTED | HBA2_SVC_IDENTITY)) == 0) {
    rc = tokenError();
    trace.exit(TR_API, routine, rc);
    return rc;
  }
  mpm_ctx_token_s* c = nullptr;
  // A null handle gets a new context; otherwise the caller's own is used, for example one made by
  // mpm_set_ctx_attribute.
  if (*ctx == nullptr) {
    rc = allocContext(svc, HBA2_CTX_MAGIC, &c);
    if (rc != 0) {
      trace.exit(TR_API, routine, rc);
      return rc;
    }
    *ctx = c;
  } else {
    c = asContext(*ctx);
    if (c == nullptr) {
      rc = tokenError();
      trace.exit(TR_API, routine, rc);
      return rc;
    }
  }
  DaemonResult creds;
  std::string host, target;
  // The whole state is compared, not one bit, so a context that has moved on in any way cannot be
  // started again.
  if (c->mct_state != HBA2_CTX_INIT) {
    rc = tokenError();
  } else if ((rc = targetHost(thost, flags, &host)) == 0) {
    target = std::string(tname) + "@" + host;
    rc = requestDaemon(flags, CAS_MSG_ACQUIRE, nullptr, tname, host.c_str(), &creds);
    // Starting always leaves a further step to the caller, so the daemon's 1 makes no difference
    // here.
    if (rc == 1) rc = 0;
    // The credentials are the whole point of the first buffer, so an answer without them is a
    // failure.
    if (rc == 0 && creds.ccdb.value == nullptr) rc = err(SEC_S_INTERNAL_ERR, MPM_M_086, kName);
  }
  if (rc == 0) {
    uint8_t opt = cryptOptions(c);
    if (flags & SEC_F_MUTUAL_AUTH) opt |= HBA2_OPT_MUTUAL;
    if (flags & 0x400) opt |= HBA2_OPT_F400;
    // The state is still the initial one, without a session key, so this first block goes out
    // unsigned.
    rc = buildCcd(c, opt, &creds.ccdb, out, routine);
  }
  if (rc == 0) {
    // Kept for completion, where compareWithIntended holds it against the authenticated peer.
    c->mct_tname = strdup(target.c_str());
    if (c->mct_tname == nullptr) {
      // The block is already built at this point and must not reach the caller along with an
      // error.
      wipeBuffer(out);
      rc = memError(routine, target.size() + 1);
    }
  }
  creds.release();
  if (rc != 0) {
    // A failure past the state check, or at it, also ends a context the caller passed in, and the
    // handle is set to null so it cannot be used again.
    releaseContext(c);
    *ctx = nullptr;
    trace.exit(TR_API, routine, rc);
    return rc;
  }
  c->mct_state |= HBA2_CTX_CLIENT;
  // With mutual authentication the server's answer is awaited and its identity will be compared.
  // Otherwise the context only waits for completion.
  c->mct_state |= (flags & SEC_F_MUTUAL_AUTH) ? (HBA2_CTX_AWAIT_MUTUAL | HBA2_CTX_MUTUAL) : HBA2_CTX_PEND_COMPLETE;
  c->mct_state &= ~HBA2_CTX_INIT;
  trace.exit(TR_API, routine, MPM_S_CONTINUE);
  return MPM_S_CONTINUE;
}

MPM_EXPORT int mpm_receive_sec_context(uint32_t* min, mpm_token_t svcH, sec_buffer_t in, mpm_token_t* ctx,
                                       sec_buffer_t out, uint32_t* delegation) {
  static const char* const routine = "mpm_receive_sec_context";
  trace.entry(TR_API, routine);
  int rc = 0;
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  // Unlike starting, receiving never allocates: the context must have been created beforehand.
  if (svcH == nullptr) rc = argError(routine, 2, svcH);
  else if (in == nullptr) rc = argError(routine, 3, in);
  else if (ctx == nullptr || *ctx == nullptr) rc = argError(routine, 4, ctx);
  else if (out == nullptr) rc = argError(routine, 5, out);
  else if (delegation == nullptr) rc = argError(routine, 6, delegation);
  else if (in->value == nullptr || in->length <= 0)
    rc = err(SEC_S_BUFFER_ERR, MPM_M_027, kName, routine, 3, static_cast<unsigned>(in->length));
  if (rc != 0) {
    trace.exit(TR_API, routine, rc);
    return rc;
  }
  out->length = 0;
  out->value = nullptr;
  mpm_svc_token_s* svc = asService(svcH);
  mpm_ctx_token_s* c = asContext(*ctx);
  // Needs a logged-in service and a context that is new or between legs. One that is established
  // is refused.
  if (svc == nullptr || (svc->mst_state & HBA2_SVC_IDENTITY) == 0 || c == nullptr ||
      (c->mct_state & (HBA2_CTX_INIT | HBA2_CTX_PEND_COMPLETE)) == 0 || (c->mct_state & HBA2_CTX_ESTABLISHED)) {
    rc = tokenError();
    trace.exit(TR_API, routine, rc);
    return rc;
  }
  // Marks the accepting side; authCreds takes this bit as a reason to try for privacy.
  c->mct_state |= HBA2_CTX_LIFETIME;
  // parseCcd stores the marker without testing it, so it is checked here, before the daemon is
  // asked.
  if (in->value[0] != HBA2_CCD_MARKER) {
    rc = err(SEC_S_BUFFER_ERR, MPM_M_041);
    trace.exit(TR_API, routine, rc);
    return rc;
  }
  sec_buffer_desc peer{};
  rc = authCreds(in, &peer, c);
  if (rc == 0 || rc == 1) {
    // buildCcd overwrites rc, and the daemon's code is still needed for the new state and the
    // answer.
    const int code = rc;
    // authCreds has installed the key by now, so the answer is signed. If the daemon gave no
    // block, the answer carries only the header and signature.
    rc = buildCcd(c, cryptOptions(c), &peer, out, routine);
    if (rc == 0) {
      // The state moves only after the answer has been built, so a failed build does not leave the
      // context marked established.
      if (code == 0) {
        c->mct_state &= ~(HBA2_CTX_INIT | HBA2_CTX_PEND_COMPLETE);
        c->mct_state |= HBA2_CTX_ESTABLISHED;
      } else {
        // Another buffer from the client is expected, and the pending bit lets this call accept
        // it.
        c->mct_state &= ~HBA2_CTX_INIT;
        c->mct_state |= HBA2_CTX_PEND_COMPLETE;
      }
      rc = code;
    }
  }
  // The block has been copied into the output, and this copy can hold credentials.
  wipeBuffer(&peer);
  trace.exit(TR_API, routine, rc);
  return rc;
}

MPM_EXPORT int mpm_complete_sec_context(uint32_t* min, sec_buffer_t in, mpm_token_t ctx, sec_buffer_t out) {
  static const char* const routine = "mpm_complete_sec_context";
  trace.entry(TR_API, routine);
  int rc = 0;
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (in == nullptr) rc = argError(routine, 2, in);
  else if (ctx == nullptr) rc = argError(routine, 3, ctx);
  else if (out == nullptr) rc = argError(routine, 4, out);
  else if (in->value == nullptr || in->length <= 0)
    rc = err(SEC_S_BUFFER_ERR, MPM_M_027, kName, routine, 2, static_cast<unsigned>(in->length));
  if (rc != 0) {
    trace.exit(TR_API, routine, rc);
    return rc;
  }
  out->length = 0;
  out->value = nullptr;
  mpm_ctx_token_s* c = asContext(ctx);
  // Only a started client context, or one between legs, can be completed.
  if (c == nullptr || (c->mct_state & (HBA2_CTX_AWAIT_MUTUAL | HBA2_CTX_PEND_COMPLETE)) == 0) rc = tokenError();
  else if (in->value[0] != HBA2_CCD_MARKER) rc = err(SEC_S_BUFFER_ERR, MPM_M_041);
  if (rc != 0) {
    trace.exit(TR_API, routine, rc);
    return rc;
  }
  sec_buffer_desc peer{};
  rc = authCreds(in, &peer, c);
  if (rc == 0) {
    // The name is compared before the context becomes established, so a genuine peer other than
    // the intended one is refused.
    if (c->mct_state & HBA2_CTX_MUTUAL) rc = compareWithIntended(c);
    if (rc == 0) {
      // On the final leg nothing is sent back, so the output stays empty.
      c->mct_state &= ~(HBA2_CTX_AWAIT_MUTUAL | HBA2_CTX_PEND_COMPLETE);
      c->mct_state |= HBA2_CTX_ESTABLISHED;
    }
  } else if (rc == 1) {
    rc = buildCcd(c, cryptOptions(c), &peer, out, routine);
    if (rc == 0) {
      // The mutual bit stays set, so the comparison still takes place when the last leg arrives.
      c->mct_state &= ~HBA2_CTX_AWAIT_MUTUAL;
      c->mct_state |= HBA2_CTX_PEND_COMPLETE;
      rc = 1;
    }
  }
  // Empty if the daemon sent no block; on the final leg a block it did send is discarded here.
  wipeBuffer(&peer);
  trace.exit(TR_API, routine, rc);
  return rc;
}

MPM_EXPORT int mpm_end_context(uint32_t* min, mpm_token_t ctx) {
  static const char* const routine = "mpm_end_context";
  trace.entry(TR_API, routine);
  int rc = 0;
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  // Identity contexts end here as well. Both kinds are released in the same way, and the caller's
  // handle is passed by value, so it still holds the old pointer afterwards.
  if (ctx == nullptr) rc = argError(routine, 2, ctx);
  else if (asContext(ctx) == nullptr && asIdContext(ctx) == nullptr) rc = tokenError();
  else releaseContext(static_cast<mpm_ctx_token_s*>(ctx));
  trace.exit(TR_API, routine, rc);
  return rc;
}

MPM_EXPORT int mpm_get_ctx_flags(uint32_t* min, mpm_token_t ctx, uint32_t* flags) {
  static const char* const routine = "mpm_get_ctx_flags";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (flags == nullptr) return argError(routine, 3, flags);
  if (ctx == nullptr) return argError(routine, 2, ctx);
  mpm_ctx_token_s* c = asContext(ctx);
  if (c == nullptr) return tokenError();
  // An expired context answers with the expiry code, and the caller's flags are left untouched.
  if (int rc = checkExpiry(c)) return rc;
  uint32_t f = 0;
  if (c->mct_state & HBA2_CTX_ESTABLISHED) f |= SEC_C_CTX_ESTABLISHED;
  // This bit is set when starting asks for mutual authentication, so it shows success only
  // together with the established flag.
  if (c->mct_state & HBA2_CTX_MUTUAL) f |= SEC_C_CTX_MUTUAL;
  if (c->mct_state & 0x200) f |= 0x2;
  if (c->mct_state & HBA2_CTX_F400) f |= 0x400;
  if (c->mct_crypt & HBA2_CRYPT_INTEGRITY) f |= SEC_C_PROT_INTEGRITY;
  if (c->mct_crypt & HBA2_CRYPT_PRIVACY) f |= SEC_C_PROT_PRIVACY;
  *flags = f;
  return 0;
}

MPM_EXPORT int mpm_get_ctx_lifetime(uint32_t* min, mpm_token_t ctx, int32_t* lifetime) {
  static const char* const routine = "mpm_get_ctx_lifetime";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (lifetime == nullptr) return argError(routine, 3, lifetime);
  if (ctx == nullptr) return argError(routine, 2, ctx);
  mpm_ctx_token_s* c = asContext(ctx);
  if (c == nullptr) return tokenError();
  if (int rc = checkExpiry(c)) return rc;
  // The same -1 that the daemon uses for no limit is handed to the caller.
  if (c->mct_expire == HBA2_NO_EXPIRY) {
    *lifetime = -1;
  } else {
    // The stored expiry can lie further ahead than the result can hold, so 4294967294 seconds left
    // are reported as 2147483647. A clock that passes the expiry just after the check gives 0, not
    // a negative number that could be taken for no limit.
    const int64_t left = c->mct_expire - now();
    *lifetime = left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left < 0 ? 0 : left);
  }
  return 0;
}
