#include "lumq_pool.h"

#include <stdlib.h>

#include <algorithm>

#include "lumq_diag.h"
#include "lumq_util.h"

namespace lumq {
namespace {

constexpr const char* kComp = "ed_c_pool";
using namespace diag;

}  // namespace

Pool::Pool(size_t element_size, int max, int safety)
    : element_size_(element_size), max_(max), safety_(safety >= 100 ? 99 : safety <= 0 ? 1 : safety) {
  LUMQ_LOG(kComp, kTr2, "Added safety to pool max[%d] @[%d] condition [%s]", max_, safety_, "NotSet");
}

Pool::~Pool() {
  safety_signal();
  for (void* e : elements_) free(e);
  for (PoolIterator* it : iterators_) delete it;
}

void* Pool::add() {
  void* e = calloc(1, element_size_);
  if (e == nullptr) out_of_memory();
  elements_.push_back(e);
  return e;
}

bool Pool::remove(void* element) {
  auto found = std::find(elements_.begin(), elements_.end(), element);
  if (found == elements_.end()) return false;
  long at = found - elements_.begin();
  LUMQ_LOG(kComp, kTr2, "Deleting item %p from pool %p ", element, static_cast<void*>(this));
  LUMQ_LOG(kComp, kTr2, "Number of Elements from [%d] to [%d]", static_cast<int>(elements_.size()),
           static_cast<int>(elements_.size() - 1));
  elements_.erase(found);
  free(element);
  for (PoolIterator* it : iterators_)
    if (it->pos >= at) --it->pos;
  return true;
}

PoolIterator* Pool::new_iterator() {
  auto* it = new PoolIterator{this, -1};
  iterators_.push_back(it);
  return it;
}

void* Pool::next(PoolIterator* it) {
  if (it == nullptr || it->pos + 1 >= static_cast<long>(elements_.size())) return nullptr;
  ++it->pos;
  return elements_[static_cast<size_t>(it->pos)];
}

void Pool::end_iterator(PoolIterator* it) {
  auto found = std::find(iterators_.begin(), iterators_.end(), it);
  if (found == iterators_.end()) return;
  iterators_.erase(found);
  delete it;
}

int Pool::safety_level() const {
  int level = static_cast<int>(safety_ / 100.0 * max_);
  return level < 1 ? 1 : level;
}

void Pool::safety_signal() {
  if (max_ <= 0) return;
  int count = static_cast<int>(elements_.size());
  LUMQ_LOG(kComp, kTr2, "Safety Signal - curr [%d] safety [%d]  @[%d] percent of [%d]", count, safety_level(),
           safety_, max_);
  if (count > safety_level()) return;
  LUMQ_LOG(kComp, kTr2, "Safety Met");
  std::lock_guard<std::mutex> lock(mu_);
  signalled_ = true;
  cv_.notify_one();
}

void Pool::wait_while_full() {
  if (max_ <= 0 || static_cast<int>(elements_.size()) < max_) return;
  LUMQ_LOG(kComp, kTr2, "Number of connections [%d] meets or exceeds [%d]", static_cast<int>(elements_.size()),
           max_);
  LUMQ_LOG(kComp, kTr2, "Waiting for pool of [%d] elements to be reduced.", static_cast<int>(elements_.size()));
  wait_safety();
}

void Pool::wait_safety() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return signalled_ || released_; });
  signalled_ = false;
  LUMQ_LOG(kComp, kTr2, "Pool reduced - will continue.");
}

void Pool::release_waiters() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

void Pool::rearm_waiters() {
  std::lock_guard<std::mutex> lock(mu_);
  released_ = false;
}

}  // namespace lumq
