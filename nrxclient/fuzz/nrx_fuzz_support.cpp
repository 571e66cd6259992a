/*
 * Gives the fuzz targets of one process a shared temporary folder and a fixed set of filters, and
 * drives event texts through filter matching. Folder and filters are each built on first use and
 * then kept for the life of the process. walk_events reads only the configuration it is handed, so
 * a target can pass sample_filters() or filters parsed from its own input.
 */
#include "nrx_fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "lumq_event.h"
#include "lumq_filter.h"

namespace nrxfuzz {

const std::string& scratch() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/nrx_fuzz_XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr) abort();
    return std::string(d);
  }();
  return dir;
}

void clear_scratch() {
  DIR* d = opendir(scratch().c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // unlink removes plain files only, and the folder itself stays because scratch() goes on
    // returning its name.
    unlink((scratch() + "/" + e->d_name).c_str());
  }
  closedir(d);
}

const lumq::Config& sample_filters() {
  static const lumq::Config cfg = [] {
    lumq::Config c;
    for (const char* line : {"Class=Net_Down;severity=CRITICAL;", "Class=Disk;msg=re:'(a|b)*c[0-9]+$';",
                             "Class=re:'^(Net|Disk)_.*';", "Class=Any;origin=re:'x?y+z';host=h1;"})
      lumq::parse_filter_line(c, line, lumq::FilterList::kSubmit);
    lumq::parse_filter_line(c, "Class=Cached;", lumq::FilterList::kCache);
    return c;
  }();
  return cfg;
}

void walk_events(const lumq::Config& cfg, const char* text, size_t len) {
  size_t start = 0;
  while (start < len) {
    const char* end = static_cast<const char*>(std::memchr(text + start, lumq::kEventDelimiter, len - start));
    // The last event needs no delimiter: for the five bytes "A;\x01B;" the stops are 2 and 5, and
    // start then becomes 6, which ends the loop.
    size_t stop = end != nullptr ? static_cast<size_t>(end - text) : len;
    lumq::Filter ev = lumq::parse_event(text + start, stop - start);
    for (const lumq::Filter& f : cfg.filters) lumq::lumq_filter_walk(f, ev);
    for (const lumq::Filter& f : cfg.filter_cache) lumq::lumq_filter_walk(f, ev);
    start = stop + 1;
  }
}

}  // namespace nrxfuzz
