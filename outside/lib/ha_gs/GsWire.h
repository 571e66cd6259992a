// Byte codec of the engine's group messages: fixed-width little-endian
// integers and length-prefixed strings. The reader is bounded by its input;
// any overrun clears ok() and yields zeros, so a malformed message is dropped.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace qel::hags {

class WireWriter {
 public:
  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(uint16_t v) { put(v, 2); }
  void u32(uint32_t v) { put(v, 4); }
  void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
  void str(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    out_ += s;
  }
  const std::string& bytes() const { return out_; }

 private:
  void put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::string out_;
};

class WireReader {
 public:
  explicit WireReader(const std::string& in) : in_(in) {}
  uint8_t u8() { return static_cast<uint8_t>(get(1)); }
  uint16_t u16() { return static_cast<uint16_t>(get(2)); }
  uint32_t u32() { return static_cast<uint32_t>(get(4)); }
  int32_t i32() { return static_cast<int32_t>(get(4)); }
  std::string str() {
    uint32_t n = u32();
    if (!ok_ || n > in_.size() - at_) {
      ok_ = false;
      return {};
    }
    std::string s = in_.substr(at_, n);
    at_ += n;
    return s;
  }
  // A count of items of at least minBytes each that the rest can hold.
  uint32_t count(size_t minBytes) {
    uint32_t n = u32();
    if (ok_ && minBytes && n > (in_.size() - at_) / minBytes) ok_ = false;
    return ok_ ? n : 0;
  }
  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == in_.size(); }

 private:
  uint64_t get(int n) {
    if (!ok_ || in_.size() - at_ < static_cast<size_t>(n)) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(in_[at_ + i])) << (8 * i);
    at_ += n;
    return v;
  }
  const std::string& in_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace qel::hags
