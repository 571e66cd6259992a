// Fuzz target: received context control data, credential blocks as the
// daemon reads them, prepared data packets, signatures, client identity
// buffers, daemon replies, identity strings through the mapping translator,
// access entries through the two access control handlers, and service maps
// through a service login. The first byte picks the reader; identity
// strings and access entries are the rest split at zero bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "casd_core.h"
#include "hba2_int.h"
#include "qz_cas.h"
#include "qz_idm.h"

int hba2_mpm__idm_native_translator(sec_idm_native_entry_s* entry, const char* netid, sec_idm_native_rule_s* rule,
                                    sec_idm_native_id_s* id);
void hba2_mpm__idm_native_cleanup(sec_idm_native_rule_s* rule, sec_idm_native_id_s* id);
int hba2_mpm__acl_id_expander(const char* netid, const char* entry);
int hba2_mpm__acl_id_matcher(const char* first, const char* second);

namespace {

// The input split at zero bytes, at least n strings (empty ones added).
std::vector<std::string> strings(const std::vector<unsigned char>& b, size_t n) {
  std::vector<std::string> out(1);
  for (unsigned char c : b) {
    if (c == 0) out.emplace_back();
    else out.back() += static_cast<char>(c);
  }
  while (out.size() < n) out.emplace_back();
  return out;
}

struct Setup {
  casd::Daemon daemon;
  mpm_token_t server = nullptr;
  mpm_ctx_token_s* established = nullptr;
  Setup() {
    char tmpl[] = "/tmp/hba2_fuzz_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    if (casd::genkey(dir) != 0) abort();
    std::ofstream(dir + "/qzcasd.conf") << "host 127.0.0.2\nlifetime 600\n";
    std::ofstream(dir + "/trusted") << "127.0.0.2 " << dir << "/host.pub\n";
    std::ofstream(dir + "/hba2.map") << "qzsvc root\n";
    daemon.dir = dir;
    if (!casd::configure(daemon)) abort();
    hba2_svcmap_test_set_file((dir + "/hba2.map").c_str());
    cas_set_socket_path((dir + "/no-daemon.sock").c_str());
    mpm_init();
    uint32_t min = 0;
    if (mpm_start(&min, 0, &server) != 0 || mpm_login_as_service(&min, "qzsvc", server) != 0) abort();
    if (hba2::allocContext(nullptr, HBA2_CTX_MAGIC, &established) != 0) abort();
    if (sec_generate_sym_key2(SEC_C_KEYTYPE_AES256_MD5, &established->mct_skey) != 0) abort();
    established->mct_state = HBA2_CTX_ESTABLISHED | HBA2_CTX_SKEY;
    established->mct_crypt = HBA2_CRYPT_INTEGRITY | HBA2_CRYPT_PRIVACY;
  }
  ~Setup() {
    uint32_t min = 0;
    hba2::releaseContext(established);
    mpm_end(&min, 0, server);
    hba2_svcmap_test_set_file(nullptr);
    (void)!system(("rm -rf '" + daemon.dir + "'").c_str());
    casd::release(daemon);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  Setup& s = setup();
  std::vector<unsigned char> body(data + 1, data + size);
  sec_buffer_desc in{static_cast<int32_t>(body.size()), body.empty() ? nullptr : body.data()};
  uint32_t min = 0;
  switch (data[0] % 10) {
    case 0: {  // a server receiving a client's buffer
      mpm_token_t c = nullptr;
      int attr = 0;
      uint32_t deleg = 0;
      sec_buffer_desc out{};
      if (mpm_set_ctx_attribute(&min, s.server, 0, &attr, &c) == 0) {
        (void)mpm_receive_sec_context(&min, s.server, &in, &c, &out, &deleg);
        mpm_release_buffer(&min, &out);
        mpm_end_context(&min, c);
      }
      break;
    }
    case 1: {  // a client completing with a server's buffer
      mpm_ctx_token_s* c = nullptr;
      if (hba2::allocContext(nullptr, HBA2_CTX_MAGIC, &c) == 0) {
        c->mct_state = HBA2_CTX_PEND_COMPLETE | HBA2_CTX_CLIENT;
        sec_buffer_desc out{};
        (void)mpm_complete_sec_context(&min, &in, c, &out);
        mpm_release_buffer(&min, &out);
        mpm_end_context(&min, c);
      }
      break;
    }
    case 2: {  // a credential block at the daemon
      hba2_request_s req{HBA2_REQ_MAGIC, HBA2_REQ_VERSION, 0, {}, {}, in};
      cas_xdata_s x{{CAS_HDR_MAGIC, CAS_HDR_VERSION, CAS_SVC_HBA2, CAS_MSG_AUTHENTICATE, 0, 0, 0, 0}, {}};
      if (hba2_marshal_request(&req, &x.data) == 0) {
        cas_xdata_s out{};
        casd::handle(s.daemon, x, "fuzz", &out);
        free(out.data.value);
        free(x.data.value);
      }
      break;
    }
    case 3: {
      sec_buffer_desc out{};
      (void)mpm_process_data(&min, s.established, &in, &out);
      mpm_release_buffer(&min, &out);
      break;
    }
    case 4: {
      unsigned char element[16] = {0};
      struct iovec v{element, sizeof element};
      (void)mpm_verify_data_v(&min, s.established, &in, 1, &v);
      break;
    }
    case 5: {  // a client identity buffer; the service token already holds one
      mpm_token_t t = nullptr;
      if (mpm_start(&min, 0, &t) == 0) {
        (void)mpm_login_as_user(&min, &in, nullptr, 0, t);
        mpm_end(&min, 0, t);
      }
      break;
    }
    case 7: {  // a mapping line (identity pattern, local name) and a network identity
      const std::vector<std::string> t = strings(body, 4);
      sec_idm_native_entry_s entry{};
      entry.lhmap = const_cast<char*>(t[0].c_str());
      entry.rhmap = (data[0] & 0x80) != 0 ? nullptr : const_cast<char*>(t[1].c_str());
      sec_idm_native_rule_s rule{};
      sec_idm_native_id_s id{};
      (void)hba2_mpm__idm_native_translator(&entry, t[2].c_str(), &rule, &id);
      hba2_mpm__idm_native_cleanup(nullptr, &id);
      // A further identity against the rule already made.
      (void)hba2_mpm__idm_native_translator(nullptr, t[3].c_str(), &rule, &id);
      hba2_mpm__idm_native_cleanup(&rule, &id);
      break;
    }
    case 8: {  // access entries against identities
      const std::vector<std::string> t = strings(body, 2);
      (void)hba2_mpm__acl_id_expander(t[0].c_str(), t[1].c_str());
      (void)hba2_mpm__acl_id_matcher(t[0].c_str(), t[1].c_str());
      (void)hba2_mpm__acl_id_matcher(t[1].c_str(), t[0].c_str());
      break;
    }
    case 9: {  // a service map, then logins as the services it may name
      const std::string map = s.daemon.dir + "/fuzz.map";
      if (FILE* f = fopen(map.c_str(), "wb")) {
        if (!body.empty()) (void)!fwrite(body.data(), 1, body.size(), f);
        fclose(f);
      }
      hba2_svcmap_test_set_file(map.c_str());
      const std::vector<std::string> t = strings(body, 1);
      for (const char* svc : {"qzsvc", t[0].c_str()}) {
        mpm_token_t tok = nullptr;
        if (mpm_start(&min, 0, &tok) == 0) {
          (void)mpm_login_as_service(&min, svc, tok);
          mpm_end(&min, 0, tok);
        }
      }
      hba2_svcmap_test_set_file((s.daemon.dir + "/hba2.map").c_str());
      break;
    }
    default: {
      hba2_reply_s r{};
      if (hba2_unmarshal_reply(&in, &r) == 0) hba2_release_reply(&r);
      hba2_request_s q{};
      if (hba2_unmarshal_request(&in, &q) == 0) hba2_release_request(&q);
      break;
    }
  }
  return 0;
}
