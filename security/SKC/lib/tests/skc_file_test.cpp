// The key cache file: its bytes, read counts, pre-encryption key checks,
// damaged files, the lock between processes and saves cut short by a kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files.h"
#include "temp_dir.h"
#include "SkcTestUtil.h"
#include "sec_skc.h"
#include "skc_int.h"

using namespace skctest;
using Bytes = std::vector<unsigned char>;

namespace {

using qel::testsupport::readBytes;
using qel::testsupport::writeFile;

// A context of the test's own for the file routines.
struct Ctx {
  skc_ctx c{};
  explicit Ctx(const std::string& file, uint32_t type = SEC_C_KEYTYPE_DES_MD5) {
    skc__ctx_defaults(&c);
    c.fileName = strdup(file.c_str());
    c.keyType = type;
  }
  Ctx(const Ctx&) = delete;
  ~Ctx() {
    for (skc_key_doublet* d = c.head; d != nullptr;) {
      skc_key_doublet* n = d->next;
      skc__release_doublet(d);
      d = n;
    }
    if (c.state & SKC_ST_PREKEY) sec_release_typed_key(&c.prekey);
    free(c.fileName);
  }
  void prekey(const sec_key_desc& k) {
    sec_buffer_desc b{};
    ASSERT_EQ(sec_marshal_typed_key(&k, &b), 0);
    ASSERT_EQ(sec_unmarshal_typed_key(&b, &c.prekey), 0);
    sec_release_buffer(&b);
    c.state |= SKC_ST_PREKEY;
  }
  void append(skc_key_doublet* d) {
    d->next = nullptr;
    if (c.tail != nullptr) c.tail->next = d; else c.head = d;
    c.tail = d;
    ++c.cached;
  }
  void generate(int n) {
    for (int i = 0; i < n; ++i) {
      skc_key_doublet* d = nullptr;
      ASSERT_EQ(skc__generate_key_doublet((c.state & SKC_ST_PREKEY) ? &c.prekey : nullptr, c.keyType, &d), 0);
      append(d);
    }
  }
  std::vector<Bytes> keys() const {
    std::vector<Bytes> v;
    for (skc_key_doublet* d = c.head; d != nullptr; d = d->next) v.push_back(bytesOf(d->key));
    return v;
  }
};

class SkcFile : public ::testing::Test {
 protected:
  qel::testsupport::TempDir tmp{"skc_file_"};
  std::string dir, file;
  void SetUp() override {
    dir = tmp.path;
    file = dir + "/keys.cache";
  }
};

// Marshalled DES key: type, version, length, then the bytes.
Bytes marshalled(unsigned char first) {
  Bytes b = {0, 1, 2, 2, 0, 0, 0, 1, 0, 0, 0, 8};
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(first + i));
  return b;
}

TEST_F(SkcFile, BytesAsLaidOutAndLoadedInReverse) {
  Ctx ctx(file);
  for (unsigned char first : {0x01, 0x11}) {
    auto* d = static_cast<skc_key_doublet*>(calloc(1, sizeof(skc_key_doublet)));
    Bytes m = marshalled(first);
    sec_buffer_desc in{static_cast<int32_t>(m.size()), m.data()};
    ASSERT_EQ(sec_unmarshal_typed_key(&in, &d->key), 0);
    ASSERT_EQ(sec_marshal_typed_key(&d->key, &d->enckey), 0);
    ctx.append(d);
  }
  ASSERT_EQ(skc__write_keycache_file(&ctx.c, 0), 0);
  Bytes want = {0xC5, 0xCE, 0xCA, 0xCF, 0x10, 0, 1, 0x20, 0, 1, 2, 2, 0x30, 0, 51,
                0x40, 0,    0x50, 0,    0,    0, 2, 0x60, 0, 0, 0, 0};
  for (unsigned char first : {0x01, 0x11}) {
    Bytes m = marshalled(first);
    Bytes rec = {0x80, 0x81, 0, 0, 0, 20};
    rec.insert(rec.end(), m.begin(), m.end());
    rec.insert(rec.end(), {0x82, 0, 0, 0, 20});
    rec.insert(rec.end(), m.begin(), m.end());
    want.insert(want.end(), rec.begin(), rec.end());
  }
  want.push_back(0xFF);
  EXPECT_EQ(readBytes(file), want);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The cached keys stay after a save; no temporary file is left.
  EXPECT_EQ(ctx.c.cached, 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

  Ctx back(file);
  ASSERT_EQ(skc__read_keycache_file(&back.c), 0);
  ASSERT_EQ(back.c.cached, 2);
  // Pushed at the head: the last record comes out first.
  const Bytes k1 = marshalled(0x01), k2 = marshalled(0x11);
  EXPECT_EQ(back.keys()[0], Bytes(k2.begin() + 12, k2.end()));
  EXPECT_EQ(back.keys()[1], Bytes(k1.begin() + 12, k1.end()));
  EXPECT_EQ(readBytes(file)[16], 1);
  EXPECT_NE(back.c.lastLoad, 0);
}

TEST_F(SkcFile, ChunkedAndWholeSavesWriteTheSameBytes) {
  Ctx ctx(file);
  ctx.generate(200);  // 51-byte records: several 4096-byte chunks
  ASSERT_EQ(skc__write_keycache_file(&ctx.c, 0), 0);
  Bytes whole = readBytes(file);
  ASSERT_EQ(skc__write_keycache_file(&ctx.c, 1), 0);
  EXPECT_EQ(readBytes(file), whole);
  EXPECT_EQ(whole.size(), 27u + 200u * 51u + 1u);
  Ctx back(file);
  ASSERT_EQ(skc__read_keycache_file(&back.c), 0);
  EXPECT_EQ(back.c.cached, 200);
}

TEST_F(SkcFile, ReadCountTenLoadsOnceMore) {
  Ctx ctx(file);
  ctx.generate(3);
  ASSERT_EQ(skc__write_keycache_file(&ctx.c, 0), 0);
  Bytes b = readBytes(file);
  b[16] = 10;
  writeFile(file, b);
  int32_t count = -1;
  ASSERT_EQ(sec__skc_read_keycache_header(file.c_str(), nullptr, &count, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(count, 10);
  {
    Ctx load(file);
    ASSERT_EQ(skc__read_keycache_file(&load.c), 0);
    EXPECT_EQ(load.c.cached, 3);
  }
  EXPECT_EQ(readBytes(file)[16], 11);
  Ctx again(file);
  EXPECT_EQ(skc__read_keycache_file(&again.c), SEC_S_FILE_ERR);
  EXPECT_EQ(recorded().number, 525);  // 2650-239
  EXPECT_EQ(again.c.cached, 0);
  // A new save starts the count again.
  ASSERT_EQ(skc__write_keycache_file(&ctx.c, 0), 0);
  EXPECT_EQ(readBytes(file)[16], 0);
}

TEST_F(SkcFile, PreEncryptionKeyMustMatch) {
  FreshKey des1(SEC_C_KEYTYPE_DES_MD5), des2(SEC_C_KEYTYPE_DES_MD5), aes(SEC_C_KEYTYPE_AES256_MD5);
  struct Case {
    const sec_key_desc* saved;
    const sec_key_desc* loaded;
    int rc, number;
  } cases[] = {
      {nullptr, &des1.k, SEC_S_FILE_ERR, 542},  // 2650-257
      {&des1.k, nullptr, SEC_S_FILE_ERR, 526},  // 2650-240
      {&des1.k, &des2.k, SEC_S_FILE_ERR, 528},  // 2650-242
      {&des1.k, &des1.k, 0, 0},
      {&aes.k, &aes.k, 0, 0},
  };
  for (const Case& c : cases) {
    Ctx save(file);
    if (c.saved != nullptr) save.prekey(*c.saved);
    save.generate(4);
    ASSERT_EQ(skc__write_keycache_file(&save.c, 0), 0);
    Bytes b = readBytes(file);
    if (c.saved != nullptr) {
      EXPECT_EQ(b[26], 1);  // flag bit 0
      EXPECT_EQ(b[27], 0x70);
      EXPECT_EQ(b[29], c.saved->type == SEC_C_KEYTYPE_AES256_MD5 ? 5 + 16 : 5 + 8);
      // Records carry no plain key.
      const size_t rec = 27 + 3 + b[29];
      EXPECT_EQ(Bytes(b.begin() + rec, b.begin() + rec + 6), (Bytes{0x80, 0x81, 0, 0, 0, 0}));
    }
    Ctx load(file);
    if (c.loaded != nullptr) load.prekey(*c.loaded);
    EXPECT_EQ(skc__read_keycache_file(&load.c), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(recorded().number, c.number);
      EXPECT_EQ(load.c.cached, 0);
    } else {
      std::vector<Bytes> want = save.keys();
      std::reverse(want.begin(), want.end());
      EXPECT_EQ(load.keys(), want);
      // Loaded key buffers still open under the pre-encryption key.
      sec_key_desc k{};
      ASSERT_EQ(sec_skc_process_key(nullptr, &load.c.prekey, &load.c.head->enckey, &k), 0);
      EXPECT_EQ(bytesOf(k), load.keys()[0]);
      sec_release_typed_key(&k);
    }
  }
}

TEST_F(SkcFile, DamagedFiles) {
  Ctx ctx(file);
  ctx.generate(3);
  ASSERT_EQ(skc__write_keycache_file(&ctx.c, 0), 0);
  const Bytes good = readBytes(file);
  struct Case {
    const char* what;
    Bytes bytes;
    int rc, number, loaded;
  };
  Bytes headerOnly(good.begin(), good.begin() + 27);
  headerOnly[21] = 0;  // key count 0
  Bytes cut(good.begin(), good.begin() + 27 + 51 + 20);
  Bytes badL1 = good;
  badL1[27 + 51 + 5] = 60;  // second record's L1 past its end
  Bytes badMagic = good;
  badMagic[0] = 0;
  Bytes zeroRec = good;
  zeroRec[13] = zeroRec[14] = 0;
  Bytes hugeCount = good;
  hugeCount[18] = 0x7F;
  Bytes otherTag = good;
  otherTag[22] = 0x61;
  Case cases[] = {
      {"header only, no keys", headerOnly, 0, 0, 0},
      {"cut inside a record", cut, 0, 0, 1},
      {"L1 beyond the record", badL1, SEC_S_KEY_ERR, 531, 1},
      {"short of a header", Bytes(good.begin(), good.begin() + 26), SEC_S_FILE_ERR, 520, 0},
      {"bad magic", badMagic, SEC_S_FILE_ERR, 520, 0},
      {"bad tag", otherTag, SEC_S_FILE_ERR, 520, 0},
      {"record length 0", zeroRec, SEC_S_FILE_ERR, 527, 0},
      {"key count beyond the records", hugeCount, 0, 0, 3},
  };
  for (const Case& c : cases) {
    writeFile(file, c.bytes);
    Ctx load(file);
    EXPECT_EQ(skc__read_keycache_file(&load.c), c.rc) << c.what;
    if (c.rc != 0) {
      EXPECT_EQ(recorded().number, c.number) << c.what;
    }
    EXPECT_EQ(load.c.cached, c.loaded) << c.what;
  }
  Ctx missing(dir + "/none");
  EXPECT_EQ(skc__read_keycache_file(&missing.c), SEC_S_FILE_ERR);
  EXPECT_EQ(recorded().number, 519);
  Ctx typed(file, SEC_C_KEYTYPE_3DES_MD5);
  writeFile(file, good);
  EXPECT_EQ(skc__read_keycache_file(&typed.c), SEC_S_FILE_ERR);
  EXPECT_EQ(recorded().number, 543);  // 2650-258
}

TEST_F(SkcFile, FailedSavesLeaveTheOldFile) {
  Ctx ctx(file);
  ctx.generate(2);
  ASSERT_EQ(skc__write_keycache_file(&ctx.c, 0), 0);
  const Bytes old = readBytes(file);
  Ctx empty(file);
  EXPECT_EQ(skc__write_keycache_file(&empty.c, 0), SEC_S_KEY_ERR);
  EXPECT_EQ(recorded().number, 535);
  EXPECT_EQ(readBytes(file), old);
  // A name that is a link or a directory is not written through.
  const std::string link = dir + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  Ctx viaLink(link);
  viaLink.generate(1);
  EXPECT_EQ(skc__write_keycache_file(&viaLink.c, 0), SEC_S_FILE_ERR);
  EXPECT_EQ(recorded().number, 541);
  EXPECT_EQ(readBytes(file), old);
  Ctx atDir(dir);
  atDir.generate(1);
  EXPECT_EQ(skc__write_keycache_file(&atDir.c, 0), SEC_S_FILE_ERR);
}

TEST_F(SkcFile, RecordThatCannotBeEncodedEndsASavePartly) {
  Ctx ctx(file);
  ctx.generate(3);
  // The second doublet's key buffer no longer has the first one's length:
  // shorter, or longer than the record has room for.
  skc_key_doublet* second = ctx.c.head->next;
  unsigned char* was = second->enckey.value;
  unsigned char longer[64] = {};
  for (int32_t change : {-1, 7}) {
    if (change > 0) second->enckey.value = longer;
    second->enckey.length += change;
    EXPECT_EQ(skc__write_keycache_file(&ctx.c, change > 0), SEC_S_PARTIAL) << change;
    EXPECT_EQ(recorded().number, 538);  // 2650-253
    second->enckey.length -= change;
  }
  second->enckey.value = was;
  Bytes b = readBytes(file);
  EXPECT_EQ(b[21], 1);  // key count rewritten
  EXPECT_EQ(b.size(), 27u + 51u + 1u);
  Ctx load(file);
  ASSERT_EQ(skc__read_keycache_file(&load.c), 0);
  EXPECT_EQ(load.keys(), std::vector<Bytes>{ctx.keys()[0]});
}

TEST_F(SkcFile, LockHeldByAnotherProcessTimesOut) {
  Ctx ctx(file);
  ctx.generate(1);
  ASSERT_EQ(skc__write_keycache_file(&ctx.c, 0), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(file.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
    (void)!write(ready[1], "x", 1);
    sleep(5);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  Ctx load(file);
  EXPECT_EQ(skc__read_keycache_file(&load.c), SEC_S_LOCK_TIMEOUT);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  EXPECT_EQ(recorded().number, 522);  // 2650-236
  const double secs = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
  EXPECT_GE(secs, 2.0);
  EXPECT_LE(secs, 3.5);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

int g_killAt = -1;
void killAtStep(int step) {
  if (step == g_killAt) raise(SIGKILL);
}

TEST_F(SkcFile, KillAtAnyStepOfASaveLeavesALoadableFile) {
  Ctx old(file);
  old.generate(5);
  ASSERT_EQ(skc__write_keycache_file(&old.c, 0), 0);
  Ctx fresh(file);
  fresh.generate(200);
  // 1 temporary file made, 2 header, 3-5 record chunks, 100 end marker,
  // 101 renamed.
  for (int step : {1, 2, 3, 4, 5, 100, 101}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_killAt = step;
      skc__test_save_step = killAtStep;
      _exit(skc__write_keycache_file(&fresh.c, 1));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << step;
    Ctx load(file);
    ASSERT_EQ(skc__read_keycache_file(&load.c), 0) << step;
    EXPECT_EQ(load.c.cached, step == 101 ? 200 : 5) << step;
    // Put the old file back for the next step.
    ASSERT_EQ(skc__write_keycache_file(&old.c, 0), 0);
  }
}

// The context's own load at start, save on sync and at the end.
TEST_F(SkcFile, ContextLoadsAtStartAndSavesOnSyncAndEnd) {
  sec_token_t tok = nullptr;
  ASSERT_EQ(sec_skc_alloc_context(&tok), 0);
  ASSERT_EQ(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, file.c_str()), 0);
  uint32_t on = 1;
  ASSERT_EQ(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_AUTOSYNC, &on), 0);
  // No file yet: started all the same, with the file problem recorded.
  EXPECT_EQ(sec_skc_start_context(tok), SEC_S_PARTIAL);
  EXPECT_EQ(recorded().number, 519);
  ASSERT_EQ(sec__skc_fullcache_wait(tok), 0);
  ASSERT_EQ(sec_skc_sync_context(tok, SEC_C_SKC_SYNC_CHUNKED), 0);
  int32_t keyCount = 0;
  ASSERT_EQ(sec__skc_read_keycache_header(file.c_str(), nullptr, nullptr, nullptr, &keyCount, nullptr), 0);
  EXPECT_GE(keyCount, 32);
  sec_skc_key_desc d{};
  int32_t len = sizeof d, count = 1;
  sec_skc_key_t keys = nullptr;
  ASSERT_EQ(sec_skc_get_keys2(tok, &d, &len, &count, &keys), 0);
  releaseDoublet(d);
  int32_t cachedAtEnd = 0;
  ASSERT_EQ(sec_skc_get_ctx_attribute(tok, SEC_C_SKC_ATTR_KEYCOUNT, &cachedAtEnd), 0);
  ASSERT_EQ(sec_skc_end_context(tok), 0);
  ASSERT_EQ(sec__skc_read_keycache_header(file.c_str(), nullptr, nullptr, nullptr, &keyCount, nullptr), 0);
  EXPECT_GE(keyCount, 31);

  ASSERT_EQ(sec_skc_alloc_context(&tok), 0);
  ASSERT_EQ(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, file.c_str()), 0);
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  int32_t loaded = 0;
  ASSERT_EQ(sec_skc_get_ctx_attribute(tok, SEC_C_SKC_ATTR_KEYCOUNT, &loaded), 0);
  EXPECT_GE(loaded, keyCount);
  int32_t readCount = -1;
  ASSERT_EQ(sec__skc_read_keycache_header(file.c_str(), nullptr, &readCount, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(readCount, 1);
  ASSERT_EQ(sec_skc_end_context(tok), 0);
}

}  // namespace
