#include "nrx_converters.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

namespace nrxtest {
namespace {

constexpr uint32_t kT = 1760;  // the mapping area

enum class Got { kOk, kIncomplete, kInvalid };

struct Iconv {
  iconv_t cd;
  Iconv(const std::string& from, const std::string& to) : cd(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
  // Converts the whole input, flushing any shift state.
  Got run(const std::string& in, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.clear();
    char buf[64];
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    for (;;) {
      char* op = buf;
      size_t ol = sizeof buf;
      size_t rc = iconv(cd, il > 0 ? &ip : nullptr, il > 0 ? &il : nullptr, &op, &ol);
      int err = errno;
      out.append(buf, op - buf);
      if (rc == static_cast<size_t>(-1)) {
        if (err == E2BIG) continue;
        return err == EINVAL ? Got::kIncomplete : Got::kInvalid;
      }
      if (il == 0) {
        op = buf;
        ol = sizeof buf;
        iconv(cd, nullptr, nullptr, &op, &ol);
        out.append(buf, op - buf);
        return Got::kOk;
      }
    }
  }
};

// One unicode value of a UTF-8 text of exactly one character, else none.
bool single_char(const std::string& u8, uint32_t& ch) {
  if (u8.empty()) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(u8.data());
  size_t n = p[0] < 0x80 ? 1 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
  if (u8.size() != n) return false;
  ch = n == 1 ? p[0] : n == 2 ? p[0] & 0x1F : n == 3 ? p[0] & 0x0F : p[0] & 0x07;
  for (size_t i = 1; i < n; ++i) ch = (ch << 6) | (p[i] & 0x3F);
  return ch <= 0xFFFF;
}

class Image {
 public:
  explicit Image(size_t size) : b_(size, 0) {}
  void u8(size_t off, uint8_t v) { grow(off + 1)[off] = v; }
  void u16(size_t off, uint32_t v) {
    grow(off + 2);
    b_[off] = uint8_t(v);
    b_[off + 1] = uint8_t(v >> 8);
  }
  void u32(size_t off, uint32_t v) {
    u16(off, v & 0xFFFF);
    u16(off + 2, v >> 16);
  }
  // A zeroed area of the mapping region; its position in 4-byte units from T.
  uint32_t alloc(size_t bytes) {
    size_t at = b_.size();
    at = (at + 15) & ~size_t(15);
    grow(at + bytes);
    return static_cast<uint32_t>((at - kT) / 4);
  }
  size_t off(uint32_t units) const { return kT + 4 * size_t(units); }
  std::vector<uint8_t>& bytes() { return b_; }

 private:
  std::vector<uint8_t>& grow(size_t n) {
    if (b_.size() < n) b_.resize(n, 0);
    return b_;
  }
  std::vector<uint8_t> b_;
};

bool is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

}  // namespace

std::string utf8_of(uint32_t ch) {
  std::string s;
  if (ch < 0x80) {
    s += char(ch);
  } else if (ch < 0x800) {
    s += char(0xC0 | (ch >> 6));
    s += char(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    s += char(0xE0 | (ch >> 12));
    s += char(0x80 | ((ch >> 6) & 0x3F));
    s += char(0x80 | (ch & 0x3F));
  } else {
    s += char(0xF0 | (ch >> 18));
    s += char(0x80 | ((ch >> 12) & 0x3F));
    s += char(0x80 | ((ch >> 6) & 0x3F));
    s += char(0x80 | (ch & 0x3F));
  }
  return s;
}

bool iconv_convert(const std::string& from, const std::string& to, const std::string& in, std::string& out) {
  Iconv cd(from, to);
  return cd.ok() && cd.run(in, out) == Got::kOk;
}

std::vector<uint32_t> make_converter_file(const std::string& name, int type, const std::string& path) {
  Iconv to_u(name, "UTF-8"), from_u("UTF-8", name);
  std::vector<uint32_t> round;
  if (!to_u.ok() || !from_u.ok()) return round;
  Image img(kT);
  img.u32(0, kT);
  img.u8(8, 'u');
  img.u8(9, 'c');
  img.u8(10, 'v');
  img.u16(48, static_cast<uint32_t>(type));
  if (type == 8) img.u16(50, 0x1100);
  for (int i = 0; i < 256; ++i) {
    img.u16(224 + 2 * i, 0xFFFF);
    img.u16(736 + 2 * i, 0xFFFF);
  }
  std::string out;
  // Every BMP character's bytes in the code set.
  std::map<uint32_t, std::string> enc;
  for (uint32_t u = 1; u < 0xFFFF; ++u) {
    if (is_surrogate(u)) continue;
    if (from_u.run(utf8_of(u), out) == Got::kOk && !out.empty()) enc[u] = out;
  }
  auto decode = [&](const std::string& bytes, uint32_t& ch) {
    std::string u8;
    return to_u.run(bytes, u8) == Got::kOk && single_char(u8, ch);
  };
  for (const auto& [u, bytes] : enc) {
    uint32_t back;
    if (decode(bytes, back) && back == u) round.push_back(u);
  }
  uint8_t subst = type == 8 || type == 4 ? 0x3F : 0x1A;
  img.u8(60, subst);
  img.u16(58, 0x001A);

  if (type == 1 || type == 8) {
    for (int b = 0; b < 256; ++b) {
      uint32_t ch;
      if (decode(std::string(1, char(b)), ch)) img.u16(736 + 2 * b, ch);
    }
    std::map<uint32_t, uint32_t> pages;
    for (const auto& [u, bytes] : enc) {
      if (bytes.size() != 1) continue;
      uint32_t high = u >> 8;
      if (!pages.count(high)) {
        uint32_t p = img.alloc(256);
        for (int i = 0; i < 256; ++i) img.u8(img.off(p) + i, subst);
        pages[high] = p;
        img.u16(224 + 2 * high, p);
      }
      img.u8(img.off(pages[high]) + (u & 0xFF), uint8_t(bytes[0]));
    }
  } else if (type == 2 || type == 4) {
    // To Unicode: the single-byte page and one page per lead byte.
    uint32_t single = img.alloc(512);
    for (int i = 0; i < 256; ++i) img.u16(img.off(single) + 2 * i, 0xFFFF);
    img.u16(736, single);
    for (int b = 0; b < 256; ++b) {
      std::string one(1, char(b));
      uint32_t ch;
      if (type == 4) {
        if (b == 0x0E || b == 0x0F) continue;
        if (decode(one, ch)) img.u16(img.off(single) + 2 * b, ch);
        if (b < 0x40 || b == 0xFF) continue;
        uint32_t page = img.alloc(512);
        bool any = false;
        for (int t = 0; t < 256; ++t) {
          uint32_t c2 = 0xFFFF;
          std::string pair = std::string("\x0E") + char(b) + char(t) + "\x0F";
          if (decode(pair, c2)) any = true;
          img.u16(img.off(page) + 2 * t, decode(pair, c2) ? c2 : 0xFFFF);
        }
        if (any) img.u16(736 + 2 * b, page);
        continue;
      }
      std::string u8;
      Got g = to_u.run(one, u8);
      if (g == Got::kOk && single_char(u8, ch)) {
        img.u8(1248 + b, 1);
        img.u16(img.off(single) + 2 * b, ch);
      } else if (g == Got::kIncomplete) {
        img.u8(1248 + b, 2);
        uint32_t page = img.alloc(512);
        img.u16(736 + 2 * b, page);
        for (int t = 0; t < 256; ++t) {
          uint32_t c2;
          img.u16(img.off(page) + 2 * t, decode(one + char(t), c2) ? c2 : 0xFFFF);
        }
      }
    }
    std::map<uint32_t, uint32_t> pages;
    for (const auto& [u, bytes] : enc) {
      uint32_t code;
      if (type == 4) {
        if (bytes.size() == 1)
          code = uint8_t(bytes[0]);
        else if (bytes.size() == 4 && bytes[0] == '\x0E' && bytes[3] == '\x0F')
          code = (uint8_t(bytes[1]) << 8) | uint8_t(bytes[2]);
        else
          continue;
      } else if (bytes.size() == 1) {
        code = uint8_t(bytes[0]);
      } else if (bytes.size() == 2) {
        code = (uint8_t(bytes[0]) << 8) | uint8_t(bytes[1]);
      } else {
        continue;
      }
      uint32_t high = u >> 8;
      if (!pages.count(high)) {
        uint32_t p = img.alloc(512);
        for (int i = 0; i < 256; ++i) img.u16(img.off(p) + 2 * i, 0xFFFF);
        pages[high] = p;
        img.u16(224 + 2 * high, p);
      }
      img.u16(img.off(pages[high]) + 2 * (u & 0xFF), code);
    }
  } else if (type == 3) {
    // Prefix records first (record 0 has no prefix byte), then the pages.
    std::map<std::string, uint32_t> records;
    uint32_t rec_area = img.alloc(16 * 16);  // room for 16 records at T
    (void)rec_area;
    records[""] = 0;
    auto node_of = [&](int count) {
      uint32_t n = img.alloc(4 + 2 * count);
      img.u16(img.off(n), count);
      img.u16(img.off(n) + 2, 0);
      for (int i = 0; i < count; ++i) img.u16(img.off(n) + 4 + 2 * i, 0xFFFF);
      return n;
    };
    for (int b = 0x80; b < 256; ++b) {
      std::string one(1, char(b)), u8;
      uint32_t ch;
      Got g = to_u.run(one, u8);
      if (g == Got::kOk && single_char(u8, ch)) {
        img.u8(1248 + b, 1);
        img.u16(736 + 2 * b, ch);
        continue;
      }
      if (g != Got::kIncomplete) {
        img.u8(1248 + b, 255);
        continue;
      }
      // Length 2 when some second byte completes the character, else 3.
      bool two = false;
      for (int t = 0; t < 256 && !two; ++t) two = to_u.run(one + char(t), u8) == Got::kOk;
      uint32_t node = node_of(256);
      img.u16(736 + 2 * b, node);
      img.u8(1248 + b, two ? 2 : 3);
      for (int t = 0; t < 256; ++t) {
        if (two) {
          if (decode(one + char(t), ch)) img.u16(img.off(node) + 4 + 2 * t, ch);
          continue;
        }
        if (to_u.run(one + char(t), u8) != Got::kIncomplete) continue;
        uint32_t sub = node_of(256);
        img.u16(img.off(node) + 4 + 2 * t, sub);
        for (int t3 = 0; t3 < 256; ++t3)
          if (decode(one + char(t) + char(t3), ch)) img.u16(img.off(sub) + 4 + 2 * t3, ch);
      }
    }
    for (int b = 0; b < 0x80; ++b) img.u8(1248 + b, 1);
    std::map<uint32_t, uint32_t> pages;
    for (const auto& [u, bytes] : enc) {
      if (bytes.size() > 16) continue;
      uint32_t prefix = 0, code;
      if (bytes.size() == 1) {
        code = uint8_t(bytes[0]);
      } else {
        std::string pre = bytes.substr(0, bytes.size() - 2);
        if (!records.count(pre)) {
          uint32_t idx = static_cast<uint32_t>(records.size());
          if (idx >= 16) continue;
          records[pre] = idx;
          for (size_t i = 0; i < pre.size(); ++i) img.u8(kT + 16 * idx + i, uint8_t(pre[i]));
          img.u16(kT + 16 * idx + 14, static_cast<uint32_t>(pre.size()));
        }
        prefix = records[pre];
        code = (uint8_t(bytes[bytes.size() - 2]) << 8) | uint8_t(bytes.back());
      }
      uint32_t high = u >> 8;
      if (!pages.count(high)) {
        uint32_t p = img.alloc(1024);
        for (int i = 0; i < 512; ++i) img.u16(img.off(p) + 2 * i, 0xFFFF);
        pages[high] = p;
        img.u16(224 + 2 * high, p);
      }
      img.u16(img.off(pages[high]) + 4 * (u & 0xFF), prefix);
      img.u16(img.off(pages[high]) + 4 * (u & 0xFF) + 2, code);
    }
  } else if (type == 10) {
    auto index_of = [](const std::string& b) -> uint32_t {
      auto c = [&](size_t i) { return uint32_t(uint8_t(b[i])); };
      if (b.size() == 2) return (c(0) - 0x81) * 191 + (c(1) - 0x40) + 1;
      if (b.size() == 4) return (c(0) - 0x81) * 12600 + (c(1) - 0x30) * 1260 + (c(2) - 0x81) * 10 + (c(3) - 0x30) + 24067;
      return 0;
    };
    std::map<uint32_t, uint32_t> u2i, i2u;
    for (const auto& [u, bytes] : enc) {
      if (u < 0x80) continue;
      uint32_t idx = index_of(bytes);
      if (idx == 0 || idx >= 0xFFFF) continue;
      u2i[u] = idx;
      if (!i2u.count(idx)) i2u[idx] = u;
    }
    // The section: two triples of positions, then per direction the segment
    // list, the segment index and the direct table.
    size_t sec = img.bytes().size();
    img.u16(38, static_cast<uint32_t>(sec));
    size_t base = sec + 32;
    size_t at = base;
    for (int d = 0; d < 2; ++d) {
      const auto& m = d == 0 ? u2i : i2u;
      std::vector<std::array<uint32_t, 4>> segs;
      std::vector<uint32_t> direct;
      for (auto it = m.begin(); it != m.end();) {
        uint32_t first = it->first, last = first;
        std::array<uint32_t, 4> s{first, first, 1, static_cast<uint32_t>(direct.size())};
        while (it != m.end() && it->first == last) {
          direct.push_back(it->second);
          ++last;
          ++it;
        }
        s[1] = last - 1;
        segs.push_back(s);
      }
      segs.push_back({0xFFFF, 0xFFFF, 0, 0});
      size_t seg_pos = at, idx_pos = seg_pos + 8 * segs.size(), dir_pos = idx_pos + 2 * 128;
      for (size_t i = 0; i < segs.size(); ++i)
        for (int k = 0; k < 4; ++k) img.u16(seg_pos + 8 * i + 2 * k, segs[i][k]);
      for (uint32_t blk = 0; blk < 128; ++blk) {
        size_t s = 0;
        while (s + 1 < segs.size() && segs[s][1] < blk * 512) ++s;
        img.u16(idx_pos + 2 * blk, static_cast<uint32_t>(4 * s));
      }
      for (size_t i = 0; i < direct.size(); ++i) img.u16(dir_pos + 2 * i, direct[i]);
      img.u32(sec + 16 * d, static_cast<uint32_t>((seg_pos - base) / 2));
      img.u32(sec + 16 * d + 4, static_cast<uint32_t>((idx_pos - base) / 2));
      img.u32(sec + 16 * d + 8, static_cast<uint32_t>((dir_pos - base) / 2));
      at = dir_pos + 2 * direct.size();
    }
    if (sec > 0xFFFF) return {};
  }
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(img.bytes().data()), static_cast<std::streamsize>(img.bytes().size()));
  return round;
}

}  // namespace nrxtest
