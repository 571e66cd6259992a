// The unix module's service map: service names mapped to the names under
// which the authentication daemon knows them, read once per process from
// "unix.map" ("/var/qz/cfg/unix.map", else "/usr/sbin/kelvo/cfg/unix.map").
//
// Lines are blank, comments ("#" first), or "SERVICE" (any letter case),
// anything up to a colon, the service name, and optionally a colon and the
// override. Lookups compare names exactly; the last matching entry with an
// override wins.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

namespace unixmpm {

struct MapEntry {
  char* service;   // owned, never empty
  char* override;  // owned; null when the line gives none
};

// The module configuration record: loaded once, read without locking after.
struct MapConfig {
  pthread_mutex_t mutex;
  int32_t loaded;
  MapEntry* entries;  // in file order
  uint32_t count;
  uint32_t capacity;  // starts at 32, doubles when full
};

// The process-wide record, created by the module's initialisation; null
// before it.
MapConfig* mapConfig();
// Creates the process-wide record (empty, not loaded); 6 on allocation failure.
int mapCreate();

// Adds the entries of one map file's data to cfg. 0; 21 on a malformed line
// (the entries before it stay), 6 on allocation failure.
int mapParse(MapConfig* cfg, const char* data, size_t length);
// Frees every entry and empties the table.
void mapClear(MapConfig* cfg);

// Where the file is looked for; tests point these at their own directory.
void mapSetPaths(const char* primary, const char* fallback);

}  // namespace unixmpm

// Loads the process-wide table once. 0; 21 or 6.
int mpm__get_config();
// The chosen file's whole data and a newline appended (malloc'd). 0, 21, 6.
int mpm__read_cfg_file(char** data, size_t* length);
// A new copy of the name's override. 0; 38 when the name has none; 6.
int mpm__check_config(const char* service, char** override);
// The override, then "@host" when host is not empty, in a new string.
int mpm__get_network_name(const char* service, const char* host, char** name);
