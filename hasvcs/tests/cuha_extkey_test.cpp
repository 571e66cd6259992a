/*
 * Checks the key file calls byte by byte against files built by hand, and the entry calls directly
 * on single entries. The fixture gives each file test a directory of its own, where tests write
 * through the library and inspect the raw bytes, or plant raw bytes and read them through the
 * library. The default file name is tried in a child process with a private /var. Result codes
 * appear as plain numbers, which are the values of the CU_EXTKEY_ constants in the header.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "private_mounts.h"
#include "qz_cu_ext.h"
#include "qz_hasvcs.h"

namespace {

// Owns a fresh directory for each test; path_ names the key file in it, which does not exist until
// a test makes it.
class ExtKeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/extkeyXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
    path_ = dir_ + "/qz_cssk.kf";
  }
  // rmdir removes only an empty directory, so a test that creates other files must delete them
  // itself. Unlinking works on a file of mode 0, as it takes rights on the directory only.
  void TearDown() override {
    unlink(path_.c_str());
    unlink((path_ + ".tmp").c_str());
    rmdir(dir_.c_str());
  }
  // The writer leaves files with mode 0, so reading them back takes a user whom permission bits do
  // not stop, such as root.
  std::string bytes() {
    std::ifstream f(path_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void put(const std::string& b) { qel::testsupport::writeFile(path_, b); }
  std::string dir_, path_;
};

// be32(3) gives the bytes 00 00 00 03, whatever the byte order of the host.
std::string be32(uint32_t v) {
  uint32_t b = htonl(v);
  return std::string(reinterpret_cast<char*>(&b), 4);
}

// The length is given because the constructor would otherwise stop at the null and drop the eighth
// byte.
const std::string kMagic("EXTVKEY\0", 8);

TEST_F(ExtKeyFile, ThreeKeysWrittenInTheFileFormatReadBackEqual) {
  // Plain text, an empty form, and bytes that begin with a null, which code treating forms as C
  // strings would lose.
  std::vector<std::string> forms = {"abc", std::string(), std::string("\x00\xff\x10\x20\x30", 5)};
  cu_ext_key_t in[3] = {};
  const uint32_t nodes[3] = {1, 2, 0xFFFFFFFFu}, iters[3] = {7, 0, 0x01020304};
  for (int i = 0; i < 3; ++i) {
    in[i].ext_ver = {nodes[i], iters[i]};
    in[i].marsh_buf.length = static_cast<int32_t>(forms[i].size());
    // These point into forms, which must therefore stay unchanged while in is used.
    in[i].marsh_buf.value = reinterpret_cast<unsigned char*>(forms[i].data());
  }
  ASSERT_EQ(cu_write_ext_key_file_1(path_.c_str(), in, 3), 0);
  std::string want = kMagic + be32(3);
  for (int i = 0; i < 3; ++i) want += be32(nodes[i]) + be32(iters[i]) + be32(static_cast<uint32_t>(forms[i].size())) + forms[i];
  // 56 bytes in all: 12 for magic and count, 36 for three headers, 8 for the forms of 3, 0 and 5
  // bytes.
  EXPECT_EQ(bytes(), want);
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  // The temporary name is gone after the rename.
  EXPECT_NE(access((path_ + ".tmp").c_str(), F_OK), 0);

  cu_ext_key_t* out = nullptr;
  int n = 0;
  ASSERT_EQ(cu_read_ext_key_file_1(path_.c_str(), &out, &n), 0);
  ASSERT_EQ(n, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].ext_ver.nodenum, nodes[i]);
    EXPECT_EQ(out[i].ext_ver.iterator, iters[i]);
    ASSERT_EQ(out[i].marsh_buf.length, static_cast<int32_t>(forms[i].size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out[i].marsh_buf.value), forms[i].size()), forms[i]);
    EXPECT_EQ(out[i].unmarshaled, 0);
    cu_free_ext_key_1(&out[i]);
    EXPECT_EQ(out[i].marsh_buf.value, nullptr);
  }
  free(out);

  // A rewrite replaces the whole file.
  ASSERT_EQ(cu_write_ext_key_file_1(path_.c_str(), in, 1), 0);
  // 27 bytes (12 + 12 + 3), with nothing left over from the longer file before.
  EXPECT_EQ(bytes(), kMagic + be32(1) + be32(1) + be32(7) + be32(3) + "abc");
}

// Whatever sits under the temporary name, a symbolic or a hard link to
// another file, is replaced and never written through.
TEST_F(ExtKeyFile, PlantedLinksAtTheTemporaryNameAreNotWrittenThrough) {
  const std::string victim = dir_ + "/victim", tmp = path_ + ".tmp";
  cu_ext_key_t k{};
  k.ext_ver = {1, 2};
  k.marsh_buf.length = 3;
  k.marsh_buf.value = reinterpret_cast<unsigned char*>(const_cast<char*>("abc"));
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic" : "hard");
    std::ofstream(victim) << "victim";
    // A known mode lets the check below notice a change made through the link.
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    ASSERT_EQ(symbolic ? symlink(victim.c_str(), tmp.c_str()) : link(victim.c_str(), tmp.c_str()), 0);
    ASSERT_EQ(cu_write_ext_key_file_1(path_.c_str(), &k, 1), 0);
    std::ifstream v(victim);
    std::string text((std::istreambuf_iterator<char>(v)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "victim");
    struct stat st{}, vs{};
    // lstat, unlike stat, would show a link left at path_ itself.
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    ASSERT_EQ(stat(victim.c_str(), &vs), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0u);
    // Catches the hard link case, where renaming the link would give both names the same inode.
    EXPECT_NE(st.st_ino, vs.st_ino);
    EXPECT_EQ(vs.st_mode & 07777, 0644u);
    EXPECT_EQ(bytes(), kMagic + be32(1) + be32(1) + be32(2) + be32(3) + "abc");
    // Removed so that the next round starts anew and TearDown finds the directory empty.
    unlink(victim.c_str());
  }
}

TEST_F(ExtKeyFile, MalformedFilesAreRefusedAndKeepNothing) {
  // A complete entry: 12 bytes of header and a 3-byte form.
  const std::string one = be32(1) + be32(2) + be32(3) + "abc";
  struct Case {
    std::string file;
    int rc;
  } cases[] = {
      {"", 15},
      {"EXTVKE", 15},
      {std::string("EXTVKEY\1", 8) + be32(0), 15},
      {std::string("eXTVKEY\0", 8) + be32(0), 15},
      {kMagic, 16},
      {kMagic + std::string("\0\0", 2), 16},
      {kMagic + be32(1), 16},
      {kMagic + be32(1) + be32(1) + be32(2), 16},
      {kMagic + be32(2) + one + be32(1) + be32(1) + be32(9) + "short", 16},
      {kMagic + be32(0xFFFFFFFFu) + one, 16},
      {kMagic + be32(1) + be32(1) + be32(1) + be32(0x80000000u) + "x", 2},
  };
  // In the case with two entries the first is read whole, then the second claims 9 bytes where 5
  // are left, so a filled entry has to be given up too. The count 0xFFFFFFFF fails the limit
  // before the array is allocated.
  for (const Case& c : cases) {
    put(c.file);
    // Values the reader would not produce, so any store into the outputs on a failure shows.
    cu_ext_key_t* out = reinterpret_cast<cu_ext_key_t*>(0x1);
    int n = -5;
    EXPECT_EQ(cu_read_ext_key_file_1(path_.c_str(), &out, &n), c.rc) << c.file.size();
    EXPECT_EQ(out, reinterpret_cast<cu_ext_key_t*>(0x1));
    EXPECT_EQ(n, -5);
  }
  // A count of 0 is a valid file: n goes from 9 to 0 and no array is made.
  put(kMagic + be32(0));
  cu_ext_key_t* out = nullptr;
  int n = 9;
  EXPECT_EQ(cu_read_ext_key_file_1(path_.c_str(), &out, &n), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(cu_read_ext_key_file_1((dir_ + "/none").c_str(), &out, &n), 11);
  EXPECT_EQ(cu_read_ext_key_file_1(path_.c_str(), nullptr, &n), 1);
  EXPECT_EQ(cu_read_ext_key_file_1(path_.c_str(), &out, nullptr), 1);
}

TEST_F(ExtKeyFile, WriteRefusalsLeaveTheOldFile) {
  put("old");
  cu_ext_key_t k{};
  // Refused for its arguments before any file is touched.
  EXPECT_EQ(cu_write_ext_key_file_1(path_.c_str(), &k, 0), 1);
  EXPECT_EQ(cu_write_ext_key_file_1(path_.c_str(), nullptr, 1), 1);
  // The directory does not exist, so the temporary file cannot be created.
  EXPECT_EQ(cu_write_ext_key_file_1((dir_ + "/no/such").c_str(), &k, 1), 11);
  // The rename fails over a directory: the temporary file stays.
  std::string sub = dir_ + "/sub";
  // A directory sits under the target name, and a file cannot be renamed over it.
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((sub + "/x").c_str(), 0700), 0);
  EXPECT_EQ(cu_write_ext_key_file_1((sub + "/x").c_str(), &k, 1), 14);
  EXPECT_EQ(access((sub + "/x.tmp").c_str(), F_OK), 0);
  // TearDown knows only path_, so these are removed by hand.
  unlink((sub + "/x.tmp").c_str());
  rmdir((sub + "/x").c_str());
  rmdir(sub.c_str());
  EXPECT_EQ(bytes(), "old");

  // Set before each of the two calls: a null name needs the cluster's name, so both end with 3
  // before any file is opened.
  cu_test_fail_cluster_info(5);
  cu_ext_key_t* out = nullptr;
  int n = 0;
  EXPECT_EQ(cu_write_ext_key_file_1(nullptr, &k, 1), 3);
  cu_test_fail_cluster_info(5);
  EXPECT_EQ(cu_read_ext_key_file_1(nullptr, &out, &n), 3);
}

TEST(ExtKey, DefaultFileNameNamesTheCluster) {
  // /var/qz is the child's own, in a private mount namespace.
  pid_t pid = fork();
  if (pid == 0) {
    // The child reports through its exit code, which tells the parent the step that failed; 100
    // means the private mounts could not be set up. _exit skips the exit handlers and buffers
    // inherited from the parent.
    if (!qel::testsupport::enterPrivatePaths({{"/var", {"qz"}}})) _exit(100);
    mkdir("/var/qz", 0755);
    mkdir("/var/qz/clus", 0755);
    mkdir("/var/qz/clus/cfg", 0755);
    cu_cluster_info_t info{};
    strcpy(info.cu_cluster_name, "clus");
    cu_test_set_cluster_info(&info);
    cu_ext_key_t k{};
    k.ext_ver = {4, 5};
    if (cu_write_ext_key_file_1(nullptr, &k, 1) != 0) _exit(1);
    struct stat st{};
    // 24 bytes: 8 of magic, 4 of count and a 12-byte header, since the form of k is empty.
    if (stat("/var/qz/clus/cfg/qz_cssk.kf", &st) != 0 || st.st_size != 24) _exit(2);
    cu_ext_key_t* out = nullptr;
    int n = 0;
    if (cu_read_ext_key_file_1(nullptr, &out, &n) != 0 || n != 1 || out[0].ext_ver.iterator != 5) _exit(3);
    cu_free_ext_key_1(&out[0]);
    free(out);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Takes a generated key through marshalling and back and compares type, length and bytes, then
// tries a form that must be refused.
TEST(ExtKey, UnmarshalAndFree) {
  sec_key_desc key{};
  ASSERT_EQ(sec_generate_sym_key2(SEC_C_KEYTYPE_AES128_MD5, &key), 0);
  cu_ext_key_t e{};
  ASSERT_EQ(sec_marshal_typed_key(&key, &e.marsh_buf), 0);
  ASSERT_EQ(cu_unmarshal_ext_key_1(&e), 0);
  EXPECT_EQ(e.unmarshaled, 1);
  EXPECT_EQ(e.key.type, key.type);
  ASSERT_EQ(e.key.length, key.length);
  EXPECT_EQ(memcmp(e.key.value, key.value, static_cast<size_t>(key.length)), 0);
  cu_free_ext_key_1(&e);
  EXPECT_EQ(e.marsh_buf.value, nullptr);
  EXPECT_EQ(e.key.value, nullptr);
  sec_release_typed_key(&key);

  cu_ext_key_t bad{};
  bad.marsh_buf.length = 3;
  // Heap memory, because cu_free_ext_key_1 releases it below.
  bad.marsh_buf.value = static_cast<unsigned char*>(malloc(3));
  EXPECT_EQ(cu_unmarshal_ext_key_1(&bad), 17);
  EXPECT_EQ(bad.unmarshaled, 0);
  cu_free_ext_key_1(&bad);
  EXPECT_EQ(cu_unmarshal_ext_key_1(nullptr), 1);
}

// The node decides first, so {2, 0} ranks after {1, 9}; the iterator counts only between equal
// nodes. Exact differences are expected, not just their signs.
TEST(ExtKey, VersionsOrderByNodeThenIterator) {
  struct Case {
    cu_ext_key_ver_t a, b;
    int want;
  } cases[] = {
      {{2, 0}, {1, 9}, 1},
      {{3, 5}, {3, 7}, -2},
      {{3, 7}, {3, 7}, 0},
      {{0, 0}, {1, 0}, -1},
      {{0x80000000u, 0}, {0, 0}, INT32_MIN},  // differences wrap in 32 bits
      {{4, 0xFFFFFFFFu}, {4, 0}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(cu_cmp_ext_key_ver_1(c.a, c.b), c.want);
}

}  // namespace
