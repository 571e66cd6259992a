// GSString, newCopyString and GSBitSet.
#include "GSString.h"

#include <string.h>

namespace kelvo_gscl_V1 {

GSString::GSString(int n) {
  allocate(n);
  if (_area != nullptr) memset(_area, 0, static_cast<size_t>(n));
}

GSString::GSString(const char* s) { set_string(s, 0); }

GSString::GSString(const GSString& o) { set_string(o._area, 0); }

GSString& GSString::operator=(const GSString& o) {
  if (this != &o) {
    if (o._area == nullptr)
      deallocate();
    else
      set_string(o._area, 0);
  }
  return *this;
}

GSString::~GSString() { deallocate(); }

void GSString::allocate(int n) {
  delete[] _area;
  _area = nullptr;
  _size = 0;
  if (n > 0) {
    _area = new char[static_cast<size_t>(n)];
    _size = n;
  }
}

void GSString::set_string(const char* s, int n) {
  if (s == nullptr) {
    deallocate();
    return;
  }
  size_t len = strlen(s);
  if (n > 0 && static_cast<size_t>(n) < len) len = static_cast<size_t>(n);
  if (s >= _area && _area != nullptr && s < _area + _size) {
    // Copying from our own area: go through a temporary.
    GSString tmp;
    tmp.set_string(s, static_cast<int>(len));
    *this = tmp;
    return;
  }
  if (static_cast<size_t>(_size) < strlen(s) + 1) allocate(static_cast<int>(strlen(s) + 1));
  memcpy(_area, s, len);
  _area[len] = '\0';
}

GSString& GSString::operator=(const char* s) {
  set_string(s, 0);
  return *this;
}

GSString& GSString::operator+=(const char* s) {
  if (s == nullptr) return *this;
  if (_area == nullptr) {
    set_string(s, 0);
    return *this;
  }
  size_t cur = strlen(_area), add = strlen(s);
  if (static_cast<size_t>(_size) >= cur + add + 1) {
    memmove(_area + cur, s, add + 1);
    return *this;
  }
  size_t n = cur + add + 1;
  char* buf = new char[n];
  memcpy(buf, _area, cur);
  memcpy(buf + cur, s, add + 1);
  delete[] _area;
  _area = buf;
  _size = static_cast<int>(n);
  return *this;
}

int GSString::length() const { return _area == nullptr ? 0 : static_cast<int>(strlen(_area)); }

GSString operator+(const GSString& a, const char* s) {
  if (s == nullptr) return a;
  GSString r(a.size() + static_cast<int>(strlen(s)) + 1);
  const char* at = a;
  if (at != nullptr) strcpy(static_cast<char*>(r), at);
  strcat(static_cast<char*>(r), s);
  return r;
}

int operator==(const GSString& a, const char* s) {
  const char* at = a;
  if (a.size() == 0 || s == nullptr) return (at == nullptr && s == nullptr) ? 1 : 0;
  return strcmp(at, s) == 0 ? 1 : 0;
}

char* newCopyString(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s) + 1;
  char* r = new char[n];
  memcpy(r, s, n);
  return r;
}

// --- GSBitSet ----------------------------------------------------------

GSBitSet::GSBitSet(unsigned nbits, int fill) {
  int words = nbits == 0 ? 0 : static_cast<int>((nbits - 1) / 32 + 1);
  prepare(words);
  fillall(fill);
}

void GSBitSet::fillall(int fill) {
  for (int i = 0; i < _nalloc; ++i) _data[i] = fill != 0 ? 0xFFFFFFFFu : 0u;
}

void GSBitSet::eraseall() {
  delete[] _data;
  _data = nullptr;
  _nalloc = 0;
}

void GSBitSet::prepare(int n) {
  if (_nalloc >= n) return;
  auto* d = new uint32_t[static_cast<size_t>(n)];
  for (int i = 0; i < n; ++i) d[i] = i < _nalloc ? _data[i] : 0u;
  delete[] _data;
  _data = d;
  _nalloc = n;
}

int GSBitSet::get(int i) const {
  if (i < 0 || i / 32 >= _nalloc) return 0;
  return static_cast<int>((_data[i / 32] >> (i % 32)) & 1u);
}

void GSBitSet::set(int i, int v) {
  if (i < 0) return;
  prepare(i / 32 + 1);
  uint32_t bit = 1u << (i % 32);
  if (v != 0)
    _data[i / 32] |= bit;
  else
    _data[i / 32] &= ~bit;
}

void GSBitSet::CopyFrom(const GSBitSet& o) {
  if (this == &o) return;
  eraseall();
  prepare(o._nalloc);
  for (int i = 0; i < o._nalloc; ++i) _data[i] = o._data[i];
}

int GSBitSet::AreAllZero() const {
  for (int i = 0; i < _nalloc; ++i)
    if (_data[i] != 0) return 0;
  return 1;
}

int GSBitSet::AreTheySame(const GSBitSet& o) const {
  const GSBitSet& big = _nalloc >= o._nalloc ? *this : o;
  const GSBitSet& small = _nalloc >= o._nalloc ? o : *this;
  for (int i = 0; i < big._nalloc; ++i) {
    uint32_t other = i < small._nalloc ? small._data[i] : 0u;
    if (big._data[i] != other) return 0;
  }
  return 1;
}

}  // namespace kelvo_gscl_V1
