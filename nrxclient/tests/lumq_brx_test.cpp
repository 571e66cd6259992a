/*
 * Tests the TLS layer from toolkit loading up to full sessions between a client and a server
 * thread in the same process. The lower tests check cipher list translation, the library search
 * and the matching of certificate names to a location without any connection. The session tests
 * build key stores with the openssl command, start TlsServer, connect over loopback and exchange
 * one event and one answer. PATH, the version variable, the loaded toolkit and the diagnostic log
 * are shared by the whole process, so the fixtures save and restore them, and the log holds lines
 * from both ends of a session. A server has to be joined before its received data is read or it
 * goes out of scope.
 */
#include "lumq_brx.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "brxssl.h"
#include "lumq_ipc.h"
#include "lumq_target.h"
#include "nrx_socket_support.h"

namespace {

using namespace lumq;

// The toolkit is looked up through PATH and NRX_BRX_VERSION, which tests overwrite. Both are saved
// in SetUp and put back in TearDown so that one test's search path does not reach the next.
class BrxTest : public nrxtest::NrxTest {
 protected:
  void SetUp() override {
    NrxTest::SetUp();
    enable_diag(nrxtest::socket_diag_config(path("diag.log")));
    const char* p = getenv("PATH");
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    old_path_ = p ? p : "";
    const char* v = getenv("NRX_BRX_VERSION");
    // Kept apart from the value, since an unset variable and an empty one are different and
    // TearDown must restore the right one.
    had_version_ = v != nullptr;
    if (v) old_version_ = v;
    unsetenv("NRX_BRX_VERSION");
    brx_reset();
  }
  void TearDown() override {
    // The toolkit state is reset on both sides of a test, so a library loaded under one PATH is
    // not taken for the result of another test's search.
    brx_reset();
    setenv("PATH", old_path_.c_str(), 1);
    if (had_version_) setenv("NRX_BRX_VERSION", old_version_.c_str(), 1);
    else unsetenv("NRX_BRX_VERSION");
    NrxTest::TearDown();
  }
  void use_toolkit() {
    // The toolkit's directory goes in front of the old PATH rather than replacing it, because the
    // session tests still run openssl by its bare name.
    setenv("PATH", (nrxtest::brxssl_dir() + ":" + old_path_).c_str(), 1);
    ASSERT_EQ(brx_load(), 0);
  }
  std::string old_path_, old_version_;
  bool had_version_ = false;
};

// Each recognised name adds its code to the string of its protocol, in list order. With the second
// argument true, just the fips string is filled.
TEST_F(BrxTest, CipherListsBecomeToolkitCodes) {
  CipherSpecs s = brx_cipher_specs("TLS_RSA_WITH_AES_128_CBC_SHA, SSL_RC4_128_WITH_MD5", false);
  // The RC4 name is an SSLv2 cipher and yields "1"; the AES name goes to v3 as "2F". The blank
  // after the comma in the list does no harm.
  EXPECT_EQ(s.v2, "1");
  EXPECT_EQ(s.v3, "2F");
  EXPECT_EQ(s.fips, "");
  s = brx_cipher_specs("TLS_RSA_WITH_AES_128_CBC_SHA,SSL_RC4_128_WITH_MD5", true);
  EXPECT_EQ(s.fips, "2F");
  // Joining the two strings checks in one step that both are empty.
  EXPECT_EQ(s.v2 + s.v3, "");
  s = brx_cipher_specs("SSL_RSA_WITH_RC4_128_SHA,SSL_RSA_FIPS_WITH_3DES_EDE_CBC_SHA,TLS_RSA_WITH_AES_256_CBC_SHA", true);
  // The first name is not approved in FIPS mode and is left out with a log line. The other two
  // give FF and 35.
  EXPECT_EQ(s.fips, "FF35");
  std::string log = diag_log();
  EXPECT_NE(log.find("SSL_RC4_128_WITH_MD5 is not a valid SSLv3/TLSv1 cipher"), std::string::npos);
  EXPECT_NE(log.find("SSL_RSA_WITH_RC4_128_SHA is not an approved cipher in FIPS mode"), std::string::npos);

  // Nine names: the ninth is not used; repeated codes are added once; names match exactly.
  s = brx_cipher_specs("SSL_RSA_WITH_NULL_MD5,SSL_RSA_WITH_NULL_SHA,SSL_RSA_WITH_NULL_MD5,"
                       "SSL_RSA_WITH_RC4_128_MD5,SSL_RSA_WITH_RC4_128_SHA,SSL_RSA_WITH_DES_CBC_SHA,"
                       "tls_rsa_with_aes_128_cbc_sha,SSL_RSA_WITH_3DES_EDE_CBC_SHA,TLS_RSA_WITH_AES_256_CBC_SHA",
                       false);
  // Traced through the list: 01, 02, a repeated 01 that is dropped, 04, 05, 09, the lower-case
  // name that matches nothing, and 0A. The repeated and the unknown name still use up places, so
  // TLS_RSA_WITH_AES_256_CBC_SHA is ninth and its 35 does not appear.
  EXPECT_EQ(s.v3, "01020405090A");
}

TEST_F(BrxTest, ToolkitNameAndSearchUseAbsoluteDirectoriesOnly) {
  EXPECT_EQ(brx_library_name(), "brx7ssl");
  // The values "5" and "x" both fall back to the name used without the variable, while "8" changes
  // the number in it.
  for (auto [value, name] : {std::pair{"5", "brx7ssl"}, {"8", "brx8ssl"}, {"x", "brx7ssl"}}) {
    setenv("NRX_BRX_VERSION", value, 1);
    EXPECT_EQ(brx_library_name(), name) << value;
  }
  unsetenv("NRX_BRX_VERSION");
  // Of the five PATH entries, the empty one, relative/dir and "." must be dropped, as they would
  // depend on the current directory.
  setenv("PATH", "/usr/bin::relative/dir:.:/bin", 1);
  std::vector<std::string> dirs = brx_search_dirs();
  // At least one other directory comes before the two from PATH, so the PATH entries are checked
  // from the end of the list.
  ASSERT_GE(dirs.size(), 3u);
  EXPECT_EQ(dirs[dirs.size() - 2], "/usr/bin");
  EXPECT_EQ(dirs.back(), "/bin");
  for (const std::string& d : dirs) EXPECT_EQ(d[0], '/');

  // A toolkit in the current directory only is never loaded.
  std::filesystem::create_symlink(nrxtest::brxssl_dir() + "/brx7ssl.so", path("brx7ssl.so"));
  EXPECT_NE(brx_load(), 0);
  EXPECT_FALSE(brx_loaded());
  EXPECT_NE(diag_log().find("failed to load brxkit library"), std::string::npos);

  // With the version variable the numbered file is loaded from PATH.
  std::filesystem::create_directory(path("kit"));
  // The link gives the same toolkit file another number. Since PATH now holds nothing but this
  // directory, a successful load shows that the name was built from the variable.
  std::filesystem::create_symlink(nrxtest::brxssl_dir() + "/brx7ssl.so", path("kit/brx8ssl.so"));
  setenv("PATH", path("kit").c_str(), 1);
  setenv("NRX_BRX_VERSION", "8", 1);
  EXPECT_EQ(brx_load(), 0);
  EXPECT_TRUE(brx_loaded());
}

// The library opens without trouble but lacks brx_strerror. The load must report failure and leave
// brx_loaded() false, not a half-filled set of functions.
TEST_F(BrxTest, AnIncompleteToolkitIsUnloaded) {
  // A library with none of the entry points stands for an incomplete toolkit.
  std::filesystem::create_directory(path("kit"));
  std::filesystem::create_symlink("/lib/x86_64-linux-gnu/libz.so.1", path("kit/brx7ssl.so"));
  setenv("PATH", path("kit").c_str(), 1);
  // Checked before the load, because a dangling link would fail earlier, at opening the library,
  // and the message expected below would not be logged.
  if (!std::filesystem::exists("/lib/x86_64-linux-gnu/libz.so.1")) GTEST_SKIP() << "no libz";
  EXPECT_NE(brx_load(), 0);
  EXPECT_FALSE(brx_loaded());
  EXPECT_NE(diag_log().find("failed to load BRX function brx_strerror"), std::string::npos);
}

TEST_F(BrxTest, PeerNamesMatchLocationsExactly) {
  std::vector<std::pair<int, std::string>> names = {
      {BRX_CERT_COMMON_NAME, "ignored-cn"}, {BRX_CERT_DNS_NAME, "tec.example.org"},
      {BRX_CERT_DNS_NAME, "*.farm.example.org"}, {BRX_CERT_IP_ADDRESS, "192.0.2.10"},
      {BRX_CERT_IP_ADDRESS, "2001:db8::10"}};
  struct Case {
    const char* location;
    bool ok;
  } cases[] = {{"tec.example.org", true},      {"TEC.Example.org", true},
               {"a.farm.example.org", true},   {"a.b.farm.example.org", false},
               {"farm.example.org", false},    {"ignored-cn", false},
               {"192.0.2.10", true},           {"::ffff:192.0.2.10", true},
               {"2001:db8::10", true},         {"192.0.2.11", false},
               {"", false},                    {"example.org", false}};
  // Letter case does not matter in host names, and "*.farm.example.org" covers a.farm.example.org
  // but neither a.b.farm.example.org nor farm.example.org.
  for (const Case& c : cases) EXPECT_EQ(brx_name_matches(names, c.location), c.ok) << c.location;
  // A wildcard stands for one leftmost label, and never completes a name of
  // fewer than three labels.
  struct Wild {
    const char* pattern;
    const char* location;
    bool ok;
  } wild[] = {{"*.tld", "host.tld", false},          {"*.tld", "a.host.tld", false},
              {"*.example.org", "a.example.org", true}, {"*.example.org", "A.EXAMPLE.ORG", true},
              {"*.example.org", "example.org", false},  {"*.example.org", "a.b.example.org", false},
              {"*.example.org", ".example.org", false}, {"*.example.org", "a..example.org", false},
              {"*.example.org", "a.example.org.", false}, {"*.", "a.b.c", false},
              {"*..org", "a..org", false},              {"*", "a.b.c", false}};
  for (const Wild& w : wild) {
    // Each row runs through the pattern function and then through the full name check with that
    // pattern as its one DNS name, so the two cannot drift apart.
    EXPECT_EQ(wildcard_matches(w.pattern, w.location), w.ok) << w.pattern << " " << w.location;
    EXPECT_EQ(brx_name_matches({{BRX_CERT_DNS_NAME, w.pattern}}, w.location), w.ok) << w.pattern << " " << w.location;
  }
  // The rule against two-label wildcards also holds when the pattern comes from the common name.
  EXPECT_FALSE(brx_name_matches({{BRX_CERT_COMMON_NAME, "*.tld"}}, "host.tld"));
  // Without DNS names the common name counts.
  EXPECT_TRUE(brx_name_matches({{BRX_CERT_COMMON_NAME, "tec"}}, "tec"));
}

// Names are compared over their whole length, and one holding a NUL byte
// names nothing: neither the host before the NUL nor the whole text.
TEST_F(BrxTest, NamesWithANulByteMatchNothing) {
  using namespace std::string_literals;
  struct Case {
    int id;
    std::string name, location;
  } cases[] = {
      {BRX_CERT_DNS_NAME, "localhost\0.evil.example"s, "localhost"},
      {BRX_CERT_DNS_NAME, "localhost\0.evil.example"s, "localhost\0.evil.example"s},
      {BRX_CERT_DNS_NAME, "localhost\0"s, "localhost"},
      {BRX_CERT_DNS_NAME, "*.example.org\0.evil.example"s, "a.example.org"},
      {BRX_CERT_DNS_NAME, "*.example.org"s, "a.example.org\0.evil.example"s},
      {BRX_CERT_DNS_NAME, "localhost"s, "localhost\0.evil.example"s},
      {BRX_CERT_COMMON_NAME, "localhost\0.evil.example"s, "localhost"},
      {BRX_CERT_COMMON_NAME, "127.0.0.1\0.evil.example"s, "127.0.0.1"},
      {BRX_CERT_IP_ADDRESS, "127.0.0.1\0"s, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    // The size is printed in place of the name, because the names hold NUL bytes. For example,
    // "localhost\0" has size 10, not 9.
    EXPECT_FALSE(brx_name_matches({{c.id, c.name}}, c.location)) << c.id << " " << c.name.size();
    EXPECT_FALSE(wildcard_matches(c.name, c.location)) << c.name.size();
  }
  // A prefix is not the name, in either direction.
  EXPECT_FALSE(brx_name_matches({{BRX_CERT_DNS_NAME, "localhos"}}, "localhost"));
  EXPECT_FALSE(brx_name_matches({{BRX_CERT_DNS_NAME, "localhostx"}}, "localhost"));
  // A NUL name among others leaves the others to match.
  EXPECT_TRUE(brx_name_matches({{BRX_CERT_DNS_NAME, "localhost\0.evil.example"s}, {BRX_CERT_DNS_NAME, "localhost"}},
                               "localhost"));
}

// A TLS server over one accepted connection: handshake, then one frame in
// and a control answer out.
struct TlsServer {
  nrxtest::Listener listener;
  Target target;
  std::thread thread;
  std::string received;
  // Keeps -100 when the environment cannot be opened, because the || in start() then skips the
  // handshake.
  int handshake_rc = -100;

  void start() {
    thread = std::thread([this] {
      int c = listener.accept_one();
      IpcHandle* h = eipc_new(nullptr);
      h->fd = c;
      h->kind = 1;
      // The environment has to be open before the handshake, and true selects the server role; the
      // client in TlsTest::connect passes false. On failure the thread frees its handle and ends,
      // so a refused client does not leave join() waiting.
      if (ed_brx_environment_open(h, target, true) != 0 || (handshake_rc = ed_brx_secure_soc_open(h)) != 0) {
        eipc_free(h);
        return;
      }
      // eipc_recv hands over a buffer that the caller frees. It may stay null, hence the empty
      // literal in the assign below.
      char* data = nullptr;
      uint32_t len = 0, type = 0, word8 = 0;
      int err = 0;
      if (eipc_recv(h, &data, &len, &type, &word8, &err) == 0) {
        received.assign(data ? data : "", len);
        free(data);
        // This control answer is what the client's get_peer_response_timed reports as
        // kPeerConnected.
        eipc_send_control(h, "CONNECTED", 9, &err);
      }
      // One more read on the raw socket keeps the connection from being dropped straight after the
      // answer. The tests free the client handle before joining, which ends this wait.
      nrxtest::read_n(c, 1, 2000);
      eipc_free(h);
    });
  }
  void join() {
    // Joining a thread that was never started, or joining it twice, would throw; the test makes
    // both harmless.
    if (thread.joinable()) thread.join();
  }
};

class TlsTest : public BrxTest {
 protected:
  void SetUp() override {
    BrxTest::SetUp();
    use_toolkit();
    ASSERT_TRUE(pki_.make(dir_, "IP:127.0.0.1,DNS:localhost", "kspw")) << nrxtest::readFile(path("openssl.log"));
  }
  // Connects to the server and runs the handshake with the client settings.
  int connect(TlsServer& server, Target& client, IpcHandle** out, const char* peer = "127.0.0.1") {
    // The listener exists as soon as the TlsServer is constructed, so the client may connect
    // before the thread has reached accept.
    server.start();
    sockaddr_in sin = nrxtest::loopback(0);
    int err = 0;
    // The socket address carries port 0; the listener's real port is passed separately, in network
    // byte order.
    IpcHandle* h = eipc_connect(reinterpret_cast<sockaddr*>(&sin), sizeof sin, htons(server.listener.port), &err);
    EXPECT_NE(h, nullptr);
    // Set before the handshake, because the certificate is checked against this name and not
    // against the address connected to. A test can therefore reach the loopback server while
    // asking for another host.
    h->peer_name = peer;
    int rc = ed_brx_environment_open(h, client, false);
    // Yields 0 on success, -1 when the certificate names another host, and the toolkit's own code
    // for failures such as an untrusted chain. The handle is handed out in each of these cases,
    // and the caller frees it.
    if (rc == 0) rc = ed_brx_secure_soc_open(h);
    *out = h;
    return rc;
  }
  nrxtest::TestPki pki_;
};

TEST_F(TlsTest, EventsAndAnswersCrossARealTlsSession) {
  TlsServer server;
  server.target.secure.key_store = pki_.server_store;
  server.target.secure.key_store_pw = "kspw";
  Target client;
  client.secure.key_store = pki_.client_store;
  IpcHandle* h = nullptr;
  ASSERT_EQ(connect(server, client, &h), 0);
  // After a successful handshake the handle is marked secure and owns its environment, the one
  // opened for it in connect().
  EXPECT_EQ(h->secure, 1);
  EXPECT_EQ(h->env_owner, 1);
  EXPECT_EQ(ed_brx_session_check(h), 0);
  int err = 0;
  ASSERT_EQ(eipc_send_msg(h, "Net_Down;msg=up", 15, 0, 0, &err), 0);
  timeval tv{5, 0};
  EXPECT_EQ(get_peer_response_timed(h, &tv, &err), kPeerConnected);
  // The client goes first so that the server thread's last read ends; joining before this free
  // would wait on that read.
  eipc_free(h);
  server.join();
  EXPECT_EQ(server.received, "Net_Down;msg=up");
  std::string log = diag_log();
  EXPECT_NE(log.find("Connected using TLSv1 Protocol"), std::string::npos);
  EXPECT_NE(log.find("There is a current SSL session, SID="), std::string::npos);
  // The server's store password must not show up in the diagnostic log.
  EXPECT_EQ(log.find("kspw"), std::string::npos);
}

TEST_F(TlsTest, CipherListsStashFilesAndFipsFallback) {
  // The stash file ends in a newline, which must not become part of the password. The target also
  // holds a wrong password, so the handshake succeeds only if the stash file is used.
  nrxtest::writeFile(path("stash"), "kspw\n");
  TlsServer server;
  server.target.secure.key_store = pki_.server_store;
  server.target.secure.key_store_pw = "wrong";  // the stash file wins
  server.target.secure.stash_file = path("stash");
  server.target.secure.cipher_list = "TLS_RSA_WITH_AES_128_CBC_SHA";
  Target client;
  client.secure.key_store = pki_.client_store;
  // FIPS mode is asked for on the client alone. Its RC4 entry has no place in the FIPS string,
  // which leaves 2F, the one cipher the server offers as well.
  client.secure.fips = 1;
  client.secure.cipher_list = "TLS_RSA_WITH_AES_128_CBC_SHA,SSL_RC4_128_WITH_MD5";
  IpcHandle* h = nullptr;
  ASSERT_EQ(connect(server, client, &h), 0);
  int err = 0;
  ASSERT_EQ(eipc_send_msg(h, "cipher", 6, 0, 0, &err), 0);
  timeval tv{5, 0};
  EXPECT_EQ(get_peer_response_timed(h, &tv, &err), kPeerConnected);
  eipc_free(h);
  server.join();
  EXPECT_EQ(server.received, "cipher");
  std::string log = diag_log();
  EXPECT_NE(log.find("Selected FIPS-approved Cipher Specs: 2F"), std::string::npos);
  // Client and server write to the same log, and the server, which runs without FIPS, selects 2F
  // from its own list through the ordinary path.
  EXPECT_NE(log.find("Selected SSLv3 and TLSv1 Cipher Specs: 2F"), std::string::npos);
  // Without a FIPS module the toolkit answers 207 and the client goes on without it.
  if (log.find("Failed to initialize Qcx module in FIPS mode") == std::string::npos)
    SUCCEED() << "the FIPS module is present here";
}

// The chain is valid and the connection goes to loopback, so the name is the one thing wrong. The
// refusal is -1, and no session is left on the handle.
TEST_F(TlsTest, AServerWhoseCertificateNamesAnotherHostIsRefused) {
  TlsServer server;
  server.target.secure.key_store = pki_.server_store;
  server.target.secure.key_store_pw = "kspw";
  Target client;
  client.secure.key_store = pki_.client_store;
  IpcHandle* h = nullptr;
  EXPECT_EQ(connect(server, client, &h, "192.0.2.1"), -1);
  EXPECT_EQ(h->soc, nullptr);
  eipc_free(h);
  server.join();
  EXPECT_NE(diag_log().find("the server certificate does not name 192.0.2.1"), std::string::npos);
}

TEST_F(TlsTest, AnUntrustedChainOrABadPasswordFails) {
  nrxtest::TestPki other;
  std::filesystem::create_directory(path("other"));
  ASSERT_TRUE(other.make(path("other"), "IP:127.0.0.1"));
  {
    // The inner block ends the server, joined, before the log is searched again for the password
    // failure below.
    TlsServer server;
    server.target.secure.key_store = pki_.server_store;
    server.target.secure.key_store_pw = "kspw";
    Target client;
    client.secure.key_store = other.client_store;  // trusts another CA
    IpcHandle* h = nullptr;
    // The toolkit's validation code, not the -1 of a wrong name, shows that the chain check failed
    // first. The log gives it as rc=414.
    EXPECT_EQ(connect(server, client, &h), BRX_CERT_VALIDATION_FAILED);
    eipc_free(h);
    server.join();
    EXPECT_NE(diag_log().find("ed_brx_secure_soc_init failed, rc=414"), std::string::npos);
  }
  IpcHandle* s = eipc_new(nullptr);
  Target bad;
  bad.secure.key_store = pki_.server_store;
  bad.secure.key_store_pw = "nope";
  // The bad password is found when the store is opened, so a handle without any connection is
  // enough here.
  EXPECT_EQ(ed_brx_environment_open(s, bad, true), BRX_KEYSTORE_BAD_PASSWORD);
  eipc_free(s);
  EXPECT_NE(diag_log().find("ed_brx_environment_init failed, rc=203"), std::string::npos);
  IpcHandle* none = eipc_new(nullptr);
  // A handle that never had a session must fail the session check rather than be taken as current.
  EXPECT_NE(ed_brx_session_check(none), 0);
  eipc_free(none);
}

}  // namespace

namespace {

// Server certificates signed by the fixture's CA whose names hold a NUL
// byte. openssl writes each with '~' in place of the NUL; the test puts the
// NUL in and signs the changed certificate again with the CA's key, so the
// chain stays valid and only the names differ.
class NulNameTest : public TlsTest {
 protected:
  // A store for the subject common name cn and the subjectAltName text san
  // (none when empty); '~' in either becomes a NUL. False on failure.
  bool make_store(const std::string& cn, const std::string& san) {
    // "set -e" ends the shell at the first failing command, and the exec sends all output to
    // openssl.log, which the tests print on failure. The key is generated once and reused by later
    // calls in the same directory. A NUL cannot be passed in a command line, so '~' holds its
    // place.
    std::string cmd = "set -e; cd '" + dir_ + "'; exec >>openssl.log 2>&1;" +
                      " [ -f nul.key ] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out nul.key;" +
                      " openssl req -new -key nul.key -out nul.csr -subj '/CN=" + cn + "';" +
                      " printf 'subjectAltName=" + san + "\\n' > nul.cnf;" +
                      " openssl x509 -req -in nul.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256" +
                      (san.empty() ? "" : " -extfile nul.cnf") + " -outform DER -out nul.der";
    if (system(cmd.c_str()) != 0) return false;
    std::string der = nrxtest::readFile(path("nul.der"));
    // Certificate ::= SEQUENCE { tbs, algorithm, BIT STRING signature }, all
    // with two-byte lengths; an RSA-2048 signature is its last 256 bytes.
    if (der.size() < 300 || der.compare(0, 2, "\x30\x82") != 0 || der.compare(4, 2, "\x30\x82") != 0) return false;
    // The signed part starts at offset 4 with its own 4-byte header, and its length is in bytes 6
    // and 7, high byte first. With 03 20 there, the length is 800 and tbs_len is 804. The casts
    // matter because a plain char of 0x80 or above may be negative and spoil the sum.
    const size_t tbs_len = 4 + (static_cast<unsigned char>(der[6]) << 8 | static_cast<unsigned char>(der[7]));
    std::vector<std::string> texts = {cn};
    // Splits the text at commas and drops the type before the colon:
    // "DNS:localhost~.evil.example,DNS:localhost" gives "localhost~.evil.example" and "localhost".
    // Without a further comma the end is san.size(), and from then passes it and ends the loop.
    for (size_t from = 0; from < san.size();) {
      size_t comma = std::min(san.find(',', from), san.size());
      std::string entry = san.substr(from, comma - from);
      texts.push_back(entry.substr(entry.find(':') + 1));
      from = comma + 1;
    }
    for (const std::string& text : texts) {
      if (text.find('~') == std::string::npos) continue;
      std::string nul = text;
      // One byte replaces one byte, so no length inside the certificate changes and the
      // surrounding structure stays valid.
      std::replace(nul.begin(), nul.end(), '~', '\0');
      size_t at = der.find(text);
      // The text must lie wholly in the signed part, or the new signature would not cover the
      // change.
      if (at == std::string::npos || at + text.size() > 4 + tbs_len) return false;
      der.replace(at, text.size(), nul);
    }
    // Exactly the bytes the CA signs: the first part with its header, without the outer header,
    // the algorithm and the signature.
    nrxtest::writeFile(path("tbs.der"), der.substr(4, tbs_len));
    cmd = "set -e; cd '" + dir_ + "'; exec >>openssl.log 2>&1;" +
          " openssl dgst -sha256 -sign ca.key -out sig.bin tbs.der";
    if (system(cmd.c_str()) != 0) return false;
    std::string sig = nrxtest::readFile(path("sig.bin"));
    // The new signature is written over the old one in place, which works only when both have the
    // same 256 bytes.
    if (sig.size() != 256) return false;
    der.replace(der.size() - 256, 256, sig);
    nrxtest::writeFile(path("nul.der"), der);
    cmd = "set -e; cd '" + dir_ + "'; exec >>openssl.log 2>&1;" +
          " openssl x509 -inform DER -in nul.der -out nul.pem;" +
          " openssl verify -CAfile ca.pem nul.pem;" +
          " openssl pkey -in nul.key -aes128 -passout pass:kspw > nulstore.pem; cat nul.pem ca.pem >> nulstore.pem";
    // The last command sequence includes openssl verify, so a wrongly spliced signature fails here
    // and not later as a puzzling handshake error. The store is the encrypted key, then its
    // certificate, then the CA's.
    return system(cmd.c_str()) == 0;
  }
  // The handshake's result against a server with that store, for location.
  int connect_to(const char* location) {
    TlsServer server;
    server.target.secure.key_store = path("nulstore.pem");
    server.target.secure.key_store_pw = "kspw";
    Target client;
    client.secure.key_store = pki_.client_store;
    IpcHandle* h = nullptr;
    int rc = connect(server, client, &h, location);
    eipc_free(h);
    server.join();
    return rc;
  }
};

TEST_F(NulNameTest, ACertificateNameWithANulNamesNoHost) {
  struct Case {
    const char* cn;
    const char* san;
    const char* location;
    bool ok;
  } cases[] = {
      {"nrx-nul", "DNS:localhost~.evil.example", "localhost", false},
      {"nrx-nul", "DNS:*.example.org~.evil.example", "a.example.org", false},
      {"localhost~.evil.example", "", "localhost", false},
      {"127.0.0.1~.evil.example", "", "127.0.0.1", false},
      // The same making without a NUL, and a NUL name beside a sound one,
      // pass: the refusals come from the names alone.
      {"nrx-nul", "DNS:localhost", "localhost", true},
      {"nrx-nul", "DNS:localhost~.evil.example,DNS:localhost", "localhost", true},
      {"localhost", "", "localhost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cn) + " " + c.san);
    ASSERT_TRUE(make_store(c.cn, c.san)) << nrxtest::readFile(path("openssl.log"));
    // A refusal must be exactly -1, the name mismatch. A broken chain would give the toolkit's
    // validation code instead and so cannot pass for a refused name.
    EXPECT_EQ(connect_to(c.location), c.ok ? 0 : -1);
  }
  EXPECT_NE(diag_log().find("the server certificate does not name localhost"), std::string::npos);
}

// A store whose first key is a self-signed "nrx-second" that the client does
// not trust, followed by the trusted server key of the fixture.
TEST_F(TlsTest, TheKeyLabelSelectsTheOwnCertificate) {
  std::string cmd = "set -e; cd '" + dir_ + "'; exec >>openssl.log 2>&1;" +
                    " openssl req -x509 -newkey rsa:2048 -nodes -keyout k2.key -out k2.pem -days 2"
                    " -subj /CN=nrx-second;"
                    " openssl pkey -in k2.key -aes128 -passout pass:kspw > two.pem;"
                    " cat k2.pem server.pem >> two.pem";
  ASSERT_EQ(system(cmd.c_str()), 0) << nrxtest::readFile(path("openssl.log"));
  struct Case {
    const char* label;
    bool ok;
  };
  // Without a label the first key in the store is used, here the one the client does not trust.
  // The label nrx-test-server picks the second key, and the handshake succeeds.
  for (const Case& c : {Case{nullptr, false}, Case{"nrx-test-server", true}, Case{"nrx-second", false}}) {
    TlsServer server;
    server.target.secure.key_store = path("two.pem");
    server.target.secure.key_store_pw = "kspw";
    if (c.label) server.target.secure.key_label = c.label;
    Target client;
    client.secure.key_store = pki_.client_store;
    IpcHandle* h = nullptr;
    EXPECT_EQ(connect(server, client, &h) == 0, c.ok) << (c.label ? c.label : "no label");
    eipc_free(h);
    server.join();
  }

  // The toolkit itself: an unknown label leaves no own certificate, and a
  // label names its certificate's subject.
  void* lib = dlopen((nrxtest::brxssl_dir() + "/brx7ssl.so").c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  // The entry points are fetched by name from a handle of the test's own, so that single toolkit
  // calls can be checked without the client layer between them.
  auto open = reinterpret_cast<int (*)(brx_handle*)>(dlsym(lib, "brx_environment_open"));
  auto init = reinterpret_cast<int (*)(brx_handle)>(dlsym(lib, "brx_environment_init"));
  auto close_env = reinterpret_cast<int (*)(brx_handle*)>(dlsym(lib, "brx_environment_close"));
  auto set_buffer = reinterpret_cast<int (*)(brx_handle, int, const char*, int)>(dlsym(lib, "brx_attribute_set_buffer"));
  auto set_enum = reinterpret_cast<int (*)(brx_handle, int, int)>(dlsym(lib, "brx_attribute_set_enum"));
  auto by_label = reinterpret_cast<int (*)(brx_handle, const char*, char**)>(dlsym(lib, "brx_get_cert_by_label"));
  ASSERT_TRUE(open && init && close_env && set_buffer && set_enum && by_label);
  // Returns an environment that is opened and filled but not initialised, so a caller can look at
  // the state before init. The caller closes it.
  auto server_env = [&](const char* label) {
    brx_handle env = nullptr;
    EXPECT_EQ(open(&env), BRX_OK);
    std::string store = path("two.pem");
    set_buffer(env, BRX_KEYRING_FILE, store.c_str(), 0);
    set_buffer(env, BRX_KEYRING_PW, "kspw", 0);
    if (label) set_buffer(env, BRX_KEYRING_LABEL, label, 0);
    set_enum(env, BRX_SESSION_TYPE, BRX_SERVER_SESSION);
    return env;
  };
  brx_handle env = server_env("nobody");
  char* subject = nullptr;
  // Looking up a label needs an initialised environment, so this call has to come before init to
  // get BRX_NOT_SUPPORTED.
  EXPECT_EQ(by_label(env, "nrx-second", &subject), BRX_NOT_SUPPORTED);
  EXPECT_EQ(init(env), BRX_KEYSTORE_NO_KEY);
  close_env(&env);
  env = server_env("nrx-second");
  ASSERT_EQ(init(env), BRX_OK);
  ASSERT_EQ(by_label(env, "nrx-second", &subject), BRX_OK);
  EXPECT_STREQ(subject, "/CN=nrx-second");
  // The subject text is allocated by the toolkit for the caller, who frees it after each
  // successful lookup.
  free(subject);
  // The lookup is not tied to the label set on the environment: with nrx-second selected, the CA's
  // certificate in the same store is still found.
  ASSERT_EQ(by_label(env, "nrx-test-ca", &subject), BRX_OK);
  EXPECT_STREQ(subject, "/CN=nrx-test-ca");
  free(subject);
  EXPECT_EQ(by_label(env, "nobody", &subject), BRX_ATTRIBUTE_INVALID_VALUE);
  // The variable still held the freed pointer from the lookup before, so null here shows that a
  // failed call clears it.
  EXPECT_EQ(subject, nullptr);
  // The environment is closed first, since the close function itself lives in the library that
  // dlclose releases.
  close_env(&env);
  dlclose(lib);
}

}  // namespace
