/*
 * Hands out and takes back blocks of a file mapped shared into memory. The constructor opens and
 * maps the file, then formats it as one big free block or checks what is there; a failed check
 * sets itsCorrupted, which makes alloc and free refuse from then on. alloc takes the first fit,
 * splits it when enough is left over, and may call grow, which extends the file and can move the
 * mapping. free merges a block with free neighbours on both sides. Free-list changes go through
 * CMemMapData, which keeps the list in the file and the index in memory in step.
 */
#include "CMemMap.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "CException.h"
#include "CMemMapFormat.h"
#include "CMemMapIndex.h"
#include "CTraceManager.h"

namespace kelvo_base {

using namespace memmap;

// State of one open map that lives in the process, not in the file. itsTotalSize is the mapped
// length and also the next value of the last block, so the two must change together.
struct CMemMapData {
  int itsFd = -1;
  char* pItsMap = nullptr;
  void* pItsHeader = nullptr;
  int itsTotalSize = 0;
  int itsMaxSize = 0;
  int itsPageSize = 0;
  pthread_mutex_t itsMutex;
  int itsCorrupted = 0;
  int itsBlockCount = 0;
  CTraceComponent* pItsTrace = nullptr;
  // The free list's first fit without a walk; rebuilt at open.
  CMemMapIndex itsFreeIndex;

  // These turn an offset into a pointer from the current pItsMap, so a result kept across grow may
  // point into an unmapped range.
  MapHdr* hdr() { return reinterpret_cast<MapHdr*>(pItsMap); }
  BlkHdr* blk(int32_t off) { return reinterpret_cast<BlkHdr*>(pItsMap + off); }
  FreeHdr* fre(int32_t off) { return reinterpret_cast<FreeHdr*>(pItsMap + off); }
  // The two halves of prev: 0x80000038 is a block marked free whose predecessor starts at offset
  // 56.
  static int32_t prevOf(const BlkHdr* b) { return int32_t(b->prev & ~kFreeBit); }
  static bool isFree(const BlkHdr* b) { return (b->prev & kFreeBit) != 0; }

  // Takes a block off the list and out of the index; a prevFree of 0 means it was the head, so
  // oFree moves on. The free bit and the length stay as they are for the caller to change.
  void unlinkFree(int32_t off) {
    FreeHdr* f = fre(off);
    if (f->prevFree != 0)
      fre(f->prevFree)->nextFree = f->nextFree;
    else
      hdr()->oFree = f->nextFree;
    if (f->nextFree != 0) fre(f->nextFree)->prevFree = f->prevFree;
    itsFreeIndex.remove(off);
  }
  // The block's length must be set before this call, since the index copies it from the header
  // here. The free bit is the caller's job.
  void pushFree(int32_t off) {
    FreeHdr* f = fre(off);
    f->prevFree = 0;
    f->nextFree = hdr()->oFree;
    if (hdr()->oFree != 0) fre(hdr()->oFree)->prevFree = off;
    hdr()->oFree = off;
    itsFreeIndex.pushHead(off, f->length);
  }
  void lengthChanged(int32_t off) { itsFreeIndex.setLength(off, fre(off)->length); }
  // First fit from the head of the free list: by the index, else by a walk.
  int32_t firstFit(uint32_t need) {
    if (itsFreeIndex.valid()) return itsFreeIndex.firstFit(need);
    for (int32_t f = hdr()->oFree; f != 0; f = fre(f)->nextFree)
      if (fre(f)->length >= need) return f;
    return 0;
  }
};

namespace {

enum : unsigned {
  kTrAlloc = 71,
  kTrFree = 72,
  kTrGrow = 73,
  kTrFormat = 74,
  kTrBadOffset = 75,
  kTrBadPrev = 76,
  kTrBadLast = 77,
  kTrBadFreeLink = 78,
  kTrBadMagic = 79,
  kTrBadLength = 80,
  kTrFreeCount = 81,
  kTrDestroy = 82,
  kTrSyncBegin = 83,
  kTrSyncEnd = 84,
  kTrNotMarkedFree = 85,
};

// The fill pattern of new pages: 0, 1, ..., 255, repeated.
void fillPattern(std::vector<char>& buf) {
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = char(i & 0xFF);
}

// Writes n bytes of the pattern at `at` (a multiple of 256); the number
// written.
size_t writePattern(int fd, off_t at, size_t n, int& err) {
  std::vector<char> chunk(256);
  fillPattern(chunk);
  size_t done = 0;
  err = 0;
  while (done < n) {
    size_t want = n - done < chunk.size() ? n - done : chunk.size();
    ssize_t w = pwrite(fd, chunk.data(), want, at + off_t(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (w == 0) {
      err = ENOSPC;
      break;
    }
    done += size_t(w);
  }
  return done;
}

}  // namespace

void CMemMap::flag(unsigned traceId, unsigned value) {
  pItsData->itsCorrupted = 1;
  pItsData->pItsTrace->recordUint32(1, 1, traceId, value);
}

CMemMap::CMemMap(const char* fileName, int headerSize, int maxSize, void* pPreferred)
    : pItsData(new (std::nothrow) CMemMapData()) {
  if (pItsData == nullptr) throw CNoMemory();
  CMemMapData& d = *pItsData;
  d.itsPageSize = int(sysconf(_SC_PAGESIZE));
  d.itsMaxSize = maxSize;
  bool mutexMade = false;
  // A constructor that throws gets no destructor call, so the catch block undoes by hand the steps
  // that were reached.
  try {
    d.pItsTrace = CTraceManager::newComponent("_SDK", nullptr, 3);
    if (headerSize < 0) throw CInvalidParameter();
    do {
      d.itsFd = open(fileName, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (d.itsFd < 0 && errno == EINTR);
    if (d.itsFd < 0) throw COpenError(errno);
    struct stat64 st;
    if (fstat64(d.itsFd, &st) != 0) throw CBadStat(errno);
    if (!S_ISREG(st.st_mode)) throw CNotRegFile();
    const int64_t page = d.itsPageSize;
    bool fresh = st.st_size < page;
    int64_t total = st.st_size / page * page;
    // The page is written before it is mapped, because touching a mapped page past the end of the
    // file raises SIGBUS.
    if (fresh) {
      int err = 0;
      if (writePattern(d.itsFd, 0, size_t(page), err) != size_t(page)) throw CBadWrite(err);
      fsync(d.itsFd);
      total = page;
    }
    // Offsets are 31-bit; the first block needs room for a free header.
    if (total >= int64_t(kFreeBit) || (fresh && firstBlock(headerSize) + kMinBlock > total))
      throw CInvalidParameter();
    d.itsTotalSize = int(total);
    void* m = mmap(pPreferred, size_t(total), PROT_READ | PROT_WRITE, MAP_SHARED, d.itsFd, 0);
    if (m == MAP_FAILED) throw CBadMMap(errno);
    d.pItsMap = static_cast<char*>(m);
    d.pItsHeader = d.pItsMap + sizeof(MapHdr);
    if (fresh)
      format(headerSize);
    else
      verify(headerSize);
    // The mutex comes last: format and verify run without it, as no other thread can have the
    // object yet.
    int rc = pthread_mutex_init(&d.itsMutex, nullptr);
    if (rc != 0) throw CPthreadMutexError(rc);
    mutexMade = true;
  } catch (...) {
    if (mutexMade) pthread_mutex_destroy(&d.itsMutex);
    if (d.pItsMap != nullptr) munmap(d.pItsMap, size_t(d.itsTotalSize));
    if (d.itsFd >= 0) close(d.itsFd);
    if (d.pItsTrace != nullptr) CTraceManager::deleteComponent(d.pItsTrace);
    delete pItsData;
    throw;
  }
}

void CMemMap::format(int headerSize) {
  CMemMapData& d = *pItsData;
  MapHdr* h = d.hdr();
  // With a headerSize of 10 the header area takes 12 bytes and the first block starts at 68; in a
  // 4096-byte file that leaves 4028 bytes free.
  int32_t first = int32_t(firstBlock(headerSize));
  h->magic = kMagic;
  h->oFirstBlk = h->oFree = h->oLastBlk = first;
  h->freeSize = uint32_t(d.itsTotalSize - first);
  h->moveState.numWords = 0;
  h->splitState.size = 0;
  h->extendState.totalSize = 0;
  FreeHdr* f = d.fre(first);
  f->hdr.prev = kFreeBit;
  f->hdr.next = d.itsTotalSize;
  f->prevFree = f->nextFree = 0;
  f->length = h->freeSize;
  d.itsFreeIndex.reset();
  d.itsFreeIndex.pushHead(first, f->length);
  std::memset(d.pItsHeader, 0, size_t(headerSize));
  sync();
  d.pItsTrace->recordId(1, 1, kTrFormat);
}

// Checks the block chain and the free list without writing anything. Every
// walk is bounded: blocks are at least 20 bytes and offsets must increase.
void CMemMap::verify(int headerSize) {
  CMemMapData& d = *pItsData;
  MapHdr* h = d.hdr();
  const int64_t total = d.itsTotalSize;
  const int64_t lower = firstBlock(headerSize);
  if (h->magic != kMagic) return flag(kTrBadMagic, h->magic);
  // Asking for kMinBlock bytes up to the end means a whole FreeHdr can be read at an accepted
  // offset without leaving the mapping.
  auto inRange = [&](int64_t off) { return off >= lower && off + kMinBlock <= total && off % 4 == 0; };
  if (!inRange(h->oFirstBlk)) return flag(kTrBadOffset, uint32_t(h->oFirstBlk));
  int64_t off = h->oFirstBlk, before = 0, last = 0;
  int allocated = 0, marked = 0;
  // The chain has to land exactly on the total size, with each block naming the one before it: if
  // 56 leads to 76, the block at 76 must hold 56 in prev.
  while (off != total) {
    if (!inRange(off)) return flag(kTrBadOffset, uint32_t(off));
    BlkHdr* b = d.blk(int32_t(off));
    if (CMemMapData::prevOf(b) != before) return flag(kTrBadPrev, b->prev);
    if (b->next < off + kMinBlock || b->next > total || b->next % 4 != 0)
      return flag(kTrBadOffset, uint32_t(b->next));
    if (CMemMapData::isFree(b))
      ++marked;
    else
      ++allocated;
    before = last = off;
    off = b->next;
  }
  if (last != h->oLastBlk) return flag(kTrBadLast, uint32_t(h->oLastBlk));
  int listed = 0;
  int64_t prevFree = 0;
  std::vector<std::pair<int32_t, uint32_t>> fromHead;
  for (int64_t f = h->oFree; f != 0; f = d.fre(int32_t(f))->nextFree) {
    // Passing the number of marked blocks means a cycle or a stray link, so a looping list stops
    // here.
    if (++listed > marked) return flag(kTrFreeCount, uint32_t(listed - marked));
    if (!inRange(f)) return flag(kTrBadFreeLink, uint32_t(f));
    FreeHdr* fh = d.fre(int32_t(f));
    if (!CMemMapData::isFree(&fh->hdr)) return flag(kTrNotMarkedFree, fh->hdr.prev);
    int32_t p = CMemMapData::prevOf(&fh->hdr);
    // A real block start: the first block, or named by its predecessor.
    if (p == 0 ? f != h->oFirstBlk : (!inRange(p) || d.blk(p)->next != f))
      return flag(kTrBadFreeLink, uint32_t(p));
    int64_t n = fh->hdr.next;
    if (n < f + kMinBlock || n > total) return flag(kTrBadFreeLink, uint32_t(n));
    if (n != total && CMemMapData::prevOf(d.blk(int32_t(n))) != f)
      return flag(kTrBadFreeLink, d.blk(int32_t(n))->prev);
    // A length beyond the gap to the next block would let alloc hand out bytes of that block.
    if (fh->length > uint64_t(n - f)) return flag(kTrBadLength, fh->length);
    if (fh->prevFree != prevFree) return flag(kTrBadFreeLink, uint32_t(fh->prevFree));
    prevFree = f;
    if (d.itsFreeIndex.valid()) {
      try {
        fromHead.emplace_back(int32_t(f), fh->length);
      } catch (const std::bad_alloc&) {
        d.itsFreeIndex.disable();
      }
    }
  }
  if (listed != marked) return flag(kTrFreeCount, uint32_t(marked - listed));
  d.itsBlockCount = allocated;
  if (d.itsFreeIndex.valid()) d.itsFreeIndex.build(fromHead);
}

CMemMap::~CMemMap() {
  CMemMapData& d = *pItsData;
  d.pItsTrace->recordId(1, 1, kTrDestroy);
  if (!d.itsCorrupted) msync(d.pItsMap, size_t(d.itsTotalSize), MS_SYNC);
  munmap(d.pItsMap, size_t(d.itsTotalSize));
  close(d.itsFd);
  pthread_mutex_destroy(&d.itsMutex);
  CTraceManager::deleteComponent(d.pItsTrace);
  delete pItsData;
}

void* CMemMap::alloc(unsigned int size, int extendFile) {
  CLockMemMap lock(this);
  CMemMapData& d = *pItsData;
  // The cap keeps size + 11 from wrapping and need within a positive int32_t.
  if (d.itsCorrupted || size > unsigned(kFreeBit) - 16) return nullptr;
  // Adds the 8-byte header and rounds up to 4: size 21 needs 32, size 10 needs 20, and size 1
  // gives 12, raised to 20 so the block can hold a FreeHdr once freed.
  uint32_t need = (size + 8 + 3) / 4 * 4;
  if (need < uint32_t(kMinBlock)) need = kMinBlock;
  MapHdr* h = d.hdr();
  int32_t chosen = d.firstFit(need);
  if (chosen == 0) {
    if (extendFile != 1 || !grow(need > uint32_t(kGrowMin) ? need : uint32_t(kGrowMin))) return nullptr;
    // grow may have moved the mapping, so h is fetched again. After a short write the last block
    // can still be too small; the call then fails, but the new space stays in the free list.
    h = d.hdr();
    FreeHdr* lastBlk = d.fre(h->oLastBlk);
    if (!CMemMapData::isFree(&lastBlk->hdr) || lastBlk->length < need) return nullptr;
    chosen = h->oLastBlk;
  }
  FreeHdr* c = d.fre(chosen);
  // Splits only when more than 20 bytes are left. For a need of 40, a block of 64 leaves a rest of
  // 24, while one of 60 is given whole.
  if (c->length > need + uint32_t(kMinBlock)) {
    int32_t rest = chosen + int32_t(need);
    // need is at least 20, so the rest's header lies past c's list links, which unlinkFree still
    // reads below.
    FreeHdr* r = d.fre(rest);
    r->hdr.prev = uint32_t(chosen) | kFreeBit;
    r->hdr.next = c->hdr.next;
    r->length = c->length - need;
    if (r->hdr.next != d.itsTotalSize) {
      BlkHdr* after = d.blk(r->hdr.next);
      after->prev = uint32_t(rest) | (after->prev & kFreeBit);
    }
    if (h->oLastBlk == chosen) h->oLastBlk = rest;
    c->hdr.next = rest;
    d.unlinkFree(chosen);
    d.pushFree(rest);
  } else {
    need = c->length;
    d.unlinkFree(chosen);
    h->splitState.size = 0;
  }
  c->hdr.prev &= ~kFreeBit;
  h->freeSize -= need;
  ++d.itsBlockCount;
  d.pItsTrace->recordMultInt32(1, 2, kTrAlloc, 2u, int32_t(need), chosen);
  return d.pItsMap + chosen + sizeof(BlkHdr);
}

void CMemMap::free(void* p) {
  CLockMemMap lock(this);
  CMemMapData& d = *pItsData;
  if (d.itsCorrupted || p == nullptr) return;
  MapHdr* h = d.hdr();
  int64_t at = static_cast<char*>(p) - d.pItsMap - int64_t(sizeof(BlkHdr));
  // Only the start of an allocated block is taken back.
  if (at < h->oFirstBlk || at + kMinBlock > d.itsTotalSize || at % 4 != 0) return;
  int32_t off = int32_t(at);
  FreeHdr* cur = d.fre(off);
  if (CMemMapData::isFree(&cur->hdr)) return;
  // An allocated block has no stored length, since that field lies in the caller's bytes; the
  // distance to next gives it.
  uint32_t size = uint32_t(cur->hdr.next - off);
  cur->length = size;
  h->freeSize += size;
  --d.itsBlockCount;
  d.pItsTrace->recordMultInt32(1, 2, kTrFree, 2u, int32_t(size), off);
  h->freeState.blkOffset = off;
  bool listed = false;
  int32_t before = CMemMapData::prevOf(&cur->hdr);
  if (off != h->oFirstBlk && CMemMapData::isFree(d.blk(before))) {
    // A free block in front absorbs this one and keeps its place in the list. If 56 has length 40
    // and the block at 96 has 24, 56 ends with 64 and needs no push.
    FreeHdr* b = d.fre(before);
    b->hdr.next = cur->hdr.next;
    b->length += size;
    if (h->oLastBlk == off) h->oLastBlk = before;
    off = before;
    cur = b;
    listed = true;
  }
  if (cur->hdr.next != d.itsTotalSize) {
    int32_t nextOff = cur->hdr.next;
    FreeHdr* n = d.fre(nextOff);
    // A free block behind is swallowed: it leaves the list, and the block after it must point back
    // to off, which may by now be the one in front.
    if (CMemMapData::isFree(&n->hdr)) {
      if (h->oLastBlk == nextOff) h->oLastBlk = off;
      cur->hdr.next = n->hdr.next;
      cur->length += n->length;
      d.unlinkFree(nextOff);
      if (cur->hdr.next != d.itsTotalSize) {
        BlkHdr* after = d.blk(cur->hdr.next);
        after->prev = uint32_t(off) | (after->prev & kFreeBit);
      }
    } else {
      // The block behind is allocated, so its free bit is clear and prev can be stored whole.
      n->hdr.prev = uint32_t(off);
    }
  }
  if (!listed) {
    cur->hdr.prev |= kFreeBit;
    d.pushFree(off);
  } else {
    d.lengthChanged(off);
  }
  h->freeState.blkOffset = 0;
}

// Called from alloc with the mutex held. Returns false with the old mapping and size in place.
bool CMemMap::grow(unsigned int bytes) {
  CMemMapData& d = *pItsData;
  MapHdr* h = d.hdr();
  int64_t n = bytes;
  FreeHdr* lastBlk = d.fre(h->oLastBlk);
  bool lastFree = CMemMapData::isFree(&lastBlk->hdr);
  // A free last block counts towards the request: asked for 16384 with 1000 free at the end, 15384
  // are missing, which 4096-byte pages round up to 16384.
  if (lastFree) n -= lastBlk->length;
  if (n <= 0) return false;
  const int64_t page = d.itsPageSize;
  n = (n + page - 1) / page * page;
  const int64_t oldTotal = d.itsTotalSize;
  if (oldTotal + n >= int64_t(kFreeBit)) return false;
  int err = 0;
  // Real bytes are written instead of leaving a hole, since a store to an unbacked page on a full
  // disk would raise SIGBUS. A short write still yields its whole pages.
  int64_t growth = int64_t(writePattern(d.itsFd, oldTotal, size_t(n), err)) / page * page;
  // After a short write the file keeps only whole pages; bytes past the
  // total size are never read, so a failed truncation only wastes them.
  if (growth != n && ftruncate(d.itsFd, oldTotal + growth) != 0) growth = 0;
  if (growth == 0) return false;
  // The mapping grows in place or moves; on failure the old one stays.
  void* m = mremap(d.pItsMap, size_t(oldTotal), size_t(oldTotal + growth), MREMAP_MAYMOVE);
  if (m == MAP_FAILED) {
    if (ftruncate(d.itsFd, oldTotal) != 0) err = errno;
    return false;
  }
  d.pItsMap = static_cast<char*>(m);
  d.pItsHeader = d.pItsMap + sizeof(MapHdr);
  d.itsTotalSize = int(oldTotal + growth);
  // h and lastBlk pointed into the old mapping and are taken afresh from the offsets.
  h = d.hdr();
  lastBlk = d.fre(h->oLastBlk);
  if (lastFree) {
    lastBlk->length += uint32_t(growth);
    lastBlk->hdr.next = d.itsTotalSize;
    d.lengthChanged(h->oLastBlk);
  } else {
    int32_t at = int32_t(oldTotal);
    FreeHdr* f = d.fre(at);
    f->hdr.prev = uint32_t(h->oLastBlk) | kFreeBit;
    f->hdr.next = d.itsTotalSize;
    f->length = uint32_t(growth);
    lastBlk->hdr.next = at;
    h->oLastBlk = at;
    d.pushFree(at);
  }
  h->freeSize += uint32_t(growth);
  d.pItsTrace->recordData(1, 2, kTrGrow, 2u, static_cast<const void*>(&d.pItsMap),
                          unsigned(sizeof d.pItsMap), static_cast<const void*>(&d.itsTotalSize),
                          unsigned(sizeof d.itsTotalSize));
  return true;
}

void* CMemMap::getHeader() { return pItsData->pItsHeader; }
int CMemMap::getFreeSize() { return int(pItsData->hdr()->freeSize) - kMinBlock; }
// Offsets outlive a growth and a reopening of the file, pointers do not; links stored inside the
// map go through putPtr and getPtr. The caller vouches for the range.
int CMemMap::offset(void* p) { return int(static_cast<char*>(p) - pItsData->pItsMap); }
void* CMemMap::getPtr(int theOffset) { return pItsData->pItsMap + theOffset; }
void* CMemMap::getPtr(int* pStoredOffset) { return pItsData->pItsMap + *pStoredOffset; }
void CMemMap::putPtr(int* pPlace, void* p) { *pPlace = offset(p); }
int CMemMap::getTotalSize() { return pItsData->itsTotalSize; }
int CMemMap::getBlockCount() { return pItsData->itsBlockCount; }
int CMemMap::isCorrupted() { return pItsData->itsCorrupted; }
int CMemMap::getBlkHdrSize() { return int(sizeof(BlkHdr)); }
int CMemMap::getBlkSize(void* p) {
  int off = offset(p) - int(sizeof(BlkHdr));
  return pItsData->blk(off)->next - off;
}
void CMemMap::compress(int) {}

// Takes no lock, because format calls it before the mutex exists. MS_SYNC waits until the pages
// are written.
void CMemMap::sync() {
  CMemMapData& d = *pItsData;
  d.pItsTrace->recordData(1, 1, kTrSyncBegin, 2u, static_cast<const void*>(&d.pItsMap),
                          unsigned(sizeof d.pItsMap), static_cast<const void*>(&d.itsTotalSize),
                          unsigned(sizeof d.itsTotalSize));
  msync(d.pItsMap, size_t(d.itsTotalSize), MS_SYNC);
  d.pItsTrace->recordId(1, 1, kTrSyncEnd);
}

void CMemMap::mutexLock() {
  int rc = pthread_mutex_lock(&pItsData->itsMutex);
  if (rc != 0) throw CPthreadMutexError(rc);
}

void CMemMap::mutexUnlock() {
  int rc = pthread_mutex_unlock(&pItsData->itsMutex);
  if (rc != 0) throw CPthreadMutexError(rc);
}

}  // namespace kelvo_base
