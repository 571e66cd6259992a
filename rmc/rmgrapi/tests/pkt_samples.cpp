// Writes packets built by the library, prepared for sending, into the folder
// named by the first argument, one file each, for the independent decoder
// pkt_codec.py.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rmi_api.h"
#include "rmi_pkt.h"
#include "rmi_rsp.h"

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

  // Every list layout through its writer: element i of each carries an error
  // when i is 1.
  alignas(8) unsigned char group[16] = {};
  put32(group + 4, 0xA0A0A0A0u);
  put32(group + 8, 0xB0B0B0B0u);
  alignas(8) unsigned char command[8] = {};
  unsigned char target[16] = {3, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0};
  cu_error_t one{};
  one.cu_error_id = 0x10004;
  one.cu_msg_set = 1;
  one.cu_msg_num = 5;
  one.cu_msg_cat = const_cast<char*>("qz_rm.cat");
  auto begin = [&](uint16_t code, uint32_t fixed, uint32_t cap) {
    put16(command + 4, code);
    return rmi_init_response_pkt(&b, group, command, 3, target, fixed, cap, &ctx) == 0;
  };
  auto err = [&](int i) { return i == 1 ? &one : nullptr; };
  qz_resource_handle_t h{};
  ok = ok && begin(0x4002, 56 + 3 * 16, 3);
  for (int i = 0; i < 3; ++i) ok = ok && rmi_copy_data_to_simple_class_id_rsp_pkt(&b, uint16_t(20 + i), err(i), &ctx) == 0;
  ok = ok && save(dir, "r4002.pkt", b);
  ok = ok && begin(0x400b, 56 + 3 * 48, 3);
  for (int i = 0; i < 3; ++i) {
    h.qz_header = 0x50000 + i;
    h.qz_id.qz_id[0] = 0xC0DE0000u + i;
    ok = ok && rmi_copy_data_to_bind_rcp_rsp_pkt(&b, &h, 0x900 + i, 9, 40 + i, err(i), &ctx) == 0;
  }
  ok = ok && save(dir, "r400b.pkt", b);
  ok = ok && begin(0x400c, 56 + 3 * 16, 3);
  for (int i = 0; i < 3; ++i) ok = ok && rmi_copy_data_to_unbind_rcp_rsp_pkt(&b, 60 + i, err(i), &ctx) == 0;
  ok = ok && save(dir, "r400c.pkt", b);
  ok = ok && begin(0x4006, 860, 40);
  for (int i = 0; i < 3; ++i) {
    h.qz_header = 0x70000 + i;
    ok = ok && rmi_copy_data_to_enum_rsrc_rsp_pkt(&b, &h, nullptr, &ctx) == 0;
  }
  ok = ok && save(dir, "r4006.pkt", b);
  ok = ok && begin(0x4001, 56 + 3 * 32, 3);
  for (int i = 0; i < 3; ++i) {
    h.qz_header = 0x80000 + i;
    ok = ok && rmi_copy_data_to_simple_rsrc_hndl_rsp_pkt(&b, i == 2 ? nullptr : &h, err(i), &ctx) == 0;
  }
  ok = ok && save(dir, "r4001.pkt", b);
  ok = ok && begin(0x4010, 216, 10);
  for (int i = 0; i < 3; ++i) ok = ok && rmi_copy_data_to_integrity_ck_rsp_pkt(&b, 100 + i, 200 + i, err(i), &ctx) == 0;
  ok = ok && save(dir, "r4010.pkt", b);
  struct {
    uint32_t n = 1, spare = 0;
    qz_sd_element_t e;
  } sd;
  sd.e.data_type = QZ_CHAR_PTR;
  sd.e.spare = 0;
  sd.e.value.ptr_char = const_cast<char*>("out");
  ok = ok && begin(0x4011, 384, 10);
  for (int i = 0; i < 3; ++i)
    ok = ok && rmi_copy_data_to_action_rsp_pkt(&b, 30 + i, reinterpret_cast<qz_structured_data_t*>(&sd), err(i), &ctx) == 0;
  ok = ok && save(dir, "r4011.pkt", b);
  ok = ok && begin(0x4020, 64 + 3 * 32, 3);
  for (int i = 0; i < 3; ++i) {
    rm_attribute_value_t v{};
    v.rm_attribute_id = 70 + i;
    v.rm_data_type = i == 2 ? QZ_UNKNOWN : QZ_UINT64;
    v.rm_value.val_uint64 = 0x0102030405060708ULL;
    if (i == 1) ok = ok && rmi_copy_error_to_monitor_rsp_pkt(&b, v.rm_attribute_id, &one, &ctx) == 0;
    else ok = ok && rmi_copy_data_to_monitor_rsp_pkt(&b, &v, 0x100 * i, nullptr, &ctx) == 0;
  }
  ok = ok && save(dir, "r4020.pkt", b);
  ok = ok && begin(0x4018, 56 + 3 * 24, 3);
  for (int i = 0; i < 3; ++i) {
    rm_control_log_entry_t le{};
    le.rm_entry_type = 1 + i;
    le.rm_time_stamp = 0x5000 + i;
    if (i == 1) le.rm_error_block = one;
    ok = ok && rmi_copy_data_to_get_control_log_rsp_pkt(&b, &le, &ctx) == 0;
  }
  ok = ok && save(dir, "r4018.pkt", b);
  ok = ok && begin(0x4019, 80, 0);
  {
    alignas(8) unsigned char acl[12] = {};
    put32(acl, 5);
    memcpy(acl + 4, "ACL!!", 5);
    qz_value_t v{};
    v.ptr_binary = reinterpret_cast<qz_binary_t*>(acl);
    ok = ok && rmi_copy_data_to_simple_value_rsp_pkt(&b, QZ_BINARY_PTR, &v, nullptr, &ctx) == 0;
  }
  ok = ok && save(dir, "r4019.pkt", b);

  // Notifications with fixed fields of their own.
  ok = ok && rmi_init_notification_pkt(&b, &rccp, 0x2003, 2, &ctx) == 0;
  put32(b.fixed + 24, 2);
  for (int i = 0; i < 2; ++i) {
    h.qz_header = 0x90000 + i;
    memcpy(b.fixed + 28 + 20 * i, &h, 20);
  }
  ok = ok && save(dir, "n2003.pkt", b);
  ok = ok && rmi_init_notification_pkt(&b, &rccp, 0x2004, 2, &ctx) == 0;
  put32(b.fixed + 32, 2);
  for (int i = 0; i < 2; ++i) {
    rm_attribute_value_t v{};
    v.rm_attribute_id = 3 + i;
    v.rm_data_type = i == 0 ? QZ_CHAR_PTR : QZ_INT32;
    if (i == 0) v.rm_value.ptr_char = const_cast<char*>("changed");
    else v.rm_value.val_int32 = -1;
    ok = ok && rmi_copy_attr_value_to_pkt(&b, &v, b.fixed + 40 + 16 * i, &ctx) == 0;
  }
  ok = ok && save(dir, "n2004.pkt", b);
  ok = ok && rmi_init_notification_pkt(&b, &rccp, 0x2008, 2, &ctx) == 0;
  memcpy(b.fixed + 24, &h, 20);
  put32(b.fixed + 44, 2);
  for (int i = 0; i < 2; ++i) {
    uint64_t id = 0xABCD000000000000ULL + i;
    memcpy(b.fixed + 56 + 16 * i, &id, 8);
    put32(b.fixed + 64 + 16 * i, 1 + i);
  }
  ok = ok && save(dir, "n2008.pkt", b);
  ok = ok && rmi_init_notification_pkt(&b, &rccp, 0x200a, 0, &ctx) == 0;
  memcpy(b.fixed + 24, &h, 20);
  {
    uint64_t w = 0x1122334455667788ULL;
    memcpy(b.fixed + 48, &w, 8);
  }
  ok = ok && save(dir, "n200a.pkt", b);
  ok = ok && rmi_init_notification_pkt(&b, nullptr, 0x200b, 3, &ctx) == 0;
  put32(b.fixed + 24, 0x11);
  put32(b.fixed + 28, 0x22);
  put32(b.fixed + 32, 3);
  memcpy(b.fixed + 36, "xyz", 3);
  ok = ok && save(dir, "n200b.pkt", b);
  for (uint16_t code : {uint16_t(0x2002), uint16_t(0x2006), uint16_t(0x2009), uint16_t(0x200c)}) {
    ok = ok && rmi_init_notification_pkt(&b, &rccp, code, 0, &ctx) == 0;
    if (code == 0x2002) put32(b.fixed + 24, 0x5E6);
    char name[16];
    snprintf(name, sizeof name, "n%04x.pkt", code);
    ok = ok && save(dir, name, b);
  }

  return ok ? 0 : 1;
}
