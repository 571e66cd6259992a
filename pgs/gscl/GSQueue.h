// Growable ring queue, event queue and integer event queue.
//
// GSQueue grows in steps of 16 slots and keeps one slot free; it stores
// items by value and never deletes what a pointer item points to.
// GSEventQueue lets threads wait for items posted by others.
#pragma once

#include "GSLock.h"
#include "GSUtil.h"

template <class T>
class GSCL_EXPORT GSQueue : public kelvo_gscl_V1::GSLockableObject {
 public:
  explicit GSQueue(int n = 0) {
    if (n > 0) {
      _data = new T[n];
      _nalloc = n;
    }
  }
  GSQueue(const GSQueue&) = delete;
  GSQueue& operator=(const GSQueue&) = delete;
  ~GSQueue() override {
    WriteLock();
    delete[] _data;
    _data = nullptr;
    _nalloc = 0;
    WriteUnlock();
  }

  // The number of items after the append.
  int enqueue(T v) {
    WriteLock();
    if (_nalloc == 0) {
      delete[] _data;
      _data = new T[16];
      _nalloc = 16;
      _head = _tail = _nitems = 0;
    } else if (_nitems + 1 >= _nalloc) {
      int n = _nalloc + 16;
      T* d = new T[n];
      for (int i = 0, j = _head; i < _nitems; ++i, j = advance(j, _nalloc)) d[i] = _data[j];
      delete[] _data;
      _data = d;
      _nalloc = n;
      _head = 0;
      _tail = _nitems;
    }
    _data[_tail] = v;
    _tail = advance(_tail, _nalloc);
    int r = ++_nitems;
    WriteUnlock();
    return r;
  }

  // 1 when the oldest item was removed (into *out when out is not null).
  int dequeue(T* out) {
    WriteLock();
    int r = 0;
    if (_nitems > 0) {
      if (out != nullptr) *out = _data[_head];
      _head = advance(_head, _nalloc);
      --_nitems;
      r = 1;
    }
    WriteUnlock();
    return r;
  }

  int count() {
    ReadLock();
    int r = _nitems;
    ReadUnlock();
    return r;
  }

 private:
  static int advance(int i, int n) { return (i + 1) % n; }

  T* _data = nullptr;
  int _head = 0;
  int _tail = 0;
  int _nitems = 0;
  int _nalloc = 0;
};

namespace kelvo_gscl_V1 {

template <class T>
class GSCL_EXPORT GSEventQueue {
 public:
  GSEventQueue() = default;
  GSEventQueue(const GSEventQueue&) = delete;
  GSEventQueue& operator=(const GSEventQueue&) = delete;
  virtual ~GSEventQueue() = default;

  // Appends and wakes every waiter; 0. The append happens under the
  // condition's mutex, so a waiter that takes the item returns only after
  // this call is done with the queue (it may destroy the queue at once).
  virtual int post_event(T v) {
    Post p{this, v};
    return _cond.broadcast_after(&Post::append, &p);
  }
  // Appends without waking anybody; the number of items.
  int push_event(T v) { return _queue.enqueue(v); }

  // Waits up to sec seconds and usec microseconds from now (sec -1: no
  // limit) for an item; 0 when one was taken into *out, else the wait's
  // error (ETIMEDOUT).
  virtual int wait_event(T* out, int sec, int usec) {
    timespec ts;
    const timespec* abs = kelvo_gscl::GSGetAbsTime(&ts, sec, usec);
    Take t{this, out, false};
    for (;;) {
      int rc = _cond.wait_unless(&Take::ready, &t, abs);
      if (t.taken) return 0;
      if (rc != 0) return rc;
    }
  }

  // 1 when the oldest item was taken, 0 when empty.
  int pop_event(T* out) { return _queue.dequeue(out); }
  int count() { return _queue.count(); }

 private:
  struct Take {
    GSEventQueue* q;
    T* out;
    bool taken;
    static int ready(void* a) {
      auto* t = static_cast<Take*>(a);
      t->taken = t->q->_queue.dequeue(t->out) != 0;
      return t->taken ? 1 : 0;
    }
  };

  struct Post {
    GSEventQueue* q;
    T v;
    static void append(void* a) {
      auto* p = static_cast<Post*>(a);
      p->q->_queue.enqueue(p->v);
    }
  };

  GSQueue<T> _queue;
  GSCondition _cond;
};

class GSCL_EXPORT GSIntegerEventQueue : public GSEventQueue<int> {
 public:
  ~GSIntegerEventQueue() override;
  int post_event(int v) override;
  int wait_event(int* out, int sec, int usec) override;
};

}  // namespace kelvo_gscl_V1

extern template class GSQueue<int>;
extern template class GSQueue<kelvo_gscl_V1::GSObject*>;
extern template class kelvo_gscl_V1::GSEventQueue<int>;
