// Object table, life cycle, type tests and sizes.
#include "FyraObject.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "FyraDsa.h"
#include "FyraRsa.h"
#include "FyraSymKeys.h"

namespace {

struct Header {
  int32_t type;
  Fyra_obj context;
  uint32_t size;
  int32_t refCount;
  Fyra_disposeHook disposeHook;
};

// Data follows the header at this offset, aligned for any scalar.
constexpr size_t kHeaderBytes =
    (sizeof(Header) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

// Handle layout: low bits the table index plus one, high bits a generation
// that changes whenever the entry is freed, so stale handles miss.
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kMaxEntries = kIndexMask;  // index + 1 must fit
constexpr uint32_t kGenerationMask = (1u << (32 - kIndexBits)) - 1;

struct Entry {
  Header* block = nullptr;
  uint32_t generation = 1;
};

// The table is shared by every thread of the process; its lock guards only
// the table, objects themselves belong to one thread at a time.
struct Table {
  std::mutex lock;
  std::vector<Entry> entries;
  std::vector<uint32_t> freeList;
};

Table& table() {
  static Table t;
  return t;
}

Header* resolve(Fyra_obj h) {
  if (h == 0) return nullptr;
  uint32_t index = (h & kIndexMask) - 1;
  uint32_t gen = h >> kIndexBits;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (index >= t.entries.size()) return nullptr;
  const Entry& e = t.entries[index];
  if (e.block == nullptr || e.generation != gen) return nullptr;
  return e.block;
}

// Registers a block; 0 when the table is full or cannot grow.
Fyra_obj issue(Header* block) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  uint32_t index;
  if (!t.freeList.empty()) {
    index = t.freeList.back();
    t.freeList.pop_back();
  } else {
    if (t.entries.size() >= kMaxEntries) return 0;
    try {
      t.entries.emplace_back();
      t.freeList.reserve(t.entries.size());
    } catch (...) {
      return 0;
    }
    index = static_cast<uint32_t>(t.entries.size() - 1);
  }
  t.entries[index].block = block;
  return (t.entries[index].generation << kIndexBits) | (index + 1);
}

void retire(Fyra_obj h) {
  uint32_t index = (h & kIndexMask) - 1;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  Entry& e = t.entries[index];
  e.block = nullptr;
  e.generation = (e.generation + 1) & kGenerationMask;
  if (e.generation == 0) e.generation = 1;
  t.freeList.push_back(index);  // capacity reserved when the entry was made
}

void* dataOf(Header* h) { return reinterpret_cast<unsigned char*>(h) + kHeaderBytes; }

}  // namespace

extern "C" {

const uint8_t Fyra_RTI[96] = {
    // 0-15
    0, 0, 1, 0, 0, 0, 0, 6, 7, 7, 6, 10, 10, 10, 6, 14,
    // 16-31
    14, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 26, 26, 26, 26, 26,
    // 32-47
    26, 26, 0, 0, 0, 0, 0, 38, 38, 38, 38, 38, 38, 0, 0, 0,
    // 48-63
    0, 0, 0, 0, 0, 0, 53, 0, 53, 0, 0, 53, 53, 53, 53, 53,
    // 64-79
    53, 53, 53, 53, 53, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 80-95
    79, 79, 0, 0, 0, 0, 1, 0, 0, 26, 26, 0, 0, 0, 0, 0,
};

void Fyra__illegalDispose(void*) {}

void* Fyra_new(Fyra_obj* slot, Fyra_obj context, int32_t type, uint32_t size) {
  if (slot != nullptr && *slot != 0) {
    Header* held = resolve(*slot);
    if (held != nullptr) {
      if (context == 0) context = held->context;
      if (size <= held->size && held->refCount == 1) {
        void* data = dataOf(held);
        if (held->disposeHook != nullptr) held->disposeHook(data);
        held->type = type;
        held->context = context;
        held->refCount = 1;
        held->disposeHook = nullptr;
        return data;
      }
    }
    Fyra_dispose(slot);
    *slot = 0;
  }
  if (size > UINT32_MAX - kHeaderBytes) return nullptr;
  auto* block = static_cast<Header*>(std::malloc(kHeaderBytes + size));
  if (block == nullptr) return nullptr;
  block->type = type;
  block->context = context;
  block->size = size;
  block->refCount = 1;
  block->disposeHook = nullptr;
  Fyra_obj h = issue(block);
  if (h == 0) {
    std::free(block);
    return nullptr;
  }
  if (slot != nullptr) *slot = h;
  return dataOf(block);
}

int32_t Fyra_link(Fyra_obj obj) {
  Header* h = resolve(obj);
  if (h == nullptr) return -1;
  return ++h->refCount;
}

void Fyra_dispose(Fyra_obj* slot) {
  if (slot == nullptr || *slot == 0) return;
  Fyra_obj handle = *slot;
  Header* h = resolve(handle);
  if (h == nullptr) {
    *slot = 0;  // stale handle: nothing of ours to release
    return;
  }
  if (--h->refCount > 0) return;
  if (h->disposeHook != nullptr) h->disposeHook(dataOf(h));
  size_t total = kHeaderBytes + h->size;
  retire(handle);
  volatile unsigned char* p = reinterpret_cast<unsigned char*>(h);
  for (size_t i = 0; i < total; ++i) p[i] = 0;
  std::free(h);
  *slot = 0;
}

int32_t Fyra_copy(Fyra_obj* slot, Fyra_obj source) {
  Header* src = resolve(source);
  if (src == nullptr || src->type < 0 || src->type >= 96 ||
      Fyra_RTI[src->type] != Fyra_T_DIGEST || src->type == Fyra_T_MD5_SHA1)
    return Fyra_ERR_WRONG_TYPE;
  // Copying onto itself: re-creation in place would leave the same bytes.
  if (slot != nullptr && *slot == source && src->refCount == 1) return 0;
  int32_t type = src->type;
  uint32_t size = src->size;
  Fyra_obj ctx = src->context;
  Fyra_disposeHook hook = src->disposeHook;
  void* data = Fyra_new(slot, ctx, type, size);
  if (data == nullptr) return Fyra_ERR_NO_MEMORY;
  src = resolve(source);  // unchanged: the slot held another object
  Fyra_setDisposeHook(*slot, hook);
  std::memcpy(data, dataOf(src), size);
  return 0;
}

void* Fyra_data(Fyra_obj obj) {
  Header* h = resolve(obj);
  return h != nullptr ? dataOf(h) : nullptr;
}

Fyra_obj Fyra_getContext(Fyra_obj obj) {
  Header* h = resolve(obj);
  return h != nullptr ? h->context : 0;
}

uint32_t Fyra_getCapacity(Fyra_obj obj) {
  Header* h = resolve(obj);
  return h != nullptr ? h->size : 0;
}

int32_t Fyra_getRefCount(Fyra_obj obj) {
  Header* h = resolve(obj);
  return h != nullptr ? h->refCount : 0;
}

void Fyra_setDisposeHook(Fyra_obj obj, Fyra_disposeHook hook) {
  if (Header* h = resolve(obj)) h->disposeHook = hook;
}

Fyra_disposeHook Fyra_getDisposeHook(Fyra_obj obj) {
  Header* h = resolve(obj);
  return h != nullptr ? h->disposeHook : nullptr;
}

int32_t Fyra_getType(Fyra_obj obj) {
  Header* h = resolve(obj);
  return h != nullptr ? h->type : -1;
}

int32_t Fyra_isA(Fyra_obj obj, int32_t t) {
  Header* h = resolve(obj);
  if (h == nullptr) return -1;
  int32_t own = h->type;
  int32_t c = own;
  if (t >= 0) {
    if (c == t) return c;
    // Bounded walk: the table has no cycles, but a type code out of range
    // ends the walk.
    for (int steps = 0; steps < 96 && c > 0 && c < 96; ++steps) {
      c = Fyra_RTI[c];
      if (c == t) return own;
    }
    return -1;
  }
  for (int32_t i = 0; i < -static_cast<int64_t>(t) && c > 0 && c < 96; ++i) c = Fyra_RTI[c];
  return c;
}

int32_t Fyra_getSize(Fyra_obj obj) {
  Header* h = resolve(obj);
  if (h == nullptr) return 0;
  int32_t t = h->type;
  if (t < 0 || t >= 96) return Fyra_ERR_BAD_ARGUMENT;
  uint8_t parent = Fyra_RTI[t];
  if (parent == Fyra_T_RSA_KEY || parent == Fyra_T_DSA_KEY || parent == Fyra_T_DH_KEY) {
    if (h->size < 4) return Fyra_ERR_BAD_ARGUMENT;
    uint32_t first;
    std::memcpy(&first, dataOf(h), 4);
    return static_cast<int32_t>(first);
  }
  switch (t) {
    case 27: return 16;
    case 28: case 29: case 30: return 64;
    case 31: case 32: return 128;
    case Fyra_T_AES_KEY:
      return static_cast<int32_t>(static_cast<fyra::AesKeyData*>(dataOf(h))->blockLen);
    default: return Fyra_ERR_BAD_ARGUMENT;
  }
}

int32_t Fyra_getBitSize(Fyra_obj obj) {
  // Key objects answer the bit length of their modulus (RSA) or prime p (DSA
  // and DH) once their record is filled in; every other sized type, and a
  // key whose record is not, eight times its byte size.
  int32_t n = Fyra_getSize(obj);
  if (n < 0) return n;
  const Header* h = resolve(obj);
  if (h == nullptr) return n * 8;
  const uint8_t parent = h->type >= 0 && h->type < 96 ? Fyra_RTI[h->type] : 0;
  const auto* data = static_cast<const uint8_t*>(dataOf(const_cast<Header*>(h)));
  // The bit length of the digits when they lie within the object's data.
  auto bitsOf = [&](size_t recordSize, const bn_digit* d, int32_t digits) -> int32_t {
    const auto* at = reinterpret_cast<const uint8_t*>(d);
    if (d == nullptr || digits <= 0 || at < data + recordSize ||
        static_cast<size_t>(at - data) + sizeof(bn_digit) * static_cast<size_t>(digits) > h->size)
      return -1;
    return bn_bitLen(d, digits);
  };
  int32_t bits = -1;
  if (parent == Fyra_T_RSA_KEY) {
    const auto* k = reinterpret_cast<const Fyra_RsaKey*>(data);
    if (h->size >= sizeof(Fyra_RsaKey)) bits = bitsOf(sizeof(Fyra_RsaKey), k->modulus, k->modDigits);
  } else if (parent == Fyra_T_DSA_KEY || parent == Fyra_T_DH_KEY) {
    const auto* k = reinterpret_cast<const Fyra_DsaKey*>(data);
    if (h->size >= sizeof(Fyra_DsaKey)) bits = bitsOf(sizeof(Fyra_DsaKey), k->p, k->pDigits);
  }
  return bits > 0 ? bits : n * 8;
}

}  // extern "C"
