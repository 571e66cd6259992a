// Feeds sequences of pieces to the update group's reassembly and checks it
// against a shadow copy: a whole completes only when each of its bytes came
// exactly once, its bytes are those the pieces carried, a refused piece
// leaves the area as it was, and no whole above the bound is taken.
//
// Input: a sequence of pieces, each a control byte, the offset and the
// whole's length (u32, little-endian), a data length (u16) and that many
// bytes (fewer when the input ends). Control bit 0: another sender; bit 1:
// request code 64; bits 4 to 7: bytes the piece is short of its header
// length. The bound is set to 1 MiB.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "RMvuMessages.h"

using namespace kelvo_rmf3v;

namespace {

constexpr uint32_t kBound = 1u << 20;
const RMvuSender kSender{0x0102030405060708ull, 3, 2, 0};

uint32_t load32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// What the area should hold.
struct Shadow {
  bool started = false;
  std::vector<uint8_t> bytes, times;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("RMFG_MAX_UPDATE_LENGTH", "1048576", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RMvuRecvArea area;
  Shadow sh;
  size_t at = 0;
  while (at + 11 <= size) {
    const uint8_t ctl = data[at];
    const uint32_t offset = load32(data + at + 1), total = load32(data + at + 5);
    uint32_t n = uint32_t(data[at + 9]) | uint32_t(data[at + 10]) << 8;
    at += 11;
    if (n > size - at) n = uint32_t(size - at);
    const uint32_t len = uint32_t(sizeof(RMvuSendMsg)) + n;
    std::vector<char> m(len);
    auto* p = reinterpret_cast<RMvuSendMsg*>(m.data());
    RMvuSender who = kSender;
    if (ctl & 1) who.nodeNumber = 4;
    RMvuInitMsgHdr(who, &p->hdr, (ctl & 2) ? kRMvuReqCommand : kRMvuReqData, len, "C");
    p->totalLength = total;
    p->offset = offset;
    memcpy(m.data() + sizeof(RMvuSendMsg), data + at, n);
    at += n;
    const uint32_t short_ = ctl >> 4;
    const uint32_t msgLen = short_ < len ? len - short_ : 0;

    const RMvuRecvArea before = area;
    const int r = RMvuAccumulateMsg(area, m.data(), msgLen);
    if (r < 0) {
      if (area.pItsRecvdMsgBlob != before.pItsRecvdMsgBlob || area.itsRecvdMsgLength != before.itsRecvdMsgLength ||
          area.itsRecvdBytes != before.itsRecvdBytes || area.inProgress != before.inProgress)
        abort();  // a refused piece changed the area
      continue;
    }
    if (msgLen < len || total > kBound) abort();  // taken though short or above the bound
    if (offset == 0) {
      sh.started = true;
      sh.bytes.assign(total, 0);
      sh.times.assign(total, 0);
    }
    if (!sh.started || uint64_t(offset) + n > sh.bytes.size()) abort();
    for (uint32_t i = 0; i < n; ++i) {
      sh.bytes[offset + i] = uint8_t(m[sizeof(RMvuSendMsg) + i]);
      ++sh.times[offset + i];
    }
    if (r == 1) {
      for (uint8_t t : sh.times)
        if (t != 1) abort();  // complete with a hole or a byte twice
      if (area.itsRecvdMsgLength != sh.bytes.size() ||
          (total != 0 && memcmp(area.pItsRecvdMsgBlob, sh.bytes.data(), total) != 0))
        abort();
      sh.started = false;
    }
  }
  RMvuFreeRecvArea(area);
  return 0;
}
