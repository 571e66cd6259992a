// Trace records of the registry layer (category Info of "_RMF"): at detail
// level 1 an operation's first id alone, above it the second id with data.
#pragma once

#include <cstring>

#include "trace/RMFTrace.h"

namespace kelvo_rmf {

template <typename... Pairs>
void rmRegTrace(unsigned id1, unsigned id2, unsigned n, Pairs... pairs) {
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned lvl = c->getDetailLevel(RMF_TRACE_INFO);
    if (lvl == 1) c->recordId(RMF_TRACE_INFO, 1, id1);
    else if (lvl > 1) c->recordData(RMF_TRACE_INFO, 2, id2, n, pairs...);
  });
}

inline void rmRegTraceId(unsigned id, unsigned level = 1) {
  RMTraceWith([&](kelvo_base::CTraceComponent* c) { c->recordId(RMF_TRACE_INFO, level, id); });
}

template <typename... Pairs>
void rmRegTraceData(unsigned level, unsigned id, unsigned n, Pairs... pairs) {
  RMTraceWith([&](kelvo_base::CTraceComponent* c) { c->recordData(RMF_TRACE_INFO, level, id, n, pairs...); });
}

inline uint32_t rmRegLen0(const char* s) { return s != nullptr ? uint32_t(strlen(s) + 1) : 0; }

// Records an operation's error exit unless it completed.
class RMRegOpTrace {
 public:
  explicit RMRegOpTrace(unsigned errorId, unsigned level = 1) : errorId_(errorId), level_(level) {}
  ~RMRegOpTrace() {
    if (!done_) rmRegTraceId(errorId_, level_);
  }
  void done() { done_ = true; }
  RMRegOpTrace(const RMRegOpTrace&) = delete;
  RMRegOpTrace& operator=(const RMRegOpTrace&) = delete;

 private:
  unsigned errorId_, level_;
  bool done_ = false;
};

}  // namespace kelvo_rmf
