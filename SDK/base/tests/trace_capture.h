// Records every trace entry written while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "qz_tr.h"

// Holds copies of the strings, so an entry does not depend on the record passed to the hook.
struct TraceEntry {
  std::string component;
  unsigned id;
  unsigned category;
  std::string text;
};

class TraceCapture {
 public:
  TraceCapture() { tr_test_set_record_hook(&TraceCapture::hook, this); }
  // Clears the hook and does not restore an earlier one, so captures should not be nested.
  ~TraceCapture() { tr_test_set_record_hook(nullptr, nullptr); }
  // Returns a copy made under the lock, so callers can loop over it while other threads write
  // records.
  std::vector<TraceEntry> entries() {
    std::lock_guard<std::mutex> g(lock_);
    return entries_;
  }
  std::vector<unsigned> ids(const std::string& component) {
    std::vector<unsigned> out;
    for (const TraceEntry& e : entries())
      if (e.component == component) out.push_back(e.id);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    entries_.clear();
  }

 private:
  static void hook(const tr_test_record_t* r, void* self) {
    auto* c = static_cast<TraceCapture*>(self);
    std::lock_guard<std::mutex> g(c->lock_);
    c->entries_.push_back({r->component, r->trace_id, r->category, r->text});
  }
  std::mutex lock_;
  std::vector<TraceEntry> entries_;
};
