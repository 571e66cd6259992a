// Bounded pool of the receiver's channels: elements in order (added at the
// end, removed from anywhere), iterators that survive removals, and the
// safety event that lets a waiting accept thread go on once the pool has
// shrunk to its safety level. The element list is guarded by the caller's
// lock (the transport's socket_plocal lock); the event by the pool's own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace lumq {

class Pool;

struct PoolIterator {
  Pool* pool = nullptr;
  long pos = -1;
};

class Pool {
 public:
  // max 0 or less: no limit; safety is clamped to 1..99 per cent.
  Pool(size_t element_size, int max, int safety);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A zero-filled element of the element size, appended.
  void* add();
  // Frees the element; iterators at or behind it step back one.
  bool remove(void* element);
  size_t size() const { return elements_.size(); }

  PoolIterator* new_iterator();
  // The next element of the walk, or null at the end.
  void* next(PoolIterator* it);
  void end_iterator(PoolIterator* it);

  // The number of elements at which the safety event is signalled.
  int safety_level() const;
  // After a removal: signals the event when the pool is at or below the level.
  void safety_signal();
  // With a limit and a full pool, waits for one safety signal.
  void wait_while_full();
  // True when the pool has a limit and holds at least that many elements.
  bool full() const { return max_ > 0 && static_cast<int>(elements_.size()) >= max_; }
  // Waits for one safety signal (the caller found the pool full).
  void wait_safety();
  // Lets every wait return at once until rearmed (the receiver is closing).
  void release_waiters();
  void rearm_waiters();

  int max() const { return max_; }
  int safety() const { return safety_; }

 private:
  size_t element_size_;
  int max_;
  int safety_;
  std::vector<void*> elements_;
  std::vector<PoolIterator*> iterators_;
  // Auto-reset safety event.
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;
  bool released_ = false;
};

}  // namespace lumq
