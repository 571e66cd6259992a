/*
 * Drives the identity side of the mechanism: logins, queries of a peer's name and id, identity
 * contexts, the mapping of network names to local ones, and the access control handlers. User
 * entries and process ids come from a fake system whose log shows what was asked of it, while
 * connected contexts come from the base fixture. Mapping rules, cluster members and the node id
 * are settings outside the fixture, so a test that sets them also clears them at its end. The
 * translator and the two access control handlers are also called directly, which pins their own
 * return codes.
 */
#include <pwd.h>

#include <string>

#include "mpm_types.h"
#include "qz_acl.h"
#include "qz_idm.h"
#include "qz_sec.h"
#include "unix_fixture.h"
#include "unix_idm.h"
#include "mpm_os_fake.h"

extern "C" {
void mpm_init(void);
int mpm__idm_native_translator(sec_idm_native_entry_s*, const char*, sec_idm_native_rule_s*, sec_idm_native_id_s*);
void mpm__idm_native_cleanup(sec_idm_native_rule_s*, sec_idm_native_id_s*);
}

using namespace unixmpm;

namespace {

// Setup resets the fake after mpm_init, so a test starts with an empty log and with alice, uid
// 1001, as the user added here. Teardown resets it again before the base fixture goes.
class UnixIdentity : public UdsPair {
 protected:
  void SetUp() override {
    UdsPair::SetUp();
    mpm_init();  // registers the translator and handlers
    mpm::osfake::reset();
    mpm::osfake::addUser("alice", 1001);
  }
  void TearDown() override {
    mpm::osfake::reset();
    UdsPair::TearDown();
  }
  static size_t count(const std::string& prefix) {
    size_t n = 0;
    // Searching backwards from position 0 can match only at the very start, so this is a plain
    // prefix test: "setuid 1001" counts for "setuid".
    for (const std::string& e : mpm::osfake::log()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Builds one type byte of 1, the uid as four bytes in host order, the text, and a zero byte;
  // "alice@h1" gives 1 + 4 + 8 + 1 = 14 bytes. The descriptor points into the store, so the store
  // must outlive it, and refilling the store ends the use of earlier descriptors.
  static sec_buffer_desc clientIdBuffer(std::vector<unsigned char>* store, int32_t uid, const std::string& id) {
    store->assign(1, 1);
    store->resize(5);
    memcpy(store->data() + 1, &uid, 4);
    store->insert(store->end(), id.begin(), id.end());
    store->push_back(0);
    return sec_buffer_desc{static_cast<int32_t>(store->size()), store->data()};
  }
};

TEST_F(UnixIdentity, Logins) {
  // Taken once, because the logins below fill this same token in place rather than returning a new
  // one.
  const SvcToken* s = static_cast<const SvcToken*>(clientSvc_);
  // As the local client: only the superuser.
  mpm::osfake::setIds(1001, 1001);
  EXPECT_EQ(mpm_login_as_client(&min_, nullptr, clientSvc_), SEC_S_CREDS_ERR);
  mpm::osfake::setIds(0, 0);
  ASSERT_EQ(mpm_login_as_client(&min_, nullptr, clientSvc_), 0);
  EXPECT_STREQ(s->pac.uname, "root");
  EXPECT_EQ(s->pac.uid, 0);

  // As a user: the identity's user part must name the user id's entry.
  std::vector<unsigned char> store;
  // Uid 1001 exists but belongs to alice, so the name mallory must not be accepted for it.
  sec_buffer_desc other = clientIdBuffer(&store, 1001, "mallory@h1");
  EXPECT_EQ(mpm_login_as_user(&min_, &other, nullptr, 0, clientSvc_), SEC_S_USERDB_ERR);
  // The refusal has to come before any change of user id; a login that switched first and checked
  // later would leave an entry here.
  EXPECT_EQ(count("setuid"), 0u);
  sec_buffer_desc unknown = clientIdBuffer(&store, 4242, "bob@h1");
  EXPECT_EQ(mpm_login_as_user(&min_, &unknown, nullptr, 0, clientSvc_), SEC_S_USERDB_ERR);
  sec_buffer_desc alice = clientIdBuffer(&store, 1001, "alice@h1");
  ASSERT_EQ(mpm_login_as_user(&min_, &alice, nullptr, 0, clientSvc_), 0);
  // The whole log is compared, so the login must make exactly one logged call.
  EXPECT_EQ(mpm::osfake::log(), std::vector<std::string>{"setuid 1001"});
  // The token keeps the full identity with its host, although only the part before the at sign is
  // held against the user entry.
  EXPECT_STREQ(s->pac.uname, "alice@h1");
  EXPECT_EQ(s->pac.uid, 1001);
  // Malformed identity buffers.
  std::vector<unsigned char> bad = store;
  // Done on a copy, because the store must stay intact for the last malformed case.
  bad.back() = 'x';  // no zero byte
  sec_buffer_desc unterminated{static_cast<int32_t>(bad.size()), bad.data()};
  EXPECT_EQ(mpm_login_as_user(&min_, &unterminated, nullptr, 0, clientSvc_), SEC_S_BUFFER_ERR);
  // Three bytes cannot even hold the type byte and the four bytes of the uid.
  sec_buffer_desc tiny{3, store.data()};
  EXPECT_EQ(mpm_login_as_user(&min_, &tiny, nullptr, 0, clientSvc_), SEC_S_BUFFER_ERR);
  // The alice descriptor still points into the store, so this changes the type byte of a buffer
  // that was accepted above; the rest of it stays valid.
  store[0] = 0;
  EXPECT_EQ(mpm_login_as_user(&min_, &alice, nullptr, 0, clientSvc_), SEC_S_BUFFER_ERR);

  // As a service: the name needs an override in the service map.
  EXPECT_EQ(mpm_login_as_service(&min_, "unmapped", clientSvc_), MPM_S_NO_MAPPING);
  EXPECT_EQ(mpm_login_as_service(&min_, nullptr, clientSvc_), SEC_S_ARGS_ERR);
  EXPECT_EQ(mpm_login_as_service(&min_, "ctrl", nullptr), SEC_S_ARGS_ERR);
}

TEST_F(UnixIdentity, ClientIdentityQueries) {
  // The contexts exist from here on but are not established, so the name query has to refuse with
  // a token error.
  connectPair();
  char name[256];
  int32_t len = sizeof name;
  // Before establishment.
  EXPECT_EQ(mpm_get_client_name(&min_, serverCtx_, &len, name), SEC_S_TOKEN_ERR);
  establish(0);
  const std::string id = static_cast<const CtxToken*>(serverCtx_)->pac.uname;
  // The length is capacity on the way in and needed size on the way out. A capacity of 3 fails and
  // leaves the name's length plus its zero byte, which lets the next call succeed with the same
  // variable.
  len = 3;
  EXPECT_EQ(mpm_get_client_name(&min_, serverCtx_, &len, name), SEC_S_MEMORY_ERR);
  EXPECT_EQ(len, static_cast<int32_t>(id.size() + 1));
  ASSERT_EQ(mpm_get_client_name(&min_, serverCtx_, &len, name), 0);
  EXPECT_EQ(std::string(name), id);

  unsigned char cid[300];
  // One byte short on purpose: the id needs 1 type byte, 4 uid bytes, the name and a zero byte,
  // which is the name's length plus 6.
  len = static_cast<int32_t>(id.size() + 5);
  EXPECT_EQ(mpm_get_client_id(&min_, serverCtx_, &len, cid), SEC_S_MEMORY_ERR);
  EXPECT_EQ(len, static_cast<int32_t>(id.size() + 6));
  ASSERT_EQ(mpm_get_client_id(&min_, serverCtx_, &len, cid), 0);
  EXPECT_EQ(cid[0], 1);
  int32_t uid;
  // Copied out because the uid starts at offset 1 and so is not aligned for a direct read.
  memcpy(&uid, cid + 1, 4);
  EXPECT_EQ(uid, static_cast<int32_t>(geteuid()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cid + 5)), id);

  // Identity contexts from the context and from a string.
  mpm_token_t fromCtx = nullptr, fromText = nullptr;
  ASSERT_EQ(mpm_create_id_context(&min_, MPM_IDCTX_FROM_CONTEXT, serverCtx_, &fromCtx), 0);
  len = sizeof name;
  ASSERT_EQ(mpm_get_client_name(&min_, fromCtx, &len, name), 0);
  EXPECT_EQ(std::string(name), id);
  // A context made from another one carries the name but not the uid, so asking it for the binary
  // id is a token error.
  EXPECT_EQ(mpm_get_client_id(&min_, fromCtx, &len, cid), SEC_S_TOKEN_ERR);
  ASSERT_EQ(mpm_create_id_context(&min_, MPM_IDCTX_FROM_NETID, const_cast<char*>("bob@far.host"), &fromText), 0);
  mpm_token_t none = nullptr;
  // The value 4 is no accepted kind of source, and the next call passes a service token where a
  // context is needed. Both must leave the output handle null.
  EXPECT_EQ(mpm_create_id_context(&min_, 4, serverCtx_, &none), SEC_S_ARGS_ERR);
  EXPECT_EQ(mpm_create_id_context(&min_, MPM_IDCTX_FROM_CONTEXT, clientSvc_, &none), SEC_S_TOKEN_ERR);
  EXPECT_EQ(none, nullptr);

  // Host equivalence is asked of the system with the identity's parts.
  EXPECT_EQ(mpm_user_valid(&min_, fromText, "localbob"), MPM_S_NOT_PERMITTED);
  mpm::osfake::allowRuser("far.host", "bob", "localbob");
  EXPECT_EQ(mpm_user_valid(&min_, fromText, "localbob"), 0);
  EXPECT_EQ(mpm::osfake::log().back(), "ruserok far.host 1 bob localbob");
  // With 0 as the first id and 1001 as the second the flag turns to 0, so a zero first id alone
  // does not count as superuser.
  mpm::osfake::setIds(0, 1001);
  EXPECT_EQ(mpm_user_valid(&min_, fromText, "localbob"), 0);
  EXPECT_EQ(mpm::osfake::log().back(), "ruserok far.host 0 bob localbob");
  // An established context is not an identity context, and this check accepts only the latter.
  EXPECT_EQ(mpm_user_valid(&min_, serverCtx_, "localbob"), SEC_S_TOKEN_ERR);
  mpm_token_t noHost = nullptr;
  // An empty host part is no obstacle to creating the context; it shows only when the host is
  // needed, as a failed match.
  ASSERT_EQ(mpm_create_id_context(&min_, MPM_IDCTX_FROM_NETID, const_cast<char*>("bob@"), &noHost), 0);
  EXPECT_EQ(mpm_user_valid(&min_, noHost, "bob"), MPM_S_NO_MATCH);
  for (mpm_token_t t : {fromCtx, fromText, noHost}) mpm_end_context(&min_, t);
}

TEST_F(UnixIdentity, MappedNames) {
  // Rules of the mapping library, turned into records by the translator.
  ASSERT_EQ(sec_idm_set_rules("carol@<cluster>=ops\n*@far.host=guest\n"), 0);
  sec_set_cluster_members("near.host", "");
  struct Case {
    const char* id;
    int rc;
    const char* local;
  } const cases[] = {
      {"carol@near.host", 0, "ops"},
      {"carol@elsewhere", MPM_S_NO_MAPPING, nullptr},
      {"dave@far.host", 0, "guest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    mpm_token_t idc = nullptr;
    ASSERT_EQ(mpm_create_id_context(&min_, MPM_IDCTX_FROM_NETID, const_cast<char*>(c.id), &idc), 0);
    char out[64];
    int32_t len = sizeof out;
    EXPECT_EQ(mpm_get_mapped_name(&min_, idc, &len, out), c.rc);
    if (c.local != nullptr) {
      EXPECT_STREQ(out, c.local);
      EXPECT_EQ(len, static_cast<int32_t>(strlen(c.local) + 1));
      // Too small for either name: "ops" needs 4 bytes and "guest" 6. The result is already stored
      // in the context, and the needed size must still be reported.
      len = 2;
      EXPECT_EQ(mpm_get_mapped_name(&min_, idc, &len, out), SEC_S_MEMORY_ERR);
      EXPECT_EQ(len, static_cast<int32_t>(strlen(c.local) + 1));
    } else {
      // A failed mapping is not tried again.
      EXPECT_EQ(len, 0);
      len = sizeof out;
      // The second call succeeds with length 0, so a caller has to look at the length as well as
      // the return code to know that there is no local name.
      EXPECT_EQ(mpm_get_mapped_name(&min_, idc, &len, out), 0);
      EXPECT_EQ(len, 0);
    }
    mpm_end_context(&min_, idc);
  }
  // The peer of an established context, mapped once.
  connectPair();
  establish(0);
  const std::string peer = static_cast<const CtxToken*>(serverCtx_)->pac.uname;
  // The rule is built from the peer's actual name, which depends on the user and host running the
  // test.
  ASSERT_EQ(sec_idm_set_rules((peer + "=peerlocal\n").c_str()), 0);
  char mapped[64];
  int32_t mlen = sizeof mapped;
  ASSERT_EQ(mpm_get_mapped_name(&min_, serverCtx_, &mlen, mapped), 0);
  EXPECT_STREQ(mapped, "peerlocal");
  // With the rules gone a new lookup could not give peerlocal, so the answer below must come from
  // the context.
  sec_idm_set_rules("");
  mlen = sizeof mapped;
  ASSERT_EQ(mpm_get_mapped_name(&min_, serverCtx_, &mlen, mapped), 0);  // kept in the context
  EXPECT_STREQ(mapped, "peerlocal");
  mlen = sizeof mapped;
  EXPECT_EQ(mpm_get_mapped_name(&min_, serverSvc_, &mlen, mapped), SEC_S_TOKEN_ERR);
  // Puts back the rule "*@far.host", which would match the long identity below; its failure is
  // then due to length alone.
  ASSERT_EQ(sec_idm_set_rules("carol@<cluster>=ops\n*@far.host=guest\n"), 0);

  // An identity of 100 characters does not fit the lookup.
  const std::string longId = std::string(91, 'u') + "@far.host";  // 100 characters
  mpm_token_t idc = nullptr;
  ASSERT_EQ(mpm_create_id_context(&min_, MPM_IDCTX_FROM_NETID, const_cast<char*>(longId.c_str()), &idc), 0);
  char out[64];
  int32_t len = sizeof out;
  EXPECT_EQ(mpm_get_mapped_name(&min_, idc, &len, out), MPM_S_NO_MAPPING);
  mpm_end_context(&min_, idc);
  // A zero capacity is refused as an argument error even with a service token, so the length is
  // checked before the kind of token.
  len = 0;
  EXPECT_EQ(mpm_get_mapped_name(&min_, clientSvc_, &len, out), SEC_S_ARGS_ERR);
  sec_set_cluster_members("", "");
  sec_idm_set_rules("");
}

// Checks how a rule's left side and a network id become a pair of records. In the first row the
// users a@b and x differ and the result is still 0, so the translator compares hosts, ignoring
// case, and does not judge the user.
TEST_F(UnixIdentity, TranslatorRecords) {
  sec_set_cluster_members("", "");
  // The id "ab" is matched in its padded form of 16 hex digits, 0x00000000000000ab; the row ending
  // in ac is another node.
  setenv("QZ_CU_NODE_ID", "ab", 1);
  struct Case {
    const char* lhmap;
    const char* netid;
    int rc;
    // An ordinary host is recorded as the network id spells it, HOST1 for the rule's host1, while
    // "<IW>" is recorded as the placeholder itself.
    const char* idRegistry;
  } const cases[] = {
      {"a@b@host1", "x@HOST1", 0, "HOST1"},          // the rule splits at its last at sign
      {"u@<IW>", "u@0x00000000000000ab", 0, "<IW>"},  // this node by its id
      {"u@<IW>", "u@0x00000000000000ac", MPM_S_NO_MAPPING, nullptr},
      {"u@<any_cluster>", "u@stranger", MPM_S_NO_MAPPING, nullptr},
      {"nohost", "u@h", MPM_S_BAD_MAP_ENTRY, nullptr},
      {"u@h", "nouser", MPM_S_NO_MATCH, nullptr},
      {"u@h", "u@", MPM_S_NO_MATCH, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lhmap) + " / " + c.netid);
    sec_idm_native_entry_s entry{};
    entry.lhmap = const_cast<char*>(c.lhmap);
    entry.rhmap = const_cast<char*>("local");
    // Both records start zeroed because the cleanup below also runs after a failed translation,
    // which may have filled nothing.
    sec_idm_native_rule_s rule{};
    sec_idm_native_id_s id{};
    EXPECT_EQ(mpm__idm_native_translator(&entry, c.netid, &rule, &id), c.rc);
    if (c.rc == 0) {
      EXPECT_STREQ(rule.rgy_type, "unix");
      EXPECT_STREQ(id.rgy_type, "unix");
      EXPECT_STREQ(id.rgy_name, c.idRegistry);
      ASSERT_EQ(rule.count, 1);
      ASSERT_NE(rule.mapping, nullptr);
      EXPECT_STREQ(reinterpret_cast<char*>(rule.mapping->value), "local");
    }
    mpm__idm_native_cleanup(&rule, &id);
  }
  // Makes the cluster query fail. The translator must report that as no mapping and not let the
  // query's own code through.
  sec_test_fail_cluster(-1);
  sec_idm_native_entry_s entry{};
  entry.lhmap = const_cast<char*>("u@<cluster>");
  sec_idm_native_rule_s rule{};
  sec_idm_native_id_s id{};
  EXPECT_EQ(mpm__idm_native_translator(&entry, "u@h", &rule, &id), MPM_S_NO_MAPPING);
  mpm__idm_native_cleanup(&rule, &id);
  sec_test_fail_cluster(0);
  EXPECT_EQ(mpm__idm_native_translator(&entry, nullptr, &rule, &id), SEC_S_ARGS_ERR);
  unsetenv("QZ_CU_NODE_ID");
}

// Kind 1 holds an identity against a list entry, which may be "*", a bare host or a full identity;
// kind 2 compares two identities. Hosts and users compare without regard to case. This node's id
// and "localhost" count as the same host inside full identities, yet the bare entry LOCALHOST does
// not match.
TEST(UnixAcl, Handlers) {
  setenv("QZ_CU_NODE_ID", "ab", 1);
  struct Case {
    int kind;
    const char* first;
    const char* second;
    int rc;  // -2: any non-zero other than 4
  } const cases[] = {
      {1, "alice@h1", "*", 0},
      {1, "alice@h1", "H1", 0},
      {1, "alice@h1", "h2", MPM_S_NO_MATCH},
      {1, "ALICE@h1", "alice@H1", 0},
      {1, "alice@h1", "alicex@h1", MPM_S_NO_MATCH},
      {1, "alice@0x00000000000000ab", "alice@LOCALHOST", 0},
      {1, "alice@LOCALHOST", "LOCALHOST", MPM_S_NO_MATCH},
      {1, "@h1", "*", SEC_S_ARGS_ERR},
      {1, "alice@", "*", SEC_S_ARGS_ERR},
      {1, "alice", "*", SEC_S_ARGS_ERR},
      {2, "Alice@Host", "alice@host", 0},
      {2, "alice@host", "bob@host", -2},
      {2, "alice@0x00000000000000AB", "ALICE@localhost", 0},
      {2, "alice@0xab", "bob@0xab", MPM_S_NO_MATCH},
      {2, "alice@h", "bob", SEC_S_ARGS_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    const int rc = c.kind == 1 ? mpm__acl_id_expander(c.first, c.second) : mpm__acl_id_matcher(c.first, c.second);
    // The marker -2 belongs to this table and is no return code: for two different users the test
    // fixes only that the result is neither a match nor an argument error.
    if (c.rc == -2) {
      EXPECT_NE(rc, 0);
      EXPECT_NE(rc, SEC_S_ARGS_ERR);
    } else {
      EXPECT_EQ(rc, c.rc);
    }
  }
  EXPECT_EQ(mpm__acl_id_expander(nullptr, "*"), SEC_S_ARGS_ERR);
  EXPECT_EQ(mpm__acl_id_matcher("a@b", nullptr), SEC_S_ARGS_ERR);
  // Registered with the access control library under "unix".
  mpm_init();
  // Only the last entry matches dave@h1, so a count of 3 grants access and a count of 2, which
  // hides the "*", does not.
  const char* const entries[] = {"bob@h9", "carol@*", "*"};
  EXPECT_EQ(sec_acl_check_table("unix", "dave@h1", entries, 3), 0);
  EXPECT_EQ(sec_acl_check_table("unix", "dave@h1", entries, 2), MPM_S_NO_MATCH);
  unsetenv("QZ_CU_NODE_ID");
}

}  // namespace
