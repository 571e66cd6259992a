// IFile: the engine's file handle, with the interface of the C standard
// input/output functions as class-wide functions taking an IFile*.
//
// An IFile is a named file while it holds both a path copy and an open
// stream; every operation then goes to the standard function of the same
// name. Opened with a missing or empty path it is a memory file: its bytes
// live in 1024-byte blocks, written and read sequentially. The data of a
// memory file ends in block `lastblock` at `lastpos`; every earlier block is
// full. Closing a memory file keeps its data, so reopening the same IFile
// for reading reads it back; reopening it for writing starts it empty but
// keeps up to ten blocks for reuse.
//
// Memory files are not seekable: fseek succeeds only when it names the
// current position, else it fails with ESPIPE. Writing needs the memory file
// open for writing (EBADF otherwise). A block that cannot be allocated ends a
// write short (ENOMEM).
//
// An IFile that fopen created for the call stays allocated after fclose; its
// caller deletes it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "base/IMemBlock.h"
#include "util/qel_export.h"

class QEL_EXPORT IFile {
 public:
  IFile();
  // Closes a named file still open and releases every memory block.
  ~IFile();

  IFile(const IFile&) = delete;
  IFile& operator=(const IFile&) = delete;

  // Opens path with mode into file, or into a new IFile when file is null.
  // A missing or empty path (re)opens the memory file. Returns the file, or
  // null when it cannot be opened (errno tells why; a created IFile is freed).
  static IFile* fopen(char const* path, char const* mode, IFile* file);
  // Makes file (or a new IFile when file is null) a named file over stream,
  // an open stream whose closing it takes over, named path (not empty).
  // Returns the file, or null when the path cannot be copied (errno tells
  // why); stream is then closed and a created IFile freed.
  static IFile* fadopt(FILE* stream, char const* path, IFile* file);
  // Number of whole items of size bytes read into buffer (at most count).
  static unsigned int fread(void* buffer, unsigned int size, unsigned int count, IFile* file);
  // Number of whole items of size bytes written from buffer (at most count).
  static unsigned int fwrite(void const* buffer, unsigned int size, unsigned int count,
                             IFile* file);
  // 0 on success, else the standard close's error result.
  static int fclose(IFile* file);
  // Non-zero at end of file.
  static int feof(IFile* file);
  // The current position.
  static long ftell(IFile* file);
  // 0 when the position was set, -1 otherwise.
  static int fseek(IFile* file, long offset, int whence);
  // Non-zero after a stream error of a named file; 0 for a memory file.
  static int ferror(IFile* file);
  // The standard flush's result for a named file; 0 for a memory file.
  static int fflush(IFile* file);

  // The members behind the class-wide functions.
  bool _fopen(char const* path, char const* mode);
  bool _fadopt(FILE* stream, char const* path);
  unsigned int _fread(void* buffer, unsigned int size, unsigned int count);
  unsigned int _fwrite(void const* buffer, unsigned int size, unsigned int count);
  int _fclose();
  int _feof();
  long _ftell();
  int _fseek(long offset, int whence);
  int _ferror();
  int _fflush();

 private:
  friend class IFileProbe;  // lets the tests see the memory-file state

  // Memory-file states.
  enum : uint32_t { kClosed = 0, kReading = 1, kWriting = 2 };

  bool isNamed() const { return _path != nullptr && _file != nullptr; }
  void closeNamed();
  // Appends a fresh block; false when none can be allocated.
  bool addBlock();

  // Named file.
  ICharPtr _path;  // strdup'ed path while a named file is open
  FILE* _file;

  // Memory file.
  uint32_t blocklen;   // bytes in each block
  uint32_t lastpos;    // bytes used in the last data block
  uint32_t lastblock;  // index of the last data block
  uint32_t curpos;     // position in the current block
  uint32_t mode;       // kClosed, kReading or kWriting
  bool eof;            // a read reached the end of the data
  uint32_t curblock;   // index of the current block
  IMemBlock memblocks;
};
