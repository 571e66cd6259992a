// Command groups built field by field:
//   build FLAGS                 start a group (its flags word)
//   target TYPE INDEX W8 W12    add a target naming command INDEX
//   command CODE SIZE           add a command of SIZE bytes, zeroed
//   w16|w32|w64 OFF VALUE       set a field of the last command (VALUE in hex)
//   text OFF STRING             copy STRING and its NUL into the last command
//   seclen N                    the group's security length field, no data
//   send                        send the group as one message
// Response packets are decoded by layout: one "el=ID:TEXT" a list element
// (TEXT is "ok" or the message number of its error), or "err=TEXT"; a
// redirected response also shows "node=N".
#include "rmcd_requests.h"

#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

using Bytes = std::vector<unsigned char>;

// Kept between script steps, so "send" can be repeated without building again. Targets and
// commands stay separate byte strings because their offsets are known only when groupPacket lays
// them out.
struct Group {
  uint32_t flags = 0, security = 0;
  std::vector<Bytes> targets;
  std::vector<Bytes> commands;
};
Group g_group;

// Grows b with zeros when the field ends past it, so fields may be written in any order.
void put(Bytes& b, size_t at, const void* v, size_t n) {
  if (b.size() < at + n) b.resize(at + n);
  memcpy(&b[at], v, n);
}
void put32(Bytes& b, size_t at, uint32_t v) { put(b, at, &v, 4); }

// A field that does not fit in length reads as 0, so a short response decodes without reading past
// its end.
uint32_t get32(const unsigned char* p, size_t length, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= length) memcpy(&v, p + at, 4);
  return v;
}
uint16_t get16(const unsigned char* p, size_t length, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= length) memcpy(&v, p + at, 2);
  return v;
}

// Layout: 56-byte header, an 8-byte offset slot per command, the 16-byte targets, then the
// commands. With one target and one 8-byte command, the target is at 64, the command at 80 and the
// length is 88.
Bytes groupPacket(const Group& gr) {
  uint32_t nc = uint32_t(gr.commands.size()), nt = uint32_t(gr.targets.size());
  Bytes g(56 + 8 * size_t(nc), 0);
  put32(g, 4, 0xA1);
  put32(g, 8, 0xB2);
  put32(g, 12, gr.flags);
  put32(g, 16, nt);
  put32(g, 20, nc);
  put32(g, 24, gr.security);
  put32(g, 32, 0xFFFFFFFF);
  put32(g, 40, 0xFFFFFFFF);
  while (g.size() % 8 != 0) g.push_back(0);
  put32(g, 48, nt > 0 ? uint32_t(g.size()) : 0xFFFFFFFF);
  for (const Bytes& t : gr.targets) g.insert(g.end(), t.begin(), t.end());
  // Padding comes before the offset is stored, so the slot names the command's first byte: a
  // 12-byte command at 80 ends at 92 and the next starts at 96.
  for (uint32_t j = 0; j < nc; ++j) {
    while (g.size() % 8 != 0) g.push_back(0);
    put32(g, 56 + 8 * size_t(j), uint32_t(g.size()));
    g.insert(g.end(), gr.commands[j].begin(), gr.commands[j].end());
  }
  // Written last, once the size is final: length in the low 24 bits, class 2 above, so 88 bytes
  // give 0x02000058.
  put32(g, 0, uint32_t(g.size()) | 2u << 24);
  return g;
}

// A 16-byte header and one offset slot put the packet at 24, a multiple of 8, so the packet's own
// alignment holds in the message too.
Bytes messageOf(const Bytes& packet) {
  Bytes m(24, 0);
  m[4] = 1;
  m[5] = 2;
  m[6] = 2;
  put32(m, 8, 1);
  put32(m, 16, 24);
  m.insert(m.end(), packet.begin(), packet.end());
  put32(m, 0, uint32_t(m.size()));
  return m;
}

// Both off and the text offset at +20 count from the packet's start. The 64-bit sums keep an
// offset such as 0xFFFFFFF0 from wrapping past the check. Without 8 readable text bytes, the
// block's first word is shown instead.
std::string errorText(const unsigned char* p, size_t length, uint32_t off) {
  if (off == 0xFFFFFFFF) return "ok";
  if (uint64_t(off) + 24 > length) return "bad";
  uint32_t text = get32(p, length, off + 20);
  if (uint64_t(text) + 8 > length) return "id" + std::to_string(get32(p, length, off));
  return std::string(reinterpret_cast<const char*>(p + text), 8);
}

// countAt and first count from the packet, idAt and errAt from the element. With id16 the id is
// read at the element's start and idAt is ignored.
struct Layout {
  uint32_t countAt, first, stride, idAt, errAt;
  bool id16;
};

}  // namespace

// True means the step is known, even if it changed nothing. Only "send" leaves bytes in pOut.
bool rmcdRequestStep(const std::string& op, std::istream& in, Bytes* pOut) {
  pOut->clear();
  if (op == "build") {
    g_group = Group{};
    in >> std::hex >> g_group.flags;
  } else if (op == "target") {
    unsigned type = 0, index = 0, w8 = 0, w12 = 0;
    in >> type >> index >> std::hex >> w8 >> w12;
    Bytes t(16, 0);
    uint16_t t16 = uint16_t(type), i16 = uint16_t(index);
    put(t, 0, &t16, 2);
    put(t, 2, &i16, 2);
    put32(t, 8, w8);
    put32(t, 12, w12);
    g_group.targets.push_back(t);
  } else if (op == "command") {
    unsigned code = 0, size = 0;
    in >> std::hex >> code >> std::dec >> size;
    // At least 8 bytes, to hold the length word and the code; the length word gives the raised
    // size.
    Bytes c(size < 8 ? 8 : size, 0);
    put32(c, 0, uint32_t(c.size()));
    uint16_t c16 = uint16_t(code);
    put(c, 4, &c16, 2);
    g_group.commands.push_back(c);
  } else if (op == "w16" || op == "w32" || op == "w64") {
    size_t off = 0;
    unsigned long long v = 0;
    in >> off >> std::hex >> v;
    if (g_group.commands.empty()) return true;
    Bytes& c = g_group.commands.back();
    size_t n = op == "w16" ? 2 : op == "w32" ? 4 : 8;
    // Takes the low n bytes of v, which relies on a little-endian host: w16 with 12345 stores 45
    // 23.
    if (off + n <= c.size()) memcpy(&c[off], &v, n);  // the command keeps its size
  } else if (op == "text") {
    size_t off = 0;
    std::string s;
    in >> off >> s;
    if (g_group.commands.empty()) return true;
    Bytes& c = g_group.commands.back();
    if (off + s.size() + 1 <= c.size()) memcpy(&c[off], s.c_str(), s.size() + 1);
  } else if (op == "seclen") {
    in >> g_group.security;
  } else if (op == "send") {
    *pOut = messageOf(groupPacket(g_group));
  } else {
    return false;
  }
  return true;
}

std::string rmcdDescribeResponse(const unsigned char* p, size_t length) {
  std::ostringstream o;
  uint16_t code = get16(p, length, 4);
  if ((get16(p, length, 6) & 0x6) != 0 && length >= 48) {
    uint64_t node;
    memcpy(&node, p + 40, 8);
    o << " node=" << node;
  }
  // Codes that break use the list loop below; the others return with a single error.
  Layout l{};
  switch (code) {
    case 0x4002: case 0x4003: l = {48, 56, 16, 0, 8, true}; break;
    case 0x400b: l = {48, 56, 48, 24, 40, false}; break;
    case 0x400c: l = {48, 56, 16, 0, 8, false}; break;
    case 0x4001: case 0x400d: case 0x400e: l = {48, 56, 32, 0, 24, false}; break;
    case 0x4010: l = {48, 56, 16, 0, 8, false}; break;
    case 0x4011: l = {56, 64, 32, 0, 24, false}; break;
    case 0x4013: case 0x401e: l = {56, 64, 24, 0, 16, false}; break;
    case 0x4020: l = {56, 64, 32, 8, 24, false}; break;
    case 0x4014: case 0x401f: case 0x4021: l = {48, 56, 16, 0, 8, false}; break;
    case 0x4018: l = {48, 56, 24, 0, 8, false}; break;
    case 0x4006: case 0x4007: case 0x4023:
      o << " err=" << errorText(p, length, get32(p, length, 48)) << " handles=" << get32(p, length, 56);
      return o.str();
    case 0x4019: case 0x401b:
      o << " err=" << errorText(p, length, get32(p, length, 56)) << " type=" << get32(p, length, 64);
      return o.str();
    default:
      o << " err=" << errorText(p, length, get32(p, length, 48));
      return o.str();
  }
  uint32_t n = get32(p, length, l.countAt);
  o << " count=" << n;
  // The count comes from the packet, so both the cap and the fit check bound the loop. For 0x4013,
  // element 1 is at 64 + 24 = 88 and its error offset at 104.
  for (uint32_t i = 0; i < n && i < 4096; ++i) {
    size_t e = l.first + size_t(l.stride) * i;
    if (e + l.stride > length) {
      o << " truncated";
      break;
    }
    int32_t id = l.id16 ? int32_t(get16(p, length, e)) : int32_t(get32(p, length, e + l.idAt));
    o << " el=" << id << ":" << errorText(p, length, get32(p, length, e + l.errAt));
  }
  return o.str();
}
