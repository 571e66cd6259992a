// Feeds daemon texts and structured errors to the framework's error
// readers and on to the rendering of their messages: a response error of
// the resource monitoring client (text and arguments) mapped with the
// framework's response map, the same text packaged as it arrives from a
// peer, and a structured data value rebuilt into an error; every error made
// is rendered, stored as structured data, rebuilt and rendered again.
//
// Input: a flag byte (bit 0: the map's create flag), the text up to a NUL,
// an argument count byte and the arguments (a type byte, then a string up
// to a NUL or 8 value bytes), then a structured data value: an element
// count byte, an index byte and the elements (a type byte, then a string or
// 8 value bytes). Missing bytes read as zero.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "qz_cu_types.h"

using namespace kelvo_rmf;

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(byte()) << (8 * i);
    return v;
  }
  std::string text() {
    const void* end = memchr(p, 0, n);
    size_t len = end != nullptr ? size_t(static_cast<const uint8_t*>(end) - p) : n;
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    byte();  // the NUL
    return s;
  }
};

void render(const cu_error_t* e) {
  char* t = nullptr;
  if (cu_get_error_message_1(e, &t) == CU_OK && (t == nullptr || strlen(t) > CU_MAX_MESSAGE_BYTES)) abort();
  free(t);
}

// Rendered, through structured data and back, rendered again; released.
void roundTrip(cu_error_t* e, int index) {
  if (e == nullptr) return;
  render(e);
  try {
    qz_structured_data_t* sd = RMErrorToSd(e, index, 1);
    if (sd == nullptr) abort();
    cu_error_t* back = RMSdToError(sd, index);
    if (back == nullptr && (e->cu_arg_cnt <= 10)) abort();
    if (back != nullptr) {
      if (back->cu_error_id != e->cu_error_id) abort();
      render(back);
      cu_rel_error_1(back);
    }
    free(sd);
  } catch (const std::exception&) {
  }
  cu_rel_error_1(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint8_t flags = in.byte();
  const std::string text = in.text();
  std::deque<std::string> strings;

  // The response error and its arguments.
  const uint32_t argc = in.byte() % 12;
  std::vector<mc_error_arg_t> margs(argc);
  std::vector<cu_arg_t> cargs(argc);
  for (uint32_t i = 0; i < argc; ++i) {
    // The response's type (4 and 7 are of no known shape), and the
    // packaged error's: every kind but a pointer, strings where the
    // response has text.
    const uint8_t type = in.byte() % 8;
    margs[i].mc_arg_type = type;
    cargs[i].cu_arg_type = cu_arg_type_t(CU_ARG_INT32 + type % 6);
    if (type == MC_ARG_TEXT) {
      strings.push_back(in.text());
      margs[i].mc_arg_value.mc_text = strings.back().data();
      cargs[i].cu_arg_type = CU_ARG_CHAR_STR;
      cargs[i].cu_arg_value.cu_str = strings.back().data();
    } else {
      const uint64_t v = in.u64();
      memcpy(&margs[i].mc_arg_value, &v, sizeof v);
      memcpy(&cargs[i].cu_arg_value, &v, sizeof v);
      if (type == MC_ARG_PTR) margs[i].mc_arg_value.mc_ptr = nullptr;  // never followed, kept null
    }
  }
  mc_errnum_t rsp{};
  rsp.mc_errnum = int32_t(flags);
  rsp.mc_qvdr_id = const_cast<char*>("fuzz");
  rsp.mc_error_msg = const_cast<char*>(text.c_str());
  rsp.mc_args = margs.empty() ? nullptr : margs.data();
  rsp.mc_arg_count = argc;
  try {
    roundTrip(RMMapRspToError(&rsp, RMRspMap, RMRspMapSize, flags & 1), 0);
  } catch (const std::exception&) {
  }
  // The same text as a peer's error packaged with its arguments.
  cu_error_t* e = nullptr;
  cu_apkg_error_1(&e, -1, "fuzz", "qz_rmf.cat", 1, int32_t(flags), text.c_str(), argc,
                  cargs.empty() ? nullptr : cargs.data());
  roundTrip(e, 2);

  // A structured data value rebuilt into an error.
  const uint32_t count = in.byte() % 24;
  const int index = in.byte() % 8;
  void* block = calloc(1, offsetof(qz_structured_data_t, elements) + (count + 1) * sizeof(qz_sd_element_t));
  auto* sd = static_cast<qz_structured_data_t*>(block);
  sd->element_count = count;
  for (uint32_t i = 0; i < count; ++i) {
    qz_sd_element_t& el = sd->elements[i];
    el.data_type = in.byte() % QZ_DATA_TYPE_COUNT;
    if (el.data_type == QZ_CHAR_PTR) {
      strings.push_back(in.text());
      el.value.ptr_char = (in.byte() & 0x80) ? nullptr : strings.back().data();
    } else if (el.data_type >= QZ_BINARY_PTR) {
      el.value.val_uint64 = 0;  // the other indirect types: null
    } else {
      el.value.val_uint64 = in.u64();
    }
  }
  roundTrip(RMSdToError(sd, index), index);
  free(block);
  return 0;
}
