// An owning NUL-terminated string, a scoped buffer and a growable bit set.
#pragma once

#include <stdint.h>

#include "GSLock.h"

namespace kelvo_gscl_V1 {

// The text lives in _area (null when empty); _size counts bytes allocated.
class GSCL_EXPORT GSString {
 public:
  GSString() = default;
  explicit GSString(int n);  // n zero bytes
  GSString(const char* s);   // a copy; null gives an empty string
  GSString(const GSString& o);
  GSString& operator=(const GSString& o);
  ~GSString();

  GSString& operator=(const char* s);
  // Stores s, at most n characters when n > 0; null empties the string.
  void set_string(const char* s, int n);
  GSString& operator+=(const char* s);

  int length() const;
  int size() const { return _size; }
  operator const char*() const { return _area; }
  operator char*() { return _area; }

 private:
  void allocate(int n);
  void deallocate() { allocate(0); }

  char* _area = nullptr;
  int _size = 0;
};

GSCL_EXPORT GSString operator+(const GSString& a, const char* s);
// 1 when equal; an empty string equals only null.
GSCL_EXPORT int operator==(const GSString& a, const char* s);
// A new[] copy of s (caller deletes), or null.
GSCL_EXPORT char* newCopyString(const char* s);

template <typename T>
class GSLocalVar {
 public:
  explicit GSLocalVar(unsigned n = 0) { allocate(n); }
  ~GSLocalVar() { deallocate(); }
  GSLocalVar(const GSLocalVar&) = delete;
  GSLocalVar& operator=(const GSLocalVar&) = delete;
  void allocate(unsigned n) {
    deallocate();
    if (n > 0) _data = new T[n];
    _size = n;
  }
  void deallocate() {
    delete[] _data;
    _data = nullptr;
    _size = 0;
  }
  operator T*() { return _data; }

 private:
  T* _data = nullptr;
  unsigned _size = 0;
};

// Bit i is bit i % 32 of word i / 32. Grows on set; reads past the end give 0.
class GSCL_EXPORT GSBitSet {
 public:
  GSBitSet(unsigned nbits = 0, int fill = 0);
  GSBitSet(const GSBitSet& o) { CopyFrom(o); }
  GSBitSet& operator=(const GSBitSet&) = delete;
  ~GSBitSet() { eraseall(); }

  void fillall(int fill);
  void eraseall();
  int size() const { return _nalloc * 32; }
  int get(int i) const;
  void set(int i, int v);
  void CopyFrom(const GSBitSet& o);
  int AreAllZero() const;
  // 1 when the common words are equal and the extra words zero.
  int AreTheySame(const GSBitSet& o) const;
  int words() const { return _nalloc; }

 private:
  void prepare(int n);

  int _nalloc = 0;
  uint32_t* _data = nullptr;
};

}  // namespace kelvo_gscl_V1
