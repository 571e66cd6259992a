// Key pairs for signing from a test key file per node.
#include "qz_sec_pair.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kSecret = 32;

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects 64 hex digits in either case, ending there or followed by a newline.
int readSecret(int fd, unsigned char out[kSecret]) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return SEC_E_BADFORM;
  // One byte more than digits and newline. What follows the newline is not examined.
  char text[2 * kSecret + 2];
  ssize_t n = read(fd, text, sizeof text);
  if (n < 2 * kSecret || (n > 2 * kSecret && text[2 * kSecret] != '\n')) return SEC_E_BADFORM;
  for (int i = 0; i < kSecret; ++i) {
    int hi = hexval(text[2 * i]), lo = hexval(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return SEC_E_BADFORM;
    // "a7" gives 10 and 7, which combine to 167.
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return 0;
}

// Returns -1, which is no library result, when the file already exists; the caller then reads that
// file instead.
int makeSecret(const char* path, unsigned char out[kSecret]) {
  sec_key_desc k{};
  int rc = sec_generate_sym_key2(SEC_C_KEYTYPE_AES256_MD5, &k);
  if (rc != 0) return rc;
  if (k.length != kSecret) {
    sec_release_typed_key(&k);
    return SEC_E_NOMEM;
  }
  memcpy(out, k.value, kSecret);
  sec_release_typed_key(&k);
  // O_EXCL lets only one of several processes create the file; the others get EEXIST.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? -1 : SEC_E_BADFORM;
  char text[2 * kSecret + 1];
  for (int i = 0; i < kSecret; ++i) snprintf(text + 2 * i, 3, "%02x", out[i]);
  // Replaces the terminator that the last snprintf wrote, so the file holds 65 bytes and no NUL.
  text[2 * kSecret] = '\n';
  bool ok = write(fd, text, sizeof text) == static_cast<ssize_t>(sizeof text) && fsync(fd) == 0;
  close(fd);
  // A partly written file would make each later read fail, so it is removed.
  if (!ok) unlink(path);
  return ok ? 0 : SEC_E_BADFORM;
}

int fill(const unsigned char secret[kSecret], sec_key_t key) {
  // Built through the marshalled form so the key owns what the library gives.
  unsigned char form[12 + kSecret];
  const uint32_t words[3] = {SEC_C_KEYTYPE_AES256_MD5, 1, kSecret};
  for (int w = 0; w < 3; ++w)
    for (int b = 0; b < 4; ++b) form[4 * w + b] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
  memcpy(form + 12, secret, kSecret);
  sec_buffer_desc in{static_cast<int32_t>(sizeof form), form};
  return sec_unmarshal_typed_key(&in, key);
}

}  // namespace

// Both keys are built from the same secret, but each owns its own memory and is released
// separately. The first call for a path creates the file, and later calls give the same pair.
extern "C" int sec_test_node_keypair(const char* path, sec_key_t priv, sec_key_t pub) {
  if (path == nullptr || *path == '\0' || priv == nullptr || pub == nullptr) return SEC_E_BADARG;
  unsigned char secret[kSecret];
  int rc;
  // A symbolic link at the path fails with an error other than ENOENT, so it ends in SEC_E_BADFORM
  // and no file is made.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    rc = readSecret(fd, secret);
    close(fd);
  } else if (errno == ENOENT) {
    rc = makeSecret(path, secret);
    if (rc == -1) {  // made meanwhile by another process
      fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      rc = fd < 0 ? SEC_E_BADFORM : readSecret(fd, secret);
      if (fd >= 0) close(fd);
    }
  } else {
    rc = SEC_E_BADFORM;
  }
  if (rc == 0) rc = fill(secret, priv);
  if (rc == 0) {
    rc = fill(secret, pub);
    // On failure the caller is left with nothing to release.
    if (rc != 0) sec_release_typed_key(priv);
  }
  memset(secret, 0, sizeof secret);
  return rc;
}
