// Records of the peer-domain extension on the framework's trace component
// "_RMF", category Info: the id alone at detail level 1, the id with its
// data blocks above it.
#pragma once

#include "trace/RMFTrace.h"

namespace rmfg_trace {

template <typename... Pairs>
void info(unsigned id, unsigned count, Pairs... pairs) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1 || (level > 1 && count == 0))
      c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id);
    else if (level > 1)
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, id, count, pairs...);
  });
}

// A pair of records: plain at detail level 1, withData (with the data
// blocks) above it.
template <typename... Pairs>
void info2(unsigned plain, unsigned withData, unsigned count, Pairs... pairs) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1)
      c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, plain);
    else if (level > 1)
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, withData, count, pairs...);
  });
}

}  // namespace rmfg_trace
