/*
 * Grows update buffers and frees lists of unpacked updates. getSpace creates the header on first
 * use but does not move update_o past the requested space. The buffer may move, so pointers into
 * it must be taken again after each call.
 */
#include "RMUpdRecords.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "RMExceptions.h"

namespace RMF_NS {

using kelvo_rmf::RMExtHdr;
using kelvo_rmf::RMUpdBufInfo;

int getSpace(RMUpdBufInfo* pBuf, uint32_t needed) {
  bool fresh = pBuf->update_p == nullptr;
  uint32_t off = fresh ? 16 : pBuf->update_o;
  if (fresh || needed >= pBuf->update_l - pBuf->update_o) {
    // Rounds up to whole 4096-byte blocks: a new buffer with 100 bytes needed gets 16 + 100, hence
    // 4096. The 64-bit sum cannot wrap, and the limit below is the largest block multiple that
    // update_l can hold.
    uint64_t want = (uint64_t(off) + needed + 4095) & ~uint64_t(4095);
    if (want > 0xFFFFF000u) throw kelvo_rmf::RMOperError("getSpace", __LINE__, __FILE__, "realloc", ENOMEM);
    auto* p = static_cast<char*>(realloc(pBuf->update_p, size_t(want)));
    if (p == nullptr) throw kelvo_rmf::RMOperError("getSpace", __LINE__, __FILE__, "realloc", errno);
    pBuf->update_p = p;
    pBuf->update_l = uint32_t(want);
    if (fresh) {
      auto* h = reinterpret_cast<RMExtHdr*>(p);
      memset(h, 0, sizeof *h);
      h->content_flags = kelvo_rmf::RMIsLittleEndian() ? kelvo_rmf::RMUPD_LITTLE_ENDIAN : 0;
      h->version = 3;
      pBuf->update_o = 16;
    }
  }
  // The header form follows update_v while the buffer holds no record.
  auto* h = reinterpret_cast<RMExtHdr*>(pBuf->update_p);
  // Version 1 has an 8-byte header, later ones 16. The switch is made only while update_o sits
  // right behind the header, since records already written would be misplaced by it.
  if (pBuf->update_v == 1) {
    if (h->version > 1 && pBuf->update_o == 16) {
      h->version = 1;
      pBuf->update_o = 8;
    }
  } else if (pBuf->update_v > 1) {
    if (h->version == 1 && pBuf->update_o == 8) {
      h->len_v2 = 0;
      h->pad2 = 0;
      pBuf->update_o = 16;
      h->version = uint8_t(pBuf->update_v);
    } else if (h->version > 1 && pBuf->update_o == 16) {
      h->version = uint8_t(pBuf->update_v);
    }
  }
  return 0;
}

void freeUnpackedUpdates(UnpackedUpdate* pList) {
  while (pList != nullptr) {
    UnpackedUpdate* next = pList->pNext;
    free(pList);
    pList = next;
  }
}

}  // namespace RMF_NS
