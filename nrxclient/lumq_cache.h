// The event cache: a ring of events kept in a file (a 54-byte text header,
// then the ring up to maxsz) or in memory, and the cache controller whose
// thread sends from it through the transport controller. Lock order: the
// wrap lock, then the cache lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lumq_handle.h"
#include "win32_sync.h"
#include "win32_types.h"

namespace lumq {

constexpr uint32_t kCacheHeaderSize = 54;
constexpr uint32_t kCacheMinSize = 8192;
constexpr uint32_t kCacheMaxEvent = 16384;
constexpr size_t kCacheBufSize = 32768;

struct CacheRecord {
  std::string file_path;
  HANDLE fd = INVALID_HANDLE_VALUE;
  uint32_t maxsz = 0;
  uint32_t head = 0;
  uint32_t tail = 0;
  uint32_t tail_on_open = 0;
  uint32_t head_at_read = 0;
  uint32_t bytes_read = 0;
  std::vector<char> buf;  // read buffer; in memory mode the ring itself
  uint32_t curr_pos = 0;
  uint32_t curr_step_no = 0;
  std::vector<char> wbuf;  // pending appends
  uint32_t tail_to_write = 0;
  bool read_only = false;
  bool persistence = true;
  bool open = false;
  struct CacheController* pCC = nullptr;
};

struct CacheController {
  AgentHandle* handle = nullptr;
  ProcessFn send = nullptr;
  HANDLE cache_lock = nullptr;
  HANDLE wrap_lock = nullptr;
  std::atomic<int> run_state{5};
  std::atomic<bool> stop{false};
  std::atomic<int> connection_available{1};
  HANDLE thread = nullptr;
};

// Evaluates the buffer settings of a configuration from its keys.
void lumq_buffer_init(Config& cfg);

// Ring operations on the handle's cache record.
bool cache_open_file(CacheRecord& c, const std::string& path, uint32_t size, bool persistent);
void cache_close(CacheRecord& c);
bool cache_append_event(CacheRecord& c, const char* data, uint32_t len);
bool cache_sync(CacheRecord& c);
uint32_t cache_free_space(const CacheRecord& c);
// The next event (with its delimiter), or empty.
std::string cache_get_next_event(CacheRecord& c);
// The next events up to size bytes, or a single event when none fits.
std::string cache_get_curr_packet(CacheRecord& c, uint32_t size);
// Removes len bytes from the head; true when the cache is now empty.
bool cache_remove(CacheRecord& c, uint32_t len);
bool cache_truncate(CacheRecord& c);

CacheController* cc_create(AgentHandle* h);
int cc_open(CacheController* cc);
// em_put_cached_f: bytes cached, 0 when all were filtered, -1 on failure.
int cc_put(AgentHandle* h, const char* text, int32_t len);
int cc_setProcessFunction(CacheController* cc, ProcessFn fn);
int cc_commit_cache(CacheController* cc);
void cc_stop(CacheController* cc);
void cc_destroy(CacheController* cc);

// Seconds between sends for a flush rate in events per minute (0: no pause).
uint32_t cache_period_seconds(int flush_rate);

// Test support: the thread's pauses in milliseconds (period, failure, idle).
void set_cache_pause_scale(uint32_t percent);

}  // namespace lumq
