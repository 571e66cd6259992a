/*
 * Serves two kinds of file behind one set of calls: a named file, whose calls go on to a C library
 * stream, and a memory file, whose bytes sit in a list of blocks. The static functions hand the
 * call to the matching member, and the members that read, write or position branch on isNamed.
 * _fopen or _fadopt sets up the state the others rely on. _fwrite moves the current position and
 * the end of the data together, and _fread stops at that end.
 */
#include "base/IFile.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {
constexpr uint32_t kBlockLen = 1024;
// Blocks a memory file keeps for reuse when it is reopened for writing.
constexpr unsigned int kKeptBlocks = 10;
}  // namespace

IFile::IFile()
    : _path(nullptr),
      _file(nullptr),
      blocklen(kBlockLen),
      lastpos(0),
      lastblock(0),
      curpos(0),
      mode(kClosed),
      eof(false),
      curblock(0) {}

// Only the stream and the path need closing here; the memory blocks go with the destructor of
// memblocks.
IFile::~IFile() { closeNamed(); }

IFile* IFile::fopen(char const* path, char const* mode, IFile* file) {
  IFile* f = file != nullptr ? file : new IFile;
  if (f->_fopen(path, mode)) return f;
  // Only an IFile made by this call is deleted; one passed in stays with its caller. errno is put
  // back because the destructor calls library functions that may change it.
  if (file == nullptr) {
    const int saved = errno;
    delete f;
    errno = saved;
  }
  return nullptr;
}

IFile* IFile::fadopt(FILE* stream, char const* path, IFile* file) {
  IFile* f = file != nullptr ? file : new IFile;
  if (f->_fadopt(stream, path)) return f;
  if (file == nullptr) {
    const int saved = errno;
    delete f;
    errno = saved;
  }
  return nullptr;
}

unsigned int IFile::fread(void* buffer, unsigned int size, unsigned int count, IFile* file) {
  return file->_fread(buffer, size, count);
}

unsigned int IFile::fwrite(void const* buffer, unsigned int size, unsigned int count,
                           IFile* file) {
  return file->_fwrite(buffer, size, count);
}

int IFile::fclose(IFile* file) { return file->_fclose(); }
int IFile::feof(IFile* file) { return file->_feof(); }
long IFile::ftell(IFile* file) { return file->_ftell(); }
int IFile::fseek(IFile* file, long offset, int whence) { return file->_fseek(offset, whence); }
int IFile::ferror(IFile* file) { return file->_ferror(); }
int IFile::fflush(IFile* file) { return file->_fflush(); }

void IFile::closeNamed() {
  // Each part is tested or freed on its own, since a failed open leaves a path copy without a
  // stream.
  if (_file != nullptr) ::fclose(_file);
  _file = nullptr;
  free(_path);
  _path = nullptr;
}

bool IFile::addBlock() {
  char* block = static_cast<char*>(malloc(blocklen));
  if (block == nullptr) {
    errno = ENOMEM;
    return false;
  }
  memblocks.push_back(block);
  return true;
}

bool IFile::_fadopt(FILE* stream, char const* path) {
  eof = false;
  mode = kClosed;
  closeNamed();
  if (stream == nullptr || path == nullptr || path[0] == '\0') {
    if (stream != nullptr) ::fclose(stream);
    errno = EINVAL;
    return false;
  }
  _path = strdup(path);
  if (_path == nullptr) {
    ::fclose(stream);
    errno = ENOMEM;
    return false;
  }
  _file = stream;
  return true;
}

bool IFile::_fopen(char const* path, char const* how) {
  eof = false;
  mode = kClosed;
  // Reopening drops a named file still open rather than leaking its stream.
  closeNamed();
  if (how == nullptr) {
    errno = EINVAL;
    return false;
  }

  if (path != nullptr && path[0] != '\0') {
    _path = strdup(path);
    if (_path == nullptr) {
      errno = ENOMEM;
      return false;
    }
    _file = ::fopen(path, how);
    if (_file == nullptr) {
      const int saved = errno;
      closeNamed();
      errno = saved;
      return false;
    }
    return true;
  }

  // The letter r is tested first and keeps the data, so it decides even when others stand beside
  // it. An append to a file without blocks starts like a write.
  const bool read = strchr(how, 'r') != nullptr;
  const bool write = strchr(how, 'w') != nullptr;
  const bool append = strchr(how, 'a') != nullptr;
  if (read) {
    curpos = 0;
    curblock = 0;
    mode = kReading;
  } else if (write || (append && memblocks.empty())) {
    // The data starts empty; the kept blocks are only reused for writing.
    memblocks.resize(kKeptBlocks);
    // _fwrite uses memblocks[curblock] without a test, so block 0 must exist before the mode
    // becomes kWriting.
    if (memblocks.empty() && !addBlock()) return false;
    curpos = 0;
    curblock = 0;
    lastpos = 0;
    lastblock = 0;
    mode = kWriting;
  } else if (append) {
    curpos = lastpos;
    curblock = lastblock;
    mode = kWriting;
  }
  return true;
}

unsigned int IFile::_fread(void* buffer, unsigned int size, unsigned int count) {
  if (isNamed()) return static_cast<unsigned int>(::fread(buffer, size, count, _file));
  if (memblocks.empty()) {
    eof = true;
    return 0;
  }
  if (size == 0) return 0;

  char* out = static_cast<char*>(buffer);
  // Widened to size_t before the multiplication, so that the product of two 32-bit values is not
  // cut to 32 bits.
  const size_t wanted = size_t{size} * count;
  size_t done = 0;
  while (done < wanted) {
    if (curblock > lastblock || lastblock >= memblocks.size()) {
      eof = true;
      break;
    }
    const bool last = curblock == lastblock;
    // Only the last data block ends at lastpos; the ones before it are full.
    const uint32_t end = last ? lastpos : blocklen;
    const size_t avail = end > curpos ? end - curpos : 0;
    const size_t need = wanted - done;
    const char* from = memblocks[curblock] + curpos;
    if (avail > need) {
      memcpy(out + done, from, need);
      curpos += static_cast<uint32_t>(need);
      done = wanted;
      break;
    }
    // Also reached when exactly the wanted bytes remain, so in the last block such a read sets eof
    // although it is complete.
    memcpy(out + done, from, avail);
    done += avail;
    if (last) {
      curpos += static_cast<uint32_t>(avail);
      eof = true;
      break;
    }
    ++curblock;
    curpos = 0;
  }
  // Bytes of a partial item are copied and passed over but not counted: 10 bytes left, read as
  // items of 4, give 2.
  return static_cast<unsigned int>(done / size);
}

unsigned int IFile::_fwrite(void const* buffer, unsigned int size, unsigned int count) {
  if (isNamed()) return static_cast<unsigned int>(::fwrite(buffer, size, count, _file));
  if (mode != kWriting) {
    errno = EBADF;
    return 0;
  }
  if (size == 0) return 0;

  const char* in = static_cast<const char*>(buffer);
  const size_t wanted = size_t{size} * count;
  size_t done = 0;
  while (done < wanted) {
    const size_t room = blocklen - curpos;
    const size_t need = wanted - done;
    char* to = memblocks[curblock] + curpos;
    if (room > need) {
      memcpy(to, in + done, need);
      curpos += static_cast<uint32_t>(need);
      lastpos = curpos;
      done = wanted;
      break;
    }
    // A block filled to its last byte moves on at once, so there is room whenever the loop starts
    // again. Writing 1500 bytes to an empty file puts 1024 in block 0 and 476 in block 1, leaving
    // lastblock 1 and lastpos 476.
    memcpy(to, in + done, room);
    done += room;
    // The block is full; the next one is a kept block or a new one.
    if (curblock + 1 >= memblocks.size() && !addBlock()) {
      // The position stays at the end of the full block; a later write finds no room there and
      // tries again to add a block.
      curpos = blocklen;
      lastpos = blocklen;
      break;
    }
    ++curblock;
    lastblock = curblock;
    curpos = 0;
    lastpos = 0;
  }
  return static_cast<unsigned int>(done / size);
}

int IFile::_fclose() {
  if (isNamed()) {
    // With path and stream both null, isNamed turns false and the destructor does not close the
    // stream a second time.
    free(_path);
    _path = nullptr;
    const int rc = ::fclose(_file);
    _file = nullptr;
    return rc;
  }
  free(_path);
  _path = nullptr;
  eof = false;
  mode = kClosed;
  return 0;
}

int IFile::_feof() {
  if (isNamed()) return ::feof(_file);
  return eof ? 1 : 0;
}

long IFile::_ftell() {
  if (isNamed()) return ::ftell(_file);
  // Block 1 at position 476 gives 1024 + 476 = 1500.
  return static_cast<long>(curblock) * blocklen + curpos;
}

int IFile::_fseek(long offset, int whence) {
  if (isNamed()) return ::fseek(_file, offset, whence);
  const long here = _ftell();
  const long end = memblocks.empty() ? 0 : static_cast<long>(lastblock) * blocklen + lastpos;
  long base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = here; break;
    case SEEK_END: base = end; break;
    default: errno = EINVAL; return -1;
  }
  long target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    errno = EINVAL;
    return -1;
  }
  // The target is worked out only to compare it: after writing 1500 bytes, offset 0 from SEEK_END
  // succeeds and offset 0 from SEEK_SET fails. To read from the start, reopen the file for
  // reading.
  if (target != here) {
    errno = ESPIPE;
    return -1;
  }
  eof = false;
  return 0;
}

int IFile::_ferror() {
  if (isNamed()) return ::ferror(_file);
  return 0;
}

int IFile::_fflush() {
  if (isNamed()) return ::fflush(_file);
  return 0;
}
