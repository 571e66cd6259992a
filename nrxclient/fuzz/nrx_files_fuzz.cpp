// libFuzzer target: the files the event client reads. The first byte picks
// the file: even, an event cache file, opened, then emptied event by event
// and packet by packet as the cache controller sends, then appended to;
// odd, a configuration file, read for a handle, its buffer settings and
// transport list evaluated, and its filters walked over sample events.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "lumq_cache.h"
#include "lumq_config.h"
#include "lumq_event.h"
#include "files.h"
#include "nrx_fuzz_support.h"

namespace {

using namespace lumq;

void cache_file(const uint8_t* data, size_t size) {
  std::string path = nrxfuzz::scratch() + "/cache";
  if (!qel::testsupport::writeFile(path, data, size, 0600)) abort();
  CacheRecord c;
  if (cache_open_file(c, path, kCacheMinSize, true)) {
    for (int round = 0; round < 64; ++round) {
      std::string got = round % 2 == 0 ? cache_get_next_event(c) : cache_get_curr_packet(c, 512);
      if (got.empty()) break;
      nrxfuzz::walk_events(nrxfuzz::sample_filters(), got.data(), got.size());
      cache_remove(c, static_cast<uint32_t>(got.size()));
      cache_sync(c);
    }
    cache_append_event(c, "A;END\n\x01", 7);
    cache_sync(c);
    cache_get_next_event(c);
    cache_free_space(c);
    cache_close(c);
  }
  nrxfuzz::clear_scratch();
}

void config_file(const uint8_t* data, size_t size) {
  std::string path = nrxfuzz::scratch() + "/lumq.conf";
  if (!qel::testsupport::writeFile(path, data, size, 0600)) abort();
  Config cfg;
  read_config(cfg, path.c_str(), true);
  lumq_buffer_init(cfg);
  std::vector<std::string> names;
  if (evaluate_transport_list(cfg, false, names))
    for (const std::string& n : names) {
      for (const std::string& ch : split_trimmed(config_get_composed(&cfg, n, "Channels"), 0)) channel_config(&cfg, ch);
    }
  split_locations(config_get(&cfg, "ServerLocation"));
  static const char kEvents[] = "Net_Down;severity=CRITICAL;\x01" "Disk;msg=abc12;END\n\x01"
                                "Any;origin=xyyz;host=h1;\x01" "Cached;\x01";
  nrxfuzz::walk_events(cfg, kEvents, sizeof kEvents - 1);
  nrxfuzz::clear_scratch();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Syntax reports of the configuration reader go to the standard streams.
  static FILE* quiet = [] {
    freopen("/dev/null", "w", stdout);
    return stdout;
  }();
  (void)quiet;
  if (data[0] % 2 == 0)
    cache_file(data + 1, size - 1);
  else
    config_file(data + 1, size - 1);
  return 0;
}
