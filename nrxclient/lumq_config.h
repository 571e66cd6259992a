// Configuration of the event integration client: the key=value file, its key
// list with first-pair-wins lookups, the composed and channel keys, and the
// transport list evaluation. One configuration belongs to the process; every
// agent handle starts from a deep copy of it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lumq_filter.h"

namespace lumq {

// Ordered (key, value) pairs; lookups return the first pair of a key.
class KeyList {
 public:
  // The value of the first pair whose key equals the name, or null.
  const char* get(const char* key) const;
  // Appends a pair.
  void add(const std::string& key, const std::string& value);
  // Removes the first pair of the key, then appends the new pair.
  void set(const std::string& key, const std::string& value);
  void clear() { items_.clear(); }
  size_t size() const { return items_.size(); }
  const std::pair<std::string, std::string>& at(size_t i) const { return items_[i]; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// Settings of the event cache, evaluated from the keys at handle creation.
struct BufferSettings {
  std::string buffer_path;
  bool buffer_events = false;
  bool persistent = false;
  uint32_t max_size = 0;
  uint32_t shrink_size = 0;
  uint32_t event_max_size = 4096;
  uint16_t flush_rate = 0;
  uint32_t max_packet_size = 0;
  uint32_t read_block_len = 65536;
};

struct Config {
  BufferSettings buffer;
  KeyList keys;
  std::vector<PreFilter> prefilters;
  std::vector<Filter> filters;
  std::vector<Filter> filter_cache;
  bool filter_in = false;     // FilterMode IN
  bool prefilter_in = false;  // PreFilterMode IN
};

// The process configuration, created empty on first use.
Config& process_config();

// Reads a configuration file into cfg. for_handle: a null path means the
// default file, read only if no file was tried before in this process.
// Returns 0 (read, or nothing to read) or 1 (the named file cannot be used).
int read_config(Config& cfg, const char* path, bool for_handle);
// lumq_agent_init: empties the process configuration and reads the file.
int lumq_agent_init(const char* path);

// Lookup in cfg, or in the process configuration when cfg is null.
const char* config_get(const Config* cfg, const char* key);
// True when the upper-cased value begins with word.
bool config_flag(const Config* cfg, const char* key, const char* word);
// The key formed by name followed by suffix.
const char* config_get_composed(const Config* cfg, const std::string& name, const char* suffix);

// Comma split trimmed of blanks and tabs, at most max items (0: no limit).
std::vector<std::string> split_trimmed(const char* value, size_t max);
// Comma split, untrimmed, at most 8 items (server locations).
std::vector<std::string> split_locations(const char* value);

// The 30 channel key suffixes, in order.
extern const char* const kChannelSuffixes[30];
// The values of the channel's keys (suffix -> value) that are set.
KeyList channel_config(const Config* cfg, const std::string& channel);

// Fills names from TransportList (test and legacy lists as needed); false
// when no transport can be named.
bool evaluate_transport_list(Config& cfg, bool test_mode, std::vector<std::string>& names);

// Test support: the default file path and the first-tried memory.
void set_default_config_path(const std::string& path);
void reset_config_state();

}  // namespace lumq
