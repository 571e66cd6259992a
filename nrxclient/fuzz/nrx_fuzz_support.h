// Shared by the event client's fuzz targets: a scratch folder made once per
// process, and the filters and events that parsed texts are walked against.
#pragma once

#include <cstddef>
#include <string>

#include "lumq_config.h"

namespace nrxfuzz {

// The scratch folder (created on first use, emptied by clear_scratch).
const std::string& scratch();
void clear_scratch();

// A configuration holding a few filters of every kind (plain values,
// expressions, class only), for walking parsed events against.
const lumq::Config& sample_filters();

// Parses each event of text (split at 0x01) and walks it against the filters
// of cfg, as the put path and the cache filter do.
void walk_events(const lumq::Config& cfg, const char* text, size_t len);

}  // namespace nrxfuzz
