// The table file layout: paths, record sizes, the check word and the
// validation of a file image before anything of it is used.
#include <string.h>

#include "dil_internal.h"

// Ties each table kind to its file path, record size and signature, and checks a whole file image
// against them. The dil_validate function first settles size, check word, kind, signature and area
// layout, and then has recordsInBounds follow the offsets inside each record. That order matters,
// because the later checks read through header fields that the earlier ones have bounded. An
// unknown kind yields null or 0 from the lookups.
const char* dil_table_path_fmt(uint32_t kind) {
  switch (kind) {
    case DIL_MN: return DIL_CFG_DIR "/qzrmc.mntbl";
    case DIL_NGN: return DIL_CFG_DIR "/qzrmc.ngntbl";
    case DIL_MCP: return DIL_CFG_DIR "/qzrmc.mcptbl";
    case DIL_SRCN: return "/var/qz/%s/cfg/qzrmc.srcntbl";
    default: return nullptr;
  }
}

uint32_t dil_record_size(uint32_t kind) {
  switch (kind) {
    case DIL_MN: return sizeof(dil_mn_rec);
    case DIL_NGN: return sizeof(dil_ngn_rec);
    case DIL_MCP: return sizeof(dil_mcp_rec);
    case DIL_SRCN: return sizeof(dil_srcn_rec);
    default: return 0;
  }
}

uint32_t dil_signature(uint32_t kind) {
  switch (kind) {
    case DIL_MN: return DIL_SIG_MN;
    case DIL_NGN: return DIL_SIG_NGN;
    case DIL_MCP: return DIL_SIG_MCP;
    case DIL_SRCN: return DIL_SIG_SRCN;
    default: return 0;
  }
}

// XORs the 32-bit words but leaves out the one at byte offset 4, so 12 bytes combine just the
// words at 0 and 8. The memcpy lets data have any alignment.
uint32_t dil_xor_words(const unsigned char* data, size_t n) {
  uint32_t x = 0;
  for (size_t i = 0; i + 4 <= n; i += 4) {
    if (i == 4) continue;
    uint32_t w;
    memcpy(&w, data + i, 4);
    x ^= w;
  }
  return x;
}

// Two signatures use the complement: an XOR of 0 gives 0xFFFFFFFF for them and 0 for the others.
uint32_t dil_check_word(uint32_t signature, uint32_t xored) {
  return signature == DIL_SIG_MN || signature == DIL_SIG_MCP ? ~xored : xored;
}

namespace {

struct Image {
  const unsigned char* data;
  dil_header h;

  uint32_t word(uint32_t area_off, uint32_t off) const {
    uint32_t w;
    memcpy(&w, data + area_off + off, 4);
    return w;
  }
  // A NUL-terminated string starting at off of the string area.
  bool string(uint32_t off) const {
    // The range test comes first, since otherwise str_size - off would wrap and memchr would run
    // past the area.
    return off < h.str_size && memchr(data + h.str_off + off, 0, h.str_size - off) != nullptr;
  }
  // count name offsets from off of the name-list area, each a string.
  bool names(uint32_t off, uint32_t count) const {
    if (count == 0) return true;
    // Dividing the remaining space avoids overflow in count * 4. With vec_size 40 and off 32, at
    // most 2 names fit.
    if (off > h.vec_size || count > (h.vec_size - off) / 4) return false;
    for (uint32_t i = 0; i < count; ++i)
      if (!string(word(h.vec_off, off + 4 * i))) return false;
    return true;
  }
  bool addresses(uint32_t off, uint32_t count) const {
    return count == 0 || (off <= h.ip_size && count <= (h.ip_size - off) / 16);
  }
};

// Needs the area layout to be verified already, as it reads ent_count records straight from
// ent_off.
bool recordsInBounds(const Image& im, uint32_t kind) {
  const uint32_t rs = dil_record_size(kind);
  for (uint32_t i = 0; i < im.h.ent_count; ++i) {
    const unsigned char* r = im.data + im.h.ent_off + static_cast<size_t>(i) * rs;
    switch (kind) {
      case DIL_MN: {
        dil_mn_rec m;
        memcpy(&m, r, sizeof m);
        if (!im.string(m.key_token) || !im.names(m.names, m.name_count) ||
            !im.addresses(m.ips, m.ip_count))
          return false;
        break;
      }
      case DIL_MCP: {
        dil_mcp_rec m;
        memcpy(&m, r, sizeof m);
        if (!im.string(m.key_token) || !im.string(m.mn_name) || !im.addresses(m.ips, m.ip_count))
          return false;
        break;
      }
      case DIL_NGN: {
        dil_ngn_rec g;
        memcpy(&g, r, sizeof g);
        if (!im.string(g.group_name) || !im.names(g.names, g.name_count)) return false;
        break;
      }
      case DIL_SRCN: {
        dil_srcn_rec c;
        memcpy(&c, r, sizeof c);
        if (!im.names(c.names, c.name_count)) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace

int dil_validate(const unsigned char* data, size_t n, uint32_t kind) {
  // The size test must precede the header copy, which would otherwise read past a short image.
  if (n < DIL_HDR_SIZE || n % 4 != 0) return 1;
  Image im{data, {}};
  memcpy(&im.h, data, sizeof im.h);
  const dil_header& h = im.h;
  if (h.length != n) return 1;
  if (h.check != dil_check_word(h.signature, dil_xor_words(data, n))) return 2;
  if (h.kind != kind) return 3;
  if (h.signature != dil_signature(kind)) return 4;
  // The areas follow the header in order, without gaps, up to the end.
  const uint64_t rs = dil_record_size(kind);
  // Sums and products are taken in 64 bits, so a huge count cannot wrap around to a matching
  // 32-bit size.
  if (h.ent_off != DIL_HDR_SIZE || h.ent_size != uint64_t{h.ent_count} * rs ||
      h.vec_off != uint64_t{h.ent_off} + h.ent_size || h.vec_size != uint64_t{h.vec_count} * 4 ||
      h.ip_off != uint64_t{h.vec_off} + h.vec_size || h.ip_size != uint64_t{h.ip_count} * 16 ||
      h.str_off != uint64_t{h.ip_off} + h.ip_size || uint64_t{h.str_off} + h.str_size != n ||
      h.str_size % 4 != 0)
    return 5;
  return recordsInBounds(im, kind) ? 0 : 5;
}
