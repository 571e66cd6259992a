#include "decoder/qel_dvs_buffer.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/types.h>

#include "byte_order.h"
#include "util/qel_memory.h"

namespace {

// Bytes in the file, or -1 when it cannot be sized (e.g. a pipe).
off_t fileSize(FILE* file) {
  off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  off_t size = ftello(file);
  if (fseeko(file, here, SEEK_SET) != 0) return -1;
  return size;
}

constexpr size_t kReadStep = 1000;

}  // namespace

void qel_translate(uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (words[i] != 0) words[i] = plat::swap32(words[i]);
  }
}

uint32_t qel_get_dvs_size(const void* dvs) {
  // The vector may sit at any byte offset: read the words bytewise.
  uint32_t mark, length;
  memcpy(&mark, dvs, sizeof mark);
  memcpy(&length, static_cast<const char*>(dvs) + 8, sizeof length);
  return mark == QEL_DVS_BYTE_ORDER_MARK ? length : plat::swap32(length);
}

InputStream* qel_read_dvs_buffer(FILE* file) {
  if (file == nullptr) return nullptr;
  char prefix[QEL_DVS_PREFIX_SIZE];
  if (fread(prefix, 1, sizeof prefix, file) != sizeof prefix) {
    fclose(file);
    return nullptr;
  }
  rewind(file);
  uint32_t length = qel_get_dvs_size(prefix);
  off_t size = fileSize(file);
  // The length word is outside input: it must fit the file and a stream.
  if (size < 0 || length < QEL_DVS_PREFIX_SIZE || static_cast<off_t>(length) > size ||
      length > static_cast<uint32_t>(INT32_MAX)) {
    fclose(file);
    return nullptr;
  }
  auto* block = static_cast<char*>(qel::mallocOrDie(length));
  size_t got = fread(block, 1, length, file);
  fclose(file);
  if (got != length) {
    qel_free(block);
    return nullptr;
  }
  InputStream* s = qel_createStream(0);
  s->start = block;
  s->input = block;
  s->eof = block + length;
  s->maxSize = static_cast<int32_t>(length);
  return s;
}

InputStream* qel_read_buffer(qel_fileDesc* fd) {
  if (fd == nullptr || fd->fileStream == nullptr) return nullptr;
  FILE* file = fd->fileStream;
  size_t room = kReadStep;
  size_t used = 0;
  auto* block = static_cast<char*>(qel::mallocOrDie(room));
  for (;;) {
    if (used == room) {
      // A stream's size is a signed 32-bit count.
      if (room > static_cast<size_t>(INT32_MAX) - kReadStep) {
        qel_free(block);
        return nullptr;
      }
      room += kReadStep;
      block = static_cast<char*>(qel::reallocOrDie(block, room));
    }
    errno = 0;
    size_t n = fread(block + used, 1, room - used, file);
    used += n;
    if (used == room) continue;
    if (feof(file)) break;
    if (ferror(file)) {
      if (errno == EINTR) {
        clearerr(file);
        continue;
      }
      qel_free(block);
      return nullptr;
    }
  }
  memset(block + used, 0, room - used);
  // The stream owns the whole block; its data ends after the bytes read.
  InputStream* s = qel_createStreamFromBuffer(block, static_cast<int32_t>(room));
  s->eof = block + used;
  return s;
}
