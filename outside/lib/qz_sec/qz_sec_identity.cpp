// Client identity: service tokens, identity contexts and the names they give,
// with a call log, injectable failures and a count of what is still held.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "qz_sec.h"

namespace {

struct Service {
  uint32_t flags;
};

struct Context {
  bool authenticated = false;
  bool wantMapped = false;
  std::string mech, net, mapped;
};

// One instance serves the whole process, and mu guards the other members. The live set holds bare
// addresses, which is how a handle is checked before it is cast.
struct State {
  std::mutex mu;
  std::string log;
  std::map<std::string, int> failNext;
  std::set<const void*> live;  // tokens, contexts and names not released
};

State& state() {
  static State s;
  return s;
}

// Logs the call and returns the injected failure for it, or 0.
int enter(const char* call, const char* flagsText = nullptr) {
  State& s = state();
  // The log entry and the removal of the injected failure happen under one lock, so a failure is
  // handed to exactly one call.
  std::lock_guard<std::mutex> g(s.mu);
  s.log += call;
  if (flagsText != nullptr) {
    s.log += ' ';
    s.log += flagsText;
  }
  s.log += '\n';
  auto it = s.failNext.find(call);
  if (it == s.failNext.end()) return 0;
  int rc = it->second;
  s.failNext.erase(it);
  return rc;
}

int enterFlags(const char* call, uint32_t flags) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%x", flags);
  return enter(call, buf);
}

// Compares the address only and never reads through it, so null or an already released handle can
// be asked about.
bool isLive(const void* p) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.live.count(p) != 0;
}

void hold(const void* p) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.live.insert(p);
}

// True only for the call that removed the address, which then has the duty to free the object.
bool drop(const void* p) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.live.erase(p) != 0;
}

// A null status is allowed. Otherwise the whole structure is cleared first, so nothing from an
// earlier call remains in it.
void fillStatus(sec_status_t st, int rc) {
  if (st == nullptr) return;
  memset(st, 0, sizeof *st);
  st->maj_stat = static_cast<uint32_t>(rc);
  if (rc != 0) snprintf(st->desc, sizeof st->desc, "stand-in result %d", rc);
}

int finish(sec_status_t st, int rc) {
  fillStatus(st, rc);
  return rc;
}

// Null means that strdup failed and nothing was recorded as held.
char* heldName(const std::string& s) {
  char* p = strdup(s.c_str());
  if (p != nullptr) hold(p);
  return p;
}

}  // namespace

extern "C" {

int sec_start(sec_status_t st, uint32_t flags, sec_token_t* pSvc) {
  // Logging comes before the argument checks, so rejected calls are in the log too. An injected
  // failure returns with the output untouched.
  if (int rc = enterFlags("sec_start", flags)) return finish(st, rc);
  if (pSvc == nullptr) return finish(st, SEC_E_BADARG);
  Service* s = new Service{flags};
  hold(s);
  *pSvc = s;
  return finish(st, 0);
}

int sec_create_id_context(sec_status_t st, sec_token_t svc, uint32_t flags, const sec_buffer_desc* pCIDB,
                          sec_token_t* pCtx) {
  if (int rc = enterFlags("sec_create_id_context", flags)) return finish(st, rc);
  if (pCtx == nullptr) return finish(st, SEC_E_BADARG);
  if (!isLive(svc)) return finish(st, SEC_E_BADTOKEN);
  Context* c = new Context;
  c->wantMapped = (flags & 0x10) != 0;
  std::string text;
  // The buffer is taken by its length and needs no terminator.
  if (pCIDB != nullptr && pCIDB->value != nullptr && pCIDB->length > 0)
    text.assign(reinterpret_cast<const char*>(pCIDB->value), static_cast<size_t>(pCIDB->length));
  size_t a = text.find(':');
  // Without a first colon, npos is carried over, so one test of b covers both missing colons. For
  // "m:n:x:y", a is 1 and b is 3: mech "m", net "n", mapped "x:y", as later colons stay in the
  // last part.
  size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b != std::string::npos && text != "unauthenticated") {
    c->authenticated = true;
    c->mech = text.substr(0, a);
    c->net = text.substr(a + 1, b - a - 1);
    c->mapped = text.substr(b + 1);
  } else {
    // An unauthenticated client still gets a context, and its mechanism name can be read; only
    // sec_get_client_identity refuses it.
    c->mech = "none";
  }
  hold(c);
  *pCtx = c;
  return finish(st, 0);
}

int sec_get_ctx_attribute(sec_status_t st, sec_token_t ctx, uint32_t attr, void* pBuf) {
  if (int rc = enter("sec_get_ctx_attribute")) return finish(st, rc);
  if (!isLive(ctx) || pBuf == nullptr) return finish(st, SEC_E_BADTOKEN);
  if (attr != SEC_C_ATTR_MECH_NAME) return finish(st, SEC_E_BADARG);
  const Context* c = static_cast<const Context*>(ctx);
  char* out = static_cast<char*>(pBuf);
  // Up to 16 characters and the terminator are written, so pBuf needs room for 17 bytes.
  size_t n = c->mech.size() < 16 ? c->mech.size() : 16;
  memcpy(out, c->mech.data(), n);
  out[n] = '\0';
  return finish(st, 0);
}

int sec_get_client_identity(sec_status_t st, sec_token_t ctx, char** pNetId, char** pMappedId, uint32_t flags) {
  if (int rc = enterFlags("sec_get_client_identity", flags)) return finish(st, rc);
  if (!isLive(ctx)) return finish(st, SEC_E_BADTOKEN);
  const Context* c = static_cast<const Context*>(ctx);
  if (!c->authenticated) return finish(st, SEC_E_NOTAUTH);
  char* net = nullptr;
  char* mapped = nullptr;
  if (pNetId != nullptr && (net = heldName(c->net)) == nullptr) return finish(st, SEC_E_NOMEM);
  // The name is copied only when all three conditions hold; otherwise mapped stays null and the
  // call still succeeds.
  if (pMappedId != nullptr && c->wantMapped && !c->mapped.empty() && (mapped = heldName(c->mapped)) == nullptr) {
    // Gives back the first name, so that a failure leaves nothing held. The outputs are stored
    // only after both copies exist.
    if (net != nullptr) {
      drop(net);
      free(net);
    }
    return finish(st, SEC_E_NOMEM);
  }
  if (pNetId != nullptr) *pNetId = net;
  if (pMappedId != nullptr) *pMappedId = mapped;
  return finish(st, 0);
}

void sec_release_name(char* name) {
  enter("sec_release_name");
  // The address leaves the set before the memory is freed; in the other order a new object at the
  // same address could lose its entry. A name not in the set is logged but not freed.
  if (name != nullptr && drop(name)) free(name);
}

int sec_end_context(sec_status_t st, sec_token_t ctx, uint32_t flags) {
  // The result is ignored: an injected failure for this call is used up, and the context ends all
  // the same.
  enterFlags("sec_end_context", flags);
  if (!drop(ctx)) return finish(st, SEC_E_BADTOKEN);
  delete static_cast<Context*>(ctx);
  return finish(st, 0);
}

int sec_end(sec_status_t st, uint32_t flags, sec_token_t svc) {
  // As in sec_end_context, an injected failure does not stop the release.
  enterFlags("sec_end", flags);
  if (!drop(svc)) return finish(st, SEC_E_BADTOKEN);
  delete static_cast<Service*>(svc);
  return finish(st, 0);
}

void sec_test_identity_reset(void) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  // The live set is kept, so objects held across a reset still count and can still be released.
  s.log.clear();
  s.failNext.clear();
}

void sec_test_fail_next(const char* call, int rc) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  // A second setting for the same call replaces the first.
  s.failNext[call] = rc;
}

char* sec_test_identity_log(void) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return strdup(s.log.c_str());
}

unsigned sec_test_live_objects(void) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return static_cast<unsigned>(s.live.size());
}

}  // extern "C"
