// hba2mech.so as the security library uses it: opened by file name, its
// entry points found by name, and a context established and used through
// them with two daemon stand-ins. The program does not link the module's
// code, so every call goes through the loaded object.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "CasdNodes.h"
#include "mpm_loader.h"
#include "qz_cas.h"

namespace {

std::set<std::string> exportedNames(const char* path) {
  std::set<std::string> names;
  FILE* p = popen((std::string("nm -D --defined-only ") + path).c_str(), "r");
  if (p == nullptr) return names;
  char line[512];
  while (fgets(line, sizeof line, p) != nullptr) {
    char addr[64], kind[8], name[256];
    if (sscanf(line, "%63s %7s %255s", addr, kind, name) == 3) names.insert(name);
  }
  pclose(p);
  return names;
}

TEST(Hba2Module, ExportsOnlyTheEntryPoints) {
  const std::set<std::string> names = exportedNames(HBA2MECH_PATH);
  ASSERT_FALSE(names.empty());
  for (const std::string& n : names) EXPECT_EQ(n.rfind("mpm_", 0), 0u) << n;
  EXPECT_EQ(names.size(), 25u);
  EXPECT_EQ(names.count("mpm_login_as_client"), 0u);
  EXPECT_EQ(names.count("mpm_verify_data_v"), 1u);
}

TEST(Hba2Module, EstablishesAndProtectsThroughTheLoadedObject) {
  mpm::Module m;
  std::string why;
  ASSERT_TRUE(mpm::loadModule(HBA2MECH_PATH, &m, &why)) << why;
  EXPECT_EQ(m.login_as_client, nullptr);
  casd_test::Nodes nodes;
  nodes.add("127.0.0.1", 1);
  nodes.add("127.0.0.2", 2);
  nodes.trust("127.0.0.1", "127.0.0.2");
  nodes.trust("127.0.0.2", "127.0.0.1");
  ASSERT_TRUE(nodes.start("127.0.0.1"));
  ASSERT_TRUE(nodes.start("127.0.0.2"));
  // The service runs as the user this test runs as, so no id changes.
  passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string map = nodes.root() + "/hba2.map";
  std::ofstream(map) << "qzsvc " << pw->pw_name << "\n";
  hba2_svcmap_test_set_file(map.c_str());

  m.init();
  uint32_t min = 0;
  mpm_token_t csvc = nullptr, ssvc = nullptr, c = nullptr, s = nullptr;
  ASSERT_EQ(m.start(&min, 0, &csvc), 0);
  ASSERT_EQ(m.start(&min, 0, &ssvc), 0);
  ASSERT_EQ(m.login_as_service(&min, "qzsvc", ssvc), 0);
  sec_buffer_desc cbuf{}, sbuf{}, out{};
  cas_set_socket_path(nodes["127.0.0.1"].socket.c_str());
  ASSERT_EQ(m.start_sec_context(&min, csvc, "qzsvc", "127.0.0.2", SEC_F_MUTUAL_AUTH | SEC_F_NO_RESOLVE, &c, &cbuf), 1);
  cas_set_socket_path(nodes["127.0.0.2"].socket.c_str());
  int attr = 0;
  uint32_t deleg = 0;
  ASSERT_EQ(m.set_ctx_attribute(&min, ssvc, 0, &attr, &s), 0);
  ASSERT_EQ(m.receive_sec_context(&min, ssvc, &cbuf, &s, &sbuf, &deleg), 0);
  cas_set_socket_path(nodes["127.0.0.1"].socket.c_str());
  ASSERT_EQ(m.complete_sec_context(&min, &sbuf, c, &out), 0);
  char name[256];
  int32_t len = sizeof name;
  ASSERT_EQ(m.get_client_name(&min, s, &len, name), 0);
  EXPECT_EQ(std::string(name), std::string(pw->pw_name) + "@127.0.0.1");

  std::string text(1000, 'z');
  sec_buffer_desc in{static_cast<int32_t>(text.size()), reinterpret_cast<unsigned char*>(text.data())}, pkt{};
  ASSERT_EQ(m.prepare_data(&min, s, SEC_C_PROT_PRIVACY, &in, &pkt), 0);
  sec_buffer_desc plain{};
  ASSERT_EQ(m.process_data(&min, c, &pkt, &plain), 0);
  ASSERT_EQ(plain.length, 1000);
  EXPECT_EQ(memcmp(plain.value, text.data(), 1000), 0);
  pkt.value[pkt.length - 1] ^= 1;
  sec_buffer_desc again{};
  EXPECT_NE(m.process_data(&min, c, &pkt, &again), 0);
  for (sec_buffer_desc* b : {&cbuf, &sbuf, &out, &pkt, &plain}) m.release_buffer(&min, b);
  EXPECT_EQ(m.end_context(&min, c), 0);
  EXPECT_EQ(m.end_context(&min, s), 0);
  EXPECT_EQ(m.end(&min, 0, csvc), 0);
  EXPECT_EQ(m.end(&min, 0, ssvc), 0);
  hba2_svcmap_test_set_file(nullptr);
  cas_set_socket_path(nullptr);
  mpm::unloadModule(&m);
}

}  // namespace
