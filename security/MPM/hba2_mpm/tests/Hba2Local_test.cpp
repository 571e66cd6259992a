// The host-based module without daemons: the context control data and
// prepared data packets, logins through the fake identity calls, identity
// queries, mapping rules and access control tables.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "hba2_int.h"
#include "mpm_bytes.h"
#include "mpm_os_fake.h"
#include "qz_acl.h"
#include "qz_cas.h"
#include "qz_cu_ext.h"
#include "qz_idm.h"

namespace {

// The descriptor points into the string without copying it. Later changes to the text show
// through, and the string must not be resized or destroyed while the view is in use.
sec_buffer_desc view(std::string& s) {
  return sec_buffer_desc{static_cast<int32_t>(s.size()), reinterpret_cast<unsigned char*>(s.data())};
}
sec_buffer_desc view(std::vector<unsigned char>& v) {
  return sec_buffer_desc{static_cast<int32_t>(v.size()), v.data()};
}

// An established context holding a fresh session key.
struct Established {
  mpm_ctx_token_s* c = nullptr;
  // Skips the exchange with the daemons by filling the context directly. There is no service
  // token, and HBA2_CTX_LIFETIME is not set, so the context does not expire.
  explicit Established(uint32_t crypt = HBA2_CRYPT_INTEGRITY | HBA2_CRYPT_PRIVACY, uint32_t keyType = SEC_C_KEYTYPE_AES256_MD5) {
    EXPECT_EQ(hba2::allocContext(nullptr, HBA2_CTX_MAGIC, &c), 0);
    EXPECT_EQ(sec_generate_sym_key2(keyType, &c->mct_skey), 0);
    c->mct_state = HBA2_CTX_ESTABLISHED | HBA2_CTX_SKEY;
    c->mct_crypt = crypt;
    // The name must come from the heap, because releaseContext frees it through freePac.
    c->mct_pac.mhp_user.mhi_uname = strdup("alice@nodea");
    c->mct_pac.mhp_user.mhi_uid = 1000;
  }
  ~Established() { hba2::releaseContext(c); }
};

TEST(Hba2Ccd, LayoutOfTheContextControlData) {
  mpm_ctx_token_s* c = nullptr;
  ASSERT_EQ(hba2::allocContext(nullptr, HBA2_CTX_MAGIC, &c), 0);
  std::vector<unsigned char> block(100, 0x5A);
  sec_buffer_desc b = view(block), out{};
  ASSERT_EQ(hba2::buildCcd(c, HBA2_OPT_MUTUAL, &b, &out, "test"), 0);
  // Two header bytes, four for the signature length, no signature, 100 block bytes and the closing
  // zero make 107.
  ASSERT_EQ(out.length, 107);
  EXPECT_EQ(out.value[0], 0x20);
  EXPECT_EQ(out.value[1], 0x01);
  EXPECT_EQ(mpm::getBe32(out.value + 2), 0u);
  EXPECT_EQ(out.value[6], 0x5A);  // the block follows byte 5 directly
  EXPECT_EQ(out.value[106], 0);
  hba2::CcdView v;
  ASSERT_EQ(hba2::parseCcd(&out, &v), 0);
  EXPECT_EQ(v.sigLen, 0u);
  // The rest is what follows the first six bytes: 107 - 6 = 101, with the closing zero counted in.
  EXPECT_EQ(v.restLen, 101u);
  EXPECT_EQ(v.rest, out.value + 6);
  // Declared signature lengths the buffer cannot hold.
  for (uint32_t s : {101u, 102u, 0xFFFFFFFFu}) {
    // After the length field 101 bytes remain. A signature of 101 would leave no room for the
    // closing zero, 102 runs past the end, and 0xFFFFFFFF plus the six leading bytes would wrap to
    // 5 in 32-bit arithmetic, so the check must not rely on such a sum.
    mpm::putBe32(out.value + 2, s);
    EXPECT_EQ(hba2::parseCcd(&out, &v), SEC_S_BUFFER_ERR) << s;
  }
  free(out.value);
  hba2::releaseContext(c);

  // With a session key the header bytes are signed.
  Established e;
  ASSERT_EQ(hba2::buildCcd(e.c, 0x40, &b, &out, "test"), 0);
  EXPECT_EQ(out.length, 7 + 32 + 100);
  EXPECT_EQ(mpm::getBe32(out.value + 2), 32u);
  // The signature covers the marker and the options, not the block, so the same two bytes and the
  // key are enough to verify it.
  unsigned char head[2] = {0x20, 0x40};
  sec_buffer_desc h{2, head}, sig{32, out.value + 6};
  EXPECT_EQ(sec_verify_message(&e.c->mct_skey, &h, &sig), 0);
  free(out.value);
}

std::vector<unsigned char> packet(uint32_t type, uint32_t version, uint32_t prot, uint32_t count, uint32_t len,
                                  size_t actual) {
  // The declared item length and the bytes really present are separate parameters, so a case can
  // let the header claim more than the packet holds. The head is five big-endian words at offsets
  // 0, 4, 8, 12 and 16.
  std::vector<unsigned char> p(20 + actual, 0x11);
  mpm::putBe32(p.data(), type);
  mpm::putBe32(p.data() + 4, version);
  mpm::putBe32(p.data() + 8, prot);
  mpm::putBe32(p.data() + 12, count);
  mpm::putBe32(p.data() + 16, len);
  return p;
}

TEST(Hba2Data, PreparedPacketsAndTheirChecks) {
  Established e;
  uint32_t min = 0;
  std::string text(100, 'd');
  sec_buffer_desc in = view(text), pkt{};
  ASSERT_EQ(mpm_prepare_data(&min, e.c, SEC_C_PROT_INTEGRITY, &in, &pkt), 0);
  // The 100 bytes of text are not in the packet: it is the 20-byte head and a 32-byte signature.
  // Processing therefore needs the original data as well.
  ASSERT_EQ(pkt.length, 20 + 32);
  EXPECT_EQ(mpm::getBe32(pkt.value), 0x10u);
  EXPECT_EQ(mpm::getBe32(pkt.value + 8), SEC_C_PROT_INTEGRITY);
  EXPECT_EQ(mpm_process_data(&min, e.c, &pkt, &in), 0);
  // The view in points at text, so the flipped bit is seen by the next call. Flipping it again
  // restores the text, and the packet then becomes the only thing that differs.
  text[3] ^= 1;
  EXPECT_NE(mpm_process_data(&min, e.c, &pkt, &in), 0);
  text[3] ^= 1;
  // Offset 25 is past the 20-byte head, at index 5 of the signature.
  pkt.value[25] ^= 1;
  EXPECT_NE(mpm_process_data(&min, e.c, &pkt, &in), 0);
  mpm_release_buffer(&min, &pkt);

  // Each row changes one property of an acceptable packet. The huge item length guards against
  // wrapping: 0xFFFFFFF0 + 20 is 4 in 32-bit arithmetic, which would look as if it fitted in the
  // 24 bytes present.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    int rc;
  } cases[] = {
      {"version 2", packet(0x10, 2, SEC_C_PROT_INTEGRITY, 1, 4, 4), SEC_S_BUFFER_ERR},
      {"type", packet(0x11, 1, SEC_C_PROT_INTEGRITY, 1, 4, 4), SEC_S_BUFFER_ERR},
      {"count", packet(0x10, 1, SEC_C_PROT_INTEGRITY, 2, 4, 4), SEC_S_BUFFER_ERR},
      {"item beyond the packet", packet(0x10, 1, SEC_C_PROT_INTEGRITY, 1, 5, 4), SEC_S_BUFFER_ERR},
      {"huge item length", packet(0x10, 1, SEC_C_PROT_INTEGRITY, 1, 0xFFFFFFF0u, 4), SEC_S_BUFFER_ERR},
      {"short head", [] {
         // Dropping one byte leaves 19, one less than HBA2_PKT_HEAD, so the head cannot be read in
         // full.
         auto p = packet(0x10, 1, SEC_C_PROT_INTEGRITY, 1, 0, 0);
         p.pop_back();
         return p;
       }(), SEC_S_BUFFER_ERR},
      {"unknown protection", packet(0x10, 1, 0x300000, 1, 4, 4), SEC_S_TOKEN_ERR},
      // An empty item goes to the library, which refuses it as a signature.
      {"empty item", packet(0x10, 1, SEC_C_PROT_INTEGRITY, 1, 0, 0), SEC_E_BADARG},
  };
  for (Case& c : cases) {
    sec_buffer_desc p = view(c.bytes);
    EXPECT_EQ(mpm_process_data(&min, e.c, &p, &in), c.rc) << c.what;
  }

  // Vectors: one element signs and verifies; a changed byte does not.
  std::string one = "vector element";
  struct iovec iov{one.data(), one.size()};
  sec_buffer_desc sig{};
  ASSERT_EQ(mpm_sign_data_v(&min, e.c, 1, &iov, &sig), 0);
  EXPECT_EQ(mpm_verify_data_v(&min, e.c, &sig, 1, &iov), 0);
  one[0] ^= 1;
  EXPECT_NE(mpm_verify_data_v(&min, e.c, &sig, 1, &iov), 0);
  mpm_release_buffer(&min, &sig);
  // A privacy packet is no signature.
  ASSERT_EQ(mpm_prepare_data(&min, e.c, SEC_C_PROT_PRIVACY, &in, &pkt), 0);
  // The exact code matters: the packet is turned away for its form, not because a signature failed
  // to match.
  EXPECT_EQ(mpm_verify_data_v(&min, e.c, &pkt, 1, &iov), SEC_S_BUFFER_ERR);
  mpm_release_buffer(&min, &pkt);
  EXPECT_EQ(mpm_sign_data_v(&min, e.c, 0, &iov, &sig), SEC_S_ARGS_ERR);

  // Privacy on a context whose key cannot encrypt.
  Established des(HBA2_CRYPT_INTEGRITY, SEC_C_KEYTYPE_DES_MD5);
  EXPECT_EQ(mpm_prepare_data(&min, des.c, SEC_C_PROT_PRIVACY, &in, &pkt), SEC_S_TOKEN_ERR);
  // Only the established bit is cleared. The key is still there, so the refusal shows that holding
  // a key does not suffice to prepare data.
  e.c->mct_state &= ~HBA2_CTX_ESTABLISHED;
  EXPECT_EQ(mpm_prepare_data(&min, e.c, SEC_C_PROT_INTEGRITY, &in, &pkt), SEC_S_TOKEN_ERR);
}

class Hba2Login : public ::testing::Test {
 protected:
  void SetUp() override {
    mpm_init();
    mpm::osfake::reset();
    mpm::osfake::addUser("alice", 1000);
    mpm::osfake::addUser("bob", 1001);
    char tmpl[] = "/tmp/hba2map_XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    map_ = tmpl;
    // The second rule names an account that the fake user database lacks. That separates a service
    // without a rule from a service whose user does not exist.
    std::ofstream(map_) << "websvc alice\nghost nosuchuser\n";
    hba2_svcmap_test_set_file(map_.c_str());
    uint32_t min = 0;
    ASSERT_EQ(mpm_start(&min, 0, &svc_), 0);
  }
  void TearDown() override {
    uint32_t min = 0;
    mpm_end(&min, 0, svc_);
    hba2_svcmap_test_set_file(nullptr);
    unlink(map_.c_str());
  }
  // Lays out an identity as a type byte, the user id in the machine's own byte order, and the name
  // with its terminating zero. "alice@nodea" gives 1 + 4 + 12 = 17 bytes.
  static std::vector<unsigned char> identity(uint8_t type, uint32_t uid, const char* id) {
    std::vector<unsigned char> b(5);
    b[0] = type;
    memcpy(b.data() + 1, &uid, 4);
    b.insert(b.end(), id, id + strlen(id) + 1);
    return b;
  }
  std::string map_;
  mpm_token_t svc_ = nullptr;
};

TEST_F(Hba2Login, AsUserChangesTheUserIdThroughTheSystem) {
  uint32_t min = 0;
  int32_t lt = 0;
  // Before any login there is no identity to renew; the same call succeeds after the login below.
  EXPECT_EQ(mpm_renew_identity(&min, svc_, &lt), SEC_S_TOKEN_ERR);
  // The first three rows break the layout and give the buffer error. The other three are well
  // formed but disagree with the user database: id 1000 belongs to alice, so the name bob is
  // refused, and id 4242 is unknown.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    int rc;
  } refused[] = {
      {"type 0", identity(0, 1000, "alice@nodea"), SEC_S_BUFFER_ERR},
      {"no terminator", std::vector<unsigned char>{1, 0xE8, 3, 0, 0, 'a', 'l'}, SEC_S_BUFFER_ERR},
      {"too short", std::vector<unsigned char>{1, 0xE8, 3}, SEC_S_BUFFER_ERR},
      {"another user's name", identity(1, 1000, "bob@nodea"), SEC_S_USERDB_ERR},
      {"empty user part", identity(1, 1000, "@nodea"), SEC_S_USERDB_ERR},
      {"unknown user id", identity(1, 4242, "alice@nodea"), SEC_S_USERDB_ERR},
  };
  for (Case& c : refused) {
    sec_buffer_desc b = view(c.bytes);
    EXPECT_EQ(mpm_login_as_user(&min, &b, nullptr, 0, svc_), c.rc) << c.what;
  }
  // No refused buffer got as far as a system call: the checks come before the change of user id.
  EXPECT_TRUE(mpm::osfake::log().empty());
  mpm::osfake::refuseSetuid(true);
  auto ok = identity(1, 1000, "alice@nodea");
  sec_buffer_desc b = view(ok);
  EXPECT_EQ(mpm_login_as_user(&min, &b, nullptr, 0, svc_), SEC_S_USERDB_ERR);
  // A setuid that the system refuses must leave the token as it was, so that the login can be
  // tried again with the same token.
  EXPECT_EQ(static_cast<mpm_svc_token_s*>(svc_)->mst_state, HBA2_SVC_STARTED);
  mpm::osfake::refuseSetuid(false);
  ASSERT_EQ(mpm_login_as_user(&min, &b, nullptr, 0, svc_), 0);
  EXPECT_EQ(mpm::osfake::log().back(), "setuid 1000");
  auto* t = static_cast<mpm_svc_token_s*>(svc_);
  // The state is replaced, not extended: HBA2_SVC_STARTED is gone once the identity is held.
  EXPECT_EQ(t->mst_state, HBA2_SVC_IDENTITY);
  // The token keeps the local user name; the host part of the identity is dropped.
  EXPECT_STREQ(t->mst_pac.mhp_user.mhi_uname, "alice");
  EXPECT_EQ(mpm_renew_identity(&min, svc_, &lt), 0);
  EXPECT_EQ(lt, -1);
  // Once an identity is held a service login is refused.
  EXPECT_EQ(mpm_login_as_service(&min, "websvc", svc_), SEC_S_TOKEN_ERR);
}

TEST_F(Hba2Login, AsServiceTakesTheMappedUser) {
  uint32_t min = 0;
  // The three failures have separate codes: no rule for the service, a rule naming a missing user,
  // and a change of effective user id that the system refuses. None of them spoils the token for
  // the login that follows.
  EXPECT_EQ(mpm_login_as_service(&min, "unknown", svc_), MPM_S_SVCNAME_ERR);
  EXPECT_EQ(mpm_login_as_service(&min, "ghost", svc_), SEC_S_USERDB_ERR);
  mpm::osfake::refuseSeteuid(true);
  EXPECT_EQ(mpm_login_as_service(&min, "websvc", svc_), MPM_S_NOT_PERMITTED);
  mpm::osfake::refuseSeteuid(false);
  ASSERT_EQ(mpm_login_as_service(&min, "websvc", svc_), 0);
  // A service login changes the effective user id only, whereas the user login above goes through
  // setuid.
  EXPECT_EQ(mpm::osfake::log().back(), "seteuid 1000");
  auto* t = static_cast<mpm_svc_token_s*>(svc_);
  EXPECT_EQ(t->mst_pac.mhp_user.mhi_uid, 1000u);
  EXPECT_STREQ(t->mst_pac.mhp_user.mhi_uname, "alice");
  EXPECT_EQ(t->mst_pid, getpid());
  EXPECT_EQ(mpm_login_as_service(&min, "websvc", svc_), SEC_S_TOKEN_ERR);
}

TEST_F(Hba2Login, IdentityQueriesInThreeForms) {
  Established e;
  uint32_t min = 0;
  char buf[64];
  // The length passed in is 11, without room for the terminating zero. The failing call writes the
  // needed 12 back into len, and that is what lets the next call succeed unchanged.
  int32_t len = static_cast<int32_t>(strlen("alice@nodea"));
  EXPECT_EQ(mpm_get_client_name(&min, e.c, &len, buf), SEC_S_MEMORY_ERR);
  EXPECT_EQ(len, 12);
  ASSERT_EQ(mpm_get_client_name(&min, e.c, &len, buf), 0);
  EXPECT_STREQ(buf, "alice@nodea");
  unsigned char id[64];
  len = sizeof id;
  ASSERT_EQ(mpm_get_client_id(&min, e.c, &len, id), 0);
  EXPECT_EQ(len, 17);
  EXPECT_EQ(id[0], 1);
  uint32_t uid = 0;
  memcpy(&uid, id + 1, 4);
  EXPECT_EQ(uid, 1000u);
  EXPECT_STREQ(reinterpret_cast<char*>(id + 5), "alice@nodea");

  mpm_token_t idc = nullptr;
  // A network identity needs a user part and a host part around the @; each of these lacks one of
  // them.
  for (const char* bad : {"@nodea", "alice@", "alice"})
    EXPECT_EQ(mpm_create_id_context(&min, MPM_IDCTX_FROM_NETID, const_cast<char*>(bad), &idc), SEC_S_ARGS_ERR) << bad;
  ASSERT_EQ(mpm_create_id_context(&min, MPM_IDCTX_FROM_CONTEXT, e.c, &idc), 0);
  len = sizeof buf;
  ASSERT_EQ(mpm_get_client_name(&min, idc, &len, buf), 0);
  EXPECT_STREQ(buf, "alice@nodea");
  uint32_t flags = 0;
  // An identity context uses the same structure but another magic word, so calls that need a
  // security context refuse it. It answers the name query but neither the flags nor the binary
  // identity.
  EXPECT_EQ(mpm_get_ctx_flags(&min, idc, &flags), SEC_S_TOKEN_ERR);
  len = sizeof id;
  EXPECT_EQ(mpm_get_client_id(&min, idc, &len, id), SEC_S_TOKEN_ERR);

  // Host-equivalence trust decides whether the identity may act as bob.
  EXPECT_EQ(mpm_user_valid(&min, e.c, "bob"), SEC_S_TOKEN_ERR);
  // The log shows the arguments of ruserok: remote host, superuser flag, remote user and local
  // user. The flag is 1 here and becomes 0 once the ids are set to 1000.
  EXPECT_EQ(mpm_user_valid(&min, idc, "bob"), MPM_S_NOT_PERMITTED);
  EXPECT_EQ(mpm::osfake::log().back(), "ruserok nodea 1 alice bob");
  mpm::osfake::allowRuser("nodea", "alice", "bob");
  mpm::osfake::setIds(1000, 1000);
  EXPECT_EQ(mpm_user_valid(&min, idc, "bob"), 0);
  EXPECT_EQ(mpm::osfake::log().back(), "ruserok nodea 0 alice bob");
  EXPECT_EQ(mpm_end_context(&min, idc), 0);
}

TEST(Hba2Mapping, RulesThroughTheRegisteredTranslator) {
  mpm_init();
  ASSERT_NE(sec_idm_test_translator("hba2"), nullptr);
  sec_set_cluster_members("nodea nodeb", "remote");
  char node[32];
  uint64_t nid = 0;
  ASSERT_EQ(cu_get_node_id_1(&nid), 0);
  // Writes the node id with 0x and sixteen digits, zero-padded, because the mapping compares it as
  // text with the host part of an identity.
  snprintf(node, sizeof node, "0x%016llx", static_cast<unsigned long long>(nid));
  // <cluster> covers the first member list and <any_cluster> the second as well, so alice@remote
  // has no mapping while carol@remote has one. The host starts at the last @, which makes "a@b"
  // the user in a@b@hostx. The last rule passes the user name through for hosty.
  const std::string rules = std::string("alice@<cluster>=localalice\n") + "a@b@hostx=twoats\n" +
                            "carol@<any_cluster>=carol2\n" + "dave@<IW>=localdave\n" + "*@hosty=*\n";
  ASSERT_EQ(sec_idm_set_rules(rules.c_str()), 0);
  struct Case {
    std::string id;
    const char* local;  // null: no mapping
  } cases[] = {
      {"alice@nodea", "localalice"}, {"alice@NODEB", "localalice"}, {"alice@remote", nullptr},
      {"a@b@hostx", "twoats"},       {"carol@remote", "carol2"},    {"carol@elsewhere", nullptr},
      {"dave@" + std::string(node), "localdave"}, {"dave@nodea", nullptr},
      {"erin@hosty", "erin"},        {"erin@hostz", nullptr},
  };
  for (const Case& c : cases) {
    sec_buffer_desc out{};
    const int rc = sec_idm_map_identity("hba2", c.id.c_str(), &out);
    if (c.local == nullptr) {
      EXPECT_EQ(rc, MPM_S_NO_MAPPING) << c.id;
    } else {
      ASSERT_EQ(rc, 0) << c.id;
      EXPECT_STREQ(reinterpret_cast<char*>(out.value), c.local) << c.id;
    }
    free(out.value);
  }
  // Cluster membership failing is no mapping.
  sec_test_fail_cluster(-1);
  sec_buffer_desc out{};
  EXPECT_EQ(sec_idm_map_identity("hba2", "alice@nodea", &out), MPM_S_NO_MAPPING);
  sec_test_fail_cluster(0);

  // The mapped name of a context is computed once.
  Established mapped, unmapped;
  // The name set by Established is freed before it is replaced; the destructor will free the new
  // one.
  free(unmapped.c->mct_pac.mhp_user.mhi_uname);
  unmapped.c->mct_pac.mhp_user.mhi_uname = strdup("zed@nowhere");
  uint32_t min = 0;
  char buf[64];
  int32_t len = sizeof buf;
  ASSERT_EQ(mpm_get_mapped_name(&min, mapped.c, &len, buf), 0);
  EXPECT_STREQ(buf, "localalice");
  // "localalice" has 10 characters, and the length counts the terminating zero. The short buffer
  // below gets the same 11 back as the size needed.
  EXPECT_EQ(len, 11);
  len = 4;
  EXPECT_EQ(mpm_get_mapped_name(&min, mapped.c, &len, buf), SEC_S_MEMORY_ERR);
  EXPECT_EQ(len, 11);
  len = sizeof buf;
  // The first query reports that no rule applies. The context remembers this outcome, so the
  // second one returns 0 with length 0 and does not run the rules again.
  EXPECT_EQ(mpm_get_mapped_name(&min, unmapped.c, &len, buf), MPM_S_NO_MAPPING);
  len = sizeof buf;
  EXPECT_EQ(mpm_get_mapped_name(&min, unmapped.c, &len, buf), 0);
  EXPECT_EQ(len, 0);
  // Member lists and rules outlive the test, so both are cleared for the tests that follow.
  sec_set_cluster_members(nullptr, nullptr);
  sec_idm_set_rules(nullptr);
}

TEST(Hba2Access, EntryTablesThroughTheRegisteredHandlers) {
  mpm_init();
  char node[32];
  uint64_t nid = 0;
  ASSERT_EQ(cu_get_node_id_1(&nid), 0);
  snprintf(node, sizeof node, "0x%016llx", static_cast<unsigned long long>(nid));
  // An entry may be *, a full identity or a bare host, which matches any user of that host. Letter
  // case is ignored, but names must match in full: "alic" does not match alice. For an identity on
  // localhost the host is replaced by the node id, while the entry stays as written.
  struct Case {
    std::string id, entry;
    int rc;
  } expander[] = {
      {"alice@nodea", "*", 0},
      {"alice@nodea", "ALICE@NodeA", 0},
      {"alice@nodea", "alic@nodea", MPM_S_NO_MATCH},
      {"alice@nodea", "bob@nodea", MPM_S_NO_MATCH},
      {"alice@nodea", "NODEA", 0},
      {"alice@nodea", "nodeb", MPM_S_NO_MATCH},
      {"alice@LOCALHOST", "LOCALHOST", MPM_S_NO_MATCH},  // the identity's host became the node id
      {"alice@localhost", node, 0},
      {"alice@localhost", "alice@" + std::string(node), 0},
      {"@nodea", "*", SEC_S_ARGS_ERR},
      {"alice@", "*", SEC_S_ARGS_ERR},
  };
  for (const Case& c : expander)
    EXPECT_EQ(sec_acl_compare_ids(1, "hba2", c.id.c_str(), c.entry.c_str()), c.rc) << c.id << " ~ " << c.entry;
  // One matching entry is enough: alice@NodeC fits "nodec" although the first entry does not
  // apply. With no matching entry the table answers MPM_S_NO_MATCH.
  const char* table[] = {"bob@nodea", "nodec"};
  EXPECT_EQ(sec_acl_check_table("hba2", "alice@NodeC", table, 2), 0);
  EXPECT_EQ(sec_acl_check_table("hba2", "alice@nodea", table, 2), MPM_S_NO_MATCH);

  // Here two complete identities are compared. Different users give MPM_S_NO_MATCH when the host
  // is a node id such as 0xABC, and -1 when it is a name. The -1 appears in both orders of alice
  // and bob, so it means unequal and cannot be used for sorting.
  Case matcher[] = {
      {"alice@0xABC", "ALICE@0xabc", 0},
      {"alice@0xABC", "bob@0xabc", MPM_S_NO_MATCH},
      {"Alice@NodeA", "alice@nodea", 0},
      {"alice@nodea", "bob@nodea", -1},
      {"bob@nodea", "alice@nodea", -1},
      {"alice", "alice@nodea", SEC_S_ARGS_ERR},
  };
  for (const Case& c : matcher)
    EXPECT_EQ(sec_acl_compare_ids(2, "hba2", c.id.c_str(), c.entry.c_str()), c.rc) << c.id << " ~ " << c.entry;
}

}  // namespace
