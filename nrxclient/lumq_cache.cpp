/*
 * Keeps events in a ring, in a file or in memory, until a background thread has sent them. cc_put
 * splits incoming text into events and appends them; cache_thread takes the oldest event or
 * packet, sends it and only then removes it. Head and tail are file offsets behind a text header,
 * and new bytes wait in wbuf until cache_sync moves them into the ring. cache_lock guards the
 * ring, while wrap_lock is held through a send so that the bytes being sent are not overwritten;
 * where both are needed, wrap_lock is taken first. A controller is created, opened, given its send
 * function, and finally destroyed, which stops the thread.
 */
#include "lumq_cache.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lumq_codeset.h"
#include "lumq_diag.h"
#include "lumq_event.h"
#include "lumq_filter.h"
#include "lumq_util.h"
#include "win32_file.h"
#include "win32_sync.h"
#include "win32_system.h"

namespace lumq {
namespace {

const char kBufComp[] = "ed_buffer";
const char kCacheComp[] = "ed_cache";
const char kCcComp[] = "ed_cache_controller";
const char kDefaultPath[] = "%SYSTEMROOT%\\SYSTEM32\\DRIVERS\\ETC\\MORVANE\\LUMQ\\CACHE.DAT";
// Scales the pauses of the cache thread; 100 leaves them at full length.
uint32_t g_pause_percent = 100;

// Ring geometry.
uint32_t ring_size(const CacheRecord& c) { return c.maxsz > kCacheHeaderSize ? c.maxsz - kCacheHeaderSize : 0; }
// Maps an offset past the end back behind the header, for one turn at most. With maxsz 1000 and a
// 54-byte header, 1010 becomes 64, ten bytes into the ring. The parameter is 64 bits wide so that
// callers can add a length to an offset without overflow.
uint32_t wrap(const CacheRecord& c, uint64_t off) {
  return off >= c.maxsz ? static_cast<uint32_t>(off + kCacheHeaderSize - c.maxsz) : static_cast<uint32_t>(off);
}
// Counts the bytes in the ring only; what still waits in wbuf is not included.
uint32_t used(const CacheRecord& c) { return ring_size(c) - cache_free_space(c); }

void lock(HANDLE m) {
  // An abandoned lock is taken as acquired.
  WaitForSingleObject(m, INFINITE);
}
void unlock(HANDLE m) { ReleaseMutex(m); }

struct Guard {
  explicit Guard(HANDLE m) : m_(m) { lock(m_); }
  ~Guard() { unlock(m_); }
  HANDLE m_;
};

bool write_at(HANDLE fd, uint32_t off, const char* data, uint32_t len) {
  if (SetFilePointer(fd, static_cast<LONG>(off), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  DWORD n = 0;
  // A short write counts as a failure, as a short read does in read_at.
  return WriteFile(fd, data, len, &n, nullptr) && n == len;
}

bool read_at(HANDLE fd, uint32_t off, char* data, uint32_t len) {
  if (SetFilePointer(fd, static_cast<LONG>(off), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  DWORD n = 0;
  return ReadFile(fd, data, len, &n, nullptr) && n == len;
}

// Three lines of 18 bytes each: a 7-character label, a number padded to 10, and a newline, 54 in
// all. parse_header reads by these columns, so both must change together. The extra byte of the
// array takes the terminator, which is not part of the header.
std::string header_text(const CacheRecord& c) {
  char h[kCacheHeaderSize + 1];
  std::snprintf(h, sizeof h, "maxsz: %10ld\nhead : %10ld\ntail : %10ld\n", static_cast<long>(c.maxsz),
                static_cast<long>(c.head), static_cast<long>(c.tail));
  return std::string(h, kCacheHeaderSize);
}

bool write_header(CacheRecord& c) {
  std::string h = header_text(c);
  return write_at(c.fd, 0, h.data(), kCacheHeaderSize);
}

// Parses the 54 header bytes; false when they are not a header.
bool parse_header(const char* b, uint32_t& maxsz, uint32_t& head, uint32_t& tail) {
  static const char* const labels[] = {"maxsz: ", "head : ", "tail : "};
  uint32_t* out[] = {&maxsz, &head, &tail};
  for (int i = 0; i < 3; ++i) {
    const char* line = b + 18 * i;
    if (std::memcmp(line, labels[i], 7) != 0 || line[17] != '\n') return false;
    uint64_t v = 0;
    bool digits = false;
    for (int k = 7; k < 17; ++k) {
      char ch = line[k];
      // Spaces are accepted only as padding in front; one after a digit fails the digit test
      // below.
      if (ch == ' ' && !digits) continue;
      if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
      digits = true;
      v = v * 10 + static_cast<uint64_t>(ch - '0');
    }
    // Ten digits can exceed 32 bits, so 9999999999 is refused here and not cut down by the cast.
    if (!digits || v > 0xFFFFFFFFu) return false;
    *out[i] = static_cast<uint32_t>(v);
  }
  return true;
}

// A header whose offsets lie inside its ring.
bool header_consistent(uint32_t maxsz, uint32_t head, uint32_t tail) {
  if (maxsz <= kCacheHeaderSize) return false;
  // Zero is a legal value and means that the position is unset.
  auto in_ring = [&](uint32_t off) { return off == 0 || (off >= kCacheHeaderSize && off < maxsz); };
  if (!in_ring(head) || !in_ring(tail)) return false;
  // Head 0 with a tail set is valid, because cache_remove clears only the head when the ring runs
  // empty. A head without a tail is not.
  return head == 0 || tail != 0;
}

// A regular file: no device, pipe, directory or link.
bool regular_file(HANDLE fd) {
  if (GetFileType(fd) != FILE_TYPE_DISK) return false;
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(fd, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
#else
  return true;
#endif
}

// Opens the cache file, created when missing (its owner's alone). Another
// file planted at its name, a link, FIFO or device, is never used: the link
// is not followed, and anything but a regular file is refused.
HANDLE open_shared(const std::string& path) {
  SECURITY_ATTRIBUTES sa = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target, which is what lets
  // regular_file see the attribute and refuse it.
  HANDLE fd = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (fd != INVALID_HANDLE_VALUE && !regular_file(fd)) {
    LUMQ_LOG(kCacheComp, diag::kErr, "The cache file %s is not a regular file.", path.c_str());
    CloseHandle(fd);
    fd = INVALID_HANDLE_VALUE;
  }
  return fd;
}

// Creates the missing parents from the outermost inwards: "/var/lumq/cache.dat" tries "/var", then
// "/var/lumq". Failures are not reported here; the caller's second open shows whether it worked.
void make_dirs(const std::string& path) {
  size_t cut = path.find_last_of(":/\\");
  if (cut == std::string::npos || cut == 0) return;
  std::string dir = path.substr(0, cut);
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/' || dir[i] == '\\') {
      std::string part = dir.substr(0, i);
      if (GetFileAttributesA(part.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(part.c_str(), nullptr);
    }
  }
}

HANDLE open_or_create(const std::string& path) {
  HANDLE fd = open_shared(path);
  if (fd == INVALID_HANDLE_VALUE) {
    make_dirs(path);
    fd = open_shared(path);
  }
  return fd;
}

// Moves an older file without header 54 bytes up and writes a header.
bool convert_file(CacheRecord& c) {
  DWORD len = GetFileSize(c.fd, nullptr);
  // The limit keeps the sizes computed below, up to len + 8246, within 32 bits.
  if (len == INVALID_FILE_SIZE || len > 0xFFFFFFFFu - 8246) return false;
  std::vector<char> block(8192);
  // Works from the end backwards because source and target overlap; going forwards would overwrite
  // bytes not yet read. A file of 10000 bytes moves 1808 to 9999 first, then 0 to 1807.
  for (uint32_t end = len; end > 0;) {
    uint32_t n = std::min<uint32_t>(8192, end);
    uint32_t from = end - n;
    if (!read_at(c.fd, from, block.data(), n) || !write_at(c.fd, from + kCacheHeaderSize, block.data(), n))
      return false;
    end = from;
  }
  // 8246 is the 54-byte header plus 8192, so the old content fills the ring except for 8192 free
  // bytes.
  c.maxsz = len + 8246;
  c.head = kCacheHeaderSize;
  c.tail = len + kCacheHeaderSize;
  return write_header(c);
}

// Also discards bytes still waiting in wbuf, so it belongs only where the ring starts afresh.
void reset_positions(CacheRecord& c) {
  c.head_at_read = c.head;
  c.bytes_read = 0;
  c.curr_pos = 0;
  c.wbuf.clear();
  c.tail_to_write = 0;
}

// Sets the file aside as "<path>.corrupt" and starts an empty cache.
void set_aside_corrupt(CacheRecord& c) {
  LUMQ_LOG(kCacheComp, diag::kErr, "The cache file appears to be corrupted. A new cache file will be created.");
  // Closed before the rename, since Windows does not rename a file held open without delete
  // sharing.
  CloseHandle(c.fd);
  c.fd = INVALID_HANDLE_VALUE;
  std::string corrupt = c.file_path + ".corrupt";
  // MoveFileA fails when the target exists, so an earlier .corrupt file has to go first.
  DeleteFileA(corrupt.c_str());
  MoveFileA(c.file_path.c_str(), corrupt.c_str());
  c.head = c.tail = 0;
  reset_positions(c);
}

// The offsets are not read back from the file: those in memory remain the valid ones.
bool reopen(CacheRecord& c) {
  if (c.fd != INVALID_HANDLE_VALUE) CloseHandle(c.fd);
  c.fd = open_or_create(c.file_path);
  if (c.fd == INVALID_HANDLE_VALUE) {
    LUMQ_LOG(kCacheComp, diag::kErr, "cache_reopen_file(): Couldn't open cache file %s", c.file_path.c_str());
    return false;
  }
  return true;
}

bool sync_file_once(CacheRecord& c) {
  if (c.fd == INVALID_HANDLE_VALUE && !reopen(c)) return false;
  uint32_t pending = static_cast<uint32_t>(c.wbuf.size());
  if (pending > 0) {
    uint32_t at = c.tail_to_write;
    // Splits a write that crosses the end of the ring. With maxsz 1000, 30 bytes at offset 990 go
    // as 10 at the end and 20 behind the header, and the tail becomes 74.
    uint32_t first = std::min(pending, c.maxsz - at);
    // A failed data write returns before the tail moves and leaves wbuf as it was, so the same
    // bytes can be written again.
    if (!write_at(c.fd, at, c.wbuf.data(), first)) {
      LUMQ_LOG(kCacheComp, diag::kErr, "cache_sync(): 1. seek and write failed");
      return false;
    }
    if (first < pending && !write_at(c.fd, kCacheHeaderSize, c.wbuf.data() + first, pending - first)) {
      LUMQ_LOG(kCacheComp, diag::kErr, "cache_sync(): 2. seek and write failed");
      return false;
    }
    if (c.head == 0) c.head = kCacheHeaderSize;
    c.tail = wrap(c, static_cast<uint64_t>(c.tail) + pending);
  }
  // The header follows the data, so the stored tail covers new bytes only after they have been
  // written.
  if (!write_header(c)) {
    LUMQ_LOG(kCacheComp, diag::kErr, "cache_sync(): 3. seek and write failed");
    return false;
  }
  c.wbuf.clear();
  return true;
}

// Reads up to max unread bytes from the head (pending writes synced first).
bool read_unread(CacheRecord& c, uint32_t max, std::string& out) {
  // True with an empty result means that there is nothing to read; false means that the read or
  // the preceding sync failed.
  out.clear();
  if (!c.wbuf.empty() && !cache_sync(c)) return false;
  uint32_t n = std::min(used(c), max);
  if (n == 0 || c.head == 0) return true;
  // cache_sync keeps the memory ring in one piece, so a single copy is enough.
  if (!c.persistence) {
    out.assign(c.buf.data() + c.head, n);
    return true;
  }
  out.resize(n);
  uint32_t first = std::min(n, c.maxsz - c.head);
  // A failed read at the head is treated as a corrupt file. set_aside_corrupt leaves no open file
  // and zero offsets, and the sync that follows creates the new file and writes its empty header.
  if (!read_at(c.fd, c.head, out.data(), first)) {
    set_aside_corrupt(c);
    cache_sync(c);
    out.clear();
    return false;
  }
  if (first < n && !read_at(c.fd, kCacheHeaderSize, out.data() + first, n - first)) {
    reopen(c);
    out.clear();
    return false;
  }
  return true;
}

// Drops leading NULs and a tail without delimiter; the bytes left to use.
size_t skip_garbage(CacheRecord& c, std::string& data, const char* what) {
  size_t nuls = 0;
  while (nuls < data.size() && data[nuls] == '\0') ++nuls;
  if (nuls > 0) {
    LUMQ_LOG(kCacheComp, diag::kWng, "Removed extra %d NULLS from %s ", static_cast<int>(nuls), what);
    // The ring and the copy drop the same bytes, so data[0] is still the byte at the head and
    // sizes taken from the copy remain valid for cache_remove.
    cache_remove(c, static_cast<uint32_t>(nuls));
    data.erase(0, nuls);
  }
  return data.size();
}

}  // namespace

void lumq_buffer_init(Config& cfg) {
  LUMQ_LOG(kBufComp, diag::kTr1, "lumq_buffer_init");
  BufferSettings& b = cfg.buffer;
  const KeyList& k = cfg.keys;
  // Returns false, and so selects the default, when the key is missing or does not start with a
  // digit, as with "-1". Text after the digits is ignored: "64k" reads as 64.
  auto number = [&](const char* key, uint64_t& out) {
    const char* v = k.get(key);
    if (v == nullptr || !std::isdigit(static_cast<unsigned char>(v[0]))) return false;
    out = std::strtoull(v, nullptr, 10);
    return true;
  };
  // Without the key, events are buffered and persistent. MEMORY_ONLY turns buffering on but leaves
  // persistence off.
  const char* be = k.get("BufferEvents");
  b.buffer_events = be == nullptr || config_flag(&cfg, "BufferEvents", "YES") ||
                    config_flag(&cfg, "BufferEvents", "MEMORY_ONLY");
  b.persistent = be == nullptr || config_flag(&cfg, "BufferEvents", "YES");
  LUMQ_LOG(kBufComp, diag::kTr1, "Setting buffer_events [%d] persistence [%d]", b.buffer_events, b.persistent);
  uint64_t v;
  b.event_max_size = number("EventMaxSize", v) ? static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)) : 4096;
  b.max_packet_size = number("MaxPacketSize", v) ? static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)) : 0;
  // The setting is in units of 1024 bytes, so 64 gives 65536. The cap is the largest positive
  // 32-bit offset, the range that write_at and read_at pass as a LONG.
  b.max_size = number("BufEvtMaxSize", v) ? static_cast<uint32_t>(std::min<uint64_t>(v * 1024, 0x7FFFFFFFu)) : 65536;
  b.shrink_size =
      number("BufEvtShrinkSize", v) ? static_cast<uint32_t>(std::min<uint64_t>(v * 1024, 0x7FFFFFFFu)) : 8192;
  if (b.shrink_size < b.event_max_size) {
    LUMQ_LOG(kBufComp, diag::kWng, "shrink_size less than event_max_size. setting to event_max_size");
    b.shrink_size = b.event_max_size;
  }
  b.flush_rate = number("BufferFlushRate", v) ? static_cast<uint16_t>(v) : 0;
  b.read_block_len = number("BufEvtRdBlkLen", v) ? static_cast<uint32_t>(v) : 65536;
  LUMQ_LOG(kBufComp, diag::kTr1, "Setting event_max_size [%u] maxPacketSize [%u] max_size [%u] shrink_size [%u]",
           b.event_max_size, b.max_packet_size, b.max_size, b.shrink_size);
  LUMQ_LOG(kBufComp, diag::kTr1, "Setting flush_rate [%u] read block [%u]", b.flush_rate, b.read_block_len);
  const char* path = k.get("BufEvtPath");
  char expanded[260];
  // The returned size includes the terminator and may exceed the array when the path is too long.
  // The path is then left empty, which cache_open_file refuses for a persistent cache.
  DWORD n = ExpandEnvironmentStringsA(path != nullptr ? path : kDefaultPath, expanded, sizeof expanded);
  b.buffer_path = n > 0 && n <= sizeof expanded ? expanded : "";
  // The default names the system folder; should it still be relative (the
  // variable names none), it would name a file in the caller's current
  // directory, which no setting asked for.
  if (path == nullptr && !b.buffer_path.empty() && !is_absolute_dir(b.buffer_path)) {
    LUMQ_LOG(kBufComp, diag::kErr, "The default cache path %s is not absolute; no cache file is used.",
             b.buffer_path.c_str());
    b.buffer_path.clear();
  }
  LUMQ_LOG(kBufComp, diag::kTr1, "Setting buffer_path [%s]", b.buffer_path.c_str());
}

uint32_t cache_free_space(const CacheRecord& c) {
  uint32_t ring = ring_size(c);
  if (c.head == 0) return ring;
  if (c.head == c.tail) return c.head == kCacheHeaderSize ? ring : 0;
  // With maxsz 1000, head 100 and tail 300, 200 bytes are used and 746 of the 946 in the ring are
  // free.
  if (c.head < c.tail) return c.maxsz + c.head - c.tail - kCacheHeaderSize;
  // The data wraps here and the gap lies between tail and head: head 900 and tail 100 leave 800
  // free and 146 used.
  return c.head - c.tail;
}

bool cache_open_file(CacheRecord& c, const std::string& path, uint32_t size, bool persistent) {
  if (c.open && c.file_path == path) {
    LUMQ_LOG(kCacheComp, diag::kTr1, "cacheAlreadyOpen %s PERSISTENCE %s FilePath %s", "yes",
             persistent ? "yes" : "no", path.c_str());
    return true;
  }
  if (size < kCacheMinSize) {
    LUMQ_LOG(kCacheComp, diag::kWng, "Suggested cache size %ld is less than the minmum of %ld ",
             static_cast<long>(size), static_cast<long>(kCacheMinSize));
    LUMQ_LOG(kCacheComp, diag::kWng, "setting cache max_size to the minimum");
    size = kCacheMinSize;
  }
  c.persistence = persistent;
  if (!persistent) {
    c.maxsz = size;
    c.head = c.tail = 0;
    // The memory ring uses the same offsets as the file, with the header area left unused, so the
    // position arithmetic serves both.
    c.buf.assign(size + 1, '\0');
    reset_positions(c);
    c.open = true;
    return true;
  }
  if (path.empty()) return false;
  std::string bak = path + ".bak";
  // A .bak file is taken over only when the cache file itself is missing.
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
      GetFileAttributesA(bak.c_str()) != INVALID_FILE_ATTRIBUTES)
    MoveFileA(bak.c_str(), path.c_str());
  c.fd = open_or_create(path);
  if (c.fd == INVALID_HANDLE_VALUE) {
    LUMQ_LOG(kCacheComp, diag::kErr, "cache_open_file(): Couldn't open cache file at all.");
    return false;
  }
  c.file_path = path;
  char head[kCacheHeaderSize];
  DWORD got = 0;
  SetFilePointer(c.fd, 0, nullptr, FILE_BEGIN);
  bool ok = true;
  if (!ReadFile(c.fd, head, kCacheHeaderSize, &got, nullptr)) got = 0;
  uint32_t fmax, fhead, ftail;
  // Three cases follow: an empty file gets a new header, a readable header is adopted or set
  // aside, and anything else is taken as an older file without header and converted.
  if (got == 0) {
    c.maxsz = size;
    c.head = c.tail = 0;
    if (!write_header(c)) {
      LUMQ_LOG(kCacheComp, diag::kErr, "write header failed");
      ok = false;
    }
  } else if (got == kCacheHeaderSize && parse_header(head, fmax, fhead, ftail)) {
    if (!header_consistent(fmax, fhead, ftail)) {
      set_aside_corrupt(c);
      c.fd = open_or_create(path);
      c.maxsz = size;
      ok = c.fd != INVALID_HANDLE_VALUE && write_header(c);
    } else {
      // The size in the file wins over the configured one, because the stored offsets wrap at that
      // size; another maxsz would misplace wrapped data.
      c.maxsz = fmax;
      c.head = fhead;
      c.tail = ftail;
      if (fmax != size) {
        LUMQ_LOG(kCacheComp, diag::kWng, "BufferSize in the cache file [%ld] is different than configured Size [%ld]!",
                 static_cast<long>(fmax), static_cast<long>(size));
        if (size < fmax)
          LUMQ_LOG(kCacheComp, diag::kWng, "BufferSize in the cache file [%ld] is greater than configured size [%ld]",
                   static_cast<long>(fmax), static_cast<long>(size));
      }
    }
  } else if (!convert_file(c)) {
    LUMQ_LOG(kCacheComp, diag::kErr, "cache_convert_file() failed");
    ok = false;
  }
  if (!ok) {
    cache_close(c);
    return false;
  }
  // Marks the end of the events left from an earlier run; cache_remove clears it when the head
  // gets there.
  c.tail_on_open = c.head != 0 ? c.tail : 0;
  reset_positions(c);
  c.open = true;
  return true;
}

// Bytes still in wbuf are dropped, so a caller that wants them kept must sync first.
void cache_close(CacheRecord& c) {
  if (c.fd != INVALID_HANDLE_VALUE) CloseHandle(c.fd);
  c.fd = INVALID_HANDLE_VALUE;
  c.file_path.clear();
  c.buf.clear();
  c.wbuf.clear();
  c.open = false;
}

// Makes room by discarding the oldest events. The new bytes only reach wbuf here; they can be read
// from the ring after cache_sync.
bool cache_append_event(CacheRecord& c, const char* data, uint32_t len) {
  if (len > kCacheMaxEvent) return false;
  if (len >= ring_size(c)) {
    // Refused rather than dropped: the caller must not count it as cached.
    LUMQ_LOG(kCacheComp, diag::kErr, "Event of len %d is larger than %ld", static_cast<int>(len),
             static_cast<long>(ring_size(c)));
    return false;
  }
  uint32_t pending = static_cast<uint32_t>(c.wbuf.size());
  // The test is <=, so at least one byte stays free after the append and the tail cannot catch up
  // with the head by filling the ring.
  while (cache_free_space(c) <= len + pending) {
    std::string oldest = cache_get_next_event(c);
    // With nothing used, the ring has been emptied and has room. Otherwise no event could be taken
    // out, and giving up avoids looping without progress.
    if (oldest.empty()) {
      if (used(c) == 0) break;
      return false;
    }
    cache_remove(c, static_cast<uint32_t>(oldest.size()));
    // Fetching the oldest event may have synced wbuf into the ring, so the pending count is taken
    // again.
    pending = static_cast<uint32_t>(c.wbuf.size());
  }
  if (kCacheBufSize - c.wbuf.size() < len) {
    LUMQ_LOG(kCacheComp, diag::kTr1, "out of write_buffer space - Sync");
    if (!cache_sync(c)) return false;
  }
  if (c.tail == 0) c.tail = kCacheHeaderSize;
  // After the ring has run empty, the data continues at the old tail.
  if (c.head == 0) c.head = c.tail;
  // The tail itself does not move until the sync, so only the first append of a batch sets the
  // write position. Events of 40 and 60 bytes at tail 100 are both written from 100, and the tail
  // then becomes 200.
  if (c.wbuf.empty()) c.tail_to_write = c.tail;
  c.wbuf.insert(c.wbuf.end(), data, data + len);
  return true;
}

bool cache_sync(CacheRecord& c) {
  if (!c.persistence) {
    // The memory ring is kept compacted, so it never wraps.
    uint32_t unread = c.head != 0 && c.tail > c.head ? c.tail - c.head : 0;
    // memmove is needed because the old and the new place of the unread bytes may overlap.
    if (unread > 0 && c.head != kCacheHeaderSize)
      std::memmove(c.buf.data() + kCacheHeaderSize, c.buf.data() + c.head, unread);
    c.head = c.head_at_read = unread > 0 ? kCacheHeaderSize : 0;
    c.tail = unread > 0 ? unread + kCacheHeaderSize : 0;
    uint32_t pending = static_cast<uint32_t>(c.wbuf.size());
    if (pending > 0 && unread + pending < c.maxsz - kCacheHeaderSize + 1) {
      std::memcpy(c.buf.data() + kCacheHeaderSize + unread, c.wbuf.data(), pending);
      c.head = kCacheHeaderSize;
      c.tail = wrap(c, static_cast<uint64_t>(kCacheHeaderSize) + unread + pending);
      c.wbuf.clear();
      return true;
    }
    // Pending bytes that do not fit are dropped and reported as a failure; an empty wbuf is a
    // success.
    bool ok = pending == 0;
    c.wbuf.clear();
    return ok;
  }
  if (sync_file_once(c)) return true;
  // One more try on a reopened file. If that fails as well, the pending bytes are given up.
  if (reopen(c) && sync_file_once(c)) return true;
  c.wbuf.clear();
  c.wbuf.shrink_to_fit();
  return false;
}

// Returns the oldest event with its delimiter but leaves it in the ring; the caller removes it by
// its length once it is dealt with. Empty means nothing to read or a failure.
std::string cache_get_next_event(CacheRecord& c) {
  std::string data;
  if (!read_unread(c, kCacheBufSize, data)) return std::string();
  skip_garbage(c, data, "cache");
  size_t end = data.find(kEventDelimiter);
  // Without a delimiter in the bytes read, no event can be cut out of them, so they are discarded
  // and do not block the ring.
  if (end == std::string::npos) {
    if (!data.empty()) {
      LUMQ_LOG(kCacheComp, diag::kWng, "Moving head pointer %d positions ", static_cast<int>(data.size()));
      cache_remove(c, static_cast<uint32_t>(data.size()));
    }
    return std::string();
  }
  return data.substr(0, end + 1);
}

std::string cache_get_curr_packet(CacheRecord& c, uint32_t size) {
  std::string data;
  if (!read_unread(c, kCacheBufSize, data)) return std::string();
  skip_garbage(c, data, "packet");
  // Ends the packet at the last delimiter within the limit. Events of 100, 150 and 200 bytes with
  // size 300 give a packet of 250. When even the first event exceeds the limit, it is returned
  // alone.
  size_t last = data.substr(0, std::min<size_t>(size, data.size())).rfind(kEventDelimiter);
  if (last == std::string::npos) {
    LUMQ_LOG(kCacheComp, diag::kTr1, "get one event for Packet: [%d] ", static_cast<int>(size));
    return cache_get_next_event(c);
  }
  LUMQ_LOG(kCacheComp, diag::kTr1, "packet generated: [%d]", static_cast<int>(last + 1));
  return data.substr(0, last + 1);
}

// Moves the head in memory only; a sync is needed to store it. Returns true when the ring is empty
// afterwards.
bool cache_remove(CacheRecord& c, uint32_t len) {
  if (c.head == 0 || len == 0) return c.head == 0;
  len = std::min(len, used(c));
  c.head = wrap(c, static_cast<uint64_t>(c.head) + len);
  ++c.curr_step_no;
  c.head_at_read = c.head;
  if (c.tail_on_open != 0 && c.head == c.tail_on_open) c.tail_on_open = 0;
  if (c.head == c.tail) {
    // Head 0 is the mark for an empty ring. The tail stays where it is until cache_truncate clears
    // it.
    c.head = 0;
    LUMQ_LOG(kCacheComp, diag::kTr1, "Cache has been exhausted!!");
    return true;
  }
  return false;
}

// Refuses while unread or pending bytes remain. It cuts off the header too: the next sync writes
// it again, and an open finding the file empty starts with the configured size.
bool cache_truncate(CacheRecord& c) {
  if (c.head != 0 || !c.wbuf.empty()) return false;
  c.head = c.tail = 0;
  reset_positions(c);
  if (!c.persistence) return true;
  if (c.fd == INVALID_HANDLE_VALUE && !reopen(c)) return false;
  return SetFilePointer(c.fd, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(c.fd);
}

// The mutexes have no name, so they work within this process only. The handle is borrowed, while
// the controller itself is released by cc_destroy.
CacheController* cc_create(AgentHandle* h) {
  auto* cc = new CacheController();
  cc->handle = h;
  cc->cache_lock = CreateMutexA(nullptr, FALSE, nullptr);
  cc->wrap_lock = CreateMutexA(nullptr, FALSE, nullptr);
  return cc;
}

int cc_open(CacheController* cc) {
  AgentHandle* h = cc->handle;
  const BufferSettings& b = h->config.buffer;
  if (!cache_open_file(*h->cache, b.buffer_path, b.max_size, b.persistent)) {
    LUMQ_LOG(kCcComp, diag::kErr, "cache controller: Opening cache failed %s:%ld:%d.", b.buffer_path.c_str(),
             static_cast<long>(b.max_size), b.persistent ? 1 : 0);
    cache_close(*h->cache);
    return -1;
  }
  return 0;
}

// Called with cache_lock held. An emptied ring is also truncated, so the file does not keep sent
// events.
int cc_commit_cache(CacheController* cc) {
  CacheRecord& c = *cc->handle->cache;
  if (!cache_sync(c)) {
    LUMQ_LOG(kCcComp, diag::kErr, "cc_commit_cache: failed - will reset internal memory buffer ");
    c.bytes_read = 0;
    c.curr_pos = 0;
    return -1;
  }
  if (c.head == 0) cache_truncate(c);
  return 0;
}

// Returns the bytes cached, 0 when events were filtered out and none was cached, and -1 on failure
// or when there is no text. Events stored before a failure still count: if events of 10 and 20
// bytes are stored and a third fails, the result is 30.
int cc_put(AgentHandle* h, const char* text, int32_t len) {
  CacheController* cc = h != nullptr ? h->cache_controller : nullptr;
  if (cc == nullptr || !h->cache || !h->cache->open) {
    LUMQ_LOG(kCcComp, diag::kErr, "cache is not open for cc_put");
    return -1;
  }
  CacheRecord& c = *h->cache;
  int cached = 0;
  int filtered = 0;
  bool failed = false;
  for (int32_t start = 0; start < len;) {
    const void* hit = std::memchr(text + start, kEventDelimiter, static_cast<size_t>(len - start));
    int32_t end = hit != nullptr ? static_cast<int32_t>(static_cast<const char*>(hit) - text) + 1 : len;
    const char* ev = text + start;
    uint32_t n = static_cast<uint32_t>(end - start);
    start = end;
    // The cache filter is applied only while the last send is known to have failed or none has
    // succeeded.
    if (cc->connection_available == 0) {
      LUMQ_LOG(kCcComp, diag::kTr1, "connection NOT available - filter cache being evaluated.");
      std::string conv(3 * n + 1, '\0');
      int m = pim_to_utf8(default_converter(), ev, n, conv.data(), conv.size());
      if (lumq_filter(h, conv.data(), m > 0 ? static_cast<size_t>(m) : 0, FilterList::kCache) == 1) {
        LUMQ_LOG(kCcComp, diag::kTr1, "FILTEREDcache");
        ++filtered;
        continue;
      }
    }
    bool overwrite;
    {
      Guard g(cc->cache_lock);
      // The append would have to discard the oldest events, which may be the very ones the thread
      // is sending; wrap_lock makes it wait for that send. cache_lock is released before wrap_lock
      // is taken, because send_round takes them in the order wrap_lock, cache_lock, and the
      // reverse could deadlock.
      overwrite = cache_free_space(c) <= n + c.wbuf.size();
    }
    if (overwrite) lock(cc->wrap_lock);
    bool appended, synced = false;
    {
      Guard g(cc->cache_lock);
      appended = cache_append_event(c, ev, n);
      if (appended) synced = cache_sync(c);
      LUMQ_LOG(kCcComp, diag::kTr1, "cache_append_event %s [%d][%d]", appended && synced ? "ok" : "failed",
               static_cast<int>(n), static_cast<int>(c.tail));
    }
    if (overwrite) unlock(cc->wrap_lock);
    if (!appended || !synced) {
      LUMQ_LOG(kCcComp, diag::kErr, "write to cache unsuccessful append:sync [%d:%d]", appended ? 1 : 0,
               synced ? 1 : 0);
      failed = true;
      break;
    }
    cached += static_cast<int>(n);
  }
  if (cached > 0) return cached;
  return filtered > 0 && !failed ? 0 : -1;
}

namespace {

// The product is formed in 64 bits so that it cannot overflow; 250 ms at 50 percent gives 125.
void pause_ms(uint32_t ms) { Sleep(static_cast<DWORD>(static_cast<uint64_t>(ms) * g_pause_percent / 100)); }

// One send round; 1 sent, 0 nothing to send, -1 the send failed.
int send_round(CacheController* cc) {
  AgentHandle* h = cc->handle;
  CacheRecord& c = *h->cache;
  uint32_t packet = h->config.buffer.max_packet_size;
  // Held until the round ends, whereas cache_lock is free during the send, so cc_put can go on
  // appending as long as it need not overwrite.
  Guard wrap_guard(cc->wrap_lock);
  std::string taken;
  {
    Guard g(cc->cache_lock);
    taken = packet == 0 ? cache_get_next_event(c) : cache_get_curr_packet(c, packet);
    // Stores the current state before sending. When that fails, nothing is sent in this round.
    if (!taken.empty() && cc_commit_cache(cc) != 0) {
      LUMQ_LOG(kCcComp, diag::kWng, "cache_get_curr_.. return TRUE with no data");
      taken.clear();
    }
  }
  if (taken.empty()) return 0;
  int rc = cc->send(h, taken.data(), static_cast<int32_t>(taken.size()));
  LUMQ_LOG(kCcComp, diag::kTr1, "procesing event %ld bytes returnc=%ld", static_cast<long>(taken.size()),
           static_cast<long>(rc));
  // cc_put reads this flag to decide whether the cache filter applies.
  cc->connection_available = rc > 0 ? 1 : 0;
  if (rc <= 0) return -1;
  Guard g(cc->cache_lock);
  LUMQ_LOG(kCcComp, diag::kTr1, "updating cache by [%d] %s", static_cast<int>(taken.size()),
           packet == 0 ? "event" : "packet");
  // The bytes leave the ring only after a successful send, so a failed one is repeated in a later
  // round. A process that ends before the sync below finds a persistent event still stored and
  // sends it again.
  cache_remove(c, static_cast<uint32_t>(taken.size()));
  cache_sync(c);
  if (c.head == 0) cache_truncate(c);
  return 1;
}

DWORD cache_thread(void* arg) {
  auto* cc = static_cast<CacheController*>(arg);
  const BufferSettings& b = cc->handle->config.buffer;
  uint32_t p = cache_period_seconds(b.flush_rate);
  uint32_t pause = p * 1000;
  LUMQ_LOG(kCcComp, diag::kTr0, "Starting cache controller thread. Periodicvalue=[%d] PacketSize=[%d]",
           static_cast<int>(p), static_cast<int>(b.max_packet_size));
  // The states used here are 2 for working, 3 for idle and 5 for ended; cc_stop waits for 5.
  cc->run_state = 2;
  int empty_rounds = 0;
  uint64_t iteration = 0;
  for (;;) {
    int r = send_round(cc);
    empty_rounds = r == 0 ? empty_rounds + 1 : 0;
    if (r < 0) pause_ms(250);
    // Two empty rounds in a row count as idle, and the flush pause then gives way to a short fixed
    // one.
    bool idle = empty_rounds >= 2;
    // Only sets how often the trace line appears. A pause of 1000 ms gives every fourth round;
    // from 5000 ms on the division yields 0, which the next test catches before the modulo and
    // logs each round.
    uint64_t every = idle ? 49 : pause == 0 ? 500000 : 5000 / (pause + 1);
    if (every == 0 || ++iteration % every == 0)
      LUMQ_LOG(kCcComp, diag::kTr2, "cache controller iteration [%d]", static_cast<int>(iteration));
    if (idle) {
      pause_ms(100);
    } else if (pause > 0) {
      LUMQ_LOG(kCcComp, diag::kTr2, "Flushrate timing being exercised %ld", static_cast<long>(pause));
      pause_ms(pause);
    }
    // The flag is read under the lock that cc_stop sets it under. As the test ends the loop body,
    // a started thread makes at least one send attempt.
    Guard g(cc->cache_lock);
    if (cc->stop) break;
    cc->run_state = idle ? 3 : 2;
  }
  LUMQ_LOG(kCcComp, diag::kTr0, "kill cache controller request granted");
  cc->run_state = 5;
  return 0;
}

}  // namespace

int cc_setProcessFunction(CacheController* cc, ProcessFn fn) {
  if (cc == nullptr) return -1;
  // A running thread keeps its send function: fn is ignored, although the call returns 0.
  if (cc->thread != nullptr) {
    LUMQ_LOG(kCcComp, diag::kWng, "cache controller thread already running");
    return 0;
  }
  LUMQ_LOG(kCcComp, diag::kTr0, "cache controller starting");
  // Both fields are set before the thread is created, since it may read them at once.
  cc->send = fn;
  cc->stop = false;
  cc->thread = CreateThread(nullptr, 0, cache_thread, cc, 0, nullptr);
  return cc->thread != nullptr ? 0 : -1;
}

void cc_stop(CacheController* cc) {
  if (cc == nullptr || cc->thread == nullptr) return;
  {
    // The block releases the lock before the wait below; the thread needs it in order to see the
    // flag.
    Guard g(cc->cache_lock);
    cc->stop = true;
  }
  while (cc->run_state != 5) {
    LUMQ_LOG(kCcComp, diag::kTr2, "cc_stop: waiting for stop");
    Sleep(100);
  }
  // State 5 is set shortly before the thread returns, so its real end is awaited before the handle
  // is closed.
  WaitForSingleObject(cc->thread, INFINITE);
  CloseHandle(cc->thread);
  cc->thread = nullptr;
}

void cc_destroy(CacheController* cc) {
  if (cc == nullptr) return;
  LUMQ_LOG(kCcComp, diag::kTr1, "cc_destroy waiting for thread...");
  // The thread must be gone before the locks are closed and the controller deleted. The cache is
  // committed here but not closed.
  cc_stop(cc);
  if (cc->handle != nullptr && cc->handle->cache && cc->handle->cache->open) {
    Guard g(cc->cache_lock);
    cc_commit_cache(cc);
  }
  CloseHandle(cc->cache_lock);
  CloseHandle(cc->wrap_lock);
  delete cc;
}

// Turns a rate per minute into whole seconds, rounded to the nearest: 7 gives 60 / 7 = 8.57, so 9.
// Rates of 60 and more give 1, and 0 or less means no pause.
uint32_t cache_period_seconds(int flush_rate) {
  if (flush_rate <= 0) return 0;
  if (flush_rate >= 60) return 1;
  return static_cast<uint32_t>((60.0 / flush_rate) + 0.5);
}

// Affects only pause_ms; the wait in cc_stop keeps its length.
void set_cache_pause_scale(uint32_t percent) { g_pause_percent = percent; }

}  // namespace lumq
