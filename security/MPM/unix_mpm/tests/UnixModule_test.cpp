// The deliverable as the security library sees it: opened by file name,
// entry points found by name, nothing else exported.
#include <dlfcn.h>
#include <stdio.h>

#include <set>
#include <string>

#include "mpm_loader.h"
#include "mpm_types.h"
#include "unix_fixture.h"

namespace {

// Compared as a whole with the module's symbols, so a new entry point must be added here and a
// stray export fails the test.
const std::set<std::string> kEntryPoints = {
    "mpm_init", "mpm_start", "mpm_end", "mpm_cleanup", "mpm_login_as_service", "mpm_login_as_user",
    "mpm_login_as_client", "mpm_renew_identity", "mpm_release_identity", "mpm_release_buffer",
    "mpm_set_ctx_attribute", "mpm_start_sec_context", "mpm_receive_sec_context", "mpm_complete_sec_context",
    "mpm_end_context", "mpm_get_ctx_flags", "mpm_get_ctx_lifetime", "mpm_get_client_id", "mpm_get_client_name",
    "mpm_create_id_context", "mpm_user_valid", "mpm_get_mapped_name", "mpm_prepare_data", "mpm_process_data",
    "mpm_sign_data_v", "mpm_verify_data_v", "mpm_get_error_msg", "mpm_get_my_id"};

TEST(UnixModule, ExportsOnlyTheEntryPoints) {
  // Lists the dynamic symbols the module itself defines. The path macro is a string literal joined
  // in at compile time, and the quotes keep the shell from splitting it.
  FILE* p = popen("nm -D --defined-only '" UNIXMECH_PATH "'", "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> code;
  char line[512];
  while (fgets(line, sizeof line, p) != nullptr) {
    char addr[64], type[8], name[400];
    // Each width is one less than its array, leaving room for the zero byte. Lines without all
    // three fields are skipped.
    if (sscanf(line, "%63s %7s %399s", addr, type, name) != 3) continue;
    // Upper-case letters mark global symbols: code, weak, data, zeroed data and read-only data.
    if (type[0] == 'T' || type[0] == 'W' || type[0] == 'D' || type[0] == 'B' || type[0] == 'R') code.insert(name);
  }
  // A failed run of the tool stops the test here, before its output is compared.
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(code, kEntryPoints);
}

TEST(UnixModule, LoadedByFileNameEstablishesAndProtects) {
  mpm::Module m;
  std::string why;
  ASSERT_TRUE(mpm::loadModule(UNIXMECH_PATH, &m, &why)) << why;
  // These three are tested for presence only and are not called below.
  ASSERT_NE(m.login_as_client, nullptr);
  ASSERT_NE(m.get_error_msg, nullptr);
  ASSERT_NE(m.get_my_id, nullptr);
  m.init();

  char tmpl[] = "/tmp/unixmodXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, srv = dir + "/s", cli = dir + "/c";
  const int ls = bindUnix(srv);
  ASSERT_EQ(listen(ls, 1), 0);
  const int c = bindUnix(cli);
  // Connecting before accepting works in one thread because the listening socket queues the
  // connection.
  ASSERT_EQ(connectUnix(c, srv), 0);
  const int a = accept(ls, nullptr, nullptr);

  uint32_t min = 0;
  mpm_token_t svc = nullptr, cctx = nullptr, sctx = nullptr;
  ASSERT_EQ(m.start(&min, 0, &svc), 0);
  unixmpm::SockInfo ci{c, unixmpm::kSockUds, const_cast<char*>(cli.c_str())};
  unixmpm::SockInfo si{a, unixmpm::kSockUds, const_cast<char*>(srv.c_str())};
  ASSERT_EQ(m.set_ctx_attribute(&min, svc, 1, &ci, &cctx), 0);
  ASSERT_EQ(m.set_ctx_attribute(&min, svc, 1, &si, &sctx), 0);
  sec_buffer_desc ccd{}, reply{}, out{};
  // The empty host is fine for a UNIX-domain context, and 1 means that the server's reply is still
  // needed.
  ASSERT_EQ(m.start_sec_context(&min, svc, "svc", "", SEC_F_MUTUAL_AUTH, &cctx, &ccd), 1);
  ASSERT_EQ(m.receive_sec_context(&min, svc, &ccd, &sctx, &reply, nullptr), 0);
  ASSERT_EQ(m.complete_sec_context(&min, &reply, cctx, &out), 0);
  int32_t lifetime = 0;
  EXPECT_EQ(m.get_ctx_lifetime(&min, cctx, &lifetime), 0);
  EXPECT_EQ(lifetime, -1);

  unsigned char d[100] = {};
  sec_buffer_desc in{100, d}, pkt{};
  ASSERT_EQ(m.prepare_data(&min, cctx, SEC_C_PROT_INTEGRITY, &in, &pkt), 0);
  // 36 bytes for 100 bytes of data: the packet does not contain the data, so the receiver passes
  // its own copy.
  EXPECT_EQ(pkt.length, 36);
  EXPECT_EQ(m.process_data(&min, sctx, &pkt, &in), 0);
  // The descriptor points at this array, so the check now sees changed data.
  d[3] = 1;
  EXPECT_EQ(m.process_data(&min, sctx, &pkt, &in), SEC_S_SIGN_ERR);

  // Buffers, contexts and the service token go back through the module's own functions, so all of
  // this must come before the unload, after which those pointers are dead.
  for (sec_buffer_desc* b : {&ccd, &reply, &pkt}) m.release_buffer(&min, b);
  EXPECT_EQ(m.end_context(&min, cctx), 0);
  EXPECT_EQ(m.end_context(&min, sctx), 0);
  EXPECT_EQ(m.end(&min, 0, svc), 0);
  EXPECT_EQ(m.cleanup(&min, 0, nullptr), 0);
  mpm::unloadModule(&m);
  for (int fd : {a, c, ls}) close(fd);
  unlink(srv.c_str());
  unlink(cli.c_str());
  rmdir(dir.c_str());
}

}  // namespace
