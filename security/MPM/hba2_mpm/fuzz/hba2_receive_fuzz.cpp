// Fuzz target: received context control data, credential blocks as the
// daemon reads them, prepared data packets, signatures, client identity
// buffers and daemon replies. The first byte picks the reader.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "casd_core.h"
#include "hba2_int.h"
#include "qz_cas.h"

namespace {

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
  switch (data[0] % 7) {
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
