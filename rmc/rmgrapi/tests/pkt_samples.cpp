// Writes packets built by the library, prepared for sending, into the folder
// named by the first argument, one file each, for the independent decoder
// pkt_codec.py.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rmi_api.h"
#include "rmi_pkt.h"

namespace {

void put32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }
void put16(unsigned char* p, uint16_t v) { memcpy(p, &v, 2); }

bool save(const std::string& dir, const char* name, rmi_pkt_buffers_t& b) {
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  if (rmi_prepare_pkt_for_xmit(&b, &ctx) != 0) return false;
  FILE* f = fopen((dir + "/" + name).c_str(), "wb");
  if (f == nullptr) return false;
  fwrite(b.fixed, 1, b.fixed_length, f);
  if (b.error != nullptr) fwrite(b.error, 1, b.error_used, f);
  if (b.value != nullptr) fwrite(b.value, 1, b.value_used, f);
  fclose(f);
  rmi_free_pkt_buffers(&b);
  return true;
}

void startResponse(rmi_pkt_buffers_t& b, uint16_t code, uint32_t fixed) {
  memset(&b, 0, sizeof b);
  b.fixed = static_cast<unsigned char*>(calloc(1, fixed));
  b.fixed_size = fixed;
  put32(b.fixed, uint32_t(RMI_PKT_RESPONSE) << 24);
  put16(b.fixed + 4, code);
  put16(b.fixed + 6, 1);
  put32(b.fixed + 8, 0xA0A0A0A0u);
  put32(b.fixed + 12, 0xB0B0B0B0u);
  put32(b.fixed + 16, 2);
  put16(b.fixed + 24, 2);
  put32(b.fixed + 32, 5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string dir = argv[1];
  rmi_api_once();
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  bool ok = true;

  // A simple response carrying 2610-917 with its three arguments.
  rmi_pkt_buffers_t b;
  startResponse(b, 0x400f, 56);
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, 0x1000012, "ffdc-1", "qz_rm.cat", 1, 39,
                 "2610-917 The system call, %1$s, returned the error: (%2$d) %3$s\n", "open", 2, "");
  uint32_t off = 0;
  ok = ok && rmi_copy_error_to_pkt(&b, e, &off, &ctx) == 0;
  put32(b.fixed + 48, off);
  ok = ok && save(dir, "simple_error.pkt", b);
  cu_rel_error_1(e);

  // Attribute ids: three elements, the second with an error of no argument.
  startResponse(b, 0x4014, 56 + 3 * 16);
  put32(b.fixed + 48, 3);
  cu_error_t bare{};
  bare.cu_error_id = 0x10006;
  bare.cu_msg_num = 7;
  for (uint32_t i = 0; i < 3; ++i) {
    unsigned char* el = b.fixed + 56 + 16 * i;
    put32(el, 10 + i);
    off = RMI_PKT_NONE;
    if (i == 1) ok = ok && rmi_copy_error_to_pkt(&b, &bare, &off, &ctx) == 0;
    put32(el + 8, off);
  }
  ok = ok && save(dir, "attr_ids.pkt", b);

  // Attribute values with a value area behind the error area.
  startResponse(b, 0x4013, 64 + 24);
  put32(b.fixed + 56, 1);
  put32(b.fixed + 64, 4);
  put32(b.fixed + 68, 8);  // QZ_CHAR_PTR: its anchor into the value area
  put32(b.fixed + 72, 0);
  put32(b.fixed + 76, 6);
  ok = ok && rmi_copy_error_to_pkt(&b, &bare, &off, &ctx) == 0;
  put32(b.fixed + 64 + 16, off);
  b.value = static_cast<unsigned char*>(calloc(1, 256));
  b.value_size = 256;
  memcpy(b.value, "hello", 6);
  b.value_used = 8;
  ok = ok && save(dir, "attr_values.pkt", b);

  // The RM identification.
  ok = ok && rmi_init_notification_pkt(&b, nullptr, 0x2001, 4, &ctx) == 0;
  put16(b.fixed + 26, 5);
  put16(b.fixed + 28, 0x21);
  put32(b.fixed + 32, 4);
  memcpy(b.fixed + 36, "RMx", 4);
  ok = ok && save(dir, "rm_ident.pkt", b);

  // A message from a class to two nodes, its data in the error area.
  rmi_rccp_t rccp{};
  rccp.base.kind = RMI_KIND_RCCP;
  rccp.class_id = 9;
  ok = ok && rmi_init_notification_pkt(&b, &rccp, 0x2007, 2, &ctx) == 0;
  put32(b.fixed + 24, 0x77);
  put32(b.fixed + 28, 2);
  put32(b.fixed + 40, 0);
  uint64_t nodes[2] = {0x1111222233334444ULL, 5};
  memcpy(b.fixed + 48, nodes, 16);
  b.error = static_cast<unsigned char*>(calloc(1, 256));
  b.error_size = 256;
  memcpy(b.error, "data!", 5);
  b.error_used = 5;
  ok = ok && save(dir, "class_message.pkt", b);

  return ok ? 0 : 1;
}
