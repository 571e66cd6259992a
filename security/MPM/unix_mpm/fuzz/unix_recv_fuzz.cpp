// Fuzz target of the unix module's receive paths: the first byte picks the
// path, the rest is the received buffer. Buffers go to the server's receive
// on UNIX-domain and internet contexts (no daemon listens, so internet
// requests fail at the socket), the client's completion, the processing of
// prepared data and signatures, a login's identity buffer, the daemon's
// request records and the service map parser. First bytes from 0xF0 up
// give identity strings to the mapping translator (0xF0-0xF7) and access
// entries to the two access control handlers (0xF8-0xFF), the rest split
// at zero bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mpm_entry.h"
#include "mpm_types.h"
#include "qz_cas.h"
#include "unix_casd_records.h"
#include "unix_map.h"
#include "unix_tokens.h"
#include "unix_idm.h"
#include "qz_idm.h"

extern "C" {
void mpm_init(void);
int mpm_start(uint32_t*, uint32_t, mpm_token_t*);
int mpm_end(uint32_t*, uint32_t, mpm_token_t);
int mpm_set_ctx_attribute(uint32_t*, mpm_token_t, int32_t, void*, mpm_token_t*);
int mpm_start_sec_context(uint32_t*, mpm_token_t, const char*, const char*, uint32_t, mpm_token_t*, sec_buffer_t);
int mpm_receive_sec_context(uint32_t*, mpm_token_t, sec_buffer_t, mpm_token_t*, sec_buffer_t, uint32_t*);
int mpm_complete_sec_context(uint32_t*, sec_buffer_t, mpm_token_t, sec_buffer_t);
int mpm_end_context(uint32_t*, mpm_token_t);
int mpm_release_buffer(uint32_t*, sec_buffer_t);
int mpm_process_data(uint32_t*, mpm_token_t, sec_buffer_t, sec_buffer_t);
int mpm_verify_data_v(uint32_t*, mpm_token_t, sec_buffer_t, int32_t, struct iovec*);
int mpm_login_as_user(uint32_t*, sec_buffer_t, void*, uint32_t, mpm_token_t);
int mpm__idm_native_translator(sec_idm_native_entry_s*, const char*, sec_idm_native_rule_s*, sec_idm_native_id_s*);
void mpm__idm_native_cleanup(sec_idm_native_rule_s*, sec_idm_native_id_s*);
}

namespace {

struct World {
  mpm_token_t svc = nullptr;
  int pair[2] = {-1, -1};
  World() {
    cas_set_socket_path("/nonexistent/qzcasd.sock");
    mpm_init();
    uint32_t min;
    mpm_start(&min, 0, &svc);
    static_cast<unixmpm::SvcToken*>(svc)->state |= unixmpm::kSvcReady;
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  }
  mpm_token_t context(bool uds) {
    unixmpm::SockInfo info{uds ? pair[0] : -1, uds ? unixmpm::kSockUds | unixmpm::kSockNoPath : unixmpm::kSockInet,
                           nullptr};
    uint32_t min;
    mpm_token_t ctx = nullptr;
    mpm_set_ctx_attribute(&min, svc, 1, &info, &ctx);
    return ctx;
  }
};

World& world() {
  static World w;
  return w;
}

void endIf(mpm_token_t ctx) {
  uint32_t min;
  if (ctx != nullptr) mpm_end_context(&min, ctx);
}

// The input split at zero bytes, at least n strings (empty ones added).
std::vector<std::string> strings(const std::string& b, size_t n) {
  std::vector<std::string> out(1);
  for (char c : b) {
    if (c == 0) out.emplace_back();
    else out.back() += c;
  }
  while (out.size() < n) out.emplace_back();
  return out;
}

void identityStrings(const std::string& bytes, bool withLocal) {
  const std::vector<std::string> t = strings(bytes, 4);
  sec_idm_native_entry_s entry{};
  entry.lhmap = const_cast<char*>(t[0].c_str());
  entry.rhmap = withLocal ? const_cast<char*>(t[1].c_str()) : nullptr;
  sec_idm_native_rule_s rule{};
  sec_idm_native_id_s id{};
  (void)mpm__idm_native_translator(&entry, t[2].c_str(), &rule, &id);
  mpm__idm_native_cleanup(nullptr, &id);
  (void)mpm__idm_native_translator(nullptr, t[3].c_str(), &rule, &id);
  mpm__idm_native_cleanup(&rule, &id);
}

void accessEntries(const std::string& bytes) {
  const std::vector<std::string> t = strings(bytes, 2);
  (void)mpm__acl_id_expander(t[0].c_str(), t[1].c_str());
  (void)mpm__acl_id_matcher(t[0].c_str(), t[1].c_str());
  (void)mpm__acl_id_matcher(t[1].c_str(), t[0].c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World& w = world();
  const uint8_t pick = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  sec_buffer_desc in{static_cast<int32_t>(bytes.size()), reinterpret_cast<unsigned char*>(bytes.data())};
  uint32_t min = 0;
  if (pick >= 0xF8) {
    accessEntries(bytes);
    return 0;
  }
  if (pick >= 0xF0) {
    identityStrings(bytes, (pick & 1) != 0);
    return 0;
  }
  switch (pick % 7) {
    case 0:
    case 1: {
      mpm_token_t ctx = w.context(pick % 7 == 0);
      sec_buffer_desc out{};
      uint32_t deleg;
      mpm_receive_sec_context(&min, w.svc, &in, &ctx, &out, &deleg);
      mpm_release_buffer(&min, &out);
      endIf(ctx);
      break;
    }
    case 2: {
      // A client awaiting the server's reply, UNIX-domain or internet.
      mpm_token_t ctx = w.context((pick & 0x80) != 0);
      auto* c = static_cast<unixmpm::CtxToken*>(ctx);
      c->state |= unixmpm::kCtxAwaiting | ((pick & 0x40) != 0 ? unixmpm::kCtxMutual : 0u);
      c->target = strdup("svc@host");
      sec_buffer_desc out{};
      // A failed check of the server's reply gives the context up; an empty
      // reply is refused before that.
      if (mpm_complete_sec_context(&min, &in, ctx, &out) == 0 || in.length == 0) endIf(ctx);
      break;
    }
    case 3: {
      mpm_token_t ctx = w.context(true);
      static_cast<unixmpm::CtxToken*>(ctx)->state |= unixmpm::kCtxEstablished;
      unsigned char mine[32] = {};
      sec_buffer_desc out{(pick & 0x80) != 0 ? 32 : 0, (pick & 0x80) != 0 ? mine : nullptr};
      if (mpm_process_data(&min, ctx, &in, &out) == 0 && out.value != mine) mpm_release_buffer(&min, &out);
      struct iovec v{mine, sizeof mine};
      mpm_verify_data_v(&min, ctx, &in, 1, &v);
      endIf(ctx);
      break;
    }
    case 4:
      // Identity buffers of logins; the identity calls are the fake ones.
      mpm_login_as_user(&min, &in, nullptr, 0, w.svc);
      break;
    case 5: {
      unixmpm::hba_request_s r{};
      if (unixmpm::hbaUnmarshalRequest(&in, &r) == 0) unixmpm::hbaReleaseRequest(&r);
      break;
    }
    default: {
      unixmpm::MapConfig cfg{};
      unixmpm::mapParse(&cfg, bytes.data(), bytes.size());
      unixmpm::mapClear(&cfg);
      break;
    }
  }
  return 0;
}
