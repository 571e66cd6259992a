// Feeds messages from any peer to the update group's receivers: the
// notification readers (swap and length check), the piece reassembly, the
// error message rebuild and the aggregate command checks.
//
// Input: a sequence of chunks, each a 2-byte little-endian length and that
// many bytes. Every chunk is copied into an allocation of exactly its size
// (8-byte aligned as group services' buffers are), read as a provider
// message and handed on by its request code; a completed whole of request
// code 64 goes to the command receiver. Every chunk is also read as a
// command and, at 16 bytes, as a group state value. First pieces announcing
// more than 16 MiB are skipped: a real group never carries such data, and
// the area is allocated whole when the first piece comes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <exception>

#include "RMAgCmdMsg.h"
#include "RMvuMessages.h"

using namespace kelvo_rmf3v;

namespace {

constexpr uint32_t kMaxWhole = 16u << 20;

uint64_t sink;

void visit(void*, uint32_t index, const CmdMsgTarget* t, const qz_resource_handle_t* s, uint32_t n) {
  sink += index + t->targetRH.qz_header;
  for (uint32_t k = 0; k < n; ++k) sink += s[k].qz_id.qz_id[3];
}

// A command that passes the check swaps and walks; one that fails is left
// alone (op 0 is never swapped, whatever its counts).
void command(void* p, uint32_t len) {
  uint32_t op = 0;
  if (len >= 4) memcpy(&op, p, 4);
  const bool ok = RMAgCheckCmd(p, len);
  const bool swapped = RMAgByteSwapCmd(p, len);
  if (op == 0) return;
  if (swapped != ok) abort();
  if (ok && !RMAgForEachTarget(p, len, visit, nullptr)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RMvuRecvArea area;
  size_t at = 0;
  while (at + 2 <= size) {
    uint32_t len = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;
    at += 2;
    if (len > size - at) len = uint32_t(size - at);
    void* p = malloc(len != 0 ? len : 1);
    memcpy(p, data + at, len);
    at += len;
    try {
      RMvuMsgHdr* hdr = RMvuReadMessage(p, len);
      if (hdr != nullptr && len >= 32) {
        if (hdr->reqCode == kRMvuReqError) {
          cu_error_t* e = nullptr;
          RMvuConvertMsgToError(p, len, &e);
          cu_rel_error_1(e);
        } else if (hdr->reqCode == kRMvuReqData || hdr->reqCode == kRMvuReqCommand) {
          const auto* piece = static_cast<const RMvuSendMsg*>(p);
          if (len < sizeof(RMvuSendMsg) || piece->offset != 0 || piece->totalLength <= kMaxWhole) {
            if (RMvuAccumulateMsg(area, p, len) == 1 && area.itsRecvdMsgReqCode == kRMvuReqCommand)
              command(area.pItsRecvdMsgBlob, area.itsRecvdMsgLength);
          }
        }
      }
    } catch (const std::exception&) {
    }
    // The same bytes as a command and as a state value.
    memcpy(p, data + at - len, len);
    command(p, len);
    if (len == sizeof(RMvuGrpState)) RMvuReadState(p, len);
    free(p);
  }
  RMvuFreeRecvArea(area);
  return 0;
}
