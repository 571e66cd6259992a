// The problems a run reported to the host trace: each return-code line
// ("ZANDU-SETRETCODE ...") without its head, as
// "code:reason:description (text)", in the order traced.
#pragma once

#include <string>
#include <vector>

#include "vorla_host.h"

inline std::vector<std::string> tracedProblems() {
  static const std::string head = "ZANDU-SETRETCODE ";
  std::vector<std::string> v;
  for (unsigned int i = 0; i < qel_host_trace_count(); ++i) {
    std::string line = qel_host_trace_line(i, nullptr, nullptr);
    if (line.rfind(head, 0) == 0) v.push_back(line.substr(head.size()));
  }
  return v;
}
