#include "lumq_filter.h"

#include "lumq_config.h"

namespace lumq {

int parse_filter_line(Config&, const char*, FilterList) { return 0; }
int parse_prefilter_line(Config&, const char*) { return 0; }

}  // namespace lumq
