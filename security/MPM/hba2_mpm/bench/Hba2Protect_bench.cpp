// Protect and check of 1 KiB and 64 KiB with the session key of an
// established context, beside OpenSSL's HMAC-SHA1 over the same bytes; and
// whole context establishments through two daemon stand-ins per second.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CasdNodes.h"
#include "hba2_int.h"
#include "qz_cas.h"

namespace {

// Measures the cost of message protection and of context establishment. The protection benchmark
// skips the exchange: it allocates a context, gives it a fresh key and sets the state bits by
// hand, and the destructor releases it. The HMAC benchmark does two MACs over equal data as a
// yardstick. The establishment benchmark plays client and server in one process, passing the
// buffer of each call to the next and switching the daemon socket between them.
struct Established {
  mpm_ctx_token_s* c = nullptr;
  Established() {
    hba2::allocContext(nullptr, HBA2_CTX_MAGIC, &c);
    sec_generate_sym_key2(SEC_C_KEYTYPE_AES256_MD5, &c->mct_skey);
    c->mct_state = HBA2_CTX_ESTABLISHED | HBA2_CTX_SKEY;
    c->mct_crypt = HBA2_CRYPT_INTEGRITY | HBA2_CRYPT_PRIVACY;
  }
  ~Established() { hba2::releaseContext(c); }
};

void BM_ProtectCheck(benchmark::State& state) {
  Established e;
  std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x3C);
  sec_buffer_desc in{static_cast<int32_t>(data.size()), data.data()};
  uint32_t min = 0;
  for (auto _ : state) {
    sec_buffer_desc pkt{};
    if (mpm_prepare_data(&min, e.c, SEC_C_PROT_INTEGRITY, &in, &pkt) != 0 || mpm_process_data(&min, e.c, &pkt, &in) != 0)
      state.SkipWithError("protect or check failed");
    mpm_release_buffer(&min, &pkt);
  }
  // The data is handled twice per iteration, once to protect and once to check, so 1024 bytes
  // count as 2048.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}

void BM_OpenSslHmacSha1(benchmark::State& state) {
  std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x3C);
  unsigned char key[32] = {1, 2, 3};
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    // Protect and check: one MAC each.
    HMAC(EVP_sha1(), key, sizeof key, data.data(), data.size(), mac, &len);
    HMAC(EVP_sha1(), key, sizeof key, data.data(), data.size(), mac, &len);
    // Keeps the compiler from dropping MACs whose result is not read.
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}

BENCHMARK(BM_ProtectCheck)->Arg(1024)->Arg(65536);
BENCHMARK(BM_OpenSslHmacSha1)->Arg(1024)->Arg(65536);

void BM_Establish(benchmark::State& state) {
  casd_test::Nodes nodes;
  nodes.add("127.0.0.1", 1);
  nodes.add("127.0.0.2", 2);
  // Mutual authentication runs in both directions, so each daemon has to accept the other's host.
  nodes.trust("127.0.0.1", "127.0.0.2");
  nodes.trust("127.0.0.2", "127.0.0.1");
  if (!nodes.start("127.0.0.1") || !nodes.start("127.0.0.2")) {
    state.SkipWithError("daemons did not start");
    return;
  }
  const std::string map = nodes.root() + "/hba2.map";
  std::ofstream(map) << "qzsvc root\n";
  hba2_svcmap_test_set_file(map.c_str());
  mpm_init();
  uint32_t min = 0;
  mpm_token_t csvc = nullptr, ssvc = nullptr;
  // Starting a context needs only a started service handle, while receiving one needs an identity,
  // so just the server handle logs in below.
  mpm_start(&min, 0, &csvc);
  mpm_start(&min, 0, &ssvc);
  mpm_login_as_service(&min, "qzsvc", ssvc);
  for (auto _ : state) {
    mpm_token_t c = nullptr, s = nullptr;
    sec_buffer_desc cb{}, sb{}, ob{};
    int attr = 0;
    uint32_t deleg = 0;
    // The path decides which daemon the next call talks to, so it must be switched before each
    // side acts.
    cas_set_socket_path(nodes["127.0.0.1"].socket.c_str());
    int rc = mpm_start_sec_context(&min, csvc, "qzsvc", "127.0.0.2", SEC_F_MUTUAL_AUTH | SEC_F_NO_RESOLVE, &c, &cb);
    cas_set_socket_path(nodes["127.0.0.2"].socket.c_str());
    // s is null here, so this allocates the context that the receiving call insists on.
    mpm_set_ctx_attribute(&min, ssvc, 0, &attr, &s);
    // Starting answers 1, meaning another step is needed; receiving answers 0 once the server side
    // is established.
    if (rc == 1) rc = mpm_receive_sec_context(&min, ssvc, &cb, &s, &sb, &deleg);
    cas_set_socket_path(nodes["127.0.0.1"].socket.c_str());
    if (rc == 0) rc = mpm_complete_sec_context(&min, &sb, c, &ob);
    if (rc != 0) state.SkipWithError("establishment failed");
    for (sec_buffer_desc* b : {&cb, &sb, &ob}) mpm_release_buffer(&min, b);
    if (c != nullptr) mpm_end_context(&min, c);
    mpm_end_context(&min, s);
  }
  state.counters["establishments/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  mpm_end(&min, 0, csvc);
  mpm_end(&min, 0, ssvc);
  hba2_svcmap_test_set_file(nullptr);
  cas_set_socket_path(nullptr);
}

// Wall-clock time is used so that waiting for the daemons counts in the result and in the rate.
BENCHMARK(BM_Establish)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
