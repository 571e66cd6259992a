// libFuzzer target: filter lines and event texts. The input up to its first
// empty line holds filter lines (the text after "Filter:"), each also
// compiled alone as an expression; the rest is an event text, tokenized,
// normalized, split as a received payload, and walked against the filters
// and searched by each expression.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "lumq_config.h"
#include "lumq_event.h"
#include "lumq_filter.h"
#include "lumq_regex.h"
#include "nrx_fuzz_support.h"

using namespace lumq;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t split = in.find("\n\n");
  std::string lines = split == std::string::npos ? in : in.substr(0, split);
  std::string event = split == std::string::npos ? std::string() : in.substr(split + 2);
  Config cfg;
  std::vector<std::shared_ptr<const Regex>> exprs;
  size_t start = 0;
  for (int n = 0; start <= lines.size() && n < 16; ++n) {
    size_t nl = lines.find('\n', start);
    std::string line = lines.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? lines.size() + 1 : nl + 1;
    parse_filter_line(cfg, line.c_str(), n % 3 == 2 ? FilterList::kCache : FilterList::kSubmit);
    if (auto re = Regex::compile(line)) exprs.push_back(re);
  }
  for (bool for_filter : {false, true}) {
    size_t pos = 0;
    for (int i = 0; i < 4096; ++i) {
      Token t = next_token(event.data(), event.size(), pos, for_filter);
      if (t.kind == kTokEnd) break;
    }
  }
  event_is_normalized(event.data(), event.size());
  std::string normalized = lumq_normalize_msg(event.data(), event.size());
  std::string received = evmsg_evaluate_received(event.data(), event.size());
  nrxfuzz::walk_events(cfg, normalized.data(), normalized.size());
  nrxfuzz::walk_events(cfg, received.data(), received.size());
  nrxfuzz::walk_events(nrxfuzz::sample_filters(), event.data(), event.size());
  for (const auto& re : exprs) re->search(event);
  return 0;
}
