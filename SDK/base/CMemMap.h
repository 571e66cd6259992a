// CMemMap: a first-fit heap kept in a memory-mapped file.
//
// The file holds a 56-byte map header (magic 0x0AB00FE0), the caller's
// header area, then a gapless chain of blocks, each with an 8-byte header;
// free blocks also form a list, last freed first. Every link is an offset
// from the start of the file, so the mapping may move when the file grows:
// pointers into the map stay valid only until the next growth. A new or
// short file is formatted; an existing file is verified, and one with a
// wrong magic or a damaged chain is flagged inconsistent and left untouched
// (alloc gives null, free does nothing, nothing is written back).
//
// alloc and free take the object's mutex (not recursive). A thread that
// keeps pointers while others may grow the map holds it with CLockMemMap.
#pragma once

#include "qz_dev_export.h"

namespace kelvo_base {

struct CMemMapData;

class QZ_DEV_EXPORT CMemMap {
 public:
  // Opens or creates (mode 0600) and maps the file. Throws COpenError,
  // CBadStat, CNotRegFile, CBadWrite, CBadMMap, CPthreadMutexError or
  // CNoMemory. maxSize is recorded only; pPreferred is a hint.
  CMemMap(const char* fileName, int headerSize, int maxSize, void* pPreferred);
  CMemMap(const CMemMap&) = delete;
  CMemMap& operator=(const CMemMap&) = delete;
  // Writes back (unless inconsistent), unmaps and closes.
  ~CMemMap();

  // Room for size bytes, or null; only extendFile 1 lets the file grow.
  void* alloc(unsigned int size, int extendFile);
  // Gives back what alloc returned.
  void free(void* p);

  void* getHeader();
  // Free bytes less one free-block header (negative when below 20).
  int getFreeSize();
  int offset(void* p);
  void* getPtr(int theOffset);
  void* getPtr(int* pStoredOffset);
  void putPtr(int* pPlace, void* p);
  int getTotalSize();
  int getBlockCount();
  int isCorrupted();
  int getBlkHdrSize();
  // The block's size, header included.
  int getBlkSize(void* p);
  void compress(int);
  // Hands the whole mapping to the system for write-back.
  void sync();
  void mutexLock();
  void mutexUnlock();

 private:
  bool grow(unsigned int bytes);
  void format(int headerSize);
  void verify(int headerSize);
  void flag(unsigned traceId, unsigned value);

  CMemMapData* pItsData;
};

// Holds a map's mutex for the length of a scope.
class QZ_DEV_EXPORT CLockMemMap {
 public:
  explicit CLockMemMap(CMemMap* pMap) : pItsMemMap(pMap) { pItsMemMap->mutexLock(); }
  ~CLockMemMap() { pItsMemMap->mutexUnlock(); }
  CLockMemMap(const CLockMemMap&) = delete;
  CLockMemMap& operator=(const CLockMemMap&) = delete;

 private:
  CMemMap* pItsMemMap;
};

}  // namespace kelvo_base
