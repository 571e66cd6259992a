// The key cache file: header, key doublet records, the pre-encryption key
// challenge, the whole-file lock and the load and save of a context's keys.
//
// A save writes a temporary file beside the named one (created exclusively,
// never through a link, checked on its descriptor), forces it to disk and
// renames it over the name, so a crash or a failed save leaves the old file
// or the new one. A load bounds every length by the bytes of the file.
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "byte_order.h"
#include "qz_cu_ext.h"
#include "skc_int.h"

// Expands to two arguments, file name and line, so it must stay the last item in an SKC_ERROR or
// trace argument list.
#define SKC_SRC skc__srcfilename(__FILE__), __LINE__

namespace {

constexpr uint32_t kMagic = 0xC5CECACF;
// Fixed layout, big-endian numbers: magic at 0, tag 0x10 and version at 4, tag 0x20 and key type
// at 7, tag 0x30 and record length at 12, tag 0x40 and read count at 15, tag 0x50 and key count at
// 17, tag 0x60 and flags at 22. The last flag byte is at 26, hence 27. updateHeader and the save
// use these offsets as bare numbers, so a change here must reach them too.
constexpr int32_t kHeader = 27;
// The bytes of a record besides its two payloads: 0x80, 0x81, a 4-byte length, 0x82 and another
// 4-byte length, 1 + 1 + 4 + 1 + 4 = 11.
constexpr int32_t kRecordHead = 11;
constexpr int32_t kChunk = 4096;
constexpr int kMaxReadCount = 10;

// Hook points of a save: 1 once the temporary file is checked, 2 after the header, 3 and up after
// each batch of records, 100 just before the rename and 101 after it.
void step(int n) {
  if (skc__test_save_step != nullptr) skc__test_save_step(n);
}

void traceShortRead(const char* name, int64_t got, int64_t asked) {
  if (!skc__tracing(SKC_TR_INFO, 1)) return;
  const int64_t v[] = {got, asked};
  skc__trace_values(SKC_TR_ID_SHORT_READ, name, 2, v);
}

// The header in host byte order. recordLength comes from 16 bits, so it lies in 0 to 65535.
// Neither it nor keyCount is checked against the file size here; the load does that for the record
// length.
struct Header {
  int32_t version;
  int32_t recordLength;
  int32_t readCount;
  uint32_t keyType;
  uint32_t keyCount;
  uint32_t flags;
};

void traceHeader(const char* name, const Header& h) {
  if (!skc__tracing(SKC_TR_INFO, 1)) return;
  const int64_t v[] = {h.version, h.readCount, h.keyType, h.keyCount, h.flags};
  skc__trace_values(SKC_TR_ID_HEADER_READ, name, 5, v);
}

int parseHeader(const char* name, const unsigned char* h, Header* out) {
  // Each tag byte is compared at its fixed offset, so a field that has moved or grown is refused
  // instead of being read as something else. The caller must have filled all 27 bytes.
  if (plat::loadBe32(h) != kMagic || h[4] != 0x10 || plat::loadBe16(h + 5) != 1 || h[7] != 0x20 ||
      !skc__is_session_key_type(plat::loadBe32(h + 8)) || h[12] != 0x30 || h[15] != 0x40)
    return SKC_ERROR(SEC_S_FILE_ERR, 520, name, SKC_SRC);
  // Checked apart from the tags so that a used-up file gets its own message. A stored count of 10
  // still passes; the load that follows stores 11, and the next parse refuses the file.
  if (h[16] > kMaxReadCount) return SKC_ERROR(SEC_S_FILE_ERR, 525, name, static_cast<int>(h[16]), SKC_SRC);
  if (h[17] != 0x50 || h[22] != 0x60) return SKC_ERROR(SEC_S_FILE_ERR, 520, name, SKC_SRC);
  out->version = 1;
  out->keyType = plat::loadBe32(h + 8);
  out->recordLength = static_cast<int32_t>(plat::loadBe16(h + 13));
  out->readCount = h[16];
  out->keyCount = plat::loadBe32(h + 18);
  out->flags = plat::loadBe32(h + 23);
  traceHeader(name, *out);
  return 0;
}

// One read of up to *length bytes: 0, 1 when fewer came (*length lowered),
// or 37.
int readBytes(const char* name, int fd, unsigned char* buf, int32_t* length) {
  skc_perf perf;
  skc__perf_begin(&perf, 2);
  // There is no loop here: a read that fails, even by a signal, is an error, and a short one is
  // reported through *length. The callers in this file treat both outcomes as a failure.
  ssize_t n = read(fd, buf, static_cast<size_t>(*length));
  skc__perf_end(&perf, SKC_TR_ID_PERF_READ, name);
  if (n < 0) return SKC_ERROR(SEC_S_FILE_IO_ERR, 523, name, fd, errno, SKC_SRC);
  if (n < *length) {
    traceShortRead(name, n, *length);
    SKC_ERROR(1, 524, name, static_cast<long long>(n), static_cast<long long>(*length), SKC_SRC);
    *length = static_cast<int32_t>(n);
    return 1;
  }
  return 0;
}

// Writes every byte and forces the file to disk.
int writeBytes(const char* name, int fd, const unsigned char* buf, size_t length) {
  skc_perf_scope whole(2, SKC_TR_ID_PERF_WRITE, name);
  skc_perf data;
  skc__perf_begin(&data, 3);
  while (length > 0) {
    // write may accept only part of the buffer. With 6700 bytes asked and 4096 taken, the next
    // round starts 4096 bytes further on with 2604 left.
    ssize_t n = write(fd, buf, length);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return SKC_ERROR(SEC_S_FILE_IO_ERR, 533, name, fd, errno, SKC_SRC);
    }
    buf += n;
    length -= static_cast<size_t>(n);
  }
  skc__perf_end(&data, SKC_TR_ID_PERF_WRITE_DATA, name);
  skc_perf_scope force(3, SKC_TR_ID_PERF_FORCE, name);
  // Success is returned only after fsync has succeeded, so a save that reaches its rename has
  // already forced all its content out. The price is one fsync for each call, even for a single
  // byte.
  while (fsync(fd) != 0) {
    if (errno != EINTR) return SKC_ERROR(SEC_S_FILE_IO_ERR, 536, name, fd, errno, SKC_SRC);
  }
  return 0;
}

// Rewrites one header field in place: tag 0x40 the read count, 0x50 the key
// count, 0x70 the challenge with its length.
int updateHeader(const char* name, int fd, int tag, const void* value) {
  unsigned char b[4];
  const unsigned char* data = b;
  size_t len = 0;
  off_t at = 0;
  sec_buffer_desc chal{};
  unsigned char* tmp = nullptr;
  switch (tag) {
    case 0x40:
      b[0] = *static_cast<const unsigned char*>(value);
      len = 1;
      at = 16;
      break;
    case 0x50:
      plat::storeBe32(b, *static_cast<const uint32_t*>(value));
      len = 4;
      at = 18;
      break;
    case 0x70:
      // The tag at offset 27 stays and only the length at 28 and the value at 30 are rewritten.
      // The new challenge must be as long as the one in place, because the first record follows
      // directly behind it.
      chal = *static_cast<const sec_buffer_desc*>(value);
      tmp = static_cast<unsigned char*>(malloc(static_cast<size_t>(chal.length) + 2));
      if (tmp == nullptr) {
        SKC_ERROR(SEC_S_ARGS_ERR, 89, "skc__keycache_update_header", chal.length + 2);
        return SEC_S_MEMORY_ERR;
      }
      plat::storeBe16(tmp, static_cast<uint32_t>(chal.length));
      memcpy(tmp + 2, chal.value, static_cast<size_t>(chal.length));
      data = tmp;
      len = static_cast<size_t>(chal.length) + 2;
      at = 28;
      break;
    default:
      // An unknown tag writes nothing and still reports success.
      return 0;
  }
  int rc = 0;
  // The caller is in the middle of reading or appending records through the same descriptor, so
  // the position is remembered here and put back after the write.
  const off_t here = lseek(fd, 0, SEEK_CUR);
  if (here < 0 || lseek(fd, at, SEEK_SET) < 0) {
    rc = SKC_ERROR(SEC_S_FILE_IO_ERR, 532, name, fd, errno, SKC_SRC);
  } else {
    rc = writeBytes(name, fd, data, len);
    // The position is restored even when the write failed, and an earlier error is kept in
    // preference to this one.
    if (lseek(fd, here, SEEK_SET) < 0 && rc == 0) rc = SKC_ERROR(SEC_S_FILE_IO_ERR, 532, name, fd, errno, SKC_SRC);
  }
  free(tmp);
  return rc;
}

// A cleanup handler that runs on cancellation and, through pthread_cleanup_pop(1), on the normal
// path. Closing the descriptor also gives up the fcntl lock held on the file.
void closeFd(void* arg) {
  int* fd = static_cast<int*>(arg);
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// The open files of a save, for the cancellation handler.
struct SaveFiles {
  // -1 means not open. target is the existing file, kept open only to hold its lock, and stays -1
  // when there was no such file.
  int target = -1;
  int temp = -1;
  // Owned, from malloc. Non-null means that a temporary file exists under this name and must be
  // removed if the save ends now.
  char* tempName = nullptr;
};

// Ends a save at whatever point it has reached, on success, failure or cancellation. The temporary
// file goes first and the target is closed last, so the lock covers the removal as well.
void dropSave(void* arg) {
  auto* s = static_cast<SaveFiles*>(arg);
  if (s->temp >= 0) close(s->temp);
  if (s->tempName != nullptr) unlink(s->tempName);
  if (s->target >= 0) close(s->target);
  free(s->tempName);
  *s = SaveFiles{};
}

// Forces the directory holding `name` to disk after a rename.
void syncDir(const char* name) {
  // dirname may change its argument and return a pointer into it, so it works on a copy that is
  // freed only after the open.
  char* copy = strdup(name);
  if (copy == nullptr) return;
  int fd = open(dirname(copy), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  free(copy);
  // Best effort: by now the new file is already in place, so a failure here is not reported to the
  // caller.
  if (fd < 0) return;
  while (fsync(fd) != 0 && errno == EINTR) {
  }
  close(fd);
}

// Opens the named file for a load: read-write, locked exclusively, and
// still the file the name refers to once the lock is held.
int openForLoad(const char* name, int* fdOut) {
  for (int attempt = 0;; ++attempt) {
    struct stat st;
    if (stat(name, &st) != 0) return SKC_ERROR(SEC_S_FILE_ERR, 519, name, errno, SKC_SRC);
    // Tested before the open, so that a name which refers to a FIFO or a device is not opened at
    // all.
    if (!S_ISREG(st.st_mode)) return SKC_ERROR(SEC_S_FILE_ERR, 541, name, SKC_SRC);
    // Write access is needed although this is a load: an exclusive fcntl lock requires it, and the
    // read count is rewritten in place.
    int fd = open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0) return SKC_ERROR(SEC_S_FILE_ERR, 540, name, errno, SKC_SRC);
    int rc = skc__lock_keycache_file(name, fd, 2);
    struct stat now, named;
    if (rc == 0 && fstat(fd, &now) != 0) rc = SKC_ERROR(SEC_S_FILE_ERR, 519, name, errno, SKC_SRC);
    if (rc != 0) {
      close(fd);
      return rc;
    }
    // A save renames its new file over the name; load that one instead.
    if (attempt < 8 && stat(name, &named) == 0 && (named.st_ino != now.st_ino || named.st_dev != now.st_dev)) {
      close(fd);
      continue;
    }
    if (!S_ISREG(now.st_mode)) {
      close(fd);
      return SKC_ERROR(SEC_S_FILE_ERR, 541, name, SKC_SRC);
    }
    *fdOut = fd;
    return 0;
  }
}

}  // namespace

extern "C" {

void (*skc__test_save_step)(int step) = nullptr;

int skc__lock_keycache_file(const char* name, int fd, int mode) {
  skc_perf_scope perf(1, SKC_TR_ID_PERF_LOCK, name);
  struct flock fl {};
  // Mode 1 asks for a shared lock and needs a descriptor open for reading; any other mode asks for
  // an exclusive one and needs a descriptor open for writing.
  fl.l_type = mode == 1 ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // A length of 0 reaches to the end of the file however far it grows, so the lock covers the
  // whole file.
  fl.l_len = 0;
  const time_t first = time(nullptr);
  for (;;) {
    // F_SETLK returns at once when another process holds the lock, which lets the loop keep its
    // own time limit instead of blocking without end.
    if (fcntl(fd, F_SETLK, &fl) == 0) return 0;
    const int e = errno;
    if (e != EAGAIN && e != EINTR && e != EACCES) return SKC_ERROR(SEC_S_FILE_ERR, 521, name, fd, e, SKC_SRC);
    // time counts whole seconds, so the real wait is between 2 and 3 seconds: begun at 10.9, it
    // gives up at 13.0, after 2.1 seconds.
    if (time(nullptr) - first >= 3) return SKC_ERROR(SEC_S_LOCK_TIMEOUT, 522, name, fd, SKC_SRC);
    usleep(31);
  }
}

int skc__keycache_generate_challenge(sec_key_t prekey, int32_t keyCount, sec_buffer_t out) {
  unsigned char count[4];
  // The plaintext is the key count as four big-endian bytes, 37 giving 00 00 00 25. The result
  // depends on both the key and the count, so whoever changes the count in a header must make a
  // new challenge. The caller releases out.
  plat::storeBe32(count, static_cast<uint32_t>(keyCount));
  sec_buffer_desc in{4, count};
  out->length = 0;
  out->value = nullptr;
  int rc = skc__encrypt(prekey, &in, out);
  if (rc == -1) return SKC_ERROR(SEC_S_KEY_ERR, 516, prekey->type);
  return rc;
}

// Encodes one doublet as 0x80, 0x81, length, key, 0x82, length, enckey. With a 24-byte key and a
// 32-byte enckey the total is 11 + 24 + 32 = 67, 0x82 is at offset 30 and enckey starts at 35.
// Without withKey the first length is 0 and the reader derives the key from enckey.
int skc__marshal_keydblet(const skc_key_doublet* d, int withKey, unsigned char* buf, int32_t* length) {
  skc_perf_scope perf(2, SKC_TR_ID_PERF_ENCODE, "skc__marshal_keydblet");
  sec_buffer_desc key{};
  if (withKey) {
    int rc = sec_marshal_typed_key(&d->key, &key);
    if (rc != 0) return rc;
  }
  const int64_t total = int64_t{kRecordHead} + key.length + d->enckey.length;
  // The header keeps the record length in 16 bits, so a record above 65535 bytes could not be
  // described there.
  if (d->enckey.length < 0 || (d->enckey.length > 0 && d->enckey.value == nullptr) || total > UINT16_MAX) {
    sec_release_buffer(&key);
    return SKC_ERROR(SEC_S_INTERNAL_ERR, 511, SKC_SRC);
  }
  // Also serves as the size query: a null buf sets *length to the needed size and returns
  // SEC_S_MEMORY_ERR, which the save expects as the good answer. *length need not hold a
  // meaningful value in that case.
  if (buf == nullptr || total > *length) {
    sec_release_buffer(&key);
    const int32_t given = buf == nullptr ? static_cast<int32_t>(total) : *length;
    *length = static_cast<int32_t>(total);
    return SKC_ERROR(SEC_S_MEMORY_ERR, 530, given, *length, SKC_SRC);
  }
  buf[0] = 0x80;
  buf[1] = 0x81;
  plat::storeBe32(buf + 2, static_cast<uint32_t>(key.length));
  if (key.length > 0) memcpy(buf + 6, key.value, static_cast<size_t>(key.length));
  unsigned char* p = buf + 6 + key.length;
  p[0] = 0x82;
  plat::storeBe32(p + 1, static_cast<uint32_t>(d->enckey.length));
  if (d->enckey.length > 0) memcpy(p + 5, d->enckey.value, static_cast<size_t>(d->enckey.length));
  *length = static_cast<int32_t>(total);
  sec_release_buffer(&key);
  return 0;
}

int skc__unmarshal_keydblet(const unsigned char* rec, int32_t length, sec_key_t prekey, skc_key_doublet* d) {
  skc_perf_scope perf(2, SKC_TR_ID_PERF_DECODE, "skc__unmarshal_keydblet");
  // At least 11 bytes must be present before the fixed parts are touched, which also keeps length
  // - kRecordHead from going below zero in the unsigned comparisons further down.
  if (length < kRecordHead || rec[0] != 0x80 || rec[1] != 0x81)
    return SKC_ERROR(SEC_S_KEY_ERR, 531, SKC_SRC);
  const uint32_t l1 = plat::loadBe32(rec + 2);
  // With l1 at most length - 11, the 0x82 at 6 + l1 and the four length bytes up to 10 + l1 lie
  // inside the record. The bound is tested first because rec[6 + l1] relies on it.
  if (l1 > static_cast<uint32_t>(length - kRecordHead) || rec[6 + l1] != 0x82)
    return SKC_ERROR(SEC_S_KEY_ERR, 531, SKC_SRC);
  const uint32_t l2 = plat::loadBe32(rec + 7 + l1);
  // l1 is subtracted from the limit rather than added to l2, since a sum of two 32-bit values from
  // the file could wrap. For a 67-byte record with l1 = 24, l2 may be at most 32.
  if (l2 > static_cast<uint32_t>(length - kRecordHead) - l1) return SKC_ERROR(SEC_S_KEY_ERR, 531, SKC_SRC);
  // kb and kp only point into the caller's record buffer, so they must not be released.
  sec_buffer_desc kb{static_cast<int32_t>(l2), const_cast<unsigned char*>(rec + 11 + l1)};
  int rc;
  // A stored key is decoded as it is. An empty one marks a record written with a pre-encryption
  // key, and the clear key is then obtained from enckey with prekey.
  if (l1 > 0) {
    sec_buffer_desc kp{static_cast<int32_t>(l1), const_cast<unsigned char*>(rec + 6)};
    rc = sec_unmarshal_typed_key(&kp, &d->key);
  } else {
    rc = sec_skc_process_key(nullptr, prekey, &kb, &d->key);
  }
  if (rc != 0) {
    // After a failure d owns nothing, here and on the allocation failure below, so the caller
    // frees just the struct.
    d->key = sec_key_desc{};
    return SKC_ERROR(SEC_S_KEY_ERR, 531, SKC_SRC);
  }
  d->enckey = sec_buffer_desc{};
  if (l2 > 0) {
    d->enckey.value = static_cast<unsigned char*>(malloc(l2));
    if (d->enckey.value == nullptr) {
      sec_release_typed_key(&d->key);
      return SKC_ERROR(SEC_S_MEMORY_ERR, 89, "skc__umarshal_keydblet:10", static_cast<int>(l2));
    }
    memcpy(d->enckey.value, kb.value, l2);
    d->enckey.length = static_cast<int32_t>(l2);
  }
  return 0;
}

int skc__read_keycache_header(const char* name, int32_t* version, int32_t* readCount, uint32_t* keyType,
                              int32_t* keyCount, uint32_t* flags) {
  skc_perf_scope perf(1, SKC_TR_ID_PERF_HEADER, name);
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SKC_ERROR(SEC_S_FILE_ERR, 540, name, errno, SKC_SRC);
  int rc = 0;
  // The push and pop macros must pair up in one block, so nothing may return between them.
  // Failures are therefore carried in rc, with each step running only while it is 0.
  pthread_cleanup_push(closeFd, &fd);
  struct stat st;
  unsigned char h[kHeader];
  int32_t n = kHeader;
  Header hd{};
  // A shared lock is enough, as nothing is changed: looking at the header does not raise the read
  // count.
  rc = skc__lock_keycache_file(name, fd, 1);
  if (rc == 0 && fstat(fd, &st) != 0) rc = SKC_ERROR(SEC_S_FILE_ERR, 519, name, errno, SKC_SRC);
  if (rc == 0 && st.st_size < kHeader) rc = SKC_ERROR(SEC_S_FILE_ERR, 520, name, SKC_SRC);
  if (rc == 0 && readBytes(name, fd, h, &n) != 0) rc = SKC_ERROR(SEC_S_FILE_ERR, 520, name, SKC_SRC);
  if (rc == 0) rc = parseHeader(name, h, &hd);
  if (rc == 0) {
    // Results are stored only when the whole header was accepted, and a null pointer skips that
    // value.
    if (version != nullptr) *version = hd.version;
    if (readCount != nullptr) *readCount = hd.readCount;
    if (keyType != nullptr) *keyType = hd.keyType;
    if (keyCount != nullptr) *keyCount = static_cast<int32_t>(hd.keyCount);
    if (flags != nullptr) *flags = hd.flags;
  }
  pthread_cleanup_pop(1);
  return rc;
}

// Adds the file's keys to the front of c's list. The steps are lock, header, challenge, then
// records. A failure partway leaves the keys already linked in the list, so a non-zero return does
// not mean that nothing was loaded. No lock on c is taken here.
int skc__read_keycache_file(skc_ctx* c) {
  const char* name = c->fileName;
  if (name == nullptr) return SKC_ERROR(SEC_S_TOKEN_ERR, 518, SKC_SRC);
  skc_perf_scope perf(1, SKC_TR_ID_PERF_LOAD, name);
  int64_t loaded = 0;
  int fd = -1;
  int rc = openForLoad(name, &fd);
  if (rc != 0) return rc;
  sec_buffer_desc expected{};
  unsigned char* chunk = nullptr;
  unsigned char* record = nullptr;
  pthread_cleanup_push(closeFd, &fd);
  do {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      rc = SKC_ERROR(SEC_S_FILE_ERR, 519, name, errno, SKC_SRC);
      break;
    }
    if (st.st_size < kHeader) {
      rc = SKC_ERROR(SEC_S_FILE_ERR, 520, name, SKC_SRC);
      break;
    }
    unsigned char h[kHeader];
    int32_t n = kHeader;
    skc_perf headerPerf;
    skc__perf_begin(&headerPerf, 1);
    if (readBytes(name, fd, h, &n) != 0) {
      rc = SKC_ERROR(SEC_S_FILE_ERR, 520, name, SKC_SRC);
      break;
    }
    Header hd{};
    rc = parseHeader(name, h, &hd);
    skc__perf_end(&headerPerf, SKC_TR_ID_PERF_HEADER, name);
    // A file with no keys is a successful load of nothing, and its read count is left alone.
    if (rc != 0 || hd.keyCount == 0) break;
    if (hd.keyType != c->keyType) {
      rc = SKC_ERROR(SEC_S_FILE_ERR, 543, name, SKC_SRC);
      break;
    }
    int64_t left = st.st_size - kHeader;
    const int32_t recLen = hd.recordLength;
    // A record needs at least its 11 fixed bytes, and one whole record must fit in what is left.
    // This also rules out a record length of 0, with which the copy loop could not advance.
    if (recLen < kRecordHead || left < recLen) {
      rc = SKC_ERROR(SEC_S_FILE_ERR, 527, name, SKC_SRC);
      break;
    }
    const bool hasPrekey = (c->state & SKC_ST_PREKEY) != 0;
    sec_key_t prekey = hasPrekey ? &c->prekey : nullptr;
    // Flag bit 0 says that the records need a pre-encryption key. File and context must agree, and
    // the two kinds of mismatch have separate messages.
    if (!(hd.flags & 1) && hasPrekey) {
      rc = SKC_ERROR(SEC_S_FILE_ERR, 542, name, SKC_SRC);
      break;
    }
    if ((hd.flags & 1) && !hasPrekey) {
      rc = SKC_ERROR(SEC_S_FILE_ERR, 526, name, SKC_SRC);
      break;
    }
    if (hd.flags & 1) {
      // The stored challenge is not decrypted. It is computed again from this context's key and
      // the header's key count, so a different key or an altered count shows up as a mismatch
      // before any record is decoded.
      rc = skc__keycache_generate_challenge(prekey, static_cast<int32_t>(hd.keyCount), &expected);
      if (rc != 0) break;
      unsigned char t[3];
      n = 3;
      if (readBytes(name, fd, t, &n) != 0 || t[0] != 0x70 || plat::loadBe16(t + 1) == 0) {
        rc = SKC_ERROR(SEC_S_FILE_ERR, 527, name, SKC_SRC);
        break;
      }
      const int32_t len = static_cast<int32_t>(plat::loadBe16(t + 1));
      if (len != expected.length) {
        rc = SKC_ERROR(SEC_S_FILE_ERR, 528, name, SKC_SRC);
        break;
      }
      auto* got = static_cast<unsigned char*>(malloc(static_cast<size_t>(len)));
      if (got == nullptr) {
        rc = SKC_ERROR(SEC_S_MEMORY_ERR, 89, "skc__read_keycache_file:20", len);
        break;
      }
      n = len;
      const bool whole = readBytes(name, fd, got, &n) == 0;
      const bool same = whole && memcmp(got, expected.value, static_cast<size_t>(len)) == 0;
      free(got);
      if (!whole) {
        rc = SKC_ERROR(SEC_S_FILE_ERR, 527, name, SKC_SRC);
        break;
      }
      if (!same) {
        rc = SKC_ERROR(SEC_S_FILE_ERR, 528, name, SKC_SRC);
        break;
      }
      // The tag, its 2-byte length and the challenge itself are used up, so the room for a first
      // record is tested again.
      left -= 3 + len;
      if (left < recLen) {
        rc = SKC_ERROR(SEC_S_FILE_ERR, 527, name, SKC_SRC);
        break;
      }
    }
    chunk = static_cast<unsigned char*>(malloc(kChunk));
    if (chunk == nullptr) {
      rc = SKC_ERROR(SEC_S_MEMORY_ERR, 89, "skc__read_keycache_file:30", kChunk);
      break;
    }
    record = static_cast<unsigned char*>(malloc(static_cast<size_t>(recLen)));
    if (record == nullptr) {
      rc = SKC_ERROR(SEC_S_MEMORY_ERR, 89, "skc__read_keycache_file:40", recLen);
      break;
    }
    uint32_t remaining = hd.keyCount;
    int32_t have = 0;  // bytes of a partial record carried over
    bool counted = false;
    while (remaining > 0 && rc == 0) {
      skc_perf readPerf;
      skc__perf_begin(&readPerf, 2);
      ssize_t got = read(fd, chunk, kChunk);
      skc__perf_end(&readPerf, SKC_TR_ID_PERF_READ, name);
      if (got < 0) {
        rc = SKC_ERROR(SEC_S_FILE_IO_ERR, 523, name, fd, errno, SKC_SRC);
        break;
      }
      if (got < kChunk) traceShortRead(name, got, kChunk);
      // End of file before keyCount records were read ends the loop with rc unchanged, and the
      // keys linked so far stay.
      if (got == 0) break;
      int32_t at = 0;
      while (at < got && remaining > 0) {
        // Records run across chunk borders. With 67-byte records a 4096-byte chunk holds 61 of
        // them, 4087 bytes, and the last 9 bytes wait in record until the next chunk supplies the
        // other 58.
        const int32_t take = std::min<int32_t>(recLen - have, static_cast<int32_t>(got) - at);
        memcpy(record + have, chunk + at, static_cast<size_t>(take));
        have += take;
        at += take;
        if (have < recLen) break;
        have = 0;
        auto* d = static_cast<skc_key_doublet*>(calloc(1, sizeof(skc_key_doublet)));
        if (d == nullptr) {
          rc = SKC_ERROR(SEC_S_MEMORY_ERR, 89, "skc__read_keycache_file:40",
                         static_cast<int>(sizeof(skc_key_doublet)));
          break;
        }
        rc = skc__unmarshal_keydblet(record, recLen, prekey, d);
        if (rc != 0) {
          free(d);
          break;
        }
        // The read count goes up once per load, when the first record has decoded properly and
        // before its key is linked. If the count cannot be written, that key is released and none
        // is handed out.
        if (!counted) {
          const unsigned char next = static_cast<unsigned char>(hd.readCount + 1);
          rc = updateHeader(name, fd, 0x40, &next);
          if (rc != 0) {
            skc__release_doublet(d);
            break;
          }
          counted = true;
          c->lastLoad = time(nullptr);
        }
        // Each key goes in front, so records A, B, C end up as C, B, A ahead of what was there.
        // tail is set only when the list was empty.
        d->next = c->head;
        c->head = d;
        if (c->tail == nullptr) c->tail = d;
        ++c->cached;
        ++loaded;
        --remaining;
      }
    }
  } while (false);
  free(chunk);
  free(record);
  sec_release_buffer(&expected);
  pthread_cleanup_pop(1);
  if (skc__tracing(SKC_TR_INFO, 1)) {
    const int64_t v[] = {loaded};
    skc__trace_values(SKC_TR_ID_RECORDS_READ, name, 1, v);
  }
  return rc;
}

// Writes the list of c in order. It returns 0, SEC_S_PARTIAL when a shorter but complete file was
// put in place, or an error. No lock on c is taken, so the list must not change during the call.
int skc__write_keycache_file(skc_ctx* c, int chunked) {
  const char* name = c->fileName;
  if (name == nullptr) return SKC_ERROR(SEC_S_TOKEN_ERR, 518, SKC_SRC);
  if (c->cached == 0 || c->head == nullptr) return SKC_ERROR(SEC_S_KEY_ERR, 535, name, SKC_SRC);
  skc_perf_scope perf(1, SKC_TR_ID_PERF_SAVE, name);
  int64_t recorded = 0;
  SaveFiles files;
  int rc = 0;
  const bool hasPrekey = (c->state & SKC_ST_PREKEY) != 0;
  sec_key_t prekey = hasPrekey ? &c->prekey : nullptr;
  sec_buffer_desc chal{};
  unsigned char* buf = nullptr;
  pthread_cleanup_push(dropSave, &files);
  do {
    // The file in place, when there is one, is held locked until the new
    // one has replaced it, which keeps loads and other saves out.
    for (;;) {
      struct stat st;
      // lstat looks at the name itself, so a symbolic link fails the regular file test. A missing
      // file is no error: the save goes on without a target to lock.
      if (lstat(name, &st) != 0) {
        if (errno != ENOENT) rc = SKC_ERROR(SEC_S_FILE_ERR, 519, name, errno, SKC_SRC);
        break;
      }
      if (!S_ISREG(st.st_mode)) {
        rc = SKC_ERROR(SEC_S_FILE_ERR, 541, name, SKC_SRC);
        break;
      }
      files.target = open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (files.target < 0) {
        // The file vanished between the lstat and the open, so both are tried again.
        if (errno == ENOENT) continue;
        rc = errno == ELOOP ? SKC_ERROR(SEC_S_FILE_ERR, 541, name, SKC_SRC)
                            : SKC_ERROR(SEC_S_FILE_ERR, 540, name, errno, SKC_SRC);
        break;
      }
      rc = skc__lock_keycache_file(name, files.target, 2);
      break;
    }
    if (rc != 0) break;
    const size_t nameLen = strlen(name);
    // The suffix takes 11 bytes with its terminator. Since it is added to the full name, the
    // temporary file lies in the same directory, and the rename stays within one file system.
    files.tempName = static_cast<char*>(malloc(nameLen + 12));
    if (files.tempName == nullptr) {
      rc = SKC_ERROR(SEC_S_MEMORY_ERR, 89, "skc__write_keycache_file:0", static_cast<int>(nameLen + 12));
      break;
    }
    memcpy(files.tempName, name, nameLen);
    memcpy(files.tempName + nameLen, ".tmpXXXXXX", 11);
    // Created exclusively (never through a link) with mode 0600.
    files.temp = mkostemp(files.tempName, O_CLOEXEC | O_NOFOLLOW);
    if (files.temp < 0) {
      // No file was created, so the name is dropped to keep dropSave from unlinking it.
      free(files.tempName);
      files.tempName = nullptr;
      rc = SKC_ERROR(SEC_S_FILE_ERR, 534, name, errno, SKC_SRC);
      break;
    }
    // The umask applies when a file is created but not to fchmod, so the mode is exactly 0600
    // afterwards.
    if (fchmod(files.temp, S_IRUSR | S_IWUSR) != 0) {
      rc = SKC_ERROR(SEC_S_FILE_ERR, 539, name, errno, SKC_SRC);
      break;
    }
    struct stat ts;
    if (fstat(files.temp, &ts) != 0 || !S_ISREG(ts.st_mode) || ts.st_nlink != 1 || ts.st_uid != geteuid()) {
      rc = SKC_ERROR(SEC_S_FILE_ERR, 541, name, SKC_SRC);
      break;
    }
    step(1);
    int32_t recLen = 0;
    // Asks for the encoded size of the first doublet. The header holds a single record length, so
    // all the others must encode to this same size.
    if (skc__marshal_keydblet(c->head, !hasPrekey, nullptr, &recLen) != SEC_S_MEMORY_ERR) {
      rc = SKC_ERROR(SEC_S_INTERNAL_ERR, 511, SKC_SRC);
      break;
    }
    cu_set_no_error_1();
    const int32_t cached = c->cached;
    if (hasPrekey) {
      rc = skc__keycache_generate_challenge(prekey, cached, &chal);
      if (rc != 0) break;
    }
    // Header, then the challenge when a pre-encryption key is in use.
    const size_t headLen = kHeader + (hasPrekey && chal.length > 0 ? 3 + static_cast<size_t>(chal.length) : 0);
    auto* head = static_cast<unsigned char*>(malloc(headLen));
    if (head == nullptr) {
      rc = SKC_ERROR(SEC_S_MEMORY_ERR, 89, "skc__keycache_write_header:10", static_cast<int>(headLen));
      break;
    }
    plat::storeBe32(head, kMagic);
    head[4] = 0x10;
    plat::storeBe16(head + 5, 1);
    head[7] = 0x20;
    plat::storeBe32(head + 8, c->keyType);
    head[12] = 0x30;
    plat::storeBe16(head + 13, static_cast<uint32_t>(recLen));
    head[15] = 0x40;
    // A new file starts with a read count of 0, so every save gives the keys a fresh allowance of
    // loads.
    head[16] = 0;
    head[17] = 0x50;
    plat::storeBe32(head + 18, static_cast<uint32_t>(cached));
    head[22] = 0x60;
    plat::storeBe32(head + 23, hasPrekey ? 1u : 0u);
    if (headLen > static_cast<size_t>(kHeader)) {
      head[27] = 0x70;
      plat::storeBe16(head + 28, static_cast<uint32_t>(chal.length));
      memcpy(head + 30, chal.value, static_cast<size_t>(chal.length));
    }
    rc = writeBytes(name, files.temp, head, headLen);
    free(head);
    if (rc != 0) break;
    step(2);
    // Chunked, the buffer is 4096 bytes, or one record if that is larger. Otherwise it holds the
    // whole list, and all records go out in one write.
    const int64_t bufLen = chunked ? std::max(kChunk, recLen) : int64_t{recLen} * cached;
    buf = bufLen <= INT32_MAX ? static_cast<unsigned char*>(malloc(static_cast<size_t>(bufLen))) : nullptr;
    if (buf == nullptr) {
      rc = SKC_ERROR(SEC_S_MEMORY_ERR, 89, chunked ? "skc__write_keycache_file:10" : "skc__write_keycache_file:20",
                     bufLen <= INT32_MAX ? static_cast<int>(bufLen) : -1);
      break;
    }
    int32_t written = 0, inBuf = 0, chunks = 0;
    int failure = 0;
    bool encodeFailed = false;
    for (skc_key_doublet* d = c->head; d != nullptr && failure == 0;) {
      int32_t len = recLen;
      if (!encodeFailed) {
        // A doublet whose size differs from recLen would shift every record behind it, so it ends
        // the save like a failed encoding. The records buffered before it are still written below.
        if (skc__marshal_keydblet(d, !hasPrekey, buf + int64_t{inBuf} * recLen, &len) != 0 || len != recLen) {
          failure = SKC_ERROR(SEC_S_INTERNAL_ERR, 511, SKC_SRC);
          encodeFailed = true;
        } else {
          ++inBuf;
          d = d->next;
        }
      }
      // Asks whether one more record would overflow the buffer. With 67-byte records and 4096
      // bytes this holds at 61, as 62 * 67 = 4154, and the batch is flushed before the next record
      // is encoded.
      const bool full = int64_t{inBuf + 1} * recLen > bufLen;
      if ((full || d == nullptr || encodeFailed) && inBuf > 0) {
        int w = writeBytes(name, files.temp, buf, static_cast<size_t>(inBuf) * static_cast<size_t>(recLen));
        if (w != 0) {
          failure = w;
          break;
        }
        // Only batches that were written and forced out count. Bytes left by a failed batch lie
        // beyond the count in the header, where a load does not decode them.
        written += inBuf;
        recorded = written;
        inBuf = 0;
        step(3 + chunks++);
      }
      if (encodeFailed) break;
    }
    // Nothing usable was stored, so the temporary file is dropped and the old file stays in place.
    if (written == 0) {
      rc = failure != 0 ? failure : SKC_ERROR(SEC_S_INTERNAL_ERR, 511, SKC_SRC);
      break;
    }
    // The header was written for all cached keys. If 61 of 100 got out, the count becomes 61, and
    // the challenge must be made again because it encrypts the count; otherwise a load would
    // refuse the file. Both happen before the rename, so no reader sees the old values.
    if (written < cached) {
      rc = updateHeader(name, files.temp, 0x50, &written);
      if (rc == 0 && hasPrekey) {
        sec_release_buffer(&chal);
        rc = skc__keycache_generate_challenge(prekey, written, &chal);
        if (rc == 0) rc = updateHeader(name, files.temp, 0x70, &chal);
      }
      if (rc != 0) break;
      // Kept in rc to the end, so the caller learns of the missing keys although the file is put
      // in place.
      rc = SEC_S_PARTIAL;
    }
    // An end mark after the last record. The load stops by the key count and does not examine it.
    const unsigned char end = 0xFF;
    int w = writeBytes(name, files.temp, &end, 1);
    if (w != 0) {
      rc = w;
      break;
    }
    step(100);
    // The name changes over in one step. A load waiting on the old file gets its lock when
    // dropSave closes target, sees another inode under the name and opens the new file.
    if (rename(files.tempName, name) != 0) {
      rc = SKC_ERROR(SEC_S_FILE_ERR, 534, name, errno, SKC_SRC);
      break;
    }
    free(files.tempName);
    // The temporary name no longer exists, so dropSave must not unlink it.
    files.tempName = nullptr;
    syncDir(name);
    step(101);
    if (rc == SEC_S_PARTIAL) SKC_ERROR(1, 538, name, written, cached, SKC_SRC);
  } while (false);
  free(buf);
  sec_release_buffer(&chal);
  pthread_cleanup_pop(1);
  // Traced on failure too; recorded then gives the records that reached the temporary file, even
  // if that file was dropped.
  if (skc__tracing(SKC_TR_INFO, 1)) {
    const int64_t v[] = {recorded, c->cached};
    skc__trace_values(SKC_TR_ID_RECORDS_WRITTEN, name, 2, v);
  }
  return rc;
}

}  // extern "C"
